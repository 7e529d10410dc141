#pragma once
// The Audio Unit host's registry: the units the component registry lists (the effects,
// music effects and instruments, enumerated without opening any), their names,
// versions and categories, the information record of each identifier built from its
// first instance, and instantiation by identifier. The list is made once per process.

#include "au-host/au_host.hpp"
#include "au-host/ffi.hpp"

#include <expected>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace zadoziv::au_host {

class AuPlugin;

// The manufacturer and name parts of a component name: split at the first ":" when
// the trimmed text after it is not empty, else no manufacturer and the trimmed name.
std::pair<std::string, std::string> split_component_name(std::string_view name);
// The category of a unit from its type, subtype and name.
dsp::Category category_for(std::uint32_t type, std::uint32_t subtype, std::string_view name);

namespace registry {

// The descriptor list, enumerating the component registry first when there is none.
std::vector<AuDescriptor> scan();
// The information record of an "au:" identifier, valid for the process life; none when
// it cannot be instantiated. Logs nothing.
const dsp::PluginInfo* plugin_info(std::string_view id);

struct RawInstance {
  std::unique_ptr<ffi::Instance> instance;
  const dsp::PluginInfo* info = nullptr;
  std::uint32_t type = 0;
};
std::expected<RawInstance, AuError> instantiate_raw(std::string_view id);
// An AuPlugin prepared at 48000 Hz, 1024 frames, 2 channels.
std::expected<std::unique_ptr<AuPlugin>, AuError> instantiate_plugin(std::string_view id);

// Enumerates, describes, de-duplicates (the first of an identifier wins) and sorts the
// units stably by lower-case name.
std::vector<AuDescriptor> list();
// The description of one parameter; none for one that is read-only, a meter, or has no
// usable range.
std::optional<dsp::ParamInfo> param_info(const ffi::RawParam& p);
// The information record of a unit from its descriptor and its parameters (the first of
// a repeated id wins).
dsp::PluginInfo build_info(const AuDescriptor& d, const std::vector<ffi::RawParam>& params);

}  // namespace registry
}  // namespace zadoziv::au_host
