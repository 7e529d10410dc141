/*
 * Builds a fixed five-track session and, frame by frame, draws its rows and moves any pointer
 * gesture along. Each frame takes the session from the view, lets drive update or finish the
 * gesture held in the view's slot, paints the rows with their pointer handling, and ends by
 * composing the status text. Drawing and dragging share the constants below and the session's zoom
 * and scroll, so a pointer position is read back with the same geometry the rows were painted
 * with. Drive starts no gesture itself; it works on whatever the slot already holds.
 */
#include "probe_lanes.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "commands/table.hpp"
#include "engine/engine.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/dialogs.hpp"
#include "ui/gesture.hpp"
#include "ui/look/theme.hpp"
#include "ui/spot.hpp"
#include "ui/views/edit/automation.hpp"
#include "ui/views/edit/gain_overlay.hpp"
#include "ui/views/edit/grid_lines.hpp"
#include "ui/views/edit/insertion.hpp"
#include "ui/views/edit/lanes.hpp"
#include "ui/window.hpp"

namespace zadoziv::probe {

namespace {

constexpr float kX0 = 160;   // the timeline's left edge
constexpr float kTop = 40;   // the first row
// Row i starts at kTop + kRow * i, so row 2 covers 208 to 288. Both draw_lanes and drive rely on
// this pitch; changing it in one place only would send drags to the wrong track.
constexpr float kRow = 84;   // row pitch: 80-point lanes, 4 points apart

gui::Color32 color_of(const track::Color& c) { return gui::Color32::rgb(c[0], c[1], c[2]); }

void draw_clips(const gui::Painter& p, const session::Session& s, const track::Track& t, gui::Rect lane) {
  const track::Playlist* pl = t.active();
  if (!pl) return;
  const double spp = s.edit.zoom.samples_per_px;
  const std::int64_t scroll = s.edit.zoom.scroll;
  for (const clip::Clip& c : pl->clips) {
    // Both ends are clamped to the lane, so a clip wholly scrolled out ends up with b <= a and is
    // skipped below, and a partly visible one is painted only where it shows.
    const float a = std::max(edit_window::x_of(c.start, kX0, spp, scroll), lane.min.x);
    const float b = std::min(edit_window::x_of(c.start + c.length, kX0, spp, scroll), lane.max.x);
    if (b <= a) continue;
    const bool selected = std::ranges::find(s.edit.selected_clips, c.id) != s.edit.selected_clips.end();
    const auto colors = theme::clip_colors(color_of(t.color), selected);
    p.rect_filled({{a, lane.min.y + 1}, {b, lane.max.y - 1}}, gui::Rounding::same(2), colors.body);
    p.rect_filled({{a, lane.min.y + 1}, {b, lane.min.y + 14}}, gui::Rounding{2, 2, 0, 0}, colors.name_bar);
    // The name is clipped to the visible part of its own clip so that a long one can't run over
    // its neighbour. The 7.5 is the middle of the name bar, which spans 1 to 14.
    p.with_clip_rect({{a, lane.min.y}, {b, lane.max.y}})
        .text({a + 4, lane.min.y + 7.5f}, {gui::Align::Min, gui::Align::Center}, c.name, {11}, colors.waveform);
    // The width tested is the visible one after clamping, so the badge disappears when less than
    // 48 points of the clip show. Gains within 0.01 dB of zero count as unchanged.
    if (std::fabs(c.gain_db) > 0.01f && b - a >= 48)
      p.rect_filled({{a + 4, lane.max.y - 16}, {a + 13, lane.max.y - 3}}, gui::Rounding::same(2), colors.waveform);
  }
}

// The drive of a gesture until the edit window does it: a clip drag follows the pointer
// and moves its clips on release; every other gesture ends on release.
void drive(gui::Context& ctx, ui::View& view, const session::Session& s) {
  // A reference to the view's own slot, not a copy: the reset at the end is what ends the gesture
  // for the rest of the program.
  std::optional<Gesture>& slot = view.gesture();
  if (!slot || slot->get<Gesture::Fader>()) return;
  auto* move = slot->get<Gesture::MoveClips>();
  if (move) {
    if (auto p = ctx.pointer_pos()) {
      // Worked out afresh from the grab point each frame rather than added up, so no rounding
      // error builds up during a drag. With no pointer position the last delta and target stay.
      move->delta = edit_window::sample_at(p->x, kX0, s.edit.zoom.samples_per_px, s.edit.zoom.scroll) - move->grab;
      // For example y = 130 gives (130 - 40) / 84 = 1.07, hence row 1. The 4-point gap under a
      // lane belongs to the row above it, and a pointer below the last row keeps the previous
      // target.
      const int row = static_cast<int>((p->y - kTop) / kRow);
      if (row >= 0 && static_cast<std::size_t>(row) < s.tracks.size()) move->to_track = s.tracks[row]->id;
    }
  }
  // Tested after the update above, so the position in the release frame still counts towards the
  // move.
  if (ctx.pointer_down(gui::PointerButton::Primary)) return;
  if (move) {
    // The kind depends on whether the target track changed; a drag that returns to its starting
    // track is a plain move in time.
    const auto kind = move->to_track == move->from_track ? spot::SpotKind::SpotClips : spot::SpotKind::SpotClipsToTrack;
    edit_window::spot_or_run(view, spot::Spot::clips(s, move->clips, kind, move->to_track, move->delta));
  }
  // Must stay last: move points into the slot, so resetting before the clips are handed on would
  // leave it dangling.
  slot.reset();
}

}  // namespace

// Builds the same session on every call, so clients can count on its tracks, clips and points. The
// dereferenced results of add_track, track_index and allocate are not checked, as the setup is
// fixed.
std::unique_ptr<Engine> lanes_engine() {
  session::Session s = session::Session::make("Lanes", 48000);
  const auto mono = mixer::ChannelFormat{mixer::ChannelFormat::Kind::Mono};
  const ids::TrackId guitar = *s.add_track(track::TrackKind::Audio, mono, "Guitar");
  const ids::TrackId vocal = *s.add_track(track::TrackKind::Audio, mono, "Vocal");
  const ids::TrackId keys = *s.add_track(track::TrackKind::Midi, mono, "Keys");
  const ids::TrackId bass = *s.add_track(track::TrackKind::Audio, mono, "Bass");
  const ids::TrackId pan = *s.add_track(track::TrackKind::Audio, mono, "Pan");
  // Returns a reference into the playlist's vector, which the next push_back on the same track may
  // invalidate. The chorus is therefore finished before any other clip is added.
  const auto clip = [&](ids::TrackId t, std::int64_t start, std::int64_t length, std::string name, bool midi = false) -> clip::Clip& {
    clip::Clip c;
    c.id = ids::ClipId(*ids::allocate(s.next_id));
    c.name = std::move(name);
    c.start = start;
    c.length = length;
    if (midi) c.content = clip::MidiContent{};
    else c.content = clip::AudioContent{ids::SourceId(0), 0};
    auto& pl = s.tracks[*s.track_index(t)].mut().playlists[0];
    pl.clips.push_back(std::move(c));
    return pl.clips.back();
  };
  clip(guitar, 48000, 96000, "Riff");
  clip::Clip& chorus = clip(guitar, 240000, 120000, "Chorus");
  chorus.gain_db = -6;
  chorus.fade_in.len = 12000;
  chorus.fade_out.len = 24000;
  clip(keys, 96000, 96000, "Chords", true);
  clip(bass, 300000, 120000, "Line");
  auto& v = s.tracks[*s.track_index(vocal)].mut();
  // The view string picks what the row shows: draw_lanes parses it as an automation parameter and
  // falls back to clips when that fails.
  v.view = "volume";
  v.mixer.volume_db = -6;
  auto& lane = v.lane_mut(automation::AutoParam::volume());
  // The long and float literals fix the pair type for the whole braced list; a plain 0 would make
  // the first element a different pair and the list would no longer deduce.
  for (auto [at, value] : {std::pair{0L, -10.0f}, {96000L, 0.0f}, {192000L, -30.0f}, {300000L, 6.0f}, {420000L, -20.0f}})
    lane.set_point(at, value);
  auto& pt = s.tracks[*s.track_index(pan)].mut();
  pt.view = "pan";
  auto& pan_lane = pt.lane_mut(automation::AutoParam::pan(0));
  for (auto [at, value] : {std::pair{48000L, -1.0f}, {144000L, 1.0f}, {264000L, 0.0f}}) pan_lane.set_point(at, value);
  s.edit.zoom.samples_per_px = 600;
  s.edit.zoom.scroll = 0;
  s.edit.tool = session::Tool::Smart;
  s.edit.edit_mode = session::EditMode::Slip;
  s.edit.main_counter = format::TimeFormat::Samples;
  return std::make_unique<Engine>(std::move(s), cmd::command_specs());
}

void draw_lanes(gui::Context& ctx, ui::View& view, LanesProbe& p) {
  // Kept in a local for the whole frame because s refers into it, and drive and all the rows read
  // from s.
  const auto snapshot = view.session();
  const session::Session& s = *snapshot;
  drive(ctx, view, s);
  ctx.central_panel([&](gui::Ui& ui) {
    const gui::Painter painter = ui.painter();
    const float right = ui.max_rect().max.x;
    for (std::size_t i = 0; i < s.tracks.size(); ++i) {
      const track::Track& t = *s.tracks[i];
      const float top = kTop + kRow * static_cast<float>(i);
      const gui::Rect lane{{kX0, top}, {right, top + 80}};
      const bool selected = std::ranges::find(s.edit.selected_tracks, t.id) != s.edit.selected_tracks.end();
      const auto bg = theme::track_backgrounds(color_of(t.color), selected, 0.25f);
      painter.rect_filled({{0, top}, {kX0, top + 80}}, {}, bg.header);
      painter.text({8, top + 12}, {gui::Align::Min, gui::Align::Center}, t.name, {13},
                   theme::pick(theme::entry::kText));
      painter.rect_filled(lane, {}, bg.lane);
      edit_window::grid_lines(painter.with_clip_rect(lane), s, kX0, right, lane.min.y, lane.max.y);
      // A row shows either its automation or its clips, not both, so clips on a track whose view
      // parses as a parameter are not painted.
      if (auto param = automation::AutoParam::parse(t.view))
        edit_window::draw_automation(painter.with_clip_rect(lane), s.edit.zoom.scroll, t, *param, lane,
                                     s.edit.zoom.samples_per_px, kX0);
      else
        draw_clips(painter, s, t, lane);
      edit_window::lane_interaction(view, ui, t, lane, kX0);
    }
  });
  // This gesture is a local that never enters the view's slot, so drive can't end it and the
  // overlay stays put in every frame.
  if (p.overlay) {
    Gesture::ClipGain g;
    g.overlay_x = 900;
    g.overlay_y = 560;
    g.position = 0.57f;
    edit_window::draw_gain_overlay(ctx.layer_painter("clip_gain_fader"), Gesture{g}, theme::LIGHT_THEME);
  }
  std::string menu;
  // Entries are given by their centres, ready to be clicked: a rectangle from 10,20 to 110,40
  // becomes "60,30", and entries are joined with semicolons.
  for (const gui::Rect& r : p.menu_entries) menu += fmt::format("{}{},{}", menu.empty() ? "" : ";", r.center().x, r.center().y);
  const auto& open = view.dialogs().open;
  const auto* spot = open ? std::get_if<spot::Spot>(&*open) : nullptr;
  // Absent parts get a placeholder so that the labels keep their order; an idle page reads
  // "gesture none spot - text - menu -".
  p.status = fmt::format("gesture {} spot {} text {} menu {}",
                         view.gesture() ? name_of(*view.gesture()) : std::string_view("none"),
                         spot ? std::to_string(spot->position) : std::string("-"),
                         spot ? spot->texts[0] : std::string("-"), menu.empty() ? "-" : menu);
}

}  // namespace zadoziv::probe
