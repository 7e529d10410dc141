// The menu tree, paths, parameters, labels and item states.

#include "ui/views/menus/model.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "time/format.hpp"
#include "ui/app.hpp"
#include "ui/ui_commands.hpp"

namespace zadoziv::menus {

namespace {

// Answers questions about a menu path from static tables and the current application state. A path
// such as "View > Rulers > Tempo" is first resolved to a command id; the id and the path's last
// component then give the command's parameters and its enabled and checked flags. The application
// is only read here, through const references, so menus can ask again whenever they draw. The tree
// is built separately, by inserting paths one at a time into nested nodes, and holds no commands.
// The separator below is what splitting, joining and leaf lookup have in common, so the path
// literals must use exactly these three characters.
constexpr std::string_view kSeparator = " > ";

// Commands refused while the transport is recording; `enabled` consults this list after the
// command's own availability check.
constexpr std::array<std::string_view, 5> kSessionReplacing = {"app.quit", "session.new", "session.open",
                                                               "session.close", "session.revert"};

// A row that maps the text shown in a menu to the identifier used in state and parameters. The
// identifiers can't be computed from the text ("Feet+Frames" is "feet_frames", but "Key Signature"
// is "key"), hence the tables.
struct Label {
  std::string_view label;
  std::string_view id;
};

// Serves both the ruler items and the main counter items, so a format offered in both places has
// one identifier. The labels must equal the last path component character for character.
constexpr std::array<Label, 10> kRulers = {{{"Tempo", "tempo"},
                                            {"Meter", "meter"},
                                            {"Samples", "samples"},
                                            {"Markers", "markers"},
                                            {"Min:Secs", "min_secs"},
                                            {"Timecode", "timecode"},
                                            {"Bars|Beats", "bars_beats"},
                                            {"Feet+Frames", "feet_frames"},
                                            {"Key Signature", "key"},
                                            {"Chord Symbols", "chords"}}};

// The order here is also the order in which `mix_view_aliases` produces its rows.
constexpr std::array<Label, 14> kSections = {{{"Inserts A-E", "inserts_ae"},
                                              {"Inserts F-J", "inserts_fj"},
                                              {"Sends A-E", "sends_ae"},
                                              {"Sends F-J", "sends_fj"},
                                              {"I/O", "io"},
                                              {"Track Color", "color"},
                                              {"Comments", "comments"},
                                              {"EQ Curve", "eq_curve"},
                                              {"Meters and Faders", "meters"},
                                              {"All", "all"},
                                              {"Minimal", "minimal"},
                                              {"Mic Preamps", "mic_preamps"},
                                              {"Instruments", "instruments"},
                                              {"Object", "object"}}};

// A linear search for an exact, case-sensitive match. The result is a view of a string literal, so
// it stays valid for the whole run; an unknown label gives an empty view instead of an error.
std::string_view lookup(std::span<const Label> table, std::string_view label) {
  const auto it = std::ranges::find(table, label, &Label::label);
  return it == table.end() ? std::string_view() : it->id;
}

// Searches from the end, so "DirizAzoza > EQ > Channel Strip" gives "Channel Strip". A path
// without a separator is its own leaf.
std::string_view leaf_of(std::string_view path) {
  const std::size_t at = path.rfind(kSeparator);
  return at == std::string_view::npos ? path : path.substr(at + kSeparator.size());
}

// A rating leaf: an optional "+", then decimal digits, at most 255; 0 otherwise.
std::uint64_t rating_of(std::string_view leaf) {
  if (leaf.starts_with('+')) leaf.remove_prefix(1);
  if (leaf.empty()) return 0;
  std::uint64_t v = 0;
  // "+5" and "5" both give 5. A single character that is not a digit makes the whole leaf 0, even
  // when digits came before it.
  for (char c : leaf) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, not once at the end: the value never passes 2559 (255 * 10 + 9)
    // before it is refused, so a long run of digits can't overflow. "256" gives 0, not 255.
    if (v > 255) return 0;
  }
  return v;
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::ranges::find(list, text) != list.end();
}

// The edit-state option that a toggle of the Options menu shows as its check mark.
std::optional<bool> option_checked(const session::EditState& e, std::string_view command) {
  // Pairs a command with a pointer to a bool member of the edit state, so that one loop reads
  // whichever flag belongs to the command. A new toggle needs only a row here to get its check
  // mark.
  struct Option {
    std::string_view command;
    bool session::EditState::* flag;
  };
  static constexpr Option kOptions[] = {
      {"options.click", &session::EditState::click},
      {"options.rudevavivu", &session::EditState::rudevavivu},
      {"options.loop_record", &session::EditState::loop_record},
      {"options.loop_playback", &session::EditState::loop_playback},
      {"options.pre_post_roll", &session::EditState::pre_post_roll},
      {"options.link_track_edit", &session::EditState::link_track_edit},
      {"options.tab_to_transient", &session::EditState::tab_to_transient},
      {"options.link_timeline_edit", &session::EditState::link_timeline_edit},
      {"options.delay_compensation", &session::EditState::delay_compensation},
      {"options.pre_fader_metering", &session::EditState::pre_fader_metering},
      {"options.markers_follow_edit", &session::EditState::markers_follow_edit},
      {"options.automation_follows_edit", &session::EditState::automation_follows_edit},
      {"options.insertion_follows_playback", &session::EditState::insertion_follows_playback},
  };
  for (const Option& o : kOptions)
    if (o.command == command) return e.*o.flag;
  // No value means the command is not one of these toggles, which differs from a toggle that is
  // off; `checked` folds both into an unchecked item.
  return std::nullopt;
}

// The first three commands are each shared by many items, so the command alone can't decide the
// mark and the path's leaf is compared as well. The others depend on the command only.
bool checked(const SoundApp& app, std::string_view path, std::string_view command) {
  const session::EditState& edit = app.engine.session().edit;
  const UiState& ui = app.state;
  const std::string_view leaf = leaf_of(path);
  if (command == "view.ruler") return contains(edit.rulers, ruler_id(leaf));
  // Compares identifiers, not labels, so just the item of the format now in use is marked, as with
  // radio buttons.
  if (command == "view.main_counter") return ruler_id(leaf) == format::id(edit.main_counter);
  if (command == "view.mix_section") return contains(ui.mix_views, mix_section_id(leaf));
  if (command == "window.mix") return ui.window == MainWindow::Mix;
  if (command == "window.edit") return ui.window == MainWindow::Edit;
  if (command == "window.clip_list" || command == "window.clip_list_view") return ui.show_clip_list;
  if (command == "window.track_list") return ui.show_tracks_list;
  if (command == "window.narrow_mix") return ui.narrow_mix;
  if (command == "window.renderer") return app.renderer_window;
  if (command == "window.ui_customization") return app.ui_customization_window;
  if (command == "window.config_auto_update") return app.config_auto_update;
  // Commands without any on/off state also end here and are shown unchecked.
  return option_checked(edit, command).value_or(false);
}

// The order of the tests matters: the commands accepted in the first two lines are not looked up
// in the engine's table, and would be disabled if the lookup came first and did not find them.
bool enabled(const SoundApp& app, std::string_view command) {
  if (command.starts_with("window.") || command == "view.mix_section") return true;
  if (command == "ui.dock" || command == "ui.dock.reset" || command == "dirizazoza.process") return true;
  const cmd::CommandSpec* row = cmd::find(app.engine.table(), command);
  if (!row) return false;
  // The callback is optional, and without one the command counts as available. Mind the sense of
  // its result: a value that tests true means the command can't run now, so the item is disabled.
  if (row->available && row->available(app.engine)) return false;
  // While recording, "session.open" is disabled even when its own availability check lets it
  // through.
  if (app.engine.transport().recording && std::ranges::find(kSessionReplacing, command) != kSessionReplacing.end())
    return false;
  return true;
}

}  // namespace

// Several paths may share a command, as the Hardware and Playback Engine items do, so a command
// can't be turned back into one path. `tree` inserts these paths too, so a row added here also
// appears in the menus.
const std::array<catalog::Alias, 11> MENU_ALIASES = {{
    {"Setup > Appearance", "window.ui_customization"},
    {"Setup > Hardware...", "window.playback_engine"},
    {"Setup > Playback Engine...", "window.playback_engine"},
    {"Setup > I/O...", "window.io_setup"},
    {"Setup > Keyboard Shortcuts...", "window.shortcuts"},
    {"Setup > Session", "setup.session"},
    {"Event > Dize Vovavuved", "window.beat_detective"},
    {"Event > Tempo Operations > Tempo Operations Window", "window.tempo_ops"},
    {"Event > Time Operations > Time Operations Window", "window.time_ops"},
    {"Event > MIDI Operations > MIDI Operations Window", "window.midi_ops"},
    {"Event > MIDI Real-Time Properties", "window.rtp"},
}};

// The rows all run one command and differ only in the process, which `params_for` finds again by
// the full path. Processes repeat: "compressor" and "saturator" each stand behind two items, so
// only the path is a usable key.
const std::array<DirizAzozaItem, 28> DIRIZAZOZA_MENU = {{
    {"DirizAzoza > EQ > Channel Strip", "channel_strip"},
    {"DirizAzoza > EQ > EQ 1-Band", "eq_1band"},
    {"DirizAzoza > EQ > EQ 7-Band", "eq_7band"},
    {"DirizAzoza > Dynamics > FET-76", "compressor"},
    {"DirizAzoza > Dynamics > Channel Strip", "channel_strip"},
    {"DirizAzoza > Dynamics > Dyn Compressor/Limiter", "compressor"},
    {"DirizAzoza > Dynamics > Dyn De-Esser", "de_esser"},
    {"DirizAzoza > Dynamics > Dyn Expander/Gate", "expander_gate"},
    {"DirizAzoza > Dynamics > Rader", "maximizer"},
    {"DirizAzoza > Pitch Shift > Pitch II", "pitch_shift"},
    {"DirizAzoza > Pitch Shift > Pitch Shift Legacy", "pitch_shift"},
    {"DirizAzoza > Pitch Shift > Time Shift", "time_stretch"},
    {"DirizAzoza > Pitch Shift > Vari-Speed", "varispeed"},
    {"DirizAzoza > Reverb > D-Avov", "room_reverb"},
    {"DirizAzoza > Delay > Mod Delay", "mod_delay"},
    {"DirizAzoza > Modulation > Space Flanger", "flanger"},
    {"DirizAzoza > Harmonic > Zaduzu Vozi", "saturator"},
    {"DirizAzoza > Harmonic > Lo-Fi", "lofi"},
    {"DirizAzoza > Harmonic > Rectifier", "rectifier"},
    {"DirizAzoza > Harmonic > Preamp PA-1", "saturator"},
    {"DirizAzoza > Other > DC Offset Removal", "dc_offset_removal"},
    {"DirizAzoza > Other > Duplicate", "duplicate"},
    {"DirizAzoza > Other > Gain", "gain"},
    {"DirizAzoza > Other > Invert", "invert"},
    {"DirizAzoza > Other > Normalize", "normalize"},
    {"DirizAzoza > Other > Reverse", "reverse"},
    {"DirizAzoza > Other > Signal Generator", "signal_generator"},
    {"DirizAzoza > Other > Time Compression Expansion", "time_stretch"},
}};

std::span<const catalog::Alias> mix_view_aliases() {
  // Keeps the composed path strings beside the rows made from them, so that both live equally
  // long.
  struct Built {
    std::array<std::string, kSections.size()> paths;
    std::array<catalog::Alias, kSections.size()> rows;
  };
  // Static because the function returns a span, which owns nothing and would otherwise refer to a
  // destroyed local. The initialiser runs once, on the first call, and the language makes that
  // safe when threads race for it.
  static const Built built = [] {
    Built b;
    for (std::size_t i = 0; i < kSections.size(); ++i) {
      b.paths[i] = "View > Mix Window Views > " + std::string(kSections[i].label);
      b.rows[i] = {b.paths[i], "view.mix_section"};
    }
    return b;
  }();
  return built.rows;
}

std::vector<catalog::Alias> ui_aliases() {
  std::vector<catalog::Alias> out;
  // Only a capacity hint: 14 section views, 28 processes and 11 tool window paths make 53, and the
  // UI-only commands with a path account for the rest. A wrong number costs a reallocation, not
  // correctness.
  out.reserve(99);
  for (const UiCommand& c : UI_COMMANDS)
    if (!c.menu.empty()) out.push_back({c.menu, c.id});
  for (const catalog::Alias& a : mix_view_aliases()) out.push_back(a);
  for (const DirizAzozaItem& d : DIRIZAZOZA_MENU) out.push_back({d.path, "dirizazoza.process"});
  for (const catalog::Alias& a : MENU_ALIASES) out.push_back(a);
  return out;
}

std::span<const std::string_view> ui_command_ids() {
  // The caller gets a span into this array, so it needs static storage. The ids are collected from
  // UI_COMMANDS, which keeps the two lists in step.
  static const std::array<std::string_view, kUiCommands> ids = [] {
    std::array<std::string_view, kUiCommands> out;
    for (std::size_t i = 0; i < kUiCommands; ++i) out[i] = UI_COMMANDS[i].id;
    return out;
  }();
  return ids;
}

std::optional<std::string> command_for_path(std::string_view path, std::span<const catalog::Alias> aliases,
                                            cmd::CommandTable table) {
  // The catalogue's answer wins. The ids are passed along because UI-only commands would otherwise
  // not count as implemented.
  if (auto id = catalog::implemented_by(path, aliases, table, ui_command_ids())) return id;
  // Reached when the catalogue gives no command. The tool window paths are matched here whatever
  // aliases the caller passed, so "Setup > Appearance" still resolves with an empty alias list.
  if (auto it = std::ranges::find(MENU_ALIASES, path, &catalog::Alias::path); it != MENU_ALIASES.end())
    return std::string(it->command);
  return std::nullopt;
}

std::string_view ruler_id(std::string_view label) { return lookup(kRulers, label); }
std::string_view mix_section_id(std::string_view label) { return lookup(kSections, label); }

json::Value params_for(std::string_view path, std::string_view command) {
  const std::string_view leaf = leaf_of(path);
  // Starts as an empty object rather than null, so commands without parameters get {}.
  json::Value p = json::Value::object();
  if (command == "view.ruler") {
    p["ruler"] = ruler_id(leaf);
  } else if (command == "view.main_counter") {
    p["format"] = ruler_id(leaf);
  } else if (command == "view.mix_section") {
    p["section"] = mix_section_id(leaf);
  } else if (command == "clip.rating") {
    p["rating"] = rating_of(leaf);
  } else if (command == "options.scrolling") {
    // Each leaf not named here, an unknown one included, means "page".
    p["mode"] = leaf == "Continuous"        ? "continuous"
                : leaf == "No Scrolling"    ? "none"
                : leaf == "After Playback"  ? "after_playback"
                : leaf == "Center Playhead" ? "center"
                                            : "page";
  } else if (command == "options.solo_mode") {
    // Prefixes are compared, so a label may carry more text after the abbreviation. A leaf
    // starting with "X-OR" gives mode "sip" together with xor true; for other leaves xor is false.
    p["mode"] = leaf.starts_with("AFL") ? "afl" : leaf.starts_with("PFL") ? "pfl" : "sip";
    p["xor"] = leaf.starts_with("X-OR");
  } else if (command == "track.change_width") {
    p["format"] = leaf;
  } else if (command == "dirizazoza.process") {
    // Looks for the full path, not the leaf, as the table is keyed by path. An unknown path leaves
    // the process empty.
    const auto it = std::ranges::find(DIRIZAZOZA_MENU, path, &DirizAzozaItem::path);
    p["process"] = it == DIRIZAZOZA_MENU.end() ? std::string_view() : it->process;
  }
  return p;
}

// A missing command compares unequal to both ids and so gives no label. The emptiness tests must
// come before `back()`, which is undefined on an empty container.
std::optional<std::string> live_label(const SoundApp& app, std::optional<std::string_view> command) {
  if (command == "edit.undo") {
    const auto& h = app.engine.undo_history();
    return h.empty() ? std::string("Can't Undo") : "Undo " + h.back().label;
  }
  if (command == "edit.redo") {
    const auto& h = app.engine.redo_history();
    return h.empty() ? std::string("Can't Redo") : "Redo " + h.back().label;
  }
  return std::nullopt;
}

ItemState item_state(const SoundApp& app, std::string_view path, std::optional<std::string_view> command) {
  // A path that resolves to no command is shown disabled and unchecked; the helpers below need an
  // id.
  if (!command) return {};
  return {enabled(app, *command), checked(app, path, *command)};
}

// Walks down one component per turn, reusing a node with the same label and appending one where
// none exists. Inserting a path twice therefore changes nothing, and siblings keep the order of
// their first insertion.
void insert_path(std::vector<MenuNode>& nodes, std::string_view path) {
  std::vector<MenuNode>* level = &nodes;
  std::string running;
  for (std::size_t at = 0;;) {
    const std::size_t next = path.find(kSeparator, at);
    const std::string_view component = path.substr(at, next == std::string_view::npos ? next : next - at);
    // The second test covers an empty first component: for " > X" the running text is still empty
    // at the second turn, but the position is 3, so the separator is kept.
    if (!running.empty() || at > 0) running += kSeparator;
    running += component;
    auto it = std::ranges::find(*level, component, &MenuNode::label);
    if (it == level->end()) {
      level->push_back(MenuNode{std::string(component), running, {}});
      // The append may reallocate the vector and invalidate the iterator, so it is fetched again
      // before its children are used.
      it = std::prev(level->end());
    }
    // The pointer stays valid because later turns append only to deeper levels, never to the
    // vector that holds this node.
    level = &it->children;
    if (next == std::string_view::npos) return;
    at = next + kSeparator.size();
  }
}

std::vector<MenuNode> tree() {
  std::vector<MenuNode> nodes;
  for (std::string_view path : catalog::catalog()) insert_path(nodes, path);
  insert_path(nodes, "Window > Reset Panel Layout");
  insert_path(nodes, "Clip > New MIDI Clip");
  // Moves the last child to the front and keeps the others in order: A, B, New becomes New, A, B.
  // It relies on the insertion just above having appended its item last, so nothing may be added
  // to the Clip menu in between. With fewer than two children there is nothing to move.
  if (auto clip = std::ranges::find(nodes, std::string_view("Clip"), &MenuNode::label);
      clip != nodes.end() && clip->children.size() >= 2)
    std::rotate(clip->children.begin(), std::prev(clip->children.end()), clip->children.end());
  // Paths already in the tree merge into their existing nodes, so only the missing ones add an
  // item.
  for (const catalog::Alias& a : MENU_ALIASES) insert_path(nodes, a.path);
  return nodes;
}

}  // namespace zadoziv::menus
