// Generators of "edit.tab" and "edit.copy_audio_as_midi", with the switch and the
// selection changes that steer them: Tab to Transient on and off, selected tracks and
// ranges set by "edit.select", and parameters of the wrong type now and then.

#include "support/cmd_generators.hpp"

#include "model/session.hpp"

#include <nlohmann/json.hpp>

namespace zadoziv::testing {

namespace {

using json::Value;

bool chance(Rng& rng, int percent) { return uniform(rng, 0, 99) < percent; }

// A boolean mostly, else a value of any type (which counts as false).
Value flag(Rng& rng) { return chance(rng, 85) ? Value(coin(rng)) : junk(rng); }

Value track_ref(Rng& rng, const session::Session& s) {
  if (s.tracks.empty() || chance(rng, 5)) return "no such track";
  const auto& t = s.tracks[static_cast<std::size_t>(uniform(rng, 0, static_cast<std::int64_t>(s.tracks.size()) - 1))];
  return chance(rng, 50) ? Value(t->id.value) : Value(t->name);
}

GeneratedCommand tab(Rng& rng, const Engine&) {
  Value p = Value::object();
  if (chance(rng, 70)) p["back"] = flag(rng);
  if (chance(rng, 40)) p["extend"] = flag(rng);
  if (chance(rng, 3)) p = junk(rng);
  return {"edit.tab", p};
}

// Short ranges keep the analysis quick; some empty, some reversed, some left to the
// selection.
GeneratedCommand audio_as_midi(Rng& rng, const Engine& e) {
  Value p = Value::object();
  if (chance(rng, 60)) p["track"] = track_ref(rng, e.session());
  if (chance(rng, 60)) {
    const std::int64_t a = uniform(rng, -1000, 240000);
    p["start"] = a;
    if (chance(rng, 85)) p["end"] = chance(rng, 10) ? a : a + uniform(rng, -20000, 60000);
  }
  if (chance(rng, 3)) p["start"] = "not a time";
  return {"edit.copy_audio_as_midi", p};
}

GeneratedCommand select(Rng& rng, const Engine& e) {
  Value p = Value::object();
  Value tracks = Value::array();
  for (const auto& t : e.session().tracks)
    if (chance(rng, 50)) tracks.push_back(t->id.value);
  p["tracks"] = tracks;
  const std::int64_t a = uniform(rng, -100, 240000);
  p["start"] = a;
  p["end"] = chance(rng, 40) ? a : a + uniform(rng, 0, 60000);
  return {"edit.select", p};
}

}  // namespace

std::vector<Generator> tab_generators() {
  return {tab,
          tab,
          tab,
          audio_as_midi,
          select,
          [](Rng& rng, const Engine&) {
            Value p = Value::object();
            if (chance(rng, 80)) p["value"] = coin(rng);
            return GeneratedCommand{"options.tab_to_transient", p};
          }};
}

}  // namespace zadoziv::testing
