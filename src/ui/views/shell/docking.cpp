// Dock commands, panel flags, drag cancelling and the docking area of each frame.

#include "ui/views/shell/docking.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <fmt/format.h>

#include "gui/context.hpp"
#include "surface/dock_area.hpp"
#include "ui/app.hpp"
#include "ui/look/theme.hpp"
#include "ui/views/midi/midi_editor.hpp"
#include "ui/views/shell/lists.hpp"

namespace zadoziv::docking {

namespace {

using model::Placement;
using model::Zone;

// Refusal used wherever the mix window is asked for, or already holds, the Clips or MIDI panel.
// command_for and arrange both return it.
constexpr std::string_view kBelongsToEdit = "Clips and MIDI panels belong to the Edit window";
constexpr std::string_view kOperations =
    "operation must be open, close, activate, float, move, moveFloating, resizeSplit, setStackOpen or resizeStack";
// Largest magnitude accepted for a rect value or a stack height, checked before narrowing to
// float. show also uses it as a starting spare height too large to limit a panel.
constexpr double kBound = 1'000'000.0;

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

Workspace& stored(UiState& s, bool edit) { return edit ? s.docking : s.mix_docking; }
Workspace window_default(bool edit) { return edit ? Workspace::make_default() : mix_default(); }

// A template so that a const state yields pointers to const and a mutable one yields writable
// pointers, which read_flags needs. Canvas has no flag and gives null. Callers dereference without
// a check, so they may pass only panels listed by flagged.
template <class State>
auto* flag_of(State& s, Panel p) {
  using Flag = decltype(&s.show_tracks_list);
  switch (p) {
    case Panel::Tracks: return &s.show_tracks_list;
    case Panel::Clips: return &s.show_clip_list;
    case Panel::Midi: return &s.show_midi_editor;
    case Panel::Memory: return &s.show_memory_locations;
    case Panel::History: return &s.show_undo_history;
    case Panel::Canvas: return Flag{};
  }
  return Flag{};
}

// The panels whose flags a window follows, in the order sync applies them.
std::span<const Panel> flagged(bool edit) {
  // The mix window takes the first three entries as its own list, so Clips and Midi must stay at
  // the end and a new panel shared by both windows must go before them, with the count raised.
  static constexpr Panel kEdit[] = {Panel::Tracks, Panel::Memory, Panel::History, Panel::Clips, Panel::Midi};
  return edit ? std::span<const Panel>(kEdit) : std::span<const Panel>(kEdit, 3);
}

// Whether the panels the layout holds differ from what the flags ask for (one walk of the
// layout); with `open` clear, only a panel shown whose flag is off counts.
bool flags_differ(const Workspace& ws, const UiState& state, bool edit, bool open = true) {
  // Indexed by the panel's enum value, so those values must stay below the size of kPanels.
  std::array<bool, std::size(kPanels)> present{};
  for (const Panel* p : ws.layout.panels()) present[static_cast<std::size_t>(*p)] = true;
  for (Panel p : flagged(edit)) {
    const bool shown = present[static_cast<std::size_t>(p)], flag = *flag_of(state, p);
    // With `open` clear, a panel whose flag is on but which is absent from the layout is no
    // difference, while one shown with its flag off still is. This matches what sync would change
    // for the same `open`.
    if (shown != flag && (open || shown)) return true;
  }
  return false;
}

bool holds_edit_only(const Workspace& ws) { return ws.layout.contains(Panel::Clips) || ws.layout.contains(Panel::Midi); }

// The pointer refers into `v` and lives no longer than it. A missing key and a non-object both
// give null, but a key holding JSON null gives a valid pointer; request_of relies on that to tell
// `"height": null` from no height.
const json::Value* member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// A value of another type reads as absent, so callers report both cases with the same text.
std::optional<std::string> string_member(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

template <class T>
std::expected<T, std::string> read_as(const json::Value& v) {
  auto r = json::from_value<T>(v);
  if (!r) return std::unexpected(r.error().to_string());
  return std::move(*r);
}

// `missing` is the error for an absent or non-string key; a string that names no panel gets
// parse_panel's own error instead.
std::expected<Panel, std::string> panel_of(const json::Value& p, std::string_view key, std::string_view missing) {
  const auto text = string_member(p, key);
  if (!text) return fail(missing);
  return parse_panel(*text);
}

std::expected<model::Rect, std::string> rect_of(const json::Value& p) {
  const json::Value* r = member(p, "rect");
  if (!r || !r->is_array() || r->size() != 4) return fail("rect must be [x,y,width,height]");
  model::Rect out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const json::Value& x = (*r)[i];
    // The type test must come first, because reading a non-number as double throws. The bound
    // applies to both signs: -1000000 passes and 1000000.5 is refused.
    if (!x.is_number() || !std::isfinite(x.get<double>()) || std::fabs(x.get<double>()) > kBound)
      return fail("rect values must be finite and bounded");
    out[i] = static_cast<float>(x.get<double>());
  }
  return out;
}

// What a "ui.dock" asks for: a library action, or showing a panel.
struct Request {
  // request_of fills exactly one of the two. command_for tests `open` first and dereferences
  // `action` without a check when it is empty, so a new branch must keep to this.
  std::optional<Action> action;
  std::optional<Panel> open;
};

std::expected<Request, std::string> request_of(const json::Value& p) {
  // A serialized action wins over "operation" and skips the field checks below. show sends the
  // dock area's own actions in this form.
  if (const json::Value* a = member(p, "action")) {
    auto action = read_as<Action>(*a);
    if (!action) return std::unexpected(action.error());
    return Request{std::move(*action), std::nullopt};
  }
  const auto op = string_member(p, "operation");
  if (!op) return fail("operation is required");
  // Handled before the panel is read, because a split is addressed by its path through the layout
  // and such a request carries no panel.
  if (*op == "resizeSplit") {
    const json::Value* path = member(p, "path");
    if (!path) return fail("path is required");
    auto bits = read_as<std::vector<bool>>(*path);
    if (!bits) return std::unexpected(bits.error());
    const json::Value* size = member(p, "size");
    if (!size) return fail("size is required");
    auto s = read_as<model::SplitSize>(*size);
    if (!s) return std::unexpected(s.error());
    return Request{Action::ResizeSplit{std::move(*bits), *s}, std::nullopt};
  }
  auto panel = panel_of(p, "panel", "panel is required");
  if (!panel) return std::unexpected(panel.error());
  // Opening is not a library action here; command_for carries it out with set_visible.
  if (*op == "open") return Request{std::nullopt, *panel};
  if (*op == "close") return Request{Action::Close{*panel}, std::nullopt};
  if (*op == "activate") return Request{Action::Activate{*panel}, std::nullopt};
  if (*op == "float" || *op == "moveFloating") {
    auto rect = rect_of(p);
    if (!rect) return std::unexpected(rect.error());
    if (*op == "float") return Request{Action::Float{*panel, *rect}, std::nullopt};
    return Request{Action::MoveFloating{*panel, *rect}, std::nullopt};
  }
  if (*op == "setStackOpen") {
    const json::Value* open = member(p, "open");
    if (!open || !open->is_boolean()) return fail("open must be a boolean");
    return Request{Action::SetStackOpen{*panel, open->get<bool>()}, std::nullopt};
  }
  if (*op == "resizeStack") {
    const json::Value* h = member(p, "height");
    if (!h) return fail("height is required");
    std::optional<float> height;
    // A null height is passed on as an empty optional, while leaving the key out was already
    // refused above.
    if (!h->is_null()) {
      if (!h->is_number() || !std::isfinite(h->get<double>()) || h->get<double>() < 0 || h->get<double>() > kBound)
        return fail("height must be finite and bounded");
      height = static_cast<float>(h->get<double>());
    }
    return Request{Action::ResizeStack{*panel, height}, std::nullopt};
  }
  if (*op == "move") {
    auto target = panel_of(p, "target", "target is required");
    if (!target) return std::unexpected(target.error());
    Zone zone = Zone::Center;
    if (const auto z = string_member(p, "zone")) {
      static constexpr std::pair<std::string_view, Zone> kZones[] = {
          {"center", Zone::Center}, {"left", Zone::Left}, {"right", Zone::Right}, {"top", Zone::Top}, {"bottom", Zone::Bottom}};
      const auto it = std::ranges::find(kZones, *z, &std::pair<std::string_view, Zone>::first);
      if (it == std::end(kZones)) return fail("zone must be center, left, right, top or bottom");
      zone = it->second;
    }
    // Three cases: no "before" places by zone, null gives a tab with no panel to precede, and a
    // panel ID gives a tab placed relative to that panel. As the zone defaults to center, "before"
    // can be sent without one; with "zone": "left" it is refused.
    const json::Value* before = member(p, "before");
    Placement<Panel> placement = Placement<Panel>::split(zone);
    if (before) {
      if (zone != Zone::Center) return fail("before only applies to a center move");
      if (before->is_null()) {
        placement = Placement<Panel>::tab();
      } else if (before->is_string()) {
        auto b = parse_panel(before->get<std::string>());
        if (!b) return std::unexpected(b.error());
        placement = Placement<Panel>::tab(*b);
      } else {
        return fail("before must be a panel ID or null");
      }
    }
    return Request{Action::Move{*panel, *target, std::move(placement)}, std::nullopt};
  }
  // Reached only once "panel" has parsed, so an unknown operation without a panel is answered with
  // "panel is required" instead of this list.
  return fail(kOperations);
}

// The style's colours, dark and light.
constexpr gui::Color32 hex(std::uint32_t rgba) {
  // Takes red, green, blue, alpha from the high byte down: 0x344660ff gives 0x34, 0x46, 0x60 and
  // alpha 0xff. The channels are passed as already multiplied by alpha, so a translucent colour
  // must be written that way.
  return gui::Color32::premultiplied(static_cast<std::uint8_t>(rgba >> 24), static_cast<std::uint8_t>(rgba >> 16),
                                     static_cast<std::uint8_t>(rgba >> 8), static_cast<std::uint8_t>(rgba));
}
const DockColors kDark{hex(0x0e0e0eff), hex(0x252526ff), hex(0x2c2c2dff), hex(0x344660ff),
                       hex(0xd6d6d6ff), hex(0x969698ff), hex(0x4084c4ff), hex(0x1e1e1eff)};
const DockColors kLight{hex(0x64676dff), hex(0xccced2ff), hex(0xd8dadeff), hex(0xaec4e2ff),
                        hex(0x18191cff), hex(0x44464cff), hex(0x3e74b4ff), hex(0xb8babeff)};

constexpr float kTabFont = 11.5f;
constexpr float kTabHeight = 26;
constexpr float kMinimumBody = 96;

// Key under which note_edit_view_needs leaves a height for show to read; both must use the same
// one.
const gui::Id kEditViewNeeds = gui::Id::make("zadoziv-edit-view-needs");

// The body of a panel whose window has not set one: its title, dimmed, on an empty body.
void empty_body(gui::Ui& ui, Panel p) {
  const gui::Rect r = ui.max_rect();
  ui.painter().text(r.min + gui::Vec2{8, 8}, {}, title(p), gui::FontId{13, gui::FontFamily::Proportional, {}},
                    ui.ctx().style().visuals.weak_text());
}

void draw_body(SoundApp& app, gui::Ui& ui, Panel p, bool mix) {
  const Seams& s = app.seams;
  // Draws the window's own body when its seam is set, otherwise the dimmed title.
  auto draw = [&](const Seams::Body& body) {
    if (body) body(app, ui);
    else empty_body(ui, p);
  };
  switch (p) {
    case Panel::Canvas:
      // The document view's background goes with the document view; until its window
      // sets one, the body is as empty as any other panel's.
      if (const Seams::Body& view = mix ? s.mix_content : s.edit_main_area) {
        ui.painter().rect_filled(ui.max_rect(), gui::Rounding{}, dock_colors(theme::LIGHT_THEME).document);
        view(app, ui);
      } else {
        empty_body(ui, p);
      }
      return;
    case Panel::Tracks: draw(s.tracks_panel); return;
    case Panel::Clips: draw(s.clip_list); return;
    case Panel::Midi:
      // Records the whole panel rectangle before minimum_body may move the content into a larger
      // scrolled area.
      ui.ctx().insert_data(gui::Id::make("zadoziv-midi-body"), ui.max_rect());
      minimum_body(ui, app, 420, 260, [&](gui::Ui& inner) {
        if (s.midi_editor) s.midi_editor(app, inner);
        else midi_editor::show(app, inner);
      });
      return;
    case Panel::Memory: draw(s.memory_locations); return;
    case Panel::History: draw(s.undo_history); return;
  }
}

}  // namespace

// The two windows need distinct ids: show keeps each one's checked workspace under its id, and
// cancel_replaced_workspace cancels a drag in one without touching the other.
gui::Id area_id(bool edit) { return gui::Id::make("zadoziv-docking").with_value(edit ? 1 : 0); }

const DockColors& dock_colors(bool light) { return light ? kLight : kDark; }

surface::DockStyle dock_style(const gui::Ui& ui, bool light) {
  const DockColors& c = dock_colors(light);
  surface::DockStyle s = surface::DockStyle::from_ui(ui);
  s.font = gui::FontId{kTabFont, gui::FontFamily::Proportional, {}};
  s.separator = gui::Stroke{1.0f, c.separator};
  s.tab_height = kTabHeight;
  s.stack_height = kMinimumBody;
  s.panel_fill = c.panel_fill;
  s.bar_fill = c.bar_fill;
  s.active_fill = c.active_fill;
  s.text_color = c.text;
  s.weak_text_color = c.weak_text;
  s.accent = c.accent;
  return s;
}

// Pushes the flags into the layout; with `open` clear it hides panels but never shows one. It
// stops at the first failure with earlier panels already changed, so callers run it on a copy or
// discard the result.
Status sync(Workspace& ws, const UiState& state, bool edit, bool open) {
  for (Panel p : flagged(edit))
    if (const bool flag = *flag_of(state, p); open || !flag)
      if (auto s = ws.set_visible(p, flag); !s) return s;
  return {};
}

// The reverse of sync: the layout decides the flags. For the mix window the Clips and MIDI flags
// are left alone.
void read_flags(const Workspace& ws, UiState& state, bool edit) {
  for (Panel p : flagged(edit)) *flag_of(state, p) = ws.layout.contains(p);
}

// False only for the mix window while mix_separate is set. Flags then cannot open panels there,
// and command_for does not write that window's layout back to them.
bool opens_by_flags(const UiState& state, bool edit) { return edit || !state.mix_separate; }

// All work is done on a copy, and state is written only after the last step that can fail, so an
// error leaves the workspace and flags as they were.
std::expected<json::Value, std::string> command_for(SoundApp& app, bool reset, const json::Value& params, bool edit) {
  const bool opens = opens_by_flags(app.state, edit);
  if (!edit)
    for (std::string_view key : {"panel", "target"})
      if (const auto name = string_member(params, key); name && (*name == "clips" || *name == "midi"))
        return fail(kBelongsToEdit);
  Workspace copy = stored(app.state, edit);
  if (reset) {
    // A reset restores the arrangement but not visibility: the flags are applied to the default,
    // so a panel whose flag is off stays hidden.
    copy = window_default(edit);
    if (auto s = sync(copy, app.state, edit, opens); !s) return std::unexpected(s.error());
  } else {
    if (!edit) {
      if (auto s = copy.validate(); !s) return std::unexpected(s.error());
      if (holds_edit_only(copy)) return fail(kBelongsToEdit);
    }
    // Flags changed since the last frame are applied before the request, so that it acts on the
    // layout they ask for. Validation follows because this step may have altered the copy.
    if (auto s = sync(copy, app.state, edit, opens); !s) return std::unexpected(s.error());
    if (auto s = copy.validate(); !s) return std::unexpected(s.error());
    auto request = request_of(params);
    if (!request) return std::unexpected(request.error());
    const Status applied = request->open ? copy.set_visible(*request->open, true) : copy.apply(*request->action);
    if (!applied) return std::unexpected(applied.error());
    if (!edit)
      if (auto s = copy.validate_mix(); !s) return std::unexpected(s.error());
  }
  // Without this the next frame would undo the command: closing Tracks with show_tracks_list still
  // on would make flags_differ true, and sync would show the panel again.
  if (opens) read_flags(copy, app.state, edit);
  json::Value result = json::Value::object();
  result["docking"] = json::to_value(copy);
  stored(app.state, edit) = std::move(copy);
  app.ui_changed = true;
  return result;
}

std::expected<json::Value, std::string> command(SoundApp& app, bool reset, const json::Value& params) {
  const bool edit = app.state.window == MainWindow::Edit;
  // A copy, not a reference, since command_for overwrites the stored workspace and the comparison
  // below needs the old one.
  const Workspace before = stored(app.state, edit);
  auto r = command_for(app, reset, params, edit);
  if (r) cancel_replaced_workspace(app, before, stored(app.state, edit), edit);
  return r;
}

Status arrange(SoundApp& app) {
  const bool edit = app.state.window == MainWindow::Edit;
  Workspace copy = stored(app.state, edit);
  if (auto s = copy.validate(); !s) return s;
  if (!edit && holds_edit_only(copy)) return fail(kBelongsToEdit);
  const auto windows = shell::floating_windows(copy.layout);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const auto& [panel, rect] = windows[i];
    // Cascades the floating windows by 28 in both directions and keeps their sizes: the first
    // lands at (32, 80), the third at (88, 136).
    const float step = 28.0f * static_cast<float>(i);
    if (auto s = copy.apply(Action::MoveFloating{panel, {32 + step, 80 + step, rect[2], rect[3]}}); !s) return s;
  }
  // Must run before the copy is stored, while the old workspace is still there to compare with.
  cancel_replaced_workspace(app, stored(app.state, edit), copy, edit);
  if (copy != stored(app.state, edit)) app.ui_changed = true;
  stored(app.state, edit) = std::move(copy);
  return {};
}

// Call this before `next` is assigned to app.state; afterwards both sides would be equal and no
// drag would be cancelled.
void cancel_replaced_state(SoundApp& app, const UiState& next) {
  cancel_replaced_workspace(app, app.state.docking, next.docking, true);
  cancel_replaced_workspace(app, app.state.mix_docking, next.mix_docking, false);
}

void cancel_replaced_workspace(SoundApp& app, const Workspace& before, const Workspace& now, bool edit) {
  // dock_gui is the context show last drew in and may be null before that. An unchanged workspace
  // keeps its drag.
  if (before == now || !app.dock_gui) return;
  if (surface::cancel_drag(*app.dock_gui, area_id(edit))) app.dock_gui->stop_dragging();
}

void note_edit_view_needs(gui::Context& ctx, float height) { ctx.insert_data(kEditViewNeeds, height); }

void minimum_body(gui::Ui& ui, SoundApp&, float min_width, float min_height,
                  const std::function<void(gui::Ui&)>& body) {
  const gui::Vec2 have = ui.available_size();
  if (have.x >= min_width && have.y >= min_height) {
    body(ui);
    return;
  }
  // Each side gets the larger of the space and the minimum: with 300 by 400 available and a
  // minimum of 420 by 260, the body is laid out at 420 by 400 and scrolls sideways.
  ui.scroll_both(ui.id().with("minimum-body"), {std::max(have.x, min_width), std::max(have.y, min_height)}, body);
}

void show(SoundApp& app, gui::Ui& ui, bool mix) {
  const bool edit = !mix;
  gui::Context& ctx = ui.ctx();
  app.dock_gui = &ctx;
  // The area draws from a copy: should a panel body throw, the stored workspace stays as
  // it was rather than being saved over by whatever the frame had reached; and a body
  // that replaces the stored workspace cannot pull the layout from under the area.
  Workspace ws = stored(app.state, edit);
  // A workspace checked once is not checked again every frame while it stays the same.
  const gui::Id checked = area_id(edit).with("checked");
  // Points into the context's storage, so it is not used after the insert below replaces that
  // entry. Only a workspace that passed validation is stored there.
  const Workspace* last = ctx.data<Workspace>(checked);
  Status ok = last && *last == ws ? Status{} : edit ? ws.validate() : ws.validate_mix();
  if (ok && (!last || !(*last == ws))) ctx.insert_data(checked, ws);
  const bool opens = opens_by_flags(app.state, edit);
  if (ok && flags_differ(ws, app.state, edit, opens)) ok = sync(ws, app.state, edit, opens);
  // The default takes the place of a workspace that fails. As it then differs from the stored one,
  // it is saved at the end of the frame.
  if (!ok) {
    app.state.status = "Panel layout could not be restored: " + ok.error();
    ws = window_default(edit);
    (void)sync(ws, app.state, edit, opens);
  }
  cancel_replaced_workspace(app, stored(app.state, edit), ws, edit);

  surface::DockStyle style = dock_style(ui, theme::LIGHT_THEME);
  surface::BodyContent<Panel> content([&](gui::Ui& body, const Panel& p) { draw_body(app, body, p, mix); });
  const surface::DockArea<Panel> area{area_id(edit), {}, std::nullopt};
  // In a window too short for the Edit window's panels at their least heights they share
  // the height in proportion to those; where that would leave the lanes less than one track
  // row under the rulers, the document view keeps that row instead, and a panel docked
  // above or below it (the MIDI editor) gives up what it takes of its least height; its
  // body scrolls.
  const float* noted = edit ? ctx.data<float>(kEditViewNeeds) : nullptr;
  std::optional<float> canvas_least;
  float spare = static_cast<float>(kBound);
  // Suppose the table's least is 200, `others` 286 and 120 is noted. At height 200 the
  // proportional share is 200 * 200 / 486, about 82, below 120, so the document view keeps 120.
  // The spare is 200 - 26 - 120 = 54, and the stack height drops from 96 to 54.
  if (noted) {
    const float height = ui.available_rect().height() - style.handle_width;
    const float others = panel_limits(Panel::Midi).min_height + style.tab_height;  // the tallest least height
    const float table = panel_limits(Panel::Canvas).min_height;
    const float needs = std::min(*noted, table);
    if (height < table + others && height * table / (table + others) < needs) {
      canvas_least = needs;
      spare = height - style.tab_height - needs;
      style.stack_height = std::clamp(spare, 0.0f, style.stack_height);  // the least body of any panel
    }
  }
  auto out = area.show_with_limits(
      ui, ws.layout, style, [](const Panel& p) { return std::string(title(p)); }, permissions,
      [&](const Panel& p) {
        PanelLimits l = panel_limits(p);
        // Limits are only ever lowered here. The spare can be negative in a very short window,
        // hence the floor of zero.
        if (canvas_least) l.min_height = std::min(l.min_height, p == Panel::Canvas ? *canvas_least : std::max(spare, 0.0f));
        return surface::SizeLimits{l.min_width, l.min_height, l.max_width, l.max_height};
      },
      content);

  // A panel body may have switched a flag while it was drawn. sync applies that to the layout,
  // then read_flags brings the flags back in line with whatever the layout accepted.
  if (opens && flags_differ(ws, app.state, edit)) {
    (void)sync(ws, app.state, edit);
    read_flags(ws, app.state, edit);
  }
  if (!(ws == stored(app.state, edit))) {
    stored(app.state, edit) = std::move(ws);
    app.ui_changed = true;
  }

  // Runs after the workspace is stored, because command_for starts from the stored one. Passing
  // `edit` keeps the action on the window being drawn, whichever is the main one. A refused action
  // sets the status and the next is still tried.
  for (const Action& action : out.actions) {
    json::Value params = json::Value::object();
    params["action"] = json::to_value(action);
    if (auto r = command_for(app, false, params, edit); !r)
      app.state.status = "Panel move was not applied: " + r.error();
  }
}

}  // namespace zadoziv::docking
