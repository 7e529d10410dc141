// The rows of the operations-window module: every field of every row, the counts the
// command table expects of the list, and availability by its reason on fixture engines.

#include "commands/event_ops.hpp"
#include "commands/table.hpp"
#include "support/cmd_harness.hpp"
#include "support/command_rows.hpp"
#include "event_ops_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace zadoziv::event_ops_test {
namespace rows_test {

using cmd::CheckKind;
using cmd::FlagKind;

using Row = testing::CommandRow;

// Short names keep a table row on one line. The four check names also index the tallies in the
// count test.
constexpr auto JU = FlagKind::JournalUndo;
constexpr auto J = FlagKind::JournalOnly;
constexpr auto N = FlagKind::None;
constexpr auto Always = CheckKind::Always;
constexpr auto Sel = CheckKind::HasSelection;
constexpr auto Range = CheckKind::HasRange;
constexpr auto Tracks = CheckKind::HasTracks;
// `kRows` is built from these paths during static initialization. Within one source file that runs
// in order of definition, so the paths must stay above the table.
const std::vector<std::string> kTime = {"Event", "Time Operations"};
const std::vector<std::string> kTempo = {"Event", "Tempo Operations"};
const std::vector<std::string> kMidi = {"Event", "MIDI Operations"};
const std::vector<std::string> kEvent = {"Event"};

// The columns are id, title, shortcut, menu path, flags and check. Row order counts: the tests
// pick rows 0, 7, 14 and 18 by index and expect the first and last id at the ends of the assembled
// step.
const std::vector<Row> kRows = {
    {"event.time_ops_window", "Time Operations Window", {}, kTime, N, Always},
    {"event.tempo_ops_window", "Tempo Operations Window", {}, kTempo, N, Always},
    {"event.midi_ops_window", "MIDI Operations Window", {}, kMidi, N, Always},
    {"event.move_song_start", "Move Song Start...", {}, kTime, JU, Always},
    {"event.tempo_linear", "Linear...", {}, kTempo, JU, Always},
    {"event.tempo_parabolic", "Parabolic...", {}, kTempo, JU, Always},
    {"event.tempo_s_curve", "S-Curve...", {}, kTempo, JU, Always},
    {"event.tempo_stretch", "Stretch...", {}, kTempo, JU, Always},
    {"event.select_split_notes", "Select/Split Notes...", {}, kMidi, JU, Sel},
    {"event.input_quantize", "Input Quantize...", {}, kMidi, J, Always},
    {"event.step_input", "Step Input...", {}, kMidi, JU, Tracks},
    {"event.restore_performance", "Restore Performance...", {}, kMidi, JU, Sel},
    {"event.flatten_performance", "Flatten Performance...", {}, kMidi, JU, Sel},
    {"event.midi_track_offsets", "MIDI Track Offsets", {}, kEvent, J, Always},
    {"event.midi_rtp", "MIDI Real-Time Properties", {}, kEvent, J, Always},
    {"event.extract_chords", "Extract Chords from Selection", {}, kEvent, JU, Range},
    {"event.beat_detective", "Dize Vovavuved", {}, kEvent, JU, Range},
    {"event.identify_beat", "Identify Beat...", "Cmd+I", kEvent, JU, Range},
    {"event.retrospective_record", "Retrospective Record", {}, kEvent, JU, Always},
};

TEST(EventMoreRows, EveryRowAsListed) {
  const auto got = cmd::event_ops::specs();
  testing::expect_rows(got, kRows);
  // A fatal check, because the lines after it index `got` up to 18 and would read out of range on
  // a shorter list.
  ASSERT_EQ(got.size(), kRows.size());
  // The parameter text is no column of the table, so four rows are sampled by position. A row
  // inserted above one of them shifts its index: `event.tempo_stretch` is row 7 only while seven
  // rows stand before it.
  EXPECT_EQ(got[0].params, "{} — tempo/meter map, song start and selection for the Time Operations window");
  EXPECT_EQ(got[7].params,
            "{start?, end?, factor? | length?: new length} — scales the tempo inside the selection so it lasts "
            "`factor` times as long");
  EXPECT_EQ(got[14].params,
            "{tracks?, velocity?: ±127, transpose?: ±127, duration?: % (100), delay?: ticks, clear?: bool}");
  EXPECT_EQ(got[18].params,
            "{track?, notes?: [{pitch, start?: position | start_ticks?, length_ticks?: 240, velocity?: 100}]} — "
            "turns captured MIDI into a clip (input quantize applies)");
}

// Step 21 of the table holds the list with the counts the table expects: 3 journal-only,
// 13 journal-and-undo, 3 without flags; 12 always, 3 by selection, 3 by range, 1 by
// tracks.
TEST(EventMoreRows, PresentAtItsStepWithTheExpectedCounts) {
  // The step is looked up by its number, not by its place in the list. The pointer is used after
  // the loop, so what `assembly()` returns has to outlive it.
  const cmd::AssemblyStep* step = nullptr;
  for (const cmd::AssemblyStep& s : cmd::assembly())
    if (s.number == 21) step = &s;
  ASSERT_TRUE(step);
  EXPECT_TRUE(step->present);
  const auto rows = step->rows();
  // Each row adds one to a flag slot and one to a check slot, indexed by enum value. Both arrays
  // start at zero, so a kind without rows stays 0.
  std::array<int, 5> flags{};
  std::array<int, cmd::kCheckKindCount> checks{};
  for (const auto& r : rows) {
    ++flags[static_cast<int>(cmd::flag_kind(r))];
    ++checks[static_cast<int>(cmd::check_kind(r.available))];
  }
  EXPECT_EQ(rows.size(), 19u);
  // Comparing the whole array also holds the two remaining flag kinds at zero; 3 + 13 + 3 gives
  // the 19 rows.
  EXPECT_EQ(flags, (std::array<int, 5>{3, 13, 0, 3, 0}));
  EXPECT_EQ(checks[static_cast<int>(Always)], 12);
  EXPECT_EQ(checks[static_cast<int>(Sel)], 3);
  EXPECT_EQ(checks[static_cast<int>(Range)], 3);
  EXPECT_EQ(checks[static_cast<int>(Tracks)], 1);
  EXPECT_EQ(rows.front().id, "event.time_ops_window");
  EXPECT_EQ(rows.back().id, "event.retrospective_record");
  // Being in the step is not enough: `find` has to reach each row by id in the full command table
  // as well.
  for (const auto& r : rows) EXPECT_TRUE(cmd::find(cmd::command_specs(), r.id)) << r.id;
}

TEST(EventMoreRows, AvailabilityByReason) {
  // Three stages: no tracks, tracks with nothing selected, and a selected track with a one-bar
  // range (96000 samples at 120 bpm). `ranged` selects no clip, so a track and a range are enough
  // for the selection check.
  Engine empty = event_test::make_engine(session::Session::make("Empty", 48000));
  Engine plain = event_test::make_engine(ops_session());
  session::Session chosen = ops_session();
  chosen.edit.selected_tracks = {track_id(chosen, "Keys")};
  chosen.edit.selection = {0, 96000};
  Engine ranged = event_test::make_engine(chosen);

  const testing::Availability cases[] = {
      {&empty, "event.step_input", "the session has no tracks"},
      {&empty, "event.time_ops_window", std::nullopt},
      {&empty, "event.retrospective_record", std::nullopt},
      {&plain, "event.step_input", std::nullopt},
      {&plain, "event.select_split_notes", "nothing is selected"},
      {&plain, "event.restore_performance", "nothing is selected"},
      {&plain, "event.flatten_performance", "nothing is selected"},
      {&plain, "event.extract_chords", "make an edit selection first"},
      {&plain, "event.beat_detective", "make an edit selection first"},
      {&plain, "event.identify_beat", "make an edit selection first"},
      {&plain, "event.midi_rtp", std::nullopt},
      {&ranged, "event.select_split_notes", std::nullopt},
      {&ranged, "event.identify_beat", std::nullopt},
      {&ranged, "event.extract_chords", std::nullopt},
  };
  testing::expect_availability(cases);
  // A failed availability check has its own wording, apart from the `bad parameters` text of a
  // refusal by the handler. The empty object names no range, so the check applies.
  EXPECT_EQ(refuse(plain, "event.identify_beat", Value::object()),
            "`event.identify_beat` is not available: make an edit selection first");
  // Naming a range waives the check.
  EXPECT_EQ(run(plain, "event.identify_beat", {{"start", 0}, {"end", 96000}})["bpm"], 120.0);
}

}  // namespace rows_test
}  // namespace zadoziv::event_ops_test
