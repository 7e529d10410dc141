// The Video and Video Universe windows.

#include "ui/views/video/video_window.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "base/numeric.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/app.hpp"
#include "ui/look/widgets.hpp"
#include "ui/views/video/pool.hpp"
#include "ui/views/video/video_track.hpp"
#include "ui/window.hpp"

namespace zadoziv::video_window {

namespace {

using gui::Color32;
using gui::Rect;
using gui::Vec2;

// Draws the movie picture window and the session-wide strip anew on each frame. show() reads the
// two visibility flags, fetches the one picture pool and hands it to video() and universe(); each
// polls the pool first, draws from the session it took at its start and writes its open flag back.
// Pictures are asked of the pool by movie key and time, and what it already holds is drawn. A
// click on the strip is noted during drawing and turned into commands afterwards. The geometry
// functions at the end depend on their arguments alone.
constexpr double kWide = 16.0 / 9.0;
constexpr gui::Align2 kMiddle{gui::Align::Center, gui::Align::Center};

gui::FontId proportional(float size) { return {size, gui::FontFamily::Proportional, {}}; }

// While playing the play position, otherwise the start of the edit selection.
std::int64_t display_position(const ui::View& view, const session::Session& s) {
  return view.playing() ? view.position() : s.edit.selection.start;
}

// The shape from the session's first video, used until the pool has described the movie. A zero
// width or height gives 16:9 instead of a division by zero.
double session_aspect(const session::Session& s) {
  if (s.videos.empty()) return kWide;
  const auto& v = s.videos.front();
  return v.width != 0 && v.height != 0 ? double(v.width) / v.height : kWide;
}

// Snaps to 1/32 of a point: 100.01 × 32 = 3200.32 rounds to 3200, giving 100.
float round32(float x) { return std::round(x * 32) / 32; }

constexpr Vec2 kVideoAt{60, 36}, kUniverseAt{60, 460};
constexpr float kVideoWidth = 480, kInfoRow = 28, kGap = 2;
constexpr Vec2 kUniverse{640, 90};  // 90 points of content hold the 64-point strip and the row under it

void video(ui::View& view, gui::Context& ctx, video_track::VideoPool& pool) {
  pool.poll(ctx);
  const auto session = view.session();
  const std::int64_t position = display_position(view, *session);
  const std::optional<video_track::PictureRef> picture = video_track::picture_at(*session, position);
  const bool offline = session->edit.flag("video.offline");
  // Asked for on every frame, playing or stopped, but not while the video is offline.
  if (!offline && picture) pool.request_frame(ctx, picture->key, picture->path, picture->time, picture->frame_rate);

  // Three states, told apart by info_label(): null while the pool has no entry for this movie, an
  // error if it could not be opened, otherwise its description.
  const std::expected<movie::MovieInfo, std::string>* info = nullptr;
  if (picture)
    if (auto it = pool.infos.find(picture->key); it != pool.infos.end()) info = &it->second;
  double aspect = session_aspect(*session);
  // The movie's own description replaces the session's figures and counts non-square pixels: 1440
  // x 1080 with a pixel aspect of 4/3 gives 1920 / 1080 = 16:9.
  if (info && *info) aspect = (*info)->height == 0 ? kWide : (*info)->width * (*info)->pixel_aspect / (*info)->height;
  aspect = clamp_aspect(aspect);

  bool& burn_in = view.state().video_burn_in;
  bool open = true;
  // The size is the contents': a 480-point-wide picture under the 28-point burn-in row,
  // ending above the Video Universe window's first place.
  const FirstPlaces first = first_places(ctx.window_room(), aspect, ctx.window_decoration());
  ctx.window_with("Video", &open, {.default_size = first.video_size, .default_pos = first.video_pos},
                  [&](gui::Ui& ui) {
    const std::string label = info_label(picture.has_value(), info);
    // The checkbox edits a copy that is stored after drawing, so a tick changes the picture from
    // the next frame on.
    bool shown = burn_in;
    ui.wrapping_row([&](gui::Ui& row) {
      widgets::checkbox(row, shown, "Timecode burn-in");
      row.text(label, proportional(10.5f), Color32::rgb(150, 150, 150));
    });
    const Rect avail = ui.available_rect();
    // The edges are snapped before they are subtracted, and the area never falls below 64 x 36,
    // however small the window.
    const Vec2 size{std::max(round32(avail.max.x) - round32(avail.min.x), 64.0f),
                    std::max(round32(avail.max.y) - round32(avail.min.y), 36.0f)};
    const Rect area = ui.allocate_space(size);
    const gui::Painter p = ui.painter();
    p.rect_filled(area, {}, Color32::rgb(0, 0, 0));
    const Rect fit = fitted(area, aspect);
    const Color32 grey = Color32::rgb(170, 170, 170);
    if (offline) {
      p.text(fit.center(), kMiddle, "Video Track Offline", proportional(12), grey);
    } else if (picture) {
      // Only the movie's key is compared, not the time: a frame of the same movie stays up until
      // another replaces it, while one of a different movie is not shown.
      if (pool.shown_frame && pool.shown_frame->first == picture->key) {
        p.image(pool.shown_frame->second, fit);
      } else if (pool.frame_error && pool.frame_error->first == picture->key) {
        p.text(fit.center(), kMiddle, pool.frame_error->second, proportional(12), grey);
      } else if (info && !*info) {
        p.text(fit.center(), kMiddle, info->error(), proportional(12), grey);
      }
    }
    if (burn_in) {
      const std::string tc = session->format_position(position, format::TimeFormat::Timecode);
      const gui::FontId mono{burn_in_size(fit.height()), gui::FontFamily::Monospace, {}};
      const float w = ctx.text_width(tc, mono), h = ctx.row_height(mono);
      // Measured up from the picture's lower edge, not the window's: with a 22.5-point font the
      // text ends 13.5 points above it.
      const float top = fit.max.y - h - 0.6f * mono.size;
      const float left = fit.center().x - w / 2;
      p.rect_filled({{left - 6, top - 2}, {left + w + 6, top + h + 2}}, gui::Rounding::same(2), Color32{0, 0, 0, 200});
      p.text({left, top}, {gui::Align::Min, gui::Align::Min}, tc, mono, Color32::rgb(255, 255, 255));
    }
    burn_in = shown;
  });
  view.state().show_video = open;
}

void universe(ui::View& view, gui::Context& ctx, video_track::VideoPool& pool) {
  pool.poll(ctx);
  const auto session = view.session();
  const std::int64_t position = display_position(view, *session);
  std::optional<std::int64_t> clicked;
  bool open = true;
  // Only the place is used, and that does not depend on the aspect, so it agrees with video() even
  // when the movie's own aspect differs from the session's.
  const Vec2 at = first_places(ctx.window_room(), session_aspect(*session), ctx.window_decoration()).universe_pos;
  ctx.window_with("Video Universe", &open, {.default_size = kUniverse, .default_pos = at},
                  [&](gui::Ui& ui) {
    const gui::Response strip_r =
        ui.allocate({std::max(ui.available_size().x, 120.0f), 64}, gui::Sense::click_and_drag(), ui.id().with("strip"));
    const Rect strip = strip_r.rect;
    const gui::Painter p = ui.painter().with_clip_rect(strip);
    p.rect_filled(strip, {}, Color32::rgb(14, 14, 15));
    const std::int64_t total = universe_total(*session);
    // Sample to x, in double until the end. universe_total() is at least 1, so the division holds
    // for an empty session too.
    auto x_of = [&](std::int64_t s) { return float(strip.min.x + double(s) / double(total) * strip.width()); };
    const bool offline = session->edit.flag("video.offline");

    const track::Track* vt = nullptr;
    for (const auto& t : session->tracks)
      if (t->kind == track::TrackKind::Video) {
        vt = &*t;
        break;
      }
    if (!vt) {
      p.text(strip.center(), kMiddle, "No Video track — File › Import › Video…", proportional(11),
             Color32::rgb(150, 150, 150));
      // Leaves the drawing function only: the open flag is still stored below, and nothing counts
      // as clicked.
      return;
    }
    const float band_top = strip.min.y + 4, band_bottom = strip.max.y - 4;
    // 56 points is the band's height: the 64-point strip less 4 above and 4 below.
    const std::uint32_t pixels = video_track::thumb_pixels(ctx.pixels_per_point(), 56);
    // At least 1, as the thumbnail times are divided by it.
    const double rate = std::max<double>(session->sample_rate.hz, 1);
    const double sync = video_track::sync_offset(*session);
    if (const track::Playlist* playlist = vt->active()) {
      for (const clip::Clip& c : playlist->clips) {
        const auto* content = std::get_if<clip::VideoContent>(&c.content);
        if (!content) continue;
        const auto v = std::find_if(session->videos.begin(), session->videos.end(),
                                    [&](const auto& s) { return s.id == content->source; });
        if (v == session->videos.end()) continue;
        // A very short clip still gets 2 points, so that it can be seen.
        const float x0 = x_of(c.start), x1 = std::max(x_of(num::sat_add(c.start, c.length)), x0 + 2);
        p.rect_filled({{x0, band_top}, {x1, band_bottom}}, {}, Color32::rgb(30, 30, 34));
        // Offline, the clips keep their plain bands but no thumbnails are requested.
        if (offline) continue;
        const double aspect = v->width != 0 && v->height != 0 ? double(v->width) / v->height : kWide;
        const float tw = std::max(float(aspect * 56), 8.0f);
        const video_track::MovieKey key = video_track::MovieKey::make(v->id.value, v->path);
        // Tiles one thumbnail after another from the clip's start. At 16:9 a tile is about 99.6
        // points wide; on a 640-point strip of 480000 samples (750 a point) the second tile begins
        // some 74667 samples into the clip, 1.56 seconds at 48 kHz before offset and sync.
        for (float x = x0; x < x1; x += tw) {
          const std::int64_t s = num::trunc_i64((x - strip.min.x) / strip.width() * float(total));
          // The way from x back to samples goes through floats and can land just before the clip,
          // hence the max with its start.
          const std::int64_t source_pos = num::sat_add(num::sat_sub(std::max(s, c.start), c.start), content->offset);
          const double t = std::max((double(source_pos) - sync) / rate, 0.0);
          // Without a texture the band's fill stays visible in this tile's place.
          if (auto texture = pool.thumb(ctx, key, v->path, t, pixels)) {
            const float r = std::min(x + tw, x1);
            // The last tile is cropped, not squeezed: if 50 of 100 points remain, the left half of
            // the picture is drawn.
            p.image(*texture, {{x, band_top}, {r, band_bottom}}, {{0, 0}, {std::clamp((r - x) / tw, 0.0f, 1.0f), 1}});
          }
        }
      }
    }
    const auto& zoom = session->edit.zoom;
    const std::int64_t from = std::max<std::int64_t>(zoom.scroll, 0);
    // The edit window's width times its zoom: 800 at 100 samples each spans 80000. The floor keeps
    // a zero zoom from giving an empty span.
    const std::int64_t to =
        num::sat_add(from, num::trunc_i64(double(view.frame().content[0]) * std::max(zoom.samples_per_px, 0.000001)));
    p.rect_stroke({{x_of(from), strip.min.y + 1}, {std::min(x_of(to), strip.max.x), strip.max.y - 1}}, {},
                  {1, Color32::rgb(230, 200, 80)});
    const float px = x_of(position);
    p.line_segment({px, strip.min.y}, {px, strip.max.y}, {1.5f, Color32::rgb(240, 240, 240)});
    if ((strip_r.clicked || strip_r.dragged) && ctx.pointer_pos())
      clicked = universe_position(ctx.pointer_pos()->x, strip, total);
  });
  view.state().show_video_universe = open;
  // Both commands are needed: while stopped, display_position() reads the selection's start, so an
  // empty selection at the clicked sample brings the line there.
  if (clicked) {
    (void)view.run("transport.locate", json::Box{{"at", *clicked}}.value());
    (void)view.run("edit.select", json::Box{{"start", *clicked}, {"end", *clicked}}.value());
  }
}

}  // namespace

std::string info_label(bool has_picture, const std::expected<movie::MovieInfo, std::string>* info) {
  if (!has_picture) return {};
  if (!info) return "opening…";
  if (!*info) return info->error();
  return fmt::format("{}x{}  {:.3f} fps  {}", (*info)->width, (*info)->height, (*info)->frame_rate,
                     (*info)->codec_detail);
}

// Starts from the full height and falls back to the full width. For 16:9 in 480 x 300 the height
// would need 533 points, so the result is 480 x 270 with 15 points free above and below.
Rect fitted(Rect area, double aspect) {
  const float w = area.width(), h = area.height();
  Vec2 size{float(aspect * h), h};
  if (size.x > w) size = {w, float(w / aspect)};
  const Vec2 c = area.center();
  return {{c.x - size.x / 2, c.y - size.y / 2}, {c.x + size.x / 2, c.y + size.y / 2}};
}

float burn_in_size(float fitted_height) { return std::clamp(fitted_height / 12, 10.0f, 36.0f); }

FirstPlaces first_places(Rect room, double aspect, Vec2 frame) {
  aspect = clamp_aspect(aspect);
  FirstPlaces out;
  out.video_pos = {std::max(kVideoAt.x, room.min.x), std::max(kVideoAt.y, room.min.y)};
  out.universe_pos = {std::max(kUniverseAt.x, room.min.x),
                      std::max(std::min(kUniverseAt.y, room.max.y - kUniverse.y - frame.y), room.min.y)};
  // The picture's width: the default, no wider than the room leaves right of its place;
  // its height: no taller than the room leaves above Video Universe.
  float width = std::min(kVideoWidth, room.max.x - out.video_pos.x - frame.x);
  // What is left for the picture once the gap, the frame and the info row are taken off. With a
  // room 400 high and a frame adding 30, the strip's window sits at 280, leaving 280 - 2 - 36 - 30
  // - 28 = 184, so a 16:9 picture narrows from 480 to 327.
  const float tallest = out.universe_pos.y - kGap - out.video_pos.y - frame.y - kInfoRow;
  if (width / aspect > tallest) width = float(tallest * aspect);
  width = std::max(std::floor(width), 64.0f);
  out.video_size = {width, float(width / aspect + kInfoRow)};
  return out;
}

// NaN is tested first because std::clamp would hand it back unchanged.
double clamp_aspect(double aspect) { return std::isnan(aspect) ? kWide : std::clamp(aspect, 0.2, 5.0); }

std::int64_t universe_total(const session::Session& s) {
  return std::max<std::int64_t>({s.content_end(), num::round_i64(double(s.sample_rate.hz) * 10), 1});
}

std::int64_t universe_position(float pointer_x, Rect strip, std::int64_t total) {
  // A drag beyond either end of the strip stays at 0 or the total; the middle of 480000 samples
  // gives 240000.
  const float f = std::clamp((pointer_x - strip.min.x) / strip.width(), 0.0f, 1.0f);
  return num::trunc_i64(f * float(total));
}

void show(ui::View& view) {
  UiState& st = view.state();
  // With both windows hidden, the pool is not even fetched.
  if (!st.show_video && !st.show_video_universe) return;
  gui::Context& ctx = view.gui();
  video_track::VideoPool& pool = video_track::pool(view.app());
  if (st.show_video) video(view, ctx, pool);
  if (st.show_video_universe) universe(view, ctx, pool);
}

}  // namespace zadoziv::video_window
