// Pointer work on a lane: hit tests, cursors, presses, clicks, drag starts, the context
// menu and drops.

#include "ui/views/edit/lanes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/numeric.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/dialogs.hpp"
#include "ui/gesture.hpp"
#include "ui/spot.hpp"
#include "ui/ui_state.hpp"
#include "ui/views/edit/automation.hpp"
#include "ui/views/edit/clip_index.hpp"
#include "ui/views/edit/clip_menu.hpp"
#include "ui/views/edit/drive.hpp"
#include "ui/views/edit/gain_overlay.hpp"
#include "ui/views/edit/insertion.hpp"
#include "ui/views/mix/sampler.hpp"
#include "ui/window.hpp"

namespace zadoziv::edit_window {

namespace {

using session::Tool;
using Fade = LaneHit::Fade;

// The end is exclusive, the first sample after the clip, and saturates instead of wrapping for a
// clip near the top of the range.
std::int64_t end_of(const clip::Clip& c) { return num::sat_add(c.start, c.length); }

bool midi_track(const track::Track& t) {
  return t.kind == track::TrackKind::Midi || t.kind == track::TrackKind::Instrument;
}

// The midpoint gain of a fade bent by its curvature.
float bent_gain(const clip::Fade& f) {
  // The curvature multiplies the odds g / (1 - g) by two to the power 4c, which keeps a gain
  // between 0 and 1 inside that range. A midpoint of 0.5 with curvature 0.5 gives k = 4 * 0.5 = 2
  // and 2 / 2.5 = 0.8. A curvature that is not finite counts as no bend. The start of a curve drag
  // in lane_interaction inverts this formula, so the two must change together.
  float g = clip::kFadeShapes[static_cast<std::size_t>(f.shape)].midpoint_gain;
  if (std::isfinite(f.curvature)) {
    const float c = std::clamp(f.curvature, -1.0f, 1.0f);
    if (c != 0) {
      const float k = std::exp2(4 * c) * g;
      g = k / (k + 1 - g);
    }
  }
  return g;
}

// The reach is a square of 8 points either way on each axis, not a circle.
bool near8(gui::Vec2 a, gui::Vec2 b) { return std::fabs(a.x - b.x) <= 8 && std::fabs(a.y - b.y) <= 8; }

// The fade handles of the clips at the press: the first visited clip (topmost first;
// with a clip under the press, only it and the clips ending where it starts) with a
// handle in reach.
std::optional<std::pair<const clip::Clip*, bool>> fade_handle(const track::Track& t, const LaneGeometry& g,
                                                              const clip::Clip* under, gui::Vec2 point) {
  const track::Playlist* pl = t.active();
  if (!pl) return std::nullopt;
  const float top = g.body_top();
  if (top > g.lane.max.y) return std::nullopt;
  const auto in_lane = [&](float x) { return x >= g.lane.min.x && x <= g.lane.max.x; };
  // A handle lies inside its clip: only the clips reaching 8 points either side (and a
  // sample more) can have one in reach.
  const std::span<const clip::Clip> clips = pl->clips;
  const auto [first, end] = g.index ? g.index->reaching(clips, g.sample(point.x - 9), num::sat_add(g.sample(point.x + 9), 1))
                                    : std::pair<std::size_t, std::size_t>{0, clips.size()};
  // Later clips in the playlist lie on top, so the walk runs backwards and the first match wins.
  for (std::size_t k = end; k-- > first;) {
    const clip::Clip& c = clips[k];
    // Admitting the clips that end where this one starts lets a press just right of a joint still
    // take the left neighbour's fade-out handle.
    if (under && &c != under && end_of(c) != under->start) continue;
    if (c.length < 1) continue;
    const std::int64_t end = end_of(c);
    std::optional<gui::Vec2> in, out;
    // Each handle sits at the inner end of its fade, and a fade longer than the clip is cut to the
    // clip's length. In a clip at 100..200, a fade-in of 30 puts its handle at sample 130, and one
    // of 500 puts it at 200.
    if (c.fade_in.len >= 1) in = gui::Vec2{g.x(std::min(end, num::sat_add(c.start, std::min(c.length, c.fade_in.len)))), top};
    if (c.fade_out.len >= 1)
      out = gui::Vec2{g.x(std::max(c.start, num::sat_sub(end, std::min(c.length, c.fade_out.len)))), top};
    const bool in_ok = in && in_lane(in->x) && near8(*in, point);
    const bool out_ok = out && in_lane(out->x) && near8(*out, point);
    // With both handles in reach the nearer one wins, and an equal distance goes to the fade-in.
    // The returned flag is true for the fade-in.
    if (in_ok && out_ok) {
      const auto d2 = [&](gui::Vec2 h) { return (h.x - point.x) * (h.x - point.x) + (h.y - point.y) * (h.y - point.y); };
      return std::pair{&c, !(d2(*out) < d2(*in))};
    }
    if (in_ok) return std::pair{&c, true};
    if (out_ok) return std::pair{&c, false};
  }
  return std::nullopt;
}

// A fade curve handle of the clip under the press: the fade-in's first.
std::optional<bool> curve_handle(const clip::Clip& c, const LaneGeometry& g, gui::Vec2 point) {
  if (c.length < 1) return std::nullopt;
  const float top = g.body_top(), bottom = g.lane.max.y - 1;
  const float h = bottom - top;
  // Half the handle's size, shrunk with a low body, so that the handle's centre can be kept this
  // far from the top and bottom edges.
  const float half = std::min(8.0f, std::max(0.0f, h)) / 2;
  for (bool in : {true, false}) {
    const clip::Fade& f = in ? c.fade_in : c.fade_out;
    if (f.len < 1) continue;
    const std::int64_t len = std::min(c.length, f.len);
    const float xa = in ? g.x(c.start) : g.x(num::sat_sub(end_of(c), len));
    const float xb = in ? g.x(num::sat_add(c.start, len)) : g.x(end_of(c));
    // A fade drawn less than 32 points wide offers no curve handle, so zooming out makes the
    // handle unavailable.
    if (xb - xa < 32) continue;
    const float gain = bent_gain(f);
    // The handle lies at the middle of the fade, at the height of its midpoint gain: with a body
    // 100 points high, a gain of 0.5 puts it 50 points above the bottom.
    const gui::Vec2 at{(xa + xb) / 2, std::min(std::max(bottom - gain * h, top + half), bottom - half)};
    if (at.x >= g.lane.min.x && at.x <= g.lane.max.x && at.y >= g.lane.min.y && at.y <= g.lane.max.y &&
        near8(at, point))
      return in;
  }
  return std::nullopt;
}

// The lane's pointer position and the gesture point of this frame.
struct Pointer {
  std::optional<gui::Vec2> pos;
  std::optional<gui::Vec2> gesture;
};

// The position stays empty unless the pointer is involved with this lane, and lane_interaction
// stops early on that. In the frame a drag starts, the gesture point is where the button went
// down, so the drag takes what was pressed and not what the pointer has since reached.
Pointer pointer_of(const gui::Context& ctx, const gui::Response& r) {
  Pointer p;
  const bool held = r.dragged || r.press_origin.has_value();
  if (held || r.hovered || r.clicked || r.drag_stopped) p.pos = ctx.pointer_pos();
  p.gesture = r.drag_started && r.press_origin ? r.press_origin : p.pos;
  return p;
}

std::vector<std::uint64_t> id_values(std::span<const ids::ClipId> list) {
  std::vector<std::uint64_t> v;
  v.reserve(list.size());
  for (ids::ClipId c : list) v.push_back(c.value);
  return v;
}

// The gesture a drag start makes by the effective tool (rule 4); none empties the slot.
std::optional<Gesture> tool_gesture(const session::Session& s, const track::Track& t, const LaneGeometry& g,
                                    const LaneHit& hit, gui::Vec2 at, std::int64_t press, std::int64_t pointer) {
  switch (hit.tool) {
    case Tool::Zoom: return Gesture{Gesture::ZoomRect{at.x}};
    case Tool::Trim: {
      if (!hit.clip) return std::nullopt;
      const clip::Clip& c = *hit.clip;
      const bool start_near = std::fabs(at.x - g.x(c.start)) <= 6;
      const bool end_near = std::fabs(at.x - g.x(end_of(c))) <= 6;
      // When just one edge is within 6 points, a press near the end can only trim the end;
      // otherwise the edge nearer in samples is taken. In a clip at 0..1000 with neither edge in
      // reach, a press at 300 trims the start, while one at 500 is a tie and trims the end.
      const bool start = (start_near || !end_near) &&
                         static_cast<__int128>(press) - c.start < static_cast<__int128>(end_of(c)) - press;
      if (start) return Gesture{Gesture::TrimStart{c.id, t.id, c.start}};
      return Gesture{Gesture::TrimEnd{c.id, t.id, end_of(c)}};
    }
    case Tool::Grabber: {
      if (!hit.clip) return std::nullopt;
      const auto& sel = s.edit.selected_clips;
      Gesture::MoveClips m;
      // Grabbing a selected clip moves the whole selection; grabbing an unselected one moves it
      // alone and leaves the others behind.
      m.clips = std::ranges::find(sel, hit.clip->id) != sel.end() ? sel : std::vector<ids::ClipId>{hit.clip->id};
      m.grab = press;
      m.from_track = m.to_track = t.id;
      return Gesture{std::move(m)};
    }
    case Tool::Scrubber: return Gesture{Gesture::Scrub{pointer}};
    case Tool::Pencil:
      // The pencil draws clips only on the clip lane of a MIDI or Instrument track, and there a
      // press on an existing clip starts nothing. Elsewhere it draws automation, beginning with no
      // points; lane_interaction fills in the first ones.
      if (midi_track(t) && g.clip_lane) {
        if (hit.clip) return std::nullopt;
        return Gesture{Gesture::DrawMidiClip{t.id, press, press}};
      }
      return Gesture{Gesture::DrawAutomation{{}, t.id}};
    case Tool::Selector:
    case Tool::Smart: break;
  }
  return Gesture{Gesture::SelectRange{{t.id}, t.id, snap(s, press)}};
}

// The Spot record of a click with the Trim tool on a clip: its nearer edge where it is.
std::optional<spot::Spot> trim_spot(const session::Session& s, ids::ClipId id, std::int64_t pointer) {
  const auto ref = s.find_clip(id);
  if (!ref) return std::nullopt;
  const clip::Clip& c = *ref->clip;
  // The nearer edge is chosen in samples, with a tie going to the end as in the trim drag. The
  // 128-bit differences cannot overflow.
  const bool start = static_cast<__int128>(pointer) - c.start < static_cast<__int128>(end_of(c)) - pointer;
  return spot::Spot::trim(s, id, start, start ? c.start : end_of(c));
}

}  // namespace

float LaneGeometry::x(std::int64_t s) const { return x_of(s, x0, spp, scroll); }
std::int64_t LaneGeometry::sample(float px) const { return sample_at(px, x0, spp, scroll); }

// The clip index is not set here. A caller may attach one to narrow the searches; without it the
// hit tests go through the whole playlist.
LaneGeometry lane_geometry(const session::Session& s, const track::Track& t, gui::Rect lane, float timeline_x) {
  LaneGeometry g;
  g.lane = lane;
  g.x0 = timeline_x;
  g.spp = s.edit.zoom.samples_per_px;
  g.scroll = s.edit.zoom.scroll;
  // The lane shows clips unless the track's view parses as an automation parameter. The pencil
  // click relies on this when it parses the view again.
  g.clip_lane = !automation::AutoParam::parse(t.view).has_value();
  g.name_bar = lane.height() >= 40 && s.edit.flag("view.clip.name");
  return g;
}

const clip::Clip* clip_under(const track::Track& t, std::int64_t sample) {
  const track::Playlist* pl = t.active();
  if (!pl) return nullptr;
  // The walk is backwards so that the topmost of overlapping clips is found. Of two clips at
  // 0..100 and 100..200, sample 100 belongs to the second, since ends are exclusive.
  for (auto it = pl->clips.rbegin(); it != pl->clips.rend(); ++it)
    if (it->start <= sample && sample < end_of(*it)) return &*it;
  return nullptr;
}

const clip::Clip* clip_under(const track::Track& t, const LaneGeometry& g, std::int64_t sample) {
  const track::Playlist* pl = t.active();
  if (!pl || !g.index) return clip_under(t, sample);
  return g.index->under(pl->clips, sample);
}

LaneHit hit_test(const session::Session& s, const track::Track& t, const LaneGeometry& g, gui::Vec2 point) {
  LaneHit hit;
  const Tool tool = s.edit.tool;
  const clip::Clip* under = clip_under(t, g, g.sample(point.x));
  hit.clip = under;
  if (tool == Tool::Smart && g.clip_lane) {
    if (auto h = fade_handle(t, g, under, point)) {
      // The handle may belong to a neighbour of the clip under the point, so the hit's clip is
      // replaced and the steps that follow act on the fade's owner.
      hit.clip = h->first;
      hit.fade = h->second ? Fade::InHandle : Fade::OutHandle;
    } else if (under) {
      hit.curve = curve_handle(*under, g, point);
    }
  }
  hit.tool = tool;
  if (tool == Tool::Smart) {
    // The Smart tool is resolved here to a real one: Selector off the clips, Trim less than 6
    // points from an edge, otherwise Selector in the upper half of the lane and Grabber in the
    // lower.
    hit.tool = Tool::Selector;
    if (hit.clip) {
      const float xs = g.x(hit.clip->start), xe = g.x(end_of(*hit.clip));
      if (std::fabs(point.x - xs) < 6 || std::fabs(point.x - xe) < 6) hit.tool = Tool::Trim;
      else hit.tool = point.y < (g.lane.min.y + g.lane.max.y) / 2 ? Tool::Selector : Tool::Grabber;
      // Unlike a handle, a corner needs no existing fade. It covers the top 28 percent of the
      // lane, up to 14 points inside an edge; in a lane 100 points high, that is the first 28. It
      // overlaps the Trim zone, and a drag there becomes a fade because lane_interaction tests
      // fades before the tool.
      if (hit.fade == Fade::None && point.y < g.lane.min.y + 0.28f * g.lane.height()) {
        if (point.x - xs > 0 && point.x - xs < 14) hit.fade = Fade::InCorner;
        else if (xe - point.x > 0 && xe - point.x < 14) hit.fade = Fade::OutCorner;
      }
    }
  }
  return hit;
}

gui::CursorIcon lane_cursor(const LaneHit& hit, bool on_badge) {
  using C = gui::CursorIcon;
  C c = C::Default;
  switch (hit.tool) {
    case Tool::Zoom: c = C::ZoomIn; break;
    case Tool::Trim: c = C::ResizeHorizontal; break;
    case Tool::Selector: c = C::Text; break;
    case Tool::Grabber: c = C::Grab; break;
    case Tool::Pencil: c = C::Crosshair; break;
    case Tool::Scrubber:
    case Tool::Smart: break;
  }
  // Later tests override earlier ones, so the badge beats the curve, the curve beats the fade, and
  // the fade beats the tool. A drag start ranks them in the same order.
  if (hit.fade_hit()) c = C::ResizeNwSe;
  if (hit.curve) c = C::ResizeVertical;
  if (on_badge) c = C::ResizeVertical;
  return c;
}

gui::Color32 drop_outline_color(bool light) {
  return light ? gui::Color32::rgb(62, 116, 180) : gui::Color32::rgb(64, 132, 196);
}

void lane_interaction(ui::View& view, gui::Ui& ui, const track::Track& track, gui::Rect lane, float timeline_x) {
  gui::Context& ctx = ui.ctx();
  // Holding the shared pointer keeps the snapshot, and the clips the hit refers to, alive to the
  // end even if a command run on the way gives the view another session.
  const std::shared_ptr<const session::Session> snapshot = view.session();
  const session::Session& s = *snapshot;
  LaneGeometry g = lane_geometry(s, track, lane, timeline_x);
  if (const track::Playlist* pl = track.active()) g.index = &clip_index(ctx, view.revision(), track, *pl);
  const gui::Modifiers mods = ctx.modifiers();

  // 1. The lane's own interaction.
  const gui::Id lane_id = ui.id().with("lane", track.id.value);
  // Clipping to the visible area keeps the scrolled-away part of the lane from reacting to the
  // pointer.
  const gui::Response r = ui.interact(lane.intersect(ui.clip_rect()), lane_id, gui::Sense::click_and_drag());
  const Pointer ptr = pointer_of(ctx, r);

  // 2. The context menu, for the clip it was opened on while that clip still exists.
  const gui::Id menu_key = lane_id.with("menu_clip");
  if (r.secondary_clicked || r.long_touched) {
    std::optional<ids::ClipId> opened;
    if (auto p = ctx.pointer_pos())
      if (const clip::Clip* c = clip_under(track, g, g.sample(p->x))) opened = c->id;
    // An empty value is stored too when the menu opens off the clips; otherwise the clip of an
    // earlier menu would come back.
    ctx.insert_data<std::optional<ids::ClipId>>(menu_key, opened);
  }
  std::optional<ids::ClipId> menu_clip;
  if (const auto* stored = ctx.data<std::optional<ids::ClipId>>(menu_key); stored && *stored) {
    if (const track::Playlist* pl = track.active())
      if (std::ranges::any_of(pl->clips, [&](const clip::Clip& c) { return c.id == **stored; })) menu_clip = *stored;
  }
  ui.context_menu_or_touch(r, [&](gui::Ui& menu) { clip_context_menu(view, menu, menu_clip); });

  // 3. A file dropped from the clip list.
  if (auto drop = ui.drop_payload<DragSource>(r)) {
    if (auto p = ctx.pointer_pos()) {
      std::int64_t at = g.sample(p->x);
      const bool grid = s.edit.edit_mode == session::EditMode::Grid || s.edit.edit_mode == session::EditMode::GridRelative;
      // The drop snaps when exactly one of the two holds: Command is down, or a grid mode is on.
      // Command thus turns snapping off in the grid modes and on in the others.
      if (mods.command != grid) at = nearest_grid_line(s, at);
      const auto& sources = *s.sources;
      const auto src = std::ranges::find(sources, drop->source, &source::Source::id);
      if (src != sources.end()) {
        // The source's counts are unsigned, and capping them at the signed maximum keeps a huge
        // one from turning negative in the cast.
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        spot::Spot spot;
        // The stamp is made relative to the session's start: a time reference of 48000 with a
        // timecode start of 40000 gives 8000.
        spot.original_time_stamp =
            num::sat_sub(static_cast<std::int64_t>(std::min(src->time_reference, kMax)), s.timecode_start);
        spot.kind = spot::SpotKind::SpotSource;
        spot.first_id = src->id.value;
        spot.second = track.id;
        spot.position = at;
        spot.length = static_cast<std::int64_t>(std::min(src->frames, kMax));
        spot.focus_first = true;
        spot.time_format = s.edit.main_counter;
        spot_or_run(view, std::move(spot));
      }
    }
  }
  // 4. The outline while a clip-list file is dragged over the lane.
  if (ui.payload_hovering<DragSource>(r))
    if (auto p = ctx.pointer_pos(); p && lane.contains(*p))
      ui.painter().rect_stroke(lane, {}, {2, drop_outline_color(theme::LIGHT_THEME)});
  // 5. Instrument lanes take the sampler's drops too.
  if (track.kind == track::TrackKind::Instrument) sampler_window::drop_target(view, ui, lane, track.id);

  if (!ptr.pos || !ptr.gesture) return;
  const gui::Vec2 at = *ptr.gesture;

  // 6 and 7. What lies under the gesture point.
  const LaneHit hit = hit_test(s, track, g, at);
  // In the frame a drag starts, press is where the button went down and pointer is where it is
  // now; in other frames the two are equal.
  const std::int64_t press = g.sample(at.x);
  const std::int64_t pointer = g.sample(ptr.pos->x);
  const clip::Clip* badge = gain_badge_at(s, track, g, at);

  // 8. The cursor while hovering.
  if (r.hovered) ctx.set_cursor(lane_cursor(hit, gain_badge_at(s, track, g, *ptr.pos) != nullptr));

  // 9. The insertion point on press.
  const bool placed_on_press = hit.tool == Tool::Selector && !hit.fade_hit() && !hit.curve && !badge;
  if (placed_on_press && ctx.pointer_pressed(gui::PointerButton::Primary) && r.hovered)
    place_insertion(view, ui, s, track.id, pointer, mods.shift);

  // 10. A drag starting.
  if (r.drag_started) {
    std::optional<Gesture>& slot = view.gesture();
    if (badge) {
      start_clip_gain(view, *badge, track.id, at, mods.ctrl || mods.command, ctx.screen_rect());
    } else {
      if (hit.curve && hit.clip) {
        const clip::Fade& f = *hit.curve ? hit.clip->fade_in : hit.clip->fade_out;
        const float lane_h = lane.height();
        // The body's height, less 2 points and 13 more for the name bar: a lane of 100 gives 85
        // with the bar and 98 without. The minimum of 1 prevents a division by zero below.
        const float h = std::max(1.0f, g.name_bar ? lane_h - 2 - 13 : lane_h - 2);
        const float g0 = clip::kFadeShapes[static_cast<std::size_t>(f.shape)].midpoint_gain;
        const float gain = bent_gain(f);
        // Moving up raises the gain: with h at 85, a press at gain 0.5 moved up 17 points gives
        // 0.7. The clamp that follows keeps the moved gain off 0 and 1, where its logarithm below
        // would not be finite.
        float moved = gain + (at.y - ptr.pos->y) / h;
        moved = std::isnan(moved) ? gain : std::clamp(moved, 0.001f, 0.999f);
        // This inverts bent_gain: the change in the logarithm of the odds, divided by 4, is the
        // curvature. From a midpoint of 0.5 to a gain of 0.8 the odds go from 1 to 4, so it is 2 /
        // 4 = 0.5.
        const float curvature =
            std::clamp((std::log2(moved / (1 - moved)) - std::log2(g0 / (1 - g0))) / 4, -1.0f, 1.0f);
        slot = Gesture{Gesture::FadeCurve{hit.clip->id, at.y, gain, curvature, h, *hit.curve}};
      } else if (hit.clip && hit.fade_hit()) {
        const clip::Clip& c = *hit.clip;
        if (c.length < 1) {
          slot.reset();
        } else {
          // The boundary stays inside the clip and leaves the fade at least one sample. In a clip
          // at 100..200, a fade-in dragged to 90 gets 101 and a fade-out dragged to 250 gets 199.
          const std::int64_t boundary = hit.fade_in()
                                            ? (pointer > c.start ? std::min(pointer, end_of(c)) : num::sat_add(c.start, 1))
                                            : std::max(c.start, std::min(pointer, num::sat_sub(end_of(c), 1)));
          slot = Gesture{Gesture::FadeLength{c.id, track.id, boundary, hit.fade_in()}};
        }
      } else {
        slot = tool_gesture(s, track, g, hit, at, press, pointer);
        // A pencil stroke begins where the button went down and takes every place the
        // pointer passed since, however slow the frame.
        if (auto* stroke = slot ? slot->get<Gesture::DrawAutomation>() : nullptr) {
          std::vector<gui::Vec2> passed{at};
          const std::span<const gui::Vec2> path = ctx.pointer_path();
          passed.insert(passed.end(), path.begin(), path.end());
          edit_window::extend_stroke(s, view.edit_layout(), stroke->track, stroke->points, passed);
        }
      }
      ctx.request_repaint();
    }
  }

  // 11. The clip-gain fader while its drag lasts.
  if (r.dragged)
    if (std::optional<Gesture>& slot = view.gesture(); slot)
      if (const auto* cg = slot->get<Gesture::ClipGain>(); cg && cg->track == track.id) {
        // The gesture slot belongs to the view and not to the lane, so the track test above lets
        // only the lane the gain drag belongs to move and draw the fader.
        update_clip_gain(view, *slot, ptr.pos->y, mods.ctrl || mods.command);
        ctx.set_cursor(gui::CursorIcon::ResizeVertical);
        draw_gain_overlay(ctx.layer_painter("clip_gain_fader"), *slot, theme::LIGHT_THEME);
      }

  // 12. A click.
  if (r.clicked && !hit.curve) {
    switch (hit.tool) {
      case Tool::Zoom: (void)view.run(mods.alt ? "view.zoom_out" : "view.zoom_in", json::Box{}); break;
      case Tool::Trim:
        // Only a click on a clip in Spot mode opens the dialog; any other Trim click falls through
        // and places the insertion point.
        if (s.edit.edit_mode == session::EditMode::Spot && hit.clip) {
          auto spot = trim_spot(s, hit.clip->id, pointer);
          if (spot) view.dialogs().open = dialogs::Dialog(std::move(*spot));
          else view.dialogs().open.reset();
          break;
        }
        [[fallthrough]];
      case Tool::Selector:
      case Tool::Scrubber:
        // This still serves a Selector click on a fade or a gain badge, which the press step
        // passes over.
        if (!placed_on_press) place_insertion(view, ui, s, track.id, pointer, mods.shift);
        break;
      case Tool::Grabber: {
        if (!hit.clip) break;
        std::vector<ids::ClipId> list;
        // Shift adds the clip to the selected ones; without it the clip replaces them.
        if (mods.shift) list = s.edit.selected_clips;
        list.push_back(hit.clip->id);
        (void)view.run("edit.select", json::Box{{"clips", id_values(list)}});
        if (s.edit.edit_mode == session::EditMode::Spot) {
          // The dialog takes the clicked clip alone, even when Shift has kept others selected.
          const ids::ClipId one[] = {hit.clip->id};
          auto spot = spot::Spot::clips(s, one, spot::SpotKind::SpotClips, track.id, 0);
          if (spot) view.dialogs().open = dialogs::Dialog(std::move(*spot));
          else view.dialogs().open.reset();
        }
        break;
      }
      case Tool::Pencil:
        if (!g.clip_lane) {
          const auto param = automation::AutoParam::parse(track.view);
          const auto [lo, hi] = lane_range(track, *param);
          // The value range is inset by 4 points at the top and bottom, so both extremes can be
          // reached inside the lane. In a lane 100 points high, a pointer 96 points down gives 0,
          // 50 gives 46 / 92 = 0.5, and 4 gives 1.
          const float t = std::clamp((lane.max.y - 4 - ptr.pos->y) / (lane.height() - 8), 0.0f, 1.0f);
          const float v = lo + t * (hi - lo);
          json::Box p{{"track", track.id.value}, {"param", automation_id(*param)}, {"at", pointer}};
          // JSON has no number for infinity or NaN, so such a value is sent as null.
          if (std::isfinite(v)) p.set("value", static_cast<double>(v));
          else p.set("value", nullptr);
          (void)view.run("automation.set_point", p);
        } else if (midi_track(track) && !hit.clip) {
          // A stroke of no length makes a clip of the bar around the pointer, cut short by its
          // neighbours.
          new_midi_clip(view, s, track.id, pointer, pointer);
        }
        break;
      case Tool::Smart: break;
    }
  }

  // 13. A double click on a clip.
  if (r.double_clicked && !hit.curve && hit.tool != Tool::Pencil && hit.clip) {
    const std::vector<std::uint64_t> one{hit.clip->id.value};
    (void)view.run("edit.select", json::Box{{"clips", one}});
    // Only the Grabber opens the editor, so with the Smart tool a double click in the upper half
    // of a MIDI clip just selects it.
    if (hit.tool == Tool::Grabber && std::holds_alternative<clip::MidiContent>(hit.clip->content))
      view.state().show_midi_editor = true;
  }
}

}  // namespace zadoziv::edit_window
