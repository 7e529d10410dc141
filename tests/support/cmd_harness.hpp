#pragma once
// The shared command test harness: seeded random sequences of commands run through
// Engine::execute, each step checked against what the command's row promises.
//
// A generator makes one command (id and parameters) from the random source and the
// engine as it is now; a command list contributes its generators (see
// cmd_generators.hpp). After every step the harness checks:
//   - a refusal leaves the session's JSON byte-identical, and the revision (when the
//     handler did not change the session), the dirty state, the undo and redo histories,
//     the journal and the player requests as they were;
//   - a success of a row without the undo flag adds no undo step;
//   - a success of an undoable row that made a step round-trips: undo gives back the JSON
//     from before, byte for byte, and redo the JSON from after;
//   - a success of a view-only row leaves the revision, the journal and the dirty state
//     of a clean session alone.
// Failures report the seed and the step, so a run can be repeated.

#include "base/json.hpp"
#include "engine/engine.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::testing {

struct GeneratedCommand {
  std::string id;
  json::Value params;
};

using Rng = std::mt19937_64;
using Generator = std::function<GeneratedCommand(Rng&, const Engine&)>;

// What happened at one step, for checks of a list's own.
struct StepRecord {
  std::size_t step = 0;
  GeneratedCommand command;
  bool ok = false;
  std::string before;  // the session's JSON before the command
  std::string after;   // and after it
  std::uint64_t revision_before = 0;
  bool dirty_before = false;
  std::size_t undo_before = 0;
  std::size_t requests_before = 0;  // player requests queued before the command
  json::Value result;  // the command's answer when it succeeded
};

// What a refused command must leave as it was.
struct EngineMirror {
  std::string json;  // the session's JSON
  std::uint64_t revision = 0;
  bool dirty = false;
  std::size_t undo = 0;
  std::size_t redo = 0;
  std::size_t journal = 0;
  std::vector<PlayerRequest> requests;
  std::uint64_t next_id = 0;  // the id counter
};
EngineMirror mirror(const Engine& engine);
// A session's JSON text with the id counter's value blanked: undo and redo restore
// everything else, while the counter only grows.
std::string without_id_counter(const std::string& json);
// Expects everything but the revision unchanged between the two.
void expect_kept(const EngineMirror& before, const EngineMirror& after);

struct SequenceStats {
  std::size_t ok = 0;
  std::size_t refused = 0;
  std::size_t round_trips = 0;  // undo steps checked by undo and redo
};

// Runs `steps` commands, each from a generator drawn uniformly with the seed; calls
// `extra` after the harness's own checks of each step. Stops at the first failed check.
SequenceStats run_sequence(Engine& engine, std::span<const Generator> generators, std::uint64_t seed,
                           std::size_t steps, const std::function<void(const Engine&, const StepRecord&)>& extra = {});

// One expected availability of a row in an engine: enabled when `reason` is empty, else
// disabled with exactly that reason.
struct Availability {
  const Engine* engine;
  std::string_view id;
  std::optional<std::string_view> reason;
};
void expect_availability(std::span<const Availability> cases);

// Small random pieces for generators.
bool coin(Rng& rng);
std::int64_t uniform(Rng& rng, std::int64_t lo, std::int64_t hi);  // inclusive
double uniform_real(Rng& rng, double lo, double hi);
// One of the values.
template <class T>
const T& pick(Rng& rng, std::span<const T> values) {
  return values[static_cast<std::size_t>(uniform(rng, 0, static_cast<std::int64_t>(values.size()) - 1))];
}
// A parameter value of a random JSON type: null, a boolean, an integer, a float, a text,
// an empty array or an empty object; for the checks that wrong types fall back or fail.
json::Value junk(Rng& rng);
// A generator that always runs the command with {}.
Generator plain(std::string id);

}  // namespace zadoziv::testing
