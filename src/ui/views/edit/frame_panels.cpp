// The edit window's frame panels: status bar, lower-dock tabs, overview, the toolbar's
// hand-off, the zoom toggle and the waveform routines.

#include "ui/views/edit/frame_panels.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "gui/context.hpp"
#include "model/limits.hpp"
#include "model/session.hpp"
#include "ui/edit_layout.hpp"
#include "ui/look/widgets.hpp"
#include "ui/ui_state.hpp"
#include "ui/views/edit/selection.hpp"
#include "ui/window.hpp"

namespace zadoziv::edit_window {

namespace {

// Lays out and paints the strips around the edit window's main area and turns clicks on them into
// view commands. The painting functions take a View, get their texts or geometry from the plain
// functions beside them, and pick colours through panel_colors. The overview is the involved one:
// universe_layout fixes the scale from samples to points, universe_clips and universe_scroll work
// from that same layout, and universe_panel keeps the clip rectangles between frames. The toolbar
// is drawn by whatever function has been stored in toolbar_hook.
constexpr gui::FontId kStatusFont{11, gui::FontFamily::Proportional, {}};
constexpr float kStatusGap = 16;  // between the left text and the right-hand ones
constexpr gui::FontId kTabFont{10.5f, gui::FontFamily::Named, "bold"};

// Labels, commands and the shown flags passed by dock_tab_bar are matched by index, so all three
// must keep the same order.
constexpr std::array<std::string_view, 3> kTabLabels{"MIDI EDITOR", "MEMORY LOCATIONS", "UNDO HISTORY"};
constexpr std::array<std::string_view, 3> kTabCommands{"window.midi_editor", "window.memory_locations",
                                                       "window.undo_history"};

std::string_view bit_depth_label(session::BitDepthSetting d) {
  switch (d) {
    case session::BitDepthSetting::Int16: return "16-bit";
    case session::BitDepthSetting::Int24: return "24-bit";
    case session::BitDepthSetting::Float32: return "32-bit float";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new one is left out.
  return "24-bit";
}

gui::Color32 rgb(const std::array<std::uint8_t, 3>& c) { return gui::Color32::rgb(c[0], c[1], c[2]); }

}  // namespace

const PanelColors& panel_colors(bool light) {
  // Both palettes are built once and live as long as the program, so callers may hold the returned
  // reference.
  static const PanelColors dark{gui::Color32::rgb(0x96, 0x96, 0x98), gui::Color32::rgb(0x28, 0x5C, 0x92),
                                gui::Color32::rgb(255, 255, 255),    gui::Color32::rgb(0x12, 0x12, 0x13),
                                gui::Color32::rgb(255, 255, 255),    gui::Color32::rgb(0xE8, 0x3C, 0x32)};
  static const PanelColors bright{gui::Color32::rgb(0x44, 0x46, 0x4C), gui::Color32::rgb(0x2B, 0x58, 0x91),
                                  gui::Color32::rgb(255, 255, 255),    gui::Color32::rgb(0xC6, 0xC8, 0xCC),
                                  gui::Color32::rgb(0x28, 0x2A, 0x30), gui::Color32::rgb(0xD2, 0x30, 0x2A)};
  return light ? bright : dark;
}

// ---------------------------------------------------------------------------
// Toolbar.

std::function<void(ui::View&, gui::Ui&)>& toolbar_hook() {
  // Returned by mutable reference, so assigning to the call's result installs the toolbar.
  static std::function<void(ui::View&, gui::Ui&)> hook;
  return hook;
}

void toolbar_panel(ui::View& view, gui::Ui& ui) {
  // Calling an empty std::function throws, hence the test.
  if (toolbar_hook()) toolbar_hook()(view, ui);
}

// ---------------------------------------------------------------------------
// Status bar.

std::string status_left(const session::Session& session, std::string_view status) {
  // An empty status adds nothing, not a separator with nothing after it.
  std::string text = fmt::format("{} · {} Hz · {} · {} tracks", session.name, session.sample_rate.hz,
                                 bit_depth_label(session.bit_depth), session.tracks.size());
  if (!status.empty()) text += fmt::format(" · {}", status);
  // Cut last, so the limit covers the session name and the status together.
  limits::truncate_chars(text, 1024);
  return text;
}

std::string status_right(std::string_view undo_label, float frame_ms) {
  std::string text = undo_label.empty() ? std::string() : fmt::format("Undo {}", undo_label);
  // A NaN frame time fails the comparison and is left out. A label "Move" at 16.7 ms reads "Undo
  // Move   16.7 ms/frame".
  if (frame_ms < 50) text = fmt::format("{}   {:.1f} ms/frame", text, frame_ms);
  return text;
}

void status_bar(ui::View& view, gui::Ui& ui, gui::Rect r) {
  const PanelColors& c = panel_colors(theme::LIGHT_THEME);
  const gui::Painter p = ui.painter().with_clip_rect(r.intersect(ui.clip_rect()));
  const float cy = r.center().y;
  // The right-hand texts whole; the left one in the room they leave, a gap clear of them,
  // cut with "…" where it must be.
  const std::string right = status_right(view.newest_undo(), view.frame_ms());
  // The gap is reserved only when there is a right-hand text; otherwise the left one may use the
  // full width.
  const float right_w = right.empty() ? 0 : ui.ctx().text_width(right, kStatusFont) + kStatusGap;
  // The 20 is the 10-point margin at both ends. In a bar 800 wide with a right text of 150, the
  // left one gets 800 - 20 - 166 = 614 points; a very narrow bar gives 0 rather than a negative
  // width.
  const std::string left = widgets::fit_text(ui.ctx(), status_left(*view.session(), view.status()), kStatusFont,
                                             std::max(r.width() - 20 - right_w, 0.0f));
  p.text({r.min.x + 10, cy}, {gui::Align::Min, gui::Align::Center}, left, kStatusFont, c.text);
  p.text({r.max.x - 10, cy}, {gui::Align::Max, gui::Align::Center}, right, kStatusFont, c.text);
}

// ---------------------------------------------------------------------------
// Lower-dock tabs.

std::array<DockTab, 3> dock_tabs(gui::Rect bar, std::array<float, 3> label_widths, std::array<bool, 3> active) {
  std::array<DockTab, 3> tabs{};
  float x = bar.min.x + 10;
  for (std::size_t i = 0; i < 3; ++i) {
    // 8 points of padding on either side of the label; dock_tab_bar starts the text 8 points in,
    // so the two must change together.
    const float w = label_widths[i] + 16;
    tabs[i] = {kTabLabels[i], kTabCommands[i], active[i], {{x, bar.min.y + 2}, {x + w, bar.max.y - 2}}};
    // Tabs stand 6 points apart: with the bar at x = 0 and a first label 60 wide, that tab spans
    // 10 to 86 and the next starts at 92.
    x += w + 6;
  }
  return tabs;
}

void dock_tab_bar(ui::View& view, gui::Ui& ui, gui::Rect r) {
  gui::Context& ctx = ui.ctx();
  const PanelColors& c = panel_colors(theme::LIGHT_THEME);
  const UiState& s = view.state();
  std::array<float, 3> widths{};
  // Measured in the font the labels are painted with, or the tab rectangles would not fit their
  // texts.
  for (std::size_t i = 0; i < 3; ++i) widths[i] = ctx.text_width(kTabLabels[i], kTabFont);
  const auto tabs = dock_tabs(r, widths, {s.show_midi_editor, s.show_memory_locations, s.show_undo_history});
  const gui::Painter p = ui.painter();
  for (const DockTab& t : tabs) {
    // The label is part of the widget id, so two tabs must not share one.
    const gui::Response resp = ui.interact(t.rect, ui.id().with("dock").with(t.label), gui::Sense::clicking());
    if (t.active) p.rect_filled(t.rect, gui::Rounding::same(3), c.tab_fill);
    p.text({t.rect.min.x + 8, t.rect.center().y}, {gui::Align::Min, gui::Align::Center}, t.label, kTabFont,
           t.active ? c.tab_text : c.text);
    ctx.access_node({resp.id, std::string(t.label), {}, {}, {}, {}, {}, t.active});
    if (resp.clicked) view.run(t.command, json::Box{});
  }
}

// ---------------------------------------------------------------------------
// Overview.

UniverseLayout universe_layout(const session::Session& session, gui::Rect panel, float timeline_width, bool playing,
                               std::int64_t position, std::optional<std::int64_t> content_end) {
  UniverseLayout u;
  u.inner = {{panel.min.x + 8, panel.min.y + 4}, {panel.max.x - 8, panel.max.y - 4}};
  const double rate = session.sample_rate.hz;
  // Ten seconds of room follow the last content, 480000 samples at 48 kHz. The saturating sum
  // keeps a huge end from overflowing.
  const std::int64_t end = num::sat_add(content_end ? *content_end : session.content_end(), num::round_i64(rate * 10));
  // At least one sample, because positions are divided by this length here and in universe_clips.
  u.length = std::max<std::int64_t>(end, 1);
  u.tracks = universe(session).size();
  // Strips share the height but never go below 1 point. An inner height of 56 gives 8 tracks 7
  // points each, while 100 tracks get 1 point each and run past the bottom, where universe_panel
  // leaves out the strips that can't be seen.
  u.strip_height = u.tracks ? std::max(u.inner.height() / static_cast<float>(u.tracks), 1.0f) : 1.0f;
  const double w = u.inner.width();
  const double L = static_cast<double>(u.length);
  const auto& zoom = session.edit.zoom;
  u.view_start = static_cast<double>(zoom.scroll) / L;
  // A timeline narrower than 100 points counts as 100, so the view keeps some width. With a length
  // of 1000000, scroll 250000 and 1000 points at 100 samples each, the view runs from 0.25 to
  // 0.35.
  u.view_end = (static_cast<double>(zoom.scroll) + std::max(static_cast<double>(timeline_width), 100.0) *
                                                       zoom.samples_per_px) / L;
  const float x0 = u.inner.min.x;
  // Only the right edge is limited to the session's end. view_end itself stays unclamped, since
  // universe_scroll needs the view's true width.
  u.view_window = {{static_cast<float>(x0 + w * u.view_start), u.inner.min.y - 2},
                   {static_cast<float>(x0 + w * std::min(u.view_end, 1.0)), u.inner.max.y + 2}};
  if (playing) u.playhead = static_cast<float>(x0 + static_cast<double>(position) / L * w);
  return u;
}

void universe_clips(const session::Session& session, const UniverseLayout& layout, std::size_t first,
                    std::size_t end, std::vector<UniverseClip>& out) {
  const double w = layout.inner.width();
  const double L = static_cast<double>(layout.length);
  const float left = layout.inner.min.x;
  std::size_t strip = 0;
  for (const auto& t : session.tracks) {
    if (t->hidden) continue;
    // Numbered before the range test, so i is the track's place among all the tracks that aren't
    // hidden, whatever range is asked for. Hidden tracks take no number.
    const std::size_t i = strip++;
    if (i < first) continue;
    // Strip numbers only grow, so no later track can fall inside the range.
    if (i >= end) break;
    const track::Playlist* pl = t->active();
    // A track without an active playlist leaves its strip blank but still holds its place.
    if (!pl) continue;
    const float top = layout.inner.min.y + layout.strip_height * static_cast<float>(i);
    for (const clip::Clip& c : pl->clips) {
      const auto x = static_cast<float>(left + static_cast<double>(c.start) / L * w);
      const auto x1 = static_cast<float>(left + static_cast<double>(num::sat_add(c.start, c.length)) / L * w);
      // At least 1 point wide, so a short clip stays visible in a long session. Half a point is
      // left free above and below, which separates neighbouring strips. A clip without a colour of
      // its own takes the track's.
      out.push_back({{{x, top + 0.5f}, {std::max(x + 1, x1), top + layout.strip_height - 0.5f}},
                     rgb(c.color ? *c.color : t->color)});
    }
  }
}

std::int64_t universe_scroll(const UniverseLayout& layout, float pointer_x) {
  const double w = layout.inner.width();
  // Subtracting half the view's width puts its middle under the pointer. For a view from 0.25 to
  // 0.35 and a pointer halfway across, f = 0.5 - 0.05 = 0.45, or sample 450000 of 1000000.
  double f = (pointer_x - layout.inner.min.x) / w - (layout.view_end - layout.view_start) / 2;
  // A panel without width can divide 0 by 0; that NaN would pass through the clamp, so it becomes
  // the session's start.
  f = std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0);
  return num::trunc_i64(f * static_cast<double>(layout.length));
}

void universe_panel(ui::View& view, gui::Ui& ui, gui::Rect r) {
  const PanelColors& c = panel_colors(theme::LIGHT_THEME);
  const auto session = view.session();
  // The overview walks every clip of the session: its end and its rectangles are kept
  // while the session and the panel stay the same (a zoom, a scroll or playing changes
  // neither).
  struct Kept {
    // The session revision these values were computed from; a different one makes all of them
    // stale.
    std::uint64_t revision = 0;
    std::int64_t content_end = 0;
    gui::Rect inner, clip;
    std::vector<UniverseClip> runs;
  };
  Kept& kept = ui.ctx().data_or<Kept>(ui.id().with("universe_kept"), {});
  // Replacing the whole record also empties runs, which forces the rebuild below. The walk for the
  // content's end happens only here, once per revision.
  if (kept.revision != view.revision()) kept = {view.revision(), session->content_end(), {}, {}, {}};
  const UniverseLayout u = universe_layout(*session, r, view.edit_layout().timeline_width(), view.playing(),
                                           view.position(), kept.content_end);
  const gui::Painter p = ui.painter().with_clip_rect(r.intersect(ui.clip_rect()));
  p.rect_filled(r, {}, c.universe_bg);
  // Scrolling and zooming move only the view window, so they don't lead here. An empty list always
  // does, which covers a record that was just reset.
  if (kept.runs.empty() || kept.inner != u.inner || kept.clip != p.clip_rect()) {
    // Only the strips inside the panel; clips of one colour that touch on a strip are
    // painted as one rectangle.
    kept.inner = u.inner;
    kept.clip = p.clip_rect();
    kept.runs.clear();
    const float visible_top = std::max(p.clip_rect().min.y, u.inner.min.y);
    const float visible_bottom = p.clip_rect().max.y;
    // Rounding down here and up for the end takes in strips that are partly visible. With 7-point
    // strips and 10 to 30 points in view, first is 1 and end is 5, so strips 1 to 4 are gathered.
    // The max keeps a negative value from being cast to an unsigned type.
    const auto first = static_cast<std::size_t>(std::max(0.0f, std::floor((visible_top - u.inner.min.y) / u.strip_height)));
    const auto end = static_cast<std::size_t>(std::max(0.0f, std::ceil((visible_bottom - u.inner.min.y) / u.strip_height)));
    std::vector<UniverseClip> clips;
    universe_clips(*session, u, first, std::min(end, u.tracks), clips);
    for (std::size_t i = 0; i < clips.size();) {
      gui::Rect run = clips[i].rect;
      std::size_t j = i + 1;
      // A run grows only to the right, so clips of a strip must come in order of their start.
      // Spans 10 to 20 and 20 to 35 in one colour become 10 to 35; a clip starting at 35.5 opens a
      // new run. Comparing min.y exactly works because a strip's clips all compute it from the
      // same values.
      while (j < clips.size() && clips[j].color == clips[i].color && clips[j].rect.min.y == run.min.y &&
             clips[j].rect.min.x <= run.max.x) {
        run.max.x = std::max(run.max.x, clips[j].rect.max.x);
        ++j;
      }
      kept.runs.push_back({run, clips[i].color});
      // j is at least i + 1, so the loop always moves on.
      i = j;
    }
  }
  for (const UniverseClip& run : kept.runs) p.rect_filled(run.rect, {}, run.color);
  // Painted after the clips, so the outline and then the playhead stay visible on top of them.
  p.rect_stroke(u.view_window, gui::Rounding::same(2), {1.5f, c.view_outline});
  if (u.playhead) p.line_segment({*u.playhead, u.inner.min.y}, {*u.playhead, u.inner.max.y}, {1, c.playhead});
  const gui::Response resp = ui.interact(u.inner, ui.id().with("universe"), gui::Sense::click_and_drag());
  // Press-and-move and a plain click share one path: every dragged frame sends a new scroll
  // position, as long as the pointer has one.
  if (resp.clicked || resp.dragged)
    if (auto at = ui.ctx().pointer_pos())
      view.execute("view.scroll", json::Box{{"to", universe_scroll(u, at->x)}});
}

// ---------------------------------------------------------------------------
// Zoom toggle.

void zoom_toggle(ui::View& view) {
  const EditLayout& l = view.edit_layout();
  const float w = l.timeline_width();
  const float h = l.timeline_height();
  json::Box p;
  // JSON has no number for infinity or NaN, so such a size is sent as null.
  p.set("width_px", std::isfinite(w) ? json::Box::Arg(static_cast<double>(w)) : json::Box::Arg(nullptr));
  p.set("height_px", std::isfinite(h) ? json::Box::Arg(static_cast<double>(h)) : json::Box::Arg(nullptr));
  view.run("view.zoom_toggle", p);
}

// ---------------------------------------------------------------------------
// Waveform routines.

std::optional<std::pair<float, float>> rms_span(std::optional<float> rms) {
  if (!rms) return std::nullopt;
  return std::pair{-*rms, *rms};
}

void sample_points(std::span<const float> samples, float x0, float dx, float centre_y, float half_height,
                   std::vector<gui::Vec2>& out) {
  // clear keeps the vector's capacity, so a caller that reuses the same vector saves allocations.
  out.clear();
  out.reserve(samples.size());
  // Each x is computed from i rather than added up, so rounding errors don't accumulate along the
  // wave. A sample of 0.5 with centre 100 and half height 40 lands at y = 80.
  for (std::size_t i = 0; i < samples.size(); ++i)
    out.push_back({x0 + static_cast<float>(i) * dx, centre_y - samples[i] * half_height});
}

}  // namespace zadoziv::edit_window
