// The menu model headless: the UI-only commands, the tree, the aliases and the commands
// paths run, their parameters, labels and states, and what choosing an item does.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <utility>

#include "commands/catalog.hpp"
#include "menus_support.hpp"
#include "ui/ui_commands.hpp"

namespace zadoziv::test {
namespace {

using menus::MenuNode;

// An empty string stands for success, so comparing the result with an expected message also fails
// when the command unexpectedly succeeds.
std::string error_of(const std::expected<json::Value, std::string>& r) { return r ? std::string() : r.error(); }

// --- UI-only commands -----------------------------------------------------------------

// The commands that set or flip one flag, with where the flag lives.
struct Flag {
  std::string_view id;
  // Returns a reference into the given app, so a test that binds it once reads the live value
  // after each command instead of a copy.
  std::function<bool&(SoundApp&)> flag;
};
// `field` is pasted after `a.state.`, so it has to name a bool member of the UI state. The
// explicit `bool&` return type is needed: a lambda returns by value by default, and a temporary
// bool cannot satisfy the reference in `Flag::flag`.
#define UI_FLAG(id, field) Flag{id, [](SoundApp& a) -> bool& { return a.state.field; }}
// The same for flags that sit directly on the application object rather than in its `state`.
#define APP_FLAG(id, field) Flag{id, [](SoundApp& a) -> bool& { return a.field; }}
// Two fields appear under two ids each: `show_clip_list` (the clip list and its view) and
// `show_clip_effects` (the window and its dock). A new toggle command needs one row here with the
// field it flips.
const Flag kFlags[] = {
    UI_FLAG("window.transport", show_transport),          UI_FLAG("window.big_counter", show_big_counter),
    UI_FLAG("window.memory_locations", show_memory_locations), UI_FLAG("window.undo_history", show_undo_history),
    UI_FLAG("window.clip_list", show_clip_list),          UI_FLAG("window.track_list", show_tracks_list),
    UI_FLAG("window.clip_list_view", show_clip_list),     UI_FLAG("window.narrow_mix", narrow_mix),
    UI_FLAG("window.session_info", show_session_info),    UI_FLAG("window.audio_health", show_audio_health),
    UI_FLAG("window.about", show_about),                  UI_FLAG("window.midi_editor", show_midi_editor),
    UI_FLAG("window.universe", show_universe),            UI_FLAG("window.video", show_video),
    UI_FLAG("window.video_universe", show_video_universe), UI_FLAG("window.automation", show_automation),
    UI_FLAG("window.color_palette", show_color_palette),  UI_FLAG("window.disk_usage", show_disk_usage),
    UI_FLAG("window.system_usage", show_system_usage),    UI_FLAG("window.task_manager", show_task_manager),
    UI_FLAG("window.metadata", show_metadata),            UI_FLAG("window.event_list", show_event_list),
    UI_FLAG("window.midi_keyboard", show_midi_keyboard),  UI_FLAG("window.configurations", show_configurations),
    UI_FLAG("window.clip_effects", show_clip_effects),    UI_FLAG("window.clip_effects_dock", show_clip_effects),
    UI_FLAG("window.search", show_search),                UI_FLAG("window.score", show_score),
    UI_FLAG("window.beat_detective", show_beat_detective), UI_FLAG("window.tempo_ops", show_tempo_ops),
    UI_FLAG("window.time_ops", show_time_ops),            UI_FLAG("window.midi_ops", show_midi_ops),
    UI_FLAG("window.rtp", show_rtp),                      UI_FLAG("window.playback_engine", show_playback_engine),
    UI_FLAG("window.io_setup", show_io_setup),            UI_FLAG("window.shortcuts", show_shortcuts),
    UI_FLAG("window.mix_separate", mix_separate),         APP_FLAG("window.renderer", renderer_window),
    APP_FLAG("window.ui_customization", ui_customization_window),
    APP_FLAG("window.config_auto_update", config_auto_update),
};

// The answer a toggle gives: the value the flag has after the command, not the one it had before.
json::Value value_of(bool b) { return obj(b ? R"({"value":true})" : R"({"value":false})"); }

// Each flag gets an app of its own, so ids that share a field cannot disturb one another and a
// failure names just its own id.
TEST(UiCommands, TogglesTakeABooleanValueAndFlipOtherwise) {
  for (const Flag& f : kFlags) {
    auto app = menu_app();
    bool& flag = f.flag(*app);
    // A copy taken before the first command. Nothing here assumes that a flag starts false, so the
    // first two checks are written relative to it.
    const bool start = flag;
    const auto run = [&](std::string_view params) { return app->run(f.id, obj(params)); };
    EXPECT_EQ(run("{}"), value_of(!start)) << f.id;
    EXPECT_EQ(run("{}"), value_of(start)) << f.id;  // {} twice: as it was
    EXPECT_EQ(run(R"({"value":true})"), value_of(true)) << f.id;
    EXPECT_EQ(run(R"({"value":true})"), value_of(true)) << f.id;  // stays open
    // The params cover a `value` of the wrong type (a string, a number) and JSON that is not an
    // object at all (an array, a bare number). None of them is an error.
    for (const char* other : {R"({"value":"yes"})", R"({"value":1})", "[true]", "7"})
      EXPECT_EQ(run(other), value_of(!flag)) << f.id << " " << other;  // anything else flips
    // The four flips above are an even number, so the flag is back at true and this explicit false
    // is a real change.
    EXPECT_EQ(run(R"({"value":false})"), value_of(false)) << f.id;
  }
}

TEST(UiCommands, FixedAnswersRaiseRequestsAndFloatingWindows) {
  auto app = menu_app();
  SoundApp& a = *app;
  struct Case {
    std::string_view id, params, result;
  };
  // The rows run in order on one app and build on each other. " LIGHT " is trimmed and lowercased
  // to "light"; the two theme rows after it, one without a mode and one with a number for it,
  // change nothing and answer the theme already set.
  const Case cases[] = {
      {"window.workspace", "{}", R"({"value":true})"},        {"window.workspace_presets", "{}", R"({"value":true})"},
      {"window.workspace_sounds", "{}", R"({"value":true})"}, {"window.workspace_front", "{}", R"({"value":true})"},
      {"window.workspace_close", "{}", R"({"value":false})"}, {"window.midi_front", "{}", R"({"value":true})"},
      {"window.midi_back", "{}", "{}"},                       {"window.edit", R"({"value":true})", R"({"window":"edit"})"},
      {"window.mix", "{}", R"({"window":"mix"})"},            {"ui.theme", R"({"mode":" LIGHT "})", R"({"mode":"light"})"},
      {"ui.theme", "{}", R"({"mode":"light"})"},              {"ui.theme", R"({"mode":3})", R"({"mode":"light"})"},
  };
  // Both sides are compared as parsed JSON, so the spacing of the expected text does not matter.
  for (const Case& c : cases) EXPECT_EQ(a.run(c.id, obj(c.params)), obj(c.result)) << c.id << " " << c.params;
  // These checks read what the whole table leaves behind: the workspace row that answers false ran
  // last of its group, and `window.mix` came after `window.edit`.
  EXPECT_FALSE(a.state.show_workspace);
  EXPECT_FALSE(a.state.show_midi_editor);
  EXPECT_EQ(a.state.window, MainWindow::Mix);
  EXPECT_FALSE(a.raise_mix);  // the Mix window is not separate

  // The separate Mix window: "window.mix" and the toggle raise it and leave the main
  // window; the toggle answers the window's own form.
  EXPECT_EQ(a.run("window.toggle_mix_edit", obj()), obj(R"({"window":"Edit"})"));
  // The table left the Mix window in front, so the first toggle went to Edit and this one returns
  // to Mix. The toggle answers "Edit" and "Mix" capitalised, while `window.edit` and `window.mix`
  // answer in lower case.
  EXPECT_EQ(a.run("window.toggle_mix_edit", obj()), obj(R"({"window":"Mix"})"));
  EXPECT_EQ(a.run("window.mix_separate", obj()), obj(R"({"value":true})"));
  // Reads the raise request and clears it in one step, so that the next check can only see a
  // request made by its own command.
  EXPECT_TRUE(std::exchange(a.raise_mix, false));
  EXPECT_EQ(a.run("window.toggle_mix_edit", obj()), obj(R"({"window":"Mix"})"));
  EXPECT_TRUE(std::exchange(a.raise_mix, false));
  // Pressed in the separate Mix window, the toggle brings the main window in front.
  a.mix_focused = true;
  EXPECT_EQ(a.run("window.toggle_mix_edit", obj()), obj(R"({"window":"Edit"})"));
  // Just one window is asked to come forward: the main window's request is set and the Mix
  // window's stays clear.
  EXPECT_TRUE(std::exchange(a.raise_main, false));
  EXPECT_FALSE(a.raise_mix);
  // Focus is taken off the Mix window again, so the remaining commands act as if given from the
  // main window.
  a.mix_focused = false;
  EXPECT_EQ(a.run("window.edit", obj()), obj(R"({"window":"edit"})"));
  EXPECT_FALSE(a.raise_mix);
  EXPECT_EQ(a.run("window.mix", obj()), obj(R"({"window":"mix"})"));
  EXPECT_TRUE(a.raise_mix);

  // Hiding the floating windows leaves the Video and MIDI editor windows.
  a.state.show_transport = a.state.show_big_counter = a.state.show_video = a.state.show_midi_editor = true;
  // One open plugin window and a chosen process, so that the empty list and the unset choice below
  // prove something was cleared.
  a.state.plugin_windows = {{1, 0}};
  a.state.dirizazoza = "gain";
  // The flags are set once, before the loop. The first id hides the windows; the second runs with
  // nothing left to hide and still has to answer `{}` and leave the Video and MIDI editor windows
  // open.
  for (auto id : {"window.close", "window.hide_floating"}) {
    EXPECT_EQ(a.run(id, obj()), obj()) << id;
    EXPECT_FALSE(a.state.show_transport || a.state.show_big_counter || a.state.dirizazoza) << id;
    EXPECT_TRUE(a.state.plugin_windows.empty()) << id;
    EXPECT_TRUE(a.state.show_video && a.state.show_midi_editor) << id;
  }
  // The health report is dropped for a fresh one.
  a.health_report = std::make_shared<const json::Value>(obj());
  (void)a.run("window.audio_health", obj());
  // A report was put in place first, so a null pointer here shows that the command dropped it.
  EXPECT_FALSE(a.health_report);
}

TEST(UiCommands, ErrorsLeaveTheStateAsItWas) {
  auto app = menu_app();
  SoundApp& a = *app;
  // A copy of the whole UI state, taken before the first failing command, so the single comparison
  // further down covers the failures between them.
  const UiState before = a.state;
  struct Case {
    std::string_view id, params, error;
  };
  // A section that is missing, empty or not a string gives the same message. The two dialog
  // commands refuse to run as plain commands and name the command to call instead; chosen through
  // the menu they do open their dialogs, as the invocation test shows.
  const Case cases[] = {
      {"ui.theme", R"({"mode":"purple"})", "unknown theme `purple` (system, light or dark)"},
      {"view.mix_section", "{}", "`section` required"},
      {"view.mix_section", R"({"section":""})", "`section` required"},
      {"view.mix_section", R"({"section":7})", "`section` required"},
      {"ui.bounce_dialog", "{}", "ui.bounce_dialog opens a dialog from the menu only; call file.bounce_mix with a path"},
      {"ui.new_tracks_dialog", "{}",
       "ui.new_tracks_dialog opens a dialog from the menu only; call track.new with parameters"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(a.run(c.id, obj(c.params))), c.error) << c.id;
  // A known key with a value of the wrong type: the whole call is refused instead of the key being
  // skipped.
  auto bad = a.run("ui.set", obj(R"({"narrow_mix":"yes"})"));
  ASSERT_FALSE(bad);
  // Only the start of the message is fixed here; the details after "invalid type" may change
  // freely.
  EXPECT_TRUE(bad.error().starts_with("bad ui state: invalid type")) << bad.error();
  EXPECT_EQ(a.state, before);
  // Not UI commands: the engine answers (and knows neither).
  for (auto id : {"window.nothing", "ui.other"})
    EXPECT_EQ(error_of(a.run(id, obj())), fmt::format("unknown command `{}`", id)) << id;
}

TEST(UiCommands, MixSectionsSetStateAndConfigurations) {
  auto app = menu_app();
  SoundApp& a = *app;
  // A known starting list, so that the first call removes a section that is present and the second
  // adds it back.
  a.state.mix_views = {"inserts_ae", "io"};
  // The doubled braces are fmt's escape for literal ones: `section("io")` sends
  // `{"section":"io"}`.
  const auto section = [&](std::string_view s) {
    return a.run("view.mix_section", obj(fmt::format(R"({{"section":"{}"}})", s)));
  };
  EXPECT_EQ(section("io"), obj(R"({"mix_views":["inserts_ae"]})"));
  // A section that was absent goes to the end of the list, and the others keep their order.
  EXPECT_EQ(section("io"), obj(R"({"mix_views":["inserts_ae","io"]})"));
  EXPECT_EQ(section("eq_curve"), obj(R"({"mix_views":["inserts_ae","io","eq_curve"]})"));
  // "all" replaces the list instead of adding to it: it puts in seven fixed sections, and
  // `eq_curve`, switched on just before, is not among them.
  EXPECT_EQ(section("all"),
            obj(R"({"mix_views":["inserts_ae","inserts_fj","sends_ae","sends_fj","io","comments","color"]})"));
  EXPECT_EQ(section("minimal"), obj(R"({"mix_views":[]})"));
  // Names are not checked against a known set: an unknown one is added to the emptied list like
  // any other.
  EXPECT_EQ(section("anything"), obj(R"({"mix_views":["anything"]})"));

  auto set = a.run("ui.set", obj(R"({"narrow_mix":true})"));
  ASSERT_TRUE(set);
  EXPECT_TRUE(a.state.narrow_mix);
  EXPECT_EQ((*set)["ui"], to_object(a.state));
  // Empty params change nothing, which makes the call a way to read the whole UI state.
  EXPECT_EQ(a.run("ui.set", obj())->at("ui"), to_object(a.state));

  // With no configuration to update, the command creates the first one, hence a count of 1.
  // `window.config_new` then appends a second, and the names follow the position in the list.
  EXPECT_EQ(a.run("window.config_update", obj()), obj(R"({"configurations":1})"));
  EXPECT_EQ(a.run("window.config_new", obj()), obj(R"({"configurations":2})"));
  ASSERT_EQ(a.state.configurations.size(), 2u);
  EXPECT_EQ(a.state.configurations[0].name, "Configuration 1");
  EXPECT_EQ(a.state.configurations[1].name, "Configuration 2");
  a.state.narrow_mix = false;
  // With configurations present, an update overwrites one instead of appending: the count stays 2,
  // and the second, the one made last, takes the changed `narrow_mix` while keeping its name.
  EXPECT_EQ(a.run("window.config_update", obj()), obj(R"({"configurations":2})"));
  EXPECT_EQ(a.state.configurations[1].name, "Configuration 2");
  EXPECT_EQ(a.state.configurations[1].state->at("narrow_mix"), false);
  // The saved state has an empty configuration list although the app holds two. Otherwise each
  // saved configuration would carry copies of the others and grow with every save.
  EXPECT_TRUE(a.state.configurations[1].state->at("configurations").empty());

  // Arranging without a workspace to arrange reports it and succeeds (another test of this
  // program may have registered the shell's arranger).
  const auto arranger = std::exchange(menus::hooks().arrange, nullptr);
  EXPECT_EQ(a.run("window.arrange_cascade", obj()), obj());
  // The hooks are shared by the whole test program, so the arranger has to be put back for the
  // tests that run later. The check above is an EXPECT, which does not return on failure, so this
  // line is reached either way.
  menus::hooks().arrange = arranger;
  EXPECT_TRUE(a.state.status.starts_with("Panel windows could not be arranged: ")) << a.state.status;
  EXPECT_TRUE(a.reset_areas);
}

// "ui.set" with 80,000 keys besides the state's own, and 20,000 recent sessions: the keys
// it knows take effect, the recent list keeps its first ten, and it takes well under a
// second (merging each key into an object that keeps its keys in order took 18 s).
TEST(UiCommands, SetStateTakesManyKeysInLinearTime) {
  // The params are one object built as text: a known flag, the long recent list, then keys the
  // state does not have. The test checks both the resulting state and the time taken.
  auto app = menu_app();
  SoundApp& a = *app;
  std::string text = R"({"narrow_mix":true,"recent_sessions":[)";
  // The comma goes before each path except the first, giving "/s/0.rirav", "/s/1.rirav" and so on.
  for (int i = 0; i < 20000; ++i) text += fmt::format(R"({}"/s/{}.rirav")", i ? "," : "", i);
  text += "]";
  for (int i = 0; i < 80000; ++i) text += fmt::format(R"(,"key {}":{})", i, i);
  text += "}";
  const json::Value params = json::parse(text).value();  // built in linear time, unlike Value::parse
  // The clock starts after the text has been parsed, so that only the command itself is timed.
  const auto start = std::chrono::steady_clock::now();
  const auto set = a.run("ui.set", params);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(set) << set.error();
  EXPECT_TRUE(a.state.narrow_mix);
  ASSERT_EQ(a.state.recent_sessions.size(), kMaxRecentSessions);
  // The paths count from 0, so the tenth and last one kept is number 9.
  EXPECT_EQ(a.state.recent_sessions.back(), "/s/9.rirav");
  EXPECT_EQ((*set)["ui"], to_object(a.state));
  // The limit is looser than the expected time to allow for slow machines, yet far below the 18 s
  // of a merge that is not linear.
  EXPECT_LT(took, 3.0);
}

// --- The tree ---------------------------------------------------------------------------

std::vector<std::string> labels(const std::vector<MenuNode>& nodes) {
  std::vector<std::string> out;
  // Takes the labels of the given level only and does not descend into the children.
  for (const auto& n : nodes) out.push_back(n.label);
  return out;
}

// Counts the items without children, recursing through the submenus; an empty list gives 0. For A
// with the children B and C, next to a childless D, the result is 2 + 1 = 3.
std::size_t leaves(const std::vector<MenuNode>& nodes) {
  std::size_t n = 0;
  for (const auto& node : nodes) n += node.children.empty() ? 1 : leaves(node.children);
  return n;
}

// Searches the given level only, and the label has to be there, because the result of the search
// is dereferenced directly. The reference points into `t`, which must outlive it.
const MenuNode& top(const std::vector<MenuNode>& t, std::string_view label) {
  return *std::ranges::find(t, label, &MenuNode::label);
}

TEST(MenuTree, CatalogueWithThreePathsOfItsOwn) {
  const auto t = menus::tree();
  EXPECT_EQ(labels(t), (std::vector<std::string>{"File", "Edit", "View", "Track", "Clip", "Event", "DirizAzoza",
                                                  "Options", "Setup", "Window"}));
  // The number of choosable items over all menus, submenu headings not counted. Adding or removing
  // a menu path changes it.
  EXPECT_EQ(leaves(t), 515u);
  const auto clip = labels(top(t, "Clip").children);
  EXPECT_EQ(clip.front(), "New MIDI Clip");
  EXPECT_EQ(clip[1], "Edit Lock/Unlock");
  EXPECT_EQ(clip.back(), "Remove Pitch Shift");
  EXPECT_EQ(labels(top(t, "Setup").children).back(), "Appearance");
  EXPECT_EQ(labels(top(t, "Window").children).back(), "Reset Panel Layout");
  const auto setup = labels(top(t, "Setup").children);
  // The item may appear just once in its menu: a path that is inserted again has to reuse the node
  // already there.
  EXPECT_EQ(std::ranges::count(setup, "Hardware..."), 1);
  EXPECT_EQ(setup.front(), "Hardware...");
  // A node keeps its full path from the menu bar down, not only its own label; that path is what
  // gets resolved to a command.
  EXPECT_EQ(top(t, "File").children[1].children[0].path, "File > Open > Session...");
}

TEST(MenuTree, InsertingPaths) {
  struct Case {
    std::vector<std::string_view> paths;
    std::vector<MenuNode> want;
  };
  // In the first row "A > B" starts as a leaf, gains the child C, and the repeated "A > B" adds
  // nothing. Labels are case-sensitive, so B and b are separate nodes. Empty labels are kept, and
  // "A >B" is a single label because the separator is " > " with both spaces.
  const Case cases[] = {
      {{"A > B", "A > B > C", "A > B"}, {{"A", "A", {{"B", "A > B", {{"C", "A > B > C", {}}}}}}}},
      {{"A > B", "A > b"}, {{"A", "A", {{"B", "A > B", {}}, {"b", "A > b", {}}}}}},
      {{"A > "}, {{"A", "A", {{"", "A > ", {}}}}}},
      {{" > x"}, {{"", "", {{"x", " > x", {}}}}}},
      {{"A >B"}, {{"A >B", "A >B", {}}}},
  };
  for (const Case& c : cases) {
    std::vector<MenuNode> nodes;
    for (auto p : c.paths) menus::insert_path(nodes, p);
    EXPECT_EQ(nodes, c.want) << c.paths.front();
  }
}

// --- Aliases, commands and parameters ----------------------------------------------------

TEST(MenuPaths, AliasesAndTheCommandsPathsRun) {
  const auto aliases = menus::ui_aliases();
  // These counts change with the alias tables, so a new alias means a new number here.
  EXPECT_EQ(aliases.size(), 99u);
  EXPECT_EQ(menus::mix_view_aliases().size(), 14u);
  // Equal data pointers from two calls mean both refer to the same storage.
  EXPECT_EQ(menus::mix_view_aliases().data(), menus::mix_view_aliases().data());  // built once
  const auto table = cmd::command_specs();
  // Every alias path of the menus runs its own command: UI paths their UI command.
  for (const auto& a : aliases) {
    if (a.path == "View > Other Displays > Lower Dock > Clip Effects") continue;  // not a menu item
    EXPECT_EQ(menus::command_for_path(a.path, aliases, table), a.command) << a.path;
  }
  struct Case {
    std::string_view path;
    // `std::nullopt` means that the path resolves to no command.
    std::optional<std::string_view> command;
  };
  const Case cases[] = {
      {"Window > Undo History", "window.undo_history"},  // not the engine's history listing
      {"Window > Reset Panel Layout", "ui.dock.reset"},
      {"View > Mix Window Views > VIZO", std::nullopt},
      {"Edit > Can't Undo", "edit.undo"},
      {"Setup > Session", "setup.session"},
      {"File > Bounce Mix...", "file.bounce_mix"},
      {"Window > Nothing Here", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(menus::command_for_path(c.path, aliases, table), c.command) << c.path;
  // The catalogue alone (the engine's own parity) does not see the UI commands.
  EXPECT_EQ(catalog::implemented_by("Window > Undo History", aliases, table), "engine.history");
}

TEST(MenuPaths, ParametersFromTheLeaf) {
  struct Case {
    std::string_view path, command, params;
  };
  // Parameters come from the last label of the path. A ruler, section or process that is not
  // recognised gives an empty string, and an unknown scrolling mode falls back to "page". A rating
  // is read as a number from 0 to 255 with an optional plus sign: "+255" gives 255, while "256",
  // "-1" and a lone "+" give 0, as "none" does.
  const Case cases[] = {
      {"View > Rulers > Chord Symbols", "view.ruler", R"({"ruler":"chords"})"},
      {"View > Rulers > Timecode 2", "view.ruler", R"({"ruler":""})"},
      {"View > Main Counter > Feet+Frames", "view.main_counter", R"({"format":"feet_frames"})"},
      {"View > Mix Window Views > Sends A-E", "view.mix_section", R"({"section":"sends_ae"})"},
      {"View > Mix Window Views > VIZO", "view.mix_section", R"({"section":""})"},
      {"Clip > Rating > none", "clip.rating", R"({"rating":0})"},
      {"Clip > Rating > 5", "clip.rating", R"({"rating":5})"},
      {"Clip > Rating > +255", "clip.rating", R"({"rating":255})"},
      {"Clip > Rating > 256", "clip.rating", R"({"rating":0})"},
      {"Clip > Rating > -1", "clip.rating", R"({"rating":0})"},
      {"Clip > Rating > +", "clip.rating", R"({"rating":0})"},
      {"Options > Edit Window Scrolling > Page", "options.scrolling", R"({"mode":"page"})"},
      {"Options > Edit Window Scrolling > Other", "options.scrolling", R"({"mode":"page"})"},
      {"Options > Edit Window Scrolling > Center Playhead", "options.scrolling", R"({"mode":"center"})"},
      {"Options > Edit Window Scrolling > No Scrolling", "options.scrolling", R"({"mode":"none"})"},
      {"Options > Solo Mode > X-OR (Cancels Previous Solo)", "options.solo_mode", R"({"mode":"sip","xor":true})"},
      {"Options > Solo Mode > Latch", "options.solo_mode", R"({"mode":"sip","xor":false})"},
      {"Options > Solo Mode > PFL (Pre Fader Listen)", "options.solo_mode", R"({"mode":"pfl","xor":false})"},
      {"Track > Change Track Width > 1st Order Ambisonics", "track.change_width",
       R"({"format":"1st Order Ambisonics"})"},
      {"DirizAzoza > Pitch Shift > Vari-Speed", "dirizazoza.process", R"({"process":"varispeed"})"},
      {"DirizAzoza > EQ > Channel Strip", "dirizazoza.process", R"({"process":"channel_strip"})"},
      {"DirizAzoza > Dynamics > Channel Strip", "dirizazoza.process", R"({"process":"channel_strip"})"},
      {"DirizAzoza > Other > Nothing", "dirizazoza.process", R"({"process":""})"},
      {"Edit > Cut", "edit.cut", "{}"},
  };
  for (const Case& c : cases) EXPECT_EQ(menus::params_for(c.path, c.command), obj(c.params)) << c.path;
}

// --- Labels and states ------------------------------------------------------------------

TEST(MenuItems, LiveLabelsAndStates) {
  auto app = menu_app();
  SoundApp& a = *app;
  using menus::ItemState;
  // A new session has no history, so both commands show their "Can't" labels.
  EXPECT_EQ(menus::live_label(a, "edit.undo"), "Can't Undo");
  EXPECT_EQ(menus::live_label(a, "edit.redo"), "Can't Redo");
  // No live label: the item keeps the label it has in the tree.
  EXPECT_EQ(menus::live_label(a, "edit.cut"), std::nullopt);
  EXPECT_EQ(menus::live_label(a, std::nullopt), std::nullopt);
  ASSERT_TRUE(a.run("track.new", obj()));
  EXPECT_EQ(menus::live_label(a, "edit.undo"), "Undo New");
  ASSERT_TRUE(a.run("edit.undo", obj()));
  // The undone step is left in place here, so there is still something to redo when the state
  // table below is prepared.
  EXPECT_EQ(menus::live_label(a, "edit.redo"), "Redo New");

  struct Case {
    std::string_view path;
    std::optional<std::string_view> command;
    // The first flag says whether the item can be chosen, the second whether it carries a check
    // mark.
    ItemState want;
  };
  // One visible section and the Mix window in front, so the table can check a marked item and an
  // unmarked one of the same command.
  a.state.mix_views = {"sends_ae"};
  a.state.window = MainWindow::Mix;
  const Case cases[] = {
      {"Window > Nothing", std::nullopt, {false, false}},
      {"Window > Anything", "window.nothing_known", {true, false}},  // every window command
      {"View > Mix Window Views > Sends A-E", "view.mix_section", {true, true}},
      {"View > Mix Window Views > All", "view.mix_section", {true, false}},
      {"Window > Mix", "window.mix", {true, true}},
      {"Window > Edit", "window.edit", {true, false}},
      {"Window > Transport", "window.transport", {true, false}},
      {"View > Rulers > Markers", "view.ruler", {true, true}},
      {"View > Rulers > Samples", "view.ruler", {true, false}},
      {"View > Main Counter > Min:Secs", "view.main_counter", {true, true}},
      {"Options > Click", "options.click", {true, false}},
      {"Options > Link Timeline and Edit Selection", "options.link_timeline_edit", {true, true}},
      {"DirizAzoza > Other > Gain", "dirizazoza.process", {true, false}},
      {"Window > Reset Panel Layout", "ui.dock.reset", {true, false}},
      {"X > Y", "ui.theme", {false, false}},  // not in the engine's table
      {"X > Y", "no.such", {false, false}},
      {"Edit > Can't Redo", "edit.redo", {false, false}},  // nothing to redo after the redo below
  };
  // Uses up the step left by the undo above. It has to run before the loop, or the last row would
  // find redo enabled.
  ASSERT_TRUE(a.run("edit.redo", obj()));
  for (const Case& c : cases) EXPECT_EQ(menus::item_state(a, c.path, c.command), c.want) << c.path;

  // While recording, the commands that throw the session away are disabled.
  a.engine.transport().recording = true;
  EXPECT_EQ(menus::item_state(a, "File > Close Session", "session.close"), (ItemState{false, false}));
  // Saving keeps the session, so it stays enabled while recording.
  EXPECT_EQ(menus::item_state(a, "File > Save Session", "session.save"), (ItemState{true, false}));
  a.engine.transport().recording = false;
  // The same item is enabled again once recording stops, which shows that recording alone had
  // disabled it.
  EXPECT_EQ(menus::item_state(a, "File > Close Session", "session.close"), (ItemState{true, false}));
}

// --- Invocation ---------------------------------------------------------------------------

TEST(MenuInvocation, WindowsProcessesDialogsPromptsAndRuns) {
  auto app = menu_app();
  SoundApp& a = *app;
  // Takes a path the way a chosen menu item does: path to command, then command and path together
  // to `invoke_menu`. The ASSERT inside returns from the lambda only, so after a path that does
  // not resolve the test itself goes on.
  const auto invoke = [&](std::string_view path) {
    const auto aliases = menus::ui_aliases();
    const auto command = menus::command_for_path(path, aliases, a.engine.table());
    ASSERT_TRUE(command) << path;
    menus::invoke_menu(a, *command, path);
  };
  // Alias paths open their window; choosing twice leaves it open.
  for (auto path : {"Setup > Hardware...", "Setup > Playback Engine...", "Setup > Hardware..."}) {
    // Two different paths lead to the same window. If they toggled it, the second choice would
    // close what the first had opened.
    invoke(path);
    EXPECT_TRUE(a.state.show_playback_engine) << path;
  }
  // A window's own item toggles.
  invoke("Window > Transport");
  EXPECT_TRUE(a.state.show_transport);
  invoke("Window > Transport");
  EXPECT_FALSE(a.state.show_transport);
  // "Setup > Session" opens its dialog.
  invoke("Setup > Session");
  EXPECT_EQ(a.dialogs.open_name(), "session");
  // A process is chosen and nothing runs.
  const auto revision = a.engine.revision();
  invoke("DirizAzoza > Other > Reverse");
  // Choosing the item only records which process is selected; the unchanged revision shows that
  // the session was not edited.
  EXPECT_EQ(a.state.dirizazoza, "reverse");
  EXPECT_EQ(a.engine.revision(), revision);
  menus::invoke_menu(a, "dirizazoza.process", "Not > A Process");
  // A path that names no process still sets the choice, to an empty string rather than to none.
  EXPECT_EQ(a.state.dirizazoza, "");
  // Dialogs.
  a.dialogs.open.reset();
  invoke("File > Bounce Mix...");
  EXPECT_EQ(a.dialogs.open_name(), "bounce");
  // The same command that fails when run directly opens its dialog here, even with an empty path.
  menus::invoke_menu(a, "ui.new_tracks_dialog", "");
  EXPECT_EQ(a.dialogs.open_name(), "new_tracks");
  // Closes the open dialog first, so that the next name can only come from the next command.
  a.dialogs.open.reset();
  menus::invoke_menu(a, "ui.bounce_dialog", "");
  EXPECT_EQ(a.dialogs.open_name(), "bounce");
  // "Clip > Rename..." without a clip opens nothing and runs the command, which fails.
  a.dialogs.open.reset();
  invoke("Clip > Rename...");
  EXPECT_FALSE(a.dialogs.open);
  // The failed command reports through the status line, since `invoke_menu` hands back no result
  // here.
  EXPECT_FALSE(a.state.status.empty());
  // A clean session closes at once; a dirty one meets the save prompt.
  ASSERT_TRUE(a.run("track.new", obj()));
  invoke("File > Close Session");
  EXPECT_EQ(a.dialogs.open_name(), "save_changes");
  // The track is still there: the prompt comes before the close, and nothing is discarded while it
  // waits for an answer.
  EXPECT_EQ(a.engine.session().tracks.size(), 1u);
  a.dialogs.open.reset();
  // Makes the session count as saved without giving a path, so the same menu item now closes it
  // with no prompt.
  a.engine.mark_saved(std::nullopt);
  invoke("File > Close Session");
  EXPECT_FALSE(a.dialogs.open);
  EXPECT_TRUE(a.engine.session().tracks.empty());
  // A parameterised item runs with its parameters.
  invoke("View > Rulers > Samples");
  // The count only has to be nonzero: "samples" came from the leaf label "Samples" and was added
  // to the session's rulers.
  EXPECT_TRUE(std::ranges::count(a.engine.session().edit.rulers, "samples"));
}

TEST(MenuInvocation, ShortcutsTakeDialogsAndThePrompt) {
  auto app = menu_app();
  SoundApp& a = *app;
  // False means that no dialog took the shortcut, so nothing opens for a command that has none.
  EXPECT_FALSE(menus::invoke_shortcut_dialog(a, "edit.cut"));
  EXPECT_FALSE(menus::invoke_shortcut_dialog(a, "app.quit"));  // clean
  // Here the shortcut is taken: the dialog opens and no track is added yet.
  EXPECT_TRUE(menus::invoke_shortcut_dialog(a, "track.new"));
  EXPECT_EQ(a.dialogs.open_name(), "new_tracks");
  EXPECT_TRUE(menus::invoke_shortcut_dialog(a, "file.export_midi"));  // a file command
  EXPECT_EQ(a.dialogs.open_name(), "path");
  // Run directly, the command adds a track without a dialog. That leaves unsaved changes, so the
  // quit shortcut that returned false above now returns true.
  ASSERT_TRUE(a.run("track.new", obj()));
  EXPECT_TRUE(menus::invoke_shortcut_dialog(a, "app.quit"));
  // The path dialog was still open at this point; the save prompt takes its place.
  EXPECT_EQ(a.dialogs.open_name(), "save_changes");
}

}  // namespace
}  // namespace zadoziv::test
