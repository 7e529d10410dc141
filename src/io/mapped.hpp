#pragma once
// A regular file mapped read-only into memory, so that a reader that wants the whole file
// as bytes gets them without a copy: pages come from the page cache as they are touched
// and can be dropped again under memory pressure.
//
// A mapped file that another program truncates would make the next read past its new
// end raise SIGBUS. While a mapping lives, such a fault puts a page of zeros where the
// lost page was and marks the mapping as cut, so the reader sees zeros and ends; the
// owner then asks `cut()` and reports the file as changed. A SIGBUS outside every
// mapping keeps its default action.

#include "io/error.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace zadoziv::io {

class Mapped {
 public:
  // The first `size` bytes of the open regular file `fd` (which may be closed afterwards).
  // Fails for an empty file and when the system refuses the mapping or too many mappings
  // live at once (a few dozen).
  static Result<Mapped> map(int fd, std::uint64_t size);

  Mapped(Mapped&& o) noexcept;
  Mapped& operator=(Mapped&& o) noexcept;
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  ~Mapped();

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  // Whether a read met the end of a file cut short after the mapping was made.
  bool cut() const;

 private:
  Mapped() = default;
  void release() noexcept;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  int slot_ = -1;
};

}  // namespace zadoziv::io
