/*
 * Makes rows for a full command table, whether or not a step brings its own. stand_in takes a
 * step's own rows and fills in missing handlers, or calls generated, which builds rows from the
 * step's shape. There the ids are placed first, and then flags and checks are handed out from
 * counts that run down row by row, so a shape's counts must cover its number of rows. full_table
 * passes stand_in to the assembly and keeps the result.
 */
#include "support/cmd_standin.hpp"

#include "base/enum_table.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <string>

namespace zadoziv::testing {

namespace {

// Each N gives a separate function with its own reason text, so generated rows can have checks
// that differ from one another.
template <int N>
cmd::Reason own_check(const Engine&) {
  return fmt::format("stand-in check {}", N);
}
// Indexed with at(), so a ninth check over all generated steps throws; a table needing more must
// extend this list.
constexpr std::array<cmd::Reason (*)(const Engine&), 8> kOwnChecks = {
    &own_check<0>, &own_check<1>, &own_check<2>, &own_check<3>,
    &own_check<4>, &own_check<5>, &own_check<6>, &own_check<7>,
};

cmd::Result answer_empty(Engine&, const json::Value&) { return json::Value::object(); }

// The ids the generated rows take; kept for the life of the process, as row texts are.
std::string_view keep(std::string text) {
  // Held through pointers so that the strings stay put when the vector grows. A short string may
  // store its text inside the object, and moving it would leave earlier views dangling.
  static std::vector<std::unique_ptr<std::string>> texts;
  texts.push_back(std::make_unique<std::string>(std::move(text)));
  return *texts.back();
}

// The first own check a step's generated rows use: one past those of the steps before.
std::size_t own_check_base(const cmd::AssemblyStep& step) {
  std::size_t n = 0;
  // If two earlier generated steps have 2 and 1 checks of their own, this step starts at index 3.
  for (const auto& s : cmd::assembly())
    if (s.number < step.number && !s.rows) n += s.shape.checks[static_cast<std::size_t>(cmd::CheckKind::Own)];
  return n;
}

std::vector<cmd::CommandSpec> generated(const cmd::AssemblyStep& step) {
  const cmd::StepShape& shape = step.shape;
  std::vector<std::string_view> ids(shape.rows);
  // Needs a shape of at least one row, as front and back of an empty vector are undefined.
  ids.front() = shape.first;
  ids.back() = shape.last;
  // Slot 0 is taken by the first id. With five rows and one unflagged id from the middle, that id
  // gets slot 1, slots 2 and 3 get made-up ids, and slot 4 keeps the last.
  std::size_t free = 1;
  for (std::string_view u : shape.unflagged) {
    if (u == shape.first || u == shape.last) continue;
    ids[free++] = u;
  }
  for (std::size_t i = free; i + 1 < ids.size(); ++i) ids[i] = keep(fmt::format("standin.{}.{}", step.number, i));

  // Flags: the rows without flags by id, the other combinations in order over the rest.
  std::array<std::uint16_t, cmd::kFlagKindCount> flags = shape.flags;
  // The count for None includes the rows named in unflagged, which get None by id below. With a
  // count of 3 and two named rows, one is left to hand out.
  flags[static_cast<std::size_t>(cmd::FlagKind::None)] -= static_cast<std::uint16_t>(shape.unflagged.size());
  std::array<std::uint16_t, cmd::kCheckKindCount> checks = shape.checks;
  std::size_t own = own_check_base(step);

  std::vector<cmd::CommandSpec> out(shape.rows);
  for (std::size_t i = 0; i < out.size(); ++i) {
    cmd::CommandSpec& row = out[i];
    row.id = ids[i];
    row.label = keep(fmt::format("Stand-in {}", ids[i]));
    row.params = "{}";
    row.run = answer_empty;
    auto kind = cmd::FlagKind::None;
    if (std::find(shape.unflagged.begin(), shape.unflagged.end(), ids[i]) == shape.unflagged.end()) {
      // Takes the lowest kind with any left: counts of 2, 0 and 1 give kinds 0, 0 and 2.
      const auto k = std::find_if(flags.begin(), flags.end(), [](auto n) { return n > 0; });
      kind = static_cast<cmd::FlagKind>(k - flags.begin());
      --*k;
    }
    row.log = kind == cmd::FlagKind::JournalOnly || kind == cmd::FlagKind::JournalUndo;
    row.undo = kind == cmd::FlagKind::JournalUndo;
    row.view = kind == cmd::FlagKind::ViewOnly;
    // Handed out in the same way, but to every row, including the unflagged ones.
    const auto c = std::find_if(checks.begin(), checks.end(), [](auto n) { return n > 0; });
    --*c;
    const auto check = static_cast<cmd::CheckKind>(c - checks.begin());
    row.available =
        check == cmd::CheckKind::Own ? kOwnChecks.at(own++) : enum_table::by_value(cmd::kCheckKinds, check)->check;
  }
  return out;
}

}  // namespace

std::vector<cmd::CommandSpec> stand_in(const cmd::AssemblyStep& step) {
  if (!step.rows) return generated(step);
  std::vector<cmd::CommandSpec> rows = step.rows();
  for (auto& row : rows)
    if (!row.run) row.run = answer_empty;
  return rows;
}

cmd::CommandTable full_table() {
  // Assembled on the first call and kept for the rest of the process.
  static const std::vector<cmd::CommandSpec> table = cmd::assemble(stand_in);
  return table;
}

}  // namespace zadoziv::testing
