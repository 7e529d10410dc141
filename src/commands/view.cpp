/*
 * Turns JSON parameters into bounded changes of the session's edit state and answers with JSON.
 * The zoom and scroll handlers write through engine.zoom_mut(), while those for rulers, counters,
 * grid and nudge write through engine.session_mut(). Relative zooms meet in zoom(), which shifts
 * the scroll so that an anchor pixel keeps its sample. Grid and nudge share grid_or_nudge, which
 * takes its value from value_or_step and, for texts, from grid_param. Where a request can be
 * refused, the check comes before the mutable state is taken, so a refused request changes
 * nothing.
 */
#include "commands/view.hpp"

#include "base/ascii.hpp"
#include "base/numeric.hpp"
#include "commands/params.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"
#include "model/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace zadoziv::cmd::view {

namespace {

// The insertion point counts as on screen at pixels 0 up to, not including, this.
constexpr double kOnScreenPx = 4000.0;
constexpr double kZoomSetDefault = 1024.0;
// Content shorter than this is fitted as if it were this long, so that an empty or very short
// session still gets a usable scale.
constexpr double kFitLeastSeconds = 30.0;
constexpr double kFitMargin = 1.05;
constexpr float kMinWaveformZoom = 0.25f;
constexpr float kMaxWaveformZoom = 64.0f;
constexpr int kMaxSteps = 16;
// This limit and the next are whole numbers that a double holds exactly, so the casts to int64 in
// object_value lose nothing.
constexpr double kMaxFrames = 100'000.0;
constexpr double kMaxSamples = 4'294'967'295.0;

double clamp_spp(double x) { return std::clamp(x, kMinSamplesPerPx, kMaxSamplesPerPx); }
std::int64_t clamp_scroll(std::int64_t x) { return std::clamp<std::int64_t>(x, 0, kMaxScroll); }

// JSON numbers have no form for infinity or NaN, so such a value is answered as null.
json::Value float_or_null(double x) { return std::isfinite(x) ? json::Value(x) : json::Value(nullptr); }

json::Value spp_answer(double spp) {
  json::Value out = json::Value::object();
  out["samples_per_px"] = float_or_null(spp);
  return out;
}

// The rulers of "view.ruler", in their basic order.
constexpr std::array<std::string_view, 10> kBasicRulers{"bars_beats", "min_secs", "timecode", "feet_frames", "samples",
                                                        "tempo",      "meter",    "markers",  "key",         "chords"};

// The label comes from the value that was stored, so after a step or a clamp the caller sees the
// outcome and not its own input.
json::Value grid_answer(std::string_view key, const grid::GridValue& v) {
  json::Value out = json::Value::object();
  out[std::string(key)] = v.label();
  return out;
}

// The value of an object parameter: seconds, frames or samples, tried in that order.
std::optional<grid::GridValue> object_value(const json::Value& value) {
  if (auto secs = number_param(value, "seconds")) {
    // A seconds value that is not finite ends the reading here, even when the object also holds
    // frames or samples.
    if (!std::isfinite(*secs)) return std::nullopt;
    return grid::GridValue::seconds(std::clamp(*secs, grid::kMinGridSeconds, grid::kMaxGridSeconds));
  }
  // Zero and negative counts are raised to 1, so {frames: 0} gives a grid of one frame and not one
  // without length.
  if (auto frames = int_param(value, "frames"))
    return grid::GridValue::frames(std::clamp<std::int64_t>(*frames, 1, static_cast<std::int64_t>(kMaxFrames)));
  if (auto samples = int_param(value, "samples"))
    return grid::GridValue::samples(std::clamp<std::int64_t>(*samples, 1, static_cast<std::int64_t>(kMaxSamples)));
  return std::nullopt;
}

// The search restarts at the front after each removal, so a word formed by joining the two sides
// goes too: "nonotete" becomes "note" and then nothing. The word must not be empty, or the loop
// would not end.
void erase_all(std::string& s, std::string_view word) {
  for (auto at = s.find(word); at != std::string::npos; at = s.find(word)) s.erase(at, word.size());
}

// The new value is worked out from the current one before session_mut() is called, so an
// unreadable value leaves the session as it was. A "lines" flag does not stand alone here: without
// a readable step or value the request fails before it is looked at.
Result grid_or_nudge(Engine& engine, const json::Value& params, bool is_grid) {
  const session::EditState& edit = engine.session().edit;
  auto value = value_or_step(params, is_grid ? edit.grid : edit.nudge);
  if (!value) return std::unexpected(bad(is_grid ? "view.grid" : "view.nudge",
                                         is_grid ? "unknown grid value" : "unknown nudge value"));
  session::EditState& out = engine.session_mut().edit;
  (is_grid ? out.grid : out.nudge) = *value;
  if (is_grid) {
    if (const json::Value* lines = member(params, "lines"); lines && lines->is_boolean())
      out.grid_lines = lines->get<bool>();
  }
  return grid_answer(is_grid ? "grid" : "nudge", *value);
}

json::Value format_answer(std::optional<format::TimeFormat> f) {
  json::Value out = json::Value::object();
  out["format"] = f ? json::Value(std::string(format::info(*f).name)) : json::Value(nullptr);
  return out;
}

}  // namespace

// The sample under pixel px is scroll + px * samples_per_px, and setting that equal before and
// after gives the new scroll. With scroll 0, px 100 and a zoom from 1000 to 500, the scroll
// becomes 500 * 100 = 50,000, and sample 100,000 stays at pixel 100.
json::Value zoom(Engine& engine, std::optional<double> anchor, double factor) {
  session::ZoomState& z = engine.zoom_mut();
  const std::int64_t insertion = engine.session().edit.selection.start;
  const double old = z.samples_per_px;
  const double next = clamp_spp(old * factor);
  const double px = anchor ? *anchor : (static_cast<double>(insertion) - static_cast<double>(z.scroll)) / old;
  // The clamped scale is used, not the factor, so at a zoom limit old equals next and the scroll
  // stays put. A given anchor is not held to the on-screen range. The clamp at 0 can still move
  // the anchored sample when zooming out near the start.
  if (anchor || (px >= 0.0 && px < kOnScreenPx))
    z.scroll = clamp_scroll(num::round_i64((old - next) * px + static_cast<double>(z.scroll)));
  z.samples_per_px = next;
  json::Value out = spp_answer(next);
  out["scroll"] = z.scroll;
  return out;
}

// The result is finite and at least 100, so the range zooms can divide by it without a zero check.
double width_param(const json::Value& params) {
  const auto w = number_param(params, "width_px");
  return w && std::isfinite(*w) ? std::max(*w, kMinWidthPx) : kDefaultWidthPx;
}

// 1,200,000 samples in 1200 pixels give 1000. An empty range, or one that is very short for the
// width, ends at the lower limit.
double samples_per_px_for(std::int64_t start, std::int64_t end, double width) {
  return clamp_spp(static_cast<double>(num::sat_sub(end, start)) / width);
}

// Both marks are read before the words are erased, as erasing removes the evidence. "1/8t" sets
// triplet, loses its last letter and matches "1/8"; "1/4 note dotted" sets dotted, then shrinks to
// "1/4".
std::optional<grid::GridValue> grid_param(std::string_view text) {
  std::string s = ascii::lower(text::trim_space(text));
  const bool triplet = s.ends_with('t') || s.find("triplet") != std::string::npos;
  const bool dotted = s.ends_with('.') || s.find("dotted") != std::string::npos;
  // The words a label adds, and the one-letter marks, are not part of the note.
  for (std::string_view word : {"dotted", "triplet", "note"}) erase_all(s, word);
  s = std::string(text::trim_space(s));
  if (s.ends_with('t') || s.ends_with('.')) s.pop_back();
  std::size_t n = 0;
  // The note ends at the first character that cannot belong to one, and the rest is dropped: "1/4,
  // x" reads as "1/4". The letter t is left out because it marks a triplet.
  while (n < s.size()) {
    const char c = s[n];
    const bool letter = c >= 'a' && c <= 'z' && c != 't';
    if (!(letter || (c >= '0' && c <= '9') || c == ' ' || c == '/')) break;
    ++n;
  }
  const std::string_view note = text::trim_space(std::string_view(s).substr(0, n));
  static constexpr std::pair<std::string_view, grid::NoteValue> kNotes[] = {
      {"1", grid::NoteValue::Bar},      {"bar", grid::NoteValue::Bar},
      {"1/1", grid::NoteValue::Bar},    {"1 bar", grid::NoteValue::Bar},
      {"1/2", grid::NoteValue::Half},   {"1/4", grid::NoteValue::Quarter},
      {"1/8", grid::NoteValue::Eighth}, {"1/16", grid::NoteValue::Sixteenth},
      {"1/32", grid::NoteValue::ThirtySecond}, {"1/64", grid::NoteValue::SixtyFourth},
  };
  // The whole remaining text must match a name, so "1/128" gives no value and is not taken for a
  // shorter name.
  for (const auto& [name, value] : kNotes)
    if (note == name) return grid::GridValue::note(value, dotted, triplet);
  return std::nullopt;
}

std::optional<grid::GridValue> value_or_step(const json::Value& params, const grid::GridValue& current) {
  if (!params.is_object()) return std::nullopt;
  // A step wins over a value when both are given, and a step of 0 returns the current value
  // unchanged.
  if (auto step = int_param(params, "step")) {
    grid::GridValue v = current;
    const bool coarser = *step > 0;
    // The lower bound is tested before the sign is turned, because negating the smallest int64
    // would overflow. A step of -3 gives three finer steps, and -20 gives sixteen.
    const std::int64_t times = *step < 0 ? (*step < -kMaxSteps ? kMaxSteps : -*step) : std::min<std::int64_t>(*step, kMaxSteps);
    for (std::int64_t i = 0; i < times; ++i) v = v.stepped(coarser);
    return v;
  }
  const json::Value* value = member(params, "value");
  if (!value) return std::nullopt;
  if (value->is_object()) return object_value(*value);
  if (value->is_string()) return grid_param(value->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<int> basic_ruler_rank(std::string_view id) {
  for (std::size_t i = 0; i < kBasicRulers.size(); ++i)
    if (kBasicRulers[i] == id) return static_cast<int>(i);
  return std::nullopt;
}

Result zoom_in(Engine& engine, const json::Value&) { return zoom(engine, std::nullopt, 0.5); }
Result zoom_out(Engine& engine, const json::Value&) { return zoom(engine, std::nullopt, 2.0); }

Result zoom_by(Engine& engine, const json::Value& params) {
  const auto factor = number_param(params, "factor");
  // Written as a negated comparison so that NaN is refused too. An infinite factor passes, becomes
  // 0 as its reciprocal, and ends at the lower zoom limit.
  if (!factor || !(*factor > 0.0)) return std::unexpected(bad("view.zoom_by", "factor must be a positive number"));
  return zoom(engine, number_param(params, "x"), 1.0 / *factor);
}

Result zoom_set(Engine& engine, const json::Value& params) {
  const auto v = number_param(params, "samples_per_px");
  const double spp = clamp_spp(v && std::isfinite(*v) ? *v : kZoomSetDefault);
  // The scroll is left alone, so the left edge keeps its sample.
  engine.zoom_mut().samples_per_px = spp;
  return spp_answer(spp);
}

Result zoom_preset(Engine& engine, const json::Value& params) {
  std::int64_t preset = 1;
  if (const json::Value* p = member(params, "preset"); p && p->is_number()) {
    if (auto whole = int_param(params, "preset")) preset = *whole;
    else if (p->is_number_float()) preset = num::round_i64(p->get<double>());
    else preset = 5;  // an unsigned integer beyond the signed range
  }
  // Presets 1 to 5 become indexes 0 to 4, and numbers outside are pulled in: 0 selects the first
  // preset and 9 the last.
  const auto i = static_cast<std::size_t>(std::clamp<std::int64_t>(preset, 1, 5) - 1);
  session::ZoomState& z = engine.zoom_mut();
  // Storing copies the current scale and leaves the view as it is. A "store" that is not a boolean
  // counts as a recall, and a recall clamps what the preset holds.
  if (const json::Value* store = member(params, "store"); store && store->is_boolean() && store->get<bool>())
    z.presets[i] = z.samples_per_px;
  else
    z.samples_per_px = clamp_spp(z.presets[i]);
  return spp_answer(z.samples_per_px);
}

Result zoom_to_selection(Engine& engine, const json::Value& params) {
  const double width = width_param(params);
  const Range sel = engine.session().edit.selection;
  // An empty selection has no width to fit, so the view stays as it is and the answer is still a
  // success.
  if (sel.start < sel.end) {
    session::ZoomState& z = engine.zoom_mut();
    z.samples_per_px = samples_per_px_for(sel.start, sel.end, width);
    z.scroll = clamp_scroll(sel.start);
  }
  return json::Value::object();
}

Result zoom_fit(Engine& engine, const json::Value& params) {
  const double width = width_param(params);
  const session::Session& s = engine.session();
  // At 48,000 Hz the floor is 1,440,000 samples. Content of 480,000 samples is thus raised to it,
  // widened by the margin to 1,512,000, and at 1200 pixels gives 1260 samples per pixel.
  const double least = static_cast<double>(num::round_i64(static_cast<double>(s.sample_rate.hz) * kFitLeastSeconds));
  const double length = std::max(static_cast<double>(s.content_end()), least) * kFitMargin;
  session::ZoomState& z = engine.zoom_mut();
  z.samples_per_px = clamp_spp(length / width);
  z.scroll = 0;
  return json::Value::object();
}

Result scroll(Engine& engine, const json::Value& params) {
  auto to = position_param(engine, "view.scroll", params, "to");
  if (!to) return std::unexpected(to.error());
  const session::ZoomState& now = engine.session().edit.zoom;
  std::int64_t next = 0;
  // The outer result tells an unreadable position from a good one, the inner optional tells
  // whether one was given. A given position makes by_px irrelevant.
  if (*to) {
    next = **to;
  } else {
    const auto by = number_param(params, "by_px");
    const double px = by && std::isfinite(*by) ? *by : 0.0;
    // Pixels become samples at the current scale: 100 pixels at 500 samples each move the view by
    // 50,000 samples. Without a finite by_px the scroll stays.
    next = num::sat_add(now.scroll, num::round_i64(px * now.samples_per_px));
  }
  session::ZoomState& z = engine.zoom_mut();
  z.scroll = clamp_scroll(next);
  json::Value out = json::Value::object();
  out["scroll"] = z.scroll;
  return out;
}

Result waveform_zoom(Engine& engine, const json::Value& params) {
  float next = 0.0f;
  if (auto value = number_param(params, "value")) {
    next = static_cast<float>(*value);
  } else {
    const auto f = number_param(params, "factor");
    const double factor = f && std::isfinite(*f) ? *f : 2.0;
    next = static_cast<float>(static_cast<double>(engine.session().edit.zoom.waveform_zoom) * factor);
  }
  // The finite test follows the narrowing to float, since a large double can be finite and yet too
  // big for a float. Such values, like NaN, fall back to 1.
  next = std::isfinite(next) ? std::clamp(next, kMinWaveformZoom, kMaxWaveformZoom) : 1.0f;
  engine.zoom_mut().waveform_zoom = next;
  json::Value out = json::Value::object();
  out["waveform_zoom"] = static_cast<double>(next);
  return out;
}

Result ruler(Engine& engine, const json::Value& params) {
  const auto id = str_param(params, "ruler");
  if (!id || !basic_ruler_rank(*id)) return std::unexpected(bad("view.ruler", "unknown ruler"));
  std::vector<std::string>& rulers = engine.session_mut().edit.rulers;
  const bool listed = std::find(rulers.begin(), rulers.end(), *id) != rulers.end();
  const bool shown = bool_or(params, "visible", !listed);
  // The id is removed in both cases, so showing a ruler that is already listed leaves one entry
  // and not two.
  std::erase(rulers, *id);
  if (shown) {
    rulers.emplace_back(*id);
    // Ids outside the basic order rank as -1 and move to the front, where the stable sort keeps
    // their mutual order: adding "tempo" to "timecode2", "markers" gives "timecode2", "tempo",
    // "markers".
    std::stable_sort(rulers.begin(), rulers.end(), [](const std::string& a, const std::string& b) {
      return basic_ruler_rank(a).value_or(-1) < basic_ruler_rank(b).value_or(-1);
    });
  }
  json::Value out = json::Value::object();
  out["ruler"] = std::string(*id);
  out["visible"] = shown;
  return out;
}

Result main_counter(Engine& engine, const json::Value& params) {
  const auto text = str_param(params, "format");
  const auto f = text ? format::from_id(*text) : std::nullopt;
  if (!f) return std::unexpected(bad("view.main_counter", "unknown format"));
  engine.session_mut().edit.main_counter = *f;
  return format_answer(f);
}

Result sub_counter(Engine& engine, const json::Value& params) {
  const auto text = str_param(params, "format");
  const auto f = text ? format::from_id(*text) : std::nullopt;
  // Unlike the main counter, a missing or unknown format is no error here: it clears the sub
  // counter and the answer holds null.
  engine.session_mut().edit.sub_counter = f;
  return format_answer(f);
}

Result grid(Engine& engine, const json::Value& params) { return grid_or_nudge(engine, params, true); }
Result nudge(Engine& engine, const json::Value& params) { return grid_or_nudge(engine, params, false); }

Result grid_lines(Engine& engine, const json::Value& params) {
  session::EditState& edit = engine.session_mut().edit;
  // Without a "value" the current setting is flipped.
  edit.grid_lines = bool_or(params, "value", !edit.grid_lines);
  json::Value out = json::Value::object();
  out["value"] = edit.grid_lines;
  return out;
}

}  // namespace zadoziv::cmd::view
