// The edit window's frame panels (status texts, dock tabs, the overview), the zoom toggle,
// the waveform routines, and the rulers' pointer targets in headless frames.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "edit_support.hpp"
#include "ui/dialogs.hpp"
#include "ui/edit_layout.hpp"
#include "ui/views/edit/frame_panels.hpp"
#include "ui/views/edit/rulers.hpp"

namespace zadoziv::test {
namespace {

// An empty status text drops its separator along with it, and the count is followed by "tracks"
// even for one track.
TEST(FramePanels, StatusTexts) {
  session::Session s = session::Session::make("Mix", 44100);
  s.bit_depth = session::BitDepthSetting::Float32;
  (void)s.add_track(track::TrackKind::Audio, {});
  EXPECT_EQ(edit_window::status_left(s, "Saved"), "Mix · 44100 Hz · 32-bit float · 1 tracks · Saved");
  EXPECT_EQ(edit_window::status_left(s, ""), "Mix · 44100 Hz · 32-bit float · 1 tracks");
  s.bit_depth = session::BitDepthSetting::Int16;
  const std::string long_status(2000, 'x');
  // The fixed part before the status takes 37 characters, so 987 of the 2000 x's are left when the
  // text is cut at 1024 characters.
  const std::string left = edit_window::status_left(s, long_status);
  EXPECT_EQ(left.size(), 1024u + 4);  // 1024 characters, four of them of two bytes
  EXPECT_TRUE(left.starts_with("Mix · 44100 Hz · 16-bit · 1 tracks · xxx"));
  const std::string wide = edit_window::status_left(s, std::string(1100, '\xC3') + "");  // not UTF-8: still cut
  // Uncut, this text would have 41 bytes of fixed part and 1100 of status, 1141 in all. The bound
  // of 1140 therefore fails as soon as nothing is cut, without fixing how stray bytes are counted.
  EXPECT_LE(wide.size(), 1100u + 40);
  struct Case {
    std::string_view undo;
    float ms;
    std::string want;
  };
  // The frame time shows at 49.94 ms but not at 50 or 80, and its three leading spaces stay when
  // there is nothing to undo. 16.25 is exact in binary, so the tie goes to the even digit and
  // prints 16.2.
  const Case cases[] = {{"", 50, ""},
                        {"", 49.94f, "   49.9 ms/frame"},
                        {"Set Track Height", 16.25f, "Undo Set Track Height   16.2 ms/frame"},
                        {"Mute", 80, "Undo Mute"}};
  for (const Case& c : cases) EXPECT_EQ(edit_window::status_right(c.undo, c.ms), c.want);
}

TEST(FramePanels, DockTabsFromTheirLabelWidths) {
  // Each tab is its label's width plus 16, with 6 points between tabs, starting 10 from the bar's
  // left: 10 + 70 + 16 = 96, the next at 102, and 102 + 110 + 16 = 228. Tabs sit 2 points inside
  // the bar's top and bottom.
  const auto tabs = edit_window::dock_tabs({{0, 500}, {800, 522}}, {70, 110, 80}, {false, true, false});
  EXPECT_EQ(tabs[0].rect, (gui::Rect{{10, 502}, {96, 520}}));
  EXPECT_EQ(tabs[1].rect, (gui::Rect{{102, 502}, {228, 520}}));
  EXPECT_EQ(tabs[2].rect, (gui::Rect{{234, 502}, {330, 520}}));
  EXPECT_EQ(tabs[1].label, "MEMORY LOCATIONS");
  EXPECT_EQ(tabs[2].command, "window.undo_history");
  EXPECT_TRUE(tabs[1].active);
  // In a frame: widths measured in bold 10.5 points, a click toggles the window.
  EditFixture f;
  const gui::Rect bar{{0, 600}, {1000, 622}};
  auto out = f.frame_with([&](ui::View& v, gui::Ui& ui) { edit_window::dock_tab_bar(v, ui, bar); });
  // Measured with the same font as the bar draws with, because the second tab's expected position
  // depends on this width.
  const float w0 = f.ctx.text_width("MIDI EDITOR", {10.5f, gui::FontFamily::Named, "bold"});
  const auto* label = text_shape(out, "MIDI EDITOR");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->font_size, 10.5f);
  EXPECT_EQ(label->bounds.min.x, 18);
  const auto* second = text_shape(out, "MEMORY LOCATIONS");
  ASSERT_NE(second, nullptr);
  // The left margin of 10, the first tab (its label plus 16), the gap of 6, then 8 of padding
  // inside the second tab.
  EXPECT_FLOAT_EQ(second->bounds.min.x, 10 + w0 + 16 + 6 + 8);
  const gui::Vec2 at = second->bounds.center();
  // Hover, press and release each get their own frame, since the toolkit finds the widget under
  // the pointer from what was laid out before. The bar has to be drawn in every one of them.
  f.frame_with([&](ui::View& v, gui::Ui& ui) { edit_window::dock_tab_bar(v, ui, bar); }, {move_to(at.x, at.y)});
  f.frame_with([&](ui::View& v, gui::Ui& ui) { edit_window::dock_tab_bar(v, ui, bar); }, {press_at(at.x, at.y)});
  f.frame_with([&](ui::View& v, gui::Ui& ui) { edit_window::dock_tab_bar(v, ui, bar); }, {release_at(at.x, at.y)});
  EXPECT_EQ(f.take_sent(), std::vector<std::string>{"window.memory_locations {}"});
}

TEST(FramePanels, OverviewGeometry) {
  // An empty session: ten seconds long, no strips, the view window still there.
  session::Session s = session::Session::make("S", 48000);
  s.edit.zoom = {.samples_per_px = 1000, .scroll = 0};
  const gui::Rect panel{{0, 100}, {1016, 164}};  // inner: 8..1008 x 104..160
  // The arguments after the panel are the timeline's width in points, whether to show a playhead,
  // and its position. The width of 50 is raised to 100, so the view window covers 100 x 1000 =
  // 100000 of the 480000 samples.
  auto u = edit_window::universe_layout(s, panel, 50, false, 0);
  EXPECT_EQ(u.length, 480000);
  EXPECT_EQ(u.tracks, 0u);
  EXPECT_EQ(u.inner, (gui::Rect{{8, 104}, {1008, 160}}));
  EXPECT_EQ(u.view_window, (gui::Rect{{8, 102}, {8 + 1000 * 100000.0f / 480000, 162}}));  // width at least 100
  EXPECT_FALSE(u.playhead);
  // Two tracks (one hidden) with clips: a 1-sample clip is 1 point wide; a clip's own
  // colour wins over the track's.
  const auto a = *s.add_track(track::TrackKind::Audio, {});
  const auto b = *s.add_track(track::TrackKind::Audio, {});
  const auto c = *s.add_track(track::TrackKind::Audio, {});
  // Looks the track up by id on each call, and gives it the same colour every time, so a clip
  // without a colour of its own can be told from one that has it.
  auto clip = [&](ids::TrackId t, std::int64_t start, std::int64_t len, std::optional<track::Color> col) {
    auto& tr = s.tracks[*s.track_index(t)].mut();
    clip::Clip k;
    k.start = start;
    k.length = len;
    k.color = col;
    tr.playlists[0].clips.push_back(k);
    tr.color = {10, 20, 30};
  };
  clip(a, 0, 1, std::nullopt);
  clip(a, 960000, 480000, track::Color{200, 0, 0});
  clip(c, 480000, 480000, std::nullopt);
  // The hidden track lies between the two others, so the third track must move up into the second
  // strip instead of leaving a gap.
  s.tracks[*s.track_index(b)].mut().hidden = true;
  u = edit_window::universe_layout(s, panel, 1000, true, 720000);
  // The end of the last clip, 960000 + 480000, plus a further 480000 samples; the empty session
  // above had just that last part.
  EXPECT_EQ(u.length, 1440000 + 480000);
  EXPECT_EQ(u.tracks, 2u);
  // The inner height of 56 shared by the two visible tracks.
  EXPECT_EQ(u.strip_height, 28);
  ASSERT_TRUE(u.playhead);
  EXPECT_FLOAT_EQ(*u.playhead, 8 + 1000 * 720000.0f / 1920000);
  std::vector<edit_window::UniverseClip> clips;
  edit_window::universe_clips(s, u, 0, 2, clips);
  ASSERT_EQ(clips.size(), 3u);
  // At 1920 samples per point one sample would be far thinner than a point, hence the minimum
  // width. Vertically the clip keeps half a point clear of its strip, 104 to 132.
  EXPECT_EQ(clips[0].rect, (gui::Rect{{8, 104.5f}, {9, 131.5f}}));
  EXPECT_EQ(clips[0].color, gui::Color32::rgb(10, 20, 30));
  EXPECT_EQ(clips[1].color, gui::Color32::rgb(200, 0, 0));
  // The clip of the third track: 480000 / 1920 = 250 points from the inner left edge at 8, and as
  // long again, in the second strip from 132 to 160.
  EXPECT_EQ(clips[2].rect, (gui::Rect{{258, 132.5f}, {508, 159.5f}}));
  // Clicks at both ends: the view centred there, clamped to the session.
  s.edit.zoom = {.samples_per_px = 192, .scroll = 0};  // the view spans 10 % of the width
  // The layout is made again after the zoom change, because the scroll is worked out from the
  // layout alone, without the session.
  u = edit_window::universe_layout(s, panel, 1000, false, 0);
  EXPECT_EQ(edit_window::universe_scroll(u, 8), 0);
  // 42 points in is sample 80640; less half a view (96000) that is negative, so it stops at 0. At
  // 558 the same sum is 1056000 - 96000 = 960000.
  EXPECT_EQ(edit_window::universe_scroll(u, 50), 0);
  EXPECT_EQ(edit_window::universe_scroll(u, 558), 960000);
  EXPECT_EQ(edit_window::universe_scroll(u, 1008), 1824000);
  // Far beyond the right edge the result stops at the session's length, not at the length less a
  // view, so it can exceed what a click on the edge itself gives.
  EXPECT_EQ(edit_window::universe_scroll(u, 5000), 1920000);
}

TEST(FramePanels, OverviewClickScrollsOnTheEngine) {
  EditFixture f;
  f.edit([](session::Session& s) { s.edit.zoom = {.samples_per_px = 48, .scroll = 0}; });
  const gui::Rect panel{{0, 0}, {1016, 64}};
  const auto draw = [&](ui::View& v, gui::Ui& ui) { edit_window::universe_panel(v, ui, panel); };
  f.frame_with(draw, {move_to(508, 30)});
  f.frame_with(draw, {press_at(508, 30)});
  f.frame_with(draw, {release_at(508, 30)});
  // Not through the command entry: straight to the engine.
  EXPECT_TRUE(f.take_sent().empty());
  // The click is in the middle of the inner width, sample 240000 of the empty session's 480000.
  // Half a view is 2400: the minimum width of 100 points at 48 samples each, halved.
  EXPECT_EQ(f.session().edit.zoom.scroll, 240000 - 2400);
}

TEST(FramePanels, ZoomToggleSendsTheTimelineSize) {
  EditFixture f;
  f.app.edit_layout.timeline = {300, 100, 1100, 700};
  auto v = f.view();
  edit_window::zoom_toggle(v);
  // The layout holds left, top, right and bottom, so this width is infinite. JSON has no infinity
  // and the library writes null for it, while the height still goes out as a number.
  f.app.edit_layout.timeline = {0, 0, std::numeric_limits<float>::infinity(), 10};
  edit_window::zoom_toggle(v);
  const auto sent = f.take_sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], "view.zoom_toggle {\"width_px\":800.0,\"height_px\":600.0}");
  EXPECT_EQ(sent[1], "view.zoom_toggle {\"width_px\":null,\"height_px\":10.0}");
}

TEST(FramePanels, WaveformRoutines) {
  EXPECT_EQ(edit_window::rms_span(std::nullopt), std::nullopt);
  EXPECT_EQ(edit_window::rms_span(0.25f), (std::pair{-0.25f, 0.25f}));
  std::vector<gui::Vec2> pts;
  const float samples[] = {0, 0.5f, -1};
  // The arguments are the first x, the step per sample, the centre line and the height of full
  // scale. Since y grows downwards, 0.5 lies at 100 - 0.5 x 40 = 80 and -1 at 140.
  edit_window::sample_points(samples, 10, 2, 100, 40, pts);
  EXPECT_EQ(pts, (std::vector<gui::Vec2>{{10, 100}, {12, 80}, {14, 140}}));
}

// ---------------------------------------------------------------------------
// Rulers in frames.

struct RulerFrames : ::testing::Test {
  EditFixture f;
  // The rows from top to bottom. Both the drawing and `row_y` read this list, so clicks follow it
  // when it changes, and the accessibility nodes are expected in its order.
  std::vector<std::string> ids{"bars_beats", "min_secs", "timecode2", "samples", "tempo", "tempo_editor",
                               "meter",      "key",      "chords",    "markers", "markers2"};
  const gui::Rect area{{0, 0}, {1136, 400}};
  void SetUp() override {
    f.edit([](session::Session& s) {
      // With the timeline starting at x 136, sample s lies at x = 136 + s / 100, and a grid step
      // of 1000 samples is 10 points.
      s.edit.zoom = {.samples_per_px = 100, .scroll = 0};
      s.edit.edit_mode = session::EditMode::Grid;
      s.edit.grid = grid::GridValue::samples(1000);
      (void)s.tempo.set_tempo(3840, 90);
      (void)s.add_marker("Verse", markers::MarkerKind::Marker, 48000, 48000);
      // Set right after adding, while the new marker is still the last in the list; the same holds
      // for the next one.
      s.markers.back().ruler = 0;
      (void)s.add_marker("Bridge", markers::MarkerKind::Selection, 96000, 144000);
      // Lane 2 serves two rows: a click on "markers2" finds this marker, and a double click on
      // "chords" adds to the same lane.
      s.markers.back().ruler = 2;
    });
  }
  // Row tops: 3 + 17 per row, the editor 56.
  float row_y(std::string_view id) {
    float y = 3;
    for (const auto& r : ids) {
      const float h = edit_window::ruler_row(r).height;
      // The row's middle, which the tempo editor's test relies on as the middle of its bpm range.
      if (r == id) return y + h / 2;
      y += h;
    }
    // Not in the list: a y above the area, where no row is hit.
    return -1;
  }
  gui::FrameOutput frame(std::vector<gui::Event> e = {}) {
    return f.frame_with([&](ui::View& v, gui::Ui& ui) { edit_window::draw_rulers(v, ui, area, 136, 1136, ids); },
                        std::move(e));
  }
  // A count of 2 makes a double click, as the second press follows at the same point within a few
  // frames. The modifiers travel with the press and release, not with the hover.
  void click(float x, float y, int count = 1, gui::Modifiers m = {}) {
    frame({move_to(x, y)});
    for (int i = 0; i < count; ++i) {
      frame({press_at(x, y, m)});
      frame({release_at(x, y, m)});
    }
    frame();
  }
};

TEST_F(RulerFrames, ClicksLocateAddAndRecall) {
  frame();
  // Drops whatever was sent before the clicks, so the list compared below starts with the first of
  // them.
  f.take_sent();
  click(136 + 100.4f, row_y("bars_beats"));   // unsnapped: 10040
  click(500, row_y("timecode2"));             // nothing
  click(136 + 10, row_y("key"), 2);           // snapped: 1000
  click(136 + 480, row_y("markers"));         // on "Verse": recall
  click(136 + 300, row_y("chords"), 2);       // off a marker: add on lane 2
  click(136 + 953, row_y("markers2"));        // the selection "Bridge" at 960 (7 points away)
  click(136 + 100, row_y("tempo_editor"));    // lo 70, hi 140: the middle is 105
  // The click is at 20000, yet the removal names 10000: the change there is 10000 samples away and
  // the one at 96000 is 76000 away. This needs the preceding click to have taken effect already.
  click(136 + 200, row_y("tempo_editor"), 1, {.alt = true});
  const std::vector<std::string> want{
      "transport.locate {\"at\":10040}",
      "event.add_key_change {\"at\":1000,\"key\":\"G major\"}",
      "markers.recall {\"number\":1}",
      "markers.add {\"at\":30000,\"ruler\":2}",
      "markers.recall {\"number\":2}",
      "event.tempo {\"bpm\":105.0,\"at\":10000}",
      "event.tempo_remove {\"at\":10000}",  // the change just added is the nearest
  };
  const auto got = f.take_sent();
  // The double click's first click locates nothing on the key row; the chords row's
  // first click is off a marker: nothing.
  EXPECT_EQ(got, want);
}

TEST_F(RulerFrames, DoubleClicksOpenDialogs) {
  frame();
  click(136 + 481, row_y("markers"), 2);  // on "Verse"
  ASSERT_TRUE(f.app.dialogs.open);
  EXPECT_EQ(*f.app.dialogs.open, dialogs::Dialog(dialogs::RenameMarker{"Verse", f.session().markers[0].id}));
  // 998 points are sample 99800, which the grid rounds to 100000. This dialog replaces the one
  // opened just before.
  click(136 + 998, row_y("tempo"), 2);  // snapped to 100000, past the change to 90 bpm at 96000
  ASSERT_TRUE(f.app.dialogs.open);
  EXPECT_EQ(*f.app.dialogs.open, dialogs::Dialog(dialogs::TempoChange{100000, 90}));
}

TEST_F(RulerFrames, RowsLabelsAndAccessibilityTargets) {
  const auto out = frame();
  for (std::string_view label : {"Bars|Beats", "Min:Secs", "Timecode 2", "Samples", "Tempo", "Meter", "Key", "Chords",
                                 "Markers", "Markers 2", "C major", "4/4", "120", "90", "Verse", "Bridge", "140", "70",
                                 "0:01", "1", "2"})
    EXPECT_NE(text_shape(out, label), nullptr) << label;
  // Labels right-aligned at 124.
  EXPECT_FLOAT_EQ(text_shape(out, "Bars|Beats")->bounds.max.x, 124);
  // The main counter (Min:Secs) has its mark; the marker without a lane shows on Markers
  // only.
  int verses = 0;
  for (const auto& s : out.shapes) verses += s.kind == gui::ShapeRecord::Kind::Text && s.text == "Verse";
  EXPECT_EQ(verses, 1);
  bool mark = false;
  for (const auto& s : shapes_of(out, gui::ShapeRecord::Kind::Rect))
    if (s.bounds == gui::Rect{{6, row_y("min_secs") - 3}, {12, row_y("min_secs") + 3}}) mark = true;
  EXPECT_TRUE(mark);
  // The pointer targets as accessibility nodes, and an activation locating.
  std::vector<std::string> labels;
  for (const auto& n : out.nodes) labels.push_back(n.label);
  // "Timecode 2" and "Meter" are drawn but take no pointer, so they have no node here.
  EXPECT_EQ(labels, (std::vector<std::string>{"Bars|Beats", "Min:Secs", "Samples", "Tempo", "Tempo editor", "Key",
                                              "Chords", "Markers", "Markers 2"}));
  f.take_sent();
  // Index 2 is the "Samples" row. An activation carries no pointer position, so the check below
  // looks at the command and not at where it locates; the action is handled in the next frame.
  f.ctx.inject_access_action(out.nodes[2].id, {gui::AccessAction::Kind::Click});
  frame();
  const auto sent = f.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].starts_with("transport.locate")) << sent[0];
}

TEST_F(RulerFrames, EmptyListDrawsTheBackgroundAndSeparator) {
  ids.clear();
  const auto out = frame();
  // With no rows what remains is the padding, 3 points of it above the first row, as in `row_y`.
  EXPECT_EQ(edit_window::rulers_height(ids), 6);
  EXPECT_EQ(shapes_of(out, gui::ShapeRecord::Kind::Text).size(), 0u);
  EXPECT_EQ(shapes_of(out, gui::ShapeRecord::Kind::Line).size(), 1u);
}

}  // namespace
}  // namespace zadoziv::test
