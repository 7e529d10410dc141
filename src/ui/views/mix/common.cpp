// The mix window's shared helpers.

#include "ui/views/mix/common.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

#include "ui/app.hpp"
#include "ui/window.hpp"

namespace zadoziv::mix_window {

void run_gesture(ui::View& view, std::string_view key, std::string_view command, const json::Value& params) {
  (void)view.app().engine.execute_merged(command, params, key);
}

json::Box::Arg number(float v) {
  if (!std::isfinite(v)) return json::Box::Arg(nullptr);
  return json::Box::Arg(static_cast<double>(v));
}

std::string slot_letter(std::size_t slot, bool upper) {
  return std::string(1, static_cast<char>((upper ? 'A' : 'a') + slot));
}

}  // namespace zadoziv::mix_window
