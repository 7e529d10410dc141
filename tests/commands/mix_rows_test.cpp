// The rows of the mixer, surround, plug-in list and plug-in state commands against the
// command reference: id, label, shortcut, menu, synopsis, flags and availability (by its
// reason, on engines that lack a selection, a range or tracks); their places and counts
// in the assembled table.

#include "commands/clap.hpp"
#include "commands/mix.hpp"
#include "commands/plugin_state.hpp"
#include "commands/surround.hpp"
#include "commands/table.hpp"
#include "commands/vst3.hpp"
#include "setup_fixture.hpp"
#include "support/command_rows.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zadoziv::cmd {
namespace {

using Row = testing::CommandRow;

// Short names for the checks and flags, which keep each command on one line of the tables below.
constexpr auto kSel = CheckKind::HasSelection;
constexpr auto kAlways = CheckKind::Always;
constexpr auto kRange = CheckKind::HasRange;
constexpr auto kTracks = CheckKind::HasTracks;
constexpr auto kJU = FlagKind::JournalUndo;
constexpr auto kNone = FlagKind::None;
const std::vector<std::string> kAutomation = {"Edit", "Automation"};

// clang-format off
const Row kMixRows[] = {
    {"mix.volume", "Set Volume", {}, {}, kJU, kSel},
    {"mix.pan", "Set Pan", {}, {}, kJU, kSel},
    {"mix.mute", "Mute", "Shift+M", {}, kJU, kSel},
    {"mix.solo", "Solo", "Shift+S", {}, kJU, kSel},
    {"mix.solo_safe", "Solo Safe", {}, {}, kJU, kSel},
    {"mix.clear_solos", "Clear All Solos", {}, {}, kJU, kAlways},
    {"mix.clear_mutes", "Clear All Mutes", {}, {}, kJU, kAlways},
    {"mix.record_arm", "Record Enable", "Shift+R", {}, kJU, kSel},
    {"mix.input_monitor", "Input Monitoring", "Shift+I", {}, kJU, kSel},
    {"mix.phase_invert", "Phase Invert", {}, {}, kJU, kSel},
    {"mix.trim", "Input Trim", {}, {}, kJU, kSel},
    {"mix.automation_mode", "Automation Mode", {}, {}, kJU, kSel},
    {"mix.insert", "Insert Plugin", {}, {}, kJU, kSel},
    {"mix.insert_remove", "Remove Insert", {}, {}, kJU, kSel},
    {"mix.insert_bypass", "Bypass Insert", {}, {}, kJU, kSel},
    {"mix.insert_param", "Set Plugin Parameter", {}, {}, kJU, kSel},
    {"mix.insert_params", "Set Plugin Parameters", {}, {}, kJU, kSel},
    {"mix.insert_move", "Move Insert", {}, {}, kJU, kSel},
    {"mix.send", "Assign Send", {}, {}, kJU, kSel},
    {"mix.send_remove", "Remove Send", {}, {}, kJU, kSel},
    {"mix.send_level", "Send Level", {}, {}, kJU, kSel},
    {"mix.new_bus", "New Bus", {}, {}, kJU, kAlways},
    {"automation.set_point", "Add Automation Breakpoint", {}, {}, kJU, kSel},
    {"automation.write_range", "Write Automation", {}, {}, kJU, kSel},
    {"automation.clear", "Clear Automation", {}, {}, kJU, kSel},
    {"automation.thin", "Thin", "Cmd+Alt+T", kAutomation, kJU, kSel},
    {"automation.thin_all", "Thin All", {}, kAutomation, kJU, kTracks},
    {"automation.write_to_current", "Write to Current", "Cmd+/", kAutomation, kJU, kRange},
    {"automation.write_to_all", "Write to All Enabled", "Cmd+Alt+/", kAutomation, kJU, kRange},
    {"automation.volume_to_clip_gain", "Convert Volume Automation to Clip Gain", {}, kAutomation, kJU, kRange},
    {"automation.clip_gain_to_volume", "Convert Clip Gain to Volume Automation", {}, kAutomation, kJU, kRange},
    {"automation.copy_to_send", "Copy to Send...", "Cmd+Alt+H", kAutomation, kJU, kSel},
};
// The two pan commands act on tracks and need a selection; the main format belongs to the session
// and is available even on an empty one.
const Row kSurroundRows[] = {
    {"mix.surround_pan", "Set Surround Pan", {}, {}, kJU, kSel},
    {"mix.send_surround_pan", "Set Send Surround Pan", {}, {}, kJU, kSel},
    {"setup.main_format", "Main Output Format", {}, {}, kJU, kAlways},
};
// These rows come from three separate lists. Their order here has to match the order in which the
// test below joins them: CLAP, VST 3, plug-in state. None of them carries the journal and undo
// flags that the mixer rows have.
const Row kSingleRows[] = {
    {"engine.clap_plugins", "List CLAP Plugins", {}, {}, kNone, kAlways},
    {"engine.vst3_plugins", "List VST3 Plugins", {}, {}, kNone, kAlways},
    {"mix.insert_state", "Store Plugin State", {}, {}, kNone, kTracks},
};
// clang-format on

void expect_rows(const std::vector<CommandSpec>& rows, std::span<const Row> want) {
  // No tracks, nothing selected, no range: every check gives its reason.
  Engine bare = setup_test::engine_for(session::Session::make("Bare", 48000));
  // Tracks, a track selection and a range: every row is available.
  session::Session full = setup_test::session_with();
  // Both selections are needed, since some rows ask for selected tracks and others for a time
  // range. Having tracks at all covers the third kind of check.
  full.edit.selected_tracks = {full.tracks[0]->id};
  full.edit.selection = {100, 200};
  Engine ready = setup_test::engine_for(std::move(full));
  // The fixed properties are compared first; the two engines then show that each row is refused
  // for the expected reason on the bare one and is available on the ready one.
  testing::expect_rows(rows, want);
  testing::expect_reasons(rows, want, bare, ready);
}

TEST(MixRows, MixerListMatchesTheReferenceAndItsCounts) {
  const auto rows = mix::specs();
  expect_rows(rows, kMixRows);
  // The tables above leave out the synopsis, so a few are checked by position. Counting from 0,
  // row 16 is mix.insert_params and row 22 is automation.set_point, the first after the 22 mixer
  // commands. Adding a row ahead of them shifts these numbers.
  EXPECT_EQ(rows[0].params, "{tracks?, db: -144..12 | delta_db}");
  EXPECT_EQ(rows[16].params,
            "{track?, slot, params: {id: value}, preset?: name} (unknown ids and non-numeric values are errors)");
  EXPECT_EQ(rows[22].params, "{track?, param: volume|pan|mute|send_a_level|plugin:a:<id>, at, value, from?}");
}

TEST(MixRows, SurroundAndSingleRowsMatchTheReference) {
  const auto surround_rows = surround::specs();
  expect_rows(surround_rows, kSurroundRows);
  // Row 2 of the surround table is setup.main_format.
  EXPECT_EQ(surround_rows[2].params,
            "{format: stereo|LCR|Quad|5.0|5.1|6.1|7.0|7.1|7.1.2|5.1.4|7.1.4|9.1.6|1st Order Ambisonics…}");
  std::vector<CommandSpec> singles = clap::specs();
  // The functions have the same signature, so one loop can call both. Each result is held in a
  // variable because begin and end have to come from the same vector.
  for (auto list : {&vst3::specs, &plugin_state::specs}) {
    auto more = list();
    singles.insert(singles.end(), more.begin(), more.end());
  }
  expect_rows(singles, kSingleRows);
}

TEST(MixRows, StepsArePresentWithTheirShapes) {
  for (const AssemblyStep& step : assembly()) {
    // Only step 8 and steps 23 to 26 of the assembly are looked at here; the rest are passed over.
    if (step.number != 8 && (step.number < 23 || step.number > 26)) continue;
    SCOPED_TRACE(step.number);
    // Asserted, not expected, so that an absent step ends the test before its rows are asked for.
    ASSERT_TRUE(step.present);
    const auto rows = step.rows();
    // Comes before front and back, which must not be called on an empty list: a step that lost its
    // rows stops the test here.
    ASSERT_EQ(rows.size(), step.shape.rows);
    EXPECT_EQ(rows.front().id, step.shape.first);
    EXPECT_EQ(rows.back().id, step.shape.last);
    // Totals of the flags and checks over the step, so a row that changes its kind is caught even
    // when the number of rows and both ends stay the same.
    const auto [flags, checks] = testing::count_rows(rows);
    EXPECT_EQ(flags, step.shape.flags);
    EXPECT_EQ(checks, step.shape.checks);
  }
  // In the table, each row once, the mixer rows together in their order.
  const auto table = command_specs();
  // A pointer to the row inside the table, so the table has to live as long as it is used. A null
  // result stops the test, as the loop below indexes from it.
  const CommandSpec* first = find(table, "mix.volume");
  ASSERT_NE(first, nullptr);
  const auto rows = mix::specs();
  // Reads on from mix.volume through its neighbours in the table, so it passes only if the mixer
  // and automation rows follow one another without a gap and in the order of specs().
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(first[i].id, rows[i].id);
  // For these rows only their presence matters, not their place.
  for (std::string_view id : {"mix.surround_pan", "engine.clap_plugins", "engine.vst3_plugins", "mix.insert_state"})
    EXPECT_NE(find(table, id), nullptr) << id;
}

}  // namespace
}  // namespace zadoziv::cmd
