// Modal windows with a title of their own, styled and wrapping labels, fields that keep
// the keyboard focus, drag values under an id of one's own.

#include <algorithm>
#include <cfloat>

#include "gui/impl.hpp"

namespace zadoziv::gui {

namespace {

std::string modal_name(Id id) {
  char buf[48];
  ImFormatString(buf, sizeof buf, "##modal-window%016llx", static_cast<unsigned long long>(id.value()));
  return buf;
}

std::string hidden_label(Id id) {
  char buf[24];
  ImFormatString(buf, sizeof buf, "##%llx", static_cast<unsigned long long>(id.value()));
  return buf;
}

}  // namespace

bool within_modal(const ImGuiWindow* w) {
  for (; w; w = w->ParentWindow)
    if (w->Flags & ImGuiWindowFlags_Modal) return true;
  return false;
}

bool Context::Impl::outside_modal() const { return modal_hold && !within_modal(tk->CurrentWindow); }

void Context::Impl::hold_for_modal() {
  if (modal_hold || !in_frame) return;
  modal_hold = true;
  ImGuiContext& g = *tk;
  // The toolkit found the window under the pointer, and scrolled it by the wheel, when the
  // frame began: outside the modal, nothing is under the pointer from now on.
  if (g.HoveredWindow && !within_modal(g.HoveredWindow)) g.HoveredWindow = g.HoveredWindowUnderMovingWindow = nullptr;
  if (g.MovingWindow && !within_modal(g.MovingWindow)) g.MovingWindow = nullptr;
  // A press outside the modal is no click for the toolkit either: the modal's text field
  // keeps the keyboard (a drag begun inside it still sees its button held and released).
  if (!g.HoveredWindow)
    for (int b = 0; b < IM_ARRAYSIZE(g.IO.MouseClicked); ++b) {
      g.IO.MouseClicked[b] = g.IO.MouseDoubleClicked[b] = false;
      g.IO.MouseClickedCount[b] = 0;
    }
  if (auto [w, target] = wheel_scrolled; w && !within_modal(w)) w->ScrollTarget = target;
  // A drag, or a text field taking the keys, ends.
  if (g.ActiveId != 0 && !within_modal(g.ActiveIdWindow)) ImGui::ClearActiveID();
}

void Context::Impl::close_stale_modals() {
  ImGuiContext& g = *tk;
  for (int n = 0; n < g.OpenPopupStack.Size; ++n)
    if (const ImGuiWindow* w = g.OpenPopupStack[n].Window; w && (w->Flags & ImGuiWindowFlags_Modal) && !w->Active) {
      ImGui::ClosePopupToLevel(n, false);
      return;
    }
}

bool Context::Impl::begin_modal(const std::string& name, std::string_view shown, bool* open, int flags) {
  // One at a time: the toolkit keeps one popup per level, and a second modal opened at the
  // first level would close the one that showed.
  if (modal_now) return false;
  hold_for_modal();
  if (!ImGui::IsPopupOpen(name.c_str())) ImGui::OpenPopup(name.c_str());
  if (!ImGui::BeginPopupModal(name.c_str(), open, flags)) return false;
  modal_now = std::string(shown);
  return true;
}

void Context::hold_input_for_modal() { impl_->hold_for_modal(); }
bool Context::input_held() const { return impl_->modal_hold; }
const std::string& Context::modal_shown() const { return impl_->modal_last; }

void limit_next_window(ImVec2 least, ImVec2 most) {
  ImGui::SetNextWindowSizeConstraints(least, most, [](ImGuiSizeCallbackData* d) {
    // Called while the limits are still the next window's, the size already within them.
    const ImRect& limits = ImGui::GetCurrentContext()->NextWindowData.SizeConstraintRect;
    const auto up = [](float v, float most) {
      const float whole = std::ceil(v - 0.001f);
      return most < 0 || whole <= most ? std::max(whole, v) : v;
    };
    d->DesiredSize = ImVec2(up(d->DesiredSize.x, limits.Max.x), up(d->DesiredSize.y, limits.Max.y));
  });
}

Rect keep_inside(Rect r, Rect room) {
  const Vec2 size{std::clamp(r.width(), 0.0f, std::max(room.width(), 1.0f)),
                  std::clamp(r.height(), 0.0f, std::max(room.height(), 1.0f))};
  const Vec2 at{std::clamp(r.min.x, room.min.x, std::max(room.max.x - size.x, room.min.x)),
                std::clamp(r.min.y, room.min.y, std::max(room.max.y - size.y, room.min.y))};
  return Rect::from_min_size(at, size);
}

Vec2 first_place(Rect room, Vec2 origin, float step, Vec2 size, std::span<const Rect> bars) {
  std::optional<Vec2> best;
  std::size_t fewest = 0;
  // Down the diagonal while the place lies in the room (past it, every place is kept to
  // the same corner).
  for (Vec2 at = origin; step > 0 && at.x + step <= room.max.x && at.y + step <= room.max.y; at = at + Vec2{step, step}) {
    const Rect r = keep_inside(Rect::from_min_size(at, size), room);
    const auto covered = static_cast<std::size_t>(
        std::ranges::count_if(bars, [&](const Rect& b) { return r.intersect(b).is_positive(); }));
    if (!best || covered < fewest) best = r.min, fewest = covered;
    if (covered == 0) break;
  }
  return best ? *best : keep_inside(Rect::from_min_size(origin, size), room).min;
}

Rect Context::Impl::floating_room() const {
  const Rect screen = raw.screen_rect;
  const float margin = std::min({kModalMargin, screen.width() / 4, screen.height() / 4});
  return screen.shrink(std::max(margin, 0.0f));
}

Rect Context::Impl::window_room() const {
  Rect room = floating_room();
  // Below the menu bar, by the same margin: a window moved up stops there, and what the
  // bar's menus open from stays in sight.
  if (const auto bar = menu_bar(); bar && bar->min.y <= room.min.y) {
    const float margin = room.min.y - raw.screen_rect.min.y;
    room.min.y = std::min(bar->max.y + margin, room.max.y - 1);
  }
  return room;
}

Rect Context::floating_room() const { return impl_->floating_room(); }
Rect Context::window_room() const { return impl_->window_room(); }

Rect Context::floating_rect(Rect r) const { return keep_inside(r, window_room()); }

bool Context::Impl::place_inside(const char* name, Rect room, Vec2 at, Vec2 pivot) {
  // The window's size is known from its first frame on: the next frame, which comes at
  // once, keeps it inside by that size. Placed at its point where that keeps it inside,
  // else moved in as little as it takes; no larger than the room (a larger body scrolls).
  const ImGuiWindow* last = ImGui::FindWindowByName(name);
  const bool known = last && last->WasActive;
  const Vec2 size = known ? Vec2{std::min(last->SizeFull.x, room.width()), std::min(last->SizeFull.y, room.height())}
                          : Vec2{};
  const Rect want = Rect::from_min_size(at - Vec2{pivot.x * size.x, pivot.y * size.y}, size);
  const Rect placed = keep_inside(want, room);
  if (placed.min != want.min)
    ImGui::SetNextWindowPos(im(placed.min), ImGuiCond_Always);
  else
    ImGui::SetNextWindowPos(im(at), ImGuiCond_Always, im(pivot));
  limit_next_window(ImVec2(0, 0), im(room.size()));
  return known;
}

bool Context::modal_window(Id id, const ModalFrame& frame, const std::function<void(Ui&)>& fn) {
  const std::string name = modal_name(id);
  // The window stays within the main window, a margin clear of its edges: no wider or
  // taller than that (a body larger than the room scrolls, either way), and centred where
  // asked only as far as it stays inside.
  const Rect room = floating_room();
  const bool known = impl_->place_inside(name.c_str(), room, screen_rect().center() + frame.offset, {0.5f, 0.5f});
  limit_next_window(ImVec2(std::min(frame.min_width, room.width()), 0), im(room.size()));
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_HorizontalScrollbar;
  if (!impl_->begin_modal(name, frame.name, nullptr, flags)) {
    ImGui::GetCurrentContext()->NextWindowData.ClearFlags();
    return false;
  }
  if (!known) request_repaint();  // placed inside by its size from the next frame on
  // The backdrop is drawn when the frame renders, so it is set in the style itself.
  ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg] = im4(frame.backdrop);
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  Ui ui(this, id, from_im(w->ContentRegionRect.GetWidth() > 0 ? w->ContentRegionRect : w->InnerRect),
        from_im(w->ClipRect), ++impl_->layer);
  if (!frame.title.empty()) {
    ui.styled_label(frame.title, frame.title_font);
    ui.separator();
  }
  fn(ui);
  ImGui::EndPopup();
  return true;
}

bool Context::maximized() const { return impl_->maximized; }

void Ui::styled_label(std::string_view text, FontId font, std::optional<Color32> color, bool wrap) {
  before_widget();
  Context::Impl& d = ctx_->impl();
  {
    const FontScope in(d, font);
    d.note_glyphs(text, in.font());
    if (color) ImGui::PushStyleColor(ImGuiCol_Text, im4(*color));
    if (wrap) ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (wrap) ImGui::PopTextWrapPos();
    if (color) ImGui::PopStyleColor();
  }
  record_widget(item_response(auto_id(text), Sense::hover(), false, false), "label", text);
}

Response Ui::text_edit_focused(std::string& text, Id id, float width) {
  return focused_field(text, id, width, std::nullopt, {});
}

Response Ui::text_edit_focused(std::string& text, Id id, float width, FontId font, std::string_view hint) {
  return focused_field(text, id, width, font, hint);
}

Response Ui::focused_field(std::string& text, Id id, float width, std::optional<FontId> font, std::string_view hint) {
  before_widget(std::max(width, 0.0f));
  Context::Impl& d = ctx_->impl();
  bool& refocus = ctx_->data_or<bool>(id.with("refocus"), true);
  // Not while a button is held: a press elsewhere (a list's row, a slider) keeps the
  // pointer until its release, and the field takes the keyboard back after it.
  if (d.down[0]) refocus = false;
  FieldText field{&text, true, refocus};
  if (refocus) ImGui::SetKeyboardFocusHere();
  if (width > 0) ImGui::SetNextItemWidth(width);
  std::optional<FontScope> in;
  if (font) {
    in.emplace(d, *font);
    d.note_glyphs(hint, in->font());
    d.note_glyphs(text, in->font());
  }
  constexpr ImGuiInputTextFlags flags = kFieldFlags | ImGuiInputTextFlags_CallbackAlways;
  const std::string shown_hint(hint);
  const bool had_text = !text.empty();  // before the toolkit's own Escape puts back what it began with
  const bool changed = hint.empty() ? ImGui::InputText(hidden_label(id).c_str(), text.data(), text.capacity() + 1,
                                                       flags, field_callback, &field)
                                    : ImGui::InputTextWithHint(hidden_label(id).c_str(), shown_hint.c_str(), text.data(),
                                                               text.capacity() + 1, flags, field_callback, &field);
  in.reset();
  Response r = item_response(id, Sense::click_and_drag(), false, changed);
  r.has_focus = ImGui::IsItemActive();
  if (d.empty_field_on_escape(text, had_text)) r.changed = true;
  if (r.has_focus) d.focus = id;
  else if (d.focus == id) d.focus.reset();
  refocus = !r.has_focus;
  if (d.options.record) ctx_->access_node({id, text});
  return record_widget(r, "text_edit");
}

Response Ui::combo(std::string_view label, std::size_t& selected, std::span<const std::string> items, float width) {
  ImGui::SetNextItemWidth(width);
  return combo(label, selected, items);
}

}  // namespace zadoziv::gui
