// Trim and VCA automation through a table holding their rows, and commit and bounce
// against an independent decode by sox.

#include "audio-io/cache.hpp"
#include "commands/params.hpp"
#include "commands/table.hpp"
#include "commands/track_trim.hpp"
#include "files/source.hpp"
#include "support/cmd_harness.hpp"
#include "support/support.hpp"
#include "track_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>

namespace zadoziv::track_test {
namespace {

using automation::AutoParam;
using automation::AutomationPoint;
using zadoziv::track::TrackKind;

// The four handlers' rows (three as their own table will list them) on top of the
// whole command table, so that undo and the journal behave as for every command.
cmd::CommandTable trim_table() {
  // Built once, on the first call, and kept for the rest of the run, so the rows outlive every
  // table that is made from them.
  static const std::vector<cmd::CommandSpec> rows = [] {
    // Starting from a copy of the full table keeps the other commands available;
    // track.clear_trim_automation, used further down, is not added here and comes from it.
    std::vector<cmd::CommandSpec> out(cmd::command_specs().begin(), cmd::command_specs().end());
    using namespace cmd;
    out.push_back({.id = "track.trim_automation_write", .label = "Write Trim Automation",
                   .params = "{tracks?, start?, end?, db}", .available = has_selection,
                   .run = track_ops::trim_write, .log = true, .undo = true});
    out.push_back({.id = "track.coalesce_trim", .label = "Coalesce Trim Automation", .params = "{tracks?}",
                   .available = has_selection, .run = track_ops::coalesce_trim, .log = true, .undo = true});
    // This row asks for tracks where the two trim rows ask for a selection. Like them it sets log
    // and undo, which the test that counts undo steps depends on.
    out.push_back({.id = "track.coalesce_vca", .label = "Coalesce VCA Controller Automation",
                   .params = "{tracks?}", .available = has_tracks, .run = track_ops::coalesce_vca,
                   .log = true, .undo = true});
    return out;
  }();
  return rows;
}

// One VCA, V, followed by two mono audio tracks assigned to it. Just the static levels are set; no
// volume lane is written, so tests add the lanes they need.
session::Session vca_session(float member_db, float vca_db) {
  session::Session s = session::Session::make("V", 48000);
  const auto vca = *s.add_track(TrackKind::Vca, mixer::ChannelFormat::Kind::Mono, "V");
  for (const char* n : {"M1", "M2"}) {
    const auto t = *s.add_track(TrackKind::Audio, mixer::ChannelFormat::Kind::Mono, n);
    s.tracks[*s.track_index(t)].mut().mixer.vca = vca;
    s.tracks[*s.track_index(t)].mut().mixer.volume_db = member_db;
  }
  s.tracks[*s.track_index(vca)].mut().mixer.volume_db = vca_db;
  return s;
}

// A track without a volume lane gives an empty list, the same as a lane without points. Tests that
// care about the difference ask for the lane itself.
std::vector<AutomationPoint> volume_points(const Engine& e, std::string_view name) {
  const auto* lane = track_of(e, name).lane(AutoParam::volume());
  return lane ? *lane->points : std::vector<AutomationPoint>{};
}

TEST(TrackVcaCoalesce, LevelsAndLanes) {
  {  // -6 under -4 gives -10, no lane; the VCA ends at 0 dB.
    Engine e(vca_session(-6.0f, -4.0f), trim_table());
    const Value r = ok(e, "track.coalesce_vca");
    EXPECT_EQ(r, (Value{{"coalesced", Value::array({{{"members", Value::array({id_of(e, "M1").value,
                                                                               id_of(e, "M2").value})},
                                                     {"vca", id_of(e, "V").value}}})}}));
    EXPECT_EQ(track_of(e, "M1").mixer.volume_db, -10.0f);
    // With no automation on either side the sum goes into the static level, and no lane is made
    // for it.
    EXPECT_FALSE(track_of(e, "M1").lane(AutoParam::volume()));
    // The VCA has to go back to 0: its -4 is now part of the members' levels and would otherwise
    // count twice.
    EXPECT_EQ(track_of(e, "V").mixer.volume_db, 0.0f);
  }
  {  // The three-point lane: the VCA lane (0, -10), (48000, 0); M2 has a point at 24000.
    // The static -7 is a decoy. Where the VCA has a lane, the lane counts instead, so M1 starts at
    // 0 - 10 = -10 and not at -17.
    session::Session s = vca_session(0.0f, -7.0f);
    auto& v = track_mut(s, "V").lane_mut(AutoParam::volume());
    v.set_point(0, -10.0f);
    v.set_point(48000, 0.0f);
    track_mut(s, "M2").lane_mut(AutoParam::volume()).set_point(24000, -3.0f);
    Engine e(std::move(s), trim_table());
    // V is listed twice and M1 is no VCA, yet the sums below contain the VCA's level just once.
    ok(e, "track.coalesce_vca", {{"tracks", Value::array({"V", "M1", "V"})}});
    EXPECT_EQ(volume_points(e, "M1"), (std::vector<AutomationPoint>{{0, -10.0f}, {48000, 0.0f}}));
    // The points of both lanes are merged and each is summed there. M2 holds -3 throughout, and
    // the VCA is halfway between -10 and 0 at 24000, so the results are -13, -5 - 3 = -8 and -3.
    EXPECT_EQ(volume_points(e, "M2"), (std::vector<AutomationPoint>{{0, -13.0f}, {24000, -8.0f}, {48000, -3.0f}}));
    EXPECT_FALSE(track_of(e, "V").lane(AutoParam::volume()));
    // Both members and the VCA change in a single undo step.
    EXPECT_EQ(e.undo_history().size(), 1u);
  }
  {  // Sums are clamped by the lane.
    session::Session s = vca_session(0.0f, 0.0f);
    track_mut(s, "V").lane_mut(AutoParam::volume()).set_point(0, 10.0f);
    track_mut(s, "M1").lane_mut(AutoParam::volume()).set_point(0, 5.0f);
    track_mut(s, "M2").lane_mut(AutoParam::volume()).set_point(0, -140.0f);
    track_mut(s, "V").lane_mut(AutoParam::volume()).set_point(10, -10.0f);
    Engine e(std::move(s), trim_table());
    ok(e, "track.coalesce_vca");
    // 10 + 5 would be 15, above the lane's upper limit, so 12 is stored. For M2 the point at 10
    // would be -140 - 10 = -150 and stops at -144.
    EXPECT_EQ(volume_points(e, "M1")[0].value, 12.0f);
    EXPECT_EQ(volume_points(e, "M2")[1].value, -144.0f);
  }
  Engine e(vca_session(0.0f, 0.0f), trim_table());
  refused(e, "track.coalesce_vca", {{"tracks", Value::array({"M1"})}}, "select a VCA master");
  Engine none(session::Session::make("N", 48000), trim_table());
  // An empty list in a session without tracks ends in the same refusal as a list without a VCA.
  refused(none, "track.coalesce_vca", {{"tracks", Value::array()}}, "select a VCA master");
}

TEST(TrackTrim, WriteClearAndCoalesce) {
  Engine e(track_session(), trim_table());
  // The requested 30 is limited to 24, and the answer reports the limited value, not the requested
  // one.
  EXPECT_EQ(ok(e, "track.trim_automation_write", {{"start", 0}, {"end", 1000}, {"db", 30}}),
            (Value{{"db", 24.0}}));
  const auto* trim = track_of(e, "Gtr").lane(cmd::track_ops::trim_param());
  ASSERT_TRUE(trim);
  // The value is held up to and including the end. The extra point at 1001 drops the trim to 0
  // right behind the range; without it 24 would carry on past the end.
  EXPECT_EQ(*trim->points, (std::vector<AutomationPoint>{{0, 24.0f}, {1000, 24.0f}, {1001, 0.0f}}));
  refused(e, "track.trim_automation_write", {{"start", 0}, {"end", 1000}, {"db", "3"}}, "`db` required");
  refused(e, "track.trim_automation_write", {{"start", 0}, {"end", 1000}}, "`db` required");
  // Here the range is incomplete and the level is a text as well. The range is checked first, so
  // its message is the one returned.
  refused(e, "track.trim_automation_write", {{"start", 5}, {"db", "3"}}, "the selection is empty");

  // Coalescing: volume (0, -3), (48000, 0) plus trim (0, -6), (1000, -6), (1001, 0).
  ok(e, "track.clear_trim_automation");
  // The earlier trim of 24 was cleared just before, so the sums below contain the new -6 alone.
  ok(e, "track.trim_automation_write", {{"start", 0}, {"end", 1000}, {"db", -6}});
  EXPECT_EQ(ok(e, "track.coalesce_trim"), (Value{{"tracks", 1}}));
  EXPECT_FALSE(track_of(e, "Gtr").lane(cmd::track_ops::trim_param()));
  const auto points = volume_points(e, "Gtr");
  // Two volume points and three trim points share position 0, which leaves 0, 1000, 1001 and
  // 48000.
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(points[0], (AutomationPoint{0, -9.0f}));
  EXPECT_EQ(points[1].at, 1000);
  // The volume rises from -3 to 0 over 48000, so at 1000 it stands at -2.9375; with the trim of -6
  // that makes -8.9375.
  EXPECT_FLOAT_EQ(points[1].value, -3.0f + 3.0f * 1000 / 48000 - 6.0f);
  EXPECT_EQ(points[3], (AutomationPoint{48000, 0.0f}));

  // An empty trim lane is removed and not counted; clearing counts tracks that lost lanes.
  session::Session s = track_session();
  // Asking for a writable lane is enough to create it, so Kick and Shaker now have trim lanes
  // without points.
  track_mut(s, "Kick").lane_mut(cmd::track_ops::trim_param());
  track_mut(s, "Shaker").lane_mut(cmd::track_ops::trim_param());
  Engine f(std::move(s), trim_table());
  EXPECT_EQ(ok(f, "track.coalesce_trim", {{"track", "Kick"}}), (Value{{"tracks", 0}}));
  EXPECT_FALSE(track_of(f, "Kick").lane(cmd::track_ops::trim_param()));
  // Shaker is listed twice but loses its lane once, Gtr never had one in this session, and Kick's
  // went with the call before: the count is 1.
  EXPECT_EQ(ok(f, "track.clear_trim_automation", {{"tracks", Value::array({"Shaker", "Shaker", "Gtr", "Kick"})}}),
            (Value{{"tracks", 1}}));
  EXPECT_TRUE(track_of(f, "Shaker").automation.empty());
}

// --- Commit against sox ----------------------------------------------------------------

TEST(TrackCommit, MatchesAnIndependentDecode) {
  if (!testing::have_tool("sox")) GTEST_SKIP() << "sox missing";
  const auto dir = testing::scratch_dir("track_commit");
  const std::string wav = (dir / "tone.wav").string();
  const std::string raw = (dir / "tone.f32").string();
  // A quarter of a second at 48000 gives 12000 frames. The two channels carry different tones, so
  // swapped channels would show up in the comparison.
  ASSERT_EQ(testing::run(fmt::format("sox -n -r 48000 -c 2 -b 24 {} synth 0.25 sine 440 sine 660 gain -6",
                                     testing::shell_quote(wav))).status, 0);
  ASSERT_EQ(testing::run(fmt::format("sox {} -t f32 -e floating-point {}", testing::shell_quote(wav),
                                     testing::shell_quote(raw))).status, 0);
  const std::string bytes = testing::read_text(raw);
  // The raw file is bare interleaved floats: its size over 4 gives the samples, and half of those
  // are the frames.
  std::vector<float> want(bytes.size() / sizeof(float));
  std::memcpy(want.data(), bytes.data(), want.size() * sizeof(float));
  const std::size_t frames = want.size() / 2;
  ASSERT_EQ(frames, 12000u);

  session::Session s = session::Session::make("C", 48000);
  const auto gtr = *s.add_track(TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, "Gtr");
  const auto midi = *s.add_track(TrackKind::Midi, mixer::ChannelFormat::Kind::Mono, "Notes");
  io::DecodeCache cache;
  // The program's own decoder reads the same file, so its path through decode, session and commit
  // is measured against the samples sox wrote.
  auto decoded = io::decode_file(cache, wav, 48000);
  ASSERT_TRUE(decoded) << decoded.error();
  const auto src = *io::add_source(s, "tone.wav", (*decoded)->copy(), wav, FileFormat::Wav);
  clip::Clip c;
  // The clip is built by hand, so its id has to come from the session's counter to stay unique.
  c.id = ids::ClipId(*ids::allocate(s.next_id));
  c.name = "tone";
  c.length = static_cast<std::int64_t>(frames);
  c.content = clip::AudioContent{src, 0};
  s.tracks[*s.track_index(gtr)].mut().active_mut()->clips.push_back(c);
  Engine e = engine(std::move(s));

  // A MIDI track has nothing to bounce here. The call succeeds with an empty list and leaves no
  // undo step, as nothing changed.
  EXPECT_EQ(ok(e, "track.bounce", {{"track", "Notes"}}), (Value{{"tracks", Value::array()}}));
  EXPECT_TRUE(e.undo_history().empty());
  // The MIDI track in the list is passed over without failing the call, so one new track comes
  // back for two names.
  const Value r = ok(e, "track.commit", {{"tracks", Value::array({gtr.value, midi.value})}});
  ASSERT_EQ(r["tracks"].size(), 1u);
  const auto& made = *e.session().track(ids::TrackId(r["tracks"][0].get<std::uint64_t>()));
  EXPECT_EQ(made.name, "Gtr.cm");
  EXPECT_EQ(*e.session().track_index(made.id), *e.session().track_index(gtr) + 1);
  // The source is kept but hidden and made inactive, with the committed track in the row right
  // below it.
  EXPECT_TRUE(track_of(e, "Gtr").hidden && track_of(e, "Gtr").inactive);
  ASSERT_EQ(made.active()->clips.size(), 1u);
  const clip::Clip& out = made.active()->clips[0];
  // The result runs 96000 samples, two seconds at this rate, past the clip: 12000 + 96000 =
  // 108000.
  EXPECT_EQ(out.length, static_cast<std::int64_t>(frames + 96000));
  const auto audio = e.session().pool.get(std::get<clip::AudioContent>(out.content).source)->copy();
  ASSERT_EQ(audio.channels.size(), 2u);
  double worst = 0.0;
  for (std::size_t ch = 0; ch < 2; ++ch) {
    ASSERT_EQ(audio.channels[ch].size(), frames + 96000);
    // The reference is interleaved and the result is stored per channel, so frame i of channel ch
    // is at i * 2 + ch. The extra samples have no reference and are measured against silence.
    for (std::size_t i = 0; i < frames; ++i)
      worst = std::max(worst, double(std::abs(audio.channels[ch][i] - want[i * 2 + ch])));
    for (std::size_t i = frames; i < frames + 96000; ++i) worst = std::max(worst, double(std::abs(audio.channels[ch][i])));
  }
  // One step of a 24-bit sample is about 1.2e-7, so the limit allows for rounding but not for a
  // change in level.
  EXPECT_LE(worst, 1e-6);
  // Committing again names the track Gtr.cm 1, its clip Gtr.cm.
  const Value again = ok(e, "track.commit", {{"track", "Gtr"}});
  const auto& second = *e.session().track(ids::TrackId(again["tracks"][0].get<std::uint64_t>()));
  EXPECT_EQ(second.name, "Gtr.cm 1");
  EXPECT_EQ(second.active()->clips[0].name, "Gtr.cm");

  refused(e, "track.bounce", {{"track", 4242}}, "no track with id 4242", "track.commit");
}

TEST(TrackCommit, AFailureFailsTheWholeCommand) {
  // No length bounds a commit now (it goes a block at a time into the audio cache), but a
  // cache with no room left fails B's: A's commit, made first, goes with it.
  session::Session s = session::Session::make("C", 48000);
  const auto a = *s.add_track(TrackKind::Audio, mixer::ChannelFormat::Kind::Mono, "A");
  const auto b = *s.add_track(TrackKind::Audio, mixer::ChannelFormat::Kind::Mono, "B");
  const ids::SourceId src = *io::add_source(s, "x", buffer::AudioBuffer{{std::vector<float>(100, 0.5f)}, 48000},
                                            std::nullopt, FileFormat::Wav);
  // A is as long as its source, 100 samples, while B's clip asks for 300 million, so the two
  // differ greatly in the room they need.
  for (auto [t, len] : {std::pair{a, std::int64_t{100}}, std::pair{b, std::int64_t{300'000'000}}}) {
    clip::Clip c;
    c.id = ids::ClipId(*ids::allocate(s.next_id));
    c.name = "c";
    c.length = len;
    c.content = clip::AudioContent{src, 0};
    s.tracks[*s.track_index(t)].mut().active_mut()->clips.push_back(c);
  }
  Engine e = engine(std::move(s));
  audio_cache::set_folder(testing::scratch_dir("track_commit") / "cache");
  // The budget is shared by the whole process, so the old value is saved and put back right after
  // the call, before the first assertion that could leave the test early with the cache still
  // full.
  const std::uint64_t budget = audio_cache::budget();
  // A budget equal to what is already used leaves no room at all.
  audio_cache::set_budget(audio_cache::used());
  // Taken after the setup and right before the call, so the comparison at the end covers what the
  // command did and nothing else.
  const testing::EngineMirror before = testing::mirror(e);
  const auto r = e.execute("track.commit", Value{{"tracks", Value::array({"A", "B"})}});
  audio_cache::set_budget(budget);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("the audio cache is full"), std::string::npos) << r.error().to_string();
  testing::expect_kept(before, testing::mirror(e));
}

}  // namespace
}  // namespace zadoziv::track_test
