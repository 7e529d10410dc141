// The mixer command table, the shared slot and group-link helpers, the strip switches and
// the level controls (fader, pan, trim).

#include "commands/mix.hpp"

#include "base/ascii.hpp"
#include "base/numeric.hpp"
#include "commands/mix_detail.hpp"
#include "commands/params.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace zadoziv::cmd::mix {

using json::Value;

// ---------------------------------------------------------------------------------
// Shared helpers

zadoziv::track::Track* detail::track_mut(session::Session& s, ids::TrackId id) {
  // The index is looked up first, so an unknown id answers null and unshares nothing. mut() gives
  // the session its own copy of the track, so a pointer got earlier from s.track() may be out of
  // date afterwards; read it again, as clear_lane does in mix_auto.cpp.
  const auto i = s.track_index(id);
  return i ? &s.tracks[*i].mut() : nullptr;
}

std::optional<std::size_t> detail::slot_text(std::string_view raw) {
  const std::string text = ascii::lower(ascii::trim(raw));
  // A lone letter is settled here: "c" gives 2, "j" gives 9, and "k" is refused rather than passed
  // on as a number. A lone digit such as "7" falls through to the number branch. Upper case needs
  // no test, as the text is already lowered.
  if (text.size() == 1 && text[0] >= 'a' && text[0] <= 'z') {
    if (text[0] <= 'j') return static_cast<std::size_t>(text[0] - 'a');
    return std::nullopt;
  }
  std::string_view digits = text;
  // std::from_chars takes no leading plus sign, so one is dropped by hand. A second one stays and
  // makes the parse fail, so "+3" gives 3 and "++3" gives none; for an unsigned target a minus
  // sign fails too.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The end test refuses trailing text: "3x" parses 3 but stops before the x. A number too large
  // for size_t comes back as an error in ec, "10" falls to the range test, and "007" is a plain 7.
  if (ec != std::errc() || end != digits.data() + digits.size() || n >= 10) return std::nullopt;
  return n;
}

std::optional<std::size_t> slot_of(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  if (!v) return std::nullopt;
  // nlohmann's is_number_integer is true for unsigned values as well, so the unsigned case comes
  // first and compares without a conversion to a signed type. The signed branch below serves
  // numbers stored as signed, which may be negative. A float such as 3.0 matches neither and gives
  // none.
  if (v->is_number_unsigned()) {
    const auto n = v->get<std::uint64_t>();
    return n < 10 ? std::optional<std::size_t>(n) : std::nullopt;
  }
  if (v->is_number_integer()) {
    const auto n = v->get<std::int64_t>();
    return n >= 0 && n < 10 ? std::optional<std::size_t>(n) : std::nullopt;
  }
  if (v->is_string()) return detail::slot_text(v->get_ref<const std::string&>());
  return std::nullopt;
}

std::expected<TrackSlot, EngineError> track_slot(const Engine& engine, const Value& params, std::string_view id) {
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  const auto slot = slot_of(params, "slot");
  if (!slot) return std::unexpected(bad(id, "`slot` must be 0..9 or a..j"));
  return TrackSlot{targets->front(), *slot};
}

std::vector<ids::TrackId> linked(const session::Session& s, ids::TrackId track, std::string_view attribute) {
  // The track goes in first, so it is in the result even when no group matches, and callers can
  // treat it like its linked members. Membership is tested against this track, not the growing
  // set, so links do not chain: with groups {A, B} and {B, C}, linking from A gives A and B, but
  // not C.
  std::vector<ids::TrackId> set{track};
  for (const markers::Group& g : s.groups) {
    if (!g.active || !g.mix) continue;
    if (std::find(g.members.begin(), g.members.end(), track) == g.members.end()) continue;
    if (std::find(g.attributes.begin(), g.attributes.end(), attribute) == g.attributes.end()) continue;
    for (ids::TrackId m : g.members)
      if (std::find(set.begin(), set.end(), m) == set.end()) set.push_back(m);
  }
  return set;
}

namespace {

// The new value of a switch: the boolean "value", else false when every target has the
// switch on and true as soon as one has it off.
bool decide(const session::Session& s, const std::vector<ids::TrackId>& targets, const Value& params, Getter get) {
  // A "value" that is no boolean, such as 1, is passed over and the switch rule decides. With some
  // targets on and some off the answer is true, which brings them into line; once they are all on,
  // the next call answers false. A target whose track is not found counts as off.
  if (const Value* v = member(params, "value"); v && v->is_boolean()) return v->get<bool>();
  return !std::all_of(targets.begin(), targets.end(), [&](ids::TrackId t) {
    const zadoziv::track::Track* track = s.track(t);
    return track && get(*track);
  });
}

}  // namespace

Result toggle(Engine& engine, const Value& params, std::string_view id, Setter set, Getter get) {
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  session::Session& s = engine.session_mut();
  // The value is fixed once, before the loop. Deciding per target would go wrong with linked
  // tracks: setting the first could already switch the second, which would then be turned back.
  const bool value = decide(s, *targets, params, get);
  for (ids::TrackId t : *targets) set(s, t, value);
  return Value{{"value", value}};
}

float current_value(const zadoziv::track::Track& t, const automation::AutoParam& param) {
  using automation::ParamKind;
  const mixer::Mixer& m = t.mixer;
  const std::size_t slot = param.slot();
  // Null both for a slot past the end of the strip's sends and for an empty one, so the send cases
  // below need just one test. They then answer -144 dB, pan 0 and not muted.
  const mixer::SendSlot* send = slot < m.sends.size() && m.sends[slot] ? &*m.sends[slot] : nullptr;
  switch (param.kind()) {
    case ParamKind::Volume: return m.volume_db;
    case ParamKind::Pan: return slot < m.pan.size() ? m.pan[slot] : 0.0f;
    case ParamKind::Mute: return m.mute ? 1.0f : 0.0f;
    case ParamKind::SendLevel: return send ? send->level_db : -144.0f;
    case ParamKind::SendPan: return send ? send->pan : 0.0f;
    case ParamKind::SendMute: return send && send->mute ? 1.0f : 0.0f;
    case ParamKind::Plugin:
      if (slot < m.inserts.size() && m.inserts[slot])
        if (auto it = m.inserts[slot]->params.find(param.param()); it != m.inserts[slot]->params.end())
          return it->second;
      return 0.0f;
  }
  return 0.0f;
}

std::expected<automation::AutoParam, EngineError> lane_param(const Value& params, std::string_view id) {
  const auto text = str_param(params, "param");
  if (!text) return automation::AutoParam::volume();
  if (auto p = automation::AutoParam::parse(*text)) return *p;
  return std::unexpected(bad(id, fmt::format("unknown automation param `{}`", *text)));
}

// A missing number, NaN and infinity all come back as none, so a caller needs one test: pan and
// trim put in a default with value_or, while set_point and write_range fail the command.
std::optional<float> detail::finite_f32(const Value& params, std::string_view key) {
  const auto x = number_param(params, key);
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return static_cast<float>(*x);
}

// ---------------------------------------------------------------------------------
// Switches

namespace {

// The one field of the one track: no group link, no kind test.
template <bool mixer::Mixer::*Field>
void plain_set(session::Session& s, ids::TrackId id, bool value) {
  // The field is a template argument, so each instance is a plain function that fits Setter and
  // one body serves several switches. An id without a track changes nothing.
  if (zadoziv::track::Track* t = detail::track_mut(s, id)) t->mixer.*Field = value;
}
template <bool mixer::Mixer::*Field>
bool plain_get(const zadoziv::track::Track& t) {
  return t.mixer.*Field;
}
// Record enable applies to tracks that record: audio, MIDI, instrument and video.
bool can_record(zadoziv::track::TrackKind k) {
  using zadoziv::track::TrackKind;
  return k == TrackKind::Audio || k == TrackKind::Midi || k == TrackKind::Instrument || k == TrackKind::Video;
}

// Every track of the group-linked set for the attribute.
template <bool mixer::Mixer::*Field>
void linked_set(session::Session& s, ids::TrackId id, std::string_view attribute, bool value, bool armable_only) {
  // The set includes the track itself, so the kind test can skip the named track and still arm a
  // group member that records.
  for (ids::TrackId member : linked(s, id, attribute)) {
    const zadoziv::track::Track* t = s.track(member);
    if (!t || (armable_only && !can_record(t->kind))) continue;
    // Compared through the const pointer first, so a track that already has the value is not
    // unshared. track_mut cannot be null here, as s.track has just found the same id.
    if (t->mixer.*Field != value) detail::track_mut(s, member)->mixer.*Field = value;
  }
}

void set_mute(session::Session& s, ids::TrackId id, bool value) {
  linked_set<&mixer::Mixer::mute>(s, id, "mute", value, false);
}
// The group attribute is "record" although the field is record_arm; linked compares the text
// exactly, so the two spellings must not be mixed up.
void set_arm(session::Session& s, ids::TrackId id, bool value) {
  linked_set<&mixer::Mixer::record_arm>(s, id, "record", value, true);
}

template <Setter Set, Getter Get, const char* Id>
Result switch_handler(Engine& engine, const Value& params) {
  return toggle(engine, params, Id, Set, Get);
}

// A string literal cannot be a template argument, so the ids are named arrays with static storage.
// Each must equal the id in its table row, because toggle hands it on to tracks_required.
constexpr char kMute[] = "mix.mute";
constexpr char kSoloSafe[] = "mix.solo_safe";
constexpr char kRecordArm[] = "mix.record_arm";
constexpr char kInputMonitor[] = "mix.input_monitor";
constexpr char kPhaseInvert[] = "mix.phase_invert";

template <bool mixer::Mixer::*Field>
Result clear_all(Engine& engine, const Value&) {
  // Goes over the whole session, ignoring selection and groups. The test reads through the shared
  // track, so mut() is called just for tracks with the switch on.
  session::Session& s = engine.session_mut();
  for (auto& t : s.tracks)
    if (t->mixer.*Field) t.mut().mixer.*Field = false;
  return Value::object();
}

}  // namespace

Result solo(Engine& engine, const Value& params) {
  constexpr std::string_view id = "mix.solo";
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  // An explicit "exclusive" overrides the session's solo mode, which counts as exclusive when its
  // text contains "xor".
  const bool exclusive = bool_or(params, "exclusive", engine.session().edit.solo_mode.find("xor") != std::string::npos);
  session::Session& s = engine.session_mut();
  // Decided before the other solos are cleared. After the clearing the targets would read as off,
  // so the value would come out true each time and a second press could not switch a solo off.
  // With value false the clearing is skipped and other solos stay.
  const bool value = decide(s, *targets, params, [](const zadoziv::track::Track& t) { return t.mixer.solo; });
  if (exclusive && value)
    for (auto& t : s.tracks)
      if (t->mixer.solo) t.mut().mixer.solo = false;
  for (ids::TrackId t : *targets) linked_set<&mixer::Mixer::solo>(s, t, "solo", value, false);
  return Value{{"value", value}};
}

// ---------------------------------------------------------------------------------
// Levels

Result volume(Engine& engine, const Value& params) {
  constexpr std::string_view id = "mix.volume";
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  const auto db = number_param(params, "db");
  const auto delta = number_param(params, "delta_db");
  // With both given, `db` wins and the delta is ignored.
  if (!db && !delta) return fail(id, "`db` or `delta_db` required");
  const float db32 = db ? static_cast<float>(*db) : 0.0f;
  const float delta32 = delta ? static_cast<float>(*delta) : 0.0f;
  session::Session& s = engine.session_mut();
  for (ids::TrackId target : *targets) {
    const zadoziv::track::Track* t = s.track(target);
    if (!t) continue;
    const float current = t->mixer.volume_db;
    const float candidate = db ? db32 : current + delta32;
    // A candidate that is NaN or infinite keeps the fader where it is. The test has to guard the
    // clamp, since std::clamp would not remove a NaN.
    const float next = std::isfinite(candidate) ? std::clamp(candidate, -144.0f, 12.0f) : current;
    // Group members move by what the fader really moved, after the clamp, not by what was asked.
    // With the fader at 10 dB and a delta of 6, the candidate 16 becomes 12, so the change is 2
    // and a member at -5 goes to -3. Each member is clamped by itself, so one at 11 stops at 12
    // and its distance to the target shrinks.
    const float change = next - current;
    for (ids::TrackId member : linked(s, target, "volume")) {
      const zadoziv::track::Track* m = s.track(member);
      if (!m) continue;
      const float level = member == target ? next : std::clamp(m->mixer.volume_db + change, -144.0f, 12.0f);
      // Writing just on a difference keeps unmoved tracks shared. The outer t is not used from
      // here on, since this may give the session a new copy of its track.
      if (m->mixer.volume_db != level) detail::track_mut(s, member)->mixer.volume_db = level;
    }
  }
  return Value{{"tracks", targets->size()}};
}

Result pan(Engine& engine, const Value& params) {
  auto targets = tracks_required(engine, "mix.pan", params);
  if (!targets) return std::unexpected(targets.error());
  const float value = std::clamp(detail::finite_f32(params, "pan").value_or(0.0f), -1.0f, 1.0f);
  // Element 1 for an index above 0: an integer from 1, a fraction from 0.5 (rounded half
  // away from zero).
  const std::size_t element = number_param(params, "index").value_or(0.0) >= 0.5 ? 1 : 0;
  session::Session& s = engine.session_mut();
  for (ids::TrackId target : *targets) {
    const zadoziv::track::Track* t = s.track(target);
    // A strip with a single pan element is passed over for element 1, without an error, and stays
    // shared. Groups are not consulted, unlike for the fader.
    if (t && element < t->mixer.pan.size()) detail::track_mut(s, target)->mixer.pan[element] = value;
  }
  return Value{{"pan", value}};
}

Result trim(Engine& engine, const Value& params) {
  auto targets = tracks_required(engine, "mix.trim", params);
  if (!targets) return std::unexpected(targets.error());
  const float db = std::clamp(detail::finite_f32(params, "db").value_or(0.0f), -144.0f, 24.0f);
  session::Session& s = engine.session_mut();
  for (ids::TrackId target : *targets)
    if (zadoziv::track::Track* t = detail::track_mut(s, target)) t->mixer.trim_db = db;
  return Value{{"db", db}};
}

// ---------------------------------------------------------------------------------
// The table

// clang-format off
std::vector<CommandSpec> specs() {
  // The views point at string literals, which live for the whole program, so the copies in the
  // rows stay valid after this local vector is gone.
  const std::vector<std::string_view> automation_menu{"Edit", "Automation"};
  // Designated initializers must follow the order in which CommandSpec declares its fields, which
  // is why shortcut, where a row has one, stands before id, and menu comes before params. A field
  // left out takes its default. The plain switch rows also carry their id in the constants above,
  // so a renamed id has to change in both places.
  return {
      {.id = "mix.volume", .label = "Set Volume",
       .params = "{tracks?, db: -144..12 | delta_db}",
       .available = has_selection, .run = volume, .log = true, .undo = true},
      {.id = "mix.pan", .label = "Set Pan",
       .params = "{tracks?, pan: -1..1, index?: 0|1}",
       .available = has_selection, .run = pan, .log = true, .undo = true},
      {.shortcut = "Shift+M", .id = "mix.mute", .label = "Mute",
       .params = "{tracks?, value?: bool}",
       .available = has_selection, .run = switch_handler<set_mute, plain_get<&mixer::Mixer::mute>, kMute>,
       .log = true, .undo = true},
      {.shortcut = "Shift+S", .id = "mix.solo", .label = "Solo",
       .params = "{tracks?, value?: bool, exclusive?: bool}",
       .available = has_selection, .run = solo, .log = true, .undo = true},
      {.id = "mix.solo_safe", .label = "Solo Safe",
       .params = "{tracks?, value?: bool}",
       .available = has_selection,
       .run = switch_handler<plain_set<&mixer::Mixer::solo_safe>, plain_get<&mixer::Mixer::solo_safe>, kSoloSafe>,
       .log = true, .undo = true},
      {.id = "mix.clear_solos", .label = "Clear All Solos",
       .params = "{}",
       .available = always, .run = clear_all<&mixer::Mixer::solo>, .log = true, .undo = true},
      {.id = "mix.clear_mutes", .label = "Clear All Mutes",
       .params = "{}",
       .available = always, .run = clear_all<&mixer::Mixer::mute>, .log = true, .undo = true},
      {.shortcut = "Shift+R", .id = "mix.record_arm", .label = "Record Enable",
       .params = "{tracks?, value?: bool}",
       .available = has_selection, .run = switch_handler<set_arm, plain_get<&mixer::Mixer::record_arm>, kRecordArm>,
       .log = true, .undo = true},
      {.shortcut = "Shift+I", .id = "mix.input_monitor", .label = "Input Monitoring",
       .params = "{tracks?, value?: bool}",
       .available = has_selection,
       .run = switch_handler<plain_set<&mixer::Mixer::input_monitor>, plain_get<&mixer::Mixer::input_monitor>,
                             kInputMonitor>,
       .log = true, .undo = true},
      {.id = "mix.phase_invert", .label = "Phase Invert",
       .params = "{tracks?, value?: bool}",
       .available = has_selection,
       .run = switch_handler<plain_set<&mixer::Mixer::phase_invert>, plain_get<&mixer::Mixer::phase_invert>,
                             kPhaseInvert>,
       .log = true, .undo = true},
      {.id = "mix.trim", .label = "Input Trim",
       .params = "{tracks?, db}",
       .available = has_selection, .run = trim, .log = true, .undo = true},
      {.id = "mix.automation_mode", .label = "Automation Mode",
       .params = "{tracks?, mode: off|read|touch|latch|touch/latch|write|trim}",
       .available = has_selection, .run = automation_mode, .log = true, .undo = true},
      {.id = "mix.insert", .label = "Insert Plugin",
       .params = "{track?, slot?: 0..9 | a..j, plugin: id, params?: {id: value}}",
       .available = has_selection, .run = insert, .log = true, .undo = true},
      {.id = "mix.insert_remove", .label = "Remove Insert",
       .params = "{track?, slot}",
       .available = has_selection, .run = insert_remove, .log = true, .undo = true},
      {.id = "mix.insert_bypass", .label = "Bypass Insert",
       .params = "{track?, slot, value?: bool}",
       .available = has_selection, .run = insert_bypass, .log = true, .undo = true},
      {.id = "mix.insert_param", .label = "Set Plugin Parameter",
       .params = "{track?, slot, param, value}",
       .available = has_selection, .run = insert_param, .log = true, .undo = true},
      {.id = "mix.insert_params", .label = "Set Plugin Parameters",
       .params = "{track?, slot, params: {id: value}, preset?: name} (unknown ids and non-numeric values are errors)",
       .available = has_selection, .run = insert_params, .log = true, .undo = true},
      {.id = "mix.insert_move", .label = "Move Insert",
       .params = "{track?, from, to}",
       .available = has_selection, .run = insert_move, .log = true, .undo = true},
      {.id = "mix.send", .label = "Assign Send",
       .params = "{track?, slot?: 0..9|a..j, bus: name, level_db?: 0 (kept when re-targeting), pre_fader?: false}",
       .available = has_selection, .run = send, .log = true, .undo = true},
      {.id = "mix.send_remove", .label = "Remove Send",
       .params = "{track?, slot}",
       .available = has_selection, .run = send_remove, .log = true, .undo = true},
      {.id = "mix.send_level", .label = "Send Level",
       .params = "{track?, slot, db?, pan?, mute?, pre_fader?}",
       .available = has_selection, .run = send_level, .log = true, .undo = true},
      {.id = "mix.new_bus", .label = "New Bus",
       .params = "{name, format?: stereo}",
       .available = always, .run = new_bus, .log = true, .undo = true},
      {.id = "automation.set_point", .label = "Add Automation Breakpoint",
       .params = "{track?, param: volume|pan|mute|send_a_level|plugin:a:<id>, at, value, from?}",
       .available = has_selection, .run = set_point, .log = true, .undo = true},
      {.id = "automation.write_range", .label = "Write Automation",
       .params = "{track?, param, start?, end?, value}",
       .available = has_selection, .run = write_range, .log = true, .undo = true},
      {.id = "automation.clear", .label = "Clear Automation",
       .params = "{track?, param?, start?, end?}",
       .available = has_selection, .run = clear_lane, .log = true, .undo = true},
      {.shortcut = "Cmd+Alt+T", .id = "automation.thin", .label = "Thin", .menu = automation_menu,
       .params = "{tracks?, tolerance?: 0.1}",
       .available = has_selection, .run = thin, .log = true, .undo = true},
      {.id = "automation.thin_all", .label = "Thin All", .menu = automation_menu,
       .params = "{tolerance?: 0.1}",
       .available = has_tracks, .run = thin_all, .log = true, .undo = true},
      {.shortcut = "Cmd+/", .id = "automation.write_to_current", .label = "Write to Current", .menu = automation_menu,
       .params = "{tracks?}",
       .available = has_range, .run = write_to_current, .log = true, .undo = true},
      {.shortcut = "Cmd+Alt+/", .id = "automation.write_to_all", .label = "Write to All Enabled",
       .menu = automation_menu,
       .params = "{tracks?}",
       .available = has_range, .run = write_to_all, .log = true, .undo = true},
      {.id = "automation.volume_to_clip_gain", .label = "Convert Volume Automation to Clip Gain",
       .menu = automation_menu,
       .params = "{tracks?}",
       .available = has_range, .run = vol_to_clip_gain, .log = true, .undo = true},
      {.id = "automation.clip_gain_to_volume", .label = "Convert Clip Gain to Volume Automation",
       .menu = automation_menu,
       .params = "{tracks?}",
       .available = has_range, .run = clip_gain_to_vol, .log = true, .undo = true},
      {.shortcut = "Cmd+Alt+H", .id = "automation.copy_to_send", .label = "Copy to Send...", .menu = automation_menu,
       .params = "{tracks?, send: slot}",
       .available = has_selection, .run = copy_to_send, .log = true, .undo = true},
  };
}
// clang-format on

}  // namespace zadoziv::cmd::mix
