// The VST 3 listing row.

#include "commands/vst3.hpp"

#include "commands/params.hpp"
#include "commands/rows.hpp"
#include "vst3-host/registry.hpp"
#include "vst3-host/scan.hpp"

#include <nlohmann/json.hpp>

namespace zadoziv::cmd::vst3 {

namespace {

Result list(Engine&, const json::Value& params) {
  const json::Value* rescan = member(params, "rescan");
  // The is_boolean test comes before get, so a "rescan" of another type, such as 1 or "true",
  // means the plain scan instead of an exception.
  const bool again = rescan && rescan->is_boolean() && rescan->get<bool>();
  json::Value out = json::Value::array();
  for (const auto& d : again ? vst3_host::registry::rescan() : vst3_host::registry::scan())
    out.push_back(json::to_value(d));
  return out;
}

}  // namespace

std::vector<CommandSpec> specs() {
  auto rows = rows::vst3_plugins();
  // front() needs a non-empty list; only the first row gets this handler.
  rows.front().run = list;
  return rows;
}

}  // namespace zadoziv::cmd::vst3
