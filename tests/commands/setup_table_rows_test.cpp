// The 28 setup rows in the engine's table against their descriptions (table_rows.json),
// as clients see them through "engine.commands"; and the shortcut list against the
// command list, compared by jq.

#include "commands/table.hpp"
#include "setup_fixture.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace zadoziv::setup_test {
namespace {

using json::Value;
using setup_test::ok;

// Cuts one contiguous block out of the expected rows, finds the block with the same first id in
// the engine's command listing, and compares the two in step, so a missing, extra or moved row
// shows up as a mismatch. Texts, menu and availability come from the command's JSON answer, while
// the journal and undo flags come from the engine's own table. The second test derives the
// expected shortcut list from the command list with jq, then narrows it with filters. This map
// turns a row's flags text into the pair (log, undo).
const std::map<std::string, std::pair<bool, bool>> kFlags = {
    {"journal", {true, false}}, {"journal and undo", {true, true}}, {"none", {false, false}}};

TEST(SetupMoreRows, TheTwentyEightRowsAsClientsSeeThem) {
  const auto doc = nlohmann::json::parse(testing::read_text(ZADOZIV_CMD_TEST_DATA "/table_rows.json"));
  std::vector<nlohmann::json> want;
  bool in = false;
  for (const auto& row : doc) {
    // Both end markers belong to the block: the flag is set before the push and the loop breaks
    // after it.
    if (row["id"] == "options.destructive_punch") in = true;
    if (in) want.push_back(row);
    if (row["id"] == "file.import_session_data") break;
  }
  // The loop below indexes `want` up to 27, so a wrong count must end the test here.
  ASSERT_EQ(want.size(), 28u);

  Engine e = setup_test::engine_for(setup_test::session_with());
  const Value listed = ok(e, "engine.commands");
  std::size_t at = 0;
  while (at < listed.size() && listed[at]["id"] != "options.destructive_punch") ++at;
  // If the first id is not listed, `at` equals the size and this stops the test before it reads
  // past the end.
  ASSERT_LE(at + 28, listed.size());
  for (std::size_t i = 0; i < 28; ++i) {
    const Value& got = listed[at + i];
    const auto& w = want[i];
    SCOPED_TRACE(w["id"].get<std::string>());
    EXPECT_EQ(got["id"], w["id"].get<std::string>());
    EXPECT_EQ(got["label"], w["label"].get<std::string>());
    // Null is compared first because reading a JSON null as a string throws.
    EXPECT_EQ(got["shortcut"].is_null(), w["shortcut"].is_null());
    if (!w["shortcut"].is_null()) {
      EXPECT_EQ(got["shortcut"], w["shortcut"].get<std::string>());
    }
    EXPECT_EQ(got["menu"].get<std::vector<std::string>>(), w["menu"].get<std::vector<std::string>>());
    EXPECT_EQ(got["params"], w["params"].get<std::string>());
    EXPECT_EQ(w["check"], "cmd::always");
    // Always available: enabled, with no reason.
    EXPECT_EQ(got["enabled"], true);
    EXPECT_TRUE(got["disabled_reason"].is_null());
    const cmd::CommandSpec* row = cmd::find(e.table(), w["id"].get<std::string>());
    ASSERT_TRUE(row && row->run);
    // `at` throws on a flags text the map lacks, so a new combination cannot pass as false.
    const auto [log, undo] = kFlags.at(w["flags"]);
    EXPECT_EQ(row->log, log);
    EXPECT_EQ(row->undo, undo);
    EXPECT_FALSE(row->view);
  }
  // The table's order: the setup rows follow the event list's last row.
  ASSERT_GT(at, 0u);
}

TEST(SetupMoreRows, ShortcutListEqualsTheCommandListsRowsWithAShortcut) {
  if (!testing::have_tool("jq")) GTEST_SKIP() << "jq missing";
  Engine e = setup_test::engine_for(setup_test::session_with());
  const auto revision = e.revision();
  const Value commands = ok(e, "engine.commands");
  const Value shortcuts = ok(e, "setup.keyboard_shortcuts");
  EXPECT_EQ(e.revision(), revision);
  EXPECT_TRUE(e.journal().empty());
  EXPECT_TRUE(e.undo_history().empty());
  EXPECT_FALSE(e.is_dirty());

  const auto dir = testing::scratch_dir("setup_shortcuts");
  testing::write_text(dir / "commands.json", commands.dump());
  const auto r = testing::run(
      "jq -c '[.[] | select(.shortcut != null) | {id: .id, label: .label, menu: (.menu | join(\" > \")), shortcut: .shortcut}]' " +
      testing::shell_quote((dir / "commands.json").string()));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto want = nlohmann::ordered_json::parse(r.out);
  // Keeps two empty or nearly empty lists from agreeing by accident.
  ASSERT_GT(want.size(), 5u);
  EXPECT_EQ(shortcuts["shortcuts"], want);

  // A filter in capitals is lower-cased; an empty one keeps everything.
  EXPECT_EQ(ok(e, "setup.keyboard_shortcuts", Value{{"filter", ""}})["shortcuts"], want);
  const Value import = ok(e, "setup.keyboard_shortcuts", Value{{"filter", "IMPORT"}})["shortcuts"];
  // The loop's check would pass on an empty result, so one known row must also turn up.
  bool found = false;
  for (const auto& entry : import) {
    found = found || entry["id"] == "file.import_session_data";
    const std::string id = entry["id"], label = entry["label"];
    std::string lower = label;
    // The cast to unsigned char matters because std::tolower is undefined for negative values.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(id.find("import") != std::string::npos || lower.find("import") != std::string::npos) << id;
  }
  EXPECT_TRUE(found);
  // The label "Session Data..." does not contain this text, so the match has to come from the id.
  const Value one = ok(e, "setup.keyboard_shortcuts", Value{{"filter", "file.import_session"}})["shortcuts"];
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (Value{{"id", "file.import_session_data"},
                           {"label", "Session Data..."},
                           {"menu", "File > Import"},
                           {"shortcut", "Alt+Shift+I"}}));
  EXPECT_EQ(e.revision(), revision);
  EXPECT_TRUE(e.journal().empty());
}

}  // namespace
}  // namespace zadoziv::setup_test
