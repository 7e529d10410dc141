/*
 * Replaces the allocation functions, the global operators new and delete and the pthread and
 * semaphore waits with versions that count a call and then hand it to the C library. Two tallies
 * run side by side: a per-thread count of operator new calls, switched on by alloc_counting or
 * AllocScope, and three process-wide atomic totals that note raises when the predicate given to
 * watch_threads accepts the calling thread. Operator new and delete go through counted_alloc and
 * counted_free, which use the raw functions so that one request is not counted again in malloc or
 * free. The macros below decide which of the replacements are built.
 */
#include "support/alloc_counter.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <new>

// The sanitizers own malloc (and ThreadSanitizer the pthread calls) themselves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZADOZIV_WATCH_MALLOC 0
#else
#define ZADOZIV_WATCH_MALLOC 1
#endif
#if defined(__SANITIZE_THREAD__)
#define ZADOZIV_WATCH_LOCKS 0
#else
#define ZADOZIV_WATCH_LOCKS 1
#endif

namespace {
// Only counted_alloc reads this pair, so a direct malloc raises g_allocs on a watched thread but
// leaves g_count as it was.
thread_local bool g_counting = false;
thread_local std::size_t g_count = 0;

// Null means that no thread is watched. The constructor is constexpr, so the pointer is already
// null when malloc is called during start-up, before any dynamic initialiser has run.
std::atomic<bool (*)()> g_watched{nullptr};
std::atomic<std::size_t> g_allocs{0}, g_frees{0}, g_locks{0};
// Set while the predicate runs, so that anything it might allocate is not recounted.
thread_local bool g_in_predicate = false;

// The guard also stops recursion: an allocation made by the predicate comes back here through
// malloc and note, finds g_in_predicate set and returns false without calling the predicate again.
bool watched_now() {
  bool (*pred)() = g_watched.load(std::memory_order_relaxed);
  if (!pred || g_in_predicate) return false;
  g_in_predicate = true;
  const bool on = pred();
  g_in_predicate = false;
  return on;
}
// Relaxed order is enough, as the counters are plain totals and no other data is published through
// them.
void note(std::atomic<std::size_t>& counter) {
  if (watched_now()) counter.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#if ZADOZIV_WATCH_MALLOC
extern "C" {
// glibc's own entry points, bound at link time. Looking the allocator up with dlsym instead could
// allocate during the lookup and so re-enter the malloc being replaced.
void* __libc_malloc(std::size_t);
void __libc_free(void*);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void* __libc_valloc(std::size_t);
void* __libc_pvalloc(std::size_t);
}
namespace {
void* raw_alloc(std::size_t n) { return __libc_malloc(n); }
void* raw_aligned(std::size_t align, std::size_t n) { return __libc_memalign(align, n); }
void raw_free(void* p) { __libc_free(p); }
}  // namespace

// The malloc family: counted on watched threads, served by the C library's allocator.
extern "C" {
void* malloc(std::size_t n) {
  note(g_allocs);
  return __libc_malloc(n);
}
void free(void* p) {
  if (p) note(g_frees);
  __libc_free(p);
}
void* calloc(std::size_t a, std::size_t b) {
  note(g_allocs);
  return __libc_calloc(a, b);
}
// Counts as one allocation and no release, whatever p and n are, including a call that shrinks or
// frees the block.
void* realloc(void* p, std::size_t n) {
  note(g_allocs);
  return __libc_realloc(p, n);
}
void* memalign(std::size_t align, std::size_t n) {
  note(g_allocs);
  return __libc_memalign(align, n);
}
void* aligned_alloc(std::size_t align, std::size_t n) {
  note(g_allocs);
  return __libc_memalign(align, n);
}
// Reports failure through the return value and leaves *out untouched. The call is noted before the
// checks, so a rejected request counts too.
int posix_memalign(void** out, std::size_t align, std::size_t n) {
  note(g_allocs);
  // A power of two shares no bit with the number below it: 16 & 15 is 0, while 24 & 23 is 16, so
  // 24 is refused.
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return 22;  // EINVAL
  void* p = __libc_memalign(align, n);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void* valloc(std::size_t n) {
  note(g_allocs);
  return __libc_valloc(n);
}
void* pvalloc(std::size_t n) {
  note(g_allocs);
  return __libc_pvalloc(n);
}
}
#else
namespace {
void* raw_alloc(std::size_t n) { return std::malloc(n); }
// std::aligned_alloc wants a size that is a multiple of the alignment, so n is rounded up: with
// align 64 and n 100, 163 / 64 * 64 gives 128.
void* raw_aligned(std::size_t align, std::size_t n) { return std::aligned_alloc(align, (n + align - 1) / align * align); }
void raw_free(void* p) { std::free(p); }
}  // namespace
#endif

#if ZADOZIV_WATCH_LOCKS
// Blocking waits: counted on watched threads, then passed to the C library.
namespace {
// Finds the next definition of a function after this object's own, which is the C library's, and
// keeps it in slot. Threads that race on the first call each do the lookup and store the same
// pointer, so no lock is needed; taking one here would lead back into the replaced
// pthread_mutex_lock.
template <class Fn>
Fn next_symbol(std::atomic<Fn>& slot, const char* name, const char* version) {
  Fn f = slot.load(std::memory_order_acquire);
  if (!f) {
    f = reinterpret_cast<Fn>(dlvsym(RTLD_NEXT, name, version));
    slot.store(f, std::memory_order_release);
  }
  return f;
}
using MutexLock = int (*)(pthread_mutex_t*);
using RwLock = int (*)(pthread_rwlock_t*);
using CondWait = int (*)(pthread_cond_t*, pthread_mutex_t*);
using CondTimed = int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*);
using CondClock = int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*);
using MutexTimed = int (*)(pthread_mutex_t*, const timespec*);
using MutexClock = int (*)(pthread_mutex_t*, clockid_t, const timespec*);
using SemWait = int (*)(sem_t*);
using SemTimed = int (*)(sem_t*, const timespec*);
std::atomic<MutexLock> g_mutex_lock{nullptr};
std::atomic<RwLock> g_rdlock{nullptr}, g_wrlock{nullptr};
std::atomic<CondWait> g_cond_wait{nullptr};
std::atomic<CondTimed> g_cond_timed{nullptr};
std::atomic<CondClock> g_cond_clock{nullptr};
std::atomic<MutexTimed> g_mutex_timed{nullptr};
std::atomic<MutexClock> g_mutex_clock{nullptr};
std::atomic<SemWait> g_sem_wait{nullptr};
std::atomic<SemTimed> g_sem_timed{nullptr};
}  // namespace

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* m) {
  note(g_locks);
  // The version string is part of the lookup, and 2.2.5 is the base symbol version of glibc on
  // x86-64, which ties these strings to that platform.
  return next_symbol(g_mutex_lock, "pthread_mutex_lock", "GLIBC_2.2.5")(m);
}
int pthread_mutex_timedlock(pthread_mutex_t* m, const timespec* t) {
  note(g_locks);
  return next_symbol(g_mutex_timed, "pthread_mutex_timedlock", "GLIBC_2.34")(m, t);
}
int pthread_mutex_clocklock(pthread_mutex_t* m, clockid_t c, const timespec* t) {
  note(g_locks);
  return next_symbol(g_mutex_clock, "pthread_mutex_clocklock", "GLIBC_2.34")(m, c, t);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
  note(g_locks);
  return next_symbol(g_rdlock, "pthread_rwlock_rdlock", "GLIBC_2.34")(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
  note(g_locks);
  return next_symbol(g_wrlock, "pthread_rwlock_wrlock", "GLIBC_2.34")(l);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
  note(g_locks);
  // glibc exports more than one version of the condition functions on x86-64, with different
  // layouts of pthread_cond_t, so the version named here has to match the one callers were built
  // for.
  return next_symbol(g_cond_wait, "pthread_cond_wait", "GLIBC_2.3.2")(c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* t) {
  note(g_locks);
  return next_symbol(g_cond_timed, "pthread_cond_timedwait", "GLIBC_2.3.2")(c, m, t);
}
int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t k, const timespec* t) {
  note(g_locks);
  return next_symbol(g_cond_clock, "pthread_cond_clockwait", "GLIBC_2.34")(c, m, k, t);
}
int sem_wait(sem_t* s) {
  note(g_locks);
  return next_symbol(g_sem_wait, "sem_wait", "GLIBC_2.34")(s);
}
int sem_timedwait(sem_t* s, const timespec* t) {
  note(g_locks);
  return next_symbol(g_sem_timed, "sem_timedwait", "GLIBC_2.34")(s, t);
}
}

#endif

namespace {
// Shared by the operators new. Both tallies are raised before the allocation, so one that fails
// and throws is still counted.
void* counted_alloc(std::size_t n, std::size_t align) {
  if (g_counting) ++g_count;
  note(g_allocs);  // raw_alloc bypasses the counting malloc
  // Operator new must return a non-null pointer even for size 0, which malloc does not promise.
  if (n == 0) n = 1;
  // The plain operators pass align 0 and so take raw_alloc, as do alignments that malloc already
  // guarantees.
  void* p = align > alignof(std::max_align_t) ? raw_aligned(align, n) : raw_alloc(n);
  if (!p) throw std::bad_alloc();
  return p;
}
void counted_free(void* p) {
  if (p) note(g_frees);
  raw_free(p);
}
}  // namespace

namespace zadoziv::testing {
// Does not reset g_count, so callers compare two readings of alloc_count.
void alloc_counting(bool on) { g_counting = on; }
std::size_t alloc_count() { return g_count; }
// g_count keeps growing from scope to scope, so the scope remembers where it began: started at 40
// and now at 43, count gives 3.
AllocScope::AllocScope() : start_(g_count) { g_counting = true; }
// Switches counting off outright rather than restoring the earlier state, so use one scope at a
// time on a thread, and read count before relying on later allocations.
AllocScope::~AllocScope() { g_counting = false; }
std::size_t AllocScope::count() const { return g_count - start_; }

// The old predicate is taken out before the reset, so that it does not go on adding to counts that
// were just zeroed for the new one.
void watch_threads(bool (*watched)()) {
  g_watched.store(nullptr);
  reset_watch_counts();
  g_watched.store(watched);
}
// Three separate loads, not one snapshot: the numbers belong together only once the watched
// threads are quiet.
WatchCounts watch_counts() { return {g_allocs.load(), g_frees.load(), g_locks.load()}; }
void reset_watch_counts() {
  g_allocs.store(0);
  g_frees.store(0);
  g_locks.store(0);
}
bool watches_malloc() { return ZADOZIV_WATCH_MALLOC != 0; }
bool watches_locks() { return ZADOZIV_WATCH_LOCKS != 0; }
}  // namespace zadoziv::testing

void* operator new(std::size_t n) { return counted_alloc(n, 0); }
void* operator new[](std::size_t n) { return counted_alloc(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return counted_alloc(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return counted_alloc(n, static_cast<std::size_t>(a)); }
// The nothrow forms must not let bad_alloc out of a noexcept function, so failure becomes a null
// pointer.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try { return counted_alloc(n, 0); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try { return counted_alloc(n, 0); } catch (...) { return nullptr; }
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
