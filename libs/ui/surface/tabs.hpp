#pragma once
// Tab strips: which tabs of a group a strip of limited width shows and how wide each
// is (all at their natural widths, all squeezed towards a minimum width, or as many as
// fit at the minimum with the active one always among them and an overflow button for
// the rest), and the tab widget that draws one tab and reports its interaction.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/context.hpp"

namespace zadoziv::tabs {

struct TabFit {
  std::vector<std::pair<std::size_t, float>> shown;  // (index, width), left to right, ascending
  std::vector<std::size_t> overflowed;               // the hidden tabs, ascending
  float overflow_width = 0;                          // after the last shown tab; 0 when none is hidden
  bool operator==(const TabFit&) const = default;
};

// The layout of a strip `available` points wide for tabs of these natural widths, the
// active one at `active`, tabs not squeezed below `min_width` when some must be hidden,
// the overflow button `overflow_width` wide. A width that is not finite counts as 0;
// every width is taken within 0..1 000 000.
TabFit fit(std::span<const float> widths, std::size_t active, float available, float min_width, float overflow_width);

// The widths of the listed tabs (in the listed order) squeezed into `available`: tabs
// wider than a common cap are cut to it, none below its own width or the minimum,
// whichever is smaller; widths are handed out in order so the sum never exceeds
// `available` (the last tabs get less when even the minimums do not fit).
std::vector<std::pair<std::size_t, float>> squeeze(std::span<const float> widths, std::span<const std::size_t> indices,
                                                   float available, float min_width);

// One tab for one frame.
struct Tab {
  gui::Id id;
  std::string_view label;                   // the accessibility label
  std::optional<gui::Stroke> focus_stroke;  // none: the GUI style's selection stroke
  bool active = false;                      // announced to accessibility as selected
  gui::Sense sense = gui::Sense::clicking();

  // Creates the tab's widget at `rect` (cut to the Ui's clip rectangle) and announces
  // it; for a usable rectangle calls `paint` with the response and draws the focus
  // outline while focused. An unusable rectangle senses nothing and paints nothing.
  gui::Response show_at(gui::Ui& ui, gui::Rect rect,
                        const std::function<void(gui::Ui&, const gui::Response&)>& paint) const;
};

}  // namespace zadoziv::tabs
