// Key names, and the facade's input queue: how a frame's events are split, and that
// random event sequences reach the toolkit as the same ordered state changes.

#include <gtest/gtest.h>
#include <imgui.h>

#include <random>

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
  struct Case {
    const char* what;
    std::vector<Event> events;
    std::size_t taken;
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
  };
  for (const auto& c : cases) EXPECT_EQ(split_frame(c.events).taken, c.taken) << c.what;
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

}  // namespace
}  // namespace zadoziv::gui::test
