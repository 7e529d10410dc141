// Boxes built where only the lean JSON headers are seen (as in a window's .cpp).

#include <cstdint>
#include <string>
#include <vector>

#include "base/json_box.hpp"

namespace zadoziv::test {

json::Box lean_box(const std::vector<std::uint64_t>& ids, const std::string& name) {
  json::Box inner{{"a", 1}};
  json::Box b{{"track", 3}, {"value", true}, {"tracks", ids}, {"name", name}, {"gain", -1.5}, {"inner", inner}};
  b.set("none", nullptr).set("big", std::uint64_t{18446744073709551615u});
  return b;
}

}  // namespace zadoziv::test
