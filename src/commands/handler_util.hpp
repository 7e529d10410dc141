#pragma once
// Utilities shared by the command handlers: options kept in the edit state's two generic
// stores, replacing a clip in place, and clip gain envelopes.
//
// Options without a session field of their own live in the edit state: a flag is a name
// present in `flags`; a text option is one entry of `flags` made of its key, "=" and the
// text; a numeric option is an entry of `values`, clamped to the bounds its command gives.
// A toggle command takes an optional boolean "value", toggles when it is absent and
// answers {"flag": name, "value": new state}.

#include "base/json.hpp"
#include "engine/edit.hpp"
#include "engine/error.hpp"
#include "model/clip.hpp"
#include "model/edit_state.hpp"
#include "model/ids.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv {
class Engine;
namespace session {
struct Session;
}
namespace track {
struct Track;
}
}  // namespace zadoziv

namespace zadoziv::cmd::handler_util {

// Sets the flag to the boolean "value" when the parameters hold one, else toggles it.
// Always takes the session for writing. Answers {"flag", "value"}.
json::Value toggle_flag(Engine& engine, const json::Value& params, std::string_view flag);
// Removes every name of the group, then sets the flag. Answers {"flag", "value": true}.
json::Value exclusive_flag(Engine& engine, std::string_view flag, std::span<const std::string_view> group);
// Sets or clears every listed flag. Answers {"flags": [names as given], "value"}.
json::Value set_flags(Engine& engine, std::span<const std::string_view> names, bool value);

// Stores the finite number under `param_key` in `values[option]`, clamped to
// [minimum, maximum]; false (and no change) when there is none.
bool store_value(session::EditState& edit, const json::Value& params, std::string_view param_key,
                 std::string_view option, double minimum, double maximum);
// The text stored for the key, or none.
std::optional<std::string> text(const session::EditState& edit, std::string_view key);
// Replaces the key's text with the trimmed value cut to 200 characters; an absent or
// blank value clears it.
void set_text(session::EditState& edit, std::string_view key, std::optional<std::string_view> value);
// The numbers whose names start with the prefix, keyed by the rest of the name (null for a
// number that is not finite).
json::Value values_with_prefix(const session::EditState& edit, std::string_view prefix);

// The playlist index that edits of the track target ("playlist.target.{id}"), when it
// names one of the track's playlists.
std::optional<std::uint64_t> target_playlist(const session::Session& session, ids::TrackId track);

// Removes the clip with the id from the track's active playlist and places `clip` on the
// track in its stead (edit::place_clip: whatever lies under it is cleared first).
::zadoziv::edit::EditResult<void> replace_clip(session::Session& session, ids::TrackId track, ids::ClipId id, zadoziv::clip::Clip clip);

// Renders the clip's audio time-stretched, pitch kept, to exactly `target` samples as a
// new source "{clip name}-TCE" of the session and answers its id; none when the clip is
// not audio or its source's audio is not loaded. The clip's material is its unstretched
// length max(round(length / stretch), 1) from its source offset on, read a block at a
// time; the result is kept as it is made (io::SourceSink: in the audio cache once long),
// so neither lies whole in memory. Each block counts its output frames as work done
// (work::advance). Fails (bad parameters of `command_id`, the session unchanged) when the
// target lies outside 1 sample .. one hour (at most 2^28 samples) or the stretch ratio
// outside 0.1..10; fails "cancelled" when the work is asked to stop (work::stopped), and
// with the cache's text when the result cannot be kept.
std::expected<std::optional<ids::SourceId>, EngineError> render_stretched(session::Session& session,
                                                                          std::string_view command_id,
                                                                          const zadoziv::clip::Clip& clip, std::int64_t target);

// Elastic stretching of clips ("clip.elastic_properties"): the ratio asked ("ratio",
// default 1, clamped to 0.05 .. 20); whether a track renders its clips' stretches
// (elastic audio on in any mode but "varispeed"); and the material a clip played before
// its first rendered stretch, kept in the values "elastic.{id}.src", ".off" and ".len"
// (none unless all three are there and the source is one of the session's).
struct ElasticRecord {
  ids::SourceId source;
  std::int64_t offset = 0;
  std::int64_t length = 1;
};
double elastic_ratio(const json::Value& params);
bool elastic_renders(const zadoziv::track::Track& track);
std::optional<ElasticRecord> elastic_record(const session::Session& session, ids::ClipId id);

// The work of a command that renders audio of the session's clips or tracks into new
// audio: the units it counts, the frames its render loops count as done (work::advance)
// and the peaks of what it makes (work::kPeaksPerUnit samples a unit), and the samples
// over all channels it makes. None for a command that renders nothing of its targets'
// length, or that must stay on the window's thread (a commit through a plug-in hosted
// from outside).
// The saves ("session.save", "session.save_as", "session.save_copy") count the audio
// they write into "Audio Files", a unit a sample.
// Commands of kLongWork samples or more run beside the window (EditJob).
struct RenderWork {
  std::uint64_t frames = 0;
  std::uint64_t samples = 0;
  std::string_view verb;            // "Processing", "Rendering", "Consolidating", "Generating on", "Committing", "Saving"
  std::string_view noun;            // what the names are: "clips", "tracks"
  std::vector<std::string> names;   // of the target clips or tracks
};
inline constexpr std::uint64_t kLongWork = std::uint64_t{1} << 23;
std::optional<RenderWork> render_work(const Engine& engine, std::string_view id, const json::Value& params);

// Writes the clip's gain envelope from (position, dB) points: points outside the clip or
// not finite are dropped, the first of equal positions kept, gains clamped to -144..+36;
// a flat result becomes the clip's fixed gain with no envelope.
void set_clip_env(zadoziv::clip::Clip& clip, std::span<const zadoziv::clip::GainPoint> points);
// The clip's gain in dB at a position from its start: fixed gain plus the envelope, flat
// outside its points and linear between them.
float clip_db(const zadoziv::clip::Clip& clip, std::int64_t position);

// The session keeps some settings of clips and tracks in the edit state's option stores
// under their ids. A copy with a new id takes them over through these: for a clip the
// values "clip_fx.{id}.*", "elastic.{id}.*", "clip.bpm.{id}", "clip.len0.{id}" and the
// flag "clip_fx.bypass.{id}"; for a track the values "rtp.{id}.*", "midi.offset.{id}" and
// the flag "object.{id}". Settings the new id already has are replaced.
void copy_clip_settings(session::EditState& edit, ids::ClipId from, ids::ClipId to);
void copy_track_settings(session::EditState& edit, ids::TrackId from, ids::TrackId to);

}  // namespace zadoziv::cmd::handler_util
