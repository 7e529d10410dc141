#pragma once
// Recent sessions: the list of session files used lately (most recent first, at most
// ten, no duplicates) kept in the UI state, the text of an "Open Recent" item, and the
// menu that opens one, marks those whose file has gone and clears the list.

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

inline constexpr std::size_t kMaxRecent = 10;

// Puts the path first; whether the list changed (an empty path, or one already first,
// changes nothing).
bool note(std::vector<std::string>& list, const std::string& path);
// "Take 5  —  Songs": the file's name without its extension, then its folder's name.
std::string label(std::string_view path);
// The "Open Recent" menu and what its items do.
void menu(gui::Ui& ui, SoundApp& app);

}  // namespace zadoziv::recent
