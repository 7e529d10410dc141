#include "audio-io/decode.hpp"

#include "audio-io/aiff.hpp"
#include "audio-io/pcm.hpp"
#include "audio-io/wav.hpp"
#include "base/memory.hpp"

#include <algorithm>
#include <cstring>

namespace zadoziv {

namespace {

// The own readers' success: the sample data converted, clamped to the file.
template <class Parsed>
AudioResult<Decoded> convert(std::span<const std::uint8_t> bytes, const Parsed& p) {
  const std::uint64_t off = std::min<std::uint64_t>(p.data_offset, bytes.size());
  const std::uint64_t len = std::min<std::uint64_t>(p.data_length, bytes.size() - off);
  auto ch = pcm::deinterleave(bytes.subspan(off, len), p.encoding, p.info.channels, UINT64_MAX);
  if (!ch) return std::unexpected(ch.error());
  Decoded d{p.info, {std::move(*ch), p.info.sample_rate}};
  d.info.frames = d.buffer.frames();
  return d;
}

bool tag(std::span<const std::uint8_t> b, std::size_t at, const char* id) {
  return b.size() >= at + 4 && std::memcmp(b.data() + at, id, 4) == 0;
}

AudioInfo& info_of(Decoded& d) { return d.info; }
AudioInfo& info_of(AudioInfo& i) { return i; }

// Routes the bytes to the own WAV or AIFF reader (`own(bytes, parsed)`) or to the
// decoding facility (`facility(bytes, format)`), whose result keeps a broadcast-wave
// header the own reader found.
template <class Result, class Own, class Facility>
AudioResult<Result> route(std::span<const std::uint8_t> bytes, std::optional<std::string_view> extension, Own&& own,
                          Facility&& facility) {
  const FileFormat format = detect_format(bytes, extension);
  if (format == FileFormat::Wav && bytes.size() >= 12 &&
      (tag(bytes, 0, "RIFF") || tag(bytes, 0, "RF64") || tag(bytes, 0, "BW64")) && tag(bytes, 8, "WAVE")) {
    auto p = wav::parse(bytes);
    if (!p) return std::unexpected(p.error());
    if (const auto* nh = std::get_if<wav::NotHandled>(&*p)) {
      AudioResult<Result> r = facility(bytes, FileFormat::Wav);
      if (r) info_of(*r).bwf = nh->bwf;
      return r;
    }
    return own(bytes, std::get<wav::Parsed>(*p));
  }
  if (format == FileFormat::Aiff && bytes.size() >= 12 && tag(bytes, 0, "FORM") &&
      (tag(bytes, 8, "AIFF") || tag(bytes, 8, "AIFC"))) {
    auto p = aiff::parse(bytes);
    if (!p) return std::unexpected(p.error());
    if (std::holds_alternative<aiff::NotHandled>(*p)) return facility(bytes, FileFormat::Aiff);
    return own(bytes, std::get<aiff::Parsed>(*p));
  }
  return facility(bytes, format);
}

// The own readers' sample data handed to a target in blocks, clamped to the file.
template <class Parsed>
AudioResult<AudioInfo> stream(std::span<const std::uint8_t> bytes, const Parsed& p, DecodeTarget& target) {
  const std::uint64_t off = std::min<std::uint64_t>(p.data_offset, bytes.size());
  const std::uint64_t len = std::min<std::uint64_t>(p.data_length, bytes.size() - off);
  const std::uint16_t channels = p.info.channels;
  auto frames = pcm::frames_of(bytes.subspan(off, len), p.encoding, channels, UINT64_MAX);
  if (!frames) return std::unexpected(frames.error());
  AudioInfo info = p.info;
  info.frames = 0;
  target.start(channels, p.info.sample_rate, *frames);
  constexpr std::uint64_t kBlock = 16384;
  std::vector<std::vector<float>> scratch(channels, std::vector<float>(static_cast<std::size_t>(std::min(kBlock, *frames))));
  std::vector<float*> out(channels);
  for (std::size_t c = 0; c < channels; ++c) out[c] = scratch[c].data();
  const std::vector<const float*> block(out.begin(), out.end());
  const std::uint64_t frame_bytes = p.encoding.bytes_per_sample * channels;
  while (info.frames < *frames) {
    const std::uint64_t n = std::min(kBlock, *frames - info.frames);
    pcm::convert_frames(bytes.data() + off + info.frames * frame_bytes, p.encoding, channels, n, out.data());
    info.frames += n;
    if (!target.push(block, static_cast<std::size_t>(n))) break;
  }
  return info;
}

}  // namespace

void CollectTarget::start(std::uint16_t channels, std::uint32_t rate_, std::uint64_t expected_frames) {
  lists.resize(channels);
  rate = rate_;
  if (expected_frames == 0) return;
  for (auto& l : lists) mem::reserve_prefaulted(l, static_cast<std::size_t>(expected_frames));
}

bool CollectTarget::push(std::span<const float* const> block, std::size_t frames) {
  for (std::size_t j = 0; j < block.size() && j < lists.size(); ++j) lists[j].insert(lists[j].end(), block[j], block[j] + frames);
  return true;
}

AudioResult<Decoded> decode(std::span<const std::uint8_t> bytes, std::optional<std::string_view> extension) {
  return route<Decoded>(
      bytes, extension, [](auto b, const auto& p) { return convert(b, p); },
      [](auto b, FileFormat f) { return facility::decode(b, f); });
}

AudioResult<AudioInfo> decode_into(std::span<const std::uint8_t> bytes, std::optional<std::string_view> extension,
                                   DecodeTarget& target) {
  return route<AudioInfo>(
      bytes, extension, [&](auto b, const auto& p) { return stream(b, p, target); },
      [&](auto b, FileFormat f) { return facility::decode_into(b, f, target); });
}

}  // namespace zadoziv
