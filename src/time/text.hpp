#pragma once
// Text helpers of the time layer's parsers (internal to src/time).

#include <cstdint>
#include <optional>
#include <string_view>

namespace zadoziv::time_text {

// Removes leading and trailing Unicode white space from UTF-8 text.
std::string_view trim(std::string_view s);
// A signed 64-bit decimal integer: an optional "+" or "-", then one or more ASCII
// digits and nothing else; out of range fails.
std::optional<std::int64_t> parse_i64(std::string_view s);
// A decimal float: optional sign, digits with an optional fraction ("1.", ".5"), an
// optional exponent; or "inf", "infinity", "nan" in any letter case. Values beyond the
// range read as infinity, values below the smallest as zero.
std::optional<double> parse_f64(std::string_view s);

}  // namespace zadoziv::time_text
