#pragma once
// The CLAP host's side of the plug-in interface: loading bundles (once per path for the
// process life), reading factory descriptors, creating plug-ins with the host record we
// offer, the callbacks the plug-ins make back to us, the processing call with its port
// buffers and event lists, and the editor and state link that outlives an instance
// safely.
//
// Threads: Bundle::load holds the loaded-bundle table's lock through the bundle's
// entry init. HostState's request flags are single bytes any thread may set; its edit
// list is locked by the main thread and only try-locked by the audio thread. GuiLink
// serialises every editor and state call to the plug-in under its own mutex, and
// nothing calls the plug-in through it once the instance is released.

#include "clap-host/abi.hpp"
#include "clap-host/error.hpp"
#include "dsp/plugin.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zadoziv::clap_host::ffi {

// Capacities of the processing layer.
inline constexpr std::size_t kMaxDescriptors = 1024;
inline constexpr std::size_t kMaxFeatures = 64;
inline constexpr std::size_t kMaxParams = 4096;
inline constexpr std::size_t kMaxPorts = 16;
inline constexpr std::uint32_t kMaxChannels = 64;
inline constexpr std::size_t kMaxEvents = 1024;      // input events per call, queued events
inline constexpr std::size_t kMaxOutParams = 1024;   // parameter values per call
inline constexpr std::size_t kMaxEdits = 256;        // editor edits waiting for idle
inline constexpr std::size_t kMaxState = 67108864;   // 64 MiB of saved state

// One factory descriptor as read.
struct RawDescriptor {
  std::string id;
  std::string name;
  std::string vendor;
  std::string version;
  std::string description;
  std::vector<std::string> features;
  bool operator==(const RawDescriptor&) const = default;
};

// One parameter as read.
struct RawParam {
  std::string name;
  std::string module;
  double min = 0.0;
  double max = 0.0;
  double default_value = 0.0;
  std::uint32_t id = 0;
  std::uint32_t flags = 0;
};

// The text of a fixed-size character field: the bytes up to the first NUL (the whole
// field without one), invalid UTF-8 replaced.
std::string read_name(const char* field, std::size_t size);

class Instance;

// A loaded bundle. Shared; the loaded-bundle table keeps a reference to every bundle
// for the process life. The last release calls the entry's deinit and closes the
// library.
class Bundle {
 public:
  // The bundle of a path, loading it on first use (its entry's init runs once per path).
  static std::expected<std::shared_ptr<Bundle>, ClapError> load(const std::filesystem::path& path);
  // The loading steps without the table.
  static std::expected<std::shared_ptr<Bundle>, ClapError> open(const std::filesystem::path& path);
  // The bundle of a path when it is already loaded; never loads.
  static std::shared_ptr<Bundle> loaded(const std::filesystem::path& path);

  // The factory's descriptors, at most 1024; entries without an id are skipped.
  std::vector<RawDescriptor> descriptors() const;

  // Creates and initialises the plug-in with this id (without "clap:") and queries its
  // extensions.
  static std::expected<std::unique_ptr<Instance>, ClapError> instantiate(const std::shared_ptr<Bundle>& bundle,
                                                                        std::string_view plugin_id);

  Bundle(const abi::clap_plugin_entry* entry, const abi::clap_plugin_factory* factory, void* library)
      : entry_(entry), factory_(factory), library_(library) {}
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;
  ~Bundle();

 private:
  const abi::clap_plugin_entry* entry_;
  const abi::clap_plugin_factory* factory_;
  void* library_;
};

// What one plug-in asks of the host, from any thread. Flags are set with single byte
// stores; a consumer that acts on one takes it with an atomic exchange.
struct HostState {
  HostState() { edits.reserve(kMaxEdits); }

  std::mutex edits_mutex;
  std::vector<std::pair<std::uint32_t, double>> edits;  // parameter values the plug-in reported

  std::atomic<std::uint8_t> restart{0}, process{0}, callback{0}, latency_changed{0}, rescan{0}, state_dirty{0},
      closed{0}, show{0}, hide{0};

  static bool take(std::atomic<std::uint8_t>& flag) { return flag.exchange(0, std::memory_order_acq_rel) != 0; }
  static void set(std::atomic<std::uint8_t>& flag) { flag.store(1, std::memory_order_release); }

  // Appends values while there is room, when the lock is free at once (audio thread).
  void try_push_edits(std::span<const std::pair<std::uint32_t, double>> values);
  // Takes every waiting edit (main thread).
  std::vector<std::pair<std::uint32_t, double>> drain_edits();
};

// The editor and state link of one instance, shared with its editor handles and state
// readers, which may outlive it.
class GuiLink {
 public:
  GuiLink(std::shared_ptr<HostState> host_state, const abi::clap_plugin* plugin);

  // Gives the link the plug-in's gui and state extensions once they are known.
  void attach(const abi::clap_plugin_gui* gui, const abi::clap_plugin_state* state);

  // Shows the plug-in's floating window (main thread only); an error text otherwise.
  std::expected<void, std::string> open(std::string_view title);
  void close();
  bool is_open();
  // Main-thread service: the plug-in's callback request, its closed, show and hide
  // requests, then the parameter edits waiting since the last call.
  std::vector<std::pair<std::uint32_t, double>> idle();

  // The plug-in's saved state, at most 64 MiB; none without state support or when the
  // plug-in fails. Any thread.
  std::optional<std::vector<std::uint8_t>> save_state();
  // Hands the bytes to the plug-in's state load; false when it has none or refuses.
  bool load_state(std::span<const std::uint8_t> bytes);

  bool has_gui();
  bool has_state();
  const std::shared_ptr<HostState>& host_state() const { return host_state_; }

  // The instance is going away: its window is destroyed (on the main thread; elsewhere
  // it is abandoned with a warning) and nothing reaches the plug-in afterwards.
  void release();

 private:
  void destroy_locked();

  std::shared_ptr<HostState> host_state_;
  std::mutex mutex_;
  const abi::clap_plugin* plugin_;
  const abi::clap_plugin_gui* gui_ = nullptr;
  const abi::clap_plugin_state* state_ = nullptr;
  bool alive_ = true;
  bool created_ = false;
  bool shown_ = false;
};

// One audio port of a direction.
struct PortInfo {
  std::uint32_t channels = 0;
  bool main = false;
};

// The ports of one direction as the plug-in reports them, at most 16 of at most 64
// channels; `beyond_caps` tells that it reported more.
struct PortList {
  std::vector<PortInfo> ports;
  bool beyond_caps = false;
};

// The audio buffers of one direction, sized once, and the records handed to the plug-in.
// Every port's pointer array has 64 entries: the channels past the port's count point at
// a spare block, so a plug-in that indexes more channels than we agreed on writes there.
class PortBuffers {
 public:
  PortBuffers() = default;
  PortBuffers(std::span<const std::uint32_t> channels, std::uint32_t frames);

  std::size_t port_count() const { return records_.size(); }
  std::uint32_t frames() const { return frames_; }
  std::span<float> channel(std::size_t port, std::size_t ch) { return buffers_[port][ch]; }
  std::size_t channel_count(std::size_t port) const { return buffers_[port].size(); }
  // Fills the pointer arrays and the records again (the plug-in may have written them).
  abi::clap_audio_buffer* refill();

 private:
  std::vector<std::vector<std::vector<float>>> buffers_;
  std::vector<std::array<float*, kMaxChannels>> pointers_;
  std::vector<abi::clap_audio_buffer> records_;
  std::vector<float> spare_;
  std::uint32_t frames_ = 0;
};

// One queued event of a plug-in, timed from the start of the host block.
struct PendingEvent {
  enum class Kind : std::uint8_t { ParamValue, NoteOn, NoteOff, Midi };
  Kind kind = Kind::ParamValue;
  std::array<std::uint8_t, 3> bytes{};  // the key in bytes[0], or the MIDI message
  std::uint32_t time = 0;
  std::uint32_t param_id = 0;
  double value = 0.0;  // the parameter value, or the note-on velocity 0..1
};

// One entry of the input event list.
union RawEvent {
  abi::clap_event_header header;
  abi::clap_event_note note;
  abi::clap_event_param_value param;
  abi::clap_event_midi midi;
};

// A processing failure: a fixed text, so that the audio thread reports it without
// allocating.
using ProcessFault = std::string_view;

// One created plug-in. Owned by one thread at a time; not movable (the plug-in keeps
// the address of our host record).
class Instance {
 public:
  Instance(std::shared_ptr<Bundle> bundle, std::shared_ptr<HostState> host_state);
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  ~Instance();

  const abi::clap_plugin* plugin() const { return plugin_; }
  const abi::clap_plugin_params* params_ext() const { return params_; }
  const abi::clap_plugin_note_ports* note_ports_ext() const { return note_ports_; }
  const abi::clap_plugin_latency* latency_ext() const { return latency_; }
  HostState& host_state() const { return *host_state_; }
  bool activated() const { return activated_; }
  std::uint32_t max_frames() const { return max_frames_; }

  // The parameters the plug-in describes, at most 4096, without bad ranges.
  std::vector<RawParam> params() const;
  // The plug-in's text for a parameter value (value_to_text into 128 bytes), or none.
  std::optional<std::string> value_text(std::uint32_t id, double value) const;
  // The plug-in's current value of a parameter, when it gives a finite one.
  std::optional<double> param_value(std::uint32_t id) const;

  PortList audio_ports(bool is_input) const;

  // Stops processing and deactivates as needed.
  void stop();
  // (Re)activates: stop, then activate(rate, min, max).
  std::expected<void, ClapError> activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames);

  // One process call of `frames` frames. `events` are timed from the start of the host
  // block, `offset` is this call's start in it. Returns the plug-in's status.
  std::expected<std::int32_t, ProcessFault> process(std::uint32_t frames, std::int64_t steady_time,
                                                    PortBuffers& inputs, PortBuffers& outputs,
                                                    std::span<const PendingEvent> events, std::uint32_t offset,
                                                    const dsp::Transport* transport);
  // The plug-in's reset, when active.
  void reset();

  // The editor and state link when the plug-in is alive and has a gui extension.
  std::shared_ptr<GuiLink> gui() const;
  const std::shared_ptr<GuiLink>& link() const { return gui_link_; }

 private:
  friend class Bundle;

  std::vector<RawEvent> in_events_;
  std::vector<std::pair<std::uint32_t, double>> out_params_;
  abi::clap_input_events in_list_{};
  abi::clap_output_events out_list_{};
  std::shared_ptr<GuiLink> gui_link_;
  std::unique_ptr<abi::clap_host> host_;
  std::shared_ptr<HostState> host_state_;
  std::shared_ptr<Bundle> bundle_;
  const abi::clap_plugin* plugin_ = nullptr;
  const abi::clap_plugin_params* params_ = nullptr;
  const abi::clap_plugin_audio_ports* audio_ports_ = nullptr;
  const abi::clap_plugin_latency* latency_ = nullptr;
  const abi::clap_plugin_note_ports* note_ports_ = nullptr;
  const abi::clap_plugin_state* state_ = nullptr;
  const abi::clap_plugin_gui* gui_ = nullptr;
  std::uint32_t max_frames_ = 0;
  bool activated_ = false;
  bool processing_ = false;
  bool destroy_pending_ = true;
};

// The transport event of a block: positions in fixed point (x 2^31, rounded half away
// from zero, 0 when not finite), flags 15 plus playing (16) and recording (32).
abi::clap_event_transport make_transport(const dsp::Transport& t) noexcept;

// The host extension tables and callbacks.
const void* host_get_extension(const abi::clap_host* host, const char* id) noexcept;
void host_request_restart(const abi::clap_host* host) noexcept;
void host_request_process(const abi::clap_host* host) noexcept;
void host_request_callback(const abi::clap_host* host) noexcept;
void host_log(const abi::clap_host* host, std::int32_t severity, const char* message) noexcept;

// The host record values.
inline constexpr abi::clap_version kHostClapVersion{1, 2, 2};
inline constexpr const char* kHostName = "Dazuvoda Ridoz";
inline constexpr const char* kHostVendor = "Dazuvoda Ridoz contributors";
inline constexpr const char* kHostUrl = "";
inline constexpr const char* kHostVersion = "0.1.0";

}  // namespace zadoziv::clap_host::ffi
