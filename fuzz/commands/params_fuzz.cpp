// Command parameters as a client sends them: arbitrary text parsed as the JSON
// parameters and read by every parameter helper against a small session. A helper either
// answers within its limits or refuses with a text.
#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "commands/params.hpp"
#include "commands/table.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

using namespace zadoziv;

namespace {

// Builds three stereo audio tracks, "Track 1" to "Track 3", each with two clips on its first
// playlist, so that names, ids and ranges in the input have something to match.
session::Session make_session() {
  session::Session s = session::Session::make("Fuzz", 48000);
  for (int t = 0; t < 3; ++t) {
    (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo);
    auto& tr = s.tracks.back().mut();
    tr.name = fmt::format("Track {}", t + 1);
    for (int c = 0; c < 2; ++c) {
      clip::Clip clip;
      clip.id = ids::ClipId(*ids::allocate(s.next_id));
      clip.name = fmt::format("c{}-{}", t, c);
      // Clip 0 covers 0 to 1000 and clip 1 covers 2000 to 3000, which leaves a gap of 1000 between
      // them.
      clip.start = 2000 * c;
      clip.length = 1000;
      tr.playlists.front().clips.push_back(clip);
    }
  }
  return s;
}

// Looks only at failures: a result that holds a value passes, and its range checks are left to the
// caller.
template <class R>
void refused_with_text(const R& r) {
  if (!r && r.error().to_string().empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and reused by later ones; being const, it gives each input the same
  // session to read.
  static const Engine engine(make_session(), cmd::command_specs());
  auto params = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!params) return 0;
  const std::string_view id = "fuzz.command";
  for (const std::string_view key : {"position", "start", "end", "at"}) {
    auto p = cmd::position_param(engine, id, *params, key);
    refused_with_text(p);
    // A successful result may still hold no position, so both layers are tested before the value;
    // exactly plus or minus the limit is accepted.
    if (p && *p && (**p > cmd::kPositionLimit || **p < -cmd::kPositionLimit)) std::abort();
  }
  auto range = cmd::range_param(engine, id, *params);
  refused_with_text(range);
  // An empty range, with start equal to end, is allowed.
  if (range && range->start > range->end) std::abort();
  refused_with_text(cmd::track_param(engine, id, *params, "track"));
  refused_with_text(cmd::tracks_param(engine, id, *params));
  refused_with_text(cmd::tracks_required(engine, id, *params));
  (void)cmd::clip_ids_param(engine, *params);
  refused_with_text(cmd::clip_id(*params, id));
  (void)cmd::bool_or(*params, "all", false);
  (void)cmd::str_param(*params, "name");
  return 0;
}
