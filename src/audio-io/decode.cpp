#include "audio-io/decode.hpp"

#include "audio-io/aiff.hpp"
#include "audio-io/pcm.hpp"
#include "audio-io/wav.hpp"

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

}  // namespace

AudioResult<Decoded> decode(std::span<const std::uint8_t> bytes, std::optional<std::string_view> extension) {
  const FileFormat format = detect_format(bytes, extension);
  if (format == FileFormat::Wav && bytes.size() >= 12 &&
      (tag(bytes, 0, "RIFF") || tag(bytes, 0, "RF64") || tag(bytes, 0, "BW64")) && tag(bytes, 8, "WAVE")) {
    auto p = wav::parse(bytes);
    if (!p) return std::unexpected(p.error());
    if (const auto* nh = std::get_if<wav::NotHandled>(&*p)) {
      auto r = facility::decode(bytes, FileFormat::Wav);
      if (r) r->info.bwf = nh->bwf;
      return r;
    }
    return convert(bytes, std::get<wav::Parsed>(*p));
  }
  if (format == FileFormat::Aiff && bytes.size() >= 12 && tag(bytes, 0, "FORM") &&
      (tag(bytes, 8, "AIFF") || tag(bytes, 8, "AIFC"))) {
    auto p = aiff::parse(bytes);
    if (!p) return std::unexpected(p.error());
    if (std::holds_alternative<aiff::NotHandled>(*p)) return facility::decode(bytes, FileFormat::Aiff);
    return convert(bytes, std::get<aiff::Parsed>(*p));
  }
  return facility::decode(bytes, format);
}

}  // namespace zadoziv
