/*
 * Lays out one frame of level controls in two versions, both fed by the same Strips state, which
 * holds the control values and computes the meter levels. Strip i sits in column i / 10 at row i %
 * 10 in either version. The meters depend on phase, which nothing here advances, so they stand
 * still unless the caller changes it between frames. Each column and each panner is a child area
 * with its own id, which lets the keys and labels inside repeat from one area to the next.
 */
#pragma once
// A mix window's worth of level controls for the benchmarks: 500 strips (a pan knob, a
// fader, a stereo meter with its scale) in 50 columns of 10, and a row of 50 surround
// panners; and the same count of the facade's plain widgets in the same columns (a
// slider per knob, fader and panner, a progress bar per meter bar). Both lay out one
// child area per column, so that they differ only in the widgets.

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "gui/context.hpp"
#include "ui/look/meters.hpp"
#include "ui/look/panners.hpp"

namespace zadoziv::bench {

inline constexpr int kColumns = 50, kRows = 10, kPanners = 50;
inline constexpr float kStripW = 38, kStripH = 96, kPannerSide = 36;
// The columns end at x 8 + 38 * 50 = 1908 and y 8 + 96 * 10 = 968; the panner row spans y 976 to
// 1032. Everything therefore fits in view, which a larger count or size could break.
inline constexpr gui::Vec2 kScreen{1920, 1050};

struct Strips {
  std::array<float, kColumns * kRows> gain{}, pan{};
  std::array<float, kPanners> x{}, y{}, divergence{};
  float phase = 0;  // moves the meters
  bool silent = false;
  // Labels are formatted once per Strips, not in every frame. Row r has its knob label at 2r and
  // its fader label at 2r + 1, so row 3 uses entries 6 and 7.
  std::vector<std::string> ids = [] {
    std::vector<std::string> v;
    for (int i = 0; i < kRows; ++i) {
      v.push_back(fmt::format("##k{}", i));
      v.push_back(fmt::format("##f{}", i));
    }
    return v;
  }();
  // Returns a linear amplitude swinging between -78 and -2 dB. Strip 0, channel 0 at phase 0 gives
  // -40 dB, so 0.01. The channel shifts the sine by one radian, so left and right differ.
  float level(int strip, int channel) const {
    if (silent) return 0;
    return std::pow(10.0f, (-40 + 38 * std::sin(phase + 0.37f * static_cast<float>(strip) + channel)) / 20);
  }
};

inline void level_strips(gui::Ui& ui, Strips& s) {
  for (int c = 0; c < kColumns; ++c) {
    const float x0 = 8 + kStripW * static_cast<float>(c);
    ui.child(ui.id().with("col", static_cast<std::uint64_t>(c)), {{x0, 8}, {x0 + kStripW, 8 + kStripH * kRows}},
             [&](gui::Ui& col) {
               for (int r = 0; r < kRows; ++r) {
                 const int i = c * kRows + r;
                 // The layout places the knob, and its top anchors the explicit rectangles below:
                 // 16 points of knob and a gap of 2 put the fader at y0 + 18.
                 const float y0 = widgets::pan_knob(col, s.pan[static_cast<std::size_t>(i)], "Pan", 16).rect.min.y;
                 const gui::Rect fader{{x0, y0 + 18}, {x0 + 18, y0 + 88}};
                 if (auto v = widgets::fader(col, fader, col.id().with("fader", static_cast<std::uint64_t>(r)),
                                             s.gain[static_cast<std::size_t>(i)]))
                   s.gain[static_cast<std::size_t>(i)] = *v;
                 // Nine points wide: a 4 point bar, a gap of 1 and another 4 point bar.
                 const gui::Rect meters{{x0 + 28, y0 + 18}, {x0 + 37, y0 + 88}};
                 widgets::meter_scale(col.painter(), meters, x0 + 27);
                 const float l = s.level(i, 0), rr = s.level(i, 1);
                 widgets::meter(col, {meters.min, {x0 + 32, meters.max.y}}, false, l, l);
                 widgets::meter(col, {{x0 + 33, meters.min.y}, meters.max}, false, rr, rr);
                 // Fills the strip up to its full 96 points: the knob's 16, this space and one
                 // item spacing after each of the two.
                 col.allocate_space({kStripW, kStripH - 16 - 2 * col.ctx().style().spacing.item_spacing.y});
               }
             });
  }
  const float y0 = 16 + kStripH * kRows;
  ui.child(ui.id().with("panners"), {{8, y0}, {8 + (kPannerSide + 2) * kPanners, y0 + kPannerSide + 20}}, [&](gui::Ui& row) {
    static const std::vector<widgets::PannerSpeaker> speakers = {
        {"L", -1, 1, false}, {"C", 0, 1, false}, {"R", 1, 1, false}, {"Ls", -1, -1, false}, {"Rs", 1, -1, false}};
    for (int p = 0; p < kPanners; ++p) {
      const auto k = static_cast<std::size_t>(p);
      const float x = 8 + (kPannerSide + 2) * static_cast<float>(p);
      row.child(row.id().with("p", k), {{x, y0}, {x + kPannerSide, y0 + kPannerSide + 20}}, [&](gui::Ui& one) {
        const widgets::SurroundEdit e =
            widgets::surround_panner(one, speakers, false, kPannerSide, s.x[k], s.y[k], s.divergence[k], 0);
        // The comma keeps both assignments under the one condition.
        if (e.kind == widgets::SurroundEdit::Kind::Position) s.x[k] = e.a, s.y[k] = e.b;
        if (e.kind == widgets::SurroundEdit::Kind::Divergence) s.divergence[k] = e.a;
      });
    }
  });
}

inline void plain_strips(gui::Ui& ui, Strips& s) {
  for (int c = 0; c < kColumns; ++c) {
    const float x0 = 8 + kStripW * static_cast<float>(c);
    ui.child(ui.id().with("col", static_cast<std::uint64_t>(c)), {{x0, 8}, {x0 + kStripW, 8 + kStripH * kRows}},
             [&](gui::Ui& col) {
               for (int r = 0; r < kRows; ++r) {
                 const int i = c * kRows + r;
                 col.slider(s.pan[static_cast<std::size_t>(i)], -1, 1, s.ids[static_cast<std::size_t>(2 * r)]);
                 col.slider(s.gain[static_cast<std::size_t>(i)], -144, 12, s.ids[static_cast<std::size_t>(2 * r + 1)]);
                 col.progress_bar(widgets::meter_fraction(widgets::level_db(s.level(i, 0))));
                 col.progress_bar(widgets::meter_fraction(widgets::level_db(s.level(i, 1))));
               }
             });
  }
  const float y0 = 16 + kStripH * kRows;
  ui.child(ui.id().with("panners"), {{8, y0}, {8 + (kPannerSide + 2) * kPanners, y0 + kPannerSide + 20}}, [&](gui::Ui& row) {
    for (int p = 0; p < kPanners; ++p) {
      const auto k = static_cast<std::size_t>(p);
      const float x = 8 + (kPannerSide + 2) * static_cast<float>(p);
      row.child(row.id().with("p", k), {{x, y0}, {x + kPannerSide, y0 + kPannerSide + 20}},
                [&](gui::Ui& one) { one.slider(s.x[k], -1, 1, "##x"); });
    }
  });
}

}  // namespace zadoziv::bench
