// The Spot dialog's fields.

#include "ui/views/edit/spot_fields.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/numeric.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/look/theme.hpp"
#include "ui/spot.hpp"

namespace zadoziv::spot {

namespace {

// Bounds a typed position on both sides: a parsed value beyond plus or minus 1,099,511,627,776
// leaves the record as it was.
constexpr std::int64_t kLimit = std::int64_t{1} << 40;
// What a drop-down adds to its text: the frame's padding on both sides and the arrow.
constexpr float kComboChrome = 40;

// Text of size 13 in a grid cell.
void text13(gui::Ui& ui, std::string_view text) {
  const gui::FontId font{13, gui::FontFamily::Proportional};
  const float w = ui.ctx().text_width(text, font);
  const gui::Rect r = ui.allocate_space({w, ui.ctx().row_height(font)});
  ui.painter().text({r.min.x, r.center().y}, {gui::Align::Min, gui::Align::Center}, text, font,
                    theme::pick(theme::entry::kText));
}

}  // namespace

void select_all(gui::Ui& ui, gui::Id field, std::string_view) { ui.ctx().select_all_text(field); }

// Works on the record itself, row after row: a change made in one row shows at once in the rows
// below it and in the duration, and in the rows above it on the next call.
void fields(gui::Ui& ui, const session::Session& s, Spot& spot) {
  // Built on the first call and kept. The chosen format's numeric value is the index into this
  // list, so time_formats() must list the formats in the order of the enum.
  static const std::vector<std::string> kLabels = [] {
    std::vector<std::string> v;
    for (const auto& f : format::time_formats()) v.emplace_back(f.label);
    return v;
  }();
  const gui::Id grid = ui.id().with("spot_grid");
  // As wide as the longest format with the drop-down's arrow beside it.
  float widest = 0;
  for (const std::string& l : kLabels) widest = std::max(widest, ui.ctx().text_width(l, {}));
  const float scale_width = widest + kComboChrome;
  ui.grid_spaced(grid, 2, {10, 6}, [&](gui::Ui& cells) {
    cells.label("Time Scale");
    const std::size_t chosen = static_cast<std::size_t>(spot.time_format);
    std::optional<std::size_t> picked;
    cells.combo_text(grid.with("spot_scale"), kLabels[chosen], chosen, kLabels, scale_width, picked);
    // Stays empty unless something was chosen; the range check comes before the cast so that no
    // index outside the enum is stored.
    if (picked && *picked < format::kTimeFormatCount) spot.time_format = static_cast<format::TimeFormat>(*picked);
    cells.end_row();

    const bool trim = spot.kind == SpotKind::SpotTrim;
    // A trim whose second holds something other than a bool counts as a trim of the end.
    const bool trim_start = trim && std::get_if<bool>(&spot.second) && *std::get_if<bool>(&spot.second);
    struct Row {
      std::string_view label;
      std::size_t index;  // the text buffer and the field id
    };
    const std::array<Row, 3> rows{{{"Start", 0}, {"Sync Point", 1}, {"End", 2}}};
    bool first_editable = true;
    for (const Row& row : rows) {
      if (trim && row.index == 1) continue;
      // With position 1000, sync_offset 200 and length 500 the rows show 1000, 1200 and 1500.
      const std::int64_t value = row.index == 0   ? spot.position
                                 : row.index == 1 ? num::sat_add(spot.position, spot.sync_offset)
                                                  : num::sat_add(spot.position, spot.length);
      cells.label(row.label);
      // For a trim this holds for Start when the start is trimmed and for End when the end is; the
      // other edge is drawn as plain text.
      const bool editable = !trim || (row.index == 0) == trim_start;
      if (!editable) {
        text13(cells, s.format_position(value, spot.time_format));
        cells.end_row();
        continue;
      }
      const gui::Id id = grid.with("field", row.index);
      std::string& text = spot.texts[row.index];
      // The focused field keeps what is being typed; rewriting it here would replace half-typed
      // text. A rejected entry gives way to the record's value once the focus leaves.
      if (cells.ctx().focused() != id) text = s.format_position(value, spot.time_format);
      if (cells.text_edit(text, id, 150).changed) {
        if (auto v = s.parse_position(text, spot.time_format); v && *v >= -kLimit && *v <= kLimit) {
          if (trim && trim_start) {
            // The length comes first because it needs the old position: from 1000 and 500, typing
            // 1200 gives length 300 and the end stays at 1500.
            spot.length = num::sat_sub(num::sat_add(spot.position, spot.length), *v);
            spot.position = *v;
          } else if (trim) {
            spot.length = num::sat_sub(*v, spot.position);
          } else if (row.index == 0) {
            spot.position = *v;
          } else if (row.index == 1) {
            // Moves the whole so that the sync point lands on the typed value: with offset 200,
            // typing 1300 gives position 1100.
            spot.position = num::sat_sub(*v, spot.sync_offset);
          } else {
            // Outside a trim, End moves the position and keeps the length: with length 500, typing
            // 2000 gives 1500.
            spot.position = num::sat_sub(*v, spot.length);
          }
        }
      }
      if (first_editable && spot.focus_first) {
        // Cleared at once, so the focus is requested a single time and the user can then move to
        // another field.
        spot.focus_first = false;
        cells.ctx().request_focus(id);
        select_all(cells, id, text);
      }
      first_editable = false;
      cells.end_row();
    }

    cells.label("Duration");
    text13(cells, format::format_length(spot.position, spot.length, spot.time_format, s.sample_rate.hz, s.tempo,
                                        s.frame_rate));
    cells.end_row();

    if (spot.original_time_stamp) {
      cells.label("Original Time Stamp");
      // The stamp and the button side by side in one cell (a row of its own inside it).
      const std::string stamp = s.format_position(*spot.original_time_stamp, format::TimeFormat::Timecode);
      const gui::FontId font{13, gui::FontFamily::Proportional};
      const float w = cells.ctx().text_width(stamp, font) + 8 + cells.ctx().text_width("Use", {}) + 16;
      const gui::Rect cell = cells.allocate_space({w, cells.ctx().row_height({}) + 6});
      cells.child(grid.with("stamp"), cell, [&](gui::Ui& inside) {
        inside.horizontal([&](gui::Ui& row) {
          text13(row, stamp);
          const gui::Response use = row.button("Use");
          row.tooltip(use, "Spot to where it was recorded");
          // The fields above were drawn already and show the new position on the next call.
          if (use.clicked) spot.position = *spot.original_time_stamp;
        });
      });
      cells.end_row();
    }
  });
}

}  // namespace zadoziv::spot
