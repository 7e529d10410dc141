// Placing, separating, clearing and rippling clips, and automation that follows.
#include "edit_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

namespace zadoziv::edit_test {
namespace {

using edit::EditError;

using Place = EditTest;

TEST_F(Place, SeparateInsideAnOverlapCutsBothClips) {
  lay(t, "A[0,1000) B[600,1600)");  // B overlaps A over [600, 1000)
  const std::uint64_t next = s.next_id;
  ASSERT_EQ(edit::separate_at(s, t, 800), 2u);
  EXPECT_EQ(layout(s, t), "A[0,800) B[600,800) B[800,1600) A[800,1000)");
  // The first straddling clip in playlist order (A) gets the higher of the two new ids.
  EXPECT_EQ(clips(s, t)[3].id.value, next + 1);
  EXPECT_EQ(clips(s, t)[2].id.value, next);
  EXPECT_EQ(s.next_id, next + 2);
}

TEST_F(Place, SeparateGivesEachRightPieceItsClipsEffects) {
  lay(t, "A[0,1000) B[600,1600)");
  const std::uint64_t a = clips(s, t)[0].id.value, b = clips(s, t)[1].id.value;
  s.edit.values[fmt::format("clip_fx.{}.eq.mid_gain", a)] = 6.0;
  s.edit.values[fmt::format("clip_fx.{}.gain", a)] = -2.0;
  s.edit.values[fmt::format("clip_fx.{}.comp.makeup", b)] = 4.0;
  s.edit.flags.insert(fmt::format("clip_fx.bypass.{}", b));
  const std::uint64_t next = s.next_id;
  ASSERT_EQ(edit::separate_at(s, t, 800), 2u);
  const std::map<std::string, double, std::less<>> want{
      {fmt::format("clip_fx.{}.eq.mid_gain", a), 6.0},        {fmt::format("clip_fx.{}.gain", a), -2.0},
      {fmt::format("clip_fx.{}.comp.makeup", b), 4.0},        {fmt::format("clip_fx.{}.eq.mid_gain", next + 1), 6.0},
      {fmt::format("clip_fx.{}.gain", next + 1), -2.0},       {fmt::format("clip_fx.{}.comp.makeup", next), 4.0}};
  EXPECT_EQ(s.edit.values, want);
  EXPECT_TRUE(s.edit.flag(fmt::format("clip_fx.bypass.{}", next)));
  EXPECT_FALSE(s.edit.flag(fmt::format("clip_fx.bypass.{}", next + 1)));
}

TEST_F(Place, SeparateAtExactEdgesIsNoChange) {
  lay(t, "A[0,1000) B[1000,2000)");
  const session::Session before = s;
  for (std::int64_t at : {0, 1000, 2000, -5, 5000}) EXPECT_EQ(edit::separate_at(s, t, at), 0u) << at;
  EXPECT_EQ(s, before);
  EXPECT_TRUE(s.tracks[0].shares_with(before.tracks[0]));  // nothing was even copied
}

TEST_F(Place, SplitAudioClampsFadesAndClearsTheInnerOnes) {
  clip::Clip c = audio(s, "A", 1000, 4000, src, 500);
  c.fade_in = {3000, clip::FadeShape::Linear, 0.5f};
  c.fade_out = {800, clip::FadeShape::SCurve, 0.0f};
  c.sync_point = 2500;
  auto pieces = edit::split_clip(c, 2000, ids::ClipId(99), s.tempo, 48000);
  ASSERT_TRUE(pieces);
  const auto& [l, r] = *pieces;
  EXPECT_EQ(l.id, c.id);
  EXPECT_EQ(l.length, 1000);
  EXPECT_EQ(l.fade_in, (clip::Fade{1000, clip::FadeShape::Linear, 0.5f}));
  EXPECT_EQ(l.fade_out, clip::Fade{});
  EXPECT_EQ(l.sync_point, 0);  // 2500 is outside the left piece
  EXPECT_EQ(r.id, ids::ClipId(99));
  EXPECT_EQ(r.start, 2000);
  EXPECT_EQ(r.length, 3000);
  EXPECT_EQ(offset(r), 1500);
  EXPECT_EQ(r.fade_in, clip::Fade{});
  EXPECT_EQ(r.fade_out, c.fade_out);
  EXPECT_EQ(r.sync_point, 1500);

  EXPECT_FALSE(edit::split_clip(c, 1000, ids::ClipId(99), s.tempo, 48000));
  EXPECT_FALSE(edit::split_clip(c, 5000, ids::ClipId(99), s.tempo, 48000));
}

TEST_F(Place, SplitMidiKeepsAStraddlingNoteWholeOnTheLeft) {
  // 120 bpm at 48 kHz: 25 samples per tick. The cut at 24000 samples is tick 960.
  const clip::Clip c = midi(s, "M", 0, 96000, notes({{0, 1920}, {960, 10}, {1000, 5}}));
  auto pieces = edit::split_clip(c, 24000, ids::ClipId(99), s.tempo, 48000);
  ASSERT_TRUE(pieces);
  const auto& left = *std::get<clip::MidiContent>(pieces->first.content).sequence;
  const auto& right = *std::get<clip::MidiContent>(pieces->second.content).sequence;
  ASSERT_EQ(left.notes.size(), 1u);
  EXPECT_EQ(left.notes[0].length, 1920);  // reaches past the cut, kept whole
  ASSERT_EQ(right.notes.size(), 2u);
  EXPECT_EQ(right.notes[0].start, 0);
  EXPECT_EQ(right.notes[1].start, 40);
}

// A stretched clip reads source position (t - start) / stretch + offset. The right piece of
// a cut at d samples into the clip starts reading at offset + floor(d / stretch): at most
// one source sample earlier than the whole clip read there, never later. Moving the offset
// by the timeline distance (d) would make it jump ahead in its material.
TEST_F(Place, SplitStretchedClipKeepsItsMaterial) {
  struct Case {
    double stretch;
    std::int64_t cut;          // into the clip
    std::int64_t unconverted;  // offset + d
    std::int64_t ours;
  };
  const Case cases[] = {
      {2.0, 301, 1301, 1150}, {1.5, 1000, 2000, 1666}, {0.5, 301, 1301, 1602}, {1.0, 301, 1301, 1301}};
  for (const auto& k : cases) {
    clip::Clip c = audio(s, "A", 0, 4000, src, 1000);
    c.stretch = k.stretch;
    auto pieces = edit::split_clip(c, k.cut, ids::ClipId(99), s.tempo, 48000);
    ASSERT_TRUE(pieces);
    EXPECT_EQ(offset(pieces->second), k.ours) << k.stretch;
    const double whole = 1000 + static_cast<double>(k.cut) / k.stretch;  // what the whole clip read there
    EXPECT_LE(static_cast<double>(k.ours), whole);
    EXPECT_GT(static_cast<double>(k.ours), whole - 1.0);
    if (k.stretch != 1.0) {
      EXPECT_NE(k.unconverted, k.ours);
    }
  }
}

TEST_F(Place, ClearRange) {
  add(s, t, audio(s, "A", 0, 10000, src));
  const session::Session before = s;
  for (auto [a, b] : {std::pair{500, 500}, std::pair{600, 400}}) {
    auto r = edit::clear_range(s, t, a, b, false);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(s, before);
  }
  auto removed = edit::clear_range(s, t, 2000, 3000, false);
  ASSERT_TRUE(removed);
  ASSERT_EQ(removed->size(), 1u);
  EXPECT_EQ((*removed)[0].start, 0);
  EXPECT_EQ((*removed)[0].length, 1000);
  EXPECT_EQ(offset((*removed)[0]), 2000);
  EXPECT_EQ(layout(s, t), "A[0,2000) A[3000,10000)");
}

TEST_F(Place, ClearRangeWithRippleStopsAtALockedClip) {
  lay(t, "A[0,1000) B[2000,3000) C[4000,5000) *L[6000,7000) D[8000,9000)");
  ASSERT_TRUE(edit::clear_range(s, t, 1000, 2000, true));
  EXPECT_EQ(layout(s, t), "A[0,1000) B[1000,2000) C[3000,4000) L[6000,7000) D[8000,9000)");
}

TEST_F(Place, Ripple) {
  lay(t, "A[0,100) B[400,500)");
  EXPECT_EQ(edit::ripple(s, t, 200, -1000), (edit::Ripple{-400, INT64_MAX}));
  EXPECT_EQ(layout(s, t), "A[0,100) B[0,100)");
  // Nothing at or after the position: nothing moves, and nothing left is applied.
  EXPECT_EQ(edit::ripple(s, t, 5000, -1000), (edit::Ripple{0, INT64_MAX}));
  EXPECT_EQ(edit::ripple(s, t, 5000, 700), (edit::Ripple{700, INT64_MAX}));
  // Unknown track; empty track.
  EXPECT_EQ(edit::ripple(s, ids::TrackId(12345), 0, 50), (edit::Ripple{0, INT64_MAX}));
  const ids::TrackId empty = add_track(s);
  EXPECT_EQ(edit::ripple(s, empty, 0, -50), (edit::Ripple{0, INT64_MAX}));
  EXPECT_EQ(edit::ripple(s, empty, 0, 50), (edit::Ripple{50, INT64_MAX}));
}

TEST_F(Place, FollowAutomation) {
  set_volume_points(s, t, {{3000, -1}, {4000, -2}, {4500, -3}, {5000, -4}, {9000, -5}, {12000, -6}});
  edit::follow_automation(s, t, 5000, -1000, 10000);  // [4000, 5000) closed; [5000, 10000) moves
  EXPECT_EQ(volume_points(s, t), "3000:-1 4000:-4 8000:-5 12000:-6");

  // A moved point meeting an unmoved one keeps the moved one: it came first.
  s.tracks[0].mut().automation.clear();
  set_volume_points(s, t, {{1500, -1}, {2500, -2}});
  edit::follow_automation(s, t, 1000, 1000, 2000);
  EXPECT_EQ(volume_points(s, t), "2500:-1");

  // Nothing moves when automation does not follow edits.
  s.edit.automation_follows_edit = false;
  edit::follow_automation(s, t, 0, 1000, INT64_MAX);
  EXPECT_EQ(volume_points(s, t), "2500:-1");
}

TEST_F(Place, PlaceClipOverACrossfadeCutsBothClips) {
  lay(t, "A[0,1100) B[1000,2000)");
  ASSERT_TRUE(edit::place_clip(s, t, audio(s, "N", 900, 300, src)));
  EXPECT_EQ(layout(s, t), "A[0,900) N[900,1200) B[1200,2000)");
  // Without a usable track the clip is dropped.
  ASSERT_TRUE(edit::place_clip(s, ids::TrackId(12345), audio(s, "X", 0, 10, src)));
  s.tracks[0].mut().active_playlist = 7;
  const session::Session before = s;
  ASSERT_TRUE(edit::place_clip(s, t, audio(s, "X", 0, 10, src)));
  s.next_id = before.next_id;
  EXPECT_EQ(s, before);
}

TEST_F(Place, RebaseMidiStart) {
  clip::Clip c = midi(s, "M", 0, 96000, notes({{0, 100}, {960, 100}, {2000, 10}}));
  c.trim_start_to(24000);  // one quarter later
  edit::rebase_midi_start(c, 0, s.tempo, 48000);
  const auto& seq = *std::get<clip::MidiContent>(c.content).sequence;
  ASSERT_EQ(seq.notes.size(), 2u);
  EXPECT_EQ(seq.notes[0].start, 0);
  EXPECT_EQ(seq.notes[1].start, 1040);
  c.trim_start_to(0);  // back: nothing removed, every event moves later
  edit::rebase_midi_start(c, 24000, s.tempo, 48000);
  EXPECT_EQ(std::get<clip::MidiContent>(c.content).sequence->notes[0].start, 960);
}

// The id counter running out: the operations that draw ids refuse, and do so before
// changing anything.
TEST_F(Place, ExhaustedIdsAreRefused) {
  lay(t, "A[0,1000) B[500,1500)");
  s.next_id = ids::kExhausted - 1;  // one id left
  const session::Session before = s;
  EXPECT_EQ(edit::separate_at(s, t, 700), std::unexpected(EditError::ids_exhausted()));
  EXPECT_EQ(s, before);
  EXPECT_EQ(edit::clear_range(s, t, 100, 200, false).error(), EditError::ids_exhausted());  // two cuts
  EXPECT_EQ(s, before);
  EXPECT_EQ(EditError::ids_exhausted().to_string(), "no unused identifier is left in this session");
  // One cut is still possible.
  EXPECT_EQ(edit::separate_at(s, t, 1200), 1u);
  EXPECT_EQ(s.next_id, ids::kExhausted);
}

TEST_F(Place, UnknownTrackIsANoOp) {
  const ids::TrackId none(424242);
  EXPECT_EQ(edit::separate_at(s, none, 10), 0u);
  EXPECT_TRUE(edit::clear_range(s, none, 0, 10, true)->empty());
  EXPECT_TRUE(edit::copy_range(s, none, 0, 10).empty());
}

}  // namespace
}  // namespace zadoziv::edit_test
