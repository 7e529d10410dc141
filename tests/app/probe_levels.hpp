#pragma once
// The probe window's level and pan controls: faders (a wide one with labels, a narrow
// one, and two 40 and 20 points tall), meters fed by a fixed ramp of levels and a stereo
// pair following the wide fader, a row of eight meters, the dB scale, a groove, two pan
// knobs and four surround panners (88 points with names and an elevation row, 60, 12
// and 10). The values live here; the status line reports them all.

#include <string>

#include "gui/types.hpp"

namespace zadoziv::gui {
class Ui;
}

namespace zadoziv::probe {

struct LevelsProbe {
  float fader = 0, narrow = -10, short40 = -10, short20 = -10;
  float knob = 0, knob_big = 0.5f;
  float x = 0, y = 1, divergence = 0.2f, z = 0;  // the 88-point panner
  float x60 = 0, y60 = 0, divergence60 = 0;
  float x12 = 0, y12 = 0, x10 = 0, y10 = 0;
  bool silent = false;  // every meter at silence
  // Where the knobs and panners were laid out (top-left corners), for the clients.
  gui::Vec2 at_knob, at_knob_big, at_panner, at_panner60, at_panner12, at_panner10;
  // The values, then " | at " and the places.
  std::string status() const;
};

void draw_levels(gui::Ui& ui, LevelsProbe& p);

}  // namespace zadoziv::probe
