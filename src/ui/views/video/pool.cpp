// The movie picture pool and its decode thread.

#include "ui/views/video/pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fmt/format.h>
#include <system_error>

#include "base/numeric.hpp"
#include "video/isobmff/source.hpp"

namespace zadoziv::video_track {

namespace backend {

// Decodes movie frames and thumbnails on a background thread and turns the results into textures
// in the thread that polls. Requests pass from VideoPool through Backend into the shared queue;
// run takes one job at a time, process decodes it with the Worker's open movies, and the results
// come back through Channel to poll. Queue and channel have separate mutexes. Textures that are
// replaced or evicted are first retired, then freed by a poll in a later frame.
void Backend::submit(Job job) const {
  {
    std::lock_guard<std::mutex> g(shared_->lock);
    Queue& q = shared_->queue;
    if (auto* f = std::get_if<FrameJob>(&job)) {
      q.frame = std::move(*f);
    } else {
      // Pushing before trimming keeps the new job: with 96 waiting, the 97th pushes out the
      // oldest. A job dropped here gets no result, so its pending slot goes away only through the
      // expiry in poll.
      q.thumbs.push_back(std::move(std::get<ThumbJob>(job)));
      while (q.thumbs.size() > kMaxThumbJobs) q.thumbs.pop_front();
    }
  }
  shared_->wake.notify_one();
}

std::set<ThumbKey> Backend::queued_thumbs() const {
  std::set<ThumbKey> keys;
  std::lock_guard<std::mutex> g(shared_->lock);
  for (const ThumbJob& j : shared_->queue.thumbs) keys.insert(j.thumb);
  return keys;
}

void Backend::stop() const {
  {
    std::lock_guard<std::mutex> g(shared_->lock);
    // Set under the lock, so the change cannot fall between run's test of its condition and its
    // sleep, where the wake-up would be lost.
    shared_->queue.stop = true;
  }
  shared_->wake.notify_all();
}

// Moves a job's results in under one lock, so take sees them together. After close it returns
// false, which run uses as its signal to end.
bool Channel::send(std::vector<Done>& results) {
  std::lock_guard<std::mutex> g(lock_);
  if (closed_) return false;
  for (Done& d : results) items_.push_back(std::move(d));
  return true;
}

std::vector<Done> Channel::take() {
  std::lock_guard<std::mutex> g(lock_);
  return std::exchange(items_, {});
}

void Channel::close() {
  std::lock_guard<std::mutex> g(lock_);
  closed_ = true;
  items_.clear();
}

// Failures are stored like movies, so a known bad one returns null without touching the file. An
// InfoDone is added only when an entry is made, not on a cache hit.
movie::Movie* Worker::open(const MovieKey& key, const std::string& path, std::vector<Done>& results) {
  if (auto it = movies.find(key); it != movies.end()) return std::get_if<movie::Movie>(&it->second);
  std::variant<movie::Movie, std::string> entry = std::string();
  // A C string ends at its first NUL, so such a path could name a different file; it is refused
  // with the EINVAL text.
  if (path.find('\0') != std::string::npos) {
    entry = fmt::format("{}: {}", path, std::system_category().message(EINVAL) + " (os error 22)");
  } else if (auto src = isobmff::source::FileSource::open(path); !src) {
    entry = fmt::format("{}: {}", path, src.error().to_string());
  } else if (auto m = movie::Movie::open_source(*src); !m) {
    entry = m.error().to_string();
  } else {
    entry = std::move(*m);
  }
  if (auto* m = std::get_if<movie::Movie>(&entry)) results.push_back(InfoDone{key, m->info()});
  else results.push_back(InfoDone{key, std::unexpected(std::get<std::string>(entry))});
  // A full cache is emptied whole: the ninth movie closes the other eight. The returned pointer
  // leads into this map, so it must not be kept across another open.
  if (movies.size() >= kMaxMovies) movies.clear();
  auto [it, _] = movies.emplace(key, std::move(entry));
  return std::get_if<movie::Movie>(&it->second);
}

// Each job ends in one picture result, after an InfoDone if the movie had to be opened. Returned
// errors travel as text inside the picture; "movie offline" stays when open gave no movie.
std::vector<Done> process(Worker& worker, const Job& job) {
  std::vector<Done> results;
  if (const auto* f = std::get_if<FrameJob>(&job)) {
    movie::Movie* m = worker.open(f->key, f->path, results);
    Picture picture = std::unexpected(std::string("movie offline"));
    if (m) {
      if (auto index = m->frame_index_at(f->time); !index) {
        picture = std::unexpected(index.error().to_string());
      } else if (auto frame = m->frame(*index); !frame) {
        picture = std::unexpected(frame.error().to_string());
      } else {
        picture = std::move(*frame);
      }
    }
    results.push_back(FrameDone{f->key, std::move(picture)});
  } else {
    const auto& t = std::get<ThumbJob>(job);
    movie::Movie* m = worker.open(t.key, t.path, results);
    Picture picture = std::unexpected(std::string("movie offline"));
    if (m) {
      if (auto thumb = m->thumbnail_at(t.height, t.time); !thumb) picture = std::unexpected(thumb.error().to_string());
      else picture = std::move(*thumb);
    }
    results.push_back(ThumbDone{t.thumb, std::move(picture)});
  }
  return results;
}

void run(std::shared_ptr<Shared> shared, std::shared_ptr<Channel> channel, gui::RepaintHandle repaint) {
  Worker worker;
  for (;;) {
    Job job;
    std::function<void(const Job&)> hook;
    {
      std::unique_lock<std::mutex> g(shared->lock);
      Queue& q = shared->queue;
      shared->wake.wait(g, [&] { return q.stop || q.frame || !q.thumbs.empty(); });
      // Tested before the jobs, so stopping abandons whatever still waits in the queue.
      if (q.stop) return;
      if (q.frame) {
        job = std::move(*q.frame);
        // A moved-from optional still holds a value; without the reset the next pass would take
        // the emptied job again.
        q.frame.reset();
      } else {
        job = std::move(q.thumbs.back());
        q.thumbs.pop_back();
      }
      // Copied under the lock because hook and decoding run after it is released, which lets the
      // main thread go on queueing meanwhile.
      hook = shared->before_job;
    }
    std::vector<Done> results;
    try {
      if (hook) hook(job);
      results = process(worker, job);
    } catch (...) {
      // A failing decoder: every movie is closed and the job gets no answer.
      worker.movies.clear();
      continue;
    }
    if (!channel->send(results)) return;
    repaint.request_repaint();
  }
}

}  // namespace backend

namespace {

void name_thread() { ::pthread_setname_np(::pthread_self(), "video-decode"); }

}  // namespace

// With 25 frames per second a step is 10 ms: 0.505 s gives 50.5 and so step 50. NaN needs its own
// test because std::max would return it as the first argument.
std::int64_t quarter_frames(double t, double frame_rate) {
  const double rate = std::isnan(frame_rate) ? 1.0 : std::max(frame_rate, 1.0);
  return num::floor_i64(rate * t * 4);
}

std::int64_t whole_ms(double t) { return num::round_i64(1000 * t); }

gui::ColorImage image_of(const movie::Frame& frame) {
  // Widening the width first makes the whole product 64-bit; 1920 × 1080 needs 8,294,400 bytes.
  const std::uint64_t need = std::uint64_t{frame.width} * frame.height * 4;
  if (frame.width == 0 || frame.height == 0 || frame.rgba.size() != need) return {1, 1, {0, 0, 0, 255}};
  return {frame.width, frame.height, frame.rgba};
}

// Closing first makes a job still being decoded fail to send. The stop must precede the join, or
// an idle thread would never wake to end, and a std::thread destroyed while joinable terminates
// the program.
VideoPool::~VideoPool() {
  if (!worker_) return;
  worker_->results->close();
  worker_->queue.stop();
  if (worker_->thread.joinable()) worker_->thread.join();
}

std::optional<backend::Backend> VideoPool::backend(gui::Context& ctx) {
  if (worker_) return worker_->queue;
  if (spawn_failed) return std::nullopt;
  auto shared = std::make_shared<backend::Shared>();
  // Copied before the thread starts, so a hook set later has no effect.
  shared->before_job = before_job;
  auto channel = std::make_shared<backend::Channel>();
  try {
    if (refuse_thread) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread t([shared, channel, repaint = ctx.repaint_handle()] {
      name_thread();
      backend::run(shared, channel, repaint);
    });
    worker_.emplace(Running{channel, backend::Backend(shared), std::move(t)});
  } catch (const std::system_error&) {
    // Remembered so that later requests return at once and do not try to start a thread again.
    spawn_failed = true;
    return std::nullopt;
  }
  return worker_->queue;
}

void VideoPool::request_frame(gui::Context& ctx, const MovieKey& key, std::string_view path, double t,
                              double frame_rate) {
  const std::int64_t q = quarter_frames(t, frame_rate);
  // Only the last request is compared, so going from one step to another and back queues again.
  // The job carries the exact time, not the step.
  if (frame_request && frame_request->first == key && frame_request->second == q) return;
  frame_request = {key, q};
  if (auto b = backend(ctx)) b->submit(backend::FrameJob{std::string(path), key, t});
}

std::optional<gui::TextureHandle> VideoPool::thumb(gui::Context& ctx, const MovieKey& key, std::string_view path,
                                                   double t, std::uint32_t height) {
  const ThumbKey tk{key, whole_ms(t), height};
  if (auto it = thumbs.find(tk); it != thumbs.end()) {
    if (it->second.state == Slot::State::Ready) return it->second.texture;
    return std::nullopt;
  }
  // Only Ready and Failed slots are evicted; Pending ones stay, so their jobs are not queued
  // twice. The map can therefore grow past 600 while many are pending.
  if (thumbs.size() >= kMaxSlots) {
    std::erase_if(thumbs, [&](auto& entry) {
      if (entry.second.state == Slot::State::Pending) return false;
      if (entry.second.texture) retire(ctx, entry.second.texture);
      return true;
    });
  }
  // The slot is entered before the job is sent, so the next call for this key finds it pending and
  // queues nothing.
  thumbs[tk] = Slot{Slot::State::Pending, {}, ctx.input_time()};
  if (auto b = backend(ctx)) b->submit(backend::ThumbJob{std::string(path), key, t, tk, height});
  return std::nullopt;
}

void VideoPool::retire(gui::Context& ctx, const gui::TextureHandle& texture) {
  retired_.emplace_back(ctx.frame_number(), texture);
}

void VideoPool::release_retired(gui::Context& ctx) {
  const std::uint64_t frame = ctx.frame_number();
  std::erase_if(retired_, [&](const auto& r) {
    // A texture retired in frame 10 is freed from frame 11 on; further polls within frame 10 leave
    // it alone.
    if (r.first >= frame) return false;
    ctx.free_texture(r.second);
    return true;
  });
}

void VideoPool::poll(gui::Context& ctx) {
  release_retired(ctx);
  if (!worker_) return;
  std::vector<backend::Done> done = worker_->results->take();
  const std::set<ThumbKey> queued = worker_->queue.queued_thumbs();
  for (backend::Done& d : done) {
    if (auto* info = std::get_if<backend::InfoDone>(&d)) {
      infos.insert_or_assign(info->key, std::move(info->info));
    } else if (auto* f = std::get_if<backend::FrameDone>(&d)) {
      if (f->picture) {
        gui::ColorImage image = image_of(**f->picture);
        // One texture is reused for successive frames, even of different movies, and only its key
        // changes. A failed frame leaves the last picture in place.
        if (shown_frame && shown_frame->second) {
          shown_frame->second.set(std::move(image));
          shown_frame->first = f->key;
        } else {
          shown_frame.emplace(f->key, ctx.load_texture("video-frame", std::move(image)));
        }
        frame_error.reset();
      } else {
        frame_error.emplace(f->key, std::move(f->picture.error()));
      }
    } else {
      auto& th = std::get<backend::ThumbDone>(d);
      // Creates the slot anew if it expired while its decode was still running, so a slow picture
      // is kept.
      Slot& slot = thumbs[th.key];
      if (slot.texture) retire(ctx, slot.texture);
      if (th.picture) {
        slot = Slot{Slot::State::Ready,
                    ctx.load_texture(fmt::format("video-thumb-{}", th.key.debug()), image_of(**th.picture)), 0};
      } else {
        slot = Slot{Slot::State::Failed, {}, 0};
      }
    }
  }
  const double now = ctx.input_time();
  // A pending slot whose job was dropped or threw would block its key for good; removing it lets
  // the next thumb call ask again. A job still queued keeps its slot however long it waits.
  std::erase_if(thumbs, [&](const auto& entry) {
    return entry.second.state == Slot::State::Pending && now - entry.second.requested > kPendingExpiry &&
           !queued.contains(entry.first);
  });
}

}  // namespace zadoziv::video_track
