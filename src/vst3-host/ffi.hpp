#pragma once
// The VST 3 host's side of the plug-in interface: modules (loaded once per path, never
// unloaded, exited in reverse load order on the thread that opened them), the host
// objects we hand to plug-ins (host context, parameter changes, event lists, memory
// streams, the editor frame with its run loop), the processing buses, and one live
// instance with its creation, configuration, processing and teardown.
//
// Threads: a module is opened on the main thread, or on the "vst3-modules" thread when
// the caller is any other thread. Instance::process runs on the audio side and neither
// allocates nor waits (the event lists only try their locks). The editor link
// serialises every editor and state call under its own mutex and outlives the
// instance safely: once the instance is gone it holds no plug-in object.

#include "dsp/plugin.hpp"
#include "vst3-host/abi.hpp"
#include "vst3-host/error.hpp"
#include "vst3-host/vst3_host.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zadoziv::vst3_host::window {
class HostWindow;
}

namespace zadoziv::vst3_host::ffi {

// Capacities.
inline constexpr std::int32_t kMaxClasses = 1024;
inline constexpr std::int32_t kMaxParams = 4096;
inline constexpr std::size_t kMaxBuses = 16;
inline constexpr std::size_t kMaxChannels = 64;
inline constexpr std::size_t kMaxQueues = 1024;      // parameter queues per process call
inline constexpr std::size_t kMaxEvents = 1024;      // events per process call
inline constexpr std::size_t kMaxEdits = 256;        // editor edits waiting for idle
inline constexpr std::size_t kMaxStreamBytes = 67108864;  // 64 MiB per stream
inline constexpr std::size_t kMaxStateBytes = 134217728;  // 128 MiB of saved state
inline constexpr std::int32_t kMaxViewSize = 16384;
inline constexpr std::chrono::seconds kExitWait{5};

// The product name given to plug-ins.
inline constexpr std::u16string_view kHostName = u"Dazuvoda Ridoz";

// An owned reference to a plug-in or host object: released once when dropped.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* adopted) : p_(adopted) {}
  // A new reference to an object someone else holds.
  static Ref share(T* p) {
    if (p) p->addRef();
    return Ref(p);
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->addRef();
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { reset(); }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->release();
  }
  // Gives up the reference without releasing it.
  T* leak() { return std::exchange(p_, nullptr); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// queryInterface as an owned reference; none unless the call succeeds with an object.
template <class I>
Ref<I> query(abi::FUnknown* object, const abi::Uid& iid) {
  void* out = nullptr;
  if (!object || object->queryInterface(iid.data(), &out) != abi::kResultOk || !out) return {};
  return Ref<I>(static_cast<I*>(out));
}

// The text of a fixed-size byte field (up to the first zero byte, or all of it), invalid
// UTF-8 replaced, white space trimmed.
std::string read_c8(const char* field, std::size_t length);
// The same for a 128-unit UTF-16 field; unpaired surrogates replaced.
std::string read_c16(const abi::char16* field);

// One class of a module's factory.
struct RawClass {
  ClassId cid{};
  std::string category;
  std::string name;
  std::string vendor;
  std::string version;
  std::string sdk_version;
  std::string sub_categories;  // still joined by "|"
  bool operator==(const RawClass&) const = default;
};

class Instance;

// One loaded module, shared by the loaded table and every live instance of it. Dropping
// the object releases the factory only: the library stays mapped and its exit function
// is called by exit_modules alone.
class Bundle {
 public:
  // The module of a path, opening it on first use (on the main thread, or on the module
  // thread for any other caller). Paths are compared component by component.
  static std::expected<std::shared_ptr<Bundle>, Vst3Error> load(const std::filesystem::path& path);
  // Opens one module on the calling thread, outside the table.
  static std::expected<std::unique_ptr<Bundle>, Vst3Error> open(const std::filesystem::path& path,
                                                                 bool loaded_on_module_thread);
  // The module of a path when it is loaded already; never loads.
  static std::shared_ptr<Bundle> loaded(const std::filesystem::path& path);

  // The factory's classes, at most 1024; unreadable ones skipped.
  std::vector<RawClass> classes() const;

  // Creates the class's component, its controller and the host objects.
  static std::expected<std::unique_ptr<Instance>, Vst3Error> instantiate(const std::shared_ptr<Bundle>& bundle,
                                                                        const ClassId& cid);

  abi::IPluginFactory* factory() const { return factory_.get(); }
  bool pinned() const { return pinned_.load(); }
  void pin() { pinned_.store(true); }
  bool loaded_on_module_thread() const { return loaded_on_module_thread_; }

  Bundle(abi::ModuleExitProc exit, void* library, Ref<abi::IPluginFactory> factory, bool on_module_thread)
      : exit_(exit), library_(library), factory_(std::move(factory)), loaded_on_module_thread_(on_module_thread) {}
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  // Releases the factory, then calls the exit function (exit_modules).
  void exit();

 private:
  abi::ModuleExitProc exit_;
  void* library_;
  Ref<abi::IPluginFactory> factory_;
  std::atomic<bool> pinned_{false};
  bool loaded_on_module_thread_;
};

// Whether two module paths name the same entry of the loaded table: compared component
// by component, ignoring repeated and trailing separators and "." components other than
// a leading one.
bool same_module_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Runs a job on the module thread and waits for it; false when the thread is not running.
bool on_module_thread(std::function<void()> job);
// Runs the modules' exit functions once (any thread, any number of calls).
void exit_modules();
// The process-exit handler that calls exit_modules.
extern "C" void register_exit_hook();
// Whether exit_modules has run.
bool modules_exited();

// ---- Host objects ---------------------------------------------------------------------

// The reference count and destruction of a host object with the given faces.
template <class... Faces>
class HostObject : public Faces... {
 public:
  std::uint32_t addRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  std::uint32_t release() override {
    const std::uint32_t n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) delete this;
    return n;
  }
  std::uint32_t ref_count() const { return refs_.load(); }

 protected:
  virtual ~HostObject() = default;
  // Answers FUnknown and `iid` with `face`.
  abi::tresult answer(const char* iid, void** obj, std::initializer_list<std::pair<const abi::Uid*, void*>> faces) {
    if (!obj) return abi::kInvalidArgument;
    for (const auto& [u, face] : faces)
      if (abi::is(iid, *u) || abi::is(iid, abi::kFUnknownIid)) {
        addRef();
        *obj = face;
        return abi::kResultOk;
      }
    *obj = nullptr;
    return abi::kNoInterface;
  }

 private:
  std::atomic<std::uint32_t> refs_{1};
};

// The host object: IHostApplication and IComponentHandler. Collects the editor's edits
// (one per parameter, at most 256) and notes latency changes.
class HostContext final : public HostObject<abi::IHostApplication, abi::IComponentHandler> {
 public:
  HostContext() { edits_.reserve(kMaxEdits); }
  abi::tresult queryInterface(const char* iid, void** obj) override;
  abi::tresult getName(abi::char16* name) override;
  abi::tresult createInstance(char* cid, char* iid, void** obj) override;
  abi::tresult beginEdit(abi::ParamID) override { return abi::kResultOk; }
  abi::tresult performEdit(abi::ParamID id, abi::ParamValue value) override;
  abi::tresult endEdit(abi::ParamID) override { return abi::kResultOk; }
  abi::tresult restartComponent(std::int32_t flags) override;

  std::vector<std::pair<std::uint32_t, double>> take_edits();
  bool take_latency_changed() { return latency_changed_.exchange(false, std::memory_order_acq_rel); }
  void clear_latency_changed() { latency_changed_.store(false, std::memory_order_release); }
  abi::FUnknown* unknown() { return static_cast<abi::IHostApplication*>(this); }
  abi::IComponentHandler* handler() { return this; }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::uint32_t, double>> edits_;
  std::atomic<bool> latency_changed_{false};
};

// A parameter queue of at most one point.
class ParamQueue final : public HostObject<abi::IParamValueQueue> {
 public:
  abi::tresult queryInterface(const char* iid, void** obj) override;
  abi::ParamID getParameterId() override { return id_; }
  std::int32_t getPointCount() override { return count_; }
  abi::tresult getPoint(std::int32_t index, std::int32_t* offset, abi::ParamValue* value) override;
  abi::tresult addPoint(std::int32_t offset, abi::ParamValue value, std::int32_t* index) override;
  void reset(abi::ParamID id) {
    id_ = id;
    count_ = 0;
  }

 private:
  abi::ParamID id_ = 0;
  std::int32_t offset_ = 0;
  abi::ParamValue value_ = 0.0;
  std::int32_t count_ = 0;
};

// The parameter changes of one process call over a fixed pool of 1,024 queues.
class ParamChanges final : public HostObject<abi::IParameterChanges> {
 public:
  ParamChanges();
  ~ParamChanges() override;
  abi::tresult queryInterface(const char* iid, void** obj) override;
  std::int32_t getParameterCount() override { return used_; }
  abi::IParamValueQueue* getParameterData(std::int32_t index) override;
  abi::IParamValueQueue* addParameterData(const abi::ParamID* id, std::int32_t* index) override;
  void clear() { used_ = 0; }

 private:
  std::vector<ParamQueue*> pool_;
  std::int32_t used_ = 0;
};

// The events of one process call: at most 1,024, every access only tries the lock.
class EventList final : public HostObject<abi::IEventList> {
 public:
  EventList() { events_.reserve(kMaxEvents); }
  abi::tresult queryInterface(const char* iid, void** obj) override;
  std::int32_t getEventCount() override;
  abi::tresult getEvent(std::int32_t index, abi::Event* e) override;
  abi::tresult addEvent(abi::Event* e) override;
  // The list, when its lock is free at once.
  std::unique_lock<std::mutex> try_lock() { return std::unique_lock(mutex_, std::try_to_lock); }
  // With the lock held.
  std::vector<abi::Event>& events() { return events_; }

 private:
  std::mutex mutex_;
  std::vector<abi::Event> events_;
};

// The byte stream through which a plug-in writes and reads its state (at most 64 MiB).
class MemoryStream final : public HostObject<abi::IBStream> {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  abi::tresult queryInterface(const char* iid, void** obj) override;
  abi::tresult read(void* buffer, std::int32_t n, std::int32_t* num_read) override;
  abi::tresult write(void* buffer, std::int32_t n, std::int32_t* num_written) override;
  abi::tresult seek(std::int64_t pos, std::int32_t mode, std::int64_t* result) override;
  abi::tresult tell(std::int64_t* pos) override;
  std::vector<std::uint8_t> bytes();
  void rewind();

 private:
  std::mutex mutex_;
  std::vector<std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// ---- Editor ---------------------------------------------------------------------------

// The frame given to an editor view: resizes our window and serves the plug-in's run
// loop (its file descriptors and timers) from the editor idle on the main thread.
class PlugFrame final : public HostObject<abi::IPlugFrame, abi::IRunLoop> {
 public:
  explicit PlugFrame(window::HostWindow* window) : window_(window) {}
  ~PlugFrame() override;
  abi::tresult queryInterface(const char* iid, void** obj) override;
  abi::tresult resizeView(abi::IPlugView* view, abi::ViewRect* rect) override;
  abi::tresult registerEventHandler(abi::IEventHandler* handler, int fd) override;
  abi::tresult unregisterEventHandler(abi::IEventHandler* handler) override;
  abi::tresult registerTimer(abi::ITimerHandler* handler, std::uint64_t milliseconds) override;
  abi::tresult unregisterTimer(abi::ITimerHandler* handler) override;

  // Calls the handlers of readable descriptors (polled without waiting) and of due timers.
  void serve();
  // The window is going away.
  void forget_window() { window_ = nullptr; }
  std::size_t handler_count() const { return fds_.size() + timers_.size(); }

 private:
  struct Timer {
    abi::ITimerHandler* handler;
    std::chrono::milliseconds interval;
    std::chrono::steady_clock::time_point next;
  };
  window::HostWindow* window_;
  std::vector<std::pair<abi::IEventHandler*, int>> fds_;
  std::vector<Timer> timers_;
};

// The width or height of a rect side for our window: saturating, at least 1, at most
// 16,384.
std::int32_t view_extent(std::int32_t low, std::int32_t high);

// The shared link to an instance's component, controller and editor. The editor face and
// the state readers hold it too and may outlive the instance.
class EditorLink {
 public:
  EditorLink(Ref<abi::IComponent> component, Ref<abi::IEditController> controller);
  ~EditorLink();

  // Opens (or raises) the editor window; main thread only.
  std::expected<void, std::string> open(std::string_view title);
  void close();
  // Main thread: serves the run loop, then destroys an editor whose window was closed.
  void idle();
  bool is_open();
  bool has_controller();

  std::optional<double> to_plain(std::uint32_t id, double normalized);
  std::optional<double> to_normalized(std::uint32_t id, double plain);
  void set_normalized(std::uint32_t id, double normalized);
  // setParamNormalized without the main-thread check (state saving).
  void sync_param(std::uint32_t id, double normalized);

  // "TBV3", the component state, the controller state; none when the instance is gone or
  // the component refuses.
  std::optional<std::vector<std::uint8_t>> save_state();

  // The instance is being destroyed: the editor is destroyed on the main thread and
  // abandoned elsewhere (true when a view was abandoned); the plug-in objects are dropped.
  bool release();

  // Tests: the frame of the open editor.
  PlugFrame* frame();

 private:
  void destroy_locked();

  std::mutex mutex_;
  std::unique_ptr<window::HostWindow> window_;
  Ref<abi::IComponent> component_;
  Ref<abi::IEditController> controller_;
  Ref<abi::IPlugView> view_;
  Ref<PlugFrame> frame_;
};

// ---- Processing -----------------------------------------------------------------------

// The audio of one direction: at most 16 buses of at most 64 zero-filled channels.
class BusBuffers {
 public:
  BusBuffers() = default;
  BusBuffers(std::span<const std::uint32_t> channels, std::uint32_t frames);

  std::size_t bus_count() const { return records_.size(); }
  std::size_t channel_count(std::size_t bus) const { return storage_[bus].size(); }
  std::span<float> channel(std::size_t bus, std::size_t ch) { return storage_[bus][ch]; }
  std::uint32_t frames() const { return frames_; }
  // Points the records at the storage again (the plug-in may have written them).
  abi::AudioBusBuffers* refill();

 private:
  std::vector<std::vector<std::vector<float>>> storage_;
  std::vector<std::vector<float*>> pointers_;
  std::vector<abi::AudioBusBuffers> records_;
  std::uint32_t frames_ = 0;
};

// What configure settled.
struct Layout {
  std::vector<std::uint32_t> inputs;   // channels per audio input bus
  std::vector<std::uint32_t> outputs;  // channels per audio output bus
  bool has_event_input = false;
  bool operator==(const Layout&) const = default;
};

// One parameter as the controller describes it.
struct RawParam {
  std::string title;
  std::string units;
  double default_value = 0.0;  // normalized, 0..1
  std::uint32_t id = 0;
  std::int32_t step_count = 0;
  std::int32_t flags = 0;
};

// A note record waiting for the next block.
struct NoteEvent {
  enum Kind : std::uint8_t { On = 0, Off = 1, PolyPressure = 2 };
  std::uint8_t kind = On;
  std::uint8_t key = 0;
  std::uint32_t position = 0;
  float value = 0.0f;
};

// A timed parameter change (from a mapped MIDI controller).
struct TimedChange {
  std::uint32_t position = 0;
  std::uint32_t id = 0;
  double value = 0.0;
};

// A processing failure: a fixed text or a result code, so that the audio thread reports
// it without allocating.
struct ProcessFault {
  std::string_view message;
  std::optional<std::int32_t> result;  // "process returned {}"
  std::string to_string() const;
};

// The controller-number table: parameter ids for controllers 0..129.
using MidiMap = std::vector<std::optional<std::uint32_t>>;

// One live plug-in. Owned by one thread at a time; not movable (the plug-in keeps the
// addresses of our host objects).
class Instance {
 public:
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  ~Instance();

  std::expected<Layout, Vst3Error> configure(double sample_rate, std::uint64_t max_block, bool mono);
  std::expected<void, ProcessFault> process(std::uint32_t frames, BusBuffers& inputs, BusBuffers& outputs,
                                            std::span<const std::pair<std::uint32_t, double>> changes,
                                            std::span<const TimedChange> timed, std::span<const NoteEvent> notes,
                                            std::uint32_t block_start, std::int64_t continuous_time,
                                            const dsp::Transport* transport);
  std::vector<RawParam> params() const;
  std::optional<double> to_normalized(std::uint32_t id, double plain) const;
  std::optional<double> to_plain(std::uint32_t id, double normalized) const;
  std::optional<double> normalized_value(std::uint32_t id) const;
  std::optional<std::string> value_text(std::uint32_t id, double normalized) const;
  MidiMap midi_mapping() const;
  bool load_state(std::span<const std::uint8_t> bytes);

  std::shared_ptr<EditorLink> editor() const;
  const std::shared_ptr<EditorLink>& link() const { return link_; }
  HostContext& host() const { return *host_; }
  const Ref<HostContext>& host_ref() const { return host_; }
  bool active() const { return active_; }
  bool single_component() const { return single_component_; }
  bool has_controller() const { return static_cast<bool>(controller_); }
  std::uint32_t latency() const;
  std::uint32_t tail() const;
  const std::string& name() const { return name_; }
  const abi::ProcessContext& context() const { return context_; }

 private:
  friend class Bundle;
  Instance() = default;

  Ref<abi::IAudioProcessor> processor_;
  Ref<abi::IEditController> controller_;
  std::optional<std::pair<Ref<abi::IConnectionPoint>, Ref<abi::IConnectionPoint>>> connection_;
  Ref<ParamChanges> param_in_, param_out_;
  Ref<EventList> events_in_, events_out_;
  std::shared_ptr<EditorLink> link_;
  Ref<abi::IComponent> component_;
  Ref<HostContext> host_;
  std::shared_ptr<Bundle> bundle_;
  abi::ProcessContext context_{};
  std::string name_;  // the class id text, for messages
  std::uint64_t max_block_ = 0;
  bool single_component_ = false;
  bool component_initialized_ = false;
  bool controller_initialized_ = false;
  bool active_ = false;
  bool processing_ = false;
  bool has_event_input_ = false;
};

// The parts of a saved state.
struct StateParts {
  std::span<const std::uint8_t> component;
  std::span<const std::uint8_t> controller;
};
// Reads a saved state: "TBV3" with two length-prefixed parts, or any other non-empty
// bytes as the component part alone; none when malformed or too large.
std::optional<StateParts> read_state(std::span<const std::uint8_t> bytes);
// Writes the two parts; none when a part is longer than 2^32 - 1 bytes.
std::optional<std::vector<std::uint8_t>> write_state(std::span<const std::uint8_t> component,
                                                     std::span<const std::uint8_t> controller);

}  // namespace zadoziv::vst3_host::ffi
