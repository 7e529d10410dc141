#pragma once
// "edit.tab": moves the insertion point to the next or previous tab stop on the selected
// tracks, or extends the edit selection to it. Tab stops are clip starts, ends and sync
// points; with the option Tab to Transient on, MIDI note edges and the transients of
// audio clips count too.
//
// Transients are found by rendering and analysing audio, so an audio clip is searched in
// chunks of 10 seconds (each analysed with 250 ms of context on both sides), the chunk
// nearest the start position first, at most 65 chunks per clip and press, and stopping
// at the first chunk that holds a stop nearer than the best found so far. Analyses are
// kept in one process-wide cache, `ANALYSED` (at most 64 windows, the oldest dropped
// first), keyed by everything they depend on: the track, the window, the sample rate,
// the clips over the window, their decoded audio objects and their clip-effect values.
// The cache's mutex is held while searching and inserting, never during an analysis.

#include "base/json.hpp"
#include "engine/command.hpp"
#include "model/clip.hpp"
#include "model/ids.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zadoziv::session {
struct Session;
}
namespace zadoziv::source {
struct SourceAudio;
}

namespace zadoziv::cmd::tab {

// One cached analysis window.
struct Analysed {
  ids::TrackId track;
  std::int64_t start = 0;  // the window, in samples
  std::int64_t end = 0;
  std::uint32_t sample_rate = 0;  // the session rate at analysis time
  // Copies of the clips of the track's active playlist that overlap the window.
  std::vector<zadoziv::clip::Clip> clips;
  // The decoded audio of those clips' sources, in clip order (clips whose source has no
  // decoded audio in the pool contribute none). Compared by owner, never by address.
  std::vector<std::weak_ptr<const source::SourceAudio>> sources;
  // The edit state's values under "clip_fx.{clip id}." for each of those clips, in clip
  // order and within a clip in key order.
  std::vector<std::pair<std::string, double>> fx_values;
  std::vector<std::int64_t> transients;  // absolute sample positions
};

// The process-wide cache: entries oldest first, at most kCacheLimit.
struct Cache {
  std::mutex mutex;
  std::vector<Analysed> entries;
  // Analyses run since the process started (for tests and diagnostics).
  std::atomic<std::uint64_t> analyses{0};
};
inline constexpr std::size_t kCacheLimit = 64;
extern Cache ANALYSED;

// At most this many chunks of one clip are analysed per press.
inline constexpr std::int64_t kMaxChunks = 65;
// The sensitivity the transient detector runs at.
inline constexpr float kSensitivity = 0.5f;

// The nearest tab stop strictly after `from` (strictly before it with `back`) on the
// selected tracks, or none.
std::optional<std::int64_t> stop(const session::Session& session, bool back, std::int64_t from);

// The transients of the track's audio over [start, end), from the cache or from a new
// analysis (which is then cached).
std::vector<std::int64_t> analysed(const session::Session& session, ids::TrackId track, std::int64_t start,
                                   std::int64_t end);

// The number of analyses run so far in this process.
std::uint64_t analysis_count();

// The handler of "edit.tab": {back?: bool, extend?: bool}. Answers {"selection"}.
Result tab(Engine& engine, const json::Value& params);

}  // namespace zadoziv::cmd::tab
