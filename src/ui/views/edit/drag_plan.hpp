#pragma once
// What a clip drag needs every frame, built once per change of its inputs: where each
// moved track's clips go, the shuffle groups with their landing places, the moved spans
// and the clip under the grab (`DragPlan`, insertion.hpp); where each span lands in the
// preview; the order clips are spotted in at release; and panning the timeline by points
// without losing fractions of a sample.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "model/edit_state.hpp"
#include "model/ids.hpp"
#include "ui/views/edit/insertion.hpp"

namespace zadoziv::gui {
class Context;
}
namespace zadoziv::ui {
class View;
}

namespace zadoziv::edit_window {

// Everything a plan depends on.
struct DragPlanKey {
  std::uint64_t revision = 0;
  session::EditMode mode = session::EditMode::Slip;
  std::vector<ids::ClipId> clips;
  ids::TrackId from, to;
  std::int64_t grab = 0;
  bool operator==(const DragPlanKey&) const = default;
};

std::shared_ptr<const DragPlan> build_drag_plan(const session::Session& s, const DragPlanKey& key);

// One plan kept while its key stays; `builds` counts the plans built.
struct DragPlanCache {
  std::optional<DragPlanKey> key;
  std::shared_ptr<const DragPlan> plan;
  std::uint64_t builds = 0;
  std::shared_ptr<const DragPlan> get(const session::Session& s, const DragPlanKey& key);
};
// The plan through the cache kept in the toolkit's memory under "clip_drag_plan".
std::shared_ptr<const DragPlan> drag_plan(gui::Context& ctx, const session::Session& s, const DragPlanKey& key);

// Where a moved span lands in the preview: its destination track and new start.
struct Landing {
  ids::TrackId track;
  std::int64_t start = 0;
  bool operator==(const Landing&) const = default;
};
Landing landing(const DragPlan& plan, const DragSpan& span, std::int64_t delta);

// The clips sorted stably with those on `from` (its active playlist) first.
std::vector<ids::ClipId> grabbed_first(const session::Session& s, std::span<const ids::ClipId> clips,
                                       ids::TrackId from);

// Panning by a distance in points: the new left-edge sample (none when it stays) and the
// fraction of a sample kept for the next pan.
struct PanStep {
  std::optional<std::int64_t> scroll;
  double remainder = 0;
};
PanStep pan_step(double spp, std::int64_t scroll, double remainder, double distance);
// Pans the timeline ("view.scroll" on the engine) keeping the remainder in the layout.
void pan(ui::View& view, double distance);

}  // namespace zadoziv::edit_window
