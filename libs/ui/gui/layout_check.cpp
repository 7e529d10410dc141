// The layout check: per frame, texts cut by their rectangle or by the visible part of a
// window that cannot scroll to the rest, widgets outside the visible part of a window
// that cannot scroll to them, two widgets of one identity in one window, auto-sized
// windows whose size keeps changing without input, windows that must scroll to show
// their content at their default size, windows the user moves over the menu bar, and
// scroll bars that reveal nothing. Off, nothing here runs.

#include <cmath>

#include "gui/impl.hpp"

namespace zadoziv::gui {

namespace {

constexpr float kSlack = 1.0f;  // points a text may pass its edge (fringes, rounding)

bool scrolls_x(const ImGuiWindow* w) {
  return (w->Flags & ImGuiWindowFlags_HorizontalScrollbar) != 0 && w->ScrollMax.x > 0;
}
bool scrolls_y(const ImGuiWindow* w) {
  if (w->ScrollMax.y <= 0) return false;
  const ImGuiWindowFlags none = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  return (w->Flags & none) != none;
}

// The windows a widget of `w` shows through: w, and out through the windows a child lies in.
template <class F>
bool any_window(const ImGuiWindow* w, F&& f) {
  for (; w; w = (w->Flags & ImGuiWindowFlags_ChildWindow) ? w->ParentWindow : nullptr)
    if (f(w)) return true;
  return false;
}

enum class Edge : std::uint8_t { Left, Right, Top, Bottom };

// Whether what lies beyond this edge of a visible rectangle can be scrolled into view: the
// edge is that of a window that scrolls that way, or of an area its owner scrolls that way.
bool reachable(const Context::Impl& d, const ImGuiWindow* w, Edge e, float at) {
  for (const auto& s : d.layout.owner_scrolled) {
    const Rect& a = s.area;
    const bool hit = e == Edge::Left     ? s.x && std::fabs(at - a.min.x) <= 1.5f
                     : e == Edge::Right  ? s.x && std::fabs(at - a.max.x) <= 1.5f
                     : e == Edge::Top    ? s.y && std::fabs(at - a.min.y) <= 1.5f
                                         : s.y && std::fabs(at - a.max.y) <= 1.5f;
    if (hit) return true;
  }
  return any_window(w, [&](const ImGuiWindow* x) {
    const ImRect& v = x->InnerClipRect;
    switch (e) {
      case Edge::Left: return scrolls_x(x) && std::fabs(at - v.Min.x) <= 1.5f;
      case Edge::Right: return scrolls_x(x) && std::fabs(at - v.Max.x) <= 1.5f;
      case Edge::Top: return scrolls_y(x) && std::fabs(at - v.Min.y) <= 1.5f;
      case Edge::Bottom: return scrolls_y(x) && std::fabs(at - v.Max.y) <= 1.5f;
    }
    return false;
  });
}

// The edges of `clip` that `r` passes (by more than the slack) and that no scrolling reveals.
bool cut_for_good(const Context::Impl& d, const ImGuiWindow* w, Rect r, Rect clip) {
  return (r.min.x < clip.min.x - kSlack && !reachable(d, w, Edge::Left, clip.min.x)) ||
         (r.max.x > clip.max.x + kSlack && !reachable(d, w, Edge::Right, clip.max.x)) ||
         (r.min.y < clip.min.y - kSlack && !reachable(d, w, Edge::Top, clip.min.y)) ||
         (r.max.y > clip.max.y + kSlack && !reachable(d, w, Edge::Bottom, clip.max.y));
}

// The part of a window's name shown as its title ("Kick · Send A###send_window" shows
// "Kick · Send A"); the facade's own areas by what they are.
std::string title_of(const ImGuiWindow* w) {
  const std::string_view name = w->Name;
  if (name.starts_with("##central")) return "main";
  if (name.starts_with("##side")) return "panel";
  if (name.starts_with("##area")) return "area";
  if (name.starts_with("##modal")) return "dialog";
  if (name.starts_with("##hint")) return "hint";
  const std::size_t hidden = name.find("##");
  std::string_view shown = name.substr(0, hidden);
  if (shown.empty() && hidden != std::string_view::npos) shown = name.substr(hidden + (name.substr(hidden).starts_with("###") ? 3 : 2));
  return std::string(shown);
}

std::string window_label(const ImGuiWindow* w) {
  const ImGuiWindow* root = w->RootWindow;
  const ImGuiWindowFlags f = root->Flags;
  const char* what = (f & ImGuiWindowFlags_Tooltip) && std::string_view(root->Name).starts_with("##Tooltip") ? "tooltip"
                     : (f & ImGuiWindowFlags_ChildMenu) || std::string_view(root->Name).starts_with("##Menu") ? "menu"
                     : (f & ImGuiWindowFlags_Popup) && !(f & ImGuiWindowFlags_Modal)                          ? "popup"
                                                                                                            : nullptr;
  if (!what) return title_of(root);
  const ImGuiWindow* from = root->ParentWindow;
  return (from ? window_label(from) + " \u203a " : std::string()) + what;
}

bool drawn(const ImGuiWindow* w) {
  const ImGuiWindow* root = w->RootWindow;
  return !w->SkipItems && !root->Hidden && !root->Collapsed && root->HiddenFramesCannotSkipItems == 0 &&
         root->HiddenFramesCanSkipItems == 0;
}

}  // namespace

std::string_view kind_name(LayoutRecord::Kind k) {
  switch (k) {
    case LayoutRecord::Kind::Cut: return "cut";
    case LayoutRecord::Kind::Outside: return "outside";
    case LayoutRecord::Kind::Duplicate: return "duplicate";
    case LayoutRecord::Kind::Unsettled: return "unsettled";
    case LayoutRecord::Kind::Scrolls: return "scrolls";
    case LayoutRecord::Kind::Covers: return "covers";
    case LayoutRecord::Kind::Scrollbar: return "scrollbar";
  }
  return "cut";
}

void Context::Impl::restart_layout() {
  layout.now.clear();
  layout.ids.clear();
  layout.owner_scrolled.clear();
  layout.movable.clear();
  layout.last_id = 0;
}

void Context::Impl::check_widget(const Response& r, std::string_view text, bool shows_text) {
  const ImGuiWindow* w = ImGui::GetCurrentWindow();
  if (!r.rect.is_positive() || !drawn(w)) return;
  // A widget made of another (a number field of its own rectangle) is recorded twice.
  if (layout.last_id == r.id.value() && layout.last_rect == r.rect) return;
  layout.last_id = r.id.value();
  layout.last_rect = r.rect;
  if (r.sense.click || r.sense.drag || r.sense.focusable) {
    if (!layout.ids[w->RootWindow->ID].insert(r.id.value()).second)
      layout.now.push_back({LayoutRecord::Kind::Duplicate, window_label(w), std::string(text), r.rect, from_im(w->ClipRect)});
  }
  const Rect clip = from_im(w->ClipRect);
  if (!cut_for_good(*this, w, r.rect, clip)) return;
  const bool wholly_out = !r.rect.intersect(clip).is_positive();
  layout.now.push_back({shows_text && !wholly_out ? LayoutRecord::Kind::Cut : LayoutRecord::Kind::Outside,
                        window_label(w), std::string(text), r.rect, clip});
}

void Context::Impl::check_text(Rect text, Rect clip, std::string_view s) {
  const ImGuiWindow* w = ImGui::GetCurrentWindow();
  if (!text.is_positive() || !drawn(w)) return;
  if (!text.intersect(clip).is_positive()) return;  // out of sight altogether: not drawn, not cut
  if (cut_for_good(*this, w, text, clip)) layout.now.push_back({LayoutRecord::Kind::Cut, window_label(w), std::string(s), text, clip});
}

void Context::Impl::check_fits(Rect area, float text_width, std::string_view text) {
  const ImGuiWindow* w = ImGui::GetCurrentWindow();
  if (text_width <= area.width() + kSlack || !drawn(w) || !area.intersect(from_im(w->ClipRect)).is_positive()) return;
  layout.now.push_back({LayoutRecord::Kind::Cut, window_label(w), std::string(text),
                        Rect::from_min_size(area.min, {text_width, area.height()}), area});
}

void Context::Impl::check_combo(std::string_view preview) {
  const ImGuiStyle& st = ImGui::GetStyle();
  const Vec2 at = vec(ImGui::GetCursorScreenPos());
  const float width = ImGui::CalcItemWidth(), height = ImGui::GetFrameHeight();
  const Rect area{{at.x + st.FramePadding.x, at.y}, {at.x + width - height, at.y + height}};
  check_fits(area, ImGui::CalcTextSize(preview.data(), preview.data() + preview.size()).x, preview);
}

void Context::Impl::check_default_size(ImVec2 outer) {
  // A window's scroll range is that of the content it held the frame before: a window
  // that scrolls hides part of what it opens with, though a scroll bar lets the user
  // reach it. Once the user resizes it, what shows is the user's choice.
  const ImGuiWindow* w = ImGui::GetCurrentWindow();
  if (!drawn(w) || w->Appearing) return;
  const auto same = [](float size, float at_first) { return at_first <= 0 || std::fabs(size - at_first) <= 0.5f; };
  if (!same(w->SizeFull.x, outer.x) || !same(w->SizeFull.y, outer.y)) return;
  // A window shrunk to the room the main window leaves scrolls what does not fit: that
  // is the room's doing, not its default size's.
  const Rect room = window_room();
  const Vec2 beyond{scrolls_x(w) && w->SizeFull.x < room.width() - kSlack ? w->ScrollMax.x : 0.0f,
                    scrolls_y(w) && w->SizeFull.y < room.height() - kSlack ? w->ScrollMax.y : 0.0f};
  if (beyond.x <= kSlack && beyond.y <= kSlack) return;
  const Rect inner = from_im(w->InnerRect);
  layout.now.push_back(
      {LayoutRecord::Kind::Scrolls, window_label(w), {}, Rect::from_min_size(inner.min, inner.size() + beyond), inner});
}

void Context::Impl::finish_layout() {
  const bool idle_now = applied.empty();
  ImGuiContext& g = *ImGui::GetCurrentContext();
  for (ImGuiWindow* w : g.Windows) {
    if (!(w->Flags & ImGuiWindowFlags_AlwaysAutoResize) || (w->Flags & ImGuiWindowFlags_ChildWindow)) continue;
    Layout::Fit& f = layout.fits[w->ID];
    if (!w->Active || w->Hidden) {
      f = {};
      continue;
    }
    const bool changed = f.seen && (f.size.x != w->SizeFull.x || f.size.y != w->SizeFull.y);
    f.changes = changed ? f.changes + 1 : 0;
    f.size = w->SizeFull;
    f.seen = true;
    // A content change shows in the size a frame later and is then kept: a size that has
    // changed three frames in a row, the last two without input, follows its own width.
    if (f.changes >= 3 && layout.idle >= 2 && idle_now)
      layout.now.push_back({LayoutRecord::Kind::Unsettled, window_label(w), {},
                            Rect::from_min_size(vec(w->Pos), vec(w->SizeFull)), from_im(w->InnerClipRect)});
  }
  layout.idle = idle_now ? layout.idle + 1 : 0;
  // Whatever floats stays inside the main window: a window, menu, popup or area that
  // passes its edge shows part of itself nowhere.
  const Rect screen = raw.screen_rect;
  for (const ImGuiWindow* w : g.Windows) {
    if (!w->Active || w->Hidden || w->IsFallbackWindow || (w->Flags & ImGuiWindowFlags_ChildWindow) || !drawn(w))
      continue;
    const Rect r = Rect::from_min_size(vec(w->Pos), vec(w->Size));
    if (r.min.x < screen.min.x - kSlack || r.min.y < screen.min.y - kSlack || r.max.x > screen.max.x + kSlack ||
        r.max.y > screen.max.y + kSlack)
      layout.now.push_back({LayoutRecord::Kind::Outside, window_label(w), "window", r, screen});
  }
  // A window the user moves about stays clear of the menu bar: over it, it hides the
  // menus (and the bar's menus would open under it).
  if (const auto bar = menu_bar())
    for (const ImGuiWindow* w : g.Windows) {
      if (!layout.movable.contains(w->ID) || !w->Active || w->Hidden || !drawn(w)) continue;
      const Rect r = Rect::from_min_size(vec(w->Pos), vec(w->Size));
      const Rect over = r.intersect(*bar);
      if (over.width() > kSlack && over.height() > kSlack)
        layout.now.push_back({LayoutRecord::Kind::Covers, window_label(w), "menu bar", r, *bar});
    }
  // A scroll bar that scrolls nothing but the window's own padding: the contents all show,
  // and the bar only takes room from them. (A window as large as the room on that axis
  // scrolls by the room's doing.)
  const Rect room = window_room();
  for (const ImGuiWindow* w : g.Windows) {
    if (!w->Active || w->Hidden || !drawn(w) || (w->Flags & ImGuiWindowFlags_Tooltip)) continue;
    const bool child = (w->Flags & ImGuiWindowFlags_ChildWindow) != 0;
    const bool x = w->ScrollbarX && w->ScrollMax.x <= w->WindowPadding.x + kSlack &&
                   (child || w->SizeFull.x < room.width() - kSlack);
    const bool y = w->ScrollbarY && w->ScrollMax.y <= w->WindowPadding.y + kSlack &&
                   (child || w->SizeFull.y < room.height() - kSlack);
    if (x || y)
      layout.now.push_back({LayoutRecord::Kind::Scrollbar, window_label(w), x ? "horizontal" : "vertical",
                            Rect::from_min_size(vec(w->Pos), vec(w->Size)), from_im(w->InnerRect)});
  }
  layout.windows.clear();
  for (const ImGuiWindow* w : g.Windows)
    if (w->Active && !w->Hidden && !(w->Flags & ImGuiWindowFlags_ChildWindow))
      layout.windows.emplace_back(window_label(w), Rect::from_min_size(vec(w->Pos), vec(w->Size)));
  layout.last = std::move(layout.now);
  layout.now.clear();
}

void Ui::owner_scrolls(Rect area, bool sideways, bool up_down) {
  Context::Impl& d = ctx_->impl();
  if (d.layout.on) d.layout.owner_scrolled.push_back({area, sideways, up_down});
}

bool Context::layout_check() const { return impl_->layout.on; }
void Context::set_layout_check(bool on) {
  impl_->layout.on = on;
  impl_->layout.last.clear();
  impl_->layout.now.clear();
}
const std::vector<LayoutRecord>& Context::layout_records() const { return impl_->layout.last; }
const std::vector<std::pair<std::string, Rect>>& Context::shown_windows() const { return impl_->layout.windows; }

}  // namespace zadoziv::gui
