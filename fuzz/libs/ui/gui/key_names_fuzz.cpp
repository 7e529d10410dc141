// Key names from outside ("ui.key" over the control channel): any bytes either name no
// key or name one whose own name reads back as that key, and the two forms of a name
// (short and long, exact case) are the only ones taken.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gui/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace gui = zadoziv::gui;
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const auto key = gui::key_from_name(name);
  if (!key) return 0;
  const std::string_view own = gui::key_name(*key);
  if (gui::key_from_name(own) != key) std::abort();
  // A name differing from the key's own short name is its long name: no other spelling.
  if (name != own && (name.size() < own.size() || name.substr(name.size() - own.size()) != own)) std::abort();
  return 0;
}
