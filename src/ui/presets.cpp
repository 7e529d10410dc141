// Names of the plug-in preset folders.

#include "ui/presets.hpp"

#include "base/utf8.hpp"

namespace zadoziv::ui {

// Works on decoded characters rather than bytes, so a two-byte letter such as "é" gives one
// underscore. Different identifiers can share a result: "a/b" and "a:b" both give "a_b".
std::string preset_folder_name(std::string_view plugin_id) {
  std::string out;
  utf8::for_each_lossy(plugin_id, [&](char32_t c) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    out += keep ? static_cast<char>(c) : '_';
  });
  return out;
}

}  // namespace zadoziv::ui
