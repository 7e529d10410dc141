/*
 * Turns planar float audio into WAV, AIFF or FLAC, either as one byte vector or through an encoder
 * that is fed blocks and then finished. The encoder holds one format's writer in a variant and
 * passes each call to it, so the format is settled once, at creation. A separate path produces a
 * float WAV as a header followed by interleaved pieces, so its caller need not hold the whole
 * output at once.
 */
#include "audio-io/encode.hpp"

#include <fmt/format.h>

#include <cerrno>

namespace zadoziv {

namespace {
AudioError not_supported(FileFormat f) {
  return AudioError::unsupported(fmt::format("encoding {} is not supported", to_string(f)));
}
}  // namespace

AudioResult<std::vector<std::uint8_t>> encode(const buffer::AudioBuffer& buffer, const EncodeOptions& options) {
  switch (options.format) {
    case FileFormat::Wav:
      return wav::encode(buffer, options.depth, options.dither, options.bwf, std::nullopt, false);
    case FileFormat::Aiff:
      return aiff::encode(buffer, options.depth, options.dither);
    case FileFormat::Flac:
      return flac::encode(buffer, options.depth, options.dither);
    default:
      return std::unexpected(not_supported(options.format));
  }
}

// Ownership of `out` passes to the chosen writer, and comes back to the caller only through
// finish. An error from the writer's own creation is returned unchanged, and no encoder exists
// then.
AudioResult<FileEncoder> FileEncoder::create(io::Out out, const EncodeOptions& options, std::uint64_t channels,
                                             std::uint32_t sample_rate, std::optional<std::uint32_t> wav_mask) {
  switch (options.format) {
    case FileFormat::Wav: {
      auto w = wav::Writer::create(std::move(out), channels, sample_rate, options.depth, options.dither, options.bwf,
                                   wav_mask, false);
      if (!w) return std::unexpected(w.error());
      return FileEncoder(Writer(std::in_place_type<wav::Writer>, std::move(*w)));
    }
    case FileFormat::Aiff: {
      auto w = aiff::Writer::create(std::move(out), channels, sample_rate, options.depth, options.dither);
      if (!w) return std::unexpected(w.error());
      return FileEncoder(Writer(std::in_place_type<aiff::Writer>, std::move(*w)));
    }
    case FileFormat::Flac: {
      auto w = flac::Writer::create(std::move(out), channels, sample_rate, options.depth, options.dither);
      if (!w) return std::unexpected(w.error());
      return FileEncoder(Writer(std::in_place_type<flac::Writer>, std::move(*w)));
    }
    default:
      return std::unexpected(not_supported(options.format));  // `out` is dropped here
  }
}

AudioStatus FileEncoder::check_room(std::uint64_t more) const {
  return std::visit([&](const auto& w) { return w.check_room(more); }, writer_);
}

AudioStatus FileEncoder::write(pcm::Channels channels, std::uint64_t frames) {
  return std::visit([&](auto& w) { return w.write(channels, frames); }, writer_);
}

AudioStatus FileEncoder::write(std::span<const std::vector<float>> channels, std::uint64_t frames) {
  // The views are kept in a named local so that they last until the write below returns.
  const auto v = pcm::views(channels);
  return write(pcm::Channels(v), frames);
}

// Callable only on an rvalue, since the writer is moved from to finish it; the encoder is not to
// be written to afterwards.
AudioResult<io::Out> FileEncoder::finish() && {
  return std::visit([](auto& w) { return std::move(w).finish(); }, writer_);
}

std::uint64_t FileEncoder::frames_written() const {
  return std::visit([](const auto& w) { return w.frames_written(); }, writer_);
}

std::uint64_t FileEncoder::samples_clipped() const {
  return std::visit([](const auto& w) { return w.samples_clipped(); }, writer_);
}

FileFormat FileEncoder::format() const {
  // One overload per writer: a type added to the variant without one here fails to compile.
  struct Name {
    FileFormat operator()(const wav::Writer&) const { return FileFormat::Wav; }
    FileFormat operator()(const aiff::Writer&) const { return FileFormat::Aiff; }
    FileFormat operator()(const flac::Writer&) const { return FileFormat::Flac; }
  };
  return std::visit(Name{}, writer_);
}

AudioResult<FloatWavPieces> FloatWavPieces::make(pcm::Channels channels, std::uint32_t sample_rate) {
  if (auto st = pcm::validate_layout(channels.size(), sample_rate); !st) return std::unexpected(st.error());
  // The shortest channel sets the length, so channels of 1000 and 998 samples give 998 frames and
  // no piece reads past an end. The search starts from the largest value, except that no channels
  // must give 0.
  std::uint64_t frames = channels.empty() ? 0 : UINT64_MAX;
  for (const auto& c : channels) frames = std::min<std::uint64_t>(frames, c.size());
  auto header = wav_float_header(channels.size(), sample_rate, frames);
  if (!header) return std::unexpected(header.error());
  return FloatWavPieces(channels, frames, std::move(*header));
}

// Passes the header and pieces to `put` in order and stops at its first error, which is returned
// as it is.
io::Status FloatWavPieces::write(Buffers& buffers,
                                 const std::function<io::Status(std::span<const std::uint8_t>)>& put) const {
  io::Status st;
  const bool whole = each(buffers, [&](std::span<const std::uint8_t> piece) { return (st = put(piece)).has_value(); });
  // `st` still holds success, so `put` refused nothing: the stop came from filling the output
  // buffer, which is reported as being out of memory.
  if (st && !whole) return std::unexpected(io::Error::from_errno(ENOMEM));
  return st;
}

// Calls `use` with the header, then with each piece in frame order; false means that `use`
// declined or a piece could not be built. Pieces share one buffer, so `use` must be done with the
// bytes before it returns.
bool FloatWavPieces::each(Buffers& buffers, const std::function<bool(std::span<const std::uint8_t>)>& use) const {
  if (!use(std::span<const std::uint8_t>(header_))) return false;
  const std::size_t channels = channels_.size();
  // Whole frames per piece: with two channels a frame is 8 bytes, so a piece has kPieceBytes / 8
  // frames. The minimum of 1 keeps the loop advancing when a single frame exceeds kPieceBytes.
  const std::uint64_t step = std::max<std::size_t>(1, kPieceBytes / (channels * 4));
  auto quantizers = pcm::Quantizer::per_channel(32, false, channels);
  std::vector<std::span<const float>> views(channels);
  for (std::uint64_t start = 0; start < frames_; start += step) {
    const std::uint64_t n = std::min(step, frames_ - start);
    for (std::size_t c = 0; c < channels; ++c) views[c] = channels_[c].subspan(start, n);
    // The output is rewound and overwritten in place, so its memory is reused.
    auto& out = buffers.out;
    if (!out.seek(0) || !pcm::write_interleaved(out, buffers.scratch, views, n, quantizers, 32, true, false)) return false;
    // The last piece can be shorter than those before it, so the span is cut to this piece's n *
    // channels * 4 bytes, leaving out anything an earlier one left behind.
    if (!use(std::span<const std::uint8_t>(out.bytes()).first(n * channels * 4))) return false;
  }
  return true;
}

}  // namespace zadoziv
