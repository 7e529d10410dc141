// The channel strip: its rules and its drawing.

#include "ui/views/mix/strip.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "base/numeric.hpp"
#include "dsp/plugins/eq.hpp"
#include "model/session.hpp"
#include "playback/audio.hpp"
#include "ui/app.hpp"
#include "ui/gesture.hpp"
#include "ui/look/meters.hpp"
#include "ui/look/theme.hpp"
#include "ui/look/widgets.hpp"
#include "ui/views/edit/headers.hpp"
#include "ui/views/edit/selection.hpp"
#include "ui/views/edit/toolbar.hpp"
#include "ui/views/mix/common.hpp"
#include "ui/views/mix/plugin_menus.hpp"
#include "ui/views/mix/readout.hpp"
#include "ui/views/mix/routing.hpp"
#include "ui/views/mix/sends.hpp"
#include "ui/views/mix/slots.hpp"
#include "ui/window.hpp"

namespace zadoziv::mix_window {

namespace {

using gui::Color32;
using gui::Rect;
using gui::Vec2;
using track::TrackKind;

// White at opacity a/255 in premultiplied form, where the colour bytes equal the alpha: 20 is a
// veil of about 8 %.
constexpr Color32 white(std::uint8_t a) { return Color32::premultiplied(a, a, a, a); }

constexpr StripColors kDark{Color32::rgb(46, 46, 48),    Color32::rgb(54, 58, 64),    white(20),
                            Color32::rgb(14, 14, 14),    Color32::rgb(36, 36, 38),    Color32::premultiplied(0, 0, 0, 60),
                            white(20),                   Color32::rgb(200, 200, 200), Color32::rgb(150, 150, 152),
                            Color32::rgb(214, 214, 214), Color32::rgb(4, 4, 4),       Color32::rgb(208, 208, 208),
                            Color32::rgb(232, 232, 232), Color32::rgb(16, 16, 16)};
constexpr StripColors kLight{Color32::rgb(198, 200, 204), Color32::rgb(184, 200, 224), white(150),
                             Color32::rgb(100, 103, 109), Color32::rgb(210, 212, 216), Color32::premultiplied(0, 0, 0, 60),
                             white(150),                  Color32::rgb(56, 58, 64),    Color32::rgb(68, 70, 76),
                             Color32::rgb(24, 25, 28),    Color32::rgb(224, 226, 228), Color32::rgb(236, 237, 239),
                             Color32::rgb(224, 232, 244), Color32::rgb(16, 17, 20)};

// Colours of the keys and curves that StripColors does not carry. Both tables below fill the
// fields by position, so a new field needs its value at the same place in each.
struct ControlColors {
  Color32 auto_read, auto_active, monitor, solo, mute, rec_rest, rec_hover, rec_border, rec_icon, rec_armed, focus,
      gain_reduction, eq_line;
};
constexpr ControlColors kDarkControls{Color32::rgb(96, 200, 110),  Color32::rgb(220, 70, 60),   Color32::rgb(70, 170, 90),
                                      Color32::rgb(222, 196, 52),  Color32::rgb(232, 148, 40),  Color32::rgb(58, 58, 60),
                                      Color32::rgb(78, 78, 80),    Color32::rgb(20, 20, 20),    Color32::rgb(218, 112, 106),
                                      Color32::rgb(214, 52, 46),   Color32::rgb(64, 132, 196),  Color32::rgb(230, 210, 60),
                                      Color32::rgb(104, 220, 120)};
constexpr ControlColors kLightControls{Color32::rgb(52, 142, 68),   Color32::rgb(190, 50, 45),   Color32::rgb(45, 126, 64),
                                       Color32::rgb(178, 145, 20),  Color32::rgb(194, 106, 22),  Color32::rgb(214, 216, 220),
                                       Color32::rgb(200, 203, 208), Color32::rgb(108, 111, 117), Color32::rgb(218, 112, 106),
                                       Color32::rgb(190, 42, 38),   Color32::rgb(62, 116, 180),  Color32::rgb(190, 162, 20),
                                       Color32::rgb(18, 108, 40)};
// Reads the theme flag on each call, so a switch of theme shows on the next frame without anything
// to refresh.
const ControlColors& controls() { return theme::LIGHT_THEME ? kLightControls : kDarkControls; }

// One section of the stack: the id that switches it on in the list of shown views, its box title
// (empty when it draws none) and its height in points without the gap below.
struct SectionRow {
  Section section;
  std::string_view view;
  std::string_view title;
  float height;
};
// The row order is the order down the strip, and section_title also indexes this table with the
// enum's value, so rows and enum must stay in step. A height has to hold what strip() puts inside:
// the fifth slot of a 101-point section ends at 15 + 4 × 17 + 15 = 98.
constexpr std::array<SectionRow, 10> kSections{{
    {Section::Preamp, "mic_preamps", "PREAMP", 34},
    {Section::Instrument, "instruments", "INSTRUMENT", 34},
    {Section::Object, "object", "", 20},
    {Section::InsertsAE, "inserts_ae", "INSERTS A-E", 101},
    {Section::InsertsFJ, "inserts_fj", "INSERTS F-J", 101},
    {Section::SendsAE, "sends_ae", "SENDS A-E", 101},
    {Section::SendsFJ, "sends_fj", "SENDS F-J", 101},
    {Section::EqCurve, "eq_curve", "", 40},
    {Section::Comments, "comments", "", 44},
    {Section::Io, "io", "I / O", 82},
}};

// Indexed by the value of the track's automation mode, so the order must follow that enum. The
// same words are sent back as the "mode" of mix.automation_mode.
constexpr std::array<std::string_view, 7> kModes{"off", "read", "touch", "latch", "touch/latch", "write", "trim"};

const gui::FontId kBold10{10, gui::FontFamily::Named, "bold"};
const gui::FontId kBold12{12, gui::FontFamily::Named, "bold"};
const gui::FontId kBold9{9, gui::FontFamily::Named, "bold"};

// The 40 EQ frequencies, 20 Hz to 20 kHz.
const std::array<float, 40> kEqFrequencies = [] {
  std::array<float, 40> f{};
  // Equal steps on a logarithmic scale, 13 to a decade: index 0 gives 20 Hz, 13 gives 200, 26
  // gives 2000 and 39 gives 20000.
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<float>(20.0 * std::pow(1000.0, static_cast<double>(i) / 39.0));
  return f;
}();

// The gain parameters each EQ adds on top of its stages (the output gain; the 1-band EQ's
// own band gain is part of its stage).
constexpr std::array<std::size_t, 1> kEq1Gain{4};
constexpr std::array<std::size_t, 2> kEq7Gain{0, 22};

// Brings an angle into -180 up to but not including 180: 270 becomes 450 mod 360 = 90, then -90,
// while 180 itself becomes -180.
float wrap180(float a) {
  float w = std::fmod(a + 180.0f, 360.0f);
  // fmod keeps the sign of its first operand, so angles below -180 need one more turn: -270 gives
  // -90, then 270, and finally 90.
  if (w < 0) w += 360.0f;
  return w - 180.0f;
}

// The speakers whose marker panner_speakers finds by searching for an angle instead of asking
// azimuth_to_puck.
bool side_rule(mixer::Speaker s) {
  using S = mixer::Speaker;
  return s == S::C || s == S::Lss || s == S::Rss || s == S::Ltm || s == S::Rtm;
}

// A readout box: fill, border and the inner lines of a section box.
void readout_box(const gui::Painter& p, Rect r, const StripColors& c) {
  p.rect_filled(r, gui::Rounding::same(2), c.readout_fill);
  p.rect_stroke(r, gui::Rounding::same(2), {1, c.border});
  p.line_segment({r.min.x + 1, r.min.y + 1.5f}, {r.max.x - 1, r.min.y + 1.5f}, {1, c.box_shadow});
  // The highlight lies half a point below the box, so whatever is placed underneath needs to leave
  // that room; the 4-point gap between sections does.
  p.line_segment({r.min.x + 2, r.max.y + 0.5f}, {r.max.x - 2, r.max.y + 0.5f}, {1, c.box_highlight});
}

void section_box(gui::Ui& ui, Rect box, std::string_view title, bool narrow, const StripColors& c) {
  const gui::Painter p = ui.painter();
  p.rect_filled(box, gui::Rounding::same(2), c.box_fill);
  p.rect_stroke(box, gui::Rounding::same(2), {1, c.border});
  p.line_segment({box.min.x + 1, box.min.y + 1.5f}, {box.max.x - 1, box.min.y + 1.5f}, {1, c.box_shadow});
  p.line_segment({box.min.x + 2, box.max.y + 0.5f}, {box.max.x - 2, box.max.y + 0.5f}, {1, c.box_highlight});
  // The title goes last so that the fill does not cover it.
  section_label(ui, box, title, narrow);
}

std::uint64_t tid_of(const track::Track& t) { return t.id.value; }

}  // namespace

const StripColors& strip_colors(bool light) { return light ? kLight : kDark; }

bool view_shown(std::span<const std::string> views, std::string_view id) {
  if (std::ranges::find(views, id) != views.end()) return true;
  // "all" switches on the listed sections but not the colour bar, which has to be named itself.
  return id != "color" && std::ranges::find(views, std::string_view("all")) != views.end();
}

// Stacks the shown sections downward from y with 4 points after each; hidden ones take no room.
// With the preamp and I/O from y = 4 they land at 4 and 42, and `after`, the first free y, is 128.
std::vector<PlacedSection> place_sections(std::span<const std::string> views, float y, float& after) {
  std::vector<PlacedSection> out;
  for (const SectionRow& row : kSections) {
    if (!view_shown(views, row.view)) continue;
    out.push_back({row.section, y, row.height});
    y += row.height + 4;
  }
  after = y;
  return out;
}

// The height a strip needs for these views. It repeats the steps that strip() and pan_section take
// down the strip, so a change to a row height there belongs in this sum too. It reserves the
// tallest pan section, 116 points, although plain knobs take 54.
float stack_height(std::span<const std::string> views) {
  // The same variable serves as start and result below. That works because place_sections takes y
  // by value and writes `after` at its end.
  float after = 4;
  (void)place_sections(views, after, after);
  // Group box 22, panner 88 + 22 + 6, the two rows of keys 48, the fader's least 120 and
  // the bottom group's 64.
  return after + 22 + 116 + 48 + 120 + 64;
}

std::string_view section_title(Section s) { return kSections[static_cast<std::size_t>(s)].title; }

// Besides its part in has_inputs, this decides which tracks get a trim field and the object key.
bool recordable(const track::Track& t) {
  return t.kind == TrackKind::Audio || t.kind == TrackKind::Midi || t.kind == TrackKind::Instrument;
}
bool has_inputs(const track::Track& t) { return recordable(t) || t.kind == TrackKind::Video; }

// The format the meters are laid out for. The master has no use for its own format here and
// follows the session's first output.
mixer::ChannelFormat layout_format(const session::Session& session, const track::Track& t) {
  if (t.kind != TrackKind::Master) return t.format;
  if (session.outputs.empty()) return mixer::ChannelFormat::Kind::Stereo;
  const mixer::ChannelFormat f = session.outputs.front().format;
  // A mono output still gives the master two meter bars.
  if (f.kind() == mixer::ChannelFormat::Kind::Mono) return mixer::ChannelFormat::Kind::Stereo;
  // The meters handle at most 16 channels, so a larger ambisonic output falls back to two bars
  // instead of showing a part of it.
  if (f.kind() == mixer::ChannelFormat::Kind::Ambisonics && f.channel_count() > 16) return mixer::ChannelFormat::Kind::Stereo;
  return f;
}

// What the track plays into: the format of its bus, or of the first output for the main route.
// Other routes, a bus id that is no longer in the session and a main route without outputs give
// nullopt.
std::optional<mixer::ChannelFormat> destination_format(const session::Session& session, const track::Track& t) {
  const mixer::Route& out = t.mixer.output;
  if (out.kind() == mixer::Route::Kind::Bus) {
    for (const mixer::Bus& b : session.busses)
      if (b.id == out.bus_id()) return b.format;
    return std::nullopt;
  }
  if (out.kind() == mixer::Route::Kind::Main && !session.outputs.empty()) return session.outputs.front().format;
  return std::nullopt;
}

// True only when destination_format has a value, which pan_section relies on when it dereferences
// that result without a test of its own.
bool uses_panner(const session::Session& session, const track::Track& t) {
  const auto dest = destination_format(session, t);
  if (!dest) return false;
  const auto ordinal = static_cast<int>(dest->kind());
  // The range is tested on the enum's numeric value, so inserting or moving a format kind changes
  // which destinations get the panner.
  if (ordinal < 2 || ordinal > 26) return false;
  if (t.kind == TrackKind::Master || t.kind == TrackKind::Vca) return false;
  return t.format.kind() == mixer::ChannelFormat::Kind::Mono || t.format.kind() == mixer::ChannelFormat::Kind::Stereo;
}

// Works in two passes, because placing one marker needs the complete layout. The Lfe speaker is in
// the layout, flagged, but gets no marker.
PannerSpeakers panner_speakers(mixer::ChannelFormat format) {
  PannerSpeakers out;
  const auto speakers = format.speakers();
  for (const mixer::Speaker s : speakers)
    out.layout.push_back({mixer::azimuth(s), static_cast<int>(s) >= 15 ? 45.0f : 0.0f, s == mixer::Speaker::Lfe});
  for (const mixer::Speaker s : speakers) {
    if (s == mixer::Speaker::Lfe) continue;
    widgets::PannerSpeaker m{std::string(mixer::label(s)), 0, 0, static_cast<int>(s) >= 15};
    if (!side_rule(s)) {
      const auto [x, y] = dsp::pan::azimuth_to_puck(out.layout, mixer::azimuth(s));
      m.x = x, m.y = y;
    } else {
      // The angle whose point on the square's edge the layout maps to the target, found by
      // halving [0, 180] forty times.
      const double t = wrap180(mixer::azimuth(s));
      // The search runs on one side, with the size of the target angle; the sign is put back on x
      // afterwards. Forty halvings narrow 180 degrees to less than a billionth of a degree.
      double lo = 0, hi = 180;
      for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2;
        const double rad = mid * std::numbers::pi / 180;
        const double az = dsp::pan::puck_azimuth(out.layout, static_cast<float>(std::sin(rad)), static_cast<float>(std::cos(rad)));
        // The layout's angle is taken to grow with the puck's angle: short of the target, the
        // lower bound moves up, otherwise the upper bound comes down.
        if (std::abs(t) > az) lo = mid;
        else hi = mid;
      }
      const double a = (lo + hi) / 2 * std::numbers::pi / 180;
      const double sa = std::sin(a), ca = std::cos(a);
      // Dividing by the larger component pushes the point from the circle out to the square's
      // edge: 45 degrees gives (1, 1) and 90 degrees gives (1, 0). The front is y = 1.
      const double d = std::max({std::abs(sa), std::abs(ca), 0.000001});
      m.x = static_cast<float>((t < 0 ? -sa : sa) / d);
      m.y = static_cast<float>(ca / d);
    }
    out.markers.push_back(std::move(m));
  }
  return out;
}

// Gives x, y, z and divergence in that order. Stored surround values pass through as they are.
std::array<float, 4> panner_values(const track::Track& t) {
  if (t.mixer.surround) {
    const mixer::SurroundPan& s = *t.mixer.surround;
    return {s.x, s.y, s.z, s.divergence};
  }
  // Without surround values a mono pan becomes a place on the front edge: 0.3 gives {0.3, 1, 0,
  // 0}. A stereo track has two pans, neither of which is the puck's x, so it starts in the centre,
  // as does a pan that is not finite.
  float x = t.mixer.pan.size() == 1 && std::isfinite(t.mixer.pan[0]) ? t.mixer.pan[0] : 0.0f;
  return {std::clamp(x, -1.0f, 1.0f), 1.0f, 0.0f, 0.0f};
}

std::span<const float> eq_frequencies() { return kEqFrequencies; }

// Looks in slot order, so with two EQs the upper one supplies the curve. The pointer leads into
// the track and is valid as long as the track is.
const mixer::Insert* first_eq(const track::Track& t) {
  for (const auto& slot : t.mixer.inserts)
    if (slot && (slot->plugin == "eq_7band" || slot->plugin == "eq_1band")) return &*slot;
  return nullptr;
}

// Decibels at the 40 frequencies, computed from the insert's parameters and not from the running
// plug-in. The rate is fixed at 48000, so the curve does not change with the session's rate.
std::vector<float> eq_response(const mixer::Insert& eq) {
  namespace e = dsp::plugins::eq;
  std::vector<std::pair<std::string_view, float>> settings;
  settings.reserve(eq.params.size());
  // The ids are kept as views into the insert's parameters, which outlive this call.
  for (const auto& [id, v] : eq.params) settings.emplace_back(id, v);
  if (eq.plugin == "eq_7band") return e::response_from(e::EQ7_PARAMS, e::eq7_response, kEq7Gain, 48000, settings, kEqFrequencies);
  // Whatever is not the 7-band EQ is treated as the 1-band one, so callers should pass what
  // first_eq returned.
  return e::response_from(e::EQ1_PARAMS, e::eq1_response, kEq1Gain, 48000, settings, kEqFrequencies);
}

std::vector<Vec2> eq_points(std::span<const float> db, Rect box) {
  std::vector<Vec2> out;
  const std::size_t n = db.size();
  out.reserve(n);
  const float centre = box.center().y;
  for (std::size_t i = 0; i < n; ++i) {
    // The points span the full width over n - 1 steps. With a single value the divisor is 1, which
    // avoids a division by zero and puts the point at the left edge.
    const float x = box.min.x + box.width() * static_cast<float>(i) / static_cast<float>(n > 1 ? n - 1 : 1);
    const float v = std::isnan(db[i]) ? 0.0f : std::clamp(db[i], -18.0f, 18.0f);
    // Full scale, 18 dB, is 45 % of the height. In the strip's 40-point box that is 18 points, so
    // +6 dB lies 6 points above the centre and 2 points stay free at the top and bottom.
    out.push_back({x, centre - box.height() * 0.45f * v / 18.0f});
  }
  return out;
}

std::string pan_text(float pan) {
  // Rounding comes before the sign is looked at, so a tiny pan such as -0.004 reads "0" and not
  // "<0". -0.13 gives "<13" and 0.25 gives "25>".
  const std::int64_t n = num::round_i64(static_cast<double>(pan) * 100);
  if (n == 0) return "0";
  return n < 0 ? fmt::format("<{}", -n) : fmt::format("{}>", n);
}

// The text the readout starts from when it is edited: a plain signed number, -13 where pan_text
// shows "<13".
std::string pan_edit_text(float pan) { return fmt::format("{:.0f}", static_cast<double>(pan) * 100); }

std::string volume_text(float db) { return db <= -143.9f ? std::string("-inf") : fmt::format("{:.1f}", db); }

// The wide form puts "auto" before the mode, except for "touch/latch", which stands alone; the
// narrow form drops the word and shortens that one mode to "t/l".
std::string auto_mode_text(std::string_view mode, bool narrow) {
  if (narrow) return mode == "touch/latch" ? std::string("t/l") : std::string(mode);
  return mode == "touch/latch" ? std::string(mode) : fmt::format("auto {}", mode);
}

// A track in several groups shows the first of them in session order.
std::string group_text(const session::Session& session, const track::Track& t, bool narrow) {
  for (const markers::Group& g : session.groups)
    if (std::ranges::find(g.members, t.id) != g.members.end()) return g.name;
  return narrow ? "nogrp" : "no group";
}

// A peak rises at once and falls by 26 dB a second. `previous` and the result are linear levels:
// after 0.1 s a held 1.0 has lost 2.6 dB and stands at about 0.74.
float held_level(float previous, float level, float dt) {
  // The step is capped at a quarter of a second, so one long frame takes off 6.5 dB at most. NaN
  // counts as no time passed.
  const float step = std::clamp(std::isnan(dt) ? 0.0f : dt, 0.0f, 0.25f);
  const float decay = static_cast<float>(std::pow(10.0, -26.0 * step / 20.0));
  const float v = std::max(std::isfinite(level) ? level : 0.0f, previous * decay);
  // Levels below -100 dB become exactly 0, which ends the otherwise endless decay.
  return v < 0.00001f ? 0.0f : v;
}

// The falling levels live in the context's data under the track's id between frames. Each call
// applies one frame's decay, so a second call for the same track in a frame would make the meters
// fall twice as fast.
std::vector<float> channel_levels(gui::Ui& ui, ids::TrackId track, mixer::ChannelFormat format,
                                  const playback::MeterSnapshot* snapshot) {
  gui::Context& ctx = ui.ctx();
  const std::size_t n = std::min<std::size_t>(format.channel_count(), 16);
  const gui::Id id = gui::Id::make("mc_meter").with_value(track.value);
  std::vector<float> held = ctx.data<std::vector<float>>(id) ? *ctx.data<std::vector<float>>(id) : std::vector<float>{};
  if (held.size() < n) held.resize(n, 0.0f);
  const mix::StripMeter* meter = nullptr;
  if (snapshot)
    if (auto it = snapshot->tracks.find(track); it != snapshot->tracks.end()) meter = &it->second;
  const float dt = ctx.frame_dt();
  for (std::size_t c = 0; c < n; ++c) {
    // Without a snapshot, without this track in it or with too few peaks, a channel counts as
    // silent, and its meter sinks instead of dropping at once.
    const float level = meter && c < meter->peaks.size() ? meter->peaks[c] : 0.0f;
    held[c] = held_level(held[c], level, dt);
  }
  ctx.insert_data(id, held);
  held.resize(n);
  return held;
}

void section_label(gui::Ui& ui, Rect box, std::string_view title, bool narrow) {
  std::string_view text = narrow ? short_label(title) : title;
  // A full title also gives way to the short one when it would come within 4 points of either
  // side. Titles without a short form, such as "PREAMP", stay as they are.
  if (ui.ctx().text_width(text, kBold10) > box.width() - 8) text = short_label(title);
  const Color32 color = strip_colors(theme::LIGHT_THEME).title;
  ui.painter().text({box.center().x, box.min.y + 7}, {gui::Align::Center, gui::Align::Center}, text, kBold10, color);
}

namespace {

// The fader, meters and gain reduction of a strip.
void fader_and_meters(ui::View& view, gui::Ui& ui, const session::Session& session, const track::Track& t, float x,
                      float W, float yf, float h, bool narrow, const playback::MeterSnapshot* snapshot) {
  const mixer::ChannelFormat format = layout_format(session, t);
  const std::size_t channels = std::min<std::size_t>(format.channel_count(), 16);
  const bool wide = channels > 2;
  // More than two channels need room, so the fader then takes 45 % of the width instead of 60 %
  // and leaves the rest to the meters.
  const float xf = x + W * (wide ? 0.45f : 0.6f);
  const Rect fader{{x, yf}, {xf, yf + h}};
  if (auto db = widgets::fader(ui, fader, gui::Id::make("fader").with_value(t.id.value), t.mixer.volume_db)) {
    // `t` still holds the volume from before this frame's change, and that is the value stored
    // with the gesture. The command itself gets the fader's new value.
    view.gesture() = Gesture{Gesture::Fader{t.id, t.mixer.volume_db}};
    run_gesture(view, fmt::format("fader:{}", t.id.value), "mix.volume",
                json::Box{{"track", t.id.value}, {"db", number(*db)}});
  }
  const bool mono_or_stereo = format.kind() == mixer::ChannelFormat::Kind::Mono ||
                              format.kind() == mixer::ChannelFormat::Kind::Stereo;
  // The 15 points above the meters hold the gain reduction figure. Mono and stereo meters also
  // stop 19 points short of the bottom, the others 3.
  const Rect area{{xf + 4, yf + 15}, {x + W - 2, yf + h - (mono_or_stereo ? 19.0f : 3.0f)}};
  if (mono_or_stereo && !narrow) widgets::meter_scale(ui.painter(), area, area.min.x - 1);
  static const MeterDisplay kSilent{};
  const MeterDisplay* m = view.meter(t.id);
  // A track without a meter uses the silent one, so the drawing below needs no null tests.
  const MeterDisplay& d = m ? *m : kSilent;
  if (channels >= 3) {
    std::vector<std::string> labels;
    labels.reserve(channels);
    for (std::size_t c = 0; c < channels; ++c) labels.push_back(format.channel_label(c));
    // With three or more channels the levels come from the snapshot and are held here. The one-
    // and two-bar meters take level and hold from the view's meter; the clip light comes from
    // there in both cases.
    const std::vector<float> levels = channel_levels(ui, t.id, format, snapshot);
    widgets::multi_meter(ui, area, levels, labels, d.clip);
  } else if (t.kind == TrackKind::Master || format.kind() != mixer::ChannelFormat::Kind::Mono) {
    // Two bars with 2 points between them: an area 30 wide gives bars of 14. The master takes this
    // branch whatever its own format is.
    const float bw = area.width() / 2 - 1;
    widgets::meter(ui, {area.min, {area.min.x + bw, area.max.y}}, d.clip, d.level[0], d.hold[0]);
    widgets::meter(ui, {{area.min.x + bw + 2, area.min.y}, {area.min.x + 2 * bw + 2, area.max.y}}, d.clip, d.level[1],
                   d.hold[1]);
  } else {
    widgets::meter(ui, area, d.clip, d.level[0], d.hold[0]);
  }
  if (d.gain_reduction > 0.1f) {
    ui.painter().text({area.center().x, area.min.y - 3}, {gui::Align::Center, gui::Align::Max},
                      fmt::format("-{}", num::round_i64(d.gain_reduction)),
                      gui::FontId{8, gui::FontFamily::Proportional, {}}, controls().gain_reduction);
  }
}

}  // namespace

// Returns true when this call showed the hint, which tells the caller to leave out its own tooltip
// at that spot.
bool record_hint(ui::View& view, gui::Ui& ui, Rect at) {
  SoundApp& app = view.app();
  if (toolbar::record_hint_at(view.state(), app.transport_folded) != toolbar::RecordHintAt::Strips ||
      !toolbar::record_hint_shown(app.record_hint, view.frame().time, *view.session()))
    return false;
  // One hint a frame: the first caller's place.
  std::uint64_t& shown_in = ui.ctx().data_or<std::uint64_t>(gui::Id::make("mix_record_hint"), 0);
  // One is added because the stored number starts at 0; frame 0 would otherwise look as if the
  // hint had already been shown.
  const std::uint64_t frame = ui.ctx().frame_number() + 1;
  if (shown_in == frame) return false;
  shown_in = frame;
  ui.tooltip_at(at, app.record_hint->second);
  return true;
}

namespace {

// The record key: its own fill, border, icon and focus outline. The first one drawn in a
// frame carries the record hint while the mix window is where it shows, as its only text.
void record_key(ui::View& view, gui::Ui& ui, const track::Track& t, Rect r) {
  const ControlColors& c = controls();
  const gui::Id id = gui::Id::make("rec").with_value(t.id.value);
  const gui::Response resp = ui.interact(r, id, gui::Sense::clicking());
  ui.ctx().access_node({id, "Record enable"});
  const bool armed = t.mixer.record_arm;
  const bool pressed = resp.press_origin.has_value();
  // The first state that applies wins: armed, then pressed, then hovered. An armed key therefore
  // does not react visibly to the pointer.
  const Color32 fill = armed ? c.rec_armed : pressed ? c.rec_rest.multiply_rgb(0.9) : resp.hovered ? c.rec_hover : c.rec_rest;
  const gui::Painter p = ui.painter();
  p.rect_filled(r, gui::Rounding::same(2), fill);
  p.rect_stroke(r, gui::Rounding::same(2), {1, c.rec_border});
  widgets::rec_toggle(p, r, armed ? Color32::rgb(255, 255, 255) : c.rec_icon, true, std::min(r.width(), r.height()));
  if (resp.has_focus) p.rect_stroke(r.shrink(-1), gui::Rounding::same(3), {1, c.focus});
  if (!record_hint(view, ui, r)) ui.tooltip(resp, "Record enable");
  // The command gets the track and no wanted state, so it is left to the command to work out the
  // new one.
  if (resp.clicked) (void)view.run("mix.record_arm", json::Box{{"track", t.id.value}});
}

// Draws the surround panner, one or two knobs, or nothing, and moves y past what it drew. Where
// nothing is drawn y stays, and the keys below move up.
void pan_section(ui::View& view, gui::Ui& ui, const session::Session& session, const track::Track& t, float x,
                 float W, float& y, const StripColors& sc) {
  if (uses_panner(session, t)) {
    const mixer::ChannelFormat dest = *destination_format(session, t);
    const PannerSpeakers speakers = panner_speakers(dest);
    const bool height = std::ranges::any_of(speakers.markers, [](const widgets::PannerSpeaker& s) { return s.height; });
    const float size = std::min(W - 4, 88.0f);
    // The panner gets 22 points below its square when the destination has raised speakers and 11
    // otherwise. The first case gives the 88 + 22 + 6 that stack_height reserves.
    const float extra = height ? 22 : 11;
    const auto [px, py, pz, div] = panner_values(t);
    const Rect area{{x + (W - size) / 2, y}, {x + (W - size) / 2 + size, y + size + extra}};
    widgets::SurroundEdit edit;
    ui.place(area, [&](gui::Ui& place) {
      edit = widgets::surround_panner(place, speakers.markers, height, size, px, py, div, pz);
    });
    // Position, divergence and elevation share one key, since they are parts of the same pan. Each
    // command names only the values that changed.
    const std::string key = fmt::format("span:{}", t.id.value);
    switch (edit.kind) {
      case widgets::SurroundEdit::Kind::None: break;
      case widgets::SurroundEdit::Kind::Position:
        run_gesture(view, key, "mix.surround_pan", json::Box{{"track", t.id.value}, {"x", number(edit.a)}, {"y", number(edit.b)}});
        break;
      case widgets::SurroundEdit::Kind::Divergence:
        run_gesture(view, key, "mix.surround_pan", json::Box{{"track", t.id.value}, {"divergence", number(edit.a)}});
        break;
      case widgets::SurroundEdit::Kind::Elevation:
        run_gesture(view, key, "mix.surround_pan", json::Box{{"track", t.id.value}, {"z", number(edit.a)}});
        break;
    }
    y += size + extra + 6;
    return;
  }
  if (t.mixer.pan.empty() || t.kind == TrackKind::Vca) return;
  const std::size_t n = std::min<std::size_t>(t.mixer.pan.size(), 2);
  // A single knob is 34 points. A pair shrinks with the strip: at W = 60 each is 24, from W = 76
  // on it stays at 32. The centres sit at a quarter and three quarters of the width.
  const float s = n == 1 ? 34 : std::min(W * 0.5f - 6, 32.0f);
  for (std::size_t i = 0; i < n; ++i) {
    const float f = n == 1 ? 0.5f : 0.25f + 0.5f * static_cast<float>(i);
    const Vec2 c{x + W * f, y + 17};
    const float old = i < t.mixer.pan.size() ? t.mixer.pan[i] : 0.0f;
    float pan = old;
    ui.place({{c.x - s / 2, c.y - s / 2}, {c.x + s / 2, c.y + s / 2}}, [&](gui::Ui& place) {
      (void)widgets::pan_knob(place, pan, "Pan (drag; double-click centres)", s);
    });
    const std::string key = fmt::format("pan:{}:{}", t.id.value, i);
    const json::Box params{{"track", t.id.value}, {"pan", number(pan)}, {"index", i}};
    // The knob writes into `pan` in place, so the old value has to be kept for comparison. The
    // threshold, one float epsilon, keeps frames in which nothing moved from running a command.
    if (std::abs(pan - old) > 1.1920929e-7f) run_gesture(view, key, "mix.pan", params);
    const Rect box{{c.x - (s + 8) / 2, y + 35.5f}, {c.x + (s + 8) / 2, y + 48.5f}};
    readout_box(ui.painter(), box, sc);
    const ReadoutResult r = editable_readout(ui, box, gui::Id::make("pan-value").with("track", t.id.value).with_value(i),
                                             pan_text(old), 0, pan_edit_text(old), parse_pan);
    // A typed value goes through the same key and command as the knob of this index.
    if (r.committed)
      run_gesture(view, key, "mix.pan", json::Box{{"track", t.id.value}, {"pan", number(r.value)}, {"index", i}});
  }
  y += 54;
}

void io_box(ui::View& view, gui::Ui& ui, const session::Session& session, const track::Track& t, float x, float W,
            float y, bool narrow, const StripColors& sc) {
  const std::uint64_t id = tid_of(t);
  const Vec2 size{W - 4, 16};
  // A track that can have an input but has none set reads "In 1". This is display text alone; the
  // route is not changed.
  const std::string in_text = has_inputs(t) && t.mixer.input.kind() == mixer::Route::Kind::None
                                  ? std::string("In 1")
                                  : route_name(session, t.mixer.input);
  const std::string out_text = route_name(session, t.mixer.output);
  // Draws one route row: the box, its accessible name and the popup. The text is passed twice
  // because the box may cut it, while the tooltip shows it whole. Rows are 16 points high and
  // start at 15, 33 and 51.
  auto selector = [&](float top, std::string_view text, gui::Id sid, std::string_view label, bool input) {
    ui.place({{x + 2, y + top}, {x + 2 + size.x, y + top + size.y}}, [&](gui::Ui& place) {
      const gui::Response r = widgets::selector_box_with_tooltip(place, text, sc.selector, text, size, sid);
      place.ctx().access_node({sid, std::string(label)});
      route_popup(view, place, r, id, input);
    });
  };
  selector(15, in_text, gui::Id::make("mix-input").with_value(id), "Input", true);
  selector(33, out_text, gui::Id::make("mix-output").with_value(id), "Output", false);

  const std::string_view mode = kModes[static_cast<std::size_t>(t.mixer.automation_mode)];
  const ControlColors& cc = controls();
  // Off is dim and read has a colour of its own; the remaining modes share the active colour.
  const Color32 colour = mode == "off" ? sc.dim : mode == "read" ? cc.auto_read : cc.auto_active;
  ui.place({{x + 2, y + 51}, {x + 2 + size.x, y + 51 + size.y}}, [&](gui::Ui& place) {
    const gui::Id aid = gui::Id::make("mix-auto").with_value(id);
    // The tooltip is built with "auto" and the full mode name, so a narrow strip's "t/l" can still
    // be looked up.
    const gui::Response r = widgets::selector_box_with_tooltip(place, auto_mode_text(mode, narrow), colour,
                                                               fmt::format("auto {}", mode), size, aid);
    place.popup_below(aid.with("menu"), r, [&](gui::Ui& menu) {
      for (const std::string_view m : kModes)
        if (menu.selectable(m == mode, m).clicked) {
          (void)view.run("mix.automation_mode", json::Box{{"track", id}, {"mode", m}});
          menu.close_menu();
        }
    });
  });
}

// The first insert that is an instrument decides the row. On an Instrument track the row then
// shows the instrument slot, on other tracks that insert under its real index, so its clicks act
// on the right slot.
void instrument_row(ui::View& view, gui::Ui& ui, const track::Track& t, Rect row, const StripColors& sc) {
  for (std::size_t i = 0; i < t.mixer.inserts.size(); ++i) {
    const auto& slot = t.mixer.inserts[i];
    if (!slot) continue;
    const dsp::PluginInfo* info = describe(slot->plugin);
    // Inserts without a description are passed over like ordinary effects, since nothing tells
    // whether they are instruments.
    if (!info || !info->is_instrument) continue;
    if (t.kind == TrackKind::Instrument) instrument_slot(view, ui, t, row);
    else insert_slot(view, ui, t, i, row);
    return;
  }
  // Reached when no insert is an instrument. A MIDI track gets a fixed text, an Instrument track
  // its slot, and other kinds leave the row empty.
  if (t.kind == TrackKind::Midi) {
    ui.painter().text(row.center(), {gui::Align::Center, gui::Align::Center}, "MIDI in: all",
                      gui::FontId{9, gui::FontFamily::Proportional, {}}, sc.dim);
  } else if (t.kind == TrackKind::Instrument) {
    instrument_slot(view, ui, t, row);
  }
}

void name_plate(ui::View& view, gui::Ui& ui, const track::Track& t, Rect plate, bool selected, const StripColors& sc) {
  const gui::Painter p = ui.painter();
  p.rect_filled(plate, gui::Rounding::same(2), selected ? sc.plate_selected : sc.plate);
  p.rect_stroke(plate, gui::Rounding::same(2), {1, Color32::rgb(0, 0, 0)});
  p.with_clip_rect(plate).text(plate.center(), {gui::Align::Center, gui::Align::Center}, t.name, kBold12, sc.name);
  const gui::Id id = gui::Id::make("strip_name").with_value(t.id.value);
  // Takes clicks on the visible part of the plate alone, so a plate scrolled out of view gets a
  // rectangle without area.
  const gui::Response r = ui.interact(plate.intersect(ui.clip_rect()).is_positive() ? plate.intersect(ui.clip_rect()) : Rect{plate.min, plate.min}, id, gui::Sense::clicking());
  // The double click is tested first, so the click that completes it opens the rename dialog and
  // does not also change the selection.
  if (r.double_clicked) {
    view.dialogs().open = dialogs::RenameTrack{t.name, t.id};
  } else if (r.clicked) {
    edit_window::click_track(view, t.id, ui.ctx().modifiers(), edit_window::in_mix_window);
  }
  const ids::TrackId tid = t.id;
  ui.context_menu(r, [&](gui::Ui& menu) {
    // The menu's content is a function installed elsewhere; while none is set, the menu stays
    // empty.
    if (auto& fn = edit_window::header_menus().track_context) fn(view, menu, tid);
  }, gui::Ui::MenuClose::OnAnyClick);
}

}  // namespace

// Lays the strip out from both ends: y runs down through sections, group box, pan and keys, the
// bottom group hangs on B, and the fader takes what lies between. The drawing reads one session
// taken at the start, so a command run midway does not change what the rest of this call sees.
void strip(ui::View& view, gui::Ui& ui, ids::TrackId id, const playback::MeterSnapshot* snapshot, Rect rect) {
  const auto session_ptr = view.session();
  const session::Session& session = *session_ptr;
  const track::Track* tp = session.track(id);
  // The id may name a track that is gone from the session; nothing is drawn then.
  if (!tp) return;
  const track::Track& t = *tp;
  const bool light = theme::LIGHT_THEME;
  const StripColors& sc = strip_colors(light);
  const UiState& state = view.state();
  const bool narrow = state.narrow_mix;
  const bool selected = std::ranges::find(session.edit.selected_tracks, id) != session.edit.selected_tracks.end();
  const gui::Painter p = ui.painter();

  // Background and the left edge.
  const Color32 bg = selected ? sc.background_selected : sc.background;
  // The background fades from 6 % lighter at the top to its plain colour at the bottom.
  const Color32 top = bg.mul_add(0.94, 15.3);
  widgets::Mesh mesh;
  widgets::quad(mesh, rect, top, top, bg, bg);
  mesh.paint(p);
  p.line_segment({rect.min.x + 0.5f, rect.min.y}, {rect.min.x + 0.5f, rect.max.y}, {1, sc.left_edge});

  const float x = rect.min.x + 4;
  const float W = rect.width() - 8;
  const float B = rect.max.y;
  float y = rect.min.y + 4;
  const std::uint64_t tid = id.value;

  float after = y;
  for (const PlacedSection& s : place_sections(state.mix_views, y, after)) {
    const Rect box{{x, s.y}, {x + W, s.y + s.height}};
    switch (s.section) {
      case Section::Preamp:
        section_box(ui, box, "PREAMP", narrow, sc);
        // The box is drawn for other tracks too, without a field, so the sections below keep the
        // same height across neighbouring strips.
        if (recordable(t)) {
          ui.place({{x + 6, s.y + 15}, {x + W - 6, s.y + 31}}, [&](gui::Ui& place) {
            double trim = t.mixer.trim_db;
            const gui::Response r = place.drag_value(trim, gui::Id::make("trim").with_value(tid), 0.1, -24, 24,
                                                     "%.1f dB", W - 12);
            if (r.changed)
              run_gesture(view, fmt::format("trim:{}", tid), "mix.trim",
                          json::Box{{"tracks", std::vector<std::uint64_t>{tid}}, {"db", number(static_cast<float>(trim))}});
            // Ends the undo step when the drag or the typing ends. Without this the next trim edit
            // would carry the same key and could join the previous one.
            if (r.drag_stopped || r.lost_focus) view.app().engine.forget_merge_key();
          });
        }
        break;
      case Section::Instrument:
        section_box(ui, box, "INSTRUMENT", narrow, sc);
        instrument_row(view, ui, t, {{x + 2, s.y + 16}, {x + W - 2, s.y + 31}}, sc);
        break;
      case Section::Object:
        if (recordable(t)) {
          // The state comes from a session flag named after the track. The click below sends the
          // opposite of it outright, unlike the record, solo and mute commands, which get the
          // track alone.
          const bool object = session.edit.flag(fmt::format("object.{}", tid));
          const gui::Id oid = gui::Id::make("object").with_value(tid);
          const gui::Response r = ui.interact(box, oid, gui::Sense::clicking());
          const widgets::KeyPalette& k = widgets::key_palette();
          widgets::key(p, box, r, object ? k.selected : r.hovered ? k.face_hovered : k.face);
          p.with_clip_rect(box).text(box.center(), {gui::Align::Center, gui::Align::Center}, object ? "OBJECT" : "BED",
                                     kBold9, object ? Color32::rgb(255, 255, 255) : k.text);
          ui.tooltip(r, "Route as an immersive object or to the bed");
          if (r.clicked)
            (void)view.run("track.object",
                           json::Box{{"tracks", std::vector<std::uint64_t>{tid}}, {"object", !object}});
        }
        break;
      case Section::InsertsAE:
      case Section::InsertsFJ:
      case Section::SendsAE:
      case Section::SendsFJ: {
        section_box(ui, box, section_title(s.section), narrow, sc);
        const bool sends = s.section == Section::SendsAE || s.section == Section::SendsFJ;
        // The lower sections continue the numbering at 5, so their slots are 5 to 9, the letters F
        // to J.
        const std::size_t first = s.section == Section::InsertsFJ || s.section == Section::SendsFJ ? 5 : 0;
        for (std::size_t k = 0; k < 5; ++k) {
          const float ky = s.y + 15 + 17 * static_cast<float>(k);
          const Rect slot{{x + 2, ky}, {x + W - 2, ky + 15}};
          if (sends) send_slot(view, ui, t, first + k, slot);
          else insert_slot(view, ui, t, first + k, slot);
        }
        break;
      }
      case Section::EqCurve: {
        p.rect_filled(box, gui::Rounding::same(2), Color32::rgb(14, 18, 22));
        if (const mixer::Insert* eq = first_eq(t)) {
          const std::vector<Vec2> pts = eq_points(eq_response(*eq), box);
          p.line(pts, {1.5f, controls().eq_line});
        } else {
          // Without an EQ a flat line stands at half of the 40-point box, where a curve at 0 dB
          // would run.
          p.line_segment({x + 2, s.y + 20}, {x + W - 2, s.y + 20}, {1, Color32::rgb(60, 70, 80)});
        }
        break;
      }
      case Section::Comments:
        ui.place(box, [&](gui::Ui& place) {
          // The field edits a copy made afresh from the track in each frame, so a change has to be
          // committed in the frame in which it is reported.
          std::string text = t.comments;
          const gui::FontId font{10, gui::FontFamily::Proportional, {}};
          const gui::Response r = place.text_field_multiline(text, gui::Id::make("comments").with_value(tid), box.size(),
                                                             {W, narrow ? std::string_view{} : "comments", font, {}});
          if (r.changed) commit_comments(view.app().engine, id, text);
        });
        break;
      case Section::Io:
        section_box(ui, box, "I / O", narrow, sc);
        io_box(view, ui, session, t, x, W, s.y, narrow, sc);
        break;
    }
  }
  y = after;

  // Group box.
  {
    const std::string group = group_text(session, t, narrow);
    ui.place({{x + 2, y}, {x + W - 2, y + 16}}, [&](gui::Ui& place) {
      (void)widgets::info_box_with_tooltip(place, group, sc.dim, group, {W - 4, 16},
                                           gui::Id::make("group").with_value(tid));
    });
    y += 22;
  }
  pan_section(view, ui, session, t, x, W, y, sc);

  // The keys.
  const ControlColors& cc = controls();
  // Two keys with 6 points between them share the width: W = 86 gives 40 each.
  const float bw = (W - 6) / 2;
  if (has_inputs(t)) {
    ui.place({{x, y}, {x + bw, y + 18}}, [&](gui::Ui& place) {
      if (widgets::text_toggle(place, "I", t.mixer.input_monitor, cc.monitor, {bw, 18}, "Input monitoring",
                               gui::Id::make("monitor").with_value(tid))
              .clicked)
        (void)view.run("mix.input_monitor", json::Box{{"track", tid}});
    });
    record_key(view, ui, t, {{x + bw + 6, y}, {x + 2 * bw + 6, y + 18}});
  }
  // Moves on even when the track has no input keys, which leaves the row empty and keeps solo and
  // mute at the same distance from the pan section. The master's missing keys leave a gap below in
  // the same way.
  y += 22;
  if (t.kind != TrackKind::Master) {
    ui.place({{x, y}, {x + W, y + 18}}, [&](gui::Ui& place) {
      place.horizontal([&](gui::Ui& row) {
        if (widgets::text_toggle(row, "S", t.mixer.solo, cc.solo, {bw, 18}, "Solo", gui::Id::make("solo").with_value(tid))
                .clicked)
          (void)view.run("mix.solo", json::Box{{"track", tid}});
        if (widgets::text_toggle(row, "M", t.mixer.mute, cc.mute, {bw, 18}, "Mute", gui::Id::make("mute").with_value(tid))
                .clicked)
          (void)view.run("mix.mute", json::Box{{"track", tid}});
      });
    });
  }
  y += 26;
  // The fader ends 64 points above the bottom, clear of the volume box at B - 60. In a strip lower
  // than stack_height asks for, the least height of 120 wins and the fader runs into the bottom
  // group.
  const float h = std::max(B - 64 - y, 120.0f);
  fader_and_meters(view, ui, session, t, x, W, y, h, narrow, snapshot);

  // The bottom group.
  const Rect volume{{x + 4, B - 60}, {x + W - 4, B - 45}};
  readout_box(p, volume, sc);
  // Editing starts from the number even where the readout shows "-inf": a volume of -144 opens as
  // "-144.0".
  const std::string edit = fmt::format("{:.1f}", t.mixer.volume_db);
  const ReadoutResult vr = editable_readout(ui, volume, gui::Id::make("volume-value").with_value(tid),
                                            volume_text(t.mixer.volume_db), 0, edit, parse_db);
  // Shares the key "fader:{track}" and the command with the fader, so typing and dragging reach
  // the engine as the same kind of edit.
  if (vr.committed)
    run_gesture(view, fmt::format("fader:{}", tid), "mix.volume", json::Box{{"track", tid}, {"db", number(vr.value)}});
  // Indexed by the track kind's value, so the order must follow that enum and a new kind needs a
  // word here.
  static constexpr std::array<std::string_view, 8> kKindText{"audio", "aux", "master", "midi",
                                                             "inst",  "vca", "folder", "video"};
  p.text({x + W / 2, B - 36}, {gui::Align::Center, gui::Align::Center}, kKindText[static_cast<std::size_t>(t.kind)],
         gui::FontId{9.5f, gui::FontFamily::Proportional, {}}, sc.dim);
  name_plate(view, ui, t, {{x, B - 26}, {x + W, B - 8}}, selected, sc);
  if (view_shown(state.mix_views, "color"))
    p.rect_filled({{rect.min.x, B - 5}, {rect.max.x, B}}, {}, Color32::rgb(t.color[0], t.color[1], t.color[2]));
  // Drawn last because the colour bar spans the full width and would cover the foot of this edge.
  p.line_segment({rect.max.x - 0.5f, rect.min.y}, {rect.max.x - 0.5f, B}, {1, sc.border});
}

}  // namespace zadoziv::mix_window
