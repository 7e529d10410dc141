// The rows of the track commands against the command reference: id, label, shortcut,
// menu, synopsis, flags and availability (by its reason, on engines without tracks or a
// selection), their place and counts in the assembled table; and the rows of the trim
// and VCA automation handlers whose own table is still to come.

#include "commands/params.hpp"
#include "commands/table.hpp"
#include "support/command_rows.hpp"
#include "commands/track.hpp"
#include "commands/track_trim.hpp"
#include "setup_fixture.hpp"
#include "track_fixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zadoziv::track_test {

using cmd::CheckKind;
using cmd::CommandSpec;

// Checks a command list against its reference on three engines: one without tracks, one with
// tracks but no selection, and the plain fixture. Together they separate the availability rules,
// since a row that needs tracks and a row that needs a selection both fail on the first but differ
// on the second.
void expect_rows(const std::vector<CommandSpec>& rows, const std::vector<Row>& want) {
  // The sizes are compared first and end the function if they differ, because the loop below
  // indexes both lists with the same number.
  ASSERT_EQ(rows.size(), want.size());
  Engine bare = setup_test::engine_for(session::Session::make("Bare", 48000));
  // Tracks but nothing selected: the selection rows alone are unavailable.
  session::Session unselected = track_session();
  // Only the selection is cleared and the tracks stay, so a row that is disabled here can be so
  // only for want of a selection.
  unselected.edit.selected_tracks.clear();
  Engine tracks_only = engine(std::move(unselected));
  Engine ready = engine();
  // The shared helpers compare the rows with the reference and the reasons for being unavailable
  // on the bare and ready engines; the loop after them adds the case in between.
  testing::expect_rows(rows, want);
  testing::expect_reasons(rows, want, bare, ready);
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i].info(tracks_only).enabled, want[i].check != CheckKind::HasSelection) << want[i].id;
}

namespace {

constexpr auto kSel = CheckKind::HasSelection;
constexpr auto kAlways = CheckKind::Always;
constexpr auto kTracks = CheckKind::HasTracks;
// These menu paths have to be defined before kRows, which copies them. Within one source file such
// objects are set up in the order they are written, so moving them below the table would copy
// vectors that do not exist yet.
const std::vector<std::string> kTrack{"Track"};
const std::vector<std::string> kNone{};

// clang-format off
const std::vector<Row> kRows = {
    {"track.new", "New...", "Cmd+Shift+N", kTrack, kJU, kAlways,
     "{count?: 1, format?: mono|stereo|5.1…, kind?: audio|aux|master|midi|instrument|vca|folder, name?, "
     "timebase?: samples|ticks, instrument?: plugin id}"},
    {"track.group", "Group...", "Cmd+G", kTrack, kJU, kSel, "{name?, tracks?, edit?: true, mix?: true}"},
    {"track.ungroup", "Delete Group", {}, kNone, kJU, kAlways, "{group: id|name}"},
    {"track.group_toggle", "Toggle Group Active", {}, kNone, kJU, kAlways, "{group: id|name}"},
    {"track.duplicate", "Duplicate...", "Alt+Shift+D", kTrack, kJU, kSel,
     "{tracks?, playlists?: true, automation?: true, inserts?: true, sends?: true}"},
    {"track.split_into_mono", "Split into Mono", {}, kTrack, kJU, kSel, "{tracks?}"},
    {"track.make_inactive", "Make Inactive", {}, kTrack, kJU, kSel, "{tracks?, inactive?: bool}"},
    {"track.move_to_new_folder", "Move to New Folder...", "Cmd+Alt+Shift+N", kTrack, kJU, kSel, "{tracks?, name?}"},
    {"track.move_to_folder", "Move to Folder", {}, kNone, kJU, kSel, "{tracks?, folder}"},
    {"track.remove_from_folder", "Remove from Folder", {}, kNone, kJU, kSel, "{tracks?}"},
    {"track.change_width", "Change Track Width", {}, {"Track", "Change Track Width"}, kJU, kSel,
     "{tracks?, format: mono|stereo|…}"},
    {"track.delete", "Delete", {}, kTrack, kJU, kSel, "{tracks?}"},
    {"track.rename", "Rename Track", {}, kNone, kJU, kTracks, "{track, name}"},
    {"track.comments", "Track Comments", {}, kNone, kJU, kTracks, "{track, comments}"},
    {"track.color", "Track Color", {}, kNone, kJU, kSel, "{tracks?, color: [r,g,b] | palette index}"},
    {"track.height", "Track Height", {}, kNone, kJU, kSel,
     "{tracks?, height: micro|mini|small|medium|large|jumbo|extreme | points}"},
    {"track.height_up", "Increase Track Height", "Ctrl+Up", kNone, kJU, kSel, "{tracks?} — one preset taller"},
    {"track.height_down", "Decrease Track Height", "Ctrl+Down", kNone, kJU, kSel, "{tracks?} — one preset shorter"},
    {"track.view", "Track View", {}, kNone, kJU, kSel,
     "{tracks?, view: waveform|blocks|notes|volume|pan|mute|<automation id>}"},
    {"track.hide", "Hide Track", {}, kNone, kJU, kSel, "{tracks?, hidden?: bool}"},
    {"track.pin", "Pin Track", {}, kNone, kJU, kSel, "{tracks?}"},
    {"track.move", "Move Track", {}, kNone, kJU, kTracks, "{track, to: index}"},
    {"track.freeze", "Freeze", {}, kTrack, kJU, kSel, "{tracks?}"},
    {"track.commit", "Commit...", "Alt+Shift+C", kTrack, kJU, kSel, "{tracks?}"},
    {"track.bounce", "Bounce...", "Cmd+Alt+Shift+B", kTrack, kJU, kSel, "{tracks?}"},
    {"track.bypass_inserts", "All", {}, {"Track", "Bypass Inserts"}, kJU, kSel, "{tracks?, bypass?: bool}"},
    {"track.mute_sends", "All", {}, {"Track", "Mute Sends"}, kJU, kSel, "{tracks?, mute?: bool}"},
    {"track.set_record_to_input_only", "Set Record Tracks to Input Only", "Alt+K", kTrack, kJU, kAlways, "{}"},
    {"track.scroll_to", "Scroll to Track...", "Cmd+Alt+F", kTrack, kJ, kTracks, "{track}"},
    {"track.clear_clip_indicators", "Clear All Clip Indicators", "Alt+C", kTrack, kJU, kAlways, "{}"},
    {"track.clear_trim_automation", "Clear Trim Automation", {}, kTrack, kJU, kSel, "{tracks?}"},
    {"track.create_click", "Create Click Track", {}, kTrack, kJU, kAlways, "{}"},
    {"track.playlist_new", "New Playlist", {}, kNone, kJU, kSel, "{track?, name?}"},
    {"track.playlist_duplicate", "Duplicate Playlist", {}, kNone, kJU, kSel, "{track?, name?}"},
    {"track.playlist_select", "Select Playlist", {}, kNone, kJU, kSel, "{track?, index | name}"},
    {"track.playlist_delete_unused", "Delete Unused Playlists", {}, kNone, kJU, kSel, "{track?}"},
    {"track.folder_toggle", "Open/Close Folder", {}, kNone, kJ, kTracks, "{track, open?: bool}"},
    {"track.vca", "Assign to VCA", {}, kNone, kJU, kSel, "{tracks?, vca: VCA track id|name | null}"},
    {"track.playlist_promote", "Promote to Main Playlist", {}, kNone, kJU, kTracks,
     "{track, playlist: index, start?, end?} (copy that range from an alternate playlist into the active one)"},
    {"track.input", "Track Input", {}, kNone, kJU, kSel, "{tracks?, input: none|bus name|hardware name}"},
    {"track.output", "Track Output", {}, kNone, kJU, kSel, "{tracks?, output: main|none|bus name}"},
    {"track.timebase", "Track Timebase", {}, kNone, kJU, kSel, "{tracks?, ticks: bool}"},
    {"track.elastic", "Elastic Timing", {}, kNone, kJU, kSel,
     "{tracks?, algorithm?: polyphonic|rhythmic|monophonic|varispeed|x-form|none}"},
};
// clang-format on

TEST(TrackRows, TrackListMatchesTheReference) { expect_rows(cmd::track::specs(), kRows); }

// Ties three views of the track rows together: the counts taken from the list itself, the shape
// declared for step 5 of the assembly, and the place of the rows in the finished table. Adding or
// removing a track command means updating the numbers here as well as kRows.
TEST(TrackRows, StepFiveIsPresentWithItsCounts) {
  const auto rows = cmd::track::specs();
  const auto [flags, checks] = testing::count_rows(rows);
  // 2 journal only, 41 journal and undo; 6 always, 31 selection, 6 tracks.
  EXPECT_EQ(flags, (std::array<std::uint16_t, cmd::kFlagKindCount>{2, 41, 0, 0}));
  // Both arrays count the same rows, so their sums must agree: 2 + 41 and 6 + 31 + 6 are both 43,
  // the number of entries in kRows. A zero marks a kind that no track command uses.
  EXPECT_EQ(checks, (std::array<std::uint16_t, cmd::kCheckKindCount>{6, 31, 0, 6, 0, 0, 0, 0}));
  for (const cmd::AssemblyStep& step : cmd::assembly()) {
    if (step.number != 5) continue;
    ASSERT_TRUE(step.present);
    // The declared shape is compared with counts taken from the real rows, so a command changed
    // from, say, HasTracks to HasSelection fails here even though the total stays the same.
    EXPECT_EQ(step.shape.flags, flags);
    EXPECT_EQ(step.shape.checks, checks);
  }
  const auto table = cmd::command_specs();
  // Looks up the first track command and then walks on from that pointer. This works only if the
  // rows stand side by side in the table, in the same order as in the list, which is what the loop
  // checks. The lookup must succeed first, or the pointer could not be followed.
  const CommandSpec* first = cmd::find(table, "track.new");
  ASSERT_NE(first, nullptr);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(first[i].id, rows[i].id);
}

// The rows of the other three trim and VCA handlers as their own table will hold them.
std::vector<CommandSpec> trim_rows() {
  using namespace cmd;
  // Fields left out keep their defaults, so none of these rows has a shortcut and the first has no
  // menu entry. The VCA row asks only for tracks, while the other two need a selection; each one
  // is journaled and can be undone.
  return {
      {.id = "track.trim_automation_write", .label = "Write Trim Automation",
       .params = "{tracks?, start?, end?, db} — writes a relative volume trim (dB) over a range",
       .available = has_selection, .run = track_ops::trim_write, .log = true, .undo = true},
      {.id = "track.coalesce_trim", .label = "Coalesce Trim Automation", .menu = {"Track"},
       .params = "{tracks?} — adds trim automation into volume automation and removes the trim",
       .available = has_selection, .run = track_ops::coalesce_trim, .log = true, .undo = true},
      {.id = "track.coalesce_vca", .label = "Coalesce VCA Controller Automation", .menu = {"Track"},
       .params = "{tracks?} — for selected VCA masters: folds VCA level/automation into every member's volume "
                 "automation, then resets the VCA",
       .available = has_tracks, .run = track_ops::coalesce_vca, .log = true, .undo = true},
  };
}

TEST(TrackRows, TrimRowsRunThroughATestTable) {
  // The table is static so that it outlives the engine built on it. It joins the three rows above
  // with the real clear command taken from the track list, because the steps below write a trim
  // and then clear it.
  static const std::vector<CommandSpec> table = [] {
    auto rows = trim_rows();
    for (const auto& r : cmd::track::specs())
      if (r.id == "track.clear_trim_automation") rows.push_back(r);
    return rows;
  }();
  Engine e(track_session(), table);
  // No track is named, so the command works on the fixture's selection. The result gives the trim
  // as stored in 32 bits, which is why 3.1 comes back as 3.0999999046325684.
  const Value r = ok(e, "track.trim_automation_write", Value{{"start", 0}, {"end", 1000}, {"db", 3.1}});
  EXPECT_EQ(r, (Value{{"db", 3.0999999046325684}}));
  ASSERT_EQ(e.undo_history().size(), 1u);
  EXPECT_EQ(e.undo_history().back().label, "Write Trim Automation");
  // This depends on the write before it, which left a trim to remove. The result here is a count
  // of tracks, not a list of ids as when loading a preset.
  EXPECT_EQ(ok(e, "track.clear_trim_automation"), (Value{{"tracks", 1}}));
  // The VCA is named outright and so need not be selected; one entry is expected in the list of
  // what was folded.
  EXPECT_EQ(ok(e, "track.coalesce_vca", {{"track", "VCA 1"}})["coalesced"].size(), 1u);
}

}  // namespace
}  // namespace zadoziv::track_test
