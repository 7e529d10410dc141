#pragma once
// The checked file operations of commands and session files: each asks the file-access
// check first and then works on the path the check answered, through the system call
// layer of io/sys.hpp. Failures are the engine's I/O error, "{path}: {system error}";
// a refusal of the check is returned with the check's own text. Also the path
// comparisons that decide whether a save would overwrite something.

#include "engine/error.hpp"
#include "io/sys.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zadoziv {
class Engine;
}

namespace zadoziv::io {

using EngineStatus = std::expected<void, EngineError>;

// A path as text for messages: bytes that are not UTF-8 become U+FFFD.
std::string display(const std::filesystem::path& path);

// The regular file opened to read, after the read check (symbolic links followed; a
// FIFO is never waited on); anything else is "{path}: not a regular file".
std::expected<sys::Fd, EngineError> open_read(const std::filesystem::path& path);
// The whole regular file, opened as open_read does.
std::expected<std::vector<std::uint8_t>, EngineError> read_file(const std::filesystem::path& path);
// The same into the start of a buffer that one operation keeps for file after file (see
// sys::read_all_into); the bytes read, valid until the buffer is next used.
std::expected<std::span<const std::uint8_t>, EngineError> read_file_into(const std::filesystem::path& path,
                                                                         std::vector<std::uint8_t>& buffer);
// read_file of a kind of file that never holds more than `limit` bytes: a longer one is
// refused from its size before anything is read, and a read stops once it passes the
// limit (a file that grows meanwhile), so that memory never holds more than the limit:
// "{path}: the file is larger than a {what} can be ({limit in MiB} MiB)".
std::expected<std::vector<std::uint8_t>, EngineError> read_file_at_most(const std::filesystem::path& path,
                                                                        std::uint64_t limit, std::string_view what);
// read_file, then the bytes must be UTF-8: "{path}: {utf-8 error}".
std::expected<std::string, EngineError> read_text(const std::filesystem::path& path);
// Creates or empties the file (0666 before the umask) and writes every byte; nothing is
// synced or removed on failure. A symbolic link, a file that is not a regular one and a
// file that other hard links share are refused (sys::open_in_place).
EngineStatus write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// The same for bytes made a piece at a time (sys::write_synced's pieces).
EngineStatus write_file(const std::filesystem::path& path, const sys::Pieces& pieces);
// write_file for callers that hand over owned path and content.
EngineStatus write_path(std::filesystem::path path, std::vector<std::uint8_t> bytes);
// Creates the folder and its missing parents (0777 before the umask).
EngineStatus make_dir(const std::filesystem::path& path);
// make_dir, then the folder holding each folder it created is synced, so that the new
// folders survive a power cut. The folders it created are added to `made` (outermost
// first) when given.
EngineStatus make_dir_durable(const std::filesystem::path& path, std::vector<std::filesystem::path>* made = nullptr);

// Durable replacement of `target` through the sibling `temporary`: both checked; the
// bytes go to a freshly created temporary file (whatever non-folder entry stood there is
// removed first, links are never followed), which is synced, renamed over the target,
// and the target's folder synced. On failure the temporary file is removed, the target
// is untouched, and the error names the target.
EngineStatus replace_file(const std::filesystem::path& temporary, const std::filesystem::path& target,
                          std::span<const std::uint8_t> bytes);
// The second half, for a temporary file its caller wrote and synced: with no earlier
// failure renames it over the target and syncs the folder; otherwise (or when the rename
// fails) removes it and fails with "{target}: {failure}".
EngineStatus replace_with(const std::filesystem::path& temporary, const std::filesystem::path& target,
                          std::optional<std::string> failure);

// Best-effort sync of a folder's entries ("" is the current folder); never fails.
void sync_dir(const std::filesystem::path& folder);

// Whether both paths name the same file: equal component by component (repeated and
// trailing separators and inner "." components ignored, ".." kept), or else equal once
// both are resolved to canonical absolute paths ("" is "."). Unresolvable is "no".
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// The canonical absolute path, or the path unchanged when it cannot be resolved.
std::filesystem::path file_key(const std::filesystem::path& path);
// Whether writing `path` for the command would overwrite an existing file the user must
// confirm: for "session.save_template" and "file.export_selected_tracks_as_session"
// whenever something exists there; for "session.save", "session.save_as" and
// "session.save_copy" when something exists there and it is not the engine's own session
// file; never for other commands.
bool replaces(const Engine& engine, std::string_view command, const std::filesystem::path& path);

}  // namespace zadoziv::io
