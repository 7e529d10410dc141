#include "mix/pool.hpp"

#include "base/log.hpp"

#include <fmt/format.h>

namespace zadoziv::mix {

namespace {
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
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
  epoch_.notify_all();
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
    epoch_.notify_all();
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
    epoch_.wait(seen);
    seen = epoch_.load();
    if (stop_.load()) return;
    busy_.fetch_add(1);
    if (Batch* b = active_.load()) drain(*b);
    busy_.fetch_sub(1);
  }
}

}  // namespace zadoziv::mix
