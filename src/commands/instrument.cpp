// The instrument commands: the plug-in of an instrument track's instrument slot and the
// parameters of a built-in instrument.

#include "commands/instrument.hpp"

#include "dsp/info.hpp"
#include "dsp/plugins/builtins.hpp"
#include "commands/clap.hpp"
#include "commands/params.hpp"
#include "commands/rows.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace zadoziv::cmd::instrument {

using json::Value;

namespace {

constexpr std::string_view kSet = "mix.instrument";
constexpr std::string_view kParam = "mix.instrument_param";

// The keys of an object in byte order.
std::vector<std::string> sorted_keys(const Value& object) {
  // The sort fixes which key gets reported when several are wrong, whatever order the object
  // itself iterates in.
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The JSON number as a double when it is finite; none for other types.
std::optional<double> finite_number(const Value& v) {
  // Strings, booleans and null are not JSON numbers, so "0.5" in quotes gives none.
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

}  // namespace

// Reads the keys in sorted order and stops at the first bad one, so a failure hands back no
// partial list. With {"b": "x", "a": 1}, `a` is looked up first; if the plug-in has both, the
// error then names `b`.
std::expected<Values, EngineError> initial_values(std::string_view id, const Value& params,
                                                  const dsp::PluginInfo& info,
                                                  const std::function<std::string(std::string_view)>& unknown) {
  Values out;
  const Value* given = member(params, "params");
  if (!given) return out;
  if (!given->is_object()) return std::unexpected(bad(id, "`params` must be an object"));
  for (const std::string& key : sorted_keys(*given)) {
    const dsp::ParamInfo* p = info.param(key);
    if (!p) return std::unexpected(bad(id, unknown(key)));
    const auto value = finite_number((*given)[key]);
    if (!value) return std::unexpected(bad(id, fmt::format("`{}` must be a number", key)));
    out.emplace_back(key, p->clamp(static_cast<float>(*value)));
  }
  return out;
}

// Writing every default out means the insert holds a value for each described parameter, which
// set_instrument then overwrites with the given ones.
mixer::Insert fresh_insert(const dsp::PluginInfo& info) {
  mixer::Insert made = mixer::Insert::make(info.id);
  for (const dsp::ParamInfo& p : info.params) made.params.insert_or_assign(p.id, p.default_value);
  return made;
}

Result set_instrument(Engine& engine, const Value& params) {
  if (params.is_object()) {
    // A parameter put at the top level, as in {"plugin": ..., "cutoff": 0.5}, would otherwise be
    // dropped silently. The doubled braces in the message print as single ones.
    static constexpr std::array<std::string_view, 4> kFields{"track", "tracks", "plugin", "params"};
    for (const std::string& key : sorted_keys(params))
      if (std::find(kFields.begin(), kFields.end(), key) == kFields.end())
        return fail(kSet, fmt::format("unknown field `{}`: an instrument's parameters go in `params` ({{id: value}}), "
                                      "or one at a time in mix.instrument_param",
                                      key));
  }
  const auto plugin = str_param(params, "plugin");
  if (!plugin) return fail(kSet, "`plugin` required");
  // This lookup also knows hosted plug-ins, unlike the one in set_instrument_param, so a slot can
  // hold an instrument whose parameters that command refuses.
  const dsp::PluginInfo* info = clap::plugin_info(*plugin);
  if (!info) return fail(kSet, fmt::format("unknown plugin `{}`", *plugin));
  if (!info->is_instrument) return fail(kSet, fmt::format("`{}` is not an instrument", *plugin));
  auto targets = tracks_required(engine, kSet, params);
  if (!targets) return std::unexpected(targets.error());
  // Only the first target is used, which relies on tracks_required never succeeding with an empty
  // list.
  const ids::TrackId track = targets->front();
  const auto index = engine.session().track_index(track);
  if (!index || engine.session().tracks[*index]->kind != zadoziv::track::TrackKind::Instrument)
    return fail(kSet, "only instrument tracks have an instrument");
  auto values = initial_values(kSet, params, *info, [&](std::string_view key) {
    return fmt::format("`{}` has no parameter `{}`", *plugin, key);
  });
  if (!values) return std::unexpected(values.error());

  // Defaults go in first and the given values second; the reverse order would reset what the
  // caller asked for.
  mixer::Insert made = fresh_insert(*info);
  for (auto& [key, value] : *values) made.params.insert_or_assign(key, value);

  // Nothing below can answer an error, and `index` is still valid because nothing has changed the
  // track list since it was found.
  session::Session& s = engine.session_mut();
  // The whole insert is replaced, so parameter values of the previous instrument do not carry
  // over, even when the same plug-in is chosen again.
  s.tracks[*index].mut().instrument = std::move(made);
  return Value{{"plugin", info->id}, {"track", track.value}};
}

// Checks the request's own fields first, then the track, its slot and the parameter. The session
// is taken for writing before the slot checks, but the only change is the store at the end.
Result set_instrument_param(Engine& engine, const Value& params) {
  const auto param = str_param(params, "param");
  if (!param) return fail(kParam, "`param` required");
  const Value* given = member(params, "value");
  // An absent value and one that is not a finite number both end in the same error.
  const auto value = given ? finite_number(*given) : std::nullopt;
  if (!value) return fail(kParam, "`value` must be a number");
  auto targets = tracks_required(engine, kParam, params);
  if (!targets) return std::unexpected(targets.error());
  const ids::TrackId track = targets->front();

  session::Session& s = engine.session_mut();
  const auto index = s.track_index(track);
  if (!index || !s.tracks[*index]->instrument) return fail(kParam, "the track has no instrument");
  // This refers into the track's current insert, so it is read only before the mut() call below.
  const std::string& plugin = s.tracks[*index]->instrument->plugin;
  const dsp::PluginInfo* info = dsp::plugin_info(plugin);
  if (!info) return fail(kParam, fmt::format("`{}` is not a built-in instrument", plugin));
  const dsp::ParamInfo* p = info->param(*param);
  if (!p) return fail(kParam, fmt::format("`{}` has no parameter `{}`", info->id, *param));
  // The clamped value is both stored and answered, so the caller sees what took effect rather than
  // what it sent.
  const float stored = p->clamp(static_cast<float>(*value));
  s.tracks[*index].mut().instrument->params.insert_or_assign(p->id, stored);
  return Value{{"param", *param}, {"track", track.value}, {"value", static_cast<double>(stored)}};
}

std::vector<CommandSpec> specs() {
  // Handlers are bound by position, not by identifier: the table must keep the "mix.instrument"
  // row first and the "mix.instrument_param" row second.
  auto rows = rows::instrument();
  rows[0].run = set_instrument;
  rows[1].run = set_instrument_param;
  return rows;
}

}  // namespace zadoziv::cmd::instrument
