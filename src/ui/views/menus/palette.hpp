#pragma once
// The command palette: a search window over every command, the engine's and the UI-only
// ones. The query, trimmed, is scored against each entry's label, menu path and id; the
// best 14 are listed with their menu path and shortcut, the arrow keys move the selected
// row, and Enter or a click on a row runs its command as its menu item would.
//
// Scoring, lower-cased in full Unicode: an empty query scores every entry 0; a query found
// in "label menu id" scores 1000 minus the byte offset of its first occurrence; else a
// query whose characters all occur in that order scores 500 minus the characters passed
// over; else the entry is hidden. Rows are ordered by score (highest first), then label
// bytes, then table order.
//
// The list keeps 14 rows in a window of fixed size, and the selection is clamped to them,
// so Enter never runs a command that is not shown.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/command.hpp"

namespace zadoziv {
class SoundApp;
}
namespace zadoziv::gui {
class Ui;
}
namespace zadoziv::ui {
class View;
}

namespace zadoziv::palette {

inline constexpr std::size_t kRows = 14;

struct Entry {
  std::string id;
  std::string label;
  std::string menu;  // levels joined by " › "; empty when not in the menu
  std::string shortcut;
  bool operator==(const Entry&) const = default;
};

// Every engine command in table order, then the UI-only commands in table order.
std::vector<Entry> entries(cmd::CommandTable table);

// The score of an entry for a trimmed query; none hides it.
std::optional<std::int32_t> score(std::string_view query, const Entry& entry);
// The same over texts already lower-cased (valid UTF-8, as lower-casing leaves them): the
// query and "label menu id".
std::optional<std::int32_t> score_lowered(std::string_view query, std::string_view text);

struct Ranked {
  std::int32_t score = 0;
  std::size_t entry = 0;  // index into the entries
  bool operator==(const Ranked&) const = default;
};
// The best `limit` scored entries, in order.
std::vector<Ranked> rank(std::string_view query, std::span<const Entry> entries, std::size_t limit = kRows);

// The query trimmed of white space at both ends.
std::string_view trimmed(std::string_view query);

// The selected row after this frame's Down and Up (Down first), clamped to `rows`.
std::size_t move_selection(std::size_t selected, std::size_t rows, bool down, bool up);

// The command chosen in one frame of the body: `clicked`, unless Enter was pressed with a
// row selected.
std::optional<std::string> choice(std::span<const Entry> entries, std::span<const Ranked> rows, std::size_t selected,
                                  bool enter, std::optional<std::size_t> clicked);

// Runs a chosen command as its menu item would (with its menu path, empty when it has
// none) and closes the palette.
void choose(SoundApp& app, std::span<const Entry> entries, std::string_view id);
// Clears the open flag, the query and the selection.
void close(SoundApp& app);

// The body: field, ranking, keys, rows; the chosen command id.
std::optional<std::string> body(SoundApp& app, gui::Ui& ui, std::span<const Entry> entries, bool apple);

// The window, while "show_search" is set.
void show(ui::View& view);

}  // namespace zadoziv::palette
