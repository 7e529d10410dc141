#include "playback/jack.hpp"

#include "base/log.hpp"

#include <jack/jack.h>

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace zadoziv::devices {

namespace {

constexpr std::string_view kTarget = "zadoziv_playback";
// The interleaved scratch of a stream holds at least this many frames; longer periods
// are handed over in pieces.
constexpr jack_nframes_t kMinScratchFrames = 1024;

void warn_no_answer() {
  log::warn(kTarget, "the JACK server did not answer within {} s; going on without it", kAnswerDeadline.count());
}

struct Core;

// The client library keeps one state for the whole process, and opening a client after
// the server went away first frees every client still open in the process (its own
// "cleanup"), behind the back of whoever holds them: closing one of those afterwards
// closes freed memory. So every call of ours on a client goes through `Library`, one at
// a time, and the library knows which clients are open: before a client is opened, each
// whose server shut it down is closed and forgotten; should the client library free
// clients anyway (the server went while the opening ran, before their shutdown came),
// their cores let go of them without closing them again.
class Library {
 public:
  static Library& get() {
    static auto* library = new Library();  // never freed: helpers left behind may still use it
    return *library;
  }
  // Held for every call on a client. A helper waits for it at most the answer deadline
  // (another call may hang on a server that does not answer); a close as long as it takes.
  std::timed_mutex mutex;

  // Opens a client (under `mutex`); none when no server runs.
  jack_client_t* open(const char* name);
  // Closes a core's client (under `mutex`) and forgets it.
  void close(Core& core);
  // A core whose client is open (under `mutex`).
  void add(Core* core) { open_.push_back(core); }

  // The client library's error text saying that it freed the clients of a server that went.
  static constexpr std::string_view kCleanup = "Jack server was closed but clients are still allocated";
  // Set by the error function when that text comes on the thread that is opening a client.
  static inline thread_local bool cleaned = false;

 private:
  std::vector<Core*> open_;
};

// The client library prints its errors and notes (no server running, and so on) on
// standard error; they go to the log instead, at debug level: whether JACK gives sound is
// told in words by the player and the application.
void route_library_messages() {
  static const bool routed = [] {
    jack_set_error_function([](const char* text) {
      if (std::string_view(text).starts_with(Library::kCleanup)) Library::cleaned = true;
      log::debug("zadoziv_playback::jack", "{}", text);
    });
    jack_set_info_function([](const char* text) { log::debug("zadoziv_playback::jack", "{}", text); });
    return true;
  }();
  (void)routed;
}

// The state a stream shares with the client library's threads and with its helpers:
// whoever lets go of it last frees it. `client` changes only under the library's mutex.
struct Core {
  std::atomic<jack_client_t*> client{nullptr};
  bool output = true;
  std::uint32_t channels = 0;
  std::vector<jack_port_t*> ports;
  std::vector<std::string> targets;  // the device's ports, one per channel
  OutputDataFn out;
  InputDataFn in;
  StreamErrorFn error;
  std::vector<float> scratch;     // interleaved
  std::vector<float*> buffers;    // the ports' buffers of the current period
  bool active = false;
  std::atomic<bool> lost{false};        // the server shut this client down
  std::atomic<bool> unanswered{false};  // a call to the server missed its deadline

  // The server's period: one buffer per port, interleaved through the scratch in pieces.
  static int process(jack_nframes_t frames, void* arg) {
    auto* c = static_cast<Core*>(arg);
    // The library's thread is an audio thread only while our callback runs in it.
    struct Unmark {
      ~Unmark() { log::set_audio_thread(false); }
    } unmark;
    const std::size_t ch = c->channels;
    for (std::size_t k = 0; k < ch; ++k) c->buffers[k] = static_cast<float*>(jack_port_get_buffer(c->ports[k], frames));
    const std::size_t piece = c->scratch.size() / ch;
    for (std::size_t done = 0; done < frames;) {
      const std::size_t n = std::min<std::size_t>(piece, frames - done);
      float* s = c->scratch.data();
      if (c->output) {
        c->out(std::span<float>(s, n * ch));
        for (std::size_t k = 0; k < ch; ++k)
          for (std::size_t i = 0; i < n; ++i) c->buffers[k][done + i] = s[i * ch + k];
      } else {
        for (std::size_t k = 0; k < ch; ++k)
          for (std::size_t i = 0; i < n; ++i) s[i * ch + k] = c->buffers[k][done + i];
        c->in(std::span<const float>(s, n * ch));
      }
      done += n;
    }
    return 0;
  }

  // The server went away: the device is lost. Runs on a thread of the client library,
  // which a close holding the library's mutex may be joining: it takes no lock.
  static void shutdown(jack_status_t, const char*, void* arg) {
    auto* c = static_cast<Core*>(arg);
    c->lost.store(true);
    const bool was = log::is_audio_thread();
    if (c->error) c->error(DeviceError::device_not_available());
    log::set_audio_thread(was);
  }

  // Opens the client and registers its ports and callbacks.
  DeviceResult<void> open(std::uint32_t rate) {
    auto& library = Library::get();
    std::unique_lock lock(library.mutex, kAnswerDeadline);
    if (!lock) return std::unexpected(DeviceError::not_answering());
    jack_client_t* c = library.open("zadoziv");
    if (!c) return std::unexpected(DeviceError::device_not_available());
    client = c;
    library.add(this);
    if (jack_get_sample_rate(c) != rate) return std::unexpected(DeviceError::config_not_supported());
    for (std::uint32_t k = 0; k < channels; ++k) {
      const std::string port = fmt::format("{}_{}", output ? "out" : "in", k + 1);
      auto* p =
          jack_port_register(c, port.c_str(), JACK_DEFAULT_AUDIO_TYPE, output ? JackPortIsOutput : JackPortIsInput, 0);
      if (!p) return std::unexpected(DeviceError::backend("cannot register port " + port));
      ports.push_back(p);
    }
    buffers.assign(channels, nullptr);
    scratch.assign(std::size_t{std::max(jack_get_buffer_size(c), kMinScratchFrames)} * channels, 0.0f);
    if (jack_set_process_callback(c, &Core::process, this) != 0)
      return std::unexpected(DeviceError::backend("cannot set the JACK process callback"));
    jack_on_info_shutdown(c, &Core::shutdown, this);
    return {};
  }

  // Activates the client and connects its ports to the device's.
  DeviceResult<void> start() {
    std::unique_lock lock(Library::get().mutex, kAnswerDeadline);
    if (!lock) return std::unexpected(DeviceError::not_answering());
    jack_client_t* c = client;
    if (!c || lost.load()) return std::unexpected(DeviceError::device_not_available());
    if (jack_activate(c) != 0) return std::unexpected(DeviceError::backend("cannot activate the JACK client"));
    active = true;
    for (std::size_t k = 0; k < channels; ++k) {
      const char* ours = jack_port_name(ports[k]);
      const char* theirs = targets[k].c_str();
      const int r = output ? jack_connect(c, ours, theirs) : jack_connect(c, theirs, ours);
      if (r != 0 && r != EEXIST)
        return std::unexpected(DeviceError::backend(fmt::format("cannot connect {} to {}", ours, theirs)));
    }
    return {};
  }

  // Closes the client, waiting for the library's mutex as long as it takes.
  void close() {
    auto& library = Library::get();
    std::lock_guard lock(library.mutex);
    library.close(*this);
  }
};

jack_client_t* Library::open(const char* name) {
  route_library_messages();
  // Clients of a server that went are closed while their owners still know them.
  for (auto* core : std::vector<Core*>(open_))
    if (core->lost.load()) close(*core);
  cleaned = false;
  jack_status_t status{};
  jack_client_t* client = jack_client_open(name, JackNoStartServer, &status);
  if (cleaned) {
    // The client library freed every client still open: none is ours to close any more.
    log::debug(kTarget, "the JACK client library let go of {} client(s) of a server that went", open_.size());
    for (auto* core : open_) {
      core->lost.store(true);
      core->client = nullptr;
    }
    open_.clear();
    cleaned = false;
  }
  return client;
}

void Library::close(Core& core) {
  std::erase(open_, &core);
  jack_client_t* client = core.client.exchange(nullptr);
  if (!client) return;
  // Deactivating would wait on a server that is gone; closing does not need it.
  if (core.active && !core.lost.load()) jack_deactivate(client);
  jack_client_close(client);
}

class JackStream final : public Stream {
 public:
  explicit JackStream(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  // Closes on a helper thread and waits for it at most kCloseDeadline, not at all when
  // the server has already missed a deadline. A helper that misses it keeps the core
  // (client, callbacks, buffers) and frees it when the library lets it go, so a late
  // callback never meets freed memory.
  ~JackStream() override {
    if (!core_->client) return;  // nothing opened (the opening answered in time, so none is late)
    const auto deadline = core_->unanswered.load() ? std::chrono::milliseconds(0) : kCloseDeadline;
    if (!within(deadline, [core = core_] { core->close(); }))
      log::warn(kTarget, "closing the JACK client takes too long; leaving it to finish in the background");
  }

  DeviceResult<void> start() override {
    auto result = std::make_shared<DeviceResult<void>>();
    if (!within(kAnswerDeadline, [core = core_, result] { *result = core->start(); })) {
      core_->unanswered.store(true);
      warn_no_answer();
      return std::unexpected(DeviceError::not_answering());
    }
    return *result;
  }

 private:
  std::shared_ptr<Core> core_;
};

// One JACK client's audio ports as a device.
class JackDevice final : public Device {
 public:
  JackDevice(std::string name, std::uint32_t rate, std::vector<std::string> sinks, std::vector<std::string> sources)
      : name_(std::move(name)), rate_(rate), sinks_(std::move(sinks)), sources_(std::move(sources)) {}

  DeviceResult<std::string> name() const override { return name_; }
  bool supports(Direction d) const override { return !ports(d).empty(); }

  DeviceResult<std::vector<SupportedConfig>> configs(Direction d) const override {
    std::vector<SupportedConfig> out;
    for (std::size_t c = std::min<std::size_t>(ports(d).size(), 64); c >= 1; --c)
      out.push_back({static_cast<std::uint16_t>(c), rate_, rate_, SampleFormat::F32, std::nullopt, std::nullopt});
    return out;
  }

  DeviceResult<StreamConfig> default_config(Direction d) const override {
    if (ports(d).empty()) return std::unexpected(DeviceError::stream_type_not_supported());
    return StreamConfig{static_cast<std::uint16_t>(std::min<std::size_t>(ports(d).size(), 2)), rate_,
                        SampleFormat::F32, std::nullopt, std::nullopt};
  }

  // The server keeps its own period, so a fixed buffer size is not asked for.
  DeviceResult<std::unique_ptr<Stream>> build_output(const StreamConfig& config, std::optional<std::uint32_t>,
                                                     OutputDataFn data, StreamErrorFn error) const override {
    return build(config, std::move(data), nullptr, std::move(error), Direction::Output);
  }
  DeviceResult<std::unique_ptr<Stream>> build_input(const StreamConfig& config, std::optional<std::uint32_t>,
                                                    InputDataFn data, StreamErrorFn error) const override {
    return build(config, nullptr, std::move(data), std::move(error), Direction::Input);
  }

 private:
  const std::vector<std::string>& ports(Direction d) const { return d == Direction::Output ? sinks_ : sources_; }

  DeviceResult<std::unique_ptr<Stream>> build(const StreamConfig& config, OutputDataFn out, InputDataFn in,
                                              StreamErrorFn error, Direction d) const {
    if (config.format != SampleFormat::F32) return std::unexpected(DeviceError::stream_type_not_supported());
    const auto& targets = ports(d);
    if (config.channels == 0 || config.channels > targets.size() || config.sample_rate != rate_)
      return std::unexpected(DeviceError::config_not_supported());
    auto core = std::make_shared<Core>();
    core->output = d == Direction::Output;
    core->channels = config.channels;
    core->targets.assign(targets.begin(), targets.begin() + config.channels);
    core->out = std::move(out);
    core->in = std::move(in);
    core->error = std::move(error);
    // A late opening closes what it opened itself.
    auto opened = std::make_shared<DeviceResult<void>>();
    if (!within(kAnswerDeadline, [core, opened, rate = rate_] { *opened = core->open(rate); },
                [core] { core->close(); })) {
      warn_no_answer();
      return std::unexpected(DeviceError::not_answering());
    }
    auto stream = std::make_unique<JackStream>(core);  // closes the client on every way out
    if (!*opened) return std::unexpected(opened->error());
    return stream;
  }

  std::string name_;
  std::uint32_t rate_;
  std::vector<std::string> sinks_, sources_;  // the device's ports we write to and read from
};

// A JACK client with audio ports, as listed.
struct Group {
  std::string name;
  std::vector<std::string> sinks, sources;
  bool physical_sink = false, physical_source = false;
};

struct Listing {
  std::uint32_t rate = 0;
  std::vector<Group> groups;
};

// The server's clients with audio ports (none when no server runs); waits on the server.
// False when another call on a client held the library longer than the answer deadline.
bool list_server(Listing& out) {
  auto& library = Library::get();
  std::unique_lock lock(library.mutex, kAnswerDeadline);
  if (!lock) return false;
  jack_client_t* client = library.open("zadoziv-list");
  if (!client) return true;
  out.rate = jack_get_sample_rate(client);
  if (const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0)) {
    for (const char** n = names; *n; ++n) {
      const std::string full = *n;
      const std::string owner = full.substr(0, full.find(':'));
      auto it = std::ranges::find(out.groups, owner, &Group::name);
      if (it == out.groups.end()) it = out.groups.insert(out.groups.end(), Group{owner, {}, {}});
      const int flags = jack_port_flags(jack_port_by_name(client, *n));
      const bool physical = (flags & JackPortIsPhysical) != 0;
      if (flags & JackPortIsInput) {
        it->sinks.push_back(full);
        it->physical_sink |= physical;
      } else if (flags & JackPortIsOutput) {
        it->sources.push_back(full);
        it->physical_source |= physical;
      }
    }
    jack_free(names);
  }
  jack_client_close(client);
  return true;
}

// The server's devices as they were when the system was made (a listing opens a client).
// A server that does not answer in time lists nothing and says so through `devices()`.
class JackSystem final : public System {
 public:
  JackSystem() {
    static std::atomic<bool> pending{false};
    auto listing = std::make_shared<Listing>();
    auto listed = std::make_shared<bool>(false);
    if (!within_alone(pending, kAnswerDeadline, [listing, listed] { *listed = list_server(*listing); }) || !*listed) {
      warn_no_answer();
      error_ = DeviceError::not_answering();
      return;
    }
    const auto& groups = listing->groups;
    // The defaults: the first client with hardware ports in that direction, else the first with any.
    const auto pick = [&](bool Group::*physical, std::vector<std::string> Group::*ports) -> const Group* {
      for (const auto& g : groups)
        if (g.*physical) return &g;
      for (const auto& g : groups)
        if (!(g.*ports).empty()) return &g;
      return nullptr;
    };
    const Group* out = pick(&Group::physical_sink, &Group::sinks);
    const Group* in = pick(&Group::physical_source, &Group::sources);
    for (const auto& g : groups) {
      auto dev = std::make_shared<JackDevice>(g.name, listing->rate, g.sinks, g.sources);
      if (&g == out) default_output_ = dev;
      if (&g == in) default_input_ = dev;
      devices_.push_back(std::move(dev));
    }
  }

  std::string name() const override { return "Jack"; }
  DeviceResult<std::vector<std::shared_ptr<const Device>>> devices() const override {
    if (error_) return std::unexpected(*error_);
    return devices_;
  }
  std::shared_ptr<const Device> default_device(Direction d) const override {
    return d == Direction::Output ? default_output_ : default_input_;
  }

 private:
  std::optional<DeviceError> error_;
  std::vector<std::shared_ptr<const Device>> devices_;
  std::shared_ptr<const Device> default_output_, default_input_;
};

}  // namespace

std::shared_ptr<const System> jack_system() { return std::make_shared<JackSystem>(); }

}  // namespace zadoziv::devices
