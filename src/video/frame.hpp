#pragma once
// A delivered picture and the small least-recently-used cache that keeps recent ones.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zadoziv::movie {

// An 8-bit RGBA picture, immutable once made and shared by reference counting.
struct Frame {
  std::vector<std::uint8_t> rgba;  // width x height x 4, rows from the top
  std::size_t index = 0;           // frame index (presentation order)
  double time = 0;                 // presentation time in seconds
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
using SharedFrame = std::shared_ptr<const Frame>;

// Front: least recently used; back: most recently used.
template <class Key>
class Lru {
 public:
  explicit Lru(std::size_t capacity) : capacity_(capacity) {}

  // The first entry with the key, moved to the back.
  std::optional<SharedFrame> get(const Key& key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == key) {
        auto entry = std::move(*it);
        entries_.erase(it);
        entries_.push_back(std::move(entry));
        return entries_.back().second;
      }
    }
    return std::nullopt;
  }

  // Replaces every entry with the key, then drops the oldest beyond the capacity; answers
  // the last frame dropped for room (null when none was), so that its caller can reuse
  // the storage of a frame nobody else holds.
  SharedFrame put(const Key& key, SharedFrame frame) {
    std::erase_if(entries_, [&](const auto& e) { return e.first == key; });
    entries_.emplace_back(key, std::move(frame));
    SharedFrame dropped;
    while (entries_.size() > capacity_) {
      dropped = std::move(entries_.front().second);
      entries_.pop_front();
    }
    return dropped;
  }

  std::size_t size() const { return entries_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  std::deque<std::pair<Key, SharedFrame>> entries_;
  std::size_t capacity_;
};

}  // namespace zadoziv::movie
