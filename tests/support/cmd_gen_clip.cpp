// Generators of the clip commands, clip effects, offline processing, the signal generator
// and clearing clips and files. Clips are named by ids taken from the session (now and
// then one that names nothing), or left to the selection.

#include "support/cmd_generators.hpp"

#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace zadoziv::testing {

namespace {

using json::Value;

// Every clip id on any playlist, in session order.
std::vector<std::uint64_t> clip_ids(const Engine& e) {
  std::vector<std::uint64_t> out;
  for (const auto& t : e.session().tracks)
    for (const auto& p : t->playlists)
      for (const auto& c : p.clips) out.push_back(c.id.value);
  return out;
}

// About one draw in ten gives 987654 in place of an id from the session. With no clips it is the
// only answer, which also keeps the index below from being drawn from an empty range.
std::uint64_t any_clip(Rng& rng, const Engine& e) {
  const auto all = clip_ids(e);
  if (all.empty() || uniform(rng, 0, 9) == 0) return 987654;
  return all[static_cast<std::size_t>(uniform(rng, 0, std::ssize(all) - 1))];
}

// The targets: a list of one to three clips, one clip, an empty list, or the selection.
void clip_targets(Rng& rng, const Engine& e, Value& p) {
  // Of six equal cases, two give a list and one a single clip. Case 3 gives an empty list one time
  // in four, 1/24 overall, and otherwise sets nothing, like cases 4 and 5, so 11/24 of the
  // commands fall back on the selection.
  switch (uniform(rng, 0, 5)) {
    case 0:
    case 1: {
      Value list = Value::array();
      // Each entry is drawn afresh, so a list can name the same clip twice or mix real ids with
      // 987654.
      for (std::int64_t n = uniform(rng, 1, 3); n > 0; --n) list.push_back(any_clip(rng, e));
      p["clips"] = std::move(list);
      break;
    }
    case 2: p["clip"] = any_clip(rng, e); break;
    case 3: if (uniform(rng, 0, 3) == 0) p["clips"] = Value::array(); break;
    default: break;
  }
}

// The bounds hold for the numeric branch only; the other branch is whatever junk returns, so
// callers cannot count on getting a number.
Value number(Rng& rng, double lo, double hi) { return coin(rng) ? Value(uniform_real(rng, lo, hi)) : junk(rng); }

using Fill = void (*)(Rng&, const Engine&, Value&);
// Binds a command id to a function that fills in its parameters. Fill is a plain function pointer,
// so the lambdas passed in must not capture; they get all they need from the engine. Each call
// starts from a fresh object, and nothing carries over between commands except the state of rng.
Generator gen(std::string id, Fill fill) {
  return [id = std::move(id), fill](Rng& rng, const Engine& e) {
    Value p = Value::object();
    fill(rng, e, p);
    return GeneratedCommand{id, std::move(p)};
  };
}

void targets_only(Rng& rng, const Engine& e, Value& p) { clip_targets(rng, e, p); }

// Leaves "value" out, gives a boolean or gives junk, so the command is met with and without its
// argument.
void with_value(Rng& rng, const Engine& e, Value& p) {
  clip_targets(rng, e, p);
  if (coin(rng)) p["value"] = coin(rng) ? Value(coin(rng)) : junk(rng);
}

}  // namespace

std::vector<Generator> clip_generators() {
  std::vector<Generator> out;
  // gen takes the id as a std::string, so the closure owns its copy and does not depend on this
  // list.
  for (const char* id : {"clip.edit_lock", "clip.time_lock", "clip.effects_bypass"}) out.push_back(gen(id, with_value));
  for (const char* id : {"clip.send_to_back", "clip.bring_to_front", "clip.group", "clip.ungroup", "clip.regroup",
                         "clip.gain_nudge_up", "clip.gain_nudge_down", "clip.gain_bypass", "clip.gain_render",
                         "clip.quantize_to_grid", "clip.remove_warp", "clip.effects_render",
                         "clip.remove_pitch_shift"})
    out.push_back(gen(id, targets_only));
  out.push_back(plain("clip.ungroup_all"));
  out.push_back(gen("clip.rating", [](Rng& rng, const Engine& e, Value& p) {
    clip_targets(rng, e, p);
    // Three kinds of rating come out: a whole number from -2 to 8, a real number between -1 and 7,
    // or junk.
    p["rating"] = coin(rng) ? Value(uniform(rng, -2, 8)) : number(rng, -1, 7);
  }));
  out.push_back(gen("clip.color", [](Rng& rng, const Engine& e, Value& p) {
    clip_targets(rng, e, p);
    // A list of three components, the first reaching from -10 to 300 and the last possibly junk.
    // Failing that, the colour is junk as a whole or left out.
    if (coin(rng)) p["color"] = Value{uniform(rng, -10, 300), uniform(rng, 0, 255), number(rng, 0, 255)};
    else if (coin(rng)) p["color"] = junk(rng);
  }));
  out.push_back(gen("clip.rename", [](Rng& rng, const Engine& e, Value& p) {
    // Includes a name with blanks around it and one made of blanks only.
    static constexpr std::array<std::string_view, 4> kNames{"Vox", "  Bass 2 ", "   ", "Gtr.1"};
    clip_targets(rng, e, p);
    p["name"] = coin(rng) ? Value(pick(rng, std::span<const std::string_view>(kNames))) : junk(rng);
  }));
  out.push_back(gen("clip.capture", [](Rng& rng, const Engine& e, Value& p) {
    clip_targets(rng, e, p);
    if (coin(rng)) p["name"] = coin(rng) ? Value("Take") : junk(rng);
  }));
  out.push_back(gen("clip.gain", [](Rng& rng, const Engine& e, Value& p) {
    clip_targets(rng, e, p);
    // Two independent draws, so a command may carry the absolute gain, the change, both or
    // neither.
    if (coin(rng)) p["db"] = number(rng, -200, 60);
    if (coin(rng)) p["delta_db"] = number(rng, -20, 20);
  }));
  out.push_back(gen("clip.loop", [](Rng& rng, const Engine& e, Value& p) {
    clip_targets(rng, e, p);
    if (coin(rng)) p["count"] = coin(rng) ? Value(uniform(rng, -1, 6)) : junk(rng);
    if (uniform(rng, 0, 3) == 0) p["length"] = coin(rng) ? Value(uniform(rng, 0, 20000)) : junk(rng);
  }));
  out.push_back(gen("clip.unloop", [](Rng& rng, const Engine& e, Value& p) {
    // "Flatten" differs from "flatten" only in case.
    static constexpr std::array<std::string_view, 3> kModes{"remove", "flatten", "Flatten"};
    clip_targets(rng, e, p);
    if (coin(rng)) p["mode"] = coin(rng) ? Value(pick(rng, std::span<const std::string_view>(kModes))) : junk(rng);
  }));
  out.push_back(gen("clip.identify_sync_point", [](Rng& rng, const Engine& e, Value& p) {
    clip_targets(rng, e, p);
    if (coin(rng)) p["at"] = coin(rng) ? Value(uniform(rng, -100, 60000)) : junk(rng);
  }));
  out.push_back(gen("clip.elastic_properties", [](Rng& rng, const Engine& e, Value& p) {
    clip_targets(rng, e, p);
    if (coin(rng)) p["ratio"] = number(rng, 0.3, 3);
  }));
  out.push_back(gen("clip.conform_to_tempo", [](Rng& rng, const Engine& e, Value& p) {
    clip_targets(rng, e, p);
    if (coin(rng)) p["source_bpm"] = number(rng, 2, 1100);
  }));
  out.push_back(gen("clip.effects_set", [](Rng& rng, const Engine& e, Value& p) {
    clip_targets(rng, e, p);
    // "eq.low_gain" is one flat key with a dot in its name, not a nested object.
    p["params"] = coin(rng) ? Value{{"gain", number(rng, -12, 6)}, {"eq.low_gain", number(rng, -6, 6)}} : junk(rng);
  }));
  out.push_back(gen("clip.place_source", [](Rng& rng, const Engine& e, Value& p) {
    const auto& sources = *e.session().sources;
    // The emptiness test comes first so that front is not called on an empty list. The fallback,
    // -1 to 3, is not looked up and may or may not match a source.
    p["source"] = sources.empty() || uniform(rng, 0, 5) == 0 ? Value(uniform(rng, -1, 3))
                                                             : Value(sources.front().id.value);
    if (coin(rng)) p["at"] = uniform(rng, -500, 60000);
    // The track is given by name here, not by id.
    if (coin(rng) && !e.session().tracks.empty()) p["track"] = e.session().tracks.front()->name;
  }));
  out.push_back(gen("dirizazoza.process", [](Rng& rng, const Engine& e, Value& p) {
    static constexpr std::array<std::string_view, 11> kNames{
        "reverse", "invert", "gain", "normalize", "duplicate", "varispeed", "pitch_shift", "time_stretch",
        "dc_offset_removal", "signal_generator", "Reverse"};
    p["process"] = pick(rng, std::span<const std::string_view>(kNames));
    // The same four keys are sent whatever the process, so most processes receive parameters that
    // are not named after them.
    if (coin(rng)) p["params"] = Value{{"db", number(rng, -20, 6)}, {"ratio", number(rng, 0.5, 2)},
                                       {"semitones", number(rng, -3, 3)}, {"speed", number(rng, 0.5, 2)}};
    // The coin is tossed only for the signal generator. When it fails, that process gets clip
    // targets like the others.
    if (p["process"] == "signal_generator" && coin(rng)) {
      p["start"] = uniform(rng, 0, 1000);
      // Drawn independently of the start, so the range can be reversed, such as 800 to 300.
      p["end"] = uniform(rng, 0, 3000);
      if (!e.session().tracks.empty()) p["track"] = e.session().tracks.back()->name;
    } else {
      clip_targets(rng, e, p);
    }
  }));
  out.push_back(gen("clip.clear", [](Rng& rng, const Engine& e, Value& p) {
    // The braces matter: they build an array holding one id, where parentheses would give a bare
    // number.
    if (coin(rng)) p["clips"] = Value{any_clip(rng, e)};
    if (coin(rng)) {
      const auto& sources = *e.session().sources;
      // Set even when the session has no sources, which then sends an empty list rather than
      // leaving the key out.
      p["sources"] = Value::array();
      if (!sources.empty()) p["sources"].push_back(sources.back().id.value);
    }
    if (coin(rng)) p["with_clips"] = coin(rng) ? Value(true) : junk(rng);
  }));
  return out;
}

}  // namespace zadoziv::testing
