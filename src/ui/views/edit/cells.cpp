// The edit columns' cells and the "Views" popup.

#include "ui/views/edit/cells.hpp"

#include <fmt/format.h>

#include <cmath>

#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/look/meters.hpp"
#include "ui/look/theme.hpp"
#include "ui/look/widgets.hpp"
#include "ui/views/edit/headers.hpp"
#include "ui/app.hpp"
#include "ui/views/mix/common.hpp"
#include "ui/views/mix/routing.hpp"
#include "ui/views/mix/sends.hpp"
#include "ui/views/mix/slots.hpp"
#include "ui/window.hpp"

namespace zadoziv::edit_window {

namespace {

constexpr gui::Color32 kBox = gui::Color32::rgb(15, 15, 15);
constexpr gui::Color32 kField = gui::Color32::rgb(0, 0, 0);
constexpr gui::Color32 kReadout = gui::Color32::rgb(104, 220, 120);
constexpr gui::Color32 kDivider = gui::Color32::rgb(35, 35, 35);

// The kinds for which a missing input route is shown as "In 1" in the routing cell.
bool plays_input(const track::Track& t) {
  using K = track::TrackKind;
  return t.kind == K::Audio || t.kind == K::Midi || t.kind == K::Instrument || t.kind == K::Video;
}

// Draws the parts that fit, from the top down at fixed offsets; the cell's height decides which
// appear, never their size. The input selector, the output key and the readout each use their own
// band.
void io_cell(ui::View& view, gui::Ui& ui, const track::Track& t, gui::Rect c, const CellColors& col) {
  const auto s = view.session();
  const float x = c.min.x, w = c.width(), y0 = c.min.y;
  const IoParts parts = io_parts(c.height());
  const gui::Painter p = ui.painter();
  const gui::FontId bold{10, gui::FontFamily::Named, "bold"};
  if (parts.input) {
    // Only the text is replaced: the track's route stays None, and the popup below works on the
    // track itself.
    const std::string text = plays_input(t) && t.mixer.input.kind() == mixer::Route::Kind::None ? std::string("In 1")
                                                                       : mix_window::route_name(*s, t.mixer.input);
    const gui::Response r =
        header_selector(ui, {{x + 7, y0 + 4}, {x + w - 7, y0 + 19}}, gui::Id::make("in").with_value(t.id.value), text,
                        col.text, true);
    ui.hover_text(r, "Input");
    // The last argument picks the side: true for the input here, false for the output further
    // down.
    mix_window::route_popup(view, ui, r, t.id.value, true);
  }
  if (parts.output) {
    // One key is drawn but two areas answer: the left one opens the output popup, and the 11
    // points at the right lead to the Mix window. They meet at x + w - 18 without overlapping, so
    // a click reaches one of them.
    const gui::Rect sel{{x + 7, y0 + 21}, {x + w - 18, y0 + 38}};
    const gui::Rect fader{{x + w - 18, y0 + 21}, {x + w - 7, y0 + 38}};
    const gui::Response rs = ui.interact(sel, gui::Id::make("out").with_value(t.id.value), gui::Sense::clicking());
    const gui::Response rf = ui.interact(fader, gui::Id::make("out_fader").with_value(t.id.value), gui::Sense::clicking());
    // The key lights up as a whole when either half is hovered. It is painted after both
    // interactions because it needs their result.
    widgets::raised_key(p, {{x + 7, y0 + 21}, {x + w - 7, y0 + 38}}, col.key_top, col.key_bottom,
                        rs.hovered || rf.hovered);
    widgets::groove(p, y0 + 22, y0 + 37, col.key_top, x + w - 18.5f);
    // The clip keeps a long route name from running over the groove and the fader sign.
    p.with_clip_rect(sel).text(sel.center(), {gui::Align::Center, gui::Align::Center},
                               mix_window::route_name(*s, t.mixer.output), bold, col.text);
    // The fader sign: a stem 10 points high with a cap 5 wide and 2.5 high, set 1.5 above its
    // middle.
    const float cx = x + w - 12, cy = y0 + 29.5f;
    p.line_segment({cx, cy - 5}, {cx, cy + 5}, {1, col.text});
    p.rect_filled({{cx - 2.5f, cy - 1.5f - 1.25f}, {cx + 2.5f, cy - 1.5f + 1.25f}}, gui::Rounding::same(1), col.text);
    ui.hover_text(rs, "Output");
    ui.hover_text(rf, "Show in the Mix window");
    mix_window::route_popup(view, ui, rs, t.id.value, false);
    // The selection is replaced by this track alone before the Mix window is asked for.
    if (rf.clicked) {
      const std::vector<std::uint64_t> ids{t.id.value};
      (void)view.run("edit.select", json::Box{{"tracks", ids}});
      (void)view.run("window.mix", json::Box{});
    }
  }
  if (parts.readout) {
    const gui::Rect box{{x + 8, y0 + 45}, {x + w - 8, y0 + 75}};
    p.rect_filled(box, gui::Rounding::same(2), kBox);
    p.rect_filled(box.shrink(1.5f), gui::Rounding::same(2), kField);
    // Only the first pan knob is shown, even on a track with more; without one the readout gets
    // "-".
    const std::optional<float> pan = t.mixer.pan.empty() ? std::nullopt : std::optional<float>(t.mixer.pan[0]);
    p.text({x + 15, y0 + 52.5f}, {gui::Align::Min, gui::Align::Center}, "vol", bold, kReadout);
    p.text({x + w - 14.5f, y0 + 52.5f}, {gui::Align::Max, gui::Align::Center}, volume_text(t.mixer.volume_db), bold,
           kReadout);
    p.line_segment({x + 15, y0 + 59.5f}, {x + w - 14, y0 + 59.5f}, {1, kDivider});
    p.text({x + 15, y0 + 67}, {gui::Align::Min, gui::Align::Center}, "pan", bold, kReadout);
    p.text({x + w - 14.5f, y0 + 67}, {gui::Align::Max, gui::Align::Center}, pan_text(pan), bold, kReadout);
  }
}

}  // namespace

std::size_t slot_rows(float h) {
  // Written as a negated test so that NaN, which fails every comparison, also gives no rows.
  if (!(h >= 16)) return 0;
  // The first row needs 16 points and each further one 18: a height of 51 gives floor(35/18) + 1 =
  // 2, and 52 gives 3.
  const double n = std::floor((static_cast<double>(h) - 16.0) / 18.0) + 1.0;
  // Converting a double too large for the integer type is undefined, so a huge or infinite height
  // is capped before the cast.
  return n >= 1e18 ? static_cast<std::size_t>(1e18) : static_cast<std::size_t>(n);
}

// Each threshold is one point more than the part's bottom edge in io_cell: the input ends at 19,
// the output at 38 and the readout at 75. Moving a part there means changing its number here.
IoParts io_parts(float h) { return {h >= 20, h >= 39, h >= 76}; }

std::string volume_text(float db) {
  if (db <= -143.9f) return "-inf";
  return fmt::format("{:.1f}", db);
}

std::string pan_text(std::optional<float> pan) {
  if (!pan) return "-";
  // Rounded to a whole percent before the sign is looked at, so a pan of -0.004 reads "0" and not
  // "<0". -0.37 gives "<37" and 0.5 gives "50>".
  const long n = std::lround(*pan * 100.0f);
  if (n == 0) return "0";
  return n < 0 ? fmt::format("<{}", -n) : fmt::format("{}>", n);
}

SlotBoxes slot_boxes(float x, float w, float y0, std::size_t rows) {
  SlotBoxes out;
  if (rows >= 3) {
    // A cell covers five slots, so a taller row leaves the space below the fifth box empty.
    for (std::size_t i = 0; i < std::min<std::size_t>(rows, 5); ++i) {
      const float fi = static_cast<float>(i);
      // Boxes are 15 high at a pitch of 18, the same pitch slot_rows counts with: the third ends
      // at y0 + 52, just the height at which a third row is granted.
      out.slots.push_back({{x + 4, y0 + 1 + 18 * fi}, {x + w - 4, y0 + 16 + 18 * fi}});
    }
  } else if (rows >= 1) {
    for (int i = 0; i < 5; ++i) {
      // Box width and pitch are fixed here, so w plays no part: the fifth box ends at x + 70
      // however wide the column is.
      const float xi = x + 4 + 14.0f * static_cast<float>(i);
      out.slots.push_back({{xi, y0 + 1}, {xi + 10, y0 + 16}});
      if (rows == 2) out.placeholders.push_back({{xi, y0 + 19}, {xi + 10, y0 + 34}});
    }
  }
  return out;
}

const CellColors& cell_colors(bool light) {
  // Built once and returned by reference, so each cell drawn costs no copy and the caller may hold
  // on to the result.
  static const CellColors kLight{gui::Color32::rgb(212, 214, 218), gui::Color32::rgb(100, 103, 109),
                                 gui::Color32::rgb(24, 25, 28),    gui::Color32::rgb(244, 245, 247),
                                 gui::Color32::rgb(214, 216, 220), gui::Color32::rgb(198, 200, 205)};
  static const CellColors kDark{gui::Color32::rgb(43, 43, 43),   gui::Color32::rgb(14, 14, 14),
                                gui::Color32::rgb(214, 214, 214), gui::Color32::rgb(92, 92, 92),
                                gui::Color32::rgb(75, 75, 75),    gui::Color32::rgb(39, 39, 39)};
  return light ? kLight : kDark;
}

void column_cell(ui::View& view, gui::Ui& ui, const EditColumn& column, const track::Track& t, gui::Rect c,
                 gui::Color32 header_color) {
  const CellColors& col = cell_colors(theme::LIGHT_THEME);
  const gui::Painter p = ui.painter();
  // Comments take the track's header colour and their own layout, so they are finished before the
  // common background is painted.
  if (column.key == "comments") {
    p.rect_filled(c, {}, header_color);
    p.line_segment({c.min.x + 0.5f, c.min.y}, {c.min.x + 0.5f, c.max.y}, {1, col.separator});
    ui.child(gui::Id::make("edit_column").with(column.key).with_value(t.id.value), c.shrink(3), [&](gui::Ui& cu) {
      // The field edits a copy made anew each frame; a change reaches the track only through the
      // commit below, and without it the next frame would show the old text again.
      std::string text = t.comments;
      const gui::Response r = cu.text_edit_multiline(text, cu.id().with("comments"), {c.width() - 6, c.height() - 6});
      if (r.changed) mix_window::commit_comments(view.app().engine, t.id, text);
    });
    return;
  }
  p.rect_filled(c, {}, col.background);
  // The id joins the column's key and the track's id, so the same column in two rows, or two
  // columns in one row, do not share widget state.
  ui.child(gui::Id::make("edit_column").with(column.key).with_value(t.id.value), c, [&](gui::Ui& cu) {
    if (column.key == "io") return io_cell(view, cu, t, c, col);
    const std::size_t n = slot_rows(c.height());
    if (column.key == "instruments") {
      // The column still has its background on tracks of other kinds, but no slot.
      if (n >= 1 && t.kind == track::TrackKind::Instrument)
        mix_window::instrument_slot(view, cu, t, {{c.min.x + 4, c.min.y + 1}, {c.max.x - 4, c.min.y + 16}});
      return;
    }
    // A key ending in "ae" starts at slot 0 and any other at slot 5, so box 2 of the second group
    // is slot 7. A new column key that reaches this line and does not begin with "inserts" is
    // drawn as sends.
    const std::size_t first = column.key.ends_with("ae") ? 0 : 5;
    const bool inserts = column.key.starts_with("inserts");
    const SlotBoxes boxes = slot_boxes(c.min.x, c.width(), c.min.y, n);
    for (std::size_t i = 0; i < boxes.slots.size(); ++i) {
      if (inserts) mix_window::insert_slot(view, cu, t, first + i, boxes.slots[i]);
      else mix_window::send_slot(view, cu, t, first + i, boxes.slots[i]);
    }
    // Painted only, with no interaction: in a two-row cell the slots answer in the upper row
    // alone.
    for (const gui::Rect& r : boxes.placeholders) cu.painter().rect_filled(r, gui::Rounding::same(2), col.placeholder);
  });
}

void views_popup(ui::View& view, gui::Ui& ui) {
  const auto s = view.session();
  // Taken from the session on each draw, so the marks follow what the commands did and the popup
  // keeps no state of its own.
  const auto shown = edit_columns(s->edit);
  for (const EditColumn& c : kEditColumns) {
    const bool on = std::ranges::find(shown, c) != shown.end();
    // The command's name is built from the column's key, "io" giving "view.edit_io", so renaming a
    // key also changes the command that is run.
    if (ui.selectable(on, c.label).clicked) {
      (void)view.run(fmt::format("view.edit_{}", c.key), json::Box{});
      ui.close_menu();
    }
  }
  ui.separator();
  if (ui.menu_item("All").clicked) {
    (void)view.run("view.edit_all", json::Box{});
    ui.close_menu();
  }
  if (ui.menu_item("Minimal").clicked) {
    (void)view.run("view.edit_minimal", json::Box{});
    ui.close_menu();
  }
}

}  // namespace zadoziv::edit_window
