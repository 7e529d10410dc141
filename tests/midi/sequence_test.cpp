/*
 * Checks the in-memory note and controller lists and their JSON form, using literal events with
 * known answers. Two small builders make the events, then the tests sort a sequence, remove its
 * duplicates, split notes by pitch, and pass records through JSON in both directions. Expected
 * lists are written in canonical order, because the comparisons look at position as well as
 * content. The JSON tests fix the exact text, so renaming or reordering a key breaks them.
 */
#include "midi/ops.hpp"
#include "midi/sequence.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zadoziv::sequence {
namespace {

// Arguments come in timing-first order and are rearranged into the member order of Note, which
// starts with pitch. Tests that care only about position get velocity 100 and release 64.
Note note(std::int64_t start, std::uint8_t pitch, std::uint8_t channel, std::int64_t length,
          std::uint8_t velocity = 100, std::uint8_t release = 64) {
  return {pitch, velocity, release, channel, start, length};
}
CtrlEvent ctrl(std::int64_t tick, std::uint8_t channel, CtrlKind kind, std::int32_t value) {
  return {tick, channel, kind, value};
}

// Expected note order is start, then pitch, then channel, with length and velocity after those: at
// tick 0, pitch 60 on channel 1 still precedes pitch 62 on channel 0. The two notes of velocity 80
// differ only in release and must stay as listed.
TEST(Sequence, SortUsesTheFiveKeysAndIsStable) {
  Sequence s;
  s.notes = {note(10, 60, 0, 5), note(0, 62, 0, 5), note(0, 60, 1, 5), note(0, 60, 0, 9),
             note(0, 60, 0, 5, 90), note(0, 60, 0, 5, 80, 1), note(0, 60, 0, 5, 80, 2), note(-5, 127, 15, 1)};
  s.ctrls = {ctrl(5, 0, CtrlKind::cc(1), 1), ctrl(0, 0, CtrlKind::cc(2), 2), ctrl(5, 0, CtrlKind::program(), 3),
             ctrl(0, 3, CtrlKind::pitch_bend(), 4)};
  s.sort();
  const std::vector<Note> want = {note(-5, 127, 15, 1),   note(0, 60, 0, 5, 80, 1), note(0, 60, 0, 5, 80, 2),
                                  note(0, 60, 0, 5, 90),  note(0, 60, 0, 9),        note(0, 60, 1, 5),
                                  note(0, 62, 0, 5),      note(10, 60, 0, 5)};
  EXPECT_EQ(s.notes, want);
  std::vector<std::int32_t> values;
  for (const auto& c : s.ctrls) values.push_back(c.value);
  // Both events at tick 5 on channel 0 keep their list order, cc value 1 before program value 3,
  // so the kind of controller does not decide a tie.
  EXPECT_EQ(values, (std::vector<std::int32_t>{2, 4, 1, 3}));

  // Differing only in release velocity: previous order kept, both ways round.
  Sequence r;
  r.notes = {note(0, 60, 0, 5, 80, 9), note(0, 60, 0, 5, 80, 3)};
  r.sort();
  EXPECT_EQ(r.notes[0].release_velocity, 9);
}

// Notes count as duplicates when start, pitch and channel agree, and the longest survives.
// Controllers need the same tick, channel and kind including its number, and there the last value
// wins. An empty sequence must report 0 and stay equal to a fresh one.
TEST(Sequence, RemoveDuplicates) {
  Sequence empty;
  EXPECT_EQ(empty.remove_duplicates(), 0u);
  EXPECT_EQ(empty, Sequence{});

  Sequence s;
  s.notes = {note(0, 60, 0, 240, 1), note(0, 60, 0, 960, 2), note(0, 60, 0, 480, 3),
             // not duplicates: other channel, other start
             note(0, 60, 1, 100), note(1, 60, 0, 100),
             // equally long: the one that came first survives
             note(50, 70, 0, 10, 11), note(50, 70, 0, 10, 22)};
  s.ctrls = {ctrl(100, 0, CtrlKind::cc(7), 10), ctrl(100, 0, CtrlKind::cc(10), 5),
             ctrl(100, 0, CtrlKind::cc(7), 90), ctrl(100, 1, CtrlKind::cc(7), 1),
             ctrl(200, 0, CtrlKind::pitch_bend(), -100), ctrl(200, 0, CtrlKind::pitch_bend(), 300),
             ctrl(200, 0, CtrlKind::poly_pressure(60), 1), ctrl(200, 0, CtrlKind::poly_pressure(61), 2),
             ctrl(50, 0, CtrlKind::cc(7), 3)};
  // Three notes go (lengths 240 and 480, and the second of the equal pair) plus two controller
  // events (cc 7 with value 10, bend -100).
  EXPECT_EQ(s.remove_duplicates(), 5u);
  const std::vector<Note> want_notes = {note(0, 60, 0, 960, 2), note(0, 60, 1, 100), note(1, 60, 0, 100),
                                        note(50, 70, 0, 10, 11)};
  EXPECT_EQ(s.notes, want_notes);  // canonical order again, not by descending length
  // The surviving cc 7 has the later value 90 but stands ahead of cc 10, in the place of its first
  // occurrence. Poly pressure for keys 60 and 61 both remain.
  const std::vector<CtrlEvent> want_ctrls = {
      ctrl(50, 0, CtrlKind::cc(7), 3),      ctrl(100, 0, CtrlKind::cc(7), 90),
      ctrl(100, 0, CtrlKind::cc(10), 5),    ctrl(100, 1, CtrlKind::cc(7), 1),
      ctrl(200, 0, CtrlKind::pitch_bend(), 300), ctrl(200, 0, CtrlKind::poly_pressure(60), 1),
      ctrl(200, 0, CtrlKind::poly_pressure(61), 2)};
  EXPECT_EQ(s.ctrls, want_ctrls);
}

TEST(Sequence, RemoveDuplicatesOnAManyEventTick) {
  // Many distinct controllers at one tick, each repeated: later values win in place.
  Sequence s;
  // Round, channel and controller are all encoded in the value, so a survivor shows where it came
  // from.
  for (int round = 0; round < 3; ++round)
    for (int ch = 0; ch < 16; ++ch)
      for (int cc = 0; cc < 128; ++cc)
        s.ctrls.push_back(ctrl(0, std::uint8_t(ch), CtrlKind::cc(std::uint8_t(cc)), round * 1000 + ch * 128 + cc));
  EXPECT_EQ(s.remove_duplicates(), 2u * 16 * 128);
  ASSERT_EQ(s.ctrls.size(), 16u * 128);
  // Index i equals ch * 128 + cc, and the last round adds 2000: channel 3, cc 5 sits at index 389
  // and must hold 2389.
  for (std::size_t i = 0; i < s.ctrls.size(); ++i) EXPECT_EQ(s.ctrls[i].value, std::int32_t(2000 + i));
}

TEST(Sequence, SplitNotes) {
  const std::vector<Note> in = {note(0, 40, 0, 1), note(1, 60, 0, 1), note(2, 72, 0, 1), note(3, 59, 0, 1),
                                note(4, 60, 0, 1)};
  // Both bounds belong to the range, so 59 and 60 are inside. Each half keeps the input order; the
  // notes are not sorted by pitch.
  auto [inside, outside] = ops::split_notes(in, 59, 60);
  EXPECT_EQ(inside, (std::vector<Note>{in[1], in[3], in[4]}));
  EXPECT_EQ(outside, (std::vector<Note>{in[0], in[2]}));
  // A low bound above the high one selects nothing and is not swapped.
  auto [none, all] = ops::split_notes(in, 61, 60);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(all, in);
}

TEST(SequenceJson, WritesEveryKeyInOrder) {
  Sequence s;
  s.notes = {note(-3, 60, 2, 480, 100, 64)};
  s.ctrls = {ctrl(5, 1, CtrlKind::cc(64), 127), ctrl(6, 0, CtrlKind::pitch_bend(), -8192)};
  // A kind with a number becomes a one-key object, while one without becomes a plain string.
  EXPECT_EQ(json::to_text(s, {.pretty = false}),
            R"({"notes":[{"pitch":60,"velocity":100,"release_velocity":64,"channel":2,"start":-3,"length":480}],)"
            R"("ctrls":[{"tick":5,"channel":1,"kind":{"Cc":64},"value":127},)"
            R"({"tick":6,"channel":0,"kind":"PitchBend","value":-8192}]})");
  EXPECT_EQ(json::to_text(Sequence{}, {.pretty = false}), R"({"notes":[],"ctrls":[]})");
  // Built as a value (command results): the same keys in the same order.
  EXPECT_EQ(json::to_value(s).dump(), json::to_text(s, {.pretty = false}));

  auto back = json::from_text<Sequence>(json::to_text(s));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, s);
}

TEST(SequenceJson, ReadsKindsAndRefusesBadOnes) {
  struct Case {
    const char* text;
    bool ok;
    // Compared only when ok is true; the refused cases leave it at its default.
    CtrlKind want;
  };
  // Kinds without a number may carry null but no other payload; kinds with one need an integer
  // that fits a byte, so 300 fails. Names are case-sensitive.
  const Case cases[] = {
      {R"("Program")", true, CtrlKind::program()},
      {R"({"Program": null})", true, CtrlKind::program()},
      {R"("ChannelPressure")", true, CtrlKind::channel_pressure()},
      {R"({"Cc": 64})", true, CtrlKind::cc(64)},
      {R"({"PolyPressure": 61})", true, CtrlKind::poly_pressure(61)},
      {R"("Cc")", false, {}},
      {R"("PolyPressure")", false, {}},
      {R"({"Cc": 300})", false, {}},
      {R"({"Cc": null})", false, {}},
      {R"({"Program": 5})", false, {}},
      {R"("Aftertouch")", false, {}},
      {R"("program")", false, {}},
      {R"(7)", false, {}},
  };
  for (const Case& c : cases) {
    auto k = json::from_text<CtrlKind>(c.text);
    EXPECT_EQ(k.has_value(), c.ok) << c.text;
    if (k && c.ok) {
      EXPECT_EQ(*k, c.want) << c.text;
    }
  }
}

TEST(SequenceJson, RecordReadingRules) {
  // Array form, unknown keys, missing and out-of-range fields.
  auto a = json::from_text<Note>("[60, 100, 64, 0, -5, 480]");
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(*a, note(-5, 60, 0, 480));
  auto b = json::from_text<Note>(
      R"({"length": 1, "start": 2, "extra": [1, 2], "channel": 3, "release_velocity": 4, "velocity": 5, "pitch": 6})");
  ASSERT_TRUE(b) << b.error().to_string();
  // Six different values in shuffled key order make a mix-up of two fields visible.
  EXPECT_EQ(*b, note(2, 6, 3, 1, 5, 4));

  auto missing = json::from_text<Note>(R"({"pitch":60,"velocity":100,"channel":0,"start":0,"length":1})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "missing field `release_velocity`");
  EXPECT_FALSE(json::from_text<Note>(R"({"pitch":256,"velocity":100,"release_velocity":64,"channel":0,"start":0,"length":1})"));
  // An integer field refuses 0.0 even though its value is whole.
  EXPECT_FALSE(json::from_text<Note>(R"({"pitch":60,"velocity":100,"release_velocity":64,"channel":0,"start":0.0,"length":1})"));
  EXPECT_FALSE(json::from_text<Note>("[60, 100, 64, 0, -5]"));
  // One above the largest 32-bit signed value, so it must be refused and not wrapped.
  EXPECT_FALSE(json::from_text<CtrlEvent>(R"({"tick":0,"channel":0,"kind":"Program","value":2147483648})"));
  EXPECT_FALSE(json::from_text<Sequence>(R"({"notes":[]})"));
  // An event in array form may sit inside a sequence in object form.
  auto seq = json::from_text<Sequence>(R"({"ctrls":[[1,2,{"Cc":7},-1]],"notes":[],"x":null})");
  ASSERT_TRUE(seq) << seq.error().to_string();
  EXPECT_EQ(seq->ctrls, (std::vector<CtrlEvent>{ctrl(1, 2, CtrlKind::cc(7), -1)}));
}

}  // namespace
}  // namespace zadoziv::sequence
