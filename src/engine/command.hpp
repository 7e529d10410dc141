#pragma once
// The row type of the command table and a command's description for clients.
//
// A row names a command, its texts, its availability check, its handler and the three
// flags that tell Engine::execute whether to journal it, whether a change it makes is an
// undo step, and whether it only changes the zoom and scroll state. The rows themselves
// (the process-wide table) are assembled in commands/; the engine is handed the table
// it executes from when it is made, so this library does not depend on the handlers.

#include "base/json.hpp"
#include "engine/error.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv {
class Engine;
}

namespace zadoziv::cmd {

// A reason why a command is not available now; none when it is.
using Reason = std::optional<std::string>;
// The result of a handler: a JSON value ({} when there is nothing to report) or an error.
using Result = std::expected<json::Value, EngineError>;
using Check = std::function<Reason(const Engine&)>;
using Handler = std::function<Result(Engine&, const json::Value&)>;

// A command's description as clients see it.
struct CommandInfo {
  std::string id;
  std::string label;
  std::vector<std::string> menu;
  std::optional<std::string> shortcut;
  std::string params;
  bool enabled = true;
  std::optional<std::string> disabled_reason;

  // {"disabled_reason", "enabled", "id", "label", "menu", "params", "shortcut"}: all seven
  // keys, in ascending order; absent texts are null, an empty menu is [].
  json::Value to_json() const;

  friend bool operator==(const CommandInfo&, const CommandInfo&) = default;
};

// One row of the command table. Texts are static.
struct CommandSpec {
  std::optional<std::string_view> shortcut;  // "Cmd+Shift+N"; none for most commands
  std::string_view id;                       // "view.zoom_in"
  std::string_view label;                    // "Zoom In"; also the undo step's name
  std::vector<std::string_view> menu;        // menu path from the top; empty when in no menu
  std::string_view params;                   // synopsis of the parameter object, never parsed
  Check available;                           // empty: always available
  Handler run;
  bool log = false;   // journal a successful run
  bool undo = false;  // a successful run that changed the session makes an undo step
  bool view = false;  // changes only the zoom and scroll state

  // The description with the availability check run against the engine as it is now
  // (without the waiver that explicit targets give in Engine::execute).
  CommandInfo info(const Engine& engine) const;
};

// The rows an engine executes from, in table order; they outlive every engine using them.
using CommandTable = std::span<const CommandSpec>;

// The first row whose identifier equals `id` byte for byte, or null.
const CommandSpec* find(CommandTable table, std::string_view id);

}  // namespace zadoziv::cmd
