// The rows of the edit commands: id, label, shortcut, menu path, synopsis start, flags
// and availability by its reason on an engine that lacks everything and on one that has
// it all; their counts and place in the assembled table.

#include "support/cmd_harness.hpp"
#include "edit_fixture.hpp"
#include "engine/cmd/edit.hpp"
#include "engine/cmd/table.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zadoziv::edit_rows_test {
namespace {

using edit_test::Value;

using edit_test::menu_text;
using edit_test::Row;

// The four texts are refusal reasons that several rows share, so a change of wording is matched in
// one place. A reason that belongs to a single row, such as "nothing to undo", is written out in
// that row.
constexpr std::string_view kRange = "make an edit selection first";
constexpr std::string_view kSel = "nothing is selected";
constexpr std::string_view kTracks = "the session has no tracks";
constexpr std::string_view kBoard = "the clipboard is empty";

// clang-format off
const Row kRows[] = {
    {"edit.undo", "Undo", "Cmd+Z", "Edit", "nothing to undo", false},
    {"edit.redo", "Redo", "Cmd+Shift+Z", "Edit", "nothing to redo", false},
    {"edit.restore_last_selection", "Restore Last Selection", "Cmd+Alt+Z", "Edit", "no previous selection to restore", false},
    {"edit.cut", "Cut", "Cmd+X", "Edit", kRange, true},
    {"edit.copy", "Copy", "Cmd+C", "Edit", kRange, false},
    {"edit.paste", "Paste", "Cmd+V", "Edit", kBoard, true},
    {"edit.clear", "Clear", "Cmd+B", "Edit", kRange, true},
    {"edit.cut_clip_gain", "Clip Gain", "Cmd+Ctrl+X", "Edit > Cut Special", kRange, true},
    {"edit.clear_clip_gain", "Clip Gain", "Cmd+Ctrl+B", "Edit > Clear Special", kRange, true},
    {"edit.cut_all_automation", "All Automation", {}, "Edit > Cut Special", kRange, true},
    {"edit.clear_all_automation", "All Automation", {}, "Edit > Clear Special", kRange, true},
    {"edit.clear_pan_automation", "Pan Automation", {}, "Edit > Clear Special", kRange, true},
    {"edit.clear_plugin_automation", "Plugin Automation", {}, "Edit > Clear Special", kRange, true},
    {"edit.paste_repeat_to_fill", "Repeat to Fill Selection", "Cmd+Alt+V", "Edit > Paste Special", kBoard, true},
    {"edit.select_all", "Select All", "Cmd+A", "Edit", "", false},
    {"edit.select", "Set Edit Selection", {}, "", "", false},
    {"edit.select_none", "Deselect All", {}, "", "", false},
    {"edit.selection_to_timeline", "Change Timeline to Match Edit", "Alt+Shift+5", "Edit > Selection", "", false},
    {"edit.timeline_to_selection", "Change Edit to Match Timeline", "Alt+Shift+6", "Edit > Selection", "", false},
    {"edit.move_selection_left", "Move Edit Left", "Cmd+Alt+L", "Edit > Selection", "", false},
    {"edit.move_selection_right", "Move Edit Right", "Cmd+Alt+'", "Edit > Selection", "", false},
    {"edit.halve_selection", "Halve Edit", {}, "Edit > Selection", "", false},
    {"edit.double_selection", "Double Edit", {}, "Edit > Selection", "", false},
    {"edit.extend_selection_up", "Extend Edit Up", "Ctrl+Shift+P", "Edit > Selection", kTracks, false},
    {"edit.extend_selection_down", "Extend Edit Down", "Ctrl+Shift+;", "Edit > Selection", kTracks, false},
    {"edit.remove_selection_top", "Remove Edit from Top", {}, "Edit > Selection", kTracks, false},
    {"edit.remove_selection_bottom", "Remove Edit from Bottom", {}, "Edit > Selection", kTracks, false},
    {"edit.duplicate", "Duplicate", "Cmd+D", "Edit", kRange, true},
    {"edit.repeat", "Repeat...", "Alt+R", "Edit", kRange, true},
    {"edit.shift", "Shift...", "Alt+H", "Edit", kRange, true},
    {"edit.insert_silence", "Insert Silence", "Cmd+Shift+E", "Edit", kRange, true},
    {"edit.separate", "At Selection", "Cmd+E", "Edit > Separate", kSel, true},
    {"edit.separate_on_grid", "On Grid", {}, "Edit > Separate", kRange, true},
    {"edit.separate_at_transients", "At Transients", {}, "Edit > Separate", kRange, true},
    {"edit.heal", "Heal Separation", "Cmd+H", "Edit", kSel, true},
    {"edit.trim_to_selection", "To Selection", "Cmd+T", "Edit > Trim", kRange, true},
    {"edit.trim_start_to_insertion", "Start to Insertion", "Alt+Shift+7", "Edit > Trim", kSel, true},
    {"edit.trim_end_to_insertion", "End to Insertion", "Alt+Shift+8", "Edit > Trim", kSel, true},
    {"edit.trim_to_file_boundaries", "To File Boundaries", {}, "Edit > Trim", kSel, true},
    {"edit.trim_to_fill_selection", "To Fill Selection", {}, "Edit > Trim", kRange, true},
    {"edit.mute_clips", "Mute", "Cmd+M", "Edit", kSel, true},
    {"edit.copy_to_new_playlist", "New Playlist", "Alt+Shift+Down", "Edit > Copy Selection to...", kRange, true},
    {"edit.strip_silence", "Strip Silence", "Cmd+U", "Edit", kRange, true},
    {"edit.fades_create", "Create...", "Cmd+F", "Edit > Fades", kRange, true},
    {"edit.fades_delete", "Delete", {}, "Edit > Fades", kSel, true},
    {"edit.fade_to_start", "Fade to Start", "Cmd+Ctrl+D", "Edit > Fades", kSel, true},
    {"edit.fade_to_end", "Fade to End", "Cmd+Ctrl+G", "Edit > Fades", kSel, true},
    {"edit.nudge", "Nudge", "Plus/Minus", "", kSel, true},
    {"edit.mode", "Edit Mode", "F1-F4, Alt+1-4, `", "", "", false},
    {"edit.snap_to_grid", "Snap to Grid", "Shift+F4", "", "", false},
    {"edit.shuffle_lock", "Shuffle Lock", {}, "", "", false},
    {"edit.tool", "Edit Tool", "F5-F10", "", "", false},
    {"edit.move_clips", "Move Clips", {}, "", kSel, true},
    {"edit.trim_clip", "Trim Clip", {}, "", "", true},
    {"edit.consolidate", "Consolidate", "Alt+Shift+3", "Edit", kRange, true},
};
// clang-format on

// Everything present: tracks, a selected range on selected tracks, a clipboard, undo and
// redo steps, a previous selection.
Engine full_engine() {
  // The order of the calls builds the state. Copy fills the clipboard from the selection the
  // fixture starts with, the two clears make two undo steps, and the single undo leaves one step
  // on each side, so edit.undo and edit.redo are available at the same time.
  Engine e = edit_test::make_engine();
  edit_test::run(e, "edit.copy");
  edit_test::run(e, "edit.clear");
  edit_test::run(e, "edit.clear", Value{{"start", 0}, {"end", 10}});
  EXPECT_TRUE(e.undo());
  // Selecting twice leaves 0 to 10 behind as the previous selection, which
  // edit.restore_last_selection needs, with 24000 to 72000 as the current one. Both selects come
  // after the undo because a new undoable edit at this point would drop the redo step; edit.select
  // makes no step.
  edit_test::run(e, "edit.select", Value{{"start", 0}, {"end", 10}});
  edit_test::run(e, "edit.select", Value{{"start", 24000}, {"end", 72000}});
  return e;
}

TEST(EditRows, MatchTheReferenceInOrder) {
  // A newly made session has no tracks, so this engine is the one that can show the kTracks
  // reason. The fixture's engine starts with tracks and a selection and would not do here.
  Engine bare = cmd::new_engine(session::Session::make("Bare", 48000));
  edit_test::expect_rows(cmd::edit::specs(), kRows, bare, full_engine());
}

TEST(EditRows, SynopsesShownToClients) {
  const std::vector<cmd::CommandSpec> rows = cmd::edit::specs();
  // Looks a row up by id and copies its synopsis out. An unknown id gives an empty string, which
  // differs from the texts expected below, so a renamed or dropped row fails its comparison
  // instead of being skipped.
  const auto params = [&](std::string_view id) {
    for (const auto& r : rows)
      if (r.id == id) return std::string(r.params);
    return std::string();
  };
  // The synopses are compared as whole strings, so spacing, the question marks of optional
  // parameters and the notes in brackets all count. Rewording one in the engine means changing it
  // here too.
  EXPECT_EQ(params("edit.select"),
            "{tracks?: [id|name], start?, end?, clips?: [id], sources?: [id] (Clip List files), exact?: bool "
            "(ignore edit groups)}");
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
  // Index 1 is the edit block's place in the assembly, one after the file block. Putting another
  // block ahead of it shifts this index.
  const cmd::AssemblyStep& step = cmd::assembly()[1];
  EXPECT_TRUE(step.present);
  // The braces set the counters to zero before the loop increments them. The enum values serve
  // directly as indices, so the arrays are sized by the number of kinds.
  std::array<std::uint16_t, cmd::kFlagKindCount> flags{};
  std::array<std::uint16_t, cmd::kCheckKindCount> checks{};
  for (const auto& r : rows) {
    // A row adds one to exactly one flag kind and one check kind, so each array sums to the number
    // of rows.
    ++flags[static_cast<std::size_t>(cmd::flag_kind(r))];
    ++checks[static_cast<std::size_t>(cmd::check_kind(r.available))];
  }
  // The step declares its expected shape apart from the rows themselves. Adding or removing an
  // edit command, or changing its flags or its availability check, therefore needs the declared
  // counts brought into line.
  EXPECT_EQ(flags, step.shape.flags);
  EXPECT_EQ(checks, step.shape.checks);
  // The table holds the block whole and in order, right after the file block's place.
  const cmd::CommandTable table = cmd::command_specs();
  const cmd::CommandSpec* copy = cmd::find(table, "edit.copy");
  // This has to be an ASSERT, since the pointer is dereferenced in the next lines.
  ASSERT_NE(copy, nullptr);
  // Copy is the sample of a row that is logged yet makes no undo step, which shows that the two
  // flags are set independently.
  EXPECT_TRUE(copy->log);
  EXPECT_FALSE(copy->undo);
  // Subtracting the start of the table turns the found pointer into an index, counted in rows.
  // From there the block must follow without a gap: row i of the edit commands sits at first + i.
  const auto first = static_cast<std::size_t>(cmd::find(table, "edit.undo") - table.data());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(table[first + i].id, rows[i].id);
  // Copy is the fifth row after undo, redo, restore and cut, hence the offset of 4.
  EXPECT_EQ(copy - table.data(), static_cast<std::ptrdiff_t>(first + 4));
}

TEST(EditRows, UndoAndRedoRows) {
  Engine e = edit_test::make_engine();
  EXPECT_EQ(edit_test::refuse(e, "edit.undo"), "`edit.undo` is not available: nothing to undo");
  EXPECT_EQ(edit_test::refuse(e, "edit.redo"), "`edit.redo` is not available: nothing to redo");
  // The JSON is taken on both sides of the cut: undo is measured against the first text and redo
  // against the second.
  const std::string before = e.session().to_json();
  edit_test::run(e, "edit.cut");
  const std::string after = e.session().to_json();
  EXPECT_EQ(edit_test::run(e, "edit.undo"), (Value{{"undone", true}}));
  // The id counter is left out of this comparison, so undo need not wind back ids that the cut
  // used up. The redo below is compared with the counter included.
  EXPECT_EQ(testing::without_id_counter(e.session().to_json()), testing::without_id_counter(before));
  // The cut was the only step, so undoing it empties the history. Had edit.undo recorded a step of
  // its own, the size would not be 0.
  EXPECT_EQ(e.undo_history().size(), 0u);
  EXPECT_EQ(edit_test::run(e, "edit.redo"), (Value{{"redone", true}}));
  EXPECT_EQ(e.session().to_json(), after);
  // The redo has used up the one step there was to redo, so the row goes back to refusing with the
  // same text as at the start.
  EXPECT_EQ(edit_test::refuse(e, "edit.redo"), "`edit.redo` is not available: nothing to redo");
  // Both rows are journaled and make no step of their own.
  EXPECT_EQ(e.undo_history().size(), 1u);
  // The first member of a journal entry is the command id.
  EXPECT_EQ(e.journal().back().first, "edit.redo");
}

TEST(EditRows, RowsOutsideMenusStillRun) {
  Engine e = edit_test::make_engine();
  // The mode is given in lower case and reported back by its display name.
  EXPECT_EQ(edit_test::run(e, "edit.mode", Value{{"mode", "grid"}})["mode"], "Grid");
  // A start without an end collapses the selection to a point: start 5 gives end 5 as well.
  EXPECT_EQ(edit_test::run(e, "edit.select", Value{{"start", 5}})["selection"], (Value{{"end", 5}, {"start", 5}}));
}

}  // namespace
}  // namespace zadoziv::edit_rows_test
