// The edit toolbar's rules: edit-mode clicks, lit tools, the Smart Tool bar, counters and
// status words, the grid and nudge menu, the zoom commands, the tempo field's command
// and the record hint.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "ui/look/shortcut_text.hpp"
#include "model/session.hpp"
#include "time/tempo.hpp"
#include "ui/views/edit/toolbar.hpp"

namespace zadoziv {
namespace {

using session::EditMode;
using session::Tool;
using toolbar::ModeKey;

// Flattens a command to its id, a space and its parameters as compact JSON, so one string
// comparison checks the id, the keys, their order and how numbers are written: a double of 90
// prints as 90.0, an integer as 90.
std::string text(const toolbar::Command& c) { return c.id + " " + c.params.value().dump(); }

// Runs mode_click over a table of key, current mode, flag and modifiers, comparing the whole
// command each time. The same key can give a different command depending on the mode it is clicked
// in.
TEST(Toolbar, EditModeClicks) {
  struct Case {
    ModeKey key;
    EditMode mode;
    // relative_flag puts "edit.relative_grid" in the state's flags. It decides which grid mode a
    // plain Grid click enters from Slip; in the first two rows, already in a grid mode, the click
    // switches to the other one with the flag unset.
    bool relative_flag, shift, cmd;
    const char* want;
  };
  // The rows with both modifiers or an unrelated one matter as much as the plain ones: on Shuffle
  // the command modifier wins over Shift, while on Slip it leaves an ordinary mode change.
  const Case cases[] = {
      {ModeKey::Grid, EditMode::GridRelative, false, false, false, R"(edit.mode {"mode":"grid","snap_to_grid":false})"},
      {ModeKey::Grid, EditMode::Grid, false, false, false, R"(edit.mode {"mode":"relative_grid","snap_to_grid":false})"},
      {ModeKey::Grid, EditMode::Slip, true, false, false, R"(edit.mode {"mode":"relative_grid","snap_to_grid":false})"},
      {ModeKey::Grid, EditMode::Slip, false, false, false, R"(edit.mode {"mode":"grid","snap_to_grid":false})"},
      // Shift on Grid: Snap to Grid in the other modes, the mode with snap in the grid modes.
      {ModeKey::Grid, EditMode::Spot, false, true, false, "edit.snap_to_grid {}"},
      {ModeKey::Grid, EditMode::Grid, false, true, false, R"(edit.mode {"mode":"relative_grid","snap_to_grid":true})"},
      {ModeKey::Grid, EditMode::GridRelative, false, true, false, R"(edit.mode {"mode":"grid","snap_to_grid":true})"},
      // The command modifier: the lock on Shuffle, nothing special elsewhere.
      {ModeKey::Shuffle, EditMode::Slip, false, false, true, "edit.shuffle_lock {}"},
      {ModeKey::Shuffle, EditMode::Shuffle, false, true, true, "edit.shuffle_lock {}"},
      {ModeKey::Slip, EditMode::Shuffle, false, false, true, R"(edit.mode {"mode":"slip","snap_to_grid":false})"},
      {ModeKey::Spot, EditMode::Slip, false, true, false, R"(edit.mode {"mode":"spot","snap_to_grid":true})"},
      {ModeKey::Shuffle, EditMode::Slip, false, false, false, R"(edit.mode {"mode":"shuffle","snap_to_grid":false})"},
  };
  for (const Case& c : cases) {
    // A new state for each row keeps a flag inserted by one case from reaching the next.
    session::EditState e;
    e.edit_mode = c.mode;
    if (c.relative_flag) e.flags.insert("edit.relative_grid");
    EXPECT_EQ(text(toolbar::mode_click(c.key, e, c.shift, c.cmd)), c.want)
        << static_cast<int>(c.key) << " " << static_cast<int>(c.mode) << c.shift << c.cmd;
  }
}

TEST(Toolbar, EditModeLooksAndHoverTexts) {
  // The Grid key's label follows the current mode; no flag is set here.
  EXPECT_EQ(toolbar::mode_label(ModeKey::Grid, EditMode::GridRelative), "REL GRID");
  EXPECT_EQ(toolbar::mode_label(ModeKey::Grid, EditMode::Grid), "GRID");
  EXPECT_TRUE(toolbar::mode_lit(ModeKey::Grid, EditMode::GridRelative));
  EXPECT_FALSE(toolbar::mode_lit(ModeKey::Shuffle, EditMode::Slip));

  // "Cmd" as the running system names it.
  const std::string linux_cmd = shortcuts::shortcut_label("Cmd", false);
  // The second argument picks the platform's naming explicitly, so both spellings are tested
  // whatever system runs the test.
  const std::string apple_cmd = shortcuts::shortcut_label("Cmd", true);
  EXPECT_EQ(apple_cmd, "Cmd");
  session::EditState e;
  EXPECT_EQ(toolbar::mode_hover(ModeKey::Shuffle, e, apple_cmd), "Shuffle mode (F1); Cmd-click locks it out");
  // The expected text is built from the label itself, so this checks the substitution and not how
  // the other platform spells the key.
  EXPECT_EQ(toolbar::mode_hover(ModeKey::Shuffle, e, linux_cmd), "Shuffle mode (F1); " + linux_cmd + "-click locks it out");
  // The lock stays set for the rest of the test: it changes Shuffle's text, while the Spot and
  // Grid texts below must come out unaffected.
  e.flags.insert("edit.shuffle_lock");
  EXPECT_EQ(toolbar::mode_hover(ModeKey::Shuffle, e, apple_cmd), "Shuffle is locked (Cmd-click to unlock)");
  EXPECT_EQ(toolbar::mode_hover(ModeKey::Spot, e, apple_cmd), "Spot mode (F3); Shift-click adds Snap to Grid");
  EXPECT_EQ(toolbar::with_cmd("Loop Playback (Cmd+Shift+L)", "Ctrl"), "Loop Playback (Ctrl+Shift+L)");
  EXPECT_EQ(toolbar::with_cmd("Zoom preset (click to recall, Cmd-click to store)", "Cmd"),
            "Zoom preset (click to recall, Cmd-click to store)");
  EXPECT_EQ(toolbar::mode_hover(ModeKey::Grid, e, apple_cmd),
            "Grid mode (F4; again for Relative); Shift-click: Snap to Grid in the other modes");
}

// Lit keys are tested by index, in the order named below. Smart has no key of its own among the
// six: it lights indices 1 to 3 together.
TEST(Toolbar, ToolsAndSmartBar) {
  // Zoomer, Trim, Selector, Grabber, Scrubber, Pencil.
  const std::pair<Tool, std::array<bool, 6>> cases[] = {
      {Tool::Smart, {false, true, true, true, false, false}},
      {Tool::Trim, {false, true, false, false, false, false}},
      {Tool::Pencil, {false, false, false, false, false, true}},
      {Tool::Zoom, {true, false, false, false, false, false}},
  };
  // Checks all six keys for each tool, so a key wrongly lit fails as well as one left dark.
  for (const auto& [tool, lit] : cases)
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(toolbar::tool_lit(k, tool), lit[k]) << k;
  // Ties index 0 of the key table to the first column of the cases above.
  EXPECT_EQ(toolbar::kToolKeys[0].name, "Zoomer");

  // Painted 116 × 4 above Trim..Grabber; sensed 2 points beyond it up and down.
  const auto bar = toolbar::smart_bar(100, 50);
  // From the origin (100, 50) the bar starts 74 right and 1 down, giving x 174 to 290 and y 51 to
  // 55.
  EXPECT_EQ(bar.painted, (gui::Rect{{174, 51}, {290, 55}}));
  // The sensed area keeps the same x range and grows from 4 to 8 points high, y 49 to 57.
  EXPECT_EQ(bar.sensed, (gui::Rect{{174, 49}, {290, 57}}));

  session::EditState e;
  e.keyboard_focus = "clips";
  // Option 5 follows keyboard_focus: "clips" leaves it dark, "commands" lights it.
  EXPECT_FALSE(toolbar::option_lit(5, e));
  e.keyboard_focus = "commands";
  EXPECT_TRUE(toolbar::option_lit(5, e));
}

TEST(Toolbar, CountersAndStatusWords) {
  session::Session s = session::Session::make("Song", 48000);
  s.edit.selection = {48000, 144000};
  s.edit.main_counter = format::TimeFormat::Samples;
  // Stopped: the selection start; playing: the transport position.
  EXPECT_EQ(toolbar::display_position(s.edit, false, 999), 48000);
  // 999 lies outside the selection, so the result can only have come from the transport position.
  EXPECT_EQ(toolbar::display_position(s.edit, true, 999), 999);

  auto t = toolbar::counter_texts(s, 48000);
  EXPECT_EQ(t.main, s.format_position(48000, format::TimeFormat::Samples));
  // The length is end minus start, 144000 - 48000 = 96000 samples, passed to the formatter along
  // with the start.
  EXPECT_EQ(t.length, format::format_length(48000, 96000, format::TimeFormat::Samples, 48000, s.tempo, s.frame_rate));
  // No sub counter format: samples.
  s.edit.main_counter = format::TimeFormat::MinSecs;
  // The main counter was just moved to MinSecs, so a sub counter that borrowed the main format
  // would not match the Samples text.
  s.edit.sub_counter.reset();
  t = toolbar::counter_texts(s, 1234);
  EXPECT_EQ(t.sub, s.format_position(1234, format::TimeFormat::Samples));
  // An end before the start: a negative length goes to the formatter; an empty selection
  // a zero length.
  s.edit.selection = {96000, 48000};
  t = toolbar::counter_texts(s, 0);
  EXPECT_EQ(t.length, format::format_length(96000, -48000, format::TimeFormat::MinSecs, 48000, s.tempo, s.frame_rate));
  s.edit.selection = {48000, 48000};
  t = toolbar::counter_texts(s, 0);
  EXPECT_EQ(t.start, t.end);
  EXPECT_EQ(t.length, format::format_length(48000, 0, format::TimeFormat::MinSecs, 48000, s.tempo, s.frame_rate));
  // The extremes saturate instead of wrapping.
  s.edit.selection = {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
  // The true length here is 2^64 - 1, which does not fit a signed 64-bit integer.
  EXPECT_NO_THROW(toolbar::counter_texts(s, 0));

  // Columns are dirty, player, silent. The last row has no player and the silent flag set: the
  // missing engine is what gets reported.
  const std::tuple<bool, bool, bool, const char*> words[] = {
      {false, true, false, "saved \u00b7 audio on"},
      {true, true, false, "modified \u00b7 audio on"},
      {false, true, true, "saved \u00b7 silent clock"},
      {true, false, true, "modified \u00b7 no audio engine"},
  };
  for (const auto& [dirty, player, silent, want] : words) EXPECT_EQ(toolbar::status_line(dirty, player, silent), want);
}

TEST(Toolbar, ValueMenuAndZoomCommands) {
  const auto& entries = toolbar::value_entries();
  ASSERT_EQ(entries.size(), 16u);
  EXPECT_EQ(entries[toolbar::kValueSeparatorAfter].label, "1/4.");
  // Finds the entry by its label and passes its index to value_pick, so the cases below don't
  // depend on menu positions. An unknown label yields "missing", which matches no expected
  // command.
  auto pick = [&](std::string_view cmd, std::string_view label) {
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].label == label) return text(toolbar::value_pick(cmd, i));
    return std::string("missing");
  };
  // Note values travel as their label; the other entries as an object keyed by unit, with 10 msec
  // turned into 0.01 seconds.
  EXPECT_EQ(pick("view.nudge", "1/8t"), R"(view.nudge {"value":"1/8t"})");
  EXPECT_EQ(pick("view.grid", "1 frame"), R"(view.grid {"value":{"frames":1}})");
  EXPECT_EQ(pick("view.grid", "10 msec"), R"(view.grid {"value":{"seconds":0.01}})");
  EXPECT_EQ(pick("view.grid", "1 second"), R"(view.grid {"value":{"seconds":1.0}})");
  EXPECT_EQ(pick("view.grid", "100 samples"), R"(view.grid {"value":{"samples":100}})");

  // With the window width alone, 420 points are taken off: 1600 gives 1180. The two-argument call
  // below sends 512 as given, not 1000 - 420 = 580.
  EXPECT_EQ(text(toolbar::fill_window(1600)), R"(view.zoom_fit {"width_px":1180.0})");
  // NaN passes through the subtraction, and the JSON writer prints a non-finite number as null.
  EXPECT_EQ(text(toolbar::fill_window(std::numeric_limits<float>::quiet_NaN())), R"(view.zoom_fit {"width_px":null})");
  // Once the lanes were drawn, their width, whatever the panels beside them take.
  EXPECT_EQ(text(toolbar::fill_window(1000, 512)), R"(view.zoom_fit {"width_px":512.0})");
  EXPECT_EQ(text(toolbar::zoom_preset(3, true)), R"(view.zoom_preset {"preset":3,"store":true})");
  EXPECT_EQ(text(toolbar::zoom_preset(3, false)), R"(view.zoom_preset {"preset":3,"store":false})");
}

TEST(Toolbar, TempoInForceAndTheFieldsCommand) {
  // No tempo or meter events: 120, 4/4, "at" 0.
  tempo::TempoMap empty;
  // The index is built from this map at 48000 Hz; in_force takes the pair, so both must describe
  // the same map.
  const tempo::TempoIndex empty_index(empty, 48000);
  auto f = toolbar::in_force(empty, empty_index, 480000);
  EXPECT_EQ(f.bpm, 120);
  EXPECT_EQ(f.numerator, 4u);
  EXPECT_EQ(f.denominator, 4u);
  EXPECT_EQ(toolbar::tempo_text(f.bpm), "120.0000");
  EXPECT_EQ(text(toolbar::tempo_change(empty_index, f, 90)), R"(event.tempo {"bpm":90.0,"at":0})");

  // Events at ticks 0 and 3840: after the second, "at" is that event's sample position.
  tempo::TempoMap map = tempo::TempoMap::standard();
  // A tempo of 60 and a 3/4 meter start at the same tick, so one lookup past it must return both.
  ASSERT_TRUE(map.set_tempo(3840, 60));
  ASSERT_TRUE(map.set_meter(3840, 3, 4));
  const tempo::TempoIndex index(map, 48000);
  const std::int64_t second = map.tick_to_samples(3840, 48000);
  EXPECT_EQ(second, 96000);  // four quarter notes at 120
  // The query lies 100000 samples past the event, yet the command below carries 96000: an edit
  // changes the event in force and does not add one at the queried position.
  f = toolbar::in_force(map, index, second + 100000);
  EXPECT_EQ(f.bpm, 60);
  EXPECT_EQ(f.event_tick, 3840);
  EXPECT_EQ(f.numerator, 3u);
  EXPECT_EQ(text(toolbar::tempo_change(index, f, 150)), R"(event.tempo {"bpm":150.0,"at":96000})");
  // Before it: the first event.
  f = toolbar::in_force(map, index, 1000);
  // Sample 1000 comes before 96000, so the event at tick 0 is still in force.
  EXPECT_EQ(f.bpm, 120);
  EXPECT_EQ(f.event_tick, 0);
  // Clamped to 5..1000; not finite: null.
  EXPECT_EQ(text(toolbar::tempo_change(index, f, 2000)), R"(event.tempo {"bpm":1000.0,"at":0})");
  EXPECT_EQ(text(toolbar::tempo_change(index, f, 1)), R"(event.tempo {"bpm":5.0,"at":0})");
  // Clamping leaves NaN as it is, so the value is written as null while "at" still names the
  // event.
  EXPECT_EQ(text(toolbar::tempo_change(index, f, std::nan(""))), R"(event.tempo {"bpm":null,"at":0})");
}

TEST(Toolbar, RecordHint) {
  session::Session s = session::Session::make("Song", 48000);
  const auto id = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat{mixer::ChannelFormat::Kind::Stereo});
  const std::optional<std::pair<double, std::string>> hint{{10.0, "No track is record-enabled"}};
  // The hint was raised at 10.0 and lasts under four seconds: 3.9 seconds later it shows, at
  // exactly 4.0 it is gone.
  EXPECT_TRUE(toolbar::record_hint_shown(hint, 13.9, s));
  EXPECT_FALSE(toolbar::record_hint_shown(hint, 14.0, s));
  EXPECT_FALSE(toolbar::record_hint_shown(std::nullopt, 11.0, s));
  // A missing frame time counts as 0.
  EXPECT_FALSE(toolbar::record_hint_shown(std::pair<double, std::string>{-5.0, "x"}, std::nullopt, s));
  // With the time taken as 0, a hint from -3 is 3 seconds old and shows; the one from -5 above is
  // 5 seconds old and doesn't.
  EXPECT_TRUE(toolbar::record_hint_shown(std::pair<double, std::string>{-3.0, "x"}, std::nullopt, s));
  // Arming a track hides it.
  s.tracks[*s.track_index(id)].mut().mixer.record_arm = true;
  // At 11.0 the hint is one second old and would still show, so the armed track alone hides it.
  EXPECT_FALSE(toolbar::record_hint_shown(hint, 11.0, s));
}

}  // namespace
}  // namespace zadoziv
