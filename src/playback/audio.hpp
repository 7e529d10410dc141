#pragma once
// The audio side of live playback: the state shared with the player (position, meters,
// speed, playing flag) and with the driver (fault flags); the commands the player sends
// and the channels that carry them and hand replaced snapshots and retired plug-ins
// back; `AudioState`, which owns the live mix engine and fills device buffers (commands
// drained without waiting, blocks of at most 512 frames, linear-interpolation rate and
// speed conversion, loop and stop handling, fold-down of a wide main output onto a
// stereo device, input monitoring, meters by try-lock); the output callback that runs it
// for each device sample format; and the silent clock loop that runs it when no device
// plays.
//
// Exactly one thread runs an `AudioState` at a time. It never waits for the main
// thread: every channel it touches is a fixed lock-free queue, and the meter snapshot is
// only try-locked.

#include "mix/engine.hpp"
#include "mix/instances.hpp"
#include "model/channel_format.hpp"
#include "playback/devices.hpp"
#include "playback/spsc.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace zadoziv::record {
class InputRing;
}

namespace zadoziv::playback {

using SessionPtr = std::shared_ptr<const session::Session>;

// ---------------------------------------------------------------------------
// State shared with the player and the driver.

struct MeterSnapshot {
  mix::StripMeter master;
  std::unordered_map<ids::TrackId, mix::StripMeter> tracks;
};

// Copies a meter into `to`, keeping the storage of its peak array.
void copy_meter(const mix::StripMeter& from, mix::StripMeter& to);

struct Shared {
  std::atomic<std::int64_t> position{0};  // samples at the session rate
  std::mutex meters_mutex;                // only try-locked by the audio side
  MeterSnapshot meters;
  std::atomic<std::uint32_t> speed{1000};  // thousandths of normal speed
  // (sequence << 1) | playing. The player stamps each play and stop with a new sequence
  // number; the audio side publishes its own playing state only while no newer play or
  // stop is on its way, so a state from before a command never overwrites the command.
  std::atomic<std::uint64_t> transport{0};

  bool playing() const { return (transport.load(std::memory_order_acquire) & 1) != 0; }
  // The audio side's state after applying the command numbered `seq`; nothing is
  // published if a newer command was sent since.
  void publish_playing(std::uint64_t seq, bool on) {
    std::uint64_t seen = transport.load(std::memory_order_relaxed);
    if ((seen >> 1) != seq) return;
    (void)transport.compare_exchange_strong(seen, (seq << 1) | (on ? 1u : 0u), std::memory_order_release,
                                            std::memory_order_relaxed);
  }
};

struct Fault {
  std::atomic<std::uint64_t> ticks{0};  // once per rendered chunk or clock tick
  std::atomic<bool> failed{false};      // the audio side threw; the driver outputs silence
  std::atomic<bool> device_lost{false};
  std::atomic<bool> reported{false};
};

// ---------------------------------------------------------------------------
// Channels.

// Replaced snapshots going back to the main thread: 16 slots. Closed once the receiver
// is dropped.
struct SessionChannel {
  SpscQueue<SessionPtr> queue{16};
  std::atomic<bool> closed{false};
};

// Retired plug-in instances going back to the main thread. The queue is large enough
// for many seconds of retirements between two idle calls; should it ever fill, the
// audio side releases the instances itself, as with a closed channel.
struct PluginChannel {
  static constexpr std::size_t kCapacity = 1024;
  SpscQueue<std::vector<mix::PluginPtr>> queue{kCapacity};
  std::atomic<bool> closed{false};
};

namespace cmd {
struct Session {
  std::vector<mix::PreparedInstance> prepared;
  SessionPtr session;
};
struct ReturnChannel {
  std::shared_ptr<SessionChannel> channel;
};
struct Input {
  std::shared_ptr<record::InputRing> ring;
};
struct Recording {
  bool on = false;
};
struct Play {
  std::optional<std::int64_t> stop;
  bool loop = false;
  std::int64_t loop_start = 0;
  std::int64_t loop_end = 0;
  std::int64_t start = 0;
  std::uint64_t seq = 0;  // the player's transport sequence number
};
struct Stop {
  std::uint64_t seq = 0;
};
struct Locate {
  std::int64_t position = 0;
};
}  // namespace cmd

// A command from the player to the audio side; positions in samples at the session rate.
using Cmd = std::variant<cmd::Session, cmd::ReturnChannel, cmd::Input, cmd::Recording, cmd::Play, cmd::Stop,
                         cmd::Locate>;

// The command channel. Senders (any thread) never lose a command: what does not fit in
// the fixed queue waits in a backlog behind a mutex that only senders take, and moves
// into the queue at the next send or `flush`. The audio side only pops the queue.
class CommandChannel {
 public:
  static constexpr std::size_t kCapacity = 256;
  // False when the receiving audio side is gone.
  bool send(Cmd c);
  void flush();
  std::optional<Cmd> try_receive() { return queue_.try_pop(); }
  void close() { closed_.store(true, std::memory_order_relaxed); }

 private:
  void flush_locked();
  SpscQueue<Cmd> queue_{kCapacity};
  std::mutex senders_;
  std::deque<Cmd> backlog_;
  std::atomic<bool> closed_{false};
};

// ---------------------------------------------------------------------------
// Layout helpers.

// The main output is the master's layout (mix::master_format, mix::master_channels).

using FoldGains = std::array<std::pair<float, float>, 16>;
// The (left, right) gains that fold each main-output channel onto a stereo device: the
// speakers' stereo fold gains; for Ambisonics, the W channel at -3 dB on both sides.
FoldGains fold_gains(const session::Session& s);

// ---------------------------------------------------------------------------
// The audio side.

struct AudioState {
  static constexpr std::uint32_t kBlock = 512;

  // The engine renders blocks of 512 frames at the session's rate with the click and
  // the prepared hosted instances switched on. Closes the command channel when dropped.
  AudioState(std::shared_ptr<CommandChannel> commands, std::shared_ptr<Shared> shared, SessionPtr session,
             std::shared_ptr<PluginChannel> plugin_return, double device_rate,
             const mix::PluginFactories& factories = mix::default_factories());
  ~AudioState();
  AudioState(const AudioState&) = delete;
  AudioState& operator=(const AudioState&) = delete;

  // Fills `out` (interleaved, `channels` samples a frame) completely.
  void fill(std::span<float> out, std::uint32_t channels);

  std::optional<std::int64_t> stop_at;
  bool looping = false;
  std::int64_t loop_start = 0, loop_end = 0;
  std::shared_ptr<CommandChannel> commands;
  std::shared_ptr<PluginChannel> plugin_return;
  std::shared_ptr<SessionChannel> session_return;
  std::unique_ptr<mix::MixEngine> engine;
  mix::Channels outputs;  // the last rendered block, one 512-frame array per main-output channel
  std::shared_ptr<Shared> shared;
  SessionPtr session;
  std::int64_t position = 0;
  FoldGains fold{};
  std::size_t block_frames = 0;
  double block_pos = 0.0;
  double device_rate = 48000.0;
  std::shared_ptr<record::InputRing> input;
  bool playing = false;
  bool recording = false;
  std::uint64_t transport_seq = 0;  // of the last play or stop applied

 private:
  void apply(Cmd& c, bool& session_arrived);
  void new_engine(float rate);
  void hand_back_retired();
  void hand_back(std::vector<mix::PluginPtr>& plugins);
  bool monitoring() const;  // input present and a track armed or monitoring
  void idle_meters();
  void render_block(std::size_t block);
  void publish_meters();
  void output_frame(std::span<float> frame, std::uint32_t width, std::uint32_t wide) const;

  const mix::PluginFactories* factories_;
  bool monitor_ = false;  // monitoring(), fixed for one fill
  std::vector<std::span<float>> input_spans_;  // views of the engine's inputs
};

// ---------------------------------------------------------------------------
// Drivers.

// Device sample conversions: 32-bit integer as the sample × 2^31 truncated toward zero
// and saturated (NaN as 0); 16-bit integer as the sample × 32768 clamped to the type's
// range and truncated toward zero.
std::int32_t to_i32(float s);
std::int16_t to_i16(float s);

// Runs `fill` under the driver's guard: one tick; silence once failed; an exception
// marks the driver failed, stops the transport and silences the chunk.
void guarded_fill(AudioState& state, Fault& fault, Shared& shared, std::span<float> out,
                  std::uint32_t channels) noexcept;

// The output callback state of one output stream.
class OutputCallback {
 public:
  static constexpr std::size_t kChunkFrames = 8192;

  OutputCallback(std::unique_ptr<AudioState> state, std::shared_ptr<Fault> fault, std::shared_ptr<Shared> shared,
                 std::uint32_t channels);

  // One device buffer, in chunks of at most the scratch length, each one tick.
  void on_data(const devices::OutputData& data) noexcept;
  // The stream's error callback: a lost device is flagged; every error is logged.
  void on_error(const devices::DeviceError& e) noexcept;

  AudioState& state() { return *state_; }

 private:
  template <class T>
  void process(std::span<T> out) noexcept;

  std::unique_ptr<AudioState> state_;
  std::vector<float> scratch_;
  std::shared_ptr<Fault> fault_;
  std::shared_ptr<Shared> shared_;
  std::size_t chunk_;
  std::uint32_t channels_;
};

// The silent clock: every 10 ms, renders the elapsed time (at most 2048 frames) on two
// discarded channels; ends after the tick that finds the state holds the last reference
// to its `Shared` (the player is gone), destroying the state on this thread.
void clock_loop(std::unique_ptr<AudioState> state, std::shared_ptr<Fault> fault);

}  // namespace zadoziv::playback
