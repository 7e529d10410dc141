// "edit.tab" through Engine::execute: the stops (clip edges, sync points, note edges,
// transients), move and extend mode, what a press changes and queues, and the cache of
// analyses (hits, invalidation by edits, eviction, the chunk limit).

#include "commands/tab.hpp"
#include "tab_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zadoziv::tab_test {
namespace {

using Code = PlayerRequest::Code;

// "Audio 1": A [1000, 2000) with its sync point at 1300, B [3000, 4000) with sync point
// 0, C [5000, 6000) with the sync point at its length; silent audio.
// "Midi 1": M [10000, 58000) with notes at ticks 0 (480 long) and 100 (200 long), and one
// past the clip's end; at 120 bpm and 48 kHz a tick is 25 samples, so the edges inside
// the clip are 10000, 12500, 17500 and 22000.
// "Audio 2": D [500, 700).
session::Session tab_session() {
  session::Session s = session::Session::make("Tab", kRate);
  const ids::SourceId quiet = add_mono(s, "quiet", std::vector<float>(60000, 0.0f));
  const ids::TrackId a1 = add_track(s, track::TrackKind::Audio, "Audio 1");
  put_clip(s, a1, quiet, 1000, 1000, "A");
  put_clip(s, a1, quiet, 3000, 1000, "B");
  put_clip(s, a1, quiet, 5000, 1000, "C");
  auto& clips = playlist(s, a1).clips;
  clips[0].sync_point = 300;
  clips[1].sync_point = 0;
  clips[2].sync_point = 1000;
  const ids::TrackId m1 = add_track(s, track::TrackKind::Midi, "Midi 1");
  sequence::Sequence seq;
  seq.notes.push_back(sequence::Note{.pitch = 60, .start = 0, .length = 480});
  seq.notes.push_back(sequence::Note{.pitch = 62, .start = 100, .length = 200});
  seq.notes.push_back(sequence::Note{.pitch = 64, .start = 3000, .length = 10});
  playlist(s, m1).clips.push_back(clip::Clip::midi(ids::ClipId(*ids::allocate(s.next_id)), "M", 10000, 48000, seq));
  const ids::TrackId a2 = add_track(s, track::TrackKind::Audio, "Audio 2");
  put_clip(s, a2, quiet, 500, 200, "D");
  return s;
}

std::vector<ids::TrackId> ids_of(const session::Session& s, const std::vector<std::string_view>& names) {
  std::vector<ids::TrackId> out;
  for (auto n : names) out.push_back(s.track_by_name(n)->id);
  return out;
}

struct Press {
  std::vector<std::string_view> tracks;
  Range selection;
  Value params;
  std::optional<Range> want;  // none: no stop, nothing changes
  bool transients = false;
};

bool is_true(const Value& v, const char* key) { return v.is_object() && v.contains(key) && v[key] == true; }

// Runs one press on a fresh engine and checks everything a press changes or leaves.
void expect_press(const Press& c) {
  SCOPED_TRACE(fmt::format("{} from [{}, {}] {}", fmt::join(c.tracks, "+"), c.selection.start, c.selection.end,
                           c.params.dump()));
  session::Session s = tab_session();
  s.edit.selected_tracks = ids_of(s, c.tracks);
  s.edit.selection = c.selection;
  s.edit.timeline_selection = Range{7, 9};
  s.edit.playhead = 77;
  s.edit.selected_clips = {ids::ClipId{2}};
  s.edit.tab_to_transient = c.transients;
  Engine e = engine_for(std::move(s));
  const auto before = testing::mirror(e);
  const auto out = e.execute("edit.tab", c.params);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_TRUE(e.undo_history().empty());
  EXPECT_EQ(e.journal().size(), 1u);
  const auto& edit = e.session().edit;
  if (!c.want) {
    EXPECT_EQ(*out, selection(c.selection.start, c.selection.end));
    EXPECT_EQ(e.session().to_json(), before.json);
    EXPECT_EQ(e.revision(), before.revision);
    EXPECT_TRUE(e.requests().empty());
    return;
  }
  const bool extend = is_true(c.params, "extend");
  EXPECT_EQ(*out, selection(c.want->start, c.want->end));
  EXPECT_EQ(edit.selection, *c.want);
  EXPECT_TRUE(edit.selected_clips.empty());
  EXPECT_EQ(edit.timeline_selection, *c.want);
  EXPECT_EQ(e.revision(), before.revision + 1);
  EXPECT_TRUE(e.modified());
  if (extend) {
    EXPECT_EQ(edit.playhead, 77);
    EXPECT_TRUE(e.requests().empty());
  } else {
    EXPECT_EQ(edit.playhead, c.want->start);
    EXPECT_EQ(e.requests(), std::vector<PlayerRequest>{PlayerRequest::locate(c.want->start)});
  }
}

const Value kFwd = Value::object();
const Value kBack{{"back", true}};
const Value kExtend{{"extend", true}};
const Value kBackExtend{{"back", true}, {"extend", true}};

TEST(Tab, MoveModeStopsAtClipEdgesAndSyncPoints) {
  const Press cases[] = {
      // No selected track: no stop, nothing changes.
      {{}, {1500, 1600}, kFwd, std::nullopt},
      {{}, {1500, 1600}, kBack, std::nullopt},
      // Strictly after a start equal to a clip start; the sync point inside the clip stops.
      {{"Audio 1"}, {1000, 1000}, kFwd, Range{1300, 1300}},
      {{"Audio 1"}, {1300, 1300}, kFwd, Range{2000, 2000}},
      {{"Audio 1"}, {2000, 2000}, kFwd, Range{3000, 3000}},
      // A sync point of 0 and one equal to the length are no stops.
      {{"Audio 1"}, {3000, 3000}, kFwd, Range{4000, 4000}},
      {{"Audio 1"}, {5000, 5000}, kFwd, Range{6000, 6000}},
      {{"Audio 1"}, {6000, 6000}, kFwd, std::nullopt},
      {{"Audio 1"}, {-50, -50}, kFwd, Range{1000, 1000}},
      // Back: strictly before; move mode starts from the selection start in both directions.
      {{"Audio 1"}, {1300, 1300}, kBack, Range{1000, 1000}},
      {{"Audio 1"}, {1000, 1000}, kBack, std::nullopt},
      {{"Audio 1"}, {3500, 5500}, kBack, Range{3000, 3000}},
      {{"Audio 1"}, {3500, 5500}, kFwd, Range{4000, 4000}},
      // Several tracks: the nearest stop of any; "back" and "extend" count only as true.
      {{"Audio 1", "Audio 2"}, {0, 0}, kFwd, Range{500, 500}},
      {{"Audio 2", "Audio 1"}, {900, 900}, kBack, Range{700, 700}},
      {{"Audio 1"}, {1300, 1300}, Value{{"back", 1}, {"extend", "yes"}}, Range{2000, 2000}},
      {{"Audio 1"}, {1300, 1300}, Value::array(), Range{2000, 2000}},
      // Note edges count only with Tab to Transient on, and only inside their clip.
      {{"Midi 1"}, {10000, 10000}, kFwd, Range{58000, 58000}},
      {{"Midi 1"}, {10000, 10000}, kFwd, Range{12500, 12500}, true},
      {{"Midi 1"}, {12500, 12500}, kFwd, Range{17500, 17500}, true},
      {{"Midi 1"}, {17500, 17500}, kFwd, Range{22000, 22000}, true},
      {{"Midi 1"}, {22000, 22000}, kFwd, Range{58000, 58000}, true},
      {{"Midi 1"}, {58000, 58000}, kFwd, std::nullopt, true},
      {{"Midi 1"}, {58000, 58000}, kBack, Range{22000, 22000}, true},
  };
  for (const Press& c : cases) expect_press(c);
}

TEST(Tab, ExtendModeMovesOneEdgeAndNeverThePlayhead) {
  const Press cases[] = {
      {{"Audio 1"}, {1500, 1600}, kExtend, Range{1500, 2000}},
      {{"Audio 1"}, {1500, 2000}, kExtend, Range{1500, 3000}},
      {{"Audio 1"}, {1500, 6000}, kExtend, std::nullopt},
      // Back: the end moves back while the stop stays after the start ...
      {{"Audio 1"}, {1100, 3500}, kBackExtend, Range{1100, 3000}},
      {{"Audio 1"}, {1100, 2000}, kBackExtend, Range{1100, 1300}},
      // ... else the start moves back to the stop before it.
      {{"Audio 1"}, {1100, 1300}, kBackExtend, Range{1000, 1300}},
      {{"Audio 1"}, {1000, 1300}, kBackExtend, std::nullopt},
      {{"Audio 1", "Audio 2"}, {1000, 1300}, kBackExtend, Range{700, 1300}},
  };
  for (const Press& c : cases) expect_press(c);

  // [100, 500] with a stop at 300 gives [100, 300]; with stops only before 100, the start
  // moves: [40, 500].
  for (const auto& [clip_start, clip_end, want] :
       {std::tuple{40, 300, Range{100, 300}}, std::tuple{20, 40, Range{40, 500}}}) {
    session::Session s = session::Session::make("Tab", kRate);
    const ids::TrackId t = add_track(s, track::TrackKind::Audio, "T");
    put_clip(s, t, add_mono(s, "q", std::vector<float>(1000)), clip_start, clip_end - clip_start);
    s.edit.selected_tracks = {t};
    s.edit.selection = {100, 500};
    s.edit.link_timeline_edit = false;
    s.edit.timeline_selection = {1, 2};
    Engine e = engine_for(std::move(s));
    EXPECT_EQ(e.execute("edit.tab", kBackExtend).value(), selection(want.start, want.end));
    EXPECT_EQ(e.session().edit.timeline_selection, (Range{1, 2}));  // not linked: untouched
    EXPECT_TRUE(e.requests().empty());
  }
}

// ---------------------------------------------------------------------------
// Transients.

// "Clicks" holds one clip [24000, 24000 + 8 s) of clicks at 1, 3, 5 and 7 s into it (and
// none at its start); the clips of "Near" put a sync point and a MIDI note near some.
constexpr std::int64_t kLead = 24000;
session::Session click_session(const std::vector<std::size_t>& at, std::int64_t seconds = 8) {
  session::Session s = session::Session::make("Clicks", kRate);
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  const ids::TrackId t = add_track(s, track::TrackKind::Audio, "Clicks");
  put_clip(s, t, add_mono(s, "clicks", clicks_at(frames, at, kRate)), kLead, static_cast<std::int64_t>(frames));
  s.edit.selected_tracks = {t};
  s.edit.tab_to_transient = true;
  return s;
}

std::vector<std::size_t> seconds(std::initializer_list<int> list) {
  std::vector<std::size_t> out;
  for (int k : list) out.push_back(static_cast<std::size_t>(k) * kRate);
  return out;
}

// Forward presses from the selection until no stop is left.
std::vector<std::int64_t> walk(Engine& e, const Value& params, int limit = 100) {
  std::vector<std::int64_t> stops;
  for (int i = 0; i < limit; ++i) {
    const Range before = e.session().edit.selection;
    const auto out = e.execute("edit.tab", params);
    EXPECT_TRUE(out);
    if (e.session().edit.selection == before) break;
    stops.push_back(e.session().edit.selection.start);
  }
  return stops;
}

TEST(TabTransients, StopsOnClicksAndSkipsThoseNearBoundaries) {
  Engine e = engine_for(click_session(seconds({1, 3, 5, 7})));
  const std::vector<std::int64_t> stops = walk(e, kFwd);
  ASSERT_EQ(stops.size(), 6u) << fmt::format("{}", fmt::join(stops, ", "));
  EXPECT_EQ(stops.front(), kLead);
  EXPECT_EQ(stops.back(), kLead + 8 * kRate);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(stops[1 + k], kLead + (1 + 2 * k) * kRate, 480) << k;

  // Back from the end finds the same clicks in reverse.
  session::Session s = e.session();
  s.edit.selection = Range{kLead + 8 * kRate, kLead + 8 * kRate};
  Engine back = engine_for(std::move(s));
  std::vector<std::int64_t> reverse = walk(back, kBack);
  std::ranges::reverse(reverse);
  EXPECT_EQ(reverse, std::vector<std::int64_t>(stops.begin(), stops.end() - 1));

  // A click at most 480 samples from a sync point or a note edge of a searched track is
  // no stop; one 481 samples from a clip edge still is.
  session::Session near = e.session();
  near.edit.selection = {0, 0};
  auto& clicks = playlist(near, near.edit.selected_tracks[0]).clips[0];
  clicks.sync_point = stops[1] - kLead + 480;  // exactly the tolerance after the click at 1 s
  const ids::TrackId midi = add_track(near, track::TrackKind::Midi, "Near");
  near.edit.selected_tracks.push_back(midi);
  // A note starting some 300 samples before the click at 5 s (a tick is 25 samples); its
  // end lies past its clip and is no stop.
  const std::int64_t note_tick = (stops[3] - 300) / 25;
  const std::int64_t note_edge = near.tempo.tick_to_samples(note_tick, kRate);
  ASSERT_LE(stops[3] - note_edge, 480);
  sequence::Sequence seq;
  seq.notes.push_back(sequence::Note{.start = note_tick, .length = 1000000});
  playlist(near, midi).clips.push_back(
      clip::Clip::midi(ids::ClipId(*ids::allocate(near.next_id)), "N", 0, 10 * kRate, seq));
  // A clip edge 481 samples after the click at 7 s, on the other track.
  playlist(near, midi).clips.push_back(
      clip::Clip::midi(ids::ClipId(*ids::allocate(near.next_id)), "E", stops[4] + 481, 10, sequence::Sequence{}));
  playlist(near, midi).sort();
  Engine ne = engine_for(std::move(near));
  EXPECT_EQ(walk(ne, kFwd), (std::vector<std::int64_t>{kLead, stops[1] + 480, stops[2], note_edge, stops[4],
                                                        stops[4] + 481, stops[4] + 491, kLead + 8 * kRate,
                                                        10 * kRate}));
}

TEST(TabTransients, TheCacheServesRepeatsAndForgetsEditedMaterial) {
  session::Session s = click_session(seconds({2, 6}), 20);
  s.edit.selection = {kLead + 10, kLead + 10};
  Engine a = engine_for(s);
  const std::uint64_t n0 = cmd::tab::analysis_count();
  const Value first = a.execute("edit.tab", kFwd).value();
  const std::uint64_t n1 = cmd::tab::analysis_count();
  EXPECT_EQ(n1 - n0, 1u);
  EXPECT_NEAR(first["selection"]["start"].get<double>(), kLead + 2 * kRate, 480);

  // The same press on an identical session analyses nothing.
  Engine b = engine_for(s);
  EXPECT_EQ(b.execute("edit.tab", kFwd).value(), first);
  EXPECT_EQ(cmd::tab::analysis_count(), n1);

  // Changing the clip under the window (its gain, through a command) analyses again, and
  // so does a new decoded-audio object for the same source.
  Engine c = engine_for(s);
  ASSERT_TRUE(c.execute("clip.gain", Value{{"clips", {playlist(s, s.edit.selected_tracks[0]).clips[0].id.value}},
                                           {"db", -3.0}}));
  EXPECT_EQ(c.execute("edit.tab", kFwd).value(), first);
  EXPECT_EQ(cmd::tab::analysis_count(), n1 + 1);
  session::Session redecoded = s;
  const ids::SourceId src = redecoded.sources->front().id;
  redecoded.pool.insert(src, std::make_shared<source::SourceAudio>(*redecoded.pool.get(src)));
  Engine d = engine_for(std::move(redecoded));
  EXPECT_EQ(d.execute("edit.tab", kFwd).value(), first);
  EXPECT_EQ(cmd::tab::analysis_count(), n1 + 2);
  // A clip-effect value of the clip is part of the key; one of another clip is not.
  session::Session fx = s;
  fx.edit.values[fmt::format("clip_fx.{}.gain", 999999)] = 1.0;
  Engine f = engine_for(fx);
  EXPECT_EQ(f.execute("edit.tab", kFwd).value(), first);
  EXPECT_EQ(cmd::tab::analysis_count(), n1 + 2);
  fx.edit.values[fmt::format("clip_fx.{}.gain", playlist(fx, fx.edit.selected_tracks[0]).clips[0].id.value)] = 0.0;
  Engine g = engine_for(fx);
  EXPECT_EQ(g.execute("edit.tab", kFwd).value(), first);
  EXPECT_EQ(cmd::tab::analysis_count(), n1 + 3);
}

TEST(TabTransients, SixtyFifthWindowEvictsTheOldest) {
  const session::Session s = click_session(seconds({1}), 2);
  const ids::TrackId t = s.edit.selected_tracks[0];
  // 65 windows no other test uses (the cache is shared by the whole process).
  const auto window = [](int i) { return std::pair<std::int64_t, std::int64_t>{-1000 - i, kLead + kRate + 24000 + 7 * i}; };
  const std::uint64_t n0 = cmd::tab::analysis_count();
  for (int i = 0; i < 65; ++i) (void)cmd::tab::analysed(s, t, window(i).first, window(i).second);
  EXPECT_EQ(cmd::tab::analysis_count() - n0, 65u);
  {
    const std::lock_guard lock(cmd::tab::ANALYSED.mutex);
    const auto& entries = cmd::tab::ANALYSED.entries;
    ASSERT_EQ(entries.size(), cmd::tab::kCacheLimit);
    for (int i = 1; i < 65; ++i) {
      EXPECT_EQ(entries[static_cast<std::size_t>(i - 1)].start, window(i).first);
      EXPECT_EQ(entries[static_cast<std::size_t>(i - 1)].end, window(i).second);
    }
  }
  // The 64 newest answer from the cache; the oldest is analysed again.
  for (int i = 1; i < 65; ++i) (void)cmd::tab::analysed(s, t, window(i).first, window(i).second);
  EXPECT_EQ(cmd::tab::analysis_count() - n0, 65u);
  const auto again = cmd::tab::analysed(s, t, window(0).first, window(0).second);
  EXPECT_EQ(cmd::tab::analysis_count() - n0, 66u);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NEAR(static_cast<double>(again[0]), kLead + kRate, 480);
}

TEST(TabTransients, ALongClipIsSearchedInTheSixtyFiveNearestChunks) {
  // At 8 kHz a chunk is 80000 samples; a click in the 66th chunk from the start position
  // is out of reach, one in the 65th is found.
  constexpr std::uint32_t rate = 8000;
  const auto session_with = [&](std::size_t click) {
    session::Session s = session::Session::make("Long", rate);
    const std::size_t frames = 700 * rate;
    const ids::TrackId t = add_track(s, track::TrackKind::Audio, "Long");
    put_clip(s, t, add_mono(s, "long", clicks_at(frames, {click}, rate)), 0, static_cast<std::int64_t>(frames));
    s.edit.selected_tracks = {t};
    s.edit.tab_to_transient = true;
    s.edit.selection = {10, 10};
    return s;
  };
  const std::uint64_t n0 = cmd::tab::analysis_count();
  Engine far = engine_for(session_with(655 * rate));
  EXPECT_EQ(far.execute("edit.tab", kFwd).value(), selection(700 * rate, 700 * rate));
  EXPECT_EQ(cmd::tab::analysis_count() - n0, 65u);
  Engine near = engine_for(session_with(645 * rate));
  const Value got = near.execute("edit.tab", kFwd).value();
  EXPECT_NEAR(got["selection"]["start"].get<double>(), 645.0 * rate, 80);
}

}  // namespace
}  // namespace zadoziv::tab_test
