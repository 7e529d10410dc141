#pragma once
// `WorkerPool`: the small fixed pool of threads that runs the source strips of a block in
// parallel. A batch of tasks is numbered 0..count-1; the pool's threads and the calling
// thread claim numbers from one atomic counter until none is left, so the caller never
// waits for a worker to start. Nothing is allocated and no lock is taken per batch: idle
// workers sleep on an atomic wait, the caller wakes them with one notification and,
// after its own share, spins until the tasks that workers claimed are done.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace zadoziv::mix {

class WorkerPool {
 public:
  // A task: called with the batch's context and a task number.
  using TaskFn = void (*)(void* context, std::size_t index) noexcept;

  // Starts `workers` threads ("zadoziv-mix-1" ...); 0 gives a pool that runs every task on
  // the calling thread.
  explicit WorkerPool(unsigned workers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

  // Runs fn(context, i) for every i below count and returns when all have returned. One
  // batch at a time: run is called by one thread at a time.
  void run(std::size_t count, TaskFn fn, void* context) noexcept;

 private:
  struct Batch {
    TaskFn fn = nullptr;
    void* context = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
  };
  static void drain(Batch& b) noexcept;
  void worker_loop(unsigned number);

  Batch batch_;
  std::atomic<Batch*> active_{nullptr};  // the batch workers may join, or none
  std::atomic<std::uint32_t> epoch_{0};  // moves on for every batch and for the stop
  std::atomic<unsigned> busy_{0};        // workers between joining and leaving a batch
  std::atomic<unsigned> sleepers_{0};    // workers asleep or about to sleep
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace zadoziv::mix
