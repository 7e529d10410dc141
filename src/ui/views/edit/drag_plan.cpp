// The clip drag's plan, its preview landings, the release order and timeline panning.

#include "ui/views/edit/drag_plan.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "base/numeric.hpp"
#include "engine/edit.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/edit_layout.hpp"
#include "ui/window.hpp"

namespace zadoziv::edit_window {

namespace {

// Prepares what a clip drag reads every frame and turns pans into scroll positions. A plan is
// rebuilt only when its key changes; the drag's delta is not in the key but goes to `landing`, so
// moving along the same track reuses the plan. Clips with either lock stay out of the plan's spans
// and its picked clip. Panning carries the rounding error from call to call.
bool locked(const clip::Clip& c) { return c.edit_locked || c.time_locked; }

// The slot nearest to t; a tie goes to the earlier one.
std::int64_t nearest_slot(const std::vector<std::int64_t>& slots, std::int64_t t) {
  // Needs ascending, non-empty slots. For {0, 100, 200}, t = 150 is a tie and gives 100, while 151
  // gives 200; values outside the range give the first or last slot.
  const auto m = static_cast<std::size_t>(std::ranges::lower_bound(slots, t) - slots.begin());
  std::int64_t best = slots[m == 0 ? 0 : m - 1];
  if (m < slots.size()) {
    // 128 bits, because the difference of two far-apart 64-bit positions can overflow.
    const __int128 after = static_cast<__int128>(slots[m]) - t, before = static_cast<__int128>(t) - best;
    if (m == 0 || after < before) best = slots[m];
  }
  return best;
}

}  // namespace

std::shared_ptr<const DragPlan> build_drag_plan(const session::Session& s, const DragPlanKey& key) {
  auto plan = std::make_shared<DragPlan>();
  const std::unordered_set<std::uint64_t> set = [&] {
    std::unordered_set<std::uint64_t> out;
    for (ids::ClipId c : key.clips) out.insert(c.value);
    return out;
  }();
  // An empty but present mapping: the shuffle groups below are still built, and `landing` keeps
  // each span on its own track.
  if (key.to == key.from) plan->destinations.emplace();
  else plan->destinations = edit::destinations(s, key.clips, key.from, key.to);
  if (key.mode == session::EditMode::Shuffle && plan->destinations)
    for (const edit::Group& g : edit::shuffle_groups(s, key.clips, *plan->destinations))
      plan->groups.push_back({g.track, g.start, edit::shuffle_slots(s, g.track, key.clips)});
  for (const auto& t : s.tracks) {
    const track::Playlist* pl = t->active();
    if (!pl) continue;
    for (const clip::Clip& c : pl->clips)
      if (set.contains(c.id.value) && !locked(c)) plan->spans.push_back({t->id, c.start, c.length});
  }
  if (const track::Track* src = s.track(key.from); src && src->active()) {
    // Later clips overwrite `under`, so the last one in playlist order holding the grab wins;
    // without one, the earliest moved clip is taken.
    const clip::Clip* under = nullptr;
    const clip::Clip* earliest = nullptr;
    for (const clip::Clip& c : src->active()->clips) {
      if (!set.contains(c.id.value) || locked(c)) continue;
      if (c.start <= key.grab && key.grab < num::sat_add(c.start, c.length)) under = &c;
      if (!earliest || c.start < earliest->start) earliest = &c;
    }
    if (const clip::Clip* pick = under ? under : earliest) plan->clip = *pick;
  }
  return plan;
}

std::shared_ptr<const DragPlan> DragPlanCache::get(const session::Session& s, const DragPlanKey& k) {
  if (key && *key == k && plan) return plan;
  // Cleared first, so that a build that throws cannot leave a key matching an outdated plan.
  key.reset();
  plan = build_drag_plan(s, k);
  key = k;
  ++builds;
  return plan;
}

std::shared_ptr<const DragPlan> drag_plan(gui::Context& ctx, const session::Session& s, const DragPlanKey& key) {
  return ctx.data_or<DragPlanCache>(gui::Id::make("clip_drag_plan"), {}).get(s, key);
}

// In a shuffle group the whole group snaps to a slot and the span keeps its offset in it. With the
// group at 1000, the span at 1200, delta 480 and slots {0, 1500}, 1480 snaps to 1500 and the span
// lands at 1700.
Landing landing(const DragPlan& plan, const DragSpan& span, std::int64_t delta) {
  ids::TrackId dest = span.track;
  if (plan.destinations)
    for (const auto& [from, to] : *plan.destinations)
      if (from == span.track) {
        dest = to;
        break;
      }
  const auto group = std::ranges::find(plan.groups, dest, &ShuffleGroup::track);
  if (group == plan.groups.end()) return {dest, num::sat_add(span.start, delta)};
  const std::int64_t rel = num::sat_sub(span.start, group->start);
  if (group->slots.empty()) return {dest, rel};
  return {dest, num::sat_add(rel, nearest_slot(group->slots, num::sat_add(group->start, delta)))};
}

std::vector<ids::ClipId> grabbed_first(const session::Session& s, std::span<const ids::ClipId> clips,
                                       ids::TrackId from) {
  std::vector<ids::ClipId> out(clips.begin(), clips.end());
  const track::Track* t = s.track(from);
  const track::Playlist* pl = t ? t->active() : nullptr;
  const auto on_from = [&](ids::ClipId id) {
    return pl && std::ranges::any_of(pl->clips, [&](const clip::Clip& c) { return c.id == id; });
  };
  std::ranges::stable_partition(out, on_from);
  return out;
}

PanStep pan_step(double spp, std::int64_t scroll, double remainder, double distance) {
  double x = distance * spp + static_cast<double>(scroll) + remainder;
  if (std::isnan(x)) return {std::nullopt, remainder};
  // The remainder is taken after this clamp, so distance panned past a limit is dropped and
  // panning back responds at once.
  x = std::clamp(x, 0.0, 1099511627776.0);
  const double c = std::round(x);
  PanStep out;
  out.remainder = x - c;
  const auto ci = static_cast<std::int64_t>(c);
  if (ci != scroll) out.scroll = ci;
  return out;
}

void pan(ui::View& view, double distance) {
  const auto s = view.session();
  EditLayout& layout = view.edit_layout();
  const PanStep step = pan_step(s->edit.zoom.samples_per_px, s->edit.zoom.scroll, layout.pan_remainder, distance);
  // Stored even when the scroll stays, so slow pans add up: at 0.25 samples a point from 100, one
  // point leaves 0.25 over, and the next reaches 100.5 and scrolls to 101.
  layout.pan_remainder = step.remainder;
  if (step.scroll) (void)view.execute("view.scroll", json::Box{{"to", *step.scroll}});
}

}  // namespace zadoziv::edit_window
