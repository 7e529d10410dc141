// The record of a running recording ("recording.json") on arbitrary text: whatever
// parses writes a compact text that parses to an equal record and writes the same text.
#include "files/takes.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace zadoziv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = io::parse_recording(text);
  if (!r) {
    if (r.error().to_string().empty()) std::abort();
    return 0;
  }
  const std::string once = io::recording_json(*r);
  auto again = io::parse_recording(once);
  if (!again || !(*again == *r) || io::recording_json(*again) != once) std::abort();
  return 0;
}
