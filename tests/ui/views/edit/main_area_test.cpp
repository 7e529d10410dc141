// The edit window's main area in headless frames, with the application's per-frame logic
// after each: where the timeline lies for a stop's after-playback scrolling, the row
// separators, clips on video tracks, sampler drops on instrument lanes, the "Views" box
// beside the main counter's mark, and the Chords ruler's names in both looks.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "../mix/mix_support.hpp"
#include "support/support.hpp"
#include "ui/look/theme.hpp"
#include "ui/views/edit/edit_window.hpp"
#include "ui/views/mix/sampler.hpp"
#include "ui/views/video/pool.hpp"
#include "../video/video_support.hpp"

namespace zadoziv::test {
namespace {

using gui::Color32;
using gui::ShapeRecord;

struct MainArea : MixFrames {
  MainArea() {
    body = [](ui::View& v, gui::Ui& ui) { edit_window::main_area_content(v, ui); };
  }
  // The row rectangle of a track as the main area laid it out.
  gui::Rect row(ids::TrackId id) {
    for (const auto& [t, r] : f.app.edit_layout.rows)
      if (t == id) return {{r[0], r[1]}, {r[2], r[3]}};
    ADD_FAILURE() << "no row";
    return {};
  }
};

struct LookScope {
  explicit LookScope(bool light) : was(theme::LIGHT_THEME) { theme::LIGHT_THEME = light; }
  ~LookScope() { theme::LIGHT_THEME = was; }
  bool was;
};

TEST(MainAreaFrames, AfterPlaybackStopScrollsOnlyWhenThePlayheadLeftTheView) {
  // 1200 points of screen: the lanes run from 136 to 1188, 1052 points of 100 samples
  // (105,200 samples from the view's start). One frame of playing moves the playhead a
  // little further.
  struct Case {
    const char* name;
    std::int64_t scroll, position;
    bool scrolls;
  };
  for (const Case& c : {Case{"on screen", 0, 50'000, false}, Case{"near the right edge", 0, 100'000, false},
                        Case{"past the right edge", 0, 500'000, true}, Case{"before the view", 200'000, 100'000, true},
                        Case{"at the view's start", 200'000, 200'000, false}}) {
    MainArea m;
    (void)m.f.add(track::TrackKind::Audio, "A");
    m.f.edit([&](session::Session& s) {
      s.edit.zoom.samples_per_px = 100;
      s.edit.zoom.scroll = c.scroll;
      s.edit.selection = {c.position, c.position};
    });
    ASSERT_TRUE(m.f.app.run("options.scrolling", json::Box{{"mode", "after_playback"}})) << m.f.app.state.status;
    m.frame();
    ASSERT_TRUE(m.f.app.run("transport.play", json::Box{}));
    m.frame();
    ASSERT_TRUE(m.f.app.run("transport.stop", json::Box{}));
    m.frame();
    const std::int64_t stopped = m.f.app.engine.transport().position;
    ASSERT_FALSE(m.f.app.engine.transport().playing);
    ASSERT_GT(stopped, c.position);
    ASSERT_LT(stopped - c.position, 2000) << c.name;
    EXPECT_EQ(m.f.session().edit.zoom.scroll, c.scrolls ? stopped : c.scroll) << c.name;
  }
}

TEST(MainAreaFrames, RowSeparatorsArePaintedInTheGapBelowEachRow) {
  MainArea m;
  const ids::TrackId a = m.f.add(track::TrackKind::Audio, "A");
  const ids::TrackId b = m.f.add(track::TrackKind::Audio, "B");
  m.frame();
  m.frame();
  for (const ids::TrackId id : {a, b}) {
    const gui::Rect r = m.row(id);
    const float y = r.max.y + 0.5f;
    const auto lines = shapes_of(m.last, ShapeRecord::Kind::Line);
    const bool painted = std::ranges::any_of(lines, [&](const ShapeRecord& s) {
      return s.points.size() == 2 && s.points[0].y == y && s.points[1].y == y && s.points[0].x == r.min.x &&
             s.clip.min.y <= y && s.clip.max.y >= y + 0.5f && s.clip.max.x > s.clip.min.x;
    });
    EXPECT_TRUE(painted) << "row at " << r.min.y;
  }
}

// The video tests' session (two 10-second clips of a movie, at 0 and at 10 s), the
// second clip selected and edit-locked, with names, and clip names shown.
session::Session named_video_session() {
  session::Session s = video_session();
  auto& clips = s.tracks.back().mut().playlists.front().clips;
  clips[0].name = "Opening";
  clips[1].name = "Chase";
  clips[1].edit_locked = true;
  s.edit.selected_clips = {clips[1].id};
  s.edit.flags.insert("view.clip.name");
  s.edit.zoom.samples_per_px = 1000;
  return s;
}

TEST(MainAreaFrames, VideoClipsAreClipsWithTheirPicturesOver) {
  for (const bool light : {false, true}) {
    LookScope look(light);
    MainArea m;
    m.f.edit([](session::Session& s) { s = named_video_session(); });
    m.f.app.video_pool = std::make_shared<video_track::VideoPool>();
    m.f.app.video_pool->refuse_thread = true;  // nothing decodes: the tiles stay placeholders
    m.frame();
    m.frame();
    const session::Session& s = m.f.session();
    const track::Track& t = *s.tracks.back();
    const gui::Rect r = m.row(t.id);
    const Color32 border = Color32::rgb(10, 10, 10);
    std::size_t body_index = 0, first_tile = 0;
    for (const clip::Clip& c : t.playlists.front().clips) {
      const bool selected = c.name == "Chase";
      const float xs = m.f.app.edit_layout.timeline[0] + static_cast<float>(c.start) / 1000.0f;
      // The body with its border, then the name in the name bar.
      const auto rects = shapes_of(m.last, ShapeRecord::Kind::Rect);
      const auto at_clip = [&](const ShapeRecord& sh) {
        return std::abs(sh.bounds.min.x - xs) < 0.01f && sh.bounds.min.y == r.min.y + 1 &&
               sh.bounds.max.y == r.min.y + t.height.points() - 1;
      };
      const auto body = std::ranges::find_if(rects, [&](const ShapeRecord& sh) { return at_clip(sh) && sh.fill.a != 0; });
      ASSERT_NE(body, rects.end()) << c.name;
      EXPECT_TRUE(std::ranges::any_of(rects, [&](const ShapeRecord& sh) { return at_clip(sh) && sh.stroke.color == border; }))
          << c.name;
      const auto colours = theme::clip_colors(Color32::rgb(t.color[0], t.color[1], t.color[2]), selected);
      EXPECT_EQ(body->fill, colours.body) << c.name << " light " << light;
      const ShapeRecord* name = text_shape(m.last, c.name);
      ASSERT_TRUE(name) << c.name;
      EXPECT_NEAR(name->bounds.center().y, r.min.y + 1 + 6.5f, 1.0f) << c.name;
      // The pictures come after the body: the placeholders of the pending thumbnails lie
      // below the name bar.
      for (std::size_t i = 0; i < m.last.shapes.size(); ++i) {
        const ShapeRecord& sh = m.last.shapes[i];
        if (sh.kind == ShapeRecord::Kind::Rect && sh.bounds == body->bounds) body_index = i;
        if (sh.kind == ShapeRecord::Kind::Rect && sh.fill == Color32::rgb(24, 24, 26) && !first_tile &&
            sh.bounds.min.x >= xs) {
          first_tile = i;
          EXPECT_GE(sh.bounds.min.y, r.min.y + 2 + 13) << c.name;
        }
      }
      EXPECT_GT(first_tile, body_index) << c.name;
      first_tile = 0;
    }
    // The edit lock of the second clip.
    EXPECT_TRUE(text_shape(m.last, "\U0001F512"));
  }
}

TEST(MainAreaFrames, AWavDroppedOnAnInstrumentLaneLoadsItsSampler) {
  MainArea m;
  m.f.app.seams.is_audio_name = sampler_window::is_audio_name;
  const ids::TrackId audio = m.f.add(track::TrackKind::Audio, "Drums");
  const ids::TrackId inst = m.f.add(track::TrackKind::Instrument, "Keys");
  const auto dir = testing::scratch_dir("main_area_sampler_drop");
  const std::string wav = (dir / "kick.wav").string();
  ASSERT_EQ(testing::run(fmt::format("sox -n -r 48000 -c 1 -b 16 {} synth 0.2 sine 60", wav)).status, 0);
  m.frame();
  m.frame();
  // On the audio lane nothing takes it: the program imports it as it does any file.
  const gui::Vec2 on_audio = m.row(audio).center() + gui::Vec2{300, 0};
  EXPECT_EQ(m.f.app.take_dropped_files({wav}, &m.f.ctx, std::array<float, 2>{on_audio.x, on_audio.y}),
            std::vector<std::string>{wav});
  // On the instrument lane it loads the track's sampler, and its window opens.
  const gui::Vec2 on_lane = m.row(inst).center() + gui::Vec2{300, 0};
  EXPECT_TRUE(m.f.app.take_dropped_files({wav}, &m.f.ctx, std::array<float, 2>{on_lane.x, on_lane.y}).empty());
  EXPECT_EQ(m.f.app.state.status, "kick loaded into the sampler");
  const track::Track& t = *m.f.session().track(inst);
  ASSERT_TRUE(t.instrument);
  EXPECT_EQ(t.instrument->plugin, "sampler");
  EXPECT_NE(std::ranges::find(m.f.app.state.plugin_windows, PluginWindow{inst.value, kInstrumentSlot}),
            m.f.app.state.plugin_windows.end());
}

TEST(MainAreaFrames, ViewsBoxReadsWholeBesideTheMainCounterMark) {
  for (const bool light : {false, true}) {
    LookScope look(light);
    MainArea m;
    (void)m.f.add(track::TrackKind::Audio, "A");
    m.frame();
    m.frame();
    // The mark: the 6 x 6 square of the first row (the main counter's ruler).
    const auto marks = shapes_of(m.last, ShapeRecord::Kind::Rect);
    const auto mark = std::ranges::find_if(marks, [](const ShapeRecord& s) {
      return std::abs(s.bounds.width() - 6) < 0.01f && std::abs(s.bounds.height() - 6) < 0.01f;
    });
    ASSERT_NE(mark, marks.end());
    const ShapeRecord* word = text_shape(m.last, "Views");
    ASSERT_TRUE(word);
    const gui::Response* views = nullptr;
    for (const auto& [r, kind] : m.last.widgets)
      if (r.rect.contains(word->bounds.center()) && r.rect.width() >= 50) views = &r;
    ASSERT_TRUE(views);
    EXPECT_FALSE(views->rect.intersect(mark->bounds).is_positive()) << "light " << light;
    // Nor does it cover the first row's label.
    const ShapeRecord* label = text_shape(m.last, "Bars|Beats");
    ASSERT_TRUE(label);
    EXPECT_LE(views->rect.max.x, label->bounds.min.x);
  }
}

TEST(MainAreaFrames, ChordsRulerNamesReadInBothLooks) {
  for (const bool light : {false, true}) {
    LookScope look(light);
    MainArea m;
    (void)m.f.add(track::TrackKind::Audio, "A");
    m.f.edit([](session::Session& s) {
      s.edit.rulers = {"bars_beats", "chords", "markers"};
      markers::MemoryLocation loc;
      loc.id = ids::MarkerId(*ids::allocate(s.next_id));
      loc.number = 1;
      loc.name = "Cmaj7";
      loc.start = 48000;
      loc.ruler = 2;
      s.markers.push_back(loc);
    });
    m.frame();
    m.frame();
    const ShapeRecord* name = text_shape(m.last, "Cmaj7");
    ASSERT_TRUE(name);
    // Light on the Chords row's dark green-grey, whatever the look.
    EXPECT_EQ(name->fill, Color32::rgb(0xEC, 0xEC, 0xEC))
        << "light " << light;
  }
}

// Turns of a mouse wheel over the lanes in frames back to back: vertical turns scroll the
// rows, Shift turns right after them pan the timeline (each turn is a movement of its own
// for the axis lock), turns with the command key zoom; over a floating window lying over
// the lanes, none of them.
TEST(MainAreaFrames, WheelTurnsBackToBackScrollPanAndZoom) {
  MainArea m;
  for (int i = 0; i < 24; ++i) (void)m.f.add(track::TrackKind::Audio, fmt::format("T{}", i));
  m.f.edit([](session::Session& s) { s.edit.zoom.samples_per_px = 100; });
  m.frame();
  const auto& t = m.f.app.edit_layout.timeline;
  const gui::Vec2 at{(t[0] + t[2]) / 2, (t[1] + t[3]) / 2};
  m.frame({move_to(at.x, at.y)});
  m.frame();
  const auto turn = [](gui::Modifiers mods) {
    return gui::Event{gui::event::MouseWheel{gui::WheelUnit::Line, {0, -1}, gui::TouchPhase::Move, mods}};
  };
  struct Step {
    const char* what;
    gui::Modifiers mods;
  };
  for (const Step& s : {Step{"down", {}}, Step{"down", {}}, Step{"Shift", {.shift = true}},
                        Step{"Shift", {.shift = true}}, Step{"Ctrl", {.ctrl = true, .command = true}}}) {
    const float y = m.f.app.edit_layout.scroll_y;
    const auto zoom = m.f.session().edit.zoom;
    m.frame({turn(s.mods)});
    const auto now = m.f.session().edit.zoom;
    const std::string what = s.what;
    EXPECT_EQ(m.f.app.edit_layout.scroll_y > y, what == "down") << what;
    EXPECT_EQ(now.scroll > zoom.scroll, what == "Shift") << what;
    EXPECT_EQ(now.samples_per_px != zoom.samples_per_px, what == "Ctrl") << what;
  }
  // A floating window (an editor's list, the Automation window) dragged over the lanes
  // takes the wheel where it lies: no turn scrolls, pans or zooms the lanes under it.
  m.body = [&](ui::View& v, gui::Ui& ui) {
    edit_window::main_area_content(v, ui);
    gui::WindowLook look;
    look.default_pos = at - gui::Vec2{100, 75};
    look.default_size = gui::Vec2{200, 150};
    ui.ctx().window_with("Over the lanes", nullptr, look, [](gui::Ui& w) { w.label("a floating window"); });
  };
  m.frame({move_to(at.x + 1, at.y)});
  m.frame({move_to(at.x, at.y)});
  for (const Step& s : {Step{"down", {}}, Step{"Shift", {.shift = true}}, Step{"Ctrl", {.ctrl = true, .command = true}}}) {
    const float y = m.f.app.edit_layout.scroll_y;
    const auto zoom = m.f.session().edit.zoom;
    m.frame({turn(s.mods)});
    m.frame();
    EXPECT_EQ(m.f.app.edit_layout.scroll_y, y) << "over a floating window: " << s.what;
    EXPECT_EQ(m.f.session().edit.zoom.scroll, zoom.scroll) << "over a floating window: " << s.what;
    EXPECT_EQ(m.f.session().edit.zoom.samples_per_px, zoom.samples_per_px) << "over a floating window: " << s.what;
  }
}

}  // namespace
}  // namespace zadoziv::test
