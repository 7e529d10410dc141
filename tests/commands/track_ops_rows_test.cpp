// The rows of the further track commands against the command reference: id, label,
// shortcut, menu, synopsis, flags and availability by its reason, their counts, and their
// place in the assembled table right after the view rows of step 17.

#include "commands/params.hpp"
#include "commands/table.hpp"
#include "commands/track_ops.hpp"
#include "setup_fixture.hpp"
#include "support/cmd_harness.hpp"
#include "track_fixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zadoziv::track_test::more_rows {
namespace {

using cmd::CheckKind;

constexpr auto kSel = CheckKind::HasSelection;
const std::vector<std::string_view> kTrack{"Track"};
const std::vector<std::string_view> kBypass{"Track", "Bypass Inserts"};
const std::vector<std::string_view> kSends{"Track", "Mute Sends"};

// clang-format off
const std::vector<Row> kRows = {
    {"track.object", "Object / Bed", {}, {},
     "{tracks?, object?: bool} — routes the tracks as immersive objects (true) or to the bed; toggles when "
     "`object` is omitted", kSel, true},
    {"track.convert_aux_to_folder", "Convert Aux to Routing Folder", {}, kTrack,
     "{tracks?} — aux inputs become routing folders; tracks feeding their input bus become members", kSel, true},
    {"track.extract_midi", "Extract MIDI to New Track", {}, kTrack,
     "{tracks?} — copies the MIDI clips of each MIDI/instrument track to a new MIDI track", kSel, true},
    {"track.save_preset", "Save Track Preset...", {}, kTrack,
     "{path, track?} — writes the track's type, width, mixer, inserts, sends and instrument as JSON", kSel, false},
    {"track.load_preset", "Load Track Preset", {}, {},
     "{path, tracks?} — applies a saved track preset's mixer, inserts, sends and instrument", kSel, true},
    {"track.bypass_inserts_ae", "Inserts A-E", {}, kBypass, "{tracks?, bypass?: bool}", kSel, true},
    {"track.bypass_inserts_fj", "Inserts F-J", {}, kBypass, "{tracks?, bypass?: bool}", kSel, true},
    {"track.bypass_eq", "EQ", {}, kBypass, "{tracks?, bypass?: bool} — EQ plug-ins only", kSel, true},
    {"track.bypass_dynamics", "Dynamics", {}, kBypass, "{tracks?, bypass?: bool}", kSel, true},
    {"track.bypass_reverb", "Reverb", {}, kBypass, "{tracks?, bypass?: bool}", kSel, true},
    {"track.bypass_delay", "Delay", {}, kBypass, "{tracks?, bypass?: bool}", kSel, true},
    {"track.bypass_modulation", "Modulation", {}, kBypass, "{tracks?, bypass?: bool}", kSel, true},
    {"track.mute_sends_ae", "Sends A-E", {}, kSends, "{tracks?, mute?: bool} (toggles when omitted)", kSel, true},
    {"track.mute_sends_fj", "Sends F-J", {}, kSends, "{tracks?, mute?: bool} (toggles when omitted)", kSel, true},
    {"track.write_midi_rtp", "Write MIDI Real-Time Properties", {}, kTrack,
     "{tracks?} — writes the track's real-time properties (velocity, transpose, duration, delay) into its notes "
     "and resets them", kSel, true},
    {"track.trim_automation_write", "Write Trim Automation", {}, {},
     "{tracks?, start?, end?, db} — writes a relative volume trim (dB) over a range", kSel, true},
    {"track.coalesce_trim", "Coalesce Trim Automation", {}, kTrack,
     "{tracks?} — adds trim automation into volume automation and removes the trim", kSel, true},
    {"track.coalesce_vca", "Coalesce VCA Controller Automation", {}, kTrack,
     "{tracks?} — for selected VCA masters: folds VCA level/automation into every member's volume automation, "
     "then resets the VCA", CheckKind::HasTracks, true},
    {"track.designate_target_playlist", "Designate as Target Playlist", "Cmd+Shift+Right", kTrack,
     "{tracks?, index?} — the active playlist (or `index`) becomes the target for Copy/Move Selection to", kSel,
     true},
    {"track.show_target_playlist", "Show Target Playlist", "Shift+Right", kTrack,
     "{tracks?} — makes the target playlist the main playlist", kSel, true},
    {"track.toggle_recent_playlist", "Toggle Recent Playlist", "Ctrl+Alt+Shift+Left", kTrack,
     "{tracks?} — swaps to the previously shown playlist", kSel, true},
};
// clang-format on

TEST(TrackMoreRows, ListMatchesTheReference) { expect_rows(cmd::track_ops::specs(), kRows); }

TEST(TrackMoreRows, StepEighteenIsPresentWithItsCountsAndPlace) {
  const auto rows = cmd::track_ops::specs();
  std::array<std::uint16_t, cmd::kFlagKindCount> flags{};
  std::array<std::uint16_t, cmd::kCheckKindCount> checks{};
  for (const auto& row : rows) {
    ++flags[static_cast<std::size_t>(cmd::flag_kind(row))];
    ++checks[static_cast<std::size_t>(cmd::check_kind(row.available))];
  }
  // 1 journal only, 20 journal and undo; 20 selection, 1 tracks.
  EXPECT_EQ(flags, (std::array<std::uint16_t, cmd::kFlagKindCount>{1, 20, 0, 0}));
  EXPECT_EQ(checks, (std::array<std::uint16_t, cmd::kCheckKindCount>{0, 20, 0, 1, 0, 0, 0, 0}));
  bool found = false;
  for (const cmd::AssemblyStep& step : cmd::assembly()) {
    if (step.number != 18) continue;
    found = true;
    ASSERT_TRUE(step.present);
    EXPECT_EQ(step.shape.rows, rows.size());
    EXPECT_EQ(step.shape.flags, flags);
    EXPECT_EQ(step.shape.checks, checks);
    EXPECT_EQ(step.shape.first, rows.front().id);
    EXPECT_EQ(step.shape.last, rows.back().id);
  }
  EXPECT_TRUE(found);
  // In the table the rows follow the last row of step 17, in this order.
  const auto table = cmd::command_specs();
  const cmd::CommandSpec* first = cmd::find(table, "track.object");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ((first - 1)->id, "view.flags");
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(first[i].id, rows[i].id);
}

}  // namespace
}  // namespace zadoziv::track_test::more_rows
