// The rows of the file command list against their descriptions (file_rows.json): id,
// label, shortcut, menu, synopsis, flags and availability with its reason on fixture
// engines, and the list's place and shape in the assembled table.

#include "base/enum_table.hpp"
#include "commands/file.hpp"
#include "commands/table.hpp"
#include "file_fixture.hpp"
#include "support/cmd_sessions.hpp"
#include "support/command_rows.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zadoziv::file_test {
namespace rows_test {

TEST(FileRows, EveryRowMatchesItsDescriptionInOrder) {
  const std::vector<cmd::CommandSpec> rows = cmd::file::specs();
  ASSERT_EQ(rows.size(), 25u);
  testing::expect_rows(rows, testing::rows_from_file(ZADOZIV_CMD_TEST_DATA "/file_rows.json"));
  for (const cmd::CommandSpec& row : rows)
    EXPECT_EQ(row.label.find("\u2026"), std::string_view::npos) << row.id << ": three full stops, not an ellipsis";
}

// The reasons the rows give on an empty, never-saved session with nothing selected, and
// none on a saved session with tracks and a selection.
TEST(FileRows, AvailabilityByReasonOnFixtureEngines) {
  Engine empty = engine_on(testing::empty_session());
  const std::map<std::string_view, std::string> reasons = {
      {"session.revert", "the session has not been saved"},
      {"file.bounce_stems", "the session has no tracks"},
      {"file.export_selected_tracks_as_session", "nothing is selected"},
  };
  for (const cmd::CommandSpec& row : cmd::file::specs()) {
    SCOPED_TRACE(row.id);
    const cmd::CommandInfo info = row.info(empty);
    if (auto it = reasons.find(row.id); it != reasons.end()) {
      EXPECT_FALSE(info.enabled);
      EXPECT_EQ(info.disabled_reason.value_or(""), it->second);
    } else {
      EXPECT_TRUE(info.enabled);
    }
  }
  expect_refused(empty, "session.revert", Value::object(),
                 "`session.revert` is not available: the session has not been saved");

  Engine rich = engine_on(testing::rich_session());
  rich.set_path((testing::scratch_dir("file_rows") / "Rich.rirav").string());
  for (const cmd::CommandSpec& row : cmd::file::specs()) EXPECT_TRUE(row.info(rich).enabled) << row.id;
}

TEST(FileRows, TheListIsTheFirstStepOfTheTable) {
  const auto steps = cmd::assembly();
  ASSERT_FALSE(steps.empty());
  EXPECT_TRUE(steps.front().present);
  EXPECT_EQ(steps.front().rows, &cmd::file::specs);
  const cmd::CommandTable table = cmd::command_specs();
  ASSERT_GE(table.size(), 25u);
  const auto rows = cmd::file::specs();
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(table[i].id, rows[i].id);
  // Flags: 19 journal only, 5 journal and undo, 1 without flags; checks: 22 always, one
  // each of has_selection, has_tracks and a check of its own.
  std::array<int, 5> flags{};
  std::array<int, 8> checks{};
  for (const auto& row : rows) {
    ++flags[static_cast<std::size_t>(cmd::flag_kind(row))];
    ++checks[static_cast<std::size_t>(cmd::check_kind(row.available))];
  }
  EXPECT_EQ(flags, (std::array<int, 5>{19, 5, 0, 1, 0}));
  EXPECT_EQ(checks, (std::array<int, 8>{22, 1, 0, 1, 0, 0, 0, 1}));
}

}  // namespace rows_test
}  // namespace zadoziv::file_test
