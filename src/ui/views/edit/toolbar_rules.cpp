// The edit toolbar's rules: what its controls send and show.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "model/session.hpp"
#include "time/format.hpp"
#include "time/tempo.hpp"
#include "ui/ui_state.hpp"
#include "ui/views/edit/toolbar.hpp"

namespace zadoziv::toolbar {

using session::EditMode;
using session::Tool;

// GridRelative has no key of its own and shows on the Grid key, so that pair is answered before
// the table is searched. A key missing from kModeKeys gives an empty label.
std::string_view mode_label(ModeKey key, EditMode mode) {
  if (key == ModeKey::Grid && mode == EditMode::GridRelative) return "REL GRID";
  for (const ModeKeyInfo& k : kModeKeys)
    if (k.key == key) return k.label;
  return {};
}

bool mode_lit(ModeKey key, EditMode mode) {
  switch (key) {
    case ModeKey::Shuffle: return mode == EditMode::Shuffle;
    case ModeKey::Spot: return mode == EditMode::Spot;
    case ModeKey::Slip: return mode == EditMode::Slip;
    // Both grid modes light the one Grid key; mode_label tells them apart.
    case ModeKey::Grid: return mode == EditMode::Grid || mode == EditMode::GridRelative;
  }
  return false;
}

// Turns a click on a mode key into the command to send. The modifier cases return early, so their
// order matters: Cmd on Shuffle sends the lock command and no mode, whether or not Shift is held
// too.
Command mode_click(ModeKey key, const session::EditState& edit, bool shift, bool cmd) {
  if (key == ModeKey::Shuffle && cmd) return {"edit.shuffle_lock", json::Box{}};
  const EditMode m = edit.edit_mode;
  const bool grid_mode = m == EditMode::Grid || m == EditMode::GridRelative;
  // Shift on Grid from a non-grid mode sends only the snap command. When a grid mode is already
  // on, the click goes on to the toggle below and Shift travels as "snap_to_grid".
  if (key == ModeKey::Grid && shift && !grid_mode) return {"edit.snap_to_grid", json::Box{}};
  std::string_view mode;
  switch (key) {
    case ModeKey::Shuffle: mode = "shuffle"; break;
    case ModeKey::Slip: mode = "slip"; break;
    case ModeKey::Spot: mode = "spot"; break;
    case ModeKey::Grid:
      // A click on the lit Grid key swaps the two grid modes. Coming from another mode, the
      // "edit.relative_grid" flag picks which of the two is entered.
      if (m == EditMode::Grid) mode = "relative_grid";
      else if (m == EditMode::GridRelative) mode = "grid";
      else mode = edit.flag("edit.relative_grid") ? "relative_grid" : "grid";
      break;
  }
  // Shift-click on Slip, for example, sends mode "slip" with snap_to_grid true.
  return {"edit.mode", json::Box{{"mode", mode}, {"snap_to_grid", shift}}};
}

std::string mode_hover(ModeKey key, const session::EditState& edit, std::string_view cmd_name) {
  switch (key) {
    case ModeKey::Shuffle:
      if (edit.flag("edit.shuffle_lock")) return fmt::format("Shuffle is locked ({}-click to unlock)", cmd_name);
      return fmt::format("Shuffle mode ({}); {}-click locks it out", "F1", cmd_name);
    case ModeKey::Slip: return fmt::format("{} mode ({}); Shift-click adds Snap to Grid", "Slip", "F2");
    case ModeKey::Spot: return fmt::format("{} mode ({}); Shift-click adds Snap to Grid", "Spot", "F3");
    case ModeKey::Grid:
      return fmt::format("Grid mode ({}; again for Relative); Shift-click: Snap to Grid in the other modes", "F4");
  }
  return {};
}

// Copies the text, putting cmd_name in place of each "Cmd": "Cmd+Z" with "Ctrl" gives "Ctrl+Z".
// The match is case-sensitive and also hits inside longer words. Inserted names are not scanned
// again, so a name that itself holds "Cmd" cannot loop.
std::string with_cmd(std::string_view text, std::string_view cmd_name) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i).starts_with("Cmd")) {
      out += cmd_name;
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The order is shared with kTools in tool_lit, which takes an index into this table. Reordering
// one without the other lights the wrong key.
const ToolKeyInfo kToolKeys[6] = {
    {"zoom", "Zoomer", "F5", "zoom"},           {"trim", "Trim", "F6", "trim"},
    {"selector", "Selector", "F7", "selector"}, {"grabber", "Grabber", "F8", "grabber"},
    {"scrubber", "Scrubber", "F9", "scrubber"}, {"pencil", "Pencil", "F10", "pencil"},
};

bool tool_lit(std::size_t key, Tool current) {
  static constexpr Tool kTools[6] = {Tool::Zoom, Tool::Trim, Tool::Selector, Tool::Grabber, Tool::Scrubber, Tool::Pencil};
  if (key >= 6) return false;
  // The Smart tool has no key here and lights Trim, Selector and Grabber together, which relies on
  // their being at indexes 1 to 3.
  if (current == Tool::Smart) return key >= 1 && key <= 3;
  return current == kTools[key];
}

// Both rectangles are 116 wide; the second is the first grown by 2 above and below. With x0 = 0
// and y0 = 10 they span y 11 to 15 and y 9 to 17.
SmartBar smart_bar(float x0, float y0) {
  return {gui::Rect{{x0 + 74, y0 + 1}, {x0 + 190, y0 + 5}}, gui::Rect{{x0 + 74, y0 - 1}, {x0 + 190, y0 + 7}}};
}

// An entry's index is its case number in option_lit, so the two must be reordered together. The
// first field cannot serve as a key, since two entries share "link".
const OptionToggle kOptionToggles[6] = {
    {"tab_transient", "Tab to Transient", "options.tab_to_transient"},
    {"link", "Link Timeline and Edit Selection", "options.link_timeline_edit"},
    {"link", "Link Track and Edit Selection", "options.link_track_edit"},
    {"note", "Mirrored MIDI Editing", "options.mirrored_midi"},
    {"wave", "Automation Follows Edit", "options.automation_follows_edit"},
    {"", "Commands Keyboard Focus (single-key editing)", "options.keyboard_focus"},
};

bool option_lit(std::size_t toggle, const session::EditState& e) {
  switch (toggle) {
    case 0: return e.tab_to_transient;
    case 1: return e.link_timeline_edit;
    case 2: return e.link_track_edit;
    case 3: return e.mirrored_midi;
    case 4: return e.automation_follows_edit;
    case 5: return e.keyboard_focus == "commands";
    default: return false;
  }
}

// While stopped, the counters show where the selection starts, and the passed position is ignored.
std::int64_t display_position(const session::EditState& edit, bool playing, std::int64_t position) {
  return playing ? position : edit.selection.start;
}

namespace {
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // A subtraction overflows only when the signs differ, so the sign of b tells the direction:
  // subtracting a negative runs past the top, subtracting a positive past the bottom. The largest
  // value minus -1 stays the largest value.
  if (__builtin_sub_overflow(a, b, &out))
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}
}  // namespace

CounterTexts counter_texts(const session::Session& s, std::int64_t display) {
  const session::EditState& e = s.edit;
  CounterTexts t;
  t.main = s.format_position(display, e.main_counter);
  t.start = s.format_position(e.selection.start, e.main_counter);
  t.end = s.format_position(e.selection.end, e.main_counter);
  // The subtraction saturates because the selection bounds may lie too far apart for 64 bits. An
  // end before the start gives a negative length, which is passed on as it is.
  t.length = format::format_length(e.selection.start, saturating_sub(e.selection.end, e.selection.start),
                                   e.main_counter, s.sample_rate.hz, s.tempo, s.frame_rate);
  // With no sub counter chosen, the sub text falls back to samples.
  t.sub = s.format_position(display, e.sub_counter.value_or(format::TimeFormat::Samples));
  return t;
}

// The player test comes first, so silent_clock counts only when there is a player. Unsaved changes
// without one read "modified", then "no audio engine".
std::string status_line(bool dirty, bool has_player, bool silent_clock) {
  const std::string_view first = dirty ? "modified" : "saved";
  const std::string_view second = !has_player ? "no audio engine" : silent_clock ? "silent clock" : "audio on";
  return fmt::format("{} \u00b7 {}", first, second);
}

// Built on the first call and shared afterwards. value_pick takes an index into this list, so the
// menu must show the entries in this order. Note lengths are sent as plain strings, the others as
// an object whose key names the unit.
const std::vector<ValueEntry>& value_entries() {
  static const std::vector<ValueEntry> entries = [] {
    std::vector<ValueEntry> v;
    for (std::string_view note : {"1 bar", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64", "1/8t", "1/16t", "1/4."})
      v.push_back({note, json::Box(json::Value(std::string(note)))});
    v.push_back({"1 msec", json::Box{{"seconds", 0.001}}});
    v.push_back({"10 msec", json::Box{{"seconds", 0.01}}});
    v.push_back({"100 msec", json::Box{{"seconds", 0.1}}});
    v.push_back({"1 second", json::Box{{"seconds", 1.0}}});
    v.push_back({"1 frame", json::Box{{"frames", 1}}});
    v.push_back({"100 samples", json::Box{{"samples", 100}}});
    return v;
  }();
  return entries;
}

// at() throws std::out_of_range for an index past the 16 entries.
Command value_pick(std::string_view command, std::size_t entry) {
  return {std::string(command), json::Box{{"value", value_entries().at(entry).value}}};
}

Command fill_window(float content_width, float lanes_width) {
  // A lanes width of zero, below zero or NaN counts as not known, and the width is then taken from
  // the content: 1400 gives 980.
  const double w = lanes_width > 0 ? static_cast<double>(lanes_width) : static_cast<double>(content_width) - 420.0;
  json::Box p;
  // JSON has no NaN or infinity, so a width that is not finite goes out as null.
  if (std::isfinite(w)) p.set("width_px", w);
  else p.set("width_px", nullptr);
  return {"view.zoom_fit", std::move(p)};
}

Command zoom_preset(int preset, bool cmd) {
  return {"view.zoom_preset", json::Box{{"preset", preset}, {"store", cmd}}};
}

InForce in_force(const tempo::TempoMap& map, const tempo::TempoIndex& index, std::int64_t position) {
  InForce f;
  f.tick = index.samples_to_ticks(position);
  f.bpm = map.bpm_at(f.tick);
  const tempo::MeterEvent m = map.meter_at(f.tick);
  f.numerator = m.numerator;
  f.denominator = m.denominator;
  // Finds the latest tempo event at or before the position without needing the list sorted. With
  // events at ticks 960 and 1920 and f.tick at 1000, event_tick becomes 960.
  for (const tempo::TempoEvent& e : map.tempos)
    if (e.tick <= f.tick && e.tick >= f.event_tick) f.event_tick = e.tick;
  return f;
}

Command tempo_change(const tempo::TempoIndex& index, const InForce& at, double bpm) {
  json::Box p;
  // Tested before clamping, since std::clamp would turn infinity into 1000 and let NaN through. A
  // typed 1200 is sent as 1000.
  if (std::isfinite(bpm)) p.set("bpm", std::clamp(bpm, 5.0, 1000.0));
  else p.set("bpm", nullptr);
  // The change is placed at the event in force, not at the position in_force was asked about, so
  // it addresses that event's own sample.
  p.set("at", index.tick_to_samples(at.event_tick));
  return {"event.tempo", std::move(p)};
}

std::string tempo_text(double bpm) { return fmt::format("{:.4f}", bpm); }

bool record_hint_shown(const std::optional<std::pair<double, std::string>>& hint, std::optional<double> now,
                       const session::Session& session) {
  if (!hint) return false;
  // Written as a negated "less than" so that a NaN time also hides the hint. A hint stamped 10.0
  // shows at 13.9 and is gone at 14.0. A missing `now` counts as 0.
  if (!(now.value_or(0.0) - hint->first < 4.0)) return false;
  // One armed track is enough to hide the hint; a session without tracks still shows it.
  return std::ranges::none_of(session.tracks, [](const auto& t) { return t->mixer.record_arm; });
}

// The first place that fits wins: an unfolded transport, then the toolbar. The strips are left for
// when the mixer is not separate and the main window is not Edit.
RecordHintAt record_hint_at(const UiState& state, bool transport_folded) {
  if (state.show_transport && !transport_folded) return RecordHintAt::Transport;
  if (state.mix_separate || state.window == MainWindow::Edit) return RecordHintAt::Toolbar;
  return RecordHintAt::Strips;
}

}  // namespace zadoziv::toolbar
