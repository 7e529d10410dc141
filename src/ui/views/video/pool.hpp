#pragma once
// The pool of movie pictures of the user interface: the frame the Video window shows and
// the thumbnails of the video lanes and the Video Universe strip, decoded on one
// background thread ("video-decode") and turned into textures on the main thread.
//
// Requests never wait: `request_frame` and `thumb` only queue a job, and `poll` (run by
// every drawing caller once per frame before it reads the pool) takes the results that
// arrived without blocking. The two threads share one job queue under one mutex with a
// condition variable (at most one frame job and 96 thumbnail jobs waiting, frames first,
// thumbnails newest first) and one result channel. Dropping the pool stops the thread
// and waits for it (at most the one job it is decoding).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "gui/context.hpp"
#include "ui/views/video/video_track.hpp"
#include "video/movie.hpp"

namespace zadoziv::video_track {

namespace backend {

struct FrameJob {
  std::string path;
  MovieKey key;
  double time = 0;  // seconds, as asked (not quantised)
};
struct ThumbJob {
  std::string path;
  MovieKey key;
  double time = 0;
  ThumbKey thumb;
  std::uint32_t height = 0;
};
using Job = std::variant<FrameJob, ThumbJob>;

using Picture = std::expected<movie::SharedFrame, std::string>;
struct InfoDone {
  MovieKey key;
  std::expected<movie::MovieInfo, std::string> info;
};
struct FrameDone {
  MovieKey key;
  Picture picture;
};
struct ThumbDone {
  ThumbKey key;
  Picture picture;
};
using Done = std::variant<InfoDone, FrameDone, ThumbDone>;

inline constexpr std::size_t kMaxThumbJobs = 96;
inline constexpr std::size_t kMaxMovies = 8;

// The jobs waiting for the decode thread.
struct Queue {
  std::optional<FrameJob> frame;
  std::deque<ThumbJob> thumbs;  // oldest at the front
  bool stop = false;
};

// What the two threads share: the queue, its lock and its condition variable, and a
// hook the decode thread runs before each job (tests hold a decode up with it, or make
// it throw as a failing decoder would).
struct Shared {
  std::mutex lock;
  std::condition_variable wake;
  Queue queue;
  std::function<void(const Job&)> before_job;
};

// The decode thread's handle on the queue, held by the pool and by the thread.
class Backend {
 public:
  explicit Backend(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  // Queues a job and wakes the thread: a frame job replaces the waiting one; a thumbnail
  // job goes to the back, the oldest dropped while more than 96 wait.
  void submit(Job job) const;
  // The thumbnails still waiting.
  std::set<ThumbKey> queued_thumbs() const;
  // Sets `stop` and wakes every waiter.
  void stop() const;
  const std::shared_ptr<Shared>& shared() const { return shared_; }

 private:
  std::shared_ptr<Shared> shared_;
};

// The results on their way to the main thread; sending fails once the receiver is gone.
class Channel {
 public:
  bool send(std::vector<Done>& results);
  std::vector<Done> take();
  void close();  // the receiver is gone

 private:
  std::mutex lock_;
  std::vector<Done> items_;
  bool closed_ = false;
};

// The decode thread's open movies (or the error met opening them), at most 8.
struct Worker {
  std::map<MovieKey, std::variant<movie::Movie, std::string>> movies;
  // The movie of the key, opened on first use (adding its description or error to
  // `results`); none when it cannot be opened. A failed open is not retried while its
  // entry stays.
  movie::Movie* open(const MovieKey& key, const std::string& path, std::vector<Done>& results);
};

// The results of one job, in order.
std::vector<Done> process(Worker& worker, const Job& job);

// The body of the decode thread: jobs until `stop` (or until the receiver is gone).
void run(std::shared_ptr<Shared> shared, std::shared_ptr<Channel> channel, gui::RepaintHandle repaint);

}  // namespace backend

class VideoPool {
 public:
  struct Slot {
    enum class State : std::uint8_t { Ready, Pending, Failed };
    State state = State::Pending;
    gui::TextureHandle texture;  // Ready
    double requested = 0;        // Pending: the input time of the request
  };
  static constexpr std::size_t kMaxSlots = 600;
  static constexpr double kPendingExpiry = 2.0;

  VideoPool() = default;
  ~VideoPool();
  VideoPool(const VideoPool&) = delete;
  VideoPool& operator=(const VideoPool&) = delete;

  // Asks for the frame at `t` seconds; requests in the same quarter frame as the last one
  // of the same movie queue nothing.
  void request_frame(gui::Context& ctx, const MovieKey& key, std::string_view path, double t, double frame_rate);
  // The thumbnail when it is ready; otherwise none, its decoding queued when needed.
  std::optional<gui::TextureHandle> thumb(gui::Context& ctx, const MovieKey& key, std::string_view path, double t,
                                          std::uint32_t height);
  // Turns the results that arrived into textures and entries; drops pending thumbnails
  // older than 2 seconds whose jobs are no longer queued.
  void poll(gui::Context& ctx);
  // The decode thread's queue, the thread started on the first call; none when starting
  // it failed.
  std::optional<backend::Backend> backend(gui::Context& ctx);
  bool started() const { return worker_.has_value(); }

  // For tests: runs on the decode thread before each job; set before the first request.
  std::function<void(const backend::Job&)> before_job;
  // For tests: the thread cannot be started.
  bool refuse_thread = false;

  std::optional<std::pair<MovieKey, std::int64_t>> frame_request;  // the last frame request sent
  std::optional<std::pair<MovieKey, gui::TextureHandle>> shown_frame;
  bool spawn_failed = false;
  std::optional<std::pair<MovieKey, std::string>> frame_error;
  std::map<MovieKey, std::expected<movie::MovieInfo, std::string>> infos;
  std::map<ThumbKey, Slot> thumbs;

 private:
  struct Running {
    std::shared_ptr<backend::Channel> results;
    backend::Backend queue;
    std::thread thread;
  };
  // Releases a texture once the frame that may still draw it is over.
  void retire(gui::Context& ctx, const gui::TextureHandle& texture);
  void release_retired(gui::Context& ctx);

  std::optional<Running> worker_;
  std::vector<std::pair<std::uint64_t, gui::TextureHandle>> retired_;  // (frame number, texture)
};

// The quarter-frame step of a time: floor(max(rate, 1) × t × 4), saturating (NaN: 0).
std::int64_t quarter_frames(double t, double frame_rate);
// Whole milliseconds, halves away from zero, saturating (NaN: 0).
std::int64_t whole_ms(double t);
// The picture of a decoded frame: its RGBA bytes when their count matches its size, else
// one opaque black pixel.
gui::ColorImage image_of(const movie::Frame& frame);

}  // namespace zadoziv::video_track
