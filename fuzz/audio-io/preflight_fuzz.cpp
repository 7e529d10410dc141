// The pre-flight checks of the decoder on their own, without the decoding facility
// behind them: the MP4 box walk, the CAF chunk walk, the FLAC metadata blocks and the
// WAV LIST/INFO chunk, each from offset 0 of arbitrary bytes. A refusal carries a text.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "audio-io/flac.hpp"
#include "audio-io/preflight.hpp"
#include "audio-io/wav.hpp"

using namespace zadoziv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the check, so that each keeps a corpus of its own form.
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const std::uint64_t n = bytes.size();
  auto refused = [](const auto& r) {
    if (!r && r.error().to_string().empty()) std::abort();
  };
  switch (data[0] % 4) {
    case 0: refused(mp4::atoms(bytes, 0, n, mp4::Level::Top)); break;
    case 1:
      refused(caf::check(bytes, 0));
      (void)caf::varint(bytes, n / 2);
      break;
    case 2: refused(flac::check_metadata(bytes, 0)); break;
    default: refused(wav::check_info(bytes, 0)); break;
  }
  return 0;
}
