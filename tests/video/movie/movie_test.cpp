// The movie object on movies made at test time by ffmpeg: the description against
// ffprobe, pictures against ffmpeg's own decoding, the caches, thumbnails and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <unistd.h>

#include "support/support.hpp"
#include "video/movie.hpp"

namespace {

namespace fs = std::filesystem;
using zadoziv::VideoError;
using zadoziv::isobmff::source::BytesSource;
using zadoziv::isobmff::source::FileSource;
using zadoziv::movie::Movie;
using zadoziv::testing::run;
using zadoziv::testing::shell_quote;

// One generated test movie. The name is also the lookup key for `make`, and its extension tells
// ffmpeg which container to write. The args go into the shell command unquoted, so they must hold
// nothing the shell would interpret.
struct Clip {
  std::string name;  // file name with extension
  std::string args;  // ffmpeg arguments between "-y" and the output
};

// The tests depend on details of these entries: `many.mov` needs its 14 frames to overflow the
// picture cache, `hq.mov` must last 3/25 = 0.12 s, and the sizes and aspect ratios feed the
// expected thumbnail sizes. `InfoAgreesWithFfprobe` walks the whole table, so a new entry is
// checked there without further code.
const std::vector<Clip>& clips() {
  static const std::vector<Clip> c = {
      {"hq.mov", "-f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 3 -c:v prores_ks -profile:v 3"},
      {"p4444_alpha.mov",
       "-f lavfi -i testsrc2=size=320x180:rate=24,format=rgba -frames:v 2 -c:v prores_ks -profile:v 4 -pix_fmt yuva444p10le"},
      {"many.mov", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 14 -c:v prores_ks -profile:v 0"},
      {"hd.mov", "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 1 -c:v prores_ks -profile:v 0"},
      {"sar32.mov", "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 -vf setsar=32/27 -frames:v 2 -c:v prores_ks -profile:v 0"},
      {"sar8.mov", "-f lavfi -i testsrc2=size=720x480:rate=25 -vf setsar=8/9 -frames:v 1 -c:v prores_ks -profile:v 1"},
      {"odd.mov", "-f lavfi -i testsrc2=size=1000x563:rate=50 -frames:v 2 -c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le"},
      {"mjpeg.mov", "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 3 -c:v mjpeg -q:v 2 -pix_fmt yuvj422p"},
      {"mjpa.mov", "-f lavfi -i testsrc2=size=400x226:rate=25 -frames:v 2 -c:v mjpeg -tag:v mjpa -q:v 2 -pix_fmt yuvj444p"},
      {"mjpeg420.mov",
       "-f lavfi -i testsrc2=size=322x180:rate=25,gblur=sigma=1.5 -frames:v 2 -c:v mjpeg -q:v 2 -pix_fmt yuvj420p"},
      {"h264.mp4",
       "-f lavfi -i testsrc2=size=320x240:rate=30000/1001 -f lavfi -i sine=frequency=440:sample_rate=48000 "
       "-frames:v 10 -c:v libx264 -profile:v high -bf 2 -c:a aac -shortest"},
      {"h264_frag.mp4",
       "-f lavfi -i testsrc2=size=256x144:rate=24 -frames:v 8 -c:v libx264 -profile:v main -g 4 "
       "-movflags frag_keyframe+empty_moov"},
      {"h264_hi10.mp4", "-f lavfi -i testsrc2=size=128x96:rate=25 -frames:v 2 -c:v libx264 -pix_fmt yuv420p10le"},
      {"hevc.mp4", "-f lavfi -i testsrc2=size=128x96:rate=25 -frames:v 2 -c:v libx265 -x265-params log-level=none"},
      {"audio.m4a", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.2 -c:a aac"},
  };
  return c;
}

// Returns the path of a clip, encoding it on first use. An unknown name or a failed ffmpeg run
// gives an empty path, which callers can test with `empty()`.
fs::path make(const std::string& name) {
  const fs::path dir = zadoziv::testing::fixture_dir("movie-corpus");
  const fs::path out = dir / name;
  // An existing file is taken as it is, without comparing it to the args. After changing a clip's
  // args, rename the clip or delete the old file, or the tests keep using the earlier encoding.
  if (fs::exists(out)) return out;
  for (const Clip& c : clips()) {
    if (c.name != name) continue;
    // The process id keeps two test processes that build the same clip from writing into one file.
    // The clip name stays at the end because ffmpeg picks the container from the extension.
    const fs::path tmp = dir / (std::to_string(::getpid()) + ".tmp." + name);
    auto r = run("ffmpeg -nostdin -hide_banner -loglevel error -y " + c.args + " " + shell_quote(tmp.string()));
    if (r.status != 0) return {};
    // The finished file gets its real name only now, so the `exists` test above cannot pick up a
    // half-written movie. Both paths are in one directory, which keeps this a plain rename.
    fs::rename(tmp, out);
    return out;
  }
  return {};
}

// Turns a failure to open the file into a `VideoError` of the not-readable kind, so tests see one
// error type whether the file or the movie inside it is at fault.
std::expected<Movie, VideoError> open_file(const fs::path& p) {
  auto src = FileSource::open(p);
  if (!src) return std::unexpected(VideoError::not_readable(src.error().to_string()));
  return Movie::open_source(*src);
}

// Opens a movie held in memory, for tests that patch bytes. Passing a named vector copies it, so
// the caller can go on patching its own.
std::expected<Movie, VideoError> open_bytes(std::vector<std::uint8_t> bytes) {
  return Movie::open_source(std::make_shared<BytesSource>(std::move(bytes)));
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave only the helper and the test body would run on.
#define NEED_FFMPEG() \
  if (!zadoziv::testing::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing"

// Reads the forms ffprobe uses for rates and aspect ratios: "30000/1001" gives about 29.97, "8:9"
// about 0.889, and a plain "25" gives 25. A zero denominator, as in "0/0", gives 0 instead of a
// division by zero.
double ratio(const std::string& s) {
  const auto slash = s.find_first_of("/:");
  if (slash == std::string::npos) return std::stod(s);
  const double d = std::stod(s.substr(slash + 1));
  return d == 0 ? 0 : std::stod(s.substr(0, slash)) / d;
}

// Asks ffprobe about the first video stream and returns its key=value lines as a map. `nw=1`
// leaves out the section header and footer lines. A key that was not printed is absent, and
// looking it up with `[]` yields an empty string.
std::map<std::string, std::string> probe(const fs::path& p) {
  auto r = run("ffprobe -v error -select_streams v:0 -show_entries "
               "stream=width,height,sample_aspect_ratio,start_time,duration,r_frame_rate,nb_frames -of default=nw=1 " +
               shell_quote(p.string()));
  std::map<std::string, std::string> m;
  std::size_t at = 0;
  while (at < r.out.size()) {
    const auto nl = r.out.find('\n', at);
    const std::string line = r.out.substr(at, nl - at);
    const auto eq = line.find('=');
    if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    // A last line without a newline has `nl` at npos. `substr` then cuts at the end of the text,
    // and `at` is set to the size to end the loop.
    at = nl == std::string::npos ? r.out.size() : nl + 1;
  }
  return m;
}

TEST(Movie, InfoAgreesWithFfprobe) {
  NEED_FFMPEG();
  for (const Clip& c : clips()) {
    // This clip has no video track, so it cannot be opened as a movie; `OpeningErrors` uses it for
    // that.
    if (c.name == "audio.m4a") continue;
    SCOPED_TRACE(c.name);
    const fs::path p = make(c.name);
    ASSERT_FALSE(p.empty());
    auto movie = open_file(p);
    ASSERT_TRUE(movie.has_value()) << movie.error().to_string();
    const auto& info = movie->info();
    auto pr = probe(p);
    EXPECT_EQ(info.width, std::stoul(pr["width"]));
    EXPECT_EQ(info.height, std::stoul(pr["height"]));
    const double sar = pr["sample_aspect_ratio"].empty() || pr["sample_aspect_ratio"] == "N/A" ? 1.0 : ratio(pr["sample_aspect_ratio"]);
    // ffprobe may report an unknown aspect as "0:1", which `ratio` turns into 0. The movie is
    // expected to say 1.0, square pixels, in that case.
    EXPECT_NEAR(info.pixel_aspect, sar == 0 ? 1.0 : sar, 1e-9);
    EXPECT_NEAR(info.frame_rate, ratio(pr["r_frame_rate"]), 1e-6);
    // ffprobe prints N/A where the container gives no value. Such a field is skipped, since
    // `stoul` and `stod` throw on that text.
    if (pr["nb_frames"] != "N/A") {
      EXPECT_EQ(info.frame_count, std::stoul(pr["nb_frames"]));
    }
    if (pr["duration"] != "N/A") {
      // The movie's timeline starts at 0 (or at an earlier, negative first frame), so a
      // positive start time counts into the duration.
      const double start = pr["start_time"] == "N/A" ? 0.0 : std::max(0.0, std::stod(pr["start_time"]));
      EXPECT_NEAR(info.duration, std::stod(pr["duration"]) + start, 1e-5);
    }
    std::printf("%-16s %s\n", c.name.c_str(), zadoziv::movie::to_json(info).c_str());
  }
}

TEST(Movie, DescriptionOfCodecs) {
  NEED_FFMPEG();
  // Expected description of one clip. `quicktime` is true for the .mov clips and false for the
  // .mp4 ones, and `decodable` decides whether the error branch below runs.
  struct Want {
    std::string file, codec, detail;
    bool decodable, audio, quicktime;
  };
  for (const Want& w : {Want{"hq.mov", "prores", "Apple ProRes 422 HQ", true, false, true},
                        Want{"p4444_alpha.mov", "prores", "Apple ProRes 4444", true, false, true},
                        Want{"sar8.mov", "prores", "Apple ProRes 422 LT", true, false, true},
                        Want{"mjpeg.mov", "mjpeg", "Motion JPEG", true, false, true},
                        Want{"mjpa.mov", "mjpeg", "Motion JPEG", true, false, true},
                        Want{"h264.mp4", "h264", "H.264 High", true, true, false},
                        Want{"h264_frag.mp4", "h264", "H.264 Main", true, false, false},
                        Want{"h264_hi10.mp4", "h264", "H.264 High 10", false, false, false},
                        Want{"hevc.mp4", "hevc", "HEVC", false, false, false}}) {
    SCOPED_TRACE(w.file);
    const fs::path p = make(w.file);
    ASSERT_FALSE(p.empty());
    auto movie = open_file(p);
    ASSERT_TRUE(movie.has_value()) << movie.error().to_string();
    const auto& info = movie->info();
    EXPECT_EQ(info.codec, w.codec);
    EXPECT_EQ(info.codec_detail, w.detail);
    EXPECT_EQ(info.decodable, w.decodable);
    EXPECT_EQ(info.has_audio, w.audio);
    EXPECT_EQ(info.quicktime, w.quicktime);
    // A movie whose codec cannot be decoded still opens and describes itself; the error comes only
    // when a picture is asked for. The full text is compared, so rewording the message means
    // changing it here too.
    if (!w.decodable) {
      auto f = movie->frame(0);
      ASSERT_FALSE(f.has_value());
      EXPECT_EQ(f.error().kind(), VideoError::Kind::Unsupported);
      const std::string want = w.codec == "hevc"
                                   ? "unsupported: hevc pictures are not supported yet (H.264, ProRes and Motion JPEG are)"
                                   : "unsupported: H.264 High 10 (only 8-bit 4:2:0 H.264 is supported)";
      EXPECT_EQ(f.error().to_string(), want);
    }
  }
  // H.264 pictures and thumbnails are decoded (checked against ffmpeg in h264_movie_test).
  auto h = open_file(make("h264.mp4"));
  ASSERT_TRUE(h.has_value());
  EXPECT_TRUE(h->frame(0).has_value());
  // Ten frames at 30000/1001 per second last about 0.33 s, so 0.1 s is well inside the movie.
  EXPECT_TRUE(h->thumbnail_at(90, 0.1).has_value());

  const std::string json = zadoziv::movie::to_json(open_file(make("hq.mov"))->info());
  // Compares the whole string, which fixes the order of the keys and the number format: 3 frames
  // at 25 per second give 0.12, and whole-valued doubles keep their ".0".
  EXPECT_EQ(json,
            "{\"width\":352,\"height\":288,\"pixel_aspect\":1.0,\"duration\":0.12,\"frame_rate\":25.0,"
            "\"frame_count\":3,\"codec\":\"prores\",\"codec_detail\":\"Apple ProRes 422 HQ\",\"decodable\":true,"
            "\"has_audio\":false,\"quicktime\":true}");
}

TEST(Movie, OpeningErrors) {
  NEED_FFMPEG();
  auto audio = open_file(make("audio.m4a"));
  ASSERT_FALSE(audio.has_value());
  EXPECT_EQ(audio.error().to_string(), "the movie has no video track");

  // Read as a box header, these bytes claim a size of 0x41414141, over a billion bytes, in a file
  // of 100.
  std::vector<std::uint8_t> junk(100, 0x41);
  auto bad = open_bytes(junk);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), VideoError::Kind::NotReadable);
  // `rfind` with position 0 matches only at the start, so this is a prefix test. The reason after
  // the prefix is left open.
  EXPECT_EQ(bad.error().to_string().rfind("not a readable movie: ", 0), 0u);

  // The sample description's size decides the picture limit: 8192 x 8192 opens, 8193 does not.
  auto bytes = zadoziv::testing::read_file(make("many.mov"));
  const auto at = std::search(bytes.begin(), bytes.end(), std::begin("apco") , std::begin("apco") + 4);
  ASSERT_NE(at, bytes.end());
  // The match is the type field of the sample entry, and a box starts with its 4-byte size just
  // before the type.
  const std::size_t entry = static_cast<std::size_t>(at - bytes.begin()) - 4;  // box start
  // Patches a copy of the movie. In a visual sample entry the width is at byte 32 and the height
  // at byte 34, both 16-bit big-endian: 8193 is 0x2001, stored as 0x20 0x01. No box changes
  // length, so the other offsets in the file stay valid.
  auto with_size = [&](std::uint16_t w, std::uint16_t h) {
    auto b = bytes;
    b[entry + 32] = static_cast<std::uint8_t>(w >> 8);
    b[entry + 33] = static_cast<std::uint8_t>(w);
    b[entry + 34] = static_cast<std::uint8_t>(h >> 8);
    b[entry + 35] = static_cast<std::uint8_t>(h);
    return b;
  };
  // The frames themselves are still 64x48. Opening succeeds all the same, so the limit is tested
  // on the description alone, without decoding.
  auto ok = open_bytes(with_size(8192, 8192));
  ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
  EXPECT_EQ(ok->info().width, 8192u);
  auto big = open_bytes(with_size(8193, 8192));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().to_string(), "unsupported: 8193x8192 is larger than Dazuvoda Ridoz decodes");
}

// ffmpeg's RGBA decoding of frame `index`.
std::vector<std::uint8_t> ffmpeg_rgba(const fs::path& p, std::size_t index, const std::string& sws_flags) {
  // Successive calls may write to the same path; `-y` lets ffmpeg overwrite the previous picture.
  const fs::path out = zadoziv::testing::scratch_dir("rgba") / "f.rgba";
  // The C++ string holds `\,` because a bare comma would end the `select` filter in ffmpeg's
  // filter syntax. `shell_quote` carries the backslash through the shell.
  auto r = run("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + shell_quote(p.string()) + " " + sws_flags +
               " -vf " + shell_quote("select=eq(n\\," + std::to_string(index) + ")") + " -frames:v 1 -f rawvideo -pix_fmt rgba " +
               shell_quote(out.string()));
  // The empty result fails the caller's size comparison, so a failed reference run is not mistaken
  // for a match.
  if (r.status != 0) return {};
  return zadoziv::testing::read_file(out);
}

// Peak signal-to-noise ratio over the colour bytes, in dB; higher means closer. `b` must be at
// least as long as `a`, which the caller asserts first.
double psnr_rgb(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sq = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Every fourth byte is alpha. Counting it would raise the result wherever both sides are
    // opaque; the caller checks alpha separately.
    if (i % 4 == 3) continue;
    const double d = static_cast<double>(a[i]) - b[i];
    sq += d * d;
    ++n;
  }
  // Identical pictures would divide by zero, so they get a value above any threshold.
  return sq == 0 ? 1e9 : 10 * std::log10(255.0 * 255.0 / (sq / static_cast<double>(n)));
}

TEST(Movie, PicturesMatchFfmpeg) {
  NEED_FFMPEG();
  // libjpeg-turbo interpolates subsampled chroma; ffmpeg's default RGBA conversion repeats
  // it, so for JPEG ffmpeg is asked to interpolate as well. ProRes chroma is repeated by
  // both.
  const std::string interpolate = "-sws_flags bilinear+full_chroma_int+full_chroma_inp+accurate_rnd";
  // `min_psnr` is in dB: 35 allows a root mean square error of about 4.5 steps out of 255. `sws`
  // holds extra ffmpeg options for the reference picture.
  struct Case {
    std::string file;
    std::string sws;
    double min_psnr;
  };
  for (const Case& c : {Case{"mjpeg.mov", interpolate, 35}, Case{"mjpa.mov", interpolate, 35},
                        Case{"mjpeg420.mov", interpolate, 35}, Case{"hq.mov", "", 35},
                        Case{"odd.mov", "", 35}, Case{"p4444_alpha.mov", "", 35}}) {
    SCOPED_TRACE(c.file);
    const fs::path p = make(c.file);
    auto movie = open_file(p);
    ASSERT_TRUE(movie.has_value()) << movie.error().to_string();
    for (std::size_t i = 0; i < std::min<std::size_t>(2, movie->info().frame_count); ++i) {
      auto f = movie->frame(i);
      ASSERT_TRUE(f.has_value()) << f.error().to_string();
      const auto ref = ffmpeg_rgba(p, i, c.sws);
      ASSERT_EQ((*f)->width, movie->info().width);
      ASSERT_EQ((*f)->height, movie->info().height);
      ASSERT_EQ(ref.size(), (*f)->rgba.size());
      const double psnr = psnr_rgb((*f)->rgba, ref);
      EXPECT_GE(psnr, c.min_psnr) << "frame " << i;
      // This holds for `p4444_alpha.mov` too: although its source has an alpha channel, the
      // decoded picture is expected to be opaque.
      for (std::size_t k = 3; k < ref.size(); k += 4) ASSERT_EQ((*f)->rgba[k], 255);  // opaque
      std::printf("%-16s frame %zu: %.1f dB against ffmpeg rgba\n", c.file.c_str(), i, psnr);
    }
  }
}

TEST(Movie, TimesAndCaches) {
  NEED_FFMPEG();
  auto movie = open_file(make("hq.mov"));  // frames at 0, 0.04, 0.08; duration 0.12
  ASSERT_TRUE(movie.has_value());
  EXPECT_EQ(*movie->frame_index_at(0.039), 0u);
  // This is 0.00000005 s short of the second frame's start and must count as having reached it.
  // The tolerance is small, since 0.039 above still belongs to frame 0.
  EXPECT_EQ(*movie->frame_index_at(0.03999995), 1u);
  EXPECT_EQ(*movie->frame_index_at(0.119), 2u);
  EXPECT_EQ(*movie->frame_index_at(-0.0), 0u);
  // The end is exclusive, so 0.12 itself has no picture. NaN and infinity must give the same error
  // and not reach a conversion to an index.
  for (double t : {0.12, -0.01, std::nan(""), std::numeric_limits<double>::infinity()})
    EXPECT_EQ(movie->frame_index_at(t).error().to_string(), "no picture at that time") << t;
  EXPECT_EQ(movie->frame(3).error().kind(), VideoError::Kind::NoPicture);

  auto many = open_file(make("many.mov"));
  ASSERT_TRUE(many.has_value());
  ASSERT_EQ(many->info().frame_count, 14u);
  auto first = many->frame(0);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->get(), many->frame(0)->get());  // the same shared picture
  EXPECT_EQ((*first)->index, 0u);
  // Frame 5 at 25 frames per second starts at 5/25 = 0.2 s.
  EXPECT_DOUBLE_EQ(many->frame(5).value()->time, 0.2);
  // Twelve other pictures are enough to push frame 0 out. A cache that held more would make the
  // pointer check below fail, and the loop and clip would have to grow with it.
  for (std::size_t i = 1; i <= 12; ++i) ASSERT_TRUE(many->frame(i).has_value());
  auto again = many->frame(0);  // dropped from the cache: decoded anew, same pixels
  // `first` still owns the old picture, so its memory cannot have been reused and a different
  // address really means a new decode.
  EXPECT_NE(first->get(), again->get());
  EXPECT_EQ((*first)->rgba, (*again)->rgba);
}

TEST(Movie, Thumbnails) {
  NEED_FFMPEG();
  struct Case {
    std::string file;
    std::uint32_t size, w, h;
  };
  // The expected sizes keep the stored pixel shape but fit the displayed height. With 8:9 pixels,
  // 720x480 displays as 720x540, so size 90 scales by 1/6 to 120x80. With 32:27 the display is
  // wider but still 480 high, giving 135x90. A small movie is not enlarged: 64x48 stays so at
  // 1080. Size 2 counts as 4, and 64x48 becomes 5x4.
  for (const Case& c : {Case{"hd.mov", 90, 160, 90}, Case{"sar32.mov", 90, 135, 90}, Case{"sar8.mov", 90, 120, 80},
                        Case{"many.mov", 1080, 64, 48}, Case{"many.mov", 2, 5, 4}, Case{"hd.mov", 5000, 1920, 1080}}) {
    SCOPED_TRACE(testing::Message() << c.file << " size " << c.size);
    auto movie = open_file(make(c.file));
    ASSERT_TRUE(movie.has_value());
    auto t = movie->thumbnail_at(c.size, 0);
    ASSERT_TRUE(t.has_value()) << t.error().to_string();
    EXPECT_EQ((*t)->width, c.w);
    EXPECT_EQ((*t)->height, c.h);
    EXPECT_EQ((*t)->rgba.size(), std::size_t{c.w} * c.h * 4);
    // Both times fall in frame 0, so the same pointer shows that the cache goes by picture and
    // size and not by the exact time asked for.
    EXPECT_EQ(t->get(), movie->thumbnail_at(c.size, 0.001)->get());  // from the thumbnail cache
    if (c.w == movie->info().width && c.h == movie->info().height) {
      EXPECT_EQ((*t)->rgba, movie->frame(0).value()->rgba);  // copied, not filtered
    }
  }
  // Sizes 0 to 4 are one cache entry (4), as are 1080 and above.
  auto movie = open_file(make("many.mov"));
  EXPECT_EQ(movie->thumbnail_at(0, 0)->get(), movie->thumbnail_at(4, 0)->get());
  EXPECT_EQ(movie->thumbnail_at(1080, 0)->get(), movie->thumbnail_at(5000, 0)->get());
  // The clip ends at 14/25 = 0.56 s, so 1.0 has no picture to scale.
  EXPECT_EQ(movie->thumbnail_at(90, 1.0).error().kind(), VideoError::Kind::NoPicture);
}

// Locates the first ProRes frame in a file's bytes by its 'icpf' identifier.
std::size_t first_frame(const std::vector<std::uint8_t>& b) {
  const char id[4] = {'i', 'c', 'p', 'f'};
  const auto at = std::search(b.begin(), b.end(), id, id + 4);
  return at == b.end() ? 0 : static_cast<std::size_t>(at - b.begin()) - 4;
}

TEST(Movie, DecodeErrors) {
  NEED_FFMPEG();
  auto bytes = zadoziv::testing::read_file(make("many.mov"));
  const std::size_t f = first_frame(bytes);
  ASSERT_GT(f, 0u);
  // A frame header claiming 65535 x 65535 is refused before any plane is sized.
  auto huge = bytes;
  // After the 4-byte size and the identifier comes the frame header at offset 8, with width at its
  // byte 8 and height at its byte 10. That makes bytes 16 to 19 of the frame.
  huge[f + 16] = huge[f + 17] = huge[f + 18] = huge[f + 19] = 0xFF;
  auto m = open_bytes(huge);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->frame(0).error().to_string(), "could not decode the picture: picture too large");
  // Only frame 0 was patched. The error must stay with that picture and leave the movie usable.
  EXPECT_TRUE(m->frame(1).has_value());
  // A broken frame identifier reaches the user with the decoder's text.
  auto broken = bytes;
  // Offset 4 is the "i" of the identifier, just after the size field.
  broken[f + 4] = 'x';
  m = open_bytes(broken);
  EXPECT_EQ(m->frame(0).error().to_string(),
            "could not decode the picture: invalid ProRes data: missing 'icpf' frame identifier");

  // A Motion JPEG sample that is not a JPEG.
  auto jpeg = zadoziv::testing::read_file(make("mjpeg.mov"));
  // A JPEG opens with FF D8, and the third byte is the FF that begins the next marker. Searching
  // for all three makes a chance match in other data less likely.
  const unsigned char soi[3] = {0xFF, 0xD8, 0xFF};
  const auto at = std::search(jpeg.begin(), jpeg.end(), soi, soi + 3);
  ASSERT_NE(at, jpeg.end());
  // Overwriting in place keeps the sample's size and position, so the movie opens as before and
  // only decoding this picture can fail.
  std::fill(at, at + 64, 0x00);
  m = open_bytes(jpeg);
  ASSERT_TRUE(m.has_value());
  auto e = m->frame(0);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().kind(), VideoError::Kind::Decode);
  // Only the prefix is fixed, since the rest is the decoder's own wording; it is printed below for
  // reading.
  EXPECT_EQ(e.error().to_string().rfind("could not decode the picture: ", 0), 0u);
  std::printf("broken JPEG: %s\n", e.error().to_string().c_str());
  EXPECT_TRUE(m->frame(1).has_value());
}

}  // namespace
