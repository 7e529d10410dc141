// Reading shortcut texts and their shown form.

#include "ui/look/shortcut_text.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace zadoziv::shortcuts {

namespace {

// Splits a shortcut text at its plus signs and hands the pieces to a lambda, which either builds a
// key with modifiers or rewrites the text for display. Reading trims the pieces, while the display
// side compares them untouched: "Cmd +Z" sets cmd when read, but is shown as written. Nothing is
// kept between calls.
constexpr std::string_view kBlanks = " \t\n\r\f\v";

std::string_view trim(std::string_view s) {
  const auto a = s.find_first_not_of(kBlanks);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(kBlanks) - a + 1);
}

// Calls fn with each piece between "+" signs, empty ones included.
template <class F>
void pieces(std::string_view text, F&& fn) {
  // One plus sign more means one call more: "A+" gives "A" and "", and an empty text gives one
  // empty piece. The return must precede remove_prefix, as npos + 1 wraps to 0 and the loop would
  // not end.
  for (;;) {
    const auto plus = text.find('+');
    fn(text.substr(0, plus));
    if (plus == std::string_view::npos) return;
    text.remove_prefix(plus + 1);
  }
}

constexpr std::pair<std::string_view, gui::Key> kPunctuation[] = {
    {"'", gui::Key::Quote},         {",", gui::Key::Comma},        {".", gui::Key::Period},
    {"/", gui::Key::Slash},         {"=", gui::Key::Equals},       {"[", gui::Key::OpenBracket},
    {"]", gui::Key::CloseBracket},
};

std::optional<gui::Key> key_of(std::string_view piece) {
  for (const auto& [text, key] : kPunctuation)
    if (piece == text) return key;
  return gui::key_from_name(piece);
}

}  // namespace

std::optional<Shortcut> parse(std::string_view text) {
  Shortcut s;
  bool have_key = false;
  bool valid = true;
  pieces(text, [&](std::string_view raw) {
    const std::string_view piece = trim(raw);
    // The walk cannot be stopped early, so after a failure the remaining pieces are passed over.
    if (piece.empty() || !valid) return;
    if (piece == "Cmd") s.cmd = true;
    else if (piece == "Alt") s.alt = true;
    else if (piece == "Ctrl") s.ctrl = true;
    else if (piece == "Shift") s.shift = true;
    else if (have_key) valid = false;
    else if (const auto key = key_of(piece)) s.key = *key, have_key = true;
    else valid = false;
  });
  if (!valid || !have_key) return std::nullopt;
  return s;
}

std::string cmd_as_ctrl(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  bool first = true;
  pieces(text, [&](std::string_view piece) {
    if (!std::exchange(first, false)) out += '+';
    out += piece == "Cmd" ? std::string_view("Ctrl") : piece;
  });
  return out;
}

std::string shortcut_label(std::string_view text, bool apple) {
  if (apple) return std::string(text);
  bool cmd = false, ctrl = false;
  pieces(text, [&](std::string_view piece) {
    cmd = cmd || piece == "Cmd";
    ctrl = ctrl || piece == "Ctrl";
  });
  if (!cmd && !ctrl) return std::string(text);
  constexpr std::array<std::string_view, 4> kKept = {"Ctrl+Up", "Ctrl+Down", "Ctrl+Shift+Up", "Ctrl+Shift+Down"};
  if (std::ranges::find(kKept, text) != kKept.end()) return std::string(text);
  // Tested before the rewrite, which would turn "Cmd+Ctrl+Z" into "Ctrl+Ctrl+Z".
  if (ctrl) return {};
  return cmd_as_ctrl(text);
}

}  // namespace zadoziv::shortcuts
