// The movie picture pool: the path hash against python3's own SipHash-1-3, the decode
// thread's queue (bounds, order, stop), the pool's caches (quarter frames, the 600-slot
// eviction, the 2-second expiry), and decoded pictures of movies made by ffmpeg at test
// time against ffmpeg's own decoding.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <dirent.h>
#include <fmt/format.h>
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "gui/context.hpp"
#include "support/support.hpp"
#include "ui/views/video/pool.hpp"

namespace zadoziv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using video_track::MovieKey;
using video_track::ThumbKey;
using video_track::VideoPool;
namespace backend = video_track::backend;

// ---------------------------------------------------------------------------
// Movies made by ffmpeg.

struct Movie {
  std::string name, args;
  std::string sws;  // ffmpeg's conversion to RGBA, matched to the decoder's
};
const Movie kProRes{"pool_prores.mov", "-f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 6 -c:v prores_ks -profile:v 2"};
const Movie kH264{"pool_h264.mp4",
                  "-f lavfi -i testsrc2=size=160x120:rate=30000/1001 -frames:v 12 -c:v libx264 -bf 2 -g 6 -pix_fmt yuv420p"};
const Movie kMjpeg{"pool_mjpeg.mov", "-f lavfi -i testsrc2=size=160x120:rate=24 -frames:v 5 -c:v mjpeg -q:v 2 -pix_fmt yuvj422p",
                   // libjpeg-turbo interpolates subsampled chroma: ffmpeg is asked to as well
                   "-sws_flags bilinear+full_chroma_int+full_chroma_inp+accurate_rnd"};

fs::path make(const Movie& m) {
  const fs::path out = testing::fixture_dir("video-pool") / m.name;
  auto r = testing::make_fixture(out, "ffmpeg -nostdin -hide_banner -loglevel error -y " + m.args + " -f mov {out}");
  EXPECT_EQ(r.status, 0) << r.err;
  return out;
}

// The presentation times ffprobe lists, ascending, exact (time stamps × time base).
std::vector<double> probe_times(const fs::path& p) {
  const std::string q = testing::shell_quote(p.string());
  auto base = testing::run("ffprobe -v error -select_streams v:0 -show_entries stream=time_base -of csv=p=0 " + q);
  double num = 0, den = 1;
  char slash = 0;
  std::istringstream(base.out) >> num >> slash >> den;
  auto r = testing::run("ffprobe -v error -select_streams v:0 -show_entries frame=pts -of csv=p=0 " + q);
  std::vector<double> times;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) times.push_back(double(std::stoll(line)) * num / den);
  std::sort(times.begin(), times.end());
  return times;
}

// ffmpeg's picture at a time, as RGBA.
std::vector<std::uint8_t> ffmpeg_frame(const fs::path& p, double t, const std::string& sws) {
  const fs::path out = testing::scratch_dir("pool-ffmpeg") / "f.rgba";
  auto r = testing::run(fmt::format("ffmpeg -nostdin -v error -y -ss {:.9f} -i {} -frames:v 1 {} -f rawvideo -pix_fmt rgba {}",
                                    t, testing::shell_quote(p.string()), sws, testing::shell_quote(out.string())));
  EXPECT_EQ(r.status, 0) << r.err;
  return testing::read_file(out);
}

double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;  // alpha
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
    ++n;
  }
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

// ---------------------------------------------------------------------------
// The path hash.

TEST(VideoPool, PathHashIsPythonsSipHash13) {
  // Python 3.11 hashes bytes with SipHash-1-3; PYTHONHASHSEED=0 makes both keys zero.
  std::mt19937_64 rng(7);
  std::vector<std::string> paths;
  for (int i = 0; i < 10000; ++i) {
    std::string p = "/";
    const std::size_t n = rng() % 70;
    for (std::size_t k = 0; k < n; ++k) p += char(rng() % 4 == 0 ? 0x80 + rng() % 0x40 : 0x20 + rng() % 0x5f);
    paths.push_back(p);
  }
  const fs::path dir = testing::scratch_dir("pool-siphash");
  std::string hex;
  for (const auto& p : paths) {
    for (unsigned char c : p) hex += fmt::format("{:02x}", c);
    hex += '\n';
  }
  testing::write_text(dir / "paths.txt", hex);
  testing::write_text(dir / "hash.py",
                      "import sys\n"
                      "for line in open(sys.argv[1]):\n"
                      "    print(hash(bytes.fromhex(line.strip()) + b'\\xff'))\n");
  auto r = testing::run("PYTHONHASHSEED=0 python3 " + testing::shell_quote((dir / "hash.py").string()) + " " +
                        testing::shell_quote((dir / "paths.txt").string()));
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  std::size_t checked = 0;
  for (const auto& p : paths) {
    std::int64_t expected = 0;
    ASSERT_TRUE(in >> expected);
    const auto got = static_cast<std::int64_t>(MovieKey::make(3, p).path_hash);
    if (got == -1) {
      EXPECT_EQ(expected, -2);  // Python's hash never answers -1
      continue;
    }
    ASSERT_EQ(got, expected) << "path #" << checked;
    ++checked;
  }
  EXPECT_GE(checked, 9999u);
  EXPECT_EQ(MovieKey::make(3, "/a.mov").source, 3u);
  EXPECT_NE(MovieKey::make(3, "/a.mov"), MovieKey::make(3, "/b.mov"));
}

// ---------------------------------------------------------------------------
// The queue and the decode thread's loop.

backend::ThumbJob thumb_job(int i, const std::string& path = "/missing/none.mov") {
  const MovieKey key = MovieKey::make(1, path);
  return {path, key, i / 1000.0, ThumbKey{key, i, 16}, 16};
}

TEST(VideoPool, QueueBoundsAndOrder) {
  auto shared = std::make_shared<backend::Shared>();
  const backend::Backend b(shared);
  for (int i = 0; i < 97; ++i) b.submit(thumb_job(i));
  auto queued = b.queued_thumbs();
  EXPECT_EQ(queued.size(), 96u);
  EXPECT_FALSE(queued.contains(thumb_job(0).thumb)) << "the 97th job drops the oldest";
  EXPECT_TRUE(queued.contains(thumb_job(1).thumb));
  // One frame job waits; a new one replaces it.
  b.submit(backend::FrameJob{"/a", MovieKey::make(1, "/a"), 1.0});
  b.submit(backend::FrameJob{"/a", MovieKey::make(1, "/a"), 2.0});
  ASSERT_TRUE(shared->queue.frame);
  EXPECT_EQ(shared->queue.frame->time, 2.0);

  // The loop: frames first, then thumbnails newest first; stop ends it without the rest.
  std::vector<double> order;
  std::mutex m;
  std::condition_variable cv;
  shared->before_job = [&](const backend::Job& j) {
    std::lock_guard g(m);
    order.push_back(std::visit([](const auto& x) { return x.time; }, j));
    cv.notify_all();
  };
  auto channel = std::make_shared<backend::Channel>();
  std::thread t(backend::run, shared, channel, gui::Context({.headless = true}).repaint_handle());
  {
    std::unique_lock g(m);
    cv.wait_for(g, 10s, [&] { return order.size() >= 97; });
  }
  b.stop();
  t.join();
  ASSERT_EQ(order.size(), 97u);
  EXPECT_EQ(order[0], 2.0);
  for (int i = 1; i < 97; ++i) EXPECT_EQ(order[i], (97 - i) / 1000.0) << i;
  // Every job of a missing movie answers "movie offline"; the movie's error came first.
  auto results = channel->take();
  ASSERT_FALSE(results.empty());
  EXPECT_TRUE(std::holds_alternative<backend::InfoDone>(results[0]));
}

TEST(VideoPool, WorkerKeepsEightMoviesAndDoesNotRetry) {
  backend::Worker w;
  std::vector<backend::Done> results;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(w.open(MovieKey::make(i, "/missing"), "/missing", results), nullptr);
  EXPECT_EQ(w.movies.size(), 8u);
  EXPECT_EQ(results.size(), 8u);
  // Asked again: no new attempt, no new description.
  w.open(MovieKey::make(3, "/missing"), "/missing", results);
  EXPECT_EQ(results.size(), 8u);
  // A ninth movie closes the eight.
  w.open(MovieKey::make(9, "/missing"), "/missing", results);
  EXPECT_EQ(w.movies.size(), 1u);
  // The error texts: the path and the system's text; a NUL byte fails the same way.
  const auto& info = std::get<backend::InfoDone>(results[0]).info;
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "/missing: No such file or directory (os error 2)");
  results.clear();
  const std::string nul("/tmp/a\0b", 8);
  w.open(MovieKey::make(20, nul), nul, results);
  EXPECT_EQ(std::get<backend::InfoDone>(results[0]).info.error(), nul + ": Invalid argument (os error 22)");
}

TEST(VideoPool, FrameIndexFollowsProbedTimes) {
  const fs::path p = make(kH264);
  const std::vector<double> times = probe_times(p);
  ASSERT_EQ(times.size(), 12u);
  backend::Worker w;
  const MovieKey key = MovieKey::make(1, p.string());
  auto frame_at = [&](double t) -> std::expected<std::size_t, std::string> {
    auto r = backend::process(w, backend::FrameJob{p.string(), key, t});
    auto& f = std::get<backend::FrameDone>(r.back());
    if (!f.picture) return std::unexpected(f.picture.error());
    return (*f.picture)->index;
  };
  for (std::size_t i = 0; i < times.size(); ++i) {
    for (double t : {times[i], times[i] - 0.00000005, times[i] + 0.01}) {
      if (t < 0) continue;
      std::size_t expected = 0;
      for (std::size_t k = 0; k < times.size(); ++k)
        if (times[k] <= t + 1e-7) expected = k;
      auto got = frame_at(t);
      ASSERT_TRUE(got) << t << " " << got.error();
      EXPECT_EQ(*got, expected) << t;
    }
  }
  const double duration = w.movies.begin()->second.index() == 0
                              ? std::get<zadoziv::movie::Movie>(w.movies.begin()->second).info().duration
                              : 0;
  for (double t : {-0.5, duration, duration + 1, double(INFINITY), double(NAN)})
  {
    auto r = frame_at(t);
    EXPECT_EQ(r ? std::string("a picture") : r.error(), "no picture at that time") << t;
  }
  EXPECT_EQ(frame_at(-0.0).value_or(99), 0u);
}

// ---------------------------------------------------------------------------
// The pool.

struct PoolRig {
  gui::Context ctx{{.record = true, .headless = true}};
  double time = 0;
  void frame(const std::function<void()>& fn = [] {}) {
    gui::RawInput in;
    in.time = time;
    in.screen_rect = {{0, 0}, {400, 300}};
    ctx.run(in, [&](gui::Context&) { fn(); });
  }
  // Polls frame after frame until the condition holds (10 s at most).
  bool until(VideoPool& pool, const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
      frame([&] { pool.poll(ctx); });
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

TEST(VideoPool, PicturesMatchFfmpeg) {
  for (const Movie& m : {kProRes, kH264, kMjpeg}) {
    SCOPED_TRACE(m.name);
    const fs::path p = make(m);
    const std::vector<double> times = probe_times(p);
    ASSERT_GE(times.size(), 5u);
    PoolRig rig;
    VideoPool pool;
    const MovieKey key = MovieKey::make(1, p.string());
    std::vector<std::vector<std::uint8_t>> refs;
    for (std::size_t i = 0; i < 4; ++i) refs.push_back(ffmpeg_frame(p, times[i], m.sws));
    for (std::size_t i = 0; i < 4; ++i) {
      rig.frame([&] { pool.request_frame(rig.ctx, key, p.string(), times[i] + 1e-4, 25); });
      pool.frame_error.reset();
      const std::uint64_t before = pool.shown_frame ? pool.shown_frame->second.id() : 0;
      ASSERT_TRUE(rig.until(pool, [&] {
        return pool.shown_frame && rig.ctx.texture_image(pool.shown_frame->second.id())->rgba.size() == refs[i].size() &&
               psnr(rig.ctx.texture_image(pool.shown_frame->second.id())->rgba, refs[i]) > 30;
      })) << "frame " << i;
      if (before) {
        EXPECT_EQ(pool.shown_frame->second.id(), before) << "the frame texture is replaced in place";
      }
      const auto& got = rig.ctx.texture_image(pool.shown_frame->second.id())->rgba;
      const double own = psnr(got, refs[i]);
      EXPECT_GE(own, 35) << "frame " << i;
      for (std::size_t k = 0; k < refs.size(); ++k)
        if (k != i) {
          EXPECT_GT(own, psnr(got, refs[k])) << "frame " << i << " nearer to " << k;
        }
    }
    ASSERT_TRUE(pool.infos.contains(key));
    EXPECT_TRUE(pool.infos.at(key));
    // A thumbnail 16 pixels high.
    ASSERT_TRUE(rig.until(pool, [&] {
      std::optional<gui::TextureHandle> t;
      rig.frame([&] { t = pool.thumb(rig.ctx, key, p.string(), 0.0, 16); });
      return t.has_value();
    }));
    EXPECT_EQ(pool.thumbs.begin()->second.texture.size().y, 16);
  }
}

TEST(VideoPool, QuarterFramesAndFailures) {
  const fs::path p = make(kProRes);
  PoolRig rig;
  VideoPool pool;
  std::atomic<int> jobs = 0;
  pool.before_job = [&](const backend::Job& j) { jobs += std::holds_alternative<backend::FrameJob>(j); };
  const MovieKey key = MovieKey::make(1, p.string()), other = MovieKey::make(2, p.string());
  rig.frame([&] {
    pool.request_frame(rig.ctx, key, p.string(), 0.10, 25);   // quarter frame 10
    pool.request_frame(rig.ctx, key, p.string(), 0.109, 25);  // still 10
  });
  ASSERT_TRUE(rig.until(pool, [&] { return pool.shown_frame.has_value(); }));
  EXPECT_EQ(jobs, 1);
  rig.frame([&] { pool.request_frame(rig.ctx, other, p.string(), 0.109, 25); });  // another movie
  ASSERT_TRUE(rig.until(pool, [&] { return pool.shown_frame->first == other; }));
  EXPECT_EQ(jobs, 2);
  EXPECT_EQ(pool.frame_request, std::pair(other, std::int64_t{10}));
  // A failing frame keeps the good picture and records the error under its key.
  const gui::ColorImage good = *rig.ctx.texture_image(pool.shown_frame->second.id());
  rig.frame([&] { pool.request_frame(rig.ctx, key, p.string(), 100.0, 25); });
  ASSERT_TRUE(rig.until(pool, [&] { return pool.frame_error.has_value(); }));
  EXPECT_EQ(pool.frame_error, std::pair(key, std::string("no picture at that time")));
  EXPECT_EQ(pool.shown_frame->first, other);
  EXPECT_EQ(*rig.ctx.texture_image(pool.shown_frame->second.id()), good);

  // A missing movie: its description holds the reason, its frames and thumbnails fail
  // with "movie offline" and are not asked again.
  const MovieKey gone = MovieKey::make(5, "/no/such.mov");
  rig.frame([&] {
    pool.request_frame(rig.ctx, gone, "/no/such.mov", 0, 25);
    EXPECT_FALSE(pool.thumb(rig.ctx, gone, "/no/such.mov", 0, 32));
  });
  ASSERT_TRUE(rig.until(pool, [&] { return pool.frame_error && pool.frame_error->first == gone &&
                                           pool.thumbs.begin()->second.state != VideoPool::Slot::State::Pending; }));
  EXPECT_EQ(pool.frame_error->second, "movie offline");
  EXPECT_EQ(pool.infos.at(gone).error(), "/no/such.mov: No such file or directory (os error 2)");
  const int before = jobs;
  rig.time += 5;
  rig.frame([&] { EXPECT_FALSE(pool.thumb(rig.ctx, gone, "/no/such.mov", 0, 32)); });
  EXPECT_EQ(pool.thumbs.size(), 1u);
  EXPECT_EQ(pool.thumbs.begin()->second.state, VideoPool::Slot::State::Failed);
  EXPECT_EQ(jobs, before);
}

TEST(VideoPool, SlotsEvictionAndExpiry) {
  PoolRig rig;
  VideoPool pool;
  std::mutex gate;
  gate.lock();  // the decode thread stays in its first job until the test lets it go
  std::atomic<bool> first = true;
  std::atomic<bool> decoding = false;
  pool.before_job = [&](const backend::Job&) {
    if (!first.exchange(false)) return;
    decoding = true;
    std::lock_guard g(gate);
  };
  const std::string path = "/missing/clip.mov";
  const MovieKey key = MovieKey::make(1, path);
  // 10 ready and 10 failed slots, then 580 pending ones: 600.
  for (int i = 0; i < 10; ++i) {
    pool.thumbs[ThumbKey{key, 100000 + i, 16}] = {VideoPool::Slot::State::Ready,
                                                  rig.ctx.load_texture("t", {1, 1, {0, 0, 0, 255}}), 0};
    pool.thumbs[ThumbKey{key, 200000 + i, 16}] = {VideoPool::Slot::State::Failed, {}, 0};
  }
  const std::size_t textures = rig.ctx.texture_count();
  // The first job is taken by the decode thread before the others are asked for, so that
  // what waits in the queue does not depend on how soon that thread ran.
  rig.frame([&] { pool.thumb(rig.ctx, key, path, 0.0, 16); });
  while (!decoding) std::this_thread::yield();
  rig.frame([&] {
    for (int i = 1; i < 580; ++i) pool.thumb(rig.ctx, key, path, i / 1000.0, 16);
  });
  EXPECT_EQ(pool.thumbs.size(), 600u);
  // The 601st: ready and failed slots go, pending ones stay.
  rig.frame([&] { pool.thumb(rig.ctx, key, path, 0.9, 16); });
  EXPECT_EQ(pool.thumbs.size(), 581u);
  rig.frame([&] { pool.poll(rig.ctx); });
  EXPECT_EQ(rig.ctx.texture_count(), textures - 10) << "evicted textures are released";
  // Only 96 jobs wait (the first is being decoded); after 2 s the pending slots whose jobs
  // were dropped go, and those still queued stay.
  rig.time += 2.5;
  rig.frame([&] { pool.poll(rig.ctx); });
  EXPECT_EQ(pool.thumbs.size(), 96u);
  // The next request of a dropped one queues it again.
  rig.frame([&] { pool.thumb(rig.ctx, key, path, 0.002, 16); });
  EXPECT_EQ(pool.thumbs.size(), 97u);
  EXPECT_TRUE(pool.backend(rig.ctx)->queued_thumbs().contains(ThumbKey{key, 2, 16}));
  gate.unlock();
}

TEST(VideoPool, HeldUpDecodeNeverBlocksTheInterface) {
  const fs::path p = make(kProRes);
  PoolRig rig;
  VideoPool pool;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> timed_out = false;
  pool.before_job = [&](const backend::Job&) {
    if (released.wait_for(10s) != std::future_status::ready) timed_out = true;
  };
  const MovieKey key = MovieKey::make(1, p.string());
  // Frames of requests and polls while the decoder is stuck: each returns at once.
  for (int i = 0; i < 50; ++i)
    rig.frame([&] {
      pool.request_frame(rig.ctx, key, p.string(), i * 0.004, 25);  // all within the movie
      pool.thumb(rig.ctx, key, p.string(), i * 0.004, 16);
      pool.poll(rig.ctx);
    });
  EXPECT_FALSE(pool.shown_frame);
  release.set_value();
  EXPECT_TRUE(rig.until(pool, [&] { return pool.shown_frame.has_value(); }));
  EXPECT_FALSE(timed_out) << "an interface call waited for the decoder";
}

TEST(VideoPool, DecoderFailureEmptiesTheMoviesAndAnswersNothing) {
  const fs::path p = make(kMjpeg);
  auto shared = std::make_shared<backend::Shared>();
  std::atomic<int> calls = 0;
  shared->before_job = [&](const backend::Job&) {
    if (++calls == 2) throw std::runtime_error("decoder failed");
  };
  const backend::Backend b(shared);
  auto channel = std::make_shared<backend::Channel>();
  std::thread t(backend::run, shared, channel, gui::Context({.headless = true}).repaint_handle());
  const MovieKey key = MovieKey::make(1, p.string());
  std::vector<backend::Done> got;
  auto wait_for = [&](std::size_t n) {
    for (int i = 0; i < 2000 && got.size() < n; ++i) {
      for (auto& d : channel->take()) got.push_back(std::move(d));
      std::this_thread::sleep_for(5ms);
    }
  };
  b.submit(backend::FrameJob{p.string(), key, 0});
  wait_for(2);  // the description and the frame
  b.submit(backend::FrameJob{p.string(), key, 0.05});  // fails: nothing comes back
  for (int i = 0; i < 2000 && calls < 2; ++i) std::this_thread::sleep_for(5ms);
  b.submit(backend::FrameJob{p.string(), key, 0.1});  // the movie is opened again
  wait_for(4);
  b.stop();
  t.join();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<backend::InfoDone>(got[0]));
  EXPECT_TRUE(std::holds_alternative<backend::FrameDone>(got[1]));
  EXPECT_TRUE(std::holds_alternative<backend::InfoDone>(got[2])) << "the failure closed the movie";
  ASSERT_TRUE(std::holds_alternative<backend::FrameDone>(got[3]));
  EXPECT_NEAR((*std::get<backend::FrameDone>(got[3]).picture)->time, 2 / 24.0, 1e-9);
}

// The names of this process's threads.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    std::string n = testing::read_text(e.path() / "comm");
    while (!n.empty() && n.back() == '\n') n.pop_back();
    names.push_back(n);
  }
  return names;
}

TEST(VideoPool, DroppedPoolEndsItsThread) {
  auto count = [] { return std::ranges::count(thread_names(), std::string("video-decode")); };
  const auto before = count();
  {
    PoolRig rig;
    VideoPool pool;
    rig.frame([&] { pool.thumb(rig.ctx, MovieKey::make(1, "/x"), "/x", 0, 16); });
    for (int i = 0; i < 400 && count() == before; ++i) std::this_thread::sleep_for(5ms);  // it names itself
    EXPECT_EQ(count(), before + 1);
  }
  EXPECT_EQ(count(), before);
  // A pool whose thread cannot start drops every request, silently.
  PoolRig rig;
  VideoPool pool;
  pool.refuse_thread = true;
  rig.frame([&] {
    pool.request_frame(rig.ctx, MovieKey::make(1, "/x"), "/x", 0, 25);
    EXPECT_FALSE(pool.thumb(rig.ctx, MovieKey::make(1, "/x"), "/x", 0, 16));
  });
  EXPECT_TRUE(pool.spawn_failed);
  EXPECT_FALSE(pool.backend(rig.ctx));
  EXPECT_EQ(pool.thumbs.size(), 1u);
  EXPECT_TRUE(pool.frame_request);
}

TEST(VideoPool, QuantisingHelpers) {
  struct Case {
    double t, rate;
    std::int64_t q;
  };
  for (const Case& c : {Case{0.1, 25, 10}, Case{0.109, 25, 10}, Case{0.11, 25, 11}, Case{1.0, 0, 4},
                        Case{-0.01, 25, -1}, Case{NAN, 25, 0}, Case{1e300, 25, INT64_MAX}})
    EXPECT_EQ(video_track::quarter_frames(c.t, c.rate), c.q) << c.t;
  EXPECT_EQ(video_track::whole_ms(0.0005), 1);
  EXPECT_EQ(video_track::whole_ms(-0.0005), -1);
  EXPECT_EQ(video_track::whole_ms(NAN), 0);
  zadoziv::movie::Frame bad;
  bad.width = 2;
  bad.height = 2;
  bad.rgba.assign(15, 9);
  EXPECT_EQ(video_track::image_of(bad), (gui::ColorImage{1, 1, {0, 0, 0, 255}}));
}

}  // namespace
}  // namespace zadoziv::test
