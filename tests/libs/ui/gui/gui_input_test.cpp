// Key names, and the facade's input queue: how a frame's events are split, and that
// random event sequences reach the toolkit as the same ordered state changes.

#include <gtest/gtest.h>
#include <imgui.h>

#include <bitset>
#include <functional>
#include <cmath>
#include <map>
#include <random>
#include <string>

#include "gui_support.hpp"

namespace zadoziv::gui::test {
namespace {

TEST(GuiKeys, NamesBothWays) {
  EXPECT_EQ(key_name(Key::ArrowDown), "Down");
  EXPECT_EQ(key_from_name("Down"), Key::ArrowDown);
  EXPECT_EQ(key_from_name("ArrowDown"), Key::ArrowDown);
  EXPECT_EQ(key_from_name("PageUp"), Key::PageUp);
  EXPECT_EQ(key_from_name("F35"), Key::F35);
  EXPECT_EQ(key_from_name("Questionmark"), Key::Questionmark);
  EXPECT_EQ(key_from_name("7"), Key::Num7);
  EXPECT_EQ(key_from_name("Z"), Key::Z);
  EXPECT_EQ(key_from_name("z"), std::nullopt);  // exact case
  EXPECT_EQ(key_from_name("Return"), std::nullopt);
  EXPECT_EQ(key_from_name(""), std::nullopt);
  for (std::size_t i = 0; i < kKeyCount; ++i) EXPECT_EQ(key_from_name(key_name(static_cast<Key>(i))), static_cast<Key>(i));
}

TEST(GuiInput, SplitKeepsOneChangePerStatePerFrame) {
  const Modifiers shift{.shift = true};
  const std::bitset<kPointerButtons> primary_held(1);
  struct Case {
    const char* what;
    std::vector<Event> events;
    std::size_t taken;
    std::bitset<kPointerButtons> held = {};
  };
  const Case cases[] = {
      {"press and release of one button", {move(1, 1), press(1, 1), release(1, 1)}, 2},
      {"moves merge before a press", {move(1, 1), move(2, 2), move(3, 3), press(3, 3)}, 4},
      {"a move after a press waits", {press(1, 1), move(5, 5)}, 1},
      {"a press somewhere else after a press waits", {press(1, 1), press(9, 9, PointerButton::Secondary)}, 1},
      {"two buttons at one place", {press(1, 1), press(1, 1, PointerButton::Secondary)}, 2},
      {"key down and up", {key(Key::A), key(Key::A, false)}, 1},
      {"two keys", {key(Key::A), key(Key::B), key(Key::A, false)}, 2},
      {"text after a key waits", {key(Key::A), text("a")}, 1},
      {"a key after text waits", {text("a"), text("b"), key(Key::Enter)}, 2},
      {"modifiers change twice", {key(Key::A, true, shift), key(Key::B)}, 1},
      {"repeats change nothing", {key(Key::A), event::KeyEvent{Key::A, true, true, {}}, event::KeyEvent{Key::A, true, true, {}}}, 3},
      {"a move after the wheel waits", {event::MouseWheel{WheelUnit::Line, {0, 1}}, move(4, 4)}, 1},
      {"a fast stroke: the press alone first", {press(1, 1), move(5, 5), move(9, 9), release(9, 9)}, 1},
      {"moves while held merge, the release waits", {move(5, 5), move(9, 9), release(9, 9)}, 2, primary_held},
      {"a release where the held pointer stands", {release(1, 1)}, 1, primary_held},
      {"a press after moves while held", {move(3, 3), press(3, 3, PointerButton::Secondary)}, 2, primary_held},
      {"touches go along", {event::Touch{7, TouchPhase::Start, {1, 1}}, press(1, 1), event::Touch{7, TouchPhase::Move, {2, 2}}}, 3},
      {"a modifier alone, then a key with it", {event::ModifiersChanged{shift}, key(Key::A, true, shift)}, 2},
      {"a modifier alone after a key without it waits", {key(Key::A), event::ModifiersChanged{shift}}, 1},
      {"a modifier alone before the moves of a drag", {event::ModifiersChanged{shift}, move(5, 5)}, 2, primary_held},
      {"a modifier alone after the moves of a drag waits", {move(5, 5), event::ModifiersChanged{shift}, move(9, 9)}, 1,
       primary_held},
  };
  for (const auto& c : cases) EXPECT_EQ(split_frame(c.events, c.held).taken, c.taken) << c.what;
}

// A widget sensing clicks and drags at (100, 100)-(300, 200): what a press and its
// release make of it, however the frames fall. Each step is a batch of events and the
// time since the last frame; the rest of the events then play at 60 frames a second.
TEST(GuiInput, ClicksDragsAndLongTouches) {
  const Id id = Id::make("pad");
  struct Step {
    std::vector<Event> events;
    double dt = 1.0 / 60;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int clicks, doubles, drags, long_touches;
  };
  const auto touch = [](TouchPhase phase, float x, float y) { return Event{event::Touch{9, phase, {x, y}}}; };
  std::vector<Step> thirty_frames{{{move(150, 150), press(150, 150)}}};
  for (int i = 0; i < 30; ++i) thirty_frames.push_back({{}, 0.1});
  thirty_frames.push_back({{release(150, 150)}});
  const Case cases[] = {
      {"a quick click", {{{move(150, 150), press(150, 150), release(150, 150)}}}, 1, 0, 0, 0},
      {"the mouse held still 0.8 s: a click, no long touch",
       {{{move(150, 150), press(150, 150)}}, {{}, 0.4}, {{}, 0.4}, {{release(150, 150)}}}, 1, 0, 0, 0},
      {"thirty slow frames between press and release: a click", thirty_frames, 1, 0, 0, 0},
      {"a move within the drag threshold: a click", {{{move(150, 150), press(150, 150), move(153, 150), release(153, 150)}}},
       1, 0, 0, 0},
      {"past the threshold in one slow batch: a drag, no click",
       {{{move(150, 150), press(150, 150), move(160, 150), move(170, 152), release(170, 152)}, 0.5}}, 0, 0, 1, 0},
      {"two clicks in one slow batch: a double click",
       {{{move(150, 150), press(150, 150), release(150, 150), press(150, 150), release(150, 150)}, 0.5}}, 2, 1, 0, 0},
      {"two clicks half a second apart: no double click",
       {{{move(150, 150), press(150, 150), release(150, 150)}}, {{press(150, 150), release(150, 150)}, 0.5}}, 2, 0, 0, 0},
      {"two quick clicks played over frames 0.24 s apart: a double click",
       {{{move(150, 150), press(150, 150), release(150, 150), press(150, 150), release(150, 150)}, 0.24},
        {{}, 0.24}, {{}, 0.24}, {{}, 0.24}},
       2, 1, 0, 0},
      {"a finger resting 0.6 s: a long touch, then its click",
       {{{touch(TouchPhase::Start, 150, 150), move(150, 150), press(150, 150)}}, {{}, 0.3}, {{}, 0.3},
        {{touch(TouchPhase::End, 150, 150), release(150, 150)}}},
       1, 0, 0, 1},
      {"a finger that moved first: no long touch",
       {{{touch(TouchPhase::Start, 150, 150), move(150, 150), press(150, 150)}},
        {{touch(TouchPhase::Move, 160, 150)}},
        {{touch(TouchPhase::Move, 150, 150)}, 0.3},
        {{}, 0.3},
        {{touch(TouchPhase::End, 150, 150), release(150, 150)}}},
       1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int clicks = 0, doubles = 0, drags = 0, long_touches = 0;
    int toolkit_doubles = 0;  // the toolkit's own widgets go by the same times
    std::optional<Vec2> drag_from;
    Headless h(make_app([&](Context& ctx) {
      ctx.central_panel([&](Ui& ui) {
        const Response r = ui.interact({{100, 100}, {300, 200}}, id, Sense::click_and_drag());
        toolkit_doubles += ImGui::IsMouseDoubleClicked(0) ? 1 : 0;
        clicks += r.clicked;
        doubles += r.double_clicked;
        long_touches += r.long_touched;
        if (r.drag_started) ++drags, drag_from = r.press_origin;
      });
    }));
    h.step();
    for (const Step& s : c.steps) h.step(s.events, h.time() + s.dt);
    h.settle(40);
    EXPECT_EQ(clicks, c.clicks) << c.what;
    EXPECT_EQ(doubles, c.doubles) << c.what;
    EXPECT_EQ(toolkit_doubles, c.doubles) << c.what;
    EXPECT_EQ(drags, c.drags) << c.what;
    EXPECT_EQ(long_touches, c.long_touches) << c.what;
    if (drags > 0) {
      EXPECT_EQ(drag_from, (Vec2{150, 150})) << c.what;  // where the button went down
    }
  }
}

// A stroke drawn in one slow frame: the drag starts at the press, a frame holds the
// button at the stroke's end, and the frames' pointer paths give every place in order.
TEST(GuiInput, AFastStrokeKeepsItsStartAndEveryPlace) {
  std::vector<Event> batch{move(110, 150), press(110, 150)};
  std::vector<Vec2> places{{110, 150}};
  for (int i = 1; i <= 45; ++i) {
    const Vec2 p{110.0f + 4 * static_cast<float>(i), 150.0f + static_cast<float>(i % 7)};
    batch.push_back(move(p.x, p.y));
    places.push_back(p);
  }
  batch.push_back(release(places.back().x, places.back().y));
  std::vector<Vec2> seen;
  std::optional<Vec2> origin;
  bool stopped = false, stopped_held_frame = false;
  Headless h(make_app([&](Context& ctx) {
    ctx.central_panel([&](Ui& ui) {
      const Response r = ui.interact({{100, 100}, {400, 200}}, Id::make("lane"), Sense::click_and_drag());
      if (r.drag_started) origin = r.press_origin;
      if (r.dragged || r.drag_started) {
        for (const Vec2 p : ctx.pointer_path())
          if (seen.empty() || seen.back() != p) seen.push_back(p);
        stopped_held_frame = ctx.pointer_pos() == places.back();
      }
      if (r.drag_stopped) stopped = true;
    });
  }));
  h.step();
  h.step(batch, h.time() + 0.3);
  h.settle();
  EXPECT_EQ(origin, places.front());
  EXPECT_EQ(seen, places);
  EXPECT_TRUE(stopped_held_frame);
  EXPECT_TRUE(stopped);
}

// Keyboard focus comes from the keyboard: a focused widget takes Space and Enter as a
// click, a mouse click takes the focus away and leaves the keys to whoever comes after.
TEST(GuiInput, KeyboardFocusComesFromTheKeyboard) {
  const Id ids[] = {Id::make("play"), Id::make("stop")};
  int clicks[2] = {};
  std::vector<Key> left;  // presses no widget took, as read after the widgets
  Headless h(make_app([&](Context& c) {
    c.central_panel([&](Ui& ui) {
      for (int i = 0; i < 2; ++i)
        clicks[i] += ui.interact(Rect::from_min_size({10.0f + 100 * static_cast<float>(i), 10}, {80, 30}), ids[i],
                                 Sense::clicking())
                         .clicked;
    });
    for (const event::KeyEvent& k : c.key_presses()) left.push_back(k.key);
  }));
  h.step();
  // A click on "play": clicked once, no focus; Space is left over.
  h.step({move(50, 25), press(50, 25)});
  h.step({release(50, 25)});
  EXPECT_EQ(clicks[0], 1);
  EXPECT_EQ(h.ctx().focused(), std::nullopt);
  h.step({key(Key::Space), key(Key::Space, false)});
  EXPECT_EQ(clicks[0], 1);
  EXPECT_EQ(left, std::vector<Key>{Key::Space});
  // Given the focus, it takes Space and Enter as clicks, and they are gone.
  left.clear();
  h.ctx().request_focus(ids[0]);
  h.step();
  h.step({key(Key::Space), key(Key::Space, false)});
  h.step({key(Key::Enter), key(Key::Enter, false)});
  EXPECT_EQ(clicks[0], 3);
  EXPECT_TRUE(left.empty());
  // A press anywhere takes the focus away.
  h.step({move(400, 300), press(400, 300)});
  h.step({release(400, 300)});
  EXPECT_EQ(h.ctx().focused(), std::nullopt);
  h.step({key(Key::Enter), key(Key::Enter, false)});
  EXPECT_EQ(clicks[0], 3);
  EXPECT_EQ(left, std::vector<Key>{Key::Enter});
  // take_key takes a press whatever its modifiers; the rest stay.
  left.clear();
  bool took = false;
  Headless k(make_app([&](Context& c) {
    took = c.take_key(Key::Enter);
    for (const event::KeyEvent& e : c.key_presses()) left.push_back(e.key);
  }));
  k.step({key(Key::Enter, true, {.shift = true}), key(Key::A, true, {.shift = true})});
  EXPECT_TRUE(took);
  EXPECT_EQ(left, std::vector<Key>{Key::A});
}

// The wheel goes to the innermost area under the pointer that asks for it, through
// child areas that do not ask, never through an area lying above; Shift turns it
// sideways, the command key and a pinch zoom.
TEST(GuiInput, TheWheelGoesToTheInnermostAreaThatAsks) {
  std::map<std::string, WheelInput> got;
  Headless h(make_app([&](Context& c) {
    c.central_panel([&](Ui& ui) {
      const Rect lanes{{100, 100}, {500, 400}};
      if (auto w = ui.wheel(lanes, Id::make("lanes"))) got["lanes"] = *w;
      ui.child(Id::make("rows"), {{100, 150}, {500, 400}}, [&](Ui& rows) {
        rows.interact({{100, 150}, {500, 400}}, Id::make("row"), Sense::click_and_drag());
        rows.child(Id::make("list"), {{300, 150}, {500, 250}}, [&](Ui& list) {
          if (auto w = list.wheel(list.max_rect(), Id::make("list"))) got["list"] = *w;
        });
      });
    });
    c.area(Id::make("above"), {420, 300}, [&](Ui& ui) { ui.allocate_space({100, 100}); }, true, Vec2{100, 100});
  }));
  const auto line = [](Modifiers m = {}) { return Event{event::MouseWheel{WheelUnit::Line, {0, 1}, TouchPhase::Move, m}}; };
  struct Case {
    const char* what;
    Vec2 at;
    Event input;
    std::string to;  // empty: nobody
    WheelInput expect;
  };
  const float zoomed = std::exp(40.0f / 200);
  const Case cases[] = {
      {"over the lanes' own space", {200, 120}, line(), "lanes", {{0, 40}, 1}},
      {"over a row, which does not ask", {200, 300}, line(), "lanes", {{0, 40}, 1}},
      {"over the list, which asks", {350, 200}, line(), "list", {{0, 40}, 1}},
      {"under an area lying above", {450, 350}, line(), "", {}},
      {"outside", {50, 50}, line(), "", {}},
      {"Shift: sideways", {200, 300}, line({.shift = true}), "lanes", {{40, 0}, 1}},
      {"the command key: zoom", {200, 300}, line({.ctrl = true, .command = true}), "lanes", {{0, 0}, zoomed}},
      {"a pinch", {200, 300}, Event{event::Zoom{1.5f}}, "lanes", {{0, 0}, 1.5f}},
  };
  for (const Case& c : cases) {
    h.step({move(c.at.x, c.at.y)});
    h.step();
    got.clear();
    h.step({c.input});
    if (c.to.empty()) {
      EXPECT_TRUE(got.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got.begin()->first, c.to) << c.what;
    EXPECT_EQ(got.begin()->second.scroll, c.expect.scroll) << c.what;
    EXPECT_NEAR(got.begin()->second.zoom, c.expect.zoom, 1e-5) << c.what;
  }
}

// One state change as the toolkit sees it.
struct Change {
  enum Kind { Button, Key, Char } kind;
  int index;   // button, key or character
  bool down;   // buttons and keys
  ImVec2 pos;  // buttons: the pointer position the toolkit had with the change
  bool operator==(const Change& o) const {
    return kind == o.kind && index == o.index && down == o.down && pos.x == o.pos.x && pos.y == o.pos.y;
  }
};

void PrintTo(const Change& c, std::ostream* os) {
  *os << "{" << c.kind << " " << c.index << " " << c.down << " @" << c.pos.x << "," << c.pos.y << "}";
}

TEST(GuiInput, RandomSequencesReachTheToolkitInOrder) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 60; ++round) {
    // A consistent random sequence: each button and key toggles; moves, text and repeats
    // in between; several events per frame, press and release in one frame included.
    std::vector<std::vector<Event>> frames;
    std::vector<Change> expect;
    bool buttons[3] = {};
    bool keys[4] = {};
    const Key key_of[4] = {Key::A, Key::Enter, Key::ArrowLeft, Key::F5};
    ImVec2 pos(10, 10);
    for (int f = 0; f < 30; ++f) {
      std::vector<Event> batch;
      const int n = std::uniform_int_distribution<int>(0, 6)(rng);
      for (int i = 0; i < n; ++i) {
        switch (std::uniform_int_distribution<int>(0, 4)(rng)) {
          case 0:
            pos = ImVec2(static_cast<float>(rng() % 700), static_cast<float>(rng() % 500));
            batch.push_back(move(pos.x, pos.y));
            break;
          case 1: {
            const int b = static_cast<int>(rng() % 3);
            buttons[b] = !buttons[b];
            batch.push_back(event::PointerButtonEvent{{pos.x, pos.y}, static_cast<PointerButton>(b), buttons[b], {}});
            expect.push_back({Change::Button, b, buttons[b], pos});
            break;
          }
          case 2: {
            const int k = static_cast<int>(rng() % 4);
            keys[k] = !keys[k];
            batch.push_back(key(key_of[k], keys[k]));
            expect.push_back({Change::Key, static_cast<int>(key_of[k]), keys[k], {}});
            break;
          }
          case 3: {
            const char c = static_cast<char>('a' + rng() % 26);
            batch.push_back(text(std::string(1, c)));
            expect.push_back({Change::Char, c, false, {}});
            break;
          }
          default:
            if (keys[0]) batch.push_back(event::KeyEvent{Key::A, true, true, {}});
        }
      }
      frames.push_back(std::move(batch));
    }

    std::vector<Change> seen;
    bool was_down[3] = {};
    bool was_key[kKeyCount] = {};
    auto observe = [&](Context&) {
      const ImGuiIO& io = ImGui::GetIO();
      for (int b = 0; b < 3; ++b)
        if (io.MouseDown[b] != was_down[b]) {
          was_down[b] = io.MouseDown[b];
          seen.push_back({Change::Button, b, io.MouseDown[b], io.MousePos});
        }
      std::vector<Change> key_changes;
      for (int k = 0; k < static_cast<int>(kKeyCount); ++k)
        if (io.KeysDown[k] != was_key[k]) {
          was_key[k] = io.KeysDown[k];
          key_changes.push_back({Change::Key, k, io.KeysDown[k], {}});
        }
      // Within one frame the toolkit cannot tell the order of changes to different
      // buttons or keys; the facade keeps characters apart from key changes, and a
      // frame's button changes all happen at one position.
      for (const auto& c : key_changes) seen.push_back(c);
      for (int i = 0; i < io.InputQueueCharacters.Size; ++i)
        seen.push_back({Change::Char, static_cast<int>(io.InputQueueCharacters[i]), false, {}});
    };
    Headless h(make_app(observe));
    for (auto& batch : frames) h.step(std::move(batch));
    h.settle(200);
    // Compare as the toolkit can tell them apart: per frame, changes of different
    // buttons (or keys) are a set; so compare the order of changes per button, per key
    // and of the characters, and the position at each button change.
    auto project = [](const std::vector<Change>& v, Change::Kind kind, int index) {
      std::vector<Change> out;
      for (const auto& c : v)
        if (c.kind == kind && (kind == Change::Char || c.index == index)) out.push_back(c);
      return out;
    };
    for (int b = 0; b < 3; ++b) ASSERT_EQ(project(seen, Change::Button, b), project(expect, Change::Button, b)) << round;
    for (const Key k : key_of) {
      const int i = static_cast<int>(k);
      ASSERT_EQ(project(seen, Change::Key, i), project(expect, Change::Key, i)) << round;
    }
    ASSERT_EQ(project(seen, Change::Char, 0), project(expect, Change::Char, 0)) << round;
    // And the interleaving of key changes with characters is kept.
    auto kinds = [](const std::vector<Change>& v) {
      std::string s;
      for (const auto& c : v)
        if (c.kind != Change::Button) s += c.kind == Change::Key ? 'k' : 'c';
      return s;
    };
    ASSERT_EQ(kinds(seen), kinds(expect)) << round;
  }
}

// Every single-line field takes typed and pasted characters up to kLineFieldLimit bytes
// and no further, never splitting a character; a field of several lines is not bounded.
TEST(GuiInput, SingleLineFieldsHoldABoundedText) {
  using Field = std::function<void(Ui&, std::string&, Id)>;
  const std::pair<const char*, Field> fields[] = {
      {"text_edit", [](Ui& ui, std::string& t, Id id) { ui.text_edit(t, id); }},
      {"text_edit_focused", [](Ui& ui, std::string& t, Id id) { ui.text_edit_focused(t, id); }},
      {"text_field", [](Ui& ui, std::string& t, Id id) { ui.text_field(t, id, {}); }},
      {"text_field_multiline", [](Ui& ui, std::string& t, Id id) { ui.text_field_multiline(t, id, {200, 100}, {}); }},
  };
  std::string euros;
  for (int i = 0; i < 6000; ++i) euros += "\u20ac";  // three bytes each: 18,000
  const Modifiers ctrl{.ctrl = true, .command = true};
  for (const auto& [name, field] : fields) {
    SCOPED_TRACE(name);
    const Id id = Id::make("field");
    std::string text;
    Headless h(make_app([&](Context& c) { c.central_panel([&](Ui& ui) { field(ui, text, id); }); }));
    h.ctx().request_focus(id);
    h.step();
    h.step();
    h.step({event::Text{euros}});
    h.settle();
    h.ctx().copy_text(std::string(10000, 'x'));
    h.step({key(Key::V, true, ctrl)});
    h.step({key(Key::V, false, ctrl)});
    h.settle();
    if (std::string_view(name) == "text_field_multiline") {
      EXPECT_EQ(text, euros + std::string(10000, 'x'));
    } else {
      // 5,461 whole characters (16,383 bytes), then one byte of the paste.
      EXPECT_EQ(text.size(), kLineFieldLimit);
      EXPECT_EQ(text, euros.substr(0, 5461 * 3) + "x");
    }
  }
}

}  // namespace
}  // namespace zadoziv::gui::test
