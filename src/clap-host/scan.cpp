/*
 * Finds CLAP bundles on disk and turns what they contain into descriptors and JSON text. The
 * search functions pass folders on to the shared hosting code with the extension "clap";
 * describe_bundle loads one bundle and collects either its raw descriptors or the load error.
 * write_report and read_report are the two ends of the text form, and the RawDescriptor read and
 * write agree on six member names. make_descriptor builds the full record from a raw one, deriving
 * category and instrument flag from the feature words.
 */
#include "clap-host/scan.hpp"

#include "base/ascii.hpp"
#include "hosting/discovery.hpp"
#include "hosting/report.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace zadoziv::clap_host {

namespace ffi {

// The scanner's record of one descriptor.
json::Status read(const json::Node& v, RawDescriptor& out);
void write(json::Writer& w, const RawDescriptor& d);

using hosting::read_bounded;

json::Status read(const json::Node& v, RawDescriptor& out) {
  json::RecordReader r(v, "RawDescriptor", 6);
  r.req("id", out.id);
  r.req("name", out.name);
  r.req("vendor", out.vendor);
  r.req("version", out.version);
  r.req("description", out.description);
  r.with("features", true, [&](const json::Node& x) { return read_bounded(x, out.features, kMaxFeatures, "features"); });
  // Comes before the id test, so a malformed record gives the reader's own error and not "empty
  // plugin id".
  if (auto s = r.status(); !s) return s;
  // make_descriptor prefixes the id with "clap:", so an empty one would leave nothing to tell
  // plug-ins apart.
  if (out.id.empty()) return std::unexpected(json::Error("empty plugin id"));
  return {};
}

void write(json::Writer& w, const RawDescriptor& d) {
  w.begin_object();
  w.field("id", d.id);
  w.field("name", d.name);
  w.field("vendor", d.vendor);
  w.field("version", d.version);
  w.field("description", d.description);
  w.field("features", d.features);
  w.end_object();
}

}  // namespace ffi

// Members in ascending key order, as every JSON value the system hands out.
void write(json::Writer& w, const ClapDescriptor& d) {
  w.begin_object();
  w.field("category", dsp::to_text(d.category));
  w.field("description", d.description);
  w.field("features", d.features);
  w.field("id", d.id);
  w.field("is_instrument", d.is_instrument);
  w.field("name", d.name);
  w.field("path", std::string_view(d.path.native()));
  w.field("plugin_id", d.plugin_id);
  w.field("vendor", d.vendor);
  w.field("version", d.version);
  w.end_object();
}

namespace scan {

namespace fs = std::filesystem;

std::vector<fs::path> os_search_paths(const std::optional<fs::path>& home) {
  std::vector<fs::path> out;
  if (home) out.push_back(*home / ".clap");
  out.emplace_back("/usr/lib/clap");
  return out;
}

std::vector<fs::path> default_search_paths() {
  return hosting::with_env_paths(os_search_paths(hosting::home_folder()), "CLAP_PATH");
}

bool has_clap_extension(const fs::path& p) { return hosting::has_extension(p, "clap"); }

void walk(const fs::path& folder, unsigned depth, std::vector<fs::path>& bundles, std::size_t& budget) {
  hosting::walk(folder, "clap", depth, bundles, budget);
}

std::vector<fs::path> find_bundles(std::span<const fs::path> folders) { return hosting::find_bundles(folders, "clap"); }

std::optional<fs::path> bundle_executable(const fs::path& bundle) {
  std::error_code ec;
  // The error_code overload does not throw for a missing path: its status is simply not a regular
  // file, so the answer is nullopt without a look at ec.
  if (fs::is_regular_file(fs::status(bundle, ec))) return bundle;
  return std::nullopt;
}

namespace {

struct CategoryGroup {
  dsp::Category category;
  std::initializer_list<std::string_view> words;
};
// Row order is priority. Features {"reverb", "instrument"} give Instrument, since that row is
// tried before Reverb whatever the order of the plug-in's list.
const CategoryGroup kGroups[] = {
    {dsp::Category::Instrument, {"instrument", "synthesizer", "sampler", "drum", "drum-machine"}},
    {dsp::Category::Eq, {"equalizer", "filter"}},
    {dsp::Category::Dynamics, {"compressor", "limiter", "expander", "gate", "de-esser", "transient-shaper"}},
    {dsp::Category::Reverb, {"reverb"}},
    {dsp::Category::Delay, {"delay"}},
    {dsp::Category::Modulation, {"chorus", "flanger", "phaser", "tremolo"}},
    {dsp::Category::Harmonic, {"distortion"}},
    {dsp::Category::PitchShift, {"pitch-shifter", "pitch-correction"}},
};

// Compares whole words, ignoring ASCII case: "Reverb" matches "reverb", "reverbs" does not.
bool has_feature(std::span<const std::string> features, std::string_view word) {
  return std::any_of(features.begin(), features.end(), [&](const std::string& f) { return ascii::iequals(f, word); });
}

}  // namespace

dsp::Category category_from_features(std::span<const std::string> features) {
  for (const CategoryGroup& g : kGroups)
    for (std::string_view w : g.words)
      if (has_feature(features, w)) return g.category;
  return dsp::Category::Other;
}

// Narrower than the Instrument category: {"synthesizer"} alone gets that category but answers
// false here.
bool is_instrument(std::span<const std::string> features) { return has_feature(features, "instrument"); }

ClapDescriptor make_descriptor(ffi::RawDescriptor raw, const fs::path& bundle) {
  ClapDescriptor d;
  // Has to precede the move of raw.id on the next line, which leaves the source unspecified.
  d.id = "clap:" + raw.id;
  d.plugin_id = std::move(raw.id);
  d.name = std::move(raw.name);
  d.vendor = std::move(raw.vendor);
  d.version = std::move(raw.version);
  d.description = std::move(raw.description);
  d.features = std::move(raw.features);
  // Reads d.features, because raw.features has already been moved from.
  d.category = category_from_features(d.features);
  d.is_instrument = is_instrument(d.features);
  d.path = bundle;
  return d;
}

std::expected<json::Value, json::Error> to_json(const ClapDescriptor& d) { return hosting::descriptor_json(d); }

ScannerReport describe_bundle(const fs::path& bundle) {
  ScannerReport r;
  auto b = ffi::Bundle::load(bundle);
  // A failed load fills only load_error; a loaded bundle fills only descriptors, possibly with
  // none.
  if (!b) r.load_error = b.error().message();
  else r.descriptors = (*b)->descriptors();
  return r;
}

std::string write_report(const ScannerReport& report) {
  return hosting::write_report(report.load_error, report.descriptors, "descriptors");
}

std::expected<ScannerReport, json::Error> read_report(std::string_view text) {
  ScannerReport r;
  // The report is filled in place, so a failure discards whatever had been read into it.
  if (auto s = hosting::read_report(text, "descriptors", ffi::kMaxDescriptors, r.load_error, r.descriptors); !s)
    return std::unexpected(s.error());
  return r;
}

}  // namespace scan
}  // namespace zadoziv::clap_host
