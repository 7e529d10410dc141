// Opens arbitrary bytes as a movie and, when that succeeds, reads every sample and
// exercises the indexes and the avcC writer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "video/bitstream/nal.hpp"
#include "video/isobmff/demux.hpp"

using namespace zadoziv::isobmff;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  source::BytesSource src(std::vector<std::uint8_t>(data, data + size));
  auto file = demux::open(src);
  if (!file) {
    (void)file.error().to_string();
    return 0;
  }
  for (std::size_t t = 0; t < file->tracks.size(); ++t) {
    const demux::Track& track = file->tracks[t];
    const std::size_t n = track.samples.size();
    for (std::size_t s = 0; s < n && s < 64; ++s) {
      auto bytes = file->read_sample(src, t, s);
      if (bytes && s == 0) {
        // The first sample also goes through the NAL unit framing.
        (void)zadoziv::bitstream::annexb_nals(*bytes);
        (void)zadoziv::bitstream::length_prefixed_nals(*bytes, 4);
      }
    }
    if (n) (void)track.sync_sample_before(n - 1);
    for (const auto& entry : track.sample_entries) {
      if (auto* avc = entry.config.get<codec::AvcConfig>()) {
        auto again = codec::AvcConfig::parse(avc->to_bytes());
        if (!again || !(*again == *avc)) __builtin_trap();
      }
    }
  }
  return 0;
}
