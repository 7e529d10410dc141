// The credits: data, sorting, texts and drawing.

#include "ui/views/shell/credits.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <numeric>

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "gui/context.hpp"

namespace zadoziv::credits {

// The data file's text and the profile address, compiled in (credits_data.cpp).
extern const std::string_view kDataText;
// profile_url appends the login directly to this text and adds no separator of its own.
extern const std::string_view kProfileAddress;

namespace {

// The index is the column number that count, cell, compare and choose_column switch on, and kLong
// uses the same order. Moving an entry means changing all of them together.
constexpr std::array<std::string_view, kColumns> kShort = {"Name",   "PRs",  "Commits", "+LOC",  "−LOC",
                                                             "ΔLOC",   "+Bin", "−Bin",    "First", "Last"};
constexpr std::array<std::string_view, kColumns> kLong = {
    "Name (A–Z)",          "Merged PRs",           "Commits",      "Lines added", "Lines deleted", "Line delta",
    "Binary assets added", "Binary assets removed", "First commit", "Last commit"};
constexpr std::string_view kMinus = "−";  // U+2212

// The difference of two 64-bit counts runs from -(2^64-1) to 2^64-1, which no signed 64-bit type
// holds, so both sides are widened before subtracting.
__int128 delta(const Contributor& c) {
  return static_cast<__int128>(c.lines_added) - static_cast<__int128>(c.lines_deleted);
}

// Serves only the plain count columns. cell and compare handle 0, 5, 8 and 9 before falling back
// to this, so the default 0 is left for column numbers outside the table.
std::uint64_t count(const Contributor& c, std::uint8_t column) {
  switch (column) {
    case 1: return c.prs;
    case 2: return c.commits;
    case 3: return c.lines_added;
    case 4: return c.lines_deleted;
    case 6: return c.bin_added;
    case 7: return c.bin_removed;
    default: return 0;
  }
}

// The name as column 0 compares it: leading at signs dropped, lower-cased.
std::string name_key(const Contributor& c, NameMode mode) {
  std::string_view shown = c.login;  // "@" and the login, whose at signs go anyway
  // An absent name falls back to the login, just as shown_name does, so rows are ordered by the
  // text on screen. A name that is present but empty is still used, and gives an empty key.
  if (mode == NameMode::DisplayName && c.display_name) shown = *c.display_name;
  if (mode == NameMode::RealName && c.real_name) shown = *c.real_name;
  const std::size_t at = shown.find_first_not_of('@');
  // A name made only of at signs gives npos, and substr would throw on that, so its key becomes
  // empty. "@@Ann" becomes "ann".
  return utf8::lower(at == std::string_view::npos ? std::string_view() : shown.substr(at));
}

std::strong_ordering dates(const std::string& a, const std::string& b) {
  // false orders before true, so a filled date comes before an empty one and two empty ones are
  // equal. This holds for ascending order; sorted reverses the result for descending, which puts
  // the empty ones first.
  if (a.empty() || b.empty()) return a.empty() <=> b.empty();  // empty last
  // Compares bytes, so the order is chronological only while the texts share one fixed-width
  // format with the year first.
  return a <=> b;
}

// A commit time as the summary shows it: the date part of a longer text (when the 11th
// byte starts a character), the whole text otherwise, "—" when empty.
std::string summary_date(const std::string& t) {
  if (t.empty()) return "—";
  // UTF-8 continuation bytes have 10 as their top bits. If byte 10 is one of them, a cut there
  // would split a character, so the whole text is returned instead.
  if (t.size() > 10 && (static_cast<unsigned char>(t[10]) & 0xC0) != 0x80) return t.substr(0, 10);
  return t;
}

std::string table_date(const std::string& t) {
  if (t.empty()) return "—";
  return t.substr(0, utf8::scalar_prefix(t, 10));
}

// A text member: absent or null gives none.
std::expected<std::optional<std::string>, std::string> text_field(const json::Value& o, std::string_view key) {
  const auto it = o.find(key);
  // This is a success that holds no text, not an error. Callers must check the expected first and
  // the optional second.
  if (it == o.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(fmt::format("`{}` must be a text", key));
  return it->get<std::string>();
}

std::expected<std::uint64_t, std::string> count_field(const json::Value& o, std::string_view key) {
  const auto it = o.find(key);
  if (it == o.end()) return 0;
  // Unlike text_field, a null is refused here; only a missing key counts as 0. Negative and
  // fractional numbers are refused too.
  if (!it->is_number_unsigned()) return std::unexpected(fmt::format("`{}` must be a count", key));
  return it->get<std::uint64_t>();
}

void vertical_separator(gui::Ui& row) {
  const gui::Rect r = row.allocate_space({1, 18});
  row.painter().line_segment({r.min.x, r.min.y + 2}, {r.min.x, r.max.y - 2},
                             {1, row.ctx().style().visuals.weak_text()});
}

void layout_choice(gui::Ui& row, View& v) {
  if (row.selectable(v.layout == 0, "Grab bag").clicked) v.layout = 0;
  if (row.selectable(v.layout == 1, "Table").clicked) v.layout = 1;
}

// The strip of view controls, left to right; in a window too narrow for all of it (the
// About window at its first size) the layout choice goes on a line of its own.
void toolbar(gui::Ui& ui, View& v) {
  // Set inside the row's callback and read after it, because the width left is known only once the
  // other controls have been placed.
  bool fits = true;
  ui.horizontal([&](gui::Ui& row) {
    row.label("Show");
    static constexpr std::pair<std::string_view, NameMode> kModes[] = {
        {"Username", NameMode::Username}, {"Display name", NameMode::DisplayName}, {"Real name", NameMode::RealName}};
    for (const auto& [text, mode] : kModes)
      if (row.selectable(v.names == mode, text).clicked) v.names = mode;
    vertical_separator(row);
    row.label("Sort");
    // The list keeps the column order, so the combo's index is the column number itself.
    static const std::vector<std::string> kNames(kLong.begin(), kLong.end());
    std::size_t column = v.column;
    row.next_width(170);
    // The range check comes before the narrowing to eight bits. Going through choose_column also
    // resets the direction to the new column's default.
    if (row.combo("##credits_sort", column, kNames).changed && column < kColumns)
      v = choose_column(v, static_cast<std::uint8_t>(column));
    // Shows the direction a click would lead to, the opposite of the arrow header_text puts on the
    // current column.
    const gui::Response flip = row.button(v.ascending ? "⏷" : "⏶");
    row.tooltip(flip, "Reverse the order");
    if (flip.clicked) v.ascending = !v.ascending;
    gui::Context& ctx = row.ctx();
    const float gap = ctx.style().spacing.item_spacing.x;
    // The width still needed after the flip button: with a gap of 8 and texts 60 and 35 wide, 8 +
    // 1 + 8 + 60 + 8 + 35 = 120. If the button ends at 400, the row must reach at least 520.
    const float rest = gap + 1 + gap + ctx.text_width("Grab bag", {}) + gap + ctx.text_width("Table", {});
    fits = flip.rect.max.x + rest <= row.max_rect().max.x;
    if (!fits) return;
    vertical_separator(row);
    layout_choice(row, v);
  });
  if (!fits) ui.horizontal([&](gui::Ui& row) { layout_choice(row, v); });
}

void table(gui::Ui& ui, const std::vector<const Contributor*>& rows, View& v) {
  ui.grid(gui::Id::make("credits_table"), kColumns, true, [&](gui::Ui& g) {
    // A header click is only noted here and applied after the last row, so the headers and the
    // rows of one frame are drawn from the same view.
    std::optional<std::uint8_t> clicked;
    for (std::uint8_t c = 0; c < kColumns; ++c) {
      const gui::Response r = g.button(header_text(v, c));
      g.tooltip(r, long_name(c));
      if (r.clicked) clicked = c;
    }
    g.end_row();
    for (const Contributor* c : rows) {
      const gui::Response link = g.hyperlink(shown_name(*c, v.names), profile_url(c->login));
      g.tooltip(link, c->summary());
      // Starts at 1 because the link above already fills column 0.
      for (std::uint8_t col = 1; col < kColumns; ++col) g.label(cell(*c, v.names, col));
      g.end_row();
    }
    if (clicked) v = click_header(v, *clicked);
  });
}

void grab_bag(gui::Ui& ui, const std::vector<const Contributor*>& rows, const View& v) {
  ui.wrapping_row([&](gui::Ui& row) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i > 0) row.label("·");
      const gui::Response link = row.hyperlink(shown_name(*rows[i], v.names), profile_url(rows[i]->login));
      row.tooltip(link, rows[i]->summary());
    }
  });
}

}  // namespace

std::string Contributor::summary() const {
  // The line counts are grouped by thousands, the other counts are not. With 1200 lines added and
  // 1500 deleted the middle reads "+1,200 / −1,500 lines (Δ −300)".
  return fmt::format("@{}: {} PRs, {} commits, +{} / {}{} lines (Δ {}), +{} / {}{} binary assets, {} – {}", login, prs,
                     commits, group(lines_added), kMinus, group(lines_deleted), signed_count(delta(*this)), bin_added,
                     kMinus, bin_removed, summary_date(first_commit), summary_date(last_commit));
}

// All or nothing: the first member of a wrong type ends the parse with its message, and the
// records read so far are dropped. Missing members take defaults, and unknown keys are ignored.
std::expected<Data, std::string> parse(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(doc.error().to_string());
  const json::Value& v = *doc;
  if (!v.is_object()) return std::unexpected("the credits must be an object");
  Data d;
  auto total = count_field(v, "total_commits");
  if (!total) return std::unexpected(total.error());
  d.total_commits = *total;
  // A missing list counts as empty, but a null or any other type is an error. The array is
  // returned as a copy, which the loops below iterate over.
  auto list = [&](std::string_view key) -> std::expected<json::Value, std::string> {
    const auto it = v.find(key);
    if (it == v.end()) return json::Value::array();
    if (!it->is_array()) return std::unexpected(fmt::format("`{}` must be a list", key));
    return *it;
  };
  auto people = list("contributors");
  if (!people) return std::unexpected(people.error());
  for (const json::Value& o : *people) {
    if (!o.is_object()) return std::unexpected("a contributor must be an object");
    Contributor c;
    // A null target means the text goes to the entry of `plain` with the same index, with absent
    // becoming empty. Those three must therefore stay first and in the same order as `plain`; the
    // other two keep the difference between absent and empty.
    const std::pair<std::string_view, std::optional<std::string>*> texts[] = {
        {"login", nullptr}, {"first_commit", nullptr}, {"last_commit", nullptr},
        {"display_name", &c.display_name}, {"real_name", &c.real_name}};
    std::string* plain[] = {&c.login, &c.first_commit, &c.last_commit};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
      auto t = text_field(o, texts[i].first);
      if (!t) return std::unexpected(t.error());
      if (texts[i].second) *texts[i].second = std::move(*t);
      else *plain[i] = t->value_or("");
    }
    const std::pair<std::string_view, std::uint64_t*> counts[] = {
        {"prs", &c.prs},           {"commits", &c.commits},     {"lines_added", &c.lines_added},
        {"lines_deleted", &c.lines_deleted}, {"bin_added", &c.bin_added}, {"bin_removed", &c.bin_removed}};
    for (const auto& [key, out] : counts) {
      auto n = count_field(o, key);
      if (!n) return std::unexpected(n.error());
      *out = *n;
    }
    d.contributors.push_back(std::move(c));
  }
  auto models = list("models");
  if (!models) return std::unexpected(models.error());
  for (const json::Value& o : *models) {
    if (!o.is_object()) return std::unexpected("a model must be an object");
    ModelUsage m;
    std::pair<std::string_view, std::string*> texts[] = {
        {"company", &m.company}, {"model", &m.model}, {"version", &m.version}};
    for (auto& [key, out] : texts) {
      auto t = text_field(o, key);
      if (!t) return std::unexpected(t.error());
      *out = t->value_or("");
    }
    const std::pair<std::string_view, std::uint64_t*> counts[] = {
        {"commits", &m.commits}, {"lines_added", &m.lines_added}, {"lines_deleted", &m.lines_deleted}};
    for (const auto& [key, out] : counts) {
      auto n = count_field(o, key);
      if (!n) return std::unexpected(n.error());
      *out = *n;
    }
    d.models.push_back(std::move(m));
  }
  return d;
}

const Data& data() {
  // Parsed once, on the first call. If the parse fails, its message is dropped and the data is
  // empty, so contributors_ui shows its line about missing data.
  static const Data d = parse(kDataText).value_or(Data{});
  return d;
}

std::string profile_url(std::string_view login) { return std::string(kProfileAddress) + std::string(login); }

// at() throws std::out_of_range for a column of kColumns or more, here and in long_name.
std::string_view short_label(std::uint8_t column) { return kShort.at(column); }
std::string_view long_name(std::uint8_t column) { return kLong.at(column); }

View choose_column(View v, std::uint8_t column) {
  v.column = column;
  // Names and dates start from A or the earliest, while the count columns start with the largest
  // first.
  v.ascending = column == 0 || column == 8 || column == 9;
  return v;
}

View click_header(View v, std::uint8_t column) {
  // A second click on the current column reverses it, and a click on another starts at that
  // column's default. From commits descending, clicking commits gives ascending, and clicking PRs
  // gives PRs descending.
  if (column == v.column) {
    v.ascending = !v.ascending;
    return v;
  }
  return choose_column(v, column);
}

std::string header_text(const View& v, std::uint8_t column) {
  std::string s(short_label(column));
  if (column == v.column) s += v.ascending ? " ⏶" : " ⏷";
  return s;
}

std::string group(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left are a multiple of three: 1234567 gets one
    // with 6 left and one with 3 left, giving 1,234,567. The test on i keeps 123456 from starting
    // with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string signed_count(__int128 n) {
  // The magnitude of a difference of two 64-bit counts fits 64 bits.
  const auto magnitude = static_cast<std::uint64_t>(n < 0 ? -n : n);
  // Zero takes the plus sign and reads "+0".
  return (n < 0 ? std::string(kMinus) : std::string("+")) + group(magnitude);
}

std::string shown_name(const Contributor& c, NameMode mode) {
  if (mode == NameMode::DisplayName && c.display_name) return *c.display_name;
  if (mode == NameMode::RealName && c.real_name) return *c.real_name;
  return "@" + c.login;
}

std::string cell(const Contributor& c, NameMode mode, std::uint8_t column) {
  switch (column) {
    case 0: return shown_name(c, mode);
    case 5: return signed_count(delta(c));
    case 8: return table_date(c.first_commit);
    case 9: return table_date(c.last_commit);
    default: return group(count(c, column));
  }
}

// Gives the ascending order of one column, without tie-breaks; sorted adds the direction and the
// ties.
std::strong_ordering compare(const Contributor& a, const Contributor& b, NameMode mode, std::uint8_t column) {
  switch (column) {
    case 0: return name_key(a, mode) <=> name_key(b, mode);
    case 5: return delta(a) <=> delta(b);
    case 8: return dates(a.first_commit, b.first_commit);
    case 9: return dates(a.last_commit, b.last_commit);
    default: return count(a, column) <=> count(b, column);
  }
}

// The result points into `list`, so the list must outlive it and must not be resized or reordered
// meanwhile.
std::vector<const Contributor*> sorted(const std::vector<Contributor>& list, NameMode mode, bool ascending,
                                       std::uint8_t column) {
  // The name keys once per record rather than once per comparison; the rows sorted carry
  // the key's first eight bytes as a number (most comparisons end there) and the record's
  // place, the last tie-break, so that the unstable sort gives the stable order.
  std::vector<std::string> keys;
  keys.reserve(list.size());
  for (const Contributor& c : list) keys.push_back(name_key(c, mode));
  struct Row {
    std::uint64_t prefix;
    std::size_t index;
  };
  std::vector<Row> rows(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::uint64_t p = 0;
    // The first byte lands in the highest place, so comparing the numbers matches comparing the
    // bytes; "ab" becomes 0x6162000000000000. The unsigned cast stops bytes above 0x7F from being
    // sign-extended over the bytes before them.
    for (std::size_t b = 0; b < 8; ++b)
      p = (p << 8) | (b < keys[i].size() ? static_cast<unsigned char>(keys[i][b]) : 0u);
    rows[i] = {p, i};
  }
  // Equal prefixes prove nothing beyond eight bytes, so "benjamin a" and "benjamin b" are settled
  // by their full keys.
  auto names = [&](const Row& a, const Row& b) {
    return a.prefix != b.prefix ? a.prefix <=> b.prefix : keys[a.index] <=> keys[b.index];
  };
  std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    // Column 0 avoids compare, which would build both lower-cased keys again at each comparison.
    const auto by_column = column == 0 ? names(a, b) : compare(list[a.index], list[b.index], mode, column);
    // Only the chosen column follows the direction. Ties go by name, login and place, ascending
    // either way, so reversing the order does not reverse rows with equal values.
    if (by_column != 0) return ascending ? by_column < 0 : by_column > 0;
    if (column != 0)
      if (const auto n = names(a, b); n != 0) return n < 0;
    if (const auto logins = list[a.index].login <=> list[b.index].login; logins != 0) return logins < 0;
    return a.index < b.index;
  });
  std::vector<const Contributor*> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back(&list[r.index]);
  return out;
}

std::string totals(const Data& d) {
  return fmt::format("{} contributors · {} commits", d.contributors.size(), group(d.total_commits));
}

std::string share(std::uint64_t commits, std::uint64_t total, std::uint64_t data_total) {
  // Dividing by the larger total keeps the share from being inflated when one of them is too
  // small: 30 commits with totals of 100 and 120 give 25.0%. Two zero totals give 0.0% instead of
  // a division by zero.
  const std::uint64_t of = std::max(total, data_total);
  const double pct = of == 0 ? 0.0 : static_cast<double>(commits) * 100.0 / static_cast<double>(of);
  return fmt::format("{:.1f}%", pct);
}

std::string lines(std::uint64_t added, std::uint64_t deleted) {
  return fmt::format("+{} / {}{}", group(added), kMinus, group(deleted));
}

void contributors_ui(gui::Ui& ui, const Data& d) {
  const gui::Id key = gui::Id::make("credits_view");
  // The view lives in the toolkit's memory between frames, and this copy is edited during the
  // frame. The toolbar runs before the sort, so its changes show at once; a header click in the
  // table comes after the sort and reorders the rows on the next frame.
  View v = ui.ctx().data_or<View>(key, View{});
  toolbar(ui, v);
  const auto rows = sorted(d.contributors, v.names, v.ascending, v.column);
  ui.label(totals(d));
  ui.separator();
  ui.scroll_area(gui::Id::make("credits_list"), ui.available_size().y, [&](gui::Ui& body) {
    if (rows.empty()) body.label("No contributor data was built in to this copy.");
    else if (v.layout == 1) table(body, rows, v);
    else grab_bag(body, rows, v);
  });
  // Must follow the scroll area, or a header click made in the table would be lost.
  ui.ctx().insert_data(key, v);
}

void models_ui(gui::Ui& ui, const Data& d, std::uint64_t total) {
  // Each column as wide as its widest cell, so that no header runs into the next one.
  ui.grid_fitted(gui::Id::make("credits_models"), 6, true, [&](gui::Ui& g) {
    // The six headers match the grid's column count and the order of the cells below. The models
    // keep the order of the data and are not sorted.
    for (std::string_view h : {"Company", "Model", "Version", "Commits", "% of all commits", "Lines +/−"}) g.label(h);
    g.end_row();
    for (const ModelUsage& m : d.models) {
      g.label(m.company);
      g.label(m.model);
      g.label(m.version);
      g.label(group(m.commits));
      g.label(share(m.commits, total, d.total_commits));
      g.label(lines(m.lines_added, m.lines_deleted));
      g.end_row();
    }
  });
}

}  // namespace zadoziv::credits
