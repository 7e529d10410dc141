/*
 * Describes table rows to clients and finds them by id. A row's info copies its texts into owned
 * strings and runs its check; to_json serialises that snapshot.
 */
#include "engine/command.hpp"

#include "engine/engine.hpp"

#include <nlohmann/json.hpp>

namespace zadoziv::cmd {

json::Value CommandInfo::to_json() const {
  json::Value out = json::Value::object();
  out["disabled_reason"] = disabled_reason ? json::Value(*disabled_reason) : json::Value(nullptr);
  out["enabled"] = enabled;
  out["id"] = id;
  out["label"] = label;
  // Starts as an array because an untouched default value would be null.
  json::Value m = json::Value::array();
  for (const auto& item : menu) m.push_back(item);
  out["menu"] = std::move(m);
  out["params"] = params;
  out["shortcut"] = shortcut ? json::Value(*shortcut) : json::Value(nullptr);
  return out;
}

CommandInfo CommandSpec::info(const Engine& engine) const {
  CommandInfo out;
  out.id = std::string(id);
  out.label = std::string(label);
  out.menu.reserve(menu.size());
  for (auto item : menu) out.menu.emplace_back(item);
  if (shortcut) out.shortcut = std::string(*shortcut);
  out.params = std::string(params);
  if (available) out.disabled_reason = available(engine);
  // Derived from the reason, so a row without a check is enabled.
  out.enabled = !out.disabled_reason.has_value();
  return out;
}

const CommandSpec* find(CommandTable table, std::string_view id) {
  // By reference, so the result points into the table and not at a copy.
  for (const auto& row : table)
    if (row.id == id) return &row;
  return nullptr;
}

}  // namespace zadoziv::cmd
