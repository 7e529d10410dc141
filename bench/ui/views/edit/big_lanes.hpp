#pragma once
// A big session for the lanes' frame cost: 500 tracks of 200 clips each, 100 of them
// showing a volume lane of 100,000 points (one a second, so a screen of 22 s shows 22),
// the grid lines on, the Smart tool; and one frame of its lanes, 16 points
// tall each, drawn as the edit window draws them (background, grid lines, clips or the
// automation curve, then the pointer work).

#include <memory>

#include "commands/table.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/app.hpp"
#include "ui/look/theme.hpp"
#include "ui/views/edit/automation.hpp"
#include "ui/views/edit/grid_lines.hpp"
#include "ui/views/edit/insertion.hpp"
#include "ui/views/edit/lanes.hpp"
#include "ui/window.hpp"

namespace zadoziv::bench {

inline constexpr int kTracks = 500;
inline constexpr int kClips = 200;
inline constexpr int kAutomation = 100;
inline constexpr int kPoints = 100000;
inline constexpr float kLaneHeight = 16;
inline constexpr float kX0 = 160;
inline constexpr gui::Vec2 kScreen{1920, kTracks * kLaneHeight + 40};

inline session::Session big_lanes_session() {
  session::Session s = session::Session::make("Big", 48000);
  const auto mono = mixer::ChannelFormat{mixer::ChannelFormat::Kind::Mono};
  for (int t = 0; t < kTracks; ++t) {
    const ids::TrackId id = *s.add_track(track::TrackKind::Audio, mono);
    auto& tr = s.tracks.back().mut();
    auto& clips = tr.playlists[0].clips;
    for (int c = 0; c < kClips; ++c) {
      clip::Clip cl;
      cl.id = ids::ClipId(*ids::allocate(s.next_id));
      cl.name = "Clip";
      cl.start = c * 4800;
      cl.length = 4000;
      cl.gain_db = c % 3 == 0 ? -3.0f : 0.0f;
      cl.fade_in.len = 400;
      cl.fade_out.len = 400;
      cl.content = clip::AudioContent{ids::SourceId(0), 0};
      clips.push_back(std::move(cl));
    }
    if (t % (kTracks / kAutomation) == 0) {
      tr.view = "volume";
      automation::Points points;
      points.reserve(kPoints);
      for (int i = 0; i < kPoints; ++i) points.push_back({i * 48000LL, static_cast<float>(i % 13) * -3.0f});
      tr.lane_mut(automation::AutoParam::volume()).points = std::move(points);
    }
    (void)id;
  }
  s.edit.zoom.samples_per_px = 600;  // 200 clips over 1600 points: all in view
  s.edit.tool = session::Tool::Smart;
  s.edit.grid_lines = true;
  return s;
}

// One frame's lanes: every row from y 40, `hover` over a clip of row 250.
inline void draw_big_lanes(ui::View& view, gui::Ui& ui) {
  const auto snapshot = view.session();
  const session::Session& s = *snapshot;
  const gui::Painter p = ui.painter();
  const float right = ui.max_rect().max.x;
  const double spp = s.edit.zoom.samples_per_px;
  const std::int64_t scroll = s.edit.zoom.scroll;
  for (std::size_t i = 0; i < s.tracks.size(); ++i) {
    const track::Track& t = *s.tracks[i];
    const float top = 40 + kLaneHeight * static_cast<float>(i);
    const gui::Rect lane{{kX0, top}, {right, top + kLaneHeight}};
    const auto bg = theme::track_backgrounds(gui::Color32::rgb(t.color[0], t.color[1], t.color[2]), false, 0.25f);
    p.rect_filled(lane, {}, bg.lane);
    edit_window::grid_lines(p, s, kX0, right, lane.min.y, lane.max.y);
    if (auto param = automation::AutoParam::parse(t.view)) {
      edit_window::draw_automation(p, scroll, t, *param, lane, spp, kX0);
    } else if (const track::Playlist* pl = t.active()) {
      const auto colors = theme::clip_colors(gui::Color32::rgb(t.color[0], t.color[1], t.color[2]), false);
      for (const clip::Clip& c : pl->clips) {
        const float a = std::max(edit_window::x_of(c.start, kX0, spp, scroll), lane.min.x);
        const float b = std::min(edit_window::x_of(c.start + c.length, kX0, spp, scroll), lane.max.x);
        if (b > a) p.rect_filled({{a, lane.min.y + 1}, {b, lane.max.y - 1}}, {}, colors.body);
      }
    }
    edit_window::lane_interaction(view, ui, t, lane, kX0);
  }
}

// The pointer of frame n: hovering row 250, moving across a clip's edges and body.
inline gui::Vec2 hover_at(int n) { return {kX0 + 200 + static_cast<float>(n % 40), 40 + 250 * kLaneHeight + 6}; }

}  // namespace zadoziv::bench
