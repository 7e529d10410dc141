// Session inspection: the full and summary reports of a rich session checked by a Python
// script against the session's own file (values, absent optional keys, nulls for numbers
// that are not finite, keys in ascending order at every depth), the minutes-and-seconds start times against a
// Python formatting, and the edge cases of the descriptions.

#include "files/inspect.hpp"

#include "engine/engine.hpp"
#include "model/session/session_fixture.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <random>

namespace zadoziv::inspect {
namespace {

namespace zt = zadoziv::testing;
using json::Value;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

Engine engine_of(session::Session s) { return Engine(std::move(s), {}); }

// The pan and pre-fader flag are fixed, so a test varies just the target and the level; a level of
// NaN is how a send gets a null in the report.
mixer::SendSlot send_to(mixer::Route target, float level) {
  mixer::SendSlot s;
  s.target = std::move(target);
  s.level_db = level;
  s.pan = -0.25f;
  s.pre_fader = true;
  return s;
}

// The rich session of the model's tests, with sends, gaps between inserts, more lanes,
// every clip content, routes of each kind, a track whose active playlist does not exist,
// loaded audio for one source, and numbers that are not finite.
struct Rich {
  session::Session session;
  std::vector<std::string> nulls;  // pointers into a report of the numbers that are not finite
  // Ids of the sources whose audio rich() puts in the pool, handed to the Python script together
  // with `nulls`.
  std::vector<std::uint64_t> loaded;
};

// Each change here that stores a NaN or an infinity also records its JSON pointer, so the script
// can tell an expected null from a wrong one. The pointers use positions in the report, so adding
// or moving a track, clip or send means adjusting them.
Rich rich() {
  Rich r{session_test::rich_session(), {}, {}};
  session::Session& s = r.session;
  {
    track::Track& t = s.tracks[0].mut();
    // Slot 3 leaves a gap after the fixture's insert. The report lists used slots without holes
    // and gives each its "slot" number, so this one is element 1 with slot 3.
    t.mixer.inserts[3] = mixer::Insert::make("comp");
    t.mixer.inserts[3]->bypass = true;
    t.mixer.inserts[3]->params = {{"attack", 12.5f}, {"ratio", 4.0f}};
    t.mixer.sends[2] = send_to(mixer::Route::bus(s.busses[0].id), -6.5f);
    t.mixer.sends[2]->surround = mixer::SurroundPan{0.5f, -0.25f, 0.0f, 0.1f, 80.0f, -20.0f};
    t.mixer.sends[7] = send_to(mixer::Route::hardware("Out 5-6"), kNaN);
    // The pointer says 1, not 7, because the report packs the used send slots 2 and 7 into
    // elements 0 and 1.
    r.nulls.push_back("/tracks/0/sends/1/level_db");
    t.mixer.output = mixer::Route::hardware("Out 3-4");
    t.mixer.input = mixer::Route::bus(s.busses[0].id);
    t.mixer.surround = mixer::SurroundPan{-0.5f, 0.5f, 0.25f, 0.0f, 100.0f, kInf};
    r.nulls.push_back("/tracks/0/surround/lfe_db");
    t.mixer.automation_mode = automation::AutomationMode::TouchLatch;
    t.mixer.record_arm = true;
    t.lane_mut(automation::AutoParam::send_level(2)).set_point(500, -3.0f);
    t.lane_mut(automation::AutoParam::pan(1)).set_point(0, 0.5f);
    (void)t.lane_mut(automation::AutoParam::mute());  // no points: left out
    t.playlists[0].clips[1].gain_env = {{0, -1.5f}, {500, -std::numeric_limits<float>::infinity()}};
    // The second point of the envelope, then the second value of its pair: the frame 500 stays a
    // number while the gain of minus infinity becomes null.
    r.nulls.push_back("/tracks/0/clips/1/gain_envelope/1/1");
    t.playlists[0].clips[1].gain_db = kNaN;
    r.nulls.push_back("/tracks/0/clips/1/gain_db");
    t.playlists[0].clips[1].time_locked = true;
    // At 44100 Hz this is 61 seconds and 7 samples before zero. The 7 samples are about 0.16 ms,
    // too little to show, so ClipEdgeCases expects "-1:01.000".
    t.playlists[0].clips[0].start = -44100 * 61 - 7;  // a negative start
    // The pointers above and ClipEdgeCases address the envelope clip as index 1, so the start
    // chosen for clip 0 has to leave it first after sorting.
    t.playlists[0].sort();
  }
  {
    track::Track& t = s.tracks[1].mut();  // MIDI "Keys"
    t.mixer.volume_db = kNaN;
    r.nulls.push_back("/tracks/1/volume_db");
    t.mixer.pan = {kInf};
    r.nulls.push_back("/tracks/1/pan/0");
    t.mixer.solo = true;
    t.mixer.mute = true;
    t.inactive = true;
  }
  {
    track::Track& t = s.tracks[3].mut();  // video
    clip::Clip v;
    // ClipEdgeCases looks this id up and expects no result, because the playlist that holds the
    // clip is not the active one.
    v.id = ids::ClipId(150);
    v.name = "picture";
    v.start = 48000;
    v.length = 96000;
    v.content = clip::VideoContent{ids::SourceId(6), 1234};
    t.playlists[0].clips.push_back(v);
    // A second playlist makes the reported count 2, which shows that playlists are counted even
    // when the active index is out of range.
    t.playlists.push_back(track::Playlist{"Video 1.1", {}});
    t.active_playlist = 5;  // names no playlist
  }
  source::Source more{ids::SourceId(160), "snare", "/elsewhere/snare.aif", 1, 22050, 44100, FileFormat::Aiff, 0, false};
  s.sources.mut().push_back(more);
  buffer::AudioBuffer audio;
  audio.sample_rate = 44100;
  // One channel of 22050 frames, matching the channel count, length and rate given for source 160
  // above.
  audio.channels.assign(1, std::vector<float>(22050, 0.0f));
  s.pool.insert(more.id, std::make_shared<const source::SourceAudio>(std::move(audio)));
  r.loaded = {160};
  s.edit.zoom.samples_per_px = std::numeric_limits<double>::quiet_NaN();
  r.nulls.push_back("/zoom/samples_per_px");
  s.outputs.front().format = mixer::ChannelFormat::Kind::Surround51;
  return r;
}

TEST(Inspect, ReportsAgreeWithTheSessionFile) {
  if (!zt::have_tool("python3")) GTEST_SKIP() << "python3 missing";
  Rich r = rich();
  // engine_of takes the session by value, so the engine gets a copy and r.session can still be
  // written out below as the reference file.
  Engine e = engine_of(r.session);
  const Value full = session(e, true);
  const Value summary = session(e, false);

  const auto dir = zt::scratch_dir("inspect_reports");
  zt::write_text(dir / "s.rirav", r.session.to_json());
  zt::write_text(dir / "full.json", full.dump(2));
  zt::write_text(dir / "summary.json", summary.dump(2));
  zt::write_text(dir / "extra.json", Value{{"nulls", r.nulls}, {"loaded", r.loaded}}.dump());
  // Each argument comes with its own leading space and is quoted for the shell, so the pieces can
  // be joined directly.
  auto q = [&](const char* f) { return " " + zt::shell_quote((dir / f).string()); };
  const auto py = zt::run("python3 " + zt::shell_quote(ZADOZIV_FILES_TEST_DIR "/inspect_check.py") + " report" +
                          q("s.rirav") + q("full.json") + q("summary.json") + q("extra.json"));
  EXPECT_EQ(py.status, 0) << py.out << py.err;
}

// The two details differ only in insert parameters and lane points.
TEST(Inspect, DetailChangesOnlyParametersAndPoints) {
  Engine e = engine_of(rich().session);
  Value full = session(e, true);
  Value summary = session(e, false);
  // Brings the full report down to summary form: insert parameters become null and each list of
  // points becomes its length. Whatever still differs afterwards is a difference the two details
  // must not have.
  for (std::size_t t = 0; t < full["tracks"].size(); ++t) {
    for (auto& ins : full["tracks"][t]["inserts"]) ins["params"] = nullptr;
    for (auto& lane : full["tracks"][t]["automation"]) lane["points"] = lane["points"].size();
  }
  EXPECT_EQ(full, summary);
  // Pins one count to a known number, since the comparison above would also hold if both reports
  // had lost the same points.
  EXPECT_EQ(summary["tracks"][0]["automation"][0]["points"], 2);
}

TEST(Inspect, StartTimesMatchAPythonFormatting) {
  if (!zt::have_tool("python3")) GTEST_SKIP() << "python3 missing";
  // A fixed seed keeps the positions the same from run to run, so a failing case can be
  // reproduced.
  std::mt19937_64 rng(17);
  Value cases = Value::array();
  for (std::uint32_t rate : {8000u, 44100u, 48000u, 88200u, 96000u, 192000u, 768000u, 11025u}) {
    session::Session s = session::Session::make("t", rate);
    Engine e = engine_of(s);
    // Wide positions reach 2^40 samples either side of zero, about 265 days at 48000 Hz, for large
    // minute counts. Near ones stay within three seconds, where the sign and the milliseconds
    // matter most.
    std::uniform_int_distribution<std::int64_t> wide(-(std::int64_t{1} << 40), std::int64_t{1} << 40);
    std::uniform_int_distribution<std::int64_t> near(-3 * std::int64_t{rate}, 3 * std::int64_t{rate});
    for (int i = 0; i < 400; ++i) {
      clip::Clip c;
      // Odd rounds draw a wide position and even ones a near one; the first six are then replaced
      // by fixed edges. The last edge is one sample short of a minute, 59.999875 s at 8000 Hz,
      // where rounding up would carry into the minutes.
      c.start = i % 2 ? wide(rng) : near(rng);
      if (i < 6)
        c.start = std::array<std::int64_t, 6>{0, -1, 1, rate, -std::int64_t{rate}, 60 * std::int64_t{rate} - 1}[i];
      const Value d = clip_json(e, c);
      // The script receives triples of rate, start and text, and needs nothing else to format the
      // position itself and compare.
      cases.push_back(Value::array({rate, c.start, d["start_time"]}));
    }
  }
  const auto dir = zt::scratch_dir("inspect_start_time");
  zt::write_text(dir / "cases.json", cases.dump());
  const auto py = zt::run("python3 " + zt::shell_quote(ZADOZIV_FILES_TEST_DIR "/inspect_check.py") + " start_time " +
                          zt::shell_quote((dir / "cases.json").string()));
  EXPECT_EQ(py.status, 0) << py.out << py.err;
  EXPECT_EQ(cases[1][2], "-0:00.000");  // a negative position below one millisecond still shows its sign
}

TEST(Inspect, MainFormat) {
  using K = mixer::ChannelFormat::Kind;
  // No format stands for a session without output paths. That case, mono, and ambisonics of order
  // 4 and 9 are all expected to read "Stereo", while order 3 still has a name of its own.
  const std::pair<std::optional<mixer::ChannelFormat>, std::string> cases[] = {
      {std::nullopt, "Stereo"},
      {mixer::ChannelFormat(K::Mono), "Stereo"},
      {mixer::ChannelFormat(K::Stereo), "Stereo"},
      {mixer::ChannelFormat(K::Lcr), "LCR"},
      {mixer::ChannelFormat(K::Atmos916), "9.1.6"},
      {mixer::ChannelFormat::ambisonics(3), "3rd Order Ambisonics"},
      {mixer::ChannelFormat::ambisonics(4), "Stereo"},
      {mixer::ChannelFormat::ambisonics(9), "Stereo"},
  };
  for (const auto& [format, want] : cases) {
    session::Session s = session::Session::make("t", 48000);
    if (format) s.outputs.front().format = *format;
    else s.outputs.clear();
    EXPECT_EQ(session(engine_of(s), false)["main_format"], want) << want;
  }
}

TEST(Inspect, EngineStateHistoryAndTransport) {
  Engine e = engine_of(session::Session::make("t", 48000));
  Value d = session(e, false);
  EXPECT_TRUE(d["undo"].is_null());
  EXPECT_TRUE(d["redo"].is_null());
  EXPECT_TRUE(d["path"].is_null());
  EXPECT_EQ(d["dirty"], false);
  EXPECT_EQ(d["transport"], (Value{{"playing", false}, {"position", 0}, {"recording", false}}));

  // push_undo takes the label and the state from before the change, so each snapshot must be taken
  // ahead of its edit.
  const SessionPtr before = e.snapshot();
  e.session_mut().name = "one";
  e.push_undo("First", before);
  const SessionPtr middle = e.snapshot();
  e.session_mut().name = "two";
  e.push_undo("Second", middle);
  // Undoing "Second" moves it to the redo side and leaves "First" as the next undo, with the name
  // back at "one".
  e.undo();
  e.set_path("/x/t.rirav");
  e.transport().position = 480;
  e.transport().playing = true;
  // The report is a value made at the time of the call, so it has to be built again to see the
  // changes.
  d = session(e, false);
  EXPECT_EQ(d["undo"], "First");
  EXPECT_EQ(d["redo"], "Second");
  EXPECT_EQ(d["path"], "/x/t.rirav");
  EXPECT_EQ(d["dirty"], true);
  EXPECT_EQ(d["name"], "one");
  EXPECT_EQ(d["transport"], (Value{{"playing", true}, {"position", 480}, {"recording", false}}));
}

TEST(Inspect, TrackEdgeCases) {
  Rich r = rich();
  Engine e = engine_of(r.session);
  const session::Session& s = e.session();

  // An active playlist index out of range: no clips, no playlist, the playlists counted.
  const Value video = track_json(e, *s.tracks[3], true);
  EXPECT_EQ(video["clips"], Value::array());
  EXPECT_TRUE(video["playlist"].is_null());
  EXPECT_EQ(video["playlists"], 2);

  const Value keys = track_json(e, *s.tracks[1], true);
  // The track's volume is NaN: the key stays, with null as its value, unlike "comments" below,
  // which is absent when there is nothing to tell.
  EXPECT_TRUE(keys["volume_db"].is_null());
  EXPECT_EQ(keys["instrument"], "builtin:synth");
  EXPECT_FALSE(keys.contains("comments"));
  EXPECT_EQ(keys["height"], "fit to window");

  const Value audio = track_json(e, *s.tracks[0], false);
  ASSERT_EQ(audio["inserts"].size(), 2u);
  // Parameters are null here because the summary was asked for. In the full report further down,
  // an insert without parameters gives an empty object instead, so the two cases can be told
  // apart.
  EXPECT_EQ(audio["inserts"][1], (Value{{"bypass", true}, {"params", nullptr}, {"plugin", "comp"}, {"slot", 3}}));
  EXPECT_EQ(audio["sends"][0]["slot"], 2);
  EXPECT_EQ(audio["sends"][0]["target"], (Value{{"Bus", s.busses[0].id.value}}));
  EXPECT_EQ(audio["sends"][1]["target"], (Value{{"Hardware", "Out 5-6"}}));
  EXPECT_EQ(audio["output"], (Value{{"Hardware", "Out 3-4"}}));
  EXPECT_EQ(audio["automation_mode"], "touch/latch");
  EXPECT_EQ(audio["height"], "custom");
  EXPECT_EQ(audio["comments"], "lead take");
  EXPECT_FALSE(audio.contains("instrument"));
  std::vector<std::string> params;
  // Collects the lane names in report order. The expected names count from the index: send 2 is
  // "send C level" and pan 1 is "pan 2". The mute lane that rich() created without points must not
  // appear.
  for (const auto& lane : audio["automation"]) params.push_back(lane["param"]);
  EXPECT_EQ(params, (std::vector<std::string>{"volume", "insert C cutoff", "send C level", "pan 2"}));

  // Only slot 3 in use.
  session::Session lone = session::Session::make("t", 48000);
  (void)lone.add_track(track::TrackKind::Aux, mixer::ChannelFormat::Kind::Surround51);
  lone.tracks[0].mut().mixer.inserts[3] = mixer::Insert::make("gain");
  // The engine is a temporary holding a copy of `lone`; it lives until the end of this statement,
  // long enough for the call.
  const Value aux = track_json(engine_of(lone), *lone.tracks[0], true);
  EXPECT_EQ(aux["inserts"],
            (Value::array({Value{{"bypass", false}, {"params", Value::object()}, {"plugin", "gain"}, {"slot", 3}}})));
  EXPECT_EQ(aux["kind"], "aux");
  EXPECT_EQ(aux["format"], "5.1");
  // For this 5.1 aux track the pan list is present but empty and the surround position is null, so
  // neither key goes missing.
  EXPECT_EQ(aux["pan"], Value::array());
  EXPECT_TRUE(aux["surround"].is_null());
}

TEST(Inspect, ClipEdgeCases) {
  Rich r = rich();
  Engine e = engine_of(r.session);
  const session::Session& s = e.session();

  const clip::Clip& plain = s.tracks[0]->playlists[0].clips[0];
  const Value a = clip_json(e, plain);
  // A clip without envelope points has no "gain_envelope" key at all, rather than an empty list.
  EXPECT_FALSE(a.contains("gain_envelope"));
  EXPECT_EQ(a["source"], 5);
  EXPECT_EQ(a["offset"], 10);
  EXPECT_FALSE(a.contains("notes"));
  EXPECT_FALSE(a.contains("video"));
  EXPECT_EQ(a["start_time"], "-1:01.000");
  EXPECT_EQ(a["locked"], false);

  const Value env = clip_json(e, s.tracks[0]->playlists[0].clips[1]);
  EXPECT_EQ(env["gain_envelope"], (Value::array({Value::array({0, -1.5}), Value::array({500, nullptr})})));
  EXPECT_TRUE(env["gain_db"].is_null());
  EXPECT_EQ(env["locked"], true);

  const clip::Clip& midi = s.tracks[1]->playlists[0].clips[0];
  const Value m = clip_json(e, midi);
  // clip_json gives the number of notes; the notes themselves and the track id are added by
  // clip(), which looks the clip up by its id.
  EXPECT_EQ(m["notes"], 2);
  EXPECT_FALSE(m.contains("source"));
  EXPECT_FALSE(m.contains("offset"));
  EXPECT_FALSE(m.contains("note_list"));
  EXPECT_FALSE(m.contains("track"));

  // With its track: the track's id, and the notes of a MIDI clip.
  const auto with = clip(e, midi.id);
  ASSERT_TRUE(with);
  EXPECT_EQ((*with)["track"], s.tracks[1]->id.value);
  ASSERT_EQ((*with)["note_list"].size(), 2u);
  EXPECT_EQ(
      (*with)["note_list"][1],
      (Value{
          {"channel", 1}, {"length", 240}, {"pitch", 64}, {"release_velocity", 64}, {"start", 480}, {"velocity", 90}}));
  const auto audio_with = clip(e, plain.id);
  ASSERT_TRUE(audio_with);
  EXPECT_FALSE(audio_with->contains("note_list"));

  // Clips only on inactive playlists, or on a playlist that is not active, are not found.
  EXPECT_FALSE(clip(e, ids::ClipId(102)));
  // The picture clip from rich() exists, but its track's active index 5 names no playlist, so the
  // search cannot reach it.
  EXPECT_FALSE(clip(e, ids::ClipId(150)));
  EXPECT_FALSE(clip(e, ids::ClipId(99999)));

  // End saturates.
  clip::Clip far = plain;
  // The start is one below the largest 64-bit value, so adding the length of 10 would overflow;
  // the reported end has to stop at the maximum.
  far.start = std::numeric_limits<std::int64_t>::max() - 1;
  far.length = 10;
  EXPECT_EQ(clip_json(e, far)["end"], std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace zadoziv::inspect
