/*
 * Builds the command rows for the editing options and the session setup, and holds their handlers.
 * specs() turns the switch table into toggle rows and then adds rows for the commands that need
 * handlers of their own. Most of these work on the session's edit state, while session_setup
 * writes to the session itself. Handlers that can refuse a parameter do so before they change the
 * session, and most answer with the value now stored.
 */
#include "commands/options.hpp"

#include "base/ascii.hpp"
#include "commands/params.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace zadoziv::cmd::options {

namespace {

using Value = json::Value;

// One on/off option as data. The member pointer names the flag in the edit state, so a single
// handler body in specs() serves the whole table; a new option needs an entry here and a bool
// field there.
struct Switch {
  std::optional<std::string_view> shortcut;
  std::string_view id;
  std::string_view label;
  bool in_menu;
  bool session::EditState::*field;
};

// clang-format off
constexpr Switch kSwitches[] = {
    {"Alt+L", "options.loop_record", "Loop Record", true, &session::EditState::loop_record},
    {"Cmd+Shift+P", "options.rudevavivu", "RudevAvivu", true, &session::EditState::rudevavivu},
    {"Cmd+K", "options.pre_post_roll", "Pre/Post-Roll", true, &session::EditState::pre_post_roll},
    {"Cmd+Shift+L", "options.loop_playback", "Loop Playback", true, &session::EditState::loop_playback},
    {"Shift+/", "options.link_timeline_edit", "Link Timeline and Edit Selection", true, &session::EditState::link_timeline_edit},
    {std::nullopt, "options.link_track_edit", "Link Track and Edit Selection", true, &session::EditState::link_track_edit},
    {std::nullopt, "options.insertion_follows_playback", "Insertion Follows Playback", true, &session::EditState::insertion_follows_playback},
    {"Cmd+Alt+Tab", "options.tab_to_transient", "Tab to Transient", true, &session::EditState::tab_to_transient},
    {std::nullopt, "options.mirrored_midi", "Mirrored MIDI Editing", true, &session::EditState::mirrored_midi},
    {std::nullopt, "options.automation_follows_edit", "Automation Follows Edit", true, &session::EditState::automation_follows_edit},
    {std::nullopt, "options.markers_follow_edit", "Markers Follow Edit", true, &session::EditState::markers_follow_edit},
    {std::nullopt, "options.layered_editing", "Layered Editing", true, &session::EditState::layered_editing},
    {std::nullopt, "options.click", "Click", true, &session::EditState::click},
    {std::nullopt, "options.countoff", "Count Off", false, &session::EditState::countoff},
    {std::nullopt, "options.midi_merge", "MIDI Merge", false, &session::EditState::midi_merge},
    {std::nullopt, "options.pre_fader_metering", "Pre-Fader Metering", true, &session::EditState::pre_fader_metering},
    {std::nullopt, "options.delay_compensation", "Delay Compensation", true, &session::EditState::delay_compensation},
};
// clang-format on

constexpr std::string_view kOptions[] = {"Options"};
constexpr std::string_view kSetup[] = {"Setup"};
// Names are compared byte for byte, so `page` is accepted and `Page` is refused.
constexpr std::string_view kScrollModes[] = {"none", "after_playback", "page", "continuous", "center"};
constexpr std::string_view kFocuses[] = {"commands", "clips", "groups", "none"};
// The prefixes of the view and editing keys that resetting the edit state clears from
// `flags` and `values`; the five flags of a new edit state come back with the defaults.
constexpr std::string_view kResetAreas[] = {"view.", "edit_view.", "waveform.", "expanded_send.", "edit."};

// Wraps a value as an object with a single key, the usual answer of these handlers.
Value one(std::string_view key, Value v) {
  Value out = Value::object();
  out[std::string(key)] = std::move(v);
  return out;
}

bool listed(std::span<const std::string_view> list, std::string_view x) {
  return std::find(list.begin(), list.end(), x) != list.end();
}

Result scrolling(Engine& engine, const Value& params) {
  const auto mode = str_param(params, "mode");
  if (!mode || !listed(kScrollModes, *mode)) return std::unexpected(bad("options.scrolling", "unknown mode"));
  std::string& field = engine.session_mut().edit.scrolling;
  field = *mode;
  // The player is told after each accepted call, even when the mode is the same as before.
  engine.requests().push_back(PlayerRequest::of(PlayerRequest::Code::ScrollingChanged));
  return one("mode", field);
}

Result solo_mode(Engine& engine, const Value& params) {
  // The text is rebuilt from the parameters on each call: `afl` with `xor` true is stored as
  // `afl+xor`, and a later `afl` without it drops the suffix.
  std::string mode(str_param(params, "mode").value_or("sip"));
  if (const Value* x = member(params, "xor"); x && x->is_boolean() && x->get<bool>()) mode += "+xor";
  engine.session_mut().edit.solo_mode = mode;
  return one("mode", mode);
}

Result keyboard_focus(Engine& engine, const Value& params) {
  const auto focus = str_param(params, "focus");
  if (focus && !listed(kFocuses, *focus))
    return std::unexpected(bad("options.keyboard_focus", fmt::format("unknown focus `{}`", *focus)));
  std::string& field = engine.session_mut().edit.keyboard_focus;
  // Without a focus the command toggles: `commands` becomes `none`, and anything else, `clips`
  // included, becomes `commands`.
  field = focus ? std::string(*focus) : std::string(field == "commands" ? "none" : "commands");
  return one("focus", field);
}

Result roll(Engine& engine, const Value& params, bool pre) {
  const std::string_view id = pre ? "options.pre_roll" : "options.post_roll";
  auto length = position_param(engine, id, params, "length");
  if (!length) return std::unexpected(length.error());
  // There are two layers here: the outer result carries a parse error, handled above, and the
  // inner one may be empty. A missing, zero or negative length is stored as 0, so -480 switches
  // the amount to 0.
  const std::int64_t stored = *length && **length > 0 ? **length : 0;
  session::EditState& edit = engine.session_mut().edit;
  (pre ? edit.pre_roll : edit.post_roll) = stored;
  return one(pre ? "pre_roll" : "post_roll", stored);
}

Result preferences(Engine& engine, const Value&) {
  // Reads through session() rather than session_mut(), as nothing is changed here.
  Value edit = json::to_value(engine.session().edit);
  json::sort_keys(edit);
  return one("edit", std::move(edit));
}

// Starts from a default edit state and carries over only what should survive, so a field not
// copied here, such as the scrolling or solo mode, returns to its default. A new field that must
// outlive a reset has to be added to this function.
Result reset_edit_state(Engine& engine, const Value&) {
  session::EditState& edit = engine.session_mut().edit;
  session::EditState fresh;
  // The selection of tracks and of the timeline is kept. Both have to be taken before the
  // assignment at the end overwrites the old state.
  fresh.selected_tracks = std::move(edit.selected_tracks);
  fresh.selection = edit.selection;
  // The dot is part of each prefix: `edit.` does not match a key that begins with `edit_view.`,
  // which is why both are listed.
  auto in_reset_area = [](std::string_view key) {
    return std::any_of(std::begin(kResetAreas), std::end(kResetAreas),
                       [&](std::string_view p) { return key.starts_with(p); });
  };
  for (auto& key : edit.flags)
    if (!in_reset_area(key)) fresh.flags.insert(key);
  // emplace does not overwrite, so if the default state already holds a key, its default value
  // wins over the old one.
  for (auto& [key, value] : edit.values)
    if (!in_reset_area(key)) fresh.values.emplace(key, value);
  edit = std::move(fresh);
  return Value::object();
}

// Fills in what these rows have in common: they are always available and are logged. Undo is off
// unless asked for, and an empty menu list leaves a command without a menu entry.
CommandSpec row(std::optional<std::string_view> shortcut, std::string_view id, std::string_view label,
                std::span<const std::string_view> menu, std::string_view params, Handler run, bool undo = false) {
  return {.shortcut = shortcut, .id = id, .label = label, .menu = {menu.begin(), menu.end()}, .params = params,
          .available = always, .run = std::move(run), .log = true, .undo = undo};
}

std::optional<session::BitDepthSetting> bit_depth_of(const Value& v) {
  // Working on the JSON text lets a number and a string share one path: 24 and "24" both end as
  // `24` once the quotes are stripped. A float such as 24.0 is written with its fraction and
  // matches nothing.
  std::string text = v.dump();
  const auto first = text.find_first_not_of('"');
  const auto last = text.find_last_not_of('"');
  // The npos case, a text of quotes alone, must be caught first, since substr throws when its
  // start lies past the end.
  text = first == std::string::npos ? std::string() : ascii::lower(std::string_view(text).substr(first, last - first + 1));
  if (text == "16") return session::BitDepthSetting::Int16;
  if (text == "24") return session::BitDepthSetting::Int24;
  // Takes 32 as well as `32f` and, because of the lowering, `32F`.
  if (text.size() >= 2 && text.starts_with("32")) return session::BitDepthSetting::Float32;
  return std::nullopt;
}

}  // namespace

// The recording modes share one text field, so switching one on replaces the other. A boolean sets
// the mode or returns to `normal`; without one, the call toggles, going to `normal` only if this
// very mode is active.
json::Value record_mode(Engine& engine, const json::Value& params, std::string_view mode) {
  std::string& field = engine.session_mut().edit.record_mode;
  if (const Value* v = member(params, "value"); v && v->is_boolean()) field = v->get<bool>() ? mode : "normal";
  else field = field == mode ? "normal" : std::string(mode);
  return one("record_mode", field);
}

// Parameters are read and checked in full before the session is opened for writing, so a good
// frame rate next to a bad bit depth changes nothing.
Result session_setup(Engine& engine, const json::Value& params) {
  constexpr std::string_view id = "setup.session";
  std::optional<timecode::FrameRate> rate;
  if (auto text = str_param(params, "frame_rate")) {
    rate = timecode::from_label(*text);
    if (!rate) return std::unexpected(bad(id, "unknown frame rate"));
  }
  std::optional<session::BitDepthSetting> depth;
  if (const Value* v = member(params, "bit_depth")) {
    depth = bit_depth_of(*v);
    if (!depth) return std::unexpected(bad(id, "bit_depth must be 16, 24 or 32f"));
  }
  auto start = position_param(engine, id, params, "timecode_start");
  if (!start) return std::unexpected(start.error());

  session::Session& s = engine.session_mut();
  // Only the settings that were given are written; the answer below reports the session's values,
  // changed or not.
  if (rate) s.frame_rate = *rate;
  if (depth) s.bit_depth = *depth;
  if (*start) s.timecode_start = **start;
  if (auto name = str_param(params, "name")) s.name = *name;

  Value out = Value::object();
  out["bit_depth"] = std::string(session::name(s.bit_depth));
  out["frame_rate"] = std::string(timecode::label(s.frame_rate));
  out["sample_rate"] = s.sample_rate.hz;
  return out;
}

// clang-format off
std::vector<CommandSpec> specs() {
  std::vector<CommandSpec> out;
  // Seventeen switches plus the ten rows added below them. The number only saves reallocations, so
  // a differing count would still work.
  out.reserve(27);
  for (const Switch& sw : kSwitches) {
    // The handler captures this copy of the member pointer, so it needs nothing from the loop once
    // it is stored.
    const auto field = sw.field;
    out.push_back(row(sw.shortcut, sw.id, sw.label, sw.in_menu ? std::span(kOptions) : std::span<const std::string_view>(),
                      "{value?: bool}", [field](Engine& e, const Value& p) -> Result {
                        session::EditState& edit = e.session_mut().edit;
                        // The fallback is the opposite of the current state, so a call without
                        // `value` toggles: a click that is on goes off.
                        edit.*field = bool_or(p, "value", !(edit.*field));
                        return one("value", edit.*field);
                      }));
  }
  out.push_back(row(std::nullopt, "options.destructive_record", "Destructive Record", kOptions, "{value?: bool}",
                    [](Engine& e, const Value& p) -> Result { return record_mode(e, p, "destructive"); }));
  out.push_back(row("Cmd+Shift+T", "options.razerazazu", "RazerAzazu", kOptions, "{value?: bool}",
                    [](Engine& e, const Value& p) -> Result { return record_mode(e, p, "razerazazu"); }));
  constexpr std::string_view kScrollMenu[] = {"Options", "Edit Window Scrolling"};
  constexpr std::string_view kSoloMenu[] = {"Options", "Solo Mode"};
  out.push_back(row(std::nullopt, "options.scrolling", "Edit Window Scrolling", kScrollMenu,
                    "{mode: none|after_playback|page|continuous|center}", scrolling));
  out.push_back(row(std::nullopt, "options.solo_mode", "Solo Mode", kSoloMenu,
                    "{mode: sip|afl|pfl, latch?: bool, xor?: bool}", solo_mode));
  out.push_back(row(std::nullopt, "options.keyboard_focus", "Keyboard Focus", {},
                    "{focus?: commands|clips|groups|none} — toggles Commands Keyboard Focus when omitted", keyboard_focus));
  out.push_back(row(std::nullopt, "options.pre_roll", "Pre-Roll Amount", {}, "{length: samples|{seconds}}",
                    [](Engine& e, const Value& p) { return roll(e, p, true); }));
  out.push_back(row(std::nullopt, "options.post_roll", "Post-Roll Amount", {}, "{length}",
                    [](Engine& e, const Value& p) { return roll(e, p, false); }));
  // The final argument makes this the only row here with undo switched on; the others leave it at
  // row()'s default.
  out.push_back(row("Cmd+2", "setup.session", "Session", kSetup,
                    "{frame_rate?: '29.97 Drop'…, bit_depth?: 16|24|32f, timecode_start?: position, name?}",
                    session_setup, true));
  out.push_back(row(std::nullopt, "setup.preferences", "Preferences...", kSetup, "{}", preferences));
  out.push_back(row(std::nullopt, "setup.reset_edit_state", "Reset Edit Settings", {}, "{}", reset_edit_state));
  return out;
}
// clang-format on

}  // namespace zadoziv::cmd::options
