// The editable readouts and the gain and pan parsers.

#include "ui/views/mix/readout.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <string>

#include "base/ascii.hpp"
#include "ui/records.hpp"

namespace zadoziv::mix_window {

namespace {

using ascii::trim;

// A decimal number with an optional sign, point and exponent; also "inf", "infinity" and
// "nan" (not finite). Nothing when the whole text does not read.
std::optional<double> read_number(std::string_view s) {
  bool negative = false;
  // The sign is taken off by hand because from_chars reads a leading minus but refuses a leading
  // plus.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // A second sign is refused here: from "--5" the text left is "-5", which from_chars would
  // accept, and the negation below would turn it into 5.
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // Text left over after the number fails the whole read, so "3 x" gives nothing rather than 3.
  if (end != s.data() + s.size()) return std::nullopt;
  // Out of range covers both ends and from_chars leaves v at 0, so strtod tells them apart:
  // "1e999" becomes infinity, "1e-999" becomes 0.
  if (ec == std::errc::result_out_of_range) v = std::strtod(std::string(s).c_str(), nullptr);  // infinity or 0
  else if (ec != std::errc()) return std::nullopt;
  return negative ? -v : v;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement is not scanned again. `from`
  // must not be empty, or the loop would not end.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

std::optional<float> parse_db(std::string_view text) {
  std::string s = ascii::lower(trim(text));
  replace_all(s, "db", "");
  replace_all(s, ",", ".");
  // Removing the unit can leave a blank behind, as in "-6 dB" to "-6 ", which the number reader
  // would refuse. The view points into `s`.
  const std::string_view t = trim(s);
  // Tested before the number reader, which would read "-inf" as an infinity that the finite check
  // below then refuses.
  if (t == "off" || t == "-inf" || t == "-infinity") return -144.0f;
  const auto v = read_number(t);
  if (!v) return std::nullopt;
  const auto f = static_cast<float>(*v);
  // Checked after narrowing and before the clamp: "1e39" fits a double but not a float, and an
  // infinity gives nothing instead of +12.
  if (!std::isfinite(f)) return std::nullopt;
  return std::clamp(f, -144.0f, 12.0f);
}

std::optional<float> parse_pan(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return std::nullopt;
  std::string s = ascii::lower(trimmed);
  replace_all(s, ",", ".");
  std::string_view number = s;
  double side = 1;
  // One marker is taken off, the left one first: "<30" leaves "30" with side -1, while "<30>"
  // keeps its ">" and fails to read.
  if (s.front() == '<' || s.front() == 'l') {
    side = -1;
    number.remove_prefix(1);
  } else if (s.back() == '>') {
    number.remove_suffix(1);
  } else if (s.front() == 'r') {
    number.remove_prefix(1);
  }
  number = trim(number);
  const auto v = read_number(number);
  if (!v) return std::nullopt;
  const float signed_value = static_cast<float>(*v * side);
  const bool point = number.find('.') != std::string_view::npos;
  // The typed point decides, not the value: "1" is 0.01 but "1.0" is full right, "<0.25" is -0.25,
  // and "1.5" is outside the range and so becomes 0.015.
  const float pan = point && signed_value >= -1.0f && signed_value <= 1.0f ? signed_value : signed_value / 100.0f;
  if (!std::isfinite(pan)) return std::nullopt;
  return std::clamp(pan, -1.0f, 1.0f);
}

gui::Color32 readout_color() {
  return theme::LIGHT_THEME ? gui::Color32::rgb(18, 108, 40) : gui::Color32::rgb(104, 220, 120);
}

ReadoutResult editable_readout(gui::Ui& ui, gui::Rect rect, gui::Id id, std::string_view display, float reset,
                               std::string_view edit_text, Parser parse) {
  gui::Context& ctx = ui.ctx();
  // The editing flag and the typed text live in the context's data under keys made from `id`, so
  // two readouts sharing an id would share one edit.
  const gui::Id active_key = id.with("active");
  const gui::Id text_key = id.with("text");
  const gui::Id editor = id.with("editor");
  const gui::FontId font{9.0f, gui::FontFamily::Proportional, {}};
  bool editing = ctx.data_or<bool>(active_key, false);
  ReadoutResult out;
  bool began = false;

  if (!editing) {
    const gui::Rect visible = rect.intersect(ui.clip_rect());
    out.response = ui.interact(visible.is_positive() ? visible : gui::Rect{rect.min, rect.min}, id,
                               gui::Sense::click_and_drag());
    const bool alt = ctx.modifiers().alt;
    // A click (or keyboard activation) begins editing; Alt resets instead; the second
    // click of a double click does nothing.
    if (out.response.clicked) {
      if (alt) {
        out.committed = true;
        out.value = reset;
      } else if (!out.response.double_clicked) {
        began = true;
      }
    }
    if (!began) {
      ui.painter().with_clip_rect(rect).text(rect.center(), {gui::Align::Center, gui::Align::Center}, display, font,
                                             readout_color());
      if (out.committed) out.value = reset;
      return out;
    }
    ctx.insert_data<std::string>(text_key, std::string(edit_text));
    editing = true;
  }

  std::string text = ctx.data<std::string>(text_key) ? *ctx.data<std::string>(text_key) : std::string(edit_text);
  // Focus is requested in the frame that opens the field and not again, so the user can move it
  // elsewhere.
  if (began) ctx.request_focus(editor);
  ui.child(id.with("field"), rect, [&](gui::Ui& area) {
    out.response = area.text_field(text, editor, {rect.width(), {}, font, readout_color()});
  });
  const bool focus = out.response.has_focus;
  const bool lost = out.response.lost_focus;
  // Escape is tested first, so a field that loses focus in the same frame is dropped and not
  // committed.
  if (ctx.key_pressed(gui::Key::Escape)) {
    editing = false;
  } else if ((ctx.key_pressed(gui::Key::Enter) && (focus || lost) && ctx.window_focused()) || lost) {
    // With Return, text that does not parse leaves the field open for correction; when focus is
    // lost, the edit ends without a commit.
    if (const auto v = parse(text)) {
      out.committed = true;
      out.value = *v;
      editing = false;
    } else if (lost) {
      editing = false;
    }
  } else if (!began && !focus) {
    // A field without focus closes uncommitted; the opening frame is exempt because its focus
    // request may not have taken effect yet.
    editing = false;
  }
  ctx.insert_data<std::string>(text_key, text);
  ctx.insert_data<bool>(active_key, editing);
  return out;
}

}  // namespace zadoziv::mix_window
