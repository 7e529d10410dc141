/*
 * Draws level and pan controls whose values live in a LevelsProbe owned by the caller. Each frame
 * passes the current values to the widgets and writes back what they report as edited, while the
 * meters are fed from the wide fader or from a fixed ramp. The layout position of each knob and
 * panner is noted just before it is drawn, so status gives useful places only after draw_levels
 * has run.
 */
#include "probe_levels.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <vector>

#include "gui/context.hpp"
#include "ui/look/meters.hpp"
#include "ui/look/panners.hpp"

namespace zadoziv::probe {

namespace {

using gui::Rect;
using Kind = widgets::SurroundEdit::Kind;

// Decibels to linear amplitude: 0 gives 1, -20 gives 0.1 and 3 gives about 1.41. No finite input
// gives exactly 0, which is why silence is passed as a literal 0.
float level_of(float db) { return std::pow(10.0f, db / 20); }

// Stores the one value an edit carries and leaves the others alone; an edit of no listed kind
// changes nothing. A null z drops elevation edits, for panners without that row.
void keep(const widgets::SurroundEdit& e, float& x, float& y, float& divergence, float* z) {
  if (e.kind == Kind::Position) x = e.a, y = e.b;
  if (e.kind == Kind::Divergence) divergence = e.a;
  if (e.kind == Kind::Elevation && z) *z = e.a;
}

}  // namespace

std::string LevelsProbe::status() const {
  return fmt::format("fader {} narrow {} short40 {} short20 {} knob {} knob_big {} panner {},{} div {} z {} panner60 {},{} "
                     "div60 {} panner12 {},{} panner10 {},{}",
                     fader, narrow, short40, short20, knob, knob_big, x, y, divergence, z, x60, y60, divergence60, x12,
                     y12, x10, y10) +
         fmt::format(" | at knob {},{} knob_big {},{} panner {},{} panner60 {},{} panner12 {},{} panner10 {},{}",
                     at_knob.x, at_knob.y, at_knob_big.x, at_knob_big.y, at_panner.x, at_panner.y, at_panner60.x,
                     at_panner60.y, at_panner12.x, at_panner12.y, at_panner10.x, at_panner10.y);
}

void draw_levels(gui::Ui& ui, LevelsProbe& p) {
  // The knobs and panners lay themselves out down the left edge (the panel's own flow,
  // whose clip leaves room for the panner's outline around its square); the rest sits
  // at fixed places to the right.
  p.at_knob = ui.cursor();
  widgets::pan_knob(ui, p.knob, "Pan (drag; double-click centres)", 32);
  p.at_knob_big = ui.cursor();
  widgets::pan_knob(ui, p.knob_big, "Send pan (drag; double-click centres)", 48);
  // Built once and shared by all four panners. Coordinates run from -1 to 1 with y = 1 at the L,
  // C, R row. Ltf and Rtf sit on the same spots as L and R and differ by the last flag.
  static const std::vector<widgets::PannerSpeaker> speakers = {
      {"L", -1, 1, false},      {"C", 0, 1, false},        {"R", 1, 1, false},       {"Ls", -1, -0.35f, false},
      {"Rs", 1, -0.35f, false}, {"Lrs", -0.6f, -1, false}, {"Rrs", 0.6f, -1, false}, {"Ltf", -1, 1, true},
      {"Rtf", 1, 1, true}};
  p.at_panner = ui.cursor();
  keep(widgets::surround_panner(ui, speakers, true, 88, p.x, p.y, p.divergence, p.z), p.x, p.y, p.divergence, &p.z);
  p.at_panner60 = ui.cursor();
  keep(widgets::surround_panner(ui, speakers, false, 60, p.x60, p.y60, p.divergence60, 0), p.x60, p.y60, p.divergence60,
       nullptr);
  // The two smallest panners have no stored divergence, so an edit of it lands here and is lost.
  float unused = 0;
  p.at_panner12 = ui.cursor();
  keep(widgets::surround_panner(ui, speakers, false, 12, p.x12, p.y12, 0, 0), p.x12, p.y12, unused, nullptr);
  p.at_panner10 = ui.cursor();
  keep(widgets::surround_panner(ui, speakers, false, 10, p.x10, p.y10, 0, 0), p.x10, p.y10, unused, nullptr);

  // The gain changes only when the widget returns a value. The name seeds the widget's id, so the
  // four names must differ.
  const auto fader = [&](Rect r, const char* name, float& gain) {
    if (auto v = widgets::fader(ui, r, ui.id().with(name), gain)) gain = *v;
  };
  fader({{130, 40}, {190, 300}}, "fader", p.fader);
  fader({{250, 40}, {286, 300}}, "narrow", p.narrow);
  fader({{300, 40}, {340, 80}}, "short40", p.short40);
  fader({{300, 100}, {340, 120}}, "short20", p.short20);

  // A stereo pair beside the wide fader, its scale between them and the fader.
  const float follow = p.silent ? 0 : level_of(p.fader);
  widgets::meter_scale(ui.painter(), {{212, 55}, {234, 281}}, 211);
  widgets::meter(ui, {{212, 55}, {222, 281}}, false, follow, follow);
  widgets::meter(ui, {{224, 55}, {234, 281}}, !p.silent && p.fader > 0, follow, follow);

  // The ramp: silence to over full scale, peaks a little above.
  constexpr std::array<float, 8> ramp = {-90, -60, -40, -20, -10, -3, 0, 3};
  std::array<float, 8> levels{};
  for (std::size_t i = 0; i < ramp.size(); ++i) {
    levels[i] = p.silent ? 0 : level_of(ramp[i]);
    const float x = 360 + 16 * static_cast<float>(i);
    // The peak sits 2 dB above the level, so the 0 dB bar has a peak of about 1.26. Only the last
    // entry, 3 dB, is above zero and raises the flag.
    const float peak = p.silent ? 0 : level_of(ramp[i] + 2);
    widgets::meter(ui, {{x, 40}, {x + 12, 300}}, !p.silent && ramp[i] > 0, levels[i], peak);
  }
  // One label for each of the eight ramp levels, in the same order; the levels are filled by the
  // loop above, so this meter has to follow it.
  static const std::vector<std::string> labels = {"L", "R", "C", "LFE", "Ls", "Rs", "Lrs", "Rrs"};
  widgets::multi_meter(ui, {{500, 40}, {560, 300}}, levels, labels, !p.silent);
  widgets::groove(ui.painter(), 40, 300, gui::Color32::rgb(96, 98, 104), 580.5f);
}

}  // namespace zadoziv::probe
