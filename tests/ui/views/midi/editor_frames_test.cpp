// The MIDI editor drawn headless and driven by pointer and key events: note drags, the
// rubber band, clicks and Pencil entry, the keys, the velocity lane as one undo step,
// the header's buttons, the empty state, the selection across target changes and
// re-sorting moves, and notes entered by clicks read back from an exported file.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

#include "editor_support.hpp"

namespace zadoziv::test::midi {
namespace {

using gui::Key;
using gui::Modifiers;
using gui::Vec2;

// C3, E3 and G3 a half note apart, the last a half note long: 1/16 grid (240 ticks, 46.75
// points in an 800-point panel).
std::vector<sequence::Note> chord() { return {note(60, 0, 480), note(64, 960, 480), note(67, 1920, 960)}; }

struct Editor : EditorRig {
  Sess f;
  ids::ClipId clip;
  explicit Editor(Sess s = Sess(chord())) : EditorRig(s.s), f(std::move(s)), clip(f.clips[0]) {
    select_clip(clip);
    frame();
  }
  std::string cmd(std::string_view id, std::string params) const {
    return fmt::format("{} {{\"clip\":{},{}}}", id, clip.value, params);
  }
  const std::vector<std::size_t>& selection() const { return app.midi_editor.selected_notes; }
  float step_points() const { return static_cast<float>(240 * geometry().points_per_tick); }
};

using Sel = std::vector<std::size_t>;

TEST(MidiEditorFrames, NoteDrags) {
  {  // An unselected note dragged a step right and two rows up: it alone moves; then
     // nothing is selected.
    Editor e;
    const Vec2 from = e.centre(chord()[1]);
    e.drag(from, {from.x + e.step_points(), from.y - 18});
    EXPECT_EQ(e.sent, (std::vector<std::string>{e.cmd("midi.notes_move", "\"indices\":[1],\"semitones\":2,\"ticks\":240")}));
    EXPECT_TRUE(e.selection().empty());
    EXPECT_EQ(e.notes(e.clip)[1], note(66, 1200, 480));
  }
  {  // One of two selected notes dragged: both move.
    Editor e;
    e.click(e.centre(chord()[0]));
    e.click(e.centre(chord()[2]), Modifiers{.shift = true});
    EXPECT_EQ(e.selection(), (Sel{0, 2}));
    const Vec2 from = e.centre(chord()[2]);
    e.drag(from, {from.x - 2 * e.step_points(), from.y});
    EXPECT_EQ(e.sent.back(), e.cmd("midi.notes_move", "\"indices\":[0,2],\"semitones\":0,\"ticks\":-480"));
    EXPECT_EQ(e.notes(e.clip), (std::vector<sequence::Note>{note(60, 0, 480), note(64, 960, 480), note(67, 1440, 960)}))
        << "the first note stays at 0";
    EXPECT_TRUE(e.selection().empty());
  }
  {  // Released where it began: nothing is sent and the note stays selected.
    Editor e;
    const Vec2 from = e.centre(chord()[1]);
    e.drag(from, from, 3, Vec2{from.x + 60, from.y - 30});
    EXPECT_TRUE(e.sent.empty());
    EXPECT_EQ(e.selection(), (Sel{1}));
  }
  {  // Less than half a grid step: no move.
    Editor e;
    const Vec2 from = e.centre(chord()[1]);
    e.drag(from, {from.x + e.step_points() * 0.45f, from.y + 4});
    EXPECT_TRUE(e.sent.empty());
  }
  {  // The last 5 points resize: a step longer.
    Editor e;
    const Vec2 from = e.end_of(chord()[1]);
    e.drag(from, {from.x + e.step_points(), from.y});
    EXPECT_EQ(e.sent, (std::vector<std::string>{e.cmd("midi.note_edit", "\"index\":1,\"length_ticks\":720")}));
  }
  {  // The end dragged left past the start: shown a grid step long, committed as 1 tick.
    Editor e;
    const Vec2 from = e.end_of(chord()[1]);
    const Vec2 to{from.x - 4 * e.step_points(), from.y};
    e.frame({EditorRig::move(from)});
    e.frame({EditorRig::button(from, true)});
    for (int i = 1; i <= 4; ++i) e.frame({EditorRig::move({from.x - static_cast<float>(i) * e.step_points(), from.y})});
    EXPECT_EQ(e.app.midi_editor.drag.mode, midi_editor::DragMode::Resize);
    EXPECT_EQ(e.app.midi_editor.drag.delta_ticks, -960);
    const gui::Rect shown = midi_editor::note_rect(e.geometry(), e.app.midi_editor.scroll_y, note(64, 960, 240));
    bool found = false;
    for (const auto& s : e.last.shapes)
      found |= s.kind == gui::ShapeRecord::Kind::Rect && s.stroke.color == gui::Color32::rgb(0, 0, 0) &&
               s.bounds.min.x == shown.min.x && s.bounds.max.x == shown.max.x;
    EXPECT_TRUE(found) << "the preview is one grid step long";
    e.frame({EditorRig::button(to, false)});
    e.frame();
    EXPECT_EQ(e.sent, (std::vector<std::string>{e.cmd("midi.note_edit", "\"index\":1,\"length_ticks\":1")}));
    EXPECT_EQ(e.notes(e.clip)[1].length, 1);
  }
}

TEST(MidiEditorFrames, RubberBandClicksAndPencil) {
  {  // A band from empty space over the first two notes selects them; it is drawn meanwhile.
    Editor e;
    const Vec2 a = e.centre(chord()[0]), b = e.centre(chord()[1]);
    const Vec2 from{a.x - 10, a.y + 5}, to{b.x, b.y - 5};
    e.frame({EditorRig::move(from)});
    e.frame({EditorRig::button(from, true)});
    e.frame({EditorRig::move(to)});
    bool band = false;
    for (const auto& s : e.last.shapes) band |= s.stroke.color == gui::Color32::rgb(120, 170, 255);
    EXPECT_TRUE(band);
    e.frame({EditorRig::button(to, false)});
    e.frame();
    EXPECT_EQ(e.selection(), (Sel{0, 1}));
    EXPECT_FALSE(e.app.midi_editor.marquee_anchor);
    EXPECT_TRUE(e.sent.empty());
  }
  {  // Clicks: plain replaces, Shift appends; empty space clears, adding nothing without
     // the Pencil.
    Editor e;
    e.click(e.centre(chord()[2]));
    e.click(e.centre(chord()[0]), Modifiers{.shift = true});
    e.click(e.centre(chord()[2]), Modifiers{.shift = true});
    EXPECT_EQ(e.selection(), (Sel{2, 0}));
    e.click(e.centre(chord()[1]));
    EXPECT_EQ(e.selection(), (Sel{1}));
    e.set_tool(session::Tool::Grabber);
    e.click({e.centre(chord()[1]).x, e.centre(chord()[1]).y + 40});
    EXPECT_TRUE(e.selection().empty());
    EXPECT_TRUE(e.sent.empty());
    // With the Pencil a click on a note selects it and adds nothing.
    e.set_tool(session::Tool::Pencil);
    e.click(e.centre(chord()[0]));
    EXPECT_EQ(e.selection(), (Sel{0}));
    EXPECT_TRUE(e.sent.empty());
  }
  {  // Pencil at the top of the roll with no scroll: pitch 127, snapped down to the grid.
    Editor e;
    e.set_tool(session::Tool::Pencil);
    e.app.midi_editor.scroll_y = 0;
    const auto g = e.geometry();
    e.click({g.tick_x(500), g.roll.min.y + 1});
    EXPECT_EQ(e.sent, (std::vector<std::string>{e.cmd(
                          "midi.note_add", "\"length_ticks\":240,\"pitch\":127,\"start_ticks\":480,\"velocity\":100")}));
  }
  {  // A roll taller than all 128 rows: a click below pitch 0's row adds pitch 0.
    Editor e;
    e.panel = {{0, 0}, {800, 1300}};
    e.screen = {1000, 1400};
    e.set_tool(session::Tool::Pencil);
    e.frame();
    EXPECT_EQ(e.app.midi_editor.scroll_y, 0) << "cannot scroll";
    const auto g = e.geometry();
    e.click({g.tick_x(0) + 1, g.roll.min.y + 1152 + 20});
    EXPECT_EQ(e.sent, (std::vector<std::string>{e.cmd(
                          "midi.note_add", "\"length_ticks\":240,\"pitch\":0,\"start_ticks\":0,\"velocity\":100")}));
  }
}

TEST(MidiEditorFrames, Keys) {
  Editor e;
  const Vec2 over_roll{e.geometry().roll.max.x - 20, e.geometry().roll.max.y - 20};
  const Vec2 in_header{200, 10};
  e.click(e.centre(chord()[0]));
  e.frame({EditorRig::move(over_roll)});
  struct Case {
    Key key;
    Modifiers mods;
    std::string sent;  // empty: nothing
  };
  const std::vector<Case> cases{
      {Key::ArrowUp, {.shift = true}, "\"indices\":[0],\"semitones\":12,\"ticks\":0"},
      {Key::ArrowRight, {.shift = true}, ""},
      {Key::ArrowRight, {.ctrl = true, .command = true}, ""},
      {Key::ArrowLeft, {.alt = true}, ""},
      {Key::ArrowDown, {}, "\"indices\":[0],\"semitones\":-1,\"ticks\":0"},
      {Key::ArrowRight, {}, "\"indices\":[0],\"semitones\":0,\"ticks\":240"},
  };
  for (const Case& c : cases) {
    e.clear_sent();
    e.press_key(c.key, c.mods);
    EXPECT_EQ(e.sent, c.sent.empty() ? std::vector<std::string>{} : std::vector<std::string>{e.cmd("midi.notes_move", c.sent)})
        << gui::key_name(c.key);
    EXPECT_EQ(e.selection(), (Sel{0})) << "the moved note stays selected";
  }
  // Cmd+A only with the pointer over the roll.
  e.frame({EditorRig::move(in_header)});
  e.press_key(Key::A, {.ctrl = true, .command = true});
  EXPECT_EQ(e.selection(), (Sel{0}));
  e.frame({EditorRig::move(over_roll)});
  e.press_key(Key::A, {.ctrl = true, .command = true});
  EXPECT_EQ(e.selection(), (Sel{0, 1, 2}));
  // Arrows do nothing with the pointer away from the roll.
  e.clear_sent();
  e.frame({EditorRig::move(in_header)});
  e.press_key(Key::ArrowUp);
  EXPECT_TRUE(e.sent.empty());

  // Delete works wherever the pointer is, but not while a text field has the keyboard.
  std::string text;
  const gui::Id field = gui::Id::make("a field");
  e.before = [&](gui::Ui& ui) { ui.place({{820, 10}, {990, 30}}, [&](gui::Ui& in) { in.text_edit(text, field, 150); }); };
  e.click({880, 18});
  ASSERT_TRUE(e.ctx.wants_keyboard_input());
  e.press_key(Key::Delete);
  EXPECT_TRUE(e.sent.empty());
  EXPECT_EQ(e.selection().size(), 3u);
  e.before = nullptr;
  e.frame();
  e.frame();
  e.press_key(Key::Backspace);
  EXPECT_EQ(e.sent, (std::vector<std::string>{e.cmd("midi.note_delete", "\"indices\":[0,1,2]")}));
  EXPECT_TRUE(e.selection().empty());
  EXPECT_TRUE(e.notes(e.clip).empty());
}

TEST(MidiEditorFrames, WheelScrollsOnlyOverTheRollAndStopsAtPitchZero) {
  Editor e;
  const float centred = e.app.midi_editor.scroll_y;
  EXPECT_FLOAT_EQ(centred, (127 - 17 - 63) * 9.0f);
  auto wheel = [&](gui::Vec2 at, float dy) {
    e.frame({EditorRig::move(at)});
    e.frame({gui::event::MouseWheel{gui::WheelUnit::Point, {0, dy}, gui::TouchPhase::Move, {}}});
    for (int i = 0; i < 30; ++i) e.frame();
  };
  wheel({400, 10}, -300);  // over the header
  EXPECT_FLOAT_EQ(e.app.midi_editor.scroll_y, centred);
  wheel({400, 200}, -5000);  // down past pitch 0
  EXPECT_FLOAT_EQ(e.app.midi_editor.scroll_y, 1152 - 310);
  wheel({400, 200}, 5000);  // up past pitch 127
  EXPECT_FLOAT_EQ(e.app.midi_editor.scroll_y, 0);
}

// A floating window over the roll takes the wheel and the keys that act by hover where it
// lies: under it the roll neither scrolls nor moves its notes; beside it, it does both.
TEST(MidiEditorFrames, AFloatingWindowOverTheRollShieldsIt) {
  Editor e;
  e.click(e.centre(chord()[0]));
  const gui::Rect roll = e.geometry().roll;
  const Vec2 corner{roll.center().x, roll.min.y + 20};
  e.after = [&](gui::Context& c) {
    gui::WindowLook look;
    look.default_pos = corner;
    look.default_size = Vec2{200, 150};
    c.window_with("Over the roll", nullptr, look, [](gui::Ui& ui) { ui.label("a floating window"); });
  };
  e.frame();
  e.frame();
  const float scroll = e.app.midi_editor.scroll_y;
  auto wheel = [&](Vec2 at) {
    e.frame({EditorRig::move(at)});
    e.frame({gui::event::MouseWheel{gui::WheelUnit::Point, {0, -90}, gui::TouchPhase::Move, {}}});
    e.frame();
  };
  for (const Vec2 under : {corner + Vec2{100, 80}, corner + Vec2{5, 5}}) {
    wheel(under);
    EXPECT_FLOAT_EQ(e.app.midi_editor.scroll_y, scroll) << under.x << ", " << under.y;
    e.clear_sent();
    e.press_key(Key::ArrowUp);
    EXPECT_TRUE(e.sent.empty()) << under.x << ", " << under.y;
  }
  const Vec2 beside{corner.x - 60, corner.y + 80};
  wheel(beside);
  EXPECT_FLOAT_EQ(e.app.midi_editor.scroll_y, scroll + 90);
  e.press_key(Key::ArrowUp);
  EXPECT_EQ(e.sent, (std::vector<std::string>{e.cmd("midi.notes_move", "\"indices\":[0],\"semitones\":1,\"ticks\":0")}));
}

TEST(MidiEditorFrames, VelocityLaneStrokeIsOneUndoStep) {
  Editor e;
  const auto g = e.geometry();
  const auto scale = midi_editor::lane_scale(g);
  const std::size_t steps_before = e.app.engine.undo_history().size();
  // More than 8 points from every note start: nothing.
  e.click({g.tick_x(480), scale.baseline - 10});
  EXPECT_EQ(e.app.engine.undo_history().size(), steps_before);
  // The very bottom: velocity 1.
  e.click({g.tick_x(960) + 2, g.lane.max.y - 1});
  EXPECT_EQ(e.notes(e.clip)[1].velocity, 1);
  EXPECT_EQ(e.app.engine.undo_history().size(), steps_before + 1);
  // A stroke across the three notes at three heights.
  const float y = scale.baseline - scale.usable / 2;
  e.frame({EditorRig::move({g.tick_x(0) + 7, y})});
  e.frame({EditorRig::button({g.tick_x(0) + 7, y}, true)});
  for (const std::int64_t t : {0, 240, 480, 960, 1440, 1920})
    e.frame({EditorRig::move({g.tick_x(t) + 1, t < 1920 ? y : scale.baseline - scale.usable})});
  e.frame({EditorRig::button({g.tick_x(1920) + 1, scale.baseline - scale.usable}, false)});
  e.frame();
  EXPECT_EQ(e.notes(e.clip)[0].velocity, 64);
  EXPECT_EQ(e.notes(e.clip)[1].velocity, 64);
  EXPECT_EQ(e.notes(e.clip)[2].velocity, 127);
  EXPECT_EQ(e.app.engine.undo_history().size(), steps_before + 2) << "the stroke is one step, apart from the click";
  EXPECT_TRUE(e.sent.empty()) << "velocity edits go to the engine directly";
  // One undo takes the whole stroke back; the click before it stays.
  ASSERT_TRUE(e.app.run("edit.undo", json::Value::object()));
  EXPECT_EQ(e.notes(e.clip)[0].velocity, 100);
  EXPECT_EQ(e.notes(e.clip)[1].velocity, 1);
  EXPECT_EQ(e.notes(e.clip)[2].velocity, 100);
}

TEST(MidiEditorFrames, HeaderButtons) {
  Editor e;
  e.app.engine.session_mut().edit.grid = grid::GridValue::note(grid::NoteValue::Eighth, false, true);
  e.frame();
  auto centre_of = [&](std::string_view label) {
    for (const auto& s : e.last.shapes)
      if (s.text == label) return s.bounds.center();
    ADD_FAILURE() << label;
    return Vec2{};
  };
  // Right to left from the header's right end: Legato, Vel −10, Vel +10, Quantize.
  EXPECT_GT(centre_of("Legato").x, centre_of("Vel \xE2\x88\x92" "10").x);
  EXPECT_GT(centre_of("Vel \xE2\x88\x92" "10").x, centre_of("Vel +10").x);
  EXPECT_GT(centre_of("Vel +10").x, centre_of("Quantize").x);
  EXPECT_GT(centre_of("Quantize").x, 800 - 330);
  const std::string clips = fmt::format("\"clips\":[{}]", e.clip.value);
  struct Case {
    const char* label;
    std::string sent;
  };
  for (const Case& c : {Case{"Legato", "event.change_duration {" + clips + ",\"legato\":0}"},
                        Case{"Vel \xE2\x88\x92" "10", "event.change_velocity {\"add\":-10," + clips + "}"},
                        Case{"Vel +10", "event.change_velocity {\"add\":10," + clips + "}"},
                        Case{"Quantize", "event.quantize {" + clips + ",\"grid\":320,\"strength\":100}"}}) {
    e.clear_sent();
    e.click(centre_of(c.label));
    EXPECT_EQ(e.sent, std::vector<std::string>{c.sent}) << c.label;
  }
}

TEST(MidiEditorFrames, EmptyStateAddsAClip) {
  Sess s({}, {});
  EditorRig r(s.s);
  r.frame();
  EXPECT_TRUE(r.shows("Select a MIDI clip (or a MIDI track) to edit its notes."));
  EXPECT_TRUE(r.shows("MIDI EDITOR"));
  r.click({400, 200});
  EXPECT_TRUE(r.sent.empty());
  r.app.engine.session_mut().edit.selected_tracks = {s.voice, s.keys};
  r.app.engine.session_mut().edit.selection = {kBar, 2 * kBar};
  r.frame();
  EXPECT_TRUE(r.shows("Click to add a MIDI clip to Keys at the insertion point."));
  r.click({400, 200});
  ASSERT_EQ(r.sent.size(), 2u);
  EXPECT_EQ(r.sent[0], fmt::format("midi.new_clip {{\"end\":{},\"start\":{},\"track\":{}}}", 2 * kBar, kBar, s.keys.value));
  const auto target = midi_editor::target_clip(r.session());
  ASSERT_TRUE(target);
  EXPECT_EQ(r.sent[1], fmt::format("edit.select {{\"clips\":[{}]}}", target->value));
  EXPECT_EQ(r.session().edit.selected_clips, std::vector<ids::ClipId>{*target});
  r.frame();
  EXPECT_FALSE(r.shows("Click to add a MIDI clip to Keys at the insertion point."));
}

// The selection belongs to the clip it was made in, and to the notes, not their places.
TEST(MidiEditorFrames, SelectionAcrossTargetsAndResorting) {
  {  // Another target clears it: Delete then removes nothing there.
    Editor e(Sess(chord(), {0, 2 * kBar}));
    e.click(e.centre(chord()[1]));
    EXPECT_EQ(e.selection(), (Sel{1}));
    e.select_clip(e.f.clips[1]);
    e.frame();
    e.press_key(Key::Delete);
    EXPECT_TRUE(e.selection().empty());
    EXPECT_TRUE(e.sent.empty());
    EXPECT_EQ(e.notes(e.f.clips[1]).size(), 3u);
  }
  {  // C3 moved right past E3 (the notes re-sort): the next moves still carry C3.
    Editor e;
    e.click(e.centre(chord()[0]));
    e.frame({EditorRig::move({e.geometry().roll.max.x - 20, e.geometry().roll.max.y - 20})});
    for (int i = 0; i < 6; ++i) e.press_key(Key::ArrowRight);
    EXPECT_EQ(e.notes(e.clip), (std::vector<sequence::Note>{note(64, 960, 480), note(60, 1440, 480), note(67, 1920, 960)}));
    EXPECT_EQ(e.selection(), (Sel{1}));
    e.press_key(Key::ArrowUp);
    EXPECT_EQ(e.sent.back(), e.cmd("midi.notes_move", "\"indices\":[1],\"semitones\":1,\"ticks\":0"));
    e.press_key(Key::Delete);
    EXPECT_EQ(e.notes(e.clip), (std::vector<sequence::Note>{note(64, 960, 480), note(67, 1920, 960)}));
  }
  {  // A note changed elsewhere is no longer the selected one: dropped.
    Editor e;
    e.click(e.centre(chord()[2]));
    ASSERT_TRUE(e.app.run("midi.note_edit", json::Value{{"clip", e.clip.value}, {"index", 2}, {"pitch", 40}}));
    e.frame();
    EXPECT_TRUE(e.selection().empty());
  }
}

// Notes entered with the Pencil, written out as a Standard MIDI File and read back by
// midicsv: C, E and G at 0, 480 and 960 ticks, each 480 long (in the file's division).
TEST(MidiEditorFrames, StepEntryReadBackFromTheExportedFile) {
  Editor e(Sess({}, {0}));
  e.set_tool(session::Tool::Pencil);
  e.app.engine.session_mut().edit.grid = grid::GridValue::note(grid::NoteValue::Eighth);
  e.frame();
  const auto g = e.geometry();
  const float scroll = e.app.midi_editor.scroll_y;
  const std::pair<int, std::int64_t> steps[] = {{60, 0}, {64, 480}, {67, 960}};
  for (auto [pitch, tick] : steps) e.click({g.tick_x(tick) + 3, g.row_top(pitch, scroll) + 4});
  ASSERT_EQ(e.notes(e.clip).size(), 3u);

  const auto dir = std::filesystem::temp_directory_path() / fmt::format("midi-editor-{}", ::getpid());
  std::filesystem::create_directories(dir);
  const auto path = dir / "steps.mid";
  ASSERT_TRUE(e.app.run("file.export_midi", json::Value{{"path", path.string()}, {"tracks", json::Value::array({e.f.keys.value})}}));
  const auto csv = dir / "steps.csv";
  ASSERT_EQ(std::system(fmt::format("midicsv '{}' '{}'", path.string(), csv.string()).c_str()), 0);
  std::ifstream in(csv);
  std::string line;
  long division = 0;
  std::map<int, std::pair<long, long>> on_off;  // pitch -> (on, off)
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, ',');) f.push_back(cell.substr(cell.find_first_not_of(' ')));
    if (f.size() >= 6 && f[2] == "Header") division = std::stol(f[5]);
    if (f.size() >= 6 && (f[2] == "Note_on_c" || f[2] == "Note_off_c")) {
      const int pitch = std::stoi(f[4]);
      const bool on = f[2] == "Note_on_c" && std::stoi(f[5]) > 0;
      (on ? on_off[pitch].first : on_off[pitch].second) = std::stol(f[1]);
    }
  }
  ASSERT_GT(division, 0);
  const std::map<int, std::pair<long, long>> want{{60, {0, 480 * division / 960}},
                                                  {64, {480 * division / 960, 960 * division / 960}},
                                                  {67, {960 * division / 960, 1440 * division / 960}}};
  EXPECT_EQ(on_off, want) << "division " << division;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zadoziv::test::midi
