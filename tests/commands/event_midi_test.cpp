// The MIDI operations of the event module and the note commands through Engine::execute:
// parameter readings, the choice of clips, notes addressed by index (against a plain list
// model), new MIDI clips, and the edited clips written as Standard MIDI Files and read
// back by midicsv.

#include "event_fixture.hpp"
#include "midi/smf.hpp"
#include "support/support.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>
#include <random>
#include <sstream>

namespace zadoziv::event_test {
namespace {

// An engine with one MIDI clip holding `notes` (sorted) on "MIDI 1", answered with its id.
std::pair<Engine, std::uint64_t> one_clip(std::vector<sequence::Note> notes) {
  // Only the content of "m1" is replaced, controllers included; the rest of the rich session
  // stays, so commands must be given this clip explicitly. Sorting first makes the indices used by
  // the tests match the stored order.
  session::Session s = rich_session();
  const ids::ClipId id = clip_id(s, "m1");
  sequence::Sequence seq{std::move(notes), {}};
  seq.sort();
  std::get<clip::MidiContent>(s.find_clip_mut(id)->content).sequence = seq;
  return {make_engine(std::move(s)), id.value};
}

sequence::Note at(std::int64_t start, std::uint8_t pitch = 60, std::int64_t length = 100,
                  std::uint8_t velocity = 100) {
  return {.pitch = pitch, .velocity = velocity, .release_velocity = 64, .channel = 0, .start = start,
          .length = length};
}

// Each row quantizes a single note and expects it on the first line after zero, so the resulting
// start equals the grid size itself.
TEST(EventMidi, QuantizeGridTable) {
  struct Case {
    // Strings name note values with a quarter at 960 ticks, and a "t" takes two thirds: 1/8t is
    // 480 * 2 / 3 = 320. Integers are tick counts held to 1..15360, so 20000 gives 15360 and -7
    // gives 1. Floats, booleans, a missing key and an integer too large for 64 signed bits fall
    // back to 240.
    Value grid;
    std::int64_t ticks;
  };
  const std::vector<Case> cases = {
      {"1/4", 960},  {" 1/8t ", 320}, {"1/4t", 240}, {"1/16", 240},  {"bar", 3840}, {"1", 3840},
      {"1/1", 3840}, {"1/2", 1920},   {"1/8", 480},  {"1/16t", 160}, {"1/32", 120}, {"1/64", 60},
      {20000, 15360}, {0, 1},         {-7, 1},       {12.0, 240},   {true, 240},  {Value(), 240},
      {Value(std::numeric_limits<std::uint64_t>::max()), 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grid.dump());
    // A start at 0.6 of the grid goes to the first line only under that grid.
    const std::int64_t start = (c.ticks * 3 + 2) / 5;
    // For 240 the start is (720 + 2) / 5 = 144: a 240 grid takes it up to 240, a 120 grid would
    // take it to 120 and a 480 grid to 0. The + 2 rounds up, which keeps the note of the one-tick
    // grid at 1 instead of 0.
    auto [e, clip] = one_clip({at(start)});
    Value params = {{"clip", clip}};
    // A null row leaves the key out altogether, which exercises the default rather than an
    // explicit null.
    if (!c.grid.is_null()) params["grid"] = c.grid;
    EXPECT_EQ(run(e, "event.quantize", params), Value({{"notes", 1}}));
    EXPECT_EQ(sequence_of(e.session(), ids::ClipId(clip)).notes.at(0).start, c.ticks);
  }
}

// Strength is the percentage of the way to the grid line: at 50 the note at 300 covers half of the
// 60 ticks to 240 and lands on 270. Values above 100 act as 100, and a non-number acts as the
// default of 100. With swing the target moves first, so at half strength 300 heads for 320 and
// stops at 310, and 700 heads for 800 and stops at 750.
TEST(EventMidi, QuantizeStrengthAndSwing) {
  struct Case {
    Value params;
    std::vector<std::int64_t> starts;
  };
  // Notes at 100, 300 and 700 on the default 240-tick grid.
  const std::vector<Case> cases = {
      {Value::object(), {0, 240, 720}},
      {{{"strength", 50}}, {50, 270, 710}},
      {{{"strength", 250}}, {0, 240, 720}},
      {{{"strength", 0}}, {100, 300, 700}},
      {{{"strength", "x"}}, {0, 240, 720}},
      // Odd lines move later by a third of the grid at full swing: 240 -> 320, 720 -> 800.
      {{{"swing", 100}}, {0, 320, 800}},
      {{{"swing", 300}, {"strength", 50}}, {50, 310, 750}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    // Three different lengths let the check below show both that quantizing leaves lengths alone
    // and that the notes keep their order.
    auto [e, clip] = one_clip({at(100, 60, 50), at(300, 61, 70), at(700, 62, 90)});
    Value params = c.params;
    params["clip"] = clip;
    run(e, "event.quantize", params);
    std::vector<std::int64_t> starts, lengths;
    for (const auto& n : sequence_of(e.session(), ids::ClipId(clip)).notes) {
      starts.push_back(n.start);
      lengths.push_back(n.length);
    }
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(lengths, (std::vector<std::int64_t>{50, 70, 90}));
  }
}

// Expected values are listed in the order of the sorted clip after the command, not in the order
// the notes are passed in. At tick 0 pitch 60 comes before 120, so an untouched clip reads 60,
// 120, 64 with velocities 10, 101, 127 and lengths 50, 100, 400.
TEST(EventMidi, TransposeVelocityAndDuration) {
  struct Case {
    std::string_view id;
    // Semitones are rounded, so 2.5 raises by 3, and each pitch is then held to 0..127: 120 + 12
    // gives 127. At -500 all pitches become 0, and the two notes at tick 0 are then ordered by
    // length.
    Value params;
    // Velocities end up within 1..127. The scale factor has a ceiling of 10, which is why 50 turns
    // velocity 10 into 100 and not 127, and halves round up: 101 * 0.5 gives 51. A "min" above
    // "max" is taken as the same range swapped, so 100 and 20 limit 10, 101, 127 to 20, 100, 100.
    std::vector<int> pitches, velocities;
    // Lengths have a floor of 1 tick. Scale is held to 0.01..100: a factor of 0 still leaves 4 of
    // 400 ticks, and 1000 makes 50 into 5000. A positive "legato" is a gap taken off the distance
    // to the next start, 200 - 50 = 150, while a negative one counts as 0.
    std::vector<std::int64_t> lengths;
  };
  // Notes: (0, pitch 120, length 100, velocity 101), (0, 60, 50, 10), (200, 64, 400, 127).
  const std::vector<Case> cases = {
      {"event.transpose", {{"semitones", 12}}, {72, 127, 76}, {10, 101, 127}, {50, 100, 400}},
      {"event.transpose", {{"semitones", -500}}, {0, 0, 0}, {10, 101, 127}, {50, 100, 400}},
      {"event.transpose", {{"semitones", 2.5}}, {63, 123, 67}, {10, 101, 127}, {50, 100, 400}},
      {"event.transpose", Value::object(), {60, 120, 64}, {10, 101, 127}, {50, 100, 400}},
      {"event.change_velocity", {{"set", 0}}, {60, 120, 64}, {1, 1, 1}, {50, 100, 400}},
      {"event.change_velocity", {{"set", 300}}, {60, 120, 64}, {127, 127, 127}, {50, 100, 400}},
      {"event.change_velocity", {{"add", -200}}, {60, 120, 64}, {1, 1, 1}, {50, 100, 400}},
      {"event.change_velocity", {{"add", 20}}, {60, 120, 64}, {30, 121, 127}, {50, 100, 400}},
      {"event.change_velocity", {{"scale", 0.5}}, {60, 120, 64}, {5, 51, 64}, {50, 100, 400}},
      {"event.change_velocity", {{"scale", 50}}, {60, 120, 64}, {100, 127, 127}, {50, 100, 400}},
      {"event.change_velocity", {{"min", 100}, {"max", 20}}, {60, 120, 64}, {20, 100, 100}, {50, 100, 400}},
      // A negative or fractional "set" and a fractional "add" give way to the next key.
      {"event.change_velocity", {{"set", -5}, {"add", 1.5}, {"scale", 2}}, {60, 120, 64}, {20, 127, 127}, {50, 100, 400}},
      {"event.change_velocity", {{"set", 5.0}, {"max", 50}}, {60, 120, 64}, {10, 50, 50}, {50, 100, 400}},
      {"event.change_velocity", Value::object(), {60, 120, 64}, {10, 101, 127}, {50, 100, 400}},
      {"event.change_duration", {{"set", 0}}, {60, 120, 64}, {10, 101, 127}, {1, 1, 1}},
      {"event.change_duration", {{"set", 30}}, {60, 120, 64}, {10, 101, 127}, {30, 30, 30}},
      {"event.change_duration", {{"add", -60}}, {60, 120, 64}, {10, 101, 127}, {1, 40, 340}},
      {"event.change_duration", {{"scale", 0}}, {60, 120, 64}, {10, 101, 127}, {1, 1, 4}},
      {"event.change_duration", {{"scale", 1000}}, {60, 120, 64}, {10, 101, 127}, {5000, 10000, 40000}},
      // Legato: to the next later start; equal starts count once; the last note keeps its length.
      {"event.change_duration", Value::object(), {60, 120, 64}, {10, 101, 127}, {200, 200, 400}},
      {"event.change_duration", {{"legato", 50}}, {60, 120, 64}, {10, 101, 127}, {150, 150, 400}},
      {"event.change_duration", {{"legato", -50}}, {60, 120, 64}, {10, 101, 127}, {200, 200, 400}},
      {"event.change_duration", {{"set", 1.5}, {"add", 2.0}, {"legato", 199.6}}, {60, 120, 64}, {10, 101, 127}, {1, 1, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.params.dump());
    auto [e, clip] = one_clip({at(0, 120, 100, 101), at(0, 60, 50, 10), at(200, 64, 400, 127)});
    Value params = c.params;
    // The id goes in through the list key "clips" here; the quantize tests above use the single
    // "clip".
    params["clips"] = {clip};
    // The answer counts notes processed, not notes changed: rows with empty parameters that alter
    // nothing still answer 3.
    EXPECT_EQ(run(e, c.id, params), Value({{"notes", 3}}));
    std::vector<int> pitches, velocities;
    std::vector<std::int64_t> lengths;
    for (const auto& n : sequence_of(e.session(), ids::ClipId(clip)).notes) {
      pitches.push_back(n.pitch);
      velocities.push_back(n.velocity);
      lengths.push_back(n.length);
    }
    // The list is re-sorted after the change, so compare as sorted by pitch where the
    // change reorders equal starts.
    EXPECT_EQ(pitches, c.pitches);
    EXPECT_EQ(velocities, c.velocities);
    EXPECT_EQ(lengths, c.lengths);
    EXPECT_EQ(broken_invariant(e.session()), "");
  }
}

TEST(EventMidi, TargetsAndCounts) {
  Engine e = make_engine();
  // Read only up to the first command. Later checks ask the engine for its session again instead
  // of relying on a reference taken before an edit.
  const session::Session& s0 = e.session();
  const auto m1 = clip_id(s0, "m1").value, m2 = clip_id(s0, "m2").value, a1 = clip_id(s0, "a1").value;
  // Audio clips and unknown ids are skipped; a clip listed twice is processed twice.
  const std::string audio_json = s0.to_json();
  // Having nothing to work on is a success with a count of 0, not an error.
  EXPECT_EQ(run(e, "event.quantize", {{"clips", {a1, 9999}}}), Value({{"notes", 0}}));
  EXPECT_EQ(e.session().to_json(), audio_json);
  const auto before = notes_of(e.session(), ids::ClipId(m2));
  // Two passes over three notes give 6, and each pass adds 2, so every pitch ends 4 higher. The
  // pitches 48, 52 and 55 stay clear of the upper limit, which would hide the second pass.
  EXPECT_EQ(run(e, "event.transpose", {{"semitones", 2}, {"clips", {m2, a1, m2}}}), Value({{"notes", 6}}));
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(notes_of(e.session(), ids::ClipId(m2))[i].second, before[i].second + 4);

  // Without "clips": the selected clips, else the selected tracks' clips under the selection.
  e.session_mut().edit.selected_clips = {ids::ClipId(m2)};
  EXPECT_EQ(run(e, "event.change_velocity", {{"set", 7}}), Value({{"notes", 3}}));
  // Selected clips take precedence, so they have to be cleared before the track selection can
  // count.
  e.session_mut().edit.selected_clips.clear();
  e.session_mut().edit.selected_tracks = {track_id(e.session(), "MIDI 1")};
  // An empty selection still picks the clip it stands in: sample 100 is inside "m1" (0..192000)
  // and outside "m2" (from 240000), hence five notes.
  e.session_mut().edit.selection = {100, 100};
  EXPECT_EQ(run(e, "event.change_velocity", {{"set", 9}}), Value({{"notes", 5}}));
  EXPECT_EQ(sequence_of(e.session(), ids::ClipId(m1)).notes[0].velocity, 9);
  // Still 7 from the earlier command, which shows that the second one left "m2" alone.
  EXPECT_EQ(sequence_of(e.session(), ids::ClipId(m2)).notes[0].velocity, 7);

  // Duplicates: equal start, pitch and channel; controller events too.
  auto [f, clip] = one_clip({at(0, 60, 100), at(0, 60, 300), at(0, 60, 100, 50), at(0, 61), at(10, 60)});
  // Controllers are written straight into the session because one_clip leaves them empty. The two
  // differ only in value.
  auto& seq = std::get<clip::MidiContent>(f.session_mut().find_clip_mut(ids::ClipId(clip))->content).sequence.mut();
  seq.ctrls = {{.tick = 5, .kind = sequence::CtrlKind::cc(1), .value = 1}, {.tick = 5, .kind = sequence::CtrlKind::cc(1), .value = 2}};
  // Two of the three notes at tick 0 with pitch 60 go, although their lengths and velocities
  // differ, plus one of the controllers: 3 in all.
  EXPECT_EQ(run(f, "event.remove_duplicate_notes", {{"clip", clip}}), Value({{"removed", 3}}));
  EXPECT_EQ(notes_of(f.session(), ids::ClipId(clip)),
            (std::vector<std::pair<std::int64_t, int>>{{0, 60}, {0, 61}, {10, 60}}));
  EXPECT_EQ(sequence_of(f.session(), ids::ClipId(clip)).ctrls.size(), 1u);
}

TEST(EventMidi, AddNoteAndAllNotesOff) {
  Engine e = make_engine();
  const auto m2 = clip_id(e.session(), "m2").value;
  // Out-of-range values are pulled to the nearest limit rather than refused: pitch 200 to 127,
  // velocity 0 to 1, channel 40 to 15, start -5 to 0, length 0 to 1. The answer is the clip's new
  // total, 3 + 1.
  EXPECT_EQ(run(e, "event.midi_note", {{"clip", m2}, {"pitch", 200}, {"velocity", 0}, {"channel", 40},
                                       {"start_ticks", -5}, {"length_ticks", 0}}),
            Value({{"notes", 4}}));
  const sequence::Note added{.pitch = 127, .velocity = 1, .release_velocity = 64, .channel = 15, .start = 0, .length = 1};
  EXPECT_NE(std::ranges::find(sequence_of(e.session(), ids::ClipId(m2)).notes, added),
            sequence_of(e.session(), ids::ClipId(m2)).notes.end());
  run(e, "event.midi_note", {{"clips", {m2, 9999}}, {"start_ticks", 5}});
  // Spells out the defaults of event.midi_note. Its length of 960 differs from midi.note_add,
  // which uses 480.
  const sequence::Note plain{.pitch = 60, .velocity = 100, .release_velocity = 64, .channel = 0, .start = 5, .length = 960};
  EXPECT_EQ(std::ranges::count(sequence_of(e.session(), ids::ClipId(m2)).notes, plain), 1);
  EXPECT_EQ(broken_invariant(e.session()), "");

  const std::string json = e.session().to_json();
  const std::size_t steps = e.undo_history().size();
  // Acts on the player only: the command leaves a request for it, while the session text and the
  // number of undo steps stay as they were.
  EXPECT_EQ(run(e, "event.all_notes_off"), Value::object());
  EXPECT_EQ(e.requests(), (std::vector<PlayerRequest>{PlayerRequest::of(PlayerRequest::Code::AllNotesOff)}));
  EXPECT_EQ(e.session().to_json(), json);
  EXPECT_EQ(e.undo_history().size(), steps);
}

// ---------------------------------------------------------------------------
// Notes by index.

TEST(MidiNotes, EdgeCases) {
  auto [e, clip] = one_clip({at(0, 60), at(100, 62), at(200, 64)});
  const ids::ClipId id(clip);
  // Equal start and pitch: the shorter existing note sorts first.
  EXPECT_EQ(run(e, "midi.note_add", {{"clip", clip}}), Value({{"index", 1}, {"notes", 4}}));
  EXPECT_EQ(sequence_of(e.session(), id).notes[1],
            (sequence::Note{.pitch = 60, .velocity = 100, .release_velocity = 64, .channel = 0, .start = 0, .length = 480}));
  // Order goes by start before pitch, so even pitch 1 at tick 150 lands behind the notes at 0, 0
  // and 100, at index 3.
  EXPECT_EQ(run(e, "midi.note_add", {{"clip", clip}, {"start_ticks", 150}, {"pitch", 1}}), Value({{"index", 3}, {"notes", 5}}));
  // Floats are no integers for an edit.
  Value edited = run(e, "midi.note_edit", {{"clip", clip}, {"index", 1}, {"pitch", 64.0}, {"velocity", 500}});
  EXPECT_EQ(edited["note"]["pitch"], 60);
  EXPECT_EQ(edited["note"]["velocity"], 127);
  EXPECT_EQ(edited["index"], 1);
  // An edit can move a note within the list, so the answer carries its new index: start 1000 takes
  // it from first to last of five, index 4. The length of -4 becomes 1.
  edited = run(e, "midi.note_edit", {{"clip", clip}, {"index", 0}, {"start_ticks", 1000}, {"length_ticks", -4}});
  EXPECT_EQ(edited["index"], 4);
  EXPECT_EQ(edited["note"], Value({{"channel", 0}, {"length", 1}, {"pitch", 60}, {"release_velocity", 64},
                                   {"start", 1000}, {"velocity", 100}}));
  // Five notes make 4 the last valid index. The single-note edit refuses a bad index, whereas the
  // delete and move commands below skip it.
  EXPECT_EQ(refuse(e, "midi.note_edit", {{"clip", clip}, {"index", 5}}),
            "bad parameters for `midi.note_edit`: index out of range");

  auto [f, three] = one_clip({at(0, 60), at(100, 62), at(200, 64)});
  // Index 0 is given twice but deletes one note; 99, -1 and the string "1" are ignored. Were the
  // repeat applied to the shrunken list, the note at 100 would go too.
  EXPECT_EQ(run(f, "midi.note_delete", {{"clip", three}, {"indices", {0, 0, 99, -1, "1"}}}), Value({{"deleted", 1}}));
  EXPECT_EQ(notes_of(f.session(), ids::ClipId(three)), (std::vector<std::pair<std::int64_t, int>>{{100, 62}, {200, 64}}));
  // "moved" counts the indices passed in, not the notes shifted: {1, 1} answers 2, and the
  // out-of-range {7} below answers 1. The note at 200 is held at tick 0 and pitch 127, and so
  // sorts ahead of the one at 100.
  EXPECT_EQ(run(f, "midi.notes_move", {{"clip", three}, {"indices", {1, 1}}, {"ticks", -10000}, {"semitones", 100}}),
            Value({{"moved", 2}}));
  EXPECT_EQ(notes_of(f.session(), ids::ClipId(three)), (std::vector<std::pair<std::int64_t, int>>{{0, 127}, {100, 62}}));
  EXPECT_EQ(run(f, "midi.notes_move", {{"clip", three}, {"indices", {7}}, {"ticks", 2.5}}), Value({{"moved", 1}}));
  EXPECT_EQ(run(f, "midi.note_delete", {{"clip", three}}), Value({{"deleted", 0}}));

  // Listing changes nothing and leaves no trace.
  const Frozen before = Frozen::of(f);
  const Value listed = run(f, "midi.notes", {{"clip", three}});
  EXPECT_EQ(Frozen::of(f), before);
  // Frozen does not cover the journal, so it is checked here. The four entries are the two deletes
  // and two moves above, including those that changed nothing; the listing adds none.
  EXPECT_EQ(f.journal().size(), 4u);
  ASSERT_EQ(listed["notes"].size(), 2u);
  EXPECT_EQ(listed["notes"][0], Value({{"channel", 0}, {"length", 100}, {"pitch", 127}, {"release_velocity", 64},
                                       {"start", 0}, {"velocity", 100}}));
}

// Notes added, edited, moved and deleted by index agree with a plain list kept here.
TEST(MidiNotes, AgreeWithAPlainListModel) {
  // Fixed seeds make a failing run repeatable with the same standard library, and the trace names
  // the seed that failed.
  for (std::uint64_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(seed);
    auto pick = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng); };
    auto [e, clip] = one_clip({});
    std::vector<sequence::Note> model;
    // The model must use the engine's own note order, since every index sent or received refers to
    // a position in that order.
    auto resort = [&] { std::ranges::stable_sort(model, sequence::note_less); };
    for (int step = 0; step < 300; ++step) {
      // An empty list forces an add: the other operations need an existing index, and pick(0, -1)
      // would be an invalid range.
      const std::int64_t op = model.empty() ? 0 : pick(0, 3);
      if (op == 0) {
        sequence::Note n{.pitch = static_cast<std::uint8_t>(pick(0, 127)), .velocity = static_cast<std::uint8_t>(pick(1, 127)),
                         .release_velocity = 64, .channel = static_cast<std::uint8_t>(pick(0, 15)),
                         .start = pick(0, 4000), .length = pick(1, 2000)};
        const Value r = run(e, "midi.note_add", {{"clip", clip}, {"pitch", n.pitch}, {"velocity", n.velocity},
                                                 {"channel", n.channel}, {"start_ticks", n.start}, {"length_ticks", n.length}});
        model.push_back(n);
        resort();
        // With identical notes in the list, find returns the first, so the command is expected to
        // report the lowest matching index.
        EXPECT_EQ(r["index"], std::ranges::find(model, n) - model.begin());
      } else if (op == 1) {
        const auto i = static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(model.size()) - 1));
        // Both ranges reach past the limits on purpose of the clamps below: a start of -100 must
        // become 0 and a pitch of 140 must become 127.
        const std::int64_t start = pick(-100, 4000), pitch = pick(-5, 140);
        run(e, "midi.note_edit", {{"clip", clip}, {"index", i}, {"start_ticks", start}, {"pitch", pitch}});
        model[i].start = std::max<std::int64_t>(start, 0);
        model[i].pitch = static_cast<std::uint8_t>(std::clamp<std::int64_t>(pitch, 0, 127));
        resort();
      } else if (op == 2) {
        std::vector<std::size_t> idx;
        // The upper bound is two past the last valid index, so with three notes 3 and 4 can come
        // up and must be skipped. Repeats can occur as well.
        for (int k = 0; k < 3; ++k) idx.push_back(static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(model.size()) + 1)));
        const std::int64_t ticks = pick(-500, 500), semis = pick(-20, 20);
        run(e, "midi.notes_move", {{"clip", clip}, {"indices", idx}, {"ticks", ticks}, {"semitones", semis}});
        // Sorting comes first because unique drops only adjacent repeats. Without this step the
        // model would shift a note twice where the command shifts it once.
        std::ranges::sort(idx);
        idx.erase(std::unique(idx.begin(), idx.end()), idx.end());
        // All indices refer to the list as it was before the move, so the model is sorted again
        // only after the last note has been shifted.
        for (std::size_t i : idx) {
          if (i >= model.size()) continue;
          model[i].start = std::max<std::int64_t>(model[i].start + ticks, 0);
          model[i].pitch = static_cast<std::uint8_t>(std::clamp<std::int64_t>(model[i].pitch + semis, 0, 127));
        }
        resort();
      } else {
        const auto i = static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(model.size()) - 1));
        run(e, "midi.note_delete", {{"clip", clip}, {"indices", {i}}});
        // Removing one note leaves the others in order, so this branch needs no new sort.
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
      }
      // The whole list is compared after every step, which pins a difference to the command that
      // caused it. The fatal assertion also ends the test there, since later steps would build on
      // a list that already differs.
      Value want = Value::array();
      for (const auto& n : model)
        want.push_back({{"channel", n.channel}, {"length", n.length}, {"pitch", n.pitch}, {"release_velocity", 64},
                        {"start", n.start}, {"velocity", n.velocity}});
      ASSERT_EQ(run(e, "midi.notes", {{"clip", clip}})["notes"], want) << "step " << step;
    }
  }
}

TEST(MidiNotes, NewClip) {
  session::Session s = rich_session();
  // Inside bar 3 (192000..288000 at 120 bpm 4/4), with an empty selection.
  s.edit.selection = {200000, 200000};
  s.edit.selected_tracks = {track_id(s, "Inst 1")};
  Engine e = make_engine(s);
  // With no parameters the selection supplies the bar, and the selected track supplies both the
  // place and the clip's name.
  const Value r = run(e, "midi.new_clip");
  EXPECT_EQ(r["start"], 192000);
  EXPECT_EQ(r["end"], 288000);
  const auto found = e.session().find_clip(ids::ClipId(r["clip"].get<std::uint64_t>()));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->clip->name, "Inst 1");
  EXPECT_EQ(found->clip->length, 96000);
  EXPECT_TRUE(sequence_of(e.session(), found->clip->id).notes.empty());
  // The new clip holds the last id handed out, so creating it used up no further id after its own.
  EXPECT_EQ(r["clip"], e.session().next_id - 1);

  // A range clears what lies under the new clip.
  const Value placed = run(e, "midi.new_clip", {{"track", "MIDI 1"}, {"start", 100000}, {"length", 50000}});
  EXPECT_EQ(placed["start"], 100000);
  EXPECT_EQ(placed["end"], 150000);
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;
  for (const auto& c : e.session().track_by_name("MIDI 1")->playlists[0].clips) spans.emplace_back(c.start, c.length);
  // "m1" covered 0..192000 and is split around the new clip: 0..100000 remains in front and
  // 150000..192000, 42000 long, behind. "m2" starts after the range and keeps its span.
  EXPECT_EQ(spans, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 100000}, {100000, 50000}, {150000, 42000}, {240000, 48000}}));
  EXPECT_EQ(broken_invariant(e.session()), "");
}

// A note edit copies the sequence of that clip only: every other sequence stays shared
// with the undo step's session.
TEST(MidiNotes, AnEditCopiesOnlyItsClipsSequence) {
  Engine e = make_engine();
  const auto m1 = clip_id(e.session(), "m1"), m2 = clip_id(e.session(), "m2");
  for (std::string_view id : {"midi.note_add", "midi.note_edit", "midi.notes_move", "event.transpose"}) {
    SCOPED_TRACE(id);
    // One parameter object serves all four commands; each picks out the keys it knows and ignores
    // the rest.
    run(e, id, {{"clip", m1.value}, {"index", 0}, {"indices", {0}}, {"semitones", 1}});
    const session::Session& before = *e.undo_history().back().before;
    // Addresses are compared, not contents: a different address means the sequence was copied for
    // the edit, an equal one that both sessions still share it.
    EXPECT_NE(&sequence_of(e.session(), m1), &sequence_of(before, m1));
    EXPECT_EQ(&sequence_of(e.session(), m2), &sequence_of(before, m2));
    // The first track is "Audio 1", which none of these commands touch, so the entire track object
    // must still be shared.
    EXPECT_EQ(&e.session().tracks.front().get(), &before.tracks.front().get());
  }
}

// ---------------------------------------------------------------------------
// Edited clips written as Standard MIDI Files and listed by midicsv.

TEST(MidiNotes, EditedClipsListedByMidicsv) {
  if (!testing::have_tool("midicsv")) GTEST_FAIL() << "midicsv is not installed";
  Engine e = make_engine();
  const auto m1 = clip_id(e.session(), "m1").value, m2 = clip_id(e.session(), "m2").value;
  // The edits overlap on purpose of variety: indices refer to the list left by the previous
  // command, and strength 60 leaves ticks off the grid. The "m2" note moved to 333 is 147 short of
  // 480 and ends at 421.
  run(e, "midi.note_add", {{"clip", m1}, {"pitch", 30}, {"channel", 9}, {"velocity", 33}, {"start_ticks", 5000}});
  run(e, "midi.note_edit", {{"clip", m1}, {"index", 2}, {"velocity", 12}, {"length_ticks", 7}});
  run(e, "midi.notes_move", {{"clip", m2}, {"indices", {0, 2}}, {"ticks", 333}, {"semitones", -3}});
  run(e, "midi.note_delete", {{"clip", m1}, {"indices", {1}}});
  run(e, "event.quantize", {{"clips", {m1, m2}}, {"grid", "1/8"}, {"strength", 60}});
  run(e, "event.change_velocity", {{"clips", {m2}}, {"add", 9}});

  smf::Smf file;
  for (auto id : {m1, m2}) file.tracks.push_back({"", sequence_of(e.session(), ids::ClipId(id))});
  // The tempo goes into a leading track of its own, which pushes the clips to tracks 2 and 3 in
  // midicsv's numbering from 1. That is where the + 2 in the lookup below comes from.
  file.globals.tempos = {{0, 120.0}};
  auto bytes = smf::write_smf(file);
  ASSERT_TRUE(bytes);
  const auto dir = testing::scratch_dir("event-midicsv");
  testing::write_file(dir / "clips.mid", bytes->data(), bytes->size());
  const auto r = testing::run("midicsv " + testing::shell_quote((dir / "clips.mid").string()));
  ASSERT_EQ(r.status, 0) << r.err;

  // Per track: the note-ons (tick, channel, pitch, velocity) and note-offs (tick, channel,
  // pitch, release velocity) midicsv lists, as sorted multisets.
  using Event = std::tuple<long, int, int, int>;
  std::map<int, std::pair<std::vector<Event>, std::vector<Event>>> listed;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    int track = 0, channel = 0, pitch = 0, value = 0;
    long tick = 0;
    char kind[32] = {};
    // Only lines with all six fields pass, which drops headers, tempo and pitch bend lines.
    // Controller lines also have six and are sorted out by kind afterwards. The width of 31 leaves
    // room for the terminator in kind.
    if (std::sscanf(line.c_str(), "%d, %ld, %31[A-Za-z_], %d, %d, %d", &track, &tick, kind, &channel, &pitch, &value) != 6)
      continue;
    const std::string k = kind;
    // A note-on with velocity 0 means a note-off in MIDI, so it is filed with the offs.
    if (k == "Note_on_c" && value > 0) listed[track].first.emplace_back(tick, channel, pitch, value);
    else if (k == "Note_off_c" || k == "Note_on_c") listed[track].second.emplace_back(tick, channel, pitch, value);
  }
  for (std::size_t t = 0; t < 2; ++t) {
    SCOPED_TRACE(t);
    std::vector<Event> ons, offs;
    for (const auto& n : file.tracks[t].sequence.notes) {
      ons.emplace_back(n.start, n.channel, n.pitch, n.velocity);
      offs.emplace_back(n.start + n.length, n.channel, n.pitch, n.release_velocity);
    }
    // A track missing from the listing yields empty vectors here, so the comparison fails instead
    // of the lookup.
    auto& [got_on, got_off] = listed[static_cast<int>(t) + 2];
    // All four lists are sorted because the file is ordered by time and the notes by start, and
    // events on the same tick may come in another order.
    for (auto* v : {&ons, &offs, &got_on, &got_off}) std::ranges::sort(*v);
    EXPECT_EQ(got_on, ons);
    EXPECT_EQ(got_off, offs);
    // Keeps the comparison from passing merely because both sides are empty.
    EXPECT_FALSE(ons.empty());
  }
}

}  // namespace
}  // namespace zadoziv::event_test
