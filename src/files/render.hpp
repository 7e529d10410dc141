#pragma once
// Offline renders that put what a track or clip plays back into the session as new audio
// (unsaved until the next save; long audio in the audio cache): consolidating a range of a track into
// one clip, committing a track through its inserts into a new track, baking a clip's
// gain and effects into its audio, stripping silence from a track, and finding the
// transients of a track. The operations that change the engine's session take it for
// writing only after every check and the render have succeeded, so a refusal or failure
// leaves it as it was.

#include "engine/error.hpp"
#include "model/ids.hpp"
#include "time/types.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

namespace zadoziv {
class Engine;
}
namespace zadoziv::session {
struct Session;
}
namespace zadoziv::source {
struct SourceAudio;
}
namespace zadoziv::clip {
struct Clip;
}

namespace zadoziv::io {

// The most samples, over all channels, that one render held whole in memory holds (2^29).
inline constexpr std::int64_t kRenderLimit = 536'870'912;

// The failure of a render whose work was asked to stop.
inline constexpr std::string_view kCancelled = "cancelled";

// Frames of one block of a render made a block at a time (a multiple of the clip
// reader's gain steps, so that each block is what one whole render holds there).
inline constexpr std::int64_t kRenderBlock = 65536;

// The track's clips over [start, end) rendered a block at a time (kRenderBlock frames,
// the last shorter), each block handed to `each` in order; `backwards` hands the blocks
// from the end of the range, each reversed, so that the range comes out reversed (where
// clip effects play, the range is rendered forwards into the audio cache first and read
// back from there, since the effects run from its start). The clip effects render as the
// bounce of the range does, or, `as_played`, as they sound when playing runs into the
// range (mix::ClipsRender; the pre-roll of the chains the range begins inside of counts as
// no work). The render counts its frames as work done (work::advance); false when the work
// was asked to stop (work::stopped) before the end, or when a backwards walk could not
// keep its forward render.
bool for_each_block(const session::Session& session, ids::TrackId track, std::int64_t start, std::int64_t end,
                    bool backwards, const std::function<void(std::vector<std::vector<float>>&)>& each,
                    bool as_played = false);

// The same blocks kept as the audio of a new source (io::SourceSink: the audio cache once
// long), so that a long render never lies whole in memory; `shape` changes each block
// first. The text says why the audio could not be kept (kCancelled when the work was
// asked to stop; what was kept so far is let go).
std::expected<std::shared_ptr<const source::SourceAudio>, std::string> render_kept(
    const session::Session& session, ids::TrackId track, std::int64_t start, std::int64_t end, bool backwards = false,
    const std::function<void(std::vector<std::vector<float>>&)>& shape = {}, bool as_played = false);

// The session in which the track plays the clip alone, as `shape` leaves it, together
// with the pieces that play on the clip's effect chain before and after it (as they are):
// rendered as played over the clip's span, it gives the clip as it plays on that chain.
// The session unchanged for a clip it does not have.
session::Session alone_with_chain(const session::Session& s, ids::ClipId clip,
                                  const std::function<void(clip::Clip&)>& shape);

// Renders [start, end) of an Audio track into one new clip over that range; false when
// there is nothing to do (unknown track, another kind, empty range).
std::expected<bool, EngineError> consolidate(Engine& engine, std::string_view id, ids::TrackId track,
                                             std::int64_t start, std::int64_t end);

// Renders the track through its inserts into a new Audio track placed right after it,
// which takes over its volume, output and sends; the committed track is hidden and made
// inactive. None when there is nothing to commit. The render goes a block at a time into
// a new source (the audio cache once long), counting its frames as work done; a stop
// asked fails with kCancelled and keeps nothing.
std::expected<std::optional<ids::TrackId>, EngineError> commit_track(Engine& engine, ids::TrackId track);
// The frames a commit of the track renders: to its last clip's end and 2 s more; 0 when
// there is nothing to commit (an unknown track or one of another kind, no clips).
std::int64_t commit_length(const session::Session& session, ids::TrackId track);

// Renders an audio clip with its gain, envelope, stretch and clip effects (not its fades)
// into a new source that the clip then plays at 0 dB, flat and unstretched; the clip's
// effect settings go with the render when it applied them. False when the clip is not
// found or not audio. The clip sounds as in `from` when given (the session before a
// command rendered other clips: a piece then renders on its run's chain as it played,
// though the pieces before it were rendered already), else as in the engine's session.
std::expected<bool, EngineError> render_clip_gain(Engine& engine, std::string_view id, ids::ClipId clip,
                                                  const session::Session* from = nullptr);

// The regions of [start, end) on the track that hold sound above the threshold, padded,
// on the session's timeline; the range is clamped to the track first. Empty for an
// unknown track.
std::expected<std::vector<Range>, EngineError> non_silent(const session::Session& session, ids::TrackId track,
                                                           std::int64_t start, std::int64_t end,
                                                           std::int64_t min_length, float threshold_db,
                                                           std::int64_t pad_before, std::int64_t pad_after);

// Cuts the track at the edges of its non-silent regions and removes the clips that lie
// wholly in the silence between them; answers the number of kept regions.
std::expected<std::uint64_t, EngineError> strip_silence(session::Session& session, ids::TrackId track,
                                                        std::int64_t start, std::int64_t end, std::int64_t min_length,
                                                        float threshold_db, std::int64_t pad_before,
                                                        std::int64_t pad_after);

// The transient positions of the track's clips over the range (an empty range: the whole
// session), in samples on the timeline.
std::vector<std::int64_t> transients_in(const session::Session& session, ids::TrackId track, std::int64_t start,
                                        std::int64_t end, float sensitivity);

}  // namespace zadoziv::io
