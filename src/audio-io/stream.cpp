/*
 * Writes a placeholder header, appends converted samples, then goes back and replaces the header
 * with the final one. begin records the start offset that finish seeks to, so it has to run first.
 * Output errors pass through poison, and the stored copy stops later calls to write_samples and
 * finish.
 */
#include "audio-io/stream.hpp"

namespace zadoziv::audio_io {

AudioError StreamCore::poison(io::Error e) {
  poisoned_ = AudioError::io(std::move(e));
  return *poisoned_;
}

AudioStatus StreamCore::begin(std::span<const std::uint8_t> header) {
  auto pos = out_.position();
  if (!pos) return std::unexpected(poison(pos.error()));
  start_ = *pos;
  if (auto s = out_.write_all(header); !s) return std::unexpected(poison(s.error()));
  return {};
}

AudioStatus StreamCore::write_samples(pcm::Channels channels, std::uint64_t frames, std::uint64_t checked_total,
                                      std::uint32_t bits, bool is_float, bool big_endian) {
  if (poisoned_) return std::unexpected(*poisoned_);
  if (auto s = pcm::write_interleaved(out_, scratch_, channels, frames, quantizers_, bits, is_float, big_endian); !s)
    return std::unexpected(poison(s.error()));
  // The count moves on only after the whole write succeeded, so the final header never counts a
  // failed block.
  frames_ = checked_total;
  return {};
}

AudioResult<io::Out> StreamCore::finish(std::span<const std::uint8_t> header, bool pad) {
  // The output leaves the writer here: on failure it is dropped (a file is closed) on
  // the way out, on success it goes back to the caller.
  io::Out out = std::move(out_);
  if (poisoned_) return std::unexpected(*poisoned_);
  const std::uint8_t zero = 0;
  if (pad) {
    if (auto s = out.write_all(&zero, 1); !s) return std::unexpected(poison(s.error()));
  }
  // The final header must be as long as the placeholder, or it would overwrite samples.
  if (auto s = out.seek(start_); !s) return std::unexpected(poison(s.error()));
  if (auto s = out.write_all(header); !s) return std::unexpected(poison(s.error()));
  if (auto s = out.seek_end(); !s) return std::unexpected(poison(s.error()));
  if (auto s = out.flush(); !s) return std::unexpected(poison(s.error()));
  return out;
}

}  // namespace zadoziv::audio_io
