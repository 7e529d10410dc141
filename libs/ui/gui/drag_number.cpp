// The dragged number field with click-to-type (Ui::drag_number, and Ui::drag_value, the
// same in the layout drawn as the toolkit's fields are), made of the facade's own pieces:
// a rectangle that senses clicks and drags, the painter, and a text field while typing.
// Its editing state (dragging, typing) is kept in the context's memory under the
// widget's id.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gui/context.hpp"
#include "gui/impl.hpp"

namespace zadoziv::gui {
namespace {

struct DragNumberState {
  bool typing = false;
  int typing_frames = 0;  // frames drawn as a text field; the keyboard comes a frame or two later
  bool had_focus = false;
  double began_at = 0;    // when the click that began the typing ended (input time)
  double original = 0;    // the value when typing began, put back by Escape
  double current = 0;     // the unrounded value of a drag, moved from the value it began at
  std::string text;
};

double kept(double v, const DragNumberLook& look) {
  if (!std::isfinite(v)) return look.min;
  v = std::clamp(v, look.min, look.max);
  const double scale = std::pow(10.0, std::clamp(look.decimals, 0, 12));
  const double r = std::round(v * scale) / scale;
  return std::isfinite(r) ? std::clamp(r, look.min, look.max) : v;
}

std::string shown(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 12), v);
  return buf;
}

// The number a typed text stands for: a decimal number with spaces around it at most.
std::optional<double> parsed(const std::string& text) {
  const char* b = text.c_str();
  char* e = nullptr;
  const double v = std::strtod(b, &e);
  if (e == b || !std::isfinite(v)) return std::nullopt;
  for (; *e != '\0'; ++e)
    if (std::isspace(static_cast<unsigned char>(*e)) == 0) return std::nullopt;
  return v;
}

// A printf form of one number ("%.2f", "end bpm %.2f", "%.1f dB"): the text before it,
// the decimals, the text after it.
struct Form {
  std::string_view prefix, suffix;
  int decimals = 3;
};
Form form_of(std::string_view format) {
  Form f;
  const auto at = format.find('%');
  if (at == std::string_view::npos) {
    f.prefix = format;
    return f;
  }
  f.prefix = format.substr(0, at);
  std::size_t i = at + 1;
  while (i < format.size() && std::strchr("-+ #0123456789", format[i]) != nullptr) ++i;  // flags, width
  if (i < format.size() && format[i] == '.') {
    int d = 0;
    for (++i; i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])) != 0; ++i) d = d * 10 + (format[i] - '0');
    f.decimals = std::min(d, 12);
  }
  while (i < format.size() && std::isalpha(static_cast<unsigned char>(format[i])) != 0) ++i;  // the conversion
  f.suffix = format.substr(std::min(i, format.size()));
  return f;
}

}  // namespace

Response Ui::drag_number(double& value, Id id, Rect r, const DragNumberLook& look) {
  return number_field(value, id, r, look, "drag_number");
}

Response Ui::drag_value(double& value, Id id, double speed, double min, double max, std::string_view format,
                        float width) {
  before_widget(std::max(width, 0.0f));
  if (width > 0) ImGui::SetNextItemWidth(width);
  // Where and how large the toolkit's own field would be, taken in the layout as it does.
  const Vec2 at = vec(ImGui::GetCursorScreenPos());
  const Rect r{at, at + Vec2{ImGui::CalcItemWidth(), ImGui::GetFrameHeight()}};
  ImGui::ItemSize(to_im(r), ImGui::GetStyle().FramePadding.y);
  const Form f = form_of(format);
  DragNumberLook look;
  look.speed = speed;
  look.min = min;
  look.max = max;
  look.decimals = f.decimals;
  look.framed = true;
  look.prefix = f.prefix;
  look.suffix = f.suffix;
  return number_field(value, id, r, look, "drag_value");
}

Response Ui::number_field(double& value, Id id, Rect r, const DragNumberLook& look, std::string_view kind) {
  Context& c = *ctx_;
  DragNumberState& st = c.data_or<DragNumberState>(id, DragNumberState{});
  const Id field = id.with("text");
  bool changed = false;
  if (double v = value; apply_access(c, id, v, look.min, look.max, look.speed)) {
    v = kept(v, look);
    changed = v != value;
    value = v;
  }

  if (st.typing) {
    const bool escape = c.key_pressed(Key::Escape);
    const bool enter = c.key_pressed(Key::Enter);
    Response fr;
    const FieldLook field_look = look.framed ? FieldLook{r.width(), {}, {}, {}} : FieldLook{r.width(), {}, look.font, look.color};
    const bool again = c.impl().pressed[0] && c.impl().pointer && r.contains(*c.impl().pointer) &&
                       c.impl().press_at[0] - st.began_at <= kDoubleClickTime;
    place(r, [&](Ui& u) {
      fr = u.text_field(st.text, field, field_look);
      // The second click of a double click lands in the field just made: what is typed
      // next still replaces the whole number.
      if (again)
        if (ImGuiInputTextState* t = ImGui::GetInputTextState(ImGui::GetItemID())) t->SelectAll();
    });
    if (fr.changed && !escape) {
      if (const auto v = parsed(st.text)) {
        const double k = kept(*v, look);
        changed |= k != value;
        value = k;
      }
    }
    ++st.typing_frames;
    st.had_focus |= fr.has_focus;
    if (fr.has_focus) c.impl().keyboard_coming.reset();  // the keys typed go to it now
    if (!st.had_focus) c.request_repaint();  // the field takes the keyboard a frame or two later
    const bool gone = st.had_focus ? !fr.has_focus : st.typing_frames > 4;
    Response out = fr;
    out.id = id;
    out.rect = r;
    out.lost_focus = false;
    if (escape || enter || gone) {
      if (escape && value != st.original) {
        value = st.original;
        changed = true;
      }
      st.typing = false;
      out.lost_focus = true;
      out.has_focus = false;
      c.surrender_focus(field);
    }
    out.changed = changed;
    if (c.impl().options.record)
      c.access_node({id, {}, Orientation::Horizontal, value, look.min, look.max, look.speed, {}});
    return record_widget(out, kind);
  }

  Response resp = interact(look.reach.value_or(r), id, Sense::click_and_drag());
  if (c.impl().held == id && c.impl().down[0]) c.impl().number_held = true;  // see begin_frame
  if (resp.drag_started) st.current = value;
  if (resp.dragged) {
    Vec2 moved = resp.drag_delta;
    // The frame a drag starts takes the whole way from the press, not only this frame's share.
    if (resp.drag_started && resp.press_origin && c.pointer_pos()) moved = *c.pointer_pos() - *resp.press_origin;
    const float points = moved.x - moved.y;  // right and up raise it
    if (points != 0) {
      const double step = c.modifiers().shift ? look.speed / 10 : look.speed;
      st.current = std::clamp(st.current + static_cast<double>(points) * step, look.min, look.max);
      const double v = kept(st.current, look);
      changed |= v != value;
      value = v;
    }
  }
  if (resp.clicked) {
    st.typing = true;
    st.typing_frames = 0;
    st.had_focus = false;
    st.began_at = c.impl().release_at[0];
    c.impl().keyboard_coming = c.impl().frame;
    st.original = value;
    st.text = shown(value, look.decimals);
    c.request_focus(field);
    c.select_all_text(field);
    c.request_repaint();
  }
  const std::string text = std::string(look.prefix) + shown(value, look.decimals) + std::string(look.suffix);
  if (look.framed) {
    // As the toolkit draws its own: the frame in the colour of its state, the text centred
    // and clipped to it.
    const ImGuiCol fill = resp.dragged || c.impl().held == id ? ImGuiCol_FrameBgActive
                          : resp.hovered                      ? ImGuiCol_FrameBgHovered
                                                              : ImGuiCol_FrameBg;
    const ImRect bb = to_im(r);
    ImGui::RenderFrame(bb.Min, bb.Max, ImGui::GetColorU32(fill), true, ImGui::GetStyle().FrameRounding);
    ImGui::RenderTextClipped(bb.Min, bb.Max, text.data(), text.data() + text.size(), nullptr, ImVec2(0.5f, 0.5f));
  } else {
    const Painter p = painter();
    if ((resp.hovered || resp.dragged) && look.outline.width > 0) p.rect_stroke(r, Rounding::same(2), look.outline);
    const float x = look.align == Align::Min    ? r.min.x + look.padding
                    : look.align == Align::Max ? r.max.x - look.padding
                                               : r.center().x;
    p.text({x, r.center().y}, {look.align, Align::Center}, text, look.font, look.color);
  }
  resp.changed = changed;
  if (c.impl().options.record) c.access_node({id, {}, Orientation::Horizontal, value, look.min, look.max, look.speed, {}});
  return record_widget(resp, kind);
}

}  // namespace zadoziv::gui
