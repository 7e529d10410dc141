// Recorded takes: the recording record's JSON, the plan of take files, and finished
// takes turned into sources and clips (loop passes, punch trims, rates, failures).

#include "files/takes.hpp"

#include "audio-io/encode.hpp"
#include "engine/command.hpp"
#include "engine/edit.hpp"
#include "engine/engine.hpp"
#include "files/source.hpp"
#include "model/session.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fmt/format.h>

namespace zadoziv::io {
namespace {

namespace fs = std::filesystem;
using zadoziv::testing::scratch_dir;

// A mono or stereo 32-bit float WAV file of `frames` frames at `rate`.
void write_take(const fs::path& path, std::size_t frames, std::uint32_t rate, std::size_t channels = 1) {
  buffer::AudioBuffer b{.channels = {}, .sample_rate = rate};
  for (std::size_t c = 0; c < channels; ++c) {
    auto& ch = b.channels.emplace_back(frames);
    // Sample values run in steps of 0.035 and wrap below 0.5, and each channel sits 0.005 above
    // the one before: frame 15 of channel 0 is 105 % 100 = 5, so 0.025, and of channel 1 it is
    // 0.03.
    for (std::size_t i = 0; i < frames; ++i) ch[i] = float((i * 7 + c) % 100) / 200.0f;
  }
  auto bytes = encode(b, EncodeOptions{.format = FileFormat::Wav, .depth = EncodeDepth::Float32});
  // A failed ASSERT returns from this helper only; the calling test carries on without the file.
  ASSERT_TRUE(bytes);
  fs::create_directories(path.parent_path());
  zadoziv::testing::write_file(path, bytes->data(), bytes->size());
}

// Returns the id of a new audio track, armed unless told otherwise, because plan_takes leaves out
// unarmed tracks. The check inside is an EXPECT since an ASSERT cannot be used in a function that
// returns a value.
ids::TrackId add_audio(session::Session& s, std::string_view name, bool armed = true,
                       mixer::ChannelFormat format = mixer::ChannelFormat::for_channels(1)) {
  auto id = s.add_track(track::TrackKind::Audio, format, name);
  EXPECT_TRUE(id);
  s.tracks[*s.track_index(*id)].mut().mixer.record_arm = armed;
  return *id;
}

// Looks the index up again on each call and dereferences it unchecked, so the id must belong to a
// track of this engine's session.
track::Track& track_of(Engine& e, ids::TrackId id) { return e.session_mut().tracks[*e.session().track_index(id)].mut(); }

TEST(RecordingJson, WritesEveryKeyCompactAndReadsBothForms) {
  Recording r{.start = 48000, .pass = 192000, .punch = Range{10, 20}, .rate = 44100,
              .takes = {Take{ids::TrackId{3}, "/a/Gtr_01.wav", 2}}};
  const std::string text = recording_json(r);
  EXPECT_EQ(text,
            R"({"start":48000,"pass":192000,"punch":{"start":10,"end":20},"rate":44100,)"
            R"("takes":[{"track":3,"path":"/a/Gtr_01.wav","channels":2}]})");
  EXPECT_EQ(parse_recording(text), r);
  // The array form gives the fields by position, in the order the object form writes them: start,
  // pass, punch, rate, takes. The two forms can be mixed, as the punch range here is still an
  // object inside the array.
  EXPECT_EQ(parse_recording(R"([48000,192000,{"start":10,"end":20},44100,[[3,"/a/Gtr_01.wav",2]]])"), r);

  const Recording plain{.start = 5, .pass = std::nullopt, .punch = std::nullopt, .rate = 48000, .takes = {}};
  // Absent optional values are written as null rather than left out, so the text has the same five
  // keys whatever the record holds.
  EXPECT_EQ(recording_json(plain), R"({"start":5,"pass":null,"punch":null,"rate":48000,"takes":[]})");
  EXPECT_EQ(parse_recording(recording_json(plain)), plain);
  // Reading is looser than writing: keys may come in another order, an unknown key is skipped, and
  // a missing pass or punch reads as absent. Only a missing start, rate or takes could not be
  // filled this way; the next test shows that for rate.
  EXPECT_EQ(parse_recording(R"({"takes":[],"x":1,"rate":48000,"start":5})"), plain);
}

TEST(RecordingJson, Failures) {
  struct Case {
    std::string_view text, error;
  } cases[] = {
      {R"({"start":0,"takes":[]})", "missing field `rate`"},
      {R"({"start":0,"rate":1,"takes":[{"track":1,"path":"x"}]})", "missing field `channels`"},
      {R"(5)", "expected struct Recording"},
      {R"({"start":0,"rate":1,"takes":[7]})", "expected struct Take"},
      {R"({"start":0,"start":1,"rate":1,"takes":[]})", "duplicate field `start`"},
      {R"({"start":0,"rate":1,"takes":[]} x)", "line 1"},
  };
  for (const auto& c : cases) {
    auto r = parse_recording(c.text);
    ASSERT_FALSE(r) << c.text;
    // Only a part of the message is compared, so the parser may add a position or other context
    // around it.
    EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << r.error().to_string();
  }
}

TEST(PlanTakes, InputChannelsFromTheRoute) {
  struct Case {
    std::string_view route;
    // Route labels count inputs from 1 and the result counts from 0, so "In 3-4" gives 2 and "Mic
    // In 12 main" gives 11. Labels without a usable number, with 0, or with one too large for 64
    // bits all fall back to input 0.
    std::uint64_t first;
  } cases[] = {{"In 3-4", 2}, {"In 1", 0}, {"Mic In 12 main", 11}, {"In +5", 4},  {"In 0", 0},
               {"In x", 0},   {"Out 3", 0}, {"In 99999999999999999999", 0},     {"In ", 0}};
  for (const auto& c : cases) EXPECT_EQ(first_input_channel(c.route), c.first) << c.route;

  auto s = session::Session::make("S", 48000);
  const auto st = add_audio(s, "Keys", true, mixer::ChannelFormat::for_channels(2));
  s.tracks[*s.track_index(st)].mut().mixer.input = mixer::Route::hardware("In 3-4");
  Engine e(std::move(s), {});
  const auto dir = scratch_dir("plan-inputs");
  // A stereo track takes two neighbouring inputs from the first one: "In 3-4" starts at 2, giving
  // 2 and 3. The last argument is the number of inputs there are; with 2 or 0 of them the routed
  // pair does not exist, and the plan still names one input per track channel.
  EXPECT_EQ(plan_takes(e, dir, 8)[0].inputs, (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(plan_takes(e, dir, 2)[0].inputs, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(plan_takes(e, dir, 0)[0].inputs, (std::vector<std::uint64_t>{0, 0}));
}

TEST(PlanTakes, NumbersFilesAndSkipsTakenOnes) {
  const auto dir = scratch_dir("plan-numbers");
  auto s = session::Session::make("S", 48000);
  // The four sources set the first file number: numbering starts at the source count plus one,
  // hence the 05 in the paths below.
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(add_source(s, "a.wav", buffer::AudioBuffer{{std::vector<float>(4)}, 48000}, std::nullopt,
                           FileFormat::Wav));
  add_audio(s, "Lead Vox");
  add_audio(s, "Unarmed", false);
  const auto off = add_audio(s, "Off");
  s.tracks[*s.track_index(off)].mut().inactive = true;
  ASSERT_TRUE(s.add_track(track::TrackKind::Midi, mixer::ChannelFormat::for_channels(1), "Midi"));
  add_audio(s, "Gtr/1");
  add_audio(s, "Gtr:1");
  Engine e(std::move(s), {});
  e.set_path((dir / "Song.rirav").native());

  auto plans = plan_takes(e, "/nowhere", 2);
  // Only "Lead Vox", "Gtr/1" and "Gtr:1" are planned. The unarmed track, the inactive one (armed
  // though it is) and the MIDI track get no file.
  ASSERT_EQ(plans.size(), 3u);
  EXPECT_EQ(plans[0].path, dir / "Audio Files/Lead Vox_05.wav");
  // Two names that sanitise alike never share a file.
  EXPECT_EQ(plans[1].path, dir / "Audio Files/Gtr_1_05.wav");
  // No file exists on disk yet, so 06 can only come from comparing with the paths already given
  // out in this same plan.
  EXPECT_EQ(plans[2].path, dir / "Audio Files/Gtr_1_06.wav");

  fs::create_directories(dir / "Audio Files");
  zadoziv::testing::write_text(dir / "Audio Files/Lead Vox_05.wav", "x");
  fs::create_symlink("/nonexistent", dir / "Audio Files/Lead Vox_06.wav");  // a dangling link is taken too
  EXPECT_EQ(plan_takes(e, "/nowhere", 2)[0].path, dir / "Audio Files/Lead Vox_07.wav");
  // Planning creates nothing.
  EXPECT_FALSE(fs::exists(dir / "Audio Files/Lead Vox_07.wav"));

  // A session never saved plans under the fallback folder; numbers go on past a
  // thousand taken files rather than reuse one.
  e.set_path(std::nullopt);
  const auto fallback = scratch_dir("plan-fallback");
  fs::create_directories(fallback / "Audio Files");
  // Fills the numbers 05 to 1006. The width of two is a minimum, so later names grow to three and
  // four digits and the next free one is 1007.
  for (int n = 5; n < 1005 + 2; ++n)
    zadoziv::testing::write_text(fallback / "Audio Files" / fmt::format("Lead Vox_{:02}.wav", n), "");
  EXPECT_EQ(plan_takes(e, fallback, 2)[0].path, fallback / "Audio Files/Lead Vox_1007.wav");
}

// A session with the track "Gtr" (one playlist) at 48 kHz, and a take file.
struct Recorded : ::testing::Test {
  fs::path dir = scratch_dir("takes");
  // Must stay declared above engine: members are initialised in declaration order, and the lambda
  // that builds the engine's session assigns this id.
  ids::TrackId gtr;
  Engine engine{[this] {
    auto s = session::Session::make("S", 48000);
    gtr = add_audio(s, "Gtr");
    return s;
  }(), {}};
};

TEST_F(Recorded, LoopPassesGoToNewPlaylists) {
  write_take(dir / "Gtr_01.wav", 480000, 48000);
  // Taken before the call so that the undo step can be shown to lead back to exactly this state.
  const auto before = engine.snapshot();
  // 480000 frames cut into passes of 192000 make two full passes and a rest of 96000, so three
  // clips come back, in pass order.
  auto ids = add_recording(engine, 1000, {{gtr, (dir / "Gtr_01.wav").native()}}, 192000);
  ASSERT_EQ(ids.size(), 3u);
  const auto& t = *engine.session().track(gtr);
  // The first pass uses the playlist the track already has; each later pass adds one, and the last
  // pass ends up active.
  ASSERT_EQ(t.playlists.size(), 3u);
  EXPECT_EQ(t.playlists[1].name, "Gtr.02");
  EXPECT_EQ(t.playlists[2].name, "Gtr.03");
  EXPECT_EQ(t.active_playlist, 2u);
  const std::int64_t lengths[] = {192000, 192000, 96000};
  for (std::size_t k = 0; k < 3; ++k) {
    ASSERT_EQ(t.playlists[k].clips.size(), 1u);
    const auto& c = t.playlists[k].clips[0];
    EXPECT_EQ(c.id, ids[k]);
    EXPECT_EQ(c.start, 1000);
    EXPECT_EQ(c.length, lengths[k]);
    EXPECT_EQ(c.name, "Gtr_01");
    // The passes are windows into one shared source, not separate files: their offsets are 0,
    // 192000 and 384000, while all of them start at 1000 on the timeline.
    EXPECT_EQ(std::get<clip::AudioContent>(c.content).offset, std::int64_t(k) * 192000);
  }
  ASSERT_EQ(engine.session().sources->size(), 1u);
  EXPECT_FALSE(engine.session().sources->front().unsaved);  // a take at the session rate is a file already
  EXPECT_EQ(engine.session().sources->front().path, (dir / "Gtr_01.wav").native());
  // The whole recording is one undo step, however many passes and playlists it made.
  ASSERT_EQ(engine.undo_history().size(), 1u);
  EXPECT_EQ(engine.undo_history().back().label, "Record");
  EXPECT_EQ(engine.undo_history().back().before, before);
}

TEST_F(Recorded, ShortLastPassIsDropped) {
  write_take(dir / "t.wav", 398400, 48000);
  // 398400 is two passes of 192000 plus 14400 frames, 0.3 s at 48 kHz. That rest gets no clip,
  // whereas the 96000 frames left over in the test above did.
  EXPECT_EQ(add_recording(engine, 0, {{gtr, (dir / "t.wav").native()}}, 192000).size(), 2u);
  write_take(dir / "u.wav", 100, 48000);
  // Without a pass the whole take is one clip.
  auto one = add_recording(engine, 0, {{gtr, (dir / "u.wav").native()}}, std::nullopt);
  ASSERT_EQ(one.size(), 1u);
  // The 100 frames are far shorter than the rest dropped above, yet they are kept: the lower limit
  // applies to loop passes, not to a whole take.
  EXPECT_EQ(engine.session().find_clip(one[0])->clip->length, 100);
}

TEST_F(Recorded, ConvertedTakesAreUnsavedAndFailuresAreMessages) {
  // One second at 44.1 kHz, which must come out as 48000 frames once converted to the session
  // rate.
  write_take(dir / "slow.wav", 44100, 44100);
  write_take(dir / "empty.wav", 0, 48000);
  zadoziv::testing::write_text(dir / "junk.wav", "not audio");
  ASSERT_TRUE(fs::create_directories(dir / "Audio Files"));
  // An id that no track of the session has.
  const ids::TrackId gone{999};
  auto ids = add_recording(engine, 0,
                           {{gtr, (dir / "missing.wav").native()},
                            {gtr, (dir / "junk.wav").native()},
                            {gone, (dir / "slow.wav").native()},
                            {gtr, (dir / "empty.wav").native()},
                            {gtr, (dir / "slow.wav").native()}},
                           std::nullopt);
  // Of the five takes only the last gives a clip. The first two cannot be read and leave a message
  // each, the third has no track and is passed over without one, and the empty one becomes a
  // source but no clip.
  ASSERT_EQ(ids.size(), 1u);
  const auto& srcs = *engine.session().sources;
  ASSERT_EQ(srcs.size(), 2u);  // the empty take and the converted one
  EXPECT_FALSE(srcs[0].unsaved);
  // Converted audio exists only in memory, as the file on disk still has the old rate, so it
  // counts as unsaved.
  EXPECT_TRUE(srcs[1].unsaved);
  EXPECT_EQ(srcs[1].frames, 48000u);
  ASSERT_EQ(engine.messages().size(), 2u);
  EXPECT_TRUE(engine.messages()[0].starts_with((dir / "missing.wav").native() + ": ")) << engine.messages()[0];
  EXPECT_TRUE(engine.messages()[1].starts_with((dir / "junk.wav").native() + ": ")) << engine.messages()[1];

  // Nothing placed: no undo step, but a decoded take still marks the engine modified.
  Engine other(session::Session::make("S", 48000), {});
  // The id comes from the fixture's engine; this session has no tracks at all, so no clip can be
  // placed.
  EXPECT_TRUE(add_recording(other, 0, {{gtr, (dir / "empty.wav").native()}}, std::nullopt).empty());
  EXPECT_TRUE(other.undo_history().empty());
  EXPECT_TRUE(other.modified());
}

TEST_F(Recorded, ATrackWithoutActivePlaylistKeepsTheTake) {
  // Index 7 points past the single playlist, so the track has no active one to record into.
  track_of(engine, gtr).active_playlist = 7;
  write_take(dir / "t.wav", 1000, 48000);
  auto ids = add_recording(engine, 0, {{gtr, (dir / "t.wav").native()}}, std::nullopt);
  ASSERT_EQ(ids.size(), 1u);
  const auto* t = engine.session().track(gtr);
  ASSERT_NE(t->active(), nullptr);
  // The take goes to a fresh playlist, which also becomes the active one. The name continues the
  // numbering after the existing "Gtr".
  EXPECT_EQ(t->active()->name, "Gtr.02");
  ASSERT_EQ(t->active()->clips.size(), 1u);
  EXPECT_EQ(t->active()->clips[0].id, ids[0]);
}

// The punch trim through a stand-in row for the edit command (clips cut to the range on
// every track).
const cmd::CommandSpec kTrimRow[] = {{
    .shortcut = std::nullopt,
    .id = "edit.trim_to_fill_selection",
    .label = "Trim to Selection",
    .menu = {},
    .params = "",
    .available = {},
    .run =
        [](Engine& e, const json::Value& p) -> cmd::Result {
          auto& s = e.session_mut();
          // The ids are gathered first so that no loop is walking the track list while trim_to
          // changes the session.
          std::vector<ids::TrackId> tracks;
          for (const auto& t : s.tracks) tracks.push_back(t->id);
          for (auto t : tracks) edit::trim_to(s, t, p.at("start").get<std::int64_t>(), p.at("end").get<std::int64_t>());
          return json::Value::object();
        },
    .log = false,
    .undo = true,
    .view = false,
}};

TEST(PlaceRecording, PunchTrimsTheNewClips) {
  const auto dir = scratch_dir("takes-punch");
  auto s = session::Session::make("S", 48000);
  const auto gtr = add_audio(s, "Gtr");
  Engine e(std::move(s), kTrimRow);
  write_take(dir / "p.wav", 48000, 48000);
  Recording r{.start = 0, .pass = std::nullopt, .punch = Range{12000, 24000}, .rate = 48000, .takes = {}};
  // The take covers 0 to 48000 and the punch range is 12000 to 24000, so the placed clip is cut at
  // both ends to start at 12000 with length 12000.
  auto ids = place_recording(e, r, {{gtr, (dir / "p.wav").native()}});
  ASSERT_EQ(ids.size(), 1u);
  const auto* c = e.session().find_clip(ids[0])->clip;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->start, 12000);
  EXPECT_EQ(c->length, 12000);
  // The engine ends a merge run at an undo step pushed from outside, so the trim is a
  // step of its own after "Record".
  ASSERT_EQ(e.undo_history().size(), 2u);
  EXPECT_EQ(e.undo_history()[0].label, "Record");
  EXPECT_EQ(e.last_merge_key(), "record");

  // Without the row the trim fails, which is ignored: the clip keeps its length.
  auto s2 = session::Session::make("S", 48000);
  const auto g2 = add_audio(s2, "Gtr");
  // An empty command table, so the trim command cannot be found.
  Engine bare(std::move(s2), {});
  auto kept = place_recording(bare, r, {{g2, (dir / "p.wav").native()}});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(bare.session().find_clip(kept[0])->clip->length, 48000);
}

}  // namespace
}  // namespace zadoziv::io
