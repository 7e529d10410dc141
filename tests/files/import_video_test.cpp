// Movie import: movies written by ffmpeg (H.264, ProRes and Motion JPEG pictures with AAC,
// PCM or no sound, an audio-only file, a picture the movie reader cannot decode) become a
// video source and picture clip plus an audio track, each half failing on its own.

#include "engine/engine.hpp"
#include "files/import.hpp"
#include "files/import_detail.hpp"
#include "model/session.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>

namespace zadoziv::io {
namespace {

namespace fs = std::filesystem;

fs::path movie(const std::string& name, const std::string& args) {
  const fs::path p = fs::canonical(testing::fixture_dir("import-video")) / name;
  const auto r = testing::make_fixture(p, "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " {out}");
  EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
  return p;
}

const std::string kPicture = "-f lavfi -i testsrc2=size=160x120:rate=25 ";
const std::string kSound = "-f lavfi -i sine=f=440:r=48000 ";

double probed_duration(const fs::path& p) {
  const auto r = testing::run("ffprobe -v error -select_streams v:0 -show_entries stream=duration -of default=nw=1:nk=1 " +
                              testing::shell_quote(p.string()));
  return std::stod(r.out);
}

Engine blank_engine() { return Engine(session::Session::make("S", 48000), {}); }

std::uint64_t u(const json::Value& v) { return v.get<std::uint64_t>(); }

TEST(ImportVideo, PictureAndSound) {
  struct Case {
    const char* name;
    std::string args;
    const char* codec;
    std::uint64_t channels;  // 0: no sound
  };
  const Case cases[] = {
      {"Scene.MOV", kPicture + kSound + "-t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2 -f mov", "h264", 2},
      {"prores.mov", kPicture + kSound + "-t 0.6 -c:v prores_ks -profile:v 2 -c:a pcm_s16le -f mov", "prores", 1},
      {"mjpeg.mov", kPicture + "-t 0.4 -c:v mjpeg -q:v 3 -pix_fmt yuvj420p -f mov", "mjpeg", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = movie(c.name, c.args);
    Engine e = blank_engine();
    const auto r = import_video_bytes(e, p.string(), testing::read_file(p), 4800);
    ASSERT_TRUE(r) << r.error().to_string();
    const session::Session& s = e.session();
    const std::string stem = fs::path(c.name).stem().string();

    const json::Value& v = (*r)["video"];
    EXPECT_EQ(v["info"]["codec"], c.codec);
    EXPECT_TRUE(v["info"]["decodable"].get<bool>());
    const double duration = v["info"]["duration"].get<double>();
    EXPECT_NEAR(duration, probed_duration(p), 0.05);
    EXPECT_EQ(u(v["length"]), std::uint64_t(std::llround(duration * 48000)));
    ASSERT_EQ(s.videos.size(), 1u);
    const source::VideoSource& vs = s.videos[0];
    EXPECT_EQ(vs.id.value, u(v["source"]));
    EXPECT_EQ(vs.name, c.name);
    EXPECT_EQ(vs.path, p.string());
    EXPECT_EQ(vs.width, 160u);
    EXPECT_EQ(vs.height, 120u);
    EXPECT_EQ(vs.codec, c.codec);
    // The new video track sits at the top with the picture clip.
    const track::Track& vt = *s.tracks[0];
    EXPECT_EQ(vt.id.value, u(v["track"]));
    EXPECT_EQ(vt.kind, track::TrackKind::Video);
    EXPECT_EQ(vt.name, stem);
    ASSERT_EQ(vt.active()->clips.size(), 1u);
    const clip::Clip& pc = vt.active()->clips[0];
    EXPECT_EQ(pc.id.value, u(v["clip"]));
    EXPECT_EQ(pc.name, stem);
    EXPECT_EQ(pc.start, 4800);
    EXPECT_EQ(pc.length, std::int64_t(u(v["length"])));
    EXPECT_EQ(std::get<clip::VideoContent>(pc.content), (clip::VideoContent{vs.id, 0}));

    if (c.channels) {
      const json::Value& a = (*r)["audio"];
      EXPECT_TRUE((*r)["audio_error"].is_null());
      EXPECT_EQ(u(a["channels"]), c.channels);
      EXPECT_NEAR(double(u(a["frames"])), duration * 48000, 48000 * 0.05);
      const track::Track* at = s.track(ids::TrackId(u(a["track"])));
      ASSERT_TRUE(at);
      EXPECT_EQ(at->name, stem + " audio");
      EXPECT_EQ(s.sources->at(0).name, stem + " audio");
      EXPECT_EQ(s.sources->at(0).path, p.string());
      // The sound's ids come first.
      EXPECT_LT(u(a["clip"]), vs.id.value);
      EXPECT_EQ(e.messages().size(), 0u);
    } else {
      EXPECT_TRUE((*r)["audio"].is_null());
      EXPECT_EQ((*r)["audio_error"].get<std::string>().rfind(stem + " audio.mp4: ", 0), 0u) << (*r)["audio_error"];
      ASSERT_EQ(e.messages().size(), 1u);
      EXPECT_EQ(e.messages()[0].rfind(stem + ": no usable audio stream (", 0), 0u) << e.messages()[0];
      EXPECT_TRUE(s.sources->empty());
    }
    EXPECT_EQ(r->dump().find(c.channels ? "{\"audio\":{" : "{\"audio\":null,\"audio_error\":"), 0u);
  }
}

TEST(ImportVideo, MovExtensionDecodesAsMp4) {
  const fs::path p = movie("Scene.MOV", kPicture + kSound + "-t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2 -f mov");
  Engine e = blank_engine();
  // Renamed without an extension: the sound is decoded as "Scene audio.mp4" all the same.
  const auto r = import_video_bytes(e, "/elsewhere/Scene", testing::read_file(p), 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(e.session().sources->at(0).name, "Scene audio");
  EXPECT_EQ(e.session().videos[0].name, "Scene");
  EXPECT_EQ(e.session().videos[0].path, "/elsewhere/Scene");  // unresolvable: as passed
}

TEST(ImportVideo, OnlyOneHalf) {
  // Sound without pictures: the audio result, no video and the movie's error.
  const fs::path m4a = movie("voice.m4a", kSound + "-t 0.3 -c:a aac");
  Engine e = blank_engine();
  auto r = import_video_bytes(e, m4a.string(), testing::read_file(m4a), 0);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE((*r)["video"].is_null());
  EXPECT_FALSE((*r)["video_error"].get<std::string>().empty());
  EXPECT_EQ(u((*r)["audio"]["channels"]), 1u);
  EXPECT_TRUE(e.session().videos.empty());
  ASSERT_EQ(e.messages().size(), 1u);
  EXPECT_EQ(e.messages()[0].rfind("voice: imported the audio; no picture (", 0), 0u);
  EXPECT_EQ(r->dump().find("{\"audio\":{"), 0u);
  EXPECT_NE(r->dump().find("\"video\":null,\"video_error\":"), std::string::npos);

  // Pictures the reader cannot decode still get their clip, with a message.
  const fs::path hevc = movie("hevc.mp4", kPicture + "-t 0.2 -c:v libx265 -x265-params log-level=none");
  Engine h = blank_engine();
  r = import_video_bytes(h, hevc.string(), testing::read_file(hevc), 0);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_FALSE((*r)["video"]["info"]["decodable"].get<bool>());
  const std::string detail = (*r)["video"]["info"]["codec_detail"];
  ASSERT_EQ(h.messages().size(), 2u);
  EXPECT_EQ(h.messages()[0], "hevc: " + detail + " pictures cannot be shown yet; the Video track shows the clip only");

  // Neither: the error names both, and the session is as it was.
  Engine n = blank_engine();
  const auto before = n.snapshot();
  const auto bad = import_video_bytes(n, "/x/junk.mp4", std::vector<std::uint8_t>(300, 7), 0);
  ASSERT_FALSE(bad);
  const std::string text = bad.error().to_string();
  EXPECT_EQ(text.rfind("/x/junk.mp4: ", 0), 0u) << text;
  EXPECT_NE(text.find("; no usable audio stream (junk audio.mp4: "), std::string::npos) << text;
  EXPECT_EQ(n.snapshot(), before);
  EXPECT_FALSE(n.modified());
}

TEST(ImportVideo, WhichVideoTrack) {
  const fs::path p = movie("mjpeg.mov", kPicture + "-t 0.4 -c:v mjpeg -q:v 3 -pix_fmt yuvj420p -f mov");
  const auto bytes = testing::read_file(p);
  Engine e = blank_engine();
  auto first = import_video_bytes(e, p.string(), bytes, 0);
  ASSERT_TRUE(first);
  const std::int64_t len = std::int64_t(u((*first)["video"]["length"]));
  // Right after the first clip the first video track is free.
  auto second = import_video_bytes(e, p.string(), bytes, len);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["video"]["track"], (*first)["video"]["track"]);
  // Over it, a new video track goes to the top.
  auto third = import_video_bytes(e, p.string(), bytes, len - 1);
  ASSERT_TRUE(third);
  EXPECT_NE((*third)["video"]["track"], (*first)["video"]["track"]);
  EXPECT_EQ(e.session().tracks[0]->id.value, u((*third)["video"]["track"]));
  EXPECT_EQ(e.session().tracks[0]->name, "mjpeg 1");
  // Only the first video track is considered, and one whose active playlist indexes
  // none counts as taken.
  e.session_mut().tracks[0].mut().active_playlist = 5;
  auto fourth = import_video_bytes(e, p.string(), bytes, 100 * len);
  ASSERT_TRUE(fourth);
  EXPECT_EQ(e.session().tracks.size(), 3u);
  EXPECT_EQ(e.session().tracks[0]->id.value, u((*fourth)["video"]["track"]));
  EXPECT_EQ(e.session().tracks[0]->active()->clips.size(), 1u);
}

TEST(ImportVideo, PictureClipLength) {
  EXPECT_EQ(picture_clip_length(60.0, 48000), 2880000);
  EXPECT_EQ(picture_clip_length(72 * 3600.0, 48000), 8294400000);  // held at 48 hours
  EXPECT_EQ(picture_clip_length(1.5 / 48000, 48000), 2);
  EXPECT_EQ(picture_clip_length(0.0, 48000), 1);
  EXPECT_EQ(picture_clip_length(-3.0, 48000), 1);
  EXPECT_EQ(picture_clip_length(std::nan(""), 48000), 1);
  EXPECT_EQ(picture_clip_length(INFINITY, 48000), 1);
  EXPECT_EQ(picture_clip_length(1e300, 48000), 8294400000);
}

}  // namespace
}  // namespace zadoziv::io
