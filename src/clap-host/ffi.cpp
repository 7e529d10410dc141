/*
 * Loads CLAP bundles with dlopen, creates plug-ins from their factories and drives them through
 * the C function tables both sides exchange. Control runs from Bundle to Instance: a bundle is
 * opened and initialised, instantiate creates a plug-in and queries its extensions, and activate
 * must succeed before process will run a block. Plug-in requests arrive in free functions that
 * find HostState through host_data and set a flag, leaving the reaction to a later reader such as
 * GuiLink::idle. Parameter values reported during process reach the main thread through the
 * bounded edit list in HostState.
 */
#include "clap-host/ffi.hpp"

#include "base/log.hpp"
#include "base/numeric.hpp"
#include "base/utf8.hpp"
#include "clap-host/scan.hpp"
#include "hosting/thread.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace zadoziv::clap_host::ffi {

namespace {

// A null C string becomes empty text, so optional descriptor fields need no check of their own.
std::string lossy(const char* s) { return s ? utf8::lossy(s) : std::string(); }
// For messages only: replaced bytes would no longer name the file, so loading works on the native
// path.
std::string display(const std::filesystem::path& p) { return utf8::lossy(p.native()); }

// The loaded-bundle table: never destroyed, so bundles stay loaded for the process life.
struct Loaded {
  std::mutex mutex;
  // Paths compare by their text, so a bundle reached through a symbolic link has an entry of its
  // own.
  std::map<std::filesystem::path, std::shared_ptr<Bundle>> bundles;
};
Loaded& loaded_table() {
  static Loaded* const t = new Loaded();
  return *t;
}

// host_data is set to the HostState in Instance's constructor; a null host or null data makes the
// callbacks below do nothing.
HostState* state_of(const abi::clap_host* host) {
  return host ? static_cast<HostState*>(host->host_data) : nullptr;
}

// ---- Host extensions ------------------------------------------------------------------

void host_latency_changed(const abi::clap_host* host) noexcept {
  if (HostState* s = state_of(host)) HostState::set(s->latency_changed);
}
void host_params_rescan(const abi::clap_host* host, std::uint32_t) noexcept {
  if (HostState* s = state_of(host)) HostState::set(s->rescan);
}
void host_params_clear(const abi::clap_host*, abi::clap_id, std::uint32_t) noexcept {}
void host_state_mark_dirty(const abi::clap_host* host) noexcept {
  if (HostState* s = state_of(host)) HostState::set(s->state_dirty);
}
void host_gui_resize_hints_changed(const abi::clap_host*) noexcept {}
// Agrees without acting on the size, since GuiLink::open creates only floating windows, which the
// plug-in sizes itself.
bool host_gui_request_resize(const abi::clap_host*, std::uint32_t, std::uint32_t) noexcept { return true; }
bool host_gui_request_show(const abi::clap_host* host) noexcept {
  HostState* s = state_of(host);
  if (!s) return false;
  HostState::set(s->show);
  return true;
}
bool host_gui_request_hide(const abi::clap_host* host) noexcept {
  HostState* s = state_of(host);
  if (!s) return false;
  HostState::set(s->hide);
  return true;
}
// The bool is ignored: for an editor that is still created, idle answers with the plug-in's gui
// destroy either way.
void host_gui_closed(const abi::clap_host* host, bool) noexcept {
  if (HostState* s = state_of(host)) HostState::set(s->closed);
}

// These tables have static storage, so a plug-in may keep the pointers host_get_extension gives
// it.
constexpr abi::clap_host_log HOST_LOG{host_log};
constexpr abi::clap_host_gui HOST_GUI{host_gui_resize_hints_changed, host_gui_request_resize, host_gui_request_show,
                                      host_gui_request_hide, host_gui_closed};
// The third entry is the flush request. It sets the same flag as a process request, so the two
// cannot be told apart afterwards.
constexpr abi::clap_host_params HOST_PARAMS{host_params_rescan, host_params_clear, host_request_process};
constexpr abi::clap_host_state HOST_STATE{host_state_mark_dirty};
constexpr abi::clap_host_latency HOST_LATENCY{host_latency_changed};

// ---- Event lists and streams ----------------------------------------------------------

std::uint32_t in_events_size(const abi::clap_input_events* list) noexcept {
  if (!list || !list->ctx) return 0;
  const auto& v = *static_cast<const std::vector<RawEvent>*>(list->ctx);
  return static_cast<std::uint32_t>(std::min<std::size_t>(v.size(), std::numeric_limits<std::uint32_t>::max()));
}

const abi::clap_event_header* in_events_get(const abi::clap_input_events* list, std::uint32_t index) noexcept {
  if (!list || !list->ctx) return nullptr;
  const auto& v = *static_cast<const std::vector<RawEvent>*>(list->ctx);
  // The pointer leads into the vector itself and holds until process changes the list for its next
  // call.
  return index < v.size() ? &v[index].header : nullptr;
}

// Keeps finite parameter values and drops everything else, yet returns true in each case, so the
// plug-in sees no failure. It runs inside the plug-in's process call: the size limit equals the
// capacity reserved in Instance's constructor, so emplace_back does not allocate.
bool out_events_try_push(const abi::clap_output_events* list, const abi::clap_event_header* event) noexcept {
  if (!list || !list->ctx || !event) return true;
  // The size check guarantees that the memcpy below stays inside the event the plug-in passed.
  if (event->space_id != abi::CLAP_CORE_EVENT_SPACE_ID || event->type != abi::CLAP_EVENT_PARAM_VALUE ||
      event->size < sizeof(abi::clap_event_param_value))
    return true;
  abi::clap_event_param_value e;
  std::memcpy(&e, event, sizeof e);
  auto& v = *static_cast<std::vector<std::pair<std::uint32_t, double>>*>(list->ctx);
  if (std::isfinite(e.value) && v.size() < kMaxOutParams) v.emplace_back(e.param_id, e.value);
  return true;
}

std::int64_t ostream_write(const abi::clap_ostream* stream, const void* buffer, std::uint64_t size) noexcept {
  if (!stream || !buffer || !stream->ctx) return -1;
  auto& bytes = *static_cast<std::vector<std::uint8_t>*>(stream->ctx);
  // Testing size first keeps the subtraction from wrapping. With 60 MiB stored, a write of 5 MiB
  // compares 60 with 64 - 5 = 59 and is refused; a write of 4 MiB just fits.
  if (size > kMaxState || bytes.size() > kMaxState - size) return -1;
  try {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    bytes.insert(bytes.end(), p, p + size);
  } catch (...) {
    // An allocation failure becomes a write error, because an exception leaving this noexcept
    // function would end the process.
    return -1;
  }
  return static_cast<std::int64_t>(size);
}

struct InStream {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

// Copies as much as is left and moves pos on. With 10 bytes stored, reads of 4 return 4, 4, 2 and
// then 0, which tells the plug-in that the stream has ended. pos never passes the end, so the
// subtraction cannot wrap.
std::int64_t istream_read(const abi::clap_istream* stream, void* buffer, std::uint64_t size) noexcept {
  if (!stream || !buffer || !stream->ctx) return -1;
  auto& in = *static_cast<InStream*>(stream->ctx);
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, in.bytes.size() - in.pos));
  if (n > 0) std::memcpy(buffer, in.bytes.data() + in.pos, n);
  in.pos += n;
  return static_cast<std::int64_t>(n);
}

// CLAP carries beats and seconds as integers scaled by 2^31: 1.5 becomes 3221225472.
std::int64_t fixed_point(double x) {
  return std::isfinite(x) ? num::round_i64(x * abi::CLAP_BEATTIME_FACTOR) : 0;
}

}  // namespace

// ---- Host record callbacks ------------------------------------------------------------

const void* host_get_extension(const abi::clap_host*, const char* id) noexcept {
  if (!id) return nullptr;
  // Identifiers are compared by content, since the plug-in passes its own copy of the string.
  const std::string_view s(id);
  if (s == abi::CLAP_EXT_LOG) return &HOST_LOG;
  if (s == abi::CLAP_EXT_GUI) return &HOST_GUI;
  if (s == abi::CLAP_EXT_PARAMS) return &HOST_PARAMS;
  if (s == abi::CLAP_EXT_STATE) return &HOST_STATE;
  if (s == abi::CLAP_EXT_LATENCY) return &HOST_LATENCY;
  return nullptr;
}

void host_request_restart(const abi::clap_host* host) noexcept {
  if (HostState* s = state_of(host)) HostState::set(s->restart);
}
void host_request_process(const abi::clap_host* host) noexcept {
  if (HostState* s = state_of(host)) HostState::set(s->process);
}
void host_request_callback(const abi::clap_host* host) noexcept {
  if (HostState* s = state_of(host)) HostState::set(s->callback);
}

// Fatal and error become Error, warning stays Warn, and other severities go to Debug. A null
// message is logged as empty text.
void host_log(const abi::clap_host*, std::int32_t severity, const char* message) noexcept {
  const log::Level level = severity == abi::CLAP_LOG_ERROR || severity == abi::CLAP_LOG_FATAL ? log::Level::Error
                           : severity == abi::CLAP_LOG_WARNING                                ? log::Level::Warn
                                                                                              : log::Level::Debug;
  // Nothing may be thrown into the plug-in's C code, so a failure while logging is swallowed.
  try {
    log::log(level, kFfiTarget, "clap plugin: {}", utf8::Lossy{message ? std::string_view(message) : std::string_view()});
  } catch (...) {
  }
}

abi::clap_event_transport make_transport(const dsp::Transport& t) noexcept {
  abi::clap_event_transport e{};
  e.header = {sizeof(abi::clap_event_transport), 0, abi::CLAP_CORE_EVENT_SPACE_ID, abi::CLAP_EVENT_TRANSPORT, 0};
  e.flags = abi::CLAP_TRANSPORT_HAS_TEMPO | abi::CLAP_TRANSPORT_HAS_BEATS_TIMELINE |
            abi::CLAP_TRANSPORT_HAS_SECONDS_TIMELINE | abi::CLAP_TRANSPORT_HAS_TIME_SIGNATURE;
  if (t.is_playing) e.flags |= abi::CLAP_TRANSPORT_IS_PLAYING;
  if (t.is_recording) e.flags |= abi::CLAP_TRANSPORT_IS_RECORDING;
  e.song_pos_beats = fixed_point(t.position_beats);
  e.song_pos_seconds = fixed_point(t.position_seconds);
  e.tempo = t.tempo_bpm;
  e.bar_start = fixed_point(t.bar_start_beats);
  // A bar index outside the 32-bit range becomes 0 rather than being cut to its low bits.
  e.bar_number = t.bar_index >= std::numeric_limits<std::int32_t>::min() &&
                         t.bar_index <= std::numeric_limits<std::int32_t>::max()
                     ? static_cast<std::int32_t>(t.bar_index)
                     : 0;
  // A value too large for 16 bits becomes 4: 65536 would otherwise be cut to 0.
  e.tsig_num = static_cast<std::uint16_t>(t.time_sig_num <= 65535 ? t.time_sig_num : 4);
  e.tsig_denom = static_cast<std::uint16_t>(t.time_sig_den <= 65535 ? t.time_sig_den : 4);
  return e;
}

std::string read_name(const char* field, std::size_t size) {
  // The search is bounded by the field size, because a plug-in may fill the field without a
  // terminating NUL.
  const void* nul = std::memchr(field, 0, size);
  const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : size;
  return utf8::lossy(std::string_view(field, n));
}

// ---- Bundle ---------------------------------------------------------------------------

std::expected<std::shared_ptr<Bundle>, ClapError> Bundle::open(const std::filesystem::path& path) {
  const auto fail = [&](std::string message) { return std::unexpected(ClapError::load(display(path), std::move(message))); };
  const auto exe = scan::bundle_executable(path);
  if (!exe) return fail("no loadable binary");
  // RTLD_LOCAL keeps one bundle's symbols from satisfying the references of libraries loaded
  // later; bundles export the same clap_entry name.
  void* lib = ::dlopen(exe->c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!lib) return fail(lossy(::dlerror()));
  const auto close_fail = [&](std::string message) {
    ::dlclose(lib);
    return fail(std::move(message));
  };
  ::dlerror();
  void* sym = ::dlsym(lib, "clap_entry");
  // dlsym can return null for a symbol that exists, so dlerror, cleared just before the lookup,
  // decides whether it failed. The null address is then checked separately.
  if (const char* err = ::dlerror()) return close_fail("not a CLAP plugin: " + lossy(err));
  if (!sym) return close_fail("null clap_entry");
  const auto* entry = static_cast<const abi::clap_plugin_entry*>(sym);
  if (entry->version.major == 0)
    return close_fail(fmt::format("unsupported CLAP version {}.{}", entry->version.major, entry->version.minor));
  if (!entry->init || !entry->get_factory) return close_fail("incomplete clap_entry");
  // The path as it is: on Linux the entry gets its own file's path, which must name the
  // file even when it is not valid UTF-8.
  const std::string& text = path.native();
  // The entry takes a C string, which would end at the first NUL and name another path.
  if (text.find('\0') != std::string::npos) return close_fail("path contains NUL");
  // A failed init is not paired with deinit; only the library is closed.
  if (!entry->init(text.c_str())) return close_fail("clap_entry.init failed");
  const auto* factory = static_cast<const abi::clap_plugin_factory*>(entry->get_factory(abi::CLAP_PLUGIN_FACTORY_ID));
  if (!factory) {
    if (entry->deinit) entry->deinit();
    return close_fail("no plugin factory");
  }
  // From here the Bundle owns both the initialised entry and the library handle, and its
  // destructor undoes them.
  return std::make_shared<Bundle>(entry, factory, lib);
}

std::expected<std::shared_ptr<Bundle>, ClapError> Bundle::load(const std::filesystem::path& path) {
  Loaded& t = loaded_table();
  // Held across open as well, so two threads asking for the same new path cannot both initialise
  // it. Loads of different paths wait for each other too.
  std::lock_guard lock(t.mutex);
  if (auto it = t.bundles.find(path); it != t.bundles.end()) return it->second;
  auto b = open(path);
  // Only successes are stored, so a failed path is tried again on the next call.
  if (b) t.bundles.emplace(path, *b);
  return b;
}

std::shared_ptr<Bundle> Bundle::loaded(const std::filesystem::path& path) {
  Loaded& t = loaded_table();
  std::lock_guard lock(t.mutex);
  auto it = t.bundles.find(path);
  return it != t.bundles.end() ? it->second : nullptr;
}

Bundle::~Bundle() {
  // deinit is code inside the library, so it must run before dlclose.
  if (entry_ && entry_->deinit) entry_->deinit();
  if (library_) ::dlclose(library_);
}

std::vector<RawDescriptor> Bundle::descriptors() const {
  std::vector<RawDescriptor> out;
  if (!factory_->get_plugin_count || !factory_->get_plugin_descriptor) return out;
  // The cap bounds the loop when a factory reports an absurd count.
  const std::uint32_t count = std::min<std::uint32_t>(factory_->get_plugin_count(factory_), kMaxDescriptors);
  for (std::uint32_t i = 0; i < count; ++i) {
    const abi::clap_plugin_descriptor* d = factory_->get_plugin_descriptor(factory_, i);
    if (!d || !d->id || d->id[0] == '\0') continue;
    RawDescriptor r;
    r.id = lossy(d->id);
    // A plug-in without a name is shown under its id.
    r.name = d->name ? lossy(d->name) : r.id;
    r.vendor = lossy(d->vendor);
    r.version = lossy(d->version_text);
    r.description = lossy(d->description);
    // The feature array ends with a null pointer; the limit stops the walk after 64 entries if
    // that end is far off.
    if (d->features)
      for (std::size_t k = 0; k < kMaxFeatures && d->features[k]; ++k) r.features.push_back(lossy(d->features[k]));
    out.push_back(std::move(r));
  }
  return out;
}

// Builds the Instance first, because create_plugin needs the address of its host record and the
// plug-in may call back during creation. From then on an early return destroys the Instance, which
// also destroys the plug-in if one was created.
std::expected<std::unique_ptr<Instance>, ClapError> Bundle::instantiate(const std::shared_ptr<Bundle>& bundle,
                                                                       std::string_view plugin_id) {
  const auto fail = [&](std::string_view message) {
    return std::unexpected(ClapError::create(std::string(plugin_id), std::string(message)));
  };
  const abi::clap_plugin_factory* factory = bundle->factory_;
  if (!factory->create_plugin) return fail("factory cannot create plugins");
  if (plugin_id.find('\0') != std::string_view::npos) return fail("id contains NUL");
  // The view need not end in NUL, but create_plugin expects a C string.
  const std::string id(plugin_id);
  auto instance = std::make_unique<Instance>(bundle, std::make_shared<HostState>());
  instance->plugin_ = factory->create_plugin(factory, instance->host_.get(), id.c_str());
  if (!instance->plugin_) return fail("factory returned no instance");
  const abi::clap_plugin* p = instance->plugin_;
  // On failure the Instance's destructor still calls the plug-in's destroy, which CLAP allows
  // after a failed init.
  if (!p->init || !p->init(p)) return fail("plugin init failed");
  // Extensions are queried only after init, as CLAP requires. One that the plug-in lacks stays
  // null, and the methods using it check for that.
  if (p->get_extension) {
    const auto ext = [&](const char* name) { return p->get_extension(p, name); };
    instance->params_ = static_cast<const abi::clap_plugin_params*>(ext(abi::CLAP_EXT_PARAMS));
    instance->audio_ports_ = static_cast<const abi::clap_plugin_audio_ports*>(ext(abi::CLAP_EXT_AUDIO_PORTS));
    instance->latency_ = static_cast<const abi::clap_plugin_latency*>(ext(abi::CLAP_EXT_LATENCY));
    instance->note_ports_ = static_cast<const abi::clap_plugin_note_ports*>(ext(abi::CLAP_EXT_NOTE_PORTS));
    instance->state_ = static_cast<const abi::clap_plugin_state*>(ext(abi::CLAP_EXT_STATE));
    instance->gui_ = static_cast<const abi::clap_plugin_gui*>(ext(abi::CLAP_EXT_GUI));
  }
  // The constructor made a link with no plug-in, since none existed yet. A link's plug-in pointer
  // is fixed when it is built, so a new one replaces it.
  auto link = std::make_shared<GuiLink>(instance->host_state_, p);
  link->attach(instance->gui_, instance->state_);
  instance->gui_link_ = std::move(link);
  return instance;
}

// ---- HostState ------------------------------------------------------------------------

void HostState::try_push_edits(std::span<const std::pair<std::uint32_t, double>> values) {
  if (values.empty()) return;
  std::unique_lock lock(edits_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  for (const auto& v : values) {
    if (edits.size() >= kMaxEdits) break;
    edits.push_back(v);
  }
}

std::vector<std::pair<std::uint32_t, double>> HostState::drain_edits() {
  std::lock_guard lock(edits_mutex);
  // Copies instead of moving the vector out, so edits keeps the capacity reserved in HostState's
  // constructor and the audio thread's push_back need not allocate.
  std::vector<std::pair<std::uint32_t, double>> out(edits.begin(), edits.end());
  edits.clear();
  return out;
}

// ---- GuiLink --------------------------------------------------------------------------

GuiLink::GuiLink(std::shared_ptr<HostState> host_state, const abi::clap_plugin* plugin)
    : host_state_(std::move(host_state)), plugin_(plugin) {}

void GuiLink::attach(const abi::clap_plugin_gui* gui, const abi::clap_plugin_state* state) {
  std::lock_guard lock(mutex_);
  gui_ = gui;
  state_ = state;
}

bool GuiLink::has_gui() {
  std::lock_guard lock(mutex_);
  return alive_ && gui_;
}

bool GuiLink::has_state() {
  std::lock_guard lock(mutex_);
  return alive_ && state_;
}

// The caller must hold mutex_, which is not recursive. gui_ can be used unchecked because created_
// is set only in open, after gui_ was found present. Calling it with no editor does nothing.
void GuiLink::destroy_locked() {
  if (created_ && alive_ && gui_->destroy) gui_->destroy(plugin_);
  created_ = false;
  shown_ = false;
}

// Creates the editor on the first call; while it exists, later calls only show it again. A failure
// leaves created_ false, so the next call starts from the beginning.
std::expected<void, std::string> GuiLink::open(std::string_view title) {
  if (!hosting::is_main_thread()) return std::unexpected("plugin editors must be opened on the main thread");
  std::lock_guard lock(mutex_);
  if (!alive_ || !gui_) return std::unexpected("this plugin has no editor");
  if (created_) {
    if (gui_->show) gui_->show(plugin_);
    shown_ = true;
    return {};
  }
  if (!gui_->is_api_supported || !gui_->create) return std::unexpected("incomplete clap.gui extension");
  // The true asks for a floating window, here and in create, so no parent window has to be
  // supplied.
  if (!gui_->is_api_supported(plugin_, abi::CLAP_WINDOW_API_X11, true))
    return std::unexpected("this plugin offers only an embedded editor, which Dazuvoda Ridoz hosts on Windows only");
  // A close request left over from an earlier window would make the next idle destroy the new
  // editor.
  host_state_->closed.store(0);
  if (!gui_->create(plugin_, abi::CLAP_WINDOW_API_X11, true)) return std::unexpected("the plugin could not create its editor");
  created_ = true;
  // A title holding a NUL would be cut short as a C string, so it is not suggested at all; the
  // editor still opens.
  if (gui_->suggest_title && title.find('\0') == std::string_view::npos) {
    const std::string t(title);
    gui_->suggest_title(plugin_, t.c_str());
  }
  if (gui_->show && gui_->show(plugin_)) {
    shown_ = true;
    return {};
  }
  // Without this the hidden editor would stay created although the caller was told that opening
  // failed.
  destroy_locked();
  return std::unexpected("the plugin could not show its editor");
}

void GuiLink::close() {
  if (!hosting::is_main_thread()) return;
  std::lock_guard lock(mutex_);
  destroy_locked();
}

bool GuiLink::is_open() {
  std::lock_guard lock(mutex_);
  return alive_ && created_ && shown_;
}

// Must be called regularly on the main thread, since requests and edits wait until then; on
// another thread it returns nothing and leaves them waiting. The plug-in is called with mutex_
// held.
std::vector<std::pair<std::uint32_t, double>> GuiLink::idle() {
  if (!hosting::is_main_thread()) return {};
  {
    std::lock_guard lock(mutex_);
    if (!alive_) return {};
    // The flag is cleared before the call, so a request made while on_main_thread runs is kept for
    // the next idle. It is cleared even when the plug-in has no such function.
    if (HostState::take(host_state_->callback) && plugin_->on_main_thread) plugin_->on_main_thread(plugin_);
    if (created_) {
      // A close is handled first and excludes show and hide in this pass, because no editor is
      // left to apply them to.
      if (HostState::take(host_state_->closed)) {
        destroy_locked();
      } else if (gui_) {
        if (HostState::take(host_state_->show) && gui_->show) shown_ = gui_->show(plugin_);
        // Hide comes after show, so when both are waiting the editor ends up hidden.
        if (HostState::take(host_state_->hide) && gui_->hide) {
          gui_->hide(plugin_);
          shown_ = false;
        }
      }
    }
  }
  // The edit list has its own lock, so mutex_ is already released. Edits are returned whether or
  // not an editor exists.
  return host_state_->drain_edits();
}

// mutex_ stays held through the plug-in's save, so release, and with it the plug-in's destruction,
// waits until the save is done.
std::optional<std::vector<std::uint8_t>> GuiLink::save_state() {
  std::lock_guard lock(mutex_);
  if (!alive_ || !state_ || !state_->save) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  const abi::clap_ostream stream{&bytes, ostream_write};
  // Bytes already written are discarded on failure, so the caller never gets a partial state.
  if (!state_->save(plugin_, &stream)) return std::nullopt;
  return bytes;
}

bool GuiLink::load_state(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  if (!alive_ || !state_ || !state_->load) return false;
  // The stream and its position live on this stack frame and are valid only during the load call.
  InStream in{bytes, 0};
  const abi::clap_istream stream{&in, istream_read};
  return state_->load(plugin_, &stream);
}

// Called by Instance's destructor before the plug-in is destroyed. Other holders may keep the
// link, but its methods find alive_ false and leave the plug-in alone.
void GuiLink::release() {
  std::lock_guard lock(mutex_);
  if (created_) {
    if (hosting::is_main_thread()) {
      destroy_locked();
    } else {
      log::warn(kFfiTarget, "clap: editor still open while its plugin is destroyed off the main thread");
      // Only the flags are cleared: CLAP's gui functions belong to the main thread, so the
      // plug-in's gui destroy is not called here.
      created_ = false;
      shown_ = false;
    }
  }
  // Must come last, because destroy_locked skips the plug-in's gui destroy once alive_ is false.
  alive_ = false;
}

// ---- PortBuffers ----------------------------------------------------------------------

PortBuffers::PortBuffers(std::span<const std::uint32_t> channels, std::uint32_t frames)
    : pointers_(channels.size()), records_(channels.size()), spare_(frames), frames_(frames) {
  // Channel counts are cut to 64, the length of a pointer array: a request for 70 gives 64
  // buffers. The buffers are not resized later, so their addresses stay valid.
  buffers_.reserve(channels.size());
  for (std::uint32_t n : channels)
    buffers_.emplace_back(std::min(n, kMaxChannels), std::vector<float>(frames, 0.0f));
}

abi::clap_audio_buffer* PortBuffers::refill() {
  for (std::size_t p = 0; p < buffers_.size(); ++p) {
    auto& ptrs = pointers_[p];
    // For a stereo port, entries 0 and 1 point at its own buffers and entries 2 to 63 at the spare
    // block, which all ports share.
    for (std::size_t c = 0; c < ptrs.size(); ++c) ptrs[c] = c < buffers_[p].size() ? buffers_[p][c].data() : spare_.data();
    // The null is the 64-bit sample pointer: audio is exchanged as 32-bit floats only. The count
    // given is the port's real one, without the spare entries.
    records_[p] = {ptrs.data(), nullptr, static_cast<std::uint32_t>(buffers_[p].size()), 0, 0};
  }
  return records_.data();
}

// ---- Instance -------------------------------------------------------------------------

Instance::Instance(std::shared_ptr<Bundle> bundle, std::shared_ptr<HostState> host_state)
    : gui_link_(std::make_shared<GuiLink>(host_state, nullptr)),
      host_(std::make_unique<abi::clap_host>()),
      host_state_(std::move(host_state)),
      bundle_(std::move(bundle)) {
  // Reserved up to the limits enforced while filling, and clear keeps capacity, so process adds
  // entries without allocating.
  in_events_.reserve(kMaxEvents);
  out_params_.reserve(kMaxOutParams);
  // The lists hold the addresses of this object's own vectors, another reason why an Instance
  // cannot move.
  in_list_ = {&in_events_, in_events_size, in_events_get};
  out_list_ = {&out_params_, out_events_try_push};
  *host_ = {kHostClapVersion, host_state_.get(), kHostName, kHostVendor, kHostUrl, kHostVersion,
            host_get_extension, host_request_restart, host_request_process, host_request_callback};
}

// The order matters: the link is cut off first so that no editor or state call can reach a dying
// plug-in, then processing stops and the plug-in is deactivated, then destroyed. bundle_ is
// released after this body, so the plug-in's code is still loaded for these calls.
Instance::~Instance() {
  if (!plugin_) return;
  gui_link_->release();
  stop();
  if (destroy_pending_ && plugin_->destroy) plugin_->destroy(plugin_);
  destroy_pending_ = false;
}

std::vector<RawParam> Instance::params() const {
  std::vector<RawParam> out;
  if (!params_ || !params_->count || !params_->get_info) return out;
  const std::uint32_t n = std::min<std::uint32_t>(params_->count(plugin_), kMaxParams);
  for (std::uint32_t i = 0; i < n; ++i) {
    abi::clap_param_info info{};
    // A skipped parameter leaves no gap, so a position in the result can differ from the plug-in's
    // index; id identifies the parameter.
    if (!params_->get_info(plugin_, i, &info)) continue;
    // Beyond being unusable, a reversed range would break the precondition of std::clamp below.
    if (!std::isfinite(info.min_value) || !std::isfinite(info.max_value) || info.min_value > info.max_value) continue;
    RawParam r;
    r.name = read_name(info.name, sizeof info.name);
    r.module = read_name(info.module, sizeof info.module);
    r.min = info.min_value;
    r.max = info.max_value;
    // With a range of 0 to 1, a default of 1.5 becomes 1 and a NaN default becomes 0.
    r.default_value =
        std::isfinite(info.default_value) ? std::clamp(info.default_value, info.min_value, info.max_value) : info.min_value;
    r.id = info.id;
    r.flags = info.flags;
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<std::string> Instance::value_text(std::uint32_t id, double value) const {
  if (!params_ || !params_->value_to_text) return std::nullopt;
  char buf[128] = {};
  if (!params_->value_to_text(plugin_, id, value, buf, sizeof buf)) return std::nullopt;
  // Bounded by the buffer size, so text that the plug-in left unterminated is still read within
  // it.
  std::string s = read_name(buf, sizeof buf);
  if (s.empty()) return std::nullopt;
  return s;
}

std::optional<double> Instance::param_value(std::uint32_t id) const {
  if (!params_ || !params_->get_value) return std::nullopt;
  double v = 0.0;
  if (!params_->get_value(plugin_, id, &v) || !std::isfinite(v)) return std::nullopt;
  return v;
}

PortList Instance::audio_ports(bool is_input) const {
  PortList out;
  if (!audio_ports_ || !audio_ports_->count || !audio_ports_->get) return out;
  const std::uint32_t reported = audio_ports_->count(plugin_, is_input);
  // 18 reported ports give 16 entries and set beyond_caps; a port with 70 channels is listed with
  // 64 and sets it too.
  out.beyond_caps = reported > kMaxPorts;
  const std::uint32_t n = std::min<std::uint32_t>(reported, kMaxPorts);
  for (std::uint32_t i = 0; i < n; ++i) {
    abi::clap_audio_port_info info{};
    if (audio_ports_->get(plugin_, i, is_input, &info)) {
      out.beyond_caps = out.beyond_caps || info.channel_count > kMaxChannels;
      out.ports.push_back({std::min(info.channel_count, kMaxChannels), (info.flags & abi::CLAP_AUDIO_PORT_IS_MAIN) != 0});
    } else {
      // A port that cannot be read keeps its place with no channels, so positions still match the
      // plug-in's port indices.
      out.ports.push_back({0, false});
    }
  }
  return out;
}

// CLAP requires stop_processing before deactivate. The flags make a repeated call harmless, which
// activate and the destructor rely on.
void Instance::stop() {
  if (processing_) {
    if (plugin_->stop_processing) plugin_->stop_processing(plugin_);
    processing_ = false;
  }
  if (activated_) {
    if (plugin_->deactivate) plugin_->deactivate(plugin_);
    activated_ = false;
  }
}

std::expected<void, ClapError> Instance::activate(double sample_rate, std::uint32_t min_frames,
                                                  std::uint32_t max_frames) {
  stop();
  if (!plugin_->activate) return std::unexpected(ClapError::process("plugin has no activate"));
  if (!plugin_->activate(plugin_, sample_rate, min_frames, max_frames))
    return std::unexpected(ClapError::process("activate failed"));
  activated_ = true;
  // Set only on success. After a failure the old value remains, but activated_ is false and
  // process refuses to run.
  max_frames_ = max_frames;
  return {};
}

void Instance::reset() {
  if (activated_ && plugin_->reset) plugin_->reset(plugin_);
}

// Asks the link as well, under its lock, so a released link is not handed out.
std::shared_ptr<GuiLink> Instance::gui() const { return gui_ && gui_link_->has_gui() ? gui_link_ : nullptr; }

// Runs one block: checks the size, starts processing if needed, translates the events, refills the
// buffer records and calls the plug-in. Input samples must already be in the input buffers; output
// is read from the output buffers afterwards. Faults are fixed texts.
std::expected<std::int32_t, ProcessFault> Instance::process(std::uint32_t frames, std::int64_t steady_time,
                                                            PortBuffers& inputs, PortBuffers& outputs,
                                                            std::span<const PendingEvent> events,
                                                            std::uint32_t offset, const dsp::Transport* transport) {
  if (!activated_) return std::unexpected("not active");
  // max_frames_ is what the plug-in agreed to in activate, while the frames of each PortBuffers
  // are its allocated length; a block must fit them all.
  if (frames == 0 || frames > max_frames_ || frames > inputs.frames() || frames > outputs.frames())
    return std::unexpected("block larger than the activated size");
  // Started on the first block after an activation rather than in activate, because CLAP wants
  // start_processing called on the audio thread. If it fails, the next block tries again.
  if (!processing_) {
    if (plugin_->start_processing && !plugin_->start_processing(plugin_)) return std::unexpected("start_processing failed");
    processing_ = true;
  }
  if (!plugin_->process) return std::unexpected("plugin has no process");

  in_events_.clear();
  // The caller's order is kept. CLAP expects events sorted by time and inside the block, so the
  // caller must pass them that way, all before offset + frames. Events past the limit are dropped.
  for (const PendingEvent& e : events) {
    if (in_events_.size() >= kMaxEvents) break;
    // Makes the time relative to this call: with offset 256, an event at 300 gets 44, and a late
    // one at 200 gets 0 instead of wrapping.
    const std::uint32_t time = e.time > offset ? e.time - offset : 0;
    RawEvent r{};
    switch (e.kind) {
      case PendingEvent::Kind::ParamValue:
        // The four -1 values are CLAP's wildcards for note id, port, channel and key, so the value
        // applies to the parameter as a whole.
        r.param = {{sizeof(abi::clap_event_param_value), time, abi::CLAP_CORE_EVENT_SPACE_ID, abi::CLAP_EVENT_PARAM_VALUE, 0},
                   e.param_id, nullptr, -1, -1, -1, -1, e.value};
        break;
      case PendingEvent::Kind::NoteOn:
      case PendingEvent::Kind::NoteOff: {
        const bool on = e.kind == PendingEvent::Kind::NoteOn;
        // The note id of -1 means none is given; notes go to port 0, channel 0. Note-off carries
        // velocity 0 whatever the event's value says.
        r.note = {{sizeof(abi::clap_event_note), time, abi::CLAP_CORE_EVENT_SPACE_ID,
                   on ? abi::CLAP_EVENT_NOTE_ON : abi::CLAP_EVENT_NOTE_OFF, 0},
                  -1, 0, 0, static_cast<std::int16_t>(e.bytes[0]), on ? e.value : 0.0};
        break;
      }
      case PendingEvent::Kind::Midi:
        r.midi = {{sizeof(abi::clap_event_midi), time, abi::CLAP_CORE_EVENT_SPACE_ID, abi::CLAP_EVENT_MIDI, 0},
                  0, {e.bytes[0], e.bytes[1], e.bytes[2]}};
        break;
    }
    in_events_.push_back(r);
  }

  // Rebuilt for each call, because the plug-in may have changed the pointers or counts in the last
  // one.
  abi::clap_audio_buffer* in_records = inputs.refill();
  abi::clap_audio_buffer* out_records = outputs.refill();
  abi::clap_event_transport tev{};
  // tev lives on this stack frame for the length of the call. Without a transport the plug-in gets
  // null, which CLAP reads as a free-running host.
  if (transport) tev = make_transport(*transport);
  out_params_.clear();
  const abi::clap_process p{steady_time,
                            frames,
                            transport ? &tev : nullptr,
                            in_records,
                            out_records,
                            static_cast<std::uint32_t>(inputs.port_count()),
                            static_cast<std::uint32_t>(outputs.port_count()),
                            &in_list_,
                            &out_list_};
  const std::int32_t status = plugin_->process(plugin_, &p);
  // Done before the status check, so values reported in a failing block still reach the main
  // thread.
  host_state_->try_push_edits(out_params_);
  out_params_.clear();
  if (status == abi::CLAP_PROCESS_ERROR) return std::unexpected("plugin reported a processing error");
  return status;
}

}  // namespace zadoziv::clap_host::ffi
