#pragma once
// The View menu's display switches and the extra ruler commands (80 rows), and the flag
// query "view.flags".
//
// Every display switch is a key of the edit state's `flags` set: on when present. The
// switch rows are data (`flag_rows`): id, label, menu, kind and key, and one handler per
// kind runs them:
//   switch  {value?: bool}  toggles the key (sets it for true, removes it for false)
//   on/off  sets or removes every key of the row's group; answers {"flags", "value"}
//   choice  removes every key of the row's group, then sets its own
// The ruler rows change the edit state's `rulers` list; "view.flags" {prefix?} answers
// {"flags": the keys that are on and start with the prefix, "rulers"} and changes nothing.

#include "engine/command.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv {
class Engine;
}

namespace zadoziv::cmd::view_flags {

enum class FlagKind : std::uint8_t { Switch, On, Off, Choice };
// The groups the on/off and choice rows act on.
enum class FlagGroup : std::uint8_t { None, EditColumns, ExpandedSends, ClipTime, Waveform };

struct FlagRow {
  std::string_view id;
  std::string_view label;
  std::span<const std::string_view> menu;
  FlagKind kind;
  std::string_view key;     // empty for the on/off rows
  FlagGroup group = FlagGroup::None;
};

// The 71 switch, on/off and choice rows, in table order.
std::span<const FlagRow> flag_rows();
// The keys of a group, in order.
std::span<const std::string_view> group_keys(FlagGroup group);

// The place of a ruler id in the full order; ids it does not list sort after all.
int full_ruler_rank(std::string_view id);
// Sorts the list stably by the full order.
void sort_rulers(std::vector<std::string>& rulers);
// Removes every copy of the id; when shown, appends it, sorts by the full order and
// drops consecutive duplicates.
void set_ruler(std::vector<std::string>& rulers, std::string_view id, bool shown);
// Shows the ruler for a boolean `visible`, else toggles it. Answers {"ruler", "visible"}.
json::Value toggle_ruler(Engine& engine, const json::Value& params, std::string_view id);

// The 80 rows, first "view.edit_comments", last "view.flags".
std::vector<CommandSpec> specs();

}  // namespace zadoziv::cmd::view_flags
