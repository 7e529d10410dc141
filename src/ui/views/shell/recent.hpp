#pragma once
// Recent sessions: the list of session files used lately (most recent first, at most
// kMaxRecentSessions, no duplicates) kept in the UI state, the text of an "Open Recent"
// item, and the menu that opens one, marks those whose file has gone and clears the list.

#include <string>
#include <string_view>
#include <vector>

namespace zadoziv {
class SoundApp;
namespace gui {
class Ui;
}
}  // namespace zadoziv

namespace zadoziv::recent {

// Puts the path first; whether the list changed (an empty path, or one already first,
// changes nothing).
bool note(std::vector<std::string>& list, const std::string& path);
// "Take 5  —  Songs": the file's name without its extension, then its folder's name.
std::string label(std::string_view path);
// One item of the open menu.
struct MenuItem {
  std::string text;   // the label, "  (missing)" after it when the file has gone
  std::string hover;  // the path, and "not found" on a second line when missing
  bool enabled = true;
  bool operator==(const MenuItem&) const = default;
};
// The entry items in order, from the list and one existence flag per entry (an entry
// beyond the flags counts as existing); the menu adds a separator and "Clear Recent".
std::vector<MenuItem> menu_items(const std::vector<std::string>& list, const std::vector<bool>& exists);
// Opens the chosen session: offered to the save-changes prompt first, else run; a
// failure is logged and shown as "Could not open {path}: {error}".
void open(SoundApp& app, const std::string& path);
// Empties the list and marks the settings for saving.
void clear(SoundApp& app);

// The "Open Recent" menu and what its items do.
void menu(gui::Ui& ui, SoundApp& app);

}  // namespace zadoziv::recent
