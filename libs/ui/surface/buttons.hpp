#pragma once
// The icon button of the docking and layout library: a square or oblong key that paints
// one of four style groups (selected before pressed before hovered before normal) with an
// outline, a key light over it, the caller's content in the group's content colour, and
// a focus ring; and the key light itself, the gloss every raised key of the program wears.

#include <algorithm>

#include "gui/context.hpp"

namespace zadoziv::buttons {

// The look of one state of the button.
struct ButtonGroup {
  float outline_width = 1;
  gui::Color32 outline;
  gui::Color32 fill;
  gui::Color32 content;
  bool operator==(const ButtonGroup&) const = default;
};

struct IconButtonStyle {
  bool pressed_look = false;  // the pressed group shows while the pointer is held on the button
  ButtonGroup pressed, normal, hovered, selected;
  float rounding = 0;
  gui::Stroke focus;  // the ring drawn while the button has keyboard focus
  bool operator==(const IconButtonStyle&) const = default;
};

// A gloss over the rectangle shaded from white at alpha 26 (top) to black at alpha 31
// (bottom), and a white line at alpha 30 half a pixel below the top edge, inset 1 pixel
// at both ends.
void key_light(const gui::Painter& painter, gui::Rect r);

struct IconButton {
  IconButtonStyle style;

  // Allocates exactly `size` at the cursor (sensing clicks and focus when enabled), paints
  // the background, the key light and then content(painter, rect, content colour), and the
  // focus ring when focused. Returns the response.
  template <class Content>
  gui::Response show(gui::Ui& ui, gui::Id id, gui::Vec2 size, bool enabled, bool selected, Content&& content) const {
    const Face f = face(ui, id, size, enabled, selected);
    if (!f.group) return f.response;  // out of sight
    content(f.painter, f.response.rect, f.group->content);
    if (f.response.has_focus) f.painter.rect_stroke(f.response.rect, gui::Rounding::same(style.rounding), style.focus);
    return f.response;
  }

  // The group a button in this state shows.
  const ButtonGroup& group(bool selected, bool pressed, bool hovered) const {
    if (selected) return style.selected;
    if (pressed && style.pressed_look) return style.pressed;
    return hovered ? style.hovered : style.normal;
  }

 private:
  struct Face {
    gui::Response response;
    gui::Painter painter;
    const ButtonGroup* group;
  };
  Face face(gui::Ui& ui, gui::Id id, gui::Vec2 size, bool enabled, bool selected) const;
};

}  // namespace zadoziv::buttons
