// The command table's assembly: each step's list has the shape it must have, the rows
// the table defines itself match their descriptions field by field, and the whole table
// (with stand-ins for the steps not written yet, and for real once none is left) has its
// totals, order and unique ids.

#include "commands/table.hpp"
#include "base/enum_table.hpp"
#include "commands/clip_list.hpp"
#include "support/command_rows.hpp"
#include "support/cmd_standin.hpp"
#include "support/support.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <string>

namespace zadoziv::cmd {
namespace {

// The tallies are plain arrays indexed by a kind's numeric value, so the enum order must match the
// order of the count arrays in the step shapes.
std::size_t index(auto kind) { return static_cast<std::size_t>(kind); }

// What a list of rows adds up to, in the same terms as a step's declared shape, so the two can be
// compared slot by slot. It has one flag slot more than a declared shape, which leaves a place to
// count rows of kind Other.
struct Shape {
  std::size_t rows = 0;
  std::array<std::size_t, kFlagKindCount + 1> flags{};  // Other last
  std::array<std::size_t, kCheckKindCount> checks{};
  // Ids of the rows whose flag kind is None, kept in row order, so a comparison catches a swap as
  // well as a missing id.
  std::vector<std::string_view> unflagged;
};

// Each row adds one to exactly one flag slot and one to exactly one check slot, so each array sums
// to the number of rows.
Shape shape_of(std::span<const CommandSpec> rows) {
  Shape s;
  s.rows = rows.size();
  for (const auto& row : rows) {
    ++s.flags[index(flag_kind(row))];
    ++s.checks[index(check_kind(row.available))];
    if (flag_kind(row) == FlagKind::None) s.unflagged.push_back(row.id);
  }
  return s;
}

// Compares real rows with the shape the step declares. A failed ASSERT returns from this helper
// only, so a caller's loop goes on to the next step.
void expect_step(const AssemblyStep& step, std::span<const CommandSpec> rows) {
  SCOPED_TRACE(fmt::format("step {} ({})", step.number, step.source));
  const Shape got = shape_of(rows);
  ASSERT_EQ(got.rows, step.shape.rows);
  for (std::size_t f = 0; f < kFlagKindCount; ++f) EXPECT_EQ(got.flags[f], step.shape.flags[f]) << "flag kind " << f;
  // The declared shape has no slot for Other, so the loop above cannot cover it; a row with an odd
  // mix of flags would show up here.
  EXPECT_EQ(got.flags[index(FlagKind::Other)], 0u);
  for (std::size_t c = 0; c < kCheckKindCount; ++c)
    EXPECT_EQ(got.checks[c], step.shape.checks[c]) << kCheckKinds[c].name;
  EXPECT_EQ(rows.front().id, step.shape.first);
  EXPECT_EQ(rows.back().id, step.shape.last);
  EXPECT_EQ(got.unflagged, std::vector<std::string_view>(step.shape.unflagged.begin(), step.shape.unflagged.end()));
}

TEST(CommandTable, EveryWrittenListHasItsStepsShape) {
  std::size_t checked = 0;
  for (const AssemblyStep& step : assembly()) {
    // A step without a rows function has no list to build yet, and only its declared shape exists.
    if (!step.rows) continue;
    const std::vector<CommandSpec> rows = step.rows();
    expect_step(step, rows);
    ++checked;
    // A list can be written before its step is present in the table. Its shape is checked all the
    // same, but handlers are demanded only of steps that are present.
    if (!step.present) continue;
    for (const auto& row : rows) EXPECT_TRUE(row.run) << row.id << " is in the table without a handler";
  }
  // The table's own rows (13 steps) and the queries at least.
  EXPECT_GE(checked, 14u);
}

// Works on the declared shapes alone and builds no rows, so it holds however many steps are
// written.
TEST(CommandTable, StepShapesAddUpToTheTablesTotals) {
  std::size_t rows = 0;
  std::array<std::size_t, kFlagKindCount> flags{};
  std::array<std::size_t, kCheckKindCount> checks{};
  std::uint8_t number = 0;
  for (const AssemblyStep& step : assembly()) {
    // The counter goes up before the comparison, so steps must be numbered 1, 2, 3 and so on
    // without a gap.
    EXPECT_EQ(step.number, ++number);
    rows += step.shape.rows;
    std::size_t step_flags = 0;
    std::size_t step_checks = 0;
    // The comma joins two sums: one for the whole table and one for this step, which is checked
    // below against the step's row count.
    for (std::size_t f = 0; f < kFlagKindCount; ++f) flags[f] += step.shape.flags[f], step_flags += step.shape.flags[f];
    for (std::size_t c = 0; c < kCheckKindCount; ++c)
      checks[c] += step.shape.checks[c], step_checks += step.shape.checks[c];
    // The number is widened to int because a std::uint8_t would be printed as a character.
    EXPECT_EQ(step_flags, step.shape.rows) << "step " << int{step.number};
    EXPECT_EQ(step_checks, step.shape.rows) << "step " << int{step.number};
    EXPECT_LE(step.shape.unflagged.size(), step.shape.flags[index(FlagKind::None)]);
  }
  EXPECT_EQ(number, 30);
  EXPECT_EQ(rows, 478u);
  // Both arrays spread the same rows: 212 + 237 + 9 + 20 = 478, and the eight check counts also
  // sum to 478. A new row therefore changes the row total, one number here and one in the next
  // line.
  EXPECT_EQ(flags, (std::array<std::size_t, 4>{212, 237, 9, 20}));
  EXPECT_EQ(checks, (std::array<std::size_t, 8>{262, 140, 45, 19, 3, 1, 1, 7}));
}

// The rows the table defines itself and the query rows, as their descriptions give them.
TEST(CommandTable, OwnAndQueryRowsMatchTheirDescriptions) {
  const auto doc = testing::rows_from_file(ZADOZIV_CMD_TEST_DATA "/table_rows.json");
  ASSERT_EQ(doc.size(), 64u);
  // Holds pointers into the vectors in lists, so lists is filled completely before the first
  // pointer is taken and must not change afterwards.
  std::map<std::string, const CommandSpec*> rows;
  std::vector<std::vector<CommandSpec>> lists;
  // The command modules' lists have tests of their own.
  for (const AssemblyStep& step : assembly())
    if (step.rows && (!step.source.starts_with("cmd::") || step.source == "cmd::query::specs"))
      lists.push_back(step.rows());
  // emplace leaves an id that is already in the map alone, so a duplicate id makes the map smaller
  // than the number of rows.
  for (const auto& list : lists)
    for (const auto& row : list) rows.emplace(std::string(row.id), &row);
  ASSERT_EQ(rows.size(), 64u);
  for (const auto& want : doc) {
    SCOPED_TRACE(want.id);
    ASSERT_TRUE(rows.contains(want.id));
    const CommandSpec& row = *rows.at(want.id);
    testing::expect_row(row, want);
    if (want.check == CheckKind::Own) {  // "cmd::clip_list::has_list_selection"
      // target answers null unless the stored callable has exactly this function pointer type, so
      // a check written as a lambda would stop the test here.
      const auto* fn = row.available.target<Reason (*)(const Engine&)>();
      ASSERT_TRUE(fn);
      EXPECT_EQ(*fn, &clip_list::has_list_selection);
    }
  }
}

// The whole table's totals, order and ids.
void expect_whole_table(CommandTable table) {
  ASSERT_EQ(table.size(), 478u);
  const Shape s = shape_of(table);
  // The fifth count is Other: no row may carry a flag mix outside the four named kinds.
  EXPECT_EQ(s.flags, (std::array<std::size_t, 5>{212, 237, 9, 20, 0}));
  EXPECT_EQ(s.checks, (std::array<std::size_t, 8>{262, 140, 45, 19, 3, 1, 1, 7}));
  EXPECT_EQ(table.front().id, "session.new");
  EXPECT_EQ(table.back().id, "view.zoom_toggle");

  std::set<std::string_view> ids;
  std::set<Reason (*)(const Engine&)> own;
  for (const auto& row : table) {
    EXPECT_TRUE(ids.insert(row.id).second) << "id twice: " << row.id;
    EXPECT_TRUE(row.run) << row.id;
    // check_kind reads an empty check as Always, so the tallies alone would not reveal a row whose
    // check was left unset.
    EXPECT_TRUE(row.available) << row.id;
    if (check_kind(row.available) == CheckKind::Own) {
      const auto* fn = row.available.target<Reason (*)(const Engine&)>();
      ASSERT_TRUE(fn) << row.id;
      own.insert(*fn);
    }
  }
  // The set counts different functions, so two rows sharing one would collapse into a single entry
  // and leave fewer than seven.
  EXPECT_EQ(own.size(), 7u) << "each check of its own serves one row";

  std::vector<std::string_view> view_only, unflagged;
  // Both lists are gathered in table order, so the expected values below fix the order of these
  // rows as well as their ids.
  for (const auto& row : table) {
    if (flag_kind(row) == FlagKind::ViewOnly) view_only.push_back(row.id);
    if (flag_kind(row) == FlagKind::None) unflagged.push_back(row.id);
  }
  EXPECT_EQ(view_only, (std::vector<std::string_view>{"view.zoom_in", "view.zoom_out", "view.zoom_by", "view.zoom_set",
                                                      "view.zoom_preset", "view.zoom_to_selection", "view.zoom_fit",
                                                      "view.scroll", "view.waveform_zoom"}));
  EXPECT_EQ(unflagged, (std::vector<std::string_view>{"file.get_info",
                                                      "session.inspect",
                                                      "track.inspect",
                                                      "clip.inspect",
                                                      "engine.commands",
                                                      "engine.history",
                                                      "engine.plugins",
                                                      "engine.parity",
                                                      "session.format_time",
                                                      "session.audio_health",
                                                      "midi.notes",
                                                      "view.flags",
                                                      "event.time_ops_window",
                                                      "event.tempo_ops_window",
                                                      "event.midi_ops_window",
                                                      "setup.keyboard_shortcuts",
                                                      "engine.clap_plugins",
                                                      "engine.vst3_plugins",
                                                      "mix.insert_state",
                                                      "video.list"}));

  // Each step's rows sit together, in assembly order, with the step's shape.
  std::size_t at = 0;
  for (const AssemblyStep& step : assembly()) {
    // Taking a subspan past the end is undefined, so the bounds are asserted before the slice is
    // made.
    ASSERT_LE(at + step.shape.rows, table.size());
    expect_step(step, table.subspan(at, step.shape.rows));
    at += step.shape.rows;
  }
}

TEST(CommandTable, WholeTableWithStandInsForTheAbsentSteps) { expect_whole_table(testing::full_table()); }

// While steps are absent, only the size is compared, with the sum of the present steps' rows, and
// the test then skips. The full check runs once the absent list is empty.
TEST(CommandTable, WholeTableAsAssembled) {
  const auto absent = absent_steps();
  if (!absent.empty()) {
    std::string names;
    for (const auto* step : absent)
      names += fmt::format("{}{} ({})", names.empty() ? "" : ", ", step->number, step->source);
    // The present part is what the table holds now.
    std::size_t rows = 0;
    for (const AssemblyStep& step : assembly())
      if (step.present) rows += step.shape.rows;
    EXPECT_EQ(command_specs().size(), rows);
    // GTEST_SKIP returns from the test, so the whole-table check below is not reached with a
    // partial table.
    GTEST_SKIP() << absent.size() << " steps still absent: " << names;
  }
  expect_whole_table(command_specs());
}

TEST(CommandTable, PresentStepsOnlyAndBuiltOnce) {
  const CommandTable a = command_specs();
  const CommandTable b = command_specs();
  // Equal data pointers show that both calls view the same storage and that the second call did
  // not build another table.
  EXPECT_EQ(a.data(), b.data());
  std::size_t at = 0;
  for (const AssemblyStep& step : assembly()) {
    if (!step.present) continue;
    expect_step(step, a.subspan(at, step.shape.rows));
    // The offset moves only for present steps, because absent ones take up no room in the table.
    // At the end it must equal the table's size, which rules out rows that belong to no step.
    at += step.shape.rows;
  }
  EXPECT_EQ(at, a.size());
  // A row enters only with its handler.
  for (const auto& row : a) EXPECT_TRUE(row.run) << row.id;
}

TEST(CommandTable, CheckAndFlagKinds) {
  EXPECT_EQ(check_kind(Check{}), CheckKind::Always);
  EXPECT_EQ(check_kind(Check{has_range}), CheckKind::HasRange);
  EXPECT_EQ(check_kind(Check{clip_list::has_list_selection}), CheckKind::Own);
  // A lambda counts as Own even though it is no plain function. The whole-table test is stricter,
  // since it needs a function pointer from every Own row.
  EXPECT_EQ(check_kind(Check{[](const Engine&) -> Reason { return std::nullopt; }}), CheckKind::Own);
  auto flags = [](bool log, bool undo, bool view) {
    CommandSpec r;
    r.log = log, r.undo = undo, r.view = view;
    return flag_kind(r);
  };
  EXPECT_EQ(flags(true, false, false), FlagKind::JournalOnly);
  EXPECT_EQ(flags(true, true, false), FlagKind::JournalUndo);
  EXPECT_EQ(flags(false, false, true), FlagKind::ViewOnly);
  EXPECT_EQ(flags(false, false, false), FlagKind::None);
  // Undo without log, and log together with view, are two mixes that match none of the named
  // kinds.
  EXPECT_EQ(flags(false, true, false), FlagKind::Other);
  EXPECT_EQ(flags(true, false, true), FlagKind::Other);
}

}  // namespace
}  // namespace zadoziv::cmd
