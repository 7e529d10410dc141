#pragma once
// The recorder: owns the audio input stream. Each input callback feeds the monitoring
// ring (the audio side's live input) and, while takes are armed, the recording ring
// that the "take writer" thread drains into one take file per armed track. The main
// thread arms, finishes and polls it for device and disk trouble once per frame.

#include "playback/devices.hpp"
#include "playback/record.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zadoziv::record {

// One armed track: its take file and the input channels it records, in file order.
struct TakeSpec {
  ids::TrackId track;
  std::filesystem::path path;
  std::vector<std::uint32_t> channels;
};

struct Trouble {
  enum class Kind : std::uint8_t { Device, Disk };
  Kind kind;
  std::string text;
  bool operator==(const Trouble&) const = default;
};

struct Finished {
  std::vector<std::pair<ids::TrackId, std::filesystem::path>> takes;
  std::optional<std::string> message;  // the first take error, else the loss message
};

class Recorder {
 public:
  using Clock = std::chrono::steady_clock;

  // Opens and starts the configured input device of the configured (or default)
  // system among `systems`.
  static std::expected<std::unique_ptr<Recorder>, std::string> open_with(const devices::Systems& systems,
                                                                         const devices::AudioConfig& config);
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  // Finishes any recording (the result is discarded), then stops the stream.
  ~Recorder();

  // Creates every take and starts the take writer. Errors: "already recording", a
  // take's creation text, the thread-start text.
  std::expected<void, std::string> arm(const std::vector<TakeSpec>& specs);
  Finished finish();
  // Once per frame: a disk error not yet reported, a disconnected or failed input, or
  // (only while recording) no callback for 2 seconds of the caller's clock, which tests
  // drive; the 2 seconds run from the first call that saw the last callback.
  std::optional<Trouble> trouble(Clock::time_point now);

  const std::string& name() const { return name_; }
  std::uint32_t channels() const { return channels_; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  const std::shared_ptr<InputRing>& monitor() const { return monitor_; }
  const std::shared_ptr<Shared>& shared() const { return shared_; }
  // The (track, peaks) of the takes being recorded, for drawing.
  std::vector<std::pair<ids::TrackId, std::shared_ptr<Peaks>>> take_peaks() const;

 private:
  Recorder() = default;

  struct Writer {
    std::thread thread;
    std::unique_ptr<std::optional<TakesResult>> result;  // none when the thread failed
    std::vector<std::pair<ids::TrackId, std::shared_ptr<Peaks>>> peaks;
  };

  std::string name_;
  std::optional<Writer> writer_;
  std::uint64_t last_callbacks_ = 0;
  std::optional<Clock::time_point> last_change_;  // none until the first trouble call
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<InputRing> monitor_;
  // Shared with the stream's callbacks: a stream whose closing missed its deadline may
  // still call them after the recorder is gone.
  std::shared_ptr<Capture> capture_;
  std::unique_ptr<devices::Stream> stream_;  // declared last: stopped before the rest goes
  std::uint32_t channels_ = 1;
  std::uint32_t sample_rate_ = 0;
};

}  // namespace zadoziv::record
