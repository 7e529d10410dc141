// The session text report: golden reports, kept as files beside this test and compared
// byte for byte, for the default session, the demo session and a session with every kind
// of line (states, clip kinds, times past the hour and below zero, markers).

#include "files/session_text.hpp"

#include "engine/engine.hpp"
#include "files/demo.hpp"
#include "model/session.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace zadoziv::inspect {
namespace {

// Compares the report with the golden file "golden/{name}.txt". On a difference the
// report is written to the scratch folder, so the two can be compared with diff.
void expect_golden(const std::string& report, const std::string& name) {
  const auto golden = std::filesystem::path(ZADOZIV_FILES_TEST_DIR) / "golden" / (name + ".txt");
  const bool present = std::filesystem::is_regular_file(golden);
  EXPECT_TRUE(present) << golden;
  if (present && report == zadoziv::testing::read_text(golden)) return;
  const auto got = zadoziv::testing::scratch_dir("session-text") / (name + ".txt");
  zadoziv::testing::write_text(got, report);
  ADD_FAILURE() << "the report differs from " << golden.native() << "; it is in " << got.native();
}

TEST(SessionText, DefaultSession) {
  Engine e(session::Session{}, {});
  expect_golden(session_text(e), "default_session");
}

TEST(SessionText, DemoSession) {
  Engine e(demo::cached_demo_session(), {});
  expect_golden(session_text(e), "demo_session");
}

TEST(SessionText, RichSession) {
  auto s = session::Session::make("Rich Song", 44100);
  s.bit_depth = session::BitDepthSetting::Float32;
  s.frame_rate = timecode::FrameRate::Fps29_97Drop;
  auto& srcs = s.sources.mut();
  srcs.push_back(source::Source{.id = ids::SourceId{900}, .name = "Kick", .path = "Audio Files/Kick.wav"});
  srcs.push_back(source::Source{.id = ids::SourceId{901}, .name = "Vox take", .path = "/abs/Vox take.wav"});
  const auto vox = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::for_channels(1), "Vox");
  const auto all = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::for_channels(2), "All States");
  const auto solo = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::for_channels(2), "Solo Only");
  const auto keys = *s.add_track(track::TrackKind::Midi, mixer::ChannelFormat::for_channels(1), "Keys");
  auto& v = s.tracks[*s.track_index(vox)].mut();
  v.comments = "lead, double-tracked";
  clip::Clip a;
  a.id = ids::ClipId{500};
  a.name = "Vox_01";
  a.start = 90000;
  a.length = 48000;
  a.content = clip::AudioContent{ids::SourceId{901}, 0};
  clip::Clip b = a;
  b.id = ids::ClipId{501};
  b.name = "Vox_02 long";
  b.start = 44100LL * 3725;  // past the hour
  b.length = 44100LL * 61 + 22;
  b.muted = true;
  v.playlists[0].clips = {a, b};
  auto& st = s.tracks[*s.track_index(all)].mut();
  st.inactive = true;
  st.mixer.mute = true;
  st.mixer.solo = true;
  s.tracks[*s.track_index(solo)].mut().mixer.solo = true;
  auto& k = s.tracks[*s.track_index(keys)].mut();
  k.playlists[0].clips = {clip::Clip::midi(ids::ClipId{502}, "Keys 1", 0, 441, {})};
  ASSERT_TRUE(s.add_marker("Intro", markers::MarkerKind::Marker, 0, 0));
  ASSERT_TRUE(s.add_marker("Before", markers::MarkerKind::Marker, -4410, -4410));
  Engine e(std::move(s), {});
  expect_golden(session_text(e), "rich_session");  // markers in marker order, by position
}

TEST(SessionText, TimesAtFortyEightKilohertz) {
  auto s = session::Session::make("S", 48000);
  const auto t = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::for_channels(1), "T");
  clip::Clip c;
  c.id = ids::ClipId{77};
  c.name = "c";
  c.start = 90000;
  c.length = 48000;
  c.content = clip::AudioContent{};
  s.tracks[*s.track_index(t)].mut().playlists[0].clips = {c};
  s.tracks[*s.track_index(t)].mut().active_playlist = 0;
  Engine e(std::move(s), {});
  EXPECT_NE(session_text(e).find("1\t1\tc\t0:01.875\t0:02.875\t0:01.000\tUnmuted\n"), std::string::npos);
  // An active playlist that indexes none lists no clips and counts none.
  auto s2 = e.session();
  s2.tracks[0].mut().active_playlist = 9;
  Engine e2(std::move(s2), {});
  EXPECT_NE(session_text(e2).find("# OF AUDIO CLIPS:\t0\n"), std::string::npos);
}

}  // namespace
}  // namespace zadoziv::inspect
