// Generators of the further track commands: object or bed, aux to folder, MIDI
// extraction, real-time property baking, presets, bypass and send muting by group, trim
// and VCA automation, and the target and recent playlists. Targets lean towards the
// tracks of the kind a command works on, so that the commands mostly change something.

#include "support/cmd_generators.hpp"

#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

namespace zadoziv::testing {

namespace {

using json::Value;
using zadoziv::track::TrackKind;

// Ids of the tracks of the kinds (every track when the list is empty).
std::vector<std::uint64_t> ids_of(const Engine& e, std::initializer_list<TrackKind> kinds) {
  std::vector<std::uint64_t> out;
  for (const auto& t : e.session().tracks)
    if (kinds.size() == 0 || std::find(kinds.begin(), kinds.end(), t->kind) != kinds.end()) out.push_back(t->id.value);
  return out;
}

// "tracks" of one to three ids, mostly of the kinds, now and then a name or an unknown
// element; or "track"; or nothing (the selection).
void targets(Rng& rng, const Engine& e, Value& p, std::initializer_list<TrackKind> kinds = {}) {
  const auto preferred = ids_of(e, kinds);
  const auto all = ids_of(e, {});
  const auto one = [&]() -> Value {
    const auto& from = !preferred.empty() && uniform(rng, 0, 3) ? preferred : all;
    if (from.empty()) return 1;
    const std::uint64_t id = pick<std::uint64_t>(rng, from);
    if (uniform(rng, 0, 4) == 0)
      if (const auto* t = e.session().track(ids::TrackId{id})) return t->name;
    return id;
  };
  switch (uniform(rng, 0, 9)) {
    case 0: break;
    case 1: p["track"] = uniform(rng, 0, 2) ? one() : junk(rng); break;
    case 2: p["tracks"] = Value::array({one(), "no such track"}); break;
    default: {
      Value list = Value::array();
      for (std::int64_t n = uniform(rng, 1, 3); n > 0; --n) list.push_back(one());
      p["tracks"] = std::move(list);
    }
  }
}

Value maybe_bool(Rng& rng) { return uniform(rng, 0, 2) == 0 ? junk(rng) : Value(coin(rng)); }

template <class Fill>
Generator gen(std::string id, Fill fill) {
  return [id = std::move(id), fill](Rng& rng, const Engine& e) {
    Value p = Value::object();
    fill(rng, e, p);
    return GeneratedCommand{id, std::move(p)};
  };
}

}  // namespace

std::vector<Generator> track_ops_generators(std::filesystem::path folder) {
  std::vector<Generator> g;
  g.push_back(gen("track.object", [](Rng& rng, const Engine& e, Value& p) {
    targets(rng, e, p);
    if (coin(rng)) p["object"] = maybe_bool(rng);
  }));
  g.push_back(gen("track.convert_aux_to_folder", [](Rng& rng, const Engine& e, Value& p) {
    targets(rng, e, p, {TrackKind::Aux});
  }));
  g.push_back(gen("track.extract_midi", [](Rng& rng, const Engine& e, Value& p) {
    targets(rng, e, p, {TrackKind::Midi, TrackKind::Instrument});
  }));
  g.push_back(gen("track.write_midi_rtp", [](Rng& rng, const Engine& e, Value& p) {
    targets(rng, e, p, {TrackKind::Midi, TrackKind::Instrument});
  }));
  // Presets go to a few files in the folder, which may not exist yet when loading; a
  // path under a missing folder, a blank one or another type fails.
  const auto path = [folder](Rng& rng) -> Value {
    switch (uniform(rng, 0, 9)) {
      case 0: return junk(rng);
      case 1: return "   ";
      case 2: return (folder / "missing" / "p.json").string();
      default: return (folder / fmt::format("p{}.json", uniform(rng, 0, 2))).string();
    }
  };
  g.push_back(gen("track.save_preset", [path](Rng& rng, const Engine& e, Value& p) {
    p["path"] = path(rng);
    targets(rng, e, p);
  }));
  g.push_back(gen("track.load_preset", [path](Rng& rng, const Engine& e, Value& p) {
    p["path"] = path(rng);
    targets(rng, e, p);
  }));
  for (const char* id : {"track.bypass_inserts_ae", "track.bypass_inserts_fj", "track.bypass_eq",
                         "track.bypass_dynamics", "track.bypass_reverb", "track.bypass_delay",
                         "track.bypass_modulation"})
    g.push_back(gen(id, [](Rng& rng, const Engine& e, Value& p) {
      targets(rng, e, p);
      if (coin(rng)) p["bypass"] = maybe_bool(rng);
    }));
  for (const char* id : {"track.mute_sends_ae", "track.mute_sends_fj"})
    g.push_back(gen(id, [](Rng& rng, const Engine& e, Value& p) {
      targets(rng, e, p);
      if (coin(rng)) p["mute"] = maybe_bool(rng);
    }));
  g.push_back(gen("track.trim_automation_write", [](Rng& rng, const Engine& e, Value& p) {
    targets(rng, e, p);
    if (uniform(rng, 0, 4)) {
      p["start"] = uniform(rng, 0, 96000);
      p["end"] = uniform(rng, 0, 96000);
    }
    p["db"] = uniform(rng, 0, 5) ? Value(uniform_real(rng, -200, 40)) : junk(rng);
  }));
  g.push_back(gen("track.coalesce_trim", [](Rng& rng, const Engine& e, Value& p) { targets(rng, e, p); }));
  g.push_back(gen("track.coalesce_vca", [](Rng& rng, const Engine& e, Value& p) {
    targets(rng, e, p, {TrackKind::Vca});
  }));
  g.push_back(gen("track.designate_target_playlist", [](Rng& rng, const Engine& e, Value& p) {
    targets(rng, e, p);
    if (uniform(rng, 0, 2)) p["index"] = uniform(rng, 0, 4) ? Value(uniform(rng, -1, 3)) : junk(rng);
  }));
  g.push_back(gen("track.show_target_playlist", [](Rng& rng, const Engine& e, Value& p) { targets(rng, e, p); }));
  g.push_back(gen("track.toggle_recent_playlist", [](Rng& rng, const Engine& e, Value& p) { targets(rng, e, p); }));
  return g;
}

}  // namespace zadoziv::testing
