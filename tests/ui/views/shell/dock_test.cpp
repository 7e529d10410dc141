// Dock commands and the docking area of each frame: every parameter check and its text,
// what a refusal leaves alone (workspace, flags, a pending drag), resets, arranging the
// floating windows, the panel flags both ways, restoring a broken workspace, the minimum
// body of the MIDI editor and a panel body that throws.

#include <gtest/gtest.h>

#include <stdexcept>

#include "shell_support.hpp"
#include "surface/dock_style.hpp"
#include "ui/views/menus/model.hpp"
#include "ui/views/shell/shell.hpp"

namespace zadoziv::test {
namespace {

using docking::Panel;

constexpr std::string_view kLong =
    "operation must be open, close, activate, float, move, moveFloating, resizeSplit, setStackOpen or resizeStack";

struct RefusalCase {
  bool edit;
  std::string params;
  std::string error;  // exact text; a leading '~' means "starts with"
  bool reset = false;
};

// Every refusal: the text, and nothing stored, no flag changed, the drag kept.
TEST(DockCommands, RefusalsGiveTheirTextAndChangeNothing) {
  const RefusalCase cases[] = {
      {true, R"({"operation": "move", "panel": "clips", "target": "canvas", "zone": "left", "before": null})",
       "before only applies to a center move"},
      {true, R"({"operation": "move", "panel": "tracks", "target": "canvas", "zone": "center", "before": null})",
       "this panel does not allow the requested docking operation"},
      {true, R"({"operation": "float", "panel": "history", "rect": [0, 0, 300]})", "rect must be [x,y,width,height]"},
      {true, R"({"operation": "float", "panel": "history", "rect": [0, 0, 300, 1e7]})",
       "rect values must be finite and bounded"},
      {true, R"({"operation": "moveFloating", "panel": "clips", "rect": [0, "a", 300, 10]})",
       "rect values must be finite and bounded"},
      {true, R"({"operation": "float", "panel": "clips", "rect": {"x": 1}})", "rect must be [x,y,width,height]"},
      {true, R"({"operation": "resizeStack", "panel": "memory", "height": -1})", "height must be finite and bounded"},
      {true, R"({"operation": "resizeStack", "panel": "memory", "height": "10"})", "height must be finite and bounded"},
      {true, R"({"operation": "resizeStack", "panel": "memory"})", "height is required"},
      {true, R"({"operation": "Open", "panel": "clips"})", std::string(kLong)},
      {true, R"({"panel": "clips"})", "operation is required"},
      {true, R"({"operation": 3, "panel": "clips"})", "operation is required"},
      {true, R"({"operation": "close"})", "panel is required"},
      {true, R"({"operation": "close", "panel": "Canvas"})", "Unknown panel: Canvas"},
      {true, R"({"operation": "close", "panel": " canvas"})", "Unknown panel:  canvas"},
      {true, R"({"operation": "close", "panel": ""})", "Unknown panel: "},
      {true, R"({"operation": "close", "panel": "canvas"})", "this panel does not allow the requested docking operation"},
      {true, R"({"operation": "move", "panel": "clips"})", "target is required"},
      {true, R"({"operation": "move", "panel": "clips", "target": "tracks", "zone": "middle"})",
       "zone must be center, left, right, top or bottom"},
      {true, R"({"operation": "move", "panel": "clips", "target": "tracks", "before": 3})",
       "before must be a panel ID or null"},
      {true, R"({"operation": "move", "panel": "clips", "target": "tracks", "before": "x"})", "Unknown panel: x"},
      {true, R"({"operation": "setStackOpen", "panel": "clips", "open": 1})", "open must be a boolean"},
      {true, R"({"operation": "resizeSplit", "size": {"Ratio": 0.5}})", "path is required"},
      {true, R"({"operation": "resizeSplit", "path": []})", "size is required"},
      {true, R"({"operation": "resizeSplit", "path": [1], "size": {"Ratio": 0.5}})",
       "invalid type: integer `1`, expected a boolean"},
      {true, R"({"operation": "resizeSplit", "path": [], "size": {"Half": 0.5}})", "~unknown variant `Half`"},
      {true, R"({"action": {"Close": {"panel": "midi"}, "x": 1}})", "~"},
      {true, R"({"action": {"Jump": {"panel": "clips"}}})", "~unknown variant `Jump`"},
      {true, R"({"action": {"Close": {"panel": "canvas"}}})", "this panel does not allow the requested docking operation"},
      {true, R"({"operation": "move", "panel": "history", "target": "clips"})",
       "source panel is not present in the docking layout"},
      {false, R"({"operation": "open", "panel": "midi"})", "Clips and MIDI panels belong to the Edit window"},
      {false, R"({"panel": "clips"})", "Clips and MIDI panels belong to the Edit window", true},
      {false, R"({"action": {"Close": {"panel": "tracks"}}, "target": "midi"})",
       "Clips and MIDI panels belong to the Edit window"},
      {false, R"({"operation": "move", "panel": "tracks", "target": "canvas", "zone": "center"})",
       "this panel does not allow the requested docking operation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    Shell s;
    s.app.state.show_clip_list = true;
    s.app.dock_gui = &s.ctx;
    s.ctx.insert_data(docking::surface::drag_key(docking::area_id(c.edit)), docking::surface::Drag{});
    s.ctx.insert_data(docking::surface::drag_key(docking::area_id(!c.edit)), docking::surface::Drag{});
    const UiState before = s.app.state;
    auto r = docking::command_for(s.app, c.reset, J(c.params), c.edit);
    ASSERT_FALSE(r);
    if (c.error.starts_with('~')) EXPECT_TRUE(r.error().starts_with(c.error.substr(1))) << r.error();
    else EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(json::to_text(s.app.state), json::to_text(before));
    EXPECT_TRUE(s.ctx.data<docking::surface::Drag>(docking::surface::drag_key(docking::area_id(c.edit))));
  }
}

TEST(DockCommands, MovesBuildTheirPlacements) {
  using docking::model::Zone;
  struct Case {
    std::string params;
    Panel panel, anchor;
    std::optional<Zone> split;           // else a tab placement
    std::optional<Panel> before;         // of a tab placement
  };
  const Case cases[] = {
      {R"({"operation": "move", "panel": "clips", "target": "canvas", "zone": "left"})", Panel::Clips, Panel::Canvas,
       Zone::Left, {}},
      {R"({"operation": "move", "panel": "memory", "target": "tracks"})", Panel::Memory, Panel::Tracks, Zone::Center, {}},
      {R"({"operation": "move", "panel": "memory", "target": "tracks", "zone": 7})", Panel::Memory, Panel::Tracks,
       Zone::Center, {}},
      {R"({"operation": "move", "panel": "memory", "target": "tracks", "before": null})", Panel::Memory, Panel::Tracks,
       std::nullopt, {}},
      {R"({"operation": "move", "panel": "memory", "target": "tracks", "before": "tracks"})", Panel::Memory,
       Panel::Tracks, std::nullopt, Panel::Tracks},
      {R"({"operation": "move", "panel": "history", "target": "clips", "zone": "bottom"})", Panel::History, Panel::Clips,
       Zone::Bottom, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    Shell s;
    s.app.state.show_memory_locations = s.app.state.show_undo_history = true;
    auto r = docking::command_for(s.app, false, J(c.params), true);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["docking"], json::to_value(s.app.state.docking));
    auto loc = s.app.state.docking.layout.location(c.panel);
    ASSERT_TRUE(loc);
    if (c.split == Zone::Center) {
      // A centre split joins the target's group as a tab.
      EXPECT_TRUE(loc->placement.as_tab()) << json::to_text(*loc);
      continue;
    }
    if (c.split) {
      ASSERT_TRUE(loc->placement.as_split()) << json::to_text(*loc);
      EXPECT_EQ(*loc->placement.as_split(), *c.split);
      EXPECT_EQ(loc->anchor, c.anchor);
    } else {
      EXPECT_TRUE(loc->placement.as_tab()) << json::to_text(*loc);
    }
  }
}

TEST(DockCommands, OpenCloseAndFlagsFollowTheLayout) {
  Shell s;
  auto r = docking::command_for(s.app, false, J(R"({"operation": "open", "panel": "midi"})"), true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(s.app.state.show_midi_editor);
  EXPECT_TRUE(s.app.state.docking.layout.contains(Panel::Midi));
  r = docking::command_for(s.app, false, J(R"({"action": {"Close": {"panel": "tracks"}}})"), true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(s.app.state.show_tracks_list);
  ASSERT_EQ(s.app.state.docking.hidden.back().first, Panel::Tracks);
  // Showing it again puts it back where it was.
  s.app.state.show_tracks_list = true;
  r = docking::command_for(s.app, false, J(R"({"operation": "activate", "panel": "canvas"})"), true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(s.app.state.docking.layout.location(Panel::Tracks)->anchor,
            docking::Workspace::make_default().layout.location(Panel::Tracks)->anchor);
}

TEST(DockCommands, ResetGivesTheDefaultWithTheFlags) {
  Shell s;
  s.app.state.show_tracks_list = false;
  auto r = docking::command_for(s.app, true, J("{}"), true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(s.app.state.docking.layout.contains(Panel::Tracks));
  const auto& hidden = (*r)["docking"]["hidden"];
  EXPECT_TRUE(std::ranges::any_of(hidden, [](const json::Value& h) { return h[0] == "tracks"; })) << hidden.dump();
  // The Mix window's reset: its default, whatever the Clip List and MIDI flags say.
  s.app.state.show_clip_list = s.app.state.show_midi_editor = true;
  s.app.state.show_tracks_list = true;
  r = docking::command_for(s.app, true, J("{}"), false);
  ASSERT_TRUE(r) << r.error();
  docking::Workspace mix = docking::mix_default();
  ASSERT_TRUE(docking::sync(mix, s.app.state, false));
  EXPECT_EQ(s.app.state.mix_docking, mix);
  EXPECT_FALSE(mix.layout.contains(Panel::Memory));
}

TEST(DockCommands, CommandTakesTheWindowInFrontAndCancelsItsDrag) {
  Shell s;
  s.app.dock_gui = &s.ctx;
  for (bool edit : {true, false})
    s.ctx.insert_data(docking::surface::drag_key(docking::area_id(edit)), docking::surface::Drag{});
  s.app.state.window = MainWindow::Mix;
  ASSERT_TRUE(docking::command_for(s.app, true, J("{}"), false));
  auto r = docking::command(s.app, true, J("{}"));  // the reset changes nothing: no cancel
  ASSERT_TRUE(r);
  EXPECT_TRUE(s.ctx.data<docking::surface::Drag>(docking::surface::drag_key(docking::area_id(false))));
  r = docking::command(s.app, false, J(R"({"operation": "close", "panel": "tracks"})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(s.app.state.mix_docking.layout.contains(Panel::Tracks));
  EXPECT_TRUE(s.app.state.docking.layout.contains(Panel::Tracks));
  EXPECT_FALSE(s.ctx.data<docking::surface::Drag>(docking::surface::drag_key(docking::area_id(false))));
  EXPECT_TRUE(s.ctx.data<docking::surface::Drag>(docking::surface::drag_key(docking::area_id(true))));
  // A reset from the control channel while a tab of the Edit window is dragged.
  s.app.state.window = MainWindow::Edit;
  s.app.state.show_tracks_list = false;
  ASSERT_TRUE(docking::command(s.app, true, J("{}")));
  EXPECT_FALSE(s.ctx.data<docking::surface::Drag>(docking::surface::drag_key(docking::area_id(true))));
  // cancel_replaced_state looks at both windows.
  for (bool edit : {true, false})
    s.ctx.insert_data(docking::surface::drag_key(docking::area_id(edit)), docking::surface::Drag{});
  UiState next = s.app.state;
  next.mix_docking = docking::mix_default();
  docking::cancel_replaced_state(s.app, next);
  EXPECT_TRUE(s.ctx.data<docking::surface::Drag>(docking::surface::drag_key(docking::area_id(true))));
  EXPECT_FALSE(s.ctx.data<docking::surface::Drag>(docking::surface::drag_key(docking::area_id(false))));
}

TEST(DockCommands, ArrangeCascadesTheFloatingWindows) {
  Shell s;
  s.app.state.show_memory_locations = s.app.state.show_undo_history = true;
  for (const char* p : {R"({"operation": "open", "panel": "memory"})", R"({"operation": "open", "panel": "history"})",
                        R"({"operation": "float", "panel": "clips", "rect": [500, 500, 333, 222]})"})
    ASSERT_TRUE(docking::command_for(s.app, false, J(p), true)) << p;
  views::register_shell(s.app.windows);  // the runner's hooks
  for (std::string_view id : {"window.arrange_tile", "window.arrange_tile_h", "window.arrange_tile_v",
                              "window.arrange_cascade"}) {
    auto r = menus::run_ui_command(s.app, id, J("{}"));
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(**r, J("{}"));
    const auto& f = s.app.state.docking.layout.floating;
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].rect, (docking::model::Rect{32, 80, 480, 280}));
    EXPECT_EQ(f[1].rect, (docking::model::Rect{60, 108, 260, 300}));
    EXPECT_EQ(f[2].rect, (docking::model::Rect{88, 136, 333, 222}));
  }
  // Without floating windows nothing changes; a broken workspace goes to the status line.
  Shell none;
  ASSERT_TRUE(docking::command_for(none.app, true, J("{}"), true));  // memory and history closed
  const std::string before = none.workspace_text();
  ASSERT_TRUE(docking::arrange(none.app));
  EXPECT_EQ(none.workspace_text(), before);
  none.app.state.docking.layout.root = docking::LayoutNode::tabs({Panel::Tracks}, 0);
  none.app.state.docking.layout.floating.push_back({{Panel::Canvas}, 0, {0, 0, 100, 100}});
  ASSERT_TRUE(menus::run_ui_command(none.app, "window.arrange_cascade", J("{}")));
  EXPECT_EQ(none.app.state.status, "Panel windows could not be arranged: The document view cannot float");
}

TEST(DockArea, FlagsMoveThePanelsOnTheNextFrame) {
  Shell s;
  s.show();
  const auto clips_at = s.app.state.docking.layout.location(Panel::Clips);
  ASSERT_TRUE(clips_at);
  s.app.state.show_clip_list = false;
  s.show();
  EXPECT_FALSE(s.app.state.docking.layout.contains(Panel::Clips));
  s.app.state.show_clip_list = true;
  s.show();
  EXPECT_EQ(s.app.state.docking.layout.location(Panel::Clips), clips_at);
  // The Mix window ignores the Clip List and MIDI flags.
  s.app.state.show_midi_editor = true;
  s.show(true);
  EXPECT_FALSE(s.app.state.mix_docking.layout.contains(Panel::Midi));
  EXPECT_FALSE(s.app.state.mix_docking.layout.contains(Panel::Clips));
  EXPECT_TRUE(s.app.state.show_midi_editor);
  EXPECT_EQ(s.app.state.status, "");
  EXPECT_EQ(s.app.dock_gui, &s.ctx);
}

// While the Mix window is separate both windows show at once: a panel the main window
// opens (the UNDO HISTORY tab, a menu) opens there alone, one closed closes in both, and
// a panel closed in the separate window stays open in the main one; back in the main
// window, the Mix workspace follows the flags again.
TEST(DockArea, APanelOpensOnceWhileTheMixWindowIsSeparate) {
  Shell s;
  s.app.state.show_undo_history = s.app.state.show_memory_locations = false;
  s.show();
  s.show(true);
  s.app.state.mix_separate = true;
  s.app.state.show_undo_history = true;
  s.show();
  s.show(true);
  EXPECT_TRUE(s.app.state.docking.layout.contains(Panel::History));
  EXPECT_FALSE(s.app.state.mix_docking.layout.contains(Panel::History));
  EXPECT_TRUE(s.app.state.show_undo_history);
  s.app.state.show_tracks_list = false;
  s.show();
  s.show(true);
  EXPECT_FALSE(s.app.state.docking.layout.contains(Panel::Tracks));
  EXPECT_FALSE(s.app.state.mix_docking.layout.contains(Panel::Tracks));
  s.app.state.show_tracks_list = true;
  s.show();
  s.show(true);
  EXPECT_TRUE(s.app.state.docking.layout.contains(Panel::Tracks));
  EXPECT_FALSE(s.app.state.mix_docking.layout.contains(Panel::Tracks));
  // A panel both show (as they were when the window became separate), closed by its tab
  // in the separate window.
  s.app.state.mix_docking = docking::mix_default();
  s.show(true);
  ASSERT_TRUE(s.app.state.mix_docking.layout.contains(Panel::Tracks));
  ASSERT_TRUE(docking::command_for(s.app, false, J(R"({"operation": "close", "panel": "tracks"})"), false));
  s.show();
  s.show(true);
  EXPECT_TRUE(s.app.state.show_tracks_list);
  EXPECT_TRUE(s.app.state.docking.layout.contains(Panel::Tracks));
  EXPECT_FALSE(s.app.state.mix_docking.layout.contains(Panel::Tracks));
  s.app.state.show_memory_locations = true;
  s.app.state.mix_separate = false;
  s.show(true);
  EXPECT_TRUE(s.app.state.mix_docking.layout.contains(Panel::History));
  EXPECT_TRUE(s.app.state.mix_docking.layout.contains(Panel::Tracks));
  EXPECT_TRUE(s.app.state.mix_docking.layout.contains(Panel::Memory));
}

TEST(DockArea, ABrokenWorkspaceGivesWayToTheDefault) {
  Shell s;
  s.app.state.docking.layout.root = docking::LayoutNode::tabs({Panel::Tracks}, 0);
  s.app.state.docking.layout.floating = {{{Panel::Canvas}, 0, {0, 0, 300, 300}}};
  s.show();
  EXPECT_EQ(s.app.state.status, "Panel layout could not be restored: The document view cannot float");
  docking::Workspace expected = docking::Workspace::make_default();
  ASSERT_TRUE(docking::sync(expected, s.app.state, true));
  EXPECT_EQ(s.app.state.docking, expected);
  s.app.state.status.clear();
  s.show();
  EXPECT_EQ(s.app.state.status, "");  // said once
  // The Mix window's own rule.
  s.app.state.mix_docking = docking::Workspace::make_default();
  s.show(true);
  EXPECT_EQ(s.app.state.status, "Panel layout could not be restored: Clips and MIDI panels belong to the Edit window");
}

TEST(DockArea, APanelBodyThatThrowsLeavesTheStoredWorkspace) {
  Shell s;
  s.show();
  s.app.state.show_clip_list = false;  // the next frame would close the Clip List
  const std::string stored = s.workspace_text();
  s.app.seams.tracks_panel = [](SoundApp&, gui::Ui&) { throw std::runtime_error("body"); };
  // As the program's frame does it: the guard around the drawing, inside the GUI frame.
  gui::RawInput in;
  in.screen_rect = {{0, 0}, {1600, 1000}};
  in.time = s.time += 1.0 / 60;
  s.ctx.run(in, [&](gui::Context& c) {
    s.app.guarded([&] { c.central_panel([&](gui::Ui& ui) { docking::show(s.app, ui, false); }); });
  });
  EXPECT_EQ(s.workspace_text(), stored);
  EXPECT_TRUE(s.app.state.status.starts_with("Dazuvoda Ridoz hit an internal error")) << s.app.state.status;
  s.app.seams.tracks_panel = nullptr;
  s.show();
  EXPECT_FALSE(s.app.state.docking.layout.contains(Panel::Clips));
}

TEST(DockArea, MidiEditorGetsItsMinimumInAScrollArea) {
  struct Case {
    gui::Vec2 region;
    gui::Vec2 body;  // the size the body is drawn at
  };
  for (const Case& c : {Case{{300, 200}, {420, 260}}, Case{{500, 200}, {500, 260}}, Case{{420, 260}, {420, 260}},
                        Case{{600, 400}, {600, 400}}}) {
    Shell s;
    gui::Vec2 got;
    s.frame([&](gui::Ui& ui) {
      ui.child(gui::Id::make("region"), gui::Rect::from_min_size({10, 10}, c.region), [&](gui::Ui& region) {
        docking::minimum_body(region, s.app, 420, 260, [&](gui::Ui& body) { got = body.max_rect().size(); });
      });
    });
    EXPECT_EQ(got, c.body) << c.region.x << "x" << c.region.y;
  }
}

// In a region too short for the Edit window's panels at their least heights, the document
// view keeps the height the Edit window says its rulers and a track row need, and the
// docked MIDI editor takes the rest; where the shares of their least heights leave it that
// much (450 points), or both fit (554: the document view at its least 240), nothing
// changes; in a tall region the MIDI editor keeps its size.
TEST(DockArea, TheLanesKeepATrackRowBesideTheMidiEditor) {
  struct Row {
    float height, canvas_low, canvas_high, midi_at_least;
  };
  for (const Row& row : {Row{254, 190, 200, 10}, Row{450, 195, 200, 180}, Row{554, 239, 241, 260}, Row{800, 400, 800, 320}}) {
    SCOPED_TRACE(row.height);
    Shell s;
    s.app.state.show_midi_editor = true;
    gui::Rect canvas;
    s.app.seams.edit_main_area = [&](SoundApp&, gui::Ui& ui) {
      canvas = ui.max_rect();
      docking::note_edit_view_needs(ui.ctx(), 190);
    };
    s.app.seams.midi_editor = [](SoundApp&, gui::Ui&) {};
    for (int i = 0; i < 3; ++i) s.show(false, {640, row.height});
    EXPECT_GE(canvas.height(), row.canvas_low);
    EXPECT_LE(canvas.height(), row.canvas_high);
    EXPECT_GE(s.ctx.data_or<gui::Rect>(gui::Id::make("zadoziv-midi-body"), {}).height(), row.midi_at_least);
  }
}

TEST(DockArea, StyleAndAreaIdsAreTheApplications) {
  Shell s;
  for (bool light : {false, true}) {
    docking::surface::DockStyle st;
    s.frame([&](gui::Ui& ui) { st = docking::dock_style(ui, light); });
    const docking::DockColors& c = docking::dock_colors(light);
    EXPECT_EQ(st.font.size, 11.5f);
    EXPECT_EQ(st.tab_height, 26);
    EXPECT_EQ(st.stack_height, 96);
    EXPECT_EQ(st.handle_width, 4);
    EXPECT_EQ(st.separator, (gui::Stroke{1, c.separator}));
    EXPECT_EQ(st.float_label, "Float panel");
    EXPECT_EQ(st.accent, light ? gui::Color32::rgb(0x3e, 0x74, 0xb4) : gui::Color32::rgb(0x40, 0x84, 0xc4));
    EXPECT_EQ(c.document, light ? gui::Color32::rgb(0xb8, 0xba, 0xbe) : gui::Color32::rgb(0x1e, 0x1e, 0x1e));
  }
  EXPECT_NE(docking::area_id(true), docking::area_id(false));
}

}  // namespace
}  // namespace zadoziv::test
