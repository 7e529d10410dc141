// The MIDI Event List: the target clip's notes as a striped table, read afresh from the
// session every frame; velocity edits and removals go through commands.

#include "ui/views/midi/event_list.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "gui/context.hpp"
#include "ui/app.hpp"
#include "ui/views/midi/note_name.hpp"
#include "ui/views/midi/window_target.hpp"

namespace zadoziv::windows {

namespace {

constexpr gui::FontId kMono11{11.0f, gui::FontFamily::Monospace, {}};
constexpr gui::FontId kStrong{14.0f, gui::FontFamily::Named, "bold"};

// A small "✕" button under an id of its own (every row has one; the toolkit's small
// button names itself by its text alone).
bool remove_button(gui::Ui& ui, gui::Id id) {
  const auto& visuals = ui.ctx().style().visuals;
  const float h = ui.ctx().row_height({});
  const gui::Response r = ui.allocate({h + 4, h}, gui::Sense::clicking(), id);
  const auto& look = r.hovered ? (ui.ctx().pointer_down(gui::PointerButton::Primary) ? visuals.active : visuals.hovered)
                               : visuals.inactive;
  const auto p = ui.painter();
  p.rect(r.rect, look.rounding, look.weak_bg_fill, look.bg_stroke);
  p.text(r.rect.center(), {gui::Align::Center, gui::Align::Center}, "✕", {}, look.fg_stroke.color);
  return r.clicked;
}

}  // namespace

EventList event_rows(const session::Session& s) {
  EventList out;
  const auto target = midi_windows::target(s);
  if (!target) return out;
  out.clip = target->id.value;
  const auto* seq = target->notes;
  if (!seq) return out;
  out.rows.reserve(seq->notes.size());
  for (const auto& n : seq->notes) out.rows.push_back({n.start, midi_editor::note_name(n.pitch), n.velocity, n.length});
  return out;
}

std::string velocity_edit_key(std::uint64_t clip, std::size_t index) { return fmt::format("evl:{}:{}", clip, index); }

void event_list(SoundApp& app, gui::Ui& ui) {
  const auto session = app.engine.snapshot();
  const EventList list = event_rows(*session);
  if (!list.clip) {
    ui.label("Select a MIDI clip.");
    return;
  }
  const std::uint64_t clip = *list.clip;
  std::optional<std::size_t> removed;
  // Every row takes its place in the table; the widgets of a row are made only while the
  // row is in view (a long clip has tens of thousands), the rows out of view holding
  // their height alone, so the table scrolls as if all were there.
  const float row_h = ui.ctx().row_height({}) + 2 * ui.ctx().style().spacing.button_padding.y;
  ui.scroll_area(gui::Id::make("evl_scroll"), ui.available_size().y, [&](gui::Ui& area) {
    const gui::Rect seen = area.clip_rect();
    const gui::Id table = gui::Id::make("evl");  // a row's widgets are known by the table's id and the row
    area.grid_fitted(table, 5, true, [&](gui::Ui& g) {
      for (const char* head : {"Start (ticks)", "Note", "Vel", "Length", ""}) g.text(head, kStrong);
      g.end_row();
      for (std::size_t i = 0; i < list.rows.size(); ++i) {
        const float y = g.cursor().y;
        if (y + row_h < seen.min.y || y > seen.max.y) {
          g.allocate_space({1, row_h});
          g.end_row();
          continue;
        }
        const EventRow& row = list.rows[i];
        g.text(fmt::format("{}", row.start), kMono11);
        g.label(row.name);
        double v = row.velocity;
        if (g.drag_value(v, table.with("vel", i), 0.25, 1, 127, "%.0f", 48).changed) {
          const auto value = static_cast<int>(std::lround(v));
          // One drag is one undo step: the velocity of every frame in which it changed,
          // folded into the step of the first (a long drag must not push earlier edits
          // out of the history).
          if (value != row.velocity)
            (void)app.engine.execute_merged("midi.note_edit",
                                            json::Box{{"clip", clip}, {"index", i}, {"velocity", value}},
                                            velocity_edit_key(clip, i));
        }
        g.label(fmt::format("{}", row.length));
        if (remove_button(g, table.with("remove", i))) removed = i;
        g.end_row();
      }
    });
  });
  if (removed) (void)app.run("midi.note_delete", json::Box{{"clip", clip}, {"indices", std::vector<std::uint64_t>{*removed}}});
}

}  // namespace zadoziv::windows
