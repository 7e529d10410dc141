#pragma once
// Lenient readers of numeric command parameters: each answers none when the parameters
// are not an object, the key is missing, or the value has another type, and the handler
// then takes its default. None of them fails.

#include "base/json.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace zadoziv::cmd::numbers {

// A JSON integer as it is (an unsigned value above the signed range saturates), or a
// finite float rounded half away from zero.
std::optional<std::int64_t> int_param(const json::Value& params, std::string_view key);
// A JSON integer only, signed or unsigned up to the signed maximum; floats are none.
std::optional<std::int64_t> whole_param(const json::Value& params, std::string_view key);
// A JSON integer that is not negative; floats are none.
std::optional<std::uint64_t> unsigned_param(const json::Value& params, std::string_view key);
// Any JSON number as a 64-bit float.
std::optional<double> f64_param(const json::Value& params, std::string_view key);

}  // namespace zadoziv::cmd::numbers
