// A clip's fades as the edit window draws them.

#include "ui/views/edit/fades.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "ui/gesture.hpp"

namespace zadoziv::edit_window {

namespace {

// Turns a clip's fades into what the edit window needs to draw and bend them, keeping no state
// between calls. fade_point_count supplies an n for fade_curve_points, which samples the fade's
// shape into screen points, while the handle functions place the handle on that same curve and
// decide whether it is shown and lit. During a drag, dragged_fades works on copies of the clip's
// fades and leaves the clip itself untouched.
float midpoint_gain(const clip::Fade& fade) { return clip::shape_gain(fade.shape, fade.curvature, 1, 2); }

}  // namespace

void fade_curve_points(int n, float x0, float x1, gui::Rect r, const clip::Fade& fade, bool fade_in,
                       std::vector<gui::Vec2>& out) {
  out.clear();
  // At least one step, because t divides by n; n = 0 still yields the two end points.
  n = std::max(n, 1);
  out.reserve(static_cast<std::size_t>(n) + 1);
  for (int i = 0; i <= n; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(n);
    // u = t for a fade-in and 1 - t for a fade-out, as a fraction of n.
    const float g = clip::shape_gain(fade.shape, fade.curvature, fade_in ? i : n - i, n);
    // Screen y grows downwards, so gain 1 lands on r.min.y and gain 0 on r.max.y.
    out.push_back({x0 + t * (x1 - x0), r.max.y - g * (r.max.y - r.min.y)});
  }
}

std::vector<gui::Vec2> fade_curve_points(int n, float x0, float x1, gui::Rect r, const clip::Fade& fade,
                                         bool fade_in) {
  std::vector<gui::Vec2> out;
  fade_curve_points(n, x0, x1, r, fade, fade_in, out);
  return out;
}

int fade_point_count(float x0, float x1, float content_h, float pixels_per_point) {
  // The finite test comes first because std::clamp passes a NaN straight through.
  const float k = std::isfinite(pixels_per_point) ? std::clamp(pixels_per_point, 0.5f, 4.0f) : 1.0f;
  const float w = std::max(std::fabs(x1 - x0), std::fabs(content_h)) * k;
  // Clamping before the cast keeps the value within int's range; an infinite or NaN extent falls
  // back to 64.
  int n = std::isfinite(w) ? static_cast<int>(std::ceil(std::clamp(w, 64.0f, 4096.0f))) : 64;
  // An even n puts a point exactly at t = 0.5, where the handle sits: an extent of 100.2 gives
  // 101, then 102. The upper limit 4096 is even, so this never passes it.
  if (n % 2 != 0) ++n;
  return n;
}

gui::Vec2 fade_handle_position(float x0, float x1, float content_top, float bottom, const clip::Fade& fade) {
  const float hc = bottom - content_top;
  const float margin = std::min(std::max(hc, 0.0f), 8.0f) / 2.0f;
  const float gm = midpoint_gain(fade);
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires. With content from 100 to 120 the margin is 4: gain 0.5 gives y = 110, gain 1 gives
  // 100 and is held at 104.
  const float y = std::clamp(bottom - gm * hc, content_top + margin, std::max(content_top + margin, bottom - margin));
  return {(x0 + x1) / 2.0f, y};
}

bool fade_handle_shown(const HandleRule& r) {
  return !r.automation_view && r.smart_tool && r.x1 - r.x0 >= 32.0f && r.visible_content.min.x <= r.handle.x &&
         r.handle.x <= r.visible_content.max.x && r.visible_content.min.y <= r.handle.y &&
         r.handle.y <= r.visible_content.max.y;
}

bool fade_handle_active(gui::Vec2 handle, std::optional<gui::Vec2> hover, bool own_curve_drag) {
  if (own_curve_drag) return true;
  return hover && std::fabs(hover->x - handle.x) <= 8.0f && std::fabs(hover->y - handle.y) <= 8.0f;
}

std::optional<Fades> dragged_fades(const clip::Clip& clip, const Gesture* gesture, bool automation_view) {
  if (!gesture || automation_view) return std::nullopt;
  if (const auto* g = gesture->get<Gesture::FadeLength>(); g && g->clip == clip.id) {
    // An empty clip would make the lower clamp bound below exceed the upper one.
    if (clip.length <= 0) return std::nullopt;
    Fades f{clip.fade_in, clip.fade_out};
    const std::int64_t e = num::sat_add(clip.start, clip.length);
    clip::Fade& d = g->fade_in ? f.in : f.out;
    // Read before len is overwritten, since afterwards a new fade can't be told from an existing
    // one.
    const bool fresh = d.len <= 0;
    // Either fade keeps at least one sample and at most the whole clip. For a clip at 1000 of
    // length 500, a boundary at 1200 means a fade-in of 200 or a fade-out of 300.
    d.len = g->fade_in ? std::clamp(g->boundary, num::sat_add(clip.start, 1), e) - clip.start
                       : e - std::clamp(g->boundary, clip.start, num::sat_sub(e, 1));
    // Only a fade that had no length gets the default shape; an existing one keeps its shape and
    // curvature while resized.
    if (fresh) {
      d.shape = clip::FadeShape::SCurve;
      d.curvature = 0;
    }
    return f;
  }
  if (const auto* g = gesture->get<Gesture::FadeCurve>(); g && g->clip == clip.id) {
    Fades f{clip.fade_in, clip.fade_out};
    (g->fade_in ? f.in : f.out).curvature = g->curvature;
    return f;
  }
  return std::nullopt;
}

}  // namespace zadoziv::edit_window
