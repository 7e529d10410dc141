// The insert commands (plug-ins in the ten insert slots and their parameters) and the
// send and bus commands.

#include "base/ascii.hpp"
#include "dsp/info.hpp"
#include "commands/clap.hpp"
#include "commands/mix.hpp"
#include "commands/mix_detail.hpp"
#include "commands/params.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace zadoziv::cmd::mix {

using json::Value;

namespace {

// A value within the parameter's range, unrounded (stepped parameters keep fractions).
// A description whose minimum lies above its maximum, or is not a number, gives its
// maximum or minimum, never a value outside both.
float clamp_to(const dsp::ParamInfo& p, float value) { return std::min(std::max(value, p.min), p.max); }

// What the slot of the track holds (an insert or a send), for writing; null when the
// slot is empty.
template <class T>
T* slot_at(session::Session& s, const TrackSlot& ts, std::vector<std::optional<T>> mixer::Mixer::*slots) {
  // The lookup first runs on the read-only track, so a missing track, a slot past the end of the
  // list or an empty slot answers null without unsharing anything.
  const zadoziv::track::Track* t = s.track(ts.track);
  if (!t || ts.slot >= (t->mixer.*slots).size() || !(t->mixer.*slots)[ts.slot]) return nullptr;
  // The pointer has to come from what track_mut returns, not from `t`, because `t` may still be
  // the shared track. It points into the slot list, so resizing that list makes it invalid.
  return &*(detail::track_mut(s, ts.track)->mixer.*slots)[ts.slot];
}
mixer::Insert* insert_at(session::Session& s, const TrackSlot& ts) { return slot_at(s, ts, &mixer::Mixer::inserts); }
mixer::SendSlot* send_at(session::Session& s, const TrackSlot& ts) { return slot_at(s, ts, &mixer::Mixer::sends); }

// Empties the slot of the first target; an empty slot stays as it is.
template <class T>
Result empty_slot(Engine& engine, const Value& params, std::string_view id,
                  std::vector<std::optional<T>> mixer::Mixer::*slots) {
  // A bad track or slot ends the call here, before the session is opened for writing.
  auto ts = track_slot(engine, params, id);
  if (!ts) return std::unexpected(ts.error());
  session::Session& s = engine.session_mut();
  // slot_at serves only as the test for a filled slot. Resetting the entry instead of erasing it
  // keeps the list length, so emptying slot 1 leaves the content of slot 2 at index 2.
  if (slot_at(s, *ts, slots)) (detail::track_mut(s, ts->track)->mixer.*slots)[ts->slot].reset();
  return Value::object();
}

// The keys of an object in byte order (the parameter map's order).
std::vector<std::string> sorted_keys(const Value& object) {
  // The order decides which name insert reports when several are unknown: for `z` and `b`, given
  // in either order, it names `b`.
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Takes its own copy of the list because it sorts in place.
std::string joined(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return fmt::format("{}", fmt::join(names, ", "));
}

// Gaps are filled before the end: with slots 0 and 2 in use it gives 1. A list of length zero
// gives none, just like a full one, so callers grow the list to its full slot count first.
std::optional<std::size_t> lowest_empty(const auto& slots) {
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (!slots[i]) return i;
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Inserts

Result insert(Engine& engine, const Value& params) {
  constexpr std::string_view id = "mix.insert";
  const auto plugin = str_param(params, "plugin");
  if (!plugin) return fail(id, "`plugin` required");
  // The lookup also supplies the id that is stored and returned, so the slot holds `info->id` and
  // not the caller's text.
  const dsp::PluginInfo* info = clap::plugin_info(*plugin);
  if (!info) return fail(id, fmt::format("unknown plugin `{}`", *plugin));
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  // Only the first target receives the plug-in, even when the parameters name several tracks.
  const ids::TrackId track = targets->front();
  const auto asked = slot_of(params, "slot");

  session::Session& s = engine.session_mut();
  zadoziv::track::Track* t = detail::track_mut(s, track);
  if (!t) return fail(id, "no track");
  // The list may be shorter than the slot count, so it is grown before an asked slot is indexed
  // and before an empty one is searched for. Taking the larger of the two sizes means a longer
  // list is never cut, which would drop its last inserts.
  t->mixer.inserts.resize(std::max(t->mixer.inserts.size(), mixer::kInsertSlots));
  // An asked slot is used even when it is filled, and its insert is then replaced. Only without
  // one does the search for an empty slot run, so the "in use" error cannot occur for an asked
  // slot.
  const auto slot = asked ? asked : lowest_empty(t->mixer.inserts);
  if (!slot) return fail(id, "all insert slots are in use");
  // The new insert is built apart from the track and moved into the slot only at the end, so an
  // unknown parameter name leaves the slot's old content in place.
  mixer::Insert made = mixer::Insert::make(info->id);
  // Defaults go in first, so each described parameter has a value even when the caller gives only
  // some of them.
  for (const dsp::ParamInfo& p : info->params) made.params.insert_or_assign(p.id, p.default_value);
  // A `params` value that is not an object is passed over, and the insert keeps its defaults.
  if (const Value* given = member(params, "params"); given && given->is_object()) {
    for (const std::string& key : sorted_keys(*given)) {
      const dsp::ParamInfo* p = info->param(key);
      if (!p) return fail(id, fmt::format("`{}` has no parameter `{}`", *plugin, key));
      const Value& v = (*given)[key];
      // Out-of-range numbers are pulled to the nearest limit: 15 in a range of 0 to 10 is stored
      // as 10. A value that is not a number means the default here, whereas insert_params refuses
      // the whole call.
      made.params.insert_or_assign(key, v.is_number() ? clamp_to(*p, static_cast<float>(v.get<double>()))
                                                      : p->default_value);
    }
  }

  t->mixer.inserts[*slot] = std::move(made);
  return Value{{"plugin", info->id}, {"slot", *slot}, {"track", track.value}};
}

Result insert_remove(Engine& engine, const Value& params) {
  return empty_slot(engine, params, "mix.insert_remove", &mixer::Mixer::inserts);
}

Result insert_bypass(Engine& engine, const Value& params) {
  constexpr std::string_view id = "mix.insert_bypass";
  auto ts = track_slot(engine, params, id);
  if (!ts) return std::unexpected(ts.error());
  const Value* v = member(params, "value");
  mixer::Insert* ins = insert_at(engine.session_mut(), *ts);
  if (!ins) return fail(id, "empty slot");
  // Only a JSON boolean sets the state. Without `value`, or with another type such as the number
  // 1, the current state is flipped.
  ins->bypass = v && v->is_boolean() ? v->get<bool>() : !ins->bypass;
  return Value{{"bypass", ins->bypass}};
}

Result insert_param(Engine& engine, const Value& params) {
  constexpr std::string_view id = "mix.insert_param";
  auto ts = track_slot(engine, params, id);
  if (!ts) return std::unexpected(ts.error());
  const auto param = str_param(params, "param");
  if (!param) return fail(id, "`param` required");
  const auto value = detail::finite_f32(params, "value");
  if (!value) return fail(id, "`value` must be a number");
  mixer::Insert* ins = insert_at(engine.session_mut(), *ts);
  if (!ins) return fail(id, "empty slot");
  // Ranges come from the plug-in's description, found through the id held in the slot. An insert
  // whose id is not known there cannot have parameters set, but it can still be bypassed or
  // removed.
  const dsp::PluginInfo* info = clap::plugin_info(ins->plugin);
  if (!info) return fail(id, "unknown plugin");
  const dsp::ParamInfo* p = info->param(*param);
  if (!p) return fail(id, fmt::format("`{}` has no parameter `{}`", info->id, *param));
  // finite_f32 may answer infinity for a number too large for single precision, such as 1e300;
  // clamping turns that into the parameter's maximum.
  const float stored = clamp_to(*p, *value);
  ins->params.insert_or_assign(std::string(*param), stored);
  return Value{{"value", stored}};
}

Result insert_params(Engine& engine, const Value& params) {
  constexpr std::string_view id = "mix.insert_params";
  auto ts = track_slot(engine, params, id);
  if (!ts) return std::unexpected(ts.error());
  const Value* given = member(params, "params");
  if (!given || !given->is_object()) return fail(id, "`params` must be an object");
  const auto preset = str_param(params, "preset");
  mixer::Insert* ins = insert_at(engine.session_mut(), *ts);
  if (!ins) return fail(id, "empty slot");
  const dsp::PluginInfo* info = clap::plugin_info(ins->plugin);
  if (!info) return fail(id, "unknown plugin");

  // The keys are walked twice, first to check and then to write, so one bad entry means that none
  // of the values is stored.
  const std::vector<std::string> keys = sorted_keys(*given);
  std::vector<std::string> unknown, non_numeric;
  for (const std::string& key : keys) {
    // A key lands in one list at most: an unknown name with a text value counts as unknown only.
    if (!info->param(key)) unknown.push_back(key);
    else if (!detail::finite_f32(*given, key)) non_numeric.push_back(key);
  }
  if (!unknown.empty()) return fail(id, fmt::format("`{}` has no parameter(s): {}", info->id, joined(unknown)));
  if (!non_numeric.empty()) return fail(id, fmt::format("parameter(s) need a numeric value: {}", joined(non_numeric)));
  // Both dereferences rely on the checks above, which have shown that each key has a description
  // and a finite number.
  for (const std::string& key : keys)
    ins->params.insert_or_assign(key, clamp_to(*info->param(key), *detail::finite_f32(*given, key)));
  // The preset name changes only after the values are accepted, and stays as it was when none is
  // given. An empty `params` object passes the checks too, so a call can set the preset alone and
  // answer 0 for `set`.
  if (preset) ins->preset = std::string(*preset);
  return Value{{"set", keys.size()}};
}

Result insert_move(Engine& engine, const Value& params) {
  constexpr std::string_view id = "mix.insert_move";
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  const auto from = slot_of(params, "from");
  if (!from) return fail(id, "`from` slot");
  const auto to = slot_of(params, "to");
  if (!to) return fail(id, "`to` slot");
  session::Session& s = engine.session_mut();
  // Moving a slot onto itself ends here, so the track is not unshared for nothing.
  if (*from == *to) return Value::object();
  if (zadoziv::track::Track* t = detail::track_mut(s, targets->front())) {
    // Either slot may lie beyond the end of a short list, so it is grown before both are indexed.
    t->mixer.inserts.resize(std::max(t->mixer.inserts.size(), mixer::kInsertSlots));
    // A move is an exchange: from 2 to 5 also brings the content of 5 to slot 2, and an empty slot
    // trades places in the same way, so no insert is lost.
    std::swap(t->mixer.inserts[*from], t->mixer.inserts[*to]);
  }
  return Value::object();
}

// ---------------------------------------------------------------------------------
// Sends and buses

Result send(Engine& engine, const Value& params) {
  constexpr std::string_view id = "mix.send";
  const auto bus_name = str_param(params, "bus");
  if (!bus_name) return fail(id, "`bus` required");
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  const auto asked = slot_of(params, "slot");
  session::Session& s = engine.session_mut();
  const auto bus = s.add_bus(*bus_name, mixer::ChannelFormat::Kind::Stereo);
  if (!bus) return fail(id, bus.error().to_string());
  zadoziv::track::Track* t = detail::track_mut(s, targets->front());
  if (!t) return fail(id, "no track");
  t->mixer.sends.resize(std::max(t->mixer.sends.size(), mixer::kSendSlots));
  // As with inserts, an asked slot may already be filled; its send is then updated rather than
  // refused.
  const auto slot = asked ? asked : lowest_empty(t->mixer.sends);
  if (!slot) return fail(id, "all send slots are in use");
  mixer::SendSlot made;
  made.level_db = -144.0f;
  // Starting from the old send keeps its settings when a filled slot is pointed at another bus. A
  // new send starts at -144 dB, the bottom of the range, until a level is given.
  if (const auto& old = t->mixer.sends[*slot]) made = *old;
  if (const auto level = detail::finite_f32(params, "level_db")) made.level_db = *level;
  // The limit applies to the level from whichever source it came, so 20 becomes 12 and an infinite
  // narrowed value also ends within the range.
  made.level_db = std::clamp(made.level_db, -144.0f, 12.0f);
  made.pre_fader = bool_or(params, "pre_fader", made.pre_fader);
  // Set after the copy of the old send, whose target would otherwise win.
  made.target = mixer::Route::bus(*bus);
  t->mixer.sends[*slot] = std::move(made);
  return Value{{"bus", bus->value}, {"slot", *slot}};
}

Result send_remove(Engine& engine, const Value& params) {
  return empty_slot(engine, params, "mix.send_remove", &mixer::Mixer::sends);
}

Result send_level(Engine& engine, const Value& params) {
  constexpr std::string_view id = "mix.send_level";
  auto ts = track_slot(engine, params, id);
  if (!ts) return std::unexpected(ts.error());
  mixer::SendSlot* send = send_at(engine.session_mut(), *ts);
  if (!send) return fail(id, "empty send slot");
  // Each field is optional and changes on its own; one that is not given keeps its value, so a
  // call with none of them just reads the send back.
  if (const auto db = number_param(params, "db")) send->level_db = std::clamp(static_cast<float>(*db), -144.0f, 12.0f);
  if (const auto p = number_param(params, "pan")) send->pan = static_cast<float>(std::clamp(*p, -1.0, 1.0));
  send->mute = bool_or(params, "mute", send->mute);
  send->pre_fader = bool_or(params, "pre_fader", send->pre_fader);
  // Sorting the keys gives the answer a fixed order, whatever order the conversion yields.
  Value form = json::to_value(*send);
  json::sort_keys(form);
  return Value{{"send", std::move(form)}};
}

Result new_bus(Engine& engine, const Value& params) {
  constexpr std::string_view id = "mix.new_bus";
  const auto name = name_param(params, "name");
  // Trimming serves only this test: a name of blanks alone is refused, while an accepted name goes
  // on with the blanks it has.
  if (!name || ascii::trim(*name).empty()) return fail(id, "`name` required");
  // Stereo stands unless from_id recognises the text, so an unknown format is not an error.
  mixer::ChannelFormat format = mixer::ChannelFormat::Kind::Stereo;
  if (const auto text = str_param(params, "format"))
    if (const auto f = mixer::ChannelFormat::from_id(*text)) format = *f;
  const auto bus = engine.session_mut().add_bus(*name, format);
  if (!bus) return fail(id, bus.error().to_string());
  return Value{{"bus", bus->value}};
}

}  // namespace zadoziv::cmd::mix
