#pragma once
// Counting allocations and blocking waits (link zadoziv_alloc_counter).
//
// The object replaces the global operator new/delete with counting versions. Besides,
// it watches chosen threads (such as those flagged as audio threads): on a watched
// thread it counts every allocation and release, through operator new/delete and, in
// builds without AddressSanitizer (which owns malloc itself), through the malloc family
// too, and every blocking wait: pthread mutex locks (try-locks are not counted),
// condition waits, read-write locks and semaphore waits (not under ThreadSanitizer,
// which owns malloc and those calls).
#include <cstddef>

namespace zadoziv::testing {
// Counts calls of the global operator new made by the current thread while counting is
// on.
void alloc_counting(bool on);
std::size_t alloc_count();
// Counts allocations made by the current thread inside the scope.
class AllocScope {
 public:
  AllocScope();
  ~AllocScope();
  std::size_t count() const;
 private:
  std::size_t start_;
};

// What the watched threads did since the last reset.
struct WatchCounts {
  std::size_t allocs = 0;  // operator new and the malloc family
  std::size_t frees = 0;   // operator delete and free (of a non-null pointer)
  std::size_t locks = 0;   // blocking lock and wait calls
  bool clean() const { return allocs == 0 && frees == 0 && locks == 0; }
};
// Starts watching every thread on which `watched` answers true (nullptr stops). The
// predicate runs inside the allocator: it must not allocate or lock. The counts are
// reset.
void watch_threads(bool (*watched)());
WatchCounts watch_counts();
void reset_watch_counts();
// Whether the malloc family is watched in this build (not under AddressSanitizer).
bool watches_malloc();
// Whether blocking waits are watched in this build (not under ThreadSanitizer).
bool watches_locks();
}  // namespace zadoziv::testing
