// Key names and the split of a frame's events into what the toolkit can take at once.

#include "gui/input.hpp"

#include <array>
#include <bitset>

#include "base/enum_table.hpp"

namespace zadoziv::gui {

namespace {

// Looks up key names in both directions from one table, and decides how many of a frame's events
// can be applied together. split_frame walks the events in order, notes what each taken one has
// changed, and stops at the first that would clash with an earlier one. Its result is a count, so
// the caller applies that many from the front and keeps the rest in order. Nothing is remembered
// between calls: the held buttons and the pointer's place come in as arguments.
struct KeyRow {
  Key value;
  std::string_view name;
  std::string_view long_name;  // the other accepted spelling, or empty
};

// The name column is what key_name returns; long_name is accepted only when parsing. So Key::Num0
// is written as "0" but can be read from "0" or "Num0".
constexpr KeyRow kKeyRows[] = {
    {Key::ArrowDown, "Down", "ArrowDown"}, {Key::ArrowLeft, "Left", "ArrowLeft"},
    {Key::ArrowRight, "Right", "ArrowRight"}, {Key::ArrowUp, "Up", "ArrowUp"},
    {Key::Escape, "Escape", ""}, {Key::Tab, "Tab", ""}, {Key::Backspace, "Backspace", ""},
    {Key::Enter, "Enter", ""}, {Key::Space, "Space", ""}, {Key::Insert, "Insert", ""},
    {Key::Delete, "Delete", ""}, {Key::Home, "Home", ""}, {Key::End, "End", ""},
    {Key::PageUp, "PageUp", ""}, {Key::PageDown, "PageDown", ""}, {Key::Copy, "Copy", ""},
    {Key::Cut, "Cut", ""}, {Key::Paste, "Paste", ""}, {Key::Colon, "Colon", ""},
    {Key::Comma, "Comma", ""}, {Key::Backslash, "Backslash", ""}, {Key::Slash, "Slash", ""},
    {Key::Pipe, "Pipe", ""}, {Key::Questionmark, "Questionmark", ""},
    {Key::Exclamationmark, "Exclamationmark", ""}, {Key::OpenBracket, "OpenBracket", ""},
    {Key::CloseBracket, "CloseBracket", ""}, {Key::OpenCurlyBracket, "OpenCurlyBracket", ""},
    {Key::CloseCurlyBracket, "CloseCurlyBracket", ""}, {Key::Backtick, "Backtick", ""},
    {Key::Minus, "Minus", ""}, {Key::Period, "Period", ""}, {Key::Plus, "Plus", ""},
    {Key::Equals, "Equals", ""}, {Key::Semicolon, "Semicolon", ""}, {Key::Quote, "Quote", ""},
    {Key::Num0, "0", "Num0"}, {Key::Num1, "1", "Num1"}, {Key::Num2, "2", "Num2"}, {Key::Num3, "3", "Num3"},
    {Key::Num4, "4", "Num4"}, {Key::Num5, "5", "Num5"}, {Key::Num6, "6", "Num6"}, {Key::Num7, "7", "Num7"},
    {Key::Num8, "8", "Num8"}, {Key::Num9, "9", "Num9"},
    {Key::A, "A", ""}, {Key::B, "B", ""}, {Key::C, "C", ""}, {Key::D, "D", ""}, {Key::E, "E", ""},
    {Key::F, "F", ""}, {Key::G, "G", ""}, {Key::H, "H", ""}, {Key::I, "I", ""}, {Key::J, "J", ""},
    {Key::K, "K", ""}, {Key::L, "L", ""}, {Key::M, "M", ""}, {Key::N, "N", ""}, {Key::O, "O", ""},
    {Key::P, "P", ""}, {Key::Q, "Q", ""}, {Key::R, "R", ""}, {Key::S, "S", ""}, {Key::T, "T", ""},
    {Key::U, "U", ""}, {Key::V, "V", ""}, {Key::W, "W", ""}, {Key::X, "X", ""}, {Key::Y, "Y", ""},
    {Key::Z, "Z", ""},
    {Key::F1, "F1", ""}, {Key::F2, "F2", ""}, {Key::F3, "F3", ""}, {Key::F4, "F4", ""}, {Key::F5, "F5", ""},
    {Key::F6, "F6", ""}, {Key::F7, "F7", ""}, {Key::F8, "F8", ""}, {Key::F9, "F9", ""}, {Key::F10, "F10", ""},
    {Key::F11, "F11", ""}, {Key::F12, "F12", ""}, {Key::F13, "F13", ""}, {Key::F14, "F14", ""},
    {Key::F15, "F15", ""}, {Key::F16, "F16", ""}, {Key::F17, "F17", ""}, {Key::F18, "F18", ""},
    {Key::F19, "F19", ""}, {Key::F20, "F20", ""}, {Key::F21, "F21", ""}, {Key::F22, "F22", ""},
    {Key::F23, "F23", ""}, {Key::F24, "F24", ""}, {Key::F25, "F25", ""}, {Key::F26, "F26", ""},
    {Key::F27, "F27", ""}, {Key::F28, "F28", ""}, {Key::F29, "F29", ""}, {Key::F30, "F30", ""},
    {Key::F31, "F31", ""}, {Key::F32, "F32", ""}, {Key::F33, "F33", ""}, {Key::F34, "F34", ""},
    {Key::F35, "F35", ""},
};
// kKeyCount is derived from Key::F35, so a key inserted before F35 without a row here stops the
// build. The check compares the number of rows, not which keys they hold.
static_assert(std::size(kKeyRows) == kKeyCount);

}  // namespace

// The lookup result is dereferenced unchecked, which relies on the table having a row for each
// key.
std::string_view key_name(Key k) { return enum_table::by_value(kKeyRows, k)->name; }

std::optional<Key> key_from_name(std::string_view name) {
  // Rows with one spelling have an empty long_name, so an empty name must not get as far as the
  // second lookup.
  if (name.empty()) return std::nullopt;
  if (auto k = enum_table::value_of(kKeyRows, &KeyRow::name, name)) return k;
  return enum_table::value_of(kKeyRows, &KeyRow::long_name, name);
}

Event split_shape(const Event& e) {
  if (std::holds_alternative<event::Text>(e)) return event::Text{};
  if (const auto* s = std::get_if<event::Screenshot>(&e)) return event::Screenshot{s->tag, {}};
  return e;
}

// The first event passes each test below, since nothing is marked yet, so a non-empty span gives
// at least 1 and the carried events keep moving. For example, a press and a release of one button
// give 1, and the release opens the next frame.
FrameSplit split_frame(std::span<const Event> events, std::bitset<kPointerButtons> held, std::optional<Vec2> pointer_in) {
  // Where the pointer is as the events go by (a plain pair: the compiler cannot follow an
  // optional through the loop).
  Vec2 at = pointer_in.value_or(Vec2{});
  bool at_some = pointer_in.has_value();
  // Marks the buttons changed in this frame, whichever way; which ones are down is in `held`, a
  // by-value copy updated as events are taken.
  std::bitset<kPointerButtons> buttons;
  bool moved_held = false;  // the pointer moved to a new place while a button was down
  std::bitset<kKeyCount> keys;
  bool button_changed = false;
  bool key_changed = false;
  bool text_seen = false;
  bool wheel_seen = false;
  bool focus_changed = false;
  Vec2 pos;  // the pointer position this frame, once set: none when `pos_some` is false
  bool pos_some = false;
  bool pos_set = false;
  std::optional<Modifiers> mods;
  auto mods_ok = [&](const Modifiers& m) { return !mods || *mods == m; };
  // Staying at the place already set in this frame is fine at any time. A new place, or the
  // frame's first, is refused once a button has changed or the wheel has turned, as those belong
  // to the earlier position.
  auto move_ok = [&](std::optional<Vec2> p) {
    if (pos_set && pos_some == p.has_value() && (!p || pos == *p)) return true;
    return !button_changed && !wheel_seen;
  };

  std::size_t i = 0;
  for (; i < events.size(); ++i) {
    const Event& e = events[i];
    // Zoom, Touch and Screenshot have no branch below, so they are taken and block nothing.
    bool take = true;
    if (const auto* m = std::get_if<event::PointerMoved>(&e)) {
      take = move_ok(m->pos);
      if (take) {
        // Must run before `at` is overwritten. An unknown previous place counts as movement too.
        if (held.any() && (!at_some || !(at == m->pos))) moved_held = true;
        at = m->pos, at_some = true;
        pos = m->pos, pos_some = pos_set = true;
      }
    } else if (std::get_if<event::PointerGone>(&e)) {
      take = move_ok(std::nullopt);
      if (take) at_some = false, pos_some = false, pos_set = true;
    } else if (const auto* b = std::get_if<event::PointerButtonEvent>(&e)) {
      const auto n = static_cast<std::size_t>(b->button);
      // With Primary held at (10,10), a move to (20,10) and a release there give 1: the move is
      // taken and the release waits.
      take = !buttons[n] && move_ok(b->pos) && mods_ok(b->modifiers) && (b->pressed || !moved_held);
      if (take) {
        buttons[n] = true;
        held[n] = b->pressed;
        button_changed = true;
        at = b->pos, at_some = true;
        pos = b->pos, pos_some = pos_set = true;
        mods = b->modifiers;
      }
    } else if (const auto* k = std::get_if<event::KeyEvent>(&e)) {
      // The `continue` skips the take test, so a repeat counts as taken even after text or under
      // other modifiers.
      if (k->repeat) continue;  // repeats change no state
      const auto n = static_cast<std::size_t>(k->key);
      take = !keys[n] && !text_seen && mods_ok(k->modifiers);
      if (take) {
        keys[n] = true;
        key_changed = true;
        mods = k->modifiers;
      }
    } else if (std::get_if<event::Text>(&e)) {
      take = !key_changed;
      if (take) text_seen = true;
    } else if (const auto* w = std::get_if<event::MouseWheel>(&e)) {
      take = mods_ok(w->modifiers);
      if (take) wheel_seen = true, mods = w->modifiers;
    } else if (const auto* c = std::get_if<event::ModifiersChanged>(&e)) {
      take = mods_ok(c->modifiers) && !moved_held;
      if (take) mods = c->modifiers;
    } else if (std::get_if<event::WindowFocused>(&e)) {
      take = !focus_changed;
      focus_changed = true;
    }
    // `i` stays on the refused event, so it equals the number taken; if none is refused it ends at
    // events.size().
    if (!take) break;
  }
  return {i};
}

}  // namespace zadoziv::gui
