// Generators of the instrument and sampler commands: built-in instruments (now and then
// an effect, an unknown or a hosted id), parameters inside, outside and beside the
// ranges, and Sampler files from the caller's folder (now and then a missing one).

#include "support/cmd_generators.hpp"

#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace zadoziv::testing {

namespace {

using json::Value;

// The target: mostly an instrument track (by id or name), else any track, a list with
// an instrument track first or second, an unknown name, or the selection.
void instrument_target(Rng& rng, const Engine& e, Value& p) {
  const auto& tracks = e.session().tracks;
  std::vector<const zadoziv::track::Track*> keys, any;
  for (const auto& t : tracks) {
    any.push_back(t.operator->());
    if (t->kind == zadoziv::track::TrackKind::Instrument) keys.push_back(t.operator->());
  }
  const auto one = [&](const std::vector<const zadoziv::track::Track*>& from) -> Value {
    if (from.empty()) return "no such track";
    const auto* t = from[static_cast<std::size_t>(uniform(rng, 0, std::ssize(from) - 1))];
    return coin(rng) ? Value(t->id.value) : Value(t->name);
  };
  switch (uniform(rng, 0, 9)) {
    case 0: p["track"] = one(any); break;
    case 1: p["tracks"] = Value::array({one(any), one(keys)}); break;
    case 2: p["tracks"] = Value::array({one(keys), one(any)}); break;
    case 3: if (coin(rng)) p["track"] = "no such track"; break;
    default: p["track"] = one(keys); break;
  }
}

constexpr std::array<std::string_view, 8> kSamplerParams{"root_note", "loop_mode", "level", "attack",
                                                         "key_track", "play_mode", "start", "cutoff"};

// A value: mostly a number around and beyond the usual ranges, now and then junk.
Value param_value(Rng& rng) {
  switch (uniform(rng, 0, 5)) {
    case 0: return junk(rng);
    case 1: return uniform(rng, -200, 200);
    default: return uniform_real(rng, -150.0, 150.0);
  }
}

// A "params" object of a few entries (names from `names`), or another type now and then.
void maybe_params(Rng& rng, Value& p, std::span<const std::string_view> names) {
  switch (uniform(rng, 0, 5)) {
    case 0: return;
    case 1: p["params"] = junk(rng); return;
    default: {
      Value obj = Value::object();
      for (std::int64_t n = uniform(rng, 1, 3); n > 0; --n) obj[std::string(pick(rng, names))] = param_value(rng);
      p["params"] = obj;
    }
  }
}

Generator set_instrument() {
  return [](Rng& rng, const Engine& e) {
    static constexpr std::array<std::string_view, 8> kPlugins{
        "sampler", "sampler", "subtractive_synth", "drum_synth", "eq_7band", "nothing", "au:aumu:dls :appl", "Sampler"};
    static constexpr std::array<std::string_view, 6> kSynthParams{"level", "cutoff", "kick_tune", "root_note",
                                                                  "bogus", "attack"};
    Value p = Value::object();
    instrument_target(rng, e, p);
    p["plugin"] = uniform(rng, 0, 9) == 0 ? junk(rng) : Value(pick<std::string_view>(rng, kPlugins));
    if (p["plugin"] == "sampler") maybe_params(rng, p, kSamplerParams);
    else maybe_params(rng, p, kSynthParams);
    if (uniform(rng, 0, 9) == 0) p["value"] = 1;  // a stray field
    return GeneratedCommand{"mix.instrument", std::move(p)};
  };
}

Generator set_instrument_param() {
  return [](Rng& rng, const Engine& e) {
    static constexpr std::array<std::string_view, 8> kParams{"level", "root_note", "loop_mode", "decay",
                                                             "kick_tune", "cutoff", "bogus", "play_mode"};
    Value p = Value::object();
    instrument_target(rng, e, p);
    p["param"] = uniform(rng, 0, 9) == 0 ? junk(rng) : Value(pick<std::string_view>(rng, kParams));
    p["value"] = param_value(rng);
    return GeneratedCommand{"mix.instrument_param", std::move(p)};
  };
}

Generator sampler_load(std::filesystem::path folder) {
  return [folder = std::move(folder)](Rng& rng, const Engine& e) {
    static constexpr std::array<std::string_view, 5> kFiles{"a.wav", "b.flac", "c.aiff", "missing.wav", "junk.wav"};
    Value p = Value::object();
    instrument_target(rng, e, p);
    p["path"] = uniform(rng, 0, 9) == 0 ? junk(rng) : Value((folder / pick<std::string_view>(rng, kFiles)).string());
    maybe_params(rng, p, kSamplerParams);
    return GeneratedCommand{"mix.sampler_load", std::move(p)};
  };
}

Generator sampler_clear() {
  return [](Rng& rng, const Engine& e) {
    Value p = Value::object();
    instrument_target(rng, e, p);
    return GeneratedCommand{"mix.sampler_clear", std::move(p)};
  };
}

}  // namespace

std::vector<Generator> instrument_generators(std::filesystem::path folder) {
  return {set_instrument(), set_instrument_param(), sampler_load(std::move(folder)), sampler_clear()};
}

}  // namespace zadoziv::testing
