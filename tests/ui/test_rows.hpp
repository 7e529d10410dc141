#pragma once
// The command rows the application tests (and their crash child) build their own command
// tables from.

#include <string_view>
#include <utility>

#include "engine/command.hpp"

namespace zadoziv::test {

// A row running `run`, journalled, with an undo step when `undo` is set.
inline cmd::CommandSpec test_row(std::string_view id, bool undo, cmd::Handler run) {
  cmd::CommandSpec r;
  r.id = id;
  r.label = id;
  r.params = "{}";
  r.run = std::move(run);
  r.log = true;
  r.undo = undo;
  return r;
}

}  // namespace zadoziv::test
