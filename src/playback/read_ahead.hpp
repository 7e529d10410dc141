#pragma once
// Pages of source audio kept in the audio cache (audio-io/cache.hpp) are touched ahead of
// the play position by a thread of their own, so that the audio thread finds them
// resident and never waits for the disk. Every 50 ms the thread takes the newest session
// snapshot and the position and reads one byte of every page of the samples that the
// audio clips play from a second before the position to kAheadSeconds after it, and of the
// samplers' samples (a note may start any of them at any time, playing or not, from their
// first kSamplerBytes): a page the kernel dropped is read back from the disk there, and
// every page stays recently used. Audio held in memory is left alone.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zadoziv::session {
struct Session;
}

namespace zadoziv::playback {

using SessionPtr = std::shared_ptr<const session::Session>;

class ReadAhead {
 public:
  static constexpr double kAheadSeconds = 8.0;
  static constexpr std::size_t kSamplerBytes = std::size_t{64} << 20;  // of each channel

  // `position` gives the play position (any thread may call it).
  explicit ReadAhead(std::function<std::int64_t()> position);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The session whose clips are read ahead from now on.
  void set_session(SessionPtr session);

  // One pass: touches the pages of cached audio that the session's audio clips play in
  // [from, to) (timeline samples); returns the pages touched.
  static std::uint64_t touch(const session::Session& s, std::int64_t from, std::int64_t to);
  // The same for the cached samples of the session's samplers (the first kSamplerBytes of
  // each channel).
  static std::uint64_t touch_samples(const session::Session& s);

 private:
  void run();

  std::function<std::int64_t()> position_;
  std::mutex mutex_;
  std::condition_variable wake_;
  SessionPtr session_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace zadoziv::playback
