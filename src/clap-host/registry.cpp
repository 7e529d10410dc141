/*
 * Supplies the CLAP-specific steps to the shared hosting registry and exposes the result as free
 * functions. A scan goes from the search folders through scan_paths and load_bundle to
 * descriptors. Creation by identifier goes the other way: the registry yields a raw instance with
 * its information record, and instantiate wraps both in a prepared ClapPlugin. The record's
 * parameter list is built from a live instance by build_params.
 */
#include "clap-host/registry.hpp"

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "clap-host/plugin.hpp"
#include "clap-host/scan.hpp"
#include "hosting/discovery.hpp"
#include "hosting/info.hpp"
#include "hosting/registry.hpp"

#include <algorithm>
#include <cmath>

namespace zadoziv::clap_host {

namespace {

// The hooks hosting::Registry is parameterised with: checking an identifier, finding descriptors,
// creating an instance from one, and describing that instance.
struct Traits {
  using Descriptor = ClapDescriptor;
  using Error = ClapError;
  using Raw = std::unique_ptr<ffi::Instance>;

  static bool parse_ok(std::string_view id) { return parse_id(id).has_value(); }
  static std::vector<ClapDescriptor> scan_all() {
    const auto folders = scan::default_search_paths();
    return registry::scan_paths(folders);
  }
  static std::expected<Raw, ClapError> create_raw(const ClapDescriptor& d) {
    auto bundle = ffi::Bundle::load(d.path);
    if (!bundle) return std::unexpected(std::move(bundle).error());
    return ffi::Bundle::instantiate(*bundle, d.plugin_id);
  }
  static dsp::PluginInfo build_info(const ClapDescriptor& d, Raw& instance) {
    return hosting::info_of(d, registry::build_params(*instance));
  }
};

hosting::Registry<Traits>& the_registry() { return hosting::registry_of<Traits>(); }

std::string display(const std::filesystem::path& p) { return utf8::lossy(p.native()); }

}  // namespace

namespace registry {

std::vector<ClapDescriptor> scan() { return the_registry().scan(); }
std::vector<ClapDescriptor> rescan() { return the_registry().rescan(); }
std::optional<std::vector<ClapDescriptor>> cached() { return the_registry().cached(); }
const dsp::PluginInfo* plugin_info(std::string_view id) { return the_registry().plugin_info(id); }

std::expected<RawInstance, ClapError> instantiate_raw(std::string_view id) {
  auto created = the_registry().instantiate_raw(id);
  if (!created) return std::unexpected(std::move(created).error());
  return RawInstance{std::move(created->instance), created->info};
}

// ClapPlugin keeps a reference to the record, which works because records last for the process
// life. prepare returns nothing, so a plug-in that fails to activate is still returned here and
// its process leaves the audio alone.
std::expected<std::unique_ptr<dsp::Plugin>, ClapError> instantiate(std::string_view id) {
  auto raw = instantiate_raw(id);
  if (!raw) return std::unexpected(std::move(raw).error());
  auto plugin = std::make_unique<ClapPlugin>(std::move(raw->instance), *raw->info);
  plugin->prepare(48000.0f, 1024, 2);
  return plugin;
}

// Two failures are kept apart: the scanner giving no usable report, and a report saying that the
// bundle itself did not load. A bundle that loads but lists no plug-ins gives an empty list, not
// an error.
std::expected<std::vector<ClapDescriptor>, ClapError> load_bundle(const std::filesystem::path& bundle) {
  scan::ScannerReport report;
  if (auto loaded = ffi::Bundle::loaded(bundle)) {
    report.descriptors = loaded->descriptors();
  } else {
    auto read = hosting::scanner_report<ClapError>("clap", bundle, scan::read_report);
    if (!read) return std::unexpected(std::move(read).error());
    report = std::move(*read);
  }
  if (report.load_error) return std::unexpected(ClapError::load(display(bundle), *report.load_error));
  std::vector<ClapDescriptor> out;
  out.reserve(report.descriptors.size());
  for (auto& raw : report.descriptors) out.push_back(scan::make_descriptor(std::move(raw), bundle));
  return out;
}

std::vector<ClapDescriptor> scan_paths(std::span<const std::filesystem::path> folders) {
  const auto bundles = scan::find_bundles(folders);
  return hosting::describe_bundles<ClapDescriptor>(bundles, kRegistryTarget, load_bundle);
}

// The module path goes in front of the name, as in "Filter/Cutoff"; an empty name stays empty even
// when there is a module.
dsp::ParamInfo param_info(const ffi::Instance& instance, const ffi::RawParam& p) {
  const std::string name = p.name.empty() ? std::string() : p.module.empty() ? p.name : p.module + "/" + p.name;
  hosting::ParamShape shape;
  const bool stepped = (p.flags & abi::CLAP_PARAM_IS_STEPPED) != 0;
  const bool enumerated = (p.flags & abi::CLAP_PARAM_IS_ENUM) != 0;
  // Only stepped parameters starting at 0 get a special shape, since labels are indexed from 0. A
  // plain 0 to 1 range is a toggle, but an enumerated one becomes a choice with two labels. The
  // upper limit of 128 bounds the label list, as every step costs a call to the instance.
  if (stepped && p.min == 0.0) {
    if (!enumerated && p.max == 1.0) {
      shape.kind = hosting::ParamShape::Kind::Toggle;
    } else if (p.max >= 1.0 && p.max <= 128.0) {
      shape.kind = hosting::ParamShape::Kind::Choice;
      const auto last = static_cast<std::uint32_t>(p.max);
      // The last step is included, so a maximum of 3 gives four labels; a step without text from
      // the instance is labelled with its number.
      for (std::uint32_t k = 0; k <= last; ++k)
        shape.labels.push_back(instance.value_text(p.id, static_cast<double>(k)).value_or(fmt::format("{}", k)));
    }
  }
  return hosting::param_info(p.id, name, p.min, p.max, p.default_value, std::move(shape));
}

// Parameters left out here do not exist for ClapPlugin: set_param returns false for them, and
// edits to them in the window are skipped.
std::vector<dsp::ParamInfo> build_params(const ffi::Instance& instance) {
  std::vector<dsp::ParamInfo> out;
  for (const ffi::RawParam& p : instance.params())
    if ((p.flags & (abi::CLAP_PARAM_IS_HIDDEN | abi::CLAP_PARAM_IS_READONLY)) == 0) out.push_back(param_info(instance, p));
  return out;
}

}  // namespace registry
}  // namespace zadoziv::clap_host
