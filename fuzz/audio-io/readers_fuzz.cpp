// The WAV and AIFF readers over arbitrary bytes, as decoding runs them: detection,
// the parser, then the sample conversion of the data range it reports; and the RIFF
// INFO pre-flight check.
#include "audio-io/aiff.hpp"
#include "audio-io/audio.hpp"
#include "audio-io/pcm.hpp"
#include "audio-io/wav.hpp"

#include <cstdint>
#include <cstdlib>
#include <variant>

namespace {

using namespace zadoziv;

template <class Parsed>
void convert(std::span<const std::uint8_t> bytes, const Parsed& p) {
  const std::uint64_t off = std::min<std::uint64_t>(p.data_offset, bytes.size());
  const std::uint64_t len = std::min<std::uint64_t>(p.data_length, bytes.size() - off);
  auto ch = pcm::deinterleave(bytes.subspan(off, len), p.encoding, p.info.channels, p.info.frames);
  if (!ch) return;
  if (ch->size() != p.info.channels) std::abort();
  for (const auto& c : *ch) {
    if (c.size() != ch->front().size() || c.size() > p.info.frames) std::abort();
    for (float x : c)
      if (!(x >= -1.0f && x <= 1.0f) && !(p.encoding.is_float && std::isfinite(x))) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)detect_format(bytes, "wav");
  if (auto w = wav::parse(bytes)) {
    if (auto* p = std::get_if<wav::Parsed>(&*w)) {
      if (p->data_offset > size || p->data_length > size - p->data_offset) std::abort();
      convert(bytes, *p);
    }
  }
  (void)wav::check_info(bytes, 0);
  if (auto a = aiff::parse(bytes)) {
    if (auto* p = std::get_if<aiff::Parsed>(&*a)) {
      if (p->info.sample_rate == 0) std::abort();
      convert(bytes, *p);
    }
  }
  return 0;
}
