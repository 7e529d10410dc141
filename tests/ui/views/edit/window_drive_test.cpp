// The edit window's main area and gesture drive in headless frames over a session with
// the real commands: clip drags through the whole gesture in every edit mode, with and
// without Command, the Spot dialog in Spot mode, fade drags, the pencil's automation
// stroke as one undo step, the drag plan's cache and the previews, the rows published in
// the layout record, and the track menus' entries.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "edit_support.hpp"
#include "engine/engine.hpp"
#include "model/automation.hpp"
#include "ui/dialogs.hpp"
#include "ui/edit_layout.hpp"
#include "ui/gesture.hpp"
#include "ui/spot.hpp"
#include "ui/views/edit/drag_plan.hpp"
#include "ui/views/edit/drive.hpp"
#include "ui/views/edit/edit_window.hpp"
#include "ui/views/edit/track_menus.hpp"

namespace zadoziv {
namespace {

using test::press_at;
using test::release_at;
using test::move_to;

// Three Medium audio tracks (rows 99-187, 188-276, 277-365 under five rulers, in a
// panel with an 8-point margin), 100 samples a point from sample 0 at x 144; a clip "A" at 50000-98000 on the first.
struct Window : test::EditFixture {
  Window() {
    for (int i = 0; i < 3; ++i) tracks.push_back(add(track::TrackKind::Audio, "T" + std::to_string(i + 1)));
    edit([&](session::Session& s) {
      s.edit.zoom.samples_per_px = 100;
      s.edit.zoom.scroll = 0;
      s.edit.tool = session::Tool::Grabber;
      clip::Clip c;
      c.id = ids::ClipId(*ids::allocate(s.next_id));
      c.name = "A";
      c.start = 50000;
      c.length = 48000;
      c.content = clip::AudioContent{ids::SourceId(999), 0};
      clip_a = c.id;
      track_mut(s, tracks[0]).playlists[0].clips.push_back(c);
    });
    frame();
    frame();
  }
  gui::FrameOutput frame(std::vector<gui::Event> events = {}, gui::Modifiers mods = {}) {
    (void)mods;
    gui::RawInput input;
    input.events = std::move(events);
    input.time = time += 1.0 / 60;
    input.screen_rect = {{0, 0}, {1200, 900}};
    return ctx.run(std::move(input), [&](gui::Context& c) {
      frame_.gui = &c;
      ui::View v(app, frame_);
      edit_window::drive_drag(v, c);
      c.central_panel([&](gui::Ui& ui) { edit_window::main_area_content(v, ui); });
    });
  }
  // Press, a small move that starts the drag, the move to (x, y), and the release there.
  void drag(float x0, float y0, float x, float y, gui::Modifiers m = {}) {
    frame({move_to(x0, y0)});
    frame({press_at(x0, y0, m)});
    frame({gui::event::PointerMoved{{x0 + 12, y0}}});
    frame({gui::event::PointerMoved{{x, y}}});
    frame({gui::event::PointerMoved{{x, y}}});
    frame({release_at(x, y, m)});
    frame();
  }
  const clip::Clip* find(ids::ClipId id) const {
    const auto r = session().find_clip(id);
    return r ? r->clip : nullptr;
  }
  ids::TrackId track_of(ids::ClipId id) const { return session().find_clip(id)->track; }
  std::size_t history() const { return app.engine.undo_history().size(); }

  std::vector<ids::TrackId> tracks;
  ids::ClipId clip_a;
  Frame frame_;
};

TEST(EditWindowDrive, TheLayoutRecordHoldsTheRows) {
  Window w;
  const edit_window::EditLayout& l = w.app.edit_layout;
  EXPECT_EQ(l.timeline, (edit_window::Box4{144, 99, 1180, 878}));
  ASSERT_EQ(l.rows.size(), 3u);
  EXPECT_EQ(l.rows[1], (std::pair{w.tracks[1], edit_window::Box4{8, 188, 1180, 276}}));
  EXPECT_FLOAT_EQ(l.content_h, 267);
}

TEST(EditWindowDrive, AClipDragInEveryModeIssuesOneCommand) {
  using M = session::EditMode;
  struct Case {
    M mode;
    bool command;
    std::int64_t start;  // where the clip lands on the second track
  };
  // The grab at 56400 moves to 70400: 14000 raw; the grid is a 16th at 120 bpm (6000).
  const Case cases[] = {
      {M::Slip, false, 64000},         {M::Slip, true, 66000}, {M::Grid, false, 66000},
      {M::Grid, true, 64000},          {M::GridRelative, false, 62000},
      {M::Shuffle, false, 0},  // no slots on the empty track: the group lands at sample 0
  };
  for (const Case& c : cases) {
    Window w;
    w.edit([&](session::Session& s) { s.edit.edit_mode = c.mode; });
    const std::size_t before = w.history();
    gui::Modifiers m;
    m.command = c.command;
    w.drag(708, 158, 848, 248, m);
    EXPECT_FALSE(w.app.gesture) << static_cast<int>(c.mode);
    const clip::Clip* moved = w.find(w.clip_a);
    ASSERT_TRUE(moved) << static_cast<int>(c.mode);
    EXPECT_EQ(w.track_of(w.clip_a), w.tracks[1]) << static_cast<int>(c.mode) << c.command;
    EXPECT_EQ(moved->start, c.start) << static_cast<int>(c.mode) << c.command;
    EXPECT_EQ(w.history(), before + 1) << static_cast<int>(c.mode);
    std::size_t moves = 0;
    for (const std::string& s : w.take_sent()) moves += s.starts_with("edit.move_clips") || s.starts_with("edit.shuffle");
    EXPECT_EQ(moves, 1u) << static_cast<int>(c.mode);
  }
}

TEST(EditWindowDrive, SpotModeOpensTheSpotDialogAndMovesNothing) {
  Window w;
  w.edit([&](session::Session& s) { s.edit.edit_mode = session::EditMode::Spot; });
  const std::size_t before = w.history();
  w.drag(708, 158, 848, 158);
  ASSERT_TRUE(w.app.dialogs.open);
  const auto* spot = std::get_if<spot::Spot>(&*w.app.dialogs.open);
  ASSERT_TRUE(spot);
  EXPECT_EQ(spot->position, 64000);
  EXPECT_EQ(w.find(w.clip_a)->start, 50000);
  EXPECT_EQ(w.history(), before);
}

TEST(EditWindowDrive, TheMovePreviewOutlinesTheLandingAndThePlanIsBuiltOnce) {
  Window w;
  w.frame({move_to(708, 158)});
  w.frame({press_at(708, 158)});
  w.frame({gui::event::PointerMoved{{720, 158}}});
  const auto out = w.frame({gui::event::PointerMoved{{848, 248}}});
  ASSERT_TRUE(w.app.gesture);
  const auto* g = w.app.gesture->get<Gesture::MoveClips>();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->to_track, w.tracks[1]);
  EXPECT_EQ(g->delta, 14000);
  // The outline: 2 points wide in white over the second row, from 64000 to 112000.
  bool found = false;
  for (const auto& s : out.shapes)
    if (s.kind == gui::ShapeRecord::Kind::Rect && s.stroke.width == 2 && s.bounds.min.y == 189 && s.bounds.max.y == 275)
      found = std::abs(s.bounds.min.x - (144 + 640)) < 1.5f && std::abs(s.bounds.max.x - (144 + 1120)) < 1.5f;
  EXPECT_TRUE(found);
  const auto* cache = w.ctx.data<edit_window::DragPlanCache>(gui::Id::make("clip_drag_plan"));
  ASSERT_TRUE(cache);
  const std::uint64_t builds = cache->builds;
  w.frame({gui::event::PointerMoved{{848, 248}}});
  EXPECT_EQ(cache->builds, builds);  // same key: drive and preview reuse it
  w.frame({release_at(848, 248)});
}

// A video track's row draws its clips as clips, then the video lane over them (its text
// for a movie the session lacks).
TEST(EditWindowDrive, AVideoRowDrawsItsClipsThenTheVideoLane) {
  Window w;
  const ids::TrackId video = w.add(track::TrackKind::Video, "Picture");
  w.edit([&](session::Session& s) {
    clip::Clip c;
    c.id = ids::ClipId(*ids::allocate(s.next_id));
    c.name = "Movie clip";
    c.start = 0;
    c.length = 96000;
    c.content = clip::VideoContent{ids::SourceId(777), 0};
    w.track_mut(s, video).playlists[0].clips.push_back(c);
  });
  w.frame();
  const auto out = w.frame();
  const auto shows = [&](std::string_view text) {
    return std::ranges::any_of(out.shapes, [&](const gui::ShapeRecord& r) { return r.text == text; });
  };
  // The clip is drawn as every clip is (its name in the name bar), the lane's text over it.
  EXPECT_TRUE(shows("movie missing from session"));
  EXPECT_TRUE(shows("Movie clip"));
  EXPECT_TRUE(shows("A"));  // the audio row's clip still draws as a clip
}

// An Alt-click on the tempo editor removes the tempo change nearest to the pointer (the
// change at tick 0 never): the editor's points are found as its 3-point circles.
TEST(EditWindowDrive, AltClickOnTheTempoEditorRemovesTheNearestChange) {
  Window w;
  w.edit([](session::Session& s) {
    s.edit.flags.insert("view.ruler.tempo_editor");
    ASSERT_TRUE(s.tempo.set_tempo(960, 60));
    ASSERT_TRUE(s.tempo.set_tempo(1920, 90));
  });
  w.frame();
  const auto out = w.frame();
  std::vector<gui::Vec2> points;
  for (const auto& r : out.shapes)
    if (r.kind == gui::ShapeRecord::Kind::Circle && r.radius == 3 && !r.points.empty()) points.push_back(r.points[0]);
  ASSERT_EQ(points.size(), 3u);
  const gui::Modifiers alt{.alt = true};
  // Nearer the second change than the third: the second goes.
  const gui::Vec2 at{points[1].x + (points[2].x - points[1].x) * 0.4f, points[1].y};
  w.frame({move_to(at.x, at.y)});
  w.frame({press_at(at.x, at.y, alt)});
  w.frame({release_at(at.x, at.y, alt)});
  w.frame();
  const auto& tempos = w.session().tempo.tempos;
  ASSERT_EQ(tempos.size(), 2u);
  EXPECT_EQ(tempos[1].tick, 1920);
}

TEST(EditWindowDrive, FadeDragsCommitTheirLengthAndCurve) {
  Window w;
  w.edit([&](session::Session& s) {
    s.tracks[0].mut().playlists[0].clips[0].fade_out = {4800, clip::FadeShape::Linear, 0};
  });
  // A fade-in handle dragged to x 884 (sample 74000): 24000 samples, a new S-curve.
  w.frame({press_at(1195, 700)});
  w.app.gesture = Gesture{Gesture::FadeLength{w.clip_a, w.tracks[0], 50001, true}};
  w.frame({move_to(884, 148)});
  EXPECT_EQ(w.app.gesture->get<Gesture::FadeLength>()->boundary, 74000);
  w.take_sent();
  w.frame({release_at(884, 148)});
  auto sent = w.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], R"(edit.fades_create {"clip":)" + std::to_string(w.clip_a.value) +
                         R"(,"side":"in","length":24000,"shape":"S-Curve","curvature":0.0})");
  // A curve drag that ends where it began commits nothing.
  w.frame({press_at(1195, 700)});
  w.app.gesture = Gesture{Gesture::FadeCurve{w.clip_a, 200, 0.5f, 0, 40, false}};
  w.frame({move_to(900, 200)});
  w.frame({release_at(900, 200)});
  EXPECT_TRUE(w.take_sent().empty());
  // Bending the fade-out: 20 points up over a 40-point scale raises its midpoint gain by
  // 0.5, to full level (held at 0.999) on a Linear fade.
  w.frame({press_at(1195, 700)});
  w.app.gesture = Gesture{Gesture::FadeCurve{w.clip_a, 200, 0.5f, 0, 40, false}};
  w.frame({move_to(900, 180)});
  w.frame({release_at(900, 180)});
  sent = w.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto j = nlohmann::json::parse(sent[0].substr(sent[0].find(' ') + 1));
  EXPECT_EQ(j["length"], 4800);
  EXPECT_EQ(j["shape"], "Linear");
  const clip::Fade linear{4800, clip::FadeShape::Linear, 0};
  EXPECT_NEAR(j["curvature"].get<double>(), linear.curvature_for_midpoint_gain(1.0f), 1e-6);
  // A fade drag whose clip vanished is cancelled.
  w.frame({press_at(1195, 700)});
  w.app.gesture = Gesture{Gesture::FadeLength{ids::ClipId(424242), w.tracks[0], 1, true}};
  w.frame({move_to(900, 200)});
  EXPECT_FALSE(w.app.gesture);
}

TEST(EditWindowDrive, APencilStrokeIsOneUndoStep) {
  // One point each more than three points apart: five "automation.set_point" runs fold
  // into one undo step instead of five.
  Window w;
  w.edit([&](session::Session& s) { s.tracks[1].mut().view = "volume"; });
  w.frame();
  w.frame({press_at(1195, 700)});
  w.app.gesture = Gesture{Gesture::DrawAutomation{{}, w.tracks[1]}};
  for (int i = 0; i < 5; ++i) w.frame({move_to(308.0f + 10 * i, 198.0f + 10 * i)});
  const std::size_t before = w.history();
  ASSERT_EQ(w.app.gesture->get<Gesture::DrawAutomation>()->points.size(), 5u);
  w.frame({release_at(348, 238)});
  EXPECT_EQ(w.history(), before + 1);
  const auto* lane = w.session().track(w.tracks[1])->lane(automation::AutoParam::volume());
  ASSERT_TRUE(lane);
  EXPECT_EQ(lane->points->size(), 5u);
  EXPECT_EQ(lane->points->front().at, 16400);
}

TEST(EditWindowDrive, RangeSelectionSpansRowsAndReleasesSilently) {
  Window w;
  w.frame({press_at(1195, 700)});
  w.app.gesture = Gesture{Gesture::SelectRange{{w.tracks[0]}, w.tracks[0], 10000}};
  w.frame({move_to(444, 308)});
  EXPECT_EQ(w.session().edit.selected_tracks, (std::vector{w.tracks[0], w.tracks[1], w.tracks[2]}));
  EXPECT_EQ(w.session().edit.selection.start, 10000);
  EXPECT_EQ(w.session().edit.selection.end, 30000);
  w.take_sent();
  w.frame({move_to(444, 308)});  // unchanged: nothing sent
  w.frame({release_at(444, 308)});
  EXPECT_TRUE(w.take_sent().empty());
  EXPECT_FALSE(w.app.gesture);
}

TEST(TrackMenus, TargetsFoldersAndViews) {
  test::EditFixture f;
  const auto a = f.add(track::TrackKind::Audio, "A"), b = f.add(track::TrackKind::Audio, "B");
  const auto folder = f.add(track::TrackKind::Folder, "F"), aux = f.add(track::TrackKind::Aux, "X");
  const auto midi = f.add(track::TrackKind::Midi, "M");
  f.edit([&](session::Session& s) { s.edit.selected_tracks = {b, folder}; });
  const auto& s = f.session();
  EXPECT_EQ(edit_window::menu_targets(s, a), std::vector{a});
  EXPECT_EQ(edit_window::menu_targets(s, folder), (std::vector{b, folder}));
  EXPECT_EQ(edit_window::menu_height_targets(s, {a}, true, false), (std::vector{a, b, folder, aux, midi}));
  EXPECT_EQ(edit_window::menu_height_targets(s, {a}, true, true), (std::vector{a, b, folder}));
  const auto labels = [](const std::vector<edit_window::ViewEntry>& v) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e.id + (e.selected ? "*" : ""));
    return out;
  };
  f.edit([&](session::Session& x) {
    f.track_mut(x, midi).view = "volume";
    f.track_mut(x, aux).view = "elsewhere";
  });
  const auto& s2 = f.session();
  EXPECT_EQ(labels(edit_window::view_entries(*s2.track(midi))),
            (std::vector<std::string>{"notes", "regions", "blocks", "volume*", "pan", "mute"}));
  EXPECT_EQ(labels(edit_window::view_entries(*s2.track(aux))), (std::vector<std::string>{"volume", "pan", "mute"}));
  EXPECT_EQ(labels(edit_window::view_entries(*s2.track(a))),
            (std::vector<std::string>{"waveform*", "blocks", "clip_gain", "playlists", "volume", "pan", "mute"}));
}

}  // namespace
}  // namespace zadoziv
