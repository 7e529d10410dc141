// The reference menu catalogue, its alias tables, the lookup of the command behind a path
// and the parity report, against an empty table and tables of test rows.

#include "commands/catalog.hpp"
#include "model/channel_format.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <set>
#include <string>

namespace zadoziv::catalog {
namespace {

using json::Value;

// Rows that only carry an id, a label and a menu path; their texts live as long as the
// table.
class Rows {
 public:
  Rows& add(std::string id, std::string label, std::vector<std::string> menu = {}) {
    // Each `Texts` has its own heap allocation, so when `texts_` grows only the pointers move and
    // the strings stay where the rows refer to them. Strings held directly in the vector could
    // move, short ones together with their characters.
    auto& t = texts_.emplace_back(std::make_unique<Texts>(Texts{std::move(id), std::move(label), std::move(menu)}));
    cmd::CommandSpec row;
    row.id = t->id;
    row.label = t->label;
    for (const auto& m : t->menu) row.menu.push_back(m);
    rows_.push_back(std::move(row));
    return *this;
  }
  cmd::CommandTable table() const { return rows_; }

 private:
  struct Texts {
    std::string id;
    std::string label;
    std::vector<std::string> menu;
  };
  std::vector<std::unique_ptr<Texts>> texts_;
  std::vector<cmd::CommandSpec> rows_;
};

// Splits a path at " > ", spaces included, so "File > Sign In" gives "File" and "Sign In". A path
// without the separator gives one segment, itself.
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  for (std::size_t at = 0;;) {
    const std::size_t next = path.find(" > ", at);
    // On the last segment `next` is npos and the count is far too large. `substr` cuts it to what
    // is left of the path.
    out.emplace_back(path.substr(at, next - at));
    if (next == std::string_view::npos) return out;
    at = next + 3;
  }
}

TEST(Catalog, PathsMenusAndSegments) {
  const auto paths = catalog();
  ASSERT_EQ(paths.size(), 512u);
  // A set as large as the list means that no path appears twice.
  EXPECT_EQ(std::set<std::string_view>(paths.begin(), paths.end()).size(), 512u);
  EXPECT_EQ(paths.front(), "File > New...");
  EXPECT_EQ(paths.back(), "Window > System Usage");

  // The text: one path per line, each line ending in a line feed, nothing around it.
  const std::string_view t = text();
  // With the final line feed checked here, 512 line feeds below mean 512 lines, the same number as
  // the paths.
  ASSERT_TRUE(t.ends_with('\n'));
  std::size_t lines = 0;
  for (char c : t) lines += c == '\n';
  EXPECT_EQ(lines, 512u);

  std::vector<std::pair<std::string, int>> menus;  // in catalogue order
  std::map<std::size_t, int> by_segments;
  for (std::string_view p : paths) {
    const auto s = segments(p);
    ++by_segments[s.size()];
    // A new entry starts whenever the first segment differs from that of the path before. A menu
    // whose paths were not all in one run would be listed twice and fail the comparison below.
    if (menus.empty() || menus.back().first != s.front()) menus.emplace_back(s.front(), 0);
    ++menus.back().second;
    // A leftover '>' would mean a separator without its usual spaces, which `segments` does not
    // split at.
    for (const auto& seg : s) EXPECT_EQ(seg.find('>'), std::string::npos) << p;
  }
  EXPECT_EQ(menus, (std::vector<std::pair<std::string, int>>{{"File", 30},
                                                             {"Edit", 98},
                                                             {"View", 112},
                                                             {"Track", 71},
                                                             {"Clip", 29},
                                                             {"Event", 32},
                                                             {"DirizAzoza", 28},
                                                             {"Options", 41},
                                                             {"Setup", 19},
                                                             {"Window", 52}}));
  // The counts add up to the 512 paths (166 + 343 + 2 + 1), as do those of the menus above. No
  // path is a bare menu name, since the shortest have two segments.
  EXPECT_EQ(by_segments, (std::map<std::size_t, int>{{2, 166}, {3, 343}, {4, 2}, {5, 1}}));

  // One item ends in the ellipsis character; the others use three full stops.
  std::vector<std::string_view> ellipsis;
  for (std::string_view p : paths)
    if (p.find("\u2026") != std::string_view::npos) ellipsis.push_back(p);
  EXPECT_EQ(ellipsis, std::vector<std::string_view>{"Edit > Space Clips\u2026"});
}

TEST(Catalog, AliasTables) {
  const auto paths = catalog();
  const std::set<std::string_view> in_catalog(paths.begin(), paths.end());
  // 51 paths lead to 24 different commands, so several menu items share a command. Each aliased
  // path must be in the catalogue letter for letter, or the alias could not count for any item.
  ASSERT_EQ(fixed_aliases().size(), 51u);
  std::set<std::string_view> commands;
  for (const Alias& a : fixed_aliases()) {
    EXPECT_TRUE(in_catalog.contains(a.path)) << a.path;
    commands.insert(a.command);
  }
  EXPECT_EQ(commands.size(), 24u);

  const auto widths = track_width_aliases();
  ASSERT_EQ(widths.size(), 34u);
  for (std::size_t i = 0; i < widths.size(); ++i) {
    // The width aliases follow the order of `kAllChannelFormats`, one for each index compared, and
    // take their last segment from the format's label. A changed label or a reordered format
    // therefore shows up here, as does a path that the catalogue spells differently.
    EXPECT_EQ(widths[i].path, "Track > Change Track Width > " + mixer::kAllChannelFormats[i].label());
    EXPECT_EQ(widths[i].command, "track.change_width");
    EXPECT_TRUE(in_catalog.contains(widths[i].path)) << widths[i].path;
  }
  EXPECT_EQ(widths.front().path, "Track > Change Track Width > Mono");
  EXPECT_EQ(widths.back().path, "Track > Change Track Width > 9.1.6");
}

TEST(Catalog, AnAliasCountsOnlyWhileTheTableHoldsItsCommand) {
  // Both paths have an alias, but with an empty table there is no command behind it, and the
  // result is nullopt and not the alias's command.
  EXPECT_EQ(implemented_by("Edit > Can't Undo", {}, {}), std::nullopt);
  EXPECT_EQ(implemented_by("Track > Change Track Width > 7.1.4", {}, {}), std::nullopt);

  Rows rows;
  // The label and menu of this row do not match the path asked for, so only the alias can lead to
  // it. The third row does match "Edit > Can't Undo" by menu and label, and the expected
  // "edit.undo" shows that the alias is tried before that lookup.
  rows.add("edit.undo", "Undo Something", {"Elsewhere"})
      .add("track.change_width", "Change Width")
      .add("edit.can_undo_by_label", "Can't Undo", {"Edit"});
  EXPECT_EQ(implemented_by("Edit > Can't Undo", {}, rows.table()), "edit.undo");
  EXPECT_EQ(implemented_by("Track > Change Track Width > 7.1.4", {}, rows.table()), "track.change_width");
  EXPECT_EQ(implemented_by("Track > Change Track Width > 1st Order Ambisonics", {}, rows.table()),
            "track.change_width");
  // Not a width alias: looked up by menu path and label.
  EXPECT_EQ(implemented_by("Track > Change Track Width > Show / Hide...", {}, rows.table()), std::nullopt);
  // The same path now has a row with this menu and label, so the lookup that just gave nothing
  // finds it. Sharing a submenu with the width aliases does not get in its way.
  rows.add("track.width_window", "Show / Hide...", {"Track", "Change Track Width"});
  EXPECT_EQ(implemented_by("Track > Change Track Width > Show / Hide...", {}, rows.table()), "track.width_window");

  // Without "edit.redo" in the table, its alias gives way to the label lookup.
  rows.add("edit.redo_by_label", "Can't Redo", {"Edit"});
  // The undo case turned round: the fixed alias exists but its command is missing from the table,
  // so the search goes on to the labels and does not stop with nullopt.
  EXPECT_EQ(implemented_by("Edit > Can't Redo", {}, rows.table()), "edit.redo_by_label");
}

TEST(Catalog, CallersAliasesComeAfterTheFixedOnesInListOrder) {
  Rows rows;
  rows.add("edit.undo", "Undo").add("ui.one", "One").add("ui.two", "Two");
  // "Window > Splice" is listed three times on purpose. The first entry names a command that the
  // table lacks, the second is the first usable one, and the third would do as well but comes too
  // late. The rows carry no menu, so none of them can match a two-segment path by label.
  const Alias mine[] = {
      {"Edit > Can't Undo", "ui.one"},    // a fixed alias wins
      {"Window > Splice", "ui.missing"},  // not in the table: skipped
      {"Window > Splice", "ui.two"},
      {"Window > Splice", "ui.one"},
  };
  EXPECT_EQ(implemented_by("Edit > Can't Undo", mine, rows.table()), "edit.undo");
  EXPECT_EQ(implemented_by("Window > Splice", mine, rows.table()), "ui.two");
  // No alias and no row fits this path, so the caller's list does not affect paths it does not
  // name.
  EXPECT_EQ(implemented_by("Window > Learn", mine, rows.table()), std::nullopt);
}

TEST(Catalog, LabelLookupIsExact) {
  Rows rows;
  // The rows come in near misses: two with the same menu and label, one that differs from the path
  // in a capital letter, one with three full stops where the catalogue has the ellipsis character,
  // and "MIDI Editor" both as an item and as the submenu above "Clip Effects".
  rows.add("a.first", "Sign In", {"File"})
      .add("a.second", "Sign In", {"File"})
      .add("a.upper", "Bounce mix...", {"File"})
      .add("a.dots", "Space Clips...", {"Edit"})
      .add("a.top", "Tab")
      .add("a.deep", "Clip Effects", {"View", "Other Displays", "Lower Dock", "MIDI Editor"})
      .add("a.short", "MIDI Editor", {"View", "Other Displays", "Lower Dock"});
  const auto t = rows.table();
  EXPECT_EQ(implemented_by("File > Sign In", {}, t), "a.first");  // table order
  // The row says "mix" and the path "Mix": letter case counts in labels, and in menu names as the
  // next line shows.
  EXPECT_EQ(implemented_by("File > Bounce Mix...", {}, t), std::nullopt);
  EXPECT_EQ(implemented_by("file > Sign In", {}, t), std::nullopt);
  EXPECT_EQ(implemented_by("File >  Sign In", {}, t), std::nullopt);  // no trimming
  EXPECT_EQ(implemented_by("Edit > Space Clips\u2026", {}, t), std::nullopt);
  rows.add("a.ellipsis", "Space Clips\u2026", {"Edit"});
  EXPECT_EQ(implemented_by("Edit > Space Clips\u2026", {}, rows.table()), "a.ellipsis");
  EXPECT_EQ(implemented_by("Tab", {}, t), "a.top");  // one segment: a row in no menu
  // A path of one segment matches only a row with an empty menu path. The "Sign In" rows sit under
  // "File", so the label alone is not enough.
  EXPECT_EQ(implemented_by("Sign In", {}, t), std::nullopt);
  EXPECT_EQ(implemented_by("View > Other Displays > Lower Dock > MIDI Editor > Clip Effects", {}, t), "a.deep");
  // All levels of the menu have to match. This path leaves out "MIDI Editor", and the row is not
  // found by its label and the levels that remain.
  EXPECT_EQ(implemented_by("View > Other Displays > Lower Dock > Clip Effects", {}, t), std::nullopt);
}

// Keeps the order of the report, so that the callers can check the order of the menus too.
std::vector<std::string> menu_names(const Value& report) {
  std::vector<std::string> out;
  for (const auto& m : report["per_menu"]) out.push_back(m["menu"]);
  return out;
}

TEST(Parity, EmptyTable) {
  const Value r = parity_with({}, {});
  EXPECT_EQ(r["implemented"], 0);
  EXPECT_EQ(r["percent"], 0);
  EXPECT_EQ(r["total"], 512);
  const auto paths = catalog();
  // With nothing implemented, `missing` is the whole catalogue, in catalogue order and not sorted.
  EXPECT_EQ(r["missing"], Value(std::vector<std::string>(paths.begin(), paths.end())));
  const std::map<std::string, int> totals = {{"File", 30},  {"Edit", 98},  {"View", 112},      {"Track", 71},
                                             {"Clip", 29},  {"Event", 32}, {"DirizAzoza", 28}, {"Options", 41},
                                             {"Setup", 19}, {"Window", 52}};
  // The menus of the report are sorted by name, unlike the catalogue, which starts with "File" and
  // "Edit".
  EXPECT_EQ(menu_names(r), (std::vector<std::string>{"Clip", "DirizAzoza", "Edit", "Event", "File", "Options", "Setup",
                                                     "Track", "View", "Window"}));
  for (const auto& m : r["per_menu"]) {
    EXPECT_EQ(m["implemented"], 0);
    EXPECT_EQ(m["total"], totals.at(m["menu"]));
    // The keys of an entry are read through its iterators, which give them in sorted order, so the
    // expected list is alphabetical.
    EXPECT_EQ(std::vector<std::string>({"implemented", "menu", "total"}),
              (std::vector<std::string>{m.begin().key(), std::next(m.begin()).key(), std::next(m.begin(), 2).key()}));
  }
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"implemented", "missing", "per_menu", "percent", "total"}));
}

TEST(Parity, FourHundredOfFiveHundredTwelve) {
  // One row per path for the first 400 paths, by menu path and label.
  const auto paths = catalog();
  Rows rows;
  for (std::size_t i = 0; i < 400; ++i) {
    // The last segment becomes the label and the ones before it the menu path, which is how the
    // lookup takes a path apart. The label is copied out before `pop_back` removes it.
    auto s = segments(paths[i]);
    std::string label = s.back();
    s.pop_back();
    rows.add("p." + std::to_string(i), label, s);
  }
  const Value r = parity_with({}, rows.table());
  EXPECT_EQ(r["implemented"], 400);
  // 400 / 512 is 78.125 %, which rounds to 78.1.
  EXPECT_DOUBLE_EQ(r["percent"].get<double>(), 78.1);
  ASSERT_EQ(r["missing"].size(), 112u);
  // The missing paths keep catalogue order, so the list starts at the first path without a row.
  // The first seven menus hold exactly 400 paths, which leaves Options, Setup and Window (41 + 19
  // + 52 = 112) wholly missing.
  EXPECT_EQ(r["missing"][0], paths[400]);

  // Every path once: implemented or missing, overall and per menu.
  std::map<std::string, int> missing_per_menu;
  for (const auto& p : r["missing"]) ++missing_per_menu[segments(p.get<std::string>()).front()];
  int implemented = 0;
  for (const auto& m : r["per_menu"]) {
    // A menu with nothing missing has no entry in the map yet, and `[]` adds it as 0, so the sum
    // still holds for the seven complete menus.
    EXPECT_EQ(m["implemented"].get<int>() + missing_per_menu[m["menu"]], m["total"].get<int>()) << m["menu"];
    implemented += m["implemented"].get<int>();
  }
  EXPECT_EQ(implemented, 400);
  // The lookup for single paths has to agree with the report: exactly the paths given a row are
  // found.
  for (std::size_t i = 0; i < paths.size(); ++i)
    EXPECT_EQ(implemented_by(paths[i], {}, rows.table()).has_value(), i < 400) << paths[i];
}

TEST(Parity, PercentRoundsHalfAwayFromZeroToOneDecimal) {
  // 32 of 512 is 6.25 %: the half goes up.
  const auto paths = catalog();
  // The other counts cover both directions and the ends: 1 gives 0.195 and rounds up to 0.2, 511
  // gives 99.805 and rounds down to 99.8, so one missing path does not show as 100. Five of 512 is
  // 0.977 and becomes 1.0.
  for (const auto& [n, percent] : std::vector<std::pair<std::size_t, double>>{
           {1, 0.2}, {256, 50.0}, {511, 99.8}, {512, 100.0}, {5, 1.0}, {3, 0.6}, {32, 6.3}}) {
    // The rows are made anew for each count, so none are left from a larger one before it.
    Rows rows;
    for (std::size_t i = 0; i < n; ++i) {
      auto s = segments(paths[i]);
      std::string label = s.back();
      s.pop_back();
      rows.add("p." + std::to_string(i), label, s);
    }
    EXPECT_DOUBLE_EQ(parity_with({}, rows.table())["percent"].get<double>(), percent) << n;
  }
}

TEST(Parity, CallersAliasesCount) {
  Rows rows;
  // The label is "Splice window" and the row is in no menu, so the path "Window > Splice" can
  // reach it only through the alias. That is why the count falls from 1 to 0 when the alias is
  // left out.
  rows.add("ui.splice", "Splice window");
  const Alias mine[] = {{"Window > Splice", "ui.splice"}};
  EXPECT_EQ(parity_with(mine, rows.table())["implemented"], 1);
  EXPECT_EQ(parity_with({}, rows.table())["implemented"], 0);
}

}  // namespace
}  // namespace zadoziv::catalog
