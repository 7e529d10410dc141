/*
 * Locates VST 3 bundles on disk, turns their factory classes into descriptors and carries class
 * lists between processes as JSON. describe_bundle loads a module and collects its classes or its
 * load error; write_report and read_report are the two ends of the transfer. make_descriptor then
 * filters the classes and derives identifier, category and name. The JSON reader and writer of a
 * class must agree on field names, since one side's output is the other's input.
 */
#include "vst3-host/scan.hpp"

#include "base/ascii.hpp"
#include "hosting/discovery.hpp"
#include "hosting/report.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace zadoziv::vst3_host {

namespace ffi {

json::Status read(const json::Node& v, RawClass& out);
void write(json::Writer& w, const RawClass& c);

json::Status read(const json::Node& v, RawClass& out) {
  json::RecordReader r(v, "RawClass", 7);
  std::string cid;
  r.req("cid", cid);
  r.req("category", out.category);
  r.req("name", out.name);
  r.req("vendor", out.vendor);
  r.req("version", out.version);
  r.req("sdk_version", out.sdk_version);
  r.req("sub_categories", out.sub_categories);
  // Field errors are returned before the class id is parsed, so a missing cid is not reported as a
  // bad one.
  if (auto s = r.status(); !s) return s;
  // parse_id expects a full identifier, while the report holds the bare class id, so the prefix is
  // added.
  const auto parsed = parse_id("vst3:" + cid);
  if (!parsed) return std::unexpected(json::Error("bad class id"));
  out.cid = *parsed;
  return {};
}

void write(json::Writer& w, const RawClass& c) {
  w.begin_object();
  w.field("cid", class_id_text(c.cid));
  w.field("category", c.category);
  w.field("name", c.name);
  w.field("vendor", c.vendor);
  w.field("version", c.version);
  w.field("sdk_version", c.sdk_version);
  w.field("sub_categories", c.sub_categories);
  w.end_object();
}

}  // namespace ffi

// Members in ascending key order, as every JSON value the system hands out.
void write(json::Writer& w, const Vst3Descriptor& d) {
  w.begin_object();
  w.field("category", dsp::to_text(d.category));
  w.field("class_id", d.class_id);
  w.field("id", d.id);
  w.field("is_instrument", d.is_instrument);
  w.field("name", d.name);
  w.field("path", std::string_view(d.path.native()));
  w.field("sdk_version", d.sdk_version);
  w.field("sub_categories", d.sub_categories);
  w.field("vendor", d.vendor);
  w.field("version", d.version);
  w.end_object();
}

namespace scan {

namespace fs = std::filesystem;

// Without a home folder, only the two system folders are returned.
std::vector<fs::path> os_search_paths(const std::optional<fs::path>& home) {
  std::vector<fs::path> out;
  if (home) out.push_back(*home / ".vst3");
  out.emplace_back("/usr/lib/vst3");
  out.emplace_back("/usr/local/lib/vst3");
  return out;
}

std::vector<fs::path> default_search_paths() {
  return hosting::with_env_paths(os_search_paths(hosting::home_folder()), "VST3_PATH");
}

bool has_vst3_extension(const fs::path& p) { return hosting::has_extension(p, "vst3"); }

std::vector<fs::path> find_bundles(std::span<const fs::path> folders) { return hosting::find_bundles(folders, "vst3"); }

// Accepts a single-file module as well as a bundle folder. In a folder, the library named after
// the bundle is preferred, and otherwise one of the regular files beside it is chosen; none if
// there is no such file.
std::optional<fs::path> bundle_binary_for(const fs::path& bundle) {
  std::error_code ec;
  const fs::file_status st = fs::status(bundle, ec);
  if (ec) return std::nullopt;
  if (fs::is_regular_file(st)) return bundle;
  if (!fs::is_directory(st)) return std::nullopt;
  fs::path base = bundle.filename();
  // A path with a trailing slash has an empty file name, so the name comes from its parent path.
  if (base.empty()) base = bundle.parent_path().filename();  // "x.vst3/"
  const std::string name = base.native();
  if (name.empty() || name == ".." || name == ".") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // Only the last extension is removed: "a.b.vst3" looks for "a.b.so". A name whose only dot comes
  // first is kept whole.
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const fs::path folder = bundle / "Contents" / std::string(kArchFolder);
  const fs::path candidate = folder / (stem + ".so");
  if (fs::is_regular_file(fs::status(candidate, ec))) return candidate;
  std::vector<fs::path> files;
  fs::directory_iterator it(folder, ec);
  // Stops after 64 entries of any type, which bounds the work in a crowded folder. An error while
  // listing ends the loop but keeps the files already found.
  for (std::size_t listed = 0; !ec && it != fs::directory_iterator() && listed < 64; it.increment(ec), ++listed) {
    // A separate error code, so that one unreadable entry does not end the loop through ec.
    std::error_code fec;
    if (fs::is_regular_file(fs::status(it->path(), fec))) files.push_back(it->path());
  }
  if (files.empty()) return std::nullopt;
  // Directory order is unspecified; taking the smallest path makes the choice among the listed
  // files independent of it.
  return *std::min_element(files.begin(), files.end());
}

namespace {

std::string_view trim_ascii(std::string_view s) {
  // The range from tab to carriage return also covers line feed, vertical tab and form feed.
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool any_is(std::span<const std::string> subs, std::initializer_list<std::string_view> words) {
  return std::any_of(subs.begin(), subs.end(), [&](const std::string& s) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return ascii::iequals(s, w); });
  });
}

}  // namespace

// Empty pieces vanish: "Fx| EQ ||Reverb" gives "Fx", "EQ" and "Reverb".
std::vector<std::string> split_sub_categories(std::string_view raw) {
  std::vector<std::string> out;
  for (;;) {
    const std::size_t bar = raw.find('|');
    const std::string_view piece = trim_ascii(raw.substr(0, bar));
    // Pieces beyond the limit are dropped, not treated as an error.
    if (!piece.empty() && out.size() < kMaxSubCategories) out.emplace_back(piece);
    if (bar == std::string_view::npos) break;
    raw.remove_prefix(bar + 1);
  }
  return out;
}

// The order of the tests is the priority, not the order of the words: "Fx", "Delay", "Reverb"
// gives Reverb. Instrument counts only in first place, so "Fx", "Instrument" gives Other.
dsp::Category category_from_sub_categories(std::span<const std::string> subs) {
  if (subs.empty()) return dsp::Category::Other;
  if (ascii::iequals(subs[0], "instrument")) return dsp::Category::Instrument;
  if (any_is(subs, {"filter", "eq"})) return dsp::Category::Eq;
  if (any_is(subs, {"dynamics"})) return dsp::Category::Dynamics;
  if (any_is(subs, {"reverb"})) return dsp::Category::Reverb;
  if (any_is(subs, {"delay"})) return dsp::Category::Delay;
  if (any_is(subs, {"modulation"})) return dsp::Category::Modulation;
  if (any_is(subs, {"distortion"})) return dsp::Category::Harmonic;
  if (any_is(subs, {"pitch shift"})) return dsp::Category::PitchShift;
  return dsp::Category::Other;
}

std::optional<Vst3Descriptor> make_descriptor(const ffi::RawClass& c, const fs::path& bundle) {
  // A factory can also list other classes, such as edit controllers; these give no descriptor.
  if (c.category != abi::kVstAudioEffectClass) return std::nullopt;
  Vst3Descriptor d;
  d.sub_categories = split_sub_categories(c.sub_categories);
  d.class_id = class_id_text(c.cid);
  d.id = "vst3:" + d.class_id;
  d.category = category_from_sub_categories(d.sub_categories);
  // The same first-place test as in category_from_sub_categories, so flag and category agree.
  d.is_instrument = !d.sub_categories.empty() && ascii::iequals(d.sub_categories[0], "instrument");
  d.name = c.name.empty() ? "VST3 plugin" : c.name;
  d.vendor = c.vendor;
  d.version = c.version;
  d.sdk_version = c.sdk_version;
  d.path = bundle;
  return d;
}

std::expected<json::Value, json::Error> to_json(const Vst3Descriptor& d) { return hosting::descriptor_json(d); }

// Loads the module into the calling process. A load failure becomes part of the report, so the
// caller always has something to write.
ScannerReport describe_bundle(const fs::path& bundle) {
  ScannerReport r;
  auto b = ffi::Bundle::load(bundle);
  if (!b) r.load_error = b.error().message();
  else r.classes = (*b)->classes();
  return r;
}

std::string write_report(const ScannerReport& report) {
  return hosting::write_report(report.load_error, report.classes, "classes");
}

// The key "classes" must match write_report, and kMaxClasses is the limit passed for the list.
// Malformed text is an error here, whereas a module's load failure arrives as a valid report with
// load_error set.
std::expected<ScannerReport, json::Error> read_report(std::string_view text) {
  ScannerReport r;
  if (auto s = hosting::read_report(text, "classes", static_cast<std::size_t>(ffi::kMaxClasses), r.load_error, r.classes);
      !s)
    return std::unexpected(s.error());
  return r;
}

}  // namespace scan
}  // namespace zadoziv::vst3_host
