// Insertion points and extended ranges, snapping, move distances by edit mode, the span
// of a MIDI clip drawn with the pencil, and running or spotting a Spot record. At 120 bpm
// in 4/4 and 48 kHz a bar is 96000 samples and the 1/16 grid 6000.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/edit.hpp"
#include "lanes_support.hpp"
#include "ui/spot.hpp"
#include "ui/views/edit/insertion.hpp"

namespace zadoziv::test {
namespace {

using session::EditMode;

// Runs place_insertion inside a frame: the commands sent and whether the frame was laid
// out again.
struct Placed {
  std::vector<std::string> sent;
  std::string discarded;
};
Placed place(LaneFixture& f, ids::TrackId track, std::int64_t p, bool extend) {
  f.take_sent();
  gui::RawInput in;
  in.screen_rect = {{0, 0}, {1000, 700}};
  int passes = 0;
  const auto out = f.ctx.run(std::move(in), [&](gui::Context& c) {
    ++passes;
    c.central_panel([&](gui::Ui& ui) {
      ui::View v(f.app, f.frame_);
      if (c.pass_index() == 0) edit_window::place_insertion(v, ui, *f.app.engine.snapshot(), track, p, extend);
    });
  });
  EXPECT_EQ(passes, out.discarded.empty() ? 1 : 2);
  return {f.take_sent(), out.discarded};
}

TEST(Insertion, PlacesAndExtends) {
  LaneFixture f;
  const ids::TrackId t1 = f.track, t2 = f.add(track::TrackKind::Audio, "Audio 2");
  const std::string s1 = std::to_string(t1.value), s2 = std::to_string(t2.value);
  struct Case {
    std::vector<ids::TrackId> selected;
    ids::TrackId on;
    std::int64_t p;
    bool extend;
    std::string params;
  };
  // The selection is 10000 to 50000.
  const Case cases[] = {
      {{t1}, t1, 30000, false, R"({"tracks":[)" + s1 + R"(],"start":30000})"},
      {{t1}, t1, 30000, true, R"({"start":10000,"end":30000})"},   // inside: the end moves
      {{t1}, t1, 70000, true, R"({"start":10000,"end":70000})"},
      {{t1}, t1, 5000, true, R"({"start":5000,"end":50000})"},     // before: the start moves
      {{t1}, t2, 70000, true, R"({"tracks":[)" + s1 + "," + s2 + R"(],"start":10000,"end":70000})"},
      {{t1}, t2, 5000, true, R"({"tracks":[)" + s1 + "," + s2 + R"(],"start":5000,"end":50000})"},
      {{}, t2, 5000, true, R"({"tracks":[)" + s2 + R"(],"start":5000})"},
  };
  for (const Case& c : cases) {
    f.edit([&](session::Session& s) {
      s.edit.selected_tracks = c.selected;
      s.edit.selection = {10000, 50000};
    });
    const Placed got = place(f, c.on, c.p, c.extend);
    EXPECT_EQ(got.sent, std::vector<std::string>{"edit.select " + c.params}) << c.p << " extend " << c.extend;
    EXPECT_EQ(got.discarded, "insertion point moved");
  }
  // The same insertion again changes nothing: the frame is not laid out again.
  place(f, t1, 30000, false);
  EXPECT_EQ(place(f, t1, 30000, false).discarded, "");
}

TEST(Insertion, SnapsByModeAndFlag) {
  LaneFixture f;
  struct Case {
    EditMode mode;
    bool flag;
    std::int64_t p, want;
  };
  const Case cases[] = {
      {EditMode::Slip, false, 20999, 20999}, {EditMode::Slip, true, 20999, 18000},
      {EditMode::Slip, true, 21000, 18000},  // a tie goes to the earlier line
      {EditMode::Slip, true, 21001, 24000},  {EditMode::Shuffle, true, 23999, 24000},
      {EditMode::Spot, false, 23999, 23999}, {EditMode::Grid, false, 20999, 18000},
      {EditMode::GridRelative, false, 21001, 24000},
      {EditMode::Grid, false, 95000, 96000},  // across a bar line
  };
  for (const Case& c : cases) {
    f.edit([&](session::Session& s) {
      s.edit.edit_mode = c.mode;
      if (c.flag) s.edit.flags.insert("edit.snap_to_grid");
      else s.edit.flags.erase("edit.snap_to_grid");
    });
    EXPECT_EQ(edit_window::snap(f.session(), c.p), c.want) << session::name(c.mode) << " " << c.p;
    const Placed got = place(f, f.track, c.p, false);
    EXPECT_EQ(got.sent[0], R"(edit.select {"tracks":[)" + std::to_string(f.track.value) + R"(],"start":)" +
                               std::to_string(c.want) + "}");
  }
  // The nearest line agrees with the grid's own snapping over odd grids and tempo changes.
  f.edit([](session::Session& s) {
    s.tempo.tempos.push_back({960 * 4 * 3, 97.3});  // from the fourth bar (ticks)
    s.tempo.meters.push_back({960 * 4 * 5, 7, 8});
    s.edit.grid = grid::GridValue::note(grid::NoteValue::Eighth, false, true);
  });
  const auto& s = f.session();
  for (std::int64_t p = 0; p < 96000 * 6; p += 997)
    EXPECT_EQ(edit_window::nearest_grid_line(s, p), s.edit.grid.snap(p, s.sample_rate.hz, s.tempo, s.frame_rate)) << p;
}

TEST(Insertion, MoveDelta) {
  LaneFixture f;
  const ids::TrackId t1 = f.track, t2 = f.add(track::TrackKind::Audio, "Audio 2");
  const ids::ClipId c = f.clip(10000, 5000);
  edit_window::DragPlan plan;
  plan.clip = *f.session().find_clip(c)->clip;
  plan.groups = {{t1, 10000, {0, 20000, 50000}}, {t2, 1000, {0, 4000}}};
  const auto delta = [&](EditMode mode, ids::TrackId t, std::int64_t raw, bool modifier) {
    f.edit([&](session::Session& s) { s.edit.edit_mode = mode; });
    return edit_window::move_delta(plan, f.session(), t, raw, modifier);
  };
  const auto grid = [&](std::int64_t raw, bool relative) {
    return edit::grid_delta(f.session(), *plan.clip, raw, relative);
  };
  // Shuffle: the nearest slot to group start + raw, the earlier of two equally near.
  EXPECT_EQ(delta(EditMode::Shuffle, t1, 4000, false), 10000);    // 14000: nearer 20000
  EXPECT_EQ(delta(EditMode::Shuffle, t1, 0, false), -10000);      // 10000: a tie, 0 wins
  EXPECT_EQ(delta(EditMode::Shuffle, t1, 90000, true), 40000);    // past the last slot
  EXPECT_EQ(delta(EditMode::Shuffle, t1, -90000, false), -10000); // before the first
  ids::TrackId t3{999};
  EXPECT_EQ(delta(EditMode::Shuffle, t3, 1234, false), 1234);     // no group: the raw delta
  plan.destinations = {{{t1, t2}}};
  EXPECT_EQ(delta(EditMode::Shuffle, t1, 2000, false), 3000);     // mapped to t2: 3000 -> 4000
  plan.destinations.reset();
  // The grid modes snap unless the modifier is held; Slip and Spot only while it is.
  const std::int64_t raw = 6000;
  EXPECT_EQ(delta(EditMode::Grid, t1, raw, false), grid(raw, false));
  EXPECT_EQ(grid(raw, false), 8000);  // the start 10000 + 6000 lands on 18000
  EXPECT_EQ(delta(EditMode::Grid, t1, raw, true), raw);
  EXPECT_EQ(delta(EditMode::GridRelative, t1, raw, false), grid(raw, true));
  EXPECT_NE(grid(raw, true), grid(raw, false));
  EXPECT_EQ(delta(EditMode::Slip, t1, raw, false), raw);
  EXPECT_EQ(delta(EditMode::Slip, t1, raw, true), 8000);
  EXPECT_EQ(delta(EditMode::Spot, t1, raw, true), 8000);
  plan.clip.reset();  // no clip under the pointer: nothing to snap
  EXPECT_EQ(delta(EditMode::Grid, t1, raw, false), raw);
}

TEST(Insertion, MidiClipSpans) {
  LaneFixture f;
  const ids::TrackId m = f.add(track::TrackKind::Midi, "MIDI 1");
  using Span = std::optional<std::pair<std::int64_t, std::int64_t>>;
  const auto span = [&](std::int64_t a, std::int64_t b) { return edit_window::midi_clip_span(f.session(), m, a, b); };
  EXPECT_EQ(span(100000, 100000), Span({96000, 192000}));  // one bar from the bar line before
  EXPECT_EQ(span(96000, 96000), Span({96000, 192000}));    // on a bar line
  EXPECT_EQ(span(100000, 250000), Span({96000, 288000}));  // whole bars over a stroke
  EXPECT_EQ(span(250000, 100000), Span({96000, 288000}));
  EXPECT_EQ(span(0, 0), Span({0, 96000}));
  f.clip(0, 130000, m);       // ends inside the second bar
  f.clip(150000, 10000, m);   // starts inside it
  EXPECT_EQ(span(140000, 140000), Span({130000, 150000}));
  EXPECT_EQ(span(131000, 131000), Span({130000, 150000}));
  EXPECT_EQ(span(170000, 170000), Span({160000, 192000}));
  EXPECT_EQ(edit_window::midi_clip_span(f.session(), ids::TrackId(4242), 0, 0), Span());
  // A failing clip command selects nothing.
  const ids::TrackId audio = f.track;
  f.take_sent();
  gui::RawInput in;
  f.ctx.run(std::move(in), [&](gui::Context& c) {
    c.central_panel([&](gui::Ui&) {
      ui::View v(f.app, f.frame_);
      edit_window::new_midi_clip(v, *f.app.engine.snapshot(), audio, 1000, 1000);
    });
  });
  const auto sent = f.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].starts_with("midi.new_clip ")) << sent[0];
}

TEST(Insertion, SpotOrRun) {
  LaneFixture f;
  const ids::ClipId c = f.clip(10000, 5000);
  const auto run = [&](EditMode mode, std::optional<spot::Spot> spot) {
    f.edit([&](session::Session& s) { s.edit.edit_mode = mode; });
    f.take_sent();
    f.app.dialogs.open.reset();
    gui::RawInput in;
    f.ctx.run(std::move(in), [&](gui::Context& ctx) {
      ctx.central_panel([&](gui::Ui&) {
        ui::View v(f.app, f.frame_);
        edit_window::spot_or_run(v, spot);
      });
    });
    return f.take_sent();
  };
  const ids::ClipId list[] = {c};
  auto spot = spot::Spot::clips(f.session(), list, spot::SpotKind::SpotClips, f.track, 2000);
  ASSERT_TRUE(spot);
  EXPECT_EQ(run(EditMode::Slip, spot),
            std::vector<std::string>{R"(edit.move_clips {"clips":[)" + std::to_string(c.value) + R"(],"by":2000})"});
  EXPECT_TRUE(run(EditMode::Spot, spot).empty());
  EXPECT_EQ(f.app.dialogs.open, dialogs::Dialog(*spot));
  EXPECT_TRUE(run(EditMode::Slip, std::nullopt).empty());
  EXPECT_FALSE(f.app.dialogs.open);
  // A record that moves nothing runs nothing.
  EXPECT_TRUE(run(EditMode::Grid, spot::Spot::clips(f.session(), list, spot::SpotKind::SpotClips, f.track, 0)).empty());
}

// A long touch (a finger held still) opens the lane's menu like a secondary click; the
// mouse held as long opens nothing, and its release is a click.
TEST(Insertion, LongTouchOpensTheMenu) {
  for (const bool finger : {true, false}) {
    LaneFixture f;
    f.clip(10000, 50000);
    f.frame({LaneFixture::move(300, 110)});
    std::vector<gui::Event> down{LaneFixture::button(300, 110, true)};
    if (finger) down.insert(down.begin(), gui::event::Touch{1, gui::TouchPhase::Start, {300, 110}});
    f.frame(down);
    for (int i = 0; i < 40; ++i) f.frame();  // held still for 0.66 s
    const auto out = f.frame();
    const auto items = std::ranges::count_if(out.widgets, [](const auto& w) { return w.second == "menu_item"; });
    EXPECT_EQ(items, finger ? 9 : 0) << finger;
  }
}

}  // namespace
}  // namespace zadoziv::test
