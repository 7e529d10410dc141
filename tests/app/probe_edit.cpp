// The probe window's edit page.

#include "probe_edit.hpp"

#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/look/theme.hpp"
#include "ui/views/edit/frame_panels.hpp"
#include "ui/views/edit/header_stack.hpp"
#include "ui/views/edit/rulers.hpp"
#include "ui/window.hpp"

namespace zadoziv::probe {

// Cuts the panel into bands from the top: overview, rulers, rows, then two 22-point strips. Each
// band starts where the one above ends, so a changed overview or ruler height moves and shrinks
// the rows. Note that w is the right edge's x coordinate, not a width.
void draw_edit(ui::View& view, gui::Ui& ui) {
  const gui::Rect all = ui.max_rect();
  const float w = all.max.x, top = all.min.y, bottom = all.max.y;
  const auto session = view.session();
  // One list of ids sets the height of the ruler band and is then drawn into it; two different
  // lists would let the rulers and their band disagree.
  const std::vector<std::string> ids = edit_window::ruler_ids(session->edit);
  const gui::Rect universe{{all.min.x, top}, {w, top + edit_window::kUniverseHeight}};
  const gui::Rect rulers{{all.min.x, universe.max.y}, {w, universe.max.y + edit_window::rulers_height(ids)}};
  const gui::Rect rows{{all.min.x, rulers.max.y}, {w, bottom - 44}};
  // The rows first: they write the layout record the overview reads.
  ui.child(gui::Id::make("rows"), rows, [&](gui::Ui& r) { test::header_stack(view, r, rows); });
  edit_window::universe_panel(view, ui, universe);
  edit_window::draw_rulers(view, ui, rulers, rulers.min.x + edit_window::kHeaderW, w, ids);
  ui.painter().rect_filled({{all.min.x, bottom - 44}, {w, bottom}}, {}, theme::pick(theme::entry::kPanel));
  edit_window::dock_tab_bar(view, ui, {{all.min.x, bottom - 44}, {w, bottom - 22}});
  edit_window::status_bar(view, ui, {{all.min.x, bottom - 22}, {w, bottom}});
}

}  // namespace zadoziv::probe
