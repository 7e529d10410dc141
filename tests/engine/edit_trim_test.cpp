// Trimming clips to positions and ranges, the Trim tool's trim of one clip, and healing.
#include "edit_fixture.hpp"

#include <gtest/gtest.h>

namespace zadoziv::edit_test {
namespace {

using Trim = EditTest;

TEST_F(Trim, TrimToPositions) {
  add(s, t, audio(s, "A", 1000, 1000, src, 10));
  const session::Session before = s;
  for (std::int64_t at : {1000, 2000}) {
    EXPECT_EQ(edit::trim_end_to(s, t, at), 0u);
    EXPECT_EQ(edit::trim_start_to(s, t, at), 0u);
  }
  EXPECT_EQ(s, before);
  EXPECT_EQ(edit::trim_start_to(s, t, 1300), 1u);
  EXPECT_EQ(layout(s, t), "A[1300,2000)");
  EXPECT_EQ(offset(clips(s, t)[0]), 310);
  EXPECT_EQ(edit::trim_end_to(s, t, 1500), 1u);
  EXPECT_EQ(layout(s, t), "A[1300,1500)");
}

// A start trim can carry a clip past one it overlapped; the playlist stays in order
// (left as it was, B would follow A although it starts first).
TEST_F(Trim, TrimStartKeepsThePlaylistInOrder) {
  lay(t, "A[0,1000) B[500,600)");
  EXPECT_EQ(edit::trim_start_to(s, t, 700), 1u);
  EXPECT_EQ(layout(s, t), "B[500,600) A[700,1000)");
}

TEST_F(Trim, TrimStartOfMidiKeepsNotesInTime) {
  const ids::TrackId m = add_track(s, track::TrackKind::Midi);
  add(s, m, midi(s, "M", 0, 96000, notes({{0, 10}, {1000, 10}})));
  EXPECT_EQ(edit::trim_start_to(s, m, 24000), 1u);  // tick 960
  const auto& seq = *std::get<clip::MidiContent>(clips(s, m)[0].content).sequence;
  ASSERT_EQ(seq.notes.size(), 1u);
  EXPECT_EQ(seq.notes[0].start, 40);  // still at tick 1000 on the timeline
}

TEST_F(Trim, TrimToRange) {
  // C lies wholly inside the range (not counted), D outside it (left alone).
  lay(t, "A[0,1000) B[2000,5000) C[2500,2600) D[9000,9100)");
  EXPECT_EQ(edit::trim_to(s, t, 2200, 4000), 1u);
  EXPECT_EQ(layout(s, t), "A[0,1000) B[2200,4000) C[2500,2600) D[9000,9100)");
}

TEST_F(Trim, TrimClipStaysWithinNeighboursSourceAndZero) {
  add(s, t, audio(s, "A", 0, 1000, src));
  const ids::ClipId b = add(s, t, audio(s, "B", 2000, 1000, src, 5000));
  add(s, t, audio(s, "C", 4000, 1000, src));
  auto r = edit::trim_clip(s, b, 0, 999999, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->start, 1000);              // the previous clip's end
  EXPECT_EQ(r->start + r->length, 4000);  // the next clip's start
  EXPECT_EQ(offset(*r), 4000);
  EXPECT_EQ(layout(s, t), "A[0,1000) B[1000,4000) C[4000,5000)");

  // Not before the source's first sample, not below 0.
  const ids::TrackId u = add_track(s);
  const ids::ClipId d = add(s, u, audio(s, "D", 5000, 100, src, 300));
  EXPECT_EQ(edit::trim_clip(s, d, -100000, std::nullopt, false)->start, 4700);
  const ids::ClipId e = add(s, u, audio(s, "E", 100, 100, src, 3000));
  EXPECT_EQ(edit::trim_clip(s, e, -100000, std::nullopt, false)->start, 0);
}

TEST_F(Trim, TrimClipEndStopsAtTheSourceEnd) {
  const ids::SourceId small = add_source(s, 1000);
  const ids::ClipId a = add(s, t, audio(s, "A", 0, 500, small, 200));
  EXPECT_EQ(edit::trim_clip(s, a, std::nullopt, 100000, false)->length, 800);
  // A clip already past its source's end keeps its end but cannot extend it.
  const ids::TrackId u = add_track(s);
  const ids::ClipId b = add(s, u, audio(s, "B", 0, 1500, small, 0));
  EXPECT_EQ(edit::trim_clip(s, b, std::nullopt, 100000, false)->length, 1500);
  EXPECT_EQ(edit::trim_clip(s, b, std::nullopt, 1200, false)->length, 1200);
  EXPECT_EQ(edit::trim_clip(s, b, std::nullopt, 100000, false)->length, 1200);
}

TEST_F(Trim, TrimClipDegenerateRequestsLeaveOneSample) {
  const ids::ClipId a = add(s, t, audio(s, "A", 1000, 1000, src, 5000));
  EXPECT_EQ(edit::trim_clip(s, a, 5000, std::nullopt, false)->length, 1);
  EXPECT_EQ(layout(s, t), "A[1999,2000)");
  const ids::ClipId b = add(s, t, audio(s, "B", 3000, 1000, src));
  EXPECT_EQ(edit::trim_clip(s, b, std::nullopt, 0, false)->length, 1);
}

TEST_F(Trim, TrimClipRefusesEditLockedOnly) {
  clip::Clip e = audio(s, "E", 0, 1000, src, 500);
  e.edit_locked = true;
  const ids::ClipId eid = add(s, t, e);
  clip::Clip l = audio(s, "L", 2000, 1000, src, 500);
  l.time_locked = true;
  const ids::ClipId lid = add(s, t, l);
  EXPECT_FALSE(edit::trim_clip(s, eid, 100, std::nullopt, false));
  EXPECT_FALSE(edit::trim_clip(s, ids::ClipId(123456), 100, std::nullopt, false));
  EXPECT_EQ(edit::trim_clip(s, lid, 2100, std::nullopt, false)->start, 2100);
}

TEST_F(Trim, TrimClipInShufflePushesTheFollowingClips) {
  const ids::ClipId a = lay(t, "A[0,3000) B[3000,4000) C[5000,6000) *L[7000,8000) D[9000,10000)")[0];
  set_volume_points(s, t, {{1000, -1}, {2500, -2}, {3500, -3}, {7500, -4}});
  ASSERT_TRUE(edit::trim_clip(s, a, std::nullopt, 2000, true));
  EXPECT_EQ(layout(s, t), "A[0,2000) B[2000,3000) C[4000,5000) L[7000,8000) D[9000,10000)");
  // [2000, 3000) closed; after the old end, points move up to the locked clip.
  EXPECT_EQ(volume_points(s, t), "1000:-1 2500:-3 7500:-4");

  // Lengthening by more than the room before the locked clip (now 2000) stops there.
  ASSERT_TRUE(edit::trim_clip(s, a, std::nullopt, 9000, true));
  EXPECT_EQ(layout(s, t), "A[0,4000) B[4000,5000) C[6000,7000) L[7000,8000) D[9000,10000)");
  // A start trim in Shuffle keeps the clip where it is; its content start moves and the
  // following clips close up.
  auto r = edit::trim_clip(s, a, 1000, std::nullopt, true);
  EXPECT_EQ(r->start, 0);
  EXPECT_EQ(r->length, 3000);
  EXPECT_EQ(offset(*r), 1000);
  EXPECT_EQ(layout(s, t), "A[0,3000) B[3000,4000) C[5000,6000) L[7000,8000) D[9000,10000)");
}

// Stretched clips: the source's start and end are converted to timeline samples as
// offset * stretch and frames * stretch, rounded toward the inside of the source. Taking
// them unconverted would stop a stretched clip at the wrong place in its material.
TEST_F(Trim, TrimClipLimitsOfAStretchedClip) {
  clip::Clip c = audio(s, "A", 10000, 100, src, 101);
  c.stretch = 1.5;
  const ids::ClipId a = add(s, t, c);
  auto r = edit::trim_clip(s, a, 0, std::nullopt, false);
  EXPECT_EQ(r->start, 9849);  // 10000 - floor(151.5); unconverted: 9899
  EXPECT_EQ(offset(*r), 0);

  const ids::SourceId small = add_source(s, 1000);
  clip::Clip d = audio(s, "D", 0, 100, small, 0);
  d.stretch = 2.0;
  const ids::TrackId u = add_track(s);
  const ids::ClipId did = add(s, u, d);
  r = edit::trim_clip(s, did, std::nullopt, 100000, false);
  EXPECT_EQ(r->length, 2000);  // unconverted: 1000, half the material
  EXPECT_LT(0 + (r->length - 1) / 2.0, 1000.0);
}

TEST_F(Trim, HealRestoresASeparatedClip) {
  clip::Clip c = audio(s, "A", 1000, 5000, src, 123);
  c.fade_in = {100, clip::FadeShape::Linear, 0};
  c.fade_out = {200, clip::FadeShape::SCurve, 0};
  add(s, t, c);
  const clip::Clip original = clips(s, t)[0];
  ASSERT_EQ(edit::separate_at(s, t, 2000), 1u);
  ASSERT_EQ(edit::separate_at(s, t, 4000), 1u);
  EXPECT_EQ(edit::heal(s, t, 1000, 3000), 1u);  // only the joint at 2000 is inside
  EXPECT_EQ(edit::heal(s, t, 0, 10000), 1u);
  ASSERT_EQ(clips(s, t).size(), 1u);
  EXPECT_EQ(clips(s, t)[0], original);

  ASSERT_EQ(edit::separate_at(s, t, 2000), 1u);
  s.tracks[0].mut().active_mut()->clips[1].gain_db = 0.5f;
  EXPECT_EQ(edit::heal(s, t, 0, 10000), 0u);
}

// Heal needs equal stretches and tests continuity in source samples: X.offset +
// floor(X.length / stretch) = Y.offset. Adding X.length unconverted would never match the
// pieces a cut of a stretched clip leaves.
TEST_F(Trim, HealStretchedPieces) {
  clip::Clip c = audio(s, "A", 0, 4000, src, 1000);
  c.stretch = 2.0;
  add(s, t, c);
  const clip::Clip original = clips(s, t)[0];
  ASSERT_EQ(edit::separate_at(s, t, 301), 1u);
  EXPECT_EQ(offset(clips(s, t)[1]), 1150);  // 1000 + 301 unconverted would be 1301
  EXPECT_EQ(edit::heal(s, t, 0, 10000), 1u);
  EXPECT_EQ(clips(s, t)[0], original);

  ASSERT_EQ(edit::separate_at(s, t, 301), 1u);
  s.tracks[0].mut().active_mut()->clips[1].stretch = 1.5;
  EXPECT_EQ(edit::heal(s, t, 0, 10000), 0u);
}

// A join that would read past the end of the source where the second piece did not is
// not made (with a stretch, the joined clip reads up to a fraction of a sample later).
TEST_F(Trim, HealNeverReadsPastTheSource) {
  const ids::SourceId small = add_source(s, 1000);
  for (auto [y_length, joins] : {std::pair{1200, 0u}, std::pair{1199, 1u}}) {
    session::Session x = s;
    clip::Clip a = audio(x, "A", 0, 301, small, 0);
    a.stretch = 1.5;
    clip::Clip b = audio(x, "B", 301, y_length, small, 200);  // 0 + floor(301 / 1.5)
    b.stretch = 1.5;
    add(x, t, a);
    add(x, t, b);
    EXPECT_EQ(edit::heal(x, t, 0, 10000), joins) << y_length;
  }
}

}  // namespace
}  // namespace zadoziv::edit_test
