// The gain and pan parsers of the mix window's readouts over any bytes: a value they
// give is finite and within its range (-144 .. +12 dB, -1 .. +1), and the same text
// always reads the same.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/views/mix/readout.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using zadoziv::mix_window::parse_db;
  using zadoziv::mix_window::parse_pan;
  if (const auto db = parse_db(text)) {
    if (!std::isfinite(*db) || *db < -144.0f || *db > 12.0f) std::abort();
    if (parse_db(text) != db) std::abort();
  }
  if (const auto pan = parse_pan(text)) {
    if (!std::isfinite(*pan) || *pan < -1.0f || *pan > 1.0f) std::abort();
    if (parse_pan(text) != pan) std::abort();
  }
  return 0;
}
