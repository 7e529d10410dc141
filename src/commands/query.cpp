/*
 * Answers questions about the session, the command table, the undo history and the built-in
 * plug-ins as JSON. Each handler reads what it needs through the shared parameter helpers, looks
 * it up and builds the answer or hands that to the inspect and catalog code. specs ties the
 * handlers to their rows, and the command listing in turn walks the engine's whole table.
 */
#include "commands/query.hpp"

#include "base/ascii.hpp"
#include "dsp/plugins/builtins.hpp"
#include "commands/catalog.hpp"
#include "commands/params.hpp"
#include "engine/engine.hpp"
#include "files/inspect.hpp"

#include <nlohmann/json.hpp>

namespace zadoziv::cmd::query {

namespace {

using Value = json::Value;

Result session_inspect(Engine& engine, const Value& params) {
  // contains must come before the indexing, since operator[] on a const object requires the key to
  // exist. Any other "detail" counts as not full and raises no error.
  const bool full = params.is_object() && params.contains("detail") && params["detail"] == "full";
  return inspect::session(engine, full);
}

Result track_inspect(Engine& engine, const Value& params) {
  constexpr std::string_view id = "track.inspect";
  auto track = track_param(engine, id, params, "track");
  if (!track) return std::unexpected(track.error());
  if (!*track) return std::unexpected(bad(id, "`track` required"));
  // track_param returns an id and not the track, so it is looked up again here.
  const zadoziv::track::Track* t = engine.session().track(**track);
  if (!t) return std::unexpected(bad(id, "no such track"));
  return inspect::track_json(engine, *t, true);
}

// clip_id checks only the form of the id; a well-formed id without a clip is caught by the lookup.
Result clip_inspect(Engine& engine, const Value& params) {
  constexpr std::string_view id = "clip.inspect";
  auto clip = clip_id(params, id);
  if (!clip) return std::unexpected(clip.error());
  auto found = inspect::clip(engine, *clip);
  if (!found) return std::unexpected(bad(id, "no such clip"));
  return std::move(*found);
}

// Lists the rows whose id or label contains the filter. A filter that is not a string is ignored,
// and every row is listed.
Result commands(Engine& engine, const Value& params) {
  std::optional<std::string> filter;
  if (params.is_object())
    if (auto it = params.find("filter"); it != params.end() && it->is_string())
      filter = ascii::lower(it->get_ref<const std::string&>());
  Value out = Value::array();
  for (const CommandSpec& row : engine.table()) {
    // The filter is already lower case and the id is compared as it stands, so only the label is
    // lowered: "INSPECT" finds "session.inspect".
    if (filter && row.id.find(*filter) == std::string_view::npos &&
        ascii::lower(row.label).find(*filter) == std::string::npos)
      continue;
    out.push_back(row.info(engine).to_json());
  }
  return out;
}

// Gives the labels of the undo steps in the order the engine holds them, but for redo only whether
// there is a step.
Result history(Engine& engine, const Value&) {
  Value undo = Value::array();
  for (const HistoryEntry& entry : engine.undo_history()) undo.push_back(entry.label);
  Value out = Value::object();
  out["can_redo"] = !engine.redo_history().empty();
  out["undo"] = std::move(undo);
  return out;
}

// Describes the built-in plug-ins only, so it needs neither the engine nor parameters.
Result plugins(Engine&, const Value&) {
  Value out = Value::array();
  for (const dsp::plugins::BuiltIn& builtin : dsp::plugins::builtins()) {
    const dsp::PluginInfo& info = *builtin.info;
    Value params = Value::array();
    for (const dsp::ParamInfo& p : info.params) params.push_back(dsp::to_json(p));
    Value entry = Value::object();
    entry["category"] = dsp::to_text(info.category);
    entry["id"] = info.id;
    entry["instrument"] = info.is_instrument;
    entry["name"] = info.name;
    entry["params"] = std::move(params);
    out.push_back(std::move(entry));
  }
  return out;
}

Result parity(Engine& engine, const Value&) { return catalog::parity_with({}, engine.table()); }

// "at" may take any form position_param reads, so this also converts between formats, such as
// "timecode:01:00:00:00" to samples.
Result format_time(Engine& engine, const Value& params) {
  auto at = position_param(engine, "session.format_time", params, "at");
  if (!at) return std::unexpected(at.error());
  const session::Session& s = engine.session();
  format::TimeFormat f = s.edit.main_counter;
  if (auto text = str_param(params, "format"))
    if (auto known = format::from_id(*text)) f = *known;
  Value out = Value::object();
  // Without "at", position 0 is formatted.
  out["text"] = s.format_position(at->value_or(0), f);
  return out;
}

}  // namespace

// Designated initializers must follow the order of the fields in CommandSpec; fields left out keep
// their defaults. Only "track.inspect" depends on the session having tracks; "clip.inspect" is
// available even without clips and then fails in its handler.
std::vector<CommandSpec> specs() {
  return {
      {.id = "session.inspect",
       .label = "Inspect Session",
       .params = "{detail?: summary|full}",
       .available = always,
       .run = session_inspect},
      {.id = "track.inspect",
       .label = "Inspect Track",
       .params = "{track}",
       .available = has_tracks,
       .run = track_inspect},
      {.id = "clip.inspect", .label = "Inspect Clip", .params = "{clip}", .available = always, .run = clip_inspect},
      {.id = "engine.commands", .label = "List Commands", .params = "{filter?}", .available = always, .run = commands},
      {.id = "engine.history",
       .label = "Undo History",
       .menu = {"Window"},
       .params = "{}",
       .available = always,
       .run = history},
      {.id = "engine.plugins", .label = "List Plugins", .params = "{}", .available = always, .run = plugins},
      {.id = "engine.parity", .label = "Parity Report", .params = "{}", .available = always, .run = parity},
      {.id = "session.format_time",
       .label = "Format Time",
       .params = "{at: samples, format?: bars_beats|min_secs|timecode|feet_frames|samples}",
       .available = always,
       .run = format_time},
  };
}

}  // namespace zadoziv::cmd::query
