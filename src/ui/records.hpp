#pragma once
// The plain records the application object shares with the windows: the installed look,
// what one frame reports and asks for, and a meter as drawn.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace zadoziv::gui {
class Context;
class Ui;
}

namespace zadoziv {

namespace theme {
// True while the light look is installed; false at start. Written only by `theme::apply`
// (ui/look/theme.hpp), read by the frame's logic and by every drawing function, on the UI
// thread.
extern bool LIGHT_THEME;
}  // namespace theme

// What one frame of the GUI reports and asks for.
struct Frame {
  int pass = 0;                    // layout pass of the frame; only pass 0 runs the logic
  double time = 0;                 // the GUI's input time, seconds
  double predicted_frame = 0;      // the GUI's predicted frame time, seconds
  bool pointer_held = false;       // some pointer button is down
  bool wants_text = false;         // a text field has keyboard focus
  std::array<float, 2> content{};  // the content area's size in points
  std::optional<bool> light_appearance;  // the platform's appearance; none when unknown
  gui::Context* gui = nullptr;           // the window's GUI context; none in headless frames

  // Repaint requests: the earliest wins.
  std::optional<double> repaint_after;
  void request_repaint(double seconds) {
    if (!repaint_after || seconds < *repaint_after) repaint_after = seconds;
  }
};

// The per-track meter state as drawn.
struct MeterDisplay {
  std::array<float, 2> level{};  // linear peaks, left and right
  std::array<float, 2> hold{};   // peak holds
  float hold_age = 0;            // seconds since the holds were last raised
  float gain_reduction = 0;      // dB
  std::uint32_t bypass_count = 0;
  bool clip = false;
  bool operator==(const MeterDisplay&) const = default;
};

}  // namespace zadoziv
