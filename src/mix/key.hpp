#pragma once
// `Key`: a 64-byte text buffer that the audio thread formats lookup keys into (such as
// "rtp.{}.{}" or "clip_fx.{}.") without touching the heap. An append that would not fit
// fails and leaves the buffer as it was; callers then skip the lookup.

#include <fmt/core.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

namespace zadoziv::mix {

class Key {
 public:
  static constexpr std::size_t CAPACITY = 64;

  std::string_view view() const { return {buf_.data(), len_}; }
  std::size_t size() const { return len_; }
  void clear() { len_ = 0; }

  // Appends the text when the result fits; otherwise false and nothing changes.
  bool append(std::string_view s) {
    if (s.size() > CAPACITY - len_) return false;
    std::memcpy(buf_.data() + len_, s.data(), s.size());
    len_ += s.size();
    return true;
  }
  bool push(char c) { return append(std::string_view(&c, 1)); }

  // Appends formatted text when all of it fits; otherwise false and nothing changes.
  template <class... A>
  bool format(fmt::format_string<A...> f, A&&... args) {
    const std::size_t room = CAPACITY - len_;
    const auto r = fmt::format_to_n(buf_.data() + len_, room, f, std::forward<A>(args)...);
    if (r.size > room) return false;
    len_ += r.size;
    return true;
  }

 private:
  std::array<char, CAPACITY> buf_{};
  std::size_t len_ = 0;
};

}  // namespace zadoziv::mix
