// The track header: controls by height and kind, key gaps and faces, implied mute,
// numbers and indents, the lane toggle, the meter, every popup's command, the height
// drag as one undo step, reordering, renaming and the accessibility nodes, in headless
// frames over a real session and command table.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "edit_support.hpp"
#include "header_stack.hpp"
#include "support/support.hpp"
#include "ui/dialogs.hpp"
#include "ui/views/edit/headers.hpp"

namespace zadoziv::test {
namespace {

using edit_window::HeaderControl;
using K = track::TrackKind;
using H = track::TrackHeight;

constexpr K kKinds[] = {K::Audio, K::Aux, K::Master, K::Midi, K::Instrument, K::Vca, K::Folder, K::Video};

std::string names(const std::vector<edit_window::PlacedControl>& v) {
  std::string out;
  for (const auto& c : v) out += std::string(c.name.empty() ? "meter" : c.name) + ",";
  return out;
}

// Which controls show, by kind and by height: every threshold and one point below it.
TEST(TrackHeader, ControlsByHeightAndKind) {
  // Per kind, the controls that show at 94 points and more, in registration order.
  const std::pair<K, std::string_view> tall[] = {
      {K::Audio, "hedge,hdr,options,auto_lane,name,pl,Record enable,Input monitoring,Solo,Mute,view,freeze,voice,"
                 "auto_mode,timebase,field,meter,"},
      {K::Aux, "hedge,hdr,options,name,pl,Solo,Mute,view,freeze,voice,auto_mode,meter,"},
      {K::Master, "hedge,hdr,options,name,pl,view,auto_mode,meter,"},
      {K::Midi, "hedge,hdr,options,auto_lane,name,pl,Record enable,Input monitoring,Solo,Mute,view,voice,auto_mode,"
                "timebase,meter,"},
      {K::Instrument, "hedge,hdr,options,auto_lane,name,pl,Record enable,Input monitoring,Solo,Mute,view,freeze,"
                      "voice,auto_mode,timebase,field,meter,"},
      {K::Vca, "hedge,hdr,options,name,pl,Solo,Mute,view,auto_mode,meter,"},
      {K::Folder, "hedge,hdr,options,name,pl,Solo,Mute,view,auto_mode,meter,"},
      {K::Video, "hedge,hdr,options,auto_lane,name,pl,Record enable,Input monitoring,Solo,Mute,view,voice,auto_mode,"
                 "timebase,meter,"},
  };
  // Controls that need a height: the threshold of each.
  const std::pair<std::string_view, float> needs[] = {
      {"auto_lane", 40}, {"Record enable", 37}, {"Input monitoring", 37}, {"Solo", 37}, {"Mute", 37},
      {"view", 58},      {"freeze", 76},        {"voice", 76},            {"auto_mode", 76}, {"timebase", 94},
      {"field", 94}};
  for (const auto& [kind, all] : tall)
    for (float h : {16.0f, 24.0f, 36.0f, 37.0f, 39.0f, 40.0f, 46.0f, 57.0f, 58.0f, 75.0f, 76.0f, 93.0f, 94.0f, 440.0f}) {
      std::string want;
      std::string_view rest = all;
      while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view name = rest.substr(0, comma);
        rest.remove_prefix(comma + 1);
        float need = 0;
        for (const auto& [n, t] : needs)
          if (n == name) need = t;
        if (h >= need) want += std::string(name) + ",";
      }
      EXPECT_EQ(names(edit_window::header_layout(kind, h)), want) << track::name(kind) << " " << h;
    }
  // Geometry: keys keep their places when one is hidden; the edge reaches into the next
  // row; the name moves with the indent; the meter spans the height.
  const auto aux = edit_window::header_layout(K::Aux, 46);
  EXPECT_EQ(aux[5].rect, (gui::Rect{{23 + 52, 20}, {39 + 52, 36}}));  // Solo in the third place
  EXPECT_EQ(aux[6].rect, (gui::Rect{{23 + 78, 20}, {39 + 78, 36}}));
  const auto audio = edit_window::header_layout(K::Audio, 46, 20);
  EXPECT_EQ(audio[0].rect, (gui::Rect{{0, 42}, {136, 48}}));
  EXPECT_EQ(audio[3].rect, (gui::Rect{{3, 34}, {12, 43}}));  // the lane toggle in the bottom-left corner
  EXPECT_EQ(audio[4].rect, (gui::Rect{{36, 1.5f}, {113, 16.5f}}));
  EXPECT_EQ(audio.back().rect, (gui::Rect{{128, 1}, {136, 44.5f}}));
}

// A headless frame registers the layout's controls with their ids and rectangles.
TEST(TrackHeader, FrameRegistersTheLayout) {
  for (K kind : kKinds)
    for (H height : {H(H::Kind::Micro), H(H::Kind::Medium), H::custom(94), H::custom(93)}) {
      EditFixture f;
      const auto id = f.add(kind, "T");
      f.edit([&](session::Session& s) { f.track_mut(s, id).height = height; });
      const auto out = f.frame_with([&](ui::View& v, gui::Ui& ui) { header_stack(v, ui, {{10, 20}, {900, 800}}); });
      std::vector<std::string> seen;
      for (const auto& pc : edit_window::header_layout(kind, height.points())) {
        if (pc.control == HeaderControl::Meter) continue;
        const gui::Rect want{pc.rect.min + gui::Vec2{10, 20}, pc.rect.max + gui::Vec2{10, 20}};
        bool found = false;
        for (const auto& [r, k] : out.widgets)
          if (r.rect == want && (r.sense.click || r.sense.drag)) found = true;
        EXPECT_TRUE(found) << track::name(kind) << " " << height.points() << " " << pc.name;
      }
    }
}

TEST(TrackHeader, NamesIndentsImpliedMuteAndLaneToggle) {
  EditFixture f;
  std::vector<ids::TrackId> t;
  for (K k : {K::Audio, K::Folder, K::Audio, K::Midi, K::Instrument}) t.push_back(f.add(k, fmt::format("T{}", t.size())));
  f.edit([&](session::Session& s) {
    f.track_mut(s, t[2]).folder = t[1];
    f.track_mut(s, t[1]).folder = t[1];  // a loop: the indent stops at 60
    f.track_mut(s, t[3]).mixer.solo = true;
    f.track_mut(s, t[3]).view = "volume";
    f.track_mut(s, t[0]).view = "pan";
  });
  const auto& s = f.session();
  EXPECT_EQ(edit_window::header_name(s, *s.track(t[2])), "T2");
  EXPECT_EQ(edit_window::name_indent(s, *s.track(t[0])), 0);
  EXPECT_EQ(edit_window::name_indent(s, *s.track(t[2])), 60);
  f.edit([&](session::Session& s2) {
    s2.edit.flags.insert("edit_view.track_number");
    f.track_mut(s2, t[1]).folder.reset();
  });
  EXPECT_EQ(edit_window::header_name(f.session(), *f.session().track(t[2])), "3  T2");
  EXPECT_EQ(edit_window::name_indent(f.session(), *f.session().track(t[2])), 10);
  // With one track soloed every other unsoloed track's mute is implied.
  for (std::size_t i = 0; i < t.size(); ++i)
    EXPECT_EQ(edit_window::mute_implied(f.session(), *f.session().track(t[i])), i != 3) << i;
  // The lane toggle: a lane view goes back to notes (MIDI, instrument) or waveform.
  EXPECT_EQ(edit_window::lane_toggle_view(*f.session().track(t[3])), "notes");
  EXPECT_EQ(edit_window::lane_toggle_view(*f.session().track(t[0])), "waveform");
  EXPECT_EQ(edit_window::lane_toggle_view(*f.session().track(t[2])), "volume");
  // A frame: the name text and the implied mute key's face.
  const auto out = f.frame_with([&](ui::View& v, gui::Ui& ui) { header_stack(v, ui, {{0, 0}, {900, 800}}); });
  EXPECT_NE(text_shape(out, "3  T2"), nullptr);
  EXPECT_NE(text_shape(out, "5  T4"), nullptr);
}

// Key faces against a python3 transcription of the face rule.
TEST(TrackHeader, KeyFacesAgreeWithThePythonTranscription) {
  ASSERT_TRUE(testing::have_tool("python3"));
  std::string want_text;
  const auto r = testing::run(fmt::format("python3 {}/header_oracle.py", ZADOZIV_EDIT_TEST_DIR));
  ASSERT_EQ(r.status, 0) << r.err;
  std::string got;
  for (bool light : {false, true})
    for (std::size_t key = 0; key < 4; ++key)
      for (auto [lit, implied] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
        const auto f = edit_window::key_face(key, lit, implied, edit_window::header_colors(light));
        const auto c = [](gui::Color32 x) { return fmt::format("{},{},{},{}", x.r, x.g, x.b, x.a); };
        got += fmt::format("{} {} {} {} {} {} {}\n", light, key, lit, implied, c(f.face1), c(f.face2), c(f.symbol));
      }
  EXPECT_EQ(got, r.out);
}

TEST(TrackHeader, MeterBars) {
  const auto& c = edit_window::header_colors(false);
  const gui::Rect header{{100, 200}, {236, 300}};  // H = 100: bars from 7 to 97.5
  const float bh = 90.5f;
  MeterDisplay m;
  m.level = {0.1f, 0.01f};  // -20 dB and -40 dB
  m.hold = {1.0f, 0.0f};
  m.clip = true;
  const auto bands = edit_window::header_meter(header, false, &m, c);
  const auto lit_top = [&](float x, gui::Color32 col) {
    float top = 1e9f;
    for (const auto& b : bands)
      if (b.color == col && b.rect.min.x == x) top = std::min(top, b.rect.min.y);
    return top;
  };
  EXPECT_EQ(bands[0].rect, (gui::Rect{{228, 201}, {236, 298.5f}}));
  EXPECT_EQ(bands[1].color, c.meter_red);  // the clip lamp
  // Two 2.5-point bars: -20 dB lights 30 %, -40 dB 10 % (all green).
  EXPECT_NEAR(lit_top(229, c.meter_green), 297.5f - 0.3f * bh, 1e-3);
  EXPECT_NEAR(lit_top(232.5f, c.meter_green), 297.5f - 0.1f * bh, 1e-3);
  EXPECT_FLOAT_EQ(edit_window::meter_position(0.1f), 0.3f);
  EXPECT_FLOAT_EQ(edit_window::meter_position(0.01f), 0.1f);
  EXPECT_FLOAT_EQ(edit_window::meter_position(1.5f), 1.0f);
  EXPECT_FLOAT_EQ(edit_window::meter_position(0.000001f), 0.0f);
  // The held peak at the top, red.
  bool red_peak = false;
  for (const auto& b : bands)
    if (b.color == c.meter_red && b.rect.height() == 1 && b.rect.min.x == 229) red_peak = true;
  EXPECT_TRUE(red_peak);
  // A mono track: one 6-point bar; no meter values: silence, the lamp dim.
  const auto mono = edit_window::header_meter(header, true, nullptr, c);
  for (const auto& b : mono) {
    EXPECT_NE(b.color, c.meter_green);
    if (b.rect.min.x == 229 && b.rect.min.y > 205) {
      EXPECT_EQ(b.rect.width(), 6);
    }
  }
  EXPECT_NE(mono[1].color, c.meter_red);
}

std::string entries(const std::vector<edit_window::MenuEntry>& v) {
  std::string out;
  for (const auto& e : v)
    out += e.separator ? "---\n"
                       : fmt::format("{}{} {} {}\n", e.selected ? "*" : "", e.label, e.command, e.params.value().dump());
  return out;
}

TEST(TrackHeader, PopupEntriesAndTheirCommands) {
  EditFixture f;
  const auto id = f.add(K::Audio, "Gtr");
  f.edit([&](session::Session& s) {
    auto& t = f.track_mut(s, id);
    t.playlists.push_back({"Gtr.02", {}});
    t.active_playlist = 1;
    t.elastic = "warp";
    t.inactive = true;
    t.mixer.automation_mode = automation::AutomationMode::TouchLatch;
  });
  const track::Track& t = *f.session().track(id);
  const std::string n = std::to_string(id.value);
  EXPECT_EQ(entries(edit_window::playlists_menu(t)),
            "New... track.playlist_new {\"track\":" + n + "}\nDuplicate... track.playlist_duplicate {\"track\":" + n +
                "}\nDelete Unused... track.playlist_delete_unused {\"track\":" + n + "}\n---\n" + t.playlists[0].name +
                " track.playlist_select {\"track\":" + n + ",\"index\":0}\n*Gtr.02 track.playlist_select {\"track\":" +
                n + ",\"index\":1}\n");
  EXPECT_EQ(entries(edit_window::voice_menu(t)),
            "dyn track.make_inactive {\"tracks\":[" + n + "],\"inactive\":false}\n*off track.make_inactive {\"tracks\":[" +
                n + "],\"inactive\":true}\n");
  EXPECT_EQ(entries(edit_window::timebase_menu(t)),
            "*Samples track.timebase {\"tracks\":[" + n + "],\"ticks\":false}\nTicks track.timebase {\"tracks\":[" + n +
                "],\"ticks\":true}\n");
  std::string elastic;
  for (auto a : {"none", "polyphonic", "rhythmic", "monophonic", "varispeed", "x-form"})
    elastic += fmt::format("{} track.elastic {{\"tracks\":[{}],\"algorithm\":\"{}\"}}\n", a, n, a);
  EXPECT_EQ(entries(edit_window::elastic_menu(t)), elastic);  // "warp" is none of them
  std::string modes;
  for (auto m : {"off", "read", "touch", "latch", "touch/latch", "write", "trim"})
    modes += fmt::format("{}{} mix.automation_mode {{\"tracks\":[{}],\"mode\":\"{}\"}}\n",
                         std::string_view(m) == "touch/latch" ? "*" : "", m, n, m);
  EXPECT_EQ(entries(edit_window::automation_mode_menu(t)), modes);
  f.edit([&](session::Session& s) {
    f.track_mut(s, id).elastic.reset();
    f.track_mut(s, id).inactive = false;
  });
  EXPECT_EQ(entries(edit_window::elastic_menu(*f.session().track(id))).substr(0, 1), "*");
  EXPECT_EQ(entries(edit_window::voice_menu(*f.session().track(id))).substr(0, 4), "*dyn");
}

// The header's geometry in the frames below: one Medium audio track at (0, 0).
struct HeaderFrames : ::testing::Test {
  EditFixture f;
  std::vector<ids::TrackId> t;
  void SetUp() override {
    for (int i = 0; i < 4; ++i) t.push_back(f.add(K::Audio, fmt::format("T{}", i)));
  }
  gui::FrameOutput frame(std::vector<gui::Event> events = {}) {
    return f.frame_with([&](ui::View& v, gui::Ui& ui) { header_stack(v, ui, {{0, 0}, {900, 800}}); }, std::move(events));
  }
  // A click at a point: move, press, release, in three frames.
  void click(float x, float y, gui::Modifiers m = {}, gui::PointerButton b = gui::PointerButton::Primary) {
    frame({move_to(x, y)});
    frame({press_at(x, y, m, b)});
    frame({release_at(x, y, m, b)});
    frame();
  }
  void drag(float x, float y, float to_y, gui::Modifiers m = {}, int steps = 4) {
    frame({move_to(x, y)});
    frame({press_at(x, y, m)});
    for (int i = 1; i <= steps; ++i) frame({move_to(x, y + (to_y - y) * static_cast<float>(i) / steps)});
    frame({release_at(x, to_y, m)});
    frame();
    f.app.engine.forget_merge_key();  // as the application's logic does once the pointer is up
  }
  const track::Track& track(std::size_t i) { return *f.session().track(t[i]); }
};

TEST_F(HeaderFrames, KeysRunTheirCommandsAndShowAsSelectableNodes) {
  frame();
  f.take_sent();
  const std::pair<float, std::string_view> keys[] = {
      {31, "mix.record_arm"}, {57, "mix.input_monitor"}, {83, "mix.solo"}, {109, "mix.mute"}};
  for (auto [x, cmd] : keys) click(x, 28);
  const std::string n = std::to_string(t[0].value);
  std::vector<std::string> want;
  for (auto [x, cmd] : keys) want.push_back(std::string(cmd) + " {\"track\":" + n + "}");
  EXPECT_EQ(f.take_sent(), want);
  EXPECT_TRUE(track(0).mixer.record_arm && track(0).mixer.input_monitor && track(0).mixer.solo && track(0).mixer.mute);
  // The nodes: the four keys with their lit state, and each header area.
  const auto out = frame();
  std::vector<std::string> nodes;
  for (const auto& node : out.nodes)
    nodes.push_back(fmt::format("{}:{}", node.label, node.selected ? (*node.selected ? "lit" : "unlit") : "-"));
  const std::vector<std::string> first(nodes.begin(), nodes.begin() + 5);
  EXPECT_EQ(first, (std::vector<std::string>{"T0:-", "Record enable:lit", "Input monitoring:lit", "Solo:lit",
                                             "Mute:lit"}));
  EXPECT_EQ(nodes[6], "Record enable:unlit");
  // Activation through the nodes: a click on the second track's mute key and header area.
  const auto node_id = [&](std::size_t i) { return out.nodes[i].id; };
  f.ctx.inject_access_action(node_id(9), {gui::AccessAction::Kind::Click});  // T1's Mute
  frame();
  f.ctx.inject_access_action(node_id(10), {gui::AccessAction::Kind::Click});  // T2's header area
  frame();
  EXPECT_TRUE(track(1).mixer.mute);
  EXPECT_EQ(f.session().edit.selected_tracks, std::vector<ids::TrackId>{t[2]});
}

TEST_F(HeaderFrames, SelectionClicksAndRename) {
  frame();
  click(8, 50);                           // header area of T0
  click(60, 88 + 8, {.shift = true});     // name of T1 with Shift
  EXPECT_EQ(f.session().edit.selected_tracks, (std::vector<ids::TrackId>{t[0], t[0], t[1]}));
  // A double click on the name opens the rename dialog, replacing an open one.
  f.app.dialogs.open = dialogs::TempoChange{};
  frame({move_to(60, 176 + 8)});
  frame({press_at(60, 184)});
  frame({release_at(60, 184)});
  frame({press_at(60, 184)});
  frame({release_at(60, 184)});
  ASSERT_TRUE(f.app.dialogs.open);
  EXPECT_EQ(*f.app.dialogs.open, dialogs::Dialog(dialogs::RenameTrack{"T2", t[2]}));
  EXPECT_EQ(f.app.dialogs.open_name(), "rename_track");
}

TEST_F(HeaderFrames, HeightDragsAreOneUndoStepEach) {
  struct Case {
    track::TrackHeight start;
    float dy;
    gui::Modifiers mods;
    track::TrackHeight want;
  };
  const gui::Modifiers none{}, cmd{.command = true};
  const Case cases[] = {
      {H::Kind::Medium, 20, none, H::Kind::Medium},   // 108 is nearer 88: nothing sent
      {H::Kind::Medium, 25, none, H::Kind::Large},    // 113: 250 against 190 tenths
      {H::Kind::Mini, 11, none, H::Kind::Mini},       // 35: half-way, the smaller
      {H::Kind::Medium, -100, cmd, H::Kind::Micro},   // free: clamped to 16, stored as Micro
      {H::Kind::Medium, 13, cmd, H::custom(101)},
      {H::custom(500), 10, cmd, H::Kind::Extreme},  // a Custom 500 starts from 440
  };
  for (const Case& c : cases) {
    f.edit([&](session::Session& s) {
      for (auto id : t) f.track_mut(s, id).height = H::Kind::Medium;
      f.track_mut(s, t[0]).height = c.start;
    });
    frame();
    const auto undo_before = f.app.engine.undo_history().size();
    const float edge = c.start.points() - 1;
    drag(60, edge, edge + c.dy, c.mods);
    EXPECT_EQ(track(0).height, c.want) << c.start.points() << " " << c.dy;
    EXPECT_EQ(f.app.engine.undo_history().size(), undo_before + (c.want == c.start ? 0 : 1)) << c.dy;
    EXPECT_EQ(track(1).height, H(H::Kind::Medium));
  }
  EXPECT_EQ(edit_window::dragged_height(H::custom(500), 0, false), H(H::Kind::Extreme));
  EXPECT_EQ(edit_window::height_merge_key(ids::TrackId{42}), "track_height:42");
  // With Option every shown track follows, in one step.
  f.edit([&](session::Session& s) {
    for (auto id : t) f.track_mut(s, id).height = H::Kind::Medium;
  });
  frame();
  f.take_sent();
  const auto before = f.app.engine.undo_history().size();
  drag(60, 87, 87 + 45, {.alt = true}, 6);
  for (std::size_t i = 0; i < t.size(); ++i) EXPECT_EQ(track(i).height, H(H::Kind::Large)) << i;
  EXPECT_EQ(f.app.engine.undo_history().size(), before + 1);
  EXPECT_TRUE(f.app.engine.undo());
  for (std::size_t i = 0; i < t.size(); ++i) EXPECT_EQ(track(i).height, H(H::Kind::Medium)) << i;
}

TEST_F(HeaderFrames, ReorderByDraggingTheName) {
  frame();
  // Rows: T0 0..88, T1 88..176, T2 176..264, T3 264..352.
  const auto& rows = f.app.edit_layout.rows;
  ASSERT_EQ(rows.size(), 4u);
  struct Case {
    float y;
    std::optional<std::size_t> to;
    float line;
  };
  // Dragging T1 (own place 1).
  const Case cases[] = {
      {0, 0, 0},       {43, 0, 0},       {44, std::nullopt, 0},  // ties go to the earlier edge
      {133, std::nullopt, 176},  // just below its own centre
      {131, std::nullopt, 88},   {221, 2, 264},  {400, 3, 352}, {308.5f, 3, 352},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edit_window::reorder_target(f.session(), rows, t[1], c.y), c.to) << c.y;
    EXPECT_EQ(edit_window::drop_line_y(rows, c.y), c.line) << c.y;
  }
  EXPECT_EQ(edit_window::drop_line_y({}, 17), 17);
  // A real drag: the drop line on its layer while dragging, then "track.move".
  f.take_sent();
  frame({move_to(60, 96)});
  frame({press_at(60, 96)});
  frame({move_to(60, 150)});
  const auto out = frame({move_to(60, 400)});
  bool line = false;
  for (const auto& s : shapes_of(out, gui::ShapeRecord::Kind::Line))
    if (s.stroke.width == 3 && s.points.size() == 2 && s.points[0].y == 352 && s.points[1].x == 736) line = true;
  EXPECT_TRUE(line);
  EXPECT_EQ(out.cursor, gui::CursorIcon::Grabbing);
  frame({release_at(60, 400)});
  EXPECT_EQ(f.take_sent(),
            std::vector<std::string>{"track.move {\"track\":" + std::to_string(t[1].value) + ",\"to\":3}"});
  EXPECT_EQ(f.session().tracks.back()->id, t[1]);
}

TEST_F(HeaderFrames, PopupsOpenBelowTheirButtonsAndRunTheirCommands) {
  f.edit([&](session::Session& s) { f.track_mut(s, t[0]).height = H::Kind::Large; });
  frame();
  f.take_sent();
  // The voice selector (31..62, 57..74): its popup, then "off".
  click(46, 65);
  auto out = frame();
  const gui::Response* off = nullptr;
  for (const auto& [r, k] : out.widgets)
    if (k == "selectable" && r.rect.min.y > 74 && r.rect.min.x >= 31 && r.rect.min.x < 60) off = &r;
  ASSERT_NE(off, nullptr);
  const gui::Vec2 at = off->rect.center() + gui::Vec2{0, 0};
  // The second selectable row is "off".
  float off_y = 0;
  int n = 0;
  for (const auto& [r, k] : out.widgets)
    if (k == "selectable" && ++n == 2) off_y = r.rect.center().y;
  click(at.x, off_y);
  EXPECT_EQ(f.take_sent(), std::vector<std::string>{"track.make_inactive {\"tracks\":[" + std::to_string(t[0].value) +
                                                    "],\"inactive\":true}"});
  EXPECT_TRUE(track(0).inactive);
  // The lane toggle shows the volume lane.
  click(7, 132 - 7);
  EXPECT_EQ(track(0).view, "volume");
}

}  // namespace
}  // namespace zadoziv::test
