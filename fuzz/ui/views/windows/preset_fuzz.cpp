// The preset files' reader over any bytes, for the 7-band EQ: the values it gives are
// finite, name parameters the EQ has, each once; reading the same text again gives the
// same values, and a file written from them reads back to the same values.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "dsp/plugins/eq.hpp"
#include "ui/views/windows/panels.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace panels = zadoziv::panels;
  const auto& info = zadoziv::dsp::plugins::eq::EQ7_INFO;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto values = panels::preset_values(text, info);
  if (!values) return 0;
  std::set<std::string> seen;
  std::map<std::string, float> stored;
  for (const auto& [id, v] : *values) {
    if (!std::isfinite(v) || !seen.insert(id).second) std::abort();
    bool known = false;
    for (const auto& p : info.params) known |= p.id == id;
    if (!known) std::abort();
    stored[id] = static_cast<float>(v);
  }
  if (panels::preset_values(text, info) != values) std::abort();
  // A number beyond the 32-bit range is finite as read but not as stored: the writer
  // writes it as null, which reads back as no value.
  std::size_t kept = 0;
  for (const auto& [id, v] : stored) kept += std::isfinite(v) ? 1 : 0;
  const auto again = panels::preset_values(panels::preset_document(info.id, stored), info);
  if (!again || again->size() != kept) std::abort();
  for (const auto& [id, v] : *again)
    if (static_cast<float>(v) != stored.at(id)) std::abort();
  return 0;
}
