// Movie keys, the picture under a session position, and the video lane.

#include "ui/views/video/video_track.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <vector>

#include "base/numeric.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/app.hpp"
#include "ui/look/widgets.hpp"
#include "ui/views/video/pool.hpp"

namespace zadoziv::video_track {

namespace {

// Works out which movie picture belongs to a session position and paints a video track's lane with
// thumbnails. The hash here turns a path into part of the MovieKey under which the pool stores its
// results. Both picture_at and draw_lane get movie time from the position inside the clip plus the
// clip's offset, less the sync offset, divided by the sample rate. draw_lane polls the pool before
// reading it, and a thumbnail not yet available is a dark box until a later draw finds it.
struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void block(std::uint64_t m) {
    v3 ^= m;
    round();  // one compression round
    v0 ^= m;
  }
};

// Assembles the value byte by byte, so it depends on neither the machine's byte order nor
// alignment: 01 02 gives 0x0201. n must be at most 8; 0 gives 0.
std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t{p[i]} << (8 * i);
  return m;
}

gui::FontId proportional(float size) { return {size, gui::FontFamily::Proportional, {}}; }

const source::VideoSource* video_source(const session::Session& s, ids::SourceId id) {
  for (const auto& v : s.videos)
    if (v.id == id) return &v;
  return nullptr;
}

}  // namespace

std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0, std::uint64_t k1) {
  SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
             k1 ^ 0x7465646279746573ull};
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) s.block(load_le(bytes.data() + i, 8));
  // The last block always runs, even with no bytes left over. It holds the low byte of the length
  // on top and the remaining 0 to 7 bytes below: 10 bytes make one full block, then one with 0x0A
  // on top and two bytes.
  s.block((std::uint64_t{n} << 56) | load_le(bytes.data() + i, n - i));
  s.v2 ^= 0xff;
  for (int r = 0; r < 3; ++r) s.round();  // three finalisation rounds
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

MovieKey MovieKey::make(std::uint64_t source, std::string_view path) {
  std::vector<std::uint8_t> bytes(path.begin(), path.end());
  bytes.push_back(0xFF);
  return {source, siphash13(bytes)};
}

std::string ThumbKey::debug() const {
  return fmt::format("ThumbKey {{ movie: MovieKey {{ source: {}, path_hash: {} }}, ms: {}, height: {} }}", movie.source,
                     movie.path_hash, ms, height);
}

double sync_offset(const session::Session& session) {
  const auto it = session.edit.values.find("video.sync_offset");
  if (it == session.edit.values.end() || !std::isfinite(it->second)) return 0;
  return it->second;
}

// Rounding up to steps of 16 lets slightly different lane heights share a ThumbKey and so a
// decoded picture. At scale 2, a band of 35 points is 70 pixels, 4.375 steps, so 80.
std::uint32_t thumb_pixels(float pixels_per_point, float points) {
  const double steps = std::ceil(double(pixels_per_point) * points / 16.0);
  if (!(steps >= 1)) return 16;  // NaN and anything below one step
  return static_cast<std::uint32_t>(std::min(steps, 16.0)) * 16;
}

std::optional<PictureRef> picture_at(const session::Session& session, std::int64_t position) {
  for (const auto& t : session.tracks) {
    if (t->kind != track::TrackKind::Video || t->inactive) continue;
    const track::Playlist* playlist = t->active();
    if (!playlist) continue;
    for (const clip::Clip& c : playlist->clips) {
      if (c.muted) continue;
      // The end is exclusive: a clip at 100 with length 50 covers 100 to 149, so of two adjoining
      // clips only the later one matches at the seam.
      if (!(c.start <= position && position < num::sat_add(c.start, c.length))) continue;
      const auto* content = std::get_if<clip::VideoContent>(&c.content);
      if (!content) continue;
      const source::VideoSource* v = video_source(session, content->source);
      if (!v) continue;
      const std::int64_t at = num::sat_add(content->offset, num::sat_sub(position, c.start));
      // At least 1, so the division below is never by zero. At 48000 Hz without sync offset,
      // position 96000 in a clip starting at 48000 with offset 24000 gives 72000 samples, or 1.5
      // s.
      const double rate = std::max<double>(session.sample_rate.hz, 1);
      return PictureRef{v->path, MovieKey::make(v->id.value, v->path), (double(at) - sync_offset(session)) / rate,
                        v->frame_rate};
    }
  }
  return std::nullopt;
}

VideoPool& pool(SoundApp& app) {
  if (!app.video_pool) app.video_pool = std::make_shared<VideoPool>();
  return *app.video_pool;
}

void draw_lane(SoundApp& app, const gui::Painter& painter, const session::Session& session, const track::Track& track,
               float timeline_left, gui::Rect lane, gui::Ui* hover) {
  const track::Playlist* playlist = track.active();
  if (!playlist) return;
  if (std::none_of(playlist->clips.begin(), playlist->clips.end(),
                   [](const clip::Clip& c) { return std::holds_alternative<clip::VideoContent>(c.content); }))
    return;
  // A lane out of the painter's view (a row scrolled away) draws and asks for nothing.
  const gui::Rect view = painter.clip_rect();
  const float view_left = std::max(lane.min.x, view.min.x), view_right = std::min(lane.max.x, view.max.x);
  if (view.max.y <= lane.min.y || view.min.y >= lane.max.y || view_right <= view_left) return;
  gui::Context& ctx = painter.ctx();
  VideoPool& pool = video_track::pool(app);
  // Must come before infos and thumbs are read, so results that have arrived show in this draw.
  pool.poll(ctx);

  const bool offline = session.edit.flag("video.offline");
  const float name_bar = lane.height() >= 40 && session.edit.flag("view.clip.name") ? 13.0f : 0.0f;
  const float top = lane.min.y + 2 + name_bar, bottom = lane.max.y - 2;
  const std::uint32_t pixels = thumb_pixels(ctx.pixels_per_point(), bottom - top);
  const float band_top = std::clamp(top, lane.min.y, lane.max.y), band_bottom = std::clamp(bottom, lane.min.y, lane.max.y);
  // Clamping cannot widen the band, so past this test h is at least 6 and the tile width below is
  // computed from a positive height.
  if (band_bottom - band_top < 6) return;
  const float h = bottom - top;

  const auto& zoom = session.edit.zoom;
  const double spp = std::max(zoom.samples_per_px, 0.01);
  // The scroll is subtracted as integers before the conversion to float, which keeps precision far
  // into a session. With scroll 48000, 100 samples per pixel and the timeline at x 200, sample
  // 58000 lands at 300.
  auto x_of = [&](std::int64_t s) { return float(timeline_left + double(num::sat_sub(s, zoom.scroll)) / spp); };
  const double rate = std::max<double>(session.sample_rate.hz, 1);
  const double sync = sync_offset(session);
  const gui::Color32 red{220, 120, 120, 255}, grey{170, 170, 170, 255};

  for (const clip::Clip& c : playlist->clips) {
    const auto* content = std::get_if<clip::VideoContent>(&c.content);
    if (!content) continue;
    const float x0 = x_of(c.start) + 1;
    // Leaves a point free on each side of the clip. A very short clip ends up with a negative
    // width here and is skipped by the width test below.
    const float x1 = std::max(x_of(num::sat_add(c.start, c.length)), x0) - 1;
    const float left = std::max(x0, view_left), right = std::min(x1, view_right);
    if (right - left < 2) continue;
    const gui::Painter p = painter.with_clip_rect({{left, band_top}, {right, band_bottom}});
    const gui::Vec2 centre{(left + right) / 2, (band_top + band_bottom) / 2};
    const gui::Align2 middle{gui::Align::Center, gui::Align::Center};
    // A note in the clip, cut at its edges with "…", whole as hover text.
    const auto note = [&](std::string_view text, gui::Color32 colour) {
      const std::string shown = widgets::fit_text(ctx, text, proportional(10), right - left - 4);
      const gui::Rect r = p.text(centre, middle, shown, proportional(10), colour);
      const auto pointer = ctx.pointer_pos();
      // The tooltip appears only for a note that was cut, and only over the part of it inside the
      // clip's visible area.
      if (hover && shown != text && pointer && r.intersect(p.clip_rect()).contains(*pointer)) hover->tooltip_at(r, text);
    };
    const source::VideoSource* v = video_source(session, content->source);
    if (!v) {
      note("movie missing from session", red);
      continue;
    }
    if (offline) {
      note("Video Track Offline", grey);
      continue;
    }
    const MovieKey key = MovieKey::make(v->id.value, v->path);
    double aspect = 16.0 / 9.0;
    if (v->width != 0 && v->height != 0) aspect = double(v->width) / v->height;
    // No entry means the movie's description has not arrived, so the session's size, or 16:9
    // without one, serves for now. Once opened, the movie's own size and pixel aspect take over;
    // an error ends the clip with a note.
    if (auto it = pool.infos.find(key); it != pool.infos.end()) {
      if (!it->second) {
        note(fmt::format("media offline: {}", it->second.error()), red);
        continue;
      }
      if (it->second->height != 0) aspect = it->second->width * it->second->pixel_aspect / it->second->height;
    }
    const float tw = std::clamp(float(aspect * h), 8.0f, 600.0f);
    // Tiles are counted from the clip's edge, not the view's, so they keep their places in the
    // clip while scrolling. With x0 at -1000, tiles 160 wide and the view from 0, drawing starts
    // at tile 6, whose left edge is -40.
    const std::int64_t k0 = std::max<std::int64_t>(num::floor_i64((left - x0) / tw), 0);
    // Bounds the work for one clip to 401 tiles a draw.
    for (std::int64_t k = k0; k <= k0 + 400; ++k) {
      const float x = x0 + float(k) * tw;
      if (x > right) break;
      const std::int64_t s = num::sat_add(num::round_i64(double(x - timeline_left) * zoom.samples_per_px), zoom.scroll);
      // The tile shows the picture at its left edge. The max keeps rounding from reaching a sample
      // before the clip's start.
      const std::int64_t source_pos = num::sat_add(num::sat_sub(std::max(s, c.start), c.start), content->offset);
      const double t = std::max((double(source_pos) - sync) / rate, 0.0);
      const std::optional<gui::TextureHandle> texture = pool.thumb(ctx, key, v->path, t, pixels);
      const float r = std::min(x + tw, x1);
      if (texture) {
        // A tile cut off by the clip's end is cropped, not squeezed: with 40 of 160 points left, u
        // is 0.25 and the left quarter of the picture is drawn.
        const float u = std::clamp((r - x) / tw, 0.0f, 1.0f);
        p.image(*texture, {{x, top}, {r, bottom}}, {{0, 0}, {u, 1}});
      } else {
        p.rect_filled({{x + 1, top + 1}, {r - 1, bottom - 1}}, {}, gui::Color32{24, 24, 26, 255});
      }
      p.line_segment({x, top}, {x, bottom}, {1, gui::Color32{0, 0, 0, 160}});
    }
  }
}

}  // namespace zadoziv::video_track
