#pragma once
// The credits: the contributors with their figures and the models used, from a data file
// compiled into the program (it ships empty; a build may bring its own). The view state
// (name mode, sort column, direction, layout) lives in the toolkit's temporary memory for
// the run; sorting, number formats and texts are plain functions.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::gui {
class Ui;
}

namespace zadoziv::credits {

struct Contributor {
  std::string login;
  std::string first_commit, last_commit;  // begin with the ISO date; may be empty
  std::optional<std::string> display_name, real_name;
  std::uint64_t prs = 0, commits = 0, lines_added = 0, lines_deleted = 0, bin_added = 0, bin_removed = 0;

  // "@login: 3 PRs, 12 commits, +1,234 / −56 lines (Δ +1,178), +0 / −0 binary assets,
  // 2024-01-02 – 2024-05-06".
  std::string summary() const;
  bool operator==(const Contributor&) const = default;
};

struct ModelUsage {
  std::string company, model, version;
  std::uint64_t commits = 0, lines_added = 0, lines_deleted = 0;
  bool operator==(const ModelUsage&) const = default;
};

struct Data {
  std::vector<Contributor> contributors;
  std::vector<ModelUsage> models;
  std::uint64_t total_commits = 0;
};

// Reads the data file's JSON: {"contributors": [...], "models": [...], "total_commits": n}
// with the fields above by name (the names optional); the reader's error text.
std::expected<Data, std::string> parse(std::string_view json);
// The data compiled into the program.
const Data& data();
// The contributor's public profile page: the build's profile address and the login.
std::string profile_url(std::string_view login);

enum class NameMode : std::uint8_t { Username, DisplayName, RealName };

// The view state, kept under "credits_view".
struct View {
  bool ascending = true;
  std::uint8_t layout = 0;  // 0 grab bag, 1 table
  NameMode names = NameMode::Username;
  std::uint8_t column = 8;  // 0..9, see short_label
  bool operator==(const View&) const = default;
};
inline constexpr std::uint8_t kColumns = 10;

// Header text ("Name", "PRs", ... "−LOC", "ΔLOC") and long name ("Name (A–Z)", ...).
std::string_view short_label(std::uint8_t column);
std::string_view long_name(std::uint8_t column);
// Choosing a column from the sort list: ascending for the name and the two dates.
View choose_column(View v, std::uint8_t column);
// Clicking a header: the sort column reverses, another becomes the sort column.
View click_header(View v, std::uint8_t column);
// "Commits ⏶" for the ascending sort column, "Commits ⏷" descending, else the label.
std::string header_text(const View& v, std::uint8_t column);

// 1,234,567.
std::string group(std::uint64_t n);
// "+1,234" or "−1,500" (U+2212); +0 for zero.
std::string signed_count(__int128 n);
// The name shown in the mode: that name when the record has one, else "@login".
std::string shown_name(const Contributor& c, NameMode mode);
// A table cell of the record: the shown name, a grouped count, the signed line delta,
// or the date (its first 10 characters, "—" when empty).
std::string cell(const Contributor& c, NameMode mode, std::uint8_t column);

std::strong_ordering compare(const Contributor& a, const Contributor& b, NameMode mode, std::uint8_t column);
// The records in display order: by the column in the direction, then by name ascending,
// then by login; stable.
std::vector<const Contributor*> sorted(const std::vector<Contributor>& list, NameMode mode, bool ascending,
                                       std::uint8_t column);

// "12 contributors · 1,234 commits".
std::string totals(const Data& d);
// The model's share of all commits: "12.5%", "0.0%" when there are none.
std::string share(std::uint64_t commits, std::uint64_t total, std::uint64_t data_total);
// "+1,234 / −56".
std::string lines(std::uint64_t added, std::uint64_t deleted);

// The contributor part (controls, totals, the list in its layout) and the model rows
// under it, drawn from `d`; `total` is the commit count the caller knows of.
void contributors_ui(gui::Ui& ui, const Data& d);
void models_ui(gui::Ui& ui, const Data& d, std::uint64_t total);

}  // namespace zadoziv::credits
