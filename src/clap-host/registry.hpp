#pragma once
// The CLAP host's registry: discovery of the plug-ins in the search folders, the
// information record of each identifier, and instantiation by identifier.
//
// A scan describes each bundle it finds. A bundle this process has already loaded is
// described from its factory; any other is described by the scanner program in a child
// process (see hosting/scanner.hpp), so that a plug-in that crashes or hangs while it is
// loaded costs one warn line ("cannot load CLAP plugin {path}: the scan of this bundle
// crashed (signal 11)") instead of the application. Instantiation loads the bundle in
// this process.

#include "clap-host/clap_host.hpp"
#include "clap-host/ffi.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zadoziv::clap_host::registry {

// The descriptor list, scanning the search folders first when there is none.
std::vector<ClapDescriptor> scan();
// Forgets the list and the failed identifiers, scans again.
std::vector<ClapDescriptor> rescan();
// The list of the last scan; none before the first.
std::optional<std::vector<ClapDescriptor>> cached();
// The information record of a "clap:" identifier, valid for the process life; none when
// it cannot be instantiated. Logs nothing.
const dsp::PluginInfo* plugin_info(std::string_view id);

struct RawInstance {
  std::unique_ptr<ffi::Instance> instance;
  const dsp::PluginInfo* info = nullptr;
};
std::expected<RawInstance, ClapError> instantiate_raw(std::string_view id);
// A ClapPlugin prepared at 48000 Hz, 1024 frames, 2 channels.
std::expected<std::unique_ptr<dsp::Plugin>, ClapError> instantiate(std::string_view id);

// The descriptors of the bundles below the folders: the first of each id wins, sorted
// stably by the lower-case name. Bundles that cannot be described are logged and skipped.
std::vector<ClapDescriptor> scan_paths(std::span<const std::filesystem::path> folders);
// The descriptors of one bundle.
std::expected<std::vector<ClapDescriptor>, ClapError> load_bundle(const std::filesystem::path& bundle);

// The description of one parameter of an instance.
dsp::ParamInfo param_info(const ffi::Instance& instance, const ffi::RawParam& param);
// The parameter list of a new information record: every parameter that is neither
// hidden nor read-only, in the plug-in's order.
std::vector<dsp::ParamInfo> build_params(const ffi::Instance& instance);

}  // namespace zadoziv::clap_host::registry
