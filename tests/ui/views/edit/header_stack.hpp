#pragma once
// A column of track headers laid out as the edit window's rows lay them out: each track
// the edit window shows, at its height, from the top of the area less the vertical
// scroll, with the rows noted in the layout record. The lanes are left empty (a line
// under each row). For the headless tests and the probe
// window until the edit window itself draws them.

#include <algorithm>

#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/edit_layout.hpp"
#include "ui/look/theme.hpp"
#include "ui/views/edit/headers.hpp"
#include "ui/views/edit/selection.hpp"
#include "ui/window.hpp"

namespace zadoziv::test {

inline void header_stack(ui::View& view, gui::Ui& ui, gui::Rect area, float scroll_y = 0) {
  const auto session = view.session();
  edit_window::EditLayout& layout = view.edit_layout();
  // The rows first, so that every header's gestures see all of them.
  layout.rows.clear();
  float y = area.min.y - scroll_y;
  for (const auto& t : session->tracks) {
    if (!edit_window::in_edit_window(*session, *t)) continue;
    const float h = t->height.points();
    layout.rows.push_back({t->id, {area.min.x, y, area.max.x, y + h}});
    y += h;
  }
  for (const auto& [id, box] : layout.rows) {
    const gui::Rect row{{box[0], box[1]}, {box[2], box[3]}};
    if (row.max.y <= area.min.y || row.min.y >= area.max.y) continue;
    const track::Track& t = *session->track(id);
    const auto& sel = session->edit.selected_tracks;
    const bool selected = std::find(sel.begin(), sel.end(), t.id) != sel.end();
    const auto bg = theme::track_backgrounds(gui::Color32::rgb(t.color[0], t.color[1], t.color[2]), selected, 0.15f);
    const gui::Rect header{row.min, {row.min.x + edit_window::kHeaderW, row.max.y}};
    ui.painter().rect_filled(header, {}, bg.header);
    ui.painter().line_segment({row.min.x, row.max.y - 0.5f}, {row.max.x, row.max.y - 0.5f},
                              {1, theme::pick(theme::entry::kDeepest)});
    edit_window::track_header(view, ui, t, header, selected, bg.header);
  }
  layout.scroll_y = scroll_y;
  layout.content_h = y + scroll_y - area.min.y;
  layout.timeline = {area.min.x + edit_window::kHeaderW, area.min.y, area.max.x, area.max.y};
}

}  // namespace zadoziv::test
