// The video lane and the two video windows, headless: the picture under a position, the
// lane's band, tiles and texts, the Video window's aspect, fitting and burn-in, and the
// Video Universe strip's span and clicks.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <fmt/format.h>

#include "commands/table.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/app.hpp"
#include "ui/views/video/pool.hpp"
#include "ui/views/video/video_track.hpp"
#include "ui/views/video/video_window.hpp"
#include "ui/window.hpp"
#include "video_support.hpp"

namespace zadoziv::test {
namespace {

using gui::Color32;
using gui::Rect;
using gui::Vec2;
using video_track::MovieKey;

constexpr std::int64_t kRate = 48000;

TEST(VideoTrack, PictureAtAPosition) {
  session::Session s = video_session();
  const MovieKey key = MovieKey::make(s.videos[0].id.value, "/movies/m.mov");
  struct Case {
    std::int64_t position;
    std::optional<double> time;
  };
  for (const Case& c : {Case{0, 0.0}, Case{kRate, 1.0}, Case{10 * kRate, 0.5}, Case{10 * kRate + kRate, 1.5},
                        Case{20 * kRate, std::nullopt}, Case{-1, std::nullopt}}) {
    const auto p = video_track::picture_at(s, c.position);
    ASSERT_EQ(p.has_value(), c.time.has_value()) << c.position;
    if (!p) continue;
    EXPECT_EQ(p->time, *c.time);
    EXPECT_EQ(p->key, key);
    EXPECT_EQ(p->frame_rate, 25.0);
  }
  // A sync offset shows earlier pictures, and may go below zero; one not finite counts 0.
  s.edit.values["video.sync_offset"] = 2 * kRate;
  EXPECT_EQ(video_track::picture_at(s, kRate)->time, -1.0);
  s.edit.values["video.sync_offset"] = NAN;
  EXPECT_EQ(video_track::picture_at(s, kRate)->time, 1.0);
  // Muted clips and inactive tracks are skipped.
  session::Session m = video_session(true);
  EXPECT_FALSE(video_track::picture_at(m, kRate));
  m.tracks.back().mut().inactive = true;
  EXPECT_FALSE(video_track::picture_at(m, 10 * kRate));
}

TEST(VideoTrack, ThumbnailHeights) {
  struct Case {
    float scale, points;
    std::uint32_t pixels;
  };
  for (const Case& c : {Case{1, 10, 16}, Case{1, 16, 16}, Case{1, 17, 32}, Case{2, 56, 112}, Case{1, 300, 256},
                        Case{1, -5, 16}, Case{1, NAN, 16}})
    EXPECT_EQ(video_track::thumb_pixels(c.scale, c.points), c.pixels) << c.points;
}

// An application object with a headless GUI; commands reaching the entry are noted.
struct Rig {
  SoundApp app;
  gui::Context ctx{{.record = true, .headless = true}};
  std::vector<std::string> sent;
  double time = 0;
  gui::Vec2 screen{1400, 900};
  gui::FrameOutput last;

  explicit Rig(session::Session s) : app(Engine(std::move(s), cmd::command_specs()), nullptr) {
    app.seams.run_ui_command = [this](SoundApp&, std::string_view id, const json::Value& p)
        -> std::optional<std::expected<json::Value, std::string>> {
      json::Value v = p;
      json::sort_keys(v);
      sent.push_back(std::string(id) + " " + v.dump());
      return std::nullopt;
    };
    app.video_pool = std::make_shared<video_track::VideoPool>();
    app.video_pool->refuse_thread = true;  // nothing decodes: the requests stay pending
  }
  gui::FrameOutput frame(const std::function<void(ui::View&)>& fn, std::vector<gui::Event> events = {}) {
    gui::RawInput in;
    in.time = time += 1.0 / 60;
    in.screen_rect = {{0, 0}, screen};
    in.events = std::move(events);
    Frame f;
    f.gui = &ctx;
    f.content = {screen.x, screen.y};
    last = ctx.run(in, [&](gui::Context&) {
      ui::View view(app, f);
      fn(view);
    });
    return last;
  }
  gui::FrameOutput lane(Rect r) {
    return frame([&](ui::View&) {
      ctx.central_panel([&](gui::Ui& ui) {
        const auto s = app.engine.snapshot();
        video_track::draw_lane(app, ui.painter().with_clip_rect(r), *s, *s->tracks.back(), r.min.x, r);
      });
    });
  }
  std::vector<const gui::ShapeRecord*> shapes(gui::ShapeRecord::Kind kind, std::optional<Color32> colour = {}) const {
    std::vector<const gui::ShapeRecord*> out;
    for (const auto& s : last.shapes)
      if (s.kind == kind && (!colour || s.fill == *colour || s.stroke.color == *colour)) out.push_back(&s);
    return out;
  }
  bool shows(std::string_view text) const {
    for (const auto& s : last.shapes)
      if (s.text == text) return true;
    return false;
  }
};

const Color32 kPlaceholder{24, 24, 26, 255};

TEST(VideoTrack, LaneBandTilesAndTexts) {
  session::Session s = video_session();
  s.edit.zoom.samples_per_px = 1000;  // 10 s = 480 points
  Rig r(std::move(s));
  // 39 points: no name bar; 40: the band starts 13 points lower.
  r.lane({{0, 100}, {1200, 139}});
  ASSERT_FALSE(r.shapes(gui::ShapeRecord::Kind::Rect, kPlaceholder).empty());
  EXPECT_EQ(r.shapes(gui::ShapeRecord::Kind::Rect, kPlaceholder)[0]->bounds.min.y, 103);
  EXPECT_EQ(r.app.video_pool->thumbs.begin()->first.height, 48u) << "35 points";
  r.app.video_pool->thumbs.clear();
  r.lane({{0, 100}, {1200, 140}});
  EXPECT_EQ(r.shapes(gui::ShapeRecord::Kind::Rect, kPlaceholder)[0]->bounds.min.y, 116);
  // Tiles: 16/9 × 23 points wide, from each clip's start plus one point.
  const float tw = 16.0f / 9.0f * 23;
  const auto seps = r.shapes(gui::ShapeRecord::Kind::Line, Color32{0, 0, 0, 160});
  ASSERT_GE(seps.size(), 2u);
  EXPECT_FLOAT_EQ(seps[0]->points[0].x, 1);
  EXPECT_FLOAT_EQ(seps[1]->points[0].x, 1 + tw);
  // Every thumbnail of the lane asks for one height (23 points → 32 pixels).
  for (const auto& [k, slot] : r.app.video_pool->thumbs) EXPECT_EQ(k.height, 32u);
  // Scrolled half out of view: the first tile asked for is the first reaching the view,
  // aligned to the clip's start.
  r.app.engine.session_mut().edit.zoom.scroll = 100 * 1000;  // the view starts 100 points in
  r.app.video_pool->thumbs.clear();
  r.lane({{0, 100}, {1200, 140}});
  const float first = r.shapes(gui::ShapeRecord::Kind::Line, Color32{0, 0, 0, 160})[0]->points[0].x;
  const float x0 = -100 + 1;
  EXPECT_FLOAT_EQ(first, x0 + std::floor((0 - x0) / tw) * tw);

  // At most 401 tiles a clip: a narrow band makes 8-point tiles along a long clip.
  r.app.engine.session_mut().edit.zoom = {};
  r.app.engine.session_mut().edit.zoom.samples_per_px = 10;  // 10 s = 48000 points
  r.screen = {20100, 900};
  r.lane({{0, 100}, {20000, 110}});
  EXPECT_EQ(r.shapes(gui::ShapeRecord::Kind::Line, Color32{0, 0, 0, 160}).size(), 401u);
  // Only what the painter shows: tiles up to the view's right edge.
  r.screen = {1400, 900};
  r.lane({{0, 100}, {20000, 110}});
  const auto shown = r.shapes(gui::ShapeRecord::Kind::Line, Color32{0, 0, 0, 160});
  EXPECT_LT(shown.size(), 180u);
  EXPECT_LE(shown.back()->points[0].x, 1400);
  r.screen = {20100, 900};
  // A band under 6 points draws nothing.
  r.lane({{0, 100}, {20000, 109}});
  EXPECT_TRUE(r.shapes(gui::ShapeRecord::Kind::Line, Color32{0, 0, 0, 160}).empty());

  // Offline: the text in each clip and no requests.
  r.app.engine.session_mut().edit.zoom.samples_per_px = 1000;
  r.app.engine.session_mut().edit.flags.insert("video.offline");
  r.app.video_pool->thumbs.clear();
  r.lane({{0, 100}, {1200, 140}});
  EXPECT_EQ(std::ranges::count_if(r.last.shapes, [](const auto& s) { return s.text == "Video Track Offline"; }), 2);
  EXPECT_TRUE(r.app.video_pool->thumbs.empty());
  r.app.engine.session_mut().edit.flags.erase("video.offline");
  // An open error, and a clip whose source is gone.
  const MovieKey key = MovieKey::make(r.app.engine.session().videos[0].id.value, "/movies/m.mov");
  r.app.video_pool->infos[key] = std::unexpected(std::string("bad"));
  r.lane({{0, 100}, {1200, 140}});
  EXPECT_TRUE(r.shows("media offline: bad"));
  // A note longer than its clip is cut with "…" inside the clip, and shows whole as hover
  // text while the pointer rests on it.
  const std::string whole = "media offline: the movie's file cannot be read from its folder any longer";
  r.app.video_pool->infos[key] = std::unexpected(whole.substr(15));
  r.app.engine.session_mut().edit.zoom.samples_per_px = 5000;  // a 10 s clip is 96 points
  const Rect band{{0, 100}, {1200, 140}};
  auto hovered_lane = [&](std::vector<gui::Event> events) {
    return r.frame([&](ui::View&) {
      r.ctx.central_panel([&](gui::Ui& ui) {
        const auto snap = r.app.engine.snapshot();
        video_track::draw_lane(r.app, ui.painter().with_clip_rect(band), *snap, *snap->tracks.back(), 0, band, &ui);
      });
    }, std::move(events));
  };
  hovered_lane({});
  const gui::ShapeRecord* cut = nullptr;
  for (const auto& sh : r.last.shapes)
    if (sh.kind == gui::ShapeRecord::Kind::Text && sh.text.starts_with("media offline") && sh.text.ends_with("\u2026")) cut = &sh;
  ASSERT_NE(cut, nullptr);
  EXPECT_LE(cut->bounds.width(), 96);
  const gui::Vec2 at = cut->bounds.center();
  hovered_lane({gui::event::PointerMoved{at}});
  hovered_lane({});
  EXPECT_TRUE(std::ranges::any_of(r.last.nodes, [&](const gui::AccessNode& n) { return n.label == whole; }));
  r.app.engine.session_mut().edit.zoom.samples_per_px = 1000;
  r.app.engine.session_mut().videos.clear();
  r.lane({{0, 100}, {1200, 140}});
  EXPECT_TRUE(r.shows("movie missing from session"));
}

TEST(VideoWindow, HelpersFromTheirRules) {
  const std::expected<zadoziv::movie::MovieInfo, std::string> bad = std::unexpected(std::string("unsupported: x"));
  EXPECT_EQ(video_window::info_label(false, &bad), "");
  EXPECT_EQ(video_window::info_label(true, nullptr), "opening…");
  EXPECT_EQ(video_window::info_label(true, &bad), "unsupported: x");
  EXPECT_EQ(video_window::burn_in_size(90), 10);
  EXPECT_EQ(video_window::burn_in_size(600), 36);
  EXPECT_EQ(video_window::burn_in_size(240), 20);
  EXPECT_EQ(video_window::clamp_aspect(8), 5);
  EXPECT_EQ(video_window::clamp_aspect(0.1), 0.2);
  const Rect f = video_window::fitted({{0, 0}, {400, 100}}, 2);
  EXPECT_EQ(f.min.x, 100);
  EXPECT_EQ(f.width(), 200);
  EXPECT_EQ(video_window::fitted({{0, 0}, {100, 400}}, 2).height(), 50);
  session::Session s = session::Session::make("e", kRate);
  EXPECT_EQ(video_window::universe_total(s), 10 * kRate);
  EXPECT_EQ(video_window::universe_position(300, {{100, 0}, {300, 64}}, 10 * kRate), 10 * kRate);
  EXPECT_EQ(video_window::universe_position(0, {{100, 0}, {300, 64}}, 10 * kRate), 0);
  EXPECT_EQ(video_window::universe_position(NAN, {{100, 0}, {300, 64}}, 10 * kRate), 0);
  // First places, a frame of 16 x 33 points: as they were where the room holds both; in
  // the room of 960 x 600 at scale 1.5 Video shrinks, keeping the aspect, to end above
  // Video Universe, which stands at the room's bottom.
  const struct {
    Rect room;
    double aspect;
    Vec2 video_pos, video_size, universe_pos;
  } rows[] = {
      {{{8, 32}, {1592, 992}}, 4.0 / 3, {60, 36}, {480, 388}, {60, 460}},
      {{{8, 32}, {952, 592}}, 4.0 / 3, {60, 36}, {480, 388}, {60, 460}},
      {{{8, 32}, {632, 392}}, 16.0 / 9, {60, 36}, {302, 302 / (16.0f / 9) + 28}, {60, 269}},
      {{{8, 32}, {300, 392}}, 16.0 / 9, {60, 36}, {224, 224 / (16.0f / 9) + 28}, {60, 269}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.room.max.x);
    const auto first = video_window::first_places(row.room, row.aspect, {16, 33});
    EXPECT_EQ(first.video_pos, row.video_pos);
    EXPECT_FLOAT_EQ(first.video_size.x, row.video_size.x);
    EXPECT_NEAR(first.video_size.y, row.video_size.y, 0.01);
    EXPECT_EQ(first.universe_pos, row.universe_pos);
    EXPECT_LE(first.video_pos.y + first.video_size.y + 33, first.universe_pos.y);
  }
}

TEST(VideoWindow, PictureAspectAndBurnIn) {
  Rig r(video_session());
  r.app.state.show_video = true;
  r.app.state.video_burn_in = true;
  auto& pool = *r.app.video_pool;
  const MovieKey key = MovieKey::make(r.app.engine.session().videos[0].id.value, "/movies/m.mov");
  // No information yet: "opening…" and the source's own aspect.
  r.frame(video_window::show);
  EXPECT_EQ(pool.frame_request, std::pair(key, std::int64_t{0}));
  // With information (pixel aspect 2 on 1000 × 1000) and a frame: the picture fills a
  // 2:1 rectangle; at 8000 × 1000 the ratio is held at 5.
  for (const auto& [width, ratio] : {std::pair{1000u, 2.0f}, std::pair{4000u, 5.0f}}) {
    zadoziv::movie::MovieInfo info;
    info.width = width;
    info.height = 1000;
    info.pixel_aspect = 2;
    info.frame_rate = 25;
    info.codec_detail = "Motion JPEG";
    pool.infos[key] = info;
    pool.shown_frame.emplace(key, r.ctx.load_texture("video-frame", {1, 1, {9, 9, 9, 255}}));
    r.frame(video_window::show);
    const auto images = r.shapes(gui::ShapeRecord::Kind::Image);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_NEAR(images[0]->bounds.width() / images[0]->bounds.height(), ratio, 0.01);
    const std::expected<zadoziv::movie::MovieInfo, std::string> known = info;
    EXPECT_EQ(video_window::info_label(true, &known), fmt::format("{}x1000  25.000 fps  Motion JPEG", width));
    // The burn-in: timecode in white monospace, on a dark plate.
    bool burn = false;
    for (const auto& s : r.last.shapes)
      if (s.kind == gui::ShapeRecord::Kind::Text && s.font_family == "monospace") {
        burn = true;
        EXPECT_EQ(s.fill, Color32::rgb(255, 255, 255));
        EXPECT_FLOAT_EQ(s.font_size, video_window::burn_in_size(images[0]->bounds.height()));
        EXPECT_EQ(s.text, r.app.engine.session().format_position(0, format::TimeFormat::Timecode));
      }
    EXPECT_TRUE(burn);
  }
  // A frame error for the picture's movie when it has no frame of its own on show.
  pool.shown_frame->first = MovieKey{};
  pool.frame_error.emplace(key, "no picture at that time");
  r.frame(video_window::show);
  EXPECT_TRUE(r.shows("no picture at that time"));
  // Offline: the text and no new request.
  r.app.engine.session_mut().edit.flags.insert("video.offline");
  r.app.engine.session_mut().edit.selection = {kRate * 3, kRate * 3};
  r.frame(video_window::show);
  EXPECT_TRUE(r.shows("Video Track Offline"));
  EXPECT_EQ(pool.frame_request, std::pair(key, std::int64_t{0}));
}

TEST(VideoWindow, UniverseStripSpanAndClicks) {
  session::Session s = video_session();
  s.tracks.back().mut().playlists.front().clips.resize(1);
  s.tracks.back().mut().playlists.front().clips[0].length = 2 * kRate;  // the content ends at 2 s
  Rig r(std::move(s));
  r.app.state.show_video_universe = true;
  r.frame(video_window::show);
  const auto strips = r.shapes(gui::ShapeRecord::Kind::Rect, Color32::rgb(14, 14, 15));
  ASSERT_EQ(strips.size(), 1u);
  const Rect strip = strips[0]->bounds;
  EXPECT_EQ(strip.height(), 64);
  // The clip's block spans a fifth of the strip: the strip spans 10 seconds.
  const auto blocks = r.shapes(gui::ShapeRecord::Kind::Rect, Color32::rgb(30, 30, 34));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_NEAR(blocks[0]->bounds.width(), strip.width() / 5, 0.01);
  // A click three quarters along: locate there, then an empty selection there.
  const gui::Vec2 at{strip.min.x + 0.75f * strip.width(), strip.center().y};
  r.frame(video_window::show, {gui::event::PointerMoved{at}});
  r.frame(video_window::show, {gui::event::PointerButtonEvent{at, gui::PointerButton::Primary, true, {}}});
  r.frame(video_window::show, {gui::event::PointerButtonEvent{at, gui::PointerButton::Primary, false, {}}});
  ASSERT_GE(r.sent.size(), 2u);
  const Rect now = r.shapes(gui::ShapeRecord::Kind::Rect, Color32::rgb(14, 14, 15))[0]->bounds;
  const std::int64_t want = video_window::universe_position(at.x, now, 10 * kRate);
  EXPECT_NEAR(double(want), 0.75 * 10 * kRate, 0.02 * 10 * kRate);
  EXPECT_EQ(r.sent[r.sent.size() - 2], fmt::format(R"(transport.locate {{"at":{}}})", want));
  EXPECT_EQ(r.sent.back(), fmt::format(R"(edit.select {{"end":{0},"start":{0}}})", want));
  EXPECT_EQ(r.app.engine.session().edit.selection.start, r.app.engine.session().edit.selection.end);

  // Without a video track: the hint, and clicks do nothing.
  Rig none(session::Session::make("none", kRate));
  none.app.state.show_video_universe = true;
  none.frame(video_window::show);
  EXPECT_TRUE(none.shows("No Video track — File › Import › Video…"));
  none.frame(video_window::show, {gui::event::PointerButtonEvent{at, gui::PointerButton::Primary, true, {}}});
  none.frame(video_window::show, {gui::event::PointerButtonEvent{at, gui::PointerButton::Primary, false, {}}});
  EXPECT_TRUE(none.sent.empty());
}

}  // namespace
}  // namespace zadoziv::test
