// Seeded random sequences of the event and MIDI note commands, mixed with the query
// commands, on a session with tempo, meter and key changes, memory locations, MIDI and
// audio clips and automation lanes. After every step the session keeps its invariants;
// right after every undoable command undo gives back the session's JSON byte for byte
// and redo the JSON after it; a refusal changes nothing; the locating commands add no
// undo step and queue exactly one locate. Also the round trips: inserting then cutting
// the same time, transposing there and back, and scaling the tempos there and back.
//
// The generators are a plain table (command id, parameter maker) so that a shared
// command harness can take them over as they are.

#include "event_fixture.hpp"
#include "midi/ops.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <span>

namespace zadoziv::event_test {
namespace {

// Draws from the landed xorshift generator.
struct Draw {
  // The generator is the only state. Each draw advances it, so adding, removing or reordering
  // draws anywhere changes everything that follows for the same seed.
  ops::Rng rng;
  std::int64_t in(std::int64_t lo, std::int64_t hi) {
    // Both ends are included: in(-5, 140) takes the remainder by 146, giving 0 to 145, and shifts
    // it to -5 to 140. The upper end must not lie below the lower one; hi = lo - 1 would make the
    // divisor zero.
    return lo + static_cast<std::int64_t>(rng.next_u64() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // The numbers 0 to 99 are equally wide targets, so chance(10) holds for 0 to 9. It uses up one
  // draw whichever way it falls.
  bool chance(int percent) { return in(0, 99) < percent; }
  // Picks an element by a drawn index. The span must not be empty, since in(0, -1) has no valid
  // divisor, and the reference returned lives only as long as the storage behind the span.
  template <class T>
  const T& of(std::span<const T> xs) {
    return xs[static_cast<std::size_t>(in(0, static_cast<std::int64_t>(xs.size()) - 1))];
  }
};

// One generator: a command and the parameters it is tried with on a session.
struct Generator {
  std::string_view id;
  // A plain function pointer, so the lambdas in the table cannot capture anything: what they need
  // comes from the draws and from the session as it stands just before the command.
  Value (*params)(Draw&, const session::Session&);
};

// The list opens with 9999, which keeps it from being empty and lets a command be tried with an id
// that need not belong to a clip. Only active playlists are read, and a track without one is
// passed over.
std::vector<std::uint64_t> clip_ids(const session::Session& s) {
  std::vector<std::uint64_t> out{9999};
  for (const auto& t : s.tracks)
    if (const auto* list = t->active())
      for (const auto& c : list->clips) out.push_back(c.id.value);
  return out;
}
// Keeps the ids that resolve to a clip with MIDI content. The leading 9999 drops out here unless a
// clip really has that id, so this list can be empty.
std::vector<std::uint64_t> midi_clip_ids(const session::Session& s) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t id : clip_ids(s))
    if (auto f = s.find_clip(ids::ClipId(id)); f && std::holds_alternative<clip::MidiContent>(f->clip->content))
      out.push_back(id);
  return out;
}
// Favours MIDI clips, since most of the commands need one. About one draw in ten takes the wider
// list with audio clips and 9999, as does a session without MIDI clips. Returning by value
// matters: the id is copied before the temporary list it came from is destroyed.
std::uint64_t some_clip(Draw& d, const session::Session& s) {
  const auto midi = midi_clip_ids(s);
  if (midi.empty() || d.chance(10)) return d.of(std::span<const std::uint64_t>(clip_ids(s)));
  return d.of(std::span<const std::uint64_t>(midi));
}
// Gives zero to three ids, and the same id may come up twice, so commands also meet empty and
// repeating clip lists.
Value some_clips(Draw& d, const session::Session& s) {
  Value out = Value::array();
  for (std::int64_t n = d.in(0, 3); n > 0; --n) out.push_back(some_clip(d, s));
  return out;
}
// About one position in twenty is text that is not a number, and a tenth of the rest are seconds
// in tenths, so a draw of 37 gives 3.7. The others are whole numbers that can be negative.
Value position(Draw& d) {
  if (d.chance(5)) return "zz";
  if (d.chance(10)) return Value({{"seconds", static_cast<double>(d.in(0, 150)) / 10.0}});
  return d.in(-1000, 700000);
}
// The caller's parameters are built before this body runs, so the clips are drawn after the other
// values.
Value with_clips(Draw& d, const session::Session& s, Value params) {
  params["clips"] = some_clips(d, s);
  return params;
}
// Used as an upper bound for drawn note indices. Because in() includes its upper end, the index
// can equal the count, one past the last note.
std::size_t note_count(const session::Session& s, std::uint64_t clip) { return sequence_of(s, ids::ClipId(clip)).notes.size(); }

constexpr std::string_view kGrids[] = {"1/4", "1/8t", "bar", "1/16", " 1/32 ", "1/64"};

// Entries are picked with equal chance by their index, so inserting or moving one changes the
// sequences of every seed. Many ranges reach beyond what a command can use, such as pitches under
// 0 or over 127, to bring out refusals as well as edits.
const Generator kGenerators[] = {
    {"event.tempo", [](Draw& d, const session::Session&) -> Value {
       Value p = {{"bpm", d.chance(10) ? 2000.0 : static_cast<double>(d.in(500, 30000)) / 100.0}};
       // The right side of an assignment is evaluated first, so the position is drawn before the
       // key is chosen.
       p[d.chance(70) ? "at" : "start"] = position(d);
       return p;
     }},
    {"event.tempo_remove", [](Draw& d, const session::Session& s) -> Value {
       const auto& t = s.tempo.tempos[static_cast<std::size_t>(d.in(0, static_cast<std::int64_t>(s.tempo.tempos.size()) - 1))];
       // Mostly aims at the exact sample position of an existing tempo, so that there is something
       // to remove. A freely drawn position would rarely hit one.
       return {{"at", d.chance(70) ? Value(s.tempo.tick_to_samples(t.tick, s.sample_rate.hz)) : position(d)}};
     }},
    {"event.meter", [](Draw& d, const session::Session&) -> Value {
       constexpr std::int64_t dens[] = {1, 2, 3, 4, 8, 16, 128};
       return {{"numerator", d.in(0, 70)}, {"denominator", d.of(std::span<const std::int64_t>(dens))}, {"at", position(d)}};
     }},
    {"event.tempo_scale", [](Draw& d, const session::Session&) -> Value {
       constexpr double factors[] = {0.5, 2.0, 1.1, 0.9, 0.0, 1.0};
       return {{"factor", d.of(std::span<const double>(factors))}};
     }},
    {"event.tempo_constant", [](Draw& d, const session::Session&) -> Value {
       // Start and end are drawn independently, so the end can come before the start. The cut_time
       // generator instead adds a length to its start, which allows an empty range but not a
       // reversed one.
       return {{"bpm", static_cast<double>(d.in(40, 300))}, {"start", d.in(0, 700000)}, {"end", d.in(0, 700000)}};
     }},
    {"event.insert_time", [](Draw& d, const session::Session&) -> Value {
       return {{"start", d.in(0, 500000)}, {"length", d.in(0, 100000)}};
     }},
    {"event.cut_time", [](Draw& d, const session::Session&) -> Value {
       const std::int64_t a = d.in(0, 500000);
       return {{"start", a}, {"end", a + d.in(0, 100000)}};
     }},
    {"event.quantize", [](Draw& d, const session::Session& s) -> Value {
       Value p = {{"strength", d.in(0, 120)}, {"swing", d.in(0, 100)}};
       p["grid"] = d.chance(50) ? Value(d.of(std::span<const std::string_view>(kGrids))) : Value(d.in(-5, 20000));
       return with_clips(d, s, p);
     }},
    {"event.transpose", [](Draw& d, const session::Session& s) -> Value {
       return with_clips(d, s, {{"semitones", d.in(-30, 30)}});
     }},
    {"event.change_velocity", [](Draw& d, const session::Session& s) -> Value {
       constexpr std::string_view keys[] = {"set", "add", "scale", "min"};
       const std::string_view key = d.of(std::span<const std::string_view>(keys));
       // The key decides the kind of number: scale gets a factor from 0.00 to 3.00, the others a
       // whole number from -150 to 150. A min also gets a max, drawn separately, so the pair may
       // be the wrong way round.
       Value p = {{std::string(key), key == "scale" ? Value(d.in(0, 300) / 100.0) : Value(d.in(-150, 150))}};
       if (key == "min") p["max"] = d.in(0, 130);
       return with_clips(d, s, p);
     }},
    {"event.change_duration", [](Draw& d, const session::Session& s) -> Value {
       constexpr std::string_view keys[] = {"set", "add", "scale", "legato"};
       const std::string_view key = d.of(std::span<const std::string_view>(keys));
       return with_clips(d, s, {{std::string(key), key == "scale" ? Value(d.in(0, 400) / 100.0) : Value(d.in(-500, 2000))}});
     }},
    {"event.remove_duplicate_notes", [](Draw& d, const session::Session& s) -> Value { return with_clips(d, s, Value::object()); }},
    {"event.add_key_change", [](Draw& d, const session::Session&) -> Value {
       constexpr std::string_view keys[] = {"C major", "A minor", "F# major", ""};
       return {{"key", d.of(std::span<const std::string_view>(keys))}, {"at", d.in(0, 600000)}};
     }},
    {"event.renumber_bars", [](Draw&, const session::Session&) -> Value { return Value::object(); }},
    {"event.all_notes_off", [](Draw&, const session::Session&) -> Value { return Value::object(); }},
    {"event.midi_note", [](Draw& d, const session::Session& s) -> Value {
       return {{"clip", some_clip(d, s)}, {"pitch", d.in(-5, 140)}, {"start_ticks", d.in(-100, 8000)},
               {"length_ticks", d.in(-1, 2000)}, {"velocity", d.in(0, 130)}};
     }},
    {"markers.add", [](Draw& d, const session::Session&) -> Value {
       constexpr std::string_view kinds[] = {"marker", "selection", "none"};
       Value p = {{"kind", d.of(std::span<const std::string_view>(kinds))}, {"ruler", d.in(0, 7)}};
       if (d.chance(50)) p["at"] = d.in(-100, 600000);
       return p;
     }},
    {"markers.delete", [](Draw& d, const session::Session& s) -> Value { return {{"number", d.in(0, static_cast<std::int64_t>(s.markers.size()) + 5)}}; }},
    {"markers.edit", [](Draw& d, const session::Session& s) -> Value {
       // The range runs five past the number of markers, so with 4 markers it is 0 to 9 and some
       // of the numbers tried may not exist.
       return {{"number", d.in(0, static_cast<std::int64_t>(s.markers.size()) + 5)}, {"rename", "edited"}, {"at", d.in(-100, 600000)}};
     }},
    {"markers.recall", [](Draw& d, const session::Session& s) -> Value { return {{"number", d.in(0, static_cast<std::int64_t>(s.markers.size()) + 5)}}; }},
    {"markers.next", [](Draw&, const session::Session&) -> Value { return Value::object(); }},
    {"markers.previous", [](Draw&, const session::Session&) -> Value { return Value::object(); }},
    {"midi.notes", [](Draw& d, const session::Session& s) -> Value { return {{"clip", some_clip(d, s)}}; }},
    {"midi.new_clip", [](Draw& d, const session::Session&) -> Value {
       constexpr std::string_view tracks[] = {"MIDI 1", "Inst 1", "Audio 2"};
       Value p = {{"track", d.of(std::span<const std::string_view>(tracks))}};
       // The comma operator puts both assignments under the one condition, so start and length are
       // given together or not at all.
       if (d.chance(50)) p["start"] = d.in(0, 600000), p["length"] = d.in(0, 100000);
       return p;
     }},
    {"midi.note_add", [](Draw& d, const session::Session& s) -> Value {
       return {{"clip", some_clip(d, s)}, {"pitch", d.in(0, 127)}, {"start_ticks", d.in(0, 8000)}, {"channel", d.in(0, 3)}};
     }},
    {"midi.note_edit", [](Draw& d, const session::Session& s) -> Value {
       // The clip is drawn once and kept, because the index range must come from the same clip
       // that the command is sent to.
       const std::uint64_t clip = some_clip(d, s);
       return {{"clip", clip}, {"index", d.in(0, static_cast<std::int64_t>(note_count(s, clip)))},
               {"pitch", d.in(-3, 130)}, {"start_ticks", d.in(-50, 8000)}, {"velocity", d.in(0, 130)}};
     }},
    {"midi.note_delete", [](Draw& d, const session::Session& s) -> Value {
       const std::uint64_t clip = some_clip(d, s);
       return {{"clip", clip}, {"indices", {d.in(0, static_cast<std::int64_t>(note_count(s, clip))), d.in(0, 3)}}};
     }},
    {"midi.notes_move", [](Draw& d, const session::Session& s) -> Value {
       const std::uint64_t clip = some_clip(d, s);
       return {{"clip", clip}, {"indices", {d.in(0, 4), d.in(0, 4)}}, {"ticks", d.in(-2000, 2000)}, {"semitones", d.in(-12, 12)}};
     }},
    // The query commands that have landed: they must leave everything as it was.
    {"session.inspect", [](Draw&, const session::Session&) -> Value { return Value::object(); }},
    {"clip.inspect", [](Draw& d, const session::Session& s) -> Value { return {{"clip", some_clip(d, s)}}; }},
    {"engine.history", [](Draw&, const session::Session&) -> Value { return Value::object(); }},
};

// The session of the random runs: the rich one with a track selection and an edit
// selection so that the commands without explicit targets find some.
session::Session random_session() {
  session::Session s = rich_session();
  s.edit.selected_tracks = {track_id(s, "MIDI 1"), track_id(s, "Audio 1")};
  s.edit.selection = {10000, 250000};
  return s;
}

TEST(EventRandom, SequencesUndoRedoAndInvariants) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    // Each seed gets its own generator and a new engine, so a failing seed can be rerun by itself
    // with the same steps.
    Draw d{ops::Rng(seed)};
    Engine e = make_engine(random_session());
    std::size_t undone = 0, refused = 0;
    for (int step = 0; step < 180; ++step) {  // within the 200 steps the history keeps
      const Generator& g = d.of(std::span<const Generator>(kGenerators));
      // The parameters are made from the current session, so ids and note indices follow what the
      // earlier steps have done.
      const Value params = g.params(d, e.session());
      SCOPED_TRACE(std::string(g.id) + " " + params.dump() + " at step " + std::to_string(step));
      const Frozen before = Frozen::of(e);
      // The lookup is dereferenced directly, so each generator's id has to be present in the
      // engine's table.
      const cmd::CommandSpec& row = *cmd::find(e.table(), g.id);
      auto result = e.execute(g.id, params);
      if (!result) {
        ++refused;
        // The snapshot covers the undo history and the player requests as well as the JSON, so a
        // refused command may not leave a trace in any of them.
        ASSERT_EQ(Frozen::of(e), before) << result.error().to_string();
        continue;
      }
      const std::string after = e.session().to_json();
      ASSERT_EQ(broken_invariant(e.session()), "");
      // A step is recognised by the history growing by exactly one. Because the undo below is
      // followed by a redo, an iteration adds at most one step, and 180 of them stay under the
      // limit at which the size would stop growing.
      const bool stepped = e.undo_history().size() == before.undo.size() + 1;
      // Two commands are named here by id because they are expected to make no step whatever their
      // row's undo flag says.
      if (!row.undo || g.id == "event.renumber_bars" || g.id == "event.all_notes_off") {
        EXPECT_EQ(e.undo_history().size(), before.undo.size());
        if (g.id.starts_with("markers.")) {
          // Recall and stepping: one locate when they moved, nothing when they did not.
          const bool moved = result->contains("at");
          // Stops the test on a wrong count, since the next check reads the last request in the
          // queue.
          ASSERT_EQ(e.requests().size(), before.requests.size() + (moved ? 1 : 0));
          if (moved) {
            EXPECT_EQ(e.requests().back(), PlayerRequest::locate((*result)["at"].get<std::int64_t>()));
          }
        } else if (g.id != "event.all_notes_off") {
          // What remains are commands that must leave the session untouched, down to the same
          // JSON. All notes off is held only to making no step.
          EXPECT_EQ(after, before.json);
        }
        continue;
      }
      // Without a new step, the undo below would take back an earlier command and the comparison
      // would blame the wrong one.
      ASSERT_TRUE(stepped);
      ASSERT_TRUE(e.undo());
      ASSERT_EQ(e.session().to_json(), before.json);
      // The redo is more than a check: it leaves the session edited and its step in the history,
      // so the next command builds on this one.
      ASSERT_TRUE(e.redo());
      ASSERT_EQ(e.session().to_json(), after);
      ++undone;
    }
    // These floors hold for each seed and keep the test meaningful. If most commands were refused,
    // or hardly any, the checks above would pass without having tried much.
    EXPECT_GT(undone, 100u);
    EXPECT_GT(refused, 5u);
  }
}

// ---------------------------------------------------------------------------
// Round trips.

// Positions where no clip of any active playlist spans (start < p < end).
bool spans_nothing(const session::Session& s, std::int64_t p) {
  // The comparison is strict at both ends: for a clip from 100 with length 50, the positions 100
  // and 150 are accepted and 101 to 149 are not.
  for (const auto& t : s.tracks)
    if (const auto* list = t->active())
      for (const auto& c : list->clips)
        if (c.start < p && p < c.start + c.length) return false;
  return true;
}

TEST(EventRandom, InsertThenCutTimeGivesTheSessionBack) {
  int tried = 0, moved = 0;
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    Draw d{ops::Rng(seed)};
    Engine e = make_engine(random_session());
    // Some random history first, so the sessions differ.
    for (int i = 0; i < 20; ++i) {
      // The results are dropped on purpose, since a refusal simply leaves the session as it was.
      const Generator& g = d.of(std::span<const Generator>(kGenerators));
      (void)e.execute(g.id, g.params(d, e.session()));
    }
    const std::int64_t start = d.in(0, 600000);
    // The round trip is promised only where the insertion point lies inside no clip, so other
    // seeds are passed over and not counted as tried.
    if (!spans_nothing(e.session(), start)) continue;
    ++tried;
    const std::int64_t length = d.in(1, 200000);
    SCOPED_TRACE(std::to_string(seed) + ": " + std::to_string(start) + " + " + std::to_string(length));
    const std::string json = e.session().to_json();
    run(e, "event.insert_time", {{"start", start}, {"length", length}});
    // Counts the insertions that changed something, as a trip that moves nothing would come back
    // equal without proving anything.
    if (e.session().to_json() != json) ++moved;
    // Cuts exactly the inserted span, from start to start + length. Any other end would remove
    // original time or leave some of the new time behind.
    run(e, "event.cut_time", {{"start", start}, {"end", start + length}});
    EXPECT_EQ(e.session().to_json(), json);
  }
  // Guards against skipping: more than 10 of the 40 seeds must reach the round trip, and more than
  // 5 must have changed the session.
  EXPECT_GT(tried, 10);
  EXPECT_GT(moved, 5);
}

TEST(EventRandom, TransposeThereAndBack) {
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    Draw d{ops::Rng(seed)};
    // The pitches below are drawn from n to 127 - n, so shifting by n stays within 0 to 127. With
    // n = 40 they run from 40 to 87 and go up to at most 127, so no note is pushed out of range
    // and the way back can be exact.
    const std::int64_t n = d.in(1, 40);
    session::Session s = rich_session();
    const ids::ClipId clip = clip_id(s, "m1");
    sequence::Sequence seq;
    for (int i = 0; i < 200; ++i)
      seq.notes.push_back({.pitch = static_cast<std::uint8_t>(d.in(n, 127 - n)), .velocity = static_cast<std::uint8_t>(d.in(1, 127)),
                           .release_velocity = 64, .channel = static_cast<std::uint8_t>(d.in(0, 15)), .start = d.in(0, 5000),
                           .length = d.in(1, 900)});
    // The starts are drawn in no order, so the notes are sorted before they are stored in the
    // clip.
    seq.sort();
    std::get<clip::MidiContent>(s.find_clip_mut(clip)->content).sequence = seq;
    Engine e = make_engine(s);
    const std::string json = e.session().to_json();
    run(e, "event.transpose", {{"clips", {clip.value}}, {"semitones", n}});
    // Shows that the first transposition took effect; two commands that did nothing would also end
    // with the original JSON.
    EXPECT_NE(e.session().to_json(), json);
    run(e, "event.transpose", {{"clips", {clip.value}}, {"semitones", -n}});
    EXPECT_EQ(e.session().to_json(), json) << "seed " << seed << " n " << n;
  }
}

TEST(EventRandom, ScalingTheTemposThereAndBack) {
  for (std::uint64_t seed = 1; seed <= 50; ++seed) {
    Draw d{ops::Rng(seed)};
    session::Session s = rich_session();
    s.tempo.tempos.clear();
    // The first tempo is at tick 0 and the step is at least 1, so the ticks rise strictly. Even
    // with the longest steps there are five tempos, at 0 to 80000. The added third gives tempos
    // that a double cannot hold exactly, so rounding comes into play.
    for (std::int64_t tick = 0; tick < 100000; tick += d.in(1, 20000))
      s.tempo.tempos.push_back({tick, static_cast<double>(d.in(20000, 200000)) / 1000.0 + 1.0 / 3.0});
    // The factor runs from about 0.50 to 2.01. Dividing by 997 makes it inexact except when the
    // draw is a multiple of 997, so its reciprocal is usually rounded too.
    const double f = static_cast<double>(d.in(500, 2000)) / 997.0;
    Engine e = make_engine(s);
    run(e, "event.tempo_scale", {{"factor", f}});
    run(e, "event.tempo_scale", {{"factor", 1.0 / f}});
    const auto& got = e.session().tempo.tempos;
    // The sizes must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(got.size(), s.tempo.tempos.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      const double want = s.tempo.tempos[i].bpm;
      EXPECT_EQ(got[i].tick, s.tempo.tempos[i].tick);
      // Two rounded multiplications need not give back the same bits, so the tempo may be off by
      // one step to the next larger double. Near 120 that is about 1.4e-14. The ticks get no such
      // margin and must be equal.
      EXPECT_LE(std::abs(got[i].bpm - want), std::nextafter(want, INFINITY) - want) << "seed " << seed << " factor " << f;
    }
  }
}

}  // namespace
}  // namespace zadoziv::event_test
