/*
 * Runs random commands through an engine and compares a snapshot taken before each with one taken
 * after. run_sequence draws a generator, finds the command's row in the engine's table, executes
 * the command between two calls of mirror and picks its checks by the row's flags; a refusal goes
 * to expect_kept. The random helpers draw from the Rng they are passed and keep no state of their
 * own, so a seed repeats a run as long as the generators depend on nothing else.
 * expect_availability stands apart: it runs no command and asks rows for their state.
 */
#include "support/cmd_harness.hpp"

#include "engine/command.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

namespace zadoziv::testing {

EngineMirror mirror(const Engine& e) {
  return {e.session().to_json(), e.revision(),          e.is_dirty(), e.undo_history().size(),
          e.redo_history().size(), e.journal().size(), e.requests(), e.session().next_id};
}

std::string without_id_counter(const std::string& json) {
  // Static, so the pattern is compiled once. It needs exactly one space after the colon and so
  // depends on the layout to_json writes: "next_id": 17 becomes "next_id": _.
  static const std::regex counter("\"next_id\": [0-9]+");
  return std::regex_replace(json, counter, "\"next_id\": _");
}

namespace {

// The session's JSON with the id counter set to `counter`: undo and redo restore all
// but the counter, which only grows.
std::string json_with_counter(const Engine& e, std::uint64_t counter) {
  // Works on a local copy, so setting the counter leaves the engine's session alone.
  session::Session s = e.session();
  s.next_id = counter;
  return s.to_json();
}

}  // namespace

// The id counter has no comparison of its own: it is part of the JSON, so a refusal that used up
// an id fails on the first check.
void expect_kept(const EngineMirror& before, const EngineMirror& after) {
  EXPECT_EQ(after.json, before.json);
  EXPECT_EQ(after.dirty, before.dirty);
  EXPECT_EQ(after.undo, before.undo);
  EXPECT_EQ(after.redo, before.redo);
  EXPECT_EQ(after.journal, before.journal);
  EXPECT_EQ(after.requests, before.requests);
}

bool coin(Rng& rng) { return (rng() & 1) != 0; }

// lo must not be above hi, which the standard distribution requires.
std::int64_t uniform(Rng& rng, std::int64_t lo, std::int64_t hi) {
  return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
}

// Unlike uniform, the upper bound is left out: the values lie in [lo, hi).
double uniform_real(Rng& rng, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

json::Value junk(Rng& rng) {
  switch (uniform(rng, 0, 6)) {
    case 0: return nullptr;
    case 1: return coin(rng);
    case 2: return uniform(rng, -1000, 1000);
    case 3: return uniform_real(rng, -10.0, 10.0);
    case 4: return "junk";
    case 5: return json::Value::array();
    default: return json::Value::object();
  }
}

Generator plain(std::string id) {
  return [id = std::move(id)](Rng&, const Engine&) { return GeneratedCommand{id, json::Value::object()}; };
}

// The rows that install another session and clear the history.
static bool replaces_session(std::string_view id) {
  return id == "session.new" || id == "session.open" || id == "session.close" || id == "session.revert";
}

SequenceStats run_sequence(Engine& engine, std::span<const Generator> generators, std::uint64_t seed,
                           std::size_t steps, const std::function<void(const Engine&, const StepRecord&)>& extra) {
  SequenceStats stats;
  Rng rng(seed);
  for (std::size_t step = 0; step < steps; ++step) {
    // Needs at least one generator: with three the index is drawn from 0 to 2, but with none the
    // upper bound would be -1, below the lower one.
    const Generator& gen = generators[static_cast<std::size_t>(uniform(rng, 0, std::ssize(generators) - 1))];
    GeneratedCommand cmd = gen(rng, engine);
    const std::string where = fmt::format("seed {} step {}: {} {}", seed, step, cmd.id, cmd.params.dump());
    // Stays in force to the end of this pass, so failures inside expect_kept and `extra` name the
    // seed and step too.
    SCOPED_TRACE(where);
    const cmd::CommandSpec* row = cmd::find(engine.table(), cmd.id);
    EXPECT_TRUE(row) << "no such command";
    // A plain return, because the ASSERT macros cannot be used in a function that returns a value.
    if (!row) return stats;

    const EngineMirror was = mirror(engine);
    const cmd::Result result = engine.execute(cmd.id, cmd.params);
    const EngineMirror now = mirror(engine);
    // Filled before the undo and redo below, so it describes the command alone.
    StepRecord rec{step, cmd, bool(result), was.json, now.json, was.revision, was.dirty, was.undo,
                   was.requests.size(), result ? *result : json::Value()};

    if (!result) {
      ++stats.refused;
      expect_kept(was, now);
      // A handler that failed before changing anything leaves the revision too.
      if (row->view) {
        EXPECT_EQ(now.revision, was.revision);
      }
    } else {
      ++stats.ok;
      // Adding the flag as a number checks both ways: a logged row adds exactly one entry, any
      // other row none.
      EXPECT_EQ(now.journal, was.journal + (row->log ? 1 : 0));
      if (row->view) {
        EXPECT_EQ(now.revision, was.revision);
        if (!was.dirty) {
          EXPECT_FALSE(now.dirty) << "a view command made a clean session dirty";
        }
      }
      if (replaces_session(cmd.id)) {
        EXPECT_EQ(now.undo + now.redo, 0u) << "a command replacing the session kept history";
      } else if (!row->undo) {
        EXPECT_EQ(now.undo, was.undo) << "a row without the undo flag added an undo step";
      } else if (now.undo == was.undo + 1 || (was.undo == engine.history_limit() && now.json != was.json)) {
        ++stats.round_trips;
        EXPECT_TRUE(engine.undo());
        EXPECT_EQ(engine.session().next_id, now.next_id) << "undo took the id counter back";
        // Undo keeps the counter, so the old value is put back before comparing: if a command took
        // it from 40 to 42, the undone session still says 42 while was.json says 40.
        EXPECT_EQ(json_with_counter(engine, was.next_id), was.json) << "undo did not restore the session";
        EXPECT_TRUE(engine.redo());
        EXPECT_EQ(engine.session().to_json(), now.json) << "redo did not restore the session";
      }
    }
    if (extra) extra(engine, rec);
    // HasFailure covers the whole running test, so a failure recorded before this call also ends
    // the run after its first step.
    if (::testing::Test::HasFailure()) return stats;
  }
  return stats;
}

void expect_availability(std::span<const Availability> cases) {
  for (const Availability& c : cases) {
    SCOPED_TRACE(c.id);
    const cmd::CommandSpec* row = cmd::find(c.engine->table(), c.id);
    // Leaves the function, so the cases after an unknown id are not checked.
    ASSERT_TRUE(row);
    const cmd::CommandInfo info = row->info(*c.engine);
    EXPECT_EQ(info.enabled, !c.reason);
    EXPECT_EQ(info.disabled_reason, c.reason ? std::optional<std::string>(*c.reason) : std::nullopt);
  }
}

}  // namespace zadoziv::testing
