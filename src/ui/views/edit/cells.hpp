#pragma once
// The edit columns' cells in a track row (instrument slot, inserts, sends, routing with
// its readout, comments) and the "Views" popup that shows and hides the columns. What a
// cell shows follows the row's height; those rules are plain functions.

#include <optional>
#include <string>
#include <vector>

#include "gui/types.hpp"
#include "ui/views/edit/columns.hpp"

namespace zadoziv::track {
struct Track;
}
namespace zadoziv::gui {
class Ui;
}
namespace zadoziv::ui {
class View;
}

namespace zadoziv::edit_window {

// Slot rows a cell of height h holds: none below 16 points, then one every 18.
std::size_t slot_rows(float h);

// The parts of the routing cell a row height shows.
struct IoParts {
  bool input = false, output = false, readout = false;
  bool operator==(const IoParts&) const = default;
};
IoParts io_parts(float h);

// The readout's texts: "-inf" at -143.9 dB and below, else one decimal; the pan as "0",
// "<37" left of centre, "50>" right, "-" without a pan.
std::string volume_text(float db);
std::string pan_text(std::optional<float> pan);

// The slot boxes of an inserts or sends cell: listed downwards from three rows, five
// side by side in one or two rows, with a second row of placeholders at two rows.
struct SlotBoxes {
  std::vector<gui::Rect> slots;         // slot i of the cell's first slot on
  std::vector<gui::Rect> placeholders;  // plain boxes
};
SlotBoxes slot_boxes(float x, float w, float y0, std::size_t rows);

// The cell colours of a look.
struct CellColors {
  gui::Color32 background, separator, text, key_top, key_bottom, placeholder;
};
const CellColors& cell_colors(bool light);

// One column's cell of a track row.
void column_cell(ui::View& view, gui::Ui& ui, const EditColumn& column, const track::Track& track, gui::Rect cell,
                 gui::Color32 header_color);
// The "Views" popup's body.
void views_popup(ui::View& view, gui::Ui& ui);

}  // namespace zadoziv::edit_window
