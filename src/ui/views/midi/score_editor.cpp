// The Score Editor: the staff's rules over plain records, then a thin drawing pass.

#include "ui/views/midi/score_editor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "base/numeric.hpp"
#include "gui/context.hpp"
#include "ui/app.hpp"
#include "ui/views/midi/editor_rules.hpp"
#include "ui/views/midi/window_target.hpp"

namespace zadoziv::score_editor {

namespace {

using gui::Color32;
using gui::Vec2;

constexpr Color32 kPaper = Color32::rgb(246, 243, 236);
constexpr Color32 kInk = Color32::rgb(20, 20, 24);
constexpr Color32 kBarNumber = Color32::rgb(120, 110, 100);
constexpr float kStaffHeight = 230;
// The treble clef's ink height: the staff's four spaces, a space above and a little below
// (so that, centred at x0 + 22, it stays right of the staff's opening line).
constexpr float kClefInk = 64;

// Each pitch class's letter (C 0 ... B 6) and whether it is written with a sharp.
constexpr std::array<int, 12> kLetter{0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6};
constexpr std::array<bool, 12> kSharp{false, true, false, true, false, false, true, false, true, false, true, false};

}  // namespace

// Scaling the font scales the ink's offset inside its layout too, so the origin steps back by the
// scaled ink centre. Ink from (4, 10) to (20, 42) at size 36 with a wanted height of 64 gives k =
// 2, size 72 and an origin of centre - (24, 52). Ink without height keeps the size asked for,
// which avoids dividing by zero.
GlyphPlacement centre_ink(gui::Rect ink, float size, gui::Vec2 centre, float ink_height) {
  const float k = ink.height() > 0 ? ink_height / ink.height() : 1.0f;
  return {size * k, centre - ink.center() * k};
}

float tick_x(std::int64_t tick) { return 70.0f + kPointsPerTick * static_cast<float>(tick); }

// Works from the pitch and length alone, so the result needs no painter. The pitch must not be
// negative, since its remainder indexes both tables.
ScoreNote score_note(const sequence::Note& n) {
  ScoreNote out;
  out.tick = n.start;
  const int pitch = n.pitch;
  // Seven steps make an octave, and 35 brings pitch 60 to 0: 0 + 7 * 5 - 35. Pitch 61 gets the
  // same step with a sharp, and 59 gives 6 + 7 * 4 - 35 = -1.
  out.step = kLetter[static_cast<std::size_t>(pitch % 12)] + 7 * (pitch / 12) - 35;
  out.sharp = kSharp[static_cast<std::size_t>(pitch % 12)];
  // A beat is 960 ticks. The limits lie between the nominal lengths, so slightly short or long
  // notes keep their shape: 240 ticks get two flags, 480 one, 960 a filled head with a plain stem,
  // 1920 a hollow head with a stem, and 3840 a hollow head alone.
  const float beats = static_cast<float>(n.length) / 960.0f;
  out.hollow = beats >= 1.75f;
  if (beats < 3.5f) {
    const int d = out.step;
    // Steps 6 and -6 are the middle lines of the two staves. A note below its own staff's middle
    // line has its stem up, one on or above it down, so step 0 points up and step -1 down.
    out.stem = (d >= 0 ? d < 6 : d < -6) ? 1 : -1;
    out.flags = beats <= 0.3f ? 2 : beats <= 0.6f ? 1 : 0;
  }
  // The outermost staff lines are at steps 10 and -10, so 11 and -11 still need no ledger line.
  // Odd steps sit beyond a line and round toward the staff: 13 ends at 12, and -13 starts at -12.
  if (out.step >= 12) {
    out.ledger_first = 12;
    out.ledger_last = out.step - (out.step % 2);
  } else if (out.step <= -12) {
    out.ledger_first = out.step % 2 == 0 ? out.step : out.step + 1;
    out.ledger_last = -12;
  } else if (out.step == 0) {
    out.ledger_first = out.ledger_last = 0;
  }
  return out;
}

ScoreView score_view(const session::Session& s) {
  ScoreView v;
  const auto target = midi_windows::target(s);
  if (!target) return v;
  v.body = ScoreView::Body::Empty;
  const auto* seq = target->notes;
  // Notes are set only once the clip was found, so the clip can be read below this point.
  if (!seq) return v;
  v.body = ScoreView::Body::Staff;
  v.heading = fmt::format("{} — {}", target->track->name, target->clip->name);
  const std::int64_t start = s.tempo.samples_to_ticks(target->clip->start, s.sample_rate.hz);
  v.span = midi_editor::clip_span_ticks(s, *target->clip);
  // Here u counts from the clip's start and `at` from the session's, which the tempo map needs.
  // The end is inclusive: bars of 3840 ticks in a span of 7680 give lines at 0, 3840 and 7680.
  for (std::int64_t u = 0; u <= v.span && v.bars.size() < kMaxBarLines;) {
    const std::int64_t at = num::sat_add(start, u);
    v.bars.push_back({u, s.tempo.bar_beat_at_tick(at).bar});
    const std::int64_t next = num::sat_add(u, s.tempo.meter_at(at).ticks_per_bar());
    // When the addition no longer moves u, the loop would otherwise repeat the same line until the
    // cap.
    if (next == u) break;
    u = next;
  }
  v.notes.reserve(seq->notes.size());
  for (const auto& n : seq->notes) v.notes.push_back(score_note(n));
  return v;
}

namespace {

// The staff area: paper, the two staves, both clefs, the bar lines and the notes.
void draw_staff(gui::Ui& ui, const ScoreView& v, float width) {
  const gui::Rect area = ui.allocate_space({width, kStaffHeight});
  const auto p = ui.painter();
  const float x0 = area.min.x;
  const float x1 = area.max.x;
  const float m = area.min.y + kStaffHeight / 2;
  const gui::Stroke line{1, kInk};
  p.rect_filled(area, gui::Rounding::same(4), kPaper);
  // The lines are 12 points apart, two staff steps, and fall on steps 2 to 10 and -2 to -10. The
  // middle, step 0, gets no line; middle C brings its own ledger line.
  for (int i = 1; i <= 5; ++i)
    for (const float y : {m - 12.0f * static_cast<float>(i), m + 12.0f * static_cast<float>(i)})
      p.line_segment({x0 + 10, y}, {x1 - 10, y}, line);
  // The treble clef: its ink (not the glyph's box, which sits well away from it) centred on
  // the staff's middle line.
  {
    const std::string_view clef = "\U0001D11E";
    const gui::FontId asked{36, gui::FontFamily::Proportional, {}};
    const Vec2 centre{x0 + 22, m - 36};
    // Without ink bounds the glyph's layout box is centred instead, at the size asked for.
    if (const auto ink = ui.ctx().text_ink(clef, asked)) {
      const GlyphPlacement at = centre_ink(*ink, asked.size, centre, kClefInk);
      p.text(at.origin, {}, clef, {at.size, gui::FontFamily::Proportional, {}}, kInk);
    } else {
      p.text(centre, {gui::Align::Center, gui::Align::Center}, clef, asked, kInk);
    }
  }
  // The bass clef: a curl around the F line, its head and the two dots.
  {
    const Vec2 c{x0 + 18, m + 24};
    std::array<Vec2, 21> curl{};
    // The angle runs from -2.6 to 1.2 radians while the radius grows from 7 to 14 points, which
    // opens the curl into a spiral.
    for (int i = 0; i <= 20; ++i) {
      const float r = 7.0f + 0.35f * static_cast<float>(i);
      const float a = -2.6f + 0.19f * static_cast<float>(i);
      curl[static_cast<std::size_t>(i)] = {c.x + 2 + 0.9f * r * std::cos(a), c.y + 4 + r * std::sin(a)};
    }
    p.line(curl, {2.2f, kInk});
    p.circle({x0 + 14, m + 24}, 3, kInk, {});
    p.circle({x0 + 32, m + 18}, 1.8f, kInk, {});
    p.circle({x0 + 32, m + 30}, 1.8f, kInk, {});
  }
  p.line_segment({x0 + 10, m - 60}, {x0 + 10, m + 60}, {2, kInk});

  // Only what lies in the visible part is painted.
  const gui::Rect seen = p.clip_rect();
  // The margin keeps marks whose anchor is just outside the view: a sharp is centred 12 points
  // left of its note, and flags reach 12.5 points right.
  const auto visible = [&](float x) { return x >= seen.min.x - 40 && x <= seen.max.x + 40; };
  const gui::FontId number_font{9, gui::FontFamily::Proportional, {}};
  for (const auto& bar : v.bars) {
    const float x = x0 + tick_x(bar.tick);
    if (!visible(x)) continue;
    // The line stands 8 points before its tick, clear of a head there, which reaches only 5 points
    // to each side.
    p.line_segment({x - 8, m - 60}, {x - 8, m + 60}, line);
    p.text({x - 6, m - 72}, {gui::Align::Min, gui::Align::Max}, fmt::format("{}", bar.number), number_font, kBarNumber);
  }
  const gui::FontId sharp_font{12, gui::FontFamily::Proportional, {}};
  for (const auto& n : v.notes) {
    const float x = x0 + tick_x(n.tick);
    if (!visible(x)) continue;
    const float y = m - kStaffStep * static_cast<float>(n.step);
    for (int k = n.ledger_first; k <= n.ledger_last; k += 2) {
      const float ly = m - kStaffStep * static_cast<float>(k);
      p.line_segment({x - 7, ly}, {x + 7, ly}, line);
    }
    if (n.hollow)
      p.ellipse({x, y}, {5, 3.75f}, Color32::transparent(), {1.6f, kInk});
    else
      p.ellipse({x, y}, {5, 3.75f}, kInk, {});
    if (n.sharp) p.text({x - 12, y}, {gui::Align::Center, gui::Align::Center}, "♯", sharp_font, kInk);
    if (n.stem == 0) continue;
    const float dir = static_cast<float>(n.stem);  // up: toward smaller y
    // Up stems rise from the head's right side and down stems hang from its left. With y = 100 the
    // far end is at 74 for an up stem and 126 for a down stem.
    const float sx = x + 4.5f * dir;
    const float far = y - 26 * dir;
    p.line_segment({sx, y}, {sx, far}, {1.2f, kInk});
    // Each flag starts 6 points nearer the head than the one before and slopes back toward it,
    // whichever way the stem points.
    for (int k = 0; k < n.flags; ++k) {
      const float from = far + 6.0f * static_cast<float>(k) * dir;
      p.line_segment({sx, from}, {sx + 8, from + 10 * dir}, {1.6f, kInk});
    }
  }
}

}  // namespace

void show(SoundApp& app, gui::Context& ctx) {
  // The window gets a local copy to clear when it is closed; the last line writes it back to the
  // UI state.
  bool open = app.state.show_score;
  if (!open) return;
  ctx.window_with("Score Editor", &open, gui::WindowLook{.default_size = gui::Vec2{900, 340}}, [&](gui::Ui& ui) {
    const ScoreView v = score_view(app.engine.session());
    if (v.body == ScoreView::Body::NoTarget) {
      ui.label("Select a MIDI clip or MIDI track.");
      return;
    }
    if (v.body == ScoreView::Body::Empty) return;
    ui.text(v.heading, {13, gui::FontFamily::Named, "bold"});
    // The 120 points cover the 70 before tick 0 and leave 50 after the clip's end. A short clip
    // still fills the window.
    const float width = std::max(ui.available_size().x, static_cast<float>(v.span) * kPointsPerTick + 120);
    // The region is taller than the staff by the scroll bar and a small gap, so the bar does not
    // cover the drawing.
    const float bar = ui.ctx().style().spacing.scroll_bar_width + 4;
    const gui::Rect region = ui.allocate_space({ui.available_size().x, kStaffHeight + bar});
    ui.place(region, [&](gui::Ui& inside) {
      inside.scroll_horizontal(gui::Id::make("score_scroll"), width,
                               [&](gui::Ui& content) { draw_staff(content, v, width); });
    });
    ui.label("Notation view of the MIDI clip; edit notes in the MIDI Editor or Event List.");
  });
  app.state.show_score = open;
}

}  // namespace zadoziv::score_editor
