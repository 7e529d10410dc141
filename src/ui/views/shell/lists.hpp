#pragma once
// Four list operations of the shell, each over data its caller owns: pruning the recent
// sessions before a path is noted, pruning the recovery leftovers once the prompt dealt
// with one, the object tracks the Renderer window draws, and the floating panel windows
// the arrange commands move.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/recovery.hpp"
#include "ui/workspace.hpp"

namespace zadoziv::session {
struct Session;
}

namespace zadoziv::shell {

// Removes every entry equal to `path` byte for byte, keeping the others' order.
void prune_recent(std::vector<std::string>& list, std::string_view path);

// Whether two leftovers are the same: recording flags, folders as paths (component by
// component, so a doubled or trailing separator does not matter), names, origins and
// times to the nanosecond.
bool same_leftover(const autosave::Leftover& a, const autosave::Leftover& b);
// Removes every leftover equal to `done`, keeping the others' order.
void prune_leftovers(std::vector<autosave::Leftover>& list, const autosave::Leftover& done);

// A track the Renderer window draws as an object: its name and surround position.
struct ObjectRow {
  std::string name;
  float x = 0, y = 1, z = 0;
  bool operator==(const ObjectRow&) const = default;
};
// Every track but the master whose edit-state flag "object.{id}" is set, in session
// order; a track without a surround panner sits at (0, 1, 0).
std::vector<ObjectRow> object_rows(const session::Session& s);

// The floating windows holding a panel, in order: each window's first panel and its
// rectangle [x, y, width, height].
std::vector<std::pair<docking::Panel, docking::model::Rect>> floating_windows(const docking::Layout& layout);

}  // namespace zadoziv::shell
