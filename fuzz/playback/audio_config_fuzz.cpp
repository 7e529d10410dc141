// The audio configuration's reader on arbitrary bytes: it never crashes, and whatever
// it accepts writes, reads back to the same configuration and writes the same text,
// in the file form and in the sorted value form.
#include "playback/devices.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zadoziv::devices::AudioConfig;
  namespace json = zadoziv::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto c = json::from_text<AudioConfig>(text);
  if (!c) {
    (void)c.error().to_string();
    return 0;
  }
  const std::string written = json::to_text(*c);
  auto back = json::from_text<AudioConfig>(written);
  if (!back || *back != *c || json::to_text(*back) != written) __builtin_trap();
  auto from_value = json::from_text<AudioConfig>(zadoziv::devices::to_value(*c).dump());
  if (!from_value || *from_value != *c) __builtin_trap();
  return 0;
}
