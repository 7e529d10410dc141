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

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zadoziv::cmd {
namespace {

struct Row {
  std::string_view id;
  std::string_view label;
  std::optional<std::string_view> shortcut;
  bool automation_menu;
  CheckKind check;
  bool flagged;  // journal and undo; else none
};

constexpr auto kSel = CheckKind::HasSelection;
constexpr auto kAlways = CheckKind::Always;
constexpr auto kRange = CheckKind::HasRange;
constexpr auto kTracks = CheckKind::HasTracks;

// clang-format off
const Row kMixRows[] = {
    {"mix.volume", "Set Volume", {}, false, kSel, true},
    {"mix.pan", "Set Pan", {}, false, kSel, true},
    {"mix.mute", "Mute", "Shift+M", false, kSel, true},
    {"mix.solo", "Solo", "Shift+S", false, kSel, true},
    {"mix.solo_safe", "Solo Safe", {}, false, kSel, true},
    {"mix.clear_solos", "Clear All Solos", {}, false, kAlways, true},
    {"mix.clear_mutes", "Clear All Mutes", {}, false, kAlways, true},
    {"mix.record_arm", "Record Enable", "Shift+R", false, kSel, true},
    {"mix.input_monitor", "Input Monitoring", "Shift+I", false, kSel, true},
    {"mix.phase_invert", "Phase Invert", {}, false, kSel, true},
    {"mix.trim", "Input Trim", {}, false, kSel, true},
    {"mix.automation_mode", "Automation Mode", {}, false, kSel, true},
    {"mix.insert", "Insert Plugin", {}, false, kSel, true},
    {"mix.insert_remove", "Remove Insert", {}, false, kSel, true},
    {"mix.insert_bypass", "Bypass Insert", {}, false, kSel, true},
    {"mix.insert_param", "Set Plugin Parameter", {}, false, kSel, true},
    {"mix.insert_params", "Set Plugin Parameters", {}, false, kSel, true},
    {"mix.insert_move", "Move Insert", {}, false, kSel, true},
    {"mix.send", "Assign Send", {}, false, kSel, true},
    {"mix.send_remove", "Remove Send", {}, false, kSel, true},
    {"mix.send_level", "Send Level", {}, false, kSel, true},
    {"mix.new_bus", "New Bus", {}, false, kAlways, true},
    {"automation.set_point", "Add Automation Breakpoint", {}, false, kSel, true},
    {"automation.write_range", "Write Automation", {}, false, kSel, true},
    {"automation.clear", "Clear Automation", {}, false, kSel, true},
    {"automation.thin", "Thin", "Cmd+Alt+T", true, kSel, true},
    {"automation.thin_all", "Thin All", {}, true, kTracks, true},
    {"automation.write_to_current", "Write to Current", "Cmd+/", true, kRange, true},
    {"automation.write_to_all", "Write to All Enabled", "Cmd+Alt+/", true, kRange, true},
    {"automation.volume_to_clip_gain", "Convert Volume Automation to Clip Gain", {}, true, kRange, true},
    {"automation.clip_gain_to_volume", "Convert Clip Gain to Volume Automation", {}, true, kRange, true},
    {"automation.copy_to_send", "Copy to Send...", "Cmd+Alt+H", true, kSel, true},
};
const Row kSurroundRows[] = {
    {"mix.surround_pan", "Set Surround Pan", {}, false, kSel, true},
    {"mix.send_surround_pan", "Set Send Surround Pan", {}, false, kSel, true},
    {"setup.main_format", "Main Output Format", {}, false, kAlways, true},
};
const Row kSingleRows[] = {
    {"engine.clap_plugins", "List CLAP Plugins", {}, false, kAlways, false},
    {"engine.vst3_plugins", "List VST3 Plugins", {}, false, kAlways, false},
    {"mix.insert_state", "Store Plugin State", {}, false, kTracks, false},
};
// clang-format on

std::optional<std::string> reason_for(CheckKind k) {
  switch (k) {
    case CheckKind::HasSelection: return "nothing is selected";
    case CheckKind::HasRange: return "make an edit selection first";
    case CheckKind::HasTracks: return "the session has no tracks";
    default: return std::nullopt;
  }
}

void expect_rows(const std::vector<CommandSpec>& rows, std::span<const Row> want) {
  ASSERT_EQ(rows.size(), want.size());
  // No tracks, nothing selected, no range: every check gives its reason.
  Engine bare = setup_test::engine_for(session::Session::make("Bare", 48000));
  // Tracks, a track selection and a range: every row is available.
  session::Session full = setup_test::session_with();
  full.edit.selected_tracks = {full.tracks[0]->id};
  full.edit.selection = {100, 200};
  Engine ready = setup_test::engine_for(std::move(full));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CommandSpec& row = rows[i];
    const Row& w = want[i];
    SCOPED_TRACE(std::string(w.id));
    EXPECT_EQ(row.id, w.id);
    EXPECT_EQ(row.label, w.label);
    EXPECT_EQ(row.shortcut, w.shortcut);
    EXPECT_EQ(row.menu, (w.automation_menu ? std::vector<std::string_view>{"Edit", "Automation"}
                                           : std::vector<std::string_view>{}));
    EXPECT_EQ(flag_kind(row), w.flagged ? FlagKind::JournalUndo : FlagKind::None);
    EXPECT_EQ(check_kind(row.available), w.check);
    EXPECT_TRUE(row.run);
    EXPECT_FALSE(row.params.empty());
    EXPECT_EQ(row.info(bare).disabled_reason, reason_for(w.check));
    EXPECT_TRUE(row.info(ready).enabled);
  }
}

TEST(MixRows, MixerListMatchesTheReferenceAndItsCounts) {
  const auto rows = mix::specs();
  expect_rows(rows, kMixRows);
  EXPECT_EQ(rows[0].params, "{tracks?, db: -144..12 | delta_db}");
  EXPECT_EQ(rows[16].params,
            "{track?, slot, params: {id: value}, preset?: name} (unknown ids and non-numeric values are errors)");
  EXPECT_EQ(rows[22].params, "{track?, param: volume|pan|mute|send_a_level|plugin:a:<id>, at, value, from?}");
}

TEST(MixRows, SurroundAndSingleRowsMatchTheReference) {
  const auto surround_rows = surround::specs();
  expect_rows(surround_rows, kSurroundRows);
  EXPECT_EQ(surround_rows[2].params,
            "{format: stereo|LCR|Quad|5.0|5.1|6.1|7.0|7.1|7.1.2|5.1.4|7.1.4|9.1.6|1st Order Ambisonics…}");
  std::vector<CommandSpec> singles = clap::specs();
  for (auto list : {&vst3::specs, &plugin_state::specs}) {
    auto more = list();
    singles.insert(singles.end(), more.begin(), more.end());
  }
  expect_rows(singles, kSingleRows);
}

TEST(MixRows, StepsArePresentWithTheirShapes) {
  for (const AssemblyStep& step : assembly()) {
    if (step.number != 8 && (step.number < 23 || step.number > 26)) continue;
    SCOPED_TRACE(step.number);
    ASSERT_TRUE(step.present);
    const auto rows = step.rows();
    ASSERT_EQ(rows.size(), step.shape.rows);
    EXPECT_EQ(rows.front().id, step.shape.first);
    EXPECT_EQ(rows.back().id, step.shape.last);
    std::array<std::uint16_t, kFlagKindCount> flags{};
    std::array<std::uint16_t, kCheckKindCount> checks{};
    for (const auto& row : rows) {
      ++flags[static_cast<std::size_t>(flag_kind(row))];
      ++checks[static_cast<std::size_t>(check_kind(row.available))];
    }
    EXPECT_EQ(flags, step.shape.flags);
    EXPECT_EQ(checks, step.shape.checks);
  }
  // In the table, each row once, the mixer rows together in their order.
  const auto table = command_specs();
  const CommandSpec* first = find(table, "mix.volume");
  ASSERT_NE(first, nullptr);
  const auto rows = mix::specs();
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(first[i].id, rows[i].id);
  for (std::string_view id : {"mix.surround_pan", "engine.clap_plugins", "engine.vst3_plugins", "mix.insert_state"})
    EXPECT_NE(find(table, id), nullptr) << id;
}

}  // namespace
}  // namespace zadoziv::cmd
