/*
 * Turns levels and gains into positions on screen and draws a fader, level meters with their
 * scale, and a two-line groove. The laws at the top map decibels to fractions of a height; the
 * layout functions use them to work out rectangles and marks without painting, and the drawing
 * functions paint the results. The fader is the one widget that takes input: it hands pointer and
 * key state to fader_gesture() and returns a new gain for the caller to store. Nothing is kept
 * between calls, so what shows follows from the arguments, the theme and the display scale.
 */
#include "ui/look/meters.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "gui/context.hpp"
#include "ui/look/theme.hpp"
#include "ui/look/widgets.hpp"

namespace zadoziv::widgets {

// ---------------------------------------------------------------------------
// Laws, computed in double precision.

float meter_fraction(float db) {
  // The law has three straight pieces, which give the loud end more room: -80 to -40 dB fills the
  // lowest tenth, -40 to -20 the next fifth and -20 to 0 the upper seven tenths.
  if (!(db > -80.0f)) return 0.0f;  // NaN too
  if (db >= 0.0f) return 1.0f;
  const double d = db;
  // Neighbouring pieces agree where they meet, 0.1 at -40 and 0.3 at -20, so the bar does not
  // jump. For example -60 gives 0.05, -30 gives 0.2 and -10 gives 0.65.
  if (d < -40) return static_cast<float>((d + 80) / 40 * 0.1);
  if (d < -20) return static_cast<float>((d + 40) / 20 * 0.2 + 0.1);
  return static_cast<float>((d + 20) / 20 * 0.7 + 0.3);
}

// NaN counts as silence. fader_db() is the inverse of this law, so a change to a constant or
// exponent in one has to be made in the other, or a drag would shift the gain by itself.
float fader_position(float db) {
  const double d = std::isnan(db) ? double{SILENCE_DB} : double{db};
  if (d <= SILENCE_DB) return 0.0f;
  // The upper three quarters of the travel are linear from -24 to +12 dB: 0 dB gives 24 / 36 ×
  // 0.75 + 0.25 = 0.75. Gains above 12 stay at the top.
  if (d >= -24) return static_cast<float>(std::min((std::min(d, 12.0) + 24) / 36 * 0.75 + 0.25, 1.0));
  // Below -24 dB the last quarter follows a power curve that reaches 0 at -144. For -84, l is 0.5
  // and the position about 0.0925.
  const double l = std::clamp((-24 - d) / 120, 0.0, 1.0);
  return static_cast<float>(std::max((1 - std::pow(l, 2.0 / 3.0)) * 0.25, 0.0));
}

float fader_db(float position) {
  const double p = std::isnan(position) ? 0.0 : double{position};
  if (p <= 0) return SILENCE_DB;
  // The exponent 1.5 undoes the 2/3 of fader_position(): 0.0925 gives 1 - 4p = 0.63, raised to
  // 0.5, hence -60 - 24 = -84 dB. The branch for p below 0.25 keeps the base of the power
  // positive.
  const double db = p >= 0.25 ? (p - 0.25) / 0.75 * 36 - 24 : -std::pow(1 - 4 * p, 1.5) * 120 - 24;
  return static_cast<float>(std::clamp(db, double{SILENCE_DB}, 12.0));
}

float level_db(float level) {
  // The threshold also keeps zero and negative levels away from the logarithm. Above it, 1.0 gives
  // 0 dB and 0.5 about -6.
  if (!(level > SILENT_LEVEL)) return SILENCE_DB;  // NaN too
  return static_cast<float>(20 * std::log10(double{level}));
}

// ---------------------------------------------------------------------------
// Colours.

namespace {

// The colours chosen by hand for one theme. colors_of() adds the tick colour, derived from
// scale_text, so it cannot drift from the text.
struct LevelTable {
  gui::Color32 green, yellow, red, lamp_dark, background, scale_text, fader_slot;
};
constexpr LevelTable kLight{{36, 160, 58, 255}, {190, 162, 20, 255}, {195, 42, 35, 255}, {92, 54, 54, 255},
                            {52, 54, 58, 255},  {68, 70, 76, 255},   {120, 123, 129, 255}};
constexpr LevelTable kDark{{60, 200, 80, 255}, {230, 210, 60, 255}, {230, 50, 40, 255}, {60, 20, 20, 255},
                           {8, 8, 8, 255},     {150, 150, 152, 255}, {12, 12, 12, 255}};

// The text colour at 70 % opacity, every byte times 7/10 rounded. (Seven tenths of 255
// is 178.5; 0.7 in binary falls a hair short of it and would round down.)
constexpr gui::Color32 seventy_percent(gui::Color32 c) {
  auto b = [](std::uint8_t x) { return gui::round_byte(x * 7 / 10.0); };
  return {b(c.r), b(c.g), b(c.b), b(c.a)};
}

constexpr LevelColors colors_of(const LevelTable& t) {
  // Filled by position, with the derived tick colour between scale_text and fader_slot; the order
  // must match the members of LevelColors.
  return {t.green, t.yellow, t.red, t.lamp_dark, t.background, t.scale_text, seventy_percent(t.scale_text), t.fader_slot};
}
constexpr LevelColors kLightColors = colors_of(kLight);
constexpr LevelColors kDarkColors = colors_of(kDark);

}  // namespace

// Returns a reference to one of two constants, valid for the whole run.
const LevelColors& level_colors(bool light) { return light ? kLightColors : kDarkColors; }

// ---------------------------------------------------------------------------
// Fader.

namespace {
// Runs from loud to quiet, so the marks come from top to bottom as the spacing test in
// fader_layout() expects. The labels pair with it by index and carry no minus sign.
constexpr std::array<float, kFaderMarks> kFaderDb = {12, 6, 0, -5, -10, -15, -20, -30, -40, -60};
constexpr std::array<std::string_view, kFaderMarks> kFaderLabels = {"12", "6",  "0",  "5",  "10",
                                                                    "15", "20", "30", "40", "60"};
constexpr float kLabelGap = 9;  // a label or tick closer than this below the last is left out
}  // namespace

FaderLayout fader_layout(gui::Rect r) {
  FaderLayout f;
  const gui::Vec2 c = r.center();
  f.cx = c.x;
  // Leaves 20 points at either end, half the height of the cap's body, so the body stays inside r
  // at both extremes. A height of 240 gives a track of 200. Under 40 points half turns negative
  // and top lies below bottom, which is why fader() draws the slot through normalised().
  const float half = (r.height() - 40) / 2;
  f.top = c.y - half;
  f.bottom = c.y + half;
  f.length = f.bottom - f.top;
  // The divisor for drags, kept at 1 or more where the track has no length or a negative one.
  f.drag_length = std::max(f.length, 1.0f);
  // Grows with the strip between widths of 40 and 45 points and is fixed outside that range.
  f.cap_width = std::clamp(0.4f * r.width(), 16.0f, 18.0f);
  f.label_right = f.cx - f.cap_width / 2 - 1;
  // Labels need 10 points left of the cap: a strip 40 wide has 20 - 8 - 1 = 11 and shows them.
  f.labels = f.label_right - r.min.x >= 10;
  std::optional<float> last;
  for (std::size_t i = 0; i < kFaderMarks; ++i) {
    FaderMark& m = f.marks[i];
    m.db = kFaderDb[i];
    m.label = kFaderLabels[i];
    m.y = f.value_y(m.db);
    // Distance is measured from the last label shown, not the last mark. With marks at 0, 4 and 10
    // the second loses its label and the third keeps it. The y is stored in either case, since
    // fader() draws a tick for unlabelled marks too.
    m.labelled = f.labels && (!last || m.y - *last >= kLabelGap);
    if (m.labelled) last = m.y;
  }
  return f;
}

// An empty result means no change. A reset to 0 dB wins over a drag reported at the same time.
std::optional<float> fader_gesture(float gain_db, float drag_length, const FaderInput& in) {
  if (in.double_clicked || in.alt_activated) return 0.0f;
  if (!in.dragged) return std::nullopt;
  const float k = in.fine ? 0.1f : 1.0f;
  // The drag is applied to the position, not to the decibels, so the cap keeps pace with the
  // pointer along the whole law. Upward movement is negative, hence the minus: from 0 dB (0.75) on
  // a 200 point track, dy = -10 gives 0.80, which is 2.4 dB; with fine it gives 0.755, or 0.24 dB.
  const float p = std::clamp(fader_position(gain_db) - in.dy / std::max(drag_length, 1.0f) * k, 0.0f, 1.0f);
  return fader_db(p);
}

namespace {

using gui::Color32;
using gui::Rect;
using gui::Vec2;

// A rectangle whose corners may come in either order, as the region it covers.
Rect normalised(Rect r) {
  return {{std::min(r.min.x, r.max.x), std::min(r.min.y, r.max.y)}, {std::max(r.min.x, r.max.x), std::max(r.min.y, r.max.y)}};
}

// 1-point lines as rectangles: across at y, or down at x, centred on the coordinate.
void hline(const gui::Painter& p, float x0, float x1, float y, float width, Color32 c) {
  p.rect_filled({{x0, y - width / 2}, {x1, y + width / 2}}, {}, c);
}
void vline(const gui::Painter& p, float x, float y0, float y1, Color32 c) {
  // Normalised because the fader's shading passes y0 > y1 when the strip is too short for a track.
  p.rect_filled(normalised({{x - 0.5f, y0}, {x + 0.5f, y1}}), {}, c);
}

// Paints from back to front: shadow, dark body, gradients, lines, then the side notches. The order
// matters, as later pieces cover earlier ones. y is the value's position and the middle of the
// cap.
void draw_cap(const gui::Painter& p, float cx, float cw, float y) {
  const Rect body{{cx - cw / 2, y - 20}, {cx + cw / 2, y + 20}};
  p.rect_filled({{body.min.x - 1, body.min.y + 1}, {body.max.x + 1, body.max.y + 3}}, gui::Rounding::same(4),
                Color32::premultiplied(0, 0, 0, 80));
  p.rect_filled(body, gui::Rounding::same(3), Color32::rgb(34, 34, 34));
  const Rect face = body.shrink(1);
  rounded_vgradient(p, face, Color32::rgb(236, 236, 236), Color32::rgb(104, 104, 104), 2);
  rounded_vgradient(p, {{face.min.x, y + 1}, {face.max.x, y + 18}}, Color32::rgb(214, 214, 214),
                    Color32::rgb(150, 150, 150), 0);
  hline(p, face.min.x + 2, face.max.x - 2, y - 17.5f, 1, Color32::premultiplied(110, 110, 110, 110));
  hline(p, face.min.x, face.max.x, y, 2, Color32::rgb(30, 30, 30));
  const Color32 dark = Color32::rgb(34, 34, 34);
  // Notches 2.5 points deep whose tips lie on the value line. Both lists run clockwise on screen;
  // keep that when editing the points.
  const Vec2 left[] = {{body.min.x, y - 3}, {body.min.x + 2.5f, y}, {body.min.x, y + 3}};
  const Vec2 right[] = {{body.max.x, y - 3}, {body.max.x, y + 3}, {body.max.x - 2.5f, y}};
  p.polygon(left, dark, {});
  p.polygon(right, dark, {});
}

}  // namespace

// Draws first, from the gain passed in, and reads the input afterwards. A returned gain therefore
// shows on the next call, once the caller passes it back.
std::optional<float> fader(gui::Ui& ui, gui::Rect rect, gui::Id id, float gain_db) {
  const FaderLayout f = fader_layout(rect);
  const LevelColors& c = level_colors(theme::LIGHT_THEME);
  const gui::Painter p = ui.painter();
  p.rect_filled(normalised({{f.cx - 2, f.top}, {f.cx + 2, f.bottom}}), gui::Rounding::same(2), c.fader_slot);
  vline(p, f.cx - 1.5f, f.top + 1, f.bottom - 1, Color32::premultiplied(0, 0, 0, 120));
  vline(p, f.cx + 2.5f, f.top + 2, f.bottom - 2, Color32::premultiplied(18, 18, 18, 18));
  const gui::FontId font{8};
  for (const FaderMark& m : f.marks) {
    hline(p, f.cx - 8, f.cx - 4, m.y, 1, c.scale_tick);
    if (m.labelled) p.text({f.label_right, m.y}, {gui::Align::Max, gui::Align::Center}, m.label, font, c.scale_text);
  }
  draw_cap(p, f.cx, f.cap_width, f.value_y(gain_db));

  gui::Context& ctx = ui.ctx();
  // The whole rectangle reacts, not just the cap. Movement is relative, so a press on the track
  // does not make the cap jump.
  const gui::Response r = ui.interact(rect, id, gui::Sense::click_and_drag());
  const gui::Modifiers mods = ctx.modifiers();
  FaderInput in;
  in.double_clicked = r.double_clicked;
  // The facade activates a focused widget with a bare Enter or Space; with Alt held the
  // keys are the fader's own.
  const gui::Modifiers alt{.alt = true};
  // The order of the tests matters: consume_key() takes the key from other users, so it runs after
  // the checks that this fader has the focus and that no text input wants the keyboard.
  const bool alt_key = r.has_focus && !ctx.wants_keyboard_input() &&
                       (ctx.consume_key(alt, gui::Key::Enter) || ctx.consume_key(alt, gui::Key::Space));
  in.alt_activated = (r.clicked && mods.alt) || alt_key;
  in.dragged = r.dragged;
  in.dy = r.drag_delta.y;
  in.fine = mods.ctrl || mods.command || mods.mac_cmd;
  return fader_gesture(gain_db, f.drag_length, in);
}

// ---------------------------------------------------------------------------
// Meter.

namespace {
// The colour is a pointer to a member, so one zone table serves both themes.
struct Zone {
  float from, to;
  gui::Color32 LevelColors::*color;
};
// The edges are meter fractions, not decibels: 0.58 is (0.58 - 0.3) / 0.7 × 20 - 20 = -12 dB and
// 0.895 is -3 dB. Each zone must begin where the one before it ends, or the bar shows a gap.
constexpr std::array<Zone, 3> kZones = {{{0.0f, 0.58f, &LevelColors::green},
                                         {0.58f, 0.895f, &LevelColors::yellow},
                                         {0.895f, 1.0f, &LevelColors::red}}};

// A fraction on an edge belongs to the zone above it; 1.0 passes no test and takes the red after
// the loop.
gui::Color32 zone_color(float fraction, const LevelColors& c) {
  for (const Zone& z : kZones)
    if (fraction < z.to) return c.*z.color;
  return c.red;
}

// The bar area's y of a fraction of its height.
float bar_y(const gui::Rect& bar, float fraction) { return bar.max.y - fraction * bar.height(); }
}  // namespace

// Weighs the channels into a brightness from 0 to 1. The dark table's background comes to about
// 0.03 and the light one's to about 0.21, so both take 0.18.
double meter_dim_factor(gui::Color32 bg) {
  const double luminance = (0.299 * bg.r + 0.587 * bg.g + 0.114 * bg.b) / 255;
  return luminance > 0.5 ? 0.08 : 0.18;
}

MeterLayout meter_layout(gui::Rect r, bool clip, float level, float peak, const LevelColors& colors,
                         float pixels_per_point) {
  MeterLayout m;
  const float x0 = r.min.x, y0 = r.min.y, x1 = r.max.x, y1 = r.max.y;
  m.lamp = {{{x0, y0}, {x1, y0 + 3}}, clip ? colors.red : colors.lamp_dark};
  m.background = {{{x0, y0 + 4}, {x1, y1}}, colors.background};
  // Starts 5 points down: the lamp takes 3, a gap 1 and the background's border 1.
  // meter_scale_marks() repeats these vertical insets, and the two must agree for labels to line
  // up with the bar.
  m.bar = {{x0 + 1, y0 + 5}, {x1 - 1, y1 - 1}};
  const float v = meter_fraction(level_db(level));
  const double dim = meter_dim_factor(colors.background);
  for (const Zone& z : kZones) {
    const gui::Color32 lit = colors.*z.color;
    // A zone the level ends in yields two bands, lit below and dim above; the others yield one, so
    // at most four are stored. At 0.7 green is lit, yellow is lit to 0.7 and dim from there to
    // 0.895, and red is dim.
    if (v > z.from)
      m.bands[m.band_count++] = {{{m.bar.min.x, bar_y(m.bar, std::min(v, z.to))}, {m.bar.max.x, bar_y(m.bar, z.from)}}, lit};
    if (v < z.to)
      m.bands[m.band_count++] = {{{m.bar.min.x, bar_y(m.bar, z.to)}, {m.bar.max.x, bar_y(m.bar, std::max(v, z.from))}},
                                 lit.multiply(dim)};
  }
  // A scale of zero, a negative one or NaN falls back to 1, as it divides below.
  const float ppp = pixels_per_point > 0 ? pixels_per_point : 1.0f;
  std::optional<float> last;
  for (const float db : kScaleDb) {
    // Snapped to whole device pixels so that the thin tick stays sharp: 10.3 at scale 2 becomes
    // round(20.6) / 2 = 10.5. The gap is then tested on the snapped value.
    const float y = std::round(bar_y(m.bar, meter_fraction(db)) * ppp) / ppp;
    if (last && y - *last < kLabelGap) continue;
    m.ticks[m.tick_count++] = y;
    last = y;
  }
  const float peak_db = level_db(peak);
  const float pf = meter_fraction(peak_db);
  // The fraction 0.01 corresponds to -76 dB, so a peak at or below that draws no marker.
  if (peak_db > -80.0f && pf > 0.01f) {
    const float y = bar_y(m.bar, pf);
    m.peak = Band{{{m.bar.min.x, y - 1}, {m.bar.max.x, y + 1}}, zone_color(pf, colors)};
  }
  return m;
}

gui::Rect multi_meter_cell(gui::Rect r, std::size_t n, std::size_t i, float label_room) {
  const float count = static_cast<float>(std::max<std::size_t>(n, 1));
  // Bars a point apart while each is at least a point wide; closer (half a point) where
  // that would not fit, so that many bars (16 on a narrow strip) stay inside the row.
  const float gap = (r.width() - (count - 1)) / count >= 1 ? 1.0f : 0.5f;
  // With 16 bars in 40 points the gap is 1 and w is 25 / 16 = 1.56; in 24 points the gap drops to
  // 0.5 and w is 16.5 / 16 = 1.03. The floor of 0.5 keeps a bar visible where the room runs out.
  const float w = std::max((r.width() - (count - 1) * gap) / count, 0.5f);
  const float x = r.min.x + static_cast<float>(i) * (w + gap);
  return {{x, r.min.y}, {x + w, r.max.y - label_room}};
}

StaggeredLabels stagger_labels(gui::Rect r, std::span<const float> widths, float gap) {
  const std::size_t n = widths.size();
  StaggeredLabels out;
  out.left.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Rect cell = multi_meter_cell(r, n, i, 0);
    const float left = cell.center().x - widths[i] / 2;
    // Centred under its bar, then pushed inside r. The inner max keeps the upper bound from
    // falling below the lower one, which std::clamp does not allow; a label wider than r starts at
    // the left edge.
    out.left[i] = std::clamp(left, r.min.x, std::max(r.min.x, r.max.x - widths[i]));
  }
  // The fewest tiers: label i only meets label i + tiers of its own tier, the next one to
  // its right there.
  for (std::size_t k = 1; k <= std::max<std::size_t>(n, 1); ++k) {
    bool clear = true;
    for (std::size_t i = 0; i + k < n && clear; ++i) {
      if (widths[i] <= 0 || widths[i + k] <= 0) continue;
      // Three labels 10 wide at 0, 6 and 12 with a gap of 1 fail for k = 1, as 11 > 6, and pass
      // for k = 2, as 11 <= 12. At k = n there are no pairs left to compare, so the search ends
      // with a result.
      clear = out.left[i] + widths[i] + gap <= out.left[i + k];
    }
    if (clear) {
      out.tiers = k;
      break;
    }
  }
  return out;
}

// The anchor of text turned a quarter to run upward. Half the text height centres it across the
// bar. A label 10 long starts at bottom - 4 and ends at bottom - 14; one longer than 14 starts at
// bottom and reaches further up.
gui::Vec2 multi_meter_label_anchor(gui::Rect cell, float bottom, gui::Vec2 label_size) {
  return {cell.center().x - label_size.y / 2, bottom - 14 + std::min(label_size.x, 14.0f)};
}

// Returns how many entries of out are filled; the caller must not read past that count.
std::size_t meter_scale_marks(gui::Rect meter_rect, std::array<ScaleMark, kScaleMarks>& out) {
  const gui::Rect bar{{meter_rect.min.x, meter_rect.min.y + 5}, {meter_rect.max.x, meter_rect.max.y - 1}};
  std::size_t n = 0;
  std::optional<float> last;
  for (std::size_t i = 0; i < kScaleMarks; ++i) {
    const float y = bar_y(bar, meter_fraction(kScaleDb[i]));
    if (last && y - *last < kLabelGap) continue;
    out[n++] = {kScaleDb[i], kScaleLabels[i], y};
    last = y;
  }
  return n;
}

void meter(gui::Ui& ui, gui::Rect rect, bool clip, float level, float peak) {
  const float ppp = ui.ctx().pixels_per_point();
  const MeterLayout m = meter_layout(rect, clip, level, peak, level_colors(theme::LIGHT_THEME), ppp);
  const gui::Painter p = ui.painter();
  p.rect_filled(m.lamp.rect, {}, m.lamp.color);
  p.rect_filled(m.background.rect, {}, m.background.color);
  for (std::size_t i = 0; i < m.band_count; ++i) p.rect_filled(m.bands[i].rect, {}, m.bands[i].color);
  const Color32 tick = Color32::premultiplied(0, 0, 0, 90);
  // 1 / ppp is one device pixel, which fits the snapping done in meter_layout().
  for (std::size_t i = 0; i < m.tick_count; ++i)
    p.rect_filled({{m.bar.min.x, m.ticks[i]}, {m.bar.max.x, m.ticks[i] + 1 / ppp}}, {}, tick);
  if (m.peak) p.rect_filled(m.peak->rect, {}, m.peak->color);
}

// Each level is passed as the peak as well, so the marker sits at the top of its bar. The one clip
// flag lights the lamp of every bar.
void multi_meter(gui::Ui& ui, gui::Rect rect, std::span<const float> levels, std::span<const std::string> labels,
                 bool clip) {
  const std::size_t n = levels.size();
  const gui::FontId font{7};
  gui::Context& ctx = ui.ctx();
  const Color32 text = level_colors(theme::LIGHT_THEME).scale_text;
  const gui::Painter p = ui.painter();
  // There may be fewer labels than levels; a missing one counts as empty and is not drawn.
  auto label = [&](std::size_t i) { return i < labels.size() ? std::string_view(labels[i]) : std::string_view(); };
  // A label stands on its side below its bar while the bars (with their gap) are as wide as
  // the text is high; narrower bars get upright labels in staggered tiers.
  if (n == 0 || multi_meter_cell(rect, n, 0).width() + 1 >= font.size) {
    for (std::size_t i = 0; i < n; ++i) {
      const Rect cell = multi_meter_cell(rect, n, i);
      meter(ui, cell, clip, levels[i], levels[i]);
      if (label(i).empty()) continue;
      const Vec2 size{ctx.text_width(label(i), font), ctx.row_height(font)};
      p.text(multi_meter_label_anchor(cell, rect.max.y, size), {}, label(i), font, text, -std::numbers::pi_v<float> / 2);
    }
    return;
  }
  std::vector<float> widths(n, 0.0f);
  // A width of 0 tells stagger_labels() to leave this label out of its comparisons.
  for (std::size_t i = 0; i < n; ++i) widths[i] = label(i).empty() ? 0.0f : ctx.text_width(label(i), font);
  const StaggeredLabels placed = stagger_labels(rect, widths, 1);
  const float row = ctx.row_height(font);
  // One row for each tier plus a point above and one below: two tiers of 9 point rows take 20.
  // Cells are shortened by this much, so the labels stay inside rect.
  const float room = static_cast<float>(placed.tiers) * row + 2;
  for (std::size_t i = 0; i < n; ++i) {
    const Rect cell = multi_meter_cell(rect, n, i, room);
    meter(ui, cell, clip, levels[i], levels[i]);
    if (label(i).empty()) continue;
    // The tier i % tiers matches the pairs that stagger_labels() compared, i with i + tiers. tiers
    // is at least 1 here, so the remainder is defined.
    const float top = cell.max.y + 1 + static_cast<float>(i % placed.tiers) * row;
    p.text({placed.left[i], top}, {}, label(i), font, text);
  }
}

// x is the right end of the ticks, which are 2 points long; the text ends a point further left.
void meter_scale(const gui::Painter& painter, gui::Rect meter_rect, float x) {
  const LevelColors& c = level_colors(theme::LIGHT_THEME);
  std::array<ScaleMark, kScaleMarks> marks;
  const std::size_t n = meter_scale_marks(meter_rect, marks);
  const gui::FontId font{8};
  for (std::size_t i = 0; i < n; ++i) {
    painter.text({x - 3, marks[i].y}, {gui::Align::Max, gui::Align::Center}, marks[i].label, font, c.scale_text);
    hline(painter, x - 2, x, marks[i].y, 1, c.scale_tick);
  }
}

// ---------------------------------------------------------------------------
// Groove.

GrooveColors groove_colors(gui::Color32 c) {
  const auto byte = [](double x) { return gui::round_byte(x); };
  // A black layer of 42 % opacity worked into the colour: the channels keep 0.58, and alpha gains
  // 107.1 = 0.42 × 255, so an opaque colour stays at 255. The highlight's 30.6 is likewise 0.12 ×
  // 255, the counterpart of its 0.88.
  const gui::Color32 shadow{byte(c.r * 0.58), byte(c.g * 0.58), byte(c.b * 0.58), byte(c.a * 0.58 + 107.1)};
  return {shadow, c.mul_add(0.88, 30.6)};
}

// The lines are 1 point wide and centred 1 point apart, so they touch without overlapping, shadow
// on the left.
void groove(const gui::Painter& painter, float y0, float y1, gui::Color32 color, float x) {
  const GrooveColors g = groove_colors(color);
  vline(painter, x, y0, y1, g.shadow);
  vline(painter, x + 1, y0, y1, g.highlight);
}

}  // namespace zadoziv::widgets
