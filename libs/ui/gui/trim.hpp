#pragma once
// Internal: buffers that give back what a busy frame made them take. A buffer reused from
// frame to frame keeps the capacity of its busiest frame: after one frame of a zoomed-out
// view over 100,000 clips, hundreds of megabytes of vertices would stay taken for good.
// `Trim` watches one buffer's use: once it has used under a quarter of its capacity for
// `kFrames` frames in a row, the buffer is cut to twice the most it used in those frames.
// A buffer whose use swings from frame to frame keeps its room: a frame using a quarter or
// more starts the count afresh, and a cut leaves twice the recent most, so a buffer is not
// grown and cut in turn. Buffers of `least` elements or fewer are never cut.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <optional>
#include <type_traits>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zadoziv::gui::detail {

class Trim {
 public:
  static constexpr unsigned kFrames = 60;

  // A frame used `used` of `capacity` elements: the capacity to cut the buffer to now, or
  // none.
  std::optional<std::size_t> note(std::size_t used, std::size_t capacity, std::size_t least) {
    if (capacity <= least || used >= capacity / 4) {
      light_ = 0;
      most_ = 0;
      return std::nullopt;
    }
    most_ = std::max(most_, used);
    if (++light_ < kFrames) return std::nullopt;
    const std::size_t to = std::max(least, 2 * most_);
    light_ = 0;
    most_ = 0;
    return to < capacity ? std::optional(to) : std::nullopt;
  }

 private:
  unsigned light_ = 0;
  std::size_t most_ = 0;
};

// The elements a buffer of `bytes` bytes holds, for a least size given in bytes.
template <class T>
constexpr std::size_t elements(std::size_t bytes) {
  return bytes / sizeof(T);
}

// Notes a frame's use of a vector (`used` elements at most, its size now by default) and
// cuts its capacity when due, keeping its elements. Whether it was cut.
template <class T>
bool trim(Trim& t, std::vector<T>& v, std::size_t used, std::size_t least_bytes = 64 << 10) {
  const auto to = t.note(std::max(used, v.size()), v.capacity(), elements<T>(least_bytes));
  if (!to) return false;
  std::vector<T> w;
  w.reserve(std::max(*to, v.size()));
  w.assign(std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
  v.swap(w);
  return true;
}
template <class T>
bool trim(Trim& t, std::vector<T>& v) {
  return trim(t, v, v.size());
}

// The same for the toolkit's vectors (`V` is an ImVector of trivially copyable elements).
template <class V>
bool trim_im(Trim& t, V& v, std::size_t least_bytes = 64 << 10) {
  using T = std::remove_reference_t<decltype(*v.Data)>;
  const auto to = t.note(static_cast<std::size_t>(v.Size), static_cast<std::size_t>(v.Capacity), elements<T>(least_bytes));
  if (!to) return false;
  V w;
  w.reserve(std::max(static_cast<int>(*to), v.Size));
  w.resize(v.Size);
  if (v.Size > 0) std::memcpy(static_cast<void*>(w.Data), v.Data, sizeof(T) * static_cast<std::size_t>(v.Size));
  v.swap(w);
  return true;
}

// Hands the memory freed by cuts back to the system: the allocator otherwise keeps the
// free pages of a grown heap.
inline void give_back_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace zadoziv::gui::detail
