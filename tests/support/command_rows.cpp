/*
 * Compares the rows of a command list with expected ones, which come from a test's own table or
 * from rows_from_file, and counts rows by kind. expect_rows and expect_reasons pair the two lists
 * by position, so order matters and the sizes must match first. expect_reasons takes the text for
 * shared checks from reason_for and for the others from the expected row.
 */
#include "support/command_rows.hpp"

#include "base/enum_table.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace zadoziv::testing {

void expect_row(const cmd::CommandSpec& got, const CommandRow& want) {
  SCOPED_TRACE(want.id);
  EXPECT_EQ(got.id, want.id);
  EXPECT_EQ(got.label, want.label);
  EXPECT_EQ(got.shortcut, want.shortcut);
  // Copied into strings so that both sides have the same type and a mismatch prints both whole
  // paths.
  EXPECT_EQ(std::vector<std::string>(got.menu.begin(), got.menu.end()), want.menu);
  // The kind is worked out from the row's separate flags, so one comparison covers the
  // combination.
  EXPECT_EQ(cmd::flag_kind(got), want.flags);
  EXPECT_EQ(cmd::check_kind(got.available), want.check);
  EXPECT_TRUE(got.run);
  if (want.params) EXPECT_EQ(got.params, *want.params);
  else EXPECT_FALSE(got.params.empty());
}

void expect_rows(std::span<const cmd::CommandSpec> got, std::span<const CommandRow> want) {
  // Has to stop here on a mismatch: the loop indexes `got` by the size of `want`.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) expect_row(got[i], want[i]);
}

std::string synopsis(std::span<const cmd::CommandSpec> rows, std::string_view id) {
  // The first match wins if an id occurs twice.
  for (const auto& row : rows)
    if (row.id == id) return std::string(row.params);
  return {};
}

std::optional<std::string> reason_for(cmd::CheckKind kind) {
  // These texts are compared exactly, so rewording a shared check's reason means changing it here
  // too. Always and Own fall out to nullopt, the first because it asks for nothing, the second
  // because its reason differs from row to row.
  switch (kind) {
    case cmd::CheckKind::HasSelection: return "nothing is selected";
    case cmd::CheckKind::HasRange: return "make an edit selection first";
    case cmd::CheckKind::HasTracks: return "the session has no tracks";
    case cmd::CheckKind::HasClipboard: return "the clipboard is empty";
    case cmd::CheckKind::CanUndo: return "nothing to undo";
    case cmd::CheckKind::CanRedo: return "nothing to redo";
    case cmd::CheckKind::Always:
    case cmd::CheckKind::Own: break;
  }
  return std::nullopt;
}

void expect_reasons(std::span<const cmd::CommandSpec> got, std::span<const CommandRow> want, const Engine& bare,
                    const Engine& ready) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].id);
    // For a check of its own, an empty own_reason means that no reason is expected even on the
    // bare engine.
    const auto reason = want[i].check == cmd::CheckKind::Own
                            ? (want[i].own_reason.empty() ? std::nullopt : std::optional(want[i].own_reason))
                            : reason_for(want[i].check);
    EXPECT_EQ(got[i].info(bare).disabled_reason, reason);
    EXPECT_TRUE(got[i].info(ready).enabled);
  }
}

std::vector<CommandRow> rows_from_file(const std::filesystem::path& path) {
  static const std::map<std::string, cmd::FlagKind> flag_names = {{"journal", cmd::FlagKind::JournalOnly},
                                                                  {"journal and undo", cmd::FlagKind::JournalUndo},
                                                                  {"view", cmd::FlagKind::ViewOnly},
                                                                  {"none", cmd::FlagKind::None}};
  std::vector<CommandRow> rows;
  // Every key read below must be present, as at() throws on a missing one; a row without a
  // shortcut still has to say null. own_reason is not read and stays empty, so a caller that wants
  // it checked sets it afterwards.
  for (const auto& want : nlohmann::json::parse(read_text(path))) {
    CommandRow& row = rows.emplace_back();
    row.id = want.at("id").get<std::string>();
    row.label = want.at("label").get<std::string>();
    if (!want.at("shortcut").is_null()) row.shortcut = want.at("shortcut").get<std::string>();
    row.menu = want.at("menu").get<std::vector<std::string>>();
    // An unknown flag name throws, unlike an unknown check name below.
    row.flags = flag_names.at(want.at("flags").get<std::string>());
    const auto check = want.at("check").get<std::string>();
    // A misspelt shared name therefore reads as Own and shows up later as a mismatch in
    // expect_row.
    row.check = enum_table::value_of(cmd::kCheckKinds, &cmd::CheckKindRow::name, check).value_or(cmd::CheckKind::Own);
    row.params = want.at("params").get<std::string>();
  }
  return rows;
}

// Each row adds one to both arrays, so each adds up to the number of rows. The arrays are indexed
// by the enum values, like the counts in a step's shape, and can be compared with them directly.
RowCounts count_rows(std::span<const cmd::CommandSpec> rows) {
  RowCounts counts;
  for (const auto& row : rows) {
    ++counts.flags.at(static_cast<std::size_t>(cmd::flag_kind(row)));
    ++counts.checks[static_cast<std::size_t>(cmd::check_kind(row.available))];
  }
  return counts;
}

}  // namespace zadoziv::testing
