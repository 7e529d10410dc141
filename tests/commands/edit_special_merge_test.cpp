// Merge pastes of MIDI and markers, duplicate-and-extend, stretching a clip to the
// timeline selection and playing the timeline selection, through Engine::execute; every
// refusal leaves the engine as it was (edit_test::refuse).

#include "edit_fixture.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

namespace zadoziv::edit_special_merge_test {
namespace {

using edit_test::clip_id;
using edit_test::clip_named;
using edit_test::make_engine;
using edit_test::refuse;
using edit_test::run;
using edit_test::spans;
using edit_test::track_id;
using edit_test::Value;
using Spans = std::vector<std::pair<std::int64_t, std::int64_t>>;

constexpr std::int64_t kSecond = 48000;
// Four beats of half a second make 2 s, or 96000 samples. A quarter of that is 24000 samples or
// 960 ticks, so one tick is 25 samples in these tests.
constexpr std::int64_t kBar = 96000;  // at 120 per minute in 4/4

// Builds a sequence from (tick, pitch) pairs, with a fixed length of 240 ticks per note. The notes
// stay in the order given, so list them by tick where a sorted sequence is expected.
sequence::Sequence notes(std::initializer_list<std::pair<std::int64_t, int>> list) {
  sequence::Sequence seq;
  for (const auto& [tick, pitch] : list) {
    sequence::Note n;
    n.start = tick;
    n.pitch = static_cast<std::uint8_t>(pitch);
    n.length = 240;
    seq.notes.push_back(n);
  }
  return seq;
}

// For MIDI clips only: std::get throws if the clip holds audio. The reference points into the
// clip's content, so use it before the next edit.
const sequence::Sequence& sequence_of(const clip::Clip& c) { return *std::get<clip::MidiContent>(c.content).sequence; }

// Reduces a clip's notes to (start, pitch) pairs, so comparisons ignore order and length. Two
// notes with the same start and pitch would count as one.
std::set<std::tuple<std::int64_t, int>> note_set(const clip::Clip& c) {
  std::set<std::tuple<std::int64_t, int>> out;
  for (const auto& n : sequence_of(c).notes) out.emplace(n.start, n.pitch);
  return out;
}

// The edit session whose MIDI track holds "x" (half a bar) and "y" (from the second bar),
// with a two-bar MIDI clip of three notes on the clipboard.
Engine merge_engine() {
  session::Session s = edit_test::edit_session();
  track::Track& m1 = s.tracks[*s.track_index(track_id(s, "M1"))].mut();
  // The clips are set on the session before the engine exists, so they leave no undo step. "x"
  // covers 0..48000 and "y" 96000..192000; the gap between them is the room "x" can grow into.
  m1.playlists.front().clips = {
      clip::Clip::midi(ids::ClipId(*ids::allocate(s.next_id)), "x", 0, kBar / 2, notes({{0, 60}, {960, 62}})),
      clip::Clip::midi(ids::ClipId(*ids::allocate(s.next_id)), "y", kBar, kBar, notes({{0, 70}}))};
  Engine e = make_engine(std::move(s));
  Clipboard board = Clipboard::of_range(e.session(), 0, 2 * kBar);
  // The outer list is per track and the inner one holds that track's clips. The id 777 is made up,
  // so a test can tell whether a placed copy was given an id of its own.
  board.clips = {{clip::Clip::midi(ids::ClipId(777), "copied", 0, 2 * kBar, notes({{0, 64}, {1920, 65}, {3840, 67}}))}};
  e.clipboard() = board;
  return e;
}

TEST(EditMoreMergeMidi, NotesJoinTheClipUnderThePosition) {
  Engine e = merge_engine();
  const Value m1 = Value::array({track_id(e.session(), "M1").value});
  // The set is a copy taken before the paste, so it still holds the old notes when the clip has
  // changed.
  const auto before = note_set(clip_named(e.session(), "x"));
  EXPECT_EQ(run(e, "edit.paste_merge_midi", Value{{"tracks", m1}, {"at", kBar / 4}}),
            (Value{{"merged", 1}, {"placed", 0}}));
  const clip::Clip& x = clip_named(e.session(), "x");
  // Every note kept; the copied ones at their ticks from the paste position (a quarter
  // of a bar is 960 ticks into "x").
  auto want = before;
  // The copied notes land at ticks 960, 2880 and 4800. The first shares its tick with the old note
  // of pitch 62. The last lies past the clip's new end, 96000 samples or 3840 ticks, and must be
  // kept all the same.
  for (const auto& [tick, pitch] : {std::pair{0, 64}, {1920, 65}, {3840, 67}}) want.emplace(tick + 960, pitch);
  EXPECT_EQ(note_set(x), want);
  // Appending the copied notes would not do if old notes started after the paste position, so the
  // order by start is checked apart from the set, which hides it.
  EXPECT_TRUE(std::ranges::is_sorted(sequence_of(x).notes, {}, &sequence::Note::start));
  // The clip grows over the pasted clip only up to the next clip's start.
  EXPECT_EQ(x.length, kBar);
  EXPECT_EQ(spans(e.session(), "M1"), (Spans{{0, kBar}, {kBar, 2 * kBar}}));
  // The clipboard is left as it was.
  EXPECT_EQ(e.clipboard().clips.at(0).at(0).name, "copied");
  ASSERT_EQ(e.undo_history().size(), 1u);
  EXPECT_EQ(e.undo_history().back().label, "Merge MIDI");
}

TEST(EditMoreMergeMidi, NoClipUnderThePositionPlacesACopy) {
  Engine e = merge_engine();
  const Value m1 = Value::array({track_id(e.session(), "M1").value});
  EXPECT_EQ(run(e, "edit.paste_merge_midi", Value{{"tracks", m1}, {"at", 3 * kBar}}),
            (Value{{"merged", 0}, {"placed", 1}}));
  // "y" ends at two bars, so nothing lies under bar three and the two-bar clip is placed whole,
  // over 288000..480000.
  EXPECT_EQ(spans(e.session(), "M1").back(), (std::pair<std::int64_t, std::int64_t>{3 * kBar, 5 * kBar}));
  // The placed clip must have a fresh id: keeping the clipboard's would give two clips the same id
  // after a second paste.
  EXPECT_NE(e.session().track_by_name("M1")->active()->clips.back().id, ids::ClipId(777));
  // An audio copy is placed, never merged; two target tracks take the one list in turn.
  Clipboard audio = Clipboard::of_range(e.session(), 0, kSecond);
  audio.clips = {{clip_named(e.session(), "a1")}};
  e.clipboard() = audio;
  const Value both = Value::array({track_id(e.session(), "A1").value, track_id(e.session(), "A2").value});
  EXPECT_EQ(run(e, "edit.paste_merge_midi", Value{{"tracks", both}, {"at", 400000}}),
            (Value{{"merged", 0}, {"placed", 2}}));
  EXPECT_EQ(spans(e.session(), "A2").back(), (std::pair<std::int64_t, std::int64_t>{400000, 448000}));
  // Refusals.
  e.clipboard() = Clipboard{};
  // Without parameters the empty clipboard is reported as unavailability. The next call passes
  // parameters, and there the unreadable position is reported instead, though the clipboard is
  // still empty.
  EXPECT_EQ(refuse(e, "edit.paste_merge_midi"), "`edit.paste_merge_midi` is not available: the clipboard is empty");
  EXPECT_EQ(refuse(e, "edit.paste_merge_midi", Value{{"tracks", both}, {"at", "later"}}),
            "bad parameters for `edit.paste_merge_midi`: cannot parse position `later`");
}

Engine marker_engine() {
  session::Session s = edit_test::edit_session();
  const ids::MarkerId id = *s.add_marker("Verse", markers::MarkerKind::Marker, 10000, 10000);
  // add_marker is given no lane, so the marker is found again by its id and moved to lane 2, where
  // the clipboard's "Verse" will match it.
  for (auto& m : s.markers)
    if (m.id == id) m.ruler = 2;
  Engine e = make_engine(std::move(s));
  // Marker times on the clipboard count from the start of the copied range, so the paste position
  // is added to them: "Verse" at 0 pasted at 10000 lands on the one already there.
  Clipboard board = Clipboard::of_range(e.session(), 0, kSecond);
  markers::MemoryLocation verse;
  verse.name = "Verse";
  verse.start = 0;
  verse.end = 0;
  verse.ruler = 2;
  markers::MemoryLocation chorus;
  chorus.name = "Chorus";
  chorus.kind = markers::MarkerKind::Selection;
  chorus.start = 1000;
  chorus.end = 5000;
  chorus.comments = "loud";
  chorus.color = markers::Color{1, 2, 3};
  chorus.ruler = 4;
  board.markers = {verse, chorus};
  e.clipboard() = board;
  return e;
}

TEST(EditMoreMergeMarkers, SkipsMarkersAlreadyThere) {
  Engine e = marker_engine();
  // "Verse" already lies at 10000 on lane 2.
  EXPECT_EQ(run(e, "edit.paste_merge_markers", Value{{"at", 10000}}), (Value{{"added", 1}}));
  // This reference is into the session's marker list and is used up before the next paste, which
  // may move the list's elements.
  const markers::MemoryLocation& chorus = e.session().markers.back();
  EXPECT_EQ(chorus.name, "Chorus");
  EXPECT_EQ(chorus.kind, markers::MarkerKind::Selection);
  // Both ends move by the paste position: 1000 + 10000 and 5000 + 10000.
  EXPECT_EQ(chorus.start, 11000);
  EXPECT_EQ(chorus.end, 15000);
  EXPECT_EQ(chorus.comments, "loud");
  EXPECT_EQ(chorus.color, (markers::Color{1, 2, 3}));
  EXPECT_EQ(chorus.ruler, 4);
  // The number is given by the session, after the one marker it had; the clipboard's marker set
  // none.
  EXPECT_EQ(chorus.number, 2u);
  EXPECT_EQ(run(e, "edit.paste_merge_markers", Value{{"at", 10000}}), (Value{{"added", 0}}));
  // The same name on another lane is no duplicate; the default position is the
  // selection's start.
  e.clipboard().markers.front().ruler = 3;
  EXPECT_EQ(run(e, "edit.paste_merge_markers", Value{{"at", 10000}}), (Value{{"added", 1}}));
  EXPECT_EQ(run(e, "edit.paste_merge_markers"), (Value{{"added", 2}}));
  EXPECT_EQ(e.session().markers.back().start, 24000 + 1000);
  // One marker at the start, then 1, 0, 1 and 2 added by the four pastes.
  EXPECT_EQ(e.session().markers.size(), 5u);
}

TEST(EditMoreMergeMarkers, Refusals) {
  Engine e = marker_engine();
  e.clipboard().markers.clear();
  EXPECT_EQ(refuse(e, "edit.paste_merge_markers"),
            "`edit.paste_merge_markers` is not available: no markers on the clipboard");
  // The same lack of markers is worded by the command itself once parameters are passed, unlike
  // the call above.
  EXPECT_EQ(refuse(e, "edit.paste_merge_markers", Value{{"at", 0}}),
            "bad parameters for `edit.paste_merge_markers`: no markers on the clipboard (copy a range that contains "
            "markers)");
  e = marker_engine();
  EXPECT_EQ(refuse(e, "edit.paste_merge_markers", Value{{"at", true}}),
            "bad parameters for `edit.paste_merge_markers`: `at` must be samples, {seconds}, or a time string");
}

TEST(EditMoreDuplicateExtend, PastesAfterTheRangeAndExtendsTheSelection) {
  Engine e = make_engine();
  const Value a1 = Value::array({track_id(e.session(), "A1").value});
  const ids::ClipId a1_clip = clip_id(e.session(), "a1");
  e.session_mut().edit.values["clip_fx." + std::to_string(a1_clip.value) + ".eq"] = 0.25;
  // The range 48000..144000 holds a2 whole and ends just where a3 starts, so one clip is copied.
  // The copy goes to 144000, and the selection grows by the range's length to 240000.
  const Value answer = run(e, "edit.duplicate_extend", Value{{"tracks", a1}, {"start", kSecond}, {"end", 3 * kSecond}});
  EXPECT_EQ(answer, (Value{{"clips", 1}, {"selection", {{"end", 5 * kSecond}, {"start", kSecond}}}}));
  EXPECT_EQ(e.session().edit.selection, (Range{kSecond, 5 * kSecond}));
  EXPECT_EQ(e.session().edit.timeline_selection, (Range{kSecond, 5 * kSecond}));
  // a2 (1 s .. 2 s) lands at 3 s, over the edit-locked a3.
  EXPECT_EQ(spans(e.session(), "A1"), (Spans{{0, kSecond}, {kSecond, 2 * kSecond}, {3 * kSecond, 4 * kSecond}}));
  // The copy covers the same span a3 had, so the spans alone cannot tell them apart; the name can.
  EXPECT_EQ(e.session().track_by_name("A1")->active()->clips.back().name, "a2");
  // The volume point at 50000 was copied to 146000; settings follow the copies.
  const auto& volume = *e.session().track_by_name("A1")->lane(automation::AutoParam::volume())->points;
  // The shift is the range's length: 50000 + 96000 = 146000.
  EXPECT_NE(std::ranges::find(volume, 146000, &automation::AutomationPoint::at), volume.end());

  // Without the link the timeline selection stays; Shuffle makes room.
  session::Session s = edit_test::edit_session();
  s.edit.link_timeline_edit = false;
  s.edit.edit_mode = session::EditMode::Shuffle;
  s.edit.timeline_selection = {5, 6};
  e = make_engine(std::move(s));
  // The track id comes from the first engine's session. It fits here because edit_session builds
  // the same tracks in the same order, so they get the same ids.
  run(e, "edit.duplicate_extend", Value{{"tracks", a1}, {"start", 0}, {"end", 10000}});
  EXPECT_EQ(e.session().edit.timeline_selection, (Range{5, 6}));
  // The front clip is a1 cut at 10000, where the room opens. The last span is still
  // 144000..192000, so the edit-locked a3 is not pushed along with the rest.
  EXPECT_EQ(spans(e.session(), "A1").front(), (std::pair<std::int64_t, std::int64_t>{0, 10000}));
  EXPECT_EQ(spans(e.session(), "A1").back(), (std::pair<std::int64_t, std::int64_t>{144000, 192000}));
}

TEST(EditMoreDuplicateExtend, SettingsKeptUnderTheNewIds) {
  Engine e = make_engine();
  const ids::ClipId b1 = clip_id(e.session(), "b1");
  // Clip settings are kept outside the clip, under keys that contain its id. A copy has a new id,
  // so its settings are lost unless the command writes them again under that id.
  e.session_mut().edit.values["clip_fx." + std::to_string(b1.value) + ".eq"] = 0.25;
  e.session_mut().edit.flags.insert("clip_fx.bypass." + std::to_string(b1.value));
  run(e, "edit.duplicate_extend", Value{{"tracks", Value::array({track_id(e.session(), "A2").value})},
                                         {"start", 0}, {"end", 10000}});
  // The piece of b1 before 10000 is clip 0, so the copy pasted at the range's end is clip 1.
  const clip::Clip& copy = e.session().track_by_name("A2")->active()->clips.at(1);
  EXPECT_EQ(copy.start, 10000);
  EXPECT_EQ(e.session().edit.values.at("clip_fx." + std::to_string(copy.id.value) + ".eq"), 0.25);
  EXPECT_TRUE(e.session().edit.flag("clip_fx.bypass." + std::to_string(copy.id.value)));
}

TEST(EditMoreDuplicateExtend, Refusals) {
  session::Session s = edit_test::edit_session();
  s.edit.edit_mode = session::EditMode::Shuffle;
  Engine e = make_engine(std::move(s));
  const Value a2 = Value::array({track_id(e.session(), "A2").value});
  // Shuffle would have to open room at 50000, the range's end, which lies inside the crossfade of
  // b1 and b2 over 48000..60000.
  EXPECT_EQ(refuse(e, "edit.duplicate_extend", Value{{"tracks", a2}, {"start", 40000}, {"end", 50000}}),
            "bad parameters for `edit.duplicate_extend`: can't make room inside a crossfade");
  EXPECT_EQ(refuse(e, "edit.duplicate_extend", Value{{"tracks", a2}, {"start", 40000}, {"end", 40000}}),
            "bad parameters for `edit.duplicate_extend`: the selection is empty");
  // An empty range in the session is caught by availability when no parameters are passed; the
  // explicit 40000..40000 above is caught by the command.
  e.session_mut().edit.selection = {7, 7};
  EXPECT_EQ(refuse(e, "edit.duplicate_extend"), "`edit.duplicate_extend` is not available: make an edit selection first");
}

// The edit session with the timeline selection set and "a1" given fades, a sync point
// and a gain envelope.
Engine tce_engine(Range timeline) {
  session::Session s = edit_test::edit_session();
  s.edit.timeline_selection = timeline;
  for (auto& t : s.tracks)
    if (t->name == "A1") {
      clip::Clip& a1 = t.mut().playlists.front().clips.front();
      a1.fade_in.len = 1000;
      // The odd values here and in the envelope show that lengths and positions are scaled to the
      // sample: 2001 becomes 4002 and 24001 becomes 48002 at a ratio of 2.
      a1.fade_out.len = 2001;
      a1.sync_point = 30000;
      a1.gain_env = {{0, -3.0f}, {24001, 0.0f}};
    }
  return make_engine(std::move(s));
}

TEST(EditMoreTce, StretchesTheClipToTheTimelineSelection) {
  // The timeline range is 96000 samples long and a1 is 48000, so the ratio is 2.
  Engine e = tce_engine({200000, 200000 + 2 * kSecond});
  const ids::ClipId a1 = clip_id(e.session(), "a1");
  const std::size_t sources = e.session().sources->size();
  const Value answer = run(e, "edit.tce_to_timeline", Value{{"clip", a1.value}});
  EXPECT_EQ(answer["clip"], a1.value);
  EXPECT_EQ(answer["ratio"], 2.0);
  const clip::Clip& c = clip_named(e.session(), "a1");
  EXPECT_EQ(c.id, a1);
  EXPECT_EQ(c.start, 200000);
  EXPECT_EQ(c.length, 2 * kSecond);
  // The stretch is rendered into a new source rather than left as a clip setting, so the clip
  // plays that source at 1.0 and, as checked below, from offset 0.
  EXPECT_EQ(c.stretch, 1.0);
  EXPECT_EQ(c.fade_in.len, 2000);
  EXPECT_EQ(c.fade_out.len, 4002);
  EXPECT_EQ(c.sync_point, 60000);
  EXPECT_EQ(c.gain_env, (std::vector<clip::GainPoint>{{0, -3.0f}, {48002, 0.0f}}));
  const auto& content = std::get<clip::AudioContent>(c.content);
  EXPECT_EQ(content.offset, 0);
  EXPECT_EQ(content.source.value, answer["source"]);
  ASSERT_EQ(e.session().sources->size(), sources + 1);
  EXPECT_EQ(e.session().sources->back().name, "a1-TCE");
  EXPECT_EQ(e.session().pool.get(content.source)->channel(0).size(), std::size_t(2 * kSecond));
  EXPECT_EQ(e.session().edit.selected_clips, std::vector<ids::ClipId>{a1});
  // Undo takes the source and the clip back.
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session().sources->size(), sources);
  EXPECT_EQ(clip_named(e.session(), "a1").length, kSecond);
}

TEST(EditMoreTce, RangesAndClips) {
  // Only "start" given: the timeline selection counts; both given: the smaller first.
  Engine e = tce_engine({0, kSecond / 2});
  const ids::ClipId a1 = clip_id(e.session(), "a1");
  // The lone start is ignored, so the target is the timeline's 0..24000 and the ratio is 24000 /
  // 48000.
  EXPECT_EQ(run(e, "edit.tce_to_timeline", Value{{"clip", a1.value}, {"start", 5000}})["ratio"], 0.5);
  EXPECT_EQ(spans(e.session(), "A1").front(), (std::pair<std::int64_t, std::int64_t>{0, kSecond / 2}));
  e = tce_engine({0, 0});
  // The timeline selection is empty, so the range must come from the parameters. They are swapped
  // to 48000..96000, as long as a1, so the clip moves without changing length.
  EXPECT_EQ(run(e, "edit.tce_to_timeline", Value{{"clip", a1.value}, {"start", 96000}, {"end", 48000}})["ratio"], 1.0);
  EXPECT_EQ(spans(e.session(), "A1").front(), (std::pair<std::int64_t, std::int64_t>{48000, 96000}));
  // MIDI and unknown ids are passed over for the first audio clip.
  e = tce_engine({0, kSecond});
  const Value ids = Value::array({424242, clip_id(e.session(), "m1").value, clip_id(e.session(), "b1").value});
  EXPECT_EQ(run(e, "edit.tce_to_timeline", Value{{"clips", ids}})["clip"], clip_id(e.session(), "b1").value);
}

TEST(EditMoreTce, Refusals) {
  Engine e = tce_engine({0, 2 * kSecond});
  // The lambda captures the engine by reference, so after e is replaced below it looks names up in
  // the new session.
  const auto id = [&](std::string_view name) { return clip_id(e.session(), name).value; };
  const std::string p = "bad parameters for `edit.tce_to_timeline`: ";
  struct Case {
    Value params;
    std::string message;
  };
  // The ratio is the range over a1's 48000 samples: 30 s gives 30.000, and 10 samples give about
  // 0.0002, printed as 0.000. A negative start counts as having no timeline selection, and both
  // kinds of lock give the same message.
  const Case cases[] = {
      {{{"clip", id("m1")}}, "select an audio clip"},
      {{{"clips", Value::array({424242})}}, "select an audio clip"},
      {{{"clip", id("a3")}}, "the clip is locked"},
      {{{"clip", id("b3")}}, "the clip is locked"},
      {{{"clip", id("a1")}, {"start", -10}, {"end", 100}}, "make a timeline selection first"},
      {{{"clip", id("a1")}, {"start", 0}, {"end", 30 * kSecond}}, "stretch ratio 30.000 is outside 0.1..10"},
      {{{"clip", id("a1")}, {"start", 0}, {"end", 10}}, "stretch ratio 0.000 is outside 0.1..10"},
      {{{"clip", id("a1")}, {"end", "soon"}}, "cannot parse position `soon`"},
  };
  for (const Case& c : cases) EXPECT_EQ(refuse(e, "edit.tce_to_timeline", c.params), p + c.message) << c.params.dump();
  e = tce_engine({0, 0});
  EXPECT_EQ(refuse(e, "edit.tce_to_timeline", Value{{"clip", id("a1")}}), p + "make a timeline selection first");
  session::Session s = edit_test::edit_session();
  s.edit.timeline_selection = {0, kSecond};
  // The sources stay listed while their audio is gone. The timeline range is valid with a ratio of
  // 1, so the missing audio is what stops the command.
  s.pool = {};
  e = make_engine(std::move(s));
  EXPECT_EQ(refuse(e, "edit.tce_to_timeline", Value{{"clip", id("a1")}}), p + "the clip's audio is not loaded");
  e.session_mut().edit.selected_tracks.clear();
  e.session_mut().edit.selection = {0, 0};
  EXPECT_EQ(refuse(e, "edit.tce_to_timeline"), "`edit.tce_to_timeline` is not available: nothing is selected");
}

TEST(EditMorePlayTimeline, LocatesAndPlays) {
  session::Session s = edit_test::edit_session();  // selection 24000..72000, no timeline selection
  Engine e = make_engine(std::move(s));
  const std::string json = e.session().to_json();
  // With no timeline selection the edit selection is played instead.
  EXPECT_EQ(run(e, "edit.play_timeline"), (Value{{"end", 72000}, {"start", 24000}}));
  // The locate must be queued before the play, or playback would start from the old position.
  EXPECT_EQ(e.requests(), (std::vector<PlayerRequest>{PlayerRequest::locate(24000),
                                                      PlayerRequest::of(PlayerRequest::Code::Play)}));
  // Emptying the queue makes the front request below belong to the second run.
  e.take_requests();
  e.session_mut().edit.timeline_selection = {1000, 2000};
  EXPECT_EQ(run(e, "edit.play_timeline"), (Value{{"end", 2000}, {"start", 1000}}));
  EXPECT_EQ(e.requests().front(), PlayerRequest::locate(1000));
  EXPECT_TRUE(e.undo_history().empty());
}

}  // namespace
}  // namespace zadoziv::edit_special_merge_test
