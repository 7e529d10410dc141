#pragma once
// The row "engine.vst3_plugins".
//
//   "engine.vst3_plugins" {rescan?: bool}  the VST 3 host's descriptors as a JSON array
//                         in the registry's order; the registry scans the search folders
//                         again only when "rescan" is the JSON value true (else it scans
//                         once, on first use). The session is not touched.

#include "engine/command.hpp"

#include <vector>

namespace zadoziv::cmd::vst3 {

// The row "engine.vst3_plugins" with its handler.
std::vector<CommandSpec> specs();

}  // namespace zadoziv::cmd::vst3
