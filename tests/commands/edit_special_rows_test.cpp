// The rows of the special edit block: id, label, shortcut, menu path, flags and
// availability by its reason on a bare engine and on one that has everything; the four
// clipboard checks one by one; the block's counts and its place in the assembled table;
// and the rows that only copy, select or play leaving no undo step.

#include "edit_fixture.hpp"
#include "commands/edit_special.hpp"
#include "commands/table.hpp"
#include "support/command_rows.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zadoziv::edit_special_rows_test {
namespace {

using edit_test::run;
using edit_test::Value;

using namespace edit_test::rows;

// These four texts are the reasons expected from the paste rows when their own part of the
// clipboard is empty. They are compared as exact strings, so a change of wording in the command
// must be made here too.
constexpr const char* kGain = "no clip gain has been copied";
constexpr const char* kFx = "no clip effects have been copied";
constexpr const char* kMarkers = "no markers on the clipboard";
constexpr const char* kAuto = "no automation has been copied";

// clang-format off
const Row kRows[] = {
    {"edit.cut_pan_automation", "Pan Automation", {}, {"Edit", "Cut Special"}, kJU, kRange},
    {"edit.cut_plugin_automation", "Plugin Automation", {}, {"Edit", "Cut Special"}, kJU, kRange},
    {"edit.copy_all_automation", "All Automation", {}, {"Edit", "Copy Special"}, kJ, kRange},
    {"edit.copy_pan_automation", "Pan Automation", {}, {"Edit", "Copy Special"}, kJ, kRange},
    {"edit.copy_plugin_automation", "Plugin Automation", {}, {"Edit", "Copy Special"}, kJ, kRange},
    {"edit.copy_clip_gain", "Clip Gain", {}, {"Edit", "Copy Special"}, kJ, kRange},
    {"edit.paste_clip_gain", "Paste Clip Gain", {}, {}, kJU, kOwn, {}, kGain},
    {"edit.copy_clip_effects", "Clip Effects", {}, {"Edit", "Copy Special"}, kJ, kSel},
    {"edit.cut_clip_effects", "Clip Effects", {}, {"Edit", "Cut Special"}, kJU, kSel},
    {"edit.clear_clip_effects", "Clip Effects", {}, {"Edit", "Clear Special"}, kJU, kSel},
    {"edit.paste_clip_effects", "Paste Clip Effects", {}, {}, kJU, kOwn, {}, kFx},
    {"edit.paste_merge_midi", "Merge MIDI", {}, {"Edit", "Paste Special"}, kJU, kBoard},
    {"edit.paste_merge_markers", "Merge Markers", {}, {"Edit", "Paste Special"}, kJU, kOwn, {}, kMarkers},
    {"edit.paste_to_current_automation", "To Current Automation Type", {}, {"Edit", "Paste Special"}, kJU, kOwn, {}, kAuto},
    {"edit.play_timeline", "Play Timeline", {}, {"Edit", "Selection"}, kJ, kAlways},
    {"edit.duplicate_extend", "Duplicate and Extend Edit", {}, {"Edit", "Selection"}, kJU, kRange},
    {"edit.extend_up_to_members", "Extend Edit Up to Members", {}, {"Edit", "Selection"}, kJ, kSel},
    {"edit.extend_down_to_members", "Extend Edit Down to Members", {}, {"Edit", "Selection"}, kJ, kSel},
    {"edit.marker_lane_move_up", "Move Edit Selection To Marker Lane Above", {}, {"Edit", "Selection"}, kJ, kAlways},
    {"edit.marker_lane_move_down", "Move Edit Selection To Marker Lane Below", {}, {"Edit", "Selection"}, kJ, kAlways},
    {"edit.marker_lane_extend_up", "Extend Edit Selection To Marker Lane Above", {}, {"Edit", "Selection"}, kJ, kAlways},
    {"edit.marker_lane_extend_down", "Extend Edit Selection To Marker Lane Below", {}, {"Edit", "Selection"}, kJ, kAlways},
    {"edit.space_clips", "Space Clips\u2026", {}, {"Edit"}, kJU, kSel},
    {"edit.snap_next", "Next", {}, {"Edit", "Snap to"}, kJU, kSel},
    {"edit.snap_previous", "Previous", {}, {"Edit", "Snap to"}, kJU, kSel},
    {"edit.copy_to_target_playlist", "Target Playlist", "Alt+Shift+Up", {"Edit", "Copy Selection to..."}, kJU, kRange},
    {"edit.copy_to_duplicate_playlist", "Duplicate of Main Playlist", {}, {"Edit", "Copy Selection to..."}, kJU, kRange},
    {"edit.move_to_target_playlist", "Target Playlist", "Alt+Shift+T", {"Edit", "Move Selection to..."}, kJU, kRange},
    {"edit.move_to_new_playlist", "New Playlist", "Alt+Shift+N", {"Edit", "Move Selection to..."}, kJU, kRange},
    {"edit.move_to_duplicate_playlist", "Duplicate of Main Playlist", {}, {"Edit", "Move Selection to..."}, kJU, kRange},
    {"edit.tce_to_timeline", "TCE Edit to Timeline Selection", {}, {"Edit"}, kJU, kSel},
    {"edit.automation_coalesce_volume_to_clip_gain", "Coalesce Volume Automation to Clip Gain", {}, {"Edit", "Automation"}, kJU, kSel},
    {"edit.automation_coalesce_clip_gain_to_volume", "Coalesce Clip Gain to Volume Automation", {}, {"Edit", "Automation"}, kJU, kSel},
    {"edit.automation_trim_to_all", "Trim to All Enabled", {}, {"Edit", "Automation"}, kJU, kRange},
    {"edit.automation_glide_to_all", "Glide to All Enabled", {}, {"Edit", "Automation"}, kJU, kRange},
    {"edit.automation_glide_pan", "Glide Pan Only", {}, {"Edit", "Automation"}, kJU, kRange},
};
// clang-format on

// A clipboard holding every kind of content.
Clipboard full_board(const session::Session& s) {
  // Starts from a real range copy and then overwrites the parts that the paste rows look at, so
  // each of them is filled whatever the range itself held.
  Clipboard board = Clipboard::of_range(s, 0, 1000);
  board.clips = {{edit_test::clip_named(s, "a1")}};
  automation::AutomationLane lane(automation::AutoParam::volume());
  // The point is what makes the lane count as content: a lane without points leaves the automation
  // paste unavailable, as the clipboard test below shows.
  lane.set_point(0, -3.0f);
  board.automation = {{lane}};
  board.clip_gain = {{}};
  board.clip_effects = {{"eq", 1.0}};
  // A memory location with nothing set is enough, since the check for merging markers asks whether
  // there are any, not what they hold.
  board.markers = {markers::MemoryLocation{}};
  return board;
}

TEST(EditMoreRows, MatchTheReferenceInOrder) {
  // The two engines show both sides of availability: the bare one has no tracks, selection or
  // clipboard, so rows with a condition give their reason, and the full one meets the conditions.
  Engine bare = cmd::new_engine(session::Session::make("Bare", 48000));
  Engine full = edit_test::make_engine();
  // The board is built from this engine's own session because it copies the clip "a1" out of it.
  full.clipboard() = full_board(full.session());
  // The comparison goes by position as well as content, so a new row must be put into kRows at the
  // same place as in specs().
  edit_test::expect_rows(cmd::edit_special::specs(), kRows, bare, full);
}

TEST(EditMoreRows, SynopsesShownToClients) {
  const std::vector<cmd::CommandSpec> rows = cmd::edit_special::specs();
  // Looks up a row by id and gives its parameter text, which the lines below compare character for
  // character, including the dash before the description.
  const auto params = [&](std::string_view id) { return testing::synopsis(rows, id); };
  EXPECT_EQ(params("edit.space_clips"),
            "{clips?, gap?: samples|{seconds} (default 0), mode?: end_to_start|start_to_start}");
  EXPECT_EQ(params("edit.tce_to_timeline"),
            "{clip?, start?, end?} \u2014 time-stretches the clip to fill the timeline selection (pitch preserved)");
  EXPECT_EQ(params("edit.paste_merge_markers"),
            "{at?} \u2014 adds the copied markers at the insertion point, skipping any that already exist there");
  EXPECT_EQ(params("edit.move_to_target_playlist"),
            "{tracks?, start?, end?} \u2014 copies to the target playlist and clears it from the main");
  // The empty braces say that the command takes no parameters; the timeline selection comes from
  // the session.
  EXPECT_EQ(params("edit.play_timeline"), "{} \u2014 plays the timeline selection");
  EXPECT_EQ(params("edit.move_to_new_playlist"), "{tracks?, start?, end?}");
}

// Each clipboard check looks at its own part of the clipboard only.
TEST(EditMoreRows, TheFourClipboardChecks) {
  struct Case {
    std::string_view fill;
    // Empty when the content should make none of the paste rows available.
    std::string_view available;  // the one row of the four that becomes available
  };
  // Each case fills one part only, so a check that looked at a neighbouring part would show up as
  // a wrong row becoming available. The last case has automation in the list but no points in it.
  const Case cases[] = {{"clips", "edit.paste_merge_midi"},
                        {"clip_gain", "edit.paste_clip_gain"},
                        {"clip_effects", "edit.paste_clip_effects"},
                        {"markers", "edit.paste_merge_markers"},
                        {"automation", "edit.paste_to_current_automation"},
                        {"empty automation lane", ""}};
  const std::vector<cmd::CommandSpec> rows = cmd::edit_special::specs();
  // Gives back the check of a row, to be called with an engine. Its result holds a reason when the
  // row is unavailable and is empty when it can run.
  const auto check = [&](std::string_view id) {
    for (const auto& r : rows)
      if (r.id == id) return r.available;
    return cmd::Check{};
  };
  const std::string_view pastes[] = {"edit.paste_merge_midi", "edit.paste_clip_gain", "edit.paste_clip_effects",
                                     "edit.paste_merge_markers", "edit.paste_to_current_automation"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fill);
    Engine e = edit_test::make_engine();
    // Serves as the source of the parts. It is a separate object, so resetting the engine's
    // clipboard does not touch it.
    const Clipboard full = full_board(e.session());
    // A reference, so the assignments below change the clipboard inside the engine, which is the
    // one the checks read.
    Clipboard& board = e.clipboard();
    // Clears everything first; whatever is filled afterwards is the only content of the board.
    board = Clipboard{};
    if (c.fill == "clips") board.clips = full.clips;
    if (c.fill == "clip_gain") board.clip_gain = full.clip_gain;
    if (c.fill == "clip_effects") board.clip_effects = full.clip_effects;
    if (c.fill == "markers") board.markers = full.markers;
    if (c.fill == "automation") board.automation = full.automation;
    if (c.fill == "empty automation lane")
      board.automation = {{automation::AutomationLane(automation::AutoParam::volume())}};
    // A reason is expected for each id except the one named by the case. With "markers" filled,
    // edit.paste_merge_markers must give none and the other four must give one. When no id is
    // named, all five must give a reason.
    for (std::string_view id : pastes)
      EXPECT_EQ(check(id)(e).has_value(), id != c.available) << id;
  }
}

TEST(EditMoreRows, CountsAndPlaceInTheTable) {
  const std::vector<cmd::CommandSpec> rows = cmd::edit_special::specs();
  // The index counts from 0 and the step number from 1, so index 2 is step 3. Inserting a step
  // before this one breaks the test here.
  const cmd::AssemblyStep& step = cmd::assembly()[2];
  EXPECT_EQ(step.number, 3);
  EXPECT_TRUE(step.present);
  // The step declares the shape of the block: its number of rows, flags and checks, and its first
  // and last id. Adding or removing a row means updating that declaration as well.
  EXPECT_EQ(rows.size(), step.shape.rows);
  const auto [flags, checks] = testing::count_rows(rows);
  EXPECT_EQ(flags, step.shape.flags);
  EXPECT_EQ(checks, step.shape.checks);
  EXPECT_EQ(rows.front().id, step.shape.first);
  EXPECT_EQ(rows.back().id, step.shape.last);
  // The block follows the edit block whole and in order; "edit.copy_to_new_playlist"
  // stays a row of the edit block.
  const cmd::CommandTable table = cmd::command_specs();
  // Turns the pointer to the block's first row into an index by subtracting the start of the
  // table. The table is kept in a local variable because the pointer leads into it.
  const auto first = static_cast<std::size_t>(cmd::find(table, "edit.cut_pan_automation") - table.data());
  // The row just before must be the last of the edit block, so nothing may be slipped in between
  // the two.
  EXPECT_EQ(table[first - 1].id, "edit.consolidate");
  // Compares row by row from that index, which catches a changed order that the counts alone would
  // miss.
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(table[first + i].id, rows[i].id);
  for (const auto& r : rows) EXPECT_NE(r.id, "edit.copy_to_new_playlist");
}

// The rows that only copy, select or play leave the undo history as it was; a cut makes
// a step named by its label.
TEST(EditMoreRows, CopySelectAndPlayRowsAddNoUndoStep) {
  Engine e = edit_test::make_engine();
  const Value range = {{"start", 0}, {"end", 96000}};
  for (std::string_view id : {"edit.copy_all_automation", "edit.copy_pan_automation", "edit.copy_plugin_automation",
                              "edit.copy_clip_gain"})
    run(e, id, range);
  const ids::ClipId a1 = edit_test::clip_id(e.session(), "a1");
  // Stores an effect setting under the id of "a1", so that the copy on the next line has something
  // to take.
  e.session_mut().edit.values["clip_fx." + std::to_string(a1.value) + ".eq"] = 1.0;
  run(e, "edit.copy_clip_effects", Value{{"clip", a1.value}});
  // These run without parameters, on the selection the session already has.
  for (std::string_view id : {"edit.play_timeline", "edit.extend_up_to_members", "edit.extend_down_to_members",
                              "edit.marker_lane_move_up", "edit.marker_lane_move_down", "edit.marker_lane_extend_up",
                              "edit.marker_lane_extend_down"})
    run(e, id);
  // Checked once after all eleven commands, before the cut, so that a step found later can only
  // come from the cut.
  EXPECT_TRUE(e.undo_history().empty());
  run(e, "edit.cut_pan_automation", range);
  // Exactly one step is required before back() is read. The label alone would not settle where the
  // step came from, since edit.copy_pan_automation carries the same label, "Pan Automation".
  ASSERT_EQ(e.undo_history().size(), 1u);
  EXPECT_EQ(e.undo_history().back().label, "Pan Automation");
}

}  // namespace
}  // namespace zadoziv::edit_special_rows_test
