#pragma once
// One track's channel strip for one block (`process_strip`): its source (live input,
// clips, an input bus or an instrument), trim and polarity, the insert plug-ins with
// their automated parameters, mute and solo, the pre-fader copy for pre-fader sends and
// the fader with volume and trim automation and the VCA. Also the per-track state the
// engine keeps between blocks (`Strip`), the hand-over of parameter values to a plug-in
// (`apply_params`) and the strip's compensation delay (`DelayLine`).
//
// Runs on the audio thread or a worker of the strip pool; touches only its own strip
// and reads the session, the bus buffers and the block's context. Allocates only when
// a pre-fader copy first reaches its size or a plug-in's parameter count changes (clip
// effect chains are made when the engine plans them, outside the blocks).

#include "mix/clip_chain.hpp"
#include "mix/instances.hpp"
#include "mix/layout.hpp"
#include "model/channel_format.hpp"
#include "model/ids.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace zadoziv::session {
struct Session;
}
namespace zadoziv::source {
struct SourceAudio;
}

namespace zadoziv::mix {

// A strip's compensation delay: one ring of `delay` cells per channel. The rings keep
// their storage when the delay or the channel count changes and only grow, so going
// back to a size held before allocates nothing; a change zeroes the cells.
class DelayLine {
 public:
  static constexpr std::uint32_t MAX_DELAY = 1'048'576;

  // Sets the delay (capped at MAX_DELAY) and channel count; nothing happens when both
  // are what the line has, otherwise the position goes to 0 and every cell to 0.
  void set(std::uint32_t delay, std::uint32_t channels);
  // Delays the first `frames` samples of each channel (up to the line's channel count):
  // each sample swaps with the ring cell at the running position. A delay of 0 does
  // nothing.
  void run(std::span<std::vector<float>> channels, std::size_t frames);
  // Zeroes every cell; the delay and position stay.
  void clear();

  std::uint32_t delay() const { return delay_; }
  std::uint32_t channels() const { return channels_; }
  std::uint32_t position() const { return position_; }

 private:
  Channels rings_;  // at least channels_ arrays; the first channels_ hold delay_ cells
  std::uint32_t channels_ = 0;
  std::uint32_t delay_ = 0;
  std::uint32_t position_ = 0;
};

// The state of one track's strip between blocks.
struct Strip {
  Channels buffers;    // the strip's audio after the fader, max_block samples per channel
  Channels pre_fader;  // the copy before the fader, for pre-fader sends
  std::vector<float> scratch;  // spare array of at least max_block samples
  std::vector<std::optional<PluginSlot>> slots;  // one per insert slot
  std::vector<std::uint8_t> held_notes;          // notes sounding on the instrument (room for 128)
  ClipChains clips;                              // the track's clips and their effect chains
  DelayLine main_delay, send_delay, output_delay;
  Channels output_copy;  // the delayed copy that goes to the strip's output
  std::optional<PluginSlot> instrument;
  std::shared_ptr<const source::SourceAudio> sample;  // last handed to the instrument
  std::uint32_t latency = 0;      // summed latency of the active inserts
  std::int64_t last_fault = 0;    // insert slot of the last silenced plug-in, -1 the instrument
  std::uint32_t fault_count = 0;
  float gain_reduction = 0.0f;    // dB, from the strip's plug-ins
  bool fresh = true;              // new, reset, or the position jumped
  bool muted = false;             // muted in this block
};

// What every strip of a block shares.
struct BlockCtx {
  const session::Session& session;
  std::span<const std::vector<float>> inputs;  // live input channels; empty when none
  bool stopped = false;
  bool recording = false;
  std::int64_t position = 0;
  std::uint32_t frames = 0;
  bool any_solo = false;
};

// An internal bus's mix for the block.
struct BusBuf {
  Channels buffers;  // max_block samples per channel, at most 16 channels
  mixer::ChannelFormat format;
};
using BusMap = std::unordered_map<ids::BusId, BusBuf>;

// Renders the track's strip for the block into strip.buffers (post-fader) and
// strip.pre_fader; failures are recorded in the strip.
void process_strip(const BlockCtx& ctx, const track::Track& t, Strip& strip, const BusMap& buses);

// Hands the insert's values, automated where the track says so, to the slot's plug-in:
// only values whose bits differ from those handed over last; the first time for the
// slot's instance, the plug-in is reset after them, so that it starts at them. The
// instrument passes -1 as slot index and reads no automation.
void apply_params(PluginSlot& slot, const mixer::Insert& insert, const track::Track& t, std::int64_t slot_index,
                  std::int64_t position);

}  // namespace zadoziv::mix
