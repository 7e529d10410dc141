#pragma once
// The player: the main thread's handle of live playback. Opening it chooses and starts
// the output stream whose callback runs the audio side, or a silent "zadoziv-clock"
// thread that runs the same audio side every 10 ms when no stream can be used. Work that
// may block or allocate much stays here on the main thread: hosted plug-in instances
// are made for each new session snapshot and sent, prepared, with it; their editors and
// state readers are kept here; replaced snapshots and retired instances come back here
// to be released. The player also hands out meters, the transport position and the
// stream's trouble.

#include "playback/audio.hpp"
#include "playback/devices.hpp"
#include "playback/read_ahead.hpp"

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zadoziv::playback {

enum class Trouble : std::uint8_t { Failed, DeviceLost, Stalled };
// "failed", "device_lost", "stalled".
std::string_view to_string(Trouble t);

using SlotKey = std::pair<ids::TrackId, mix::SlotIndex>;

struct ParamEdit {
  ids::TrackId track;
  mix::SlotIndex slot = 0;
  std::string param;
  float value = 0.0f;
  bool operator==(const ParamEdit&) const = default;
};

struct CapturedState {
  ids::TrackId track;
  mix::SlotIndex slot = 0;
  std::vector<std::uint8_t> state;
  bool operator==(const CapturedState&) const = default;
};

class Player {
 public:
  using Clock = std::chrono::steady_clock;

  // Opens the configured output device of the configured (or default) system among
  // `systems`, or the silent clock; never fails.
  static std::unique_ptr<Player> with_config(const devices::Systems& systems, SessionPtr session,
                                             const devices::AudioConfig& config,
                                             const mix::PluginFactories& factories = mix::default_factories());
  // Stops the stream (the audio side and its instances go with it) or lets the clock
  // thread end, then releases what came back.
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Makes the hosted instances the snapshot needs that are not running yet and sends
  // them with it.
  void update_session(SessionPtr session);
  // Once per frame: releases what the audio side handed back and idles the editors;
  // returns their parameter edits.
  std::vector<ParamEdit> idle();
  // Saved states of the running hosted instances, in track and slot order; slots whose
  // instance refused its stored state are left out until their editor opens.
  std::vector<CapturedState> capture_states();

  bool has_editor(ids::TrackId track, mix::SlotIndex slot);
  bool editor_open(ids::TrackId track, mix::SlotIndex slot);
  std::expected<void, std::string> open_editor(ids::TrackId track, mix::SlotIndex slot);
  void close_editor(ids::TrackId track, mix::SlotIndex slot);
  void close_editors();
  bool any_editor_open();
  void editor_set_param(ids::TrackId track, mix::SlotIndex slot, std::string_view param, float value);

  MeterSnapshot meters();
  // Copies the meters into `into`, reusing its storage.
  void copy_meters(MeterSnapshot& into);
  // The stream's trouble, at most once per player. A stream that stops asking for audio
  // while playing is stalled after 2 seconds of the caller's clock, which tests drive.
  std::optional<Trouble> trouble(Clock::time_point now);

  void play(std::int64_t start, std::optional<std::int64_t> stop, bool loop, std::int64_t loop_start,
            std::int64_t loop_end);
  void stop();
  void locate(std::int64_t position);
  void set_speed(std::uint32_t thousandths);
  void set_recording(bool on);
  void set_input(std::shared_ptr<record::InputRing> ring);
  std::int64_t position() const;
  bool playing() const;

  const std::string& device_name() const { return device_name_; }
  std::optional<std::uint32_t> buffer_size() const { return buffer_size_; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint16_t channels() const { return channels_; }
  bool silent() const { return silent_; }
  // The audio system whose server did not answer in time while this player opened (it
  // then runs the silent clock); empty when every server asked answered.
  const std::string& unanswered() const { return unanswered_; }
  // The output device whose stream did not answer or did not start, when the player then
  // runs the silent clock; empty otherwise.
  const std::string& tried_device() const { return tried_device_; }
  // Why the last stream of that device did not start; empty when it did not answer.
  const std::string& start_failure() const { return start_failure_; }
  const Fault& fault() const { return *fault_; }

 private:
  struct Slot {
    std::string id;
    std::uint32_t channels = 0;
    bool created = false;
  };
  // Replaced snapshots, received here; closing tells the audio side to release them itself.
  struct SessionReceiver {
    std::shared_ptr<SessionChannel> channel;
    ~SessionReceiver();
  };
  struct Side {
    std::shared_ptr<PluginChannel> plugins;
    std::optional<SessionReceiver> sessions;
    std::map<SlotKey, Slot> instances;
    std::map<SlotKey, std::unique_ptr<dsp::PluginEditor>> editors;
    std::set<SlotKey> rejected;
    std::map<SlotKey, std::unique_ptr<dsp::PluginStateReader>> readers;
    float rate = 48000.0f;

    void collect_garbage();
    void forget(const SlotKey& key);
  };

  Player() = default;
  void send(Cmd c);
  void silent_clock_with(SessionPtr session);
  dsp::PluginEditor* editor(const SlotKey& key);

  std::shared_ptr<CommandChannel> commands_;
  std::string device_name_;
  std::optional<std::uint32_t> buffer_size_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Fault> fault_;
  std::uint64_t transport_seq_ = 0;  // of the last play or stop sent
  std::mutex watchdog_mutex_;
  std::optional<std::pair<std::uint64_t, Clock::time_point>> watchdog_;
  std::mutex side_mutex_;
  Side side_;
  const mix::PluginFactories* factories_ = nullptr;
  std::unique_ptr<devices::Stream> stream_;
  std::uint32_t sample_rate_ = 0;
  std::uint16_t channels_ = 0;
  bool silent_ = false;
  std::string unanswered_;
  std::string tried_device_;
  std::string start_failure_;
  // Last, so that it stops first: it reads the position through `shared_`.
  std::unique_ptr<ReadAhead> read_ahead_;
};

}  // namespace zadoziv::playback
