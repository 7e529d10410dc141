#pragma once
// The VST 3 host's error: "cannot load VST3 plugin {path}: {message}", "no VST3 plugin
// `{id}`", "cannot create VST3 plugin `{id}`: {message}", "VST3 processing: {message}",
// "VST3 plugins are not supported on this platform"; and the host's log targets.

#include "hosting/error.hpp"

#include <string_view>

namespace zadoziv::vst3_host {

struct Vst3Names {
  static constexpr std::string_view plugin = "VST3 plugin";
  static constexpr std::string_view format = "VST3";
  static constexpr std::string_view plural = "VST3 plugins";
};

using Vst3Error = hosting::HostError<Vst3Names>;
using Vst3ProcessText = hosting::ProcessText<Vst3Names>;

inline constexpr std::string_view kTarget = "zadoziv_vst3_host";
inline constexpr std::string_view kFfiTarget = "zadoziv_vst3_host::ffi";
inline constexpr std::string_view kPluginTarget = "zadoziv_vst3_host::plugin";
inline constexpr std::string_view kRegistryTarget = "zadoziv_vst3_host::registry";

}  // namespace zadoziv::vst3_host
