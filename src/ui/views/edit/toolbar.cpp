// The edit toolbar's drawing: the strip, its sideways-scrolling row and the eight groups.

#include "ui/views/edit/toolbar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/engine.hpp"
#include "gui/context.hpp"
#include "ui/look/icons.hpp"
#include "ui/look/meters.hpp"
#include "ui/look/shortcut_text.hpp"
#include "ui/look/widgets.hpp"
#include "model/session.hpp"
#include "playback/player.hpp"
#include "time/format.hpp"
#include "time/grid.hpp"
#include "time/tempo.hpp"
#include "ui/app.hpp"
#include "ui/views/edit/frame_panels.hpp"
#include "ui/window.hpp"

namespace zadoziv::toolbar {
namespace {

using gui::Color32;
using gui::Rect;
using gui::Vec2;

constexpr Color32 hex(std::uint32_t v) {
  // Each cast keeps the low eight bits of the shifted value, so 0x4B9E58 splits into 0x4B, 0x9E
  // and 0x58.
  return Color32::rgb(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v));
}
// The light theme's colour comes first in every pair; swapping the two arguments shows up in both
// themes.
Color32 pick(std::uint32_t light, std::uint32_t dark) { return hex(theme::LIGHT_THEME ? light : dark); }

// The toolbar colours.
Color32 lit_key() { return pick(0x4B9E58, 0x5CC46C); }
Color32 lit_key_text() { return pick(0xFFFFFF, 0x0A1E0C); }
Color32 unlit_mode_key() { return pick(0xCAD4CC, 0x142416); }
Color32 unlit_key() { return pick(0xC0D4C6, 0x1E3220); }
Color32 unlit_key_text() { return pick(0x266A34, 0x62C470); }
Color32 accent() { return pick(0x3E74B4, 0x4084C4); }
Color32 readout() { return pick(0x126C28, 0x68DC78); }
Color32 label_colour() { return pick(0x36393F, 0xC8C8C8); }
Color32 dim() { return pick(0x44464C, 0x969698); }
Color32 plain_key(bool hovered) { return hovered ? pick(0xC8CBD0, 0x4E4E50) : pick(0xD6D8DC, 0x3A3A3C); }
Color32 text_colour() { return pick(0x18191C, 0xD6D6D6); }
Color32 record_colour() { return pick(0xBE2A26, 0xD6342E); }

constexpr gui::FontId bold(float size) { return {size, gui::FontFamily::Named, "bold"}; }
constexpr gui::FontId mono(float size) { return {size, gui::FontFamily::Monospace, {}}; }
constexpr gui::FontId prop(float size) { return {size, gui::FontFamily::Proportional, {}}; }

// A readout that must fit between its anchor and a neighbour: a text wider than `width`
// is drawn smaller, one point at a time down to `min_size`, and cut with "…" when it is
// still too wide there.
struct Fitted {
  // The text may have been cut and the font made smaller, so the two belong together: drawing this
  // text in the font first asked for could overrun the width.
  std::string text;
  gui::FontId font;
};
// Takes the first size that fits, so a value that fits as it is keeps its font. With size 11 and a
// minimum of 9 it tries 11, then 10, and settles for 9 whether or not the text fits there;
// fit_text then does the cutting.
Fitted fit_readout(gui::Context& ctx, std::string_view text, gui::FontId font, float width, float min_size) {
  while (font.size > min_size && ctx.text_width(text, font) > width) font.size -= 1;
  return {widgets::fit_text(ctx, text, font, width), font};
}

// Panel is the ground of the groups made of buttons, Display that of the groups that show values.
enum class Look { Panel, Display };
void box(const gui::Painter& p, Rect r, Look look) {
  const Color32 fill = look == Look::Panel ? pick(0xD0D2D6, 0x181819) : pick(0xE0E2E4, 0x040404);
  const Color32 outline = look == Look::Panel ? pick(0x76797F, 0x080808) : pick(0x76797F, 0x323232);
  p.rect(r, gui::Rounding::same(4), fill, gui::Stroke{1, outline});
}

// For commands built by the rule functions, which carry their own id and parameters; the result is
// dropped, as for the other clicks here.
void run(ui::View& view, const Command& c) { (void)view.run(c.id, c.params); }

// The hover text with "Cmd" named as this system names it.
std::string hover(gui::Ui& ui, std::string_view text) {
  return with_cmd(text, shortcuts::shortcut_label("Cmd", gui::is_apple(ui.ctx().platform())));
}

// Lays out one widget with its top-left corner at `at`.
template <class F>
auto at(gui::Ui& ui, Vec2 pos, Vec2 size, F&& fn) {
  // The callback given to place hands nothing back, so the result is carried out through this
  // variable. Its type therefore has to be default-constructible. The decltype names that type
  // without calling fn, so the widget is not laid out twice.
  decltype(fn(ui)) out{};
  ui.place(Rect::from_min_size(pos, size), [&](gui::Ui& u) { out = fn(u); });
  return out;
}

// The group widths; the edit modes' depends on its widest label.
float modes_width(gui::Context& ctx) {
  // Measures "REL GRID" too, so the box keeps its width when the Grid key changes its label. A
  // widest label of 50 points gives a box of 144: less the margin of 6 on each side, two cells of
  // 66, and in each a key of 64.
  float widest = 0;
  for (std::string_view l : {"SHUFFLE", "SPOT", "SLIP", "GRID", "REL GRID"}) widest = std::max(widest, ctx.text_width(l, bold(10.5f)));
  return 2 * widest + 44;
}

// What the groups drawn in one pass have in common, so that they show the same session and the
// same position. The shared_ptr keeps that session alive until the drawing is done, even when a
// click runs a command in between.
struct Shared {
  std::shared_ptr<const session::Session> session;
  std::int64_t display = 0;
};

// --- count-off, meter, tempo and click
// The tempo field: a dragged number (0.1 bpm a point, 0.01 with Shift) that a click
// turns into a text field. Every new value goes to the engine under one merge key; the
// key is forgotten when a drag or a typing ends, so each gesture is one undo step.
void tempo_field(ui::View& view, gui::Ui& ui, Rect r, Rect row, const InForce& f, const tempo::TempoIndex& index) {
  gui::DragNumberLook look;
  // The area that takes the mouse is larger than the number drawn in r.
  look.reach = row;
  look.speed = 0.1;
  look.min = 5;
  look.max = 1000;
  look.decimals = 4;
  look.font = mono(11);
  look.color = readout();
  look.align = gui::Align::Max;
  look.padding = 4;
  look.outline = gui::Stroke{1, pick(0x76797F, 0x323232)};
  // A local copy for the widget to edit. The session's tempo changes through the command below,
  // and the field picks up the new value from there on a later frame.
  double bpm = f.bpm;
  const gui::Response resp = ui.drag_number(bpm, ui.id().with("tempo_field"), r, look);
  // Held back during a drag and while typing, where the text would be in the way.
  if (resp.hovered && !resp.dragged && !resp.has_focus)
    ui.hover_text(resp, "Drag to change the tempo (Shift: fine steps), or click to type it");
  // Sends the parameters alone, because the merge key and the command's name are given here.
  if (resp.changed) (void)view.execute_merged(kTempoMergeKey, "event.tempo", tempo_change(index, f, bpm).params);
  // Comes after the change above, so that a last value arriving in the frame in which the gesture
  // ends still joins that gesture's undo step.
  if (resp.drag_stopped || resp.lost_focus) view.app().engine.forget_merge_key();
}

void tempo_group(ui::View& view, gui::Ui& ui, Rect b, const Shared& sh) {
  const session::Session& s = *sh.session;
  const gui::Painter p = ui.painter();
  box(p, b, Look::Display);
  const Vec2 o = b.min;
  const float right = b.width();
  // One index serves both the lookup of the tempo in force and the tempo field's change, so the
  // field edits the event whose tempo is shown.
  const tempo::TempoIndex index(s.tempo, s.sample_rate.hz);
  const InForce f = in_force(s.tempo, index, sh.display);

  // Count Off key and bar count.
  const Rect key_r = Rect::from_min_size(o + Vec2{6, 6}, {64, 15});
  // The pointer is sensed before the key is painted, because the key's look depends on the
  // response.
  const gui::Response k = ui.interact(key_r, ui.id().with("countoff"), gui::Sense::clicking());
  widgets::key(p, key_r, k, s.edit.countoff ? lit_key() : unlit_key());
  p.text(key_r.center(), {gui::Align::Center, gui::Align::Center}, "Count Off", bold(10),
         s.edit.countoff ? lit_key_text() : unlit_key_text());
  if (k.clicked) (void)view.run("options.countoff", json::Box{});
  p.text({o.x + right - 8, key_r.center().y}, {gui::Align::Max, gui::Align::Center},
         fmt::format("{} bars", s.edit.countoff_bars), mono(11), readout());

  p.text({o.x + 70, o.y + 32}, {gui::Align::Max, gui::Align::Center}, "Meter", prop(11), label_colour());
  p.text({o.x + right - 8, o.y + 32}, {gui::Align::Max, gui::Align::Center}, fmt::format("{}/{}", f.numerator, f.denominator),
         mono(11), readout());
  p.text({o.x + 70, o.y + 48}, {gui::Align::Max, gui::Align::Center}, "Tempo", prop(11), label_colour());
  // Half the icon's 13 points is taken off both coordinates, which centres it on x 82 and on the
  // Tempo row's y of 48.
  icons::draw(p, Rect::from_min_size(o + Vec2{82 - 6.5f, 48 - 6.5f}, {13, 13}), "note", readout());

  // The number is as wide as its text; its whole row (the label and the note) takes the
  // clicks and drags: a click that just misses the number types the tempo, rather than
  // leave the digits and Enter to the edit window's shortcuts (zoom presets, a marker).
  const float w = ui.ctx().text_width(tempo_text(f.bpm), mono(11));
  // The field is the text's width plus 8, which leaves the look's padding of 4 on both sides. In a
  // box 150 wide the number thus ends at 142, in line with the bar count and the meter above. The
  // wider row starts at 28, clear of the click icon, which ends at 24.
  tempo_field(view, ui, Rect{{o.x + right - 12 - w, o.y + 40}, {o.x + right - 4, o.y + 56}},
              Rect{{o.x + 28, o.y + 40}, {o.x + right - 4, o.y + 60}}, f, index);

  const Rect click_r = Rect::from_min_size(o + Vec2{6, 40}, {18, 18});
  const gui::Response c = ui.interact(click_r, ui.id().with("click"), gui::Sense::clicking());
  icons::draw(p, click_r, "click", s.edit.click ? readout() : dim());
  ui.hover_text(c, "Click");
  if (c.clicked) (void)view.run("options.click", json::Box{});
}

// Two bars of 10 points at 2 and 14, one for each level and hold pair. They share one clip value,
// so the two show it alike.
void master_meters(ui::View& view, gui::Ui& ui, Rect b) {
  const MeterDisplay& m = view.master_meter();
  widgets::meter(ui, Rect::from_min_size(b.min + Vec2{2, 0}, {10, 64}), m.clip, m.level[0], m.hold[0]);
  widgets::meter(ui, Rect::from_min_size(b.min + Vec2{14, 0}, {10, 64}), m.clip, m.level[1], m.hold[1]);
}

// --- grid and nudge
// The left edge of the grid and nudge value areas, and the smallest size a long value
// is drawn at before it is cut.
constexpr float kValueLeft = 60;
constexpr float kSmallestValue = 9;
void grid_group(ui::View& view, gui::Ui& ui, Rect b, const session::Session& s) {
  const gui::Painter p = ui.painter();
  box(p, b, Look::Display);
  const Vec2 o = b.min;
  const float right = b.width();
  const Rect key_r = Rect::from_min_size(o + Vec2{6, 8}, {48, 16});
  const gui::Response k = ui.interact(key_r, ui.id().with("grid_lines"), gui::Sense::clicking());
  widgets::key(p, key_r, k, s.edit.grid_lines ? lit_key() : unlit_key());
  p.text(key_r.center(), {gui::Align::Center, gui::Align::Center}, "Grid", bold(11),
         s.edit.grid_lines ? lit_key_text() : unlit_key_text());
  ui.hover_text(k, "Show grid lines");
  if (k.clicked) (void)view.run("view.grid_lines", json::Box{});

  // Draws one value with its menu, for the grid and for the nudge. y is the row's centre; the
  // widget name keeps the ids of the two rows apart, and the command is what a pick from the menu
  // will send.
  auto value_row = [&](float y, const grid::GridValue& v, std::string_view widget, std::string_view command) {
    // Long values ("1/16 note triplet") keep clear of the Grid key and the "Nudge" caption:
    // they fit between the value area's left edge and their anchor.
    const Fitted f = fit_readout(ui.ctx(), v.label(), mono(11), right - 18 - kValueLeft, kSmallestValue);
    p.text({o.x + right - 18, o.y + y}, {gui::Align::Max, gui::Align::Center}, f.text, f.font, readout());
    icons::draw(p, Rect::from_min_size(o + Vec2{right - 15, y - 5}, {10, 10}), "triangle_down", dim());
    // The whole value area opens the menu, the triangle included. It reaches 10 points above and
    // below the centre, so the rows at 16 and 44 cover 6 to 26 and 34 to 54 and do not overlap.
    const gui::Response area = ui.interact(Rect{o + Vec2{kValueLeft, y - 10}, o + Vec2{right - 4, y + 10}}, ui.id().with(widget),
                                           gui::Sense::clicking());
    ui.popup_below(ui.id().with(widget).with("menu"), area, [&](gui::Ui& m) { value_menu(view, m, command); });
  };
  value_row(16, s.edit.grid, "grid_value", "view.grid");
  p.text({o.x + 10, o.y + 44}, {gui::Align::Min, gui::Align::Center}, "Nudge", prop(11), label_colour());
  value_row(44, s.edit.nudge, "nudge_value", "view.nudge");
}

// --- counters
// The main counter's right edge, the box's inner margin, and the smallest size a long
// counter is drawn at.
constexpr float kCounterRight = 162;
constexpr float kInset = 6;
constexpr float kSmallestCounter = 16;
// Paints the texts that counter_texts prepares, and puts the choice of the main counter's format
// behind a click on that counter. The session comes from the caller, so the texts and the ticked
// format describe the same state.
void counters_box(ui::View& view, gui::Ui& ui, Rect b, const Shared& sh) {
  const session::Session& s = *sh.session;
  const gui::Painter p = ui.painter();
  box(p, b, Look::Display);
  const Vec2 o = b.min;
  const float right = b.width(), height = b.height();
  const CounterTexts t = counter_texts(s, sh.display);
  auto text = [&](float x, float y, gui::Align ax, std::string_view str, gui::FontId font, Color32 c) {
    p.text({o.x + x, o.y + y}, {ax, gui::Align::Center}, str, font, c);
  };
  // A long format (Timecode) stays within the box: it fits between the box's inner edge
  // and its anchor.
  const Fitted main = fit_readout(ui.ctx(), t.main, mono(26), kCounterRight - kInset, kSmallestCounter);
  // The fit allowed 156 points, from the inner margin at 6 to the right edge at 162; aligned to
  // that edge, a longer counter grows leftwards and stays clear of the triangle at 166.
  text(kCounterRight, 22, gui::Align::Max, main.text, main.font, readout());
  icons::draw(p, Rect::from_min_size(o + Vec2{166, 17}, {10, 10}), "triangle_down", dim());
  // Points into t rather than copying its strings, so t has to outlive the loop.
  const std::pair<const char*, const std::string*> rows[] = {{"Start", &t.start}, {"End", &t.end}, {"Length", &t.length}};
  float y = 10;
  for (const auto& [caption, value] : rows) {
    text(214, y, gui::Align::Max, caption, prop(11), label_colour());
    text(right - 8, y, gui::Align::Max, *value, mono(11), readout());
    y += 13;
  }
  p.line_segment(o + Vec2{6, height - 21}, o + Vec2{right - 6, height - 21}, gui::Stroke{1, pick(0xBCBFC4, 0x282828)});
  text(10, height - 11, gui::Align::Min, "Sub", prop(11), label_colour());
  text(150, height - 11, gui::Align::Max, t.sub, mono(11), readout());
  const SoundApp& app = view.app();
  // The player may be null, so it is tested before it is asked. status_line is told separately
  // whether there is a player, which keeps "no player" apart from "a player that is not silent".
  const bool silent = app.player && app.player->silent();
  text(right - 8, height - 11, gui::Align::Max, status_line(app.engine.is_dirty(), app.player != nullptr, silent), prop(10),
       dim());

  // Covers the number and its triangle, which ends at 176, so either one opens the menu.
  const gui::Response area = ui.interact(Rect{o, o + Vec2{180, 44}}, ui.id().with("main_counter"), gui::Sense::clicking());
  ui.popup_below(ui.id().with("main_counter").with("menu"), area, [&](gui::Ui& m) {
    for (const format::TimeFormatInfo& fi : format::time_formats()) {
      // The enum value decides which entry is shown as chosen, while the command gets the format's
      // id.
      if (m.selectable(fi.format == s.edit.main_counter, fi.label).clicked) {
        (void)view.run("view.main_counter", json::Box{{"format", fi.id}});
        m.close_menu();
      }
    }
  });
}

// --- transport
void transport_box(ui::View& view, gui::Ui& ui, Rect b, const Shared& sh) {
  // Lays out two rows on one raster of 41 points, a key of 38 and a gap of 3: Loop, Stop, Play and
  // Record above, the four locate keys below. Each click runs its command; what is lit comes from
  // the session and the view, not from the click.
  const session::Session& s = *sh.session;
  const gui::Painter p = ui.painter();
  box(p, b, Look::Panel);
  const Vec2 o = b.min + Vec2{5, 5};
  const bool playing = view.playing(), recording = view.recording();
  // Loop.
  const gui::Response loop = at(ui, o, {38, 28}, [&](gui::Ui& u) {
    return widgets::icon_button(u, "loop", s.edit.loop_playback, hover(u, "Loop Playback (Cmd+Shift+L)"), {38, 28},
                               u.id().with("loop"));
  });
  if (loop.clicked) (void)view.run("options.loop_playback", json::Box{});
  // Stop, Play, Record: key caps with icons.
  struct CapKey {
    std::string_view icon, hover, command;
  };
  const CapKey caps[] = {{"stop", "Stop (Space)", "transport.stop"},
                         {"play", "Play (Space)", "transport.play"},
                         {"record", "Record (Cmd+Space)", "transport.record"}};
  Rect record_r;
  // Both must hold: the hint is still current, and the toolbar is the place chosen for it. The
  // result is used twice, to drop Record's own hover text and to draw the hint after the loop.
  const bool hint_here = record_hint_shown(view.app().record_hint, view.frame().time, s) &&
                         record_hint_at(view.state(), view.app().transport_folded) == RecordHintAt::Toolbar;
  for (std::size_t i = 0; i < 3; ++i) {
    // Loop takes the first place, so these three start one step further on, at 41, 82 and 123.
    const Rect r = Rect::from_min_size(o + Vec2{41.0f * static_cast<float>(i + 1), 0}, {38, 28});
    const gui::Response k = ui.interact(r, ui.id().with(caps[i].icon), gui::Sense::clicking());
    Color32 fill = plain_key(k.hovered), icon = text_colour();
    // Stop is the key marked while nothing plays; Play takes over the marking below once playback
    // runs.
    if (i == 0) icon = playing ? text_colour() : accent();
    if (i == 1) {
      fill = playing ? Color32::rgb(0x28, 0x5A, 0x32) : plain_key(k.hovered);
      icon = playing ? Color32::rgb(0x78, 0xFF, 0x8C) : readout();
    }
    if (i == 2) {
      fill = recording ? Color32::rgb(0x6E, 0x1E, 0x1E) : plain_key(k.hovered);
      icon = record_colour();
      // Kept for the hint, which is drawn after the loop, when all the keys are in place.
      record_r = r;
    }
    widgets::key(p, r, k, fill);
    icons::draw(p, r.shrink(5), caps[i].icon, icon);
    // While the record hint shows under Record, it is that key's only text.
    if (i != 2 || !hint_here) ui.hover_text(k, hover(ui, caps[i].hover));
    if (k.clicked) (void)view.run(caps[i].command, json::Box{});
  }
  // Record hint: at a Record key the user sees. A toolbar scrolled so that Record is out
  // of sight scrolls to show it, and the hint shows there from the next frame on.
  const SoundApp& app = view.app();
  // The order of the test matters: reveal may scroll the toolbar, so it is asked only while the
  // hint belongs here. The text is read through record_hint without a further check, which relies
  // on record_hint_shown being false when there is no hint.
  if (hint_here && ui.reveal(record_r)) {
    ui.tooltip_at(Rect{record_r.min, {record_r.max.x, b.max.y}}, app.record_hint->second);
  }
  // The bottom row.
  struct Locate {
    std::string_view icon, hover, command;
  };
  const Locate row[] = {{"rtz", "Return to Zero (Home)", "transport.rtz"},
                        {"rewind", "Rewind", "transport.rewind"},
                        {"ffwd", "Fast Forward", "transport.fast_forward"},
                        {"end", "Go to End (End)", "transport.go_to_end"}};
  for (std::size_t i = 0; i < 4; ++i) {
    // The second row starts at 32, below the 28-point keys with a gap of 4.
    const gui::Response r = at(ui, o + Vec2{41.0f * static_cast<float>(i), 32}, {38, 22}, [&](gui::Ui& u) {
      return widgets::icon_button(u, row[i].icon, false, row[i].hover, {38, 22}, u.id().with(row[i].icon));
    });
    if (r.clicked) (void)view.run(row[i].command, json::Box{});
  }
}

}  // namespace

// Takes its own space, sized by the widest label, and draws the four mode keys from kModeKeys.
// What each key shows and sends is left to the mode_ functions; this function reads the session
// once and gives them all the same edit state.
void edit_modes(ui::View& view, gui::Ui& ui) {
  const auto s = view.session();
  const session::EditState& e = s->edit;
  const float w = modes_width(ui.ctx());
  const Rect b = ui.allocate_space({w, 52});
  const gui::Painter p = ui.painter();
  box(p, b, Look::Panel);
  const Rect inner = b.shrink(6);
  const Vec2 cell{inner.width() / 2, inner.height() / 2};
  const std::string cmd_name = shortcuts::shortcut_label("Cmd", gui::is_apple(ui.ctx().platform()));
  const gui::Modifiers mods = ui.ctx().modifiers();
  for (const ModeKeyInfo& k : kModeKeys) {
    // The column and row from the table pick the cell. Shrinking it by 1 leaves 2 points between
    // neighbouring keys.
    const Rect r = Rect::from_min_size(inner.min + Vec2{cell.x * static_cast<float>(k.column), cell.y * static_cast<float>(k.row)}, cell)
                       .shrink(1);
    const std::string_view label = mode_label(k.key, e.edit_mode);
    const bool lit = mode_lit(k.key, e.edit_mode);
    // Made from the table's fixed label and not from the one shown, so the Grid key keeps its
    // identity when it turns to "REL GRID".
    const gui::Id id = ui.id().with("mode").with(k.label);
    const gui::Response resp = ui.interact(r, id, gui::Sense::clicking());
    widgets::key(p, r, resp, lit ? lit_key() : unlit_mode_key());
    // Independent of the lit state: the outline tells that snapping is on while another mode is
    // the edit mode.
    if (k.key == ModeKey::Grid && e.flag("edit.snap_to_grid"))
      p.rect_stroke(r, gui::Rounding::same(1), gui::Stroke{1.5f, lit_key()});
    const Color32 tc = lit ? lit_key_text() : unlit_key_text();
    if (k.key == ModeKey::Shuffle && e.flag("edit.shuffle_lock"))
      icons::draw(p, Rect::from_min_size(r.center() - Vec2{7.5f, 7.5f}, {15, 15}), "lock", tc);
    else
      p.text(r.center(), {gui::Align::Center, gui::Align::Center}, label, bold(10.5f), tc);
    // Gives the key its label as a name for accessibility, which matters most where the lock icon
    // is drawn in place of the text.
    ui.ctx().access_node({id, std::string(label), gui::Orientation::None, {}, {}, {}, {}, lit});
    ui.hover_text(resp, mode_hover(k.key, e, cmd_name));
    if (resp.clicked) run(view, mode_click(k.key, e, mods.shift, mods.command || mods.mac_cmd));
  }
}

void zoom_group(ui::View& view, gui::Ui& ui) {
  const Rect b = ui.allocate_space({128, 52});
  box(ui.painter(), b, Look::Panel);
  const Vec2 o = b.min + Vec2{5, 5};
  struct Btn {
    std::string_view icon;
    float width;
    std::string_view hover;
  };
  const Btn top[] = {{"minus", 28, "Zoom out (Cmd+[)"},
                     {"wave", 30, "Waveform zoom in (Cmd+Alt+])"},
                     {"plus", 28, "Zoom in (Cmd+])"},
                     {"zoom", 28, "Fill window with session (Alt+A)"}};
  // The buttons differ in width, so x is carried along instead of being worked out from the index:
  // the offsets are 0, 30, 62 and 92.
  float x = o.x;
  for (std::size_t i = 0; i < 4; ++i) {
    const gui::Response r = at(ui, {x, o.y}, {top[i].width, 22}, [&](gui::Ui& u) {
      return widgets::icon_button(u, top[i].icon, false, hover(u, top[i].hover), {top[i].width, 22},
                                  u.id().with("zoom").with(top[i].icon));
    });
    // Has to come before the continue, or a button that was not clicked would leave the next one
    // lying on top of it.
    x += top[i].width + 2;
    if (!r.clicked) continue;
    if (i == 0) (void)view.run("view.zoom_out", json::Box{});
    if (i == 1) (void)view.run("view.waveform_zoom", json::Box{{"factor", 2.0}});
    if (i == 2) (void)view.run("view.zoom_in", json::Box{});
    if (i == 3) run(view, fill_window(ui.ctx().screen_rect().width(), view.edit_layout().timeline_width()));
  }
  const gui::Modifiers mods = ui.ctx().modifiers();
  for (int n = 1; n <= 5; ++n) {
    const std::string label = std::to_string(n);
    const gui::Response r = at(ui, {o.x + 24.0f * static_cast<float>(n - 1), o.y + 25}, {22, 18}, [&](gui::Ui& u) {
      // Drawn unlit whatever the zoom is: a preset is an action here, not a state.
      return widgets::text_toggle(u, label, false, accent(), {22, 18}, hover(u, "Zoom preset (click to recall, Cmd-click to store)"),
                                  u.id().with("zoom_preset", static_cast<std::uint64_t>(n)));
    });
    // Either modifier counts as the command key. It goes along as a flag, and zoom_preset turns it
    // into storing or recalling.
    if (r.clicked) run(view, zoom_preset(n, mods.command || mods.mac_cmd));
  }
}

// Draws two rows on a raster of 38 points: Zoom Toggle and the six tools above, the six option
// toggles below. The order in which the areas are sensed and painted matters where the Smart Tool
// bar meets the tool keys, so keep it when adding controls.
void tools(ui::View& view, gui::Ui& ui) {
  const auto s = view.session();
  const session::EditState& e = s->edit;
  const Rect b = ui.allocate_space({306, 52});
  const gui::Painter p = ui.painter();
  box(p, b, Look::Panel);
  const Vec2 o = b.min + Vec2{5, 5};
  // The Smart Tool bar senses first: its fringe 2 points below the painted bar lies over
  // the tool keys' top edge and belongs to the bar.
  const SmartBar bar = smart_bar(o.x, b.min.y);
  const gui::Response sb = ui.interact(bar.sensed, ui.id().with("smart"), gui::Sense::clicking());
  ui.hover_text(sb, "Smart Tool (F6+F7 / F7+F8)");
  if (sb.clicked) (void)view.run("edit.tool", json::Box{{"tool", "smart"}});
  // Row 1: Zoom Toggle, then the six tools.
  const gui::Response zt = at(ui, o, {36, 26}, [&](gui::Ui& u) {
    return widgets::icon_button(u, "zoom_toggle", e.zoom_toggle.has_value(), "Zoom Toggle (E)", {36, 26}, u.id().with("zoom_toggle"));
  });
  // Calls the edit window's own function, unlike the other controls of this group, which run a
  // command by name.
  if (zt.clicked) edit_window::zoom_toggle(view);
  // Zoom Toggle fills the first place of the row, so tool i stands at place i + 1: tool 0 starts
  // at 38 and tool 5 at 228. The same index goes to tool_lit, so it follows the order of
  // kToolKeys.
  for (std::size_t i = 0; i < 6; ++i) {
    const ToolKeyInfo& k = kToolKeys[i];
    const std::string hover = fmt::format("{} ({})", k.name, k.fkey);
    const gui::Response r = at(ui, o + Vec2{38.0f * static_cast<float>(i + 1), 0}, {36, 26}, [&](gui::Ui& u) {
      return widgets::icon_button(u, k.icon, tool_lit(i, e.tool), hover, {36, 26}, u.id().with("tool").with(k.id));
    });
    if (r.clicked) (void)view.run("edit.tool", json::Box{{"tool", k.id}});
  }
  // Painted after the tool keys so that the bar lies over their top edge, although it was sensed
  // before them.
  p.rect_filled(bar.painted, gui::Rounding::same(1), e.tool == session::Tool::Smart ? accent() : pick(0xACAFB5, 0x404042));
  // Row 2: option toggles.
  for (std::size_t i = 0; i < 6; ++i) {
    const OptionToggle& t = kOptionToggles[i];
    const Vec2 pos = o + Vec2{38.0f * static_cast<float>(i), 29};
    const bool lit = option_lit(i, e);
    const gui::Id id = ui.id().with("option").with(t.command);
    const gui::Response r = at(ui, pos, {36, 18}, [&](gui::Ui& u) {
      // An empty icon name marks the one toggle drawn as text. Both forms use the same id,
      // position and size.
      if (t.icon.empty()) return widgets::text_toggle(u, "a-z", lit, accent(), {36, 18}, t.hover, id);
      return widgets::icon_button(u, t.icon, lit, t.hover, {36, 18}, id);
    });
    if (r.clicked) (void)view.run(t.command, json::Box{});
  }
}

// Draws the counters as a group of their own. The session is taken first, because the position
// comes from its edit selection when nothing plays.
void counters(ui::View& view, gui::Ui& ui) {
  Shared sh{view.session(), 0};
  sh.display = display_position(sh.session->edit, view.playing(), view.position());
  counters_box(view, ui, ui.allocate_space({318, 64}), sh);
}

void value_menu(ui::View& view, gui::Ui& ui, std::string_view command) {
  const auto& entries = value_entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (ui.selectable(false, entries[i].label).clicked) {
      // Sends the entry's index, which value_pick looks up again, so both sides depend on the same
      // order of value_entries.
      run(view, value_pick(command, i));
      ui.close_menu();
    }
    if (i == kValueSeparatorAfter) ui.separator();
  }
}

// The display position stays 0 because transport_box does not read it.
void transport(ui::View& view, gui::Ui& ui) {
  Shared sh{view.session(), 0};
  transport_box(view, ui, ui.allocate_space({176, 64}), sh);
}

// Draws the strip's ground, then the groups from left to right inside one scrolling area. Session
// and display position are fetched once up front and shared by the counters, grid, transport and
// tempo groups.
void show(ui::View& view, gui::Ui& ui) {
  const Rect strip = ui.max_rect();
  ui.painter().rect_filled(strip, gui::Rounding::same(0), pick(0xC2C4C8, 0x1E1E1F));
  Shared sh{view.session(), 0};
  sh.display = display_position(sh.session->edit, view.playing(), view.position());
  // Sets how far the row can scroll, so it must match the widths handed to next below and those
  // the groups allocate for themselves. The seven fixed ones add up to 1274; with eight gaps of 8
  // and the left space of 8 the total is 1346 plus the width of the edit modes.
  const float widths[] = {modes_width(ui.ctx()), 128, 306, 318, 170, 176, 150, 26};
  float total = kLeftSpace;
  for (float w : widths) total += w + kGroupSpacing;
  // The scroll area starts at the strip's top so that the Smart Tool bar's fringe above
  // the tools box stays within it; the groups start 4 points lower.
  ui.place(strip, [&](gui::Ui& area) {
    area.scroll_horizontal(gui::Id::make("edit_toolbar_scroll"), total, [&](gui::Ui& u) {
      float x = u.max_rect().min.x + kLeftSpace;
      const float y = u.max_rect().min.y + kTopSpace;
      // Hands out the next rectangle and moves x past it and the gap, so the order of the calls is
      // the order on screen, and a call left out or repeated shifts all that follows.
      auto next = [&](float w, float h) {
        const Rect r = Rect::from_min_size({x, y}, {w, h});
        x += w + kGroupSpacing;
        return r;
      };
      const Rect modes_r = next(widths[0], 52);
      // This group and the next two allocate their own space, so each gets a child area of exactly
      // its size; the later ones take their rectangle as an argument.
      u.place(modes_r, [&](gui::Ui& g) { edit_modes(view, g); });
      const Rect zoom_r = next(128, 52);
      u.place(zoom_r, [&](gui::Ui& g) { zoom_group(view, g); });
      const Rect tools_r = next(306, 52);
      u.place(tools_r, [&](gui::Ui& g) { tools(view, g); });
      // Calls the inner function and not counters, which would fetch the session and the position
      // a second time.
      counters_box(view, u, next(318, 64), sh);
      grid_group(view, u, next(170, 64), *sh.session);
      transport_box(view, u, next(176, 64), sh);
      tempo_group(view, u, next(150, 64), sh);
      master_meters(view, u, next(26, 64));
    });
  });
}

}  // namespace zadoziv::toolbar
