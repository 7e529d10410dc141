// The keyboard: shortcut texts and labels, every key with every modifier combination on
// both platforms against a python3 transcription of the key tables, the shortcut texts'
// first match, edit-mode keys with their memory, moving the track selection, Tab to clip
// edges, and frames with presses reaching the command entry.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "keys_support.hpp"
#include "support/support.hpp"
#include "ui/look/shortcut_text.hpp"
#include "ui/ui_commands.hpp"

namespace zadoziv::test {
namespace {

using gui::Key;
using shortcuts::KeyPress;
using shortcuts::Route;
using shortcuts::Shortcut;

// --- texts ---------------------------------------------------------------------------

TEST(ShortcutText, Parse) {
  // Shortcut's positional flags run command, alt, ctrl, shift after the key: "Alt+," gives {Comma,
  // false, true} and "Ctrl+Down" gives {ArrowDown, false, false, true}. Swapping two of them in a
  // row compiles without complaint, because they are all bools.
  struct Case {
    std::string_view text;
    std::optional<Shortcut> want;
  };
  // The accepted rows fix how pieces are read: spaces around a piece are trimmed, a repeated
  // modifier counts once, and modifier order does not matter. The nullopt rows must stay
  // unreadable as a whole. A text such as "F5-F10" describes several keys, so reading it as one of
  // them would bind the wrong press.
  const Case cases[] = {
      {"Cmd+Shift+Z", Shortcut{Key::Z, true, false, false, true}},
      {" Cmd + Shift+ Z ", Shortcut{Key::Z, true, false, false, true}},
      {"Alt+Ctrl+Cmd+Shift+F12", Shortcut{Key::F12, true, true, true, true}},
      {"Cmd+Cmd+S", Shortcut{Key::S, true, false, false, false}},
      {"Cmd++S", Shortcut{Key::S, true, false, false, false}},  // empty pieces skipped
      {"Cmd+'", Shortcut{Key::Quote, true}},
      {"Alt+,", Shortcut{Key::Comma, false, true}},
      {"Cmd+.", Shortcut{Key::Period, true}},
      {"Cmd+/", Shortcut{Key::Slash, true}},
      {"Cmd+=", Shortcut{Key::Equals, true}},
      {"Cmd+[", Shortcut{Key::OpenBracket, true}},
      {"Cmd+]", Shortcut{Key::CloseBracket, true}},
      {"Shift+Space", Shortcut{Key::Space, false, false, false, true}},
      {"Enter", Shortcut{Key::Enter}},
      {"Ctrl+Down", Shortcut{Key::ArrowDown, false, false, true}},
      {"Alt+ArrowUp", Shortcut{Key::ArrowUp, false, true}},
      {"Cmd+1", Shortcut{Key::Num1, true}},
      {"Shift+K", Shortcut{Key::K, false, false, false, true}},
      {"Questionmark", Shortcut{Key::Questionmark}},
      {"Cmd+A+B", std::nullopt},                      // two keys
      {"Cmd+Shift+", std::nullopt},                   // no key
      {"", std::nullopt},
      {"Cmd+Foo", std::nullopt},                      // unknown name
      {"cmd+S", std::nullopt},                        // modifier words as written
      {"Cmd+s", std::nullopt},
      {"F1-F4, Alt+1-4, `", std::nullopt},
      {"F5-F10", std::nullopt},
      {"Cmd+Alt+0-5", std::nullopt},
      {"Plus/Minus", std::nullopt},
      {"Shift+=/-", std::nullopt},
      {"Cmd+Alt+[ / ]", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(shortcuts::parse(c.text), c.want) << c.text;
}

TEST(ShortcutText, LabelsOnBothPlatformsAndTheCmdRewrite) {
  struct Case {
    // The label expected off macOS; an empty string means that no label is shown there.
    std::string_view text, elsewhere;
  };
  // Off macOS a text with a Ctrl piece loses its label, as "Ctrl+Alt+L" and "Cmd+Ctrl+B" do. The
  // exceptions here are Ctrl with Up or Down, with or without Shift, which keep their text.
  // Otherwise whole "Cmd" pieces become "Ctrl" and the rest is copied unchanged, even where parse
  // would reject it, as with "Cmd+".
  const Case cases[] = {
      {"Cmd+Alt+H", "Ctrl+Alt+H"},   {"Ctrl+Alt+L", ""},          {"Cmd+Ctrl+B", ""},
      {"Ctrl+Shift+Down", "Ctrl+Shift+Down"}, {"Ctrl+Up", "Ctrl+Up"}, {"Ctrl+Down", "Ctrl+Down"},
      {"Ctrl+Shift+Up", "Ctrl+Shift+Up"},     {"Ctrl+Shift+Left", ""}, {"Alt+Shift+F", "Alt+Shift+F"},
      {"Cmd+=", "Ctrl+="},           {"Cmd+Shift+S", "Ctrl+Shift+S"}, {"F1-F4, Alt+1-4, `", "F1-F4, Alt+1-4, `"},
      {"Cmd+Alt+0-5", "Ctrl+Alt+0-5"}, {"Cmd+Ctrl+1-5", ""},        {"", ""},
      {"Cmd+Cmd+X", "Ctrl+Ctrl+X"},  {"cmd+X", "cmd+X"},          {"Cmd+", "Ctrl+"},
      {" Cmd+X", " Cmd+X"},  // pieces are not trimmed here
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shortcuts::shortcut_label(c.text, false), c.elsewhere) << c.text;
    // On macOS the label is the table's text untouched, so the input is its own expected value.
    EXPECT_EQ(shortcuts::shortcut_label(c.text, true), c.text) << c.text;
  }
  // The rewrite works piece by piece between the plus signs: it is case-sensitive, replaces
  // repeats too, and keeps empty pieces so that the separators survive.
  EXPECT_EQ(shortcuts::cmd_as_ctrl("Cmd+Cmd+S"), "Ctrl+Ctrl+S");
  EXPECT_EQ(shortcuts::cmd_as_ctrl("cmd+Shift+Cmd"), "cmd+Shift+Ctrl");
  EXPECT_EQ(shortcuts::cmd_as_ctrl("Cmd+"), "Ctrl+");
  EXPECT_EQ(shortcuts::cmd_as_ctrl("++"), "++");
}

// Every text of both command tables reads as one key, except those describing several.
TEST(ShortcutText, EveryTableTextReadsExceptThoseOfSeveralKeys) {
  // A set, because several rows may share one text; an unreadable text then counts once however
  // many rows carry it.
  std::set<std::string_view> unread;
  for (const cmd::CommandSpec& command : cmd::command_specs())
    if (command.shortcut && !shortcuts::parse(*command.shortcut)) unread.insert(*command.shortcut);
  for (const menus::UiCommand& row : menus::UI_COMMANDS)
    if (row.shortcut && !shortcuts::parse(*row.shortcut)) unread.insert(*row.shortcut);
  const std::set<std::string_view> several{"F1-F4, Alt+1-4, `", "F5-F10",    "Cmd+Alt+0-5",   "Cmd+Ctrl+1-5",
                                           "Plus/Minus",        "Shift+=/-", "Alt+Shift+=/-", "Cmd+Alt+[ / ]",
                                           "Period + n + Period",
                                           // ";" is no key name: the fixed map reads that key
                                           "Ctrl+Shift+;"};
  // Equality works in both directions: a new text that cannot be read fails here, and so does a
  // listed one that has become readable or has left the tables.
  EXPECT_EQ(unread, several);
}

// --- the tables ------------------------------------------------------------------------

std::string outcome(const Route& r) {
  // Turns a route into one line of text for the Python script to compare, so the wording here and
  // in the script must change together. A Texts route is reported without a command, since the
  // shortcut texts are matched in a later step that has its own test below.
  switch (r.kind) {
    case Route::Kind::Command: {
      json::Value v = r.params.value();
      // Sorted keys make the dump independent of the order in which the parameters were inserted.
      json::sort_keys(v);
      return "run " + r.id + " " + v.dump();
    }
    case Route::Kind::Texts: return "stage E";
    case Route::Kind::ModeKey: return fmt::format("mode_key {}", r.arg);
    case Route::Kind::MoveSelection: return fmt::format("move_selection {}", r.arg);
    case Route::Kind::TabClip: return r.arg ? "tab_clip back" : "tab_clip forward";
    case Route::Kind::ZoomToggle: return "zoom_toggle";
  }
  return "?";
}

// Unpacks a number from 0 to 15 into modifiers: bit 0 is alt, bit 1 ctrl, bit 2 shift, bit 3
// command. For example 10 is 8 + 2, which is ctrl with command. The matrix test writes the bits
// out in this same order.
gui::Modifiers mods_of(unsigned m) {
  return {.alt = (m & 1) != 0, .ctrl = (m & 2) != 0, .shift = (m & 4) != 0, .command = (m & 8) != 0};
}

// The oracle's fixture: tracks 1 to 4, the third hidden, the fourth and third selected,
// edit mode Slip.
session::Session matrix_session() {
  session::Session s = tracks_with_clips({{}, {}, {}, {}});
  s.tracks[2].mut().hidden = true;
  // The selection is deliberately out of session order and includes the hidden track, so routes
  // that depend on the selected tracks have to deal with both.
  s.edit.selected_tracks = {s.tracks[3]->id, s.tracks[2]->id};
  s.edit.edit_mode = session::EditMode::Slip;
  return s;
}

// Routes each press through shortcuts::route, writes one line per combination to a scratch file
// and lets the script work out the same answers on its own. The exit status carries the verdict
// and the printed count shows how much was compared.
TEST(KeyTables, EveryKeyAndModifierCombinationAgreesWithThePythonTranscription) {
  const session::Session s = matrix_session();
  // The script knows the tracks by the numbers 1 to 4. Asserting the ids first stops the test at
  // the real cause instead of reporting a mass of differing routes.
  for (std::size_t i = 0; i < 4; ++i) ASSERT_EQ(s.tracks[i]->id.value, i + 1);
  std::string lines;
  // One key gives 16 modifier sets times 2 platforms, 2 edit values and 2 focus values, which is
  // 128 lines.
  for (std::size_t k = 0; k < gui::kKeyCount; ++k)
    for (unsigned m = 0; m < 16; ++m)
      for (bool mac : {false, true})
        for (bool edit : {false, true})
          for (bool focus : {false, true}) {
            // The cast relies on the Key enumerators running from 0 to kKeyCount - 1 without gaps.
            const KeyPress press{static_cast<Key>(k), mods_of(m)};
            const Route r = shortcuts::route(press, {mac, edit, focus}, s);
            // Tab-separated fields: key name, four modifier digits, mac, edit, focus, outcome. The
            // d format prints the bools as 0 or 1 rather than true or false.
            lines += fmt::format("{}\t{}{}{}{}\t{:d}\t{:d}\t{:d}\t{}\n", gui::key_name(press.key), m & 1, (m >> 1) & 1,
                                 (m >> 2) & 1, (m >> 3) & 1, mac, edit, focus, outcome(r));
          }
  const auto dir = zadoziv::testing::scratch_dir("keys_matrix");
  zadoziv::testing::write_text(dir / "routes.txt", lines);
  const auto r = zadoziv::testing::run("python3 " + zadoziv::testing::shell_quote(ZADOZIV_EDIT_TEST_DIR "/../menus/keys_oracle.py") +
                                       " " + zadoziv::testing::shell_quote((dir / "routes.txt").string()));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The count has to match as well, because a file cut short or empty could otherwise be checked
  // with status 0.
  EXPECT_EQ(r.out, fmt::format("{} lines checked\n", gui::kKeyCount * 16 * 8)) << r.out;
}

// The cycle is shuffle, slip, spot, grid and round again. The relative grid flag picks which grid
// follows spot, and the shuffle lock makes both grid modes pass over shuffle and go to slip.
TEST(KeyTables, NextModeOfTheGraveKey) {
  using M = session::EditMode;
  struct Case {
    M mode;
    std::vector<std::string> flags;
    std::string_view want;
  };
  const Case cases[] = {
      {M::Shuffle, {}, "slip"},
      {M::Slip, {}, "spot"},
      {M::Spot, {}, "grid"},
      {M::Spot, {"edit.relative_grid"}, "relative_grid"},
      {M::Grid, {}, "shuffle"},
      {M::GridRelative, {"edit.relative_grid"}, "shuffle"},
      {M::Grid, {"edit.shuffle_lock"}, "slip"},
      {M::GridRelative, {"edit.shuffle_lock"}, "slip"},
      {M::Shuffle, {"edit.shuffle_lock", "edit.relative_grid"}, "slip"},
  };
  for (const Case& c : cases) {
    session::EditState e;
    e.edit_mode = c.mode;
    for (const auto& f : c.flags) e.flags.insert(f);
    EXPECT_EQ(shortcuts::next_edit_mode(e), c.want) << session::name(c.mode);
  }
}

// Joins the commands into one string with a space between them; no commands give an empty string,
// which is how the cases below state that nothing is sent.
std::string dump_all(const std::vector<json::Box>& commands) {
  std::string out;
  for (const json::Box& b : commands) {
    json::Value v = b.value();
    json::sort_keys(v);
    out += (out.empty() ? "" : " ") + v.dump();
  }
  return out;
}

// Feeds one key press at a time to edit_mode_commands and checks both results: the commands
// returned, and the memory it changes through its argument. F4 notes the current grid mode, or
// clears the note when the mode is no grid or the lock is on; F1 to F3 leave the note alone.
TEST(KeyTables, EditModeKeysAndTheirMemory) {
  using M = session::EditMode;
  // Index 0 stands for F1 and index 3 for F4. With F1 and F3 both held, pressing F4 takes the mode
  // of F1, the lower key.
  constexpr std::array<bool, 4> kNone{}, kF4{false, false, false, true}, kF2F4{false, true, false, true},
      kF1F3{true, false, true, false};
  struct Case {
    int key;
    std::array<bool, 4> held;
    M mode;
    bool relative, lock;
    // The grid mode noted by an earlier F4 press. F1 to F3 bring it back first when F4 is held,
    // and then send their own mode.
    std::optional<std::string> memory_before;
    std::string want;
    std::optional<std::string> memory_after;
  };
  const std::optional<std::string> none;
  const Case cases[] = {
      {1, kNone, M::Slip, false, false, none, R"({"mode":"shuffle","snap_to_grid":false})", none},
      {2, kNone, M::Grid, false, false, none, R"({"mode":"slip","snap_to_grid":false})", none},
      {3, kNone, M::Shuffle, false, false, "grid", R"({"mode":"spot","snap_to_grid":false})", "grid"},
      // F4 alone switches between the grid modes, and from others to the flag's one.
      {4, kF4, M::Grid, false, false, none, R"({"mode":"relative_grid","snap_to_grid":false})", "grid"},
      {4, kF4, M::GridRelative, true, false, none, R"({"mode":"grid","snap_to_grid":false})", "relative_grid"},
      {4, kF4, M::Slip, false, false, "grid", R"({"mode":"grid","snap_to_grid":false})", none},
      {4, kF4, M::Spot, true, false, none, R"({"mode":"relative_grid","snap_to_grid":false})", none},
      // The keyboard lock keeps a grid mode; it notes nothing.
      {4, kF4, M::Grid, false, true, "grid", "", none},
      {4, kF4, M::GridRelative, false, true, none, "", none},
      {4, kF4, M::Slip, false, true, none, R"({"mode":"grid","snap_to_grid":false})", none},
      // F1 to F3 with F4 held: the noted grid mode first, then the mode with snapping.
      {1, kF4, M::GridRelative, false, false, "grid",
       R"({"mode":"grid"} {"mode":"shuffle","snap_to_grid":true})", "grid"},
      {3, kF4, M::Slip, false, false, none, R"({"mode":"spot","snap_to_grid":true})", none},
      // F4 pressed while F2 is held: combo, the held key is the mode key, snapping.
      {4, kF2F4, M::Grid, false, false, none, R"({"mode":"slip","snap_to_grid":true})", "grid"},
      {4, kF1F3 /* F4 itself just pressed */, M::Slip, false, false, "grid",
       R"({"mode":"shuffle","snap_to_grid":true})", none},
  };
  for (const Case& c : cases) {
    session::EditState e;
    e.edit_mode = c.mode;
    if (c.relative) e.flags.insert("edit.relative_grid");
    if (c.lock) e.flags.insert("options.edit_tool_mode_keyboard_lock");
    // A copy, since the call writes to it and the case table is const.
    std::optional<std::string> memory = c.memory_before;
    EXPECT_EQ(dump_all(shortcuts::edit_mode_commands(c.key, c.held, e, memory)), c.want)
        << "F" << c.key << " in " << session::name(c.mode);
    EXPECT_EQ(memory, c.memory_after) << "F" << c.key << " in " << session::name(c.mode);
  }
}

// Moves the selection to a neighbouring visible track while keeping the time range. The session is
// shared by all the checks, so tracks hidden part way through stay hidden for the later ones.
TEST(KeyTables, MovingTheTrackSelection) {
  session::Session s = tracks_with_clips({{}, {}, {}, {}});
  const auto id = [&](std::size_t i) { return s.tracks[i]->id; };
  s.edit.selection = {100, 200};
  // Replaces the selected tracks, then returns the parameters as sorted JSON, or "none" when there
  // is no visible selected track to start from.
  const auto moved = [&](std::vector<ids::TrackId> selected, int delta) -> std::string {
    s.edit.selected_tracks = std::move(selected);
    const auto p = shortcuts::move_selection_params(s, delta);
    if (!p) return "none";
    json::Value v = p->value();
    json::sort_keys(v);
    return v.dump();
  };
  const auto select = [](std::uint64_t t) {
    // The doubled braces are fmt's escape for literal ones, and the keys stand in alphabetical
    // order to match the sorted dump.
    return fmt::format(R"({{"end":200,"exact":true,"start":100,"tracks":[{}]}})", t);
  };
  EXPECT_EQ(moved({id(1)}, 1), select(id(2).value));
  EXPECT_EQ(moved({id(3)}, 1), select(id(3).value));  // the last visible track stays
  EXPECT_EQ(moved({id(0)}, -1), select(id(0).value));
  EXPECT_EQ(moved({id(2), id(0)}, 1), select(id(1).value));  // the first selected in session order
  EXPECT_EQ(moved({}, 1), "none");
  s.tracks[2].mut().hidden = true;
  EXPECT_EQ(moved({id(1)}, 1), select(id(3).value));  // hidden tracks are stepped over
  EXPECT_EQ(moved({id(2)}, 1), "none");               // the selected track is hidden
  // The hidden third track does not count as selected, so the move starts from the fourth; one
  // step back passes over the third and lands on the second.
  EXPECT_EQ(moved({id(2), id(3)}, -1), select(id(1).value));
  for (auto& t : s.tracks) t.mut().hidden = true;
  EXPECT_EQ(moved({id(1)}, 1), "none");
  EXPECT_TRUE(shortcuts::visible_tracks(s).empty());
}

TEST(KeyTables, TabToClipEdges) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Each pair is a start and a length, so {100, 50} ends at 150. On the third track kMax - 10 plus
  // 100 would overflow, and its end is held at kMax instead.
  session::Session s = tracks_with_clips({{{100, 50}, {300, 100}}, {{120, 80}}, {{kMax - 10, 100}}, {{10, 5}}});
  const auto id = [&](std::size_t i) { return s.tracks[i]->id; };
  // Boundaries of a track, in playlist order: starts and saturated ends.
  s.edit.selected_tracks = {id(2), id(0)};
  // The first track's edges come first although it was selected last, so the list follows session
  // order. The fourth track is not selected and its 10 and 15 are absent.
  EXPECT_EQ(shortcuts::clip_boundaries(s), (std::vector<std::int64_t>{100, 150, 300, 400, kMax - 10, kMax}));
  s.edit.selected_tracks = {id(0), id(1)};
  // The list is not sorted across tracks: 120 and 200 follow 400. Whatever looks for the next edge
  // must therefore compare all entries and not stop at the first larger one.
  EXPECT_EQ(shortcuts::clip_boundaries(s), (std::vector<std::int64_t>{100, 150, 300, 400, 120, 200}));
  struct Case {
    std::int64_t at;
    bool back;
    std::optional<std::int64_t> want;
  };
  // The target is the nearest edge strictly beyond the position. Forward from 150 it is 200,
  // though 300 stands earlier in the list; forward from 100 it is 120, not 100 again. Past the
  // last edge in either direction there is none.
  const Case cases[] = {
      {0, false, 100},   {100, false, 120}, {100, true, std::nullopt}, {120, true, 100}, {150, true, 120},
      {150, false, 200}, {399, false, 400}, {400, false, std::nullopt}, {400, true, 300}, {401, true, 400},
      {-5, false, 100},
  };
  for (const Case& c : cases) {
    // Start and end are equal here, so the cases hold whichever end of the selection the search
    // begins from.
    s.edit.selection = {c.at, c.at};
    EXPECT_EQ(shortcuts::tab_clip_target(s, c.back), c.want) << c.at << (c.back ? " back" : " forward");
  }
  // A playlist index out of range contributes nothing; so does no selection.
  s.tracks[0].mut().active_playlist = 5;
  EXPECT_EQ(shortcuts::clip_boundaries(s), (std::vector<std::int64_t>{120, 200}));
  s.edit.selected_tracks.clear();
  EXPECT_TRUE(shortcuts::clip_boundaries(s).empty());
  s.edit.selection = {0, 0};
  EXPECT_EQ(shortcuts::tab_clip_target(s, false), std::nullopt);
}

TEST(KeyTables, ShortcutTextsTakeTheFirstMatchAndOffMacNeverACtrlText) {
  cmd::CommandSpec a, b, c, d;
  a.id = "a.first", a.shortcut = "Cmd+Shift+K";
  b.id = "b.second", b.shortcut = "Cmd+Shift+K";
  c.id = "c.ctrl", c.shortcut = "Ctrl+J";
  d.id = "d.several", d.shortcut = "F1-F4, Alt+1-4, `";
  // The text for several keys comes first to show that an unreadable row is skipped without ending
  // the search; a stands before b so that the shared text has a definite winner.
  const std::vector<cmd::CommandSpec> table{d, a, b, c};
  const auto match = [&](KeyPress p, bool mac) { return shortcuts::match_texts(table, p, mac); };
  using shortcuts::TextMatch;
  // The flag in TextMatch tells the tables apart: false for a row of the table passed in, true for
  // one of the UI command table.
  EXPECT_EQ(match({Key::K, {.shift = true, .command = true}}, false), (TextMatch{"a.first", false}));
  // Off macOS the ctrl flag is ignored when command is set, so this press still finds
  // "Cmd+Shift+K".
  EXPECT_EQ(match({Key::K, {.ctrl = true, .shift = true, .command = true}}, false), (TextMatch{"a.first", false}));
  EXPECT_EQ(match({Key::K, {.ctrl = true, .shift = true, .command = true}}, true), std::nullopt);  // Ctrl differs
  // Shift has to agree exactly; a press without it does not match a text that names it.
  EXPECT_EQ(match({Key::K, {.command = true}}, false), std::nullopt);
  // Off macOS a text naming Ctrl never matches; on macOS it does.
  EXPECT_EQ(match({Key::J, {.ctrl = true, .command = true}}, false), std::nullopt);
  EXPECT_EQ(match({Key::J, {.ctrl = true}}, false), std::nullopt);
  EXPECT_EQ(match({Key::J, {.ctrl = true}}, true), (TextMatch{"c.ctrl", false}));
  // The UI command table after the engine's: "Cmd+=" is its first three rows' text.
  EXPECT_EQ(match({Key::Equals, {.command = true}}, false), (TextMatch{"window.mix", true}));
  // The same press as on macOS below, but here ctrl adds nothing to command, so it reads as plain
  // Cmd+W.
  EXPECT_EQ(match({Key::W, {.ctrl = true, .command = true}}, false), (TextMatch{"window.close", true}));
  // "Cmd+Ctrl+W" hides floating windows only on macOS.
  EXPECT_EQ(match({Key::W, {.ctrl = true, .command = true}}, true), (TextMatch{"window.hide_floating", true}));
  EXPECT_EQ(match({Key::S, {.ctrl = true, .command = true}}, false), std::nullopt);  // "Cmd+Ctrl+S"
}

// --- frames ----------------------------------------------------------------------------

TEST(KeyFrames, PressesReachTheCommandEntry) {
  // The cases share one application and run in order, so the effects of earlier commands carry
  // over to later presses. They compare command ids alone; the parameters have their own test.
  KeysApp k(tracks_with_clips({{{1000, 500}}, {{2000, 500}}}));
  k.a().engine.session_mut().edit.selected_tracks = {k.a().engine.session().tracks[0]->id};
  k.step();
  struct Case {
    Key key;
    gui::Modifiers mods;
    std::vector<std::string> want;
  };
  const gui::Modifiers shift{.shift = true};
  const Case cases[] = {
      {Key::Z, {}, {"edit.undo"}},
      {Key::Z, shift, {"edit.redo"}},
      {Key::T, {}, {"view.zoom_in"}},
      {Key::T, shift, {}},  // Shift+T: stage C has no such key, no text names it
      {Key::Quote, {}, {"transport.locate"}},
      {Key::Semicolon, {}, {"edit.select"}},
      {Key::Space, shift, {"transport.half_speed"}},
      {Key::Space, {.ctrl = true, .shift = true, .command = true}, {"transport.record"}},
      {Key::ArrowDown, {.ctrl = true, .shift = true, .command = true}, {"clip.gain_nudge_down"}},
      {Key::ArrowDown, control(), {"track.height_down"}},
      {Key::Equals, control(), {"window.toggle_mix_edit"}},  // the fixed map before "Cmd+=" rows
      {Key::Enter, {}, {"markers.add"}},
      {Key::F6, {}, {"edit.tool"}},
      {Key::Backtick, {}, {"edit.mode"}},
      {Key::Num2, {.alt = true}, {"edit.mode"}},
      {Key::W, control(), {"window.close"}},
  };
  for (const Case& c : cases) {
    // Empties the record of sent commands, so that what is read after the press belongs to this
    // case.
    k.take();
    k.press(c.key, c.mods);
    EXPECT_EQ(k.take(), c.want) << gui::key_name(c.key);
  }
  // With the Mix window in front, Minus and single letters go to the shortcut texts.
  k.a().state.window = MainWindow::Mix;
  k.press(Key::Minus);
  k.press(Key::Z);
  k.press(Key::Semicolon);
  // Z and Semicolon sent edit.undo and edit.select in the loop above; with Mix in front no
  // shortcut text names them, and nothing is sent.
  EXPECT_EQ(k.take(), std::vector<std::string>{});
  k.press(Key::K, shift);  // "Shift+K" of the UI table
  EXPECT_EQ(k.take(), std::vector<std::string>{"window.midi_keyboard"});
}

TEST(KeyFrames, TheSentParametersAreTheTables) {
  KeysApp k(tracks_with_clips({{{1000, 500}}, {{2000, 500}}, {}}));
  auto& s = k.a().engine.session_mut();
  // Selected in reverse, so that the track list expected for height_up below shows session order
  // and not selection order.
  s.edit.selected_tracks = {s.tracks[1]->id, s.tracks[0]->id};
  // 1500 is the end of the first track's clip. The next edge over both selected tracks is 2000 and
  // the one before is 1000, which are the two positions expected below.
  s.edit.selection = {1500, 1500};
  k.step();
  const auto sent = [&](Key key, gui::Modifiers m = {}) {
    k.sent.clear();
    k.press(key, m);
    std::string out;
    for (auto& [id, params] : k.sent) {
      // Sorts the recorded parameters in place, so k.sent itself is changed until the next call
      // clears it.
      json::sort_keys(params);
      out += (out.empty() ? "" : " ") + id + " " + params.dump();
    }
    return out;
  };
  const std::uint64_t t1 = s.tracks[0]->id.value, t2 = s.tracks[1]->id.value;
  EXPECT_EQ(sent(Key::Quote), R"(transport.locate {"at":2000})");
  // Puts the position back, so that L is measured from 1500 whatever the first locate did to the
  // selection.
  k.a().engine.session_mut().edit.selection = {1500, 1500};
  EXPECT_EQ(sent(Key::L), R"(transport.locate {"at":1000})");
  EXPECT_EQ(sent(Key::Tab, {.alt = true, .shift = true}), R"(edit.tab {"back":true,"extend":true})");
  // Both Tab presses go back, but extend is true just for the one with Shift.
  EXPECT_EQ(sent(Key::Tab, control()), R"(edit.tab {"back":true,"extend":false})");
  EXPECT_EQ(sent(Key::ArrowUp, control()), fmt::format(R"(track.height_up {{"tracks":[{},{}]}})", t1, t2));
  EXPECT_EQ(sent(Key::Num3, {.alt = true, .ctrl = true, .command = true}), R"(clip.rating {"rating":3})");
  EXPECT_EQ(sent(Key::Num3), R"(view.zoom_preset {"preset":3})");
  EXPECT_EQ(sent(Key::Comma), R"(edit.nudge {"direction":-1,"next":false})");
}

TEST(KeyFrames, RepeatsDialogsAndTextFieldsSwallowKeys) {
  KeysApp k;
  k.step();
  // An auto-repeat does nothing; only fresh presses count.
  k.step({gui::event::KeyEvent{Key::Z, true, true, {}}});
  // The release follows the repeat, so neither half of a held key sends anything.
  k.step({gui::test::key(Key::Z, false)});
  EXPECT_TRUE(k.take().empty());
  // An open dialog swallows every key.
  k.a().dialogs.open = dialogs::NewTracks{};
  k.press(Key::Z);
  k.press(Key::Space);
  EXPECT_TRUE(k.take().empty());
  // Closed before the next part, so that any silence there comes from the text field alone.
  k.a().dialogs.open.reset();
  // A focused text field too (it takes the focus in its first frame).
  k.field = true;
  // One frame draws the field and lets it ask for focus, and a second runs with the focus in
  // place. The two frames after the field is removed serve the same purpose in reverse.
  k.step();
  k.step();
  k.press(Key::Z);
  k.press(Key::T);
  EXPECT_TRUE(k.take().empty());
  k.field = false;
  k.step();
  k.step();
  // The counterproof: the same key works again once nothing holds the keyboard, so the empty
  // results above were not caused by a press that never arrived.
  k.press(Key::Z);
  EXPECT_EQ(k.take(), std::vector<std::string>{"edit.undo"});
}

// Runs the same two focusable areas with and without the shortcut handler. Without it, Tab moves
// the focus to the second area, which proves that the setup can move focus at all; with it, the
// focus stays on the first.
TEST(KeyFrames, FocusMovesAreCancelled) {
  for (bool shortcuts_on : {true, false}) {
    std::optional<gui::Id> focused;
    auto app = menu_app();
    gui::Headless h(gui::test::make_app([&](gui::Context& c) {
                      Frame f;
                      f.gui = &c;
                      ui::View view(*app, f);
                      // Called before the areas are drawn, so the handler has seen the Tab press
                      // by the time they take part in the frame.
                      if (shortcuts_on) shortcuts::handle(view);
                      c.central_panel([&](gui::Ui& ui) {
                        ui.interact({{10, 10}, {50, 30}}, gui::Id::make("first"), gui::Sense::focus());
                        ui.interact({{60, 10}, {100, 30}}, gui::Id::make("second"), gui::Sense::focus());
                      });
                    }),
                    {400, 300});
    // A first frame makes both areas known before one of them is asked to take the focus.
    h.step();
    h.ctx().request_focus(gui::Id::make("first"));
    h.step();
    h.step({gui::test::key(Key::Tab), gui::test::key(Key::Tab, false)});
    h.step();
    EXPECT_EQ(h.ctx().focused(), gui::Id::make(shortcuts_on ? "first" : "second")) << shortcuts_on;
  }
}

TEST(KeyFrames, F1WhileF4IsHeldRestoresTheGridModeFirst) {
  KeysApp k;
  k.a().engine.session_mut().edit.edit_mode = session::EditMode::Grid;
  k.step();
  k.step({gui::test::key(Key::F4)});  // F4 down and held: Grid to GridRelative, "grid" noted
  EXPECT_EQ(k.a().engine.session().edit.edit_mode, session::EditMode::GridRelative);
  k.sent.clear();
  k.step({gui::test::key(Key::F1)});
  k.step({gui::test::key(Key::F1, false)});
  // F4 is released last, so F1 goes down and up while F4 still counts as held.
  k.step({gui::test::key(Key::F4, false)});
  // An assertion and not an expectation, because the next lines index into the list.
  ASSERT_EQ(k.sent.size(), 2u);
  // The restoring command carries no snap_to_grid; the second command alone sets it.
  EXPECT_EQ(k.sent[0].second, obj(R"({"mode":"grid"})"));
  EXPECT_EQ(k.sent[1].second, obj(R"({"mode":"shuffle","snap_to_grid":true})"));
  EXPECT_EQ(k.a().engine.session().edit.edit_mode, session::EditMode::Shuffle);
  // Alt+2 acts as F2, without F4 held: no snapping, nothing restored.
  k.sent.clear();
  k.press(Key::Num2, {.alt = true});
  ASSERT_EQ(k.sent.size(), 1u);
  EXPECT_EQ(k.sent[0].second, obj(R"({"mode":"slip","snap_to_grid":false})"));
}

TEST(KeyFrames, OnMacControlIsNotTheCommandKey) {
  KeysApp k;
  k.platform = gui::Platform::MacOs;
  k.step();
  // On macOS ctrl counts as a modifier of its own, so this press matches "Cmd+Ctrl+S"; off macOS
  // the same press finds no text.
  k.press(Key::S, {.ctrl = true, .command = true});
  EXPECT_EQ(k.take(), std::vector<std::string>{"window.search"});
  EXPECT_TRUE(k.a().state.show_search);
  // Search is closed and a frame drawn, so the next presses are tested without it.
  k.a().state.show_search = false;
  k.step();
  // Control+Shift+Down passes the fixed map on macOS; its text "Ctrl+Shift+Down" matches.
  k.press(Key::ArrowDown, {.ctrl = true, .shift = true});
  k.press(Key::W, {.ctrl = true, .command = true});
  EXPECT_EQ(k.take(), (std::vector<std::string>{"clip.gain_nudge_down", "window.hide_floating"}));
}

// A window that consumes a key takes it before the shortcuts: a consumed key runs no
// shortcut, one the window leaves runs it.
TEST(KeyFrames, AKeyAWindowTookRunsNoShortcut) {
  KeysApp k;
  bool take = true;
  // The hook captures the flag by reference, so changing it later alters what the same window does
  // in following frames.
  k.window = [&](gui::Context& c, gui::Ui&) {
    if (take) (void)c.take_key(Key::Z);
  };
  k.step();
  k.press(Key::Z);
  EXPECT_TRUE(k.take().empty());
  take = false;
  k.press(Key::Z);
  EXPECT_EQ(k.take(), std::vector<std::string>{"edit.undo"});
}

}  // namespace
}  // namespace zadoziv::test
