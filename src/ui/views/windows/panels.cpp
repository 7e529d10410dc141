// The floating panels' drawing: the frame, the panel header and gutter, the Transport,
// Big Counter, About and Session Info bodies, the plug-in windows and the presets menu.

#include "ui/views/windows/panels.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/version.hpp"
#include "dsp/info.hpp"
#include "engine/engine.hpp"
#include "files/session_text.hpp"
#include "gui/context.hpp"
#include "ui/look/meters.hpp"
#include "ui/look/widgets.hpp"
#include "model/session.hpp"
#include "playback/player.hpp"
#include "time/tempo.hpp"
#include "ui/app.hpp"
#include "ui/presets.hpp"
#include "ui/views/edit/toolbar.hpp"
#include "ui/views/mix/plugin_menus.hpp"
#include "ui/views/mix/sampler.hpp"
#include "ui/views/shell/credits.hpp"
#include "ui/window.hpp"

namespace zadoziv::panels {
namespace {

using gui::Color32;
using gui::Rect;
using gui::Vec2;

// Draws the floating windows from the current session and UI state, and sends edits back as named
// commands through the view. `floating` is the entry: it passes the fixed windows through one
// wrapper that copies the open flag in and the result out, and between them calls `plugin_windows`
// to walk the list of open plug-in windows. Thumb geometry, visible sections, slider tapers and
// command payloads come from the plain rule functions, leaving layout and wiring here. What has to
// outlast a frame, such as the About tab, the preset listing and the draft name, sits in the
// context's data store under ids.
Color32 pick(Color32 light, Color32 dark) { return theme::LIGHT_THEME ? light : dark; }
Color32 counter_colour() { return pick(Color32::rgb(18, 108, 40), Color32::rgb(104, 220, 120)); }
Color32 muted() { return pick(Color32::rgb(68, 70, 76), Color32::rgb(150, 150, 152)); }
constexpr gui::FontId mono(float size) { return {size, gui::FontFamily::Monospace, {}}; }
constexpr gui::FontId bold(float size) { return {size, gui::FontFamily::Named, "bold"}; }

// A line of text in a font of its own, painted in the space it takes.
void painted_text(gui::Ui& ui, std::string_view text, gui::FontId font, std::optional<Color32> colour = std::nullopt) {
  // The text is measured first and its space claimed from the layout, so the next widget lands
  // after it although the painter draws it. Without a colour, the current theme's text colour is
  // used.
  gui::Context& ctx = ui.ctx();
  const Rect r = ui.allocate_space({ctx.text_width(text, font), ctx.row_height(font)});
  ui.painter().text({r.min.x, r.center().y}, {gui::Align::Min, gui::Align::Center}, text, font,
                    colour.value_or(ctx.visuals_of(ctx.theme()).text_color()));
}

// The Transport and the Big Counter both take their position from here, so they follow the
// toolbar's rule and show the same place.
std::int64_t shown_position(ui::View& view, const session::Session& s) {
  return toolbar::display_position(s.edit, view.playing(), view.position());
}

// The report is built again each time the body runs, so it follows the session while the window is
// open. The monospace font keeps the columns of its table aligned.
void session_info_body(ui::View& view, gui::Ui& ui) {
  const std::string report = inspect::session_text(view.app().engine);
  // Its table's rows are as wide as their columns: a narrow window scrolls them sideways.
  ui.scroll_area(
      ui.id().with("session_info"), ui.available_size().y, [&](gui::Ui& u) { u.styled_label(report, mono(11)); }, true);
}

}  // namespace

void panel_header(gui::Ui& ui, std::string_view text) {
  const Rect r = ui.allocate_space({ui.available_size().x, 22});
  const gui::Painter p = ui.painter();
  p.rect_filled(r, gui::Rounding::same(0), pick(Color32::rgb(216, 218, 222), Color32::rgb(44, 44, 45)));
  p.text({r.min.x + 8, r.center().y}, {gui::Align::Min, gui::Align::Center}, text, bold(11.5f),
         pick(Color32::rgb(30, 32, 36), Color32::rgb(196, 196, 198)));
  // A stroke one point wide is centred on its coordinates, so sitting half a point above the
  // bottom edge keeps the whole line inside the strip.
  p.line_segment({r.min.x, r.max.y - 0.5f}, {r.max.x, r.max.y - 0.5f},
                 gui::Stroke{1, pick(Color32::rgb(100, 103, 109), Color32::rgb(14, 14, 14))});
}

// One frame of the bar: `gutter_thumb` gives the geometry, the pointer is read over the whole
// gutter, and `gutter_offset` turns a drag or click into an offset that is written back to the
// scroll area. The thumb is painted from the offset the area came in with, so this frame's input
// does not move it yet.
void gutter_scroll(gui::Ui& ui, Rect gutter, const ScrollInfo& area) {
  const float h = area.inner.height();
  const Gutter g = gutter_thumb(h, area.content_height, area.offset, area.inner.min.y);
  if (!g.shown) return;
  // Clipping the hit area keeps a hidden part of the gutter from reacting. The id is derived from
  // the scroll area's own, so two lists on screen get separate gutters.
  const gui::Response r = ui.interact(gutter.intersect(ui.clip_rect()), gui::Id::from_raw(area.id).with("gutter"),
                                          gui::Sense::click_and_drag());
  const Rect thumb{{gutter.min.x + 2, g.top}, {gutter.max.x - 2, g.top + g.length}};
  const bool active = r.hovered || r.dragged;
  ui.painter().rect_filled(thumb, gui::Rounding::same(3),
                           active ? pick(Color32::rgb(206, 208, 213), Color32::rgb(96, 96, 98))
                                  : pick(Color32::rgb(200, 203, 208), Color32::rgb(78, 78, 80)));
  // A drag must not also page the list. If a frame reports click and drag together, neither input
  // reaches `gutter_offset` and it returns none.
  std::optional<float> click_y;
  if (r.clicked && !r.dragged) click_y = ui.ctx().pointer_pos().value_or(Vec2{}).y;
  const auto next = gutter_offset(g, h, area.offset, r.dragged && !r.clicked, r.drag_delta.y, click_y);
  if (next) ui.ctx().set_scroll_y(gui::Id::from_raw(area.id), *next);
}

// The sections below the button row are gated by `transport_sections`; the buttons themselves are
// always drawn. The caller supplies the colour, which the main counter and the tempo line share.
void transport_body(ui::View& view, gui::Ui& ui, Color32 counter) {
  const auto s = view.session();
  const session::EditState& e = s->edit;
  const TransportSections sec = transport_sections(e.flags);
  // Read once, so the counter and the tempo line describe the same position.
  const std::int64_t pos = shown_position(view, *s);
  struct Button {
    std::string_view icon, command;
    bool active;
  };
  const Button buttons[] = {{"rtz", "transport.rtz", false},       {"rewind", "transport.rewind", false},
                            {"stop", "transport.stop", false},     {"play", "transport.play", view.playing()},
                            {"ffwd", "transport.fast_forward", false}, {"end", "transport.go_to_end", false},
                            {"record", "transport.record", view.recording()}};
  ui.horizontal([&](gui::Ui& row) {
    for (const Button& b : buttons) {
      // Drawn, this window is in front of both main windows: the record hint shows under
      // this Record key (toolbar::record_hint_at), as the key's only text.
      const bool hint = b.icon == "record" && toolbar::record_hint_shown(view.app().record_hint, view.frame().time, *s);
      // The id comes from the command, not the visible text, so the button keeps its identity
      // while the hint blanks that text.
      const gui::Response r =
          widgets::icon_button(row, b.icon, b.active, hint ? std::string_view() : b.command, {34, 26}, row.id().with(b.command));
      if (r.clicked) (void)view.run(b.command, json::Box{});
      if (hint) row.tooltip_at(r.rect, view.app().record_hint->second);
    }
    if (sec.output_meters) {
      // The space holds two bars 10 wide with a gap of 2: 10 + 2 + 10 = 22. Both bars take the one
      // clip flag, so they show it together.
      const Rect m = row.allocate_space({22, 26});
      const MeterDisplay& md = view.master_meter();
      widgets::meter(row, Rect::from_min_size(m.min, {10, 26}), md.clip, md.level[0], md.hold[0]);
      widgets::meter(row, Rect::from_min_size(m.min + Vec2{12, 0}, {10, 26}), md.clip, md.level[1], md.hold[1]);
    }
  });
  if (sec.counter) {
    painted_text(ui, s->format_position(pos, e.main_counter), mono(20), counter);
    // Nesting this under the counter hides nothing, since `transport_sections` turns the counter
    // on whenever it sets `expanded`.
    if (sec.expanded) {
      // Pre-roll and post-roll are held in samples: 96000 at 48000 Hz shows as 2.00 s.
      const double rate = s->sample_rate.hz;
      ui.grid(gui::Id::make("tx_exp"), 4, false, [&](gui::Ui& g) {
        g.label("Start");
        painted_text(g, s->format_position(e.selection.start, e.main_counter), mono(11));
        g.label("Pre-roll");
        painted_text(g, fmt::format("{:.2f} s", static_cast<double>(e.pre_roll) / rate), mono(11));
        g.end_row();
        g.label("End");
        painted_text(g, s->format_position(e.selection.end, e.main_counter), mono(11));
        g.label("Post-roll");
        painted_text(g, fmt::format("{:.2f} s", static_cast<double>(e.post_roll) / rate), mono(11));
        g.end_row();
      });
    }
  }
  if (sec.midi_controls) {
    struct Option {
      std::string_view label;
      bool on;
      std::string_view command;
    };
    // Each entry pairs the session's present state with the command to run. A click does not touch
    // the entry: the highlight moves once the session's own field has changed.
    const Option options[] = {{"Click", e.click, "options.click"},
                              {"Count Off", e.countoff, "options.countoff"},
                              {"MIDI Merge", e.midi_merge, "options.midi_merge"},
                              {"Loop Rec", e.loop_record, "options.loop_record"},
                              {"Pre/Post", e.pre_post_roll, "options.pre_post_roll"}};
    ui.wrapping_row([&](gui::Ui& row) {
      for (const Option& o : options)
        if (row.selectable(o.on, o.label).clicked) (void)view.run(o.command, json::Box{});
    });
    // Looks up the tempo and metre in force at the shown position, which can differ from those at
    // the start of the session.
    const tempo::TempoIndex index(s->tempo, s->sample_rate.hz);
    const toolbar::InForce f = toolbar::in_force(s->tempo, index, pos);
    painted_text(ui, tempo_meter_label(f.bpm, f.numerator, f.denominator), mono(12), counter);
  }
}

void big_counter_body(ui::View& view, gui::Ui& ui) {
  const auto s = view.session();
  Rect r = ui.available_rect();
  // Rounds to the nearest 1/32 point: 10.02 becomes 321/32 = 10.03125. The fill, the text's centre
  // and the font size all come from the rounded rectangle.
  auto snap = [](float v) { return std::round(v * 32) / 32; };
  r = {{snap(r.min.x), snap(r.min.y)}, {snap(r.max.x), snap(r.max.y)}};
  const gui::Painter p = ui.painter();
  p.rect_filled(r, gui::Rounding::same(4), pick(Color32::rgb(224, 226, 228), Color32::rgb(0, 0, 0)));
  // The font follows the height alone: a body 100 points high gives 60-point text, whatever its
  // width.
  p.text(r.center(), {gui::Align::Center, gui::Align::Center}, s->format_position(shown_position(view, *s), s->edit.main_counter),
         mono(big_counter_size(r.height())), counter_colour());
}

// `tab_memory` names the slot that remembers the chosen tab, so two places showing this body keep
// separate tabs only if they pass different names.
void about_body(gui::Ui& ui, std::string_view tab_memory) {
  gui::Context& ctx = ui.ctx();
  const gui::Id slot = gui::Id::make(tab_memory);
  std::uint32_t tab = ctx.data_or<std::uint32_t>(slot, 0);
  ui.horizontal([&](gui::Ui& row) {
    const char* names[] = {"About", "Contributors", "Models"};
    for (std::uint32_t i = 0; i < 3; ++i)
      if (row.selectable(tab == i, names[i]).clicked) tab = i;
  });
  // Stored after the row has handled its clicks and before the page is chosen, so a click switches
  // the page in the same frame.
  ctx.insert_data<std::uint32_t>(slot, tab);
  ui.separator();
  if (tab == 0) {
    ui.text(kAppName, bold(22));
    ui.label(fmt::format("Version {}", kVersion));
    ui.label("An open-source digital audio workstation from the Dazuvoda team.");
    ui.label("Free software under the GNU General Public License, version 3 or later.");
    ui.hyperlink("dazuvoda.example.org", "https://dazuvoda.example.org");
    ui.hyperlink("Get support", "https://dazuvoda.example.org/support");
  } else if (tab == 1) {
    credits::contributors_ui(ui, credits::data());
  } else {
    ui.scroll_area(ui.id().with("models"), ui.available_size().y,
                   [&](gui::Ui& u) { credits::models_ui(u, credits::data(), credits::data().total_commits); });
  }
}

void plugin_windows(ui::View& view, gui::Context& ctx) {
  UiState& state = view.state();
  // The loop runs over a copy, so a command run by a window body can change the list without
  // upsetting the iteration. Survivors gather in `kept`, which replaces the list at the end.
  const std::vector<PluginWindow> entries = state.plugin_windows;
  std::vector<PluginWindow> kept;
  const auto s = view.session();
  for (const PluginWindow& entry : entries) {
    // An entry is a track and a slot. When they no longer lead to a described plug-in, the entry
    // is skipped before it can be kept, which drops its window for good. The target holds its own
    // copy of the insert, so the body works from one set of values even after it has run a
    // command.
    const auto target = plugin_target(*s, entry[0], entry[1], &mix_window::describe);
    if (!target) continue;
    bool open = true;
    gui::WindowLook look;
    look.default_size = Vec2{340, 380};
    // With a width of 340, starting 380 from the right edge leaves a margin of 40: on a screen
    // 1440 wide the window spans 1060 to 1400.
    look.default_pos = Vec2{ctx.screen_rect().width() - 380, 120};
    // Two tracks may share a name, so the readable part alone could occur twice; the track and
    // slot at the end keep the strings distinct. The same string finds the window's frame again
    // below.
    const std::string title = fmt::format("{}###plugin/{}/{}", target->title, target->track, target->slot);
    const bool shown = ctx.window_with(title, &open, look, [&](gui::Ui& ui) {
      const PluginTarget& t = *target;
      const dsp::PluginInfo& info = *t.info;
      const bool instrument = t.slot == kInstrument;
      const bool is_hosted = hosted(info.id);
      // This can be null, hence the test before each use.
      playback::Player* player = view.player();
      const ids::TrackId track{t.track};
      // The player has its own slot number for the instrument, while commands and widget ids go on
      // using `t.slot`.
      const auto slot = instrument ? mix::INSTRUMENT_SLOT : static_cast<mix::SlotIndex>(t.slot);
      // The header's buttons go on to a second line where the window is too narrow for them.
      ui.wrapping_row([&](gui::Ui& row) {
        if (!instrument) {
          row.colored_label(muted(), t.insert.preset);
          // The label shows the present state. The command is given the track and slot but not the
          // wanted state.
          if (row.button(t.insert.bypass ? "BYPASSED" : "Bypass").clicked)
            (void)view.run("mix.insert_bypass", json::Box{{"track", t.track}, {"slot", t.slot}});
          const gui::Response presets = row.button("Presets \u25be");
          row.popup_below(gui::Id::make("presets").with_value(t.track).with_value(t.slot), presets,
                          [&](gui::Ui& m) { preset_menu(view, m, t.track, t.slot, info, t.insert); });
        }
        if (is_hosted) {
          const bool editor_open = player && player->editor_open(track, slot);
          const bool has = player && player->has_editor(track, slot);
          // Disabling is meant for this one button, so it is undone straight after; otherwise the
          // widgets that follow would be disabled too.
          row.set_enabled(has);
          const gui::Response b = row.button(editor_open ? "Close Plugin Editor" : "Open Plugin Editor");
          row.set_enabled(true);
          if (!has) row.hover_text(b, "This plugin has no editor of its own, or it is not loaded");
          if (b.clicked && player) {
            // The state read before the click decides between closing and opening. A failed
            // opening puts the plug-in's name and the reason in the status line.
            if (editor_open) {
              player->close_editor(track, slot);
            } else if (auto r = player->open_editor(track, slot); !r) {
              view.status() = fmt::format("{}: {}", info.name, r.error());
            }
          }
        }
      });
      // A hosted instrument ends here, without the parameter grid. A hosted insert goes on and
      // lists its parameters below.
      if (instrument && is_hosted) {
        ui.label_wrapped("Load and edit sounds in the plugin's own editor.", muted());
        return;
      }
      if (instrument && t.insert.plugin == "sampler") {
        // The whole window takes a dropped sample, its title bar too.
        sampler_window::drop_target(view, ui, ui.window_rect(), track);
        sampler_window::sample_strip(view, ui, track, t.insert);
        ui.add_space(4);
      }
      if (info.id == "eq_7band" || info.id == "eq_1band") {
        const Rect r = ui.allocate_space({std::max(ui.available_size().x, 300.0f), 110});
        const gui::Painter p = ui.painter();
        p.rect_filled(r, gui::Rounding::same(4), Color32::rgb(14, 18, 22));
        const gui::Stroke guide{1, Color32::rgb(40, 50, 60)};
        // Half the plot's height stands for 18 dB, so a third of it is 12 dB: the guides mark 0,
        // +12 and -12 dB, the outer two about 36.7 points from the centre of the 110-point plot.
        for (float dy : {0.0f, -r.height() / 3, r.height() / 3})
          p.line_segment({r.min.x, r.center().y + dy}, {r.max.x, r.center().y + dy}, guide);
        // Computed from the target's copy of the values, so a slider moved below shows in the
        // curve once the target has been looked up again.
        const auto pts = eq_curve(eq_magnitudes(info.id, t.insert.params), r);
        p.line(pts, gui::Stroke{2, counter_colour()});
      }
      ui.scroll_area(ui.id().with("pg_scroll"), 420, [&](gui::Ui& area) {
        // Ids carry the track and slot because several windows can show the same plug-in's
        // parameters at once.
        area.grid_spaced(gui::Id::make("pg").with_value(t.track).with_value(t.slot), 3, {8, 4}, [&](gui::Ui& g) {
          for (const dsp::ParamInfo& pi : info.params) {
            // The insert may hold values for only some parameters; a missing one reads as the
            // plug-in's default.
            const auto it = t.insert.params.find(pi.id);
            const float current = it != t.insert.params.end() ? it->second : pi.default_value;
            // The controls write to `value`, and comparing it with `current` afterwards is how an
            // edit is noticed.
            float value = current;
            g.label(pi.name);
            if (!pi.choices.empty()) {
              // A value beyond the choices has no index and shows as "?"; it stays as stored until
              // an entry is picked.
              const auto idx = choice_index(current, pi.choices.size());
              const std::string shown = idx ? pi.choices[*idx] : "?";
              const gui::Id cid = gui::Id::make("pc").with_value(t.track).with_value(t.slot).with(pi.id);
              // The toolkit's drop-down fills its own column, so the value beside it shows whole.
              std::optional<std::size_t> picked;
              (void)g.combo_text(cid, shown, idx, pi.choices, 0, picked);
              // A choice is stored as its index: picking the third entry gives 2.0.
              if (picked) value = static_cast<float>(*picked);
            } else {
              const bool whole = instrument && sampler_window::whole_number(info.id, pi.id);
              g.slider_bare(value, pi.min, pi.max, gui::Id::make("ps").with_value(t.track).with_value(t.slot).with(pi.id),
                            log_slider(pi), whole ? 1.0f : 0.0f);
            }
            if (param_changed(current, value)) {
              // The key stays the same for every step of one parameter's movement, so the view can
              // merge the commands of a drag.
              const MergedCommand c = param_command(t.track, t.slot, pi.id, value);
              (void)view.execute_merged(c.key, c.id, c.params);
              // An insert's change also goes straight to the player, besides the command.
              // Instrument parameters go through the command alone.
              if (!instrument && player) player->editor_set_param(track, slot, pi.id, value);
            }
            // Formats `current`, so a change made in this frame reaches the readout in a later
            // one.
            const std::string readout = instrument ? sampler_window::format_param(info.id, pi, current) : pi.format(current);
            painted_text(g, readout, mono(11));
            g.end_row();
          }
        });
      });
    });
    // A collapsed sampler window takes a dropped sample on its title bar, all there is of it.
    if (!shown && open && target->slot == kInstrument && target->insert.plugin == "sampler")
      if (const auto frame = ctx.window_frame(title))
        sampler_window::drop_target(view, ctx, frame->key, frame->rect, ids::TrackId{target->track});
    if (open) kept.push_back(entry);
  }
  state.plugin_windows = std::move(kept);
}

void preset_menu(ui::View& view, gui::Ui& ui, std::uint64_t track, std::uint64_t slot, const dsp::PluginInfo& info,
                 const mixer::Insert& insert) {
  if (ui.button("<factory default>").clicked) {
    (void)view.run("mix.insert_params", factory_params(track, slot, info));
    ui.close_menu();
  }
  // Without a presets folder the menu ends after the factory entry, so neither the listing nor the
  // Save row is drawn.
  const auto& root = view.app().presets_folder;
  if (!root) {
    ui.label("User presets need the desktop app.");
    return;
  }
  const std::filesystem::path folder = *root / ui::preset_folder_name(info.id);
  // The listing is kept while the folder's modification time stays.
  struct Listing {
    std::filesystem::path folder;
    std::filesystem::file_time_type mtime{};
    std::vector<std::string> names;
    bool valid = false;
  };
  // One listing serves all plug-ins: the menu of another plug-in has another `folder`, which
  // forces a new read. The reference must stay usable while the draft name is added to the same
  // store, since Save clears `valid` through it.
  Listing& cache = ui.ctx().data_or<Listing>(gui::Id::make("preset_listing"), Listing{});
  std::error_code ec;
  const auto mtime = std::filesystem::last_write_time(folder, ec);
  // A folder whose time cannot be read, such as one that does not exist yet, is listed again at
  // each drawing, because the result is stored as not valid.
  if (ec || !cache.valid || cache.folder != folder || cache.mtime != mtime) {
    cache = Listing{folder, mtime, preset_names(folder), !ec};
  }
  for (const std::string& name : cache.names) {
    if (!ui.button(name).clicked) continue;
    // The menu closes before the file is read, so it closes on a failure too, and the reason is
    // left in the status line.
    ui.close_menu();
    const auto values = read_preset(folder / (name + ".json"), info);
    if (!values) {
      view.status() = fmt::format("Could not load the preset {}: {}", name, values.error());
      continue;
    }
    (void)view.run("mix.insert_params", preset_params(track, slot, *values, name));
  }
  ui.separator();
  const gui::Id draft_id = gui::Id::make("preset_name").with_value(track).with_value(slot);
  // The suggested name is used only while nothing is stored; after that the typed text persists
  // for this track and slot.
  std::string& draft = ui.ctx().data_or<std::string>(draft_id, fmt::format("{} preset", info.name));
  ui.horizontal([&](gui::Ui& row) {
    row.text_edit(draft, draft_id.with("field"), 140);
    if (row.button("Save").clicked) {
      // Writes the values the insert holds; a parameter that merely reads as its default, with
      // nothing stored, is left out of the file.
      const Saved saved = save_preset(*root, info.id, draft, insert.params);
      if (!saved.ok) {
        view.status() = "Could not save the preset";
      } else {
        // The insert takes the preset's name first: the line then says what was saved
        // (or why the insert could not take the name).
        if (view.run("mix.insert_params", preset_params(track, slot, {}, saved.name)))
          view.status() = fmt::format("Saved preset {}", saved.name);
        // Forces a new read even if the folder's modification time has not visibly moved, as when
        // two changes fall within one tick of the file system's clock.
        cache.valid = false;
      }
    }
  });
}

void floating(ui::View& view, gui::Context& ctx) {
  UiState& st = view.state();
  // The window works on a local copy of the flag, which is written back after the body has run.
  // Closing the window therefore wins over a value the body itself gives that flag.
  auto show = [&](bool& flag, std::string_view title, const gui::WindowLook& look, const std::function<void(gui::Ui&)>& body) {
    bool open = flag;
    if (open) ctx.window_with(title, &open, look, body);
    flag = open;
  };
  gui::WindowLook transport_look;
  transport_look.default_pos = Vec2{400, 500};
  transport_look.resizable = false;
  // Only the body sets this, so it stays false when the window is closed or collapsed.
  bool transport_drawn = false;
  show(st.show_transport, "Transport", transport_look, [&](gui::Ui& ui) {
    transport_drawn = true;
    transport_body(view, ui, counter_colour());
  });
  // Folded means wanted but not drawn. This has to follow the `show` call: closing the window
  // there clears the flag, so a closed window does not count as folded.
  view.app().transport_folded = st.show_transport && !transport_drawn;
  gui::WindowLook big;
  big.default_size = Vec2{520, 110};
  show(st.show_big_counter, "Big Counter", big, [&](gui::Ui& ui) { big_counter_body(view, ui); });
  plugin_windows(view, ctx);
  gui::WindowLook about;
  about.default_size = Vec2{640, 420};
  about.collapsible = false;
  show(st.show_about, "About Dazuvoda Ridoz", about, [&](gui::Ui& ui) { about_body(ui, "about_tab"); });
  gui::WindowLook info;
  info.default_size = Vec2{480, 360};
  show(st.show_session_info, "Session Info", info, [&](gui::Ui& ui) { session_info_body(view, ui); });
}

}  // namespace zadoziv::panels
