// Modal windows with a title of their own, styled and wrapping labels, fields that keep
// the keyboard focus, drag values under an id of one's own.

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

void Context::modal_window(Id id, const ModalFrame& frame, const std::function<void(Ui&)>& fn) {
  const std::string name = modal_name(id);
  if (!ImGui::IsPopupOpen(name.c_str())) ImGui::OpenPopup(name.c_str());
  // The backdrop is drawn when the frame renders, so it is set in the style itself.
  ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg] = im4(frame.backdrop);
  ImGui::SetNextWindowPos(im(screen_rect().center() + frame.offset), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  if (frame.min_width > 0) ImGui::SetNextWindowSizeConstraints(ImVec2(frame.min_width, 0), ImVec2(FLT_MAX, FLT_MAX));
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                     ImGuiWindowFlags_NoSavedSettings;
  if (!ImGui::BeginPopupModal(name.c_str(), nullptr, flags)) return;
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  Ui ui(this, id, from_im(w->ContentRegionRect.GetWidth() > 0 ? w->ContentRegionRect : w->InnerRect),
        from_im(w->ClipRect), ++impl_->layer);
  if (!frame.title.empty()) {
    ui.styled_label(frame.title, frame.title_font);
    ui.separator();
  }
  fn(ui);
  ImGui::EndPopup();
}

bool Context::maximized() const { return impl_->maximized; }

void Ui::styled_label(std::string_view text, FontId font, std::optional<Color32> color, bool wrap) {
  before_widget();
  Context::Impl& d = ctx_->impl();
  ImFont* f = d.font(font);
  d.note_glyphs(text, f);
  ImGui::PushFont(f);
  ImGui::SetWindowFontScale(font.size / f->FontSize);
  if (color) ImGui::PushStyleColor(ImGuiCol_Text, im4(*color));
  if (wrap) ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (wrap) ImGui::PopTextWrapPos();
  if (color) ImGui::PopStyleColor();
  ImGui::SetWindowFontScale(1);
  ImGui::PopFont();
  record_widget(item_response(auto_id(text), Sense::hover(), false, false), "label", text);
}

Response Ui::text_edit_focused(std::string& text, Id id, float width) {
  return focused_field(text, id, width, std::nullopt, {});
}

Response Ui::text_edit_focused(std::string& text, Id id, float width, FontId font, std::string_view hint) {
  return focused_field(text, id, width, font, hint);
}

Response Ui::focused_field(std::string& text, Id id, float width, std::optional<FontId> font, std::string_view hint) {
  before_widget();
  Context::Impl& d = ctx_->impl();
  bool& refocus = ctx_->data_or<bool>(id.with("refocus"), true);
  FieldText field{&text, true, refocus};
  if (refocus) ImGui::SetKeyboardFocusHere();
  if (width > 0) ImGui::SetNextItemWidth(width);
  ImFont* f = font ? d.font(*font) : nullptr;
  if (f) {
    d.note_glyphs(hint, f);
    d.note_glyphs(text, f);
    ImGui::PushFont(f);
    ImGui::SetWindowFontScale(font->size / f->FontSize);
  }
  constexpr ImGuiInputTextFlags flags = kFieldFlags | ImGuiInputTextFlags_CallbackAlways;
  const std::string shown_hint(hint);
  const bool had_text = !text.empty();  // before the toolkit's own Escape puts back what it began with
  const bool changed = hint.empty() ? ImGui::InputText(hidden_label(id).c_str(), text.data(), text.capacity() + 1,
                                                       flags, field_callback, &field)
                                    : ImGui::InputTextWithHint(hidden_label(id).c_str(), shown_hint.c_str(), text.data(),
                                                               text.capacity() + 1, flags, field_callback, &field);
  if (f) {
    ImGui::SetWindowFontScale(1);
    ImGui::PopFont();
  }
  Response r = item_response(id, Sense::click_and_drag(), false, changed);
  r.has_focus = ImGui::IsItemActive();
  if (d.empty_field_on_escape(text, had_text)) r.changed = true;
  if (r.has_focus) d.focus = id;
  else if (d.focus == id) d.focus.reset();
  refocus = !r.has_focus;
  if (d.options.record) ctx_->access_node({id, text});
  return record_widget(r, "text_edit");
}

Response Ui::drag_value(double& value, Id id, double speed, double min, double max, std::string_view format,
                        float width) {
  before_widget();
  if (width > 0) ImGui::SetNextItemWidth(width);
  const std::string f(format);
  bool changed = apply_access(*ctx_, id, value, min, max, speed);
  changed |= ImGui::DragScalar(hidden_label(id).c_str(), ImGuiDataType_Double, &value,
                                         static_cast<float>(speed), &min, &max, f.c_str(),
                                         ImGuiSliderFlags_AlwaysClamp);
  Response r = item_response(id, Sense::click_and_drag(), false, changed);
  if (ctx_->impl().options.record) ctx_->access_node({id, {}, Orientation::Horizontal, value, min, max, speed, {}});
  return record_widget(r, "drag_value");
}

Response Ui::combo(std::string_view label, std::size_t& selected, std::span<const std::string> items, float width) {
  ImGui::SetNextItemWidth(width);
  return combo(label, selected, items);
}

}  // namespace zadoziv::gui
