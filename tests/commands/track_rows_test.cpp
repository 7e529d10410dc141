// The rows of the track commands against the command reference: id, label, shortcut,
// menu, synopsis, flags and availability (by its reason, on engines without tracks or a
// selection), their place and counts in the assembled table; and the rows of the trim
// and VCA automation handlers whose own table is still to come.

#include "commands/params.hpp"
#include "commands/table.hpp"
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

namespace {

std::optional<std::string> reason_for(CheckKind k) {
  switch (k) {
    case CheckKind::HasSelection: return "nothing is selected";
    case CheckKind::HasTracks: return "the session has no tracks";
    default: return std::nullopt;
  }
}

}  // namespace

void expect_rows(const std::vector<CommandSpec>& rows, const std::vector<Row>& want) {
  ASSERT_EQ(rows.size(), want.size());
  Engine bare = setup_test::engine_for(session::Session::make("Bare", 48000));
  // Tracks but nothing selected: the selection rows alone are unavailable.
  session::Session unselected = track_session();
  unselected.edit.selected_tracks.clear();
  Engine tracks_only = engine(std::move(unselected));
  Engine ready = engine();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CommandSpec& row = rows[i];
    const Row& w = want[i];
    SCOPED_TRACE(std::string(w.id));
    EXPECT_EQ(row.id, w.id);
    EXPECT_EQ(row.label, w.label);
    EXPECT_EQ(row.shortcut, w.shortcut);
    EXPECT_EQ(row.menu, w.menu);
    EXPECT_EQ(row.params, w.params);
    EXPECT_EQ(cmd::flag_kind(row), w.undo ? cmd::FlagKind::JournalUndo : cmd::FlagKind::JournalOnly);
    EXPECT_EQ(cmd::check_kind(row.available), w.check);
    EXPECT_TRUE(row.run);
    EXPECT_EQ(row.info(bare).disabled_reason, reason_for(w.check));
    EXPECT_EQ(row.info(tracks_only).enabled, w.check != CheckKind::HasSelection);
    EXPECT_TRUE(row.info(ready).enabled);
  }
}

namespace {

constexpr auto kSel = CheckKind::HasSelection;
constexpr auto kAlways = CheckKind::Always;
constexpr auto kTracks = CheckKind::HasTracks;
const std::vector<std::string_view> kTrack{"Track"};
const std::vector<std::string_view> kNone{};

// clang-format off
const std::vector<Row> kRows = {
    {"track.new", "New...", "Cmd+Shift+N", kTrack,
     "{count?: 1, format?: mono|stereo|5.1…, kind?: audio|aux|master|midi|instrument|vca|folder, name?, "
     "timebase?: samples|ticks, instrument?: plugin id}", kAlways, true},
    {"track.group", "Group...", "Cmd+G", kTrack, "{name?, tracks?, edit?: true, mix?: true}", kSel, true},
    {"track.ungroup", "Delete Group", {}, kNone, "{group: id|name}", kAlways, true},
    {"track.group_toggle", "Toggle Group Active", {}, kNone, "{group: id|name}", kAlways, true},
    {"track.duplicate", "Duplicate...", "Alt+Shift+D", kTrack,
     "{tracks?, playlists?: true, automation?: true, inserts?: true, sends?: true}", kSel, true},
    {"track.split_into_mono", "Split into Mono", {}, kTrack, "{tracks?}", kSel, true},
    {"track.make_inactive", "Make Inactive", {}, kTrack, "{tracks?, inactive?: bool}", kSel, true},
    {"track.move_to_new_folder", "Move to New Folder...", "Cmd+Alt+Shift+N", kTrack, "{tracks?, name?}", kSel, true},
    {"track.move_to_folder", "Move to Folder", {}, kNone, "{tracks?, folder}", kSel, true},
    {"track.remove_from_folder", "Remove from Folder", {}, kNone, "{tracks?}", kSel, true},
    {"track.change_width", "Change Track Width", {}, {"Track", "Change Track Width"},
     "{tracks?, format: mono|stereo|…}", kSel, true},
    {"track.delete", "Delete", {}, kTrack, "{tracks?}", kSel, true},
    {"track.rename", "Rename Track", {}, kNone, "{track, name}", kTracks, true},
    {"track.comments", "Track Comments", {}, kNone, "{track, comments}", kTracks, true},
    {"track.color", "Track Color", {}, kNone, "{tracks?, color: [r,g,b] | palette index}", kSel, true},
    {"track.height", "Track Height", {}, kNone,
     "{tracks?, height: micro|mini|small|medium|large|jumbo|extreme | points}", kSel, true},
    {"track.height_up", "Increase Track Height", "Ctrl+Up", kNone, "{tracks?} — one preset taller", kSel, true},
    {"track.height_down", "Decrease Track Height", "Ctrl+Down", kNone, "{tracks?} — one preset shorter", kSel, true},
    {"track.view", "Track View", {}, kNone,
     "{tracks?, view: waveform|blocks|notes|volume|pan|mute|<automation id>}", kSel, true},
    {"track.hide", "Hide Track", {}, kNone, "{tracks?, hidden?: bool}", kSel, true},
    {"track.pin", "Pin Track", {}, kNone, "{tracks?}", kSel, true},
    {"track.move", "Move Track", {}, kNone, "{track, to: index}", kTracks, true},
    {"track.freeze", "Freeze", {}, kTrack, "{tracks?}", kSel, true},
    {"track.commit", "Commit...", "Alt+Shift+C", kTrack, "{tracks?}", kSel, true},
    {"track.bounce", "Bounce...", "Cmd+Alt+Shift+B", kTrack, "{tracks?}", kSel, true},
    {"track.bypass_inserts", "All", {}, {"Track", "Bypass Inserts"}, "{tracks?, bypass?: bool}", kSel, true},
    {"track.mute_sends", "All", {}, {"Track", "Mute Sends"}, "{tracks?, mute?: bool}", kSel, true},
    {"track.set_record_to_input_only", "Set Record Tracks to Input Only", "Alt+K", kTrack, "{}", kAlways, true},
    {"track.scroll_to", "Scroll to Track...", "Cmd+Alt+F", kTrack, "{track}", kTracks, false},
    {"track.clear_clip_indicators", "Clear All Clip Indicators", "Alt+C", kTrack, "{}", kAlways, true},
    {"track.clear_trim_automation", "Clear Trim Automation", {}, kTrack, "{tracks?}", kSel, true},
    {"track.create_click", "Create Click Track", {}, kTrack, "{}", kAlways, true},
    {"track.playlist_new", "New Playlist", {}, kNone, "{track?, name?}", kSel, true},
    {"track.playlist_duplicate", "Duplicate Playlist", {}, kNone, "{track?, name?}", kSel, true},
    {"track.playlist_select", "Select Playlist", {}, kNone, "{track?, index | name}", kSel, true},
    {"track.playlist_delete_unused", "Delete Unused Playlists", {}, kNone, "{track?}", kSel, true},
    {"track.folder_toggle", "Open/Close Folder", {}, kNone, "{track, open?: bool}", kTracks, false},
    {"track.vca", "Assign to VCA", {}, kNone, "{tracks?, vca: VCA track id|name | null}", kSel, true},
    {"track.playlist_promote", "Promote to Main Playlist", {}, kNone,
     "{track, playlist: index, start?, end?} (copy that range from an alternate playlist into the active one)",
     kTracks, true},
    {"track.input", "Track Input", {}, kNone, "{tracks?, input: none|bus name|hardware name}", kSel, true},
    {"track.output", "Track Output", {}, kNone, "{tracks?, output: main|none|bus name}", kSel, true},
    {"track.timebase", "Track Timebase", {}, kNone, "{tracks?, ticks: bool}", kSel, true},
    {"track.elastic", "Elastic Timing", {}, kNone,
     "{tracks?, algorithm?: polyphonic|rhythmic|monophonic|varispeed|x-form|none}", kSel, true},
};
// clang-format on

TEST(TrackRows, TrackListMatchesTheReference) { expect_rows(cmd::track::specs(), kRows); }

TEST(TrackRows, StepFiveIsPresentWithItsCounts) {
  const auto rows = cmd::track::specs();
  std::array<std::uint16_t, cmd::kFlagKindCount> flags{};
  std::array<std::uint16_t, cmd::kCheckKindCount> checks{};
  for (const auto& row : rows) {
    ++flags[static_cast<std::size_t>(cmd::flag_kind(row))];
    ++checks[static_cast<std::size_t>(cmd::check_kind(row.available))];
  }
  // 2 journal only, 41 journal and undo; 6 always, 31 selection, 6 tracks.
  EXPECT_EQ(flags, (std::array<std::uint16_t, cmd::kFlagKindCount>{2, 41, 0, 0}));
  EXPECT_EQ(checks, (std::array<std::uint16_t, cmd::kCheckKindCount>{6, 31, 0, 6, 0, 0, 0, 0}));
  for (const cmd::AssemblyStep& step : cmd::assembly()) {
    if (step.number != 5) continue;
    ASSERT_TRUE(step.present);
    EXPECT_EQ(step.shape.flags, flags);
    EXPECT_EQ(step.shape.checks, checks);
  }
  const auto table = cmd::command_specs();
  const CommandSpec* first = cmd::find(table, "track.new");
  ASSERT_NE(first, nullptr);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(first[i].id, rows[i].id);
}

// The rows of the other three trim and VCA handlers as their own table will hold them.
std::vector<CommandSpec> trim_rows() {
  using namespace cmd;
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
  static const std::vector<CommandSpec> table = [] {
    auto rows = trim_rows();
    for (const auto& r : cmd::track::specs())
      if (r.id == "track.clear_trim_automation") rows.push_back(r);
    return rows;
  }();
  Engine e(track_session(), table);
  const Value r = ok(e, "track.trim_automation_write", Value{{"start", 0}, {"end", 1000}, {"db", 3.1}});
  EXPECT_EQ(r, (Value{{"db", 3.0999999046325684}}));
  ASSERT_EQ(e.undo_history().size(), 1u);
  EXPECT_EQ(e.undo_history().back().label, "Write Trim Automation");
  EXPECT_EQ(ok(e, "track.clear_trim_automation"), (Value{{"tracks", 1}}));
  EXPECT_EQ(ok(e, "track.coalesce_vca", {{"track", "VCA 1"}})["coalesced"].size(), 1u);
}

}  // namespace
}  // namespace zadoziv::track_test
