// The plug-in lookup over the built-ins and the three hosts, and the CLAP listing row.

#include "commands/clap.hpp"

#include "au-host/registry.hpp"
#include "clap-host/registry.hpp"
#include "clap-host/scan.hpp"
#include "dsp/plugins/builtins.hpp"
#include "commands/params.hpp"
#include "commands/rows.hpp"
#include "vst3-host/registry.hpp"

#include <nlohmann/json.hpp>

namespace zadoziv::cmd::clap {

namespace {

// Each descriptor through its JSON form; members in ascending key order.
template <class Descriptor>
json::Value listing(const std::vector<Descriptor>& list) {
  json::Value out = json::Value::array();
  for (const Descriptor& d : list) out.push_back(json::to_value(d));
  return out;
}

Result list(Engine&, const json::Value& params) {
  const json::Value* rescan = member(params, "rescan");
  const bool again = rescan && rescan->is_boolean() && rescan->get<bool>();
  return listing(again ? clap_host::registry::rescan() : clap_host::registry::scan());
}

}  // namespace

const dsp::PluginInfo* plugin_info(std::string_view id) {
  if (const dsp::PluginInfo* info = dsp::plugin_info(id)) return info;
  if (const dsp::PluginInfo* info = clap_host::registry::plugin_info(id)) return info;
  if (const dsp::PluginInfo* info = vst3_host::registry::plugin_info(id)) return info;
  return au_host::registry::plugin_info(id);
}

std::vector<CommandSpec> specs() {
  auto rows = rows::clap_plugins();
  rows.front().run = list;
  return rows;
}

}  // namespace zadoziv::cmd::clap
