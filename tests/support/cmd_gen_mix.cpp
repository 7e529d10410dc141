// Generators of the mixer, automation, surround and plug-in state commands.

#include "support/cmd_generators.hpp"

#include "model/b64.hpp"
#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace zadoziv::testing {

namespace {

using json::Value;

// One of the texts.
std::string_view any_of(Rng& rng, std::span<const std::string_view> texts) { return pick(rng, texts); }

// Adds the targets: an id, a name, a list, or nothing (the selection).
void targets(Rng& rng, const Engine& e, Value& p) {
  const auto& tracks = e.session().tracks;
  // Without tracks nothing is added and nothing is drawn, which leaves the command to the
  // selection and keeps the index bound below from becoming -1.
  if (tracks.empty()) return;
  const auto& t = *tracks[static_cast<std::size_t>(uniform(rng, 0, std::ssize(tracks) - 1))];
  // No target is added on draw 4 and on half of draw 3, so 1/5 + 1/10, or three commands in ten,
  // rely on the selection.
  switch (uniform(rng, 0, 4)) {
    case 0: p["track"] = t.id.value; break;
    case 1: p["track"] = t.name; break;
    // The drawn track may itself be the first one, so the list can hold the same id twice; in a
    // session of one track it does so each time.
    case 2: p["tracks"] = Value::array({t.id.value, tracks.front()->id.value}); break;
    case 3: if (coin(rng)) p["track"] = "no such track"; break;
    default: break;
  }
}

// Low slots are favoured: leaving junk aside, each of 0 to 3 has a chance of 1/48 + 1/16 = 1/12,
// while each of 4 to 11 has only 1/48. Commands of a sequence thus meet in the same slots more
// often.
Value slot(Rng& rng) {
  // The texts vary in case, padding and sign, and mix letters with digits, to exercise the reading
  // of slot names.
  static constexpr std::array<std::string_view, 6> kTexts{"a", "C", " j ", "+3", "k", "10"};
  switch (uniform(rng, 0, 3)) {
    case 0: return uniform(rng, 0, 11);
    case 1: return any_of(rng, kTexts);
    case 2: return junk(rng);
    default: return uniform(rng, 0, 3);
  }
}

// Half the results are junk, whatever limits the caller gives; the limits bound only the other
// half.
Value number(Rng& rng, double lo, double hi) { return coin(rng) ? Value(uniform_real(rng, lo, hi)) : junk(rng); }

Value param_text(Rng& rng) {
  // Two entries name a plug-in parameter in different letter case, and the last one is a name
  // meant not to match.
  static constexpr std::array<std::string_view, 9> kParams{"volume", "pan", "pan2", "mute", "send_a_level",
                                                           "send_c_pan", "plugin:a:gain", "PLUGIN:B:Gain", "bogus"};
  // Half the draws give a listed name, a quarter an explicit JSON null and a quarter junk. A null
  // is still a field that is present, which differs from leaving "param" out.
  return coin(rng) ? Value(any_of(rng, kParams)) : (coin(rng) ? Value() : junk(rng));
}

using Fill = void (*)(Rng&, const Engine&, Value&);
// Wraps a fill function as a generator under a fixed id. Fill is a plain function pointer, so only
// lambdas without captures convert to it; whatever a fill needs must come through its arguments.
// The closure owns the id and copies it into each command, so it can be called again and again.
Generator gen(std::string id, Fill fill) {
  return [id = std::move(id), fill](Rng& rng, const Engine& e) {
    // Starting from an empty object means that a fill which adds nothing still sends an object and
    // not null.
    Value p = Value::object();
    fill(rng, e, p);
    return GeneratedCommand{id, std::move(p)};
  };
}

// Serves both as a fill of its own and as the first step of the solo fill. "value" is absent half
// the time, otherwise a boolean or junk in equal parts.
void with_value(Rng& rng, const Engine& e, Value& p) {
  targets(rng, e, p);
  if (coin(rng)) p["value"] = coin(rng) ? Value(coin(rng)) : junk(rng);
}

// Writes both ends or neither. The end is the start plus a length of zero or more, so a range is
// never reversed but may be empty: start -100 with length 0 gives -100 to -100.
void range(Rng& rng, Value& p) {
  if (coin(rng)) return;
  const auto start = uniform(rng, -100, 400'000);
  p["start"] = start;
  p["end"] = start + uniform(rng, 0, 200'000);
}

}  // namespace

// Builds one entry per command id. The loops hand the id to gen and do not capture it, which keeps
// their lambdas convertible to Fill.
std::vector<Generator> mix_generators() {
  std::vector<Generator> out;
  for (const char* id : {"mix.mute", "mix.solo_safe", "mix.record_arm", "mix.input_monitor", "mix.phase_invert"})
    out.push_back(gen(id, with_value));
  out.push_back(gen("mix.solo", [](Rng& rng, const Engine& e, Value& p) {
    with_value(rng, e, p);
    if (coin(rng)) p["exclusive"] = coin(rng);
  }));
  out.push_back(plain("mix.clear_solos"));
  out.push_back(plain("mix.clear_mutes"));
  out.push_back(gen("mix.volume", [](Rng& rng, const Engine& e, Value& p) {
    targets(rng, e, p);
    // The two coins are independent, so a quarter of the commands carry both an absolute and a
    // relative level and a quarter carry neither.
    if (coin(rng)) p["db"] = number(rng, -200, 30);
    if (coin(rng)) p["delta_db"] = number(rng, -20, 20);
  }));
  out.push_back(gen("mix.pan", [](Rng& rng, const Engine& e, Value& p) {
    targets(rng, e, p);
    p["pan"] = number(rng, -2, 2);
    // The index is drawn as a real number or junk, so a fractional index such as 0.4 is tried as
    // well as values outside the range.
    if (coin(rng)) p["index"] = number(rng, -1, 2);
  }));
  out.push_back(gen("mix.trim", [](Rng& rng, const Engine& e, Value& p) {
    targets(rng, e, p);
    p["db"] = number(rng, -200, 40);
  }));
  out.push_back(gen("mix.automation_mode", [](Rng& rng, const Engine& e, Value& p) {
    static constexpr std::array<std::string_view, 5> kModes{"off", "Touch/Latch", "WRITE", "trim", "loud"};
    targets(rng, e, p);
    p["mode"] = coin(rng) ? Value(any_of(rng, kModes)) : junk(rng);
  }));
  out.push_back(gen("mix.insert", [](Rng& rng, const Engine& e, Value& p) {
    static constexpr std::array<std::string_view, 4> kPlugins{"gain", "trim", "time_shift", "clap:missing"};
    targets(rng, e, p);
    p["plugin"] = any_of(rng, kPlugins);
    if (coin(rng)) p["slot"] = slot(rng);
    if (coin(rng)) p["params"] = Value{{"gain", number(rng, -120, 40)}};
    // This replaces the parameters set on the line before, so about one insert in six carries just
    // a name that is meant to be unknown.
    if (uniform(rng, 0, 5) == 0) p["params"] = Value{{"nope", 1}};
  }));
  out.push_back(gen("mix.insert_remove", [](Rng& rng, const Engine& e, Value& p) {
    targets(rng, e, p);
    p["slot"] = slot(rng);
  }));
  out.push_back(gen("mix.insert_bypass", with_value));
  out.push_back(gen("mix.insert_param", [](Rng& rng, const Engine& e, Value& p) {
    targets(rng, e, p);
    p["slot"] = slot(rng);
    p["param"] = coin(rng) ? Value("gain") : junk(rng);
    p["value"] = number(rng, -200, 50);
  }));
  out.push_back(gen("mix.insert_params", [](Rng& rng, const Engine& e, Value& p) {
    targets(rng, e, p);
    p["slot"] = slot(rng);
    p["params"] = coin(rng) ? Value{{"gain", number(rng, -200, 50)}} : junk(rng);
    if (coin(rng)) p["preset"] = coin(rng) ? Value("Warm") : junk(rng);
  }));
  out.push_back(gen("mix.insert_move", [](Rng& rng, const Engine& e, Value& p) {
    targets(rng, e, p);
    // The two slots are drawn separately, so a move can go from a slot to itself, or have one
    // readable end and one junk end.
    p["from"] = slot(rng);
    p["to"] = slot(rng);
  }));
  out.push_back(gen("mix.send", [](Rng& rng, const Engine& e, Value& p) {
    static constexpr std::array<std::string_view, 4> kBuses{"Verb", "verb", "Delay", ""};
    targets(rng, e, p);
    p["bus"] = coin(rng) ? Value(any_of(rng, kBuses)) : junk(rng);
    if (coin(rng)) p["slot"] = slot(rng);
    if (coin(rng)) p["level_db"] = number(rng, -200, 30);
    if (coin(rng)) p["pre_fader"] = junk(rng);
  }));
  out.push_back(gen("mix.send_remove", [](Rng& rng, const Engine& e, Value& p) {
    targets(rng, e, p);
    p["slot"] = slot(rng);
  }));
  out.push_back(gen("mix.send_level", [](Rng& rng, const Engine& e, Value& p) {
    targets(rng, e, p);
    p["slot"] = slot(rng);
    if (coin(rng)) p["db"] = number(rng, -200, 30);
    if (coin(rng)) p["pan"] = number(rng, -3, 3);
    if (coin(rng)) p["mute"] = junk(rng);
  }));
  out.push_back(gen("mix.new_bus", [](Rng& rng, const Engine&, Value& p) {
    // "Verb" is also among the bus names of the send generator, so a later send in a sequence can
    // reach a bus made here.
    static constexpr std::array<std::string_view, 4> kNames{"Verb", "STEMS", "  ", "Bus 9"};
    p["name"] = coin(rng) ? Value(any_of(rng, kNames)) : junk(rng);
    if (coin(rng)) p["format"] = coin(rng) ? Value("5.1") : junk(rng);
  }));
  out.push_back(gen("automation.set_point", [](Rng& rng, const Engine& e, Value& p) {
    targets(rng, e, p);
    p["param"] = param_text(rng);
    // "at" and "from" are independent of each other, so "from" may lie after "at", stand alone or
    // be missing.
    if (coin(rng)) p["at"] = uniform(rng, -10, 500'000);
    if (coin(rng)) p["from"] = uniform(rng, 0, 500'000);
    p["value"] = number(rng, -150, 20);
  }));
  out.push_back(gen("automation.write_range", [](Rng& rng, const Engine& e, Value& p) {
    targets(rng, e, p);
    p["param"] = param_text(rng);
    range(rng, p);
    p["value"] = number(rng, -150, 20);
  }));
  out.push_back(gen("automation.clear", [](Rng& rng, const Engine& e, Value& p) {
    targets(rng, e, p);
    // Here the parameter may be missing altogether, besides the null that param_text can give; the
    // commands that set a value always send the field.
    if (coin(rng)) p["param"] = param_text(rng);
    range(rng, p);
  }));
  for (const char* id : {"automation.thin", "automation.thin_all"})
    out.push_back(gen(id, [](Rng& rng, const Engine& e, Value& p) {
      targets(rng, e, p);
      if (coin(rng)) p["tolerance"] = number(rng, -1, 3);
    }));
  for (const char* id : {"automation.write_to_current", "automation.write_to_all", "automation.volume_to_clip_gain",
                         "automation.clip_gain_to_volume"})
    out.push_back(gen(id, [](Rng& rng, const Engine& e, Value& p) {
      targets(rng, e, p);
      range(rng, p);
    }));
  out.push_back(gen("automation.copy_to_send", [](Rng& rng, const Engine& e, Value& p) {
    targets(rng, e, p);
    if (coin(rng)) p["send"] = slot(rng);
  }));
  out.push_back(gen("mix.surround_pan", [](Rng& rng, const Engine& e, Value& p) {
    targets(rng, e, p);
    p["x"] = number(rng, -3, 3);
    if (coin(rng)) p["lfe_db"] = number(rng, -200, 30);
    // "clear" comes on top of the position already set, so about one command in five asks for both
    // at once.
    if (uniform(rng, 0, 4) == 0) p["clear"] = true;
  }));
  out.push_back(gen("mix.send_surround_pan", [](Rng& rng, const Engine& e, Value& p) {
    targets(rng, e, p);
    p["slot"] = slot(rng);
    p["z"] = number(rng, -1, 2);
    if (uniform(rng, 0, 4) == 0) p["clear"] = true;
  }));
  out.push_back(gen("setup.main_format", [](Rng& rng, const Engine&, Value& p) {
    static constexpr std::array<std::string_view, 6> kFormats{"5.1", "stereo", "7.1.4", "mono", "LCR", "9.9"};
    p["format"] = coin(rng) ? Value(any_of(rng, kFormats)) : junk(rng);
  }));
  out.push_back(gen("mix.insert_state", [](Rng& rng, const Engine& e, Value& p) {
    targets(rng, e, p);
    // Only the list form is dropped, so the command names at most one track. This has to follow
    // targets, which may have just added the list, and precede the test for "track" below.
    if (p.contains("tracks")) p.erase("tracks");
    // Mostly the first track's first insert, which sequences tend to fill.
    if (!p.contains("track") && !e.session().tracks.empty() && coin(rng)) p["track"] = e.session().tracks.front()->name;
    // The nested conditional gives slot 0 half the time, a draw from slot a quarter of the time
    // and the text "instrument" in the last quarter.
    p["slot"] = coin(rng) ? Value(0) : coin(rng) ? slot(rng) : Value("instrument");
    // Four cases of equal weight: well-formed base64, an explicit null, a text with characters
    // outside the base64 alphabet, and no "state" field at all.
    switch (uniform(rng, 0, 3)) {
      case 0: p["state"] = b64::encode("some plug-in state"); break;
      case 1: p["state"] = nullptr; break;
      case 2: p["state"] = "!!"; break;
      default: break;
    }
  }));
  for (const char* id : {"engine.clap_plugins", "engine.vst3_plugins"}) out.push_back(plain(id));
  return out;
}

}  // namespace zadoziv::testing
