// The dock layout, action and location readers on arbitrary text: whatever reads must
// write text that reads back to an equal value and writes the same bytes again; a layout
// that validates must keep validating.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "docking/model.hpp"
#include "docking/model_json.hpp"

namespace {

namespace json = zadoziv::json;
namespace model = zadoziv::docking::model;
using P = std::string;

template <class T>
void round_trip(const json::Value& v) {
  auto first = json::from_value<T>(v);
  if (!first) return;
  const std::string text = json::to_text(*first, json::WriteOptions{.pretty = false});
  auto second = json::from_text<T>(text);
  if (!second) std::abort();
  if (json::to_text(*second, json::WriteOptions{.pretty = false}) != text) std::abort();
  // JSON carries no NaN or infinity, so what was read equals itself.
  if (!(*second == *first)) std::abort();
  if constexpr (std::is_same_v<T, model::Layout<P>>) {
    if (first->validate() && !second->validate()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto v = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!v) return 0;
  round_trip<model::Layout<P>>(*v);
  round_trip<model::Action<P>>(*v);
  round_trip<model::Location<P>>(*v);
  return 0;
}
