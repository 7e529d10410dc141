// `decode` over arbitrary bytes: detection, the own WAV/AIFF road, the pre-flight checks
// and the decoding facility (FFmpeg and libFLAC). A success must be self-consistent and
// within the decode limit, with finite samples.
#include "audio-io/decode.hpp"
#include "audio-io/pcm.hpp"
#include "base/logger.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The facility's complaints about damaged input would drown the fuzzer's output.
  zadoziv::logging::install(std::make_unique<zadoziv::logging::AppLogger>(zadoziv::logging::Filter::parse("off")));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zadoziv;
  const std::span<const std::uint8_t> bytes(data, size);
  // The extension only matters when the magic decides nothing; vary it by the first byte.
  static const char* const exts[] = {"wav", "aif", "flac", "mp3", "ogg", "m4a", "caf", "mka"};
  const char* ext = size ? exts[data[0] % 8] : nullptr;
  auto r = decode(bytes, ext ? std::optional<std::string_view>(ext) : std::nullopt);
  if (!r) {
    if (r.error().to_string().empty()) std::abort();
    return 0;
  }
  const auto& b = r->buffer;
  if (r->info.channels != b.channels.size() || r->info.channels == 0) std::abort();
  if (r->info.frames != b.frames() || r->info.sample_rate != b.sample_rate || b.sample_rate == 0) std::abort();
  std::uint64_t total = 0;
  for (const auto& c : b.channels) {
    total += c.size();
    for (float x : c)
      if (!std::isfinite(x)) std::abort();
  }
  if (r->info.frames * r->info.channels > pcm::kDecodeLimit) std::abort();
  (void)total;
  return 0;
}
