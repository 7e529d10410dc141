// Areas, the Ui with its widgets, and the painter.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

#include "gui/impl.hpp"

namespace zadoziv::gui {

namespace {

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

std::string window_name(std::string_view prefix, Id id) {
  char buf[48];
  ImFormatString(buf, sizeof buf, "##%.*s%016llx", static_cast<int>(prefix.size()), prefix.data(),
                 static_cast<unsigned long long>(id.value()));
  return buf;
}

// Null-terminated copy of a view for the toolkit's C strings.
struct CStr {
  explicit CStr(std::string_view s) : s_(s) {}
  const char* c() const { return s_.c_str(); }
  std::string s_;
};

std::string label_with_id(std::string_view text, Id id) {
  std::string s(text);
  char buf[24];
  ImFormatString(buf, sizeof buf, "##%llx", static_cast<unsigned long long>(id.value()));
  s += buf;
  return s;
}

Rect window_content_rect() {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  return from_im(w->ContentRegionRect.GetWidth() > 0 ? w->ContentRegionRect : w->InnerRect);
}

Rect window_clip_rect() { return from_im(ImGui::GetCurrentWindow()->ClipRect); }

// The outline of the button just drawn, when the look gives buttons at rest one (a face
// that alone would hardly differ from the window's): the state's own outline, else the
// one at rest.
void outline_button(const Visuals& v) {
  if (v.inactive.bg_stroke.width <= 0) return;
  const WidgetVisuals& state = ImGui::IsItemActive() ? v.active : ImGui::IsItemHovered() ? v.hovered : v.inactive;
  const Stroke s = state.bg_stroke.width > 0 ? state.bg_stroke : v.inactive.bg_stroke;
  ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), im(s.color),
                                      v.inactive.rounding.nw, 0, s.width);
}

}  // namespace

// ---------------------------------------------------------------------------
// Areas.

void Context::central_panel(const std::function<void(Ui&)>& fn) {
  Impl& d = *impl_;
  const Rect r = d.available;
  ImGui::SetNextWindowPos(im(r.min));
  ImGui::SetNextWindowSize(im(r.size()));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, im4(d.style.visuals.panel_fill));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::Begin("##central", nullptr, kPanelFlags | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
  Ui ui(this, Id::make("central"), window_content_rect(), window_clip_rect(), 0);
  fn(ui);
  ImGui::End();
}

void Context::side_panel(Side side, Id id, float size, const std::function<void(Ui&)>& fn, std::optional<Color32> fill) {
  side_panel(side, id, size, vec(ImGui::GetStyle().WindowPadding), fn, fill);
}

void Context::side_panel(Side side, Id id, float size, Vec2 margin, const std::function<void(Ui&)>& fn,
                         std::optional<Color32> fill) {
  Impl& d = *impl_;
  Rect& a = d.available;
  Rect r = a;
  switch (side) {
    case Side::Left: r.max.x = std::min(a.max.x, a.min.x + size), a.min.x = r.max.x; break;
    case Side::Right: r.min.x = std::max(a.min.x, a.max.x - size), a.max.x = r.min.x; break;
    case Side::Top: r.max.y = std::min(a.max.y, a.min.y + size), a.min.y = r.max.y; break;
    case Side::Bottom: r.min.y = std::max(a.min.y, a.max.y - size), a.max.y = r.min.y; break;
  }
  ImGui::SetNextWindowPos(im(r.min));
  ImGui::SetNextWindowSize(im(r.size()));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, im4(fill.value_or(d.style.visuals.panel_fill)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, im(margin));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));  // a thin strip keeps its size
  ImGui::Begin(window_name("side", id).c_str(), nullptr, kPanelFlags | ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleVar(4);
  ImGui::PopStyleColor();
  Ui ui(this, id, window_content_rect(), window_clip_rect(), 0);
  fn(ui);
  ImGui::End();
}

void Context::area(Id id, Vec2 pos, const std::function<void(Ui&)>& fn, bool interactable, std::optional<Vec2> size) {
  ImGui::SetNextWindowPos(im(pos));
  ImGuiWindowFlags f = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                       ImGuiWindowFlags_NoFocusOnAppearing;
  // A given size holds from the first frame; a fitted one follows the contents a frame later.
  if (size) ImGui::SetNextWindowSize(im(*size));
  else f |= ImGuiWindowFlags_AlwaysAutoResize;
  if (!interactable) f |= ImGuiWindowFlags_NoInputs;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);  // no frame: the contents reach the edges
  ImGui::Begin(window_name("area", id).c_str(), nullptr, f);
  ImGui::PopStyleVar(2);
  Ui ui(this, id, {vec(ImGui::GetCursorScreenPos()), vec(ImGui::GetCursorScreenPos()) + screen_rect().size()},
        window_clip_rect(), ++impl_->layer);
  fn(ui);
  ImGui::End();
}

void Context::move_to_top(Id area) {
  if (ImGuiWindow* w = ImGui::FindWindowByName(window_name("area", area).c_str())) ImGui::BringWindowToDisplayFront(w);
}

void Context::movable_area(Id area) {
  if (impl_->layout.on) impl_->layout.movable.insert(ImHashStr(window_name("area", area).c_str()));
}

std::optional<std::size_t> Context::area_order(Id area) const {
  ImGuiContext& g = *impl_->tk;
  const ImGuiID wid = ImHashStr(window_name("area", area).c_str());
  for (int i = 0; i < g.Windows.Size; ++i)
    if (g.Windows[i]->ID == wid && g.Windows[i]->WasActive) return static_cast<std::size_t>(i);
  return std::nullopt;
}

namespace {
// What a window with a title bar in this font adds around its content: its padding on
// every side and the title bar above.
Vec2 decoration_of(const ImFont* title) {
  const ImGuiStyle& st = ImGui::GetStyle();
  const float font = (title ? title : ImGui::GetFont())->FontSize * ImGui::GetIO().FontGlobalScale;
  return {2 * st.WindowPadding.x, 2 * st.WindowPadding.y + font + 2 * st.FramePadding.y};
}
// The window size whose content is `content` large; an axis of 0 stays 0 (fitted).
ImVec2 outer_size(Vec2 content, const ImFont* title) {
  const Vec2 f = decoration_of(title);
  return {content.x > 0 ? content.x + f.x : 0.0f, content.y > 0 ? content.y + f.y : 0.0f};
}
}  // namespace

Vec2 Context::window_decoration() const { return decoration_of(nullptr); }

bool Context::window(std::string_view title, bool* open, std::optional<Vec2> default_size, const std::function<void(Ui&)>& fn) {
  WindowLook look;
  look.default_size = default_size;
  return window_with(title, open, look, fn);
}

bool Context::window_with(std::string_view title, bool* open, const WindowLook& look,
                          const std::function<void(Ui&)>& fn) {
  if (open && !*open) return false;
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoSavedSettings;
  // A window the user cannot resize fits its contents every frame.
  if (!look.resizable) flags |= ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize;
  if (!look.collapsible) flags |= ImGuiWindowFlags_NoCollapse;
  ImFont* body_font = ImGui::GetFont();
  const ImFont* title_font = look.title_font ? impl_->font(*look.title_font) : nullptr;
  const CStr t(title);
  bool placed_unknown = false;  // an anchored window placed before its size is known
  if (look.anchor) {
    flags |= ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
             ImGuiWindowFlags_AlwaysAutoResize;
    placed_unknown = !impl_->place_inside(t.c(), floating_room(), *look.anchor, look.pivot);
  } else {
    if (look.default_size && look.resizable)
      ImGui::SetNextWindowSize(outer_size(*look.default_size, title_font), ImGuiCond_FirstUseEver);
    else if (!look.resizable) {
      // As large as its contents, no larger than the room (the rest scrolls), and at
      // least its first size where the room has it.
      const Vec2 room = window_room().size();
      const ImVec2 least = look.default_size ? outer_size(*look.default_size, title_font) : ImVec2(0, 0);
      limit_next_window(ImVec2(std::min(least.x, room.x), std::min(least.y, room.y)), im(room));
    }
    std::optional<Vec2> first_size;
    if (look.default_size && look.resizable && look.default_size->x > 0 && look.default_size->y > 0)
      first_size = vec(outer_size(*look.default_size, title_font));
    impl_->place_next_window(t.c(), look.default_pos, first_size);
  }
  // The title bar takes the font in force at Begin; the body goes back to the one before.
  if (look.title_font) ImGui::PushFont(impl_->font(*look.title_font));
  if (look.modal) {
    // A modal popup with the window's title bar, over an undimmed rest; it shows only
    // when no other modal did in this frame (and then nothing is to end).
    ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0);
    if (!impl_->begin_modal(t.c(), title, open, flags)) {
      ImGui::GetCurrentContext()->NextWindowData.ClearFlags();
      if (look.title_font) ImGui::PopFont();
      return false;
    }
  }
  const bool shown = look.modal || ImGui::Begin(t.c(), open, flags);
  if (placed_unknown) request_repaint();  // placed inside by its size from the next frame on
  if (!look.anchor) impl_->keep_on_screen();
  if (impl_->layout.on && look.default_size && look.resizable && !look.anchor && !look.scrolls)
    impl_->check_default_size(outer_size(*look.default_size, title_font));
  if (look.title_font) ImGui::PushFont(body_font);
  if (shown) {
    Ui ui(this, Id::make(title), window_content_rect(), window_clip_rect(), ++impl_->layer);
    fn(ui);
  }
  if (look.title_font) ImGui::PopFont();
  if (look.modal) ImGui::EndPopup();
  else ImGui::End();
  if (look.title_font) ImGui::PopFont();
  return shown;
}

bool Context::modal(Id id, const std::function<void(Ui&)>& fn) {
  const std::string name = window_name("modal", id);
  ImGui::SetNextWindowPos(im(screen_rect().center()), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (!impl_->begin_modal(name, name, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar)) {
    ImGui::GetCurrentContext()->NextWindowData.ClearFlags();
    return false;
  }
  Ui ui(this, id, window_content_rect(), window_clip_rect(), ++impl_->layer);
  fn(ui);
  ImGui::EndPopup();
  return true;
}

Painter Context::layer_painter(std::string_view layer_name) {
  return Painter(this, ImGui::GetForegroundDrawList(), 1000 + std::hash<std::string_view>{}(layer_name) % 1000,
                 screen_rect());
}

// ---------------------------------------------------------------------------
// Ui basics.

Painter Ui::painter() const { return Painter(ctx_, ImGui::GetWindowDrawList(), layer_, clip_); }
Rect Ui::window_rect() const {
  const ImGuiWindow* w = ImGui::GetCurrentWindow();
  return {vec(w->Pos), {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}};
}
Vec2 Ui::cursor() const {
  // In a row, the next widget goes beside the last one (the toolkit's cursor already stands
  // at the start of the next line).
  if (row_ && !first_in_row_) {
    const ImGuiWindow* w = ImGui::GetCurrentWindow();
    return {w->DC.CursorPosPrevLine.x + ImGui::GetStyle().ItemSpacing.x, w->DC.CursorPosPrevLine.y};
  }
  return vec(ImGui::GetCursorScreenPos());
}
Rect Ui::available_rect() const {
  // A window that fits its contents has no height of its own to give: what is asked for
  // is had, as far as the screen goes.
  if (fitted()) return {cursor(), {max_rect_.max.x, std::max(max_rect_.max.y, ctx_->screen_rect().max.y)}};
  return {cursor(), max_rect_.max};
}
Vec2 Ui::available_size() const { return available_rect().size(); }

Id Ui::auto_id(std::string_view text) { return id_.with(text); }

Response Ui::record_widget(const Response& r, std::string_view kind, std::string_view text) {
  Context::Impl& d = ctx_->impl();
  if (d.options.record) d.out.widgets.emplace_back(r, std::string(kind));
  if (d.layout.on) d.check_widget(r, text.empty() ? kind : text, !text.empty());
  return r;
}

bool Ui::fitted() { return (ImGui::GetCurrentWindow()->Flags & ImGuiWindowFlags_AlwaysAutoResize) != 0; }

float Ui::wrap_edge() const {
  if (!fitted()) return max_rect_.max.x;
  // A window that fits its contents grows no wider than the main window holds (a modal
  // keeps a margin clear of its edges): a row wraps there at the latest.
  const float room = max_rect_.min.x + std::max(ImGui::GetIO().DisplaySize.x - 2 * (kModalMargin + ImGui::GetStyle().WindowPadding.x), 1.0f);
  if (wide_wrap_) return room;
  return std::min(std::max(max_rect_.max.x, max_rect_.min.x + 35.0f * ImGui::GetFontSize()), room);
}

Response Ui::interact(Rect r, Id id, Sense sense) {
  Context::Impl& d = ctx_->impl();
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiID iid = imid(id);
  Response resp;
  resp.id = id;
  resp.rect = r;
  resp.sense = sense;
  resp.enabled = enabled_;
  const ImRect bb = to_im(r);
  ImGui::ItemAdd(bb, iid);
  if (d.outside_modal()) {
    // Under a modal that holds the input nothing is hovered, pressed or dragged; a press
    // held from before ends with its release (a drag stops).
    if (d.held == id && d.released[0]) {
      resp.drag_stopped = d.dragging == id;
      if (resp.drag_stopped) d.dragging.reset();
      d.held.reset();
    }
    if (d.held_secondary == id && d.released[1]) d.held_secondary.reset();
    return record_widget(resp, "interact");
  }
  const bool visible_pointer = d.pointer && clip_.contains(*d.pointer);
  if (!enabled_) {
    resp.hovered = visible_pointer && ImGui::ItemHoverable(bb, iid);
    return record_widget(resp, "interact");
  }
  resp.hovered = visible_pointer && ImGui::ItemHoverable(bb, iid);
  if (sense.click || sense.drag) {
    // Presses, holds, clicks and drags are tracked here; the toolkit only learns that
    // the widget holds the pointer, so that nothing under it reacts. A press and release
    // that did not become a drag are a click however long the press lasted; the times
    // are those at which the events arrived, not those of the frames that took them.
    if (resp.hovered && d.pressed[0]) {
      d.held = id;
      d.press_pos = *d.pointer;
      d.long_touch_done = false;
      const bool again = d.last_click_id == id && d.press_at[0] - d.last_click_time <= kDoubleClickTime &&
                         (*d.pointer - d.last_click_pos).length() <= 6;
      d.double_pending = again;
      ImGui::SetActiveID(iid, g.CurrentWindow);
    }
    if (resp.hovered && d.pressed[1]) d.held_secondary = id;
    const bool primary_held = d.held == id && d.down[0];
    if (primary_held) {
      ImGui::KeepAliveID(iid);
      resp.press_origin = d.press_pos;
    }
    if (sense.drag && primary_held && d.dragging != id && d.pointer && (*d.pointer - d.press_pos).length() > kDragThreshold) {
      d.dragging = id;
      resp.drag_started = true;
    }
    if (sense.drag && primary_held && d.dragging == id) {
      resp.dragged = true;
      resp.drag_delta = d.pointer_delta;
    }
    if (d.held == id && d.released[0]) {
      if (d.dragging == id) {
        resp.drag_stopped = true;
        d.dragging.reset();
      } else if (sense.click && resp.hovered) {
        resp.clicked = true;
        resp.double_clicked = d.double_pending;
        d.last_click_id = resp.double_clicked ? std::optional<Id>() : std::optional<Id>(id);
        d.last_click_time = d.release_at[0];
        d.last_click_pos = d.press_pos;
      }
      if (g.ActiveId == iid) ImGui::ClearActiveID();
      d.held.reset();
    }
    if (d.held_secondary == id && d.released[1]) {
      resp.secondary_clicked = sense.click && resp.hovered;
      d.held_secondary.reset();
    }
    // A long touch: a finger (never a mouse) held still on the widget for half a second.
    if (primary_held && d.press_by_touch && d.touch && !d.touch->moved && !d.long_touch_done && d.dragging != id) {
      const double waited = d.time - d.touch->since;
      if (waited >= kLongTouchTime) {
        resp.long_touched = true;
        d.long_touch_done = true;
      } else {
        ctx_->request_repaint_after(kLongTouchTime - waited);
      }
    }
    if (sense.click && ctx_->take_access_click(id)) resp.clicked = true;
  }
  if (sense.focusable) {
    // Keyboard focus comes from the keyboard (Tab, the arrows, a request), never from a
    // click: a clicked button leaves Space and Enter to the shortcuts.
    d.focusables.emplace_back(id, r);
    resp.has_focus = d.focus == id;
    resp.gained_focus = resp.has_focus && d.focus_before != id;
    resp.lost_focus = !resp.has_focus && d.focus_before == id;
    // Enter or Space on the focused widget clicks it.
    if (resp.has_focus && sense.click && !ctx_->wants_keyboard_input() &&
        (ctx_->consume_key({}, Key::Enter) || ctx_->consume_key({}, Key::Space)))
      resp.clicked = true;
  }
  return record_widget(resp, "interact");
}

std::optional<WheelInput> Ui::wheel(Rect r, Id id) { return ctx_->impl().claim_wheel(id, r.intersect(clip_)); }

Response Ui::allocate(Vec2 size, Sense sense, Id id) {
  before_widget();
  const Vec2 at = vec(ImGui::GetCursorScreenPos());
  ImGui::ItemSize(im(size));
  return interact(Rect::from_min_size(at, size), id, sense);
}

Rect Ui::allocate_space(Vec2 size) {
  before_widget();
  const Vec2 at = vec(ImGui::GetCursorScreenPos());
  ImGui::ItemSize(im(size));
  return Rect::from_min_size(at, size);
}

Response Ui::sense_last(Id id, Sense sense) {
  const Rect r{vec(ImGui::GetItemRectMin()), vec(ImGui::GetItemRectMax())};
  ImGui::SetItemAllowOverlap();
  return interact(r, id, sense);
}

void Ui::allow_overlap() { ImGui::SetItemAllowOverlap(); }

void Ui::child(Id id, Rect r, const std::function<void(Ui&)>& fn) {
  if (!r.is_positive()) return;
  ImGui::SetCursorScreenPos(im(r.min));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild(imid(id), im(r.size()), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleVar();
  Ui ui(ctx_, id, r, r.intersect(clip_), layer_);
  ui.enabled_ = enabled_;
  fn(ui);
  ImGui::EndChild();
}

void Ui::horizontal(const std::function<void(Ui&)>& fn) {
  ImGui::BeginGroup();
  Ui row = *this;
  row.row_ = true;
  row.first_in_row_ = true;
  fn(row);
  ImGui::EndGroup();
}

void Ui::wrapping_row(const std::function<void(Ui&)>& fn) {
  ImGui::BeginGroup();
  Ui row = *this;
  row.wrap_ = true;
  row.row_ = false;
  row.first_in_row_ = true;
  fn(row);
  ImGui::EndGroup();
}

void Ui::sentence_row(const std::function<void(Ui&)>& fn) {
  Ui row = *this;
  row.wide_wrap_ = true;
  row.wrapping_row(fn);
}

void Ui::next_width(float width) { ImGui::SetNextItemWidth(width); }

void Ui::keyed(std::uint64_t key, const std::function<void(Ui&)>& fn) {
  Ui inner = *this;
  inner.id_ = id_.with_value(key);
  fn(inner);
  first_in_row_ = inner.first_in_row_;
}

void Ui::add_space(float amount) { ImGui::Dummy(ImVec2(amount, amount)); }

void Ui::indent(const std::function<void(Ui&)>& fn) {
  ImGui::Indent();
  fn(*this);
  ImGui::Unindent();
}

void Ui::before_widget(float width) {
  if (grid_) ImGui::TableNextColumn();
  if (fill_) ImGui::SetNextItemWidth(-FLT_MIN);
  if (wrap_) {
    // A field or list whose width was set beforehand wraps by that width.
    if (const ImGuiNextItemData& next = ImGui::GetCurrentContext()->NextItemData;
        width <= 0 && (next.Flags & ImGuiNextItemDataFlags_HasWidth) && next.Width > 0)
      width = next.Width;
    if (!first_in_row_) {
      const float spacing = ImGui::GetStyle().ItemSpacing.x;
      if (ImGui::GetItemRectMax().x + spacing + width <= wrap_edge()) ImGui::SameLine();
    }
    first_in_row_ = false;
  }
  if (row_) {
    if (!first_in_row_) ImGui::SameLine();
    first_in_row_ = false;
  }
}

// Fills a response from the toolkit's last item.
Response Ui::item_response(Id id, Sense sense, bool pressed, bool changed) {
  Context::Impl& d = ctx_->impl();
  Response r;
  r.id = id;
  r.sense = sense;
  r.enabled = enabled_;
  r.rect = {vec(ImGui::GetItemRectMin()), vec(ImGui::GetItemRectMax())};
  r.hovered = ImGui::IsItemHovered();
  r.clicked = pressed;
  r.secondary_clicked = r.hovered && d.released[1];
  r.double_clicked = r.hovered && ImGui::IsMouseDoubleClicked(0);
  r.changed = changed;
  r.has_focus = ImGui::IsItemActive() || ImGui::IsItemFocused();
  r.gained_focus = ImGui::IsItemActivated();
  r.lost_focus = ImGui::IsItemDeactivated();
  if (ImGui::IsItemActive() && ImGui::IsMouseDown(0)) r.press_origin = vec(ImGui::GetIO().MouseClickedPos[0]);
  return r;
}

// ---------------------------------------------------------------------------
// Widgets.

void Ui::label(std::string_view text) {
  const std::string t = ctx_->impl().shown(text, ImGui::GetFont());
  before_widget(ImGui::CalcTextSize(t.data(), t.data() + t.size()).x);
  ImGui::TextUnformatted(t.data(), t.data() + t.size());
  record_widget(item_response(auto_id(text), Sense::hover(), false, false), "label", text);
}

void Ui::label_wrapped(std::string_view text, std::optional<Color32> color) {
  const std::string t = ctx_->impl().shown(text, ImGui::GetFont());
  before_widget();
  if (color) ImGui::PushStyleColor(ImGuiCol_Text, im4(*color));
  ImGui::PushTextWrapPos(wrap_edge() - ImGui::GetWindowPos().x);
  ImGui::TextUnformatted(t.data(), t.data() + t.size());
  ImGui::PopTextWrapPos();
  if (color) ImGui::PopStyleColor();
  record_widget(item_response(auto_id(text), Sense::hover(), false, false), "label", text);
}

void Ui::text(std::string_view text, FontId font, std::optional<Color32> color) {
  const FontScope in(ctx_->impl(), font);
  if (color) ImGui::PushStyleColor(ImGuiCol_Text, im4(*color));
  label(text);
  if (color) ImGui::PopStyleColor();
}

Response Ui::hyperlink(std::string_view text, std::string_view url) {
  const std::string t = ctx_->impl().shown(text, ImGui::GetFont());
  const ImVec2 size = ImGui::CalcTextSize(t.data(), t.data() + t.size());
  before_widget(size.x);
  const Id id = auto_id(text).with(url);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::PushOverrideID(imid(id));
  const bool pressed = ImGui::InvisibleButton("##link", ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
  ImGui::PopID();
  const bool hovered = ImGui::IsItemHovered();
  const Color32 c = ctx_->style().visuals.hyperlink_color;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddText(at, ImGui::GetColorU32(im4(c)), t.data(), t.data() + t.size());
  if (hovered) {
    dl->AddLine(ImVec2(at.x, at.y + size.y - 1), ImVec2(at.x + size.x, at.y + size.y - 1), ImGui::GetColorU32(im4(c)));
    ctx_->set_cursor(CursorIcon::PointingHand);
  }
  if (pressed) ctx_->open_url(std::string(url));
  Response r = item_response(id, Sense::clicking(), pressed, false);
  if (ctx_->impl().options.record) ctx_->access_node({id, std::string(text)});
  return record_widget(r, "hyperlink", text);
}

void Ui::colored_label(Color32 color, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, im4(color));
  label(text);
  ImGui::PopStyleColor();
}

void Ui::weak_label(std::string_view text) { colored_label(ctx_->style().visuals.weak_text(), text); }

void Ui::heading(std::string_view text) {
  before_widget();
  {
    const FontScope in(ctx_->impl(), {20, FontFamily::Proportional, {}});
    const std::string t = ctx_->impl().shown(text, in.font());
    ImGui::TextUnformatted(t.data(), t.data() + t.size());
  }
  record_widget(item_response(auto_id(text), Sense::hover(), false, false), "heading", text);
}

void Ui::separator() {
  ImGui::Separator();
}

Response Ui::button(std::string_view text) {
  const Id id = auto_id(text);
  const std::string t = ctx_->impl().shown(text, ImGui::GetFont());
  before_widget(ImGui::CalcTextSize(t.data(), t.data() + t.size(), true).x + 2 * ImGui::GetStyle().FramePadding.x);
  if (!enabled_) ImGui::BeginDisabled();
  // The toolkit's id of the button: its label under the facade's id.
  ImGui::PushOverrideID(imid(id));
  const bool pressed = ImGui::ButtonEx(t.c_str(), ImVec2(0, 0), ImGuiButtonFlags_None);
  outline_button(ctx_->style().visuals);
  ImGui::PopID();
  if (!enabled_) ImGui::EndDisabled();
  Response r = item_response(id, Sense::clicking(), pressed, false);
  if (ctx_->impl().options.record) ctx_->access_node({id, std::string(text)});
  return record_widget(r, "button", text);
}

Response Ui::button_filled(std::string_view text, Color32 fill) {
  // The fill stays while the button is pointed at or held: a lighter shade of it, and a
  // darker one while pressed.
  ImGui::PushStyleColor(ImGuiCol_Button, im4(fill));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, im4(fill.mix(Color32::rgb(255, 255, 255), 0.12)));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, im4(fill.multiply_rgb(0.85)));
  Response r = button(text);
  ImGui::PopStyleColor(3);
  return r;
}

Response Ui::button_colored(std::string_view text, Color32 fill, Color32 text_color) {
  ImGui::PushStyleColor(ImGuiCol_Text, im4(text_color));
  Response r = button_filled(text, fill);
  ImGui::PopStyleColor();
  return r;
}

Response Ui::button_in(std::string_view text, FontId font) {
  const FontScope in(ctx_->impl(), font);
  return button(text);
}

Response Ui::small_button(std::string_view text) {
  before_widget();
  const Id id = auto_id(text);
  const bool pressed = ImGui::SmallButton(label_with_id(ctx_->impl().shown(text, ImGui::GetFont()), id).c_str());
  outline_button(ctx_->style().visuals);
  return record_widget(item_response(id, Sense::clicking(), pressed, false), "button", text);
}

Response Ui::checkbox(bool& value, std::string_view text) {
  before_widget();
  const Id id = auto_id(text);
  if (!enabled_) ImGui::BeginDisabled();
  const bool changed = ImGui::Checkbox(label_with_id(ctx_->impl().shown(text, ImGui::GetFont()), id).c_str(), &value);
  if (!enabled_) ImGui::EndDisabled();
  Response r = item_response(id, Sense::clicking(), changed, changed);
  if (ctx_->impl().options.record) ctx_->access_node({id, std::string(text), Orientation::None, {}, {}, {}, {}, value});
  return record_widget(r, "checkbox", text);
}

Response Ui::radio(bool selected, std::string_view text) {
  before_widget();
  const Id id = auto_id(text);
  const bool pressed = ImGui::RadioButton(label_with_id(ctx_->impl().shown(text, ImGui::GetFont()), id).c_str(), selected);
  return record_widget(item_response(id, Sense::clicking(), pressed, false), "radio", text);
}

Response Ui::selectable(bool selected, std::string_view text) {
  const std::string shown = ctx_->impl().shown(text, ImGui::GetFont());
  const float width = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size(), true).x;
  before_widget(width);
  const Id id = auto_id(text);
  // In a row a selectable is as wide as its text; on its own it spans the line.
  const ImVec2 size(row_ || wrap_ ? width : 0.0f, 0.0f);
  const bool pressed = ImGui::Selectable(label_with_id(shown, id).c_str(), selected, ImGuiSelectableFlags_None, size);
  if (ctx_->impl().options.record) ctx_->access_node({id, std::string(text), Orientation::None, {}, {}, {}, {}, selected});
  return record_widget(item_response(id, Sense::clicking(), pressed, false), "selectable", text);
}

int field_callback(ImGuiInputTextCallbackData* data) {
  auto* f = static_cast<FieldText*>(data->UserData);
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    f->text->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = f->text->data();
  } else if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) {
    if (!f->single_line) return 0;
    // Only the field being edited filters characters: its length is the toolkit's edit
    // state's. A typed character is inserted before the next is weighed; a paste's are
    // all weighed first, so those let in count until the length moves.
    const int length = GImGui->InputTextState.CurLenA;
    if (length != f->seen_length) f->seen_length = length, f->let_in = 0;
    const unsigned c = data->EventChar;
    const std::size_t bytes = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (static_cast<std::size_t>(length) + f->let_in + bytes > kLineFieldLimit) return 1;
    f->let_in += bytes;
  } else if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways && f->to_end) {
    data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
    f->to_end = false;
  }
  return 0;
}

Response Ui::text_edit(std::string& text, Id id, float width) {
  before_widget(std::max(width, 0.0f));
  Context::Impl& d = ctx_->impl();
  if (d.focus_request_text == id) {
    ImGui::SetKeyboardFocusHere();
    d.focus_request_text.reset();
  }
  if (width > 0) ImGui::SetNextItemWidth(width);
  const bool had_text = !text.empty();  // before the toolkit's own Escape puts back what it began with
  FieldText field{&text};
  bool changed = ImGui::InputText(label_with_id("", id).c_str(), text.data(), text.capacity() + 1, kFieldFlags,
                                  field_callback, &field);
  Response r = item_response(id, Sense::click_and_drag(), false, changed);
  r.has_focus = ImGui::IsItemActive();
  if (d.empty_field_on_escape(text, had_text)) {
    r.changed = true;
    if (r.has_focus || r.lost_focus) d.focus_request_text = id;  // the keyboard stays
  }
  if (r.has_focus) d.focus = id;
  else if (d.focus == id) d.focus.reset();
  if (r.has_focus && d.select_all_request) {
    // Another field taking the keyboard drops the request; this one's text is selected.
    if (*d.select_all_request == id)
      if (ImGuiInputTextState* st = ImGui::GetInputTextState(ImGui::GetItemID())) st->SelectAll();
    d.select_all_request.reset();
  }
  if (d.options.record) ctx_->access_node({id, text});
  return record_widget(r, "text_edit");
}

Response Ui::text_edit_multiline(std::string& text, Id id, Vec2 size) {
  before_widget();
  FieldText field{&text, false};
  const bool changed = ImGui::InputTextMultiline(label_with_id("", id).c_str(), text.data(), text.capacity() + 1, im(size),
                                                 ImGuiInputTextFlags_CallbackResize, field_callback, &field);
  Response r = item_response(id, Sense::click_and_drag(), false, changed);
  r.has_focus = ImGui::IsItemActive();
  return record_widget(r, "text_edit");
}


Response Ui::slider(float& value, float min, float max, std::string_view text) {
  before_widget();
  const Id id = auto_id(text);
  const float step = (max - min) / 100;
  bool changed = apply_access(*ctx_, id, value, min, max, step);
  changed |= ImGui::SliderFloat(label_with_id(ctx_->impl().shown(text, ImGui::GetFont()), id).c_str(), &value, min, max);
  Response r = item_response(id, Sense::click_and_drag(), false, changed);
  if (ctx_->impl().options.record)
    ctx_->access_node({id, std::string(text), Orientation::Horizontal, value, min, max, step, {}});
  return record_widget(r, "slider", text);
}

Response Ui::slider_stepped(float& value, float min, float max, float step, std::string_view shown, Id id) {
  before_widget();
  bool changed = apply_access(*ctx_, id, value, min, max, step);
  std::string format;  // the shown text, its percent signs doubled for the toolkit
  for (char c : shown) format += c == '%' ? std::string("%%") : std::string(1, c);
  ImGui::PushOverrideID(imid(id));
  if (ImGui::SliderFloat("##slider", &value, min, max, format.c_str())) {
    if (step > 0) value = std::clamp(min + std::round((value - min) / step) * step, min, max);
    changed = true;
  }
  ImGui::PopID();
  Response r = item_response(id, Sense::click_and_drag(), false, changed);
  if (ctx_->impl().options.record)
    ctx_->access_node({id, std::string(shown), Orientation::Horizontal, value, min, max, step, {}});
  return record_widget(r, "slider", shown);
}

Response Ui::slider_bare(float& value, float min, float max, Id id, bool logarithmic, float step, float width) {
  before_widget();
  bool changed = apply_access(*ctx_, id, value, min, max, step > 0 ? step : (max - min) / 100);
  ImGuiSliderFlags flags = ImGuiSliderFlags_NoRoundToFormat;
  if (logarithmic && min > 0) flags |= ImGuiSliderFlags_Logarithmic;
  ImGui::PushOverrideID(imid(id));
  ImGui::SetNextItemWidth(width > 0 ? width : ImGui::GetContentRegionAvail().x);
  if (ImGui::SliderFloat("##slider", &value, min, max, "", flags)) {
    if (step > 0) value = std::clamp(min + std::round((value - min) / step) * step, min, max);
    changed = true;
  }
  ImGui::PopID();
  Response r = item_response(id, Sense::click_and_drag(), false, changed);
  if (ctx_->impl().options.record)
    ctx_->access_node({id, {}, Orientation::Horizontal, value, min, max, step > 0 ? std::optional<double>(step) : std::nullopt, {}});
  return record_widget(r, "slider");
}

Response Ui::slider_int(int& value, int min, int max, std::string_view text) {
  before_widget();
  const Id id = auto_id(text);
  bool changed = apply_access(*ctx_, id, value, min, max, 1);
  changed |= ImGui::SliderInt(label_with_id(ctx_->impl().shown(text, ImGui::GetFont()), id).c_str(), &value, min, max);
  Response r = item_response(id, Sense::click_and_drag(), false, changed);
  if (ctx_->impl().options.record)
    ctx_->access_node({id, std::string(text), Orientation::Horizontal, static_cast<double>(value), static_cast<double>(min),
                       static_cast<double>(max), 1.0, {}});
  return record_widget(r, "slider", text);
}

Response Ui::drag_value(double& value, double speed, double min, double max, std::string_view format) {
  return drag_value(value, auto_id("drag_value").with_value(reinterpret_cast<std::uintptr_t>(&value)), speed, min, max,
                    format);
}

Response Ui::combo(std::string_view label, std::size_t& selected, std::span<const std::string> items) {
  before_widget();
  const Id id = auto_id(label);
  const std::string preview = selected < items.size() ? ctx_->impl().shown(items[selected], ImGui::GetFont()) : std::string();
  const std::optional<std::size_t> picked =
      ctx_->impl().combo_list(label_with_id(label, id).c_str(), preview, selected, items);
  const bool changed = picked && *picked != selected;
  if (changed) selected = *picked;
  return record_widget(item_response(id, Sense::clicking(), false, changed), "combo");
}

void Ui::progress_bar(float fraction, std::string_view overlay) {
  before_widget();
  const CStr o(overlay);
  ImGui::ProgressBar(fraction, ImVec2(-FLT_MIN, 0), overlay.empty() ? nullptr : o.c());
}

Response Ui::image(const TextureHandle& texture, Vec2 size) {
  before_widget();
  const Vec2 at = vec(ImGui::GetCursorScreenPos());
  ImGui::ItemSize(im(size));
  painter().image(texture, Rect::from_min_size(at, size));
  return interact(Rect::from_min_size(at, size), id_.with("image", texture.id()), Sense::hover());
}

void Ui::grid(Id id, int columns, bool striped, const std::function<void(Ui&)>& fn) {
  grid_with(id, columns, striped ? ImGuiTableFlags_RowBg : 0, fn);
}

void Ui::grid_fitted(Id id, int columns, bool striped, const std::function<void(Ui&)>& fn) {
  grid_with(id, columns, (striped ? ImGuiTableFlags_RowBg : 0) | ImGuiTableFlags_SizingFixedFit, fn);
}

void Ui::grid_with(Id id, int columns, int flags, const std::function<void(Ui&)>& fn) {
  if (!ImGui::BeginTable(label_with_id("", id).c_str(), columns, flags)) return;
  ImGui::TableNextRow();
  Ui cells = *this;
  cells.grid_ = true;
  cells.id_ = id;
  fn(cells);
  ImGui::EndTable();
}

void Ui::grid_spaced(Id id, int columns, Vec2 spacing, const std::function<void(Ui&)>& fn) {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(spacing.x / 2, spacing.y / 2));
  const bool shown = ImGui::BeginTable(label_with_id("", id).c_str(), columns, ImGuiTableFlags_None);
  ImGui::PopStyleVar();
  if (!shown) return;
  for (int i = 0; i < columns; ++i)
    ImGui::TableSetupColumn(nullptr, i == 0 ? ImGuiTableColumnFlags_WidthFixed : ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableNextRow();
  Ui cells = *this;
  cells.grid_ = true;
  // Controls fill their cells, but for a window that fits its content: there a control as
  // wide as the window would widen it every frame.
  cells.fill_ = !fitted();
  cells.id_ = id;
  fn(cells);
  ImGui::EndTable();
}

void Ui::end_row() {
  if (!grid_) return;
  ImGui::TableNextRow();
  // Each row's widgets under an identity of the row's own: rows that show the same
  // widgets keep them apart.
  id_ = id_.with("row");
}

// ---------------------------------------------------------------------------
// Menus, popups, tooltips, scrolling.

void Ui::menu_bar(const std::function<void(Ui&)>& fn) { horizontal(fn); }

Rect Ui::main_menu(const std::function<void(Ui&)>& fn) {
  // The toolkit's menu-bar layout without a menu-bar window: menus laid out in a row open
  // below the bar on a click, and one open menu opens the others on hover.
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImGuiLayoutType layout = w->DC.LayoutType;
  const bool appending = w->DC.MenuBarAppending;
  // Each menu takes its label and twice the item spacing: the spacing that the last
  // frame's labels need to fit the width, never more than the style's.
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  float& fitted = ctx_->data_or<float>(id_.with("menu_bar_spacing"), spacing);
  Context::Impl& d = ctx_->impl();
  d.menu_bar_entries = 0;
  d.menu_bar_now = Rect::from_min_size(vec(w->Pos), vec(w->Size));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(std::min(fitted, spacing), ImGui::GetStyle().ItemSpacing.y));
  ImGui::BeginGroup();
  ImGui::AlignTextToFramePadding();
  w->DC.LayoutType = ImGuiLayoutType_Horizontal;
  w->DC.MenuBarAppending = true;
  Ui bar = *this;
  bar.row_ = false;
  fn(bar);
  w->DC.LayoutType = layout;
  w->DC.MenuBarAppending = appending;
  ImGui::EndGroup();
  ImGui::PopStyleVar();
  const Rect taken{vec(ImGui::GetItemRectMin()), vec(ImGui::GetItemRectMax())};
  if (const int n = d.menu_bar_entries; n > 0) {
    const float used = std::min(fitted, spacing);
    const float labels = taken.width() - 2.0f * used * static_cast<float>(n);
    // The last menu's hover area reaches half a gap past its label.
    const float room = max_rect_.max.x - taken.min.x - spacing;
    const float next = std::clamp((room - labels) / (2.0f * static_cast<float>(n)), 1.0f, spacing);
    // A new spacing shows in the next frame, which comes at once.
    if (std::abs(next - fitted) > 0.01f) ctx_->request_repaint();
    fitted = next;
  }
  return taken;
}

namespace {
// The next popup's height limit: beyond it, its contents scroll.
void limit_next_popup(std::optional<float> max_height) {
  if (max_height) limit_next_window(ImVec2(0, 0), ImVec2(FLT_MAX, std::max(*max_height, 1.0f)));
}
}  // namespace

bool Ui::menu_button(std::string_view text, const std::function<void(Ui&)>& fn, std::optional<float> max_height) {
  before_widget();
  const Id id = auto_id(text);
  Context::Impl& d = ctx_->impl();
  const ImGuiWindow* from = ImGui::GetCurrentWindow();
  if (from->DC.MenuBarAppending) ++d.menu_bar_entries;
  // A menu longer than the room scrolls rather than being pushed up over what it opens
  // from: a menu of the bar fits below the bar, a submenu between the screen's edges. So
  // no entry of it comes up under the pointer that opened it.
  if (!max_height) {
    const float safe = ImGui::GetStyle().DisplaySafeAreaPadding.y, bottom = ImGui::GetIO().DisplaySize.y - safe;
    max_height = std::floor(from->DC.MenuBarAppending ? bottom - from->ClipRect.Max.y : bottom - safe);
  }
  limit_next_popup(max_height);
  bool open = ImGui::BeginMenu(label_with_id(d.shown(text, ImGui::GetFont()), id).c_str(), enabled_);
  // A closed menu begins no window: the limit must not pass to the next one that does.
  if (!open) ImGui::GetCurrentContext()->NextWindowData.Flags &= ~ImGuiNextWindowDataFlags_HasSizeConstraint;
  if (d.menu_escaped == id) {
    // Closed by Escape with the pointer resting on the entry: hovering does not open it
    // again (only a click does) until the pointer moves. Opened by the hover all the same,
    // it closes before it is ever drawn (a popup is hidden in the frame it appears). A
    // press on it ends the rule: what the click opens stays open.
    if (d.pointer != d.menu_escaped_at || d.pressed[0]) {
      d.menu_escaped.reset();
    } else if (open && !d.released[0]) {
      ImGui::EndMenu();
      ImGui::ClosePopupToLevel(ImGui::GetCurrentContext()->BeginPopupStack.Size, true);
      open = false;
    }
  }
  if (!open) {
    // Closed: the last item is the menu's own entry (once open, the submenu's window is).
    record_widget(item_response(id, Sense::clicking(), false, false), "menu_button", text);
    return false;
  }
  Ui menu(ctx_, id, window_content_rect(), window_clip_rect(), layer_ + 1);
  fn(menu);
  if (d.close_popup_on_escape() && d.pointer) {
    d.menu_escaped = id;
    d.menu_escaped_at = *d.pointer;
  }
  ImGui::EndMenu();
  return true;
}

Response Ui::menu_item(std::string_view text, std::string_view shortcut, bool enabled) {
  const Id id = auto_id(text);
  const CStr s(shortcut);
  const bool pressed = ImGui::MenuItem(label_with_id(ctx_->impl().shown(text, ImGui::GetFont()), id).c_str(), shortcut.empty() ? nullptr : s.c(), false, enabled);
  return record_widget(item_response(id, Sense::clicking(), pressed, false), "menu_item", text);
}

Response Ui::menu_check(std::string_view text, bool checked, std::string_view shortcut, bool enabled) {
  const Id id = auto_id(text);
  const CStr s(shortcut);
  const bool pressed = ImGui::MenuItem(label_with_id(ctx_->impl().shown(text, ImGui::GetFont()), id).c_str(), shortcut.empty() ? nullptr : s.c(), checked, enabled);
  return record_widget(item_response(id, Sense::clicking(), pressed, false), "menu_item", text);
}

void Ui::close_menu() { ImGui::CloseCurrentPopup(); }

void Context::Impl::place_next_window(const char* name, std::optional<Vec2> first_pos, std::optional<Vec2> first_size) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGuiWindow* w = ImGui::FindWindowByName(name);
  const Rect room = window_room();
  const bool first = !w || (w->SetWindowPosAllowFlags & ImGuiCond_FirstUseEver) != 0;
  const bool fitted = w && (w->Flags & ImGuiWindowFlags_AlwaysAutoResize) != 0;
  // The size its Begin will give it: the first one asked for, else what it had, its fitted
  // sides as its contents of the last frame make them.
  std::optional<Vec2> size;
  if (first && first_size) {
    size = first_size;
  } else if (w && w->Collapsed) {
    size = vec(w->Size);
  } else if (w) {
    const ImVec2 fit = ImGui::CalcWindowNextAutoFitSize(w);
    size = Vec2{fitted || w->AutoFitFramesX > 0 ? fit.x : w->SizeFull.x,
                fitted || w->AutoFitFramesY > 0 ? fit.y : w->SizeFull.y};
  }
  if (!size) {
    repaint_after = 0.0;  // unseen in its first frame, which measures it; placed in the next
    return;
  }
  // A window the user resizes grows only as far as the room on the sides he moves.
  if (w && !fitted && !w->Collapsed) {
    const Rect r = Rect::from_min_size(vec(w->Pos), vec(w->SizeFull));
    bool left = false, right = false, top = false, bottom = false;
    if (g.ActiveId != 0) {
      for (int n = 0; n < 4; ++n)
        if (g.ActiveId == ImGui::GetWindowResizeCornerID(w, n)) {
          // The corners in the toolkit's order: bottom right, bottom left, top left, top right.
          left = n == 1 || n == 2, right = !left, top = n >= 2, bottom = !top;
        }
      for (const ImGuiDir dir : {ImGuiDir_Left, ImGuiDir_Right, ImGuiDir_Up, ImGuiDir_Down})
        if (g.ActiveId == ImGui::GetWindowResizeBorderID(w, dir)) {
          left = dir == ImGuiDir_Left, right = dir == ImGuiDir_Right, top = dir == ImGuiDir_Up, bottom = dir == ImGuiDir_Down;
        }
    }
    Vec2 most = room.size();
    if (left) most.x = r.max.x - room.min.x;
    if (right) most.x = room.max.x - r.min.x;
    if (top) most.y = r.max.y - room.min.y;
    if (bottom) most.y = room.max.y - r.min.y;
    limit_next_window(ImVec2(0, 0), ImVec2(std::max(most.x, 1.0f), std::max(most.y, 1.0f)));
  }
  Vec2 at = w ? vec(w->Pos) : Vec2{};
  if (first && first_pos) {
    at = *first_pos;
  } else if (first) {
    // Clear of the titles of the windows shown now, in a cascade from where the toolkit
    // would put it.
    static const ImGuiID implicit = ImHashStr("Debug##Default");
    std::vector<Rect> bars;
    for (const ImGuiWindow* o : g.Windows) {
      const bool live = o->Active || (o->WasActive && o->LastFrameActive < g.FrameCount);
      if (o == w || o->ID == implicit || !live || o->Hidden ||
          (o->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip |
                       ImGuiWindowFlags_NoTitleBar)))
        continue;
      bars.push_back(Rect::from_min_size(vec(o->Pos), {o->Size.x, o->TitleBarHeight()}));
    }
    const float title = ImGui::GetFontSize() + 2 * g.Style.FramePadding.y;
    at = first_place(room, kFirstWindowPlace, title + g.Style.WindowPadding.y, *size, bars);
  }
  const Rect placed = keep_inside(Rect::from_min_size(at, *size), room);
  if (first || placed.min != vec(w->Pos)) ImGui::SetNextWindowPos(im(placed.min), ImGuiCond_Always);
}

void Context::Impl::keep_on_screen() {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  if (layout.on) layout.movable.insert(w->ID);
  // Where it first shows, as it grows, as the main window or the interface scale changes
  // and while the user drags it, the whole window stays inside the room below the menu
  // bar; a window larger than the room shrinks to it and scrolls. A collapsed one keeps
  // its title bar inside.
  const Rect room = window_room();
  const bool fitted = (w->Flags & ImGuiWindowFlags_AlwaysAutoResize) != 0;
  const Rect now = Rect::from_min_size(vec(w->Pos), vec(w->Size));
  const Rect placed = keep_inside(now, room);
  const bool resized = !fitted && !w->Collapsed && placed.size() != now.size(), moved = placed.min != now.min;
  if (resized) ImGui::SetWindowSize(im(placed.size()));
  if (moved) ImGui::SetWindowPos(im(placed.min));
  // The window was placed before it was begun; should this ever move it, the frame drawn
  // is stale and the next one comes at once.
  if (resized || moved) repaint_after = 0.0;
}

void Context::Impl::take_popup_escape() {
  popup_escape = false;
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  if (g.OpenPopupStack.Size == 0) return;
  const ImGuiWindow* top = g.OpenPopupStack.back().Window;
  if (top && (top->Flags & ImGuiWindowFlags_Modal)) return;  // a dialog's own Escape
  for (std::size_t i = 0; i < applied.size(); ++i) {
    const auto* k = std::get_if<event::KeyEvent>(&applied[i]);
    if (k && k->key == Key::Escape && k->pressed && !k->repeat && !consumed[i]) {
      consumed[i] = true;
      popup_escape = true;
      return;
    }
  }
}

bool Context::Impl::in_topmost_popup() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  return g.BeginPopupStack.Size > 0 && g.OpenPopupStack.Size == g.BeginPopupStack.Size &&
         g.BeginPopupStack.back().PopupId == g.OpenPopupStack.back().PopupId;
}

bool Context::Impl::close_popup_on_escape() {
  if (!popup_escape || !in_topmost_popup()) return false;
  popup_escape = false;
  // Only this one: the toolkit's own closing of a submenu closes the menus it opened from.
  ImGui::ClosePopupToLevel(ImGui::GetCurrentContext()->BeginPopupStack.Size - 1, true);
  return true;
}

bool Context::Impl::empty_field_on_escape(std::string& text, bool had_text) {
  if (!popup_escape || !had_text || !in_topmost_popup()) return false;
  popup_escape = false;
  text.clear();
  return true;
}

void Ui::popup_below(Id popup_id, const Response& anchor, const std::function<void(Ui&)>& fn,
                     std::optional<float> max_height) {
  const std::string name = window_name("popup", popup_id);
  if (anchor.clicked) ImGui::OpenPopup(name.c_str());
  ImGui::SetNextWindowPos(ImVec2(anchor.rect.min.x, anchor.rect.max.y), ImGuiCond_Appearing);
  limit_next_popup(max_height);
  if (ImGui::BeginPopup(name.c_str())) {
    Ui ui(ctx_, popup_id, window_content_rect(), window_clip_rect(), layer_ + 1);
    fn(ui);
    ctx_->impl().close_popup_on_escape();
    ImGui::EndPopup();
  }
}

namespace {
// A primary click in the current window: a press and release there without a drag.
bool clicked_in_window() {
  const ImGuiIO& io = ImGui::GetIO();
  const ImRect r = ImGui::GetCurrentWindow()->Rect();
  return io.MouseReleased[0] && io.MouseDragMaxDistanceSqr[0] <= kDragThreshold * kDragThreshold &&
         r.Contains(io.MouseClickedPos[0]) && r.Contains(io.MousePos);
}
}  // namespace

void Ui::context_menu(const Response& r, const std::function<void(Ui&)>& fn, MenuClose close) {
  const Id popup = r.id.with("context-menu");
  const std::string name = window_name("popup", popup);
  if (r.secondary_clicked) ImGui::OpenPopup(name.c_str());
  if (ImGui::BeginPopup(name.c_str())) {
    Ui ui(ctx_, popup, window_content_rect(), window_clip_rect(), layer_ + 1);
    fn(ui);
    // Still the topmost popup: a click did not open a submenu, nor close the menu already.
    if (close == MenuClose::OnAnyClick && Context::Impl::in_topmost_popup() && clicked_in_window())
      ImGui::CloseCurrentPopup();
    ctx_->impl().close_popup_on_escape();
    ImGui::EndPopup();
  }
}

void Ui::context_menu_or_touch(const Response& r, const std::function<void(Ui&)>& fn) {
  if (r.long_touched && !r.secondary_clicked) {
    Response opened = r;
    opened.secondary_clicked = true;
    context_menu(opened, fn);
    return;
  }
  context_menu(r, fn);
}

void Ui::tooltip_ui(const Response& r, const std::function<void(Ui&)>& fn) {
  Context::Impl& d = ctx_->impl();
  const Id key = r.id.with("hover-since");
  if (!r.hovered) {
    ctx_->remove_data<double>(key);
    return;
  }
  const double since = ctx_->data_or<double>(key, d.time);
  const double waited = d.time - since;
  if (waited < d.style.tooltip_delay) {
    ctx_->request_repaint_after(d.style.tooltip_delay - waited);
    return;
  }
  // Kept clear of the hints shown (Ui::tooltip_at): below the lowest one it would cover.
  if (d.pointer && !d.hint_rects_last.empty()) {
    const ImGuiWindow* last = ImGui::FindWindowByName("##Tooltip_00");
    const Vec2 size = last ? vec(last->Size) : Vec2{200, 24};
    Vec2 at = *d.pointer + Vec2{16, 24};
    for (const Rect& h : d.hint_rects_last)
      if (Rect::from_min_size(at, size).intersect(h).is_positive()) at.y = h.max.y + 4;
    at.x = std::max(std::min(at.x, ctx_->screen_rect().max.x - size.x), 0.0f);  // inside the right edge
    ImGui::SetNextWindowPos(im(at), ImGuiCond_Always);
  }
  ImGui::BeginTooltip();
  Ui ui(ctx_, r.id.with("tooltip"), window_content_rect(), window_clip_rect(), layer_ + 1);
  fn(ui);
  ImGui::EndTooltip();
}

void Ui::tooltip(const Response& r, std::string_view text) {
  tooltip_ui(r, [&](Ui& ui) {
    // No wider than the main window holds, a margin clear of its edges: a longer line
    // wraps there (the toolkit then places the whole text inside the window).
    const float room = ImGui::GetIO().DisplaySize.x - 2 * kModalMargin;
    ImGui::PushTextWrapPos(std::max(room - ImGui::GetStyle().WindowPadding.x, 1.0f));
    ui.label(text);
    ImGui::PopTextWrapPos();
  });
}

void Ui::tooltip_at(Rect anchor, std::string_view text) {
  const std::string t = ctx_->impl().shown(text, ImGui::GetFont());
  // Kept on the screen: moved left as far as the wrapped text, as wide as it is, would
  // pass its right edge.
  const float wrap = ImGui::GetFontSize() * 35.0f;  // where lines break, from the window's left edge
  const float pad = ImGui::GetStyle().WindowPadding.x;
  const float widest = ImGui::CalcTextSize(t.data(), t.data() + t.size(), false, wrap - pad).x + 2 * pad;
  const float x = std::max(0.0f, std::min(anchor.min.x, ctx_->screen_rect().max.x - widest));
  ImGui::SetNextWindowPos(im(Vec2{x, anchor.max.y}), ImGuiCond_Always);
  // A window of its own, so that each hint stands at its own anchor, beside any hover
  // tooltip of the frame (the toolkit puts every tooltip of a frame into one window).
  Context::Impl& d = ctx_->impl();
  char name[24];
  ImFormatString(name, sizeof name, "##hint%d", d.hints++);
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoTitleBar |
                                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
  ImGui::Begin(name, nullptr, flags);
  ImGui::PushTextWrapPos(wrap);
  ImGui::TextUnformatted(t.data(), t.data() + t.size());
  ImGui::PopTextWrapPos();
  const ImGuiWindow* w = ImGui::GetCurrentWindow();
  d.hint_rects.push_back(Rect{vec(w->Pos), vec(w->Pos) + vec(w->Size)});
  ImGui::End();
  if (d.options.record) ctx_->access_node({id_.with("tooltip_at"), std::string(text)});
}

void Ui::hover_text(const Response& r, std::string_view text) {
  Response h = r;
  h.hovered = ImGui::IsMouseHoveringRect(im(r.rect.min), im(r.rect.max)) &&
              ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  tooltip(h, text);
}

void Ui::scroll_both(Id id, Vec2 content, const std::function<void(Ui&)>& fn) {
  ImGui::BeginChild(imid(id), ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  Ui ui(ctx_, id, Rect::from_min_size(vec(at), content), window_clip_rect(), layer_);
  fn(ui);
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy(im(content));
  ImGui::EndChild();
}

void Ui::scroll_area(Id id, float max_height, const std::function<void(Ui&)>& fn, bool sideways) {
  const float h = std::min(max_height, available_size().y);
  ctx_->impl().begin_scroll(id);
  ImGui::BeginChild(imid(id), ImVec2(0, h), false, sideways ? ImGuiWindowFlags_HorizontalScrollbar : 0);
  Ui ui(ctx_, id, window_content_rect(), window_clip_rect(), layer_);
  fn(ui);
  ctx_->impl().note_scroll(id);
  ImGui::EndChild();
}

void Ui::scroll_rows(Id id, float row_height, std::size_t rows, const std::function<void(Ui&, std::size_t, std::size_t)>& fn) {
  ctx_->impl().begin_scroll(id);
  ImGui::BeginChild(imid(id), ImVec2(0, 0), false);
  Ui ui(ctx_, id, window_content_rect(), window_clip_rect(), layer_);
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(rows), row_height);
  while (clipper.Step())
    fn(ui, static_cast<std::size_t>(clipper.DisplayStart), static_cast<std::size_t>(clipper.DisplayEnd));
  clipper.End();
  ctx_->impl().note_scroll(id);
  ImGui::EndChild();
}

// ---------------------------------------------------------------------------
// Drag and drop.

void Ui::set_payload_any(const Response& r, std::any payload, std::type_index type) {
  if (!(r.drag_started || r.dragged)) return;
  Context::Impl& d = ctx_->impl();
  d.payload_type = type;
  d.payload = std::move(payload);
}

std::any* Ui::drop_payload_any(const Response& target, std::type_index type) {
  Context::Impl& d = ctx_->impl();
  // Taken where the target is in front under the pointer (a floating window over it keeps it).
  if (d.payload_type != type || !d.released[0] || !pointer_over(target.rect)) return nullptr;
  return &d.payload;
}

bool Ui::hovering_any(const Response& target, std::type_index type) const {
  const Context::Impl& d = ctx_->impl();
  return d.payload_type == type && d.down[0] && pointer_over(target.rect);
}

// ---------------------------------------------------------------------------
// The painter.

Painter Painter::with_clip_rect(Rect r) const { return Painter(ctx_, list_, layer_, r.intersect(clip_)); }

ShapeRecord* Painter::record(ShapeRecord::Kind kind, Rect bounds, Color32 fill, Stroke stroke, std::string_view text) const {
  Context::Impl& d = ctx_->impl();
  if (!d.options.record) return nullptr;
  return &d.out.shapes.emplace_back(ShapeRecord{kind, bounds, clip_, fill, stroke, std::string(text), layer_});
}

namespace {

struct Clip {
  Clip(ImDrawList* l, Rect r) : list(l) { list->PushClipRect(im(r.min), im(r.max), false); }
  // The same for a shape of these bounds and stroke, except that a shape lying wholly
  // inside both the clip rectangle and the list's own (grown by half its stroke and a
  // pixel of fringe) needs no clipping: nothing is pushed, which keeps many small shapes
  // in one draw command and saves the list's clip bookkeeping.
  Clip(ImDrawList* l, Rect r, Rect bounds, float stroke) : list(l) {
    const float g = stroke / 2 + 1;
    const ImVec2 lo = l->GetClipRectMin(), hi = l->GetClipRectMax();
    const bool inside = bounds.min.x - g >= std::max(r.min.x, lo.x) && bounds.min.y - g >= std::max(r.min.y, lo.y) &&
                        bounds.max.x + g <= std::min(r.max.x, hi.x) && bounds.max.y + g <= std::min(r.max.y, hi.y);
    pushed = !inside;
    if (pushed) list->PushClipRect(im(r.min), im(r.max), false);
  }
  ~Clip() {
    if (pushed) list->PopClipRect();
  }
  ImDrawList* list;
  bool pushed = true;
};

// A rectangle's outline with per-corner radii as the list's current path.
void rounded_path(ImDrawList* l, Rect r, Rounding k) {
  const float lim = std::min(r.width(), r.height()) / 2;
  auto c = [&](float v) { return std::clamp(v, 0.0f, lim); };
  const float nw = c(k.nw), ne = c(k.ne), se = c(k.se), sw = c(k.sw);
  constexpr float pi = std::numbers::pi_v<float>;
  auto corner = [&](float x, float y, float rad, float a0) {
    if (rad <= 0) l->PathLineTo(ImVec2(x, y));
    else l->PathArcTo(ImVec2(x, y), rad, a0, a0 + pi / 2);
  };
  corner(nw > 0 ? r.min.x + nw : r.min.x, nw > 0 ? r.min.y + nw : r.min.y, nw, pi);
  corner(ne > 0 ? r.max.x - ne : r.max.x, ne > 0 ? r.min.y + ne : r.min.y, ne, 1.5f * pi);
  corner(se > 0 ? r.max.x - se : r.max.x, se > 0 ? r.max.y - se : r.max.y, se, 0);
  corner(sw > 0 ? r.min.x + sw : r.min.x, sw > 0 ? r.max.y - sw : r.max.y, sw, 0.5f * pi);
}

bool same_radius(Rounding k) { return k.nw == k.ne && k.nw == k.sw && k.nw == k.se; }

// Whether a shape of these bounds, grown by half its stroke and a pixel of fringe, can
// show inside the clip rectangle; shapes that cannot are not drawn at all.
bool shows(Rect clip, Rect bounds, float stroke) {
  const float g = stroke / 2 + 1;
  return bounds.min.x - g < clip.max.x && bounds.max.x + g > clip.min.x && bounds.min.y - g < clip.max.y &&
         bounds.max.y + g > clip.min.y;
}

Rect bounds_of(std::span<const Vec2> pts) {
  Rect b{{FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX}};
  for (const Vec2& p : pts) {
    b.min = {std::min(b.min.x, p.x), std::min(b.min.y, p.y)};
    b.max = {std::max(b.max.x, p.x), std::max(b.max.y, p.y)};
  }
  return b;
}

// Ear clipping of a simple polygon into triangles (indices into pts).
std::vector<std::uint32_t> triangulate(std::span<const Vec2> pts) {
  std::vector<std::uint32_t> out;
  const std::size_t n = pts.size();
  if (n < 3) return out;
  if (n == 3) return {0, 1, 2};
  std::vector<std::uint32_t> idx(n);
  double area = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 a = pts[i], b = pts[(i + 1) % n];
    area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
  }
  for (std::size_t i = 0; i < n; ++i) idx[i] = static_cast<std::uint32_t>(area > 0 ? i : n - 1 - i);
  auto cross = [&](Vec2 a, Vec2 b, Vec2 c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); };
  auto inside = [&](Vec2 p, Vec2 a, Vec2 b, Vec2 c) {
    return cross(a, b, p) >= 0 && cross(b, c, p) >= 0 && cross(c, a, p) >= 0;
  };
  std::size_t guard = 0;
  while (idx.size() > 3 && guard++ < n * n) {
    bool clipped = false;
    for (std::size_t i = 0; i < idx.size(); ++i) {
      const std::uint32_t ia = idx[(i + idx.size() - 1) % idx.size()], ib = idx[i], ic = idx[(i + 1) % idx.size()];
      const Vec2 a = pts[ia], b = pts[ib], c = pts[ic];
      if (cross(a, b, c) <= 0) continue;  // reflex
      bool ear = true;
      for (const std::uint32_t j : idx)
        if (j != ia && j != ib && j != ic && inside(pts[j], a, b, c)) {
          ear = false;
          break;
        }
      if (!ear) continue;
      out.insert(out.end(), {ia, ib, ic});
      idx.erase(idx.begin() + static_cast<std::ptrdiff_t>(i));
      clipped = true;
      break;
    }
    if (!clipped) break;  // degenerate: leave the rest unfilled
  }
  if (idx.size() == 3) out.insert(out.end(), {idx[0], idx[1], idx[2]});
  return out;
}

}  // namespace

namespace {

// A filled shape with an anti-aliased edge, as the toolkit fills convex paths: per point
// an inner vertex half a fringe inside the outline and an outer one half a fringe outside
// at alpha 0, the inside covered by the given triangles (indices into the points).
// Per-thread scratch space of the painters, so that drawing allocates nothing once warm.
template <class T, int Slot = 0>
std::vector<T>& scratch(std::size_t n) {
  thread_local std::vector<T> v;
  v.resize(n);
  return v;
}

std::span<const ImVec2> im_points(std::span<const Vec2> pts) {
  std::vector<ImVec2>& p = scratch<ImVec2>(pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) p[i] = im(pts[i]);
  return p;
}

void fill_with_fringe(ImDrawList* l, std::span<const Vec2> pts, std::span<const Color32> colors,
                      std::span<const std::uint32_t> triangles) {
  const std::size_t n = pts.size();
  double area = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 a = pts[i], b = pts[(i + 1) % n];
    area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
  }
  const float out = area >= 0 ? 1.0f : -1.0f;  // clockwise on screen: (dy, -dx) points out
  const float aa = l->_FringeScale;
  const ImVec2 uv = l->_Data->TexUvWhitePixel;
  std::vector<ImVec2>& normals = scratch<ImVec2, 1>(n);
  for (std::size_t i0 = n - 1, i1 = 0; i1 < n; i0 = i1++) {
    float dx = pts[i1].x - pts[i0].x, dy = pts[i1].y - pts[i0].y;
    const float d2 = dx * dx + dy * dy;
    if (d2 > 0) {
      const float inv = 1.0f / std::sqrt(d2);
      dx *= inv, dy *= inv;
    }
    normals[i0] = ImVec2(out * dy, -out * dx);
  }
  l->PrimReserve(static_cast<int>(triangles.size() + n * 6), static_cast<int>(n * 2));
  const auto base = static_cast<ImDrawIdx>(l->_VtxCurrentIdx);
  auto idx = [&](std::size_t k) { return static_cast<ImDrawIdx>(base + k); };
  for (const std::uint32_t t : triangles) l->PrimWriteIdx(idx(std::size_t{t} * 2));
  for (std::size_t i0 = n - 1, i1 = 0; i1 < n; i0 = i1++) {
    float mx = (normals[i0].x + normals[i1].x) * 0.5f, my = (normals[i0].y + normals[i1].y) * 0.5f;
    const float d2 = mx * mx + my * my;
    if (d2 > 1e-6f) {
      const float inv = std::min(1.0f / d2, 100.0f);
      mx *= inv, my *= inv;
    }
    mx *= aa * 0.5f, my *= aa * 0.5f;
    const ImU32 col = im(colors.size() == n ? colors[i1] : colors[0]);
    l->_VtxWritePtr[0] = {ImVec2(pts[i1].x - mx, pts[i1].y - my), uv, col};
    l->_VtxWritePtr[1] = {ImVec2(pts[i1].x + mx, pts[i1].y + my), uv, col & ~IM_COL32_A_MASK};
    l->_VtxWritePtr += 2;
    for (std::size_t k : {i1 * 2, i0 * 2, i0 * 2 + 1, i0 * 2 + 1, i1 * 2 + 1, i1 * 2}) l->PrimWriteIdx(idx(k));
  }
  l->_VtxCurrentIdx += static_cast<unsigned int>(n * 2);
}

}  // namespace

void Painter::rect_filled(Rect r, Rounding k, Color32 fill) const {
  if (ShapeRecord* s = record(ShapeRecord::Kind::Rect, r, fill, {})) s->rounding = k;
  if (!shows(clip_, r, 0)) return;
  auto* l = static_cast<ImDrawList*>(list_);
  Clip c(l, clip_, r, 0);
  if (same_radius(k)) l->AddRectFilled(im(r.min), im(r.max), im(fill), k.nw);
  else {
    rounded_path(l, r, k);
    l->PathFillConvex(im(fill));
  }
}

void Painter::rect_stroke(Rect r, Rounding k, Stroke s) const {
  if (s.width <= 0) return;
  if (ShapeRecord* rec = record(ShapeRecord::Kind::Rect, r, Color32::transparent(), s)) rec->rounding = k;
  if (!shows(clip_, r, 0)) return;
  auto* l = static_cast<ImDrawList*>(list_);
  Clip c(l, clip_, r, 0);
  const Rect in = r.shrink(s.width / 2);
  if (same_radius(k)) l->AddRect(im(in.min), im(in.max), im(s.color), k.nw, 0, s.width);
  else {
    rounded_path(l, in, k);
    l->PathStroke(im(s.color), ImDrawFlags_Closed, s.width);
  }
}

void Painter::rect(Rect r, Rounding k, Color32 fill, Stroke s) const {
  rect_filled(r, k, fill);
  rect_stroke(r, k, s);
}

void Painter::line_segment(Vec2 a, Vec2 b, Stroke s) const {
  const Vec2 pts[] = {a, b};
  const Rect bounds = bounds_of(pts);
  if (ShapeRecord* rec = record(ShapeRecord::Kind::Line, bounds, Color32::transparent(), s)) rec->points = {a, b};
  if (!shows(clip_, bounds, s.width)) return;
  auto* l = static_cast<ImDrawList*>(list_);
  Clip c(l, clip_, bounds, s.width);
  l->AddLine(im(a), im(b), im(s.color), s.width);
}

void Painter::line(std::span<const Vec2> points, Stroke s) const {
  if (points.size() < 2) return;
  const Rect bounds = bounds_of(points);
  if (ShapeRecord* rec = record(ShapeRecord::Kind::Path, bounds, Color32::transparent(), s))
    rec->points.assign(points.begin(), points.end());
  if (!shows(clip_, bounds, s.width)) return;
  auto* l = static_cast<ImDrawList*>(list_);
  Clip c(l, clip_, bounds, s.width);
  const std::span<const ImVec2> p = im_points(points);
  l->AddPolyline(p.data(), static_cast<int>(p.size()), im(s.color), 0, s.width);
}

void Painter::polygon(std::span<const Vec2> points, Color32 fill, Stroke s) const {
  if (points.size() < 3) return;
  const Rect bounds = bounds_of(points);
  if (ShapeRecord* rec = record(ShapeRecord::Kind::Polygon, bounds, fill, s))
    rec->points.assign(points.begin(), points.end());
  if (!shows(clip_, bounds, s.width)) return;
  auto* l = static_cast<ImDrawList*>(list_);
  Clip c(l, clip_, bounds, s.width);
  if (fill.a > 0) {
    const auto tri = triangulate(points);
    const Color32 one[] = {fill};
    fill_with_fringe(l, points, one, tri);
  }
  if (s.width > 0) {
    const std::span<const ImVec2> p = im_points(points);
    l->AddPolyline(p.data(), static_cast<int>(p.size()), im(s.color), ImDrawFlags_Closed, s.width);
  }
}

void Painter::convex_shaded(std::span<const Vec2> points, std::span<const Color32> colors) const {
  const std::size_t n = points.size();
  if (n < 3 || colors.size() != n) return;
  const Rect bounds = bounds_of(points);
  if (ShapeRecord* rec = record(ShapeRecord::Kind::Polygon, bounds, colors[0], {})) {
    rec->points.assign(points.begin(), points.end());
    rec->colors.assign(colors.begin(), colors.end());
  }
  if (!shows(clip_, bounds, 1)) return;
  auto* l = static_cast<ImDrawList*>(list_);
  Clip c(l, clip_, bounds, 1);
  std::vector<std::uint32_t>& fan = scratch<std::uint32_t>((n - 2) * 3);
  for (std::uint32_t i = 2, k = 0; i < n; ++i, k += 3) fan[k] = 0, fan[k + 1] = i - 1, fan[k + 2] = i;
  fill_with_fringe(l, points, colors, fan);
}

void Painter::circle(Vec2 center, float radius, Color32 fill, Stroke s) const {
  const Rect bounds{center - Vec2{radius, radius}, center + Vec2{radius, radius}};
  if (ShapeRecord* rec = record(ShapeRecord::Kind::Circle, bounds, fill, s)) {
    rec->points = {center};
    rec->radius = radius;
  }
  if (!shows(clip_, bounds, s.width)) return;
  auto* l = static_cast<ImDrawList*>(list_);
  Clip c(l, clip_, bounds, s.width);
  if (fill.a > 0) l->AddCircleFilled(im(center), radius, im(fill));
  if (s.width > 0) l->AddCircle(im(center), radius, im(s.color), 0, s.width);
}

void Painter::ellipse(Vec2 center, Vec2 radius, Color32 fill, Stroke s) const {
  auto* l = static_cast<ImDrawList*>(list_);
  Clip c(l, clip_);
  const int n = std::clamp(static_cast<int>(std::max(radius.x, radius.y) / 2), 16, 128);
  std::vector<ImVec2> p(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const float a = 2 * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(n);
    p[static_cast<std::size_t>(i)] = ImVec2(center.x + radius.x * std::cos(a), center.y + radius.y * std::sin(a));
  }
  if (fill.a > 0) l->AddConvexPolyFilled(p.data(), n, im(fill));
  if (s.width > 0) l->AddPolyline(p.data(), n, im(s.color), ImDrawFlags_Closed, s.width);
  record(ShapeRecord::Kind::Ellipse, {center - radius, center + radius}, fill, s);
}

Rect Painter::text(Vec2 pos, Align2 anchor, std::string_view text, FontId font, Color32 color, float angle) const {
  auto* l = static_cast<ImDrawList*>(list_);
  Context::Impl& d = ctx_->impl();
  ImFont* f = d.font(font);
  std::string buf;
  const std::string_view drawn = d.shown(text, f, buf);
  const float px = font.size;  // points; the font itself is baked at its size in pixels
  const ImVec2 size = f->CalcTextSizeA(px, FLT_MAX, 0, drawn.data(), drawn.data() + drawn.size());
  Vec2 at = pos;
  if (anchor.x == Align::Center) at.x -= size.x / 2;
  else if (anchor.x == Align::Max) at.x -= size.x;
  if (anchor.y == Align::Center) at.y -= size.y / 2;
  else if (anchor.y == Align::Max) at.y -= size.y;
  const Rect r = Rect::from_min_size(at, vec(size));
  if (angle == 0) {
    // Clipped glyph by glyph on the CPU, as the toolkit clips its own text, so that text
    // clipped to a widget starts no draw command of its own.
    if (shows(clip_, r, 0)) {
      const ImVec4 fine(clip_.min.x, clip_.min.y, clip_.max.x, clip_.max.y);
      l->AddText(f, px, im(at), im(color), drawn.data(), drawn.data() + drawn.size(), 0, &fine);
    }
  } else {
    Clip c(l, clip_);
    const int first = l->VtxBuffer.Size;
    l->AddText(f, px, im(at), im(color), drawn.data(), drawn.data() + drawn.size());
    {
      const float cs = std::cos(angle), sn = std::sin(angle);
      for (int i = first; i < l->VtxBuffer.Size; ++i) {
        ImVec2& p = l->VtxBuffer[i].pos;
        const float x = p.x - pos.x, y = p.y - pos.y;
        p = ImVec2(pos.x + x * cs - y * sn, pos.y + x * sn + y * cs);
      }
    }
  }
  if (d.layout.on && angle == 0 && l == ImGui::GetWindowDrawList()) {
    const ImVec2 lo = l->GetClipRectMin(), hi = l->GetClipRectMax();
    d.check_text(r, clip_.intersect(Rect{vec(lo), vec(hi)}), text);
  }
  if (ShapeRecord* rec = record(ShapeRecord::Kind::Text, r, color, {}, text)) {
    rec->font_size = font.size;
    rec->font_family = font.family == FontFamily::Named ? std::string(font.name)
                       : font.family == FontFamily::Monospace ? "monospace" : "proportional";
  }
  return r;
}

void Painter::mesh(std::span<const Vertex> vertices, std::span<const std::uint32_t> indices, const TextureHandle* texture) const {
  if (vertices.empty() || indices.empty() || vertices.size() > 65535) return;
  auto* l = static_cast<ImDrawList*>(list_);
  Clip c(l, clip_);
  if (texture) l->PushTextureID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(kUserTextureBit | texture->id())));
  const ImVec2 white = l->_Data->TexUvWhitePixel;
  l->PrimReserve(static_cast<int>(indices.size()), static_cast<int>(vertices.size()));
  const auto base = static_cast<ImDrawIdx>(l->_VtxCurrentIdx);
  // Written through local pointers, the list's own written once at the end: a waveform
  // band's mesh is thousands of elements.
  ImDrawVert* vw = l->_VtxWritePtr;
  for (const Vertex& v : vertices) *vw++ = {im(v.pos), texture ? im(v.uv) : white, im(v.color)};
  l->_VtxWritePtr = vw;
  l->_VtxCurrentIdx += static_cast<unsigned int>(vertices.size());
  ImDrawIdx* iw = l->_IdxWritePtr;
  const auto last = static_cast<std::uint32_t>(vertices.size() - 1);
  for (const std::uint32_t i : indices) *iw++ = static_cast<ImDrawIdx>(base + std::min(i, last));
  l->_IdxWritePtr = iw;
  if (texture) l->PopTextureID();
  if (ctx_->impl().options.record) record_mesh(vertices, indices);
}

void Painter::record_mesh(std::span<const Vertex> vertices, std::span<const std::uint32_t> indices) const {
  std::vector<Vec2> pts;
  std::vector<Color32> colors;
  pts.reserve(vertices.size());
  colors.reserve(vertices.size());
  for (const Vertex& v : vertices) pts.push_back(v.pos), colors.push_back(v.color);
  ShapeRecord* rec = record(ShapeRecord::Kind::Mesh, bounds_of(pts), Color32::transparent(), {});
  rec->points = std::move(pts);
  rec->colors = std::move(colors);
  rec->indices.assign(indices.begin(), indices.end());
}

void Painter::band_mesh(std::span<const BandColumn> columns, std::span<const BandRun> runs, float feather,
                        std::vector<Vertex>& vs, std::vector<std::uint32_t>& is) {
  const Color32 clear = Color32::transparent();
  for (const BandRun& r : runs)
    for (std::uint32_t k = 0; k < r.count && std::size_t{r.first} + k < columns.size(); ++k) {
      const BandColumn& c = columns[r.first + k];
      const auto base = static_cast<std::uint32_t>(vs.size());
      vs.insert(vs.end(), {{{c.x, c.lo - feather}, clear, {}},
                           {{c.x, c.lo + feather}, r.color, {}},
                           {{c.x, c.hi - feather}, r.color, {}},
                           {{c.x, c.hi + feather}, clear, {}}});
      if (k == 0) continue;
      for (std::uint32_t j = 0; j < 3; ++j)
        is.insert(is.end(), {base - 4 + j, base - 3 + j, base + j, base - 3 + j, base + 1 + j, base + j});
    }
}

void Painter::bands(std::span<const BandColumn> columns, std::span<const BandRun> runs, float feather) const {
  if (columns.empty() || runs.empty()) return;
  if (ctx_->impl().options.record) {
    // Recorded as the mesh the columns stand for.
    std::vector<Vertex> vs;
    std::vector<std::uint32_t> is;
    band_mesh(columns, runs, feather, vs, is);
    record_mesh(vs, is);
  }
  auto* l = static_cast<ImDrawList*>(list_);
  Clip c(l, clip_);
  const ImVec2 white = l->_Data->TexUvWhitePixel;
  const ImU32 none = im(Color32::transparent());
  // A run goes in pieces of at most 16,383 columns, each within the 16-bit indices of one
  // draw command; a piece starts again at the column the one before ended with.
  constexpr std::uint32_t kMost = 16383;
  for (const BandRun& r : runs) {
    if (r.first >= columns.size()) continue;
    const std::uint32_t end = static_cast<std::uint32_t>(std::min<std::size_t>(columns.size(), std::size_t{r.first} + r.count));
    const ImU32 col = im(r.color);
    for (std::uint32_t a = r.first; a < end;) {
      const std::uint32_t b = std::min(end, a + kMost);
      const auto n = static_cast<int>(b - a);
      l->PrimReserve((n - 1) * 18, n * 4);
      auto idx = static_cast<ImDrawIdx>(l->_VtxCurrentIdx);
      ImDrawVert* vw = l->_VtxWritePtr;
      ImDrawIdx* iw = l->_IdxWritePtr;
      for (std::uint32_t k = a; k < b; ++k) {
        const BandColumn& bc = columns[k];
        vw[0] = {{bc.x, bc.lo - feather}, white, none};
        vw[1] = {{bc.x, bc.lo + feather}, white, col};
        vw[2] = {{bc.x, bc.hi - feather}, white, col};
        vw[3] = {{bc.x, bc.hi + feather}, white, none};
        vw += 4;
        if (k != a) {
          const auto q = static_cast<ImDrawIdx>(idx - 4);
          for (ImDrawIdx j = 0; j < 3; ++j, iw += 6) {
            iw[0] = static_cast<ImDrawIdx>(q + j), iw[1] = static_cast<ImDrawIdx>(q + j + 1), iw[2] = static_cast<ImDrawIdx>(idx + j);
            iw[3] = static_cast<ImDrawIdx>(q + j + 1), iw[4] = static_cast<ImDrawIdx>(idx + j + 1), iw[5] = static_cast<ImDrawIdx>(idx + j);
          }
        }
        idx = static_cast<ImDrawIdx>(idx + 4);
      }
      l->_VtxWritePtr = vw;
      l->_IdxWritePtr = iw;
      l->_VtxCurrentIdx += static_cast<unsigned int>(n * 4);
      a = b == end ? end : b - 1;
    }
  }
}

void Painter::image(const TextureHandle& texture, Rect r, Rect uv, Color32 tint) const {
  if (!texture) return;
  auto* l = static_cast<ImDrawList*>(list_);
  Clip c(l, clip_);
  l->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(kUserTextureBit | texture.id())), im(r.min), im(r.max),
              im(uv.min), im(uv.max), im(tint));
  record(ShapeRecord::Kind::Image, r, tint, {});
}

}  // namespace zadoziv::gui
