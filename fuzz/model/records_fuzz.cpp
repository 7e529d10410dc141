// Reads arbitrary bytes as Base64 and as every record of the model; whatever reads must
// write, read back and write the same bytes again.
#include "model/automation.hpp"
#include "model/b64.hpp"
#include "model/channel_format.hpp"
#include "model/clip.hpp"
#include "model/mixer.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {
using namespace zadoziv;

template <class T>
void check(std::string_view text) {
  auto r = json::from_text<T>(text);
  if (!r) return;
  const std::string a = json::to_text(*r);
  auto back = json::from_text<T>(a);
  if (!back) std::abort();
  if (json::to_text(*back) != a) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto d = b64::decode(text)) {
    auto again = b64::decode(b64::encode(*d));
    if (!again || *again != *d) std::abort();
  }
  if (size == 0) return 0;
  switch (data[0] % 6) {
    case 0: check<mixer::Mixer>(text.substr(1)); break;
    case 1: check<clip::Clip>(text.substr(1)); break;
    case 2: check<automation::AutomationLane>(text.substr(1)); break;
    case 3: check<mixer::Insert>(text.substr(1)); break;
    case 4: check<mixer::SendSlot>(text.substr(1)); break;
    default: check<mixer::ChannelFormat>(text.substr(1)); break;
  }
  return 0;
}
