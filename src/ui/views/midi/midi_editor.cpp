// The MIDI editor panel: drawing and input; the rules it applies are editor_rules.cpp's.

#include "ui/views/midi/midi_editor.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/app.hpp"
#include "ui/look/widgets.hpp"
#include "ui/views/midi/editor_rules.hpp"

namespace zadoziv::midi_editor {

namespace {

using gui::Color32;
using gui::Rect;
using gui::Vec2;

// The colours that follow the theme: panel and header backgrounds, title, weak text, button text
// and button face. The roll and the lane take theirs from the constants below instead.
struct Look {
  Color32 panel, header, title, weak, text, button;
};
// The values are positional, in the order of Look's members, so a member added or moved there must
// be matched in both tables.
constexpr Look kDark{{37, 37, 38, 255}, {44, 44, 45, 255}, {196, 196, 198, 255},
                     {150, 150, 152, 255}, {214, 214, 214, 255}, {58, 58, 61, 255}};
constexpr Look kLight{{204, 206, 210, 255}, {216, 218, 222, 255}, {30, 32, 36, 255},
                      {68, 70, 76, 255}, {24, 25, 28, 255}, {236, 237, 240, 255}};

constexpr gui::FontId kTitleFont{11.5f, gui::FontFamily::Named, "bold"};
constexpr gui::FontId kHeaderFont{11, gui::FontFamily::Proportional, {}};
constexpr gui::FontId kButtonFont{11, gui::FontFamily::Proportional, {}};
constexpr gui::FontId kKeyLabelFont{8, gui::FontFamily::Proportional, {}};
constexpr gui::FontId kEmptyFont{13, gui::FontFamily::Proportional, {}};
constexpr gui::FontId kLaneFont{10, gui::FontFamily::Proportional, {}};

// The roll, its keys and the lane use these in the light look too; they do not go through Look.
constexpr Color32 kBlackRow = Color32::rgb(30, 30, 32);
constexpr Color32 kWhiteRow = Color32::rgb(40, 40, 42);
constexpr Color32 kBlackKey = Color32::rgb(20, 20, 20);
constexpr Color32 kWhiteKey = Color32::rgb(225, 225, 225);
constexpr Color32 kKeyLabel = Color32::rgb(40, 40, 40);
constexpr Color32 kOctaveLine = Color32::rgb(64, 64, 68);
constexpr Color32 kBarLine = Color32::rgb(80, 80, 86);
constexpr Color32 kGridLine = Color32::rgb(50, 50, 54);
constexpr Color32 kLaneFill = Color32::rgb(28, 28, 30);
constexpr Color32 kMarquee = Color32::rgb(120, 170, 255);

// The double modulo brings a negative pitch into 0 to 11 as well, which the roll needs because its
// extra rows can run below pitch 0. Pitch -2 gives -2, then 10 after adding 12, so it is drawn
// black.
bool black_key(int pitch) {
  const int pc = ((pitch % 12) + 12) % 12;
  return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

// The note sequence of a clip, or null when its content is not MIDI. The pointer borrows from the
// clip, so it is valid only while the session holding the clip is kept.
const sequence::Sequence* midi_of(const clip::Clip& c) {
  const auto* m = std::get_if<clip::MidiContent>(&c.content);
  return m ? &*m->sequence : nullptr;
}

// The clip and its track, on the active playlists.
struct Found {
  // Both pointers borrow from the session passed to find; a new snapshot calls for a new Found.
  const track::Track* track = nullptr;
  const clip::Clip* clip = nullptr;
};
// Scans the tracks in order and stops at the first clip with the id. Clips on inactive playlists
// are not looked at, and both pointers are null when nothing matches.
Found find(const session::Session& s, ids::ClipId id) {
  for (const auto& t : s.tracks)
    if (const track::Playlist* p = t->active())
      for (const clip::Clip& c : p->clips)
        if (c.id == id) return {&*t, &c};
  return {};
}

json::Value indices_json(const std::vector<std::size_t>& v) {
  json::Value a = json::Value::array();
  for (std::size_t i : v) a.push_back(static_cast<std::uint64_t>(i));
  return a;
}

// The empty state: the message, and with a MIDI track selected the click that adds a clip
// there over the edit selection and selects it.
void empty_state(SoundApp& app, gui::Ui& ui, const session::Session& s, Rect panel, const Look& look) {
  const auto track_id = selected_midi_track(s);
  const track::Track* t = track_id ? s.track(*track_id) : nullptr;
  const std::string message = t ? fmt::format("Click to add a MIDI clip to {} at the insertion point.", t->name)
                                : std::string("Select a MIDI clip (or a MIDI track) to edit its notes.");
  ui.painter().text(panel.center(), {gui::Align::Center, gui::Align::Center}, message, kEmptyFont, look.weak);
  // Without a MIDI track the message is a plain hint and no click area is made.
  if (!t) return;
  // The click area starts beneath the header, so a click on the title bar adds no clip.
  const Rect below{{panel.min.x, panel.min.y + kHeaderHeight}, panel.max};
  const gui::Response r = ui.interact(below, ui.id().with("new_clip"), gui::Sense::clicking());
  if (!r.clicked) return;
  const auto made = app.run("midi.new_clip", json::Value{{"track", t->id.value},
                                                         {"start", s.edit.selection.start},
                                                         {"end", s.edit.selection.end}});
  // A failed command leaves the current clip selection as it was.
  if (!made) return;
  json::Value clip = nullptr;
  if (made->is_object() && made->contains("clip")) clip = (*made)["clip"];
  app.run("edit.select", json::Value{{"clips", json::Value::array({clip})}});
}

// The four quick operations, right to left from the header's right end; the command of
// the last one clicked in "Legato", "Vel −10", "Vel +10", "Quantize" order, if any.
struct Quick {
  // Both strings are literals, so a copy of a Quick can outlive the array it was taken from.
  const char* label;
  const char* command;
  json::Value params;
};
// Draws the buttons and reports a click without running anything: show adds the target clip to the
// parameters and sends the command. Each button is as wide as its label plus 12 points, and 4
// points separate neighbours.
std::optional<Quick> header_buttons(gui::Ui& ui, Rect header, std::int64_t step, const Look& look) {
  std::array<Quick, 4> quick{{{"Legato", "event.change_duration", json::Value{{"legato", 0}}},
                              {"Vel \xE2\x88\x92" "10", "event.change_velocity", json::Value{{"add", -10}}},
                              {"Vel +10", "event.change_velocity", json::Value{{"add", 10}}},
                              {"Quantize", "event.quantize", json::Value{{"grid", step}, {"strength", 100}}}}};
  const Rect row{{header.max.x - 330, header.min.y + 1}, {header.max.x - 6, header.min.y + 21}};
  gui::Context& ctx = ui.ctx();
  const gui::Painter p = ui.painter().with_clip_rect(row.intersect(ui.clip_rect()));
  std::optional<Quick> chosen;
  float right = row.max.x;
  for (std::size_t i = 0; i < quick.size(); ++i) {
    const Quick& q = quick[i];
    const float w = std::ceil(ctx.text_width(q.label, kButtonFont)) + 12;
    const float h = 16;
    const Rect r{{right - w, row.center().y - h / 2}, {right, row.center().y + h / 2}};
    right -= w + 4;
    // When the header is too narrow, the first button that would cross the row's left edge is left
    // out together with those after it. As "Legato" is placed first, "Quantize" is the first to
    // go.
    if (r.min.x < row.min.x) break;
    const gui::Response resp = ui.interact(r, ui.id().with("midi_quick", i), gui::Sense::clicking());
    widgets::key(p, r, resp, look.button);
    p.text(r.center(), {gui::Align::Center, gui::Align::Center}, q.label, kButtonFont, look.text);
    // The command is a char pointer, so the string_view makes this a comparison of text and not of
    // addresses.
    if (q.command == std::string_view("event.quantize")) ui.tooltip(resp, "Quantize to the grid");
    if (resp.clicked) chosen = q;
  }
  return chosen;
}

}  // namespace

// The temporary snapshot ends with this call; that is fine because the id is returned by value and
// refers to nothing in it.
std::optional<ids::ClipId> target_clip(const SoundApp& app) { return target_clip(*app.engine.snapshot()); }

// Each frame runs in a fixed order: pick the target, bring scroll and selection up to date, handle
// input, re-read the session if a command was run, then draw. Drawing after input is what makes an
// edit visible in the same frame. The state that lasts between frames is in app.midi_editor.
void show(SoundApp& app, gui::Ui& ui) {
  gui::Context& ctx = ui.ctx();
  const Rect panel = ui.available_rect();
  ui.allocate_space(panel.size());
  app.midi_editor.panel = std::array{panel.min.x, panel.min.y, panel.max.x, panel.max.y};
  const Look& look = theme::LIGHT_THEME ? kLight : kDark;
  const gui::Painter painter = ui.painter();
  painter.rect_filled(panel, {}, look.panel);
  const Rect header{panel.min, {panel.max.x, panel.min.y + kHeaderHeight}};
  painter.rect_filled(header, {}, look.header);
  painter.text({panel.min.x + 8, header.center().y}, {gui::Align::Min, gui::Align::Center}, "MIDI EDITOR", kTitleFont,
               look.title);

  // This snapshot has to stay held: found and notes point into it, and the input code below works
  // with its note indices until the re-read after the commands.
  auto snap = app.engine.snapshot();
  const auto target = target_clip(*snap);
  if (!target) {
    empty_state(app, ui, *snap, panel, look);
    return;
  }
  Found found = find(*snap, *target);
  // The target rules can yield a clip that is not MIDI; then the panel stays at its background,
  // header and title.
  if (!found.clip || !midi_of(*found.clip)) return;

  MidiEditorState& st = app.midi_editor;
  const std::int64_t step = grid_step_ticks(snap->edit.grid);
  Geometry g = geometry(panel, clip_span_ticks(*snap, *found.clip));
  std::span<const sequence::Note> notes = midi_of(*found.clip)->notes;

  // A new target: centre its notes, and forget a selection and gestures made in another
  // clip, whose indices mean nothing here.
  if (st.clip != target->value) {
    st.scroll_y = centred_scroll(notes, g.rows);
    st.clip = target->value;
    clear_selection(st);
    st.drag = {};
    st.marquee_anchor.reset();
  }
  // selected_notes holds indices and selected_keys the matching note values, entry for entry.
  // Whoever changes a selected note below also updates its key, so that the selection can be
  // followed to the changed note.
  follow_selection(st, notes);

  const Rect visible_roll = g.roll.intersect(ui.clip_rect());
  const std::optional<Vec2> pointer = ctx.pointer_pos();
  // The wheel and the keys that act by hover reach the roll only where it is in front
  // under the pointer: a floating window or a menu over it keeps them.
  const bool over_roll = visible_roll.is_positive() && ui.pointer_over(visible_roll);
  if (const auto wheel = ui.wheel(visible_roll, gui::Id::make("roll-wheel").with_value(target->value)))
    st.scroll_y -= wheel->scroll.y;
  // Clamped every frame and not just after a wheel turn, because the roll's height changes with
  // the panel.
  st.scroll_y = clamp_scroll(st.scroll_y, g.roll.height());

  const json::Value clip_id = target->value;
  // Set by the attempt, not by success: a command that fails also leads to the re-read further
  // down, which then simply finds the notes unchanged.
  bool ran = false;
  auto run = [&](std::string_view id, json::Value params) {
    ran = true;
    return app.run(id, params);
  };

  // Header buttons.
  if (auto q = header_buttons(ui, header, step, look)) {
    q->params["clips"] = json::Value::array({clip_id});
    // The keys of the selected notes take the same change, held within 1 to 127: 125 with +10
    // becomes 127, and 5 with -10 becomes 1.
    if (run(q->command, q->params) && std::string_view(q->command) == "event.change_velocity") {
      const int add = q->params["add"].get<int>();
      for (NoteKey& k : st.selected_keys) k.velocity = static_cast<std::uint8_t>(std::clamp(k.velocity + add, 1, 127));
    }
  }

  // The roll: drags on notes, the rubber band, clicks.
  const gui::Response roll = ui.interact(g.roll, gui::Id::make("roll").with_value(target->value),
                                         gui::Sense::click_and_drag());
  if (roll.drag_started) {
    // The press point decides what was grabbed. By the time a drag is recognised the pointer has
    // already moved, and may be over another note.
    const Vec2 at = roll.press_origin.value_or(pointer.value_or(g.roll.min));
    if (auto hit = hit_note(g, st.scroll_y, notes, at)) {
      // Grabbing an unselected note makes it the whole selection; grabbing a selected one keeps
      // the group, so the group moves together.
      if (!is_selected(st, *hit)) select(st, notes, std::array{*hit});
      st.drag = {*hit, {at.x, at.y}, 0, 0,
                 in_resize_zone(g, st.scroll_y, notes[*hit], at) ? DragMode::Resize : DragMode::Move};
    } else {
      // A drag that starts on empty roll opens the rubber band. Since st.drag stays idle then, the
      // two gestures do not mix.
      st.marquee_anchor = std::array{at.x, at.y};
    }
  }
  // The offsets are computed afresh from the press point each frame, not added up, so no rounding
  // gathers. Nothing is sent to the session until the button is released; until then the drawing
  // code shows the shifted notes.
  if (roll.dragged && st.drag.mode != DragMode::Idle && pointer) {
    const auto [ticks, semis] = drag_offsets(g, step, {st.drag.origin[0], st.drag.origin[1]}, *pointer);
    st.drag.delta_ticks = ticks;
    st.drag.delta_semitones = semis;
  }
  if (roll.drag_stopped) {
    if (st.marquee_anchor) {
      const Vec2 a{(*st.marquee_anchor)[0], (*st.marquee_anchor)[1]};
      // Without a pointer position the band shrinks to its anchor point.
      select(st, notes, marquee_notes(g, st.scroll_y, notes, a, pointer.value_or(a)));
      st.marquee_anchor.reset();
    }
    // The gesture is copied and set to idle before any command is run, so the drawing below shows
    // the stored notes and does not add the offset a second time.
    const NoteDrag d = st.drag;
    st.drag.mode = DragMode::Idle;
    // The index is checked because the clip's notes may have become fewer while the drag lasted.
    if (d.mode == DragMode::Resize && d.note < notes.size()) {
      // A note keeps at least one tick: a length of 240 dragged by -480 ends at 1, not -240. The
      // resize edits the grabbed note alone, even when others are selected.
      const std::int64_t length = std::max<std::int64_t>(notes[d.note].length + d.delta_ticks, 1);
      if (run("midi.note_edit", json::Value{{"clip", clip_id}, {"index", d.note}, {"length_ticks", length}}))
        for (std::size_t k = 0; k < st.selected_notes.size(); ++k)
          if (st.selected_notes[k] == d.note) st.selected_keys[k].length = length;
    } else if (d.mode == DragMode::Move && (d.delta_ticks != 0 || d.delta_semitones != 0)) {
      // Reached only with a real offset: a drag brought back to its start sends no command and
      // keeps the selection.
      run("midi.notes_move", json::Value{{"clip", clip_id}, {"indices", indices_json(st.selected_notes)},
                                         {"ticks", d.delta_ticks}, {"semitones", d.delta_semitones}});
      // Unlike a move by arrow keys, which shifts the selection along with the notes, a finished
      // drag drops it.
      clear_selection(st);
    }
  }
  if (roll.clicked && pointer) {
    const Vec2 at = *pointer;
    if (auto hit = hit_note(g, st.scroll_y, notes, at)) {
      if (ctx.modifiers().shift) {
        // Shift adds to the selection and does not toggle: on a note already selected it changes
        // nothing, which also keeps an index from being listed twice.
        if (!is_selected(st, *hit)) {
          st.selected_notes.push_back(*hit);
          st.selected_keys.push_back(key_of(notes[*hit]));
        }
      } else {
        select(st, notes, std::array{*hit});
      }
    } else {
      // A click on empty roll adds a note with the Pencil tool alone, one grid step long at
      // velocity 100. With every tool it then clears the selection, so the new note starts out
      // unselected.
      if (snap->edit.tool == session::Tool::Pencil) {
        const PencilNote n = pencil_note(g, st.scroll_y, step, at);
        run("midi.note_add", json::Value{{"clip", clip_id}, {"pitch", n.pitch}, {"start_ticks", n.start},
                                         {"length_ticks", step}, {"velocity", 100}});
      }
      clear_selection(st);
    }
  }

  // Keys: the pointer over the roll, no text field typing.
  const bool typing = ctx.wants_keyboard_input();
  if (over_roll && !typing) {
    const gui::Modifiers m = ctx.modifiers();
    if (m.command && ctx.key_pressed(gui::Key::A)) {
      // Consumed so that the same key press is not also taken as a shortcut elsewhere.
      ctx.consume_key(m, gui::Key::A);
      std::vector<std::size_t> all(notes.size());
      for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
      select(st, notes, all);
    }
    // The key states are read before the loop below consumes the arrows; in the other order the
    // move would be lost.
    ArrowKeys k{ctx.key_pressed(gui::Key::ArrowUp), ctx.key_pressed(gui::Key::ArrowDown),
                ctx.key_pressed(gui::Key::ArrowLeft), ctx.key_pressed(gui::Key::ArrowRight),
                m.shift, m.command || m.mac_cmd, m.alt, m.ctrl};
    const auto [ticks, semis] = arrow_move(k, step);
    // The roll owns the arrows, alone and with Shift, while the pointer is over it: they
    // reach no shortcut, also when they move nothing (Shift with Left or Right).
    if (!(m.command || m.mac_cmd || m.alt || m.ctrl))
      for (gui::Key key : {gui::Key::ArrowUp, gui::Key::ArrowDown, gui::Key::ArrowLeft, gui::Key::ArrowRight})
        while (ctx.consume_key(m, key)) {
        }
    // The selection is shifted only if the command succeeded; otherwise its keys would describe
    // notes that did not move.
    if ((ticks != 0 || semis != 0) && !st.selected_notes.empty()) {
      if (run("midi.notes_move", json::Value{{"clip", clip_id}, {"indices", indices_json(st.selected_notes)},
                                             {"ticks", ticks}, {"semitones", semis}}))
        shift_selection(st, ticks, semis);
    }
  }
  // Unlike the arrows, deleting does not need the pointer over the roll; a selection and no text
  // field in use are enough.
  if (!st.selected_notes.empty() && !typing &&
      (ctx.key_pressed(gui::Key::Delete) || ctx.key_pressed(gui::Key::Backspace))) {
    const gui::Modifiers m = ctx.modifiers();
    ctx.consume_key(m, gui::Key::Delete);
    ctx.consume_key(m, gui::Key::Backspace);
    // The indices must be sent before the selection is cleared, as they are taken from it.
    run("midi.note_delete", json::Value{{"clip", clip_id}, {"indices", indices_json(st.selected_notes)}});
    clear_selection(st);
  }

  // The velocity lane: one stroke, one undo step.
  const gui::Response lane = ui.interact(g.lane, gui::Id::make("vel").with_value(target->value),
                                         gui::Sense::click_and_drag());
  if ((lane.clicked || lane.dragged) && pointer) {
    if (auto pick = velocity_pick(g, notes, *pointer)) {
      // The merge key names the clip and not the note, so a stroke drawn across several notes is
      // still a single undo step.
      const auto r = app.engine.execute_merged(
          "midi.note_edit", json::Value{{"clip", clip_id}, {"index", pick->first}, {"velocity", pick->second}},
          fmt::format("vel:{}", target->value));
      ran = true;
      if (r)
        for (std::size_t k = 0; k < st.selected_notes.size(); ++k)
          if (st.selected_notes[k] == pick->first) st.selected_keys[k].velocity = pick->second;
    }
  }
  if (lane.clicked || lane.drag_stopped) {
    // Ends the stroke, so the next one opens an undo step of its own. The comparison leaves the
    // key alone when some other edit was the last to set it.
    if (app.engine.last_merge_key() == fmt::format("vel:{}", target->value)) app.engine.forget_merge_key();
  }

  // What the commands changed shows in this frame already.
  if (ran) {
    // Assigning the new snapshot can free the old one, so found and notes must both be taken again
    // before they are used. The geometry follows because the edit may have changed the clip's
    // span, and the selection because indices may have shifted.
    snap = app.engine.snapshot();
    found = find(*snap, *target);
    if (!found.clip || !midi_of(*found.clip)) return;
    notes = midi_of(*found.clip)->notes;
    g = geometry(panel, clip_span_ticks(*snap, *found.clip));
    follow_selection(st, notes);
    st.scroll_y = clamp_scroll(st.scroll_y, g.roll.height());
  }

  // Header line.
  const std::string line =
      fmt::format("{} \xC2\xB7 {} notes \xC2\xB7 {} selected \xC2\xB7 Pencil: add \xC2\xB7 drag: move/select "
                  "\xC2\xB7 arrows: move \xC2\xB7 Delete: remove",
                  found.clip->name, notes.size(), st.selected_notes.size());
  // The text is cut 334 points from the right, 4 points short of the row of quick buttons, and
  // starts 110 points in to leave room for the title.
  painter.with_clip_rect(Rect{{panel.min.x + 110, header.min.y}, {header.max.x - 334, header.max.y}}.intersect(ui.clip_rect()))
      .text({panel.min.x + 110, header.center().y}, {gui::Align::Min, gui::Align::Center}, line, kHeaderFont, look.weak);

  // Keyboard and roll.
  const Rect body_clip = Rect{{panel.min.x, g.roll.min.y}, {g.roll.max.x, g.roll.max.y}}.intersect(ui.clip_rect());
  const gui::Painter rp = painter.with_clip_rect(body_clip);
  // Row 0 is pitch 127 and rows count downwards. The two extra rows cover those partly visible at
  // the top and bottom edges.
  const int first_row = static_cast<int>(std::floor(st.scroll_y / kRowHeight));
  for (int row = first_row; row < first_row + g.rows + 2; ++row) {
    const int pitch = 127 - row;
    const float y = static_cast<float>(row) * kRowHeight + g.roll.min.y - st.scroll_y;
    const bool black = black_key(pitch);
    rp.rect_filled({{g.roll.min.x, y}, {g.roll.max.x, y + kRowHeight}}, {}, black ? kBlackRow : kWhiteRow);
    rp.rect_filled({{panel.min.x, y}, {panel.min.x + 46, y + 8}}, gui::Rounding::same(1), black ? kBlackKey : kWhiteKey);
    // The range check is needed since -12 also divides by 12. Pitch 60 is labelled C3, as 60 / 12
    // - 2 is 3.
    if (pitch >= 0 && pitch <= 127 && pitch % 12 == 0) {
      rp.text({panel.min.x + 43, y + 4}, {gui::Align::Max, gui::Align::Center}, fmt::format("C{}", pitch / 12 - 2),
              kKeyLabelFont, kKeyLabel);
      rp.line_segment({g.roll.min.x, y + 9}, {g.roll.max.x, y + 9}, {1, kOctaveLine});
    }
  }
  for (const GridLine& l : grid_lines(g.span, step, g.points_per_tick)) {
    const float x = g.tick_x(l.tick);
    rp.line_segment({x, g.roll.min.y}, {x, g.roll.max.y}, {1, l.bar ? kBarLine : kGridLine});
  }
  // One flag per note spares a search of the selection for each note drawn; the bounds check drops
  // an index past the end.
  std::vector<bool> selected(notes.size(), false);
  for (std::size_t i : st.selected_notes)
    if (i < notes.size()) selected[i] = true;
  const bool dragging = st.drag.mode != DragMode::Idle;
  // The rest of the selection follows the drag only when the grabbed note is itself selected.
  const bool drag_carries_selection = dragging && st.drag.note < notes.size() && selected[st.drag.note];
  const Rect roll_clip = g.roll.intersect(ui.clip_rect());
  const gui::Painter np = painter.with_clip_rect(roll_clip);
  const float top_visible = roll_clip.min.y - kRowHeight, bottom_visible = roll_clip.max.y;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    sequence::Note n = notes[i];
    if (dragging) {
      const bool is_dragged = i == st.drag.note;
      n = dragged_note(n, st.drag, is_dragged || (drag_carries_selection && selected[i]), is_dragged, step);
    }
    const Rect r = note_rect(g, st.scroll_y, n);
    // Notes outside the roll are skipped before drawing. The top limit lies one row higher, so a
    // note cut by the upper edge is still drawn.
    if (r.min.y > bottom_visible || r.min.y < top_visible || r.max.x < roll_clip.min.x || r.min.x > roll_clip.max.x)
      continue;
    // Corners of radius 2 on a note a few points wide are lost in its outline; such notes
    // are drawn square, a quarter of the vertices (a dense clip has thousands of them).
    const float radius = r.width() < 6 ? 0.0f : 2.0f;
    np.rect({{r.min.x, r.min.y + 1}, {r.max.x, r.max.y - 1}}, gui::Rounding::same(radius),
            note_fill(found.track->color, n.velocity, selected[i]), {1, Color32::rgb(0, 0, 0)});
  }

  // Velocity lane.
  const gui::Painter lp = painter.with_clip_rect(Rect{{panel.min.x, g.lane.min.y}, g.lane.max}.intersect(ui.clip_rect()));
  lp.rect_filled(g.lane, {}, kLaneFill);
  lp.text({panel.min.x + 6, g.lane.center().y}, {gui::Align::Min, gui::Align::Center}, "Velocity", kLaneFont, look.weak);
  const LaneScale ls = lane_scale(g);
  const Color32 track_colour = Color32::rgb(found.track->color[0], found.track->color[1], found.track->color[2]);
  // The notes are in start order, so their bars come column by column; of the notes
  // whose bars fall on one column of points only the tallest is drawn (the others would
  // lie under it), which keeps a dense clip's lane to one bar a point.
  auto bar = [&](std::size_t i) {
    // Velocity 127 reaches the full usable height above the baseline, and 64 about half of it.
    const float x = g.tick_x(notes[i].start) + 1;
    const float top = ls.baseline - static_cast<float>(notes[i].velocity) * ls.usable / 127.0f;
    const Color32 c = selected[i] ? Color32::rgb(255, 255, 255) : track_colour;
    lp.rect_filled({{x, top}, {x + 3, ls.baseline}}, {}, c);
    lp.circle({x + 1.5f, top}, 2.5f, c, {});
  };
  // The tallest note so far in the current column, drawn once a note in another column turns up.
  // Notes at x 100.2, 100.7 and 101.1 with velocities 80, 100 and 60 give two bars, at 100.7 and
  // 101.1. At equal velocity the later note wins.
  std::optional<std::size_t> pending;
  float pending_column = 0;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const float x = g.tick_x(notes[i].start) + 1;
    // The margin allows for the round head, which spans from 1 point left of x to 4 points right
    // of it.
    if (x < g.lane.min.x - 4 || x > g.lane.max.x + 4) continue;
    const float column = std::floor(x);
    if (pending && column == pending_column) {
      if (notes[i].velocity >= notes[*pending].velocity) pending = i;
      continue;
    }
    if (pending) bar(*pending);
    pending = i;
    pending_column = column;
  }
  // The last column has no later note to trigger its bar, so it is drawn here.
  if (pending) bar(*pending);

  // The rubber band, over everything.
  if (st.marquee_anchor && pointer) {
    const Vec2 a{(*st.marquee_anchor)[0], (*st.marquee_anchor)[1]};
    // The pointer may be on any side of the anchor, so the corners are sorted to give a rectangle
    // of positive size.
    const Rect r{{std::min(a.x, pointer->x), std::min(a.y, pointer->y)},
                 {std::max(a.x, pointer->x), std::max(a.y, pointer->y)}};
    const gui::Painter mp = painter.with_clip_rect(panel.intersect(ui.clip_rect()));
    // The fill is kMarquee's colour at alpha 40, with each channel already scaled by it: 120, 170
    // and 255 become 18, 26 and 40.
    mp.rect(r, {}, Color32::premultiplied(120 * 40 / 255, 170 * 40 / 255, 255 * 40 / 255, 40), {1, kMarquee});
  }
}

}  // namespace zadoziv::midi_editor
