// The rows of the edit commands: id, label, shortcut, menu path, synopsis start, flags
// and availability by its reason on an engine that lacks everything and on one that has
// it all; their counts and place in the assembled table.

#include "support/cmd_harness.hpp"
#include "edit_fixture.hpp"
#include "commands/edit.hpp"
#include "commands/table.hpp"
#include "support/command_rows.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zadoziv::edit_rows_test {
namespace {

using edit_test::Value;

using namespace edit_test::rows;

// clang-format off
const Row kRows[] = {
    {"edit.undo", "Undo", "Cmd+Z", {"Edit"}, kJ, kUndo},
    {"edit.redo", "Redo", "Cmd+Shift+Z", {"Edit"}, kJ, kRedo},
    {"edit.restore_last_selection", "Restore Last Selection", "Cmd+Alt+Z", {"Edit"}, kJ, kOwn, {}, "no previous selection to restore"},
    {"edit.cut", "Cut", "Cmd+X", {"Edit"}, kJU, kRange},
    {"edit.copy", "Copy", "Cmd+C", {"Edit"}, kJ, kRange},
    {"edit.paste", "Paste", "Cmd+V", {"Edit"}, kJU, kBoard},
    {"edit.clear", "Clear", "Cmd+B", {"Edit"}, kJU, kRange},
    {"edit.cut_clip_gain", "Clip Gain", "Cmd+Ctrl+X", {"Edit", "Cut Special"}, kJU, kRange},
    {"edit.clear_clip_gain", "Clip Gain", "Cmd+Ctrl+B", {"Edit", "Clear Special"}, kJU, kRange},
    {"edit.cut_all_automation", "All Automation", {}, {"Edit", "Cut Special"}, kJU, kRange},
    {"edit.clear_all_automation", "All Automation", {}, {"Edit", "Clear Special"}, kJU, kRange},
    {"edit.clear_pan_automation", "Pan Automation", {}, {"Edit", "Clear Special"}, kJU, kRange},
    {"edit.clear_plugin_automation", "Plugin Automation", {}, {"Edit", "Clear Special"}, kJU, kRange},
    {"edit.paste_repeat_to_fill", "Repeat to Fill Selection", "Cmd+Alt+V", {"Edit", "Paste Special"}, kJU, kBoard},
    {"edit.select_all", "Select All", "Cmd+A", {"Edit"}, kJ, kAlways},
    {"edit.select", "Set Edit Selection", {}, {}, kJ, kAlways},
    {"edit.select_none", "Deselect All", {}, {}, kJ, kAlways},
    {"edit.selection_to_timeline", "Change Timeline to Match Edit", "Alt+Shift+5", {"Edit", "Selection"}, kJ, kAlways},
    {"edit.timeline_to_selection", "Change Edit to Match Timeline", "Alt+Shift+6", {"Edit", "Selection"}, kJ, kAlways},
    {"edit.move_selection_left", "Move Edit Left", "Cmd+Alt+L", {"Edit", "Selection"}, kJ, kAlways},
    {"edit.move_selection_right", "Move Edit Right", "Cmd+Alt+'", {"Edit", "Selection"}, kJ, kAlways},
    {"edit.halve_selection", "Halve Edit", {}, {"Edit", "Selection"}, kJ, kAlways},
    {"edit.double_selection", "Double Edit", {}, {"Edit", "Selection"}, kJ, kAlways},
    {"edit.extend_selection_up", "Extend Edit Up", "Ctrl+Shift+P", {"Edit", "Selection"}, kJ, kTracks},
    {"edit.extend_selection_down", "Extend Edit Down", "Ctrl+Shift+;", {"Edit", "Selection"}, kJ, kTracks},
    {"edit.remove_selection_top", "Remove Edit from Top", {}, {"Edit", "Selection"}, kJ, kTracks},
    {"edit.remove_selection_bottom", "Remove Edit from Bottom", {}, {"Edit", "Selection"}, kJ, kTracks},
    {"edit.duplicate", "Duplicate", "Cmd+D", {"Edit"}, kJU, kRange},
    {"edit.repeat", "Repeat...", "Alt+R", {"Edit"}, kJU, kRange},
    {"edit.shift", "Shift...", "Alt+H", {"Edit"}, kJU, kRange},
    {"edit.insert_silence", "Insert Silence", "Cmd+Shift+E", {"Edit"}, kJU, kRange},
    {"edit.separate", "At Selection", "Cmd+E", {"Edit", "Separate"}, kJU, kSel},
    {"edit.separate_on_grid", "On Grid", {}, {"Edit", "Separate"}, kJU, kRange},
    {"edit.separate_at_transients", "At Transients", {}, {"Edit", "Separate"}, kJU, kRange},
    {"edit.heal", "Heal Separation", "Cmd+H", {"Edit"}, kJU, kSel},
    {"edit.trim_to_selection", "To Selection", "Cmd+T", {"Edit", "Trim"}, kJU, kRange},
    {"edit.trim_start_to_insertion", "Start to Insertion", "Alt+Shift+7", {"Edit", "Trim"}, kJU, kSel},
    {"edit.trim_end_to_insertion", "End to Insertion", "Alt+Shift+8", {"Edit", "Trim"}, kJU, kSel},
    {"edit.trim_to_file_boundaries", "To File Boundaries", {}, {"Edit", "Trim"}, kJU, kSel},
    {"edit.trim_to_fill_selection", "To Fill Selection", {}, {"Edit", "Trim"}, kJU, kRange},
    {"edit.mute_clips", "Mute", "Cmd+M", {"Edit"}, kJU, kSel},
    {"edit.copy_to_new_playlist", "New Playlist", "Alt+Shift+Down", {"Edit", "Copy Selection to..."}, kJU, kRange},
    {"edit.strip_silence", "Strip Silence", "Cmd+U", {"Edit"}, kJU, kRange},
    {"edit.fades_create", "Create...", "Cmd+F", {"Edit", "Fades"}, kJU, kRange},
    {"edit.fades_delete", "Delete", {}, {"Edit", "Fades"}, kJU, kSel},
    {"edit.fade_to_start", "Fade to Start", "Cmd+Ctrl+D", {"Edit", "Fades"}, kJU, kSel},
    {"edit.fade_to_end", "Fade to End", "Cmd+Ctrl+G", {"Edit", "Fades"}, kJU, kSel},
    {"edit.nudge", "Nudge", "Plus/Minus", {}, kJU, kSel},
    {"edit.mode", "Edit Mode", "F1-F4, Alt+1-4, `", {}, kJ, kAlways},
    {"edit.snap_to_grid", "Snap to Grid", "Shift+F4", {}, kJ, kAlways},
    {"edit.shuffle_lock", "Shuffle Lock", {}, {}, kJ, kAlways},
    {"edit.tool", "Edit Tool", "F5-F10", {}, kJ, kAlways},
    {"edit.move_clips", "Move Clips", {}, {}, kJU, kSel},
    {"edit.trim_clip", "Trim Clip", {}, {}, kJU, kAlways},
    {"edit.consolidate", "Consolidate", "Alt+Shift+3", {"Edit"}, kJU, kRange},
};
// clang-format on

// Everything present: tracks, a selected range on selected tracks, a clipboard, undo and
// redo steps, a previous selection.
Engine full_engine() {
  // The order fills the engine: the clipboard first, then one step on each side of the history,
  // then two different selections. A later call must not use up what an earlier one set up.
  Engine e = edit_test::make_engine();
  // Copying before the clears takes the material of 24000..72000 while it is still there. The row
  // is journal-only, so it leaves no undo step.
  edit_test::run(e, "edit.copy");
  edit_test::run(e, "edit.clear");
  // A second clear is needed because the undo below moves it to the redo side, while the clear
  // before it stays as the step edit.undo needs. Clearing 24000..72000 left a1 and b1 in place
  // below 24000, so 0..10 still has material to remove.
  edit_test::run(e, "edit.clear", Value{{"start", 0}, {"end", 10}});
  EXPECT_TRUE(e.undo());
  // Going to 0..10 and back gives edit.restore_last_selection an earlier selection to return to,
  // and ends on 24000..72000, a non-empty range for the rows that check for one. Both calls are
  // journal-only, so the redo step survives them.
  edit_test::run(e, "edit.select", Value{{"start", 0}, {"end", 10}});
  edit_test::run(e, "edit.select", Value{{"start", 24000}, {"end", 72000}});
  return e;
}

TEST(EditRows, MatchTheReferenceInOrder) {
  Engine bare = cmd::new_engine(session::Session::make("Bare", 48000));
  // The temporary from full_engine() lives until the call returns, which is enough for the
  // reference expect_rows takes. Rows are compared in order, so a new one goes into kRows at the
  // same place as in specs().
  edit_test::expect_rows(cmd::edit::specs(), kRows, bare, full_engine());
}

TEST(EditRows, SynopsesShownToClients) {
  const std::vector<cmd::CommandSpec> rows = cmd::edit::specs();
  const auto params = [&](std::string_view id) { return testing::synopsis(rows, id); };
  EXPECT_EQ(params("edit.select"),
            "{tracks?: [id|name], start?, end?, clips?: [id], sources?: [id] (Clip List files), exact?: bool "
            "(ignore edit groups)}");
  // The pads shown are the ones the strip-silence oracle test counts in samples at 48 kHz: 5 ms is
  // 240 and 20 ms is 960.
  EXPECT_EQ(params("edit.strip_silence"),
            "{threshold_db?: -48, min_length_ms?: 50, pad_before_ms?: 5, pad_after_ms?: 20}");
  EXPECT_EQ(params("edit.separate"), "{tracks?, at?|start/end}");
  EXPECT_EQ(params("edit.shift"), "{by: samples|{seconds}, later?: bool}");
  EXPECT_EQ(params("edit.nudge"), "{direction: 1|-1, count?: n, next?: bool (next larger value)}");
  EXPECT_EQ(params("edit.mode"),
            "{mode: shuffle|slip|spot|grid|relative_grid, snap_to_grid?: bool (Shuffle, Slip and Spot)}");
  EXPECT_EQ(params("edit.tool"), "{tool: zoom|trim|selector|grabber|scrubber|pencil|smart}");
  EXPECT_EQ(params("edit.repeat"), "{count: n}");
  EXPECT_EQ(params("edit.paste"), "{tracks?, at?}");
  EXPECT_EQ(params("edit.trim_to_file_boundaries"), "{clips?}");
}

TEST(EditRows, CountsAndPlaceInTheTable) {
  const std::vector<cmd::CommandSpec> rows = cmd::edit::specs();
  // The edit block is the second assembly step, found by its index. Putting another block ahead of
  // it shifts that index, and this test would then read the wrong step.
  const cmd::AssemblyStep& step = cmd::assembly()[1];
  EXPECT_TRUE(step.present);
  // The step declares how many rows to expect by flags and by check, and this recounts them from
  // the rows themselves. Adding a row or changing its kind means updating the step's shape as
  // well.
  const auto [flags, checks] = testing::count_rows(rows);
  EXPECT_EQ(flags, step.shape.flags);
  EXPECT_EQ(checks, step.shape.checks);
  // The table holds the block whole and in order, right after the file block's place.
  const cmd::CommandTable table = cmd::command_specs();
  // The result points into the table, so the table is held in a local: the pointer differences
  // below have a meaning only within that one array, while it lives.
  const cmd::CommandSpec* copy = cmd::find(table, "edit.copy");
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->log);
  EXPECT_FALSE(copy->undo);
  // edit.undo is the block's first row, so its index is where the block starts, and row i must sit
  // at first + i with nothing in between.
  const auto first = static_cast<std::size_t>(cmd::find(table, "edit.undo") - table.data());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(table[first + i].id, rows[i].id);
  // Copy follows undo, redo, restore_last_selection and cut, hence the offset of 4.
  EXPECT_EQ(copy - table.data(), static_cast<std::ptrdiff_t>(first + 4));
}

TEST(EditRows, UndoAndRedoRows) {
  Engine e = edit_test::make_engine();
  EXPECT_EQ(edit_test::refuse(e, "edit.undo"), "`edit.undo` is not available: nothing to undo");
  EXPECT_EQ(edit_test::refuse(e, "edit.redo"), "`edit.redo` is not available: nothing to redo");
  const std::string before = e.session().to_json();
  edit_test::run(e, "edit.cut");
  const std::string after = e.session().to_json();
  EXPECT_EQ(edit_test::run(e, "edit.undo"), (Value{{"undone", true}}));
  // The id counter is left out of this comparison, so it may stay advanced after an undo. The redo
  // further down is held to the full JSON, counter included.
  EXPECT_EQ(testing::without_id_counter(e.session().to_json()), testing::without_id_counter(before));
  // The cut was the one step. Undoing it empties the undo history and the redo puts it back, which
  // is why the count at the end is 1.
  EXPECT_EQ(e.undo_history().size(), 0u);
  EXPECT_EQ(edit_test::run(e, "edit.redo"), (Value{{"redone", true}}));
  EXPECT_EQ(e.session().to_json(), after);
  EXPECT_EQ(edit_test::refuse(e, "edit.redo"), "`edit.redo` is not available: nothing to redo");
  // Both rows are journaled and make no step of their own.
  EXPECT_EQ(e.undo_history().size(), 1u);
  EXPECT_EQ(e.journal().back().first, "edit.redo");
}

// An empty menu path keeps a row out of the menus but not out of execute; both commands here have
// one.
TEST(EditRows, RowsOutsideMenusStillRun) {
  Engine e = edit_test::make_engine();
  EXPECT_EQ(edit_test::run(e, "edit.mode", Value{{"mode", "grid"}})["mode"], "Grid");
  // With start alone the selection collapses to an insertion point at 5; the old end of 72000 is
  // not kept.
  EXPECT_EQ(edit_test::run(e, "edit.select", Value{{"start", 5}})["selection"], (Value{{"end", 5}, {"start", 5}}));
}

}  // namespace
}  // namespace zadoziv::edit_rows_test
