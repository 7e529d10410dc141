#pragma once
// The insert and instrument slots of the strips (and of the edit window's columns): the
// key of an occupied slot with its status mark, divider, label and optional level bar;
// the empty look; the clicks that open a plug-in's window, bypass it or open its menu;
// the instrument menu; the short section titles of narrow strips.

#include <cstdint>
#include <string>
#include <string_view>

#include "gui/context.hpp"

namespace zadoziv::track {
struct Track;
}
namespace zadoziv::ui {
class View;
}

namespace zadoziv::mix_window {

// A slot's status mark: a dot, a character, or a loudspeaker.
struct SlotMark {
  enum class Kind : std::uint8_t { Dot, Character, Loudspeaker } kind = Kind::Dot;
  std::string_view character;  // for Character
  static SlotMark dot() { return {}; }
  static SlotMark speaker() { return {Kind::Loudspeaker, {}}; }
  static SlotMark letter(std::string_view c) { return {Kind::Character, c}; }
};

// The slot colours of the installed look.
struct SlotColors {
  gui::Color32 label, unknown_label;
  gui::Color32 key_top, key_bottom, bypass_top, bypass_bottom;
  gui::Color32 empty_fill, empty_dot;
};
const SlotColors& slot_colors(bool light);
const SlotColors& slot_colors();

// A colour mixed 6 % toward white (c × 0.94 + 15.3 per byte): hovered fills, strip tops.
gui::Color32 lighten6(gui::Color32 c);
// The default dot of an occupied slot: 35 % of the label colour, 65 % of the base grey.
gui::Color32 used_dot_color(gui::Color32 label);

// Draws a mark at the slot's top-left corner.
void draw_mark(const gui::Painter& p, gui::Rect slot, const SlotMark& mark, gui::Color32 color);
// Draws an occupied slot: the raised key, the mark, and on slots 30 points wide or more the
// divider, the level bar (when asked; `level` is its fraction) and the label.
void used_slot(const gui::Painter& p, gui::Rect r, gui::Color32 top, gui::Color32 bottom, const SlotMark& mark,
               std::string_view label, gui::Color32 label_color, float level, bool level_bar);
// The empty look: a flat fill (lighter while hovered) and a dot.
void empty_slot(const gui::Painter& p, gui::Rect r, bool hovered);

// The short form of a section title ("INSTRUMENT" -> "INST"; exact, case counts).
std::string_view short_label(std::string_view title);

// The hover text of an occupied insert slot.
std::string insert_tooltip(std::string_view label);

// One insert slot (0 to 9) of a track in `rect`.
void insert_slot(ui::View& view, gui::Ui& ui, const track::Track& track, std::size_t slot, gui::Rect rect);
// The instrument slot of a track in `rect`; also a sample drop zone of the track.
void instrument_slot(ui::View& view, gui::Ui& ui, const track::Track& track, gui::Rect rect);
// The instrument slot's menu body.
void instrument_menu(ui::View& view, gui::Ui& ui, std::uint64_t track);

}  // namespace zadoziv::mix_window
