// The operation windows: their commands, the result line and the bodies.

#include "ui/views/windows/ops_windows.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "base/logger.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/app.hpp"
#include "ui/look/widgets.hpp"
#include "ui/window.hpp"

namespace zadoziv::ops_windows {

namespace {

// Both limits count bytes, not characters: this one is for the result line, the next for the beat
// window's message.
constexpr std::size_t kResultBytes = 160;
constexpr std::size_t kMessageBytes = 300;

gui::FontId small_font() { return {11, gui::FontFamily::Proportional, {}}; }
gui::FontId strong_font() { return {14, gui::FontFamily::Named, "bold"}; }

// These texts are both what the combo shows and what `tempo_apply` compares against, so a renamed
// entry must change in both places. "linear" has no test of its own there: it is the fallback, as
// is any unknown text. `kTimeOps` and `kMidiOps` work the same way, each falling back to its last
// entry.
const std::array<std::string, 6> kShapes = {"constant", "linear", "parabolic", "s-curve", "scale", "stretch"};
const std::array<std::string, 4> kTimeOps = {"insert", "cut", "change meter", "move song start"};
const std::array<std::string, 4> kDenominators = {"2", "4", "8", "16"};
const std::array<std::string, 5> kMidiOps = {"quantize", "transpose", "change velocity", "flatten performance",
                                             "restore performance"};
const std::array<std::string, 6> kGrids = {"1/4", "1/8", "1/8t", "1/16", "1/16t", "1/32"};

// A combo box over texts storing the chosen text; a value not among them shows as itself.
template <std::size_t N>
void text_combo(gui::Ui& ui, std::string_view label, std::string& value, const std::array<std::string, N>& items) {
  // N stands for "nothing chosen". A value missing from the list therefore stays untouched until
  // the user picks an entry, and the bound check keeps N from being used as an index.
  std::size_t selected = N;
  for (std::size_t i = 0; i < N; ++i)
    if (items[i] == value) selected = i;
  if (ui.combo(label, selected, items).changed && selected < N) value = items[selected];
}

// The last result each of the tempo, time and MIDI windows got, kept until its next Apply.
using Kept = std::optional<std::expected<json::Box, std::string>>;

// The result lives in the GUI context under an id made from the window's name, so it outlasts the
// frame and the windows using it do not overwrite each other's. It is empty until the first Apply.
Kept& kept(gui::Ui& ui, std::string_view window) { return ui.ctx().data_or<Kept>(gui::Id::make(window).with("result"), {}); }

// The command is built every frame but run only on a click. Bodies call this after their input
// fields, so an Apply sends values edited in the same frame, and the new result is drawn straight
// away.
void apply_row(ui::View& view, gui::Ui& ui, std::string_view window, const Command& c) {
  Kept& last = kept(ui, window);
  if (ui.button_in("Apply", strong_font()).clicked) last = view.run(c.id, c.params.value());
  if (last) result_line(ui, *last, view.light());
}

}  // namespace

json::Box::Arg number(double x) {
  if (!std::isfinite(x)) return nullptr;
  return x;
}

// With `apply` false both flags go out as false whatever the checkboxes say, so Analyze and Apply
// differ only in these two parameters.
Command beat_detective(const OpsState& s, bool apply) {
  return {"event.beat_detective", json::Box{{"sensitivity", number(double(s.sensitivity))},
                                            {"separate", apply && s.separate},
                                            {"set_tempo", apply && s.set_tempo}}};
}

Command identify_beat(const OpsState& s) { return {"event.identify_beat", json::Box{{"bars", s.bars}}}; }

Command tempo_apply(const OpsState& s) {
  // The guard serves the two factors only: it raises values below 1, and replaces non-finite ones
  // by 1, so neither division can hit zero. From 120 to 60 bpm, "scale" sends 60 / 120 = 0.5 and
  // "stretch" sends 120 / 60 = 2. The other shapes send the bpm values as entered.
  auto guard = [](double x) { return std::isfinite(x) ? std::max(x, 1.0) : 1.0; };
  const double a = guard(s.start_bpm), e = guard(s.end_bpm);
  const json::Box both{{"start_bpm", number(s.start_bpm)}, {"end_bpm", number(s.end_bpm)}};
  if (s.tempo_shape == "scale") return {"event.tempo_scale", json::Box{{"factor", number(e / a)}}};
  if (s.tempo_shape == "stretch") return {"event.tempo_stretch", json::Box{{"factor", number(a / e)}}};
  if (s.tempo_shape == "s-curve") return {"event.tempo_s_curve", both};
  if (s.tempo_shape == "constant") return {"event.tempo_constant", json::Box{{"bpm", number(s.start_bpm)}}};
  if (s.tempo_shape == "parabolic") return {"event.tempo_parabolic", both};
  return {"event.tempo_linear", both};
}

// `p` is where time is inserted, where the meter changes or where the song start moves to,
// depending on the operation. Cutting sends no parameters, so `p` plays no part there.
Command time_apply(const OpsState& s, std::int64_t p) {
  if (s.time_op == "insert")
    return {"event.insert_time",
            json::Box{{"start", p}, {"length", json::Box{{"seconds", number(s.insert_seconds)}}}}};
  if (s.time_op == "cut") return {"event.cut_time", json::Box{}};
  if (s.time_op == "change meter")
    return {"event.meter", json::Box{{"numerator", s.numerator}, {"denominator", s.denominator}, {"at", p}}};
  return {"event.move_song_start", json::Box{{"to", p}}};
}

// The values come straight from the state, so the ranges are those of the sliders in
// `midi_ops_body`. The two performance operations take no parameters.
Command midi_apply(const OpsState& s) {
  if (s.midi_op == "quantize")
    return {"event.quantize", json::Box{{"grid", s.quantize_grid},
                                        {"strength", number(s.strength)},
                                        {"swing", number(s.swing)}}};
  if (s.midi_op == "transpose") return {"event.transpose", json::Box{{"semitones", s.semitones}}};
  if (s.midi_op == "change velocity") return {"event.change_velocity", json::Box{{"add", s.velocity_add}}};
  if (s.midi_op == "flatten performance") return {"event.flatten_performance", json::Box{}};
  return {"event.restore_performance", json::Box{}};
}

json::Box rtp_params(const OpsState& s, Rtp moved) {
  switch (moved) {
    case Rtp::Velocity: return json::Box{{"velocity", s.rtp_velocity}};
    case Rtp::Transpose: return json::Box{{"transpose", s.rtp_transpose}};
    case Rtp::Duration: return json::Box{{"duration", number(s.rtp_duration)}};
    // Delay leaves the switch for the return at the end, which also gives the function a result on
    // every path.
    case Rtp::Delay: break;
  }
  return json::Box{{"delay", s.rtp_delay}};
}

void reset_rtp(OpsState& s) {
  s.rtp_velocity = 0;
  s.rtp_transpose = 0;
  // Duration is a percentage, so its neutral value is 100, where the other three properties rest
  // at 0.
  s.rtp_duration = 100.0;
  s.rtp_delay = 0;
}

std::string compact_sorted(const json::Value& value) {
  // Sorting works in place and the input is const, so a copy is sorted. Sorted keys give the same
  // text whatever order the command filled its result in.
  json::Value v = value;
  json::sort_keys(v);
  return v.dump();
}

std::string cut_text(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  // The cut may land short of `max`: if a two-byte character starts at the last allowed byte, it
  // is dropped whole instead of leaving half of it. The ellipsis is added after the cut, so the
  // returned text can be longer than `max` bytes.
  std::string out(text.substr(0, logging::utf8_prefix(text, max)));
  out += "…";
  return out;
}

Line result_text(const std::expected<json::Box, std::string>& result, bool light) {
  // An error is returned whole, in red, so its reason can be read to the end; only a successful
  // result is shortened.
  if (!result) return {result.error(), light ? gui::Color32::rgb(190, 42, 38) : gui::Color32::rgb(214, 52, 46)};
  return {cut_text(compact_sorted(result->value()), kResultBytes),
          light ? gui::Color32::rgb(18, 108, 40) : gui::Color32::rgb(104, 220, 120)};
}

void result_line(gui::Ui& ui, const std::expected<json::Box, std::string>& result, bool light) {
  const Line line = result_text(result, light);
  // The window can grow and scroll, so a long result or error breaks into lines.
  ui.styled_label(line.text, small_font(), line.color, true);
}

void beat_detective_body(ui::View& view, gui::Ui& ui) {
  OpsState& s = view.app().ops;
  ui.label_wrapped("Analyses the edit selection on the selected tracks.");
  ui.slider(s.sensitivity, 0.0f, 1.0f, "Sensitivity");
  widgets::checkbox(ui, s.separate, "Separate clips at detected beats");
  widgets::checkbox(ui, s.set_tempo, "Set the session tempo from the beats");
  // Shared by Analyze, Apply and Set Tempo, so each click replaces the message of the one before.
  // The message is kept in the state in full, unlike the other windows' results in `kept`, and
  // shortened only when drawn.
  auto run = [&](const Command& c) {
    auto r = view.run(c.id, c.params.value());
    s.message = r ? compact_sorted(r->value()) : r.error();
  };
  ui.horizontal([&](gui::Ui& row) {
    if (row.button("Analyze").clicked) run(beat_detective(s, false));
    if (row.button_in("Apply", strong_font()).clicked) run(beat_detective(s, true));
  });
  ui.separator();
  ui.wrapping_row([&](gui::Ui& row) {
    row.label("Identify Beat: selection is");
    // The widget edits a double while the state holds a whole number, so a copy is edited and
    // written back only on a change, rounded and held to 1 to 64. A dragged 3.6 is stored as 4.
    double bars = s.bars;
    if (row.drag_value(bars, row.id().with("bars"), 0.1, 1, 64, "%.0f", 32).changed)
      s.bars = static_cast<std::uint32_t>(std::clamp(std::round(bars), 1.0, 64.0));
    row.label("bar(s)");
    if (row.button("Set Tempo").clicked) run(identify_beat(s));
  });
  if (!s.message.empty()) ui.styled_label(cut_text(s.message, kMessageBytes), small_font(), std::nullopt, true);
}

void tempo_ops_body(ui::View& view, gui::Ui& ui) {
  OpsState& s = view.app().ops;
  text_combo(ui, "Curve", s.tempo_shape, kShapes);
  ui.drag_value(s.start_bpm, ui.id().with("start_bpm"), 0.5, 5, 999, "start bpm %.2f");
  ui.drag_value(s.end_bpm, ui.id().with("end_bpm"), 0.5, 5, 999, "end bpm %.2f");
  ui.label_wrapped(
      "Applies across the edit selection (constant: at the insertion point; scale: factor = end / start; "
      "stretch: factor = start / end).");
  // The command is built here, after the combo and both bpm fields, so it already carries this
  // frame's edits.
  apply_row(view, ui, "Tempo Operations", tempo_apply(s));
}

void time_ops_body(ui::View& view, gui::Ui& ui) {
  OpsState& s = view.app().ops;
  text_combo(ui, "Operation", s.time_op, kTimeOps);
  if (s.time_op == "insert") {
    ui.drag_value(s.insert_seconds, ui.id().with("insert_seconds"), 0.1, 0, 3600, "%.3f s");
  } else if (s.time_op == "change meter") {
    ui.horizontal([&](gui::Ui& row) {
      double n = s.numerator;
      if (row.drag_value(n, row.id().with("numerator"), 0.1, 1, 64, "%.0f", 50).changed)
        s.numerator = static_cast<std::uint32_t>(std::clamp(std::round(n), 1.0, 64.0));
      row.label("/");
      std::string den = std::to_string(s.denominator);
      // 4 is one past the last index of `kDenominators` and means "not in the list", so it has to
      // grow with that array. Otherwise it would name a real entry.
      std::size_t selected = 4;
      for (std::size_t i = 0; i < kDenominators.size(); ++i)
        if (kDenominators[i] == den) selected = i;
      // `std::stoul` throws on text that is not a number, so the entries of `kDenominators` must
      // stay plain digits.
      if (row.combo("##den", selected, kDenominators, 60).changed && selected < kDenominators.size())
        s.denominator = static_cast<std::uint32_t>(std::stoul(kDenominators[selected]));
    });
  } else {
    ui.label("Uses the edit selection.");
  }
  // The start of the selection as it is when Apply is pressed (read every frame, cheaply).
  apply_row(view, ui, "Time Operations", time_apply(s, view.session()->edit.selection.start));
}

void midi_ops_body(ui::View& view, gui::Ui& ui) {
  OpsState& s = view.app().ops;
  text_combo(ui, "Operation", s.midi_op, kMidiOps);
  if (s.midi_op == "quantize") {
    text_combo(ui, "Grid", s.quantize_grid, kGrids);
    // The sliders work on floats and the state holds doubles. Writing back only on a change keeps
    // a stored value from being rounded to float merely by being drawn.
    float strength = float(s.strength), swing = float(s.swing);
    if (ui.slider(strength, 0, 100, "Strength %").changed) s.strength = strength;
    if (ui.slider(swing, 0, 100, "Swing %").changed) s.swing = swing;
  } else if (s.midi_op == "transpose") {
    // The clamp comes before the narrowing to int, since a 64-bit value might not fit. The state
    // is written only when the slider moves.
    int v = int(std::clamp<std::int64_t>(s.semitones, -48, 48));
    if (ui.slider_int(v, -48, 48, "Semitones").changed) s.semitones = v;
  } else if (s.midi_op == "change velocity") {
    int v = int(std::clamp<std::int64_t>(s.velocity_add, -127, 127));
    if (ui.slider_int(v, -127, 127, "Add").changed) s.velocity_add = v;
  }
  ui.label_wrapped("Applies to the selected MIDI clips (or those under the selection).");
  apply_row(view, ui, "MIDI Operations", midi_apply(s));
}

void rtp_body(ui::View& view, gui::Ui& ui) {
  OpsState& s = view.app().ops;
  ui.label_wrapped("Non-destructive, applied at playback to the selected MIDI tracks.");
  // There is no Apply for these sliders: every real change is sent at once. The clamped copy is
  // compared with the field so that a slider reporting a change without a new value sends nothing.
  auto int_slider = [&](std::int64_t& field, int lo, int hi, std::string_view text, Rtp which) {
    int v = int(std::clamp<std::int64_t>(field, lo, hi));
    if (!ui.slider_int(v, lo, hi, text).changed || v == field) return;
    // The field is set before the command is built, because `rtp_params` reads the new value from
    // the state.
    field = v;
    (void)view.execute_merged("rtp", "event.midi_rtp", rtp_params(s, which).value());
  };
  int_slider(s.rtp_velocity, -127, 127, "Velocity +", Rtp::Velocity);
  int_slider(s.rtp_transpose, -48, 48, "Transpose", Rtp::Transpose);
  // Duration has fractions, so it cannot use `int_slider`, but it follows the same steps: compare,
  // store, then send only this property.
  float d = float(s.rtp_duration);
  if (ui.slider(d, 1, 400, "Duration %").changed && double(d) != s.rtp_duration) {
    s.rtp_duration = d;
    (void)view.execute_merged("rtp", "event.midi_rtp", rtp_params(s, Rtp::Duration).value());
  }
  int_slider(s.rtp_delay, -960, 960, "Delay (ticks)", Rtp::Delay);
  ui.horizontal([&](gui::Ui& row) {
    if (row.button("Write to Notes").clicked) {
      // The tracks' properties are now in their notes and reset to nothing: the sliders
      // follow, so that the next move does not apply the written values a second time.
      if (view.run("track.write_midi_rtp", json::Box{}.value())) reset_rtp(s);
    }
    if (row.button("Clear").clicked) {
      (void)view.run("event.midi_rtp", json::Box{{"clear", true}}.value());
      reset_rtp(s);
    }
  });
}

void show(ui::View& view) {
  // One row per window: its title, the UI-state flag that shows it, its first size and its body. A
  // new window needs a flag in `UiState` and a row here; the loop does the rest.
  struct Entry {
    std::string_view title;
    bool UiState::*flag;
    gui::Vec2 size;
    void (*body)(ui::View&, gui::Ui&);
  };
  static constexpr Entry kWindows[] = {
      {"Dize Vovavuved", &UiState::show_beat_detective, {360, 220}, beat_detective_body},
      {"Tempo Operations", &UiState::show_tempo_ops, {360, 200}, tempo_ops_body},
      {"Time Operations", &UiState::show_time_ops, {360, 200}, time_ops_body},
      {"MIDI Operations", &UiState::show_midi_ops, {360, 220}, midi_ops_body},
      {"MIDI Real-Time Properties", &UiState::show_rtp, {340, 200}, rtp_body},
  };
  gui::Context& ctx = view.gui();
  float step = 0;  // first places in a cascade, so that windows opened together do not hide each other
  for (const Entry& e : kWindows) {
    bool& flag = view.state().*e.flag;
    // The step grows for closed windows too, so each window's default place depends only on its
    // row in the table. The first gets (100, 64) and the fifth (212, 176), whichever others are
    // open.
    step += 28;
    if (!flag) continue;
    // The window receives a local flag to clear, and its value is stored after the body has run. A
    // body that changes its own window's flag would therefore be overruled by the assignment
    // below.
    bool open = true;
    ctx.window_with(e.title, &open, {.default_size = e.size, .default_pos = gui::Vec2{72 + step, 36 + step}},
                    [&](gui::Ui& ui) { e.body(view, ui); });
    flag = open;
  }
}

void register_windows(ui::Registry& registry) { registry.add(ui::Layer::OperationWindows, show); }

}  // namespace zadoziv::ops_windows
