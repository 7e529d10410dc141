// Parses arbitrary text as a log filter and asks it about targets made of the same
// bytes: parsing never fails, and a filter answers every question without a fault.
#include <cstdint>
#include <string_view>

#include "base/logger.hpp"

using namespace zadoziv::logging;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Filter f = Filter::parse(text);
  const Level max = f.max_level();
  for (const Level level : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
    // No target passes a level above the most verbose one.
    if (f.enabled(level, "zadoziv::mix") && level > max) __builtin_trap();
    (void)f.enabled(level, text);
    for (const Directive& d : f.directives) {
      (void)pattern_matches(d.pattern, text);
      (void)f.enabled(level, d.pattern);
    }
  }
  return 0;
}
