#pragma once
// Reading the numbers that settings without a field of their own keep in the session's
// edit state (`EditState::values`): a missing or non-finite value is the default. Looks
// keys up in place, so it runs on the audio thread.

#include "model/edit_state.hpp"

#include <cmath>
#include <string_view>

namespace zadoziv::mix {

inline double named_value(const session::EditState& edit, std::string_view key, double fallback) {
  const auto it = edit.values.find(key);
  return it != edit.values.end() && std::isfinite(it->second) ? it->second : fallback;
}

}  // namespace zadoziv::mix
