// Reads arbitrary bytes as Base64 and as every record of the model and of a session on
// its own (the first byte chooses the record: mixer and clip records, then sources, video
// sources, markers, groups, tracks, edit state, tempo map, key changes and MIDI
// sequences); whatever reads must write, read back and write the same bytes again.
#include "model/automation.hpp"
#include "model/b64.hpp"
#include "model/channel_format.hpp"
#include "model/clip.hpp"
#include "midi/sequence.hpp"
#include "model/edit_state.hpp"
#include "model/markers.hpp"
#include "model/mixer.hpp"
#include "model/session.hpp"
#include "model/source.hpp"
#include "model/track.hpp"
#include "time/tempo.hpp"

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
  const std::string_view record = text.substr(1);
  switch (data[0] % 15) {
    case 0: check<mixer::Mixer>(record); break;
    case 1: check<clip::Clip>(record); break;
    case 2: check<automation::AutomationLane>(record); break;
    case 3: check<mixer::Insert>(record); break;
    case 4: check<mixer::SendSlot>(record); break;
    case 5: check<mixer::ChannelFormat>(record); break;
    case 6: check<source::Source>(record); break;
    case 7: check<source::VideoSource>(record); break;
    case 8: check<markers::MemoryLocation>(record); break;
    case 9: check<markers::Group>(record); break;
    case 10: check<track::Track>(record); break;
    case 11: check<session::EditState>(record); break;
    case 12: check<tempo::TempoMap>(record); break;
    case 13: check<session::KeyChange>(record); break;
    default: check<sequence::Sequence>(record); break;
  }
  return 0;
}
