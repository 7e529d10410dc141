// The floating panels' rules: Transport sections, counter size, gutter scrolling, plug-in
// window targets and controls, the EQ curve and the preset files.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/regular_file.hpp"
#include "base/utf8.hpp"
#include "dsp/info.hpp"
#include "dsp/plugins/eq.hpp"
#include "files/access.hpp"
#include "files/name.hpp"
#include "model/session.hpp"
#include "ui/presets.hpp"
#include "ui/views/windows/panels.hpp"

namespace zadoziv::panels {

// Works out what the floating panels show and what their controls send, without drawing anything.
// `gutter_thumb` produces the geometry that `gutter_offset` needs to turn a drag or click into a
// new offset. `plugin_target` resolves a track and slot to a copied insert and its description,
// and `param_command` packs an edit of it into a command. Presets go out through `save_preset` and
// `preset_document`; they come back through `preset_names`, `read_preset` and `preset_values`,
// whose pairs `preset_params` wraps as a command. State kept between calls is limited to the EQ's
// frequency table.
Gutter gutter_thumb(float h, float c, float o, float inner_top) {
  Gutter g;
  // Written as a negated comparison so that a NaN content height also gives no bar. Past this
  // point `max_offset` is above zero, which the division for `top` needs.
  if (!(c > h + 0.5f)) return g;
  g.shown = true;
  // The thumb is to the viewport as the viewport is to the content: 200 over 800 gives 50, with
  // travel 150 and a largest offset of 600, so offset 300 puts it 75 down. Content of 8000 would
  // give 5, which is raised to 20 to stay easy to grab.
  g.length = std::max(h * h / c, 20.0f);
  g.travel = h - g.length;
  g.max_offset = c - h;
  g.top = inner_top + g.travel * o / g.max_offset;
  return g;
}

std::optional<float> gutter_offset(const Gutter& g, float h, float o, bool dragging, float dy,
                                   std::optional<float> click_y) {
  if (!g.shown) return std::nullopt;
  float next = o;
  if (dragging) {
    // Scales pointer movement to content: with travel 150 and a largest offset of 600, dragging 10
    // points scrolls 40. A viewport of 20 points or less leaves no positive travel, so the divisor
    // is held at 1 or more.
    next = o + dy * g.max_offset / std::max(g.travel, 1.0f);
  } else if (click_y) {
    // A click above or below the thumb moves by one viewport height. On the thumb itself `next`
    // stays at the old offset, which is still returned after the clamp.
    if (*click_y < g.top) next = o - h;
    else if (*click_y > g.top + g.length) next = o + h;
  } else {
    return std::nullopt;
  }
  return std::clamp(next, 0.0f, g.max_offset);
}

TransportSections transport_sections(const std::set<std::string, std::less<>>& flags) {
  auto has = [&](std::string_view f) { return flags.find(f) != flags.end(); };
  TransportSections s;
  s.expanded = has("view.transport.expanded");
  // With no flags at all the counter still shows, so the window is not left with buttons alone.
  // Once any flag is set that default is gone: output meters alone hide the counter.
  s.counter = has("view.transport.counters") || s.expanded || flags.empty();
  s.midi_controls = has("view.transport.midi_controls") || s.expanded;
  s.output_meters = has("view.transport.output_meters");
  return s;
}

std::string tempo_meter_label(double bpm, std::uint32_t numerator, std::uint32_t denominator) {
  return fmt::format("\u2669 = {:.2f}   {}/{}", bpm, numerator, denominator);
}

float big_counter_size(float height) { return std::clamp(0.6f * height, 20.0f, 120.0f); }

std::string slot_label(std::uint64_t slot) {
  if (slot == kInstrument) return "instrument";
  // Slots past the 26th all read "z", which keeps the character within the alphabet.
  return std::string(1, static_cast<char>('a' + std::min<std::uint64_t>(slot, 25)));
}

bool hosted(std::string_view id) { return id.starts_with("clap:") || id.starts_with("vst3:") || id.starts_with("au:"); }

// The insert is copied but `info` stays a pointer to what `describe` returned, so that description
// must outlive the target.
std::optional<PluginTarget> plugin_target(const session::Session& s, std::uint64_t track, std::uint64_t slot,
                                          Describe describe) {
  const track::Track* t = s.track(ids::TrackId{track});
  if (t == nullptr) return std::nullopt;
  PluginTarget out;
  if (slot == kInstrument) {
    if (!t->instrument) return std::nullopt;
    out.insert = *t->instrument;
  } else {
    // The bounds test comes first because the stored slot may lie past the track's present list;
    // the second test catches a slot that exists but is empty.
    if (slot >= t->mixer.inserts.size() || !t->mixer.inserts[slot]) return std::nullopt;
    out.insert = *t->mixer.inserts[slot];
  }
  out.info = describe(out.insert.plugin);
  if (out.info == nullptr) return std::nullopt;
  out.track = track;
  out.slot = slot;
  out.title = fmt::format("{} \u00b7 {} \u00b7 {}", t->name, slot_label(slot), out.info->name);
  return out;
}

std::optional<std::size_t> choice_index(float value, std::size_t choices) {
  const double r = std::round(static_cast<double>(value));  // halves away from zero
  if (!(r > 0)) return choices > 0 ? std::optional<std::size_t>(0) : std::nullopt;  // negatives and NaN: 0
  // With three choices, 2.4 rounds to 2 and shows the last one, while 2.5 rounds to 3 and gives
  // none.
  if (r >= static_cast<double>(choices)) return std::nullopt;
  return static_cast<std::size_t>(r);
}

bool log_slider(const dsp::ParamInfo& p) { return p.taper == dsp::Taper::Log && p.min > 0; }

bool param_changed(float current, float next) {
  // A NaN on either side makes the comparison false, so it does not count as a change.
  return std::fabs(next - current) > std::numeric_limits<float>::epsilon();
}

MergedCommand param_command(std::uint64_t track, std::uint64_t slot, std::string_view param, float value) {
  json::Box p;
  p.set("track", track);
  // For the instrument the slot is left out of the parameters and the merge key alike, and a
  // command of its own is used. Elsewhere the slot is part of both, so edits to two slots do not
  // merge.
  if (slot != kInstrument) p.set("slot", slot);
  p.set("param", param);
  // JSON has no NaN or infinity, so such a value is sent as null.
  if (std::isfinite(value)) p.set("value", static_cast<double>(value));
  else p.set("value", nullptr);
  if (slot == kInstrument)
    return {fmt::format("instrument_param:{}:{}", track, param), "mix.instrument_param", std::move(p)};
  return {fmt::format("param:{}:{}:{}", track, slot, param), "mix.insert_param", std::move(p)};
}

std::vector<float> curve_frequencies() {
  std::vector<float> f(kCurvePoints);
  // The divisor 159 is `kCurvePoints` - 1, so both ends are exact steps: k = 0 gives 20 Hz, k = 53
  // gives 20 × 10 = 200 Hz and k = 159 gives 20 kHz. The two numbers must change together.
  for (std::size_t k = 0; k < kCurvePoints; ++k)
    f[k] = static_cast<float>(20.0 * std::pow(1000.0, static_cast<double>(k) / 159.0));
  return f;
}

std::vector<gui::Vec2> eq_curve(std::span<const float> db, gui::Rect r) {
  std::vector<gui::Vec2> pts;
  pts.reserve(db.size());
  const float cy = (r.min.y + r.max.y) / 2;
  const float w = r.max.x - r.min.x, h = r.max.y - r.min.y;
  for (std::size_t k = 0; k < db.size(); ++k) {
    // NaN is drawn at 0 dB, since clamping would let it through; infinities stop at the 18 dB
    // limits.
    const float v = std::isnan(db[k]) ? 0.0f : std::clamp(db[k], -18.0f, 18.0f);
    // Screen y grows downwards, so gain is subtracted: +9 dB in a plot 110 high lies 27.5 above
    // the centre. The last point meets the right edge only when `db` holds 160 values.
    pts.push_back({r.min.x + w * static_cast<float>(k) / 159.0f, cy - (v / 18.0f) * h / 2});
  }
  return pts;
}

std::vector<float> eq_magnitudes(std::string_view plugin_id, const std::map<std::string, float>& params) {
  namespace e = dsp::plugins::eq;
  // The frequencies do not depend on the arguments, so they are computed at the first call and
  // reused.
  static const std::vector<float> freqs = curve_frequencies();
  // The ids are views into the keys of `params`, so the list is valid only while that map lives,
  // which covers this call.
  std::vector<std::pair<std::string_view, float>> settings;
  settings.reserve(params.size());
  for (const auto& [id, v] : params) settings.emplace_back(id, v);
  // The gains outside the bands: their places in the descriptions.
  auto index_of = [](const std::vector<dsp::ParamInfo>& ps, std::string_view id) {
    for (std::size_t i = 0; i < ps.size(); ++i)
      if (ps[i].id == id) return i;
    // An id that is not found gives the list's size, one past the last index.
    return ps.size();
  };
  if (plugin_id == "eq_7band") {
    const std::array<std::size_t, 2> gains{index_of(e::EQ7_PARAMS, "input_gain"), index_of(e::EQ7_PARAMS, "output_gain")};
    return e::response_from(e::EQ7_PARAMS, e::eq7_response, gains, 48000, settings, freqs);
  }
  // Any id other than "eq_7band" is treated as the one-band EQ, so the caller has to pick out the
  // EQ plug-ins first.
  const std::array<std::size_t, 1> gains{index_of(e::EQ1_PARAMS, "output_gain")};
  return e::response_from(e::EQ1_PARAMS, e::eq1_response, gains, 48000, settings, freqs);
}

std::string preset_document(std::string_view plugin_id, const std::map<std::string, float>& params) {
  nlohmann::json values = nlohmann::json::object();  // std::map: keys in byte order
  for (const auto& [id, v] : params) {
    if (std::isfinite(v)) values[id] = static_cast<double>(v);
    else values[id] = nullptr;
  }
  nlohmann::json doc = {{"format", kPresetFormat}, {"params", std::move(values)}, {"plugin", plugin_id}};
  // Non-ASCII ids written as \u escapes: the file is plain ASCII whatever the ids hold.
  return doc.dump(-1, ' ', true);
}

std::optional<std::vector<std::pair<std::string, double>>> preset_values(std::string_view text,
                                                                          const dsp::PluginInfo& info) {
  // Exceptions are switched off in the parser, so broken text comes back as a discarded value
  // instead of a throw.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  std::vector<std::pair<std::string, double>> out;
  // Valid JSON of another shape is not an error: "[]" gives an empty list, whereas broken text
  // gives none.
  if (!doc.is_object()) return out;
  const auto it = doc.find("params");
  if (it == doc.end() || !it->is_object()) return out;
  for (const auto& [key, v] : it->items()) {
    // Skips the nulls that `preset_document` writes for values that are not finite, as well as
    // strings and booleans.
    if (!v.is_number()) continue;
    const double d = v.get<double>();
    if (!std::isfinite(d)) continue;
    // Ids the plug-in does not have are dropped, so a file that matches only in part still gives
    // the values that fit.
    if (std::ranges::none_of(info.params, [&](const dsp::ParamInfo& p) { return p.id == key; })) continue;
    out.emplace_back(key, d);
  }
  return out;
}

std::expected<std::vector<std::pair<std::string, double>>, std::string> read_preset(const std::filesystem::path& path,
                                                                                   const dsp::PluginInfo& info) {
  const auto text = regular_file::read_text(path.c_str(), kPresetFileLimit);
  // The same limit goes to the reader and to the message, so the size named in the error is the
  // one applied.
  if (!text) return std::unexpected(regular_file::describe(text.error(), kPresetFileLimit));
  auto values = preset_values(*text, info);
  if (!values) return std::unexpected(std::string("not a preset file"));
  return std::move(*values);
}

std::optional<std::string> preset_name(std::string_view entry) {
  constexpr std::string_view ext = ".json";
  if (entry.starts_with('.') || entry.size() <= ext.size() || !entry.ends_with(ext)) return std::nullopt;
  const std::string_view name = entry.substr(0, entry.size() - ext.size());
  if (!utf8::valid(name)) return std::nullopt;
  return std::string(name);
}

std::vector<std::string> preset_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error code form does not throw, so a folder that does not exist gives an empty list.
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) return names;
  for (; it != end; it.increment(ec)) {
    // A failed step ends the walk but keeps the names gathered so far.
    if (ec) break;
    if (auto name = preset_name(it->path().filename().native())) names.push_back(std::move(*name));
  }
  // Directory order is unspecified, so sorting is what keeps the menu's order steady.
  std::ranges::sort(names);
  return names;
}

Saved save_preset(const std::filesystem::path& presets_root, std::string_view plugin_id, std::string_view draft,
                  const std::map<std::string, float>& params) {
  Saved out;
  // Set before anything can fail, so the returned name is filled in even when `ok` is false. It
  // can differ from the draft, and callers should use this one.
  out.name = io::sanitize_name(draft);
  const std::filesystem::path folder = presets_root / ui::preset_folder_name(plugin_id);
  if (!io::make_dir_durable(folder)) return out;
  const std::string doc = preset_document(plugin_id, params);
  const auto target = folder / (out.name + ".json");
  const auto temporary = folder / ("." + out.name + ".json.tmp");
  // A view of the bytes in `doc`, which must stay alive until `replace_file` has returned.
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size());
  out.ok = static_cast<bool>(io::replace_file(temporary, target, bytes));
  return out;
}

json::Box factory_params(std::uint64_t track, std::uint64_t slot, const dsp::PluginInfo& info) {
  nlohmann::json values = nlohmann::json::object();
  // Names each parameter with its default explicitly, so the command does not rely on a missing
  // entry being read as a reset.
  for (const dsp::ParamInfo& p : info.params) {
    if (std::isfinite(p.default_value)) values[p.id] = static_cast<double>(p.default_value);
    else values[p.id] = nullptr;
  }
  return json::Box{{"track", track}, {"slot", slot}, {"params", json::Value(std::move(values))},
                   {"preset", "<factory default>"}};
}

json::Box preset_params(std::uint64_t track, std::uint64_t slot, std::span<const std::pair<std::string, double>> values,
                        std::string_view name) {
  nlohmann::json obj = nlohmann::json::object();
  // A repeated id keeps its last value. An empty list gives an empty object, which the Save button
  // uses to pass on only a name.
  for (const auto& [id, v] : values) obj[id] = v;
  return json::Box{{"track", track}, {"slot", slot}, {"params", json::Value(std::move(obj))}, {"preset", name}};
}

}  // namespace zadoziv::panels
