#pragma once
// The look of the GUI: visuals (the colours, strokes and corner radii of panels,
// windows and widgets in their states), spacing, and the dark and light stock looks
// the facade starts from. A context holds one visuals value per theme and shows the
// one its theme preference picks; with the preference "system" that is the system
// appearance the platform last reported (none on Linux; tests may set it), dark when
// none was reported.

#include <cstdint>
#include <optional>

#include "gui/types.hpp"

namespace zadoziv::gui {

enum class Theme : std::uint8_t { Dark, Light };
enum class ThemePreference : std::uint8_t { System, Dark, Light };

// The look of one widget state.
struct WidgetVisuals {
  Color32 bg_fill;       // background of the widget's frame
  Color32 weak_bg_fill;  // background of less important widgets (buttons without frame)
  Stroke bg_stroke;      // the frame's outline
  Rounding rounding;
  Stroke fg_stroke;      // text and marks
  bool operator==(const WidgetVisuals&) const = default;
};

struct Visuals {
  bool dark_mode = true;
  std::optional<Color32> override_text_color;
  std::optional<Color32> weak_text_color;
  float weak_text_alpha = 0.6f;  // weak text is the text colour times this, when not set

  WidgetVisuals noninteractive;  // labels, separators, frames of groups
  WidgetVisuals inactive;        // interactive widgets at rest
  WidgetVisuals hovered;
  WidgetVisuals active;          // pressed or dragged
  WidgetVisuals open;            // an open combo box or menu

  Color32 selection_bg;
  Stroke selection_stroke;
  Color32 hyperlink_color;
  Color32 faint_bg_color;    // striped rows
  Color32 extreme_bg_color;  // the darkest background: text fields, tab bars
  Color32 code_bg_color;
  Color32 warn_fg_color;
  Color32 error_fg_color;
  Color32 window_fill;
  Stroke window_stroke;
  Rounding window_rounding;
  Color32 panel_fill;
  Rounding menu_rounding;
  // A slider's handle at rest and while held: the slider's number is drawn over it, so it
  // stands apart from the text colour.
  Color32 slider_grab;
  Color32 slider_grab_active;

  // The colour of ordinary text: the override when set, else the non-interactive one.
  Color32 text_color() const { return override_text_color.value_or(noninteractive.fg_stroke.color); }
  // Weak text: its own colour when set, else the text colour scaled by weak_text_alpha.
  Color32 weak_text() const;

  static Visuals dark();
  static Visuals light();
  bool operator==(const Visuals&) const = default;
};

struct Spacing {
  Vec2 item_spacing{8, 3};
  Vec2 button_padding{4, 1};
  float indent = 18;
  float interact_size_y = 18;
  float scroll_bar_width = 8;
  bool operator==(const Spacing&) const = default;
};

struct Style {
  Visuals visuals = Visuals::dark();
  Spacing spacing;
  float tooltip_delay = 0.5f;  // seconds of hovering before a tooltip shows
  float animation_time = 1.0f / 12.0f;  // seconds a widget's change of state takes; 0: none
  bool operator==(const Style&) const = default;
};

}  // namespace zadoziv::gui
