#pragma once
// Sends: the send slots of the strips and of the edit window's send columns (destination,
// level bar, a drag on the level, the destination popup and the options menu), the send
// level scale they share, the floating send window that shows one send like a small
// strip, and the options menu of a slot's level.
//
// Level and pan drags, the window's fader and knob and the menu's sliders run on the
// engine with the merge keys "send:{track}:{slot}" and "send-pan:{track}:{slot}", so that
// one gesture, even across the slot, the window and the menu, is one undo step.

#include <cstdint>
#include <optional>
#include <string>

#include "gui/context.hpp"

namespace zadoziv::mixer {
struct SendSlot;
}
namespace zadoziv::track {
struct Track;
}
namespace zadoziv::ui {
class View;
}

namespace zadoziv::mix_window {

// The send level scale: -144 .. +12 dB to 0 .. 1, a 2/3-power curve below -24 dB (the
// lower quarter) and straight above.
float send_level_position(float db);
float send_level_from_position(float position);

// A level as the hover texts and readouts show it: "-inf" at or below -143.9 dB, else one
// decimal.
std::string level_text(float db);
// A pan as the send window shows it: "0", "25>" or "<13" (pan × 100 rounded half away
// from zero).
std::string send_pan_text(float pan);
// The first line of a used slot's hover text.
std::string send_hover(std::size_t slot, std::string_view destination, float db);
// The level a drag of dy points (down positive) gives from `db`, finer with Shift.
float dragged_send_level(float db, float dy, bool fine);

// The geometry of a slot of width w: the level and destination areas.
struct SendSlotLayout {
  std::optional<gui::Rect> level;
  std::optional<gui::Rect> destination;
  bool speaker = false;  // the mark is the loudspeaker glyph
};
SendSlotLayout send_slot_layout(gui::Rect r, bool used);

// The heading row of a used send's destination popup: "Send A" at `left`, the destination
// right-aligned at the popup's content edge `right` (as the popup last laid out), or at the
// end of the row when the popup is not yet that wide. The row asks for `width`: what its two
// texts need with `gap` between them, at least `least` (the popup's least content width),
// never the whole region, so the row cannot feed the popup's width back into itself.
struct SendHeading {
  float width = 0;
  float destination_right = 0;
};
SendHeading send_heading(float left, float right, float label_width, float destination_width, float gap, float least);

// One send slot (0 to 9) of a track in `rect`.
void send_slot(ui::View& view, gui::Ui& ui, const track::Track& track, std::size_t slot, gui::Rect rect);
// The options menu of a send.
void send_options_menu(ui::View& view, gui::Ui& ui, std::uint64_t track, std::size_t slot, const mixer::SendSlot& send);
// The floating send window, once a frame.
void send_window(ui::View& view, gui::Context& ctx);
// Its body.
void send_window_contents(ui::View& view, gui::Ui& ui, std::uint64_t track, std::size_t slot,
                          const mixer::SendSlot& send);

// The first Aux Input track in session order whose input is the bus; none when none.
std::optional<std::uint64_t> aux_fed_by(ui::View& view, std::uint64_t bus);

}  // namespace zadoziv::mix_window
