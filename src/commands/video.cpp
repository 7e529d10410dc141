/*
 * Keeps the session's video offline flag, moves the picture of a Video track to a new start and
 * lists the video sources. The online state is stored inverted, as the presence of a flag in the
 * edit state, which the online command writes and the listing reads back. Both the listing and the
 * move use video_of to tell video clips from other content. The move makes all its checks before
 * it takes the track for writing, so a refused request shifts no clip.
 */
#include "commands/video.hpp"

#include "base/numeric.hpp"
#include "commands/params.hpp"
#include "engine/engine.hpp"
#include "io/file_access.hpp"
#include "model/session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zadoziv::cmd::video {

namespace {

using Value = json::Value;

constexpr std::string_view kOffline = "video.offline";
// Upper limit for a clip's start after a move, 1,099,511,627,776.
constexpr std::int64_t kMaxStart = std::int64_t{1} << 40;

// Gives null for a clip with other content. The pointer refers into the clip, so it is valid only
// while that clip and its content stay in place.
const zadoziv::clip::VideoContent* video_of(const zadoziv::clip::Clip& c) { return std::get_if<zadoziv::clip::VideoContent>(&c.content); }

Result online(Engine& engine, const Value& params) {
  session::EditState& edit = engine.session_mut().edit;
  // The fallback is the offline flag itself, which produces the toggle: when the flag is set, `on`
  // becomes true and the flag is removed below.
  const bool on = bool_or(params, "value", edit.flag(kOffline));
  if (on) {
    // Erasing through the found iterator makes going online twice harmless.
    if (auto it = edit.flags.find(kOffline); it != edit.flags.end()) edit.flags.erase(it);
  } else {
    edit.flags.emplace(kOffline);
  }
  Value out = Value::object();
  out["value"] = on;
  return out;
}

// Whether the read check allows the path and it names a regular file, links followed.
bool file_found(const std::string& path) {
  const auto checked = file_access::check_read(path);
  if (!checked) return false;
  struct stat st {};
  // Tests the path returned by the read check, not the one passed in.
  return ::stat(checked->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// JSON has no notation for NaN or infinity, so such durations and frame rates are reported as
// null.
Value finite_or_null(double x) { return std::isfinite(x) ? Value(x) : Value(nullptr); }

// Reports each video source with its number of uses. Only active playlists are counted, so a
// source used solely in an inactive playlist shows 0 clips.
Result list(Engine& engine, const Value&) {
  const session::Session& s = engine.session();
  Value videos = Value::array();
  for (const source::VideoSource& v : s.videos) {
    std::uint64_t clips = 0;
    for (const auto& track : s.tracks)
      if (const zadoziv::track::Playlist* p = track->active())
        clips += static_cast<std::uint64_t>(std::count_if(p->clips.begin(), p->clips.end(), [&](const zadoziv::clip::Clip& c) {
          const auto* content = video_of(c);
          return content && content->source == v.id;
        }));
    Value item = Value::object();
    item["clips"] = clips;
    item["codec"] = v.codec;
    item["duration"] = finite_or_null(v.duration);
    // Looks at the file system for each source on each call, so the result reflects the moment of
    // listing.
    item["file_found"] = file_found(v.path);
    item["frame_rate"] = finite_or_null(v.frame_rate);
    item["height"] = v.height;
    item["id"] = v.id.value;
    item["name"] = v.name;
    item["path"] = v.path;
    item["width"] = v.width;
    videos.push_back(std::move(item));
  }
  Value out = Value::object();
  out["online"] = !s.edit.flag(kOffline);
  out["videos"] = std::move(videos);
  return out;
}

}  // namespace

// Shifts all clips of the playlist by one distance, measured from the earliest video clip. With
// video clips at 1000 and 5000 and `at` 400, the shift is -600 and they land on 400 and 4400.
Result offset(Engine& engine, const json::Value& params) {
  constexpr std::string_view id = "video.offset";
  auto at = position_param(engine, id, params, "at");
  if (!at) return std::unexpected(at.error());
  if (!*at) return std::unexpected(bad(id, "`at` required"));
  auto named = track_param(engine, id, params, "track");
  if (!named) return std::unexpected(named.error());
  std::optional<ids::TrackId> track_id = *named;
  // Without a named track, the first Video track in session order is used.
  if (!track_id) {
    const auto& tracks = engine.session().tracks;
    const auto first = std::find_if(tracks.begin(), tracks.end(),
                                    [](const auto& t) { return t->kind == zadoziv::track::TrackKind::Video; });
    if (first == tracks.end()) return std::unexpected(bad(id, "the session has no Video track"));
    track_id = (*first)->id;
  }

  session::Session& s = engine.session_mut();
  // The index is dereferenced unchecked, which relies on the id coming from track_param or from
  // the search above.
  auto& track = s.tracks[*s.track_index(*track_id)];
  if (track->kind != zadoziv::track::TrackKind::Video)
    return std::unexpected(bad(id, fmt::format("`{}` is not a Video track", track->name)));
  if (!track->active()) return std::unexpected(bad(id, "the track has no playlist"));

  std::optional<std::int64_t> picture;
  // Clips with other content do not define where the picture starts, though they are moved along
  // with it. The maximum stands in until the first video clip is met.
  for (const zadoziv::clip::Clip& c : track->active()->clips)
    if (video_of(c)) picture = std::min(picture.value_or(std::numeric_limits<std::int64_t>::max()), c.start);
  // Also reached when the playlist holds clips but none of them is video.
  if (!picture) return std::unexpected(bad(id, "the Video track has no clips"));

  const std::int64_t start = std::max<std::int64_t>(**at, 0);
  const std::int64_t shift = num::sat_sub(start, *picture);
  zadoziv::track::Playlist& playlist = *track.mut().active_mut();
  // The limits apply to each clip separately, so spacing can shrink: with the picture moving from
  // 1000 to 0, another clip at 200 would reach -800 and stops at 0. The answer's moved_by still
  // gives the full shift.
  for (zadoziv::clip::Clip& c : playlist.clips) c.start = std::clamp<std::int64_t>(num::sat_add(c.start, shift), 0, kMaxStart);
  // The starts were written directly into the clips, so the playlist is put back in order here.
  playlist.sort();

  Value out = Value::object();
  out["moved_by"] = shift;
  out["start"] = start;
  out["track"] = track_id->value;
  return out;
}

// clang-format off
std::vector<CommandSpec> specs() {
  // Only the offset row sets undo, as it is the one that edits clips; the listing sets neither log
  // nor undo.
  return {
      {.id = "video.online", .label = "Video Track Online", .menu = {"Options"},
       .params = "{value?: bool} (toggles when omitted) — when offline the Video window and the Video track stop "
                 "decoding pictures",
       .available = always, .run = online, .log = true},
      {.id = "video.offset", .label = "Set Video Start",
       .params = "{track?: video track (default: the first), at: position} — moves the track's video clips so the "
                 "picture starts at `at` (e.g. '01:00:00:00')",
       .available = always, .run = offset, .log = true, .undo = true},
      {.id = "video.list", .label = "Movies",
       .params = "{} — movies used by Video tracks (path, size, rate, codec, online file)",
       .available = always, .run = list},
  };
}
// clang-format on

}  // namespace zadoziv::cmd::video
