/*
 * Keeps cached audio around the play position resident in memory by reading it from a background
 * thread. Each round copies the session pointer under the mutex, releases the mutex, asks for the
 * position, and lets touch and touch_samples walk the tracks. Both hand sample ranges to
 * touch_pages, which does the reading. Because the mutex guards just the session and the stop
 * flag, a pass that waits for the disk does not hold up set_session.
 */
#include "playback/read_ahead.hpp"

#include "base/log.hpp"
#include "model/session.hpp"
#include "model/source.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <variant>

namespace zadoziv::playback {

namespace {

constexpr std::size_t kPage = 4096;
constexpr auto kEvery = std::chrono::milliseconds(50);

// Reads one byte of every page of the floats [from, to) of `samples`.
std::uint64_t touch_pages(std::span<const float> samples, std::int64_t from, std::int64_t to) {
  from = std::clamp<std::int64_t>(from, 0, static_cast<std::int64_t>(samples.size()));
  to = std::clamp<std::int64_t>(to, from, static_cast<std::int64_t>(samples.size()));
  if (from >= to) return 0;
  // The volatile pointers keep the compiler from dropping reads whose values go unused.
  const auto* first = reinterpret_cast<const volatile std::uint8_t*>(samples.data() + from);
  const auto* last = reinterpret_cast<const volatile std::uint8_t*>(samples.data() + to) - 1;
  auto at = reinterpret_cast<std::uintptr_t>(first) & ~(kPage - 1);
  std::uint64_t pages = 0;
  for (; at <= reinterpret_cast<std::uintptr_t>(last); at += kPage, ++pages) {
    // The first read is moved up from the page start to the first byte, so nothing before the span
    // is read. Bytes 5000 to 12999 are read at 5000, 8192 and 12288, which makes 3 pages.
    const auto* p = reinterpret_cast<const volatile std::uint8_t*>(std::max(at, reinterpret_cast<std::uintptr_t>(first)));
    (void)*p;
  }
  return pages;
}

}  // namespace

ReadAhead::ReadAhead(std::function<std::int64_t()> position) : position_(std::move(position)) {
  thread_ = std::thread([this] { run(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // The thread uses the members until run returns, so it is joined before they are destroyed.
  if (thread_.joinable()) thread_.join();
}

void ReadAhead::set_session(SessionPtr session) {
  // Declared outside the locked block so that the replaced session, if this was its last
  // reference, is destroyed after the mutex is released.
  SessionPtr old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(session_, std::move(session));
  }
  wake_.notify_all();
}

std::uint64_t ReadAhead::touch(const session::Session& s, std::int64_t from, std::int64_t to) {
  std::uint64_t pages = 0;
  for (const auto& t : s.tracks) {
    const track::Playlist* playlist = t->active();
    if (!playlist) continue;
    for (const clip::Clip& c : playlist->clips) {
      const auto* content = std::get_if<clip::AudioContent>(&c.content);
      if (!content || c.start >= to || c.start + c.length <= from) continue;
      const auto audio = s.pool.get(content->source);
      if (!audio || !audio->cached()) continue;
      // The source range heard, widened by a few samples for the interpolation of a
      // stretched clip.
      const double speed = std::isfinite(c.stretch) && c.stretch > 0 ? c.stretch : 1.0;
      // The distance from the clip start is scaled by the speed and the offset added. With start
      // 48000, stretch 2, offset 100 and from 58000, a is 20100 and lo is 20096.
      const double a = double(std::max(from, c.start) - c.start) * speed + double(content->offset);
      const double b = double(std::min(to, c.start + c.length) - c.start) * speed + double(content->offset);
      const auto lo = static_cast<std::int64_t>(std::floor(std::max(a, 0.0))) - 4;
      const auto hi = static_cast<std::int64_t>(std::ceil(std::min(b, 9e18))) + 4;
      for (const auto& channel : audio->channels()) pages += touch_pages(channel, lo, hi);
    }
  }
  return pages;
}

std::uint64_t ReadAhead::touch_samples(const session::Session& s) {
  std::uint64_t pages = 0;
  for (const auto& t : s.tracks) {
    if (!t->instrument || !t->instrument->sample) continue;
    const auto audio = s.pool.get(*t->instrument->sample);
    if (!audio || !audio->cached()) continue;
    for (const auto& channel : audio->channels())
      pages += touch_pages(channel, 0, static_cast<std::int64_t>(kSamplerBytes / sizeof(float)));
  }
  return pages;
}

void ReadAhead::run() {
  log::set_thread_name("zadoziv-read-ahead");
  std::unique_lock lock(mutex_);
  while (!stop_) {
    SessionPtr s = session_;
    lock.unlock();
    if (s) {
      const std::int64_t at = position_();
      const auto rate = static_cast<std::int64_t>(s->sample_rate.hz);
      (void)touch(*s, at - rate, at + static_cast<std::int64_t>(kAheadSeconds * double(rate)));
      (void)touch_samples(*s);
    }
    s.reset();  // a replaced session is never kept alive here
    lock.lock();
    wake_.wait_for(lock, kEvery, [&] { return stop_; });
  }
}

}  // namespace zadoziv::playback
