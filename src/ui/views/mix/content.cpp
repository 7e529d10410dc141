// The mix window's body and the separate mix window.

#include "ui/views/mix/content.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "gui/app.hpp"
#include "model/session.hpp"
#include "ui/app.hpp"
#include "ui/look/theme.hpp"
#include "ui/views/edit/selection.hpp"
#include "ui/views/edit/toolbar.hpp"
#include "ui/views/shell/docking.hpp"
#include "ui/views/mix/sampler.hpp"
#include "ui/views/mix/strip.hpp"
#include "ui/window.hpp"

namespace zadoziv::mix_window {

std::vector<ids::TrackId> shown_tracks(const session::Session& session) {
  return edit_window::shown_tracks(session, edit_window::in_mix_window);
}

RowLayout row_layout(std::size_t strips, bool narrow, gui::Rect region, float scroll_x, float stack) {
  RowLayout l;
  l.strip_width = narrow ? kNarrowStripWidth : kStripWidth;
  l.height = std::max({region.height(), kMinStripHeight, stack});
  const float step = l.strip_width + 1;
  const auto n = static_cast<float>(strips);
  l.content_width = n * step;
  const float origin = region.min.x - scroll_x;
  const float first = std::floor((region.min.x - origin) / step);
  const float end = std::ceil((region.max.x - origin) / step);
  l.first_visible = static_cast<std::size_t>(std::clamp(first, 0.0f, n));
  l.end_visible = static_cast<std::size_t>(std::clamp(end, 0.0f, n));
  const float left = origin + l.content_width;
  if (region.max.x - left > 4) l.empty_area = gui::Rect{{left, region.min.y}, {region.max.x, region.max.y}};
  return l;
}

bool meters_live(ui::View& view) {
  SoundApp& app = view.app();
  if (!app.player) return false;
  if (view.playing()) return true;
  if (!app.recorder) return false;
  const auto session = view.session();
  return std::ranges::any_of(session->tracks,
                             [](const auto& t) { return t->mixer.input_monitor || t->mixer.record_arm; });
}

void content(ui::View& view, gui::Ui& ui) {
  const auto session = view.session();
  const std::vector<ids::TrackId> ids = shown_tracks(*session);
  const playback::MeterSnapshot* snapshot = meters_live(view) ? &view.app().meter_snapshot : nullptr;
  const bool narrow = view.state().narrow_mix;
  const gui::Id row_id = ui.id().with("mix-row");
  const float width = static_cast<float>(ids.size()) * ((narrow ? kNarrowStripWidth : kStripWidth) + 1);
  const float stack = std::max(stack_height(view.state().mix_views), kMinStripHeight);
  const auto body = [&](gui::Ui& row) {
    const gui::Rect region = row.clip_rect();
    const RowLayout l = row_layout(ids.size(), narrow, {region.min, {region.max.x, row.max_rect().max.y}},
                                   region.min.x - row.max_rect().min.x, stack);
    const float origin = row.max_rect().min.x;
    const float top = row.max_rect().min.y;
    for (std::size_t i = l.first_visible; i < l.end_visible; ++i) {
      const float left = origin + static_cast<float>(i) * (l.strip_width + 1);
      strip(view, row, ids[i], snapshot, {{left, top}, {left + l.strip_width, top + l.height}});
    }
    if (l.empty_area) {
      const gui::Response r = row.interact(*l.empty_area, row_id.with("past_strips"), gui::Sense::clicking());
      if (r.double_clicked) (void)view.dialogs().open_for_command(view.app().engine, "track.new");
    }
    // No strip shown has a record key (no track to record on): the hint shows at the row's
    // top-left corner.
    (void)record_hint(view, row, gui::Rect::from_min_size(region.min, {0, 0}));
  };
  // The row scrolls sideways; when the shown sections need more height than the window
  // offers, the strips keep that height and the row scrolls up and down too, so that the
  // faders and name plates stay reachable instead of being drawn over the sections.
  ui.scroll_horizontal(row_id, gui::Vec2{width, stack}, body);
}

void content(SoundApp& app, gui::Ui& ui) {
  // The frame of the window the content is drawn in: its time drives what expires (the
  // record hint).
  Frame frame;
  frame.gui = &ui.ctx();
  frame.pass = ui.ctx().pass_index();
  frame.time = ui.ctx().input_time();
  frame.predicted_frame = ui.ctx().predicted_dt();
  ui::View view(app, frame);
  content(view, ui);
}

namespace {

// What a frame of a window tells of the user's work in it: a button pressed or a finger
// put down on what is its own (`own`: the window's areas and panels, not what is shown
// over them, and no modal or palette up), a key pressed when `keys` (the main window's
// keys are also those the mix window passes on to it), and its keyboard focus now and in
// its last frame.
front::Signs signs_of(const gui::Context& ctx, bool own, bool keys, bool was_focused) {
  front::Signs s{.focused = ctx.window_focused(), .was_focused = was_focused};
  for (const gui::Event& e : ctx.events()) {
    if (const auto* b = std::get_if<gui::event::PointerButtonEvent>(&e); b && b->pressed)
      s.pressed = s.pressed || (own && !ctx.shown_over_at(b->pos));
    else if (const auto* t = std::get_if<gui::event::Touch>(&e); t && t->phase == gui::TouchPhase::Start)
      s.pressed = s.pressed || (own && !ctx.shown_over_at(t->pos));
    else if (const auto* k = std::get_if<gui::event::KeyEvent>(&e); k && k->pressed)
      s.typed = s.typed || keys;
  }
  return s;
}

}  // namespace

void show_separate(ui::View& view, gui::Context& parent) {
  SoundApp& app = view.app();
  const bool hint = toolbar::record_hint_shown(app.record_hint, view.frame().time, *view.session());
  const bool modal = app.modal_up() || app.state.show_search;
  // The main window is where the user works once he clicks on what is its own, or brings
  // it in front (its keys do not tell: those pressed in the mix window reach it too). A
  // click on what was asked for and is shown over it, or under a modal, does not count:
  // that is work on what was asked.
  const front::Signs main = signs_of(parent, !modal && !app.front.modal, false, app.main_focused);
  front::note(app.front, front::Window::Main, main);
  app.main_focused = main.focused;
  // What shows over the windows is drawn in the main window: asked for from this one, it
  // brings the main window in front, and whenever something asked so closes, the window
  // the user last worked in comes in front. A modal or the palette holds every window's
  // input: the main window comes in front when one comes up, when this window opens while
  // one is up, and whenever this window is brought in front while one is up.
  bool came_front = false;  // this window, since its last frame (told by its frame below)
  std::swap(came_front, app.mix_came_front);
  const front::Raise raise =
      front::step(app.front, front::shown(app, hint), std::exchange(app.front_asked, {}), modal, came_front);
  if (raise.main) parent.send_viewport_command({gui::ViewportCommandKind::Focus});
  if (raise.mix) app.raise_mix = true;
  if (raise.main || raise.mix) view.frame().request_repaint(0);

  // Points are as large here as in the main window: the window opens at its size in
  // points at the interface scale (the one wanted: at the first frames the main window
  // has not taken it yet) and draws at the main window's.
  const float zoom = parent.zoom_factor();
  const float opening_scale = drawn_scale(app.ui_scale);
  const std::string title = fmt::format("{}  \u2014  Mix", view.session()->name);
  gui::WindowOptions options;
  options.title = title;
  options.app_id = "zadoziv";
  options.inner_size = gui::Vec2{1100, 720} * opening_scale;
  options.min_inner_size = gui::Vec2{480, 320} * opening_scale;
  const bool close = gui::show_viewport(parent, gui::Id::make("zadoziv.mix"), options, [&](gui::Context& ctx) {
    // The window's own context takes the main window's fonts once, its zoom and its look
    // whenever they change, and the session's name into its title.
    if (!ctx.data<bool>(gui::Id::make("mix-fonts"))) {
      ctx.set_fonts(parent.fonts());
      ctx.insert_data(gui::Id::make("mix-fonts"), true);
    }
    // The window's rectangles in points were measured at the zoom in force when the
    // frame began: they are compared with the work area only once it is this one.
    const bool zoom_held = ctx.zoom_factor() == zoom;
    ctx.set_zoom_factor(zoom);
    if (const bool light = theme::LIGHT_THEME; ctx.data_or<int>(gui::Id::make("mix-look"), -1) != (light ? 1 : 0)) {
      theme::apply(ctx, light);
      ctx.insert_data(gui::Id::make("mix-look"), light ? 1 : 0);
    }
    if (std::string& titled = ctx.data_or<std::string>(gui::Id::make("mix-title"), std::string()); titled != title) {
      titled = title;
      ctx.send_viewport_command({.kind = gui::ViewportCommandKind::Title, .title = title});
    }
    if (app.raise_mix) {
      app.raise_mix = false;
      ctx.send_viewport_command({gui::ViewportCommandKind::Focus});
    }
    // Never larger than the work area, as the main window: the size it opens at, with the
    // window manager's frame around it, may run off the screen. Asked once for each place.
    if (const auto in = ctx.inner_rect(), out = ctx.outer_rect(), work = ctx.work_area(); zoom_held && in && out && work) {
      const auto box = [](gui::Rect r) { return ScreenBox{r.min.x, r.min.y, r.width(), r.height()}; };
      auto& asked = ctx.data_or<std::optional<ScreenBox>>(gui::Id::make("mix-placed"), std::nullopt);
      const auto placed = keep_in_work_area(ctx.maximized(), box(*in), box(*out), box(*work));
      if (placed && placed != std::exchange(asked, placed))
        ctx.send_viewport_command({.kind = gui::ViewportCommandKind::Place,
                                   .rect = gui::Rect::from_min_size({(*placed)[0], (*placed)[1]}, {(*placed)[2], (*placed)[3]})});
    }
    const front::Signs mix = signs_of(ctx, true, true, app.mix_focused);
    if (mix.focused && !app.mix_focused) app.mix_came_front = true;
    front::note(app.front, front::Window::Mix, mix);
    app.mix_focused = mix.focused;
    ctx.central_panel([&](gui::Ui& ui) { docking::show(app, ui, true); });
    app.mix_popup_open = ctx.any_popup_open();
    // Files dropped on this window, against the zones it has just drawn.
    for (std::string& path : sampler_window::take_drops(app, ctx)) app.dropped_to_open.push_back(std::move(path));
  });
  if (std::exchange(app.raise_main, false)) parent.send_viewport_command({gui::ViewportCommandKind::Focus});
  if (close) {
    app.mix_focused = app.mix_popup_open = app.mix_came_front = false;
    app.front = {};
    app.state.mix_separate = false;
    app.state.window = MainWindow::Mix;
    app.ui_changed = true;
  }
}

}  // namespace zadoziv::mix_window
