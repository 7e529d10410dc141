// H.264 pictures of movies made at test time by ffmpeg with x264: every frame in order,
// after random jumps and as thumbnails, each equal to the RGBA of ffmpeg's own decoded
// planes; the restart rules of the playback decoder; damaged and missing samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <unistd.h>

#include "support/support.hpp"
#include "video/convert.hpp"
#include "video/isobmff/demux.hpp"
#include "video/movie.hpp"

namespace {

namespace fs = std::filesystem;
using zadoziv::VideoError;
using zadoziv::isobmff::source::ByteSource;
using zadoziv::isobmff::source::BytesSource;
using zadoziv::isobmff::source::IoError;
using zadoziv::movie::Movie;
using zadoziv::testing::run;
using zadoziv::testing::shell_quote;

struct Clip {
  const char* name;       // file name with extension
  const char* size;       // picture size
  int frames;
  const char* args;       // ffmpeg output arguments
  std::uint8_t matrix = 2;  // the stream's matrix_coefficients
  bool full_range = false;
};

constexpr const char* kX264 = "-c:v libx264 -preset veryfast -pix_fmt yuv420p ";

const std::vector<Clip>& clips() {
  static const std::vector<Clip> c = {
      {"ibbp.mp4", "128x96", 40, "-x264-params bframes=2:b-pyramid=none:keyint=12:min-keyint=12:scenecut=0"},
      {"pyramid_cavlc.mov", "128x96", 40,
       "-x264-params bframes=3:b-pyramid=normal:ref=4:cabac=0:keyint=16:min-keyint=16:scenecut=0"},
      {"open_gop.mp4", "112x64", 45, "-x264-params open-gop=1:bframes=3:b-pyramid=normal:keyint=10:min-keyint=10:scenecut=0"},
      {"gop250.mp4", "96x64", 300, "-x264-params bframes=3:keyint=250:min-keyint=250:scenecut=0"},
      {"slices_odd.mp4", "98x58", 30, "-x264-params slices=3:bframes=2:keyint=12"},
      {"frag_cavlc.mp4", "80x48", 30,
       "-x264-params cabac=0:bframes=2:keyint=8:min-keyint=8:scenecut=0 -movflags frag_keyframe+empty_moov"},
      {"frag_open_gop.mov", "64x48", 30,
       "-x264-params open-gop=1:bframes=2:keyint=9:min-keyint=9:scenecut=0 -movflags frag_keyframe+empty_moov"},
      {"full_range_709.mp4", "96x64", 12, "-x264-params bframes=2:fullrange=on:colormatrix=bt709", 1, true},
  };
  return c;
}

const Clip& clip(const std::string& name) {
  for (const Clip& c : clips())
    if (name == c.name) return c;
  std::abort();
}

fs::path make(const Clip& c) {
  const fs::path out = zadoziv::testing::fixture_dir("h264-movies") / c.name;
  const auto r = zadoziv::testing::make_fixture(
      out, std::string("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=") + c.size +
               ":rate=25 -frames:v " + std::to_string(c.frames) + " " + kX264 + c.args + " -f " +
               (fs::path(c.name).extension() == ".mov" ? "mov" : "mp4") + " {out}");
  if (r.status != 0) ADD_FAILURE() << r.err;
  return out;
}

// ffmpeg's decoded frames in presentation order (its planes kept beside the movie), as RGBA
// by our own conversion.
std::vector<std::vector<std::uint8_t>> oracle(const Clip& c, const fs::path& file, std::uint32_t w, std::uint32_t h) {
  const fs::path yuv = fs::path(file.string() + ".yuv");
  const auto r = zadoziv::testing::make_fixture(
      yuv, "ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 -i " + shell_quote(file.string()) +
               " -fps_mode passthrough -f rawvideo -pix_fmt " + (c.full_range ? "yuvj420p" : "yuv420p") + " {out}");
  EXPECT_EQ(r.status, 0) << r.err;
  const auto bytes = zadoziv::testing::read_file(yuv);
  const std::size_t cw = w - w / 2, ch = h - h / 2, frame = std::size_t{w} * h + 2 * cw * ch;
  const auto matrix = zadoziv::convert::Matrix::for_code(c.matrix, h, c.full_range);
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t at = 0; at + frame <= bytes.size(); at += frame) {
    const std::span<const std::uint8_t> all(bytes.data() + at, frame);
    out.push_back(zadoziv::convert::planar_to_rgba(w, h, all.subspan(0, std::size_t{w} * h), w,
                                                   all.subspan(std::size_t{w} * h, cw * ch),
                                                   all.subspan(std::size_t{w} * h + cw * ch, cw * ch), cw, 2, 2, matrix));
  }
  return out;
}

std::expected<Movie, VideoError> open_bytes(std::vector<std::uint8_t> bytes) {
  return Movie::open_source(std::make_shared<BytesSource>(std::move(bytes)));
}

// The video track's samples and sync samples, read by the demuxer alone.
zadoziv::isobmff::demux::Track video_track(const std::vector<std::uint8_t>& bytes) {
  const BytesSource src(bytes);
  auto file = zadoziv::isobmff::demux::open(src);
  EXPECT_TRUE(file.has_value());
  for (auto& t : file->tracks)
    if (t.kind == zadoziv::isobmff::demux::MediaKind::Video) return std::move(t);
  ADD_FAILURE() << "no video track";
  return {};
}

#define NEED_FFMPEG() \
  if (!zadoziv::testing::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing"

struct Loaded {
  std::vector<std::uint8_t> bytes;
  std::vector<std::vector<std::uint8_t>> expected;  // RGBA by frame index
};

Loaded load(const Clip& c) {
  Loaded l;
  const fs::path p = make(c);
  l.bytes = zadoziv::testing::read_file(p);
  auto m = open_bytes(l.bytes);
  EXPECT_TRUE(m.has_value());
  if (m) l.expected = oracle(c, p, m->info().width, m->info().height);
  return l;
}

TEST(H264Movie, EveryFrameInOrderEqualsFfmpegAndFeedsEachSampleOnce) {
  NEED_FFMPEG();
  for (const Clip& c : clips()) {
    SCOPED_TRACE(c.name);
    const Loaded l = load(c);
    auto m = open_bytes(l.bytes);
    ASSERT_TRUE(m.has_value()) << m.error().to_string();
    const std::size_t n = m->info().frame_count;
    ASSERT_EQ(n, static_cast<std::size_t>(c.frames));
    ASSERT_EQ(l.expected.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      auto f = m->frame(i);
      ASSERT_TRUE(f.has_value()) << "frame " << i << ": " << f.error().to_string();
      EXPECT_EQ((*f)->index, i);
      EXPECT_DOUBLE_EQ((*f)->time, m->times()[i]);
      ASSERT_EQ((*f)->width, m->info().width);
      ASSERT_EQ((*f)->height, m->info().height);
      ASSERT_TRUE((*f)->rgba == l.expected[i]) << "frame " << i;
    }
    EXPECT_EQ(m->h264_stats().samples_fed, n);
    EXPECT_EQ(m->h264_stats().restarts, 1u);
  }
}

// Playback reuses the storage of pictures the cache drops, but never of one a caller still
// holds.
TEST(H264Movie, HeldFramesKeepTheirPicturesWhileStorageIsReused) {
  NEED_FFMPEG();
  const Loaded l = load(clip("ibbp.mp4"));
  auto m = open_bytes(l.bytes);
  ASSERT_TRUE(m.has_value());
  std::vector<zadoziv::movie::SharedFrame> held;
  for (std::size_t i = 0; i < 40; ++i) {
    auto f = m->frame(i);
    ASSERT_TRUE(f.has_value()) << "frame " << i;
    ASSERT_TRUE((*f)->rgba == l.expected[i]) << "frame " << i;
    if (i % 7 == 0) held.push_back(*f);
  }
  for (const auto& f : held) EXPECT_TRUE(f->rgba == l.expected[f->index]) << "held frame " << f->index;
  auto again = m->frame(3);  // dropped from the cache long ago: decoded afresh
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE((*again)->rgba == l.expected[3]);
}

TEST(H264Movie, RandomJumpsAndLeadingPicturesEqualTheSequentialPass) {
  NEED_FFMPEG();
  for (const char* name : {"open_gop.mp4", "pyramid_cavlc.mov", "frag_open_gop.mov", "gop250.mp4"}) {
    SCOPED_TRACE(name);
    const Loaded l = load(clip(name));
    auto m = open_bytes(l.bytes);
    ASSERT_TRUE(m.has_value());
    const std::size_t n = m->info().frame_count;
    std::mt19937 rng(1234);
    for (int k = 0; k < 40; ++k) {
      // Mostly jumps anywhere, sometimes a short scrub backwards or a step forward.
      std::size_t i = std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
      if (k % 4 == 1 && i > 3) i -= 3;
      auto f = m->frame(i);
      ASSERT_TRUE(f.has_value()) << "frame " << i << ": " << f.error().to_string();
      ASSERT_TRUE((*f)->rgba == l.expected[i]) << "frame " << i;
    }
    // Frames shown before the sync sample that decoding would start from (leading pictures
    // of open groups): each right after a jump to the end.
    const auto track = video_track(l.bytes);
    std::size_t leading = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const std::size_t sync = track.sync_sample_before(m->order()[i]);
      if (m->frame_of_sample()[sync] <= i) continue;
      ++leading;
      ASSERT_TRUE(m->frame(n - 1).has_value());
      auto f = m->frame(i);
      ASSERT_TRUE(f.has_value()) << "frame " << i << ": " << f.error().to_string();
      ASSERT_TRUE((*f)->rgba == l.expected[i]) << "leading frame " << i;
    }
    if (std::string(name).find("open_gop") != std::string::npos) {
      EXPECT_GT(leading, 3u);
    }
  }
}

TEST(H264Movie, RestartsOnlyWhenNeeded) {
  NEED_FFMPEG();
  const Loaded ibbp = load(clip("ibbp.mp4"));  // sync samples every 12
  auto m = open_bytes(ibbp.bytes);
  ASSERT_TRUE(m.has_value());
  const auto& st = m->h264_stats();
  const auto get = [&](std::size_t i) {
    auto f = m->frame(i);
    EXPECT_TRUE(f.has_value() && (*f)->rgba == ibbp.expected[i]) << "frame " << i;
  };
  get(20);
  EXPECT_EQ(st.restarts, 1u);
  get(10);  // backwards: a fresh decoder at the sync sample before frame 10
  EXPECT_EQ(st.restarts, 2u);
  get(11);
  EXPECT_EQ(st.restarts, 2u);
  get(30);  // its sync sample (24) lies ahead of the decoder: start afresh there
  EXPECT_EQ(st.restarts, 3u);
  const auto fed = st.samples_fed;
  get(31);  // the next frames: waiting already, or a sample or two on
  get(32);
  EXPECT_EQ(st.restarts, 3u);
  EXPECT_LE(st.samples_fed - fed, 4u);

  // One group of 250 frames: going forward never restarts, however far.
  const Loaded long_gop = load(clip("gop250.mp4"));
  m = open_bytes(long_gop.bytes);
  ASSERT_TRUE(m.has_value());
  auto f = m->frame(5);
  ASSERT_TRUE(f.has_value());
  f = m->frame(200);
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE((*f)->rgba == long_gop.expected[200]);
  EXPECT_EQ(m->h264_stats().restarts, 1u);
  f = m->frame(280);  // in the second group: restart at its sync sample
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE((*f)->rgba == long_gop.expected[280]);
  EXPECT_EQ(m->h264_stats().restarts, 2u);

  // A frame delivered earlier that has left the picture cache is decoded again.
  m = open_bytes(ibbp.bytes);
  for (std::size_t i = 0; i < 14; ++i) ASSERT_TRUE(m->frame(i).has_value());
  EXPECT_EQ(m->h264_stats().restarts, 1u);
  f = m->frame(0);
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE((*f)->rgba == ibbp.expected[0]);
  EXPECT_EQ(m->h264_stats().restarts, 2u);
  // The last frame (its sync sample lies ahead), then the one before it (gone by).
  ASSERT_TRUE(m->frame(39).has_value());
  EXPECT_EQ(m->h264_stats().restarts, 3u);
  f = m->frame(38);
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE((*f)->rgba == ibbp.expected[38]);
  EXPECT_EQ(m->h264_stats().restarts, 4u);
}

TEST(H264Movie, ThumbnailsComeFromSyncSamplesWithoutTouchingPlayback) {
  NEED_FFMPEG();
  const Loaded l = load(clip("open_gop.mp4"));
  auto m = open_bytes(l.bytes);
  ASSERT_TRUE(m.has_value());
  const auto track = video_track(l.bytes);
  ASSERT_TRUE(m->frame(3).has_value());
  const auto stats = m->h264_stats();
  for (std::size_t i : {0u, 7u, 10u, 14u, 33u, 44u}) {
    SCOPED_TRACE(i);
    const std::size_t sync_frame = m->frame_of_sample()[track.sync_sample_before(m->order()[i])];
    auto t = m->thumbnail_at(40, m->times()[i]);
    ASSERT_TRUE(t.has_value()) << t.error().to_string();
    EXPECT_EQ((*t)->index, sync_frame);
    EXPECT_EQ((*t)->height, 40u);
    EXPECT_EQ((*t)->width, 70u);
    EXPECT_EQ((*t)->rgba, zadoziv::convert::scale_rgba(l.expected[sync_frame], 112, 64, 70, 40));
    EXPECT_EQ(t->get(), m->thumbnail_at(40, m->times()[sync_frame])->get());  // from the cache
  }
  EXPECT_EQ(m->h264_stats().samples_fed, stats.samples_fed);
  EXPECT_EQ(m->h264_stats().restarts, stats.restarts);
  auto f = m->frame(4);  // playback goes on where it stood
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE((*f)->rgba == l.expected[4]);
  EXPECT_EQ(m->h264_stats().restarts, stats.restarts);
}

// The NAL units of one sample (4-byte lengths), as (offset in the file, length).
std::vector<std::pair<std::size_t, std::size_t>> nals(const std::vector<std::uint8_t>& file,
                                                      const zadoziv::isobmff::demux::Sample& s) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t at = s.offset; at + 4 <= s.offset + s.size;) {
    const std::size_t len = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                            std::size_t{file[at + 2]} << 8 | file[at + 3];
    out.emplace_back(at + 4, len);
    at += 4 + len;
  }
  return out;
}

// Turns every slice of a sample into filler data, which the decoder passes over.
void blank_slices(std::vector<std::uint8_t>& file, const zadoziv::isobmff::demux::Sample& s) {
  for (auto [at, len] : nals(file, s))
    if (len > 0 && ((file[at] & 31) == 1 || (file[at] & 31) == 5)) file[at] = 12;
}

// Reads fail for the bytes of one range.
class HoleSource final : public ByteSource {
 public:
  HoleSource(std::vector<std::uint8_t> b, std::uint64_t lo, std::uint64_t hi) : inner_(std::move(b)), lo_(lo), hi_(hi) {}
  std::uint64_t len() const override { return inner_.len(); }
  std::expected<void, IoError> read_at(std::uint64_t offset, std::span<std::uint8_t> dst) const override {
    if (offset < hi_ && offset + dst.size() > lo_) return std::unexpected(IoError{IoError::Kind::Os, 5, "bad sector"});
    return inner_.read_at(offset, dst);
  }

 private:
  BytesSource inner_;
  std::uint64_t lo_, hi_;
};

TEST(H264Movie, DamagedAndMissingSamples) {
  NEED_FFMPEG();
  const Loaded l = load(clip("ibbp.mp4"));  // IDR every 12, I P B B P B B ...
  const auto track = video_track(l.bytes);
  auto m0 = open_bytes(l.bytes);
  ASSERT_TRUE(m0.has_value());
  const auto& order = m0->order();
  const auto& frame_of = m0->frame_of_sample();
  const std::size_t n = order.size();

  struct Case {
    const char* what;
    std::size_t sample;  // damaged sample (decode order)
  };
  // Sample 16 is a reference picture of the second group; sample 14 is a B picture.
  for (const Case& c : {Case{"cut short", 16}, Case{"bit-flipped", 16}, Case{"removed", 14}, Case{"removed", 16}}) {
    SCOPED_TRACE(testing::Message() << c.what << " sample " << c.sample);
    auto bytes = l.bytes;
    const auto& s = track.samples[c.sample];
    const auto units = nals(bytes, s);
    ASSERT_FALSE(units.empty());
    const auto [at, len] = units.back();
    if (std::string(c.what) == "cut short") {
      // The last unit claims more bytes than the sample holds.
      const std::size_t claimed = len + 1000;
      for (int k = 0; k < 4; ++k) bytes[at - 4 + k] = static_cast<std::uint8_t>(claimed >> (24 - 8 * k));
    } else if (std::string(c.what) == "bit-flipped") {
      for (std::size_t k = at + 3; k < at + len; k += 5) bytes[k] ^= 0x24;
    } else {
      blank_slices(bytes, s);
    }
    auto m = open_bytes(bytes);
    ASSERT_TRUE(m.has_value());
    const std::size_t broken = frame_of[c.sample];
    std::size_t failed = 0;
    for (std::size_t i = 0; i < n; ++i) {
      auto f = m->frame(i);
      if (!f) {
        ++failed;
        EXPECT_EQ(f.error().kind(), VideoError::Kind::Decode);
        if (i == broken && std::string(c.what) == "removed") {
          EXPECT_EQ(f.error().to_string(), "could not decode the picture: frame " + std::to_string(i) + " was not produced");
        }
        continue;
      }
      // Frames before the damage, and every frame of the next group, are intact.
      if (i < 12 || i >= 24) {
        EXPECT_TRUE((*f)->rgba == l.expected[i]) << "frame " << i;
      }
    }
    EXPECT_LE(failed, 1u);
    if (std::string(c.what) == "removed") {
      EXPECT_EQ(failed, 1u);
    }
  }

  // In a 250-frame group a lost frame costs a bounded run, not the rest of the track: the
  // request stops once a later frame is out and 32 samples past its own have been fed.
  {
    const Loaded g = load(clip("gop250.mp4"));
    const auto t = video_track(g.bytes);
    auto gm = open_bytes(g.bytes);
    ASSERT_TRUE(gm.has_value());
    std::size_t k = 40;  // a B picture: shown before the sample decoded just ahead of it
    while (gm->frame_of_sample()[k] > gm->frame_of_sample()[k - 1]) ++k;
    const std::size_t lost = gm->frame_of_sample()[k];
    auto bytes = g.bytes;
    blank_slices(bytes, t.samples[k]);
    auto m = open_bytes(bytes);
    for (int round = 1; round <= 2; ++round) {
      auto f = m->frame(lost);
      ASSERT_FALSE(f.has_value());
      EXPECT_EQ(f.error().to_string(), "could not decode the picture: frame " + std::to_string(lost) + " was not produced");
      EXPECT_EQ(m->h264_stats().samples_fed, round * (k + 33));
    }
    auto f = m->frame(lost + 1);
    ASSERT_TRUE(f.has_value()) << f.error().to_string();
    EXPECT_TRUE((*f)->rgba == g.expected[lost + 1]);
  }

  // A sample that cannot be read is skipped: the error names the read failure, later
  // groups still arrive.
  {
    const auto& s = track.samples[15];
    auto m = Movie::open_source(std::make_shared<HoleSource>(l.bytes, s.offset, s.offset + s.size));
    ASSERT_TRUE(m.has_value());
    auto f = m->frame(frame_of[15]);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().to_string(), "could not decode the picture: I/O error: bad sector");
    f = m->frame(30);
    ASSERT_TRUE(f.has_value()) << f.error().to_string();
    EXPECT_TRUE((*f)->rgba == l.expected[30]);
  }

  // The last frame's sample yields nothing: the track ends without it.
  {
    auto bytes = l.bytes;
    const std::size_t last = order[n - 1];
    blank_slices(bytes, track.samples[last]);
    auto m = open_bytes(bytes);
    auto f = m->frame(n - 1);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().to_string(), "could not decode the picture: frame " + std::to_string(n - 1) + " was not produced");
  }

  // A thumbnail whose sync sample yields no picture.
  {
    auto bytes = l.bytes;
    blank_slices(bytes, track.samples[12]);
    auto m = open_bytes(bytes);
    auto t = m->thumbnail_at(90, m->times()[frame_of[12]]);
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().to_string(), "could not decode the picture: no picture decoded");
  }
}

}  // namespace
