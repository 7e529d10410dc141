/*
 * Drives a private MixEngine over a range of a session and delivers the audio block by block or
 * gathered in memory. RangeRender sets the length up front, lets the first block reveal the
 * latency, lengthens the run by it and drops as many frames from the start. The pre-fader
 * functions first make a session copy in which only one track sounds at neutral settings, then
 * play that copy through the same RangeRender. Blocks are views of buffers the next call
 * overwrites, so callers copy or use them at once.
 */
#include "mix/offline.hpp"

#include "base/numeric.hpp"
#include "dsp/pan.hpp"
#include "mix/clip_chain.hpp"
#include "model/session.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zadoziv::mix {

namespace {
// Shared by the in-memory and the pre-fader renders, so they cut a range into the same blocks.
constexpr std::uint32_t MEMORY_BLOCK = 1024;
}

RangeRender::RangeRender(const session::Session& s, RenderTarget target, std::int64_t start, std::int64_t end,
                         std::uint32_t block_size, const PluginFactories& factories)
    : target_(target), engine_(block_size, static_cast<float>(s.sample_rate.hz), factories), start_(start) {
  engine_.metering = false;
  const std::uint32_t c = source_channels(s, target_);
  // Sized by the engine's max_block, not the requested block_size, because the engine may have
  // clamped it.
  buffers_.assign(c, std::vector<float>(engine_.max_block, 0.0f));
  // Stays 0 for a reversed range or a target without channels, which makes the first next_block
  // return none.
  if (c > 0 && end >= start) length_ = static_cast<std::uint64_t>(num::sat_sub(end, start));
}

// With 1000 frames wanted, blocks of 512 and a latency of 100, the first call sets length_ to 1100
// and returns 412 frames, the second returns 512 and the third renders the last 76: 1000 in all.
std::optional<RenderedBlock> RangeRender::next_block(const session::Session& s) {
  if (rendered_ >= length_) return std::nullopt;
  const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(engine_.max_block, length_ - rendered_));
  const std::int64_t position = num::sat_add(
      start_, static_cast<std::int64_t>(std::min<std::uint64_t>(rendered_, std::numeric_limits<std::int64_t>::max())));
  const ids::BusId* bus = std::get_if<ids::BusId>(&target_);
  if (!bus) {
    engine_.render(s, position, n, buffers_);
  } else {
    // The main output is not wanted here; the bus's own buffers are read from the engine after the
    // render.
    engine_.render(s, position, n, {});
    // Needed because the bus may be absent or have fewer or shorter channels, and the last block's
    // samples would show through.
    clear_frames(buffers_, n);
    if (const auto it = engine_.buses.find(*bus); it != engine_.buses.end()) {
      const Channels& from = it->second.buffers;
      for (std::size_t ch = 0; ch < std::min(from.size(), buffers_.size()); ++ch) {
        const std::size_t m = std::min<std::size_t>(n, from[ch].size());
        for (std::size_t i = 0; i < m; ++i) buffers_[ch][i] = std::isfinite(from[ch][i]) ? from[ch][i] : 0.0f;
      }
    }
  }

  // The compensation delay is known after the first block; its frames are dropped.
  if (rendered_ == 0) {
    // The delay depends on where the audio is tapped: the main output has the total latency, a bus
    // the source latency, plus the aux latency if it is listed among the aux buses.
    if (!bus) {
      tail_ = engine_.total_latency;
    } else {
      const auto& aux = engine_.aux_buses;
      tail_ = engine_.source_latency;
      if (std::find(aux.begin(), aux.end(), *bus) != aux.end()) tail_ += engine_.aux_latency;
    }
    length_ = std::min(num::sat_add_u64(length_, tail_),
                       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  }
  // Reaches 0 once the delay has passed. A latency of 700 with blocks of 512 drops the whole first
  // block and then 700 - 512 = 188 frames of the second.
  const std::uint64_t skip = num::sat_sub_u64(tail_, rendered_);
  const auto m = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, skip));
  rendered_ += n;
  // Moves the kept frames to the front, where callers expect them. A fully dropped block needs no
  // move as it reports 0 frames.
  if (m > 0 && m < n)
    for (auto& ch : buffers_) std::copy(ch.begin() + m, ch.begin() + n, ch.begin());
  return RenderedBlock{buffers_, static_cast<std::uint32_t>(buffers_.size()), n - m};
}

Channels render_in_memory(const session::Session& s, std::int64_t start, std::int64_t end,
                          const PluginFactories& factories) {
  const std::uint32_t c = master_channels(s);
  const auto frames = static_cast<std::size_t>(std::max<std::int64_t>(num::sat_sub(end, start), 0));
  Channels out(c);
  for (auto& ch : out) ch.reserve(frames);
  RangeRender r(s, MainTarget{}, start, end, MEMORY_BLOCK, factories);
  while (const auto block = r.next_block(s)) {
    for (std::size_t ch = 0; ch < std::min<std::size_t>(block->channels, c); ++ch) {
      const auto& from = block->buffers[ch];
      // Only the first frames samples are valid; the buffer itself is as long as the engine's
      // largest block.
      if (from.size() >= block->frames) out[ch].insert(out[ch].end(), from.begin(), from.begin() + block->frames);
    }
  }
  return out;
}

session::Session pre_fader_session(const session::Session& s, ids::TrackId track) {
  session::Session copy = s;
  const track::Track* target = s.track(track);
  const bool mono = target && target->format.kind() == mixer::ChannelFormat::Kind::Mono;
  // Mono becomes Stereo here, as master_format would take it for Stereo anyway; the callers bring
  // the result back to one channel.
  const mixer::ChannelFormat out = target && !mono ? target->format : mixer::ChannelFormat::Kind::Stereo;
  copy.outputs = {mixer::OutputPath{"Out", 0, out}};
  for (auto& tc : copy.tracks) {
    if (tc->id != track) {
      track::Track& other = tc.mut();
      other.inactive = true;
      for (auto& insert : other.mixer.inserts) insert.reset();
      other.instrument.reset();
      continue;
    }
    track::Track& t = tc.mut();
    mixer::Mixer& m = t.mixer;
    m.volume_db = 0.0f;
    m.mute = m.solo = false;
    m.output = mixer::Route::main();
    // Hard left and right let a stereo pair through at unity under the balance rule; a mono strip
    // sits in the centre, equal on both sides.
    m.pan = mono ? std::vector<float>{0.0f} : std::vector<float>{-1.0f, 1.0f};
    for (auto& send : m.sends) send.reset();
    m.surround.reset();
    // The VCA is part of the fader, which the render leaves out.
    m.vca.reset();
    // Mixer lanes have to go as well: a Pan lane, for one, would override the pan set above.
    std::erase_if(t.automation, [](const automation::AutomationLane& lane) {
      return lane.param.kind() != automation::ParamKind::Plugin;
    });
  }
  return copy;
}

bool render_track_pre_fader_blocks(const session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t end,
                                   const PreFaderTake& each, const PluginFactories& factories) {
  const session::Session copy = pre_fader_session(s, track);
  const track::Track* t = s.track(track);
  // A mono track was panned to the centre of the stereo path; dividing by the pan law's
  // centre gain gives back the strip's own level.
  const bool mono = t && t->format.kind() == mixer::ChannelFormat::Kind::Mono;
  // About 0.707 for law 0, so a strip sample of 0.5 that arrives as 0.354 is divided back to 0.5.
  const float centre = dsp::pan::gains(0, 0.0f).first;
  RangeRender r(copy, MainTarget{}, start, end, MEMORY_BLOCK, factories);
  while (const auto block = r.next_block(copy)) {
    // Blocks made up wholly of compensation frames are not passed on, so each is never called with
    // 0 frames.
    if (block->frames == 0) continue;
    auto channels = block->buffers.first(std::min<std::size_t>(block->channels, block->buffers.size()));
    if (mono && !channels.empty()) {
      // Both sides of a centred mono track are alike, so the first is enough.
      channels = channels.first(1);
      for (std::uint32_t i = 0; i < block->frames; ++i) channels[0][i] /= centre;
    }
    if (!each(channels, block->frames)) return false;
  }
  return true;
}

Channels render_track_pre_fader(const session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t end,
                                const PluginFactories& factories) {
  // Counted on the session copy, whose only output path has the track's layout. For a Mono track
  // this is 2 although one channel is returned.
  const std::uint32_t c = master_channels(pre_fader_session(s, track));
  // Bounds the memory: two channels allow 2^29 / 2 = 2^28 frames each. A reversed range gives 0.
  const std::int64_t frames =
      std::min<std::int64_t>(RENDER_MAX_SAMPLES / c, std::max<std::int64_t>(num::sat_sub(end, start), 0));
  const track::Track* t = s.track(track);
  const bool mono = t && t->format.kind() == mixer::ChannelFormat::Kind::Mono;
  Channels out(mono ? 1 : c);
  for (auto& ch : out) ch.reserve(static_cast<std::size_t>(frames));
  (void)render_track_pre_fader_blocks(
      s, track, start, num::sat_add(start, frames),
      [&](std::span<const std::vector<float>> block, std::uint32_t n) {
        for (std::size_t ch = 0; ch < std::min(block.size(), out.size()); ++ch)
          out[ch].insert(out[ch].end(), block[ch].begin(), block[ch].begin() + n);
        // Never stops the render, so the result of the call can be ignored.
        return true;
      },
      factories);
  return out;
}

}  // namespace zadoziv::mix
