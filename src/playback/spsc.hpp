#pragma once
// A fixed-capacity lock-free single-producer single-consumer queue of movable values,
// for handing objects between the main thread and the audio side. Its storage is made
// once; pushing and popping only move values and never allocate, lock or wait.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace zadoziv::playback {

template <class T>
class SpscQueue {
 public:
  explicit SpscQueue(std::size_t capacity) : slots_(std::make_unique<T[]>(capacity + 1)), size_(capacity + 1) {}
  SpscQueue(const SpscQueue&) = delete;
  SpscQueue& operator=(const SpscQueue&) = delete;

  // Producer side: false (and `value` left as it was) when the queue is full.
  bool try_push(T& value) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t next = tail + 1 == size_ ? 0 : tail + 1;
    if (next == head_.load(std::memory_order_acquire)) return false;
    slots_[tail] = std::move(value);
    tail_.store(next, std::memory_order_release);
    return true;
  }
  // Consumer side: the oldest value, or none when empty. The slot keeps a moved-from
  // value, so releasing the payload is the consumer's business.
  std::optional<T> try_pop() {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
    std::optional<T> out(std::move(slots_[head]));
    head_.store(head + 1 == size_ ? 0 : head + 1, std::memory_order_release);
    return out;
  }
  std::size_t capacity() const { return size_ - 1; }

 private:
  std::unique_ptr<T[]> slots_;
  std::size_t size_;
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace zadoziv::playback
