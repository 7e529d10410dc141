/*
 * Switches the edit view back and forth with one command, using the optional zoom_toggle of the
 * edit state as the switch. A call takes the stored view out first: if there was one, it goes back
 * into the zoom and the tracks; if not, the present view is recorded before any height or zoom is
 * changed.
 */
#include "commands/zoom_toggle.hpp"

#include "commands/params.hpp"
#include "commands/view.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace zadoziv::cmd::zoom_toggle {

namespace {

constexpr double kDefaultHeightPx = 600.0;
constexpr double kMinPoints = 16.0;
constexpr double kMaxPoints = 65'535.0;

json::Value answer(bool on) {
  json::Value out = json::Value::object();
  out["on"] = on;
  return out;
}

bool selected(const session::EditState& edit, ids::TrackId id) {
  return std::find(edit.selected_tracks.begin(), edit.selected_tracks.end(), id) != edit.selected_tracks.end();
}

}  // namespace

Result toggle(Engine& engine, const json::Value& params) {
  session::Session& s = engine.session_mut();
  std::optional<session::ZoomToggle> stored = std::exchange(s.edit.zoom_toggle, std::nullopt);
  session::ZoomState& zoom = s.edit.zoom;

  if (stored) {
    // The stored numbers may come from a loaded session, so they are clamped to the view's limits
    // again.
    zoom.samples_per_px = std::clamp(stored->samples_per_px, view::kMinSamplesPerPx, view::kMaxSamplesPerPx);
    zoom.scroll = std::clamp<std::int64_t>(stored->scroll, 0, view::kMaxScroll);
    for (auto& track : s.tracks) {
      const auto pair = std::find_if(stored->heights.begin(), stored->heights.end(),
                                     [&](const auto& p) { return p.first == track->id; });
      // Tracks are matched by id: one added since has no pair and keeps its height, and a pair
      // whose track is gone is ignored.
      if (pair != stored->heights.end() && !(track->height == pair->second)) track.mut().height = pair->second;
    }
    return answer(false);
  }

  session::ZoomToggle next{zoom.samples_per_px, zoom.scroll, {}};
  for (const auto& track : s.tracks)
    if (!track->hidden && selected(s.edit, track->id)) next.heights.emplace_back(track->id, track->height);

  const auto h = number_param(params, "height_px");
  const double height = h && std::isfinite(*h) ? *h : kDefaultHeightPx;
  if (!s.tracks.empty()) {
    // With 600 px, 3 tracks get 600 / 3 - 1 = 199 points each, while 60 tracks would get 9 and are
    // raised to 16. The max with 1 avoids a division by zero when no visible track is selected.
    const double share = height / static_cast<double>(std::max<std::size_t>(next.heights.size(), 1)) - 1.0;
    const auto points = static_cast<std::uint16_t>(std::trunc(std::clamp(share, kMinPoints, kMaxPoints)));
    for (auto& track : s.tracks) {
      const bool fitted = std::any_of(next.heights.begin(), next.heights.end(),
                                      [&](const auto& p) { return p.first == track->id; });
      if (fitted) track.mut().height = zadoziv::track::TrackHeight::fit(points);
    }
  }
  s.edit.zoom_toggle = std::move(next);

  const Range sel = s.edit.selection;
  // An empty selection leaves zoom and scroll alone, but the toggle still counts as on.
  if (sel.start < sel.end) {
    zoom.samples_per_px = view::samples_per_px_for(sel.start, sel.end, view::width_param(params));
    zoom.scroll = std::clamp<std::int64_t>(sel.start, 0, view::kMaxScroll);
  }
  return answer(true);
}

}  // namespace zadoziv::cmd::zoom_toggle
