// The key tables of stages A to D, their evaluator, the shortcut texts of stage E, the
// edit-mode keys, the track-selection and Tab-to-clip actions, and the frame's handler.

#include "ui/views/menus/shortcuts.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/numeric.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/app.hpp"
#include "ui/look/shortcut_text.hpp"
#include "ui/ui_commands.hpp"
#include "ui/views/edit/frame_panels.hpp"
#include "ui/views/edit/selection.hpp"
#include "ui/views/menus/model.hpp"
#include "ui/window.hpp"

namespace zadoziv::shortcuts {

namespace {

using gui::Key;

// --- the tables ------------------------------------------------------------------------

enum Mod : std::uint8_t { kAlt = 1, kCtrl = 2, kShift = 4, kCmd = 8, kAll = 15 };
// Any puts no demand on the value, so a field that a row never sets is ignored when tri tests it.
enum class Tri : std::uint8_t { Any, Yes, No };
// A to D name tables. E has none and is the value that ends the loop in route. A stage travels
// inside an Action as an int and is cast back there.
enum class Stage : std::uint8_t { A, B, C, D, E };

// A row's condition: the modifiers that must be held and those that must not, and what
// the platform, the window in front and the keyboard focus must be.
struct Cond {
  // All of these bits must be down. Other modifiers that are down do not matter unless they stand
  // in `free`.
  std::uint8_t held = 0;
  // None of these bits may be down. With held 6 (Ctrl and Shift) and free 1 (Alt), a press of
  // Ctrl, Shift and Cmd (14) still matches, while Ctrl, Shift and Alt (7) does not.
  std::uint8_t free = 0;
  Tri mac = Tri::Any;
  Tri edit = Tri::Any;
  Tri commands = Tri::Any;
};
// Extra modifiers are accepted, so a row built with this catches every combination that contains
// `m`. More specific rows for the same key must stand above it.
constexpr Cond held(std::uint8_t m) { return {m, 0}; }
// Every modifier outside `m` must be up: exactly(kAlt) gives held 1 and free 14. The cast is
// needed because the bit operators yield an int, which braces refuse to narrow.
constexpr Cond exactly(std::uint8_t m) { return {m, static_cast<std::uint8_t>(kAll & ~m)}; }
constexpr Cond none() { return exactly(0); }
// Adds to the modifiers that must be up and keeps the rest of the condition, so it can be nested
// with on_mac and in_edit in either order.
constexpr Cond with(Cond c, std::uint8_t also_free) {
  c.free = static_cast<std::uint8_t>(c.free | also_free);
  return c;
}
// False does not lift the condition but demands a platform other than macOS. A row for both
// platforms leaves this call out.
constexpr Cond on_mac(Cond c, bool mac) {
  c.mac = mac ? Tri::Yes : Tri::No;
  return c;
}
// False demands the Mix window in front. A row that holds in both windows leaves this call out.
constexpr Cond in_edit(Cond c, bool edit) {
  c.edit = edit ? Tri::Yes : Tri::No;
  return c;
}
constexpr Cond any() { return {}; }

// Run, RunDigit and Height take the command's id from the row, while TabKey and NextMode get
// theirs in make. The last four are no command yet and are carried out by handle.
enum class Do : std::uint8_t {
  Run,            // the command with the parameters' JSON text
  RunDigit,       // the command with {text: the digit of the key}
  Next,           // the next stage
  Height,         // "track.height_down" / "track.height_up" with the targets
  TabKey,         // "edit.tab" with back and extend
  NextMode,       // "edit.mode" with the grave key's next mode
  ModeKey,        // the edit-mode key of the digit or F-key
  MoveSelection,  // the selection one track by `arg`
  TabClip,        // Tab to the clip edge, back when `arg` is 1
  ZoomToggle,
};
// The views point at string literals in the tables, so they stay valid for the whole run. make
// copies the id into the Route.
struct Action {
  Do what = Do::Next;
  std::string_view id;
  std::string_view text;  // Run: the parameters; RunDigit: the parameter's name
  int arg = 0;            // Next: the stage; MoveSelection, TabClip: the argument
};
// The default is an empty object and not an empty text because make parses it as JSON, and an
// empty text is not valid JSON.
constexpr Action run(std::string_view id, std::string_view params = "{}") { return {Do::Run, id, params}; }
constexpr Action run_digit(std::string_view id, std::string_view name) { return {Do::RunDigit, id, name}; }
// The stage goes into `arg`, from which route casts it back.
constexpr Action next(Stage s) { return {Do::Next, {}, {}, static_cast<int>(s)}; }
constexpr Action act(Do what, std::string_view id = {}, int arg = 0) { return {what, id, {}, arg}; }

// Keys from `first` to `last`; no key at all stands for every key.
struct Row {
  // When this is empty, matches does not look at `last`.
  std::optional<Key> first;
  // Inclusive, so a single key has the same value in both fields.
  Key last;
  Cond cond;
  Action action;
};
constexpr Row row(Key k, Cond c, Action a) { return {k, k, c, a}; }
// A range follows the numeric order of Key, so it is right only while the keys between the two
// ends are neighbours there, as the digits and the F-keys must be.
constexpr Row rows(Key first, Key last, Cond c, Action a) { return {first, last, c, a}; }
// Key::A only fills the field and is not compared. With the condition any() such a row matches
// every press, which is what must close each table.
constexpr Row otherwise(Cond c, Action a) { return {std::nullopt, Key::A, c, a}; }

// The same bit as kShift. It means "no Shift" only because it is used in the second argument of
// with, which lists what must be up.
constexpr std::uint8_t kNoShift = kShift;

// Stage A: the fixed key map.
constexpr Row kFixed[] = {
    row(Key::ArrowDown, on_mac(with(held(kCtrl | kShift), kAlt), false), run("clip.gain_nudge_down")),
    row(Key::ArrowDown, on_mac(with(held(kCtrl | kShift), kAlt), true), next(Stage::E)),
    row(Key::ArrowDown, held(kCtrl), act(Do::Height, "track.height_down")),
    row(Key::ArrowUp, on_mac(with(held(kCtrl | kShift), kAlt), false), run("clip.gain_nudge_up")),
    row(Key::ArrowUp, on_mac(with(held(kCtrl | kShift), kAlt), true), next(Stage::E)),
    row(Key::ArrowUp, held(kCtrl), act(Do::Height, "track.height_up")),

    row(Key::Tab, on_mac(held(kCmd), true), next(Stage::E)),
    row(Key::Tab, held(kCmd | kAlt), next(Stage::E)),
    row(Key::Tab, on_mac(with(held(kCtrl), kCmd), true), next(Stage::E)),
    row(Key::Tab, any(), act(Do::TabKey)),

    row(Key::Enter, none(), run("markers.add")),

    row(Key::Space, held(kCmd), run("transport.record")),
    row(Key::Space, held(kAlt), next(Stage::E)),
    row(Key::Space, held(kShift), run("transport.half_speed")),
    row(Key::Space, any(), run("transport.toggle")),

    rows(Key::Colon, Key::Colon, on_mac(with(held(kCtrl | kShift | kCmd), kAlt), true), next(Stage::E)),
    rows(Key::Colon, Key::Colon, on_mac(with(held(kCtrl | kShift), kAlt | kCmd), true),
         run("edit.extend_selection_down")),
    row(Key::Semicolon, on_mac(with(held(kCtrl | kShift | kCmd), kAlt), true), next(Stage::E)),
    row(Key::Semicolon, on_mac(with(held(kCtrl | kShift), kAlt | kCmd), true), run("edit.extend_selection_down")),

    row(Key::OpenBracket, on_mac(with(held(kCmd | kAlt), kShift | kCtrl), true), run("view.waveform_zoom", R"({"factor":0.5})")),
    row(Key::OpenBracket, on_mac(with(held(kCmd | kAlt), kShift), false), run("view.waveform_zoom", R"({"factor":0.5})")),
    row(Key::CloseBracket, on_mac(with(held(kCmd | kAlt), kShift | kCtrl), true), run("view.waveform_zoom", R"({"factor":2.0})")),
    row(Key::CloseBracket, on_mac(with(held(kCmd | kAlt), kShift), false), run("view.waveform_zoom", R"({"factor":2.0})")),

    row(Key::Backtick, none(), act(Do::NextMode)),

    row(Key::Minus, held(kCmd), next(Stage::E)),
    row(Key::Minus, in_edit(with(any(), kCmd | kNoShift), true), run("edit.nudge", R"({"direction":-1})")),
    row(Key::Minus, in_edit(with(held(kShift), kCmd | kCtrl | kAlt), true), run("view.grid", R"({"step":-1})")),
    row(Key::Minus, in_edit(with(held(kShift | kAlt), kCmd | kCtrl), true), run("view.nudge", R"({"step":-1})")),
    row(Key::Minus, in_edit(with(held(kShift | kCtrl), kCmd), true), run("edit.nudge", R"({"direction":-1})")),
    row(Key::Minus, in_edit(with(any(), kCmd), false), next(Stage::E)),
    row(Key::Plus, held(kCmd), next(Stage::E)),
    row(Key::Plus, in_edit(with(any(), kCmd | kNoShift), true), run("edit.nudge", R"({"direction":1})")),
    row(Key::Plus, in_edit(with(held(kShift), kCmd | kCtrl | kAlt), true), run("view.grid", R"({"step":1})")),
    row(Key::Plus, in_edit(with(held(kShift | kAlt), kCmd | kCtrl), true), run("view.nudge", R"({"step":1})")),
    row(Key::Plus, in_edit(with(held(kShift | kCtrl), kCmd), true), run("edit.nudge", R"({"direction":1})")),
    row(Key::Plus, in_edit(with(any(), kCmd), false), next(Stage::E)),

    row(Key::Equals, on_mac(held(kCmd | kCtrl), true), next(Stage::E)),
    row(Key::Equals, held(kCmd), run("window.toggle_mix_edit")),
    row(Key::Equals, in_edit(with(held(kShift), kCmd | kCtrl | kAlt), true), run("view.grid", R"({"step":1})")),
    row(Key::Equals, in_edit(with(held(kShift | kAlt), kCmd | kCtrl), true), run("view.nudge", R"({"step":1})")),
    row(Key::Equals, with(any(), kCmd), next(Stage::E)),

    rows(Key::Num0, Key::Num5, on_mac(with(held(kCmd | kAlt), kShift | kCtrl), true), run_digit("clip.rating", "rating")),
    rows(Key::Num0, Key::Num5, on_mac(with(held(kCmd | kAlt), kShift), false), run_digit("clip.rating", "rating")),
    rows(Key::Num1, Key::Num5, on_mac(exactly(kCmd | kCtrl), true), run_digit("view.zoom_preset", "preset")),
    rows(Key::Num1, Key::Num4, exactly(kAlt), act(Do::ModeKey)),
    rows(Key::Num1, Key::Num4, with(held(kAlt | kShift), kCmd), next(Stage::E)),
    rows(Key::Num1, Key::Num4, with(held(kAlt | kCtrl), kCmd), next(Stage::E)),
    rows(Key::Num1, Key::Num4, held(kAlt | kCmd), next(Stage::E)),

    row(Key::S, on_mac(held(kCtrl | kCmd), true), run("window.search")),

    rows(Key::F1, Key::F4, none(), act(Do::ModeKey)),
    row(Key::F5, none(), run("edit.tool", R"({"tool":"zoom"})")),
    row(Key::F6, none(), run("edit.tool", R"({"tool":"trim"})")),
    row(Key::F7, none(), run("edit.tool", R"({"tool":"selector"})")),
    row(Key::F8, none(), run("edit.tool", R"({"tool":"grabber"})")),
    row(Key::F9, none(), run("edit.tool", R"({"tool":"scrubber"})")),
    row(Key::F10, none(), run("edit.tool", R"({"tool":"pencil"})")),
    row(Key::F12, none(), run("transport.record")),

    otherwise(any(), next(Stage::B)),
};

// Stage B: Alt, Cmd or Ctrl go to C; plain keys and Shift to D in the Edit window's
// commands focus, else to C.
constexpr Row kRouting[] = {
    otherwise(held(kAlt), next(Stage::C)),
    otherwise(held(kCmd), next(Stage::C)),
    otherwise(held(kCtrl), next(Stage::C)),
    otherwise({.edit = Tri::Yes, .commands = Tri::Yes}, next(Stage::D)),
    otherwise(any(), next(Stage::C)),
};

// Stage C: the zoom keys.
constexpr Row kZoom[] = {
    row(Key::R, none(), run("view.zoom_out")),
    row(Key::T, none(), run("view.zoom_in")),
    otherwise(any(), next(Stage::E)),
};

// Stage D: single keys in the commands focus (Alt, Cmd and Ctrl are up here).
constexpr Cond kPlain = {0, kShift};
// Needs no mention of the other modifiers, since stage B sends a press with Alt, Cmd or Ctrl to C
// before it can get here.
constexpr Cond kShifted = {kShift, 0};
// A shifted key without a row of its own goes on to C, whose key rows want no modifier, and so
// ends at the shortcut texts. Plain R and T are repeated here because a plain key does not pass
// through C from this table.
constexpr Row kSingle[] = {
    row(Key::Colon, kShifted, run("edit.extend_selection_down")),
    row(Key::Colon, kPlain, next(Stage::E)),
    row(Key::Semicolon, kShifted, run("edit.extend_selection_down")),
    row(Key::Semicolon, kPlain, act(Do::MoveSelection, {}, 1)),
    row(Key::P, kShifted, run("edit.extend_selection_up")),
    row(Key::P, kPlain, act(Do::MoveSelection, {}, -1)),
    row(Key::Z, kShifted, run("edit.redo")),
    row(Key::Z, kPlain, run("edit.undo")),
    row(Key::Comma, kPlain, run("edit.nudge", R"({"direction":-1,"next":false})")),
    row(Key::Period, kPlain, run("edit.nudge", R"({"direction":1,"next":false})")),
    row(Key::M, kPlain, run("edit.nudge", R"({"direction":-1,"next":true})")),
    row(Key::Slash, kPlain, run("edit.nudge", R"({"direction":1,"next":true})")),
    row(Key::OpenBracket, kPlain, run("transport.play_selection")),
    row(Key::CloseBracket, kPlain, run("edit.play_timeline")),
    row(Key::Quote, kPlain, act(Do::TabClip, {}, 0)),
    row(Key::L, kPlain, act(Do::TabClip, {}, 1)),
    row(Key::Num0, kPlain, run("edit.timeline_to_selection")),
    rows(Key::Num1, Key::Num5, kPlain, run_digit("view.zoom_preset", "preset")),
    row(Key::A, kPlain, run("edit.trim_start_to_insertion")),
    row(Key::B, kPlain, run("edit.separate")),
    row(Key::C, kPlain, run("edit.copy")),
    row(Key::D, kPlain, run("edit.fade_to_start")),
    row(Key::E, kPlain, act(Do::ZoomToggle)),
    row(Key::F, kPlain, run("edit.fades_create")),
    row(Key::G, kPlain, run("edit.fade_to_end")),
    row(Key::N, kPlain, run("options.insertion_follows_playback")),
    row(Key::O, kPlain, run("edit.selection_to_timeline")),
    row(Key::R, kPlain, run("view.zoom_out")),
    row(Key::S, kPlain, run("edit.trim_end_to_insertion")),
    row(Key::T, kPlain, run("view.zoom_in")),
    row(Key::V, kPlain, run("edit.paste")),
    row(Key::X, kPlain, run("edit.cut")),
    otherwise(kShifted, next(Stage::C)),
    otherwise(any(), next(Stage::E)),
};

// The default covers D. route stops before it would ask for E. The span refers to constant arrays
// of static duration, so it may outlive the call.
std::span<const Row> table(Stage s) {
  switch (s) {
    case Stage::A: return kFixed;
    case Stage::B: return kRouting;
    case Stage::C: return kZoom;
    default: return kSingle;
  }
}

// Packs the flags into the bits the conditions use: Shift with Alt gives 5. Off macOS the Control
// key gives 10, Ctrl and Cmd together, so a row that wants Ctrl without Cmd cannot match there.
std::uint8_t mask(const gui::Modifiers& m) {
  return static_cast<std::uint8_t>((m.alt ? kAlt : 0) | (m.ctrl ? kCtrl : 0) | (m.shift ? kShift : 0) |
                                   (m.command ? kCmd : 0));
}

// For Yes the value must be true. For No the left side is false, so the value must be false as
// well.
bool tri(Tri t, bool value) { return t == Tri::Any || (t == Tri::Yes) == value; }

// Ctrl, Shift and Down on macOS give mask 6. The first ArrowDown row has the right bits but fails
// on the platform, the second passes, and the press goes to the shortcut texts.
bool matches(const Row& r, Key key, std::uint8_t mods, const Situation& s) {
  if (r.first && (key < *r.first || key > r.last)) return false;
  return (mods & r.cond.held) == r.cond.held && (mods & r.cond.free) == 0 && tri(r.cond.mac, s.mac) &&
         tri(r.cond.edit, s.edit_front) && tri(r.cond.commands, s.commands_focus);
}

// Only for the number keys, whose values must follow Num0 in order: Num4 gives 4. The table rows
// that lead here allow nothing outside Num0 to Num5.
int digit(Key k) { return static_cast<int>(k) - static_cast<int>(Key::Num0); }

json::Box height_params(const session::Session& session, const gui::Modifiers& mods) {
  // The selected tracks, and with Alt but not Shift every track the Edit window shows
  // (the height drag's rule, the selection standing for the dragged track).
  std::vector<std::uint64_t> ids;
  const auto& selected = session.edit.selected_tracks;
  // Walking the session's tracks puts the ids in session order, each track once, and drops a
  // selected id that no longer has a track.
  for (const auto& t : session.tracks)
    if (std::ranges::find(selected, t->id) != selected.end() ||
        (mods.alt && !mods.shift && edit_window::in_edit_window(session, *t)))
      ids.push_back(t->id.value);
  // With no target the parameters stay empty: there is no "tracks" entry at all, rather than one
  // with an empty list.
  if (ids.empty()) return {};
  return json::Box{{"tracks", ids}};
}

// Turns the deciding row into a Route. Key, modifiers and session are read here because the
// constant tables can hold only fixed parameters.
Route make(const Action& a, const KeyPress& p, const Situation& s, const session::Session& session) {
  Route r;
  r.id = std::string(a.id);
  switch (a.what) {
    case Do::Run:
      r.kind = Route::Kind::Command;
      r.params = json::Box(json::Value::parse(a.text));
      break;
    case Do::RunDigit:
      r.kind = Route::Kind::Command;
      r.params = json::Box{{a.text, digit(p.key)}};
      break;
    case Do::Height:
      r.kind = Route::Kind::Command;
      r.params = height_params(session, p.mods);
      break;
    case Do::TabKey:
      r.kind = Route::Kind::Command;
      r.id = "edit.tab";
      // Ctrl means back only off macOS. On macOS a Tab with Ctrl or Cmd has already gone to the
      // shortcut texts. Off macOS, Ctrl, Shift and Tab gives back and extend both true.
      r.params = json::Box{{"back", p.mods.alt || (p.mods.ctrl && !s.mac)}, {"extend", p.mods.shift}};
      break;
    case Do::NextMode:
      r.kind = Route::Kind::Command;
      r.id = "edit.mode";
      // Worked out from the mode at the time of routing, so the session must be the current one.
      r.params = json::Box{{"mode", next_edit_mode(session.edit)}};
      break;
    case Do::ModeKey:
      r.kind = Route::Kind::ModeKey;
      // F3 and Alt+3 both give 3. The test relies on the F-keys standing after the digits in Key.
      r.arg = p.key >= Key::F1 ? static_cast<int>(p.key) - static_cast<int>(Key::F1) + 1 : digit(p.key);
      break;
    case Do::MoveSelection:
      r.kind = Route::Kind::MoveSelection;
      r.arg = a.arg;
      break;
    case Do::TabClip:
      r.kind = Route::Kind::TabClip;
      r.arg = a.arg;
      break;
    case Do::ZoomToggle: r.kind = Route::Kind::ZoomToggle; break;
    // Not reached from route, which follows Next itself. It would leave the kind at Texts.
    case Do::Next: break;
  }
  return r;
}

// Cmd, Shift and Alt must agree exactly. Off macOS the press reports Ctrl whenever Control sets
// Cmd, so its Ctrl flag is left out of the comparison. A text that names Ctrl itself matches only
// on macOS.
bool text_matches(const Shortcut& s, const KeyPress& p, bool mac) {
  if (s.key != p.key || s.cmd != p.mods.command || s.shift != p.mods.shift || s.alt != p.mods.alt) return false;
  return mac ? s.ctrl == p.mods.ctrl : !s.ctrl;
}

bool is_grid(session::EditMode m) { return m == session::EditMode::Grid || m == session::EditMode::GridRelative; }

// Follows the stored flag and not the current mode, so it also tells which grid mode to enter from
// Shuffle, Slip or Spot.
std::string_view grid_name(const session::EditState& edit) {
  return edit.flag("edit.relative_grid") ? "relative_grid" : "grid";
}

// The key under which handle keeps the noted grid mode in the GUI context's data.
constexpr std::string_view kModeMemory = "edit_mode_key_grid_before_f4";

}  // namespace

// Keys and modifiers are copied, so the caller owns the list.
std::vector<KeyPress> key_presses(const gui::Context& ctx) {
  std::vector<KeyPress> out;
  for (const gui::event::KeyEvent& k : ctx.key_presses()) out.push_back({k.key, k.modifiers});
  return out;
}

// A plain Comma in the commands focus finds no key row in A and goes to B, from there to D, and
// becomes "edit.nudge" with direction -1. The loop ends because each Next leads to a later table
// or to E, or from D to C and then E. A new row must not lead back to a stage that can reach it.
Route route(const KeyPress& press, const Situation& situation, const session::Session& session) {
  const std::uint8_t mods = mask(press.mods);
  Stage stage = Stage::A;
  while (stage != Stage::E) {
    const std::span<const Row> rows = table(stage);
    // Order is priority. Ctrl, Shift and Up also satisfies the plain Ctrl row for ArrowUp, and
    // gets its own meaning only because its rows stand higher.
    const auto r = std::ranges::find_if(rows, [&](const Row& row) { return matches(row, press.key, mods, situation); });
    // Every table ends with a row for any key.
    if (r->action.what != Do::Next) return make(r->action, press, situation, session);
    stage = static_cast<Stage>(r->action.arg);
  }
  // A default Route has the kind Texts, which tells handle to compare the shortcut texts.
  return {};
}

// Rows without a shortcut, or with one that does not parse, are passed over. The id in the result
// is a view, so it must not be kept beyond the table it came from.
std::optional<TextMatch> match_texts(cmd::CommandTable table, const KeyPress& press, bool mac) {
  for (const cmd::CommandSpec& row : table)
    if (row.shortcut)
      if (const auto s = parse(*row.shortcut); s && text_matches(*s, press, mac)) return TextMatch{row.id, false};
  // Searched second, so an engine command wins when both tables carry the same shortcut.
  for (const menus::UiCommand& row : menus::UI_COMMANDS)
    if (row.shortcut)
      if (const auto s = parse(*row.shortcut); s && text_matches(*s, press, mac)) return TextMatch{row.id, true};
  return std::nullopt;
}

// The cycle is shuffle, slip, spot, grid and back to shuffle. Both grid modes take the default
// branch, and the shuffle lock makes them skip to slip.
std::string_view next_edit_mode(const session::EditState& edit) {
  using session::EditMode;
  switch (edit.edit_mode) {
    case EditMode::Shuffle: return "slip";
    case EditMode::Slip: return "spot";
    case EditMode::Spot: return grid_name(edit);
    default: return edit.flag("edit.shuffle_lock") ? "slip" : "shuffle";
  }
}

// F1 to F3 choose a mode, and together with F4 they also ask for snapping to the grid, whichever
// of the two keys went down first. F4 alone enters the grid or switches between its two forms.
std::vector<json::Box> edit_mode_commands(int key, std::array<bool, 4> held, const session::EditState& edit,
                                          std::optional<std::string>& memory) {
  // `key` is the key just pressed, `mode_key` the mode it finally asks for. They differ when F4 is
  // pressed while another mode key is down.
  int mode_key = key;
  bool combo = false, snap = false;
  if (key <= 3) {
    snap = held[3];
  } else {
    combo = true;
    // The lowest key that is down wins. F4 pressed with F2 down gives mode_key 2 with snap true,
    // the same mode as F2 pressed with F4 down.
    for (int k = 1; k <= 3 && mode_key == 4; ++k)
      if (held[static_cast<std::size_t>(k - 1)]) mode_key = k, snap = true;
  }
  const bool grid = is_grid(edit.edit_mode);
  // The lock counts only while a grid mode is active: F4 then neither switches the grid nor notes
  // it, but the other mode keys still work.
  const bool locked = grid && edit.flag("options.edit_tool_mode_keyboard_lock");
  std::optional<std::string> grid_now;
  if (grid && !locked) grid_now = std::string(grid_name(edit));
  std::vector<json::Box> out;
  // Pressing F4 in Grid notes "grid" and switches to the relative grid. If F2 follows while F4 is
  // down, "grid" is sent first to undo that switch, then "slip" with snapping. Each F4 press
  // overwrites the note, with nothing when no unlocked grid mode is active. Using the note does
  // not clear it.
  if (combo) memory = grid_now;
  else if (snap && memory) out.push_back(json::Box{{"mode", *memory}});
  static constexpr std::string_view kModes[] = {"shuffle", "slip", "spot"};
  // `mode_key` must be at least 1, since it indexes kModes less one.
  if (mode_key <= 3) {
    out.push_back(json::Box{{"mode", kModes[mode_key - 1]}, {"snap_to_grid", snap}});
  } else if (!locked) {
    // Coming from another mode, the stored flag picks the grid. From a grid mode the other one is
    // taken. snap is false here, because whatever sets it also leaves mode_key at 3 or below.
    std::string_view target = grid_name(edit);
    if (edit.edit_mode == session::EditMode::Grid) target = "relative_grid";
    else if (edit.edit_mode == session::EditMode::GridRelative) target = "grid";
    out.push_back(json::Box{{"mode", target}, {"snap_to_grid", snap}});
  }
  return out;
}

std::vector<ids::TrackId> visible_tracks(const session::Session& session) {
  std::vector<ids::TrackId> out;
  for (const auto& t : session.tracks)
    if (!t->hidden) out.push_back(t->id);
  return out;
}

std::optional<json::Box> move_selection_params(const session::Session& session, int delta) {
  const auto& selected = session.edit.selected_tracks;
  const std::vector<ids::TrackId> shown = visible_tracks(session);
  if (selected.empty() || shown.empty()) return std::nullopt;
  // Searches the visible tracks for any selected id, so the move starts from the topmost visible
  // selected track, whatever the order of the selection. There is no result only when none of the
  // selected tracks is visible.
  const auto at = std::ranges::find_first_of(shown, selected);
  if (at == shown.end()) return std::nullopt;
  // At least 0 here, since a match was found in `shown`. std::clamp needs its upper bound not to
  // lie below the lower one.
  const auto last = static_cast<std::ptrdiff_t>(shown.size()) - 1;
  // The move stops at the ends instead of wrapping. With five visible tracks, index 4 and delta 1
  // give 5, clamped to 4. The arithmetic is signed, so index 0 with delta -1 gives -1 and is
  // clamped to 0.
  const std::ptrdiff_t to = std::clamp<std::ptrdiff_t>((at - shown.begin()) + delta, 0, last);
  const std::uint64_t id = shown[static_cast<std::size_t>(to)].value;
  const auto& sel = session.edit.selection;
  // The result names one track even when several were selected. The start and end are passed back
  // unchanged so that only the tracks change.
  return json::Box{{"tracks", std::vector<std::uint64_t>{id}}, {"start", sel.start}, {"end", sel.end}, {"exact", true}};
}

namespace {

// Calls `f` with the start and the end (saturated) of every clip on the active playlists
// of the selected tracks, in session and playlist order.
template <class F>
void for_each_boundary(const session::Session& session, F&& f) {
  const auto& selected = session.edit.selected_tracks;
  for (const auto& t : session.tracks) {
    if (std::ranges::find(selected, t->id) == selected.end()) continue;
    const track::Playlist* playlist = t->active();
    // A track without an active playlist contributes nothing.
    if (!playlist) continue;
    for (const clip::Clip& c : playlist->clips) {
      f(c.start);
      // Saturation keeps a clip near the end of the 64-bit range from overflowing into a negative
      // end, which would count as a boundary before every clip.
      f(num::sat_add(c.start, c.length));
    }
  }
}

}  // namespace

// Duplicates stay in: where one clip ends and the next begins at 200, the list holds 200 twice.
std::vector<std::int64_t> clip_boundaries(const session::Session& session) {
  std::vector<std::int64_t> out;
  for_each_boundary(session, [&](std::int64_t b) { out.push_back(b); });
  return out;
}

// With clips from 100 to 200 and 200 to 300 and the selection starting at 200, forward gives 300
// and back gives 100. There is no result past the last boundary, before the first, or without
// clips on selected tracks.
std::optional<std::int64_t> tab_clip_target(const session::Session& session, bool back) {
  // The nearest boundary strictly after (or before) the selection's start, in one pass
  // over the clips: no list of a hundred thousand edges to sort for one key press.
  const std::int64_t p = session.edit.selection.start;
  std::optional<std::int64_t> best;
  for_each_boundary(session, [&](std::int64_t b) {
    // Strict comparison with `p` leaves out the boundary the selection already stands on, which
    // would otherwise be returned as its own neighbour.
    if (back ? b < p && (!best || b > *best) : b > p && (!best || b < *best)) best = b;
  });
  return best;
}

// When there is nowhere to move from, no command is run.
void move_selection_track(SoundApp& app, int delta) {
  if (auto params = move_selection_params(app.engine.session(), delta)) (void)app.run("edit.select", *params);
}

void tab_clip(SoundApp& app, bool back) {
  if (auto at = tab_clip_target(app.engine.session(), back)) (void)app.run("transport.locate", json::Box{{"at", *at}});
}

void handle(ui::View& view) {
  gui::Context& ctx = view.gui();
  SoundApp& app = view.app();
  // Returns before the focus moves are cancelled, so Tab can still move between the fields of a
  // dialog.
  if (view.frame().wants_text || ctx.wants_keyboard_input()) return;
  const bool mac = ctx.platform() == gui::Platform::MacOs;
  for (const KeyPress& press : key_presses(ctx)) {
    // Fetched anew for each press, since the command of an earlier press in the same frame may
    // have changed the mode, the focus or the selection that this one depends on.
    const session::Session& session = app.engine.session();
    const Situation s{mac, app.state.window == MainWindow::Edit, session.edit.keyboard_focus == "commands"};
    const Route r = route(press, s, session);
    switch (r.kind) {
      case Route::Kind::Command: (void)app.run(r.id, r.params); break;
      case Route::Kind::Texts:
        // A press that matches no text is dropped without effect.
        if (const auto m = match_texts(app.engine.table(), press, mac)) {
          // Shortcut texts carry no parameters, so commands get an empty object. An engine command
          // is first offered to invoke_shortcut_dialog and runs directly only when that returns
          // false.
          if (m->ui) (void)app.run(m->id, json::Value::object());
          else if (!menus::invoke_shortcut_dialog(app, m->id)) (void)app.run(m->id, json::Value::object());
        }
        break;
      case Route::Kind::ModeKey: {
        // The real F-keys are read even when the press was Alt with a digit, so Alt+2 with F4 down
        // also snaps.
        const std::array<bool, 4> held{ctx.key_down(Key::F1), ctx.key_down(Key::F2), ctx.key_down(Key::F3),
                                       ctx.key_down(Key::F4)};
        // Kept in the context because F4 and the key that follows it usually arrive in different
        // frames. It must be a reference, so that the note edit_mode_commands writes lasts.
        auto& memory = ctx.data_or<std::optional<std::string>>(gui::Id::make(kModeMemory), std::nullopt);
        // The whole list is built before its first command runs, so both steps are decided from
        // the mode that was active at the press.
        for (const json::Box& params : edit_mode_commands(r.arg, held, session.edit, memory))
          (void)app.run("edit.mode", params);
        break;
      }
      case Route::Kind::MoveSelection: move_selection_track(app, r.arg); break;
      case Route::Kind::TabClip: tab_clip(app, r.arg != 0); break;
      case Route::Kind::ZoomToggle: edit_window::zoom_toggle(view); break;
    }
  }
  // Done even when no press led to a command. Without it an arrow or Tab press handled above could
  // also move the widget focus.
  ctx.cancel_focus_moves();
}

}  // namespace zadoziv::shortcuts
