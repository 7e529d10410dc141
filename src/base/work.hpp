#pragma once
// The progress and the stop request of a long piece of work that runs on a thread of
// its own (an edit rendered beside the window). The thread installs its Progress for
// the time it works (Scope); the loops deep inside the work count what they did
// (advance) and ask whether to stop (stopped) without knowing who asked for the work;
// the peaks of the audio made are counted apart (peaks_counter), at their own weight.
// On any other thread there is none: advance does nothing and stopped is false.

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace zadoziv::work {

// The waveform peaks of this many samples of the audio a piece of work made weigh one
// unit of its work (a frame rendered). Measured on 2^28 mono frames: a plain render of
// clips 0.9 s, its peaks 1.8 s; a commit 2.2 s, its peaks 1.8 s; clip effects 68 s.
inline constexpr std::uint64_t kPeaksPerUnit = 1;

struct Progress {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};  // an estimate, set before the work starts
  // Samples whose peaks are built (each kPeaksPerUnit of them one unit of the total).
  std::atomic<std::uint64_t> peaks{0};
  std::atomic<bool> stop{false};
  // Whether a stop may still be asked for: 0 yes, 1 asked, 2 no longer (the work passed
  // the point after which stopping would leave a change half made: claim_end).
  std::atomic<std::uint8_t> ending{0};

  // Asks the work to stop; false when it is already past its point of no return (it
  // ends as if nobody had asked).
  bool request_stop() {
    std::uint8_t open = 0;
    if (ending.compare_exchange_strong(open, 1) || open == 1) {
      stop.store(true, std::memory_order_relaxed);
      return true;
    }
    return false;
  }

  // The units done (peaks included) / total, 0 to 1.
  float fraction() const {
    const std::uint64_t t = total.load(std::memory_order_relaxed);
    if (t == 0) return 0.0f;
    const double units = static_cast<double>(done.load(std::memory_order_relaxed)) +
                         static_cast<double>(peaks.load(std::memory_order_relaxed) / kPeaksPerUnit);
    return std::min(1.0f, static_cast<float>(units / static_cast<double>(t)));
  }
};

// The Progress installed on this thread, or null.
Progress* current();

// Installs a Progress on this thread while it lives.
class Scope {
 public:
  explicit Scope(Progress* progress);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  Progress* previous_;
};

// Counts `n` units of work done on this thread's Progress.
inline void advance(std::uint64_t n) {
  if (Progress* p = current()) p->done.fetch_add(n, std::memory_order_relaxed);
}

// The counter of samples whose peaks are built on this thread's Progress, or null.
inline std::atomic<std::uint64_t>* peaks_counter() {
  Progress* p = current();
  return p != nullptr ? &p->peaks : nullptr;
}

// Whether the work on this thread was asked to stop.
inline bool stopped() {
  const Progress* p = current();
  return p != nullptr && p->stop.load(std::memory_order_relaxed);
}

// Called by work that is about to make a change it cannot take back part-way (replacing
// a file): true when it may go on, after which a stop request no longer takes; false
// when a stop was asked for first. On any other thread: true.
inline bool claim_end() {
  Progress* p = current();
  if (p == nullptr) return true;
  if (p->stop.load(std::memory_order_relaxed)) return false;
  std::uint8_t open = 0;
  return p->ending.compare_exchange_strong(open, 2);
}

}  // namespace zadoziv::work
