// Tab strip fitting and the tab widget.

#include "surface/tabs.hpp"

#include <algorithm>
#include <cmath>

#include "surface/usable.hpp"

namespace zadoziv::tabs {

namespace {

// Fits a row of tabs into a limited width and draws a single tab. fit tries the natural widths
// first, then squeezing the whole row, and hides tabs only when their minimums do not fit; squeeze
// then shares the room among those kept. Tab widths are read through sanitise, so the sums stay
// finite. show_at takes no part in the fitting: its caller gives it the rectangle, and it
// registers the widget before painting.
constexpr float kMaxWidth = 1'000'000.0f;

float sanitise(float w) { return std::isfinite(w) ? std::clamp(w, 0.0f, kMaxWidth) : 0.0f; }

float width_at(std::span<const float> widths, std::size_t i) { return i < widths.size() ? sanitise(widths[i]) : 0.0f; }

}  // namespace

std::vector<std::pair<std::size_t, float>> squeeze(std::span<const float> widths, std::span<const std::size_t> indices,
                                                   float available, float min_width) {
  const float m = sanitise(min_width);
  float hi = m;
  double total = 0;
  for (const std::size_t i : indices) {
    hi = std::max(hi, width_at(widths, i));
    total += width_at(widths, i);
  }
  // The lower bound is the smaller of w and m, so a narrow tab is never widened: with m 40 and cap
  // 60, widths 100 and 30 become 60 and 30.
  auto cut = [&](float w, float cap) { return std::min(w, std::max(std::min(w, m), cap)); };
  float cap = hi;
  if (total > available) {
    float lo = m;
    // Halves the range of caps, keeping in lo the last one seen to fit. Widths 100, 60 and 30 in
    // 150 with minimum 20 converge on a cap of 60.
    for (int k = 0; k < 32; ++k) {
      const float c = lo + (hi - lo) / 2;
      double sum = 0;
      for (const std::size_t i : indices) sum += cut(width_at(widths, i), c);
      if (sum <= available) lo = c;
      else hi = c;
    }
    cap = lo;
  }
  std::vector<std::pair<std::size_t, float>> out;
  out.reserve(indices.size());
  // Holds the sum to `available` when the minimums alone are too wide: two tabs of 30 with minimum
  // 30 in 50 get 30 and 20.
  float budget = std::max(available, 0.0f);
  for (const std::size_t i : indices) {
    const float got = std::min(cut(width_at(widths, i), cap), budget);
    out.emplace_back(i, got);
    budget = std::max(budget - got, 0.0f);
  }
  return out;
}

TabFit fit(std::span<const float> widths, std::size_t active, float available, float min_width, float overflow_width) {
  TabFit out;
  const std::size_t n = widths.size();
  if (n == 0) return out;
  const float w_avail = sanitise(available);
  const float m = sanitise(min_width);
  double total = 0, total_min = 0;
  for (std::size_t i = 0; i < n; ++i) {
    total += width_at(widths, i);
    total_min += std::min(width_at(widths, i), m);
  }
  std::vector<std::size_t> all(n);
  for (std::size_t i = 0; i < n; ++i) all[i] = i;
  if (total <= w_avail) {
    for (std::size_t i = 0; i < n; ++i) out.shown.emplace_back(i, width_at(widths, i));
    return out;
  }
  if (n == 1) {
    out.shown.emplace_back(0, w_avail);
    return out;
  }
  if (total_min <= w_avail) {
    out.shown = squeeze(widths, all, w_avail, m);
    return out;
  }
  out.overflow_width = std::min(sanitise(overflow_width), w_avail);
  const float room = w_avail - out.overflow_width;
  // An active index past the end counts as the last tab.
  const std::size_t first = std::min(active, n - 1);
  std::vector<bool> chosen(n, false);
  chosen[first] = true;
  double running = std::min(width_at(widths, first), m);
  for (std::size_t i = 0; i < n; ++i) {
    if (i == first) continue;
    const double w = std::min(width_at(widths, i), m);
    // A tab that does not fit is passed over, not a stop: in a room of 90 with 50 taken, a 50 is
    // hidden and a later 30 still shown.
    if (running + w <= room) {
      chosen[i] = true;
      running += w;
    }
  }
  std::vector<std::size_t> shown;
  for (std::size_t i = 0; i < n; ++i) (chosen[i] ? shown : out.overflowed).push_back(i);
  out.shown = squeeze(widths, shown, room, m);
  return out;
}

gui::Response Tab::show_at(gui::Ui& ui, gui::Rect rect,
                           const std::function<void(gui::Ui&, const gui::Response&)>& paint) const {
  gui::Context& ctx = ui.ctx();
  const bool usable = docking::surface::usable(rect);
  gui::Response resp =
      usable ? ui.interact(rect.intersect(ui.clip_rect()), id, sense) : ui.interact({}, id, gui::Sense::hover());
  gui::AccessNode node{id, std::string(label)};
  node.selected = active;
  ctx.access_node(std::move(node));
  // Leaving after the access node keeps a tab without a usable rectangle announced.
  if (!usable) return resp;
  if (paint) paint(ui, resp);
  if (resp.has_focus && rect.width() > 4 && rect.height() > 4) {
    const gui::Rect inset = rect.shrink(2);
    gui::Stroke stroke = focus_stroke.value_or(ctx.style().visuals.selection_stroke);
    // At most half the shorter side, so that opposite edges of the outline do not overlap.
    stroke.width = std::min(stroke.width, std::min(inset.width(), inset.height()) / 2);
    if (std::isfinite(stroke.width) && stroke.width > 0) ui.painter().rect_stroke(inset, {}, stroke);
  }
  return resp;
}

}  // namespace zadoziv::tabs
