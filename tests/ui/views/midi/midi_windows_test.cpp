// The MIDI Event List, MIDI Keyboard and Score Editor: their rules as tables (note names,
// key geometry and hit tests, step entry, staff positions, bar lines) and headless frames
// of the real windows (velocity drags and removals, key clicks entering notes and moving
// the insertion point, the staff's shapes), with the program's MusicXML export read back
// by python3 as the independent judge of the staff positions.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>

#include "commands/table.hpp"
#include "gui/app.hpp"
#include "gui_support.hpp"
#include "support/support.hpp"
#include "ui/app.hpp"
#include "ui/ui_state.hpp"
#include "ui/views/menus/model.hpp"
#include "ui/views/midi/event_list.hpp"
#include "ui/views/midi/midi.hpp"
#include "ui/views/midi/midi_keyboard.hpp"
#include "ui/views/midi/note_name.hpp"
#include "ui/views/midi/score_editor.hpp"
#include "ui/views/windows/tool_windows.hpp"

#include "../fake_output.hpp"

namespace zadoziv::test {
namespace {

namespace fs = std::filesystem;
using score_editor::ScoreNote;
using score_editor::ScoreView;

constexpr std::uint32_t kRate = 48000;

sequence::Note note(int pitch, std::int64_t start = 0, std::int64_t length = 480, int velocity = 100) {
  sequence::Note n;
  n.pitch = static_cast<std::uint8_t>(pitch);
  n.velocity = static_cast<std::uint8_t>(velocity);
  n.start = start;
  n.length = length;
  return n;
}

// A session with one instrument track holding one MIDI clip ("Riff", at `start` samples,
// `length` samples long) with these notes; the clip is selected unless asked otherwise.
struct Song {
  session::Session s = session::Session::make("Song", kRate);
  ids::TrackId track;
  ids::ClipId clip;

  explicit Song(std::vector<sequence::Note> notes = {}, std::int64_t start = 0, std::int64_t length = 8 * kRate,
                bool select_clip = true) {
    Engine maker(session::Session::make("Song", kRate), cmd::command_specs());
    EXPECT_TRUE(maker.execute("track.new", json::Box{{"kind", "instrument"}}.value()));
    s = maker.session();
    track = s.tracks.back()->id;
    s.edit.selected_tracks.clear();
    s.tracks.back().mut().name = "Keys";
    sequence::Sequence seq;
    seq.notes = std::move(notes);
    clip = ids::ClipId(*ids::allocate(s.next_id));
    s.tracks.back().mut().playlists.front().clips = {clip::Clip::midi(clip, "Riff", start, length, std::move(seq))};
    if (select_clip) s.edit.selected_clips = {clip};
  }
  const std::vector<sequence::Note>& notes_of(const session::Session& now) const {
    return std::get<clip::MidiContent>(now.find_clip(clip)->clip->content).sequence->notes;
  }
};

// The application drawn headless through the tool windows and the score view, the midi
// family registered.
struct Rig {
  std::unique_ptr<SoundApp> app;
  std::unique_ptr<gui::Headless> h;
  gui::FrameOutput out;
  double time = 0;

  // Without an output the application has no player; with one, it plays into it.
  explicit Rig(session::Session s, const FakeOutput* output = nullptr) {
    Seams seams;
    seams.run_ui_command = menus::run_ui_command;
    app = output ? output->app_for(std::move(s), std::move(seams))
                 : std::make_unique<SoundApp>(Engine(std::move(s), cmd::command_specs()), nullptr,
                                              devices::Systems{}, std::move(seams));
    ui::Registry r;
    views::register_midi(r);
    h = std::make_unique<gui::Headless>(gui::test::make_app([this](gui::Context& c) {
                                          c.central_panel([](gui::Ui&) {});
                                          windows::show(*app, c);
                                          score_editor::show(*app, c);
                                        }),
                                        gui::Vec2{1400, 900});
  }
  const session::Session& session() const { return app->engine.session(); }
  // A drawn frame, then the frame's logic (the session handed to the player).
  const gui::FrameOutput& step(std::vector<gui::Event> events = {}) {
    out = h->step(std::move(events));
    Frame f;
    f.time = time += 1.0 / 60;
    f.pointer_held = h->ctx().pointer_down(gui::PointerButton::Primary);
    app->logic(f);
    return out;
  }
  const gui::Response* widget(gui::Id id) const { return gui::test::find_widget(out, id); }
  // Whether a painted text or a label of the windows reads `text` (a label is known by
  // its area's id with the text).
  bool painted(std::string_view text) const {
    if (std::ranges::any_of(out.shapes, [&](const auto& s) { return s.text == text; })) return true;
    for (const auto* area : {"MIDI Event List", "evl", "MIDI Keyboard", "Score Editor"})
      if (std::ranges::any_of(out.widgets, [&](const auto& w) { return w.first.id == gui::Id::make(area).with(text); }))
        return true;
    return false;
  }
  void click_at(gui::Vec2 c) {
    step({gui::test::move(c.x, c.y)});
    step({gui::test::press(c.x, c.y)});
    step({gui::test::release(c.x, c.y)});
    step();
  }
};

// ---------------------------------------------------------------------------
// Event list.

TEST(EventList, RowsNameNotesAndFollowTheTarget) {
  // Names: pitch class with sharps, octave pitch / 12 - 2.
  const std::vector<std::pair<int, std::string>> names{{61, "C#3"}, {11, "B-2"}, {0, "C-2"}, {60, "C3"},
                                                       {127, "G8"}, {48, "C2"},  {95, "B5"}, {70, "A#3"}};
  std::vector<sequence::Note> notes;
  for (std::size_t i = 0; i < names.size(); ++i) notes.push_back(note(names[i].first, static_cast<std::int64_t>(i) * 240, 100 + i, 90));
  Song song(notes);
  const auto list = windows::event_rows(song.s);
  ASSERT_EQ(list.clip, song.clip.value);
  ASSERT_EQ(list.rows.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(list.rows[i], (windows::EventRow{static_cast<std::int64_t>(i) * 240, names[i].second, 90,
                                               static_cast<std::int64_t>(100 + i)}));
    EXPECT_EQ(midi_editor::note_name(names[i].first), names[i].second);
  }

  // No target at all: neither a selected clip nor a selected MIDI track.
  Song none({note(60)}, 0, kRate, false);
  EXPECT_EQ(windows::event_rows(none.s), windows::EventList{});
  // The selected track's clip under the insertion point is the target; an empty clip
  // gives the header alone.
  Song empty({}, 0, kRate, false);
  empty.s.edit.selected_tracks = {empty.track};
  EXPECT_EQ(windows::event_rows(empty.s), (windows::EventList{empty.clip.value, {}}));
  // A selected clip that was deleted is skipped.
  Song gone({note(60)});
  gone.s.edit.selected_clips = {ids::ClipId(999)};
  EXPECT_EQ(windows::event_rows(gone.s).clip, std::nullopt);
}

TEST(EventList, WindowEditsVelocitiesAndRemovesRows) {
  Song song({note(60, 0), note(62, 480), note(64, 960), note(65, 1440), note(67, 1920)});
  Rig rig(song.s);
  rig.app->state.show_event_list = true;
  rig.step();
  rig.step();
  for (auto head : {"Start (ticks)", "Note", "Vel", "Length"}) EXPECT_TRUE(rig.painted(head)) << head;

  // A velocity dragged from 100 to 104: an edit in every frame the value changed, one
  // undo step for the whole drag.
  const std::size_t undo_before = rig.app->engine.undo_history().size();
  const auto* vel = rig.widget(gui::Id::make("evl").with("vel", 1));
  ASSERT_TRUE(vel);
  const gui::Vec2 c = vel->rect.center();
  rig.step({gui::test::move(c.x, c.y)});
  rig.step({gui::test::press(c.x, c.y)});
  std::vector<int> seen;
  for (int i = 1; i <= 4; ++i) {
    rig.step({gui::test::move(c.x + 4.0f * static_cast<float>(i) + 6, c.y)});
    seen.push_back(song.notes_of(rig.session())[1].velocity);
  }
  rig.step({gui::test::release(c.x + 22, c.y)});
  // The pointer moved 4 points a frame: the velocity rose frame by frame, each frame's
  // value sent in that frame.
  EXPECT_EQ(song.notes_of(rig.session())[1].velocity, seen.back());
  EXPECT_TRUE(std::ranges::is_sorted(seen)) << fmt::format("{}", fmt::join(seen, " "));
  EXPECT_GE(seen.back() - seen.front(), 3) << fmt::format("{}", fmt::join(seen, " "));
  EXPECT_GT(seen.front(), 100);
  EXPECT_EQ(rig.app->engine.undo_history().size(), undo_before + 1);
  ASSERT_TRUE(rig.app->engine.undo());
  EXPECT_EQ(song.notes_of(rig.session())[1].velocity, 100);

  // "✕" on row 3 removes that note; the rows below move up.
  rig.step();
  const auto* remove = rig.widget(gui::Id::make("evl").with("remove", 3));
  ASSERT_TRUE(remove);
  rig.click_at(remove->rect.center());
  const auto& left = song.notes_of(rig.session());
  ASSERT_EQ(left.size(), 4u);
  EXPECT_EQ(left[3].pitch, 67);
  EXPECT_EQ(windows::event_rows(rig.session()).rows[3].name, "G3");

  // Without a target: the hint alone.
  ASSERT_TRUE(rig.app->engine.execute("edit.select", json::Box{{"clips", std::vector<std::uint64_t>{}}}.value()));
  rig.step();
  rig.step();
  EXPECT_TRUE(rig.painted("Select a MIDI clip."));
  EXPECT_FALSE(rig.painted("Vel"));
}

// A long list scrolled to its end: the last row is there, at its place, the rows as far
// apart as at the top (rows out of view hold their height without their widgets).
TEST(EventList, LongListScrollsToItsLastRow) {
  std::vector<sequence::Note> notes;
  for (int i = 0; i < 300; ++i) notes.push_back(note(40 + i % 40, i * 240, 240));
  Song song(notes, 0, 60 * kRate);
  Rig rig(song.s);
  rig.app->state.show_event_list = true;
  rig.step();
  rig.step();
  const auto row_top = [&](std::size_t i) {
    const auto* r = rig.widget(gui::Id::make("evl").with("remove", i));
    return r ? std::optional<float>(r->rect.min.y) : std::nullopt;
  };
  ASSERT_TRUE(row_top(0) && row_top(1));
  const float pitch = *row_top(1) - *row_top(0);
  EXPECT_FALSE(row_top(299));
  const float top0 = *row_top(0);
  const auto* window = rig.widget(gui::Id::make("evl").with("vel", 0));
  ASSERT_TRUE(window);
  const gui::Vec2 over = window->rect.center();
  const auto wheel = [&] {
    rig.step({gui::test::move(over.x, over.y), gui::event::MouseWheel{gui::WheelUnit::Point, {0, -400}}});
    rig.step();
  };
  // How far the list scrolled, read from the first row in view, taking every row above as
  // one pitch high: equal wheel turns scroll equal distances only when they are.
  const auto scrolled = [&] {
    for (std::size_t i = 0; i < 300; ++i)
      if (auto y = row_top(i)) return top0 + static_cast<float>(i) * pitch - *y;
    return -1.0f;
  };
  wheel();
  const float once = scrolled();
  wheel();
  EXPECT_GT(once, 10 * pitch);
  EXPECT_NEAR(scrolled(), 2 * once, 0.5f);
  for (int i = 0; i < 40; ++i) wheel();
  ASSERT_TRUE(row_top(299) && row_top(298));
  EXPECT_FLOAT_EQ(*row_top(299) - *row_top(298), pitch);
  EXPECT_FALSE(row_top(0));
}

// ---------------------------------------------------------------------------
// Keyboard.

TEST(MidiKeyboard, KeysAndHitTests) {
  const gui::Rect area{{0, 0}, {560, 80}};  // white keys 20 apart
  const auto keys = windows::keyboard_keys(area);
  EXPECT_EQ(std::ranges::count_if(keys, [](const auto& k) { return k.black; }), 20);
  EXPECT_EQ(keys.front().pitch, 48);
  EXPECT_EQ(keys[27].pitch, 95);
  EXPECT_EQ(keys[28].pitch, 49);
  EXPECT_EQ(keys[28].rect, (gui::Rect{{14, 0}, {26, 48}}));
  struct Case {
    gui::Vec2 at;
    std::optional<int> pitch;
  };
  const Case cases[] = {
      {{10, 70}, 48},    // the lowest white key, C2
      {{19, 70}, 48},    // its last column (inclusive)
      {{19.5f, 70}, {}},  // the gap between C and D below the black key
      {{19.5f, 10}, 49},  // the same gap under the black key: C#
      {{15, 48}, 49},    // the black key's lower edge
      {{15, 49}, 48},    // just below the black key: the white key there
      {{25, 60}, 50},    // D under C#'s right part
      {{59.5f, 70}, {}},  // between E and F (no black key there)
      {{59.5f, 10}, {}},
      {{79.5f, 70}, {}},  // between F and G
      {{79.5f, 10}, 54},  // under F#
      {{555, 70}, 95},   // the highest key, B5
      {{561, 70}, {}},   // right of the keyboard
      {{-1, 70}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(windows::key_at(keys, c.at), c.pitch) << c.at.x << "," << c.at.y;
  EXPECT_EQ(midi_editor::note_name(48), "C2");
  EXPECT_EQ(midi_editor::note_name(95), "B5");
}

TEST(MidiKeyboard, StepEntryRules) {
  // At 120 bpm, 480 ticks are 0.25 s: 12000 samples at 48 kHz.
  Song song({}, 2 * kRate, 8 * kRate);
  struct Case {
    std::int64_t insertion;
    std::int64_t start_ticks;
  };
  for (const Case c : {Case{0, 0}, Case{kRate, 0}, Case{2 * kRate, 0}, Case{2 * kRate + 12000, 480},
                       Case{3 * kRate + 6000, 2160}}) {
    song.s.edit.selection = {c.insertion, c.insertion};
    const auto step = windows::step_note(song.s, 64);
    ASSERT_TRUE(step);
    EXPECT_EQ(*step, (windows::StepNote{song.clip.value, 64, c.start_ticks, c.insertion}));
    EXPECT_EQ(windows::next_insertion(song.s, c.insertion), c.insertion + 12000);
  }
  song.s.edit.selected_clips.clear();
  EXPECT_EQ(windows::step_note(song.s, 64), std::nullopt);
}

// Clicks in the real window: the key's centre near the bottom (white) for C3, E3 and G3.
struct KeyboardRig : Rig {
  using Rig::Rig;
  void press_key(int pitch) {
    step();
    const gui::Response* area = widget(gui::Id::make("MIDI Keyboard").with("midi_keyboard"));
    ASSERT_TRUE(area);
    const auto keys = windows::keyboard_keys(area->rect);
    const auto key = std::ranges::find_if(keys, [&](const auto& k) { return k.pitch == pitch; });
    click_at({key->rect.center().x, key->rect.max.y - 5});
  }
};

TEST(MidiKeyboard, ClicksEnterEighthNotesAtTheInsertionPoint) {
  struct Case {
    std::string what;
    bool target;
    Range selection;
    std::vector<std::int64_t> starts;  // of C, E and G
    Range after;
  };
  const Case cases[] = {
      {"insertion point at bar 1", true, {0, 0}, {0, 480, 960}, {36000, 36000}},
      {"a selection longer than an eighth stays", true, {0, kRate}, {0, 0, 0}, {0, kRate}},
      {"no target clip: nothing at all", false, {6000, 6000}, {}, {6000, 6000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Song song({}, 0, 8 * kRate, c.target);
    song.s.edit.selection = c.selection;
    KeyboardRig rig(song.s);
    rig.app->state.show_midi_keyboard = true;
    for (int pitch : {60, 64, 67}) rig.press_key(pitch);
    const auto& notes = song.notes_of(rig.session());
    ASSERT_EQ(notes.size(), c.starts.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
      EXPECT_EQ(notes[i].start, c.starts[i]);
      EXPECT_EQ(notes[i].length, 480);
    }
    if (!notes.empty()) {
      std::vector<int> pitches;
      for (const auto& n : notes) pitches.push_back(n.pitch);
      std::ranges::sort(pitches);
      EXPECT_EQ(pitches, (std::vector<int>{60, 64, 67}));
    }
    EXPECT_EQ(rig.session().edit.selection, c.after);
  }
}

// Step-entered notes played back through the fake output device: C, E and G start at 0,
// 0.25 and 0.5 s at 120 bpm (aubioonset, within 10 ms) with their pitches (aubiopitch).
TEST(MidiKeyboard, EnteredNotesAreHeard) {
  if (!testing::have_tool("aubioonset") || !testing::have_tool("sox")) GTEST_SKIP() << "aubio-tools or sox missing";
  FakeOutput output;
  Song song({}, 0, 8 * kRate);
  KeyboardRig rig(song.s, &output);
  rig.app->state.show_midi_keyboard = true;
  for (int pitch : {60, 64, 67}) rig.press_key(pitch);
  ASSERT_EQ(song.notes_of(rig.session()).size(), 3u);
  ASSERT_TRUE(rig.app->run("transport.locate", json::Box{{"at", 0}}));
  rig.step();
  (void)output.rms(4800, 0);  // what the device was given before the start
  rig.app->play_from_selection();
  std::vector<float> played;
  while (played.size() < 2 * 48000) {
    const auto block = output.speakers->output_stream->pull<float>(2 * 480);
    played.insert(played.end(), block.begin(), block.end());
  }
  rig.app->stop_play();
  const auto dir = testing::scratch_dir("midi_keyboard_heard");
  const auto raw = dir / "played.f32", wav = dir / "played.wav";
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(played.data()),
                                             static_cast<std::streamsize>(played.size() * sizeof(float)));
  ASSERT_EQ(testing::run(fmt::format("sox -t f32 -r 48000 -c 2 {} -b 24 {} remix 1", raw.string(), wav.string())).status, 0);
  const auto onsets = testing::run(fmt::format("aubioonset -i {} -r 48000", wav.string()));
  ASSERT_EQ(onsets.status, 0) << onsets.err;
  std::vector<double> at;
  for (std::istringstream in(onsets.out); in;) {
    double t = -1;
    if (in >> t && t >= 0) at.push_back(t);
  }
  ASSERT_GE(at.size(), 3u) << onsets.out;
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(at[i], 0.25 * static_cast<double>(i), 0.01) << onsets.out;
  const double want_hz[] = {261.63, 329.63, 392.0};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto part = dir / fmt::format("note{}.wav", i);
    ASSERT_EQ(testing::run(fmt::format("sox {} {} trim {} 0.2", wav.string(), part.string(), 0.25 * static_cast<double>(i) + 0.03)).status, 0);
    EXPECT_NEAR(testing::median_pitch_hz(part), want_hz[i], want_hz[i] * 0.03) << i;
  }
}

// ---------------------------------------------------------------------------
// Score view.

TEST(ScoreView, NotePositions) {
  struct Case {
    int pitch;
    std::int64_t length;
    ScoreNote want;  // tick 0
  };
  auto sn = [](int step, bool sharp, bool hollow, int stem, int flags, int first = 1, int last = 0) {
    return ScoreNote{0, step, sharp, hollow, stem, flags, first, last};
  };
  const Case cases[] = {
      {60, 960, sn(0, false, false, 1, 0, 0, 0)},      // middle C on its own ledger line
      {62, 960, sn(1, false, false, 1, 0)},            // D: none
      {59, 960, sn(-1, false, false, -1, 0)},          // B below: none; above D3, stem down
      {61, 960, sn(0, true, false, 1, 0, 0, 0)},       // C sharp, never D flat
      {81, 960, sn(12, false, false, -1, 0, 12, 12)},  // A5: one ledger line above
      {84, 960, sn(14, false, false, -1, 0, 12, 14)},  // C6: two
      {83, 960, sn(13, false, false, -1, 0, 12, 12)},  // B5: one, under it
      {40, 960, sn(-12, false, false, 1, 0, -12, -12)},  // E2: one below the bass staff
      {38, 960, sn(-13, false, false, 1, 0, -12, -12)},  // D2
      {36, 960, sn(-14, false, false, 1, 0, -14, -12)},  // C2: two
      {70, 960, sn(5, true, false, 1, 0)},             // A#4: below B4, stem up
      {71, 960, sn(6, false, false, -1, 0)},           // B4: the middle line, stem down
      {50, 960, sn(-6, false, false, -1, 0)},          // D3: the bass middle line, down
      {48, 960, sn(-7, false, false, 1, 0)},           // C3: up
      {64, 1680, sn(2, false, true, 1, 0)},            // 1.75 beats: hollow with a stem
      {64, 1679, sn(2, false, false, 1, 0)},
      {64, 3360, sn(2, false, true, 0, 0)},            // 3.5 beats: hollow, no stem
      {64, 240, sn(2, false, false, 1, 2)},            // a sixteenth: two flags
      {64, 288, sn(2, false, false, 1, 2)},            // 0.3 beats
      {64, 480, sn(2, false, false, 1, 1)},            // an eighth: one
      {64, 576, sn(2, false, false, 1, 1)},            // 0.6 beats
      {64, 577, sn(2, false, false, 1, 0)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(score_editor::score_note(note(c.pitch, 0, c.length)), c.want) << c.pitch << " " << c.length;
}

TEST(ScoreView, BarLinesFromTheClipStart) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::int64_t, std::pair<int, int>>> meters;  // tick, numerator/denominator
    std::int64_t start_ticks;
    std::int64_t length_ticks;
    std::vector<std::pair<std::int64_t, std::int64_t>> bars;  // tick from the clip start, number
  };
  const Case cases[] = {
      {"shorter than a bar", {}, 3840 * 2, 960, {{0, 3}}},
      {"4/4 over two bars", {}, 0, 7680, {{0, 1}, {3840, 2}, {7680, 3}}},
      {"starting mid-bar", {}, 1920, 7680, {{0, 1}, {3840, 2}, {7680, 3}}},
      {"6/8", {{0, {6, 8}}}, 0, 2880 * 3, {{0, 1}, {2880, 2}, {5760, 3}, {8640, 4}}},
      {"a meter change inside", {{0, {4, 4}}, {3840, {3, 4}}}, 0, 3840 + 2880 * 2,
       {{0, 1}, {3840, 2}, {6720, 3}, {9600, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Song song({note(60)});
    auto& map = song.s.tempo;
    for (const auto& [tick, m] : c.meters) ASSERT_TRUE(map.set_meter(tick, m.first, m.second));
    auto& clip = song.s.tracks.back().mut().playlists.front().clips.front();
    clip.start = map.tick_to_samples(c.start_ticks, kRate);
    clip.length = map.tick_to_samples(c.start_ticks + c.length_ticks, kRate) - clip.start;
    const ScoreView v = score_editor::score_view(song.s);
    ASSERT_EQ(v.body, ScoreView::Body::Staff);
    EXPECT_EQ(v.heading, "Keys — Riff");
    EXPECT_EQ(v.span, c.length_ticks);
    std::vector<std::pair<std::int64_t, std::int64_t>> bars;
    for (const auto& b : v.bars) bars.emplace_back(b.tick, b.number);
    EXPECT_EQ(bars, c.bars);
  }

  // A very long clip: at most 2000 bar lines, every note still there.
  Song longest({note(60, 0), note(62, 3840LL * 5000)}, 0, std::int64_t{kRate} * 2 * 4 * 6000);
  const ScoreView v = score_editor::score_view(longest.s);
  EXPECT_EQ(v.bars.size(), score_editor::kMaxBarLines);
  EXPECT_EQ(v.notes.size(), 2u);
  // No target; a target that is not found.
  Song none({note(60)}, 0, kRate, false);
  EXPECT_EQ(score_editor::score_view(none.s).body, ScoreView::Body::NoTarget);
  none.s.edit.selected_tracks = {none.track};
  none.s.tracks.back().mut().playlists.front().clips.front().content = clip::AudioContent{};
  EXPECT_EQ(score_editor::score_view(none.s).body, ScoreView::Body::Empty);
}

// The staff positions against the program's own MusicXML export, read by python3: each
// note's letter, alteration and octave give its staff step and sharp independently.
TEST(ScoreView, PositionsAgreeWithTheMusicXmlExport) {
  std::vector<sequence::Note> notes;
  const int pitches[] = {36, 40, 47, 48, 50, 55, 59, 60, 61, 62, 66, 71, 72, 78, 81, 84, 89, 96};
  for (std::size_t i = 0; i < std::size(pitches); ++i) notes.push_back(note(pitches[i], static_cast<std::int64_t>(i) * 960, 960));
  Song song(notes, 0, 20 * kRate);
  Engine engine(song.s, cmd::command_specs());
  const fs::path dir = fs::temp_directory_path() / fmt::format("zadoziv-score-{}", ::getpid());
  fs::create_directories(dir);
  const fs::path xml = dir / "riff.musicxml";
  ASSERT_TRUE(engine.execute("file.export_zezozazu", json::Box{{"path", xml.string()}}.value()));
  const fs::path script = dir / "read.py";
  std::ofstream(script) << R"(import sys, xml.etree.ElementTree as ET
letters = "CDEFGAB"
for n in ET.parse(sys.argv[1]).getroot().iter("note"):
    p = n.find("pitch")
    if p is None or n.find("tie") is not None and n.find("tie").get("type") == "stop":
        continue
    alter = int(p.findtext("alter") or 0)
    print(letters.index(p.findtext("step")) + 7 * (int(p.findtext("octave")) - 4), 1 if alter == 1 else 0)
)";
  const auto got = testing::run(fmt::format("python3 {} {}", testing::shell_quote(script.string()), testing::shell_quote(xml.string())));
  ASSERT_EQ(got.status, 0) << got.err;
  std::string want;
  for (const auto& n : notes) {
    const auto s = score_editor::score_note(n);
    want += fmt::format("{} {}\n", s.step, s.sharp ? 1 : 0);
  }
  EXPECT_EQ(got.out, want);
  fs::remove_all(dir);
}

TEST(ScoreView, WindowPaintsTheStaff) {
  Song song({note(61, 0, 240), note(81, 960, 1680), note(40, 1920, 3840)}, 0, 2 * kRate);
  Rig rig(song.s);
  rig.app->state.show_score = true;
  rig.step();
  rig.step();
  EXPECT_TRUE(rig.painted("Keys — Riff"));
  EXPECT_TRUE(rig.painted("\U0001D11E"));
  EXPECT_TRUE(rig.painted("♯"));
  EXPECT_TRUE(rig.painted("1"));
  EXPECT_TRUE(rig.painted("2"));
  std::size_t heads = 0, hollow = 0;
  for (const auto& s : rig.out.shapes)
    if (s.kind == gui::ShapeRecord::Kind::Ellipse) {
      ++heads;
      if (s.fill == gui::Color32::transparent()) ++hollow;
    }
  EXPECT_EQ(heads, 3u);
  EXPECT_EQ(hollow, 2u);
  // The treble clef's ink (not its glyph box) is centred at x0 + 22 on the treble staff's
  // middle line, inside the staff after its opening line, about 64 points tall. The
  // opening line (2 points wide) gives x0 + 10 and the middle position m.
  const gui::ShapeRecord* clef = nullptr;
  const gui::ShapeRecord* opening = nullptr;
  for (const auto& s : rig.out.shapes) {
    if (s.kind == gui::ShapeRecord::Kind::Text && s.text == "\U0001D11E") clef = &s;
    if (s.kind == gui::ShapeRecord::Kind::Line && s.stroke.width == 2 && s.points.size() == 2 &&
        s.points[0].x == s.points[1].x)
      opening = &s;
  }
  ASSERT_NE(clef, nullptr);
  ASSERT_NE(opening, nullptr);
  const float x0 = opening->points[0].x - 10;
  const float m = (opening->points[0].y + opening->points[1].y) / 2;
  const auto ink = rig.h->ctx().text_ink(clef->text, {clef->font_size, gui::FontFamily::Proportional, {}});
  ASSERT_TRUE(ink);
  const gui::Rect drawn{clef->bounds.min + ink->min, clef->bounds.min + ink->max};
  EXPECT_NEAR(drawn.center().x, x0 + 22, 1.5);
  EXPECT_NEAR(drawn.center().y, m - 36, 1.5);
  EXPECT_NEAR(drawn.height(), 64, 3);
  EXPECT_GT(drawn.min.x, x0 + 10);
  // The rule: the ink scaled to the height asked for and its centre put on the point.
  const score_editor::GlyphPlacement at = score_editor::centre_ink({{0, 10}, {10, 40}}, 36, {100, 100}, 60);
  EXPECT_FLOAT_EQ(at.size, 72);
  EXPECT_EQ(at.origin, (gui::Vec2{90, 50}));
  // The close button clears the flag.
  const auto r = rig.h->ctx().close_button_rect("Score Editor");
  ASSERT_TRUE(r);
  rig.click_at(r->center());
  EXPECT_FALSE(rig.app->state.show_score);
}

}  // namespace
}  // namespace zadoziv::test
