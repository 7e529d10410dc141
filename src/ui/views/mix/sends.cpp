// Send slots, the send level scale, the send window and the send options menu.

#include "ui/views/mix/sends.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "model/session.hpp"
#include "ui/app.hpp"
#include "ui/look/meters.hpp"
#include "ui/look/panners.hpp"
#include "ui/look/widgets.hpp"
#include "ui/views/mix/common.hpp"
#include "ui/views/mix/readout.hpp"
#include "ui/views/mix/routing.hpp"
#include "ui/views/mix/slots.hpp"
#include "ui/window.hpp"

namespace zadoziv::mix_window {

namespace {

using gui::Color32;

// Both palettes below fill these members by position, so a member added or moved here needs the
// same change in kDark and kLight.
struct SendColors {
  Color32 text, muted, empty_fill, narrow_mark, key_top, key_bottom, outline, destination, caption;
};
constexpr SendColors kDark{Color32::rgb(214, 214, 214), Color32::rgb(232, 148, 40), Color32::rgb(39, 39, 39),
                           Color32::rgb(159, 159, 159), Color32::rgb(92, 92, 92),   Color32::rgb(75, 75, 75),
                           Color32::rgb(64, 132, 196),  Color32::rgb(104, 220, 120), Color32::rgb(150, 150, 152)};
constexpr SendColors kLight{Color32::rgb(24, 25, 28),    Color32::rgb(194, 106, 22),  Color32::rgb(198, 200, 205),
                            Color32::rgb(92, 95, 102),   Color32::rgb(244, 245, 247), Color32::rgb(214, 216, 220),
                            Color32::rgb(62, 116, 180),  Color32::rgb(18, 108, 40),   Color32::rgb(68, 70, 76)};
const SendColors& colors() { return theme::LIGHT_THEME ? kLight : kDark; }

// Pan differences up to this size count as no movement of the knob in the send window.
constexpr float kEpsilon = 1.1920929e-7f;
constexpr float kLeastPopupWidth = 250;
const gui::FontId kStrong{14, gui::FontFamily::Named, "bold"};
const gui::FontId kDestination{13, gui::FontFamily::Proportional, {}};

// Null stands both for a slot past the end of the list and for an empty one. The pointer leads
// into the track, so it must not outlive the session that holds the track.
const mixer::SendSlot* send_at(const track::Track& t, std::size_t slot) {
  return slot < t.mixer.sends.size() && t.mixer.sends[slot] ? &*t.mixer.sends[slot] : nullptr;
}

// The slot's drag, the options menu's slider and the window's fader pass this same key for the
// level of one send; pan has a key of its own, so the two are told apart.
std::string send_key(std::uint64_t track, std::size_t slot) { return fmt::format("send:{}:{}", track, slot); }
std::string pan_key(std::uint64_t track, std::size_t slot) { return fmt::format("send-pan:{}:{}", track, slot); }

// Names the send alone. Callers add the one field they change ("db", "pan", "mute" or
// "pre_fader"), and mix.send_remove takes it as it is.
json::Box level_params(std::uint64_t track, std::size_t slot) { return json::Box{{"track", track}, {"slot", slot}}; }

// A slot scrolled wholly out of view gets an empty rectangle at its corner, so its clipped part
// cannot take the pointer while its id is still registered.
gui::Rect visible_part(const gui::Ui& ui, gui::Rect r) {
  const gui::Rect v = r.intersect(ui.clip_rect());
  return v.is_positive() ? v : gui::Rect{r.min, r.min};
}

// The destination popup of a slot.
void destination_popup(ui::View& view, gui::Ui& ui, std::uint64_t track, std::size_t slot,
                       const mixer::SendSlot* send) {
  const SendColors& c = colors();
  ui.allocate_space({kLeastPopupWidth, 0});
  const auto session = view.session();
  if (send) {
    gui::Context& ctx = ui.ctx();
    const std::string label = fmt::format("Send {}", slot_letter(slot));
    const std::string dest = route_name(*session, send->target);
    const gui::Rect region = ui.available_rect();
    // Measures both texts first, because the row must be allocated wide enough to keep a long
    // destination name clear of the label.
    const SendHeading h = send_heading(region.min.x, region.max.x, ctx.text_width(label, kStrong),
                                       ctx.text_width(dest, kDestination), ctx.style().spacing.item_spacing.x,
                                       kLeastPopupWidth);
    const gui::Rect row = ui.allocate_space({h.width, std::max(ctx.row_height(kStrong), ctx.row_height(kDestination))});
    const gui::Painter p = ui.painter();
    p.text({row.min.x, row.center().y}, {gui::Align::Min, gui::Align::Center}, label, kStrong,
           ctx.visuals_of(ctx.theme()).text_color());
    p.text({h.destination_right, row.center().y}, {gui::Align::Max, gui::Align::Center}, dest, kDestination,
           c.destination);
    ui.styled_label("DESTINATION", gui::FontId{8, gui::FontFamily::Proportional, {}}, c.caption);
    // Passing the current target marks this as a change of an existing send; the empty slot's
    // branch below passes null.
    send_route_menu(view, ui, track, slot, &send->target);
    ui.separator();
    if (ui.button("Remove send").clicked) {
      (void)view.run("mix.send_remove", level_params(track, slot));
      ui.close_menu();
    }
  } else {
    ui.styled_label(fmt::format("Send {} \u00b7 Choose destination", slot_letter(slot)), kStrong);
    send_route_menu(view, ui, track, slot, nullptr);
  }
}

}  // namespace

// Maps a level to 0 .. 1 in two parts that meet at -24 dB, position 0.25. Above that the scale is
// linear, 36 dB over the remaining three quarters, so 0 dB lies at 0.75 and +12 at 1. Below it a
// power curve squeezes the range down to -144: -39 dB gives r = 0.125 and position 0.25 * (1 -
// 0.25) = 0.1875. NaN is treated as -144.
float send_level_position(float db) {
  const double level = std::isnan(db) ? -144.0 : db;
  if (level <= -144) return 0;
  if (level < -24) {
    const double r = std::clamp((-24.0 - level) / 120.0, 0.0, 1.0);
    return static_cast<float>(std::max(0.25 * (1 - std::pow(r, 2.0 / 3.0)), 0.0));
  }
  return static_cast<float>(std::min(1.0, (std::min(level, 12.0) + 24) / 36 * 0.75 + 0.25));
}

// The inverse of send_level_position, so a change to either curve needs the matching change in the
// other: 0.1875 gives -24 - 120 * 0.25^1.5 = -39 dB. NaN and positions below 0 give -144,
// positions above 1 give +12.
float send_level_from_position(float position) {
  const double p = std::clamp(std::isnan(position) ? 0.0 : static_cast<double>(position), 0.0, 1.0);
  if (p <= 0) return -144.0f;
  if (p < 0.25) return static_cast<float>(-24 - 120 * std::pow(1 - 4 * p, 1.5));
  return static_cast<float>((p - 0.25) / 0.75 * 36 - 24);
}

// The threshold lies a little above -144, the level that position 0 gives, so the bottom of the
// scale reads as "-inf".
std::string level_text(float db) { return db <= -143.9f ? std::string("-inf") : fmt::format("{:.1f}", db); }

// The arrow points to the side: 0.25 gives "25>", -0.25 gives "<25". The sign is tested after
// rounding, so 0.004 reads "0" with no arrow.
std::string send_pan_text(float pan) {
  const float scaled = pan * 100.0f;
  const std::int32_t v = std::isnan(scaled) ? 0 : num::round_i32(scaled);
  if (v == 0) return "0";
  // Widened before negating, because the lowest 32-bit value has no positive counterpart in 32
  // bits.
  return v > 0 ? fmt::format("{}>", v) : fmt::format("<{}", -static_cast<std::int64_t>(v));
}

std::string send_hover(std::size_t slot, std::string_view destination, float db) {
  return fmt::format("Send {} to {}: {} dB", slot_letter(slot), destination, level_text(db));
}

// The drag moves the position on the scale and not the decibels, so the same distance changes more
// dB near the bottom. Upward movement has a negative dy: 10 points up from 0 dB goes from 0.75 to
// 0.78, which is +1.44 dB, or to 0.754 and about +0.19 dB when fine. The conversion back limits
// the result to the scale.
float dragged_send_level(float db, float dy, bool fine) {
  const float p = send_level_position(db) - dy * (fine ? 0.0004f : 0.003f);
  return send_level_from_position(p);
}

// The destination is right-aligned at the farther of the heading's own end and the region's right
// edge. With left 0, label 60, gap 8, destination 100 and least 250, the width is 250; a region
// ending at 300 moves the destination's edge to 300.
SendHeading send_heading(float left, float right, float label_width, float destination_width, float gap,
                         float least) {
  SendHeading h;
  h.width = std::max(least, label_width + gap + destination_width);
  h.destination_right = std::max(left + h.width, right);
  return h;
}

// `level` is set exactly when the slot is used, and send_slot relies on that when it dereferences
// it. A used slot from 0 to 50 gets its destination part at 0 to 38 and its level part at 39 to
// 50. A used slot narrower than 30 is all level part, so it offers no destination popup.
SendSlotLayout send_slot_layout(gui::Rect r, bool used) {
  const float w = r.width();
  SendSlotLayout l;
  if (!used) {
    l.destination = r;
    l.speaker = w < 30;
  } else if (w >= 30) {
    l.level = gui::Rect{{r.max.x - 11, r.min.y}, r.max};
    l.destination = gui::Rect{r.min, {r.max.x - 12, r.max.y}};
  } else {
    l.level = r;
    l.speaker = true;
  }
  return l;
}

void send_slot(ui::View& view, gui::Ui& ui, const track::Track& track, std::size_t slot, gui::Rect rect) {
  const SendColors& c = colors();
  const mixer::SendSlot* send = send_at(track, slot);
  const std::uint64_t tid = track.id.value;
  const SendSlotLayout layout = send_slot_layout(rect, send != nullptr);
  // Slots 0 to 9 map to "a" to "j"; a larger slot number has no letter in this string.
  const SlotMark mark = layout.speaker ? SlotMark::speaker() : SlotMark::letter(std::string_view("abcdefghij").substr(slot, 1));
  const gui::Painter p = ui.painter();
  const auto session = view.session();
  const std::string dest = send ? route_name(*session, send->target) : std::string();
  // The ids come from the track and slot numbers and not from the place on screen, so an open
  // popup stays with its send when the tracks are scrolled or reordered.
  const gui::Id base = gui::Id::make("snd-route").with("track", tid).with_value(slot);

  // Kept beyond this block because the popup is attached to it at the end, after the slot has been
  // drawn.
  std::optional<gui::Response> dest_r;
  if (layout.destination) {
    dest_r = ui.interact(visible_part(ui, *layout.destination), base, gui::Sense::clicking());
    ui.ctx().access_node({base, fmt::format("Send {}", slot_letter(slot))});
  }
  // The whole slot lights up under the pointer here, since an empty slot's destination part covers
  // all of it.
  if (!send) {
    const bool hovered = ui.pointer_over(rect);
    p.rect_filled(rect, gui::Rounding::same(2), hovered ? lighten6(c.empty_fill) : c.empty_fill);
    draw_mark(p, rect, mark, rect.width() < 30 ? c.narrow_mark : c.narrow_mark.mix(c.text, 0.55));
  } else {
    used_slot(p, rect, c.key_top, c.key_bottom, mark, dest, send->mute ? c.muted : c.text,
              send_level_position(send->level_db), true);
    const gui::Id level_id = gui::Id::make("send-value").with("track", tid).with_value(slot);
    const gui::Response lr = ui.interact(visible_part(ui, *layout.level), level_id, gui::Sense::click_and_drag());
    ui.ctx().access_node({level_id, fmt::format("Send {} level", slot_letter(slot))});
    auto& open = view.app().open_send;
    // Taken before the click is handled, so a second click on the open send closes its window, and
    // the outline follows a click one frame later.
    const bool is_open = open && open->first == track.id && open->second == slot;
    if (is_open) p.rect_stroke(layout.level->shrink(0.5f), gui::Rounding::same(1), {1.5f, c.outline});
    if (lr.clicked) {
      // Alt comes first, so resetting the level to 0 dB neither opens nor closes the send window.
      if (ui.ctx().modifiers().alt) {
        json::Box params = level_params(tid, slot);
        params.set("db", 0.0);
        (void)view.run("mix.send_level", params);
      } else if (is_open) {
        open.reset();
      } else {
        // There is one open send in the app: opening another replaces it, and send_window shows
        // whatever is stored here.
        open = std::pair{track.id, slot};
        view.app().front_asked.emplace_back("send");  // the window may lie behind this one
      }
    }
    if (lr.dragged) {
      json::Box params = level_params(tid, slot);
      // The frame's movement is added to the send's present level, so the drag builds up over the
      // frames as the level follows it.
      params.set("db", number(dragged_send_level(send->level_db, lr.drag_delta.y, ui.ctx().modifiers().shift)));
      run_gesture(view, send_key(tid, slot), "mix.send_level", params);
    }
    ui.tooltip(lr, send_hover(slot, dest, send->level_db) +
                       "\nClick for the send fader \u00b7 drag vertically to adjust \u00b7 Shift-drag for fine control "
                       "\u00b7 Alt-click for 0 dB \u00b7 right-click for options");
    const mixer::SendSlot copy = *send;
    ui.context_menu(lr, [&](gui::Ui& menu) { send_options_menu(view, menu, tid, slot, copy); },
                    gui::Ui::MenuClose::OnAnyClick);
  }
  if (dest_r) {
    // An empty slot is carried into the popup as no value and becomes the null pointer that makes
    // destination_popup ask for a destination.
    const std::optional<mixer::SendSlot> copy = send ? std::optional(*send) : std::nullopt;
    ui.popup_below(base.with("popup"), *dest_r, [&](gui::Ui& menu) {
      destination_popup(view, menu, tid, slot, copy ? &*copy : nullptr);
    });
  }
}

// Returns the first match in track order when several aux tracks listen to the bus. The kind is
// tested before bus_id() is read, as the input may be some other kind of route.
std::optional<std::uint64_t> aux_fed_by(ui::View& view, std::uint64_t bus) {
  const auto session = view.session();
  for (const auto& t : session->tracks)
    if (t->kind == track::TrackKind::Aux && t->mixer.input.kind() == mixer::Route::Kind::Bus &&
        t->mixer.input.bus_id().value == bus)
      return t->id.value;
  return std::nullopt;
}

void send_options_menu(ui::View& view, gui::Ui& ui, std::uint64_t track, std::size_t slot, const mixer::SendSlot& send) {
  const SendColors& c = colors();
  const auto session = view.session();
  ui.allocate_space({230, 0});
  ui.styled_label(fmt::format("Send {} \u00b7 {}", slot_letter(slot), route_name(*session, send.target)), kStrong);
  // Sends one field as a single command, for buttons and checkboxes; the sliders go through
  // run_gesture with a key instead.
  auto set = [&](std::string_view key, json::Box::Arg value) {
    json::Box params = level_params(track, slot);
    params.set(key, value);
    (void)view.run("mix.send_level", params);
  };

  // The slider ends at -60, so a lower level, NaN included, is shown at its left end. The send
  // itself keeps its level until the slider is moved.
  float level = std::max(std::isnan(send.level_db) ? -144.0f : send.level_db, -60.0f);
  if (ui.slider_suffix(level, -60, 12, "Level", " dB").changed) {
    json::Box params = level_params(track, slot);
    params.set("db", number(level));
    run_gesture(view, send_key(track, slot), "mix.send_level", params);
  }

  // The scale under the slider.
  const gui::Rect scale = ui.allocate_space({ui.available_size().x, 25});
  const gui::Painter p = ui.painter();
  const bool light = theme::LIGHT_THEME;
  const Color32 line = light ? Color32::rgb(100, 103, 109) : Color32::rgb(14, 14, 14);
  const Color32 tick = light ? Color32::rgb(68, 70, 76) : Color32::rgb(150, 150, 152);
  const Color32 marker = light ? Color32::rgb(18, 108, 40) : Color32::rgb(104, 220, 120);
  const float L = scale.min.x, W = scale.width(), y = scale.min.y + 4;
  p.line_segment({L, y}, {L + W, y}, {1, line});
  static constexpr std::array<std::pair<float, std::string_view>, 6> kTicks{
      {{-60, "-60"}, {-24, "-24"}, {-10, "-10"}, {0, "0"}, {6, "+6"}, {12, "+12"}}};
  const gui::FontId small{8, gui::FontFamily::Proportional, {}};
  for (std::size_t i = 0; i < kTicks.size(); ++i) {
    // Ticks and marker share send_level_position, so the marker can be read against the ticks: on
    // a scale 200 wide, -24 lies at 50, 0 at 150 and +12 at 200.
    const float x = L + W * send_level_position(kTicks[i].first);
    p.line_segment({x, y - 3}, {x, y + 3}, {1, tick});
    // The last label ends at its tick instead of being centred on it, because that tick sits on
    // the right edge and half of the text would stick out.
    const gui::Align ax = i == 0 ? gui::Align::Min : i + 1 == kTicks.size() ? gui::Align::Max : gui::Align::Center;
    p.text({x, y + 5}, {ax, gui::Align::Min}, kTicks[i].second, small, tick);
  }
  // Uses the true level without the -60 floor, so a send at -144 has its marker at the far left,
  // before the -60 tick.
  const float mx = L + W * send_level_position(send.level_db);
  p.line_segment({mx, scale.min.y}, {mx, y + 3}, {2, marker});

  // The steps.
  ui.horizontal([&](gui::Ui& row) {
    // Steps start from the floored level: "+1" on a silent send gives -59 dB and not -143. They
    // stop at the ends, so "+3" at 11 dB gives 12.
    const float base = std::max(std::isnan(send.level_db) ? -144.0f : send.level_db, -60.0f);
    auto step = [&](std::string_view label, float delta) {
      if (row.small_button(label).clicked) {
        set("db", static_cast<double>(std::clamp(base + delta, -60.0f, 12.0f)));
        row.close_menu();
      }
    };
    step("\u22123", -3);
    step("\u22121", -1);
    step("+1", 1);
    step("+3", 3);
    if (row.small_button("0 dB").clicked) set("db", 0.0), row.close_menu();
    // Bypasses the steps' -60 floor and sets -144, the level that position 0 stands for and that
    // reads "-inf".
    if (row.small_button("\u2212\u221e").clicked) set("db", -144.0), row.close_menu();
  });

  float pan = send.pan;
  if (ui.slider(pan, -1, 1, "Pan").changed) {
    json::Box params = level_params(track, slot);
    params.set("pan", number(pan));
    run_gesture(view, pan_key(track, slot), "mix.send_level", params);
  }
  ui.horizontal([&](gui::Ui& row) {
    bool mute = send.mute;
    if (widgets::checkbox(row, mute, "Mute").changed) set("mute", mute), row.close_menu();
    bool pre = send.pre_fader;
    if (widgets::checkbox(row, pre, "Pre-fader").changed) set("pre_fader", pre), row.close_menu();
  });
  if (send.target.kind() == mixer::Route::Kind::Bus) {
    // The name belongs to the aux track that the bus feeds, so the button appears just when such a
    // track exists, and the dialog renames that track.
    if (const auto aux = aux_fed_by(view, send.target.bus_id().value); aux && ui.button("Rename bus\u2026").clicked) {
      const track::Track* t = session->track(ids::TrackId{*aux});
      view.dialogs().open = dialogs::RenameTrack{t ? t->name : std::string(), ids::TrackId{*aux}};
      ui.close_menu();
    }
  }
  (void)c;
}

// Lays the controls out by hand in a column 150 wide: `y` runs downwards, and each block adds its
// own height and gap. The order of the blocks is therefore their order on screen, and a changed
// height must be matched in the step after it.
void send_window_contents(ui::View& view, gui::Ui& ui, std::uint64_t track, std::size_t slot,
                          const mixer::SendSlot& send) {
  const bool light = theme::LIGHT_THEME;
  const Color32 green = light ? Color32::rgb(18, 108, 40) : Color32::rgb(104, 220, 120);
  const Color32 pre_colour = light ? Color32::rgb(62, 116, 180) : Color32::rgb(64, 132, 196);
  const Color32 mute_colour = light ? Color32::rgb(194, 106, 22) : Color32::rgb(232, 148, 40);
  const Color32 box = light ? Color32::rgb(224, 226, 228) : Color32::rgb(4, 4, 4);
  const gui::Id body = gui::Id::make("send_window").with("body");
  const auto session = view.session();
  const gui::Vec2 o = ui.cursor();
  constexpr float kWidth = 150;
  const float cx = o.x + kWidth / 2;
  float y = o.y;
  const gui::FontId text_font{13, gui::FontFamily::Proportional, {}};
  const float line = ui.ctx().row_height(text_font);
  const gui::Painter p = ui.painter();

  p.text({cx, y}, {gui::Align::Center, gui::Align::Min}, route_name(*session, send.target), text_font, green);
  y += line + 4;

  const float control = ui.ctx().style().spacing.interact_size_y;
  // Centres the 62 points that the two toggles take, 44 on either side, rounded to a 32nd of a
  // point.
  const float space = std::round(std::max(0.0f, (kWidth - 62) / 2) * 32) / 32;
  ui.place({{o.x + space, y}, {o.x + space + 62, y + control}}, [&](gui::Ui& row) {
    row.horizontal([&](gui::Ui& r) {
      if (widgets::text_toggle(r, "PRE", send.pre_fader, pre_colour, {36, 18}, "Pre-fader", body.with("pre")).clicked) {
        json::Box params = level_params(track, slot);
        // The new state is the opposite of the one drawn this frame, taken from the copy the
        // window was given.
        params.set("pre_fader", !send.pre_fader);
        (void)view.run("mix.send_level", params);
      }
      if (widgets::text_toggle(r, "M", send.mute, mute_colour, {22, 18}, "Mute send", body.with("mute")).clicked) {
        json::Box params = level_params(track, slot);
        params.set("mute", !send.mute);
        (void)view.run("mix.send_level", params);
      }
    });
  });
  y += control + 4;

  ui.place({{cx - 16, y}, {cx + 16, y + 32}}, [&](gui::Ui& k) {
    float pan = send.pan;
    (void)widgets::pan_knob(k, pan, "Send pan (drag; double-click centres)", 32);
    // The knob's response is discarded, so a change is found by comparing the value it may have
    // altered with the send's own.
    if (std::abs(pan - send.pan) > kEpsilon) {
      json::Box params = level_params(track, slot);
      params.set("pan", number(pan));
      run_gesture(view, pan_key(track, slot), "mix.send_level", params);
    }
  });
  y += 32 + 4;
  p.text({cx, y}, {gui::Align::Center, gui::Align::Min}, send_pan_text(send.pan), text_font, green);
  y += line + 4;

  const gui::Rect fader{{cx - 28, y}, {cx + 28, y + 220}};
  ui.ctx().access_node({body.with("fader-area"), "Send level"});
  // The fader gives a value just when the user has set one, so an untouched fader issues no
  // command.
  if (auto db = widgets::fader(ui, fader, body.with("send_fader"), send.level_db)) {
    json::Box params = level_params(track, slot);
    params.set("db", number(*db));
    run_gesture(view, send_key(track, slot), "mix.send_level", params);
  }
  y += 220 + 4;

  const gui::Rect readout{{cx - 32, y}, {cx + 32, y + 15}};
  p.rect_filled(readout, gui::Rounding::same(1), box);
  // The editor starts from a plain number even where the readout shows "-inf": a silent send opens
  // for editing as "-144.0".
  const std::string edit = fmt::format("{:.1f}", send.level_db);
  const ReadoutResult rr =
      editable_readout(ui, readout, body.with("send_level_value"), level_text(send.level_db), 0, edit, parse_db);
  // A typed level is one finished change, so it runs as a single command and not as part of a
  // gesture.
  if (rr.committed) {
    json::Box params = level_params(track, slot);
    params.set("db", number(rr.value));
    (void)view.run("mix.send_level", params);
  }
  y += 15;
  // Claims the column's full height at once. With a text line of 16 and controls 18 high that is
  // 20 + 22 + 36 + 20 + 224 + 15 = 337.
  ui.allocate_space({kWidth, y - o.y});
}

void send_window(ui::View& view, gui::Context& ctx) {
  SoundApp& app = view.app();
  const gui::Id guard_id = gui::Id::make("send_window_escape");
  // Holds whether a popup was open or a widget wanted the keyboard at the end of the previous
  // call. An Escape that closes a popup or leaves a text field is thereby kept from closing the
  // send window too, even if that state is already gone by now.
  const bool guard = ctx.data_or<bool>(guard_id, false);
  if (ctx.key_pressed(gui::Key::Escape) && !guard && !view.dialogs().open) app.open_send.reset();

  if (app.open_send) {
    const auto session = view.session();
    // Copied out of the app, so the contents still have a valid track and slot if something resets
    // open_send while they are drawn.
    const auto [tid, slot] = *app.open_send;
    const track::Track* t = session->track(tid);
    const mixer::SendSlot* send = t ? send_at(*t, slot) : nullptr;
    if (!send) {
      // The track or the send has gone since the window was opened; forgetting it here keeps the
      // window from reappearing when the slot is filled again.
      app.open_send.reset();
    } else {
      const mixer::SendSlot copy = *send;
      bool open = true;
      const auto pointer = ctx.pointer_pos();
      // Offers a place beside the pointer: a click at (500, 400) gives (524, 240). Without a
      // pointer it is (200, 200).
      const gui::Vec2 first = pointer ? *pointer + gui::Vec2{24, -160} : gui::Vec2{200, 200};
      ctx.fitted_window(fmt::format("{} \u00b7 Send {}###send_window", t->name, slot_letter(slot)), &open, first,
                        [&](gui::Ui& ui) { send_window_contents(view, ui, tid.value, slot, copy); });
      if (!open) app.open_send.reset();
    }
  }
  // Must stay last and run even with no send open, so that the next call sees the state this frame
  // ended with.
  ctx.insert_data<bool>(guard_id, ctx.any_popup_open() || ctx.wants_keyboard_input());
}

}  // namespace zadoziv::mix_window
