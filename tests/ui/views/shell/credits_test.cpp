// The credits: number texts, summaries, comparison and sorting (the name order against
// python3's str.lower()), the view's header and sort-list rules, model shares, reading
// the data file, and the view drawn in both layouts.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>

#include "shell_support.hpp"
#include "support/support.hpp"
#include "ui/views/shell/credits.hpp"

namespace zadoziv::test {
namespace {

using credits::Contributor;
using credits::NameMode;

Contributor person(std::string login, std::uint64_t commits = 0, std::string first = "") {
  Contributor c;
  c.login = std::move(login);
  c.commits = commits;
  c.first_commit = std::move(first);
  return c;
}

std::vector<std::string> logins(const std::vector<const Contributor*>& v) {
  std::vector<std::string> out;
  for (const auto* c : v) out.push_back(c->login);
  return out;
}

TEST(Credits, NumbersGroupAndSign) {
  const std::pair<std::uint64_t, std::string> groups[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {18446744073709551615ull, "18,446,744,073,709,551,615"}};
  for (const auto& [n, text] : groups) EXPECT_EQ(credits::group(n), text);
  const std::pair<__int128, std::string> signs[] = {
      {0, "+0"}, {-1500, "−1,500"}, {1233567, "+1,233,567"},
      {-static_cast<__int128>(18446744073709551615ull), "−18,446,744,073,709,551,615"}};
  for (const auto& [n, text] : signs) EXPECT_EQ(credits::signed_count(n), text);
}

TEST(Credits, SummaryShowsTheFiguresAndDates) {
  Contributor c = person("ann", 12, "2024-01-02T10:00:00Z");
  c.prs = 3;
  c.lines_added = 1234567;
  c.lines_deleted = 1000;
  c.bin_added = 1234;
  c.last_commit = "2024-05-06";
  EXPECT_EQ(c.summary(),
            "@ann: 3 PRs, 12 commits, +1,234,567 / −1,000 lines (Δ +1,233,567), +1234 / −0 binary assets, "
            "2024-01-02 – 2024-05-06");
  c.lines_added = 5;
  c.first_commit = "";
  c.last_commit = "2024-05-0é";  // the 11th byte continues a character: the whole text
  EXPECT_EQ(c.summary(), "@ann: 3 PRs, 12 commits, +5 / −1,000 lines (Δ −995), +1234 / −0 binary assets, — – 2024-05-0é");
  // The table cuts characters, not bytes.
  EXPECT_EQ(credits::cell(c, NameMode::Username, 9), "2024-05-0é");
  EXPECT_EQ(credits::cell(c, NameMode::Username, 8), "—");
  EXPECT_EQ(credits::cell(c, NameMode::Username, 5), "−995");
  EXPECT_EQ(credits::cell(c, NameMode::Username, 6), "1,234");
}

TEST(Credits, ShownNamesFallBackToTheLogin) {
  Contributor c = person("Beta");
  c.display_name = "Bee";
  EXPECT_EQ(credits::shown_name(c, NameMode::Username), "@Beta");
  EXPECT_EQ(credits::shown_name(c, NameMode::DisplayName), "Bee");
  EXPECT_EQ(credits::shown_name(c, NameMode::RealName), "@Beta");
  // Sorting ignores leading at signs and letter case: Beta between alpha and gamma.
  Contributor a = person("x1"), g = person("x2"), b = person("Beta");
  a.display_name = "alpha";
  g.display_name = "gamma";
  EXPECT_EQ(logins(credits::sorted({g, b, a}, NameMode::DisplayName, true, 0)), (std::vector<std::string>{"x1", "Beta", "x2"}));
}

TEST(Credits, SortingRules) {
  const std::vector<Contributor> list = {person("d", 5, "2024-02-01"), person("b", 5, ""), person("a", 9, "2023-01-01"),
                                         person("c", 1, "2024-02-01")};
  using V = std::vector<std::string>;
  struct Case {
    std::uint8_t column;
    bool ascending;
    V order;
  };
  for (const Case& c : {Case{8, true, {"a", "c", "d", "b"}}, Case{8, false, {"b", "c", "d", "a"}},
                        Case{2, false, {"a", "b", "d", "c"}}, Case{2, true, {"c", "b", "d", "a"}},
                        Case{0, false, {"d", "c", "b", "a"}}, Case{5, true, {"a", "b", "c", "d"}}}) {
    EXPECT_EQ(logins(credits::sorted(list, NameMode::Username, c.ascending, c.column)), c.order)
        << int(c.column) << c.ascending;
  }
  // Line delta compares signed.
  Contributor up = person("up"), down = person("down");
  up.lines_added = 10;
  down.lines_deleted = 10;
  EXPECT_EQ(credits::compare(down, up, NameMode::Username, 5), std::strong_ordering::less);
}

TEST(Credits, HeaderAndSortListRules) {
  credits::View v;
  EXPECT_EQ(credits::header_text(v, 8), "First ⏶");
  EXPECT_EQ(credits::header_text(v, 2), "Commits");
  v = credits::click_header(v, 2);
  EXPECT_EQ(v.column, 2);
  EXPECT_FALSE(v.ascending);
  EXPECT_EQ(credits::header_text(v, 2), "Commits ⏷");
  v = credits::click_header(v, 2);
  EXPECT_TRUE(v.ascending);
  v = credits::click_header(v, 0);
  EXPECT_EQ(v.column, 0);
  EXPECT_TRUE(v.ascending);
  for (std::uint8_t c = 0; c < credits::kColumns; ++c)
    EXPECT_EQ(credits::choose_column({}, c).ascending, c == 0 || c == 8 || c == 9);
  EXPECT_EQ(credits::short_label(4), "−LOC");
  EXPECT_EQ(credits::short_label(5), "ΔLOC");
  EXPECT_EQ(credits::long_name(0), "Name (A–Z)");
}

TEST(Credits, ModelShareAndTotals) {
  EXPECT_EQ(credits::share(0, 0, 0), "0.0%");
  EXPECT_EQ(credits::share(5, 0, 0), "0.0%");
  EXPECT_EQ(credits::share(1, 8, 4), "12.5%");
  EXPECT_EQ(credits::share(1, 4, 8), "12.5%");
  EXPECT_EQ(credits::share(2, 3, 0), "66.7%");
  EXPECT_EQ(credits::lines(1234, 5), "+1,234 / −5");
  credits::Data d;
  d.contributors = {person("a"), person("b")};
  d.total_commits = 1234;
  EXPECT_EQ(credits::totals(d), "2 contributors · 1,234 commits");
}

TEST(Credits, DataFileReadsAndShipsEmpty) {
  EXPECT_TRUE(credits::data().contributors.empty());
  auto d = credits::parse(R"({"contributors": [{"login": "ann", "display_name": "Ann", "real_name": null,
      "commits": 3, "first_commit": "2024-01-01"}], "models": [{"company": "C", "model": "M", "version": "1",
      "commits": 2, "lines_added": 10}], "total_commits": 7})");
  ASSERT_TRUE(d) << d.error();
  ASSERT_EQ(d->contributors.size(), 1u);
  EXPECT_EQ(d->contributors[0].display_name, "Ann");
  EXPECT_FALSE(d->contributors[0].real_name);
  EXPECT_EQ(d->models[0].lines_added, 10u);
  EXPECT_EQ(d->total_commits, 7u);
  for (const char* bad : {"[]", R"({"contributors": [{"commits": -1}]})", R"({"contributors": [{"login": 3}]})",
                          R"({"models": 3})", "{"})
    EXPECT_FALSE(credits::parse(bad)) << bad;
  EXPECT_TRUE(credits::profile_url("ann").ends_with("/ann"));
}

// Random names with accents, Greek capitals and sigmas, at signs and apostrophes, in all
// three name modes: the order equals python3's sorted() by the lower-cased name bytes and
// then the login bytes.
TEST(Credits, NameOrderEqualsPythonLowerOrder) {
  const std::vector<std::string> pieces = {"a", "B", "z", "É", "é", "Σ", "ς", "σ", "Α", "@", "'", "İ", "i", "ß", "Ω",
                                           "ǅ", "Ⅷ", " ", "𐐀", "Z"};
  std::mt19937 rng(213);
  auto word = [&] {
    std::string s;
    for (int k = 1 + static_cast<int>(rng() % 6); k > 0; --k) s += pieces[rng() % pieces.size()];
    return s;
  };
  std::vector<Contributor> list;
  for (int i = 0; i < 3000; ++i) {
    Contributor c = person(word() + std::to_string(i % 7));
    if (rng() % 2) c.display_name = word();
    if (rng() % 3) c.real_name = word();
    list.push_back(std::move(c));
  }
  json::Value people = json::Value::array();
  for (const auto& c : list) {
    json::Value o = json::Value::object();
    o["login"] = c.login;
    o["display_name"] = c.display_name ? json::Value(*c.display_name) : json::Value(nullptr);
    o["real_name"] = c.real_name ? json::Value(*c.real_name) : json::Value(nullptr);
    people.push_back(o);
  }
  json::Value expected = json::Value::array();
  for (NameMode mode : {NameMode::Username, NameMode::DisplayName, NameMode::RealName}) {
    json::Value order = json::Value::array();
    for (const auto* c : credits::sorted(list, mode, true, 0)) order.push_back(c->login);
    expected.push_back(order);
  }
  const auto dir = testing::scratch_dir("credits_order");
  testing::write_text(dir / "people.json", people.dump());
  testing::write_text(dir / "ours.json", expected.dump());
  const std::string script = R"(
import json, sys
people = json.load(open(sys.argv[1])); ours = json.load(open(sys.argv[2]))
def shown(p, mode):
    name = [None, p["display_name"], p["real_name"]][mode]
    return name if name is not None else "@" + p["login"]
for mode in range(3):
    want = [p["login"] for p in sorted(people, key=lambda p: (shown(p, mode).lstrip("@").lower().encode(), p["login"].encode()))]
    if want != ours[mode]:
        print("mode", mode, "differs"); sys.exit(1)
print("same order")
)";
  testing::write_text(dir / "order.py", script);
  const auto r = testing::run("python3 " + testing::shell_quote((dir / "order.py").string()) + " " +
                              testing::shell_quote((dir / "people.json").string()) + " " +
                              testing::shell_quote((dir / "ours.json").string()));
  EXPECT_EQ(r.out, "same order\n") << r.err;
}

TEST(Credits, ViewDrawsBothLayoutsAndTheEmptyText) {
  Shell s;
  credits::Data d;
  d.contributors = {person("ann", 3), person("bob", 5)};
  d.models = {{"Co", "M", "1", 2, 3, 4}};
  d.total_commits = 8;
  auto draw = [&](const credits::Data& data) {
    return s.frame([&](gui::Ui& ui) {
      credits::contributors_ui(ui, data);
      credits::models_ui(ui, data, 0);
    });
  };
  auto count = [](const gui::FrameOutput& out, std::string_view kind) {
    return std::ranges::count_if(out.widgets, [&](const auto& w) { return w.second == kind; });
  };
  auto out = draw(d);
  EXPECT_EQ(count(out, "hyperlink"), 2);  // the grab bag: two links
  s.ctx.insert_data(gui::Id::make("credits_view"), credits::View{true, 1, NameMode::Username, 2});
  out = draw(d);
  EXPECT_EQ(count(out, "hyperlink"), 2);
  EXPECT_EQ(count(out, "button"), credits::kColumns + 1);  // the headers and the direction button
  const auto* v = s.ctx.data<credits::View>(gui::Id::make("credits_view"));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->layout, 1);
  out = draw(credits::Data{});
  EXPECT_EQ(count(out, "hyperlink"), 0);
}

}  // namespace
}  // namespace zadoziv::test
