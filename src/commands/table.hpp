#pragma once
// The process-wide command table: every session command of the program, assembled once
// on first use and read-only afterwards.
//
// The table is assembled in 30 fixed steps, each appending one list whole and in its own
// order: a command module's list (file, edit, track, clip, mix ... commands), or rows the
// table defines itself (rows.hpp). Every step carries the shape its list must have: the
// row count, the split of the flag combinations, the counts of the availability checks,
// the first and last ids and the ids of the rows without flags.
//
// A row enters the table only with its handler: a step whose module or handlers are not
// written yet is absent, and the table skips it. So the command list and the parity
// report never count a command that cannot run. Tests can assemble the table with
// stand-in rows for the absent steps (assemble) to check the order and the totals.

#include "commands/params.hpp"
#include "engine/command.hpp"
#include "engine/engine.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace zadoziv::cmd {

// The availability checks rows name: the shared checks of the parameter helpers, and the
// checks that one command module defines for one row of its own ("Own").
enum class CheckKind : std::uint8_t { Always, HasSelection, HasRange, HasTracks, HasClipboard, CanUndo, CanRedo, Own };
inline constexpr std::size_t kCheckKindCount = 8;
struct CheckKindRow {
  CheckKind value;
  std::string_view name;
  Reason (*check)(const Engine&);  // null for Own
};
inline constexpr CheckKindRow kCheckKinds[] = {
    {CheckKind::Always, "cmd::always", &always},
    {CheckKind::HasSelection, "cmd::has_selection", &has_selection},
    {CheckKind::HasRange, "cmd::has_range", &has_range},
    {CheckKind::HasTracks, "cmd::has_tracks", &has_tracks},
    {CheckKind::HasClipboard, "cmd::has_clipboard", &has_clipboard},
    {CheckKind::CanUndo, "cmd::can_undo", &can_undo},
    {CheckKind::CanRedo, "cmd::can_redo", &can_redo},
    {CheckKind::Own, "a check of its own", nullptr},
};
// The kind of a row's check, by the function it holds; an empty check counts as Always.
CheckKind check_kind(const Check& check);

// The flag combinations rows carry; anything else (undo without journal, view with
// another flag) is Other, which no row of the table has.
enum class FlagKind : std::uint8_t { JournalOnly, JournalUndo, ViewOnly, None, Other };
inline constexpr std::size_t kFlagKindCount = 4;  // without Other
FlagKind flag_kind(const CommandSpec& row);

// What a step's list must look like.
struct StepShape {
  std::uint16_t rows = 0;
  std::array<std::uint16_t, kFlagKindCount> flags{};    // by FlagKind
  std::array<std::uint16_t, kCheckKindCount> checks{};  // by CheckKind
  std::string_view first;
  std::string_view last;
  std::span<const std::string_view> unflagged;  // ids of the rows with no flag, in order
};

using RowList = std::vector<CommandSpec> (*)();

struct AssemblyStep {
  std::uint8_t number = 0;  // 1 .. 30
  std::string_view source;  // "cmd::file::specs", "the view rows"
  StepShape shape;
  // The list: a module's function, or the table's own rows with the handlers written so
  // far; null while the module does not exist.
  RowList rows = nullptr;
  // Whether the step is in the table: its list exists and every row has its handler.
  bool present = false;
};

// The 30 steps in assembly order.
std::span<const AssemblyStep> assembly();
// The steps not in the table yet, in order.
std::vector<const AssemblyStep*> absent_steps();

// Rows standing in for an absent step.
using StandIn = std::function<std::vector<CommandSpec>(const AssemblyStep&)>;
// The rows of the present steps in assembly order; with a stand-in, each absent step
// contributes what it returns instead of nothing.
std::vector<CommandSpec> assemble(const StandIn& stand_in = nullptr);

// The table. The first call builds it (safe when several threads ask at once); later
// calls return the same rows.
CommandTable command_specs();

// An engine for the session that executes from the process-wide table.
Engine new_engine(session::Session session);

}  // namespace zadoziv::cmd
