// The rows of the option, transport, view flag and video lists against their descriptions
// (module_rows.json, transcribed from the command reference): id, label, shortcut, menu,
// synopsis, flags and availability; and the display switches' kinds and keys.

#include "commands/options.hpp"
#include "commands/table.hpp"
#include "commands/transport.hpp"
#include "commands/video.hpp"
#include "commands/view_flags.hpp"
#include "setup_fixture.hpp"
#include "support/command_rows.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace zadoziv::cmd {
namespace {

// The file is read and parsed on the first call only, and later calls return the same document by
// reference. A file that does not parse makes nlohmann throw, which fails the test that asked.
const nlohmann::json& described() {
  static const auto doc = nlohmann::json::parse(testing::read_text(ZADOZIV_CMD_TEST_DATA "/module_rows.json"));
  return doc;
}

TEST(SetupRows, EveryRowMatchesItsDescriptionInOrder) {
  std::vector<CommandSpec> rows;
  // The lists are joined in this order, and it has to agree with the order of the rows in the
  // description file, as the test's name promises.
  for (auto list : {&options::specs, &transport::specs, &view_flags::specs, &video::specs}) {
    auto more = list();
    std::move(more.begin(), more.end(), std::back_inserter(rows));
  }
  // Only the sum, 123, is compared, so a row that moves from one list to another still passes this
  // line.
  ASSERT_EQ(rows.size(), 27u + 13u + 80u + 3u);
  testing::expect_rows(rows, testing::rows_from_file(ZADOZIV_CMD_TEST_DATA "/module_rows.json"));
  Engine e = setup_test::engine_for(session::Session::make("Empty", 48000));
  for (const CommandSpec& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(check_kind(row.available), CheckKind::Always);
    // Available with no reason, even on an empty session with nothing selected.
    const CommandInfo info = row.info(e);
    EXPECT_TRUE(info.enabled);
    EXPECT_FALSE(info.disabled_reason);
  }
}

// The key a display switch's id leads to, by the naming rule of the View menu.
std::string key_by_rule(std::string_view id) {
  // None of these five ids begins with a prefix from the rules below, so without this table they
  // would end as "<no rule>". The last three use the id itself as the key.
  const std::map<std::string_view, std::string_view> own = {
      {"view.track_number", "edit_view.track_number"},
      {"view.midi_editor_clip_effects", "view.lower_dock.midi_editor.clip_effects"},
      {"view.midi_input_display", "view.midi_input_display"},
      {"view.track_transcription_lane", "view.track_transcription_lane"},
      {"view.dropped_video_frame_indicator", "view.dropped_video_frame_indicator"}};
  if (auto it = own.find(id); it != own.end()) return std::string(it->second);
  // The first matching prefix wins, so "view.clip_time_" has to stand before "view.clip_". In the
  // other order "view.clip_time_x" would become "view.clip.time_x" instead of "view.clip.time.x".
  // The waveform and expanded send rules also drop the leading "view.".
  const std::pair<std::string_view, std::string_view> rules[] = {
      {"view.edit_", "edit_view."},          {"view.clip_time_", "view.clip.time."},
      {"view.clip_", "view.clip."},          {"view.marker_", "view.marker."},
      {"view.ruler_", "view.ruler."},        {"view.transport_", "view.transport."},
      {"view.automation_", "view.automation."}, {"view.waveform_", "waveform."},
      {"view.expanded_send_", "expanded_send."}};
  for (const auto& [from, to] : rules)
    if (id.starts_with(from)) return std::string(to) + std::string(id.substr(from.size()));
  // This text is compared with the row's real key, so a switch with a new kind of id fails the
  // test until a rule or an exception is added for it.
  return "<no rule>";
}

TEST(SetupRows, DisplaySwitchesHaveTheirKindAndKey) {
  std::map<std::string, nlohmann::json> by_id;
  for (const auto& d : described()) by_id[d["id"]] = d;
  const auto rows = view_flags::flag_rows();
  ASSERT_EQ(rows.size(), 71u);
  std::size_t switches = 0, groups = 0, choices = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.id));
    // This must stop the test, because operator[] on the map would quietly insert a null entry for
    // an unknown id.
    ASSERT_TRUE(by_id.contains(std::string(row.id)));
    const auto& want = by_id[std::string(row.id)];
    EXPECT_EQ(row.label, want["label"].get<std::string>());
    EXPECT_EQ(std::vector<std::string>(row.menu.begin(), row.menu.end()), want["menu"].get<std::vector<std::string>>());
    const std::string kind = want["kind"];
    const bool group = row.kind == view_flags::FlagKind::On || row.kind == view_flags::FlagKind::Off;
    const bool choice = row.kind == view_flags::FlagKind::Choice;
    EXPECT_EQ(kind, group ? "group" : choice ? "choice" : "switch");
    (group ? groups : choice ? choices : switches) += 1;
    // Group rows act on several keys and have none of their own: the row holds an empty key and
    // the description a null. Reading that null as a string would throw, hence the branch.
    if (row.kind == view_flags::FlagKind::On || row.kind == view_flags::FlagKind::Off) {
      EXPECT_TRUE(row.key.empty());
      EXPECT_TRUE(want["key"].is_null());
    } else {
      EXPECT_EQ(row.key, want["key"].get<std::string>());
      EXPECT_EQ(row.key, key_by_rule(row.id));
    }
  }
  EXPECT_EQ(switches, 61u);
  EXPECT_EQ(groups, 4u);
  EXPECT_EQ(choices, 6u);
  // The groups, in their order: the edit columns are the thirteen column switches' keys
  // and the track number's; the choices' groups hold exactly their rows' keys.
  std::vector<std::string_view> columns;
  // This relies on the column switches being the first thirteen rows of flag_rows(), so a row
  // inserted among them breaks the comparison.
  for (std::size_t i = 0; i < 13; ++i) columns.push_back(rows[i].key);
  columns.push_back("edit_view.track_number");
  const auto edit = view_flags::group_keys(view_flags::FlagGroup::EditColumns);
  EXPECT_EQ(std::vector<std::string_view>(edit.begin(), edit.end()), columns);
  const auto sends = view_flags::group_keys(view_flags::FlagGroup::ExpandedSends);
  // The size is asserted first because the loop indexes up to 9, which gives the keys
  // expanded_send.a to expanded_send.j.
  ASSERT_EQ(sends.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(sends[i], std::string("expanded_send.") + char('a' + i));
  for (auto group : {view_flags::FlagGroup::ClipTime, view_flags::FlagGroup::Waveform}) {
    std::vector<std::string_view> keys;
    // Keys are gathered in row order, so group_keys must list them in that same order and not
    // merely hold the same set.
    for (const auto& row : rows)
      if (row.kind == view_flags::FlagKind::Choice && row.group == group) keys.push_back(row.key);
    const auto listed = view_flags::group_keys(group);
    EXPECT_EQ(std::vector<std::string_view>(listed.begin(), listed.end()), keys);
  }
}

}  // namespace
}  // namespace zadoziv::cmd
