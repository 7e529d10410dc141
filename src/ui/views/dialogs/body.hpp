#pragma once
// Internal: the dialog bodies the frame calls, one per kind, and what they share.

#include "ui/dialogs.hpp"

namespace zadoziv {
class SoundApp;
}
namespace zadoziv::gui {
class Ui;
}

namespace zadoziv::dialogs {

// What a body works with: the frame's Enter flag, the look, and the outcome it fills.
struct BodyFrame {
  SoundApp& app;
  gui::Ui& ui;
  bool enter = false;
  bool light = false;
  Outcome& out;
};

// Draws the dialog's body, bound to its fields, and sets the outcome on confirmation.
void body(Dialog& dialog, BodyFrame& f);

// The confirm row without its separator: "Cancel" and the confirm button, in the row
// given; true when confirmed.
bool confirm_row(gui::Ui& row, std::string_view confirm, bool enter, bool light);

// The smallest width of the dialog's window (for bodies with wrapping text).
float min_width(const Dialog& dialog);

}  // namespace zadoziv::dialogs
