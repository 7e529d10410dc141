#pragma once
// The handlers of the file command rows, shared between the files that define them and
// the row list in file.cpp; not used elsewhere.

#include "engine/command.hpp"

#include "model/ids.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::cmd::file::detail {

// An error as a handler's failed result.
inline std::unexpected<EngineError> pass(EngineError e) { return std::unexpected(std::move(e)); }

// The text under `key` as a required parameter: "`{key}` required" for the command.
std::expected<std::string, EngineError> required_text(const json::Value& params, std::string_view key,
                                                      std::string_view id);

// The required text "path" and the position under "at" (none when absent), read in
// that order.
struct PathAt {
  std::string path;
  std::optional<std::int64_t> at;
};
std::expected<PathAt, EngineError> path_and_at(const Engine& engine, const json::Value& params, std::string_view id);

// The tracks of "tracks" or "track" when the parameters hold either key; none (no
// filter) when they hold neither.
std::expected<std::optional<std::vector<ids::TrackId>>, EngineError> track_filter(const Engine& engine,
                                                                                  const json::Value& params,
                                                                                  std::string_view id);

// io::write_file of a text.
std::expected<void, EngineError> write_text(const std::filesystem::path& path, std::string_view text);

// {key: [the ids' numbers]}.
template <class Id>
json::Value id_list(std::string_view key, const std::vector<Id>& ids) {
  json::Value list = json::Value::array();
  for (const Id& id : ids) list.push_back(id.value);
  json::Value out = json::Value::object();
  out[std::string(key)] = std::move(list);
  return out;
}

// The three output depths a "bit_depth" parameter chooses between.
enum class DepthChoice : std::uint8_t { Int16, Int24, Float32 };
// "bit_depth" when present, whatever its JSON type: its compact JSON text with double
// quotes stripped from both ends, "16" -> Int16, "32" or "32f" -> Float32, anything else
// Int24; none when absent.
std::optional<DepthChoice> depth_param(const json::Value& params);

// Bounces and exports (file_export.cpp).
Result bounce_stems(Engine& engine, const json::Value& params);
Result export_midi(Engine& engine, const json::Value& params);
Result export_clips(Engine& engine, const json::Value& params);
Result export_selected_tracks(Engine& engine, const json::Value& params);

// Notation, clip groups and reports (file_score.cpp).
Result export_score(Engine& engine, const json::Value& params);
Result send_score(Engine& engine, const json::Value& params);
Result print_score(Engine& engine, const json::Value& params);
Result score_setup(Engine& engine, const json::Value& params);
Result export_clip_groups(Engine& engine, const json::Value& params);
Result import_clip_groups(Engine& engine, const json::Value& params);
Result export_session_text(Engine& engine, const json::Value& params);
Result get_info(Engine& engine, const json::Value& params);

}  // namespace zadoziv::cmd::file::detail
