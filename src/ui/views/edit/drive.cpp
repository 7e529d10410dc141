// The gesture drive of the edit window.

#include "ui/views/edit/drive.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "gui/context.hpp"
#include "model/automation.hpp"
#include "model/session.hpp"
#include "ui/gesture.hpp"
#include "ui/spot.hpp"
#include "ui/views/edit/automation.hpp"
#include "ui/views/edit/drag_plan.hpp"
#include "ui/views/edit/insertion.hpp"
#include "ui/views/edit/main_rules.hpp"
#include "ui/window.hpp"

namespace zadoziv::edit_window {

namespace {

// Carries an edit window gesture from frame to frame until its release. While a button is held,
// `drive_drag` updates the gesture in the view's slot from the pointer; range selection and
// scrubbing also run their commands as they go. On release it empties the slot and commits what
// the gesture gathered, against the session as it is then. The functions before it do the
// arithmetic on plain values, and the fade boundary serves both phases, so the preview and the
// commit keep to the same limits.
bool grid_mode(session::EditMode m) { return m == session::EditMode::Grid || m == session::EditMode::GridRelative; }

const clip::Clip* find(const session::Session& s, ids::ClipId id) {
  const auto ref = s.find_clip(id);
  return ref ? ref->clip : nullptr;
}

std::optional<std::size_t> row_of(const EditLayout& l, ids::TrackId t) {
  for (std::size_t i = 0; i < l.rows.size(); ++i)
    if (l.rows[i].first == t) return i;
  return std::nullopt;
}

// The offset is rounded before the scroll is added, which keeps large scroll positions exact: x =
// 10 at 2.5 samples a point and scroll 1000 gives 1025.
std::int64_t round_sample(double x, double spp, std::int64_t scroll) {
  return num::sat_add(num::round_i64(x * spp), scroll);
}

std::vector<std::uint64_t> raw_ids(const std::vector<ids::TrackId>& v) {
  std::vector<std::uint64_t> out;
  for (ids::TrackId t : v) out.push_back(t.value);
  return out;
}

}  // namespace

// Keeps the fade between one sample and the whole clip. For a clip from 100 to 200, a fade-in at
// 50 gives 101 and at 250 gives 200; a fade-out at 250 gives 199 and at 50 gives 100.
std::optional<std::int64_t> fade_boundary(const clip::Clip* c, std::int64_t p, bool fade_in) {
  if (!c || c->length <= 0) return std::nullopt;
  const std::int64_t s = c->start, e = num::sat_add(s, c->length);
  // The saturated end can equal the start at the top of the range; `clamp` below would then get a
  // low bound above its high one.
  if (!(s < e)) return std::nullopt;
  if (fade_in) return p <= s ? s + 1 : std::min(p, e);
  return std::clamp(p, s, e - 1);
}

// Turns the boundary into a length from the clip's own edge: on a clip from 100 to 200, a fade-in
// at 130 is 30 long and a fade-out at 180 is 20. An existing fade keeps its shape and curvature; a
// new one starts as an S-curve with curvature 0.
std::optional<FadeCommit> fade_commit(const clip::Clip* c, std::int64_t position, bool fade_in) {
  const auto b = fade_boundary(c, position, fade_in);
  if (!b) return std::nullopt;
  const std::int64_t s = c->start, e = num::sat_add(s, c->length);
  const clip::Fade& f = fade_in ? c->fade_in : c->fade_out;
  const bool has = f.len > 0;
  return FadeCommit{fade_in ? *b - s : e - *b, clip::label(has ? f.shape : clip::FadeShape::SCurve),
                    has ? f.curvature : 0.0f};
}

// The command key inverts the mode: grid modes snap unless it is held, the others only while it is
// held.
bool trim_snaps(bool command, session::EditMode mode) { return command != grid_mode(mode); }

std::optional<std::pair<std::int64_t, float>> automation_point(std::span<const std::pair<std::int64_t, float>> points,
                                                               std::int64_t p, float y, double spp, float row_top,
                                                               float h, float lo, float hi) {
  if (!points.empty()) {
    const double d = std::fabs(static_cast<double>(p) - static_cast<double>(points.back().first));
    // Thins the stroke against its last point only: at 10 samples a point, a position 30 samples
    // away is dropped and one 31 away is kept. Going back over earlier points is therefore
    // possible.
    if (!(d > 3.0 * spp)) return std::nullopt;
  }
  // The value range spans the row less 4 points at the top and bottom. In a row 72 high, a pointer
  // 36 below the top gives (72 - 4 - 36) / 64 = 0.5, halfway from `lo` to `hi`; beyond the margins
  // the value stays at the limit.
  const float f = std::clamp((row_top + h - 4 - y) / (h - 8), 0.0f, 1.0f);
  return std::pair{p, lo + f * (hi - lo)};
}

// Appends in place, so each position is measured against the point added just before it, also
// across frames. Nothing is added when the track is gone, its view is not an automation parameter
// or it has no row.
void extend_stroke(const session::Session& s, const EditLayout& layout, ids::TrackId track,
                   std::vector<std::pair<std::int64_t, float>>& points, std::span<const gui::Vec2> positions) {
  const track::Track* tr = s.track(track);
  const auto param = tr ? automation::AutoParam::parse(tr->view) : std::nullopt;
  const auto row = tr ? row_of(layout, track) : std::nullopt;
  if (!param || !row) return;
  const auto [lo, hi] = lane_range(*tr, *param);
  const float top = layout.rows[*row].second[1];
  const double spp = s.edit.zoom.samples_per_px;
  for (const gui::Vec2 at : positions) {
    const std::int64_t p = std::max<std::int64_t>(0, round_sample(at.x - layout.timeline[0], spp, s.edit.zoom.scroll));
    if (auto pt = automation_point(points, p, at.y, spp, top, tr->height.points(), lo, hi)) points.push_back(*pt);
  }
}

// Gives the samples per point that fit the dragged stretch to the timeline's width, and its left
// sample. Dragging from 300 to 500 on a timeline from 100 to 900, at 100 samples a point and
// scroll 0, covers 20000 to 40000: 20000 / 800 = 25. A drag covering no sample gives none.
std::optional<std::pair<double, std::int64_t>> zoom_rect(float start_x, float x, Box4 t, double spp,
                                                         std::int64_t scroll) {
  const float left = std::min(start_x, x), right = std::max(start_x, x);
  const std::int64_t a = round_sample(left - t[0], spp, scroll), b = round_sample(right - t[0], spp, scroll);
  if (!(b > a)) return std::nullopt;
  const double w = t[2] - t[0];
  return std::pair{std::max(static_cast<double>(b - a) / w, 0.25), a};
}

AutoScroll auto_scroll(gui::Vec2 pt, Box4 t, float dt, float scroll_y, float content_h) {
  const float cx = std::clamp(pt.x, t[0], t[2]), cy = std::clamp(pt.y, t[1], t[3]);
  const float dx = pt.x - cx, dy = pt.y - cy;
  AutoScroll out{0, scroll_y, false};
  if (dx == 0 && dy == 0) return out;
  // The speed is 12 times the distance outside per second: 20 points out for a 1/60 s frame
  // scrolls 4 points. The cap on `dt` keeps one slow frame from scrolling more than 1.2 times that
  // distance.
  const float f = std::min(dt, 0.1f) * 12.0f;
  out.active = true;
  out.by_px = static_cast<double>(dx) * f;
  out.scroll_y = std::clamp(scroll_y + dy * f, 0.0f, max_scroll_y(content_h, t[3] - t[1]));
  return out;
}

void drive_drag(ui::View& view, gui::Context& ctx) {
  std::optional<Gesture>& slot = view.gesture();
  if (!slot || slot->get<Gesture::Fader>()) return;
  const auto snapshot = view.session();
  const session::Session& s = *snapshot;
  EditLayout& layout = view.edit_layout();
  const Box4 t = layout.timeline;
  const double spp = s.edit.zoom.samples_per_px;
  const std::int64_t scroll = s.edit.zoom.scroll;
  const std::optional<gui::Vec2> pointer = ctx.pointer_pos();
  // Any button keeps the gesture going, so it ends only when all three are up.
  const bool held = ctx.pointer_down(gui::PointerButton::Primary) || ctx.pointer_down(gui::PointerButton::Secondary) ||
                    ctx.pointer_down(gui::PointerButton::Middle);
  const bool command = ctx.modifiers().command || ctx.modifiers().mac_cmd;
  const auto sample = [&](float x) { return std::max<std::int64_t>(0, round_sample(x - t[0], spp, scroll)); };
  const auto plan_for = [&](const Gesture::MoveClips& m) {
    return drag_plan(ctx, s, {view.revision(), s.edit.edit_mode, m.clips, m.from_track, m.to_track, m.grab});
  };

  if (held) {
    if (!pointer) return;
    const std::int64_t p = sample(pointer->x);
    // A pointer above or below the timeline is looked up at the nearer edge, so a drag can leave
    // the area and still have a target.
    const float cy = std::clamp(pointer->y, t[1], t[3]);
    const auto target = target_row(layout.rows, cy);
    if (auto* g = slot->get<Gesture::SelectRange>()) {
      const auto anchor = row_of(layout, g->anchor_track);
      if (target && anchor) {
        // Rebuilt from the rows between anchor and target, both included, in display order
        // whichever way the drag goes. Without either row the tracks of the frame before stay.
        g->tracks.clear();
        const std::size_t a = std::min(*anchor, *target), b = std::max(*anchor, *target);
        for (std::size_t i = a; i <= b; ++i) g->tracks.push_back(layout.rows[i].first);
      }
      const bool snaps = grid_mode(s.edit.edit_mode) || s.edit.flag("edit.snap_to_grid");
      const std::int64_t q = snaps ? nearest_grid_line(s, p) : p;
      const std::int64_t start = std::min(g->anchor, q), end = std::max(g->anchor, q);
      // This runs every frame while held; the comparison keeps a resting pointer from repeating
      // the command.
      if (g->tracks != s.edit.selected_tracks || start != s.edit.selection.start || end != s.edit.selection.end) {
        const auto ids = raw_ids(g->tracks);
        (void)view.run("edit.select", json::Box{{"tracks", ids}, {"start", start}, {"end", end}});
      }
    } else if (auto* g = slot->get<Gesture::MoveClips>()) {
      // Set before the plan is asked for, since the destination is part of its key.
      if (target) g->to_track = layout.rows[*target].first;
      const auto plan = plan_for(*g);
      g->delta = move_delta(*plan, s, g->from_track, num::sat_sub(p, g->grab), command);
    } else if (auto* g = slot->get<Gesture::TrimStart>()) {
      g->edge = trim_snaps(command, s.edit.edit_mode) ? nearest_grid_line(s, p) : p;
    } else if (auto* g = slot->get<Gesture::TrimEnd>()) {
      g->edge = trim_snaps(command, s.edit.edit_mode) ? nearest_grid_line(s, p) : p;
    } else if (auto* g = slot->get<Gesture::FadeLength>()) {
      const auto b = fade_boundary(find(s, g->clip), p, g->fade_in);
      // The clip is gone or has no length left: the gesture ends here and nothing is committed.
      if (!b) return slot.reset();
      g->boundary = *b;
    } else if (auto* g = slot->get<Gesture::FadeCurve>()) {
      const clip::Clip* c = find(s, g->clip);
      const clip::Fade* f = c ? (g->fade_in ? &c->fade_in : &c->fade_out) : nullptr;
      // `f` is null only when `c` is, so testing `c` first protects the read of `f->len`.
      if (!c || c->length <= 0 || f->len <= 0) return slot.reset();
      // Moving up raises the gain, as y grows downward: from gain 0.5, 20 points up at scale 40
      // gives 1.0. The floor of 1 avoids dividing by zero.
      g->curvature = f->curvature_for_midpoint_gain(g->start_gain + (g->start_y - pointer->y) / std::max(g->scale, 1.0f));
    } else if (auto* g = slot->get<Gesture::Scrub>()) {
      g->position = p;
      (void)view.execute("transport.locate", json::Box{{"at", p}});
    } else if (auto* g = slot->get<Gesture::DrawAutomation>()) {
      // Every place the pointer passed this frame (the first is where the last one left it).
      const std::span<const gui::Vec2> path = ctx.pointer_path();
      // The check is needed because `subspan(1)` of an empty span is undefined.
      if (!path.empty()) extend_stroke(s, layout, g->track, g->points, path.subspan(1));
    } else if (auto* g = slot->get<Gesture::DrawMidiClip>()) {
      g->current = p;
    }
    if (slot && (slot->get<Gesture::SelectRange>() || slot->get<Gesture::MoveClips>())) {
      const AutoScroll a = auto_scroll(*pointer, t, ctx.predicted_dt(), layout.scroll_y, layout.content_h);
      if (a.active) {
        if (a.by_px != 0) (void)view.execute("view.scroll", json::Box{{"by_px", a.by_px}});
        layout.scroll_y = a.scroll_y;
        // A pointer resting outside the timeline brings no new input, so the next scroll step
        // needs a frame of its own.
        ctx.request_repaint();
      }
    }
    return;
  }

  // Released: the gesture leaves the slot, then its one command.
  const Gesture g = std::move(*slot);
  // Moving from the optional leaves it engaged; without this reset the next frame would take the
  // release branch again.
  slot.reset();
  // Fades use the release position, falling back to the last held value when there is no pointer.
  // Moves and trims commit the delta or edge of the last held frame, which is what the preview
  // showed.
  const std::optional<std::int64_t> p = pointer ? std::optional(sample(pointer->x)) : std::nullopt;
  if (const auto* m = g.get<Gesture::MoveClips>()) {
    const auto sorted = grabbed_first(s, m->clips, m->from_track);
    const auto kind = m->to_track != m->from_track ? spot::SpotKind::SpotClipsToTrack : spot::SpotKind::SpotClips;
    spot_or_run(view, spot::Spot::clips(s, sorted, kind, m->to_track, m->delta));
  } else if (const auto* tr = g.get<Gesture::TrimStart>()) {
    spot_or_run(view, spot::Spot::trim(s, tr->clip, true, tr->edge));
  } else if (const auto* tr = g.get<Gesture::TrimEnd>()) {
    spot_or_run(view, spot::Spot::trim(s, tr->clip, false, tr->edge));
  } else if (const auto* f = g.get<Gesture::FadeLength>()) {
    if (auto c = fade_commit(find(s, f->clip), p.value_or(f->boundary), f->fade_in))
      (void)view.run("edit.fades_create", json::Box{{"clip", f->clip.value},
                                                    {"side", f->fade_in ? "in" : "out"},
                                                    {"length", c->length},
                                                    {"shape", c->shape},
                                                    {"curvature", static_cast<double>(c->curvature)}});
  } else if (const auto* f = g.get<Gesture::FadeCurve>()) {
    const clip::Clip* c = find(s, f->clip);
    if (c && c->length > 0) {
      const clip::Fade& fade = f->fade_in ? c->fade_in : c->fade_out;
      const float curvature =
          pointer ? fade.curvature_for_midpoint_gain(f->start_gain + (f->start_y - pointer->y) / std::max(f->scale, 1.0f))
                  : f->curvature;
      // An unmoved handle sends no command. A NaN curvature fails this comparison too, while an
      // infinite one passes and is sent as 0 below.
      if (fade.len > 0 && std::fabs(curvature - fade.curvature) > 0.000001f) {
        const double cv = std::isfinite(curvature) ? static_cast<double>(curvature) : 0.0;
        (void)view.run("edit.fades_create", json::Box{{"clip", f->clip.value},
                                                      {"side", f->fade_in ? "in" : "out"},
                                                      {"length", fade.len},
                                                      {"shape", clip::label(fade.shape)},
                                                      {"curvature", cv}});
      }
    }
  } else if (const auto* d = g.get<Gesture::DrawAutomation>()) {
    const track::Track* tr = s.track(d->track);
    const auto param = tr ? automation::AutoParam::parse(tr->view) : std::nullopt;
    if (param) {
      // One stroke is one undo step: every point folds into the stroke's merge key.
      const std::string id = automation_id(*param);
      const std::string key = fmt::format("autodraw:{}:{}", d->track.value, id);
      for (const auto& [at, value] : d->points) {
        const auto r = view.execute_merged(key, "automation.set_point",
                                           json::Box{{"track", d->track.value},
                                                     {"param", std::string_view(id)},
                                                     {"at", at},
                                                     {"value", static_cast<double>(value)}});
        // The first refused point ends the stroke, and its error goes to the status.
        if (!r) {
          view.status() = r.error();
          break;
        }
      }
    }
  } else if (const auto* d = g.get<Gesture::DrawMidiClip>()) {
    new_midi_clip(view, s, d->track, d->anchor, d->current);
  } else if (const auto* z = g.get<Gesture::ZoomRect>()) {
    // The rectangle is worked out only now, from the stored start and the release position; with
    // no pointer the zoom stays. The scroll target is an absolute sample, so it still holds after
    // the zoom has changed.
    if (pointer)
      if (auto r = zoom_rect(z->start_x, pointer->x, t, spp, scroll)) {
        (void)view.run("view.zoom_set", json::Box{{"samples_per_px", r->first}});
        (void)view.run("view.scroll", json::Box{{"to", r->second}});
      }
  }
}

}  // namespace zadoziv::edit_window
