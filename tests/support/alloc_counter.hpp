#pragma once
#include <cstddef>

namespace zadoziv::testing {
// Counts calls of the global operator new made by the current thread while counting is
// on (link zadoziv_alloc_counter).
void alloc_counting(bool on);
std::size_t alloc_count();
// Counts allocations made by the current thread inside the scope.
class AllocScope {
 public:
  AllocScope();
  ~AllocScope();
  std::size_t count() const;
 private:
  std::size_t start_;
};
}  // namespace zadoziv::testing
