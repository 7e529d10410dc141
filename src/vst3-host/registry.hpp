#pragma once
// The VST 3 host's registry: discovery of the audio classes in the search folders, the
// information record of each identifier, and instantiation by identifier.
//
// A scan describes each bundle it finds. A module this process has already loaded is
// described from its factory; any other is described by the scanner program in a child
// process (see hosting/scanner.hpp), so that a module that crashes or hangs while it is
// loaded costs one warn line instead of the application. Instantiation loads the module
// in this process.

#include "vst3-host/ffi.hpp"
#include "vst3-host/vst3_host.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zadoziv::vst3_host::registry {

std::vector<Vst3Descriptor> scan();
std::vector<Vst3Descriptor> rescan();
std::optional<std::vector<Vst3Descriptor>> cached();
// The information record of a "vst3:" identifier, valid for the process life; none when
// it cannot be instantiated. Logs nothing.
const dsp::PluginInfo* plugin_info(std::string_view id);

struct RawInstance {
  std::unique_ptr<ffi::Instance> instance;
  const dsp::PluginInfo* info = nullptr;
};
std::expected<RawInstance, Vst3Error> instantiate_raw(std::string_view id);
// A Vst3Plugin prepared at 48000 Hz, 1024 frames, 2 channels.
std::expected<std::unique_ptr<dsp::Plugin>, Vst3Error> instantiate_plugin(std::string_view id);

// The descriptors of the bundles below the folders: the first of each id wins, sorted
// stably by the lower-case name. Bundles that cannot be described are logged and skipped.
std::vector<Vst3Descriptor> scan_paths(std::span<const std::filesystem::path> folders);
// The descriptors of one bundle's audio classes.
std::expected<std::vector<Vst3Descriptor>, Vst3Error> load_bundle(const std::filesystem::path& bundle);

// The unit of a continuous parameter's units text.
dsp::Unit unit_from_text(std::string_view units);
// The description of one parameter of an instance.
dsp::ParamInfo param_info(const ffi::Instance& instance, const ffi::RawParam& param);
// The parameter list of a new information record: every parameter that is neither
// read-only, hidden nor bypass, in the plug-in's order.
std::vector<dsp::ParamInfo> build_params(const ffi::Instance& instance);

}  // namespace zadoziv::vst3_host::registry
