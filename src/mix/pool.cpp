#include "mix/pool.hpp"

#include "base/log.hpp"

#include <fmt/format.h>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#endif

namespace zadoziv::mix {

namespace {
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Sleeps while the value is `seen`; may return early. Waking never takes a lock.
void sleep_while(std::atomic<std::uint32_t>& value, std::uint32_t seen) {
#if defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&value), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
#else
  value.wait(seen);
#endif
}
void wake_all(std::atomic<std::uint32_t>& value) {
#if defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&value), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
#else
  value.notify_all();
#endif
}
}  // namespace

WorkerPool::WorkerPool(unsigned workers) {
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this, i] { worker_loop(i + 1); });
}

WorkerPool::~WorkerPool() {
  stop_.store(true);
  epoch_.fetch_add(1);
  wake_all(epoch_);
  for (auto& t : threads_) t.join();
}

void WorkerPool::drain(Batch& b) noexcept {
  for (;;) {
    const std::size_t i = b.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= b.count) return;
    b.fn(b.context, i);
    b.done.fetch_add(1, std::memory_order_release);
  }
}

void WorkerPool::run(std::size_t count, TaskFn fn, void* context) noexcept {
  if (count == 0) return;
  batch_.fn = fn;
  batch_.context = context;
  batch_.count = count;
  batch_.next.store(0, std::memory_order_relaxed);
  batch_.done.store(0, std::memory_order_relaxed);
  if (!threads_.empty() && count > 1) {
    active_.store(&batch_);  // publishes the fields above
    epoch_.fetch_add(1);
    if (sleepers_.load() != 0) wake_all(epoch_);
  }
  drain(batch_);
  while (batch_.done.load(std::memory_order_acquire) < count) spin_pause();
  // Close the batch, then wait for workers that joined it to leave: a worker counts
  // itself busy before it looks at active_, so once busy_ reads 0 after active_ is
  // cleared no worker can still reach this batch.
  active_.store(nullptr);
  while (busy_.load() != 0) spin_pause();
}

void WorkerPool::worker_loop(unsigned number) {
  log::set_thread_name(fmt::format("zadoziv-mix-{}", number));
  std::uint32_t seen = epoch_.load();
  for (;;) {
    // A short spin catches batches that follow each other closely; then sleep. A
    // sleeper counts itself first, so a batch started after that wakes it, and one
    // started before makes the sleep return at once.
    for (int i = 0; i < 256 && epoch_.load() == seen; ++i) spin_pause();
    // A worker that starts late may have read the epoch after the stop moved it on.
    while (epoch_.load() == seen && !stop_.load()) {
      sleepers_.fetch_add(1);
      sleep_while(epoch_, seen);
      sleepers_.fetch_sub(1);
    }
    seen = epoch_.load();
    if (stop_.load()) return;
    busy_.fetch_add(1);
    if (Batch* b = active_.load()) drain(*b);
    busy_.fetch_sub(1);
  }
}

}  // namespace zadoziv::mix
