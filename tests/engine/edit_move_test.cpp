// Moving clips, their destination tracks, grid snapping and the anchor clip of a move.
#include "edit_fixture.hpp"

#include <gtest/gtest.h>

namespace zadoziv::edit_test {
namespace {

using Move = EditTest;

TEST_F(Move, MovedClipsNeverCutEachOther) {
  const auto abc = lay(t, "A[0,1000) B[1000,2000) C[2000,3000)");
  const std::vector<ids::ClipId> moving{abc[0], abc[1]};
  EXPECT_EQ(edit::move_clips(s, moving, 100, {}), 2u);
  EXPECT_EQ(layout(s, t), "A[100,1100) B[1100,2100) C[2100,3000)");
}

TEST_F(Move, LeftPastZeroStopsAtZero) {
  const ids::ClipId a = add(s, t, audio(s, "A", 300, 1000, src));
  const std::vector<ids::ClipId> moving{a};
  EXPECT_EQ(edit::move_clips(s, moving, -5000, {}), 1u);
  EXPECT_EQ(layout(s, t), "A[0,1000)");
}

TEST_F(Move, LockedListedClipsStayAndTheirLandingZonesAreNotCleared) {
  const auto alc = lay(t, "A[0,1000) *L[2000,3000) C[3000,4000)");  // C under L's would-be landing zone
  const std::vector<ids::ClipId> moving{alc[0], alc[1], ids::ClipId(777777)};
  EXPECT_EQ(edit::move_clips(s, moving, 1000, {}), 1u);
  EXPECT_EQ(layout(s, t), "A[1000,2000) L[2000,3000) C[3000,4000)");
}

TEST_F(Move, AcrossTracksWithAMapping) {
  const ids::TrackId u = add_track(s);
  const ids::ClipId a = add(s, t, audio(s, "A", 0, 1000, src));
  add(s, u, audio(s, "U", 0, 5000, src));
  const std::vector<ids::ClipId> moving{a};
  auto map = edit::destinations(s, moving, t, u);
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, (edit::TrackMap{{t, u}}));
  EXPECT_EQ(edit::move_clips(s, moving, 2000, *map), 1u);
  EXPECT_EQ(layout(s, t), "");
  EXPECT_EQ(layout(s, u), "U[0,2000) A[2000,3000) U[3000,5000)");
}

TEST_F(Move, DestinationsFollowKindsAndLanes) {
  const ids::TrackId midi_track = add_track(s, track::TrackKind::Midi);
  const ids::TrackId inst = add_track(s, track::TrackKind::Instrument);
  const ids::TrackId aux = add_track(s, track::TrackKind::Aux);
  const ids::ClipId a = add(s, t, audio(s, "A", 0, 100, src));
  const ids::ClipId m = add(s, midi_track, midi(s, "M", 0, 100));
  const std::vector<ids::ClipId> audio_clip{a};
  const std::vector<ids::ClipId> midi_clip{m};
  EXPECT_FALSE(edit::destinations(s, audio_clip, t, midi_track));  // Audio onto MIDI
  EXPECT_EQ(edit::destinations(s, midi_clip, midi_track, inst), (edit::TrackMap{{midi_track, inst}}));
  EXPECT_FALSE(edit::destinations(s, midi_clip, midi_track, aux));  // cannot hold clips
  // Both clips two lanes down: A would land on the Instrument track.
  const std::vector<ids::ClipId> both{a, m};
  EXPECT_FALSE(edit::destinations(s, both, t, inst));
  EXPECT_EQ(edit::destinations(s, both, t, t), (edit::TrackMap{{t, t}, {midi_track, midi_track}}));
  // No listed clip exists: present and empty.
  const std::vector<ids::ClipId> missing{ids::ClipId(555555)};
  EXPECT_EQ(edit::destinations(s, missing, t, aux), edit::TrackMap{});
  EXPECT_FALSE(edit::destinations(s, missing, t, ids::TrackId(555555)));
}

TEST_F(Move, DestinationsPastTheLastVisibleTrack) {
  const ids::TrackId u = add_track(s);
  const ids::TrackId v = add_track(s);
  const ids::ClipId a = add(s, t, audio(s, "A", 0, 100, src));
  const ids::ClipId c = add(s, v, audio(s, "C", 0, 100, src));
  const std::vector<ids::ClipId> moving{a, c};
  EXPECT_FALSE(edit::destinations(s, moving, t, u));  // C would go past the last track
}

TEST_F(Move, HiddenTracksBetweenDoNotCount) {
  const ids::TrackId hidden = add_track(s);
  const ids::TrackId folder = add_track(s, track::TrackKind::Folder);
  const ids::TrackId in_closed = add_track(s);
  const ids::TrackId u = add_track(s);
  s.tracks[*s.track_index(hidden)].mut().hidden = true;
  s.tracks[*s.track_index(folder)].mut().folder_open = false;
  s.tracks[*s.track_index(in_closed)].mut().folder = folder;
  const ids::ClipId a = add(s, t, audio(s, "A", 0, 100, src));
  const std::vector<ids::ClipId> moving{a};
  // Visible lanes: t, folder, u. Two lanes down from t is u.
  EXPECT_EQ(edit::destinations(s, moving, t, u), (edit::TrackMap{{t, u}}));
  // Once a hidden track is involved, every track counts as a lane: t, hidden, folder,
  // in_closed, u.
  const ids::ClipId h = add(s, hidden, audio(s, "H", 0, 100, src));
  const std::vector<ids::ClipId> with_hidden{a, h};
  EXPECT_EQ(edit::destinations(s, with_hidden, t, in_closed), (edit::TrackMap{{t, in_closed}, {hidden, u}}));
  EXPECT_FALSE(edit::destinations(s, with_hidden, hidden, in_closed));  // t would land on the folder
}

TEST_F(Move, GridDeltaSnapsTheAnchor) {
  s.edit.grid = grid::GridValue::note(grid::NoteValue::Quarter);  // 24000 samples at 120 bpm
  clip::Clip c = audio(s, "A", 0, 1000, src);
  EXPECT_EQ(edit::grid_delta(s, c, 12000, false), 0);  // halfway: the earlier line
  EXPECT_EQ(edit::grid_delta(s, c, 12001, false), 24000);
  c.start = 24100;                                         // 100 after a line
  EXPECT_EQ(edit::grid_delta(s, c, 30000, true), 24000);   // one and a quarter steps: one step
  EXPECT_EQ(edit::grid_delta(s, c, 30000, false), 23900);  // absolute: onto the line
  c.sync_point = 500;                                      // the anchor is the sync point
  EXPECT_EQ(edit::grid_delta(s, c, 0, false), -600);
}

TEST_F(Move, FirstMovable) {
  const auto lbc = lay(t, "*L[0,100) B[500,600) C[500,600)");
  const ids::ClipId lid = lbc[0];
  const ids::ClipId c = lbc[2];
  const std::vector<ids::ClipId> list{c, lid, lbc[1], ids::ClipId(999999)};
  const clip::Clip* first = edit::first_movable(s, list);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->id, c);  // equal starts: the one listed first
  const std::vector<ids::ClipId> locked_only{lid};
  EXPECT_EQ(edit::first_movable(s, locked_only), nullptr);
}

}  // namespace
}  // namespace zadoziv::edit_test
