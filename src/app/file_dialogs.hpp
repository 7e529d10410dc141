#pragma once
// The native file dialogs: choose a file to open, a file to save and a folder. On this
// platform they are the desktop portal's file chooser, asked over the session bus; the
// call blocks until the user answers. No bus, no portal, an error or a cancel all give
// nothing; when no file chooser answered at all, the caller is told why.
//
// The pure half (filters and the save dialog's start folder and proposed name) is apart
// from the bus, so its rules are testable without one.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::file_dialogs {

// One file-type filter: its name and extensions (without the dot).
struct Filter {
  std::string name;
  std::vector<std::string> extensions;
  bool operator==(const Filter&) const = default;
};

// The filter of the open dialog for a command, and of the save dialog.
Filter open_filter(std::string_view command);
Filter save_filter(std::string_view command);

// Where a save dialog starts and what it proposes, from the suggested path: the parent
// folder when it exists as a folder, the last component when it is a plain name.
struct SaveSetup {
  std::optional<std::string> folder;
  std::optional<std::string> name;
  bool operator==(const SaveSetup&) const = default;
};
SaveSetup save_setup(std::string_view suggested);

// What one dialog asks for.
struct Request {
  enum class Kind : std::uint8_t { Open, Save, Folder };
  Kind kind = Kind::Open;
  std::optional<Filter> filter;
  std::optional<std::string> folder;  // start folder
  std::optional<std::string> name;    // proposed file name (save)
};

// Told why, when no file chooser answered a dialog (no session bus, no desktop portal on
// it, the portal gone before it answered); a cancel is an answer.
using Unanswered = std::function<void(std::string_view why)>;

// Shows the dialog through the portal and waits for the answer: the chosen path as text
// (invalid UTF-8 replaced), or nothing. When no file chooser answers, the log says so and
// `tell` hears why.
std::optional<std::string> ask(const Request& request, const Unanswered& tell = {});

// The three callbacks the application object asks for files and folders through.
struct Services {
  // A command identifier and a list that is accepted and not used.
  std::function<std::optional<std::string>(std::string_view command, const std::vector<std::string>&)> open;
  // A command identifier and a suggested path.
  std::function<std::optional<std::string>(std::string_view command, std::string_view suggested)> save;
  // The folder to start in.
  std::function<std::optional<std::string>(std::string_view folder)> folder;
};

// The callbacks on the portal; `tell` hears when no file chooser answers one of them,
// `answered` when one does (a cancel included).
Services services(Unanswered tell = {}, std::function<void()> answered = {});

}  // namespace zadoziv::file_dialogs
