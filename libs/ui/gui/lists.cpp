// Fields with a hint, a font and a colour of their own; selectable rows under an id of
// one's own; lists of visible rows with a height limit; sideways scroll areas.

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "gui/impl.hpp"

namespace zadoziv::gui {

namespace {

// Builds text fields, selectable rows, a slider, scrolling areas and a self-sizing window on top
// of Dear ImGui, under the facade's own ids. A widget here runs before_widget, submits the ImGui
// item, turns it into a Response, adds an access node when recording is on, and ends in
// record_widget. The row lists share two maps in the context: set_scroll_y leaves an offset that
// begin_scroll applies before the child window opens, and note_scroll stores the measured state
// before it closes, for scroll_state to read. ImGui's pushes and pops, and its begins and ends,
// must stay paired on each path.
std::string field_label(Id id) {
  char buf[24];
  // ImGui does not display what follows "##" but still hashes it into the item's id. The longest
  // result is 2 characters plus 16 hex digits and the terminator, 19 bytes, which fits the buffer.
  ImFormatString(buf, sizeof buf, "##%llx", static_cast<unsigned long long>(id.value()));
  return buf;
}

// Pushes the look's font and colour for one field; pops them when it goes.
struct FieldStyle {
  // `color` records whether a colour was pushed, because the look itself is not kept and the
  // destructor must pop exactly what was pushed.
  FieldStyle(Context::Impl& d, const FieldLook& look) : color(look.color.has_value()) {
    if (look.font) font.emplace(d, *look.font);
    if (color) ImGui::PushStyleColor(ImGuiCol_Text, im4(*look.color));
  }
  ~FieldStyle() {
    if (color) ImGui::PopStyleColor();
  }
  // Stays empty when the look names no font, and the field then uses the current one.
  std::optional<FontScope> font;
  bool color = false;
};

}  // namespace

Response Ui::text_field(std::string& text, Id id, const FieldLook& look) {
  before_widget();
  Context::Impl& d = ctx_->impl();
  // The request is used once: it must come before the field, since SetKeyboardFocusHere aims at
  // the next item, and it is cleared so that the field does not seize the keyboard again each
  // frame.
  if (d.focus_request_text == id) {
    ImGui::SetKeyboardFocusHere();
    d.focus_request_text.reset();
  }
  if (look.width > 0) ImGui::SetNextItemWidth(look.width);
  bool changed = false;
  const bool had_text = !text.empty();  // before the toolkit's own Escape puts back what it began with
  {
    // Lives only for this block, so the font and colour are popped before the response is built.
    const FieldStyle style(d, look);
    // Through the symbol mapping, so a symbol above U+FFFF in the hint draws.
    const std::string hint = d.shown(look.hint, ImGui::GetFont());
    FieldText field{&text};
    // The size passed to ImGui includes the terminator, hence capacity() + 1: a string with
    // capacity 15 offers 16 bytes. The callback gets the string through `field`.
    changed = ImGui::InputTextEx(field_label(id).c_str(), hint.empty() ? nullptr : hint.c_str(), text.data(),
                                 static_cast<int>(text.capacity() + 1), ImVec2(0, 0), kFieldFlags, field_callback,
                                 &field);
  }
  Response r = item_response(id, Sense::click_and_drag(), false, changed);
  // IsItemActive speaks of the last submitted item, so no other item may come between the field
  // and this line.
  r.has_focus = ImGui::IsItemActive();
  if (d.empty_field_on_escape(text, had_text)) {
    r.changed = true;
    // Picked up at the top of this method the next time the field with this id is drawn.
    if (r.has_focus || r.lost_focus) d.focus_request_text = id;  // the keyboard stays
  }
  // Focus is cleared only if it is still this field's; another field may have taken it already.
  if (r.has_focus) d.focus = id;
  else if (d.focus == id) d.focus.reset();
  if (d.options.record) ctx_->access_node({id, text});
  return record_widget(r, "text_edit");
}

Response Ui::text_field_multiline(std::string& text, Id id, Vec2 size, const FieldLook& look) {
  before_widget();
  Context::Impl& d = ctx_->impl();
  if (d.focus_request_text == id) {
    ImGui::SetKeyboardFocusHere();
    d.focus_request_text.reset();
  }
  bool changed = false;
  {
    const FieldStyle style(d, look);
    FieldText field{&text, false};
    changed = ImGui::InputTextMultiline(field_label(id).c_str(), text.data(), text.capacity() + 1, im(size),
                                        ImGuiInputTextFlags_CallbackResize, field_callback, &field);
  }
  Response r = item_response(id, Sense::click_and_drag(), false, changed);
  r.has_focus = ImGui::IsItemActive();
  // The toolkit draws no hint in a field of several lines: the facade paints it while the
  // field is empty and does not have the keyboard.
  if (text.empty() && !look.hint.empty() && !r.has_focus) {
    // The hint starts inside the frame padding, where the first line of typed text would be, and
    // is clipped to the field so that a long one does not spill out.
    const ImGuiStyle& st = ImGui::GetStyle();
    const FontId font = look.font.value_or(FontId{ImGui::GetFontSize(), FontFamily::Proportional, {}});
    painter().with_clip_rect(r.rect).text(r.rect.min + vec(st.FramePadding), {}, look.hint, font,
                                          d.style.visuals.weak_text());
  }
  if (r.has_focus) d.focus = id;
  else if (d.focus == id) d.focus.reset();
  if (d.options.record) ctx_->access_node({id, text});
  return record_widget(r, "text_edit");
}

Response Ui::selectable_row(bool selected, std::string_view text, Id id, Vec2 min_size,
                            std::optional<Color32> text_color) {
  before_widget();
  Context::Impl& d = ctx_->impl();
  if (text_color) ImGui::PushStyleColor(ImGuiCol_Text, im4(*text_color));
  // The caller's id replaces the window's id stack as the seed for the label, so two rows with the
  // same text remain distinct items.
  ImGui::PushOverrideID(imid(id));
  // Selectable only reports the click; `selected` is passed by value, so the caller changes its
  // own selection. The flag leaves a surrounding popup open after a click.
  const bool pressed = ImGui::Selectable(d.shown(text, ImGui::GetFont()).c_str(), selected,
                                         ImGuiSelectableFlags_DontClosePopups, im(min_size));
  ImGui::PopID();
  if (text_color) ImGui::PopStyleColor();
  if (d.options.record) ctx_->access_node({id, std::string(text), Orientation::None, {}, {}, {}, {}, selected});
  Response r = item_response(id, Sense::clicking(), pressed, false);
  if (d.layout.on) d.check_fits(r.rect, ImGui::CalcTextSize(d.shown(text, ImGui::GetFont()).c_str()).x, text);
  return record_widget(r, "selectable", text);
}

// Runs fn inside r and then puts the layout cursor back, so the next widget goes where it would
// have gone without this call. CursorMaxPos is not restored, so what fn drew still counts towards
// the window's content extent.
void Ui::place(Rect r, const std::function<void(Ui&)>& fn) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImVec2 cursor = w->DC.CursorPos;
  const ImVec2 line = w->DC.CursorPosPrevLine;
  const float line_height = w->DC.CurrLineSize.y;
  ImGui::SetCursorScreenPos(im(r.min));
  ImGui::BeginGroup();
  Ui ui(ctx_, id_, r, clip_, layer_);
  ui.enabled_ = enabled_;
  fn(ui);
  ImGui::EndGroup();
  // Has to follow EndGroup, which itself moves the cursor past the group.
  w->DC.CursorPos = cursor;
  w->DC.CursorPosPrevLine = line;
  w->DC.CurrLineSize.y = line_height;
}

void Ui::scroll_rows_limited(Id id, float row_height, std::size_t rows, float max_height, Vec2 min_size,
                             std::optional<std::size_t> reveal,
                             const std::function<void(Ui&, std::size_t, std::size_t)>& fn) {
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const float step = row_height + spacing;
  // The last row has no spacing after it, and zero rows must not give a negative height. Ten rows
  // of 20 with spacing 4 make 10 * 24 - 4 = 236.
  const float whole = rows == 0 ? 0 : static_cast<float>(rows) * step - spacing;
  // The minimum is applied last, so it wins over max_height when the two conflict.
  const float h = std::max(std::min(whole, max_height), min_size.y);
  const float w = std::max(ImGui::GetContentRegionAvail().x, min_size.x);
  ctx_->impl().begin_scroll(id);
  // ImGui reads a child height of 0 as "fill the remaining space", so an empty list asks for 1
  // instead.
  ImGui::BeginChild(imid(id), ImVec2(w, std::max(h, 1.0f)), false);
  ImGuiWindow* win = ImGui::GetCurrentWindow();
  Ui ui(ctx_, id, from_im(win->ContentRegionRect.GetWidth() > 0 ? win->ContentRegionRect : win->InnerRect),
        from_im(win->ClipRect), layer_);
  // An index past the end is ignored, and a row already in full view leaves the scroll alone. With
  // step 24, row height 20 and a view of 100 at scroll 0, row 9 has its top at 216, so the scroll
  // becomes 216 + 20 - 100 = 136.
  if (reveal && *reveal < rows) {
    const float top = static_cast<float>(*reveal) * step;
    const float scroll = ImGui::GetScrollY();
    const float view = ImGui::GetWindowHeight();
    if (top < scroll) ImGui::SetScrollY(top);
    else if (top + row_height > scroll + view) ImGui::SetScrollY(top + row_height - view);
  }
  ImGuiListClipper clipper;
  // The clipper trusts this step instead of measuring a row, so fn must draw rows exactly
  // row_height tall, with the style's spacing between them.
  clipper.Begin(static_cast<int>(rows), step);
  // Step can yield more than one range, so fn may be called several times in a frame, each time
  // with a first row and a one-past-last row.
  while (clipper.Step())
    fn(ui, static_cast<std::size_t>(clipper.DisplayStart), static_cast<std::size_t>(clipper.DisplayEnd));
  clipper.End();
  ctx_->impl().note_scroll(id);
  ImGui::EndChild();
}

// Unlike scroll_rows_limited, the height is the caller's and not derived from the rows, and no
// scroll bar is drawn. The returned state is the one note_scroll has just measured.
ScrollState Ui::scroll_rows_bare(Id id, float height, float row_height, std::size_t rows,
                                 const std::function<void(Ui&, std::size_t, std::size_t)>& fn) {
  Context::Impl& d = ctx_->impl();
  const float step = row_height + ImGui::GetStyle().ItemSpacing.y;
  d.begin_scroll(id);
  ImGui::BeginChild(imid(id), ImVec2(std::max(available_size().x, 1.0f), std::max(height, 1.0f)), false,
                    ImGuiWindowFlags_NoScrollbar);
  ImGuiWindow* win = ImGui::GetCurrentWindow();
  Ui ui(ctx_, id, from_im(win->ContentRegionRect.GetWidth() > 0 ? win->ContentRegionRect : win->InnerRect),
        from_im(win->ClipRect).intersect(clip_), layer_);
  ui.enabled_ = enabled_;
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(rows), step);
  while (clipper.Step())
    fn(ui, static_cast<std::size_t>(clipper.DisplayStart), static_cast<std::size_t>(clipper.DisplayEnd));
  clipper.End();
  d.note_scroll(id);
  const ScrollState state = d.scroll_states[id.value()];
  ImGui::EndChild();
  return state;
}

// Must be called right before the BeginChild it is meant for, since ImGui applies the value to the
// next window begun.
void Context::Impl::begin_scroll(Id id) {
  if (auto it = scroll_y_next.find(id.value()); it != scroll_y_next.end()) {
    // A negative value tells ImGui to leave that axis alone: intended for x, while a negative y
    // request is raised to 0 so that it scrolls to the top instead of being ignored.
    ImGui::SetNextWindowScroll(ImVec2(-1.0f, std::max(it->second, 0.0f)));
    // Erased once used, otherwise the area would be forced back to this offset each frame and the
    // user could not scroll it.
    scroll_y_next.erase(it);
  }
}

// Needs the child to be the current window with its contents laid out, so it belongs after the
// rows and before EndChild. The content size is the distance from the cursor's start to the
// farthest point it reached.
void Context::Impl::note_scroll(Id id) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  ScrollState s;
  s.offset = {w->Scroll.x, w->Scroll.y};
  s.content = {std::max(w->DC.CursorMaxPos.x - w->DC.CursorStartPos.x, 0.0f),
               std::max(w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y, 0.0f)};
  s.inner = from_im(w->InnerRect);
  scroll_states[id.value()] = s;
}

std::optional<ScrollState> Context::scroll_state(Id id) const {
  const auto it = impl_->scroll_states.find(id.value());
  if (it == impl_->scroll_states.end()) return std::nullopt;
  return it->second;
}

// Only stores the request; it waits until begin_scroll runs for this id, and a later call before
// then replaces it.
void Context::set_scroll_y(Id id, float offset) { impl_->scroll_y_next[id.value()] = offset; }

void Ui::scroll_horizontal(Id id, float content_width, const std::function<void(Ui&)>& fn) {
  // A content height of 0 means no taller than the area, so this form does not scroll up and down.
  scroll_horizontal(id, Vec2{content_width, 0}, fn);
}

void Ui::scroll_horizontal(Id id, Vec2 content_size, const std::function<void(Ui&)>& fn) {
  const Vec2 have = available_size();
  const float content_width = std::max(content_size.x, 0.0f);
  // Begin reads the padding, so it is popped straight after BeginChild and widgets inside keep the
  // normal style.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild(imid(id), im(have), false,
                    ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                        ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleVar();
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  // The wheel: a vertical turn scrolls up and down when the content is taller than the
  // area, else sideways; Shift (and a sideways turn) scrolls sideways.
  if (auto wheel = ctx_->impl().claim_wheel(id.with("wheel"), from_im(w->InnerRect).intersect(clip_))) {
    // With no vertical range, a turn of (0, 30) becomes (30, 0), and a scroll of 100 goes to 70: a
    // positive turn moves the content right or down, which lowers the offset.
    const Vec2 d = w->ScrollMax.y > 0 ? wheel->scroll : Vec2{wheel->scroll.x + wheel->scroll.y, 0};
    if (d.x != 0) ImGui::SetScrollX(w, w->Scroll.x - d.x);
    if (d.y != 0) ImGui::SetScrollY(w, w->Scroll.y - d.y);
  }
  const Vec2 origin = vec(ImGui::GetCursorScreenPos());
  const float height = std::max({w->InnerRect.GetHeight(), content_size.y, 1.0f});
  const Rect content = Rect::from_min_size(origin, {content_width, height});
  Ui ui(ctx_, id, content, from_im(w->ClipRect).intersect(clip_), layer_);
  ui.enabled_ = enabled_;
  fn(ui);
  // The content's extent, whatever fn laid out: the scroll range stays, and nothing taller
  // than the area (or than content.y) makes it scroll up and down.
  w->DC.CursorMaxPos = ImVec2(origin.x, origin.y);
  // Returns to the origin first, so that the Dummy measures the extent from there and not from
  // where fn left the cursor. In an area 200 tall, content of 300 gives a Dummy 300 tall, while
  // content of 150 gives 0.
  ImGui::SetCursorScreenPos(im(origin));
  ImGui::Dummy(ImVec2(content_width, content_size.y > w->InnerRect.GetHeight() ? content_size.y : 0));
  ImGui::EndChild();
}

// Returns true when nothing is left to do, with half a point of tolerance, and false when a scroll
// was requested; the rect is then not yet in its new place.
bool Ui::reveal(Rect r) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const Rect view = from_im(w->InnerClipRect);
  if (r.min.x >= view.min.x - 0.5f && r.max.x <= view.max.x + 0.5f && r.min.y >= view.min.y - 0.5f &&
      r.max.y <= view.max.y + 0.5f)
    return true;
  if (w->ScrollMax.x <= 0 && w->ScrollMax.y <= 0) return true;  // no scrolling shows more
  // These flags scroll by the least that brings the rect into view. The new offset takes effect in
  // a later frame, hence the repaint request.
  ImGui::ScrollToRect(w, ImRect(im(r.min), im(r.max)), ImGuiScrollFlags_KeepVisibleEdgeX | ImGuiScrollFlags_KeepVisibleEdgeY);
  ctx_->request_repaint();
  return false;
}

Response Ui::slider_suffix(float& value, float min, float max, std::string_view text, std::string_view suffix) {
  before_widget();
  const Id id = auto_id(text);
  std::string format = "%.3f";
  // ImGui uses the string as a printf format, so a percent sign must be doubled: the suffix "%"
  // gives "%.3f%%", and 0.5 shows as "0.500%".
  for (const char c : suffix) format += c == '%' ? std::string("%%") : std::string(1, c);
  const bool changed = ImGui::SliderFloat(
      (ctx_->impl().shown(text, ImGui::GetFont()) + field_label(id)).c_str(), &value, min, max, format.c_str());
  Response r = item_response(id, Sense::click_and_drag(), false, changed);
  if (ctx_->impl().options.record)
    ctx_->access_node({id, std::string(text), Orientation::Horizontal, value, min, max, (max - min) / 100, {}});
  return record_widget(r, "slider", text);
}

bool Context::fitted_window(std::string_view title, bool* open, Vec2 first_pos, const std::function<void(Ui&)>& fn) {
  // A null `open` means the window has no close button and is drawn on each call.
  if (open && !*open) return false;
  const std::string t(title);
  impl_->place_next_window(t.c_str(), first_pos, std::nullopt);
  const bool shown = ImGui::Begin(t.c_str(), open,
                                  ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                                      ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                      ImGuiWindowFlags_NoScrollbar);
  impl_->keep_on_screen();
  if (shown) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    // The id comes from the part after "###", so a title that changes, such as "Sent 3###send" to
    // "Sent 4###send", keeps the ids inside the window stable.
    const std::size_t keep = title.find("###");
    Ui ui(this, Id::make(keep == std::string_view::npos ? title : title.substr(keep + 3)),
          from_im(w->ContentRegionRect.GetWidth() > 0 ? w->ContentRegionRect : w->InnerRect), from_im(w->ClipRect),
          ++impl_->layer);
    fn(ui);
  }
  // ImGui requires End after each Begin, even one that returned false.
  ImGui::End();
  // Tells whether the contents were drawn this time; a click on the close button shows in *open
  // instead.
  return shown;
}

float Context::frame_dt() const { return impl_->dt; }

// Also asked between frames (the control channel's inspection), when another context may be
// current or none at all.
bool Context::any_popup_open() const {
  // IsPopupOpen reads the current context, so this one is made current for the question and the
  // previous one, possibly null, is put back.
  ImGuiContext* prev = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(impl_->tk);
  // The two flags together ask for any popup at any level of the stack, so the name argument plays
  // no part.
  const bool open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  ImGui::SetCurrentContext(prev);
  return open;
}

}  // namespace zadoziv::gui
