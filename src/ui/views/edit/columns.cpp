// The edit window's optional columns.

#include "ui/views/edit/columns.hpp"

#include <fmt/format.h>

#include "model/edit_state.hpp"

namespace zadoziv::edit_window {

// Picks the optional columns that the edit state's flags enable, in table order, and sums their
// widths; with no flag set the list is empty and the sum 0.
std::vector<EditColumn> edit_columns(const session::EditState& edit) {
  const bool all = edit.flag("edit_view.all");
  std::vector<EditColumn> out;
  for (const EditColumn& c : kEditColumns)
    if (all || edit.flag(fmt::format("edit_view.{}", c.key))) out.push_back(c);
  return out;
}

float columns_width(const std::vector<EditColumn>& columns) {
  float w = 0;
  for (const EditColumn& c : columns) w += c.width;
  return w;
}

// With only "io" enabled this is 136 + 64 + 94 = 294.
float min_body_width(const std::vector<EditColumn>& columns) { return kHeaderWidth + 64 + columns_width(columns); }

}  // namespace zadoziv::edit_window
