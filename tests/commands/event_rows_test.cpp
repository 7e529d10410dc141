// The rows of the event and MIDI note modules: every field of every row, the shape the
// command table expects of both lists, and availability by its reason on fixture engines.

#include "commands/event.hpp"
#include "commands/midi.hpp"
#include "commands/table.hpp"
#include "support/cmd_harness.hpp"
#include "support/command_rows.hpp"
#include "event_fixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace zadoziv::event_test {
namespace {

using cmd::CheckKind;
using cmd::FlagKind;

using Row = testing::CommandRow;

// Short names that keep each row of the tables below on one line.
constexpr auto JU = FlagKind::JournalUndo;
constexpr auto J = FlagKind::JournalOnly;
constexpr auto N = FlagKind::None;
constexpr auto Always = CheckKind::Always;
constexpr auto Sel = CheckKind::HasSelection;
constexpr auto Tracks = CheckKind::HasTracks;

// Each row gives the id, the title, the shortcut, the menu path, the undo and journal flag and the
// availability check; empty braces mean none. The tallies in BothListsArePresentStepsOfTheTable
// must follow a change here: 19 rows with JU and 3 with J, 14 Always, 6 Sel and 2 Tracks.
const std::vector<Row> kEventRows = {
    {"event.tempo", "Tempo Change", {}, {}, JU, Always},
    {"event.tempo_remove", "Remove Tempo Change", {}, {}, JU, Always},
    {"event.meter", "Change Meter...", {}, {"Event", "Time Operations"}, JU, Always},
    {"event.tempo_scale", "Scale...", {}, {"Event", "Tempo Operations"}, JU, Always},
    {"event.tempo_constant", "Constant...", {}, {"Event", "Tempo Operations"}, JU, Always},
    {"event.insert_time", "Insert Time...", {}, {"Event", "Time Operations"}, JU, Tracks},
    {"event.cut_time", "Cut Time...", {}, {"Event", "Time Operations"}, JU, Tracks},
    {"event.quantize", "Quantize...", "Alt+0", {"Event", "MIDI Operations"}, JU, Sel},
    {"event.transpose", "Transpose...", "Alt+T", {"Event", "MIDI Operations"}, JU, Sel},
    {"event.change_velocity", "Change Velocity...", {}, {"Event", "MIDI Operations"}, JU, Sel},
    {"event.change_duration", "Change Duration...", "Alt+P", {"Event", "MIDI Operations"}, JU, Sel},
    {"event.remove_duplicate_notes", "Remove Duplicate Notes", {}, {"Event"}, JU, Sel},
    {"event.add_key_change", "Add Key Change...", {}, {"Event"}, JU, Always},
    {"event.renumber_bars", "Renumber Bars...", {}, {"Event"}, JU, Always},
    {"event.all_notes_off", "All MIDI Notes Off", "Cmd+Shift+.", {"Event"}, JU, Always},
    {"event.midi_note", "Add MIDI Note", {}, {}, JU, Sel},
    {"markers.add", "New Memory Location", "Enter", {}, JU, Always},
    {"markers.delete", "Delete Memory Location", {}, {}, JU, Always},
    {"markers.edit", "Edit Memory Location", {}, {}, JU, Always},
    {"markers.recall", "Recall Memory Location", "Period + n + Period", {}, J, Always},
    {"markers.next", "Go to Next Marker", {}, {}, J, Always},
    {"markers.previous", "Go to Previous Marker", {}, {}, J, Always},
};

// midi.notes only lists and so has no flag, while the other five can be undone. The note rows are
// Always because their clip comes as a parameter and not from the selection.
const std::vector<Row> kMidiRows = {
    {"midi.notes", "List MIDI Notes", {}, {}, N, Always},
    {"midi.new_clip", "New MIDI Clip", {}, {"Clip"}, JU, Tracks},
    {"midi.note_add", "Add Note", {}, {}, JU, Always},
    {"midi.note_edit", "Edit Note", {}, {}, JU, Always},
    {"midi.note_delete", "Delete Notes", {}, {}, JU, Always},
    {"midi.notes_move", "Move Notes", {}, {}, JU, Always},
};

// Hands both hand-written lists to the shared row check, so a change to a command's row has to be
// made here as well.
TEST(EventRows, EveryRowAsListed) {
  testing::expect_rows(cmd::event::specs(), kEventRows);
  testing::expect_rows(cmd::midi::specs(), kMidiRows);
}

// The rows are picked by position, in the order of the lists above: event 0, 7, 12 and 16 are
// tempo, quantize, key change and markers.add, and midi 1 and 2 are new_clip and note_add. A row
// inserted earlier in a list shifts these numbers.
TEST(EventRows, SynopsesOfTheRowsThatNameTheirParameters) {
  const auto event = cmd::event::specs();
  const auto midi = cmd::midi::specs();
  EXPECT_EQ(event[0].params, "{bpm, at?: position (default session start)}");
  EXPECT_EQ(event[7].params, "{grid?: 1/16 | ticks, strength?: 100, swing?: 0, clips?}");
  EXPECT_EQ(event[12].params, "{key: 'C major', at?}");
  EXPECT_EQ(event[16].params, "{name?, at?, start?, end?, kind?: marker|selection|none, ruler?: 1..5}");
  EXPECT_EQ(midi[1].params, "{track, start?, end?|length?} (default: the edit selection, or 1 bar)");
  EXPECT_EQ(midi[2].params, "{clip, pitch, start_ticks, length_ticks?: 480, velocity?: 100, channel?: 0}");
}

// Both lists stand in the table at their steps, with the counts the table expects.
TEST(EventRows, BothListsArePresentStepsOfTheTable) {
  // Counts the steps visited, so that the test fails rather than passes with nothing checked if
  // either number is gone from the table.
  int found = 0;
  for (const cmd::AssemblyStep& step : cmd::assembly()) {
    // Step 7 holds the event list and step 16 the MIDI list.
    if (step.number != 7 && step.number != 16) continue;
    ++found;
    EXPECT_TRUE(step.present);
    // Must hold before the call below, as there would be nothing to call.
    ASSERT_TRUE(step.rows);
    const auto rows = step.rows();
    // The braces start every tally at zero; the enum values serve as indexes into both arrays.
    std::array<int, 5> flags{};
    std::array<int, cmd::kCheckKindCount> checks{};
    for (const auto& r : rows) ++flags[static_cast<int>(cmd::flag_kind(r))], ++checks[static_cast<int>(cmd::check_kind(r.available))];
    if (step.number == 7) {
      EXPECT_EQ(rows.size(), 22u);
      // Slot 0 counts the three marker rows that are journalled without undo, slot 1 the 19 that
      // can be undone.
      EXPECT_EQ(flags, (std::array<int, 5>{3, 19, 0, 0, 0}));
      // 14, 6 and 2 add up to the 22 rows, so no row can have another kind of check.
      EXPECT_EQ(checks[0], 14);
      EXPECT_EQ(checks[1], 6);
      EXPECT_EQ(checks[3], 2);
    } else {
      EXPECT_EQ(rows.size(), 6u);
      // Five rows with undo, and midi.notes alone in slot 3, the one for no flag.
      EXPECT_EQ(flags, (std::array<int, 5>{0, 5, 0, 1, 0}));
      EXPECT_EQ(checks[0], 5);
      EXPECT_EQ(checks[3], 1);
    }
  }
  EXPECT_EQ(found, 2);
  // Looks up the first and last row of each list in the assembled table, to see that the steps
  // really end up in it.
  for (std::string_view id : {"event.tempo", "markers.previous", "midi.notes", "midi.notes_move"})
    EXPECT_TRUE(cmd::find(cmd::command_specs(), id)) << id;
}

// Availability by its reason: no tracks, nothing selected, and the waiver of explicit
// targets.
TEST(EventRows, AvailabilityByReason) {
  // Three engines for three situations: a session without tracks, the fixture's session with
  // tracks but nothing selected, and the rich session with one clip selected.
  Engine empty = make_engine(session::Session::make("Empty", 48000));
  Engine plain = make_engine();
  session::Session selected = rich_session();
  // The id is looked up in the same session that receives the selection.
  selected.edit.selected_clips = {clip_id(selected, "m1")};
  Engine with_selection = make_engine(selected);

  // Each case names an engine, a command and the expected reason, where nullopt means available.
  // The engines are held by pointer and so must outlive the check.
  const testing::Availability cases[] = {
      {&empty, "event.insert_time", "the session has no tracks"},
      {&empty, "event.cut_time", "the session has no tracks"},
      {&empty, "midi.new_clip", "the session has no tracks"},
      {&empty, "event.tempo", std::nullopt},
      {&empty, "markers.next", std::nullopt},
      {&plain, "event.insert_time", std::nullopt},
      {&plain, "event.quantize", "nothing is selected"},
      {&plain, "event.transpose", "nothing is selected"},
      {&plain, "event.change_velocity", "nothing is selected"},
      {&plain, "event.change_duration", "nothing is selected"},
      {&plain, "event.remove_duplicate_notes", "nothing is selected"},
      {&plain, "event.midi_note", "nothing is selected"},
      {&plain, "midi.note_add", std::nullopt},
      {&with_selection, "event.quantize", std::nullopt},
      {&with_selection, "event.midi_note", std::nullopt},
  };
  testing::expect_availability(cases);
  // Through the engine: refused with the reason, unless the parameters name targets.
  EXPECT_EQ(refuse(plain, "event.transpose", Value::object()),
            "`event.transpose` is not available: nothing is selected");
  EXPECT_EQ(refuse(empty, "event.cut_time", Value::object()),
            "`event.cut_time` is not available: the session has no tracks");
  // Naming clips lifts the selection check even when the list is empty. The command then runs and
  // answers that it changed 0 notes, where the call without the parameter was refused.
  EXPECT_EQ(run(plain, "event.transpose", {{"clips", Value::array()}}), Value({{"notes", 0}}));
}

}  // namespace
}  // namespace zadoziv::event_test
