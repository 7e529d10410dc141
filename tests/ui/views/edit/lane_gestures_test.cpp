// What pointer work on a lane does: the gesture a drag starts for every tool, edit mode,
// clip or empty stretch and clip or automation lane; fade drags; clicks and double
// clicks per tool; insertion on press; drops from the clip list; the context menu.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lanes_support.hpp"
#include "ui/gesture.hpp"
#include "ui/spot.hpp"
#include "ui/views/edit/clip_menu.hpp"
#include "ui/views/edit/insertion.hpp"

namespace zadoziv::test {
namespace {

using json::Value;
using session::EditMode;
using session::Tool;

std::string gesture_of(const SoundApp& app) {
  if (!app.gesture) return "none";
  Value v = to_json(*app.gesture);
  json::sort_keys(v);
  return v.dump();
}

// Every drag start: press at x 300 (sample 20000) in the lower half, drag to x 320
// (sample 22000). The clip, when there is one, spans samples 10000 to 60000. A gesture
// left in the slot before (a scrub at 7) is replaced or cleared.
TEST(LaneGestures, DragStartByToolModeTargetAndLane) {
  enum class Lane { Clips, Automation, MidiClips };
  for (Tool tool : {Tool::Zoom, Tool::Trim, Tool::Selector, Tool::Grabber, Tool::Scrubber, Tool::Pencil, Tool::Smart})
    for (EditMode mode : {EditMode::Shuffle, EditMode::Slip, EditMode::Spot, EditMode::Grid, EditMode::GridRelative})
      for (bool with_clip : {false, true})
        for (Lane lane : {Lane::Clips, Lane::Automation, Lane::MidiClips}) {
          LaneFixture f;
          ids::TrackId t = f.track;
          if (lane == Lane::MidiClips) t = f.add(track::TrackKind::Midi, "MIDI 1");
          if (lane == Lane::Automation) f.track_mut(t).view = "volume";
          const ids::ClipId c = with_clip ? f.clip(10000, 50000, t) : ids::ClipId{};
          f.edit([&](session::Session& s) {
            s.edit.tool = tool;
            s.edit.edit_mode = mode;
          });
          f.app.gesture = Gesture{Gesture::Scrub{7}};
          f.drag_start(300, 110, 320, 110, {}, t);
          // Grid modes snap the anchor of a range to the 1/16 grid (6000 samples).
          const bool grid = mode == EditMode::Grid || mode == EditMode::GridRelative;
          const std::string tr = std::to_string(t.value), cl = std::to_string(c.value);
          const std::string select =
              R"({"anchor":)" + std::string(grid ? "18000" : "20000") + R"(,"anchor_track":)" + tr +
              R"(,"kind":"SelectRange","tracks":[)" + tr + "]}";
          const std::string move = R"({"clips":[)" + cl + R"(],"delta":0,"from_track":)" + tr +
                                   R"(,"grab":20000,"kind":"MoveClips","to_track":)" + tr + "}";
          std::string want;
          switch (tool) {
            case Tool::Zoom: want = R"({"kind":"ZoomRect","start_x":300.0})"; break;
            case Tool::Trim:
              want = with_clip ? R"({"clip":)" + cl + R"(,"edge":10000,"kind":"TrimStart","track":)" + tr + "}" : "none";
              break;
            case Tool::Selector: want = select; break;
            case Tool::Grabber: want = with_clip ? move : "none"; break;
            case Tool::Scrubber: want = R"({"kind":"Scrub","position":22000})"; break;
            case Tool::Pencil:
              if (lane == Lane::MidiClips)
                want = with_clip ? "none" : R"({"anchor":20000,"current":20000,"kind":"DrawMidiClip","track":)" + tr + "}";
              else
                want = R"({"kind":"DrawAutomation","points":[],"track":)" + tr + "}";
              break;
            case Tool::Smart: want = with_clip ? move : select; break;  // the lower half grabs
          }
          EXPECT_EQ(gesture_of(f.app), want) << session::name(tool) << " " << session::name(mode) << " clip "
                                             << with_clip << " lane " << static_cast<int>(lane);
        }
}

TEST(LaneGestures, TrimEdgesAndSelectedClipsMove) {
  LaneFixture f;
  const ids::ClipId a = f.clip(10000, 50000);  // x 200 to 700
  const ids::ClipId b = f.clip(70000, 10000);  // x 800 to 900
  f.edit([](session::Session& s) { s.edit.tool = Tool::Trim; });
  struct Case {
    float x;
    const char* kind;
  };
  // Nearer the end, or within 6 points of it, trims the end; nearer the start the start.
  for (const Case& c : {Case{440, "TrimStart"}, Case{460, "TrimEnd"}, Case{694, "TrimEnd"}, Case{206, "TrimStart"}}) {
    f.drag_start(c.x, 110, c.x + 10, 110);
    ASSERT_TRUE(f.app.gesture);
    EXPECT_EQ(name_of(*f.app.gesture), c.kind) << c.x;
    f.release(c.x + 10, 110);
  }
  // A grabbed clip among the selected ones moves them all; one outside moves alone.
  f.edit([&](session::Session& s) {
    s.edit.tool = Tool::Grabber;
    s.edit.selected_clips = {b, a};
  });
  f.drag_start(300, 110, 330, 110);
  EXPECT_EQ(f.app.gesture->get<Gesture::MoveClips>()->clips, (std::vector{b, a}));
  f.release(330, 110);
  f.edit([&](session::Session& s) { s.edit.selected_clips = {b}; });
  f.drag_start(300, 110, 330, 110);
  EXPECT_EQ(f.app.gesture->get<Gesture::MoveClips>()->clips, (std::vector{a}));
}

// Fade lengths from the corners and handles, curves from the curve handles.
TEST(LaneGestures, FadeDrags) {
  LaneFixture f;
  const ids::ClipId c = f.clip(10000, 50000, {}, [](clip::Clip& cl) { cl.fade_in.len = 5000; });
  struct Case {
    gui::Vec2 from, to;
    std::string want;
  };
  const std::string id = std::to_string(c.value), tr = std::to_string(f.track.value);
  const auto length = [&](std::int64_t boundary, bool in) {
    return R"({"boundary":)" + std::to_string(boundary) + R"(,"clip":)" + id + R"(,"fade_in":)" +
           (in ? "true" : "false") + R"(,"kind":"FadeLength","track":)" + tr + "}";
  };
  const Case cases[] = {
      {{250, 64}, {270, 64}, length(17000, true)},   // the fade-in handle (x 250)
      {{250, 64}, {150, 64}, length(10001, true)},   // dragged before the start
      {{250, 64}, {900, 64}, length(60000, true)},   // past the end
      {{690, 60}, {670, 60}, length(57000, false)},  // the fade-out corner
      {{690, 60}, {720, 60}, length(59999, false)},
      {{690, 60}, {100, 60}, length(10000, false)},
  };
  for (const Case& k : cases) {
    f.drag_start(k.from.x, k.from.y, k.to.x, k.to.y);
    EXPECT_EQ(gesture_of(f.app), k.want) << k.from.x << " to " << k.to.x;
    f.release(k.to.x, k.to.y);
  }
  // The fade-in's curve handle: x 225, y 129 - 0.7071 * 65 = 83.04. A drag 5 points up
  // raises the gain by 5/65 (usable height 80 - 2 - 13): curvature 0.147131 (python3).
  f.drag_start(225, 83, 225, 78);
  const auto* curve = f.app.gesture ? f.app.gesture->get<Gesture::FadeCurve>() : nullptr;
  ASSERT_NE(curve, nullptr) << gesture_of(f.app);
  EXPECT_EQ(curve->clip, c);
  EXPECT_TRUE(curve->fade_in);
  EXPECT_FLOAT_EQ(curve->start_y, 83);
  EXPECT_NEAR(curve->start_gain, 0.70710677f, 1e-6);
  EXPECT_NEAR(curve->curvature, 0.147131f, 1e-5);
  EXPECT_FLOAT_EQ(curve->scale, 65);
}

// Clicks by tool: what each one sends (commands through the command entry).
TEST(LaneGestures, ClicksPerTool) {
  struct Case {
    Tool tool;
    EditMode mode;
    bool clip;
    gui::Modifiers mods;
    std::vector<std::string> sent;  // with "T" for the track and "C" for the clip
  };
  const std::string place = R"(edit.select {"tracks":[T],"start":20000})";
  const Case cases[] = {
      {Tool::Zoom, EditMode::Slip, false, {}, {"view.zoom_in {}"}},
      {Tool::Zoom, EditMode::Slip, true, {.alt = true}, {"view.zoom_out {}"}},
      // The Selector places on press (once); the Scrubber and the Trim tool on the click.
      {Tool::Selector, EditMode::Slip, true, {}, {place}},
      {Tool::Smart, EditMode::Slip, false, {}, {place}},
      {Tool::Scrubber, EditMode::Slip, true, {}, {place}},
      {Tool::Trim, EditMode::Slip, true, {}, {place}},
      {Tool::Trim, EditMode::Spot, false, {}, {place}},
      {Tool::Grabber, EditMode::Slip, true, {}, {R"(edit.select {"clips":[C]})"}},
      {Tool::Grabber, EditMode::Slip, false, {}, {}},
      // Shift adds to the selection the clip already holds (the clicked clip again too).
      {Tool::Grabber, EditMode::Slip, true, {.shift = true}, {R"(edit.select {"clips":[C,C]})"}},
      {Tool::Pencil, EditMode::Slip, true, {}, {}},  // an audio clip lane: nothing to draw
  };
  for (const Case& c : cases) {
    LaneFixture f;
    const ids::ClipId id = c.clip ? f.clip(10000, 50000) : ids::ClipId{};
    f.edit([&](session::Session& s) {
      s.edit.tool = c.tool;
      s.edit.edit_mode = c.mode;
      if (c.mods.shift) s.edit.selected_clips = {id};
    });
    f.click(300, 110, c.mods);
    std::vector<std::string> want;
    for (std::string w : c.sent) {
      for (std::size_t at; (at = w.find('T')) != std::string::npos && w[at + 1] == ']';) w.replace(at, 1, std::to_string(f.track.value));
      for (std::size_t at; (at = w.find('C')) != std::string::npos && (w[at + 1] == ']' || w[at + 1] == ',');)
        w.replace(at, 1, std::to_string(id.value));
      want.push_back(w);
    }
    EXPECT_EQ(f.take_sent(), want) << session::name(c.tool) << " " << session::name(c.mode) << " clip " << c.clip;
  }
}

// In Spot mode a Trim click opens the Spot dialog on the nearer edge, a Grabber click on
// the clip.
TEST(LaneGestures, SpotModeClicksOpenTheSpotDialog) {
  LaneFixture f;
  const ids::ClipId c = f.clip(10000, 50000);
  f.edit([](session::Session& s) {
    s.edit.edit_mode = EditMode::Spot;
    s.edit.tool = Tool::Trim;
    s.edit.main_counter = format::TimeFormat::Samples;
  });
  for (auto [x, start] : {std::pair{300.0f, true}, std::pair{600.0f, false}}) {
    f.app.dialogs.open.reset();
    f.click(x, 110);
    ASSERT_TRUE(f.app.dialogs.open);
    const auto* spot = std::get_if<spot::Spot>(&*f.app.dialogs.open);
    ASSERT_NE(spot, nullptr);
    EXPECT_EQ(*spot, *spot::Spot::trim(f.session(), c, start, start ? 10000 : 60000));
    EXPECT_EQ(spot->position, 10000);
    EXPECT_EQ(spot->length, 50000);
    EXPECT_EQ(std::get<bool>(spot->second), start);
    EXPECT_EQ(spot->time_format, format::TimeFormat::Samples);
  }
  f.edit([](session::Session& s) { s.edit.tool = Tool::Grabber; });
  f.click(300, 110);
  const auto* spot = std::get_if<spot::Spot>(&*f.app.dialogs.open);
  ASSERT_NE(spot, nullptr);
  EXPECT_EQ(spot->kind, spot::SpotKind::SpotClips);
  EXPECT_EQ(std::get<std::vector<ids::ClipId>>(spot->second), std::vector{c});
  // A time-locked clip gives no record: the slot empties.
  f.edit([](session::Session& s) { s.tracks.back().mut().playlists[0].clips[0].time_locked = true; });
  f.click(300, 110);
  EXPECT_FALSE(f.app.dialogs.open);
}

// The pencil on an automation lane: the lane's bottom - 4 is the minimum, its top + 4 the
// maximum; a value that is not a number goes as null. On an empty stretch of a MIDI lane
// it makes a clip of one bar and selects it.
TEST(LaneGestures, PencilValuesAndNewMidiClips) {
  struct Case {
    std::string view;
    gui::Rect lane;
    float y;
    std::string value;
  };
  const Case cases[] = {
      {"volume", kLane, 126, "-60.0"}, {"volume", kLane, 54, "12.0"},  {"volume", kLane, 51, "12.0"},
      {"volume", kLane, 90, "-24.0"},  {"pan", kLane, 126, "-1.0"},    {"mute", kLane, 54, "1.0"},
      {"send_b_level", kLane, 126, "-60.0"},
      {"volume", {{100, 50}, {900, 58}}, 54, "null"},  // 0 / 0
  };
  for (const Case& c : cases) {
    LaneFixture f;
    f.lane = c.lane;
    f.track_mut(f.track).view = c.view;
    f.edit([](session::Session& s) { s.edit.tool = Tool::Pencil; });
    f.click(300, c.y);
    const auto sent = f.take_sent();
    ASSERT_EQ(sent.size(), 1u) << c.view << " " << c.y;
    const std::string param = c.view == "pan" ? "pan" : c.view;
    EXPECT_EQ(sent[0], R"(automation.set_point {"track":)" + std::to_string(f.track.value) + R"(,"param":")" + param +
                           R"(","at":20000,"value":)" + c.value + "}")
        << c.view << " " << c.y;
  }
  LaneFixture f;
  const ids::TrackId midi = f.add(track::TrackKind::Midi, "MIDI 1");
  f.edit([](session::Session& s) { s.edit.tool = Tool::Pencil; });
  f.edit([](session::Session& s) { s.edit.zoom.samples_per_px = 1000; });
  f.click(196, 110, {}, midi);  // sample 96000: the second bar
  const auto sent = f.take_sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], R"(midi.new_clip {"track":)" + std::to_string(midi.value) + R"(,"start":96000,"end":192000})");
  const auto& clips = f.session().track(midi)->playlists[0].clips;
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(sent[1], R"(edit.select {"clips":[)" + std::to_string(clips[0].id.value) + "]}");
  EXPECT_EQ(f.session().edit.selected_clips, std::vector{clips[0].id});
}

// A double click selects the clip; with the grabber on a MIDI clip it opens the MIDI
// editor. The second click is a click too.
TEST(LaneGestures, DoubleClicks) {
  for (Tool tool : {Tool::Grabber, Tool::Trim, Tool::Pencil}) {
    LaneFixture f;
    const ids::TrackId midi = f.add(track::TrackKind::Midi, "MIDI 1");
    const ids::ClipId c = f.clip(10000, 50000, midi);
    f.edit([&](session::Session& s) { s.edit.tool = tool; });
    f.click(300, 110, {}, midi);
    f.frame({LaneFixture::button(300, 110, true)}, midi);
    f.frame({LaneFixture::button(300, 110, false)}, midi);
    const std::string select = R"(edit.select {"clips":[)" + std::to_string(c.value) + "]}";
    const std::string place = R"(edit.select {"tracks":[)" + std::to_string(midi.value) + R"(],"start":20000})";
    const auto sent = f.take_sent();
    if (tool == Tool::Grabber) {
      EXPECT_EQ(sent, (std::vector{select, select, select}));
    } else if (tool == Tool::Trim) {
      EXPECT_EQ(sent, (std::vector{place, place, select}));
    } else {
      EXPECT_TRUE(sent.empty()) << sent.size();
    }
    EXPECT_EQ(f.app.state.show_midi_editor, tool == Tool::Grabber) << session::name(tool);
  }
}

// Drops from the clip list: snapped in the grid modes unless Cmd is held, and in the
// others only while it is; the Spot dialog in Spot mode with the file's time stamp.
TEST(LaneGestures, DropsFromTheClipList) {
  struct Case {
    EditMode mode;
    bool cmd;
    std::int64_t at;
  };
  // Dropped at x 333: sample 23300; the nearest 1/16 line is 24000.
  const Case cases[] = {{EditMode::Slip, false, 23300}, {EditMode::Slip, true, 24000},
                        {EditMode::Grid, false, 24000}, {EditMode::Grid, true, 23300},
                        {EditMode::Shuffle, true, 24000}, {EditMode::GridRelative, true, 23300},
                        {EditMode::Spot, false, 23300}};
  for (const Case& c : cases) {
    LaneFixture f;
    f.edit([&](session::Session& s) {
      s.edit.edit_mode = c.mode;
      s.timecode_start = 48000;
      source::Source src;
      src.id = ids::SourceId(77);
      src.name = "take.wav";
      src.frames = 96000;
      src.time_reference = 48000 * 3600;
      s.sources.mut().push_back(src);
    });
    f.before = [](ui::View&, gui::Ui& ui) {
      const gui::Response r = ui.interact({{10, 10}, {60, 40}}, gui::Id::make("clip list row"), gui::Sense::dragging());
      ui.set_drag_payload(r, edit_window::DragSource{ids::SourceId(77)});
    };
    const gui::Modifiers m{.ctrl = c.cmd, .command = c.cmd};
    f.drag_start(20, 20, 40, 20, m);
    f.frame({LaneFixture::move(200, 90)});
    const auto over = f.frame({LaneFixture::move(333, 90)});
    // While the payload is over the lane, its outline: 2 points in the theme's blue.
    const auto outline = std::ranges::count_if(over.shapes, [](const gui::ShapeRecord& s) {
      return s.kind == gui::ShapeRecord::Kind::Rect && s.stroke.width == 2 &&
             s.stroke.color == gui::Color32::rgb(64, 132, 196) && s.bounds == kLane;
    });
    EXPECT_EQ(outline, 1);
    f.frame({LaneFixture::button(333, 90, false, m)});
    const auto sent = f.take_sent();
    if (c.mode == EditMode::Spot) {
      EXPECT_TRUE(sent.empty());
      ASSERT_TRUE(f.app.dialogs.open);
      const auto& spot = std::get<spot::Spot>(*f.app.dialogs.open);
      EXPECT_EQ(spot.kind, spot::SpotKind::SpotSource);
      EXPECT_EQ(spot.position, c.at);
      EXPECT_EQ(spot.length, 96000);
      EXPECT_EQ(spot.original_time_stamp, 48000 * 3600 - 48000);
      EXPECT_EQ(std::get<ids::TrackId>(spot.second), f.track);
      EXPECT_EQ(spot.first_id, 77u);
    } else {
      EXPECT_EQ(sent, std::vector<std::string>{R"(clip.place_source {"source":77,"track":)" +
                                               std::to_string(f.track.value) + R"(,"at":)" + std::to_string(c.at) + "}"})
          << session::name(c.mode) << " cmd " << c.cmd;
    }
  }
  // A source that is gone: nothing happens.
  LaneFixture f;
  f.before = [](ui::View&, gui::Ui& ui) {
    const gui::Response r = ui.interact({{10, 10}, {60, 40}}, gui::Id::make("clip list row"), gui::Sense::dragging());
    ui.set_drag_payload(r, edit_window::DragSource{ids::SourceId(5)});
  };
  f.drag_start(20, 20, 40, 20);
  f.frame({LaneFixture::move(333, 90)});
  f.frame({LaneFixture::button(333, 90, false)});
  EXPECT_TRUE(f.take_sent().empty());
  EXPECT_FALSE(f.app.dialogs.open);
}

// The entries of an open menu, in order, and a click on the n-th.
std::vector<gui::Rect> entries_of(const gui::FrameOutput& out) {
  std::vector<gui::Rect> v;
  for (const auto& [r, kind] : out.widgets)
    if (kind == "menu_item") v.push_back(r.rect);
  return v;
}
void click_entry(LaneFixture& f, const gui::FrameOutput& out, std::size_t n) {
  const auto entries = entries_of(out);
  ASSERT_LT(n, entries.size());
  const gui::Vec2 at = entries[n].center();
  f.click(at.x, at.y);
}

TEST(LaneGestures, ContextMenu) {
  LaneFixture f;
  const ids::ClipId a = f.clip(10000, 50000);
  const ids::ClipId b = f.clip(70000, 10000);
  const std::string ta = std::to_string(a.value), tb = std::to_string(b.value);
  const auto right_click = [&](float x) {
    f.frame({LaneFixture::move(x, 110)});
    f.frame({LaneFixture::button(x, 110, true, {}, gui::PointerButton::Secondary)});
    f.frame({LaneFixture::button(x, 110, false, {}, gui::PointerButton::Secondary)});
    return f.frame();
  };
  // On a clip: its nine entries ("Mute/Unmute", "Edit Lock/Unlock", "Time Lock/Unlock",
  // "Quantize to Grid", "Render Clip Gain", "Bring to Front", "Send to Back", "Rename...",
  // "Delete"); each acts on that clip alone and the selection stays as it was.
  f.edit([&](session::Session& s) { s.edit.selected_clips = {b}; });
  const char* commands[] = {"edit.mute_clips",       "clip.edit_lock",       "clip.time_lock",
                            "clip.quantize_to_grid", "clip.gain_render",     "clip.bring_to_front",
                            "clip.send_to_back"};
  for (std::size_t i = 0; i < 7; ++i) {
    const auto menu = right_click(300);
    ASSERT_EQ(entries_of(menu).size(), 9u);
    click_entry(f, menu, i);
    const auto sent = f.take_sent();
    ASSERT_FALSE(sent.empty()) << i;
    EXPECT_EQ(sent.back(), std::string(commands[i]) + R"( {"clips":[)" + ta + "]}");
    EXPECT_TRUE(entries_of(f.frame()).empty());  // a click closes the menu
  }
  EXPECT_EQ(f.session().edit.selected_clips, std::vector{b});
  // "Rename..." opens the dialog with the clip's name.
  click_entry(f, right_click(300), 7);
  EXPECT_EQ(f.app.dialogs.open, dialogs::Dialog(dialogs::RenameClip{"Clip " + ta, a}));
  f.app.dialogs.open.reset();
  f.take_sent();
  // "Delete" selects the clip, then clears: b stays.
  click_entry(f, right_click(300), 8);
  EXPECT_EQ(f.take_sent(), (std::vector<std::string>{R"(edit.select {"clips":[)" + ta + "]}", "edit.clear {}"}));
  ASSERT_EQ(f.session().track(f.track)->playlists[0].clips.size(), 1u);
  EXPECT_EQ(f.session().track(f.track)->playlists[0].clips[0].id, b);
  // On an empty stretch: "Paste" alone.
  auto menu = right_click(150);
  ASSERT_EQ(entries_of(menu).size(), 1u);
  click_entry(f, menu, 0);
  EXPECT_EQ(f.take_sent(), std::vector<std::string>{"edit.paste {}"});
  // The remembered clip vanishing while the menu is open: "Paste" alone from the next frame.
  EXPECT_EQ(entries_of(right_click(850)).size(), 9u);
  f.edit([&](session::Session& s) { s.tracks.back().mut().playlists[0].clips.clear(); });
  EXPECT_EQ(entries_of(f.frame()).size(), 1u);
  (void)tb;
}

// "Delete" when selecting the clip fails clears nothing: the selection made before is
// not what the user pointed at.
TEST(LaneGestures, DeleteClearsOnlyAfterTheSelectionSucceeded) {
  LaneFixture f;
  const ids::ClipId a = f.clip(10000, 50000);
  const ids::ClipId b = f.clip(70000, 10000);
  f.edit([&](session::Session& s) {
    s.edit.selected_clips = {b};
    s.edit.selection = {70000, 80000};
    s.edit.selected_tracks = {s.tracks.back()->id};
  });
  f.app.seams.run_ui_command = [&](SoundApp&, std::string_view id, const json::Value& params)
      -> std::optional<std::expected<json::Value, std::string>> {
    f.sent.push_back(std::string(id) + " " + params.dump());
    if (id == "edit.select") return std::unexpected(std::string("refused"));
    return std::nullopt;
  };
  f.frame({LaneFixture::move(300, 110)});
  f.frame({LaneFixture::button(300, 110, true, {}, gui::PointerButton::Secondary)});
  f.frame({LaneFixture::button(300, 110, false, {}, gui::PointerButton::Secondary)});
  click_entry(f, f.frame(), 8);
  EXPECT_EQ(f.take_sent(), std::vector<std::string>{R"(edit.select {"clips":[)" + std::to_string(a.value) + "]}"});
  EXPECT_EQ(f.session().track(f.track)->playlists[0].clips.size(), 2u);
}

}  // namespace
}  // namespace zadoziv::test
