/*
 * Reads numbers from JSON command parameters, answering none instead of failing. The readers share
 * one lookup and differ in how they treat floats, signs and values above the signed 64-bit
 * maximum.
 */
#include "commands/numbers.hpp"

#include "base/numeric.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace zadoziv::cmd::numbers {

namespace {

constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// The pointer leads into `params` and is valid only as long as that value lives unchanged.
const json::Value* member(const json::Value& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::int64_t> int_param(const json::Value& params, std::string_view key) {
  const json::Value* v = member(params, key);
  if (!v || !v->is_number()) return std::nullopt;
  // The unsigned test must come first, because the library's is_number_integer is also true for
  // unsigned values, and reading a large one as signed would lose its value.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    return u > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  const double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return num::round_i64(d);
}

std::optional<std::int64_t> whole_param(const json::Value& params, std::string_view key) {
  const json::Value* v = member(params, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    // Refused where int_param saturates: 9223372036854775808 gives none here and the signed
    // maximum there.
    if (u > kMax) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> unsigned_param(const json::Value& params, std::string_view key) {
  const json::Value* v = member(params, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    // Signed storage does not mean negative, so the value itself is tested: 5 passes, -5 gives
    // none.
    const auto i = v->get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

std::optional<double> f64_param(const json::Value& params, std::string_view key) {
  const json::Value* v = member(params, key);
  if (!v || !v->is_number()) return std::nullopt;
  if (v->is_number_unsigned()) return static_cast<double>(v->get<std::uint64_t>());
  if (v->is_number_integer()) return static_cast<double>(v->get<std::int64_t>());
  return v->get<double>();
}

}  // namespace zadoziv::cmd::numbers
