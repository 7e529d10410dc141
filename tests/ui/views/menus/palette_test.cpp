// The command palette: entries of both tables, scores and rankings against python3's
// str.lower(), the selection rule, the 14-row list, and frames typing, choosing,
// clicking and closing.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <random>

#include "keys_support.hpp"
#include "support/support.hpp"
#include "ui/ui_commands.hpp"

namespace zadoziv::test {
namespace {

using gui::Key;
using palette::Entry;
using palette::Ranked;

std::vector<std::string> ids_of(std::span<const Entry> entries, std::span<const Ranked> rows) {
  std::vector<std::string> out;
  for (const Ranked& r : rows) out.push_back(entries[r.entry].id);
  return out;
}

TEST(Palette, EntriesOfBothTables) {
  const auto table = cmd::command_specs();
  const std::vector<Entry> all = palette::entries(table);
  ASSERT_EQ(all.size(), table.size() + menus::kUiCommands);
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(all[i].id, table[i].id);
  EXPECT_EQ(all[table.size()], (Entry{"ui.dock", "Arrange Panel", "", ""}));
  const auto find = [&](std::string_view id) { return *std::ranges::find(all, id, &Entry::id); };
  EXPECT_EQ(find("window.search"), (Entry{"window.search", "Search", "Window \u203A Vedezod Search", "Cmd+Ctrl+S"}));
  EXPECT_EQ(find("window.configurations").menu, "Window \u203A Configurations \u203A Window Configuration List");
  // An engine command's menu levels joined by " › ".
  const auto deep = std::ranges::find_if(table, [](const cmd::CommandSpec& c) { return c.menu.size() >= 3; });
  ASSERT_NE(deep, table.end());
  std::string menu;
  for (std::string_view level : deep->menu) menu += (menu.empty() ? "" : " \u203A ") + std::string(level);
  EXPECT_EQ(find(deep->id).menu, menu);
  const cmd::CommandSpec* undo = cmd::find(table, "edit.undo");
  ASSERT_TRUE(undo);
  EXPECT_EQ(find("edit.undo").menu, "Edit");
  EXPECT_EQ(find("edit.undo").shortcut, undo->shortcut.value_or(""));
}

TEST(Palette, ScoresOfThePartsCases) {
  const Entry undo{"edit.undo", "Undo", "Edit \u203A Undo", "Cmd+Z"};
  const Entry other{"edit.undo", "Take Back", "", ""};
  EXPECT_EQ(palette::score("", undo), 0);
  EXPECT_EQ(palette::score("undo", undo), 1000);
  EXPECT_EQ(palette::score("UNDO", undo), 1000);
  // "Take Back" + " " + "" + " " + "edit.undo": the id's "undo" at byte 16.
  EXPECT_EQ(palette::score("undo", other), 1000 - 16);
  EXPECT_EQ(palette::score("udo", undo), 499);  // one character passed over
  EXPECT_EQ(palette::score("uxo", undo), std::nullopt);
  EXPECT_EQ(palette::score("q", undo), std::nullopt);
  // Offsets count bytes (the menu's "›" is three); passed-over characters count characters.
  const Entry wide{"x.y", "\u00C9t\u00E9", "A \u203A B", ""};
  EXPECT_EQ(palette::score("b", wide), 1000 - 12);
  EXPECT_EQ(palette::score("\u00E9b", wide), 500 - 7);  // "t", "é", " ", "a", " ", "›", " " passed over
  EXPECT_EQ(palette::score("\u00C9T\u00C9", wide), 1000);
  // Beyond byte 1000 an occurrence scores below zero.
  const Entry far{"far", std::string(1200, 'a') + "z", "", ""};
  EXPECT_EQ(palette::score("z", far), 1000 - 1200);
  // An offset beyond the 32-bit range scores 1; passed-over counts saturate.
  EXPECT_EQ(palette::score_lowered("z", "z"), 1000);
  EXPECT_EQ(palette::score_lowered("ab", "a--b"), 498);
}

TEST(Palette, OrderByScoreThenLabelThenTable) {
  const std::vector<Entry> entries{
      {"a", "Zeta", "", ""}, {"b", "Alpha", "", ""}, {"c", "Beta", "", ""}, {"d", "Alpha", "", ""},
      {"e", "alpha", "", ""}, {"f", "Gamma", "", ""},
  };
  // Empty query: all by label bytes (capitals first), equal labels in table order.
  EXPECT_EQ(ids_of(entries, palette::rank("", entries)), (std::vector<std::string>{"b", "d", "c", "f", "a", "e"}));
  // "a": at byte 0 in Alpha/alpha (1000), byte 1 in Gamma (999) and so on.
  EXPECT_EQ(ids_of(entries, palette::rank("al", entries)), (std::vector<std::string>{"b", "d", "e"}));
  EXPECT_EQ(ids_of(entries, palette::rank("a", entries, 3)), (std::vector<std::string>{"b", "d", "e"}));
  EXPECT_TRUE(palette::rank("qq", entries).empty());
  EXPECT_EQ(palette::trimmed("  undo \t"), "undo");
  EXPECT_EQ(palette::trimmed(" \t "), "");
}

// Every entry of the real tables for a corpus of queries: scores and the 14 rows equal
// python3's.
TEST(Palette, ScoresAndRowsOfTheRealTablesEqualPython) {
  const std::vector<Entry> all = palette::entries(cmd::command_specs());
  const char* queries[] = {"",      "undo",      "UNDO",      "u",        "udo",      "zoom in",    "Zoom",
                           "z",     "window",    "window.tra",  "edit.",    "e d",      "\u203A",     "edit \u203A u",
                           "xyzzy", "track",     "hEiGhT",    "cmd",      "mix",      "\u212A",     "\u00DF",
                           "\u0130", "\u03A3",   "\u00FC",    "...",      "\u2026",   "tr ck",      "new",
                           "bounce", "qqq",      "aaaaaaaaaa", "session.save_as", "Clip \u203A"};
  std::string entry_lines, query_lines;
  for (const Entry& e : all)
    entry_lines += json::Value{{"label", e.label}, {"menu", e.menu}, {"id", e.id}}.dump() + "\n";
  for (const char* q : queries) {
    json::Value scores = json::Value::array();
    for (const Entry& e : all) {
      const auto s = palette::score(q, e);
      scores.push_back(s ? json::Value(*s) : json::Value(nullptr));
    }
    json::Value rows = json::Value::array();
    for (const Ranked& r : palette::rank(q, all)) rows.push_back(r.entry);
    query_lines += json::Value{{"query", q}, {"scores", scores}, {"rows", rows}}.dump() + "\n";
  }
  const auto dir = zadoziv::testing::scratch_dir("palette_scores");
  zadoziv::testing::write_text(dir / "entries.jsonl", entry_lines);
  zadoziv::testing::write_text(dir / "queries.jsonl", query_lines);
  const auto r = zadoziv::testing::run(
      "python3 " + zadoziv::testing::shell_quote(ZADOZIV_EDIT_TEST_DIR "/../menus/palette_oracle.py") + " " +
      zadoziv::testing::shell_quote((dir / "entries.jsonl").string()) + " " +
      zadoziv::testing::shell_quote((dir / "queries.jsonl").string()));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, fmt::format("{} queries checked\n", std::size(queries))) << r.out;
}

TEST(Palette, SelectionMovesDownBeforeUpAndIsClamped) {
  struct Case {
    std::size_t selected, rows;
    bool down, up;
    std::size_t want;
  };
  const Case cases[] = {
      {0, 3, true, false, 1}, {2, 3, true, false, 2}, {0, 3, false, true, 0}, {1, 3, true, true, 1},
      {2, 3, true, true, 1},  {0, 3, true, true, 0},  {2, 1, false, false, 0}, {5, 0, true, false, 0},
      {9, 14, false, false, 9}, {20, 14, false, false, 13}, {13, 14, true, false, 13},
  };
  for (const Case& c : cases)
    EXPECT_EQ(palette::move_selection(c.selected, c.rows, c.down, c.up), c.want)
        << c.selected << " of " << c.rows << " down " << c.down << " up " << c.up;
  const std::vector<Entry> entries{{"a", "A", "", ""}, {"b", "B", "", ""}};
  const std::vector<Ranked> rows{{0, 1}, {0, 0}};
  EXPECT_EQ(palette::choice(entries, rows, 0, true, 1), "b");  // Enter wins over the click
  EXPECT_EQ(palette::choice(entries, rows, 0, false, 1), "a");
  EXPECT_EQ(palette::choice(entries, {}, 0, true, std::nullopt), std::nullopt);
  EXPECT_EQ(palette::choice(entries, rows, 5, true, std::nullopt), std::nullopt);
}

// --- frames ----------------------------------------------------------------------------

std::vector<std::string> row_labels(const gui::FrameOutput& out) {
  std::vector<std::string> labels;
  for (const auto& n : out.nodes)
    if (n.selected.has_value()) labels.push_back(n.label);
  return labels;
}

std::optional<std::string> selected_label(const gui::FrameOutput& out) {
  for (const auto& n : out.nodes)
    if (n.selected == true) return n.label;
  return std::nullopt;
}

// Opens the palette and lets its field take the keyboard.
void open(KeysApp& k) {
  (void)k.a().run("window.search", json::Value::object());
  k.step();
  k.step();
}

TEST(PaletteFrames, FourteenRowsAndTheSelectionStaysInThem) {
  KeysApp k;
  open(k);
  const std::vector<Entry> all = palette::entries(k.a().engine.table());
  const std::vector<Ranked> rows = palette::rank("", all);
  ASSERT_EQ(rows.size(), palette::kRows);
  EXPECT_EQ(row_labels(k.out).size(), palette::kRows);
  EXPECT_EQ(selected_label(k.out), all[rows[0].entry].label);
  for (int i = 0; i < 20; ++i) k.press(Key::ArrowDown);
  EXPECT_EQ(k.a().palette_selected, palette::kRows - 1);
  EXPECT_EQ(selected_label(k.out), all[rows.back().entry].label);
  k.press(Key::ArrowUp);
  EXPECT_EQ(k.a().palette_selected, palette::kRows - 2);
  // Typing narrows the list; the selection is kept, clamped to the new list.
  k.step({gui::test::text("window.tra")});
  k.step();
  const std::vector<Ranked> narrow = palette::rank("window.tra", all);
  ASSERT_GE(narrow.size(), 3u);
  ASSERT_LT(narrow.size(), palette::kRows - 2);
  EXPECT_EQ(k.a().palette_query, "window.tra");
  EXPECT_EQ(k.a().palette_selected, narrow.size() - 1);
  // Shortcuts do not run while the field has the keyboard.
  k.take();
  k.press(Key::Z);
  EXPECT_TRUE(k.take().empty());
  // Enter runs the selected row as its menu item would, and closes the palette.
  k.press(Key::ArrowUp);
  k.press(Key::Enter);
  EXPECT_EQ(k.take(), std::vector<std::string>{all[narrow[narrow.size() - 2].entry].id});
  EXPECT_FALSE(k.a().state.show_search);
  EXPECT_EQ(k.a().palette_query, "");
  EXPECT_EQ(k.a().palette_selected, 0u);
}

TEST(PaletteFrames, EnterWinsOverAClickInTheSameFrame) {
  for (bool enter : {true, false}) {
    KeysApp k;
    open(k);
    k.step({gui::test::text("window.tra")});
    k.step();
    const std::vector<Entry> all = palette::entries(k.a().engine.table());
    const std::vector<Ranked> rows = palette::rank("window.tra", all);
    // The second row's label button.
    const gui::Id second = gui::Id::make("palette").with("row").with(all[rows[1].entry].id);
    const gui::Response* button = gui::test::find_widget(k.out, second);
    ASSERT_TRUE(button);
    const gui::Vec2 c = button->rect.center();
    k.take();
    k.step({gui::test::move(c.x, c.y)});
    k.step({gui::test::press(c.x, c.y)});
    std::vector<gui::Event> last{gui::test::release(c.x, c.y)};
    if (enter) last.push_back(gui::test::key(Key::Enter));
    k.step(last);
    k.step();
    EXPECT_EQ(k.take(), std::vector<std::string>{all[rows[enter ? 0 : 1].entry].id}) << enter;
    EXPECT_FALSE(k.a().state.show_search);
  }
}

TEST(PaletteFrames, EscapeForgetsTheQueryAndNothingMatchingRunsNothing) {
  KeysApp k;
  open(k);
  k.step({gui::test::text("qqqq")});
  k.step();
  EXPECT_TRUE(row_labels(k.out).empty());
  k.take();
  k.press(Key::Enter);
  EXPECT_TRUE(k.take().empty());
  EXPECT_TRUE(k.a().state.show_search);
  k.press(Key::Escape);
  EXPECT_FALSE(k.a().state.show_search);
  EXPECT_EQ(k.a().palette_query, "");
  open(k);
  k.press(Key::ArrowDown);
  k.press(Key::Escape);
  open(k);
  EXPECT_EQ(k.a().palette_selected, 0u);
  EXPECT_EQ(row_labels(k.out).size(), palette::kRows);
  EXPECT_EQ(selected_label(k.out), row_labels(k.out).front());
}

TEST(PaletteFrames, AUiCommandOutsideTheMenusRunsWithAnEmptyPath) {
  KeysApp k;
  open(k);
  const std::vector<Entry> all = palette::entries(k.a().engine.table());
  // "Session Info" is a UI-only command without a menu path: it toggles its window.
  palette::choose(k.a(), all, "window.session_info");
  EXPECT_TRUE(k.a().state.show_session_info);
  ASSERT_FALSE(k.sent.empty());
  EXPECT_EQ(k.sent.back(), (std::pair<std::string, json::Value>{"window.session_info", obj()}));
  palette::choose(k.a(), all, "window.session_info");
  EXPECT_FALSE(k.a().state.show_session_info);
  // An id no entry has is invoked with an empty path too (and fails in the status line).
  k.sent.clear();
  palette::choose(k.a(), all, "no.such.command");
  EXPECT_EQ(k.sent.back().first, "no.such.command");
  EXPECT_FALSE(k.a().state.status.empty());
}

// One Enter, one action: the Enter that chooses a row opening a dialog opens it and goes
// no further (the dialog waits for its own Enter); a dialog opened while the palette is
// open closes the palette, so that the next Enter reaches the dialog alone.
TEST(PaletteFrames, AnEnterIsTakenOnce) {
  struct Case {
    const char* what;
    std::string id;             // the row chosen with Enter; empty: the dialog opened by its command
    std::string_view dialog;    // the name of the dialog then open
  };
  const Case cases[] = {
      {"New Tracks chosen with Enter", "track.new", "new_tracks"},
      {"Bounce Mix chosen with Enter", "ui.bounce_dialog", "bounce"},
      {"New Tracks opened from the menu under the palette", "", "new_tracks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeysApp k;
    open(k);
    const std::size_t tracks = k.a().engine.session().tracks.size();
    if (!c.id.empty()) {
      k.step({gui::test::text(c.id)});
      k.step();
      const std::vector<Entry> all = palette::entries(k.a().engine.table());
      const std::vector<Ranked> rows = palette::rank(c.id, all);
      const auto at = std::ranges::find_if(rows, [&](const Ranked& r) { return all[r.entry].id == c.id; });
      ASSERT_NE(at, rows.end());
      for (auto i = rows.begin(); i != at; ++i) k.press(Key::ArrowDown);
      k.press(Key::Enter);
    } else {
      menus::invoke_menu(k.a(), "track.new", "Track > New...");
      k.step();
    }
    k.step();
    EXPECT_FALSE(k.a().state.show_search);
    EXPECT_EQ(k.a().dialogs.open_name(), std::optional<std::string_view>(c.dialog));
    EXPECT_EQ(k.a().engine.session().tracks.size(), tracks);
    EXPECT_FALSE(k.a().bounce);
    if (c.dialog != "new_tracks") continue;
    // The dialog's own Enter adds the tracks; the palette, closed, runs nothing.
    k.take();
    k.press(Key::Enter);
    k.step();
    EXPECT_FALSE(k.a().dialogs.open);
    EXPECT_GT(k.a().engine.session().tracks.size(), tracks);
    EXPECT_FALSE(k.a().state.show_search);
    for (const std::string& id : k.take()) EXPECT_EQ(id.rfind("window.", 0), std::string::npos) << id;
  }
}


}  // namespace
}  // namespace zadoziv::test
