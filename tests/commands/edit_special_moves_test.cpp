// Copies and moves of the selection to other playlists, the marker-lane selection,
// spacing and snapping clips, and widening the track selection through folders, all
// through Engine::execute; every refusal leaves the engine as it was (edit_test::refuse).

#include "edit_fixture.hpp"
#include "commands/handler_util.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace zadoziv::edit_special_moves_test {
namespace {

using edit_test::clip_id;
using edit_test::make_engine;
using edit_test::refuse;
using edit_test::run;
using edit_test::spans;
using edit_test::track_id;
using edit_test::Value;
using Spans = std::vector<std::pair<std::int64_t, std::int64_t>>;

// One second in samples at the 48000 rate, so starts and lengths below can be written as whole
// seconds.
constexpr std::int64_t kSecond = 48000;

// Joins a settings key from its parts: key("clip_fx.", 7, ".eq") gives "clip_fx.7.eq", and with no
// rest key("playlist.target.", 3) gives "playlist.target.3".
std::string key(std::string_view prefix, std::uint64_t id, std::string_view rest = "") {
  return std::string(prefix) + std::to_string(id) + std::string(rest);
}

Value tracks(const session::Session& s, std::initializer_list<std::string_view> names) {
  Value out = Value::array();
  for (std::string_view n : names) out.push_back(track_id(s, n).value);
  return out;
}

// Reads the clips of one playlist by its index, so a test can look at a playlist that is not the
// active one. Each pair is a start and an end, not a start and a length. The track must exist,
// since the lookup is dereferenced unchecked; a missing playlist index throws from at().
Spans playlist_spans(const session::Session& s, std::string_view track, std::size_t index) {
  Spans out;
  for (const auto& c : s.track_by_name(track)->playlists.at(index).clips) out.emplace_back(c.start, c.start + c.length);
  return out;
}

// The edit session with a track "S" of three one-second clips "s1", "s2", "s3" at the
// given starts (in seconds).
session::Session spaced(std::int64_t a, std::int64_t b, std::int64_t c) {
  session::Session s = edit_test::edit_session();
  (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Mono, "S");
  // The track just added is the last one in the session, so back() reaches "S" without a lookup by
  // name.
  track::Track& t = s.tracks.back().mut();
  const clip::Clip& model = edit_test::clip_named(s, "a1");
  int n = 0;
  for (std::int64_t at : {a, b, c}) {
    // Each clip starts as a full copy of "a1", and only its id, name and start are replaced; the
    // length of one second comes along from the model.
    clip::Clip x = model;
    // The id comes from the session's own counter. Keeping the id of "a1" would leave several
    // clips under one id, and commands here pick clips by id.
    x.id = ids::ClipId(*ids::allocate(s.next_id));
    x.name = "s" + std::to_string(++n);
    x.start = at * kSecond;
    t.playlists.front().clips.push_back(x);
  }
  return s;
}

// The ids in the order "s1", "s2", "s3", which is also their order in time for the starts 0, 5 and
// 9 used below.
Value s_clips(const session::Session& s) {
  return Value::array({clip_id(s, "s1").value, clip_id(s, "s2").value, clip_id(s, "s3").value});
}

TEST(EditMorePlaylists, RefusalsLeaveEverything) {
  session::Session s = edit_test::edit_session();
  // "A2" is given a second playlist and designated to it by index 1, while "A1" has no designation
  // yet. That difference drives the target refusals below.
  const ids::TrackId a2_id = track_id(s, "A2");
  for (auto& t : s.tracks)
    if (t->id == a2_id) t.mut().playlists.push_back(track::Playlist{"A2.02", {}});
  s.edit.values[key("playlist.target.", a2_id.value)] = 1;
  Engine e = make_engine(std::move(s));
  const std::uint64_t a1 = track_id(e.session(), "A1").value;
  const Value on_a1 = {{"tracks", Value::array({a1})}, {"start", 0}, {"end", 1000}};
  EXPECT_EQ(refuse(e, "edit.move_to_target_playlist", on_a1),
            "bad parameters for `edit.move_to_target_playlist`: designate a target playlist first (Track \u203a "
            "Designate as Target Playlist)");
  // The stored value is a playlist index, and 0 is the main playlist, so this designation exists
  // but cannot serve as a destination.
  e.session_mut().edit.values[key("playlist.target.", a1)] = 0;
  EXPECT_EQ(refuse(e, "edit.move_to_target_playlist", on_a1),
            "bad parameters for `edit.move_to_target_playlist`: the target playlist is the main playlist");
  // Start equals end here, so the range given in the parameters is empty although the session
  // itself still has a selection.
  EXPECT_EQ(refuse(e, "edit.copy_to_duplicate_playlist", Value{{"start", 500}, {"end", 500}}),
            "bad parameters for `edit.copy_to_duplicate_playlist`: the selection is empty");
  EXPECT_EQ(refuse(e, "edit.move_to_new_playlist", Value{{"tracks", Value::array({"Nope"})}}),
            "bad parameters for `edit.move_to_new_playlist`: unknown track \"Nope\"");
  // A later track's failure undoes what an earlier track got.
  const std::uint64_t a2 = track_id(e.session(), "A2").value;
  // The order of the ids matters: "A2" comes first and has a usable target, then "A1" fails on its
  // target 0. With "A1" first, the command would stop before there was anything to undo.
  EXPECT_EQ(refuse(e, "edit.copy_to_target_playlist", Value{{"tracks", Value::array({a2, a1})}}),
            "bad parameters for `edit.copy_to_target_playlist`: the target playlist is the main playlist");
  // With no parameters the session's own selection counts, and an empty one makes the command
  // unavailable. The message therefore differs from the one for an empty range passed as
  // parameters.
  e.session_mut().edit.selection = {0, 0};
  EXPECT_EQ(refuse(e, "edit.move_to_new_playlist"), "`edit.move_to_new_playlist` is not available: make an edit selection first");
}

TEST(EditMorePlaylists, MoveToNewPlaylistInShuffleAndSlip) {
  // The selection 24000..72000 cuts two clips: 0..48000 gives up its second half and 48000..96000
  // its first half. Both pieces keep their positions on the new playlist in either mode.
  const Spans moved = {{24000, 48000}, {48000, 72000}};
  struct Case {
    session::EditMode mode;
    Spans main;
  };
  // Only what remains on the main playlist depends on the mode. In Slip the rest of the second
  // clip stays at 72000..96000; in Shuffle it slides left by the 48000 removed samples to
  // 24000..48000.
  const Case cases[] = {
      // Shuffle closes the gap up to the edit-locked clip, which stays.
      {session::EditMode::Shuffle, {{0, 24000}, {24000, 48000}, {144000, 192000}}},
      {session::EditMode::Slip, {{0, 24000}, {72000, 96000}, {144000, 192000}}},
  };
  for (const Case& c : cases) {
    session::Session s = edit_test::edit_session();
    s.edit.edit_mode = c.mode;
    Engine e = make_engine(std::move(s));
    const Value answer = run(e, "edit.move_to_new_playlist", Value{{"tracks", tracks(e.session(), {"A1"})}});
    Value entry = Value::object();
    entry["playlist"] = 1;
    entry["track"] = track_id(e.session(), "A1").value;
    // The inner parentheses keep the commas between the braces from being read by the preprocessor
    // as separate macro arguments.
    EXPECT_EQ(answer, (Value{{"tracks", Value::array({entry})}}));
    const track::Track& a1 = *e.session().track_by_name("A1");
    // The count is asserted, not just expected, because the next lines index the second playlist.
    ASSERT_EQ(a1.playlists.size(), 2u);
    EXPECT_EQ(a1.playlists[1].name, "A1.02");
    // The moved clips land on the new playlist, but the main one stays active.
    EXPECT_EQ(a1.active_playlist, 0u);
    EXPECT_EQ(spans(e.session(), "A1"), c.main);
    EXPECT_EQ(playlist_spans(e.session(), "A1", 1), moved);
  }
}

TEST(EditMorePlaylists, TargetAndDuplicateDestinations) {
  Engine e = make_engine();
  const std::uint64_t a1 = track_id(e.session(), "A1").value;
  const ids::ClipId a1_clip = clip_id(e.session(), "a1");
  // A setting kept under the clip's id goes with the copy.
  e.session_mut().edit.values[key("clip_fx.", a1_clip.value, ".eq")] = 0.5;
  // Taken before any command runs, as the reference for both the untouched main playlist and its
  // duplicate.
  const Spans main = spans(e.session(), "A1");
  const Value range = {{"tracks", Value::array({a1})}, {"start", 24000}, {"end", 72000}};
  EXPECT_EQ(run(e, "edit.copy_to_duplicate_playlist", range)["tracks"][0]["playlist"], 1);
  // The duplicate equals the main playlist but for fresh ids.
  EXPECT_EQ(spans(e.session(), "A1"), main);
  EXPECT_EQ(playlist_spans(e.session(), "A1", 1), main);
  const track::Track& t = *e.session().track_by_name("A1");
  // Compares every clip of the duplicate with every clip of the main playlist, so a shared id is
  // caught even between clips at different positions.
  for (const auto& c : t.playlists[1].clips)
    for (const auto& m : t.playlists[0].clips) EXPECT_NE(c.id, m.id);
  // Counts only settings stored under ids from the duplicate. The original setting under the id of
  // "a1" is not counted, so a copy that forgot the setting would give 0.
  std::size_t kept = 0;
  for (const auto& c : t.playlists[1].clips)
    kept += e.session().edit.values.count(key("clip_fx.", c.id.value, ".eq"));
  EXPECT_EQ(kept, 1u);  // the duplicate of a1

  // Copy into the designated target, then move there: the main loses the range.
  e.session_mut().edit.values[key("playlist.target.", a1)] = 1;
  // Sets the session's selection, which the next command uses because it is run without
  // parameters.
  run(e, "edit.select", Value{{"tracks", Value::array({a1})}, {"start", 150000}, {"end", 160000}});
  EXPECT_EQ(run(e, "edit.copy_to_target_playlist")["tracks"][0]["playlist"], 1);
  const Spans target = playlist_spans(e.session(), "A1", 1);
  // The range lies inside the clip at 144000..192000, so the copy shows up in the target as a clip
  // of its own at exactly 150000..160000.
  EXPECT_NE(std::ranges::find(target, std::pair<std::int64_t, std::int64_t>{150000, 160000}), target.end());
  EXPECT_EQ(spans(e.session(), "A1"), main);
  // Moving 0..10000 trims the first main clip to 10000..48000 without shifting it, and the same
  // 10000 samples appear as the first clip of the target.
  run(e, "edit.move_to_target_playlist", Value{{"tracks", Value::array({a1})}, {"start", 0}, {"end", 10000}});
  EXPECT_EQ(spans(e.session(), "A1").front(), (std::pair<std::int64_t, std::int64_t>{10000, 48000}));
  EXPECT_EQ(playlist_spans(e.session(), "A1", 1).front(), (std::pair<std::int64_t, std::int64_t>{0, 10000}));
  EXPECT_EQ(e.session().track_by_name("A1")->active_playlist, 0u);
}

TEST(EditMorePlaylists, OnlyTracksThatHoldClipsAnswer) {
  session::Session s = edit_test::edit_session();
  (void)s.add_track(track::TrackKind::Aux, mixer::ChannelFormat::Kind::Mono, "FX Return");
  Engine e = make_engine(std::move(s));
  // The aux track is passed over, not refused: the command succeeds, answers for "M1" alone and
  // gives "FX Return" no new playlist.
  const Value answer = run(e, "edit.copy_to_duplicate_playlist", Value{{"tracks", tracks(e.session(), {"FX Return", "M1"})}});
  ASSERT_EQ(answer["tracks"].size(), 1u);
  EXPECT_EQ(answer["tracks"][0]["track"], track_id(e.session(), "M1").value);
  EXPECT_EQ(e.session().track_by_name("FX Return")->playlists.size(), 1u);
}

TEST(EditMoreMarkerLanes, StoredLanesMoveAndExtend) {
  struct Case {
    // An empty optional leaves the key out of the session, which is a different input from a
    // stored number.
    std::optional<double> top, bottom;
    std::string_view command;
    std::pair<int, int> lanes;
  };
  // Each row gives the stored top and bottom, the command and the resulting lanes. Lanes run from
  // 1 to 5, and a missing top reads as 1. A move leaves a single lane next to the edge it moves
  // from: 2.7 and 3.9 read as 2 and 3, and moving down from 3 gives {4, 4}. An extension shifts
  // one edge only and stops at the outer lane.
  const Case cases[] = {
      {{}, {}, "edit.marker_lane_move_down", {2, 2}},
      {1, 1, "edit.marker_lane_extend_up", {1, 1}},
      {2, 4, "edit.marker_lane_extend_down", {2, 5}},
      {2, 5, "edit.marker_lane_extend_down", {2, 5}},
      {7, {}, "edit.marker_lane_move_up", {4, 4}},        // a top of 7 reads as 5
      {3, 1, "edit.marker_lane_extend_down", {3, 4}},     // a bottom below the top reads as the top
      {NAN, {}, "edit.marker_lane_move_up", {1, 1}},      // not finite reads as 1
      {2.7, 3.9, "edit.marker_lane_move_down", {4, 4}},   // cut to whole numbers
      {{}, {}, "edit.marker_lane_extend_up", {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command));
    session::Session s = edit_test::edit_session();
    if (c.top) s.edit.values["selection.marker_lane.top"] = *c.top;
    if (c.bottom) s.edit.values["selection.marker_lane.bottom"] = *c.bottom;
    Engine e = make_engine(std::move(s));
    const Value answer = run(e, c.command);
    // The answer and the stored settings are checked separately, because later lane commands start
    // from the stored ones.
    EXPECT_EQ(answer["lanes"], Value::array({c.lanes.first, c.lanes.second}));
    EXPECT_EQ(e.session().edit.values.at("selection.marker_lane.top"), c.lanes.first);
    EXPECT_EQ(e.session().edit.values.at("selection.marker_lane.bottom"), c.lanes.second);
    EXPECT_TRUE(e.undo_history().empty());
  }
}

TEST(EditMoreMarkerLanes, MarkersUnderTheSelectionOnTheLanes) {
  session::Session s = edit_test::edit_session();  // selection 24000..72000
  // Adds a marker and then sets its lane by finding it again through its id. The order of the
  // calls below fixes the marker numbers that the commands answer with.
  const auto add = [&](std::int64_t at, std::uint8_t lane) {
    const ids::MarkerId id = *s.add_marker("m", markers::MarkerKind::Marker, at, at);
    for (auto& m : s.markers)
      if (m.id == id) m.ruler = lane;
  };
  add(24000, 2);  // number 1: at the start, lane 2
  add(50000, 1);  // number 2: inside, lane 1
  add(72000, 2);  // number 3: at the end, outside
  add(60000, 3);  // number 4: inside, lane 3
  add(10000, 2);  // number 5: before
  Engine e = make_engine(std::move(s));
  // A marker must match in lane and in time. Lane 2 holds numbers 1, 3 and 5, but only number 1
  // lies in 24000..72000, where the start counts and the end does not.
  EXPECT_EQ(run(e, "edit.marker_lane_move_down")["markers"], Value::array({1}));
  // The calls build on each other: the lanes are now 2 to 3, which brings in number 4, and the
  // next call widens them to 1 to 3, which brings in number 2.
  EXPECT_EQ(run(e, "edit.marker_lane_extend_down")["markers"], Value::array({1, 4}));
  EXPECT_EQ(run(e, "edit.marker_lane_extend_up")["markers"], Value::array({1, 2, 4}));
  // An empty selection lists the markers at the insertion point.
  e.session_mut().edit.selection = {10000, 10000};
  // Moving up from lanes 1 to 3 leaves lane 1 alone, whose only marker is at 50000. The move down
  // to lane 2 then finds number 5 at 10000.
  EXPECT_EQ(run(e, "edit.marker_lane_move_up")["markers"], Value::array({}));
  EXPECT_EQ(run(e, "edit.marker_lane_move_down")["markers"], Value::array({5}));
}

TEST(EditMoreSpacing, LayoutsByModeAndGap) {
  struct Case {
    std::string_view what;
    Value gap;  // null: absent
    Value mode;
    // Quarter seconds keep half-second results whole: 6 stands for 72000 samples.
    std::vector<std::int64_t> starts;  // seconds / 4
    std::int64_t answered_gap;
  };
  const Value second = {{"seconds", 1}};
  // End to start adds the gap to the clip's length: one-second clips with a one-second gap start
  // at 0, 2 and 4 seconds, written 0, 8 and 16. Start to start uses the gap as the step itself. A
  // mode that is absent or not a string falls back to end to start, so a gap of 24000 gives steps
  // of 1.5 seconds, written 0, 6 and 12.
  const Case cases[] = {
      {"end to start, one second", second, "end_to_start", {0, 8, 16}, kSecond},
      {"start to start, one second", second, "start_to_start", {0, 4, 8}, kSecond},
      {"default mode and gap", nullptr, nullptr, {0, 4, 8}, 0},
      {"mode not a string", 24000, 5, {0, 6, 12}, 24000},
      // A step shorter than a clip would erase the clip before: never shorter.
      {"start to start, no gap", nullptr, "start_to_start", {0, 4, 8}, 0},
      {"start to start, half a clip", 24000, "start_to_start", {0, 4, 8}, 24000},
      {"start to start, two seconds", Value{{"seconds", 2}}, "start_to_start", {0, 8, 16}, 2 * kSecond},
      {"negative gap counts as none", -24000, "end_to_start", {0, 4, 8}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    Engine e = make_engine(spaced(0, 5, 9));
    Value p = {{"clips", s_clips(e.session())}};
    if (!c.gap.is_null()) p["gap"] = c.gap;
    if (!c.mode.is_null()) p["mode"] = c.mode;
    // The answered gap is the one asked for, not the step used: half a clip answers 24000 although
    // the clips end up 48000 apart. A negative gap answers 0.
    EXPECT_EQ(run(e, "edit.space_clips", p), (Value{{"clips", 3}, {"gap", c.answered_gap}}));
    Spans want;
    for (std::int64_t q : c.starts) want.emplace_back(q * kSecond / 4, q * kSecond / 4 + kSecond);
    EXPECT_EQ(spans(e.session(), "S"), want);
    // Laying out three clips is a single undo step.
    ASSERT_EQ(e.undo_history().size(), 1u);
    EXPECT_EQ(e.undo_history().back().label, "Space Clips");
  }
}

TEST(EditMoreSpacing, PerTrackAndRefusals) {
  Engine e = make_engine(spaced(0, 5, 9));
  const ids::ClipId s1 = clip_id(e.session(), "s1");
  const ids::ClipId a2 = clip_id(e.session(), "a2");
  // One clip on each of two tracks: nothing to lay out.
  const std::string before = e.session().to_json();
  EXPECT_EQ(run(e, "edit.space_clips", Value{{"clips", Value::array({s1.value, a2.value})}}),
            (Value{{"clips", 0}, {"gap", 0}}));
  EXPECT_EQ(e.session().to_json().size(), before.size());
  // A single clip is refused, whereas two clips on separate tracks are accepted and answer 0.
  EXPECT_EQ(refuse(e, "edit.space_clips", Value{{"clips", Value::array({s1.value})}}),
            "bad parameters for `edit.space_clips`: select two or more clips");
  // An unknown string is refused, unlike a mode that is not a string, which falls back to the
  // default.
  EXPECT_EQ(refuse(e, "edit.space_clips", Value{{"clips", s_clips(e.session())}, {"mode", "diagonal"}}),
            "bad parameters for `edit.space_clips`: unknown mode `diagonal`");
  EXPECT_EQ(refuse(e, "edit.space_clips", Value{{"clips", s_clips(e.session())}, {"gap", "soon"}}),
            "bad parameters for `edit.space_clips`: cannot parse position `soon`");
  e.session_mut().edit.selected_clips.clear();
  e.session_mut().edit.selected_tracks.clear();
  EXPECT_EQ(refuse(e, "edit.space_clips"), "`edit.space_clips` is not available: nothing is selected");
}

TEST(EditMoreSnap, NextAndPreviousCloseUpTheRow) {
  struct Case {
    std::string_view command;
    Spans want;
    int moved;
  };
  // The clip at the end being snapped to stays put and the others close up against it: next keeps
  // "s3" at 9 seconds and pulls "s2" to 8 and "s1" to 7, while previous keeps "s1" at 0. Two clips
  // move either way.
  const Case cases[] = {
      {"edit.snap_next", {{7 * kSecond, 8 * kSecond}, {8 * kSecond, 9 * kSecond}, {9 * kSecond, 10 * kSecond}}, 2},
      {"edit.snap_previous", {{0, kSecond}, {kSecond, 2 * kSecond}, {2 * kSecond, 3 * kSecond}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command));
    Engine e = make_engine(spaced(0, 5, 9));
    EXPECT_EQ(run(e, c.command, Value{{"clips", s_clips(e.session())}}), (Value{{"moved", c.moved}}));
    EXPECT_EQ(spans(e.session(), "S"), c.want);
  }
  // The last clip has nothing after it; a locked clip does not move.
  Engine e = make_engine(spaced(0, 5, 9));
  EXPECT_EQ(run(e, "edit.snap_next", Value{{"clip", clip_id(e.session(), "s3").value}}), (Value{{"moved", 0}}));
  EXPECT_EQ(run(e, "edit.snap_previous", Value{{"clip", clip_id(e.session(), "a3").value}}), (Value{{"moved", 0}}));
  EXPECT_EQ(spans(e.session(), "A1").back(), (std::pair<std::int64_t, std::int64_t>{144000, 192000}));
}

// Folders: "F1" holds "F2" and "T3"; "F2" holds "T1" and "T2".
session::Session folders() {
  session::Session s = session::Session::make("Folders", 48000);
  const auto add = [&](track::TrackKind kind, std::string_view name) {
    return *s.add_track(kind, mixer::ChannelFormat::Kind::Mono, name);
  };
  // The order of these calls is the session order, which the wanted lists in the test below
  // follow.
  const ids::TrackId f1 = add(track::TrackKind::Folder, "F1");
  const ids::TrackId f2 = add(track::TrackKind::Folder, "F2");
  const ids::TrackId t1 = add(track::TrackKind::Audio, "T1");
  const ids::TrackId t2 = add(track::TrackKind::Audio, "T2");
  const ids::TrackId t3 = add(track::TrackKind::Audio, "T3");
  (void)add(track::TrackKind::Audio, "T4");
  // A folder does not list its members; each member points to its folder. "T4" gets none and stays
  // at the top level.
  for (auto& t : s.tracks) {
    if (t->id == f2 || t->id == t3) t.mut().folder = f1;
    if (t->id == t1 || t->id == t2) t.mut().folder = f2;
  }
  return s;
}

TEST(EditMoreMembers, UpAndDownThroughFolders) {
  struct Case {
    std::string_view command;
    std::vector<std::string_view> selected, want;
  };
  // Down takes in members at every depth. Up goes to the direct folder and takes all that it
  // holds: "T1" reaches "F2" and so "T2", but not "F1". A track without members or without a
  // folder stays selected as it is.
  const Case cases[] = {
      {"edit.extend_down_to_members", {"F1"}, {"F1", "F2", "T1", "T2", "T3"}},
      {"edit.extend_down_to_members", {"F2", "T4"}, {"F2", "T1", "T2", "T4"}},
      {"edit.extend_down_to_members", {"T1"}, {"T1"}},
      {"edit.extend_up_to_members", {"T1"}, {"F2", "T1", "T2"}},
      {"edit.extend_up_to_members", {"T3", "T4"}, {"F1", "F2", "T1", "T2", "T3", "T4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::string(c.selected.front()));
    session::Session s = folders();
    for (std::string_view n : c.selected) s.edit.selected_tracks.push_back(track_id(s, n));
    Engine e = make_engine(std::move(s));
    Value want = Value::array();
    for (std::string_view n : c.want) want.push_back(track_id(e.session(), n).value);
    EXPECT_EQ(run(e, c.command), (Value{{"tracks", want}}));
    EXPECT_EQ(e.session().edit.selected_tracks.size(), want.size());
    EXPECT_TRUE(e.undo_history().empty());
  }
  // Folders that hold each other end the walk.
  session::Session s = folders();
  // "F1" now lies inside "F2", which already lies inside "F1".
  for (auto& t : s.tracks)
    if (t->name == "F1") t.mut().folder = track_id(s, "F2");
  s.edit.selected_tracks = {track_id(s, "F2")};
  Engine e = make_engine(std::move(s));
  // Starting from "F2", the walk meets both folders and "T1", "T2" and "T3" once each, which makes
  // five; "T4" is outside the loop.
  EXPECT_EQ(run(e, "edit.extend_down_to_members")["tracks"].size(), 5u);
}

}  // namespace
}  // namespace zadoziv::edit_special_moves_test
