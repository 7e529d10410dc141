// Copying the material of a range and pasting it back, plain and in Shuffle mode.
#include "edit_fixture.hpp"

#include <gtest/gtest.h>

namespace zadoziv::edit_test {
namespace {

using edit::EditError;

using Copy = EditTest;

TEST_F(Copy, RangeInsideOneClip) {
  const ids::ClipId a = add(s, t, audio(s, "A", 1000, 9000, src, 50));
  const session::Session before = s;
  const auto copied = edit::copy_range(s, t, 3000, 4500);
  EXPECT_EQ(s, before);
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0].id, a);  // ids are kept in a copy
  EXPECT_EQ(copied[0].start, 0);
  EXPECT_EQ(copied[0].length, 1500);
  EXPECT_EQ(offset(copied[0]), 2050);
}

TEST_F(Copy, RangeCuttingIntoAMidiClip) {
  const ids::TrackId m = add_track(s, track::TrackKind::Midi);
  // 25 samples per tick. The range starts at 24000 (tick 960) and ends at 48000 (1920).
  add(s, m, midi(s, "M", 0, 96000, notes({{0, 100}, {1000, 5000}, {1500, 10}})));
  const auto copied = edit::copy_range(s, m, 24000, 48000);
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0].start, 0);
  EXPECT_EQ(copied[0].length, 24000);
  const auto& seq = *std::get<clip::MidiContent>(copied[0].content).sequence;
  ASSERT_EQ(seq.notes.size(), 2u);  // the note before the range start is gone
  EXPECT_EQ(seq.notes[0].start, 40);
  EXPECT_EQ(seq.notes[0].length, 5000);  // reaches past the range end: kept whole
  EXPECT_EQ(seq.notes[1].start, 540);
}

TEST_F(Copy, PasteOverwritesAndGivesNewIds) {
  add(s, t, audio(s, "A", 0, 10000, src));
  std::vector<clip::Clip> list{audio(s, "P", 0, 300, src), audio(s, "Q", 200, 300, src)};  // overlapping
  const std::uint64_t next = s.next_id;
  auto r = edit::paste(s, t, 1000, list, 500, false);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].value, next);
  EXPECT_EQ((*r)[1].value, next + 1 + 2);  // P's placement drew two ids for its cuts of A
  // The later pasted clip cuts the earlier one: a crossfade in the copy does not survive.
  EXPECT_EQ(layout(s, t), "A[0,1000) P[1000,1200) Q[1200,1500) A[1500,10000)");
}

TEST_F(Copy, PasteInShuffleOpensRoomFirst) {
  add(s, t, audio(s, "A", 0, 2000, src));
  add(s, t, audio(s, "B", 3000, 1000, src));
  std::vector<clip::Clip> list{audio(s, "P", 100, 300, src)};
  ASSERT_TRUE(edit::paste(s, t, 1000, list, 200, true));  // room of max(200, 400)
  EXPECT_EQ(layout(s, t), "A[0,1000) P[1100,1400) A[1400,2400) B[3400,4400)");
}

TEST_F(Copy, PasteRefusalsLeaveTheTrackAlone) {
  add(s, t, audio(s, "A", 0, 1100, src));
  add(s, t, audio(s, "B", 1000, 1000, src));
  std::vector<clip::Clip> list{audio(s, "P", 0, 300, src)};
  const session::Session before = s;
  EXPECT_EQ(edit::paste(s, t, 1050, list, 300, true).error(), EditError::inside_crossfade());
  EXPECT_EQ(s, before);
  EXPECT_EQ(EditError::inside_crossfade().to_string(), "can't make room inside a crossfade");

  // An empty list in shuffle mode asks for no room and pastes nothing.
  auto none = edit::paste(s, t, 1050, {}, 0, true);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(s, before);

  // Out of ids: refused.
  s.next_id = ids::kExhausted;
  EXPECT_EQ(edit::paste(s, t, 5000, list, 300, false).error(), EditError::ids_exhausted());
}

TEST_F(Copy, PasteOntoAnUnknownTrackDrawsIdsButPlacesNothing) {
  std::vector<clip::Clip> list{audio(s, "P", 0, 300, src), audio(s, "Q", 300, 300, src)};
  const std::uint64_t next = s.next_id;
  auto r = edit::paste(s, ids::TrackId(99999), 0, list, 600, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 2u);
  EXPECT_EQ(s.next_id, next + 2);
  EXPECT_TRUE(clips(s, t).empty());
}

// A copy pasted back at the range start plays what was there, stretched or not.
TEST_F(Copy, CopyPastedAtTheRangeStartKeepsItsMaterial) {
  for (double stretch : {1.0, 0.5, 1.5, 2.0}) {
    session::Session x = s;
    clip::Clip c = audio(x, "A", 1000, 9000, src, 333);
    c.stretch = stretch;
    add(x, t, c);
    const auto copied = edit::copy_range(x, t, 2501, 7000);
    ASSERT_TRUE(edit::paste(x, t, 2501, copied, 4499, false));
    ASSERT_EQ(clips(x, t).size(), 3u);
    const clip::Clip& mid = clips(x, t)[1];
    EXPECT_EQ(mid.start, 2501);
    const double was = 333 + 1501 / stretch;  // what A read at 2501
    EXPECT_LE(static_cast<double>(offset(mid)), was) << stretch;
    EXPECT_GT(static_cast<double>(offset(mid)), was - 1.0) << stretch;
  }
}

}  // namespace
}  // namespace zadoziv::edit_test
