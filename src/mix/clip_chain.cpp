/*
 * Renders a track's audio clips, sending those with effects through one chain per run of
 * continuing pieces. `plan_chains` links clips into runs, and `ClipChains::plan` matches these to
 * chains kept by their first clip's id. `render` mixes plain clips directly and has `serve` pull
 * each running chain's output, which calls `take_cell` whenever the current cell is used up.
 * `by_run_` must stay parallel to `plan_.runs`, so both are filled by the same plan. `next_` and
 * `expected_` carry the position between calls, and `ClipsRender` drives all this over a fixed
 * range, piece by piece.
 */
#include "mix/clip_chain.hpp"

#include "base/numeric.hpp"
#include "mix/clip_reader.hpp"
#include "model/session.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zadoziv::mix {

namespace {
// Stands for no neighbour in `before` and `after`, where index 0 is a real clip.
constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

bool plays_audio(const clip::Clip& c) { return !c.muted && std::holds_alternative<clip::AudioContent>(c.content); }

std::int64_t end_of(const clip::Clip& c) { return num::sat_add(c.start, c.length); }

bool mentions(const ClipFxParams& params, std::string_view prefix) {
  for (const auto [name, value] : params)
    if (name.starts_with(prefix)) return true;
  return false;
}
}  // namespace

// Works in three passes: collect the chained clips sorted by end, link each one to a clip ending
// where it starts, then follow the links from each clip that has no predecessor.
void plan_chains(const session::Session& s, const track::Playlist& list, ChainPlan& plan) {
  const auto& clips = list.clips;
  plan.list = &list;
  plan.clips = clips.size();
  plan.pieces.clear();
  plan.runs.clear();
  plan.chained.assign(clips.size(), 0);
  plan.by_end.clear();
  for (std::size_t i = 0; i < clips.size(); ++i) {
    if (!plays_audio(clips[i]) || !clip_fx_params(s, clips[i].id)) continue;
    plan.chained[i] = 1;
    plan.by_end.push_back(static_cast<std::uint32_t>(i));
  }
  // Sorting by end puts clips with equal ends next to each other for the search below; the index
  // breaks ties so that the same playlist gives the same links.
  std::sort(plan.by_end.begin(), plan.by_end.end(), [&](std::uint32_t a, std::uint32_t b) {
    const std::int64_t x = end_of(clips[a]), y = end_of(clips[b]);
    return x != y ? x < y : a < b;
  });
  // Each piece goes on from the first clip ending where it starts that it continues and
  // that no other piece goes on from yet.
  plan.before.assign(clips.size(), NONE);
  plan.after.assign(clips.size(), NONE);
  for (std::size_t i = 0; i < clips.size(); ++i) {
    if (!plan.chained[i]) continue;
    const clip::Clip& c = clips[i];
    // If A spans [0, 1000) and B starts at 1000, the search for B lands on the first clip ending
    // at 1000, and the loop tries the others that end there too.
    auto j = std::lower_bound(plan.by_end.begin(), plan.by_end.end(), c.start,
                              [&](std::uint32_t k, std::int64_t at) { return end_of(clips[k]) < at; });
    for (; j != plan.by_end.end() && end_of(clips[*j]) == c.start; ++j) {
      // A clip of length zero ends where it starts and would otherwise meet itself here. When two
      // clips could continue the same one, the first in playlist order takes it and the other must
      // find another predecessor or head its own run.
      if (*j == i || plan.after[*j] != NONE || !continues(s, clips[*j], c)) continue;
      plan.after[*j] = static_cast<std::uint32_t>(i);
      plan.before[i] = *j;
      break;
    }
  }
  for (std::size_t i = 0; i < clips.size(); ++i) {
    // A clip with a predecessor is reached by following `after` from its run's head, so starting
    // there as well would list it twice.
    if (!plan.chained[i] || plan.before[i] != NONE) continue;
    ChainRun run;
    run.first = static_cast<std::uint32_t>(plan.pieces.size());
    std::uint32_t last = static_cast<std::uint32_t>(i);
    for (std::uint32_t k = last; k != NONE; k = plan.after[k]) {
      plan.pieces.push_back(k);
      last = k;
    }
    run.count = static_cast<std::uint32_t>(plan.pieces.size()) - run.first;
    run.start = clips[i].start;
    run.end = end_of(clips[last]);
    run.clip = clips[i].id;
    plan.runs.push_back(run);
  }
}

std::vector<std::size_t> chain_pieces(const session::Session& s, const track::Playlist& list, std::size_t index) {
  if (index >= list.clips.size()) return {};
  ChainPlan plan;
  plan_chains(s, list, plan);
  for (const ChainRun& run : plan.runs) {
    const auto pieces = std::span(plan.pieces).subspan(run.first, run.count);
    if (std::find(pieces.begin(), pieces.end(), index) != pieces.end()) return {pieces.begin(), pieces.end()};
  }
  return {index};
}

// ---------------------------------------------------------------------------------

void ClipChains::plan(const session::Session& s, const track::Track& t, bool plays, std::uint32_t channels,
                      PluginFactories::CreateFn make, std::vector<PluginPtr>& retired) {
  const track::Playlist* list = plays ? t.active() : nullptr;
  static const track::Playlist none;
  plan_chains(s, list ? *list : none, plan_);
  if (!list) plan_.list = nullptr;
  // Both the cell buffers and the processors depend on these two values, so a change in either
  // rebuilds the chains that would otherwise go on.
  const bool rebuilt = channels != channels_ || make != make_;
  channels_ = channels;
  make_ = make;

  const auto retire = [&](Chain& k) {
    if (k.fx.eq) retired.push_back(std::move(k.fx.eq));
    if (k.fx.compressor) retired.push_back(std::move(k.fx.compressor));
  };
  // Marks all chains as unseen; the loop over the runs marks those still wanted, and the last loop
  // removes the rest.
  for (auto& [key, k] : chains_) k.seen = false;
  by_run_.clear();
  for (const ChainRun& run : plan_.runs) {
    auto [it, made] = chains_.try_emplace(run.clip.value);
    Chain& k = it->second;
    k.seen = true;
    // An unordered_map keeps its elements' addresses when it grows, and only unseen chains are
    // erased below, so these pointers stay good until the next plan or drain.
    by_run_.push_back(&k);
    const auto params = clip_fx_params(s, run.clip);
    if (made || rebuilt) {
      retire(k);
      k.fx = ClipFx{};
      k.fx.channels = channels;
      k.fx.sample_rate = static_cast<float>(s.sample_rate.hz);
      k.fx.make = make;
      k.cell.assign(channels, std::vector<float>(CLIP_FX_CELL, 0.0f));
      k.state = State::Idle;
    }
    // Processors the settings no longer name go back with the others retired.
    if (params) {
      if (k.fx.eq && !mentions(*params, "eq.")) retired.push_back(std::move(k.fx.eq));
      if (k.fx.compressor && !mentions(*params, "comp.")) retired.push_back(std::move(k.fx.compressor));
      k.fx.configure(*params);
    }
    // A running chain whose run now starts elsewhere, or whose latency changed, starts
    // afresh where the render is; one that had ended may play again once its run changed.
    const bool moved = k.start != run.start || k.fx.latency() != k.latency;
    if (k.state == State::Running && moved) k.state = State::Idle;
    if (k.state == State::Done && (moved || k.end != run.end)) k.state = State::Idle;
    k.start = run.start;
    k.end = run.end;
    // The cursor indexes the run's pieces, which may have changed; `take_cell` skips forward again
    // over those already behind it.
    k.cursor = 0;
  }
  for (auto it = chains_.begin(); it != chains_.end();) {
    if (it->second.seen) {
      ++it;
      continue;
    }
    retire(it->second);
    it = chains_.erase(it);
  }
}

// Processors, settings and buffers stay as they are; a chain's positions are set again by `start`.
// A pending pre-roll is cancelled as well.
void ClipChains::reset() {
  for (auto& [key, k] : chains_) k.state = State::Idle;
  expected_ = false;
  as_played_ = false;
}

std::size_t ClipChains::running() const {
  std::size_t n = 0;
  for (const auto& [key, k] : chains_) n += k.state == State::Running;
  return n;
}

// The pointer leads into the map, so it holds until a plan removes that run or `drain` empties the
// chains.
const ClipFx* ClipChains::chain_of(ids::ClipId clip) const {
  const auto it = chains_.find(clip.value);
  return it == chains_.end() ? nullptr : &it->second.fx;
}

void ClipChains::drain(std::vector<PluginPtr>& out) {
  for (auto& [key, k] : chains_) {
    if (k.fx.eq) out.push_back(std::move(k.fx.eq));
    if (k.fx.compressor) out.push_back(std::move(k.fx.compressor));
  }
  chains_.clear();
  by_run_.clear();
  // Clearing the plan makes its list null, so a later `render` of an active playlist finds a
  // mismatch and plans again.
  plan_ = ChainPlan{};
  expected_ = false;
}

// Puts the chain at timeline frame `at` with an empty cell: `used` equals `filled`, which makes
// `serve` take a cell before it gives anything.
void ClipChains::start(Chain& k, std::int64_t at) {
  k.fx.restart();
  k.latency = k.fx.latency();
  k.begin = at;
  k.fed = at;
  k.out = at;
  k.used = k.filled = 0;
  k.cursor = 0;
  k.quiet = -1;
  k.state = State::Running;
}

void ClipChains::take_cell(Chain& k, const ChainRun& run, const session::Session& s, const track::Playlist& list) {
  // Pieces are rendered into the same cleared cell, so a cut inside it is joined before the
  // effects see it. Past the run's end the cell stays silent, and that silence is what drives the
  // tail.
  clear_frames(k.cell, CLIP_FX_CELL);
  const std::int64_t to = num::sat_add(k.fed, std::int64_t{CLIP_FX_CELL});
  const auto pieces = std::span(plan_.pieces).subspan(run.first, run.count);
  while (k.cursor < pieces.size() && end_of(list.clips[pieces[k.cursor]]) <= k.fed) ++k.cursor;
  for (std::size_t p = k.cursor; p < pieces.size(); ++p) {
    const clip::Clip& c = list.clips[pieces[p]];
    // The pieces follow each other in time, so none after this one can reach the cell either.
    if (c.start >= to) break;
    render_clip(s.pool, c, k.fed, CLIP_FX_CELL, k.cell);
  }
  k.fx.process(k.cell, 0, CLIP_FX_CELL);
  // The cell's output lies its latency earlier than its input.
  k.out = num::sat_sub(k.fed, std::int64_t{k.latency});
  k.used = 0;
  k.filled = CLIP_FX_CELL;
  k.fed = to;
}

void ClipChains::serve(Chain& k, const ChainRun& run, const session::Session& s, const track::Playlist& list,
                       std::int64_t from, std::int64_t to, std::span<std::vector<float>> out, std::int64_t base) {
  // At 48 kHz the quiet stretch is 4800 frames and the longest tail 1,440,000. The minimum of 1
  // keeps a very low rate from asking for a stretch of no frames.
  const std::int64_t quiet_for = std::max<std::int64_t>(std::llround(k.fx.sample_rate / 10.0f), 1);
  const std::int64_t last =
      num::sat_add(run.end, static_cast<std::int64_t>(std::llround(k.fx.sample_rate)) * CLIP_FX_TAIL_SECONDS);
  const std::size_t channels = std::min(out.size(), k.cell.size());
  for (std::int64_t t = from; t < to && k.state == State::Running;) {
    if (k.used == k.filled) {
      take_cell(k, run, s, list);
      continue;
    }
    const std::int64_t at = num::sat_add(k.out, std::int64_t{k.used});
    if (at < t) {  // before what is asked (the cells that fill the latency): dropped
      k.used += static_cast<std::uint32_t>(std::min<std::int64_t>(t - at, k.filled - k.used));
      continue;
    }
    // A step gives no more than the cell still holds or the request still needs, so cells and
    // blocks need not line up.
    auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(k.filled - k.used, to - t));
    if (num::sat_add(t, std::int64_t{n}) > run.end) {
      // The tail: frame by frame, until a quiet stretch is whole.
      const std::uint32_t before = t < run.end ? static_cast<std::uint32_t>(run.end - t) : 0;
      for (std::uint32_t i = before; i < n; ++i) {
        const std::int64_t frame = t + i;
        bool quiet = true;
        for (const auto& ch : k.cell) quiet = quiet && std::fabs(ch[k.used + i]) <= CLIP_FX_QUIET;
        if (!quiet) k.quiet = -1;
        else if (k.quiet < 0) k.quiet = frame;
        // `k.quiet` is a timeline frame, so a stretch can span cells and blocks. At 48 kHz one
        // that begins at 50000 is whole with frame 54799; n is cut to include that frame and
        // nothing after it.
        if ((k.quiet >= 0 && frame + 1 - k.quiet >= quiet_for) || frame + 1 >= last) {
          n = i + 1;
          k.state = State::Done;
          break;
        }
      }
    }
    if (!out.empty()) {
      const auto into = static_cast<std::size_t>(t - base);
      for (std::size_t ch = 0; ch < channels; ++ch) {
        const float* src = k.cell[ch].data() + k.used;
        float* dst = out[ch].data() + into;
        for (std::uint32_t i = 0; i < n; ++i) dst[i] += src[i];
      }
    }
    k.used += n;
    t += n;
  }
}

void ClipChains::begin_as_played(std::int64_t position) {
  // The reset has to come first, because it clears both flags set below.
  reset();
  next_ = position;
  expected_ = true;
  as_played_ = true;
}

void ClipChains::start_prerolls(const track::Playlist& list) {
  if (!as_played_) return;
  // The flag is cleared before the checks, so the pre-rolls are started at most once per
  // `begin_as_played`, whether `preroll` or `render` gets here first.
  as_played_ = false;
  if (plan_.list != &list) return;
  for (std::size_t r = 0; r < plan_.runs.size(); ++r) {
    const ChainRun& run = plan_.runs[r];
    // A run starting exactly at `next_` needs no pre-roll and is left for `render` to start.
    if (run.start < next_ && next_ < run.end) start(*by_run_[r], run.start);
  }
}

// Takes cells without giving their output, just to bring the effects' memory up to date. The
// budget is shared by the chains and counted in whole cells, so 300 frames run two cells.
bool ClipChains::preroll(const session::Session& s, const track::Track& t, std::size_t frames) {
  const track::Playlist* list = t.active();
  if (!list || !expected_ || plan_.list != list || plan_.clips != list->clips.size()) return false;
  start_prerolls(*list);
  bool left = false;
  for (std::size_t r = 0; r < plan_.runs.size(); ++r) {
    Chain& k = *by_run_[r];
    if (k.state != State::Running) continue;
    // The cells whose output lies wholly before where the render begins.
    while (frames > 0 && num::sat_add(k.fed, std::int64_t{CLIP_FX_CELL}) - k.latency <= next_) {
      take_cell(k, plan_.runs[r], s, *list);
      frames -= std::min<std::size_t>(frames, CLIP_FX_CELL);
    }
    // True when the budget ran out while this chain still had a whole cell to go.
    left = left || num::sat_add(k.fed, std::int64_t{CLIP_FX_CELL}) - k.latency <= next_;
  }
  return left;
}

void ClipChains::render(const session::Session& s, const track::Track& t, std::int64_t position, std::size_t frames,
                        std::span<std::vector<float>> out) {
  const track::Playlist* list = t.active();
  if (!list || frames == 0) return;
  if (plan_.list != list || plan_.clips != list->clips.size()) {
    // Planning here reuses the last channel count and factory, or the width of `out` if nothing
    // set a count. Processors it drops are released at once by the clear.
    plan(s, t, true, channels_ != 0 ? channels_ : static_cast<std::uint32_t>(out.size()), make_, dropped_);
    dropped_.clear();
  }
  // A jump resets the chains and also cancels a pending pre-roll. `start_prerolls` must run before
  // `next_` moves to the block's end, since it compares the runs with the old value.
  if (!expected_ || position != next_) reset();
  start_prerolls(*list);
  const std::int64_t end = num::sat_add(position, static_cast<std::int64_t>(frames));
  next_ = end;
  expected_ = true;

  for (std::size_t i = 0; i < list->clips.size(); ++i) {
    const clip::Clip& c = list->clips[i];
    if (plan_.chained[i] || !plays_audio(c) || !(c.start < end && end_of(c) > position)) continue;
    render_clip(s.pool, c, position, static_cast<std::uint32_t>(frames), out);
  }
  for (std::size_t r = 0; r < plan_.runs.size(); ++r) {
    const ChainRun& run = plan_.runs[r];
    Chain& k = *by_run_[r];
    if (k.state == State::Done) continue;
    if (k.state == State::Idle) {
      // Only a run that overlaps the block starts a chain, so a render beginning after a run's end
      // does not produce its tail. A chain already running passes by this test and can ring on
      // past the end.
      if (!(run.start < end && position < run.end)) continue;
      start(k, std::max(run.start, position));
    }
    // A run that starts at frame 100 of the block is served from there, and its first frame lands
    // at index 100 because the base is still `position`.
    serve(k, run, s, *list, std::max(position, k.begin), end, out, position);
  }
}

// ---------------------------------------------------------------------------------

ClipsRender::ClipsRender(const session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t end,
                         PluginFactories::CreateFn make, bool as_played)
    : s_(s), track_(s.track(track)), start_(start) {
  // For an unknown track the length stays 0, so `remaining` gives 0 and `next` empties its output.
  if (!track_) return;
  length_ = static_cast<std::uint64_t>(std::max<std::int64_t>(num::sat_sub(end, start), 0));
  std::vector<PluginPtr> retired;
  chains_.plan(s, *track_, true, track_->format.channel_count(), make, retired);
  if (as_played) chains_.begin_as_played(start);
}

bool ClipsRender::preroll(std::size_t frames) { return track_ && chains_.preroll(s_, *track_, frames); }

void ClipsRender::next(Channels& out, std::size_t frames) {
  if (!track_) {
    out.clear();
    return;
  }
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, remaining()));
  out.resize(track_->format.channel_count());
  for (auto& ch : out) ch.assign(n, 0.0f);
  if (n == 0) return;
  const std::int64_t at = num::sat_add(start_, static_cast<std::int64_t>(done_));
  // Each piece begins where the last one ended, which is what lets the chains carry on instead of
  // being reset.
  done_ += n;
  chains_.render(s_, *track_, at, n, out);
}

Channels render_clips(const session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t end,
                      PluginFactories::CreateFn make, bool as_played) {
  Channels out;
  render_clips_into(out, s, track, start, end, make, as_played);
  return out;
}

void render_clips_into(Channels& out, const session::Session& s, ids::TrackId track, std::int64_t start,
                       std::int64_t end, PluginFactories::CreateFn make, bool as_played) {
  const track::Track* t = s.track(track);
  // The cap is on samples over all channels, so two channels get half as many frames each. The
  // minimum of 1 avoids dividing by zero, and a longer range is cut to this length.
  const std::int64_t most = RENDER_MAX_SAMPLES / std::max<std::uint32_t>(t ? t->format.channel_count() : 1, 1);
  ClipsRender(s, track, start, end, make, as_played).next(out, static_cast<std::size_t>(most));
}

}  // namespace zadoziv::mix
