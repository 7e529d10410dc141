// Track presets: saving one track's description, strip and instrument slot as a JSON
// file, and applying a preset's strip and instrument to tracks.

#include "base/ascii.hpp"
#include "commands/params.hpp"
#include "commands/track_detail.hpp"
#include "commands/track_ops.hpp"
#include "engine/engine.hpp"
#include "files/access.hpp"
#include "model/session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>

namespace zadoziv::cmd::track_ops {

using json::Value;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFormat = "zadoziv-track-preset";

std::unexpected<EngineError> io_fail(std::string_view message) { return std::unexpected(EngineError::io(message)); }

// A message of the JSON layer without any piece of the text it was reading: the found
// value a type error quotes, a repeated key, an unknown variant name and what a syntax
// error last read are left out; the kind of fault, what was expected, the names of
// missing fields (the format's own) and the line and column stay.
std::string without_fragments(const std::string& message) {
  const std::string_view m = message;
  const auto from_last = [&](std::string_view marker) {
    const auto at = m.rfind(marker);
    return at == std::string_view::npos ? std::string() : std::string(m.substr(at));
  };
  for (const std::string_view head : {"invalid type: ", "invalid value: "}) {
    if (!m.starts_with(head)) continue;
    // "integer `5`", "string \"x\"", "unit value", "map": the kind is what precedes a quote.
    std::string_view kind = m.substr(head.size());
    kind = kind.substr(0, std::min({kind.find(" `"), kind.find(" \""), kind.find(", expected")}));
    return std::string(head) + std::string(kind) + from_last(", expected");
  }
  if (m.starts_with("unknown variant ")) return "unknown variant" + from_last(", expected");
  if (m.starts_with("duplicate field ")) return "duplicate field" + from_last(" at line ");
  if (const auto at = m.find("; last read:"); at != std::string_view::npos)
    return std::string(m.substr(0, at)) + from_last(" at line ");
  return message;
}

// The sibling a preset is written to before it replaces the file.
fs::path temporary_for(const fs::path& path) {
  std::string name = ".";
  name += path.filename().native();
  name += ".tmp";
  return path.parent_path() / name;
}

}  // namespace

std::string preset_text(const zadoziv::track::Track& t) {
  Value out = Value::object();
  out["color"] = Value::array({t.color[0], t.color[1], t.color[2]});
  out["comments"] = t.comments;
  out["elastic"] = t.elastic ? Value(*t.elastic) : Value(nullptr);
  out["format"] = kFormat;
  out["instrument"] = t.instrument ? json::to_value(*t.instrument) : Value(nullptr);
  out["kind"] = zadoziv::track::id(t.kind);
  out["mixer"] = json::to_value(t.mixer);
  out["name"] = t.name;
  out["version"] = 1;
  out["width"] = t.format.label();
  json::sort_keys(out);
  // The number forms of this dump (shortest round trip; exponents from 1e-5 down and
  // from 1e15 up, written "1e-05") are those of common JSON tools; the project writer
  // would print small values such as 0.00005 in full.
  return out.dump(2, ' ', false, Value::error_handler_t::replace);
}

Result save_preset(Engine& engine, const Value& params) {
  constexpr std::string_view id = "track.save_preset";
  const auto path = str_param(params, "path");
  if (!path || ascii::trim(*path).empty()) return fail(id, "`path` required");
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  const zadoziv::track::Track* track = targets->empty() ? nullptr : engine.session().track(targets->front());
  if (!track) return fail(id, "no track");
  const std::string text = preset_text(*track);
  // A durable replacement: an existing preset stays whole until the new one is complete.
  const fs::path file(*path);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (auto done = io::replace_file(temporary_for(file), file, {bytes, text.size()}); !done)
    return std::unexpected(done.error());
  return Value{{"path", *path}, {"track", track->id.value}};
}

Result load_preset(Engine& engine, const Value& params) {
  constexpr std::string_view id = "track.load_preset";
  const auto given = str_param(params, "path");
  if (!given) return fail(id, "`path` required");
  const std::string path(*given);
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  auto text = io::read_text(fs::path(path));
  if (!text) return std::unexpected(text.error());
  auto doc = json::Document::parse(*text);
  if (!doc) return io_fail(fmt::format("{}: {}", path, without_fragments(doc.error().to_string())));
  const json::Node root = doc->root();
  const auto format = root.find("format");
  if (!root.is_object() || !format || !format->is_string() || format->string() != kFormat)
    return io_fail(fmt::format("{}: not a Dazuvoda Ridoz track preset", path));
  mixer::Mixer strip;
  if (auto st = read(root.find("mixer").value_or(json::Node{}), strip); !st)
    return io_fail(fmt::format("{}: {}", path, without_fragments(st.error().to_string())));
  strip.sanitize();
  std::optional<mixer::Insert> instrument;
  if (const auto node = root.find("instrument"); node && !node->is_null()) {
    mixer::Insert insert;
    if (read(*node, insert)) instrument = std::move(insert);
  }

  session::Session& s = engine.session_mut();
  Value list = Value::array();
  for (ids::TrackId t : *targets) {
    list.push_back(t.value);
    zadoziv::track::Track* track = track::detail::find_mut(s, t);
    if (!track) continue;
    mixer::Mixer next = strip;
    next.vca = track->mixer.vca;
    next.input = track->mixer.input;
    next.output = track->mixer.output;
    next.record_arm = track->mixer.record_arm;
    if (next.pan.size() != track->mixer.pan.size()) next.pan = track->mixer.pan;
    track->mixer = std::move(next);
    if (track->kind == zadoziv::track::TrackKind::Instrument && instrument) track->instrument = instrument;
  }
  return Value{{"tracks", std::move(list)}};
}

}  // namespace zadoziv::cmd::track_ops
