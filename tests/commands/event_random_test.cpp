// Seeded random sequences of the event and MIDI note commands, mixed with the query
// commands, through the shared command harness, on a session with tempo, meter and key
// changes, memory locations, MIDI and audio clips and automation lanes. The harness
// checks every step (refusals change nothing, undo and redo give the JSON back byte for
// byte, rows without the undo flag add no step); here, after every step, the session
// keeps its invariants, the locating commands queue exactly one locate when they move,
// and the commands that only answer leave the session alone. Also the round trips:
// inserting then cutting the same time, transposing there and back, and scaling the
// tempos there and back.

#include "event_fixture.hpp"
#include "engine/command.hpp"
#include "support/cmd_generators.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <span>

namespace zadoziv::event_test {
namespace {

using testing::uniform;

// The session of the random runs: the rich one with a track selection and an edit
// selection so that the commands without explicit targets find some.
session::Session random_session() {
  session::Session s = rich_session();
  s.edit.selected_tracks = {track_id(s, "MIDI 1"), track_id(s, "Audio 1")};
  s.edit.selection = {10000, 250000};
  return s;
}

// The checks of this list's own after each step.
void check_step(const Engine& e, const testing::StepRecord& rec) {
  if (!rec.ok) return;
  ASSERT_EQ(broken_invariant(e.session()), "");
  const std::string& id = rec.command.id;
  const cmd::CommandSpec& row = *cmd::find(e.table(), id);
  if (id.starts_with("markers.") && !row.undo) {
    // Recall and stepping: one locate when they moved, nothing when they did not.
    const bool moved = rec.result.contains("at");
    ASSERT_EQ(e.requests().size(), rec.requests_before + (moved ? 1 : 0));
    if (moved) {
      EXPECT_EQ(e.requests().back(), PlayerRequest::locate(rec.result["at"].get<std::int64_t>()));
    }
  } else if (!row.undo || id == "event.renumber_bars") {
    EXPECT_EQ(rec.after, rec.before) << "an answering command changed the session";
  } else if (id != "event.all_notes_off") {
    EXPECT_EQ(e.undo_history().size(), rec.undo_before + 1) << "an undoable command made no undo step";
  }
}

TEST(EventRandom, SequencesUndoRedoAndInvariants) {
  const auto generators = testing::event_generators();
  std::size_t round_trips = 0, refused = 0;
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    Engine e = make_engine(random_session());
    // Within the 200 steps the history keeps.
    const auto stats = testing::run_sequence(e, generators, seed, 180, check_step);
    ASSERT_FALSE(HasFailure()) << "seed " << seed;
    round_trips += stats.round_trips;
    refused += stats.refused;
  }
  EXPECT_GT(round_trips, 500u);
  EXPECT_GT(refused, 30u);
}

// ---------------------------------------------------------------------------
// Round trips.

// Positions where no clip of any active playlist spans (start < p < end).
bool spans_nothing(const session::Session& s, std::int64_t p) {
  for (const auto& t : s.tracks)
    if (const auto* list = t->active())
      for (const auto& c : list->clips)
        if (c.start < p && p < c.start + c.length) return false;
  return true;
}

TEST(EventRandom, InsertThenCutTimeGivesTheSessionBack) {
  int tried = 0, moved = 0;
  const auto generators = testing::event_generators();
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    testing::Rng rng(seed);
    Engine e = make_engine(random_session());
    // Some random history first, so the sessions differ.
    for (int i = 0; i < 20; ++i) {
      const auto cmd = testing::pick(rng, std::span<const testing::Generator>(generators))(rng, e);
      (void)e.execute(cmd.id, cmd.params);
    }
    const std::int64_t start = uniform(rng, 0, 600000);
    if (!spans_nothing(e.session(), start)) continue;
    ++tried;
    const std::int64_t length = uniform(rng, 1, 200000);
    SCOPED_TRACE(std::to_string(seed) + ": " + std::to_string(start) + " + " + std::to_string(length));
    const std::string json = e.session().to_json();
    run(e, "event.insert_time", {{"start", start}, {"length", length}});
    if (e.session().to_json() != json) ++moved;
    run(e, "event.cut_time", {{"start", start}, {"end", start + length}});
    EXPECT_EQ(e.session().to_json(), json);
  }
  EXPECT_GT(tried, 10);
  EXPECT_GT(moved, 5);
}

TEST(EventRandom, TransposeThereAndBack) {
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    testing::Rng rng(seed);
    const std::int64_t n = uniform(rng, 1, 40);
    session::Session s = rich_session();
    const ids::ClipId clip = clip_id(s, "m1");
    sequence::Sequence seq;
    for (int i = 0; i < 200; ++i)
      seq.notes.push_back({.pitch = static_cast<std::uint8_t>(uniform(rng, n, 127 - n)),
                           .velocity = static_cast<std::uint8_t>(uniform(rng, 1, 127)),
                           .release_velocity = 64,
                           .channel = static_cast<std::uint8_t>(uniform(rng, 0, 15)),
                           .start = uniform(rng, 0, 5000),
                           .length = uniform(rng, 1, 900)});
    seq.sort();
    std::get<clip::MidiContent>(s.find_clip_mut(clip)->content).sequence = seq;
    Engine e = make_engine(s);
    const std::string json = e.session().to_json();
    run(e, "event.transpose", {{"clips", {clip.value}}, {"semitones", n}});
    EXPECT_NE(e.session().to_json(), json);
    run(e, "event.transpose", {{"clips", {clip.value}}, {"semitones", -n}});
    EXPECT_EQ(e.session().to_json(), json) << "seed " << seed << " n " << n;
  }
}

TEST(EventRandom, ScalingTheTemposThereAndBack) {
  for (std::uint64_t seed = 1; seed <= 50; ++seed) {
    testing::Rng rng(seed);
    session::Session s = rich_session();
    s.tempo.tempos.clear();
    for (std::int64_t tick = 0; tick < 100000; tick += uniform(rng, 1, 20000))
      s.tempo.tempos.push_back({tick, static_cast<double>(uniform(rng, 20000, 200000)) / 1000.0 + 1.0 / 3.0});
    const double f = static_cast<double>(uniform(rng, 500, 2000)) / 997.0;
    Engine e = make_engine(s);
    run(e, "event.tempo_scale", {{"factor", f}});
    run(e, "event.tempo_scale", {{"factor", 1.0 / f}});
    const auto& got = e.session().tempo.tempos;
    ASSERT_EQ(got.size(), s.tempo.tempos.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      const double want = s.tempo.tempos[i].bpm;
      EXPECT_EQ(got[i].tick, s.tempo.tempos[i].tick);
      EXPECT_LE(std::abs(got[i].bpm - want), std::nextafter(want, INFINITY) - want) << "seed " << seed << " factor " << f;
    }
  }
}

}  // namespace
}  // namespace zadoziv::event_test
