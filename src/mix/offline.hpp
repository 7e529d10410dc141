#pragma once
// Offline renders on the caller's thread. `RangeRender` renders a range of a session
// block by block, to the main output or to one internal bus (`RenderTarget`), with its own engine (no
// click, no meters; hosted plug-ins made directly with their stored state) and hides the mix's
// plug-in delay compensation: the first frame it returns belongs to the range's start,
// and it returns exactly end - start frames. `render_in_memory` collects such a render
// of the main output, and `render_track_pre_fader` renders one track as it sounds after
// its clips, instrument and inserts, before its fader, pan and sends.
//
// These may allocate; after its first block a `RangeRender` allocates nothing in the
// steady state.

#include "mix/engine.hpp"
#include "mix/matrix.hpp"
#include "model/ids.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace zadoziv::mix {

// One block of a range render: `frames` valid samples at the start of each channel (0
// while compensation frames are dropped). Valid until the next call.
struct RenderedBlock {
  std::span<std::vector<float>> buffers;
  std::uint32_t channels = 0;
  std::uint32_t frames = 0;
};

class RangeRender {
 public:
  // The block size is clamped to 16..16384. Channels: the bus's layout (no cap; 0 for a
  // bus the session does not have) or the master's; an empty, reversed or channel-less
  // range renders nothing.
  RangeRender(const session::Session& s, RenderTarget target, std::int64_t start, std::int64_t end,
              std::uint32_t block_size, const PluginFactories& factories = default_factories());

  // The next block, or none when the range is done. Pass the same snapshot every time.
  std::optional<RenderedBlock> next_block(const session::Session& s);

  // The engine, for reading its latencies or lending it a strip pool.
  MixEngine& engine() { return engine_; }
  const MixEngine& engine() const { return engine_; }
  std::uint32_t channels() const { return static_cast<std::uint32_t>(buffers_.size()); }
  // Frames still to come, compensation frames included once known.
  std::uint64_t remaining() const { return length_ - rendered_; }

 private:
  RenderTarget target_;
  MixEngine engine_;
  Channels buffers_;
  std::int64_t start_ = 0;
  std::uint64_t rendered_ = 0;
  std::uint64_t length_ = 0;
  std::uint64_t tail_ = 0;
};

// The main output of a session over [start, end), rendered in 1024-frame blocks, one
// buffer per master channel.
Channels render_in_memory(const session::Session& s, std::int64_t start, std::int64_t end,
                          const PluginFactories& factories = default_factories());

// The session copy a pre-fader render plays: one output path "Out" in the track's
// layout (Stereo for a Mono track or an unknown id); the track at 0 dB, unmuted, not
// soloed, to the main output, panned hard left and right (centred when Mono), without
// sends, surround pan or VCA, and with only its plug-in parameter lanes; every other
// track inactive and without plug-ins (none of theirs is made for the render).
session::Session pre_fader_session(const session::Session& s, ids::TrackId track);

// The track as it sounds after its clips, instrument, inserts and plug-in automation,
// before its fader, pan and sends: one buffer per channel of its layout (a Mono track
// gives one), min(end - start, 2^29 / channels) frames long.
Channels render_track_pre_fader(const session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t end,
                                const PluginFactories& factories = default_factories());

// The same render over [start, end) a block at a time (the same blocks, so the same
// audio): `each` is given the first `frames` samples of each channel in order, valid until
// it returns, and stops the render by answering false. No length bound. False when `each`
// stopped it.
using PreFaderTake = std::function<bool(std::span<const std::vector<float>> channels, std::uint32_t frames)>;
bool render_track_pre_fader_blocks(const session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t end,
                                   const PreFaderTake& each, const PluginFactories& factories = default_factories());

}  // namespace zadoziv::mix
