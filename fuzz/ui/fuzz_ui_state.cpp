// The UI-state reader on arbitrary text: whatever reads must write settings-file text
// that reads back to an equal state and writes the same bytes again, and its object
// form must read back equal too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "ui/ui_state.hpp"

namespace {

namespace json = zadoziv::json;
using zadoziv::UiState;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = json::from_text<UiState>(text);
  if (!first) return 0;
  const std::string written = json::to_text(*first);
  auto second = json::from_text<UiState>(written);
  if (!second) std::abort();
  if (json::to_text(*second) != written) std::abort();
  if (!(*second == *first)) std::abort();
  auto from_object = zadoziv::from_object(zadoziv::to_object(*second));
  if (!from_object) std::abort();
  if (json::to_text(*from_object) != written) std::abort();
  return 0;
}
