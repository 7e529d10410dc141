/*
 * Lists the installed Audio Units as descriptors and turns an identifier into a running plug-in.
 * Traits connects the shared hosting registry to this format: list supplies the descriptors,
 * create_raw makes the unit, and build_info describes it from the parameters the unit reports. On
 * top of that, instantiate_raw adds the type code, instantiate_plugin wraps the instance in an
 * AuPlugin and prepares it, and create hands it out behind the general plug-in interface. The
 * tables at the top decide categories and parameter units.
 */
#include "au-host/registry.hpp"

#include "au-host/id.hpp"
#include "au-host/plugin.hpp"
#include "base/ascii.hpp"
#include "hosting/create.hpp"
#include "hosting/discovery.hpp"
#include "hosting/info.hpp"
#include "hosting/registry.hpp"

#include <fmt/core.h>

#include <cmath>
#include <set>

namespace zadoziv::au_host {

namespace {

namespace tb = toolbox;
using dsp::Category;

// Packs the characters most significant byte first, the layout parse_id and format_id use, so the
// results compare directly with component codes. All four characters count, including the trailing
// space in "geq ", which gives 0x67657120.
constexpr std::uint32_t code(const char (&c)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[3]));
}
constexpr std::uint32_t kEffect = code("aufx"), kMusicEffect = code("aumf"), kInstrument = code("aumu");

// Subtypes that decide the category by themselves.
struct SubtypeCategory {
  std::uint32_t subtype;
  Category category;
};
constexpr SubtypeCategory kSubtypes[] = {
    {code("bpas"), Category::Eq},         {code("geq "), Category::Eq},         {code("hpas"), Category::Eq},
    {code("hshf"), Category::Eq},         {code("lpas"), Category::Eq},         {code("lshf"), Category::Eq},
    {code("nbeq"), Category::Eq},         {code("pmeq"), Category::Eq},         {code("dcmp"), Category::Dynamics},
    {code("mcmp"), Category::Dynamics},   {code("lmtr"), Category::Dynamics},   {code("ngte"), Category::Dynamics},
    {code("xpnd"), Category::Dynamics},   {code("nutp"), Category::PitchShift}, {code("pitc"), Category::PitchShift},
    {code("tmpt"), Category::PitchShift}, {code("mrev"), Category::Reverb},     {code("rvb2"), Category::Reverb},
    {code("dely"), Category::Delay},      {code("mdly"), Category::Delay},      {code("sdly"), Category::Delay},
    {code("dist"), Category::Harmonic},
};

// Name keywords, tested group by group in this order.
struct KeywordGroup {
  std::initializer_list<std::string_view> keywords;
  Category category;
};
// The first group with a match wins, so "Plate Delay" is a reverb because "plate" is tested before
// "delay". Keywords match anywhere in the name and must be lower case, since category_for lowers
// the name first.
const KeywordGroup kKeywords[] = {
    {{"reverb", "verb", "room", "hall", "plate"}, Category::Reverb},
    {{"delay", "echo"}, Category::Delay},
    {{"eq", "filter", "lowpass", "highpass", "bandpass", "shelf"}, Category::Eq},
    {{"compress", "limit", "gate", "expand", "dynamic", "de-ess"}, Category::Dynamics},
    {{"chorus", "flang", "phase", "tremolo", "vibrato", "rotary", "ring mod"}, Category::Modulation},
    {{"distort", "satur", "overdrive", "fuzz", "bitcrush"}, Category::Harmonic},
    {{"pitch", "tune", "shift"}, Category::PitchShift},
};

struct UnitMapping {
  std::uint32_t unit;
  dsp::Unit value;
};
constexpr UnitMapping kUnits[] = {
    {tb::kAudioUnitParameterUnit_Percent, dsp::Unit::Percent},
    {tb::kAudioUnitParameterUnit_Seconds, dsp::Unit::Seconds},
    {tb::kAudioUnitParameterUnit_Hertz, dsp::Unit::Hz},
    {tb::kAudioUnitParameterUnit_Cents, dsp::Unit::Cents},
    {tb::kAudioUnitParameterUnit_AbsoluteCents, dsp::Unit::Cents},
    {tb::kAudioUnitParameterUnit_RelativeSemiTones, dsp::Unit::Semitones},
    {tb::kAudioUnitParameterUnit_Decibels, dsp::Unit::Db},
    {tb::kAudioUnitParameterUnit_Milliseconds, dsp::Unit::Ms},
    {tb::kAudioUnitParameterUnit_Ratio, dsp::Unit::Ratio},
};

struct CustomUnit {
  std::string_view name;
  dsp::Unit value;
};
// Names here must be lower case and without outer spaces, because unit_of trims and lowers the
// unit's own text before comparing: " Hz " is found as "hz".
constexpr CustomUnit kCustomUnits[] = {
    {"%", dsp::Unit::Percent}, {"s", dsp::Unit::Seconds}, {"sec", dsp::Unit::Seconds}, {"secs", dsp::Unit::Seconds},
    {"db", dsp::Unit::Db},     {"hz", dsp::Unit::Hz},     {"ms", dsp::Unit::Ms},
};

// A custom unit is judged by its text alone and any other by its number; whatever neither table
// lists becomes None, so the parameter is still offered, only without a unit.
dsp::Unit unit_of(const ffi::RawParam& p) {
  if (p.unit == tb::kAudioUnitParameterUnit_CustomUnit) {
    const std::string name = ascii::lower(ascii::trim(p.unit_name));
    for (const CustomUnit& c : kCustomUnits)
      if (c.name == name) return c.value;
    return dsp::Unit::None;
  }
  for (const UnitMapping& m : kUnits)
    if (m.unit == p.unit) return m.value;
  return dsp::Unit::None;
}

// The major number takes the upper 16 bits, and the minor and patch numbers one byte each:
// 0x00010A03 becomes "1.10.3".
std::string version_text(std::uint32_t v) { return fmt::format("{}.{}.{}", v >> 16, (v >> 8) & 0xFF, v & 0xFF); }

struct Traits {
  using Descriptor = AuDescriptor;
  using Error = AuError;
  using Raw = std::unique_ptr<ffi::Instance>;

  static bool parse_ok(std::string_view id) { return parse_id(id).has_value(); }
  static std::vector<AuDescriptor> scan_all() { return registry::list(); }
  static std::expected<Raw, AuError> create_raw(const AuDescriptor& d) {
    // Dereferenced without a check, so the descriptor must carry a valid identifier, as those
    // built by list do through format_id.
    const AuId codes = *parse_id(d.id);
    // The last argument says whether the unit has an audio input: effects and music effects do,
    // instruments do not.
    auto made = ffi::Instance::create(codes.type, codes.subtype, codes.manufacturer, codes.type != kInstrument);
    if (!made) return std::unexpected(AuError::create(d.id, std::move(made).error()));
    return std::move(*made);
  }
  static dsp::PluginInfo build_info(const AuDescriptor& d, Raw& instance) {
    return registry::build_info(d, instance->params());
  }
};

hosting::Registry<Traits>& the_registry() { return hosting::registry_of<Traits>(); }

}  // namespace

// Splits at the first colon only: "Maker: Echo: Long" gives "Maker" and "Echo: Long". When nothing
// but spaces follows the colon, as in "Echo:", the whole text is the name and the manufacturer
// stays empty.
std::pair<std::string, std::string> split_component_name(std::string_view name) {
  const std::size_t colon = name.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view after = ascii::trim(name.substr(colon + 1));
    if (!after.empty()) return {std::string(ascii::trim(name.substr(0, colon))), std::string(after)};
  }
  return {std::string(), std::string(ascii::trim(name))};
}

// Goes from the surest sign to the weakest: the type, then a known subtype, then words in the
// name. A unit of subtype "dely" called "Room Echo" is therefore a delay, although "room" alone
// would make it a reverb.
dsp::Category category_for(std::uint32_t type, std::uint32_t subtype, std::string_view name) {
  if (type == kInstrument) return Category::Instrument;
  for (const SubtypeCategory& s : kSubtypes)
    if (s.subtype == subtype) return s.category;
  const std::string lowered = ascii::lower(name);
  for (const KeywordGroup& g : kKeywords)
    for (std::string_view k : g.keywords)
      if (lowered.find(k) != std::string::npos) return g.category;
  return Category::Other;
}

std::unique_ptr<dsp::Plugin> create(std::string_view id) {
  return hosting::create(
      id, kTarget, [](std::string_view text) { return parse_id(text).has_value(); },
      [](std::string_view text) -> std::expected<std::unique_ptr<dsp::Plugin>, AuError> {
        auto plugin = registry::instantiate_plugin(text);
        if (!plugin) return std::unexpected(std::move(plugin).error());
        // Converts the owning AuPlugin pointer to one of the general plug-in type, which the
        // shared create function expects.
        return std::move(*plugin);
      });
}

namespace registry {

std::vector<AuDescriptor> scan() { return the_registry().scan(); }
const dsp::PluginInfo* plugin_info(std::string_view id) { return the_registry().plugin_info(id); }

std::expected<RawInstance, AuError> instantiate_raw(std::string_view id) {
  auto created = the_registry().instantiate_raw(id);
  if (!created) return std::unexpected(std::move(created).error());
  // Parses the identifier again for its type, relying on the registry having refused any text that
  // does not parse.
  return RawInstance{std::move(created->instance), created->info, parse_id(id)->type};
}

std::expected<std::unique_ptr<AuPlugin>, AuError> instantiate_plugin(std::string_view id) {
  auto raw = instantiate_raw(id);
  if (!raw) return std::unexpected(std::move(raw).error());
  // A music effect sets both flags, taking audio and MIDI; a plain effect gets audio only and an
  // instrument MIDI only.
  const bool audio = raw->type == kEffect || raw->type == kMusicEffect;
  const bool midi = raw->type == kInstrument || raw->type == kMusicEffect;
  // AuPlugin keeps a reference to *raw->info and takes over the instance, so the info must stay in
  // place for as long as the plug-in lives.
  auto plugin = std::make_unique<AuPlugin>(std::move(raw->instance), *raw->info, audio, midi);
  // Configures the unit with a usable setup before the caller prepares it with its own. A unit
  // that refuses this is still returned, because prepare only logs the failure.
  plugin->prepare(48000.0f, 1024, 2);
  return plugin;
}

std::vector<AuDescriptor> list() {
  std::vector<AuDescriptor> out;
  std::set<std::string, std::less<>> seen;
  for (const std::uint32_t type : {kEffect, kMusicEffect, kInstrument}) {
    for (ffi::RawComponent& c : ffi::components(type)) {
      std::string id = format_id({c.type, c.subtype, c.manufacturer});
      // Identifiers must be unique, as units are looked up by them, so the first component with a
      // given set of codes is kept. insert copies the string, which leaves id free to be moved
      // into the descriptor below.
      if (!seen.insert(id).second) continue;
      auto [manufacturer, name] = split_component_name(c.name);
      if (name.empty()) name = "Audio Unit";
      AuDescriptor d;
      d.id = std::move(id);
      // Uses the name without its manufacturer, so a keyword in the maker's part does not decide
      // the category. It has to come before name is moved away on the next line.
      d.category = category_for(c.type, c.subtype, name);
      d.name = std::move(name);
      d.manufacturer = std::move(manufacturer);
      d.version = version_text(c.version);
      d.type_code = fourcc_string(c.type);
      d.subtype_code = fourcc_string(c.subtype);
      d.manufacturer_code = fourcc_string(c.manufacturer);
      d.is_instrument = c.type == kInstrument;
      out.push_back(std::move(d));
    }
  }
  hosting::sort_by_lower_name(out);
  return out;
}

std::optional<dsp::ParamInfo> param_info(const ffi::RawParam& p) {
  const bool writable = (p.flags & tb::kAudioUnitParameterFlag_IsWritable) != 0;
  const bool meter = (p.flags & tb::kAudioUnitParameterFlag_MeterReadOnly) != 0 ||
                     p.unit == tb::kAudioUnitParameterUnit_Meters;
  // Drops what a user could not set: read-only values, meters and ranges that are not finite or
  // are empty. Because min equal to max is refused too, the code below can count on a real span.
  if (!writable || meter || !std::isfinite(p.min) || !std::isfinite(p.max) || !(p.min < p.max)) return std::nullopt;
  // A default that is not finite is replaced by the minimum.
  const float default_value = std::isfinite(p.default_value) ? p.default_value : p.min;
  hosting::ParamShape shape;
  if (p.min == 0.0f && p.max == 1.0f && p.unit == tb::kAudioUnitParameterUnit_Boolean) {
    shape.kind = hosting::ParamShape::Kind::Toggle;
  } else if (p.unit == tb::kAudioUnitParameterUnit_Indexed && p.min == 0.0f && p.max == std::floor(p.max) &&
             p.max <= 128.0f) {
    shape.kind = hosting::ParamShape::Kind::Choice;
    const auto last = static_cast<std::size_t>(p.max);
    // Makes one label for each value, using the number where the unit gave no text: a maximum of 3
    // with the strings "Off", "" and "Fast" gives "Off", "1", "Fast", "3".
    for (std::size_t k = 0; k <= last; ++k)
      shape.labels.push_back(k < p.value_strings.size() && !p.value_strings[k].empty() ? p.value_strings[k]
                                                                                       : fmt::format("{}", k));
  } else {
    shape.unit = unit_of(p);
    const bool log_display = (p.flags & tb::kAudioUnitParameterFlag_DisplayLogarithmic) != 0;
    // Frequencies that span a factor of ten or more get a logarithmic taper even if the unit does
    // not ask for one: 20 to 20000 Hz qualifies, 100 to 500 Hz does not. The quotient means
    // nothing for a minimum of 0 or below, but the test on p.min in the next statement then forces
    // the linear taper.
    const bool wide_hz = shape.unit == dsp::Unit::Hz && p.max / p.min >= 10.0f;
    shape.taper = p.min > 0.0f && (log_display || wide_hz) ? dsp::Taper::Log : dsp::Taper::Linear;
  }
  return hosting::param_info(p.id, ascii::trim(p.name), p.min, p.max, default_value, std::move(shape));
}

dsp::PluginInfo build_info(const AuDescriptor& d, const std::vector<ffi::RawParam>& params) {
  dsp::PluginInfo info;
  info.id = d.id;
  info.name = d.name;
  info.short_name = hosting::short_name(d.name);
  std::set<std::uint32_t> seen;
  for (const ffi::RawParam& p : params) {
    // Only the first parameter with a given id is considered. The id is recorded before param_info
    // judges it, so a later duplicate is skipped even when the first one was refused.
    if (!seen.insert(p.id).second) continue;
    if (auto pi = param_info(p)) info.params.push_back(std::move(*pi));
  }
  info.category = d.category;
  info.is_instrument = d.is_instrument;
  return info;
}

}  // namespace registry
}  // namespace zadoziv::au_host
