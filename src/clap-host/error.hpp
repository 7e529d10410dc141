#pragma once
// The CLAP host's error: "cannot load CLAP plugin {path}: {message}", "no CLAP plugin
// `{id}`", "cannot create CLAP plugin `{id}`: {message}", "CLAP processing: {message}",
// "CLAP plugins are not supported on this platform".

#include "hosting/error.hpp"

#include <string_view>

namespace zadoziv::clap_host {

struct ClapNames {
  static constexpr std::string_view plugin = "CLAP plugin";
  static constexpr std::string_view format = "CLAP";
  static constexpr std::string_view plural = "CLAP plugins";
};

using ClapError = hosting::HostError<ClapNames>;
using ClapProcessText = hosting::ProcessText<ClapNames>;

// Log targets of the host's modules.
inline constexpr std::string_view kTarget = "zadoziv_clap_host";
inline constexpr std::string_view kFfiTarget = "zadoziv_clap_host::ffi";
inline constexpr std::string_view kPluginTarget = "zadoziv_clap_host::plugin";
inline constexpr std::string_view kRegistryTarget = "zadoziv_clap_host::registry";

}  // namespace zadoziv::clap_host
