#pragma once
// The plug-in lookup shared by the insert commands, and the row "engine.clap_plugins".
//
//   "engine.clap_plugins" {rescan?: bool}  the CLAP host's descriptors as a JSON array
//                         in the registry's order; the registry scans the search folders
//                         again only when "rescan" is the JSON value true (else it scans
//                         once, on first use). The session is not touched.

#include "engine/command.hpp"

#include <string_view>
#include <vector>

namespace zadoziv::dsp {
struct PluginInfo;
}

namespace zadoziv::cmd::clap {

// The static description of a plug-in identifier: a built-in processor (exact match)
// first, then the CLAP, VST 3 and Audio Unit registries in that order; null when none
// knows it. A host may load the plug-in once to describe it.
const dsp::PluginInfo* plugin_info(std::string_view id);

// The row "engine.clap_plugins" with its handler.
std::vector<CommandSpec> specs();

}  // namespace zadoziv::cmd::clap
