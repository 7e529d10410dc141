// The session text report: golden texts for the default session and for a session with
// every kind of line (states, clip kinds, times past the hour and below zero, markers).

#include "files/session_text.hpp"

#include "engine/engine.hpp"
#include "model/session.hpp"

#include <gtest/gtest.h>

namespace zadoziv::inspect {
namespace {

TEST(SessionText, DefaultSession) {
  Engine e(session::Session{}, {});
  EXPECT_EQ(session_text(e),
            "SESSION NAME:\tUntitled\nSAMPLE RATE:\t48000\nBIT DEPTH:\tInt24\nTIMECODE FORMAT:\t30\n"
            "# OF AUDIO TRACKS:\t0\n# OF AUDIO CLIPS:\t0\n# OF AUDIO FILES:\t0\n\n"
            "F I L E S  I N  S E S S I O N\nFilename\tLocation\n"
            "\nT R A C K  L I S T I N G\n"
            "M A R K E R S  L I S T I N G\n#\tLOCATION\tNAME\n");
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
  const std::string want =
      "SESSION NAME:\tRich Song\nSAMPLE RATE:\t44100\nBIT DEPTH:\tFloat32\nTIMECODE FORMAT:\t29.97 Drop\n"
      "# OF AUDIO TRACKS:\t3\n# OF AUDIO CLIPS:\t3\n# OF AUDIO FILES:\t2\n\n"
      "F I L E S  I N  S E S S I O N\nFilename\tLocation\n"
      "Kick\tAudio Files/Kick.wav\nVox take\t/abs/Vox take.wav\n"
      "\nT R A C K  L I S T I N G\n"
      "TRACK NAME:\tVox\nCOMMENTS:\tlead, double-tracked\nSTATE:\t\n"
      "CHANNEL\tEVENT\tCLIP NAME\tSTART TIME\tEND TIME\tDURATION\tSTATE\n"
      "1\t1\tVox_01\t0:02.040\t0:03.129\t0:01.088\tUnmuted\n"
      "1\t2\tVox_02 long\t62:05.000\t63:06.000\t1:01.000\tMuted\n"
      "\n"
      "TRACK NAME:\tAll States\nCOMMENTS:\t\nSTATE:\tInactive Muted Solo\n"
      "CHANNEL\tEVENT\tCLIP NAME\tSTART TIME\tEND TIME\tDURATION\tSTATE\n"
      "\n"
      "TRACK NAME:\tSolo Only\nCOMMENTS:\t\nSTATE:\tSolo\n"
      "CHANNEL\tEVENT\tCLIP NAME\tSTART TIME\tEND TIME\tDURATION\tSTATE\n"
      "\n"
      "TRACK NAME:\tKeys\nCOMMENTS:\t\nSTATE:\t\n"
      "CHANNEL\tEVENT\tCLIP NAME\tSTART TIME\tEND TIME\tDURATION\tSTATE\n"
      "1\t1\tKeys 1\t0:00.000\t0:00.010\t0:00.010\tUnmuted\n"
      "\n"
      "M A R K E R S  L I S T I N G\n#\tLOCATION\tNAME\n"
      "2\t-0:00.100\tBefore\n1\t0:00.000\tIntro\n";  // in marker order, by position
  EXPECT_EQ(session_text(e), want);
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
