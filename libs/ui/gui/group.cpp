// A grouped box (its widgets inside a frame with an inner margin, as wide as the region
// and as tall as its contents) and a drop-down list with a closed text of its own.

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "gui/impl.hpp"

namespace zadoziv::gui {

void Ui::group_box(float margin, const std::function<void(Ui&)>& fn) {
  before_widget();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 2 * margin);
  ImGui::SetCursorScreenPos(ImVec2(start.x + margin, start.y + margin));
  ImGui::BeginGroup();
  Ui inner = *this;
  inner.row_ = inner.grid_ = inner.wrap_ = inner.fill_ = false;
  inner.first_in_row_ = true;
  inner.max_rect_ = Rect{{start.x + margin, start.y + margin}, {start.x + width - margin, max_rect_.max.y}};
  ImGui::PushTextWrapPos(start.x + width - margin - ImGui::GetWindowPos().x);
  fn(inner);
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + margin;
  const Rect box{{start.x, start.y}, {start.x + width, bottom}};
  const ImVec4 border = ImGui::GetStyleColorVec4(ImGuiCol_Border);
  const auto c = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  painter().rect_stroke(box, Rounding::same(ImGui::GetStyle().FrameRounding),
                        Stroke{1.0f, Color32::premultiplied(c(border.x * border.w), c(border.y * border.w), c(border.z * border.w), c(border.w))});
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(width, bottom - start.y));
}

Response Ui::combo_text(Id id, std::string_view closed, std::optional<std::size_t> current,
                        std::span<const std::string> items, float width, std::optional<std::size_t>& picked) {
  before_widget();
  picked.reset();
  char label[24];
  ImFormatString(label, sizeof label, "##%llx", static_cast<unsigned long long>(id.value()));
  if (width > 0) ImGui::SetNextItemWidth(width);
  const std::string preview = ctx_->impl().shown(closed, ImGui::GetFont());
  picked = ctx_->impl().combo_list(label, preview, current, items);
  return record_widget(item_response(id, Sense::clicking(), false, picked.has_value()), "combo");
}

std::optional<std::size_t> Context::Impl::combo_list(const char* label, const std::string& preview,
                                                    std::optional<std::size_t> current, std::span<const std::string> items) {
  if (layout.on) check_combo(preview);
  // The list opens below its box, or above it where more room lies there, never over the
  // box (no entry comes up under the pointer that opened it) nor over the menu bar: as
  // tall as its entries where the room has space for them; a longer list opens scrolled to
  // show its chosen entry whole.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float below = window_room().max.y - (at.y + ImGui::GetFrameHeight()), above = at.y - window_room().min.y;
  limit_next_window(ImVec2(0, 0), ImVec2(FLT_MAX, std::floor(std::max({below, above, 1.0f}))));
  // (A closed one takes the limit all the same: it passes to no other window.)
  if (!ImGui::BeginCombo(label, preview.c_str(), ImGuiComboFlags_HeightLargest)) return std::nullopt;
  std::optional<std::size_t> picked;
  for (std::size_t i = 0; i < items.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::Selectable(shown(items[i], ImGui::GetFont()).c_str(), current == i)) picked = i;
    if (current == i && ImGui::IsWindowAppearing()) ImGui::SetScrollHereY(0.5f);
    ImGui::PopID();
  }
  close_popup_on_escape();
  ImGui::EndCombo();
  return picked;
}

void Context::forget_window_places() {
  for (ImGuiWindow* w : impl_->tk->Windows) {
    if (w->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) continue;
    // Where the toolkit puts a window it has not seen, and leave to its next first-use
    // place and size.
    w->Pos = ImVec2(60, 60);
    w->SetWindowPosAllowFlags |= ImGuiCond_Once | ImGuiCond_FirstUseEver | ImGuiCond_Appearing;
    w->SetWindowSizeAllowFlags |= ImGuiCond_Once | ImGuiCond_FirstUseEver | ImGuiCond_Appearing;
    w->SetWindowCollapsedAllowFlags |= ImGuiCond_Once | ImGuiCond_FirstUseEver | ImGuiCond_Appearing;
  }
}

std::optional<Rect> Context::window_rect(std::string_view title) const {
  const std::string name(title);
  ImGuiWindow* w = ImGui::FindWindowByName(name.c_str());
  if (!w || !w->Active) return std::nullopt;
  return Rect{{w->Pos.x, w->Pos.y}, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}};
}

std::optional<Rect> Context::close_button_rect(std::string_view title) const {
  const auto r = window_rect(title);
  if (!r) return std::nullopt;
  // Where the toolkit puts it: at the right of the title bar, a font size square.
  const ImGuiStyle& st = ImGui::GetStyle();
  const float size = impl_->tk->FontSize;
  const Vec2 min{r->max.x - st.FramePadding.x - size, r->min.y + st.FramePadding.y};
  return Rect{min, {min.x + size, min.y + size}};
}

}  // namespace zadoziv::gui
