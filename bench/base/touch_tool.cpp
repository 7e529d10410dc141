// The kernel's first touch of fresh memory alone, timed beside the comparison scripts'
// jobs (compare_lib.sh's touch_beside): allocates KIB kibibytes and faults every page in
// writable as mem::prefault does (one advice for the range), or by writing to each page
// in turn with `pages`.
//   touch_tool KIB [pages]

#include "base/memory.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: touch_tool KIB [pages]\n");
    return 2;
  }
  const std::size_t bytes = std::size_t(std::strtoull(argv[1], nullptr, 10)) << 10;
  const bool pages = argc == 3 && std::string_view(argv[2]) == "pages";
  auto* p = static_cast<volatile unsigned char*>(std::malloc(bytes));
  if (!p) return 1;
  if (!pages) zadoziv::mem::prefault(const_cast<unsigned char*>(p), bytes);
  for (std::size_t i = 0; i < bytes; i += 4096) p[i] = 1;
  std::free(const_cast<unsigned char*>(p));
  return 0;
}
