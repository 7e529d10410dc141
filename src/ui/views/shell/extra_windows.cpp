// The Renderer and Appearance windows, the scale and motion handed to the toolkit, and
// the timed refresh of the window configuration.

#include "ui/views/shell/extra_windows.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <numbers>

#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/app.hpp"
#include "ui/look/theme.hpp"
#include "ui/look/widgets.hpp"

namespace zadoziv::extra_windows {

namespace {

using gui::Color32;
using gui::Vec2;

// Draws two optional windows from the application object and hands their settings to the toolkit.
// The Appearance controls write the wanted scale and motion straight into that object, while
// applied_scale and applied_reduce_motion hold what the toolkit last got; apply_step works from
// the difference. The Renderer only reads: a session snapshot and the meter levels pass through
// shown_format, speaker_dots and object_dot, which return the positions and sizes draw_renderer
// paints.
constexpr std::string_view kSpeakerNames[] = {"L",   "R",   "C",   "Lfe", "Ls",  "Rs",  "Lc",
                                              "Rc",  "Cs",  "Lss", "Rss", "Lrs", "Rrs", "Lw",
                                              "Rw",  "Ltf", "Rtf", "Ltm", "Rtm", "Ltr", "Rtr"};
// speaker_name indexes the table by the enum's value, so the names must stand in the enum's order;
// this check covers only their number.
static_assert(std::size(kSpeakerNames) == mixer::kSpeakers.size());

constexpr float kScaleStep = 0.05f;
constexpr float kAnimation = 1.0f / 12.0f;

gui::FontId bold(float size) { return {size, gui::FontFamily::Named, "bold"}; }
gui::FontId plain(float size) { return {size, gui::FontFamily::Proportional, {}}; }

// The levels of the main output, one per channel, as the meters last copied them from
// the player (none without audio output).
const std::vector<float>& master_levels(const SoundApp& app) { return app.meter_snapshot.master.peaks; }

void draw_renderer(SoundApp& app, gui::Ui& ui) {
  const auto session = app.engine.snapshot();
  const mixer::ChannelFormat shown =
      shown_format(session->outputs.empty() ? mixer::ChannelFormat(mixer::ChannelFormat::Kind::Stereo)
                                            : session->outputs.front().format);
  const std::vector<float>& levels = master_levels(app);
  const std::vector<shell::ObjectRow> objects = shell::object_rows(*session);

  ui.text(main_output_text(shown), plain(11), theme::pick(theme::entry::kText));
  // The picture is a square at most 360 wide, skipped when no width is left. At 360 the ring's
  // radius is 144, leaving 36 to the edge, more than the largest speaker disc's radius of 15.
  const float side = std::min(ui.available_size().x, 360.0f);
  if (side > 0) {
    const gui::Rect square = ui.allocate_space({side, side});
    const gui::Painter p = ui.painter();
    const Vec2 c = square.center();
    const float r = 0.4f * side;
    p.rect_filled(square, gui::Rounding::same(6), Color32::rgb(16, 19, 23));
    p.circle(c, r, Color32::transparent(), {1, Color32::rgb(60, 68, 78)});
    p.circle(c, 0.55f * r, Color32::transparent(), {1, Color32::rgb(44, 50, 58)});
    p.text({c.x, square.min.y + 8}, {gui::Align::Center, gui::Align::Min}, "front", plain(9),
           theme::pick(theme::entry::kWeakText));
    for (const SpeakerDot& d : speaker_dots(shown, c, r, levels)) {
      p.circle(d.center, d.radius, d.fill, {});
      p.circle(d.center, 9, Color32::transparent(), {1, Color32::rgb(150, 160, 170)});
      p.text(d.center, {gui::Align::Center, gui::Align::Center}, d.name, bold(8), Color32::rgb(255, 255, 255));
    }
    for (const shell::ObjectRow& o : objects) {
      const ObjectDot d = object_dot(o, c, r);
      p.circle(d.center, d.radius, Color32::rgb(240, 180, 60), {});
      p.text({d.center.x + 8, d.center.y}, {gui::Align::Min, gui::Align::Center}, o.name, plain(9),
             Color32::rgb(240, 200, 120));
    }
  }
  ui.add_space(4);
  ui.label_wrapped(objects_text(objects.size()), theme::pick(theme::entry::kWeakText));
}

void draw_appearance(SoundApp& app, gui::Ui& ui) {
  ui.grid_spaced(ui.id().with("appearance"), 2, {12, 8}, [&](gui::Ui& g) {
    g.label("Interface scale");
    g.slider_stepped(app.ui_scale, kMinScale, kMaxScale, kScaleStep, scale_text(app.ui_scale),
                     g.id().with("interface_scale"));
    g.end_row();
    g.label("Reduce motion");
    widgets::checkbox(g, app.reduce_motion, "##reduce_motion");
    g.end_row();
    g.label("Theme");
    static const std::vector<std::string> kThemes{"Dark", "Light", "System"};
    static constexpr theme::ThemeMode kModes[] = {theme::ThemeMode::Dark, theme::ThemeMode::Light,
                                                  theme::ThemeMode::System};
    // A mode missing from kModes gives index 3, past the end, so the index is checked before use.
    // kThemes and kModes must keep the same order, as one index serves both.
    std::size_t current = static_cast<std::size_t>(std::ranges::find(kModes, app.state.theme) - std::begin(kModes));
    if (g.combo("##theme_mode", current, kThemes).changed && current < std::size(kModes)) {
      json::Value params = json::Value::object();
      params["mode"] = std::string(theme::name(kModes[current]));
      (void)app.run("ui.theme", params);
    }
    g.end_row();
    g.label("Auto-update configuration");
    widgets::checkbox(g, app.config_auto_update, "##auto_update");
    g.end_row();
  });
  if (ui.button("Reset").clicked) {
    app.ui_scale = 1.0f;
    app.reduce_motion = false;
    json::Value params = json::Value::object();
    params["mode"] = "dark";
    (void)app.run("ui.theme", params);
  }
}

void timed_update(SoundApp& app, double now) {
  if (!app.config_auto_update || app.state.configurations.empty()) return;
  if (now - app.last_config_update < 2.0) return;
  // The time is stored before the command runs and the result is dropped, so a failed update waits
  // for the next interval like any other.
  app.last_config_update = now;
  if (app.seams.run_ui_command) (void)app.seams.run_ui_command(app, "window.config_update", json::Value::object());
}

bool any_pointer_down(const gui::Context& ctx) {
  for (auto b : {gui::PointerButton::Primary, gui::PointerButton::Secondary, gui::PointerButton::Middle})
    if (ctx.pointer_down(b)) return true;
  return false;
}

}  // namespace

mixer::ChannelFormat shown_format(mixer::ChannelFormat f) {
  using K = mixer::ChannelFormat::Kind;
  if (f.kind() == K::Mono) return K::Stereo;
  if (f.kind() == K::Ambisonics) {
    const int order = std::max<int>(f.order(), 1);
    // Order n has (n + 1)² channels: order 3 gives 16 and is kept, order 4 gives 25 and becomes
    // Stereo.
    if ((order + 1) * (order + 1) > 16) return K::Stereo;
    return mixer::ChannelFormat::ambisonics(static_cast<std::uint8_t>(order));
  }
  return f;
}

std::string_view speaker_name(mixer::Speaker s) { return kSpeakerNames[static_cast<std::size_t>(s)]; }

std::vector<SpeakerDot> speaker_dots(mixer::ChannelFormat f, Vec2 c, float r, std::span<const float> levels) {
  std::vector<SpeakerDot> dots;
  const auto speakers = f.speakers();
  for (std::size_t i = 0; i < speakers.size(); ++i) {
    const mixer::Speaker s = speakers[i];
    const float raw = i < levels.size() ? levels[i] : 0.0f;
    // NaN would pass through clamp and make the conversions to bytes below undefined, so a level
    // that is not finite counts as 0.
    const float v = std::isfinite(raw) ? std::clamp(raw, 0.0f, 1.0f) : 0.0f;
    SpeakerDot d;
    d.name = speaker_name(s);
    if (s == mixer::Speaker::Lfe) {
      d.center = {c.x, c.y + 0.2f * r};
    } else {
      // Azimuth 0 points up the screen, where y grows downwards, and positive angles go right: 30
      // degrees at radius 100 lies 50 right of the centre and about 87 above it.
      const float a = mixer::azimuth(s) * std::numbers::pi_v<float> / 180.0f;
      const float radius = mixer::elevation(s) > 0 ? 0.55f * r : r;
      d.center = {c.x + std::sin(a) * radius, c.y - std::cos(a) * radius};
    }
    // A level of 0.5 gives radius 12 and the colour (70, 160, 90); level 1 gives (100, 230, 110),
    // so the bytes cannot overflow.
    d.radius = 9 + 6 * v;
    d.fill = Color32::rgb(static_cast<std::uint8_t>(40 + std::floor(60 * v)),
                          static_cast<std::uint8_t>(90 + std::floor(140 * v)),
                          static_cast<std::uint8_t>(70 + std::floor(40 * v)));
    dots.push_back(d);
  }
  return dots;
}

// Maps x and y from -1 to 1 onto the square around the ring, with y upwards, and z from 0 to 1
// onto a radius of 5 to 8. An object at (1, 1) thus sits in the square's corner, outside the ring.
// Values that are not finite count as 0.
ObjectDot object_dot(const shell::ObjectRow& row, Vec2 c, float r) {
  auto clamp = [](float x, float lo, float hi) { return std::isfinite(x) ? std::clamp(x, lo, hi) : 0.0f; };
  return {{c.x + clamp(row.x, -1, 1) * r, c.y - clamp(row.y, -1, 1) * r}, 5 + 3 * clamp(row.z, 0, 1)};
}

std::string main_output_text(mixer::ChannelFormat shown) { return "Main output: " + shown.label(); }

std::string objects_text(std::size_t count) {
  if (count == 0) return "No object tracks. Use the Object view in the Mix window to route tracks as objects.";
  return fmt::format("{} object track(s)", count);
}

std::string scale_text(float scale) { return fmt::format("{:.0f} %", scale * 100.0f); }

// Compares the wanted values with those last applied and returns an empty Apply when nothing is to
// be done yet. A held pointer button postpones every change, so dragging the scale from 1.0 to
// 1.25 sets the zoom once, after the release.
Apply apply_step(float scale, bool reduce_motion, std::optional<float> applied_scale,
                 std::optional<bool> applied_motion, bool pointer_down) {
  const float s = drawn_scale(scale);
  const bool m = reduce_motion;
  Apply out;
  if (!applied_scale) {
    if (pointer_down) return out;
    // A first run at practically 1 leaves the zoom unset but still records, so later frames take
    // the other branch.
    if (std::fabs(s - 1.0f) <= 1.19e-7f) {
      out.animation_time = m ? 0.0f : kAnimation;
      out.record = true;
      return out;
    }
  } else {
    if (applied_motion == m && *applied_scale == s) return out;
    if (pointer_down) return out;
  }
  out.zoom = s;
  out.animation_time = m ? 0.0f : kAnimation;
  out.record = true;
  return out;
}

void show(SoundApp& app, gui::Context& ctx) {
  timed_update(app, ctx.input_time());
  const gui::WindowLook renderer{gui::Vec2{380, 440}, gui::Vec2{40, 60}, true, std::nullopt, {0.5f, 0.5f}, bold(13)};
  if (app.renderer_window)
    ctx.window_with("Renderer", &app.renderer_window, renderer, [&](gui::Ui& ui) { draw_renderer(app, ui); });
  const gui::WindowLook appearance{gui::Vec2{320, 180}, gui::Vec2{440, 60}, false, std::nullopt, {0.5f, 0.5f}, bold(13)};
  if (app.ui_customization_window)
    ctx.window_with("Appearance", &app.ui_customization_window, appearance,
                    [&](gui::Ui& ui) { draw_appearance(app, ui); });

  // Runs after the windows, so a value changed in Appearance this frame is already seen here.
  const Apply a = apply_step(app.ui_scale, app.reduce_motion, app.applied_scale, app.applied_reduce_motion,
                             any_pointer_down(ctx));
  if (a.zoom) ctx.set_zoom_factor(*a.zoom);
  if (a.animation_time && ctx.style().animation_time != *a.animation_time) {
    gui::Style style = ctx.style();
    style.animation_time = *a.animation_time;
    ctx.set_style(style);
  }
  if (a.record) {
    // applied_scale is still empty at the first hand-over, which therefore does not mark the
    // settings as changed; the test must stay ahead of the assignment below. A change of motion
    // alone also arrives with a zoom set.
    if (a.zoom && app.applied_scale) app.ui_changed = true;  // a new scale to save
    app.applied_scale = drawn_scale(app.ui_scale);
    app.applied_reduce_motion = app.reduce_motion;
  }
}

}  // namespace zadoziv::extra_windows
