#pragma once
// The device layer: the persisted audio configuration and its JSON forms; the device
// facility interface of ours (audio systems, their devices, supported configurations,
// default configurations) that a real backend and the scripted fake implement; the
// listing of systems and devices for the setup window; device and system lookup with
// fallback to the defaults; and the rules by which the player chooses its output
// configuration and the recorder its input configuration.

#include "base/json.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <variant>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::devices {

// ---------------------------------------------------------------------------
// Configuration.

struct AudioConfig {
  std::optional<std::string> system;
  std::optional<std::string> output;
  std::optional<std::string> input;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint32_t> buffer_size;
  bool operator==(const AudioConfig&) const = default;
};

// All five keys in declared order, absent values as null.
void write(json::Writer& w, const AudioConfig& c);
// An object (unknown keys skipped, null or absent = absent) or an array of up to five
// values in the same order.
json::Status read(const json::Node& v, AudioConfig& out);
// The configuration as a JSON value, keys sorted.
json::Value to_value(const AudioConfig& c);

inline constexpr std::uint32_t kStandardRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
inline constexpr std::uint32_t kStandardBufferSizes[] = {32, 64, 128, 256, 512, 1024, 2048, 4096, 8192};

// ---------------------------------------------------------------------------
// The facility interface.

enum class Direction : std::uint8_t { Output, Input };

// The facility's sample formats; only I16, I32 and F32 are usable.
enum class SampleFormat : std::uint8_t { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };
// The debug name: "I16", "F32", "U8" ...
std::string_view to_string(SampleFormat f);
// The rank for choosing, best first: F32 0, I32 1, I16 2; none when unusable.
std::optional<int> format_rank(SampleFormat f);

struct SupportedConfig {
  std::uint16_t channels = 0;
  std::uint32_t min_rate = 0, max_rate = 0;
  SampleFormat format = SampleFormat::F32;
  std::optional<std::uint32_t> buffer_min, buffer_max;  // both or neither
  bool operator==(const SupportedConfig&) const = default;
};

// One configuration at one rate.
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
  std::optional<std::uint32_t> buffer_min, buffer_max;
  bool operator==(const StreamConfig&) const = default;
};

enum class DeviceErrorKind : std::uint8_t {
  DeviceNotAvailable,
  StreamTypeNotSupported,
  ConfigNotSupported,
  InvalidArgument,
  StreamIdOverflow,
  StartGone,
  NotAnswering,
  Backend
};

class DeviceError {
 public:
  static DeviceError device_not_available() { return {DeviceErrorKind::DeviceNotAvailable, {}}; }
  static DeviceError stream_type_not_supported() { return {DeviceErrorKind::StreamTypeNotSupported, {}}; }
  static DeviceError config_not_supported() { return {DeviceErrorKind::ConfigNotSupported, {}}; }
  static DeviceError invalid_argument() { return {DeviceErrorKind::InvalidArgument, {}}; }
  static DeviceError stream_id_overflow() { return {DeviceErrorKind::StreamIdOverflow, {}}; }
  static DeviceError start_gone() { return {DeviceErrorKind::StartGone, {}}; }
  static DeviceError not_answering() { return {DeviceErrorKind::NotAnswering, {}}; }
  static DeviceError backend(std::string text) { return {DeviceErrorKind::Backend, std::move(text)}; }

  DeviceErrorKind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  std::string to_string() const;
  bool operator==(const DeviceError&) const = default;

 private:
  DeviceError(DeviceErrorKind k, std::string d) : kind_(k), detail_(std::move(d)) {}
  DeviceErrorKind kind_;
  std::string detail_;
};

template <class T>
using DeviceResult = std::expected<T, DeviceError>;

// One buffer of interleaved device samples in the stream's format.
using InputData = std::variant<std::span<const std::int16_t>, std::span<const std::int32_t>, std::span<const float>>;
using InputDataFn = std::function<void(const InputData&)>;
// One buffer of interleaved device samples to fill, in the stream's format.
using OutputData = std::variant<std::span<std::int16_t>, std::span<std::int32_t>, std::span<float>>;
using OutputDataFn = std::function<void(const OutputData&)>;
using StreamErrorFn = std::function<void(const DeviceError&)>;

// A built stream; dropping it stops its callbacks.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual DeviceResult<void> start() = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  // An input stream in `config`, with a fixed buffer size or the device default. The
  // callbacks run on the facility's thread.
  virtual DeviceResult<std::unique_ptr<Stream>> build_input(const StreamConfig& config,
                                                            std::optional<std::uint32_t> fixed_buffer,
                                                            InputDataFn data, StreamErrorFn error) const = 0;
  // The same for an output stream; `data` fills each device buffer.
  virtual DeviceResult<std::unique_ptr<Stream>> build_output(const StreamConfig& config,
                                                             std::optional<std::uint32_t> fixed_buffer,
                                                             OutputDataFn data, StreamErrorFn error) const = 0;
  virtual DeviceResult<std::string> name() const = 0;
  virtual bool supports(Direction d) const = 0;
  virtual DeviceResult<std::vector<SupportedConfig>> configs(Direction d) const = 0;
  virtual DeviceResult<StreamConfig> default_config(Direction d) const = 0;
};

class System {
 public:
  virtual ~System() = default;
  virtual std::string name() const = 0;
  virtual DeviceResult<std::vector<std::shared_ptr<const Device>>> devices() const = 0;
  virtual std::shared_ptr<const Device> default_device(Direction d) const = 0;
};

// The audio systems compiled in and available, the default first.
using Systems = std::vector<std::shared_ptr<const System>>;

// How long a call that waits on an audio server (listing its devices, opening, starting
// or closing a stream) may take before the program goes on without it: a server that
// accepts a connection and then never answers must not hold the window.
inline constexpr std::chrono::seconds kAnswerDeadline{3};
// How long closing a stream may take before its helper is left to finish alone.
inline constexpr std::chrono::seconds kCloseDeadline{2};

// Runs `work` on a helper thread and waits for it at most `deadline`; true when it
// finished in time. Otherwise the helper is left to finish alone, owning what `work` and
// `late` hold, and runs `late` once `work` returns (to release what it opened). Without
// a thread to be had, `work` runs here.
bool within(std::chrono::milliseconds deadline, std::function<void()> work, std::function<void()> late = {});

// `within` for work of which one at a time is enough (listing a system's devices): while
// an earlier call's work still runs past its deadline (a server that took the connection
// and never answers), none is started and the answer is false at once, so such a server
// does not gather a helper and a connection per Refresh. `pending` marks that work and
// outlives every helper (a static).
bool within_alone(std::atomic<bool>& pending, std::chrono::milliseconds deadline, std::function<void()> work);

// The name of the first system whose server did not answer when it was listed.
std::optional<std::string> unanswered(const Systems& systems);

// What did not answer, as the user knows it: "the Jack server", "the PulseAudio server",
// "the ALSA device “hw:0,0”" (with no device named: "the ALSA driver").
std::string what_did_not_answer(std::string_view system, std::string_view device = {});

// ---------------------------------------------------------------------------
// Listing.

struct DeviceInfo {
  std::string name;
  bool is_default = false;
  std::uint16_t max_channels = 0;
  std::vector<std::uint32_t> sample_rates;
  std::optional<std::uint32_t> buffer_min, buffer_max;
  bool operator==(const DeviceInfo&) const = default;

  // The standard buffer sizes within the known limits.
  std::vector<std::uint32_t> buffer_sizes() const;
};

struct AudioSystem {
  std::string name;
  bool is_default = false;
  std::vector<DeviceInfo> outputs;
  std::vector<DeviceInfo> inputs;
  bool operator==(const AudioSystem&) const = default;
};

// JSON values with keys sorted; the listing is an array of systems.
json::Value to_value(const DeviceInfo& d);
json::Value to_value(const AudioSystem& s);
json::Value to_value(const std::vector<AudioSystem>& list);

// None when the device's name or its configurations cannot be read.
std::optional<DeviceInfo> describe(const Device& device, const std::optional<std::string>& default_name, Direction d);
std::vector<AudioSystem> audio_systems(const Systems& systems);

// The device named `name` (byte for byte) supporting `d`, else (with a warning when a
// name was given) the system's default.
std::shared_ptr<const Device> device(const System& system, const std::optional<std::string>& name, Direction d);
// The system to use: the configured one (ASCII case ignored) when it is available, else
// the default, with a warning when a name was given.
std::shared_ptr<const System> host(const Systems& systems, const std::optional<std::string>& name);

// ---------------------------------------------------------------------------
// Configuration choices.

struct BufferRequest {
  std::optional<std::uint32_t> fixed;  // none: the device default
  bool operator==(const BufferRequest&) const = default;
};

struct OutputChoice {
  StreamConfig config;
  std::vector<BufferRequest> requests;  // in the order to try
  bool operator==(const OutputChoice&) const = default;
};

// Whether a configured buffer size may be requested from a configuration.
bool buffer_accepted(std::uint32_t size, std::optional<std::uint32_t> min, std::optional<std::uint32_t> max);

std::expected<OutputChoice, std::string> choose_output(const Device& device, std::uint32_t session_rate,
                                                       std::uint32_t main_channels, const AudioConfig& config);
std::optional<StreamConfig> choose_input(const Device& device, std::uint32_t rate);

}  // namespace zadoziv::devices
