// Insert and instrument slots, their drawing and the instrument menu.

#include "ui/views/mix/slots.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "dsp/info.hpp"
#include "mix/instances.hpp"
#include "model/session.hpp"
#include "playback/player.hpp"
#include "ui/app.hpp"
#include "ui/look/widgets.hpp"
#include "ui/views/mix/plugin_menus.hpp"
#include "ui/views/mix/sampler.hpp"
#include "ui/window.hpp"

namespace zadoziv::mix_window {

namespace {

using gui::Color32;

// The values match the fields of SlotColors by position: label, unknown label, key top and bottom,
// bypass top and bottom, empty fill, empty dot. They share one type, so swapping two of them still
// compiles and silently recolours the slots.
constexpr SlotColors kDark{Color32::rgb(214, 214, 214), Color32::rgb(150, 150, 152), Color32::rgb(92, 92, 92),
                           Color32::rgb(75, 75, 75),    Color32::rgb(66, 96, 146),   Color32::rgb(50, 76, 120),
                           Color32::rgb(39, 39, 39),    Color32::rgb(159, 159, 159)};
constexpr SlotColors kLight{Color32::rgb(24, 25, 28),    Color32::rgb(68, 70, 76),    Color32::rgb(244, 245, 247),
                            Color32::rgb(214, 216, 220), Color32::rgb(190, 210, 240), Color32::rgb(160, 186, 228),
                            Color32::rgb(198, 200, 205), Color32::rgb(92, 95, 102)};

// Used in used_slot both to measure a label and to draw it. A different font in one of the two
// places would spoil the test that chooses between centring and cutting.
const gui::FontId kBold95{9.5f, gui::FontFamily::Named, "bold"};

// The modifier named in hover texts.
#if defined(__APPLE__)
constexpr std::string_view kCommandText = "\u2318";
#else
constexpr std::string_view kCommandText = "Ctrl+";
#endif

// Opens the plug-in window, or asks for it again when it is open already (it may lie
// behind the window the click came from: ui/front.hpp).
void open_window(ui::View& view, std::uint64_t track, std::uint64_t slot) {
  auto& windows = view.state().plugin_windows;
  const PluginWindow w{track, slot};
  // The list holds one entry per open window, so it is searched first: a second click on the same
  // slot adds no duplicate.
  if (std::ranges::find(windows, w) == windows.end()) windows.push_back(w);
  else view.app().front_asked.push_back(front::plugin_key(track, slot));
}

// The rectangle claimed for a slot: the visible part of it (an empty one at its corner when
// none is visible).
gui::Rect claimed(const gui::Ui& ui, gui::Rect r) {
  const gui::Rect v = r.intersect(ui.clip_rect());
  // A slot scrolled out of the clip gives an intersection without area. The zero-size rectangle at
  // the slot's corner keeps the interaction registered under its id and leaves the pointer nothing
  // to hit.
  return v.is_positive() ? v : gui::Rect{r.min, r.min};
}

// Decides by the id's prefix alone, case-sensitive, so it also answers for a plug-in that
// describe() does not know.
bool is_hosted(std::string_view id) {
  return id.starts_with("clap:") || id.starts_with("vst3:") || id.starts_with("au:");
}

}  // namespace

const SlotColors& slot_colors(bool light) { return light ? kLight : kDark; }
const SlotColors& slot_colors() { return slot_colors(theme::LIGHT_THEME); }

// 15.3 is 6 % of 255, so the result stays within a byte: 255 gives 239.7 + 15.3 = 255, and the
// dark empty fill's 39 gives 36.66 + 15.3 = 51.96.
Color32 lighten6(Color32 c) { return c.mul_add(0.94, 15.3); }

Color32 used_dot_color(Color32 label) {
  // These two greys equal the empty_dot values of kLight and kDark; change them together if both
  // kinds of dot are to keep the same base.
  const Color32 base = theme::LIGHT_THEME ? Color32::rgb(92, 95, 102) : Color32::rgb(159, 159, 159);
  return base.mix(label, 0.35);
}

void draw_mark(const gui::Painter& p, gui::Rect slot, const SlotMark& mark, Color32 color) {
  // The dot and the loudspeaker hang on this point, the character on the slot's vertical centre.
  // The loudspeaker reaches from 2.25 to 7.5 points off the left edge, which keeps it clear of the
  // divider at 10.5.
  const gui::Vec2 c{slot.min.x + 4.75f, slot.min.y + 4.75f};
  switch (mark.kind) {
    case SlotMark::Kind::Dot: p.circle(c, 2, color, {}); break;
    case SlotMark::Kind::Character:
      p.text({slot.min.x + 2.5f, slot.center().y}, {gui::Align::Min, gui::Align::Center}, mark.character, kBold95, color);
      break;
    case SlotMark::Kind::Loudspeaker: {
      p.rect_filled({{c.x - 2.5f, c.y - 1}, {c.x, c.y + 2}}, {}, color);
      const gui::Vec2 tri[] = {{c.x - 0.5f, c.y - 3}, {c.x + 2.75f, c.y + 0.5f}, {c.x, c.y + 4}};
      p.polygon(tri, color, {});
      break;
    }
  }
}

void used_slot(const gui::Painter& p, gui::Rect r, Color32 top, Color32 bottom, const SlotMark& mark,
               std::string_view label, Color32 label_color, float level, bool level_bar) {
  // The key is drawn one point beyond the slot on all four sides. The face colour it returns is
  // the base for both divider lines, so they follow the bypass and normal colours without entries
  // of their own.
  const Color32 face = widgets::raised_key(p, {{r.min.x - 1, r.min.y - 1}, {r.max.x + 1, r.max.y + 1}}, top, bottom, false);
  draw_mark(p, r, mark, mark.kind == SlotMark::Kind::Dot ? used_dot_color(label_color) : label_color);
  if (r.width() < 30) return;
  // A 42 % mix toward black. The 107.1 (42 % of 255) goes to alpha alone, so an opaque face stays
  // opaque: 147.9 + 107.1 = 255.
  const Color32 dark{gui::round_byte(face.r * 0.58), gui::round_byte(face.g * 0.58), gui::round_byte(face.b * 0.58),
                     gui::round_byte(face.a * 0.58 + 107.1)};
  p.line_segment({r.min.x + 10.5f, r.min.y}, {r.min.x + 10.5f, r.max.y}, {1, dark});
  p.line_segment({r.min.x + 11.5f, r.min.y}, {r.min.x + 11.5f, r.max.y}, {1, face.mul_add(0.88, 30.6)});
  float text_right = r.max.x;
  if (level_bar) {
    const gui::Rect bar{{r.max.x - 8, r.min.y + 1}, {r.max.x - 3, r.max.y - 1}};
    p.rect_filled(bar, gui::Rounding::same(1), Color32::rgb(0, 0, 0));
    const gui::Rect bg = bar.shrink(1);
    p.rect_filled(bg, {}, Color32::rgb(36, 38, 8));
    // std::clamp hands NaN back unchanged, so it is turned into 0 first and leaves the bar empty.
    const float f = std::clamp(std::isnan(level) ? 0.0f : level, 0.0f, 1.0f);
    // The fill grows upward from the bottom. A slot 15 points high has an inner bar of 11, so a
    // level of 0.5 fills the lower 5.5.
    if (f > 0) p.rect_filled({{bg.min.x, bg.max.y - f * bg.height()}, bg.max}, {}, Color32::rgb(51, 49, 11));
    text_right = bar.min.x - 1;
  }
  // The label starts right of the two divider lines and ends at the slot's edge, or one point
  // before the level bar when there is one.
  const gui::Rect area{{r.min.x + 12, r.min.y}, {text_right, r.max.y}};
  const float width = p.ctx().text_width(label, kBold95);
  const float y = r.center().y;
  const gui::Painter clipped = p.with_clip_rect(area);
  // A label that fits is centred. A longer one is left-aligned and cut by the clip, so that its
  // beginning stays readable.
  if (area.width() >= width) clipped.text({area.center().x, y}, {gui::Align::Center, gui::Align::Center}, label, kBold95, label_color);
  else clipped.text({area.min.x + 1, y}, {gui::Align::Min, gui::Align::Center}, label, kBold95, label_color);
}

void empty_slot(const gui::Painter& p, gui::Rect r, bool hovered) {
  const SlotColors& c = slot_colors();
  p.rect_filled(r, gui::Rounding::same(2), hovered ? lighten6(c.empty_fill) : c.empty_fill);
  draw_mark(p, r, SlotMark::dot(), c.empty_dot);
}

std::string_view short_label(std::string_view title) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kShort{{
      {"INSTRUMENT", "INST"},
      {"INSERTS A-E", "I A-E"},
      {"INSERTS F-J", "I F-J"},
      {"SENDS A-E", "S A-E"},
      {"SENDS F-J", "S F-J"},
  }};
  for (const auto& [full, short_form] : kShort)
    if (title == full) return short_form;
  // An unlisted title comes back as it is. The view then points into the caller's text and lives
  // no longer than that text does.
  return title;
}

std::string insert_tooltip(std::string_view label) {
  return fmt::format("{}: click to open \u00b7 {}click to bypass \u00b7 right-click to change", label, kCommandText);
}

void insert_slot(ui::View& view, gui::Ui& ui, const track::Track& track, std::size_t slot, gui::Rect rect) {
  const auto& inserts = track.mixer.inserts;
  // Null stands for two cases, an index past the end of the list and an empty entry within it;
  // both are drawn as an empty slot.
  const mixer::Insert* insert = slot < inserts.size() && inserts[slot] ? &*inserts[slot] : nullptr;
  const std::uint64_t tid = track.id.value;
  const gui::Id id = ui.id().with("ins", tid).with_value(slot);
  gui::Response r = ui.interact(claimed(ui, rect), id, gui::Sense::clicking());
  ui.ctx().access_node({id, fmt::format("Insert {}", static_cast<char>('A' + slot))});
  const gui::Painter p = ui.painter();
  const bool occupied = insert != nullptr;
  const gui::Id popup = id.with("menu");
  if (!occupied) {
    empty_slot(p, rect, r.hovered);
  } else {
    const SlotColors& c = slot_colors();
    const dsp::PluginInfo* info = describe(insert->plugin);
    // A plug-in without a description is still an occupied slot: it shows its raw id in the
    // unknown colour and keeps its clicks and menu.
    const std::string label = info ? info->short_name : insert->plugin;
    const Color32 text = info ? c.label : c.unknown_label;
    used_slot(p, rect, insert->bypass ? c.bypass_top : c.key_top, insert->bypass ? c.bypass_bottom : c.key_bottom,
              SlotMark::dot(), label, text, 0, false);
    // The click has to be handled here, before the flag is cleared below for the popup's sake.
    if (r.clicked) {
      if (ui.ctx().modifiers().command) (void)view.run("mix.insert_bypass", json::Box{{"track", tid}, {"slot", slot}});
      else open_window(view, tid, slot);
    }
    ui.tooltip(r, insert_tooltip(label));
    r.clicked = false;  // an occupied slot's click opens no menu
  }
  ui.popup_below(popup, r, [&](gui::Ui& menu) { plugin_menu(view, menu, tid, slot, occupied); });
  if (occupied) ui.context_menu(r, [&](gui::Ui& menu) { plugin_menu(view, menu, tid, slot, true); });
}

void instrument_slot(ui::View& view, gui::Ui& ui, const track::Track& track, gui::Rect rect) {
  const std::uint64_t tid = track.id.value;
  const gui::Id id = ui.id().with("instrument", tid);
  gui::Response r = ui.interact(claimed(ui, rect), id, gui::Sense::clicking());
  ui.ctx().access_node({id, "Instrument"});
  const gui::Painter p = ui.painter();
  const dsp::PluginInfo* info = track.instrument ? describe(track.instrument->plugin) : nullptr;
  // The look depends on the description, not on the instrument being set, so an instrument that
  // describe() does not know is drawn like an empty slot.
  if (info) {
    const SlotColors& c = slot_colors();
    used_slot(p, rect, c.key_top, c.key_bottom, SlotMark::dot(), info->short_name, c.label, 0, false);
  } else {
    empty_slot(p, rect, r.hovered);
  }
  // Tested apart from `info`, so a hosted instrument without a description still opens its window
  // on a click. A built-in one keeps its click for the popup below, where "Edit Parameters" leads
  // to the window.
  const bool hosted = track.instrument && is_hosted(track.instrument->plugin);
  if (hosted) {
    if (r.clicked) open_window(view, tid, kInstrumentSlot);
    ui.tooltip(r, "Click: open instrument \u00b7 right-click: change");
    r.clicked = false;
    ui.context_menu(r, [&](gui::Ui& menu) { instrument_menu(view, menu, tid); });
  }
  ui.popup_below(id.with("menu"), r, [&](gui::Ui& menu) { instrument_menu(view, menu, tid); });
  sampler_window::drop_target(view, ui, rect, track.id);
}

void instrument_menu(ui::View& view, gui::Ui& ui, std::uint64_t track) {
  const MenuSearch search =
      MenuSearch::show(ui, gui::Id::make("instrument-search").with_value(track), "Search instruments\u2026");
  auto choose = [&](std::string_view plugin) {
    run_pick(view, ui, "mix.instrument", json::Box{{"track", track}, {"plugin", std::string(plugin)}});
  };
  // Typed text replaces the rest of the menu with the search results.
  if (!search.query.empty()) {
    if (auto id = plugin_search(ui, search, true)) choose(*id);
    return;
  }
  const auto session = view.session();
  // `t` points into the session held above, which therefore has to stay in scope to the end of the
  // menu.
  const track::Track* t = session->track(ids::TrackId{track});
  const dsp::PluginInfo* info = t && t->instrument ? describe(t->instrument->plugin) : nullptr;
  if (info) {
    ui.styled_label(info->name, gui::FontId{14, gui::FontFamily::Named, "bold"});
    if (!is_hosted(t->instrument->plugin) && ui.button("Edit Parameters\u2026").clicked) {
      open_window(view, track, kInstrumentSlot);
      ui.close_menu();
    }
    if (playback::Player* player = view.player(); player && player->has_editor(t->id, mix::INSTRUMENT_SLOT)) {
      if (player->editor_open(t->id, mix::INSTRUMENT_SLOT)) {
        if (ui.button("Close Plugin Editor").clicked) {
          player->close_editor(t->id, mix::INSTRUMENT_SLOT);
          ui.close_menu();
        }
      } else if (ui.button("Open Plugin Editor").clicked) {
        // A failed opening is reported in the status line, and the menu closes in either case.
        if (auto opened = player->open_editor(t->id, mix::INSTRUMENT_SLOT); !opened)
          view.status() = fmt::format("{}: {}", info->name, opened.error());
        ui.close_menu();
      }
    }
    ui.separator();
  }
  // The callback only notes the pick. Running it after both menus are drawn lets one frame change
  // the instrument at most once.
  std::optional<std::string> builtin;
  ui.menu_button("Built-in", [&](gui::Ui& menu) {
    for (const auto& [id, name] : builtin_instruments())
      if (menu.menu_item(name).clicked) builtin = std::string(id);
  });
  // A pick from the format submenus wins over one from "Built-in" in the same frame.
  std::optional<std::string> hosted = hosted_menus(ui, true);
  if (hosted) choose(*hosted);
  else if (builtin) choose(*builtin);
}

}  // namespace zadoziv::mix_window
