#pragma once
// The search of the mix window's long menus (plug-ins, instruments, buses): a field at the
// top of the menu whose trimmed, lower-cased text filters the candidates by substring, a
// list of visible rows with a highlight the arrow keys move and Return picks, and the
// routine that runs a picked entry's command and closes the menu.
//
// The search record (the raw text, the highlighted row and the display pass it was last
// shown in) lives in the toolkit's memory under the search's id: a menu shown in the pass
// before keeps its text and highlight; one not shown for a pass starts afresh, empty, on
// row 0 and with the keyboard in the field.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json_box.hpp"
#include "gui/context.hpp"

namespace zadoziv::ui {
class View;
}

namespace zadoziv::mix_window {

// The stored record of one search.
struct SearchRecord {
  std::string text;
  std::size_t selected = 0;
  std::uint64_t pass = 0;
};

struct MenuSearch {
  std::string query;  // trimmed and lower-cased (full Unicode)
  gui::Id id;
  std::size_t selected = 0;
  bool up = false;
  bool down = false;
  bool enter = false;

  // Draws the field and returns this frame's state.
  static MenuSearch show(gui::Ui& ui, gui::Id id, std::string_view hint);
  // Whether a candidate's display text passes the filter.
  bool matches(std::string_view name) const;
  // The list of `count` rows (at most `max_height` tall, at least `width` wide: what its
  // widest row needs, see row_list_width); `row` draws row i, highlighted or not, and says
  // whether it was clicked. The picked row, if any.
  std::optional<std::size_t> rows(gui::Ui& ui, std::size_t count, float max_height, float width,
                                  const std::function<bool(gui::Ui&, std::size_t, bool)>& row) const;
};

// The rules of a search record, without a window.
// Whether a record last shown in `stored_pass` is stale at `pass`.
bool search_stale(std::optional<std::uint64_t> stored_pass, std::uint64_t pass);
// The query of a field text: trimmed of white space and lower-cased.
std::string search_query(std::string_view text);
// The highlight after this frame's keys, limited to the rows.
std::size_t next_highlight(std::size_t selected, bool up, bool down, std::size_t count);
// Whether Return picks the highlighted row.
bool enter_picks(const MenuSearch& s, std::size_t count);

// The width a list needs to show rows of these text widths whole: the widest text with the
// row's margins and room for the scroll bar, between the list's least width and
// `kMaxRowListWidth`. The list lives in an area of its own, whose content the menu around
// it cannot measure, so the menu is told.
constexpr float kMaxRowListWidth = 560;
float row_list_width(std::span<const float> text_widths, float spacing, float scroll_bar);
// The same for the texts in the menus' row font.
float row_list_width(gui::Context& ctx, std::span<const std::string> texts);

// The standard row: a selectable showing the text, selected and white when highlighted. A
// text wider than the row is cut with "…" and shown whole as hover text.
bool menu_row(gui::Ui& ui, bool highlighted, std::string_view text, gui::Id id);

// Runs a command picked in a menu through the command entry (a failure's text goes to the
// status line) and closes the menu.
void run_pick(ui::View& view, gui::Ui& ui, std::string_view command, const json::Value& params);

}  // namespace zadoziv::mix_window
