// The dragged number field with click-to-type (Ui::drag_number), made of the facade's
// own pieces: a rectangle that senses clicks and drags, the painter, and a text field
// while typing. Its editing state (dragging, typing) is kept in the context's memory
// under the widget's id.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui/context.hpp"
#include "gui/impl.hpp"

namespace zadoziv::gui {
namespace {

struct DragNumberState {
  bool typing = false;
  int typing_frames = 0;  // frames drawn as a text field; the keyboard comes a frame or two later
  bool had_focus = false;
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

}  // namespace

Response Ui::drag_number(double& value, Id id, Rect r, const DragNumberLook& look) {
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
    place(r, [&](Ui& u) { fr = u.text_field(st.text, field, FieldLook{r.width(), {}, look.font, look.color}); });
    if (fr.changed && !escape) {
      if (const auto v = parsed(st.text)) {
        const double k = kept(*v, look);
        changed |= k != value;
        value = k;
      }
    }
    ++st.typing_frames;
    st.had_focus |= fr.has_focus;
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
    return record_widget(out, "drag_number");
  }

  Response resp = interact(r, id, Sense::click_and_drag());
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
    st.original = value;
    st.text = shown(value, look.decimals);
    c.request_focus(field);
    c.select_all_text(field);
    c.request_repaint();
  }
  const Painter p = painter();
  if ((resp.hovered || resp.dragged) && look.outline.width > 0) p.rect_stroke(r, Rounding::same(2), look.outline);
  const float x = look.align == Align::Min    ? r.min.x + look.padding
                  : look.align == Align::Max ? r.max.x - look.padding
                                             : r.center().x;
  p.text({x, r.center().y}, {look.align, Align::Center}, shown(value, look.decimals), look.font, look.color);
  resp.changed = changed;
  if (c.impl().options.record) c.access_node({id, {}, Orientation::Horizontal, value, look.min, look.max, look.speed, {}});
  return record_widget(resp, "drag_number");
}

}  // namespace zadoziv::gui
