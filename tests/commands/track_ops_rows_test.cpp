// The rows of the further track commands against the command reference: id, label,
// shortcut, menu, synopsis, flags and availability by its reason, their counts, and their
// place in the assembled table right after the view rows of step 17.

#include "commands/params.hpp"
#include "commands/table.hpp"
#include "support/command_rows.hpp"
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

// Availability shared by 20 of the 21 rows. The one exception is track.coalesce_vca, which uses
// HasTracks, so that row is written out in full below.
constexpr auto kSel = CheckKind::HasSelection;
// Menu paths run from the outermost menu inwards. A row with an empty path, such as
// track.load_preset, is expected to have no menu place at all.
const std::vector<std::string> kTrack{"Track"};
// The bypass rows need the second path element because their labels are short: "EQ" or "Reverb"
// only says what is bypassed when it is read below "Bypass Inserts".
const std::vector<std::string> kBypass{"Track", "Bypass Inserts"};
const std::vector<std::string> kSends{"Track", "Mute Sends"};

// clang-format off
const std::vector<Row> kRows = {
    {"track.object", "Object / Bed", {}, {}, kJU, kSel,
     "{tracks?, object?: bool} — routes the tracks as immersive objects (true) or to the bed; toggles when "
     "`object` is omitted"},
    {"track.convert_aux_to_folder", "Convert Aux to Routing Folder", {}, kTrack, kJU, kSel,
     "{tracks?} — aux inputs become routing folders; tracks feeding their input bus become members"},
    {"track.extract_midi", "Extract MIDI to New Track", {}, kTrack, kJU, kSel,
     "{tracks?} — copies the MIDI clips of each MIDI/instrument track to a new MIDI track"},
    {"track.save_preset", "Save Track Preset...", {}, kTrack, kJ, kSel,
     "{path, track?} — writes the track's type, width, mixer, inserts, sends and instrument as JSON"},
    {"track.load_preset", "Load Track Preset", {}, {}, kJU, kSel,
     "{path, tracks?} — applies a saved track preset's mixer, inserts, sends and instrument"},
    {"track.bypass_inserts_ae", "Inserts A-E", {}, kBypass, kJU, kSel, "{tracks?, bypass?: bool}"},
    {"track.bypass_inserts_fj", "Inserts F-J", {}, kBypass, kJU, kSel, "{tracks?, bypass?: bool}"},
    {"track.bypass_eq", "EQ", {}, kBypass, kJU, kSel, "{tracks?, bypass?: bool} — EQ plug-ins only"},
    {"track.bypass_dynamics", "Dynamics", {}, kBypass, kJU, kSel, "{tracks?, bypass?: bool}"},
    {"track.bypass_reverb", "Reverb", {}, kBypass, kJU, kSel, "{tracks?, bypass?: bool}"},
    {"track.bypass_delay", "Delay", {}, kBypass, kJU, kSel, "{tracks?, bypass?: bool}"},
    {"track.bypass_modulation", "Modulation", {}, kBypass, kJU, kSel, "{tracks?, bypass?: bool}"},
    {"track.mute_sends_ae", "Sends A-E", {}, kSends, kJU, kSel, "{tracks?, mute?: bool} (toggles when omitted)"},
    {"track.mute_sends_fj", "Sends F-J", {}, kSends, kJU, kSel, "{tracks?, mute?: bool} (toggles when omitted)"},
    {"track.write_midi_rtp", "Write MIDI Real-Time Properties", {}, kTrack, kJU, kSel,
     "{tracks?} — writes the track's real-time properties (velocity, transpose, duration, delay) into its notes "
     "and resets them"},
    {"track.trim_automation_write", "Write Trim Automation", {}, {}, kJU, kSel,
     "{tracks?, start?, end?, db} — writes a relative volume trim (dB) over a range"},
    {"track.coalesce_trim", "Coalesce Trim Automation", {}, kTrack, kJU, kSel,
     "{tracks?} — adds trim automation into volume automation and removes the trim"},
    {"track.coalesce_vca", "Coalesce VCA Controller Automation", {}, kTrack, kJU, CheckKind::HasTracks,
     "{tracks?} — for selected VCA masters: folds VCA level/automation into every member's volume automation, "
     "then resets the VCA"},
    {"track.designate_target_playlist", "Designate as Target Playlist", "Cmd+Shift+Right", kTrack, kJU, kSel,
     "{tracks?, index?} — the active playlist (or `index`) becomes the target for Copy/Move Selection to"},
    {"track.show_target_playlist", "Show Target Playlist", "Shift+Right", kTrack, kJU, kSel,
     "{tracks?} — makes the target playlist the main playlist"},
    {"track.toggle_recent_playlist", "Toggle Recent Playlist", "Ctrl+Alt+Shift+Left", kTrack, kJU, kSel,
     "{tracks?} — swaps to the previously shown playlist"},
};
// clang-format on

TEST(TrackMoreRows, ListMatchesTheReference) { expect_rows(cmd::track_ops::specs(), kRows); }

// The list test above compares the rows themselves. This one ties three other things to them:
// literal totals, the shape recorded for step 18, and the position in the assembled table. Adding
// a row therefore means updating the expected list, the totals here and the recorded shape
// together.
TEST(TrackMoreRows, StepEighteenIsPresentWithItsCountsAndPlace) {
  const auto rows = cmd::track_ops::specs();
  // The tallies are taken from the real rows, first checked against the literals and then reused
  // against the recorded shape. The single journal-only row is track.save_preset.
  const auto [flags, checks] = testing::count_rows(rows);
  // 1 journal only, 20 journal and undo; 20 selection, 1 tracks.
  EXPECT_EQ(flags, (std::array<std::uint16_t, cmd::kFlagKindCount>{1, 20, 0, 0}));
  // Both arrays have to add up to the 21 rows: 1 + 20 for the flags, 20 + 1 for the checks.
  EXPECT_EQ(checks, (std::array<std::uint16_t, cmd::kCheckKindCount>{0, 20, 0, 1, 0, 0, 0, 0}));
  // Without this flag a table that had lost step 18 would pass, because the loop would skip every
  // step and compare nothing.
  bool found = false;
  for (const cmd::AssemblyStep& step : cmd::assembly()) {
    if (step.number != 18) continue;
    found = true;
    // A fatal check, so the shape of an absent step is not compared and does not bury the real
    // cause under further failures.
    ASSERT_TRUE(step.present);
    EXPECT_EQ(step.shape.rows, rows.size());
    EXPECT_EQ(step.shape.flags, flags);
    EXPECT_EQ(step.shape.checks, checks);
    // Matching counts cannot reveal reordered rows, so the ids at both ends are compared too.
    EXPECT_EQ(step.shape.first, rows.front().id);
    EXPECT_EQ(step.shape.last, rows.back().id);
  }
  EXPECT_TRUE(found);
  // In the table the rows follow the last row of step 17, in this order.
  const auto table = cmd::command_specs();
  // The pointer is used as a position in the table, not just as one row: the checks below step
  // back one from it and forward through its successors. It is therefore tested for null with a
  // fatal check first.
  const cmd::CommandSpec* first = cmd::find(table, "track.object");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ((first - 1)->id, "view.flags");
  // Index 0 is track.object itself. A foreign row inserted between these rows would shift the rest
  // and fail from that index on.
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(first[i].id, rows[i].id);
}

}  // namespace
}  // namespace zadoziv::track_test::more_rows
