/*
 * Finds VST 3 classes, describes their parameters and creates instances by identifier, using a
 * generic registry that Traits adapts to this format. A scan runs from the search folders through
 * scan_paths to load_bundle, which turns each bundle's classes into descriptors. Instantiation
 * loads the module in this process, and build_params derives the parameter record from the live
 * instance. The ranges and step counts chosen there decide how Vst3Plugin later maps values, so
 * the two must change together.
 */
#include "vst3-host/registry.hpp"

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "hosting/discovery.hpp"
#include "hosting/info.hpp"
#include "hosting/registry.hpp"
#include "vst3-host/plugin.hpp"
#include "vst3-host/scan.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

namespace zadoziv::vst3_host {

namespace {

// The format-specific operations for hosting::Registry: checking an id, scanning, creating an
// instance and building its record.
struct Traits {
  using Descriptor = Vst3Descriptor;
  using Error = Vst3Error;
  using Raw = std::unique_ptr<ffi::Instance>;

  static bool parse_ok(std::string_view id) { return parse_id(id).has_value(); }
  static std::vector<Vst3Descriptor> scan_all() {
    const auto folders = scan::default_search_paths();
    return registry::scan_paths(folders);
  }
  static std::expected<Raw, Vst3Error> create_raw(const Vst3Descriptor& d) {
    auto bundle = ffi::Bundle::load(d.path);
    if (!bundle) return std::unexpected(std::move(bundle).error());
    // Requires an id that parse_id accepts, as the parsed value is used directly.
    return ffi::Bundle::instantiate(*bundle, *parse_id(d.id));
  }
  static dsp::PluginInfo build_info(const Vst3Descriptor& d, Raw& instance) {
    return hosting::info_of(d, registry::build_params(*instance));
  }
};

hosting::Registry<Traits>& the_registry() { return hosting::registry_of<Traits>(); }

std::string display(const std::filesystem::path& p) { return utf8::lossy(p.native()); }

}  // namespace

namespace registry {

std::vector<Vst3Descriptor> scan() { return the_registry().scan(); }
std::vector<Vst3Descriptor> rescan() { return the_registry().rescan(); }
std::optional<std::vector<Vst3Descriptor>> cached() { return the_registry().cached(); }
const dsp::PluginInfo* plugin_info(std::string_view id) { return the_registry().plugin_info(id); }

std::expected<RawInstance, Vst3Error> instantiate_raw(std::string_view id) {
  auto created = the_registry().instantiate_raw(id);
  if (!created) return std::unexpected(std::move(created).error());
  return RawInstance{std::move(created->instance), created->info};
}

std::expected<std::unique_ptr<dsp::Plugin>, Vst3Error> instantiate_plugin(std::string_view id) {
  auto raw = instantiate_raw(id);
  if (!raw) return std::unexpected(std::move(raw).error());
  // The plug-in keeps a reference to this record, which works because records stay valid for the
  // process life.
  auto plugin = std::make_unique<Vst3Plugin>(std::move(raw->instance), *raw->info);
  // Makes the plug-in usable at once; a later prepare by the host replaces these settings.
  plugin->prepare(48000.0f, 1024, 2);
  return plugin;
}

std::expected<std::vector<Vst3Descriptor>, Vst3Error> load_bundle(const std::filesystem::path& bundle) {
  scan::ScannerReport report;
  // A module already loaded here answers from memory, without a child process.
  if (auto loaded = ffi::Bundle::loaded(bundle)) {
    report.classes = loaded->classes();
  } else {
    auto read = hosting::scanner_report<Vst3Error>("vst3", bundle, scan::read_report);
    if (!read) return std::unexpected(std::move(read).error());
    report = std::move(*read);
  }
  // Here the scanner did deliver a report, but the module itself failed to load; the branch above
  // covers a missing or unreadable report.
  if (report.load_error) return std::unexpected(Vst3Error::load(display(bundle), *report.load_error));
  std::vector<Vst3Descriptor> out;
  // Classes that are not audio effects give no descriptor, so a bundle without any yields an empty
  // list, not an error.
  for (const auto& c : report.classes)
    if (auto d = scan::make_descriptor(c, bundle)) out.push_back(std::move(*d));
  return out;
}

std::vector<Vst3Descriptor> scan_paths(std::span<const std::filesystem::path> folders) {
  const auto bundles = scan::find_bundles(folders);
  return hosting::describe_bundles<Vst3Descriptor>(bundles, kRegistryTarget, load_bundle);
}

// Matches the whole text without regard to case: "dB" is found, but "kHz" is not "hz" and gives
// None.
dsp::Unit unit_from_text(std::string_view units) {
  const std::string u = ascii::lower(units);
  struct Entry {
    std::string_view text;
    dsp::Unit unit;
  };
  static constexpr Entry kUnits[] = {
      {"db", dsp::Unit::Db},         {"hz", dsp::Unit::Hz},         {"ms", dsp::Unit::Ms},
      {"%", dsp::Unit::Percent},     {"st", dsp::Unit::Semitones},  {"semi", dsp::Unit::Semitones},
      {"semitones", dsp::Unit::Semitones}, {"ct", dsp::Unit::Cents}, {"cent", dsp::Unit::Cents},
      {"cents", dsp::Unit::Cents},   {"s", dsp::Unit::Seconds},     {"sec", dsp::Unit::Seconds},
      {"secs", dsp::Unit::Seconds},  {"seconds", dsp::Unit::Seconds},
  };
  for (const Entry& e : kUnits)
    if (u == e.text) return e.unit;
  return dsp::Unit::None;
}

// The step count selects the form: 1 is a toggle, 2 to 128 a choice, and anything else, including
// 0 and larger counts, is continuous.
dsp::ParamInfo param_info(const ffi::Instance& instance, const ffi::RawParam& p) {
  hosting::ParamShape shape;
  const double d = p.default_value;
  const std::int32_t n = p.step_count;
  if (n == 1) {
    shape.kind = hosting::ParamShape::Kind::Toggle;
    return hosting::param_info(p.id, p.title, 0.0, 1.0, d, std::move(shape));
  }
  // A count of n steps means n + 1 values. With n = 4 the labels are read at 0, 0.25, 0.5, 0.75
  // and 1, the range is 0 to 4, and a default of 0.5 becomes 2. A value without text is labelled
  // with its number.
  if (n >= 2 && n <= 128) {
    shape.kind = hosting::ParamShape::Kind::Choice;
    for (std::int32_t k = 0; k <= n; ++k)
      shape.labels.push_back(instance.value_text(p.id, static_cast<double>(k) / n).value_or(fmt::format("{}", k)));
    return hosting::param_info(p.id, p.title, 0.0, n, d * n, std::move(shape));
  }
  // The units text is matched after trimming (read_c16 trimmed it already).
  shape.unit = unit_from_text(p.units);
  double lo = 0.0, hi = 1.0, def = d;
  // The controller's range is used only if it rises and its ends stay finite and distinct as
  // floats; otherwise the parameter keeps 0 to 1.
  const auto plo = instance.to_plain(p.id, 0.0), phi = instance.to_plain(p.id, 1.0);
  if (plo && phi && *phi > *plo && std::isfinite(static_cast<float>(*plo)) && std::isfinite(static_cast<float>(*phi)) &&
      static_cast<float>(*phi) > static_cast<float>(*plo)) {
    lo = *plo;
    hi = *phi;
    def = std::clamp(instance.to_plain(p.id, d).value_or(lo), lo, hi);
    const auto mid = instance.to_plain(p.id, 0.5);
    const double geo = std::sqrt(lo * hi);
    // A logarithmic control has the geometric mean at its middle. For 20 to 20000 that is about
    // 632, and a midpoint within 1% of it, far from the arithmetic mean 10010, gives Log. For 100
    // to 101 the two means nearly coincide, so the last test keeps the taper unset. Testing lo > 0
    // first excludes ranges where the geometric mean has no use.
    if (lo > 0.0 && mid && std::abs(*mid - geo) <= 0.01 * geo && std::abs(*mid - (lo + hi) / 2.0) > 0.01 * (hi - lo))
      shape.taper = dsp::Taper::Log;
  }
  return hosting::param_info(p.id, p.title, lo, hi, def, std::move(shape));
}

std::vector<dsp::ParamInfo> build_params(const ffi::Instance& instance) {
  std::vector<dsp::ParamInfo> out;
  // Skipped parameters leave no gap, so an index into the result is not an index into
  // instance.params().
  for (const ffi::RawParam& p : instance.params())
    if ((p.flags & abi::kUnlistedParamFlags) == 0) out.push_back(param_info(instance, p));
  return out;
}

}  // namespace registry
}  // namespace zadoziv::vst3_host
