#pragma once
// The rows of a command list as a test expects them, and the checks every row test makes
// with them: texts, menu path, flags, availability check, handler and synopsis in order,
// the reason each row gives on an engine that lacks everything, and the counts by kind.
// Expected rows are written as tables in the tests or read from a JSON description.

#include "commands/table.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::testing {

struct CommandRow {
  std::string id;
  std::string label;
  std::optional<std::string> shortcut;
  std::vector<std::string> menu;
  cmd::FlagKind flags = cmd::FlagKind::None;
  cmd::CheckKind check = cmd::CheckKind::Always;
  std::optional<std::string> params;  // the whole synopsis; none: any synopsis but an empty one
  std::string own_reason;             // a check of its own: its reason when everything is missing
};

// One row: id, label, shortcut, menu, flag combination, check kind, a handler, synopsis.
void expect_row(const cmd::CommandSpec& got, const CommandRow& want);
// Every row, in order and no more.
void expect_rows(std::span<const cmd::CommandSpec> got, std::span<const CommandRow> want);

// The synopsis of the row with this id; "" when there is none.
std::string synopsis(std::span<const cmd::CommandSpec> rows, std::string_view id);

// The reason a shared check gives when what it needs is missing; none for Always and Own.
std::optional<std::string> reason_for(cmd::CheckKind kind);
// Each row gives its reason on `bare` (reason_for, or the row's own reason) and is
// available on `ready`.
void expect_reasons(std::span<const cmd::CommandSpec> got, std::span<const CommandRow> want, const Engine& bare,
                    const Engine& ready);

// The rows of a JSON description: an array of {"id", "label", "shortcut" (null for none),
// "menu", "flags" ("journal", "journal and undo", "view" or "none"), "check" (a shared
// check's name as in cmd::kCheckKinds; any other name is a check of its own), "params"}.
std::vector<CommandRow> rows_from_file(const std::filesystem::path& path);

// A list's rows counted by flag combination and by check kind.
struct RowCounts {
  std::array<std::uint16_t, cmd::kFlagKindCount> flags{};
  std::array<std::uint16_t, cmd::kCheckKindCount> checks{};
};
RowCounts count_rows(std::span<const cmd::CommandSpec> rows);

}  // namespace zadoziv::testing
