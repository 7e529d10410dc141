#pragma once
// The Audio Unit host's side of the AudioToolbox layer: enumerating components, reading
// a unit's parameters, and `Instance`, one created unit with its render plumbing (the
// output buffers, the input the unit pulls through the input callback, the transport
// its host callbacks read) and the link through which state readers reach it.

#include "au-host/toolbox.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zadoziv::au_host::ffi {

namespace tb = toolbox;

// One component as enumeration reads it.
struct RawComponent {
  std::string name;
  std::uint32_t type = 0, subtype = 0, manufacturer = 0;
  std::uint32_t version = 0;
};

// One parameter as read from a unit.
struct RawParam {
  std::string name;
  std::string unit_name;                   // custom units only
  std::vector<std::string> value_strings;  // indexed parameters only
  std::uint32_t id = 0;
  std::uint32_t unit = 0;
  float min = 0, max = 0, default_value = 0;
  std::uint32_t flags = 0;
};

inline constexpr std::size_t kMaxComponents = 4096;
inline constexpr std::size_t kMaxParams = 4096;
inline constexpr std::size_t kMaxValueStrings = 256;
inline constexpr std::uint32_t kMaxFrames = 8192;
inline constexpr std::uint32_t kMaxUnitChannels = 8;
inline constexpr std::size_t kMaxOutputBuffers = 8;
inline constexpr std::size_t kMaxStateBytes = 64u * 1024 * 1024;

// The components of one type, in registry order, without those whose description cannot
// be read, of another type or needing asynchronous creation.
std::vector<RawComponent> components(std::uint32_t type);

// The text of a string reference; empty for null, another kind of object, or a string
// longer than the conversion allows.
std::string cf_string(cf::CFStringRef s);

// What the input callback hands to the unit.
struct InputState {
  std::vector<std::vector<float>> buffers;  // one per channel, max_frames long; none without input
  std::uint32_t frames = 0;                 // valid frames for the render under way
};

// What the host callbacks tell the unit.
struct HostTransport {
  std::int64_t position = 0;
  double tempo = 120.0;
  double beats = 0.0;
  double bar_start = 0.0;
  double sample_rate = 48000.0;
  std::uint32_t numerator = 4, denominator = 4;
  std::atomic<bool> playing{false};
  bool recording = false;
  std::atomic<bool> changed{false};
};

// The unit as state readers see it: present while the instance lives.
class StateLink {
 public:
  explicit StateLink(tb::AudioUnit unit) : unit_(unit) {}
  // The class info as a binary property list of 1 byte to 64 MiB; none otherwise or once
  // the unit is gone.
  std::optional<std::vector<std::uint8_t>> save_state();
  // Takes the unit away (the instance is being destroyed) and returns it.
  tb::AudioUnit detach();

 private:
  std::mutex mutex_;
  tb::AudioUnit unit_;
};

// The callbacks handed to units.
tb::OSStatus input_callback(void* ref, tb::AudioUnitRenderActionFlags* flags, const tb::AudioTimeStamp* time,
                            tb::UInt32 bus, tb::UInt32 frames, tb::AudioBufferList* list);
tb::OSStatus beat_and_tempo(void* user, tb::Float64* beat, tb::Float64* tempo);
tb::OSStatus musical_time(void* user, tb::UInt32* to_next_beat, tb::Float32* numerator, tb::UInt32* denominator,
                          tb::Float64* downbeat);
tb::OSStatus transport_state(void* user, tb::Boolean* playing, tb::Boolean* changed, tb::Float64* sample,
                             tb::Boolean* cycling, tb::Float64* cycle_start, tb::Float64* cycle_end);
tb::OSStatus transport_state2(void* user, tb::Boolean* playing, tb::Boolean* recording, tb::Boolean* changed,
                              tb::Float64* sample, tb::Boolean* cycling, tb::Float64* cycle_start,
                              tb::Float64* cycle_end);

// One created unit. Moved between threads, used by one at a time.
class Instance {
 public:
  // Finds and creates the unit of the three codes; the error text otherwise.
  static std::expected<std::unique_ptr<Instance>, std::string> create(std::uint32_t type, std::uint32_t subtype,
                                                                      std::uint32_t manufacturer, bool has_input);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Uninitialises, then negotiates a float format for up to 8 channels at the rate and
  // initialises; the accepted channel count or the error text.
  std::expected<std::uint32_t, std::string> configure(std::uint32_t max_frames, std::uint32_t channels,
                                                      double sample_rate);
  // Sets the class info from a binary property list of 1 byte to 64 MiB whose root is a
  // dictionary; whether the unit took it.
  bool load_state(std::span<const std::uint8_t> bytes);
  std::vector<RawParam> params() const;

  // A global property of type Float64 (latency, tail time), when it can be read.
  std::optional<double> seconds_property(tb::AudioUnitPropertyID id) const;
  std::optional<float> parameter(std::uint32_t id) const;
  void set_parameter(std::uint32_t id, float value);
  void send_midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint32_t offset);
  void reset();
  // One render call of `frames` (at most max_frames) into the outputs, with the input
  // state's first `frames` samples as input; the unit's status. Advances the sample time.
  tb::OSStatus render(std::uint32_t frames);

  const std::shared_ptr<StateLink>& link() const { return link_; }
  tb::AudioUnit unit() const { return unit_; }
  InputState& input() { return *input_; }
  HostTransport& transport() { return *transport_; }
  // The output list as the unit left it after the last render.
  const tb::AudioBufferList& buffer_list() const { return buffer_list_; }
  std::uint32_t channels() const { return channels_; }
  std::uint32_t max_frames() const { return max_frames_; }
  double sample_rate() const { return sample_rate_; }
  double sample_time() const { return sample_time_; }
  bool has_input() const { return has_input_; }
  bool initialized() const { return initialized_; }

 private:
  Instance(tb::AudioUnit unit, bool has_input);

  std::vector<std::vector<float>> outputs_;
  std::shared_ptr<StateLink> link_;
  tb::AudioUnit unit_;
  std::unique_ptr<InputState> input_;
  std::unique_ptr<HostTransport> transport_;
  tb::AudioBufferList buffer_list_{};
  std::uint32_t channels_ = 0;
  std::uint32_t max_frames_ = 0;
  double sample_rate_ = 48000.0;
  double sample_time_ = 0.0;
  bool has_input_ = false;
  bool initialized_ = false;
};

}  // namespace zadoziv::au_host::ffi
