#pragma once
// When a clip's effect chain starts, carries on, ends and starts again: one rule for the
// live engine, the bounce and every offline render of clips, so that they cannot sound
// apart.
//
// A run is a clip with effects and the clips that `continues` it one after another (the
// pieces of a cut); one chain plays the whole run. `plan_chains` finds the runs of a
// playlist. `ClipChains` renders a track's audio clips block by block by these rules:
//
// - Start: a run's chain starts afresh, at its settings (no glide, no memory), where the
//   render reaches the run: at the run's first frame, or where the render began when that
//   lies inside the run. A render "as played" (`begin_as_played`) runs instead each chain
//   it begins inside of from the run's first frame (pre-roll), so a piece renders as it
//   plays after the pieces before it.
// - Latency: a chain is fed its latency ahead of what it gives, so a lookahead delays
//   nothing: the run sounds in place, none of it lost at its end and no silence at its
//   start.
// - Cells: a chain takes its input in cells of CLIP_FX_CELL frames counted from its
//   start, whatever the blocks asked for, so what it gives does not depend on the block
//   sizes.
// - Tail: past the run's end the chain runs on until its output has stayed at or below
//   CLIP_FX_QUIET on every channel for a tenth of a second (CLIP_FX_TAIL_SECONDS at
//   most), and ends at the end of that quiet stretch.
// - Again: a render at another position than where the last one ended (a play, a stop, a
//   locate, a loop's jump) or `reset` ends every chain; they start afresh as above.
//
// `plan` makes a chain, configured to its run's settings, for every run; it allocates
// only for runs that are new or lost (their processors go onto a list for release
// elsewhere). `render`, `reset` and the pre-roll allocate, free, lock and log nothing.

#include "mix/clip_fx.hpp"
#include "mix/layout.hpp"
#include "model/ids.hpp"

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace zadoziv::session {
struct Session;
}
namespace zadoziv::track {
struct Track;
struct Playlist;
}  // namespace zadoziv::track

namespace zadoziv::mix {

// The frames of a chain's input cell.
inline constexpr std::uint32_t CLIP_FX_CELL = 256;
// The level at or below which a chain's tail counts as quiet: 2^-24, under the last bit
// of a 24-bit file.
inline constexpr float CLIP_FX_QUIET = 5.9604645e-8f;
// The longest a chain runs past its run's end.
inline constexpr std::uint32_t CLIP_FX_TAIL_SECONDS = 30;

// One run: the pieces ChainPlan::pieces[first, first + count), in time order.
struct ChainRun {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::int64_t start = 0;  // the first piece's start
  std::int64_t end = 0;    // the last piece's end
  ids::ClipId clip;        // the first piece, whose settings the chain takes
};

// The runs of a playlist, in playlist order of their first pieces.
struct ChainPlan {
  const track::Playlist* list = nullptr;  // the playlist planned
  std::size_t clips = 0;                  // its clip count then
  std::vector<std::uint32_t> pieces;      // playlist indices, run after run
  std::vector<ChainRun> runs;
  std::vector<std::uint8_t> chained;  // by playlist index: 1 for a clip a run's chain plays
  // Room for the planning itself, kept for the next plan.
  std::vector<std::uint32_t> by_end, before, after;
};

// Plans the playlist's runs into `plan`: every unmuted audio clip with effects is in
// exactly one run. Reuses the plan's storage: planning a playlist no larger than one
// planned before allocates nothing.
void plan_chains(const session::Session& s, const track::Playlist& list, ChainPlan& plan);

// The playlist indices of the pieces that play on the same chain as clip `index`, in
// time order (itself among them); just `index` for a clip that plays on no chain, none
// for an index past the playlist.
std::vector<std::size_t> chain_pieces(const session::Session& s, const track::Playlist& list, std::size_t index);

// The clips of one track, rendered block by block through their runs' chains.
class ClipChains {
 public:
  // Plans the track's active playlist (none for a track that plays no clips: `plays`
  // false) for `channels` strip channels. A chain whose run goes on (the same first
  // piece) keeps running, its settings handed over; the others are made or configured
  // here, and processors no longer needed go onto `retired`. Allocates.
  void plan(const session::Session& s, const track::Track& t, bool plays, std::uint32_t channels,
            PluginFactories::CreateFn make, std::vector<PluginPtr>& retired);
  // Ends every chain: the next render starts them afresh where it begins.
  void reset();
  // Adds the clips of the track's active playlist over [position, position + frames)
  // into the first `frames` samples of `out` (one array per strip channel, at least
  // `frames` long), the chains' output included. A playlist that is not the one planned
  // (or has another clip count) is planned again first, which allocates.
  void render(const session::Session& s, const track::Track& t, std::int64_t position, std::size_t frames,
              std::span<std::vector<float>> out);

  // Resets, and has the next render begin at `position` as played: a chain whose run
  // begins before `position` and ends after it runs from the run's start.
  void begin_as_played(std::int64_t position);
  // Runs at most about `frames` frames of that pre-roll (whole cells); false once there
  // is none left. The render runs what is left of it by itself.
  bool preroll(const session::Session& s, const track::Track& t, std::size_t frames);

  // Every processor of every chain, leaving the chains without any (the next plan makes
  // them again).
  void drain(std::vector<PluginPtr>& out);

  // For tests: the chains held, and how many run now.
  std::size_t chain_count() const { return chains_.size(); }
  std::size_t running() const;
  // The chain of the run whose first piece is `clip`, or null.
  const ClipFx* chain_of(ids::ClipId clip) const;

 private:
  enum class State : std::uint8_t { Idle, Running, Done };
  struct Chain {
    ClipFx fx;
    Channels cell;  // the output of the last cell taken, CLIP_FX_CELL frames per channel
    std::int64_t begin = 0;  // where it started
    std::int64_t fed = 0;    // the first input frame of the next cell
    std::int64_t out = 0;    // the timeline frame of cell[.][0]
    std::uint32_t used = 0, filled = 0;  // cell frames [used, filled) are not given yet
    std::uint32_t latency = 0;
    std::uint32_t cursor = 0;  // the run's first piece that may still reach the next cell
    std::int64_t quiet = -1;   // where the quiet stretch past the run's end began; -1: none
    std::int64_t start = 0, end = 0;  // the run's span when planned
    State state = State::Idle;
    bool seen = false;
  };

  void start(Chain& k, std::int64_t at);
  void take_cell(Chain& k, const ChainRun& run, const session::Session& s, const track::Playlist& list);
  // Gives the chain's output over [from, to) into out at index (frame - base), or drops it
  // when out is empty.
  void serve(Chain& k, const ChainRun& run, const session::Session& s, const track::Playlist& list, std::int64_t from,
             std::int64_t to, std::span<std::vector<float>> out, std::int64_t base);
  void start_prerolls(const track::Playlist& list);

  ChainPlan plan_;
  std::unordered_map<std::uint64_t, Chain> chains_;  // by the first piece's clip id
  std::vector<Chain*> by_run_;                        // parallel to plan_.runs
  std::uint32_t channels_ = 0;
  PluginFactories::CreateFn make_ = nullptr;
  std::int64_t next_ = 0;         // where the next render is expected
  bool expected_ = false;         // whether next_ holds
  bool as_played_ = false;        // the pre-rolls of begin_as_played are still to start
  std::vector<PluginPtr> dropped_;  // processors dropped by a plan made while rendering
};

// Every clip of the track's active playlist over [start, end), with clip effects, a piece
// at a time, for the offline editing operations: as the engine renders the track's clips
// from `start` (the bounce of the range), or, `as_played`, as they sound when playing runs
// into the range (the chains the range begins inside of pre-rolled from their runs'
// starts). The pieces together are, sample for sample, one whole render, whatever their
// lengths. One buffer per channel of the track's layout. Borrows the session, which must
// not change meanwhile. After its construction it allocates nothing but `out`'s growth.
class ClipsRender {
 public:
  ClipsRender(const session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t end,
              PluginFactories::CreateFn make = nullptr, bool as_played = false);

  // The next min(frames, remaining()) frames into `out` (reused, resized to the piece);
  // `out` is emptied for an unknown track and holds silence where the active playlist
  // index names none.
  void next(Channels& out, std::size_t frames);
  std::uint64_t remaining() const { return length_ - done_; }
  // Runs at most about `frames` frames of the pre-roll; false once none is left (`next`
  // runs what is left by itself).
  bool preroll(std::size_t frames);

 private:
  const session::Session& s_;
  const track::Track* track_ = nullptr;
  std::int64_t start_ = 0;
  std::uint64_t length_ = 0;
  std::uint64_t done_ = 0;
  ClipChains chains_;
};

// The whole of [start, end) as one piece of a ClipsRender, min(end - start, 2^29 /
// channels) frames long. No channels for an unknown track; silent buffers when the active
// playlist index names none.
Channels render_clips(const session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t end,
                      PluginFactories::CreateFn make = nullptr, bool as_played = false);
// The same into `out`, whose buffers are reused.
void render_clips_into(Channels& out, const session::Session& s, ids::TrackId track, std::int64_t start,
                       std::int64_t end, PluginFactories::CreateFn make = nullptr, bool as_played = false);

}  // namespace zadoziv::mix
