#pragma once
// `MixEngine`: renders a session snapshot block by block through one strip per track
// (source, inserts, fader, sends, pan), the internal buses, the Master tracks and the
// master bus, with plug-in delay compensation and a level meter per track and for the
// master. The snapshot is read anew in every block; only when its structure changes
// (tracks, layouts, routes, send targets, plug-in identifiers, buses, the master
// layout) does the engine rebuild its strips, bus buffers and plug-in slots (`sync`).
//
// One engine is used by one thread at a time: the audio thread for the live engine, the
// caller's thread offline. A block's source strips may run on a `WorkerPool`; the result
// is the same bit for bit with or without it. In the steady state a block allocates,
// frees, locks and logs nothing; a rebuild, a first meter for a track and the first use
// of an output delay may allocate.
//
// Every plug-in instance is in exactly one place: `prepared`, a strip's slot, `retired`
// or (after `drain_plugins`) the caller's list.

#include "mix/instances.hpp"
#include "mix/layout.hpp"
#include "mix/matrix.hpp"
#include "mix/strip.hpp"
#include "model/channel_format.hpp"
#include "model/ids.hpp"

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace zadoziv::session {
struct Session;
}

namespace zadoziv::mix {

class WorkerPool;

// A block's levels of one strip or of the master.
struct StripMeter {
  std::vector<float> peaks;  // block peak per channel
  float left = 0.0f;
  float right = 0.0f;
  std::int64_t last_fault = 0;
  std::uint32_t fault_count = 0;
  float gain_reduction = 0.0f;

  // The plain peaks of the first n samples of each channel, non-finite samples ignored;
  // a channel shorter than n reads 0.
  void measure(std::span<const std::vector<float>> buffers, std::size_t n, float gain_reduction_db);
};

// The largest magnitude among the first n samples that are finite, 0 when there is none.
float finite_peak(const float* x, std::size_t n);

// The structural hash, track count and bus count of the last synced snapshot.
struct Signature {
  std::uint64_t hash = 0;
  std::uint64_t tracks = 0;
  std::uint64_t buses = 0;
  friend bool operator==(const Signature&, const Signature&) = default;
};

// How many buses deep a return track is fed by other return tracks (0 when none feeds
// it; 8 at most, also for a cycle).
std::uint32_t routing_depth(const session::Session& s, std::size_t track_index);

class MixEngine {
 public:
  static constexpr std::uint32_t MAX_DEPTH = 8;

  // max_block is clamped to 16..16384; a rate that is not a positive finite number
  // becomes 48 kHz.
  MixEngine(std::uint32_t max_block, float sample_rate, const PluginFactories& factories = default_factories());

  // Rebuilds when the snapshot's structure differs from the one last synced, and plans
  // the tracks' clip effect chains (ClipChains::plan) for a snapshot other than the one
  // last planned or after a rebuild. A snapshot changed in place is not noticed:
  // `replan` says so.
  void ensure_synced(const session::Session& s);
  // Has the next ensure_synced plan the clip effect chains again.
  void replan() { planned_ = nullptr; }
  // Takes prepared hosted instances; the next ensure_synced places or retires them.
  void adopt(std::vector<PreparedInstance> instances);
  // Clears processing state after a play, stop or locate: plug-ins, clip effect chains,
  // notes, delay lines, meters.
  void reset();
  // Every instance the engine holds (clip effects included), leaving none behind; the
  // next block re-creates the built-in ones.
  std::vector<PluginPtr> drain_plugins();

  // Renders min(max_block, frames) samples at a position; channel d of the output gets
  // master channel d (non-finite samples as 0), output channels past the master get 0.
  void render(const session::Session& s, std::int64_t position, std::uint32_t frames,
              std::span<std::vector<float>> output);

  // Read and written by owners.
  Channels master;
  StripMeter master_meter;
  std::vector<std::size_t> order;       // processing order: track indices
  std::vector<ids::BusId> aux_buses;    // buses fed by active return tracks (compensation on)
  Channels inputs;                      // the block's live input, filled by the owner
  std::vector<PluginPtr> retired;       // taken out of service, released by the owner
  std::unordered_map<ids::TrackId, Strip> strips;
  BusMap buses;
  std::unordered_map<ids::TrackId, StripMeter> meters;
  PreparedMap prepared;
  std::uint32_t max_block = 0;
  std::int64_t next_pos = 0;  // where the next block is expected: after this one, or here again while stopped
  Signature signature;
  std::uint32_t total_latency = 0;
  std::uint32_t source_latency = 0;
  std::uint32_t aux_latency = 0;
  float sample_rate = 48000.0f;
  mixer::ChannelFormat master_format = mixer::ChannelFormat::Kind::Stereo;
  bool stopped = false;
  bool recording = false;
  bool click_enabled = false;
  bool use_prepared = false;
  // Whether blocks update `meters` and `master_meter`; offline renders read no meters.
  bool metering = true;
  PanLaw pan_law = 0;
  // Runs the source strips of a block in parallel when set; not owned.
  WorkerPool* pool = nullptr;
  // How many rebuilds ran (for diagnostics).
  std::uint64_t sync_count = 0;

 private:
  struct WorkItem {
    std::size_t index;
    Strip* strip;
  };

  void sync(const session::Session& s);
  Signature structure_of(const session::Session& s) const;
  void compute_order(const session::Session& s);
  void plan_clips(const session::Session& s);
  void retire_strip(Strip& strip, SlotCtx& ctx);
  // Meters a strip and adds its sends and output into the bus buffers or the master.
  void route_strip(const track::Track& t, Strip& strip, std::int64_t position, std::uint32_t n);
  void run_strips(const BlockCtx& ctx);
  void compensate(const session::Session& s, std::int64_t position);
  void delay_sources(const session::Session& s, std::uint32_t n, bool compensating);
  void return_pass(const BlockCtx& ctx, bool compensating);
  void master_pass(const session::Session& s, std::int64_t position, std::uint32_t n);

  const PluginFactories* factories_;
  std::vector<WorkItem> work_;
  const session::Session* planned_ = nullptr;  // the snapshot the clip chains were planned for
};

}  // namespace zadoziv::mix
