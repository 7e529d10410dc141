// The docked list panels' drawing: Tracks and Groups, the Clip List, Memory Locations and
// the Undo History.

#include "ui/views/windows/list_panels.hpp"

#include <algorithm>
#include <memory>

#include "engine/engine.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/app.hpp"
#include "ui/dialogs.hpp"
#include "ui/look/theme.hpp"
#include "ui/look/widgets.hpp"
#include "ui/views/edit/insertion.hpp"
#include "ui/views/edit/selection.hpp"
#include "ui/views/windows/panels.hpp"
#include "ui/window.hpp"

namespace zadoziv::panels {

namespace {

using gui::Color32;
using gui::Rect;
using gui::Vec2;

// Draws four list panels inside a Ui they are given and turns clicks, drags and menu choices into
// named commands or dialogs. Each body reads the session or the engine's history, has row data
// prepared by helpers such as track_rows() and clip_rows(), and draws the rows. The track, group
// and clip lists share a painted gutter on the right, whose scroll indicators are drawn after the
// lists have reported their scroll state. Text being typed and the clip list's cache live in the
// context's data between frames. install_bodies() plugs the bodies into the seams.
constexpr gui::FontId kRowFont{11.5f, gui::FontFamily::Proportional, {}};
constexpr gui::FontId kLetterFont{10, gui::FontFamily::Named, "bold"};
constexpr gui::FontId kItalic{14, gui::FontFamily::Named, "italic"};

Rect centred(Vec2 centre, Vec2 size) { return Rect::from_min_size(centre - size * 0.5f, size); }

// The gutter strip along the right edge of `all`, painted; the rest of `all` is returned.
Rect paint_gutter(gui::Ui& ui, Rect all, const ListColours& c, Rect& gutter) {
  // Handed back through the reference parameter, because draw_gutter() needs it once the lists are
  // laid out.
  gutter = Rect{{all.max.x - kGutterWidth, all.min.y}, all.max};
  const gui::Painter p = ui.painter();
  p.rect_filled(gutter, gui::Rounding{}, gutter_fill(c.panel, c.muted));
  const gui::Stroke edge{1, c.edge};
  // The half point puts the middle of the 1-point line inside the gutter, so it covers exactly the
  // gutter's first point.
  p.line_segment({gutter.min.x + 0.5f, gutter.min.y}, {gutter.min.x + 0.5f, gutter.max.y}, edge);
  p.line_segment({gutter.max.x - 0.5f, gutter.min.y}, {gutter.max.x - 0.5f, gutter.max.y}, edge);
  return Rect{all.min, {gutter.min.x, all.max.y}};
}

// A bare scroll list; its gutter indicator is drawn beside it once the child area that
// holds the lists is done (the strip lies outside that area).
struct GutterList {
  // The list's own scroll id; its value goes to gutter_scroll() along with the state, tying the
  // indicator to this list.
  gui::Id id;
  gui::ScrollState state;
};
GutterList gutter_list(gui::Ui& ui, gui::Id id, float height, std::size_t rows,
                       const std::function<void(gui::Ui&, std::size_t, std::size_t)>& fn) {
  // The callback gets a range from first up to, but not including, end, and draws just those rows.
  // All rows must therefore be kRowHeight high.
  return {id, ui.scroll_rows_bare(id, height, kRowHeight, rows, fn)};
}
void draw_gutter(gui::Ui& ui, Rect gutter, const GutterList& l) {
  const gui::ScrollState& st = l.state;
  // Across, the strip is the gutter; down, it is the list's own inner area. That is how two lists,
  // one above the other, share a gutter without their indicators meeting.
  const Rect strip{{gutter.min.x, st.inner.min.y}, {gutter.max.x, st.inner.max.y}};
  gutter_scroll(ui, strip, ScrollInfo{l.id.value(), st.offset.y, st.content.y, st.inner});
}

// --- Tracks and groups

void track_row(ui::View& view, gui::Ui& ui, const session::Session& s, const TrackRow& row, const ListColours& c) {
  // Made from the track's id and not its place, so a row stays the same widget when the order
  // changes.
  const gui::Id rid = gui::Id::make("track_row").with_value(row.id);
  const gui::Response r = ui.allocate({ui.available_size().x, kRowHeight}, gui::Sense::click_and_drag(), rid);
  // The visibility dot's click area is laid over this row further down, and both have to take
  // part.
  ui.allow_overlap();
  const Rect rect = r.rect;
  const gui::Painter p = ui.painter();
  if (row.selected) p.rect_filled(rect, gui::Rounding{}, c.selection);
  const Vec2 dot{rect.min.x + 10, rect.center().y};
  p.circle(dot, 3.5f, row.visible ? c.indicator : Color32::transparent(), gui::Stroke{1, c.muted});
  p.rect_filled(Rect::from_min_size({rect.min.x + 20, rect.min.y + 3}, {4, 11}), gui::Rounding{}, row.colour);
  p.text({rect.min.x + 30, rect.center().y}, {gui::Align::Min, gui::Align::Center}, row.name, kRowFont,
         row.visible ? c.text : c.muted);
  // The target is 14 points square around a dot 7 points across, which makes it easier to hit.
  const gui::Response vis = ui.interact(centred(dot, {14, 14}), gui::Id::make("vis").with_value(row.id),
                                        gui::Sense::clicking());
  // Sends the present visibility as the new hidden state, which flips it: a visible track is sent
  // hidden = true.
  if (vis.clicked)
    (void)view.run("track.hide", json::Box{{"tracks", std::vector<std::uint64_t>{row.id}}, {"hidden", row.visible}});
  // The selection is worked out here from the present one, the full track order and the modifier
  // keys, and is then sent whole.
  if (r.clicked) {
    std::vector<ids::TrackId> order;
    order.reserve(s.tracks.size());
    for (const auto& t : s.tracks) order.push_back(t->id);
    const auto next = list_selection(s.edit.selected_tracks, order, ids::TrackId{row.id}, ui.ctx().modifiers());
    std::vector<std::uint64_t> ids;
    for (ids::TrackId t : next) ids.push_back(t.value);
    (void)view.run("edit.select", json::Box{{"tracks", ids}});
  }
  // From here on it is about reordering, both while the drag lasts and on the frame that ends it.
  if (!(r.dragged || r.drag_stopped)) return;
  const auto pointer = ui.ctx().pointer_pos();
  // The place is looked up by id in this session; a track no longer in it, or a missing pointer,
  // ends the drag's handling for this frame.
  const auto now = s.track_index(ids::TrackId{row.id});
  if (!pointer || !now) return;
  const std::size_t i = *now;
  const float spacing = ui.ctx().style().spacing.item_spacing.y;
  // The distance from one row's top to the next, spacing included. Row height alone would drift
  // further from the real rows the longer the drag.
  const float pitch = kRowHeight + spacing;
  const std::size_t slot = drop_slot(i, s.tracks.size(), pointer->y, rect.center().y, pitch);
  // The insertion line shows during the drag only; the release frame goes straight to the move.
  if (r.dragged && !r.drag_stopped) {
    ui.ctx().set_cursor(gui::CursorIcon::Grabbing);
    const float y = drop_line_y(rect.min.y, pitch, slot, i, spacing);
    // Painted on a layer of its own rather than with the row, since the line usually lies outside
    // the dragged row, but clipped to the list so that it does not run over the other panels.
    const gui::Painter top = ui.ctx().layer_painter("track_list_reorder").with_clip_rect(ui.clip_rect());
    top.line_segment({rect.min.x, y}, {rect.max.x, y}, gui::Stroke{2, c.accent});
  }
  // The track moves once, on release. drop_index() may give nothing, and then no command is run.
  if (r.drag_stopped)
    if (const auto to = drop_index(i, slot))
      (void)view.run("track.move", json::Box{{"track", row.id}, {"to", static_cast<std::uint64_t>(*to)}});
}

void group_list(ui::View& view, gui::Ui& ui, const session::Session& s, const std::vector<GroupRow>& groups,
                const ListColours& c, std::size_t first, std::size_t end) {
  // Row 0 is the fixed <ALL> entry, so row k stands for groups[k - 1] and the caller asks for one
  // row more than there are groups.
  for (std::size_t k = first; k < end; ++k) {
    const Rect rect = ui.allocate_space({ui.available_size().x, kRowHeight});
    const gui::Painter p = ui.painter();
    if (k == 0) {
      p.text({rect.min.x + 30, rect.center().y}, {gui::Align::Min, gui::Align::Center}, "<ALL>", kRowFont, c.text);
      const gui::Response all = ui.interact(rect, gui::Id::make("group_all"), gui::Sense::clicking());
      if (all.double_clicked) (void)view.run("edit.select_all", json::Box{});
      ui.context_menu(all, [&](gui::Ui& menu) {
        if (menu.button("New Group\u2026").clicked) {
          (void)view.dialogs().open_for_command(view.app().engine, "track.group");
          menu.close_menu();
        }
      });
      continue;
    }
    const GroupRow& g = groups[k - 1];
    // Only an active group has its swatch filled. The swatch runs from 4 to 18 points, so the
    // letter centred at 11 sits in its middle.
    if (g.active) p.rect_filled(Rect::from_min_size({rect.min.x + 4, rect.min.y + 2}, {14, 13}), gui::Rounding::same(1), g.colour);
    p.text({rect.min.x + 11, rect.center().y}, {gui::Align::Center, gui::Align::Center}, g.letter, kLetterFont,
           g.active ? c.on_swatch : c.muted);
    p.text({rect.min.x + 30, rect.center().y}, {gui::Align::Min, gui::Align::Center}, g.name, kRowFont, c.text);
    const gui::Response r = ui.interact(rect, gui::Id::make("group_row").with_value(g.id), gui::Sense::clicking());
    // Shared by the double click and the menu entry, so that both select the same tracks.
    auto select = [&] {
      (void)view.run("edit.select", json::Box{{"tracks", group_members(s, g.id)}, {"exact", true}});
    };
    if (r.clicked) (void)view.run("track.group_toggle", json::Box{{"group", g.id}});
    if (r.double_clicked) select();
    ui.context_menu(r, [&](gui::Ui& menu) {
      if (menu.button("Select Tracks in Group").clicked) {
        select();
        menu.close_menu();
      }
      // The label tells what the toggle will do, while the command is the same in both cases.
      if (menu.button(g.active ? "Disable" : "Enable").clicked) {
        (void)view.run("track.group_toggle", json::Box{{"group", g.id}});
        menu.close_menu();
      }
      if (menu.button("Delete Group").clicked) {
        (void)view.run("track.ungroup", json::Box{{"group", g.id}});
        menu.close_menu();
      }
    });
  }
}

// --- Clip list

// The rows with their lower-cased texts, kept while the files and the tracks stay as they
// are, and the kept indices, while the search stays too: a long list is neither rebuilt
// nor lower-cased every frame (a selection, say, leaves it as it is), and a key typed only
// matches the texts again. The session the rows were built from is held, so a changed
// track or file list is a new record (copy on write) and its address tells.
struct ClipCache {
  // Null until the first build, which clip_list() takes as a reason to build.
  std::shared_ptr<const session::Session> session;
  // The search that `kept` was made for. No value means that `kept` is out of date, which differs
  // from an empty search, where all rows are kept.
  std::optional<std::string> search;
  std::shared_ptr<const ClipRows> rows;
  // Null until a search first needs it, and dropped whenever the rows are rebuilt, as its entries
  // match theirs by index.
  std::shared_ptr<const std::vector<std::string>> lowered;
  // Indices into the rows, in display order.
  std::shared_ptr<const std::vector<std::size_t>> kept;
};

// Compares addresses, not contents, so the cost is one comparison a track. Moving a track also
// counts as a change, since the tracks are compared place by place.
bool same_clips(const session::Session& a, const session::Session& b) {
  if (&*a.sources != &*b.sources || a.tracks.size() != b.tracks.size()) return false;
  for (std::size_t i = 0; i < a.tracks.size(); ++i)
    if (&*a.tracks[i] != &*b.tracks[i]) return false;
  return true;
}

template <class T>
bool holds(const std::vector<T>& v, std::uint64_t id) {
  // Takes a bare number and compares it with the typed ids' values, so one function serves both
  // sources and clips.
  return std::any_of(v.begin(), v.end(), [&](T x) { return x.value == id; });
}

void clip_row(ui::View& view, gui::Ui& ui, const session::Session& s, const ClipRow& row, const ListColours& c) {
  // Files and clips get different id names, because a file and a clip may carry the same number.
  const gui::Id rid = gui::Id::make(row.file ? "clip_file" : "clip_row").with_value(row.id);
  // Only a file can be dragged out of the list; a clip row takes clicks alone.
  const gui::Response r = ui.allocate({ui.available_size().x, kRowHeight},
                                      row.file ? gui::Sense::click_and_drag() : gui::Sense::clicking(), rid);
  ui.context_menu(r, [&](gui::Ui& menu) {
    // clip_menu() picks the entries and their order from the row's kind and whether any track is
    // selected; the switch merely draws them.
    for (ClipMenuEntry e : clip_menu(row.file, !s.edit.selected_tracks.empty())) {
      switch (e) {
        case ClipMenuEntry::PlaceOnNewTrack:
          if (menu.button("Place on New Track").clicked) {
            (void)view.run("clip.place_source", json::Box{{"source", row.id}});
            menu.close_menu();
          }
          break;
        case ClipMenuEntry::PlaceOnSelectedTrack:
          // Reads the first of the selected tracks, so this entry must not be offered when none is
          // selected; clip_menu() is told that above.
          if (menu.button("Place on Selected Track").clicked) {
            (void)view.run("clip.place_source",
                           json::Box{{"source", row.id}, {"track", s.edit.selected_tracks.front().value}});
            menu.close_menu();
          }
          break;
        case ClipMenuEntry::Separator: menu.separator(); break;
        case ClipMenuEntry::Clear:
          if (menu.button("Clear\u2026").clicked) {
            // Opens a dialog instead of running a command. The first list holds clips and the
            // second files, and one of them is always empty.
            if (row.file) (void)view.dialogs().open_clear(view.app().engine, {}, {ids::SourceId{row.id}});
            else (void)view.dialogs().open_clear(view.app().engine, {ids::ClipId{row.id}}, {});
            menu.close_menu();
          }
          break;
      }
    }
  });
  if (row.file) {
    // What is dragged is the file's id alone; whatever takes the drop has to look the file up
    // itself.
    ui.set_drag_payload(r, edit_window::DragSource{ids::SourceId{row.id}});
    if (r.dragged) ui.ctx().set_cursor(gui::CursorIcon::Grabbing);
  }
  const Rect rect = r.rect;
  const gui::Painter p = ui.painter();
  if (row.selected) p.rect_filled(rect, gui::Rounding{}, c.selection);
  p.rect_filled(Rect::from_min_size({rect.min.x + 6, rect.min.y + 4}, {9, 9}), gui::Rounding::same(1), row.colour);
  const gui::FontId font = row.file ? gui::FontId{11, gui::FontFamily::Named, "bold"} : gui::FontId{11, gui::FontFamily::Proportional, {}};
  p.text({rect.min.x + 22, rect.center().y}, {gui::Align::Min, gui::Align::Center}, row.text, font, c.text);
  // The row replaces the selection of its kind with itself: a list of one id, under "sources" for
  // a file or "clips" for a clip.
  if (r.clicked)
    (void)view.run("edit.select", json::Box{{row.file ? "sources" : "clips", std::vector<std::uint64_t>{row.id}}});
}

}  // namespace

void tracks_and_groups(ui::View& view, gui::Ui& ui) {
  // Held for the whole body, so a command run by one row does not change the data under the rows
  // still to be drawn.
  const auto s = view.session();
  const ListColours& c = list_colours(theme::LIGHT_THEME);
  Rect gutter;
  const Rect content = paint_gutter(ui, ui.available_rect(), c, gutter);
  const std::vector<TrackRow> tracks = track_rows(*s);
  const std::vector<GroupRow> groups = group_rows(*s);
  // Filled inside the child area and drawn from after it, because the gutter lies outside that
  // area.
  std::vector<GutterList> lists;
  ui.child(gui::Id::make("tracks_panel"), content, [&](gui::Ui& in) {
    const float h = in.available_size().y;
    panel_header(in, "TRACKS");
    {
      const Rect header = Rect::from_min_size({content.min.x, content.min.y}, {content.width(), 22});
      // The centre is 13 points from the right edge and the button 18 wide, which leaves 4 points
      // of margin.
      const Rect plus = centred({header.max.x - 13, header.center().y}, {18, 18});
      in.place(plus, [&](gui::Ui& b) {
        const gui::Response r = widgets::icon_button(b, "plus", false, new_tracks_tip(gui::is_apple(b.ctx().platform())),
                                                     {18, 18}, gui::Id::make("tracks_new"));
        if (r.clicked) (void)view.dialogs().open_for_command(view.app().engine, "track.new");
      });
    }
    // Takes 62 percent of the height measured before the header was drawn: 310 of 500 points. The
    // groups get whatever is left after this list, the gap and their own header.
    lists.push_back(gutter_list(in, gui::Id::make("tracks_scroll"), 0.62f * h, tracks.size(),
                                [&](gui::Ui& list, std::size_t first, std::size_t end) {
                                  for (std::size_t i = first; i < end; ++i) track_row(view, list, *s, tracks[i], c);
                                }));
    in.add_space(4);
    panel_header(in, "GROUPS");
    lists.push_back(gutter_list(in, gui::Id::make("groups_scroll"), in.available_size().y, groups.size() + 1,
                                [&](gui::Ui& list, std::size_t first, std::size_t end) {
                                  group_list(view, list, *s, groups, c, first, end);
                                }));
  });
  for (const GutterList& l : lists) draw_gutter(ui, gutter, l);
}

void clip_list(ui::View& view, gui::Ui& ui) {
  const auto s = view.session();
  const ListColours& c = list_colours(theme::LIGHT_THEME);
  gui::Context& ctx = ui.ctx();
  Rect gutter;
  const Rect content = paint_gutter(ui, ui.available_rect(), c, gutter);
  std::optional<GutterList> list;
  ui.child(gui::Id::make("clips_panel"), content, [&](gui::Ui& in) {
    panel_header(in, "CLIPS");
    const gui::Id filter_id = gui::Id::make(kClipFilter);
    // The search text lives in the context's data under the filter's id, so it outlasts the frame.
    // It is read before the field and stored after it, and a key typed now already filters this
    // frame's list.
    std::string search = ctx.data_or<std::string>(filter_id, {});
    in.text_field(search, filter_id.with("field"), gui::FieldLook{in.available_size().x, "\U0001F50D Find clips"});
    ctx.insert_data<std::string>(filter_id, search);
    ClipCache& cache = ctx.data_or<ClipCache>(filter_id.with("cache"), {});
    // A rebuild drops everything derived from the old rows, since the lowered texts and kept
    // indices would point at the wrong entries. Clearing the search forces the block below to run
    // even when the text has not changed.
    if (!cache.session || !same_clips(*cache.session, *s)) {
      cache.rows = std::make_shared<ClipRows>(clip_rows(*s));
      cache.lowered.reset();
      cache.session = s;
      cache.search.reset();
    }
    // An unset search differs from any text, the empty one included, so this also runs on the
    // first frame.
    if (cache.search != search) {
      // The texts are lower-cased once a search needs them.
      if (!search.empty() && !cache.lowered)
        cache.lowered = std::make_shared<std::vector<std::string>>(lowered_texts(cache.rows->rows));
      // A new list is built and swapped in; the old one is not altered, so anyone still holding it
      // keeps a whole one.
      auto kept = std::make_shared<std::vector<std::size_t>>();
      if (search.empty()) {
        kept->resize(cache.rows->rows.size());
        // With no search, row k is simply entry k.
        for (std::size_t i = 0; i < kept->size(); ++i) (*kept)[i] = i;
      } else {
        *kept = filter_lowered(*cache.lowered, search);
      }
      cache.kept = std::move(kept);
      cache.search = search;
    }
    // The drawing below works on its own shared holds and does not reach back into the cache,
    // which sits in the context's data.
    const auto rows = cache.rows;
    const auto kept = cache.kept;
    list = gutter_list(in, gui::Id::make("clips_scroll"), in.available_size().y, kept->size(),
                [&](gui::Ui& list, std::size_t first, std::size_t end) {
                  for (std::size_t k = first; k < end; ++k) {
                    // Copied so that the selection can be marked on it: the cached rows are kept
                    // across selection changes, and their own flag may be out of date. With kept =
                    // {0, 2}, list row 1 shows cached row 2.
                    ClipRow row = rows->rows[(*kept)[k]];
                    row.selected = row.file ? holds(s->edit.selected_sources, row.id) : holds(s->edit.selected_clips, row.id);
                    clip_row(view, list, *s, row, c);
                  }
                });
  });
  // Set by the child's drawing function; if that did not run, there is no scroll state to draw.
  if (list) draw_gutter(ui, gutter, *list);
}

void memory_locations(ui::View& view, gui::Ui& ui) {
  const auto s = view.session();
  gui::Context& ctx = ui.ctx();
  ui.horizontal([&](gui::Ui& row) {
    if (row.button("+ Marker").clicked) (void)view.run("markers.add", json::Box{});
    if (row.button("+ Selection").clicked) (void)view.run("markers.add", json::Box{{"kind", "selection"}});
  });
  // Built from the session taken before the buttons ran, so a marker just added turns up on a
  // later frame.
  const std::vector<MemoryRow> rows = memory_rows(*s);
  ui.scroll_area(gui::Id::make("mem_scroll"), ui.available_size().y, [&](gui::Ui& area) {
    // Six columns, matching the six headings. A row must fill all six cells before end_row():
    // recall button, name, location, length, type and delete button.
    area.grid_fitted(gui::Id::make("mem_grid"), 6, true, [&](gui::Ui& g) {
      for (std::string_view h : {"#", "Name", "Location", "Length", "Type", ""})
        g.styled_label(h, gui::FontId{14, gui::FontFamily::Named, "bold"});
      g.end_row();
      for (const MemoryRow& m : rows) {
        const std::string number = std::to_string(m.number);
        const gui::Response recall = g.button_in(number, gui::FontId{});
        g.tooltip(recall, "Recall");
        if (recall.clicked) (void)view.run("markers.recall", json::Box{{"number", m.number}});
        // The draft is kept under the location's number, so each row has its own unfinished text.
        const gui::Id draft_id = name_draft_id(m.number);
        // A draft wins over the stored name. Without it, the field would be reset to the old name
        // on the next frame, while the user is still typing.
        std::string text = ctx.data<std::string>(draft_id) ? *ctx.data<std::string>(draft_id) : m.name;
        const gui::Response field = g.text_edit(text, draft_id.with("field"), 140);
        // Decides from the text, the stored name and the field's state whether to keep a draft,
        // drop it or rename; the three lines below only carry that out.
        const NameOutcome o = name_outcome(text, m.name, field.changed, field.lost_focus);
        if (o.draft) ctx.insert_data<std::string>(draft_id, *o.draft);
        if (o.drop_draft) ctx.remove_data<std::string>(draft_id);
        if (o.rename) (void)view.run("markers.edit", json::Box{{"number", m.number}, {"rename", *o.rename}});
        g.styled_label(m.location, gui::FontId{11, gui::FontFamily::Proportional, {}});
        g.styled_label(m.length, gui::FontId{11, gui::FontFamily::Proportional, {}});
        g.label(m.type);
        // All delete buttons bear the same text, so the location's number is what tells them
        // apart.
        g.keyed(static_cast<std::uint64_t>(m.number), [&](gui::Ui& k) {
          const gui::Response del = k.small_button("\u2715");
          k.tooltip(del, "Delete");
          if (del.clicked) (void)view.run("markers.delete", json::Box{{"number", m.number}});
        });
        g.end_row();
      }
    });
  });
}

void undo_history(ui::View& view, gui::Ui& ui) {
  const Engine& engine = view.app().engine;
  const auto& undo = engine.undo_history();
  const auto& redo = engine.redo_history();
  const std::size_t n = undo.size();
  const ListColours& c = list_colours(theme::LIGHT_THEME);
  // Counted while drawing and carried out after the list is done: an undo run inside the loop
  // would change the history that the rows are being read from.
  std::size_t undos = 0;
  const float row_h = ui.ctx().row_height(gui::FontId{});
  // One row for each step that can be undone, plus a single row for the redo side if it has any
  // steps, however many.
  ui.scroll_rows_limited(gui::Id::make("history_scroll"), row_h, n + (redo.empty() ? 0 : 1), ui.available_size().y,
                         {0, ui.available_size().y}, std::nullopt, [&](gui::Ui& list, std::size_t first, std::size_t end) {
                           for (std::size_t k = first; k < end; ++k) {
                             // The row after the last undo step shows the redo step at the back of
                             // its list. It is painted text and takes no clicks.
                             if (k == n) {
                               const Rect r = list.allocate_space({list.available_size().x, row_h});
                               list.painter().text({r.min.x, r.center().y}, {gui::Align::Min, gui::Align::Center},
                                                   redo_line(redo.back().label), kItalic, c.muted);
                               continue;
                             }
                             // Rows are numbered from 1, so the newest undo step is row n, and it
                             // is the one shown as selected. With three steps, k = 2 gives i = 3 =
                             // n.
                             const std::size_t i = k + 1;
                             const gui::Response r =
                                 list.selectable_row(i == n, history_row(i, undo[k].label),
                                                     gui::Id::make("history_row").with_value(i), {0, row_h});
                             if (r.clicked) undos = undos_for(i, n);
                           }
                         });
  // Every step runs even when one fails: the errors go to the status line.
  for (std::size_t k = 0; k < undos; ++k) (void)view.run("edit.undo", json::Box{});
}

void install_bodies(Seams& seams) {
  // Wraps a body that wants a View into a function that takes the app and a Ui. The pointer is
  // captured by value, because the returned function outlives this call.
  auto body = [](void (*fn)(ui::View&, gui::Ui&)) {
    return [fn](SoundApp& app, gui::Ui& ui) {
      // A fresh frame for each call, with only the context filled in; a body that reads another
      // field of it gets that field's default. The View is likewise gone when the body returns and
      // must not be kept.
      Frame frame;
      frame.gui = &ui.ctx();
      ui::View view(app, frame);
      fn(view, ui);
    };
  };
  seams.tracks_panel = body(tracks_and_groups);
  seams.clip_list = body(clip_list);
  seams.memory_locations = body(memory_locations);
  seams.undo_history = body(undo_history);
}

}  // namespace zadoziv::panels
