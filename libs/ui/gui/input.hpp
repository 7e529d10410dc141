#pragma once
// Raw input of one frame: the events in the order they happened (pointer, buttons,
// keys with repeat and modifiers, text, wheel with unit and phase, pinch, screenshots),
// the input time, the window's rectangle and focus, and dropped files. The key names
// are the toolkit's ("ArrowDown" or "Down", "PageUp", "F35", "Questionmark").
//
// The toolkit underneath reads input as state, once per frame: the facade applies at
// most one change per button, key and pointer position per frame and carries the rest
// of the events to the next frame (asking for that frame at once), so no press, release
// or character is lost and their order is kept (split_frame below). The positions the
// pointer passed within a frame stay readable in order (Context::pointer_path).

#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "gui/types.hpp"

namespace zadoziv::gui {

enum class Key : std::uint16_t {
  ArrowDown, ArrowLeft, ArrowRight, ArrowUp,
  Escape, Tab, Backspace, Enter, Space, Insert, Delete, Home, End, PageUp, PageDown,
  Copy, Cut, Paste,
  Colon, Comma, Backslash, Slash, Pipe, Questionmark, Exclamationmark, OpenBracket, CloseBracket,
  OpenCurlyBracket, CloseCurlyBracket, Backtick, Minus, Period, Plus, Equals, Semicolon, Quote,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
  F21, F22, F23, F24, F25, F26, F27, F28, F29, F30, F31, F32, F33, F34, F35,
};
inline constexpr std::size_t kKeyCount = static_cast<std::size_t>(Key::F35) + 1;

// "Down", "Escape", "0", "A", "F1" ... (the short form of the arrows).
std::string_view key_name(Key k);
// The key of a name: the short name or the long one ("ArrowDown", "Down"; exact case).
std::optional<Key> key_from_name(std::string_view name);

struct Modifiers {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  bool mac_cmd = false;  // the Command key of macOS
  bool command = false;  // the platform's command modifier: Control off macOS
  constexpr bool any() const { return alt || ctrl || shift || mac_cmd || command; }
  constexpr bool operator==(const Modifiers&) const = default;
};

enum class PointerButton : std::uint8_t { Primary, Secondary, Middle, Extra1, Extra2 };
inline constexpr std::size_t kPointerButtons = 5;

enum class WheelUnit : std::uint8_t { Point, Line, Page };
enum class TouchPhase : std::uint8_t { Start, Move, End, Cancel };

// An RGBA picture (8 bits per channel, rows top to bottom).
struct ColorImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const ColorImage&) const = default;
};

namespace event {
struct PointerMoved {
  Vec2 pos;
  bool operator==(const PointerMoved&) const = default;
};
struct PointerButtonEvent {
  Vec2 pos;
  PointerButton button = PointerButton::Primary;
  bool pressed = true;
  Modifiers modifiers;
  bool operator==(const PointerButtonEvent&) const = default;
};
struct PointerGone {
  bool operator==(const PointerGone&) const = default;
};
struct KeyEvent {
  Key key = Key::A;
  bool pressed = true;
  bool repeat = false;
  Modifiers modifiers;
  bool operator==(const KeyEvent&) const = default;
};
struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
};
// A turn of the wheel or a trackpad's scroll, as the way the content moves: positive y
// moves it down (the view goes up, a wheel turned up), positive x moves it right (the
// view goes to earlier material, a wheel tilted left).
struct MouseWheel {
  WheelUnit unit = WheelUnit::Point;
  Vec2 delta;
  TouchPhase phase = TouchPhase::Move;
  Modifiers modifiers;
  bool operator==(const MouseWheel&) const = default;
};
struct Zoom {
  float factor = 1.0f;  // a pinch: above 1 zooms in
  bool operator==(const Zoom&) const = default;
};
// A finger on a touch screen, by an id that stays the same from its start to its end.
// The windowing layer also reports a touch as the primary pointer button; only a touch
// held still makes a long touch.
struct Touch {
  std::uint64_t id = 0;
  TouchPhase phase = TouchPhase::Start;
  Vec2 pos;
  bool operator==(const Touch&) const = default;
};
// A modifier key pressed or let go alone: the modifiers held from now on. Button, key and
// wheel events carry the modifiers too; only this one tells of a change between them (a
// Control pressed in the middle of a drag, the pointer still).
struct ModifiersChanged {
  Modifiers modifiers;
  bool operator==(const ModifiersChanged&) const = default;
};
struct WindowFocused {
  bool focused = true;
  bool operator==(const WindowFocused&) const = default;
};
// A capture asked for with Context::request_screenshot, delivered in a later frame.
struct Screenshot {
  std::uint64_t tag = 0;
  ColorImage image;
  bool operator==(const Screenshot&) const = default;
};
}  // namespace event

using Event = std::variant<event::PointerMoved, event::PointerButtonEvent, event::PointerGone, event::KeyEvent,
                           event::Text, event::MouseWheel, event::Zoom, event::WindowFocused, event::Screenshot,
                           event::Touch, event::ModifiersChanged>;

// One item dropped on the window: a file's path, as bytes; or, for an item that names no
// file here (a web address, a file on another computer), the reason it is refused.
struct DroppedFile {
  std::string path;
  std::string refused;  // not empty: why the item was not taken (the path is empty)
  bool operator==(const DroppedFile&) const = default;
};

// What the platform gives one frame. The raw-input hook may add, remove or change
// events before the frame reads them.
struct RawInput {
  std::vector<Event> events;
  double time = 0;                    // seconds since the start of the run
  std::optional<float> predicted_dt;  // the expected frame time; 1/60 s when absent
  Rect screen_rect{{0, 0}, {800, 600}};
  bool focused = true;
  bool shown = true;  // the window is on screen: neither hidden nor minimised
  std::vector<DroppedFile> dropped_files;
  // Files dragged over the window, not yet dropped: where they are, in points.
  std::optional<Vec2> files_dragged_at;
};

// The events the toolkit can take in one frame, and the rest. Taken in order, an event
// ends the frame's share when it would change, a second time in the frame, a button,
// a key or the modifiers; or move the pointer after a button changed or the wheel
// turned; or let a button go after the pointer moved with a button held; or type after
// a key changed (or change a key after text); or change the modifiers alone after the
// pointer moved with a button held (the moves before the change are the drag's under
// the modifiers it had); everything from it on waits for the next frame. Moves before
// any button change merge into the frame's pointer position (the last wins; the path
// keeps them all). So a press is seen where it happened, a drag
// has a frame with the button held at its last position before the release, and a
// press and a release are never one frame apart from each other in the wrong order.
// `held` is the buttons held at the start of the frame, `pointer` the pointer's place.
struct FrameSplit {
  std::size_t taken = 0;  // events[0, taken) go to this frame
};
FrameSplit split_frame(std::span<const Event> events, std::bitset<kPointerButtons> held = {},
                       std::optional<Vec2> pointer = std::nullopt);
// The event as split_frame weighs it, cheap to copy: a text without its characters, a
// screenshot without its picture.
Event split_shape(const Event& e);

}  // namespace zadoziv::gui
