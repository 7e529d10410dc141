// The MIDI editor's rules without drawing: the target clip, the panel geometry and
// vertical position, grid lines, note hits and the rubber band, drag offsets and
// previews, Pencil entry, arrow keys, the velocity lane's pick, and the selection kept
// across commands that re-sort the notes.

#include <gtest/gtest.h>

#include "editor_support.hpp"

namespace zadoziv::test::midi {
namespace {

using midi_editor::Geometry;
using gui::Rect;
using gui::Vec2;

TEST(MidiEditorRules, TargetClip) {
  // Keys has clips at 0 and 2 bars (each a bar long), Voice an audio clip.
  const Sess base({}, {0, 2 * kBar});
  const ids::ClipId first = base.clips[0], second = base.clips[1];
  struct Case {
    const char* what;
    std::vector<ids::ClipId> clips;
    bool keys_selected;
    std::int64_t start, end;
    std::optional<ids::ClipId> want;
  };
  const ids::ClipId gone(999999);
  const std::vector<Case> cases{
      {"audio clip then MIDI clip", {base.audio_clip, second}, false, 0, 0, second},
      {"a deleted clip is skipped", {gone, first}, false, 0, 0, first},
      {"only an audio clip", {base.audio_clip}, false, 0, 0, std::nullopt},
      {"insertion point inside the second clip", {}, true, 2 * kBar + 10, 2 * kBar + 10, second},
      {"insertion point at the second clip's start", {}, true, 2 * kBar, 2 * kBar, second},
      {"insertion point at the first clip's end", {}, true, kBar, kBar, first},
      {"range overlapping the second clip", {}, true, kBar + 5, 2 * kBar + 5, second},
      {"range ending at the second clip's start", {}, true, kBar + 5, 2 * kBar, first},
      {"nothing", {}, false, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    Sess f({}, {0, 2 * kBar});
    f.s.edit.selected_clips = c.clips;
    if (c.keys_selected) f.s.edit.selected_tracks = {f.voice, f.keys};
    f.s.edit.selection = {c.start, c.end};
    EXPECT_EQ(midi_editor::target_clip(f.s), c.want) << c.what;
  }
  // The first selected MIDI track in track order, even when the audio track comes first.
  Sess f;
  f.s.edit.selected_tracks = {f.voice};
  EXPECT_FALSE(midi_editor::selected_midi_track(f.s));
  f.s.edit.selected_tracks = {f.voice, f.keys};
  EXPECT_EQ(midi_editor::selected_midi_track(f.s), f.keys);
  // An inactive playlist's clips do not count.
  f.s.tracks[*f.s.track_index(f.keys)].mut().active_playlist = 7;
  EXPECT_FALSE(midi_editor::target_clip(f.s));
}

TEST(MidiEditorRules, GridStepAndSpan) {
  using grid::GridValue;
  using grid::NoteValue;
  struct Case {
    GridValue g;
    std::int64_t ticks;
  };
  for (const Case& c : {Case{GridValue::note(NoteValue::Bar), 3840}, Case{GridValue::note(NoteValue::Sixteenth), 240},
                        Case{GridValue::note(NoteValue::Eighth, true), 720},
                        Case{GridValue::note(NoteValue::Quarter, false, true), 640},
                        Case{GridValue::note(NoteValue::Sixteenth, true, true), 240},
                        Case{GridValue::note(NoteValue::SixtyFourth, false, true), 40},
                        Case{GridValue::seconds(0.5), 240}, Case{GridValue::frames(3), 240}})
    EXPECT_EQ(midi_editor::grid_step_ticks(c.g), c.ticks) << c.g.label();
  // A bar at 120 bpm is 3840 ticks; a clip of one sample is under a tick and counts as 1.
  Sess f;
  clip::Clip c = *f.s.find_clip(f.clips[0])->clip;
  EXPECT_EQ(midi_editor::clip_span_ticks(f.s, c), 3840);
  c.length = 1;
  EXPECT_EQ(midi_editor::clip_span_ticks(f.s, c), 1);
  c.start = 1000;
  EXPECT_EQ(midi_editor::clip_span_ticks(f.s, c), 1);
}

TEST(MidiEditorRules, GeometryAndVerticalPosition) {
  // A panel 800 × 400 at (10, 20): roll 58..806 × 42..352 (310 high, 34 rows), lane
  // 58..806 × 356..418.
  const Geometry g = midi_editor::geometry({{10, 20}, {810, 420}}, 7480);
  EXPECT_EQ(g.roll, (Rect{{58, 42}, {806, 352}}));
  EXPECT_EQ(g.lane, (Rect{{58, 356}, {806, 418}}));
  EXPECT_EQ(g.rows, 34);
  EXPECT_FLOAT_EQ(g.tick_x(0), 58);
  EXPECT_FLOAT_EQ(g.tick_x(7480), 806);
  EXPECT_FLOAT_EQ(g.tick_x(3740), 432);
  EXPECT_FLOAT_EQ(g.row_top(127, 0), 42);
  EXPECT_FLOAT_EQ(g.row_top(60, 100), 67 * 9 + 42 - 100);
  // A span of 0 ticks is one tick wide.
  EXPECT_EQ(midi_editor::geometry({{0, 0}, {800, 400}}, 0).span, 1);

  // Centring: rows / 2 and (lo + hi) / 2 halved as integers.
  struct Centre {
    std::vector<int> pitches;
    int rows;
    float scroll;
  };
  for (const Centre& c : {Centre{{}, 34, (127 - 17 - 60) * 9.0f}, Centre{{60, 67}, 34, (127 - 17 - 63) * 9.0f},
                          Centre{{0, 1}, 33, (127 - 16 - 0) * 9.0f}, Centre{{127}, 10, (127 - 5 - 127) * 9.0f}}) {
    std::vector<sequence::Note> notes;
    for (int p : c.pitches) notes.push_back(note(p, 0, 10));
    EXPECT_FLOAT_EQ(midi_editor::centred_scroll(notes, c.rows), c.scroll) << c.rows;
  }
  // The scroll keeps pitch 0's row at the roll's bottom at most: 1152 − h, or 0 for a
  // roll taller than all 128 rows.
  struct Clamp {
    float scroll, h, want;
  };
  for (const Clamp& c : {Clamp{-45, 310, 0}, Clamp{900, 310, 842}, Clamp{842, 310, 842}, Clamp{5000, 310, 842},
                         Clamp{400, 1152, 0}, Clamp{400, 1300, 0}, Clamp{NAN, 310, 0}})
    EXPECT_FLOAT_EQ(midi_editor::clamp_scroll(c.scroll, c.h), c.want) << c.scroll << " " << c.h;
}

TEST(MidiEditorRules, GridLinesAndNoteRects) {
  // 1/16 grid over 4 bars: 65 lines with every 16th a bar line while a step is wider than
  // 4 points; at 4 points or less only the 5 bar lines.
  const std::int64_t span = 4 * 3840;
  struct Case {
    double step_points;
    std::size_t lines, bars;
  };
  for (const Case& c : {Case{4.01, 65, 5}, Case{4.0, 5, 5}, Case{1.0, 5, 5}}) {
    const auto lines = midi_editor::grid_lines(span, 240, c.step_points / 240);
    std::size_t bars = 0;
    for (const auto& l : lines) bars += l.bar;
    EXPECT_EQ(lines.size(), c.lines) << c.step_points;
    EXPECT_EQ(bars, c.bars) << c.step_points;
    EXPECT_EQ(lines.back().tick, span);
    for (const auto& l : lines) EXPECT_EQ(l.bar, l.tick % 3840 == 0);
  }
  // A clip of a million bars in 700 points: bar lines no closer than a point.
  const auto many = midi_editor::grid_lines(std::int64_t{1'000'000} * 3840, 240, 700.0 / (1e6 * 3840));
  EXPECT_LE(many.size(), 1500u);
  for (const auto& l : many) EXPECT_TRUE(l.bar);

  // Notes: a note of length 0 is 3 points wide; the rectangle is the whole row.
  const Geometry g = midi_editor::geometry({{0, 0}, {800, 400}}, 748);  // one point a tick
  const Rect zero = midi_editor::note_rect(g, 0, note(127, 10, 0));
  EXPECT_EQ(zero, (Rect{{58, 22}, {61, 31}}));
  EXPECT_EQ(midi_editor::note_rect(g, 9, note(126, 10, 20)), (Rect{{58, 22}, {78, 31}}));
}

TEST(MidiEditorRules, HitsBandAndPencil) {
  const Geometry g = midi_editor::geometry({{0, 0}, {800, 400}}, 748);  // one point a tick, roll left 48
  const std::vector<sequence::Note> notes{note(127, 0, 100), note(127, 50, 100), note(126, 200, 0)};
  struct Hit {
    Vec2 p;
    std::optional<std::size_t> want;
  };
  // Overlapping notes: the last drawn wins; a zero-length note is hit across 3 points; the
  // row's full 9 points count.
  for (const Hit& h : {Hit{{60, 25}, 0}, Hit{{110, 25}, 1}, Hit{{148, 22}, 1}, Hit{{199, 25}, std::nullopt},
                       Hit{{250, 35}, 2}, Hit{{251, 39.9f}, 2}, Hit{{252, 35}, std::nullopt},
                       Hit{{60, 41}, std::nullopt}})
    EXPECT_EQ(midi_editor::hit_note(g, 0, notes, h.p), h.want) << h.p.x << "," << h.p.y;
  EXPECT_TRUE(midi_editor::in_resize_zone(g, 0, notes[1], {193.5f, 25}));
  EXPECT_FALSE(midi_editor::in_resize_zone(g, 0, notes[1], {193, 25}));

  // The rubber band: tick spans (without the 3-point minimum) and rows, edges included.
  using V = std::vector<std::size_t>;
  EXPECT_EQ(midi_editor::marquee_notes(g, 0, notes, {40, 20}, {60, 24}), (V{0}));
  EXPECT_EQ(midi_editor::marquee_notes(g, 0, notes, {148, 40}, {98, 22}), (V{0, 1}));
  EXPECT_EQ(midi_editor::marquee_notes(g, 0, notes, {248, 31}, {248, 31}), (V{2}));
  EXPECT_EQ(midi_editor::marquee_notes(g, 0, notes, {249, 31}, {252, 35}), (V{}));

  // Pencil: the row under the point (rows below pitch 0 give 0), the tick snapped down to
  // the grid step.
  struct Pen {
    float scroll;
    Vec2 p;
    midi_editor::PencilNote want;
  };
  for (const Pen& c : {Pen{0, {48, 22}, {127, 0}}, Pen{0, {48 + 479.9f, 30.9f}, {127, 240}},
                       Pen{842, {700, 331}, {0, 480}}, Pen{842, {700, 390}, {0, 480}},
                       Pen{400, {300, 22 + 9 * 3 + 1}, {127 - 44 - 3, 240}}})
    EXPECT_EQ(midi_editor::pencil_note(g, c.scroll, 240, c.p), c.want) << c.p.x << "," << c.p.y;
}

TEST(MidiEditorRules, DragsKeysAndVelocity) {
  const Geometry g = midi_editor::geometry({{0, 0}, {800, 400}}, 7480);  // 0.1 point a tick
  struct Drag {
    Vec2 to;
    std::int64_t ticks;
    std::int32_t semis;
  };
  // 1/16 grid: 24 points a step. Less than half a step moves nothing; up raises.
  for (const Drag& d : {Drag{{111.9f, 100}, 0, 0}, Drag{{112.1f, 100}, 240, 0}, Drag{{76, 100}, -240, 0},
                        Drag{{100, 95.6f}, 0, 0}, Drag{{100, 95.4f}, 0, 1}, Drag{{100, 127}, 0, -3},
                        Drag{{148, 82}, 480, 2}})
    EXPECT_EQ(midi_editor::drag_offsets(g, 240, {100, 100}, d.to), (std::pair{d.ticks, d.semis}))
        << d.to.x << "," << d.to.y;

  // Previews: a move keeps the start at 0 or more and the pitch in range; a resize shows
  // at least a grid step (or the note's own length when shorter).
  using midi_editor::DragMode;
  midi_editor::NoteDrag move{0, {}, -480, 100, DragMode::Move};
  EXPECT_EQ(midi_editor::dragged_note(note(100, 240, 60), move, true, false, 240), note(127, 0, 60));
  EXPECT_EQ(midi_editor::dragged_note(note(100, 240, 60), move, false, false, 240), note(100, 240, 60));
  midi_editor::NoteDrag resize{0, {}, -960, 0, DragMode::Resize};
  EXPECT_EQ(midi_editor::dragged_note(note(60, 0, 480), resize, false, true, 240).length, 240);
  EXPECT_EQ(midi_editor::dragged_note(note(60, 0, 100), resize, false, true, 240).length, 100);
  resize.delta_ticks = 240;
  EXPECT_EQ(midi_editor::dragged_note(note(60, 0, 480), resize, false, true, 240).length, 720);

  // Arrow keys: Up wins over Down, Right over Left; Shift makes an octave and drops
  // sideways moves; Command, Option or Control stop everything.
  using midi_editor::ArrowKeys;
  struct Key {
    ArrowKeys k;
    std::int64_t ticks;
    std::int32_t semis;
  };
  ArrowKeys up_down{.up = true, .down = true};
  ArrowKeys shift_up{.up = true, .shift = true};
  ArrowKeys shift_right{.right = true, .shift = true};
  ArrowKeys cmd_right{.right = true, .command = true};
  ArrowKeys left_right{.left = true, .right = true};
  ArrowKeys down{.down = true};
  ArrowKeys alt_up{.up = true, .alt = true};
  ArrowKeys ctrl_left{.left = true, .ctrl = true};
  for (const Key& c : {Key{up_down, 0, 1}, Key{shift_up, 0, 12}, Key{shift_right, 0, 0}, Key{cmd_right, 0, 0},
                       Key{left_right, 240, 0}, Key{down, 0, -1}, Key{alt_up, 0, 0}, Key{ctrl_left, 0, 0}})
    EXPECT_EQ(midi_editor::arrow_move(c.k, 240), (std::pair{c.ticks, c.semis}));

  // The velocity lane: baseline 396, 58 points usable; the nearest start within 8 points
  // (whole tenths, the first in the list wins ties); the bottom gives 1, never 0.
  const Geometry h = midi_editor::geometry({{0, 0}, {800, 400}}, 748);  // one point a tick
  EXPECT_FLOAT_EQ(midi_editor::lane_scale(h).baseline, 396);
  EXPECT_FLOAT_EQ(midi_editor::lane_scale(h).usable, 58);
  const std::vector<sequence::Note> notes{note(60, 100, 10), note(62, 120, 10), note(64, 110, 10)};
  using Pick = std::optional<std::pair<std::size_t, std::uint8_t>>;
  struct Vel {
    Vec2 p;
    Pick want;
  };
  for (const Vel& c : {Vel{{148, 396 - 29}, Pick{{0, 64}}}, Vel{{163.0f, 338}, Pick{{1, 127}}},
                       Vel{{162.96f, 338}, Pick{{2, 127}}}, Vel{{163.04f, 300}, Pick{{1, 127}}},
                       Vel{{175.5f, 398}, Pick{{1, 1}}}, Vel{{176, 396}, std::nullopt},
                       Vel{{139.95f, 396 - 58}, std::nullopt}, Vel{{140.05f, 396 - 58}, Pick{{0, 127}}}})
    EXPECT_EQ(midi_editor::velocity_pick(h, notes, c.p), c.want) << c.p.x << "," << c.p.y;
  EXPECT_FALSE(midi_editor::velocity_pick(h, {}, {150, 350}));

  // Note colours: white when selected, else the track colour shaded by velocity.
  EXPECT_EQ(midi_editor::note_fill({200, 100, 0}, 127, false), gui::Color32::rgb(200, 100, 0));
  EXPECT_EQ(midi_editor::note_fill({200, 100, 0}, 0, false), gui::Color32::rgb(90, 45, 0));
  EXPECT_EQ(midi_editor::note_fill({200, 100, 0}, 0, true), gui::Color32::rgb(255, 255, 255));
}

TEST(MidiEditorRules, SelectionFollowsItsNotes) {
  std::vector<sequence::Note> notes{note(60, 0, 240), note(62, 240, 240), note(64, 480, 240), note(64, 480, 240)};
  midi_editor::MidiEditorState st;
  const std::size_t pick[] = {1, 3, 3, 9};
  midi_editor::select(st, notes, pick);
  EXPECT_EQ(st.selected_notes, (std::vector<std::size_t>{1, 3})) << "no repeats, nothing out of range";
  // Note 1 moved 600 ticks later and the list re-sorted: it is found at its new place.
  midi_editor::shift_selection(st, 600, 0);
  EXPECT_EQ(st.selected_keys[0].start, 840);
  EXPECT_EQ(st.selected_keys[1].start, 1080) << "both selected notes moved";
  notes = {note(60, 0, 240), note(64, 480, 240), note(62, 840, 240), note(64, 1080, 240)};
  midi_editor::follow_selection(st, notes);
  EXPECT_EQ(st.selected_notes, (std::vector<std::size_t>{2, 3}));
  // Twin notes are claimed once each.
  notes = {note(60, 0, 240), note(62, 840, 240), note(62, 840, 240), note(64, 1080, 240)};
  st.selected_keys = {midi_editor::key_of(notes[1]), midi_editor::key_of(notes[1])};
  st.selected_notes = {0, 0};
  midi_editor::follow_selection(st, notes);
  EXPECT_EQ(st.selected_notes, (std::vector<std::size_t>{1, 2}));
  // A note changed by someone else is dropped.
  notes[2].velocity = 50;
  midi_editor::follow_selection(st, notes);
  EXPECT_EQ(st.selected_notes, (std::vector<std::size_t>{1}));
  notes.clear();
  midi_editor::follow_selection(st, notes);
  EXPECT_TRUE(st.selected_notes.empty());
  EXPECT_TRUE(st.selected_keys.empty());
}

}  // namespace
}  // namespace zadoziv::test::midi
