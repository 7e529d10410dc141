#pragma once
// The reference menu catalogue and the parity report.
//
// The program carries a fixed list of 512 menu paths, each a chain of menu names joined
// by " > " (top menu first, item last), in the order of the menus and their items. The
// menu bar is built from it; a path works when some command implements it; the parity
// report counts how many paths have a command.
//
// The command that implements a path, first hit wins:
//  1. a fixed path alias (51 rows), 2. a track-width alias (one per offered channel
//  layout: "Track > Change Track Width > {label}" runs "track.change_width"), 3. the
//  caller's aliases in order -- each of these counts only while the table holds its
//  command (or, for the caller's aliases, while `known` lists it: the user interface
//  answers some commands itself), else the lookup goes on;
//  4. the first command (table order) whose label equals the last segment and whose menu
//  path equals the other segments one by one (a one-segment path: an empty menu path).
// Comparisons are exact: case-sensitive and untrimmed.

#include "base/json.hpp"
#include "commands/table.hpp"
#include "engine/command.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::catalog {

// A menu path that a command implements without carrying it as menu path and label.
struct Alias {
  std::string_view path;
  std::string_view command;
};

// The catalogue text: one path per line, every line ending in a line feed.
std::string_view text();
// The paths: the lines of the text, trimmed of white space at both ends, empty lines
// dropped, in text order.
std::vector<std::string_view> catalog();

std::span<const Alias> fixed_aliases();        // 51 rows
std::span<const Alias> track_width_aliases();  // 34 rows, in the order of the offered layouts

// The id of the command that implements the path, or none.
std::optional<std::string> implemented_by(std::string_view path, std::span<const Alias> aliases,
                                          cmd::CommandTable table = cmd::command_specs(),
                                          std::span<const std::string_view> known = {});

// The parity report, keys in ascending order:
//   {"implemented", "missing": paths without a command in catalogue order,
//    "per_menu": [{"implemented", "menu", "total"}] in ascending byte order of the menu,
//    "percent": the implemented share rounded half away from zero to one decimal,
//    "total"}
json::Value parity_with(std::span<const Alias> aliases, cmd::CommandTable table = cmd::command_specs(),
                        std::span<const std::string_view> known = {});

}  // namespace zadoziv::catalog
