/*
 * Walks the clips of a session and collects, as JSON, the reasons why their audio may not play as
 * placed. report first indexes the source list by id, then visits the playlists of each track,
 * bundles every audio clip with its surroundings in a Place and passes it to check_clip. That
 * appends one object per problem, built by clip_issue with wording from kCodes. The totals are
 * written last, once the issue list is complete.
 */
#include "engine/health.hpp"

#include "base/enum_table.hpp"
#include "base/numeric.hpp"
#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

namespace zadoziv::cmd::health {

namespace {

enum class Code : std::uint8_t {
  InvalidSampleRate,
  MissingSource,
  SampleRateMismatch,
  EmptyAudio,
  UnevenChannels,
  InvalidClip,
  SourceBounds,
  UnavailableAudio,
};

struct CodeText {
  Code value;
  std::string_view code;
  std::string_view message;
};
// Holds one row for each Code. text dereferences the lookup result without a test, so a new Code
// must get its row here at the same time.
constexpr CodeText kCodes[] = {
    {Code::InvalidSampleRate, "invalid_sample_rate",
     "Session sample rate is zero. Set a valid rate in Session Setup before playback."},
    {Code::MissingSource, "missing_source", "Source metadata is missing. Reimport the audio and replace this clip."},
    {Code::SampleRateMismatch, "sample_rate_mismatch",
     "Loaded audio differs from the session sample rate. Reimport it to convert to the session rate."},
    {Code::EmptyAudio, "empty_audio", "Loaded audio has no playable frames. Reimport a valid audio file."},
    {Code::UnevenChannels, "uneven_channels",
     "Loaded audio channels have different lengths. Reimport a valid audio file; bounds below use the shortest "
     "channel."},
    {Code::InvalidClip, "invalid_clip", "Clip length or stretch is invalid. Replace this clip."},
    {Code::SourceBounds, "source_bounds",
     "Clip extends outside the loaded audio; part will be silent. Trim the clip or replace its source."},
    {Code::UnavailableAudio, "unavailable_audio",
     "Audio is not loaded; this clip will be silent. Restore the media and reopen the session, or reimport it."},
};
const CodeText& text(Code c) { return *enum_table::by_value(kCodes, c); }

constexpr std::string_view kScope =
    "All playlists; loaded audio availability and clip bounds only. Does not check files on disk, signal levels, "
    "plugins or routing.";

// Where a clip sits, for its issues.
struct Place {
  // The pointers borrow from the session and from report's loop, so a Place is good only while
  // that clip is being checked.
  const track::Track* track;
  const track::Playlist* playlist;
  const clip::Clip* clip;
  ids::SourceId source;
  const source::Source* listed;  // null when the session's source list lacks the source
  bool active;
};

// Keys are set in ascending order, as the report's format lists them; a new key belongs at its
// sorted place. A source that is not listed gives a null path.
json::Value clip_issue(const Place& p, Code code) {
  json::Value out = json::Value::object();
  out["active"] = p.active;
  out["clip"] = p.clip->name;
  out["clip_id"] = p.clip->id.value;
  out["code"] = text(code).code;
  out["message"] = text(code).message;
  out["path"] = p.listed ? json::Value(p.listed->path) : json::Value(nullptr);
  out["playlist"] = p.playlist->name;
  out["source_id"] = p.source.value;
  out["track"] = p.track->name;
  out["track_id"] = p.track->id.value;
  return out;
}

// The issues of one audio clip, in the order they are found.
void check_clip(const session::Session& s, const Place& p, json::Value& issues) {
  // No return here: the pool is asked separately, so an unlisted source may still have loaded
  // audio to check. A clip with neither gets both missing_source and unavailable_audio.
  if (!p.listed) issues.push_back(clip_issue(p, Code::MissingSource));
  const auto loaded = s.pool.get(p.source);
  if (!loaded) {
    issues.push_back(clip_issue(p, Code::UnavailableAudio));
    return;
  }
  const source::SourceAudio& audio = *loaded;
  if (audio.sample_rate() != s.sample_rate.hz) issues.push_back(clip_issue(p, Code::SampleRateMismatch));
  const std::uint64_t frames = audio.frames();
  if (frames == 0) {
    // With no frames every position is out of bounds, so the remaining tests would only repeat
    // this problem.
    issues.push_back(clip_issue(p, Code::EmptyAudio));
    return;
  }
  if (std::ranges::any_of(audio.channels(), [&](const auto& c) { return c.size() != frames; }))
    issues.push_back(clip_issue(p, Code::UnevenChannels));
  double stretch = p.clip->stretch;
  // Zero, negative, infinite and NaN stretches all fail this test, which keeps them out of the
  // division below.
  if (!(std::isfinite(stretch) && stretch > 0.0) || p.clip->length < 1) {
    issues.push_back(clip_issue(p, Code::InvalidClip));
    // A stretch of 1 stands in so that the bounds can still be tested. A clip refused only for its
    // length keeps its own stretch.
    if (!(std::isfinite(stretch) && stretch > 0.0)) stretch = 1.0;
  }
  // The offset is a position in the source; the clip's span reads length / stretch source
  // frames from there.
  const std::int64_t offset = std::get<clip::AudioContent>(p.clip->content).offset;
  // Position of the last sample read, hence length - 1. With offset 1000, length 4801 and stretch
  // 2 it is 1000 + 4800 / 2 = 3400: audio of 3401 frames is long enough, audio of 3400 is
  // reported.
  const double last_read =
      static_cast<double>(offset) + static_cast<double>(std::max<std::int64_t>(p.clip->length - 1, 0)) / stretch;
  if (offset < 0 || last_read >= static_cast<double>(frames)) issues.push_back(clip_issue(p, Code::SourceBounds));
}

}  // namespace

json::Value report(const session::Session& s) {
  json::Value issues = json::Value::array();
  // The clips are still examined after this issue. Their audio is then compared with a rate of 0,
  // so loaded audio of any other rate is reported as a mismatch too.
  if (s.sample_rate.hz == 0) {
    json::Value issue = json::Value::object();
    issue["active"] = true;
    issue["code"] = text(Code::InvalidSampleRate).code;
    issue["message"] = text(Code::InvalidSampleRate).message;
    issue["track"] = "Session";
    issues.push_back(std::move(issue));
  }

  std::unordered_map<ids::SourceId, const source::Source*> listed;
  listed.reserve(s.sources->size());
  for (const auto& src : *s.sources) listed.emplace(src.id, &src);  // the first of a repeated id

  std::int64_t active_end = 0;
  std::uint64_t audio_clips = 0;
  for (const auto& track : s.tracks) {
    for (std::size_t i = 0; i < track->playlists.size(); ++i) {
      const track::Playlist& playlist = track->playlists[i];
      const bool active = i == track->active_playlist;
      for (const auto& c : playlist.clips) {
        const auto* audio = std::get_if<clip::AudioContent>(&c.content);
        if (!audio) continue;
        ++audio_clips;
        // Only active playlists move the end. Active clips at 0 + 48000 and 96000 + 24000 give
        // 120000 samples, which is 2.5 seconds at 48000 Hz.
        if (active) active_end = std::max(active_end, num::sat_add(c.start, c.length));
        const auto it = listed.find(audio->source);
        const Place place{&*track, &playlist, &c, audio->source, it == listed.end() ? nullptr : it->second, active};
        check_clip(s, place, issues);
      }
    }
  }

  json::Value out = json::Value::object();
  out["active_audio_end_samples"] = active_end;
  out["active_audio_end_seconds"] =
      s.sample_rate.hz == 0 ? json::Value(nullptr) : json::Value(static_cast<double>(active_end) / s.sample_rate.hz);
  out["audio_clips"] = audio_clips;
  // The verdict and the count must be read before the list is moved into the report below.
  out["healthy"] = issues.empty();
  out["issue_count"] = issues.size();
  out["issues"] = std::move(issues);
  out["scope"] = kScope;
  return out;
}

}  // namespace zadoziv::cmd::health
