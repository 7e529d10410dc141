// The test plug-in module. Built several times as a ".clap" shared object; what it does
// is decided by
//   - the build variant (ZT_VARIANT): a broken entry that the loader must refuse;
//   - the file name it is loaded from (entry init receives the path): a crash or hang in
//     the entry or in the descriptor reads, a failing entry, a hostile factory ...;
//   - the plug-in id it is asked to create: gain, a recording synth, latency, state,
//     editors, lying ports, non-finite output, output events of every type ...
// Everything it sees is recorded in the probe (probe.hpp).

#include "probe.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

// C linkage keeps the plain name that dlsym looks up, and the visibility attribute exports it even
// when the rest of the module is built hidden.
#define ZT_EXPORT extern "C" __attribute__((visibility("default")))

using namespace zt;

namespace {

// One probe per loaded module file, zeroed when the module is loaded. Its counts run on for as
// long as the module stays in the process, across all plug-ins made from it.
Probe g_probe{};

pid_t tid() {
  // The system call is made once per thread and its answer kept, so noting a call from the audio
  // thread costs no system call after the first.
  thread_local const pid_t id = static_cast<pid_t>(::syscall(SYS_gettid));
  return id;
}
// The count rises before the thread is stored, and the two are separate atomics, so a test should
// read the pair after the noted call has returned.
void note(Call c) {
  g_probe.calls[c].fetch_add(1);
  g_probe.thread[c].store(tid());
}
void gui_log(const char* text) {
  // Each entry is appended at the current end of the text. snprintf is given only the room that is
  // left and terminates the text, so a full log drops what does not fit and stays a valid string.
  const std::size_t used = std::strlen(g_probe.gui_log);
  std::snprintf(g_probe.gui_log + used, sizeof g_probe.gui_log - used, "%s;", text);
}

// ---- Module modes, from the file name ---------------------------------------------------

enum class Mode { Normal, CrashEntry, HangEntry, ExitEntry, InitFalse, NoFactory, NoCreate, CrashDesc, HangDesc, Many,
                  Noisy, Names, Dup };
// Set by entry_init from the path and read afterwards by the descriptor list, the factory and the
// entry's factory lookup.
Mode g_mode = Mode::Normal;

Mode mode_of(std::string_view path) {
  // Only the last path component counts, so a folder name cannot switch a mode: "/x/many/zt.clap"
  // is examined as "zt.clap" and stays Normal.
  const std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  struct Row { const char* word; Mode mode; };
  static constexpr Row kRows[] = {
      {"crash-entry", Mode::CrashEntry}, {"hang-entry", Mode::HangEntry}, {"exit-entry", Mode::ExitEntry},
      {"init-false", Mode::InitFalse},   {"no-factory", Mode::NoFactory}, {"no-create", Mode::NoCreate},
      {"crash-desc", Mode::CrashDesc},   {"hang-desc", Mode::HangDesc},   {"many", Mode::Many},
      {"noisy", Mode::Noisy},            {"names", Mode::Names},          {"dup", Mode::Dup},
  };
  // The word may stand anywhere in the name, and the first matching row wins. "crash-desc.clap"
  // gives CrashDesc; a name holding two of the words gets the mode listed earlier.
  for (const Row& r : kRows)
    if (name.find(r.word) != std::string_view::npos) return r.mode;
  return Mode::Normal;
}

// Sleeps without using the processor. pause returns after a handled signal, hence the loop; only
// ending the process gets a caller out of here.
[[noreturn]] void hang() {
  for (;;) ::pause();
}
// A store to an unmapped address (not null, which the undefined-behaviour sanitizer
// would report before the signal).
void crash() {
  // volatile keeps the compiler from dropping a store whose result nobody reads.
  volatile int* p = reinterpret_cast<volatile int*>(std::uintptr_t{64});
  *p = 1;
}

// ---- Plug-in catalogue ------------------------------------------------------------------

enum class Kind {
  Gain, Synth, MidiSynth, Drone, NoNotes, Latency, State, Gui, GuiEmbedded, GuiIncomplete, Params, CreateNull, InitFalse,
  ActivateFalse, StartFail, NoProcess, ProcessError, Ports100, Channels1000, PortsFailGet, PortsNoChan, PortsQuad, Nan,
  OutEvents
};

// One row of the catalogue. The kind is what the callbacks switch on; id, name and features are
// only reported through the descriptor and must point at static text.
struct Def {
  const char* id;
  const char* name;
  Kind kind;
  const char* const* features;
};

// A null pointer ends each feature list, as the reader gets no length.
constexpr const char* kEffect[] = {"audio-effect", "utility", nullptr};
constexpr const char* kInstrument[] = {"instrument", "synthesizer", nullptr};
constexpr const char* kAnalyzer[] = {"analyzer", nullptr};

constexpr Def kDefs[] = {
    {"zt.gain", "ZT Gain", Kind::Gain, kEffect},
    {"zt.synth", "ZT Synth", Kind::Synth, kInstrument},
    {"zt.midisynth", "ZT Midi Synth", Kind::MidiSynth, kInstrument},
    {"zt.drone", "ZT Drone", Kind::Drone, kInstrument},
    {"zt.nonotes", "ZT No Notes", Kind::NoNotes, kEffect},
    {"zt.latency", "ZT Latency", Kind::Latency, kEffect},
    {"zt.state", "ZT State", Kind::State, kAnalyzer},
    {"zt.gui", "ZT Editor", Kind::Gui, kEffect},
    {"zt.gui-embedded", "ZT Embedded Editor", Kind::GuiEmbedded, kEffect},
    {"zt.gui-incomplete", "ZT Incomplete Editor", Kind::GuiIncomplete, kEffect},
    {"zt.params", "ZT Params", Kind::Params, kEffect},
    {"zt.create-null", "ZT Create Null", Kind::CreateNull, kEffect},
    {"zt.init-false", "ZT Init False", Kind::InitFalse, kEffect},
    {"zt.activate-false", "ZT Activate False", Kind::ActivateFalse, kEffect},
    {"zt.start-fail", "ZT Start Fail", Kind::StartFail, kEffect},
    {"zt.no-process", "ZT No Process", Kind::NoProcess, kEffect},
    {"zt.process-error", "ZT Process Error", Kind::ProcessError, kEffect},
    {"zt.ports-100", "ZT 100 Ports", Kind::Ports100, kEffect},
    {"zt.channels-1000", "ZT 1000 Channels", Kind::Channels1000, kEffect},
    {"zt.ports-failget", "ZT Failing Port", Kind::PortsFailGet, kEffect},
    {"zt.ports-nochan", "ZT Empty Main Port", Kind::PortsNoChan, kEffect},
    {"zt.ports-quad", "ZT Quad In Mono Out", Kind::PortsQuad, kEffect},
    {"zt.nan", "ZT NaN", Kind::Nan, kEffect},
    {"zt.outevents", "ZT Output Events", Kind::OutEvents, kEffect},
};
constexpr std::uint32_t kDefCount = sizeof kDefs / sizeof kDefs[0];

// Stores the pointers and does not copy the texts, so whatever is passed in has to live as long as
// the module.
abi::clap_plugin_descriptor make_desc(const char* id, const char* name, const char* vendor,
                                      const char* const* features) {
  return {{1, 2, 2}, id, name, vendor, nullptr, nullptr, nullptr, "1.0", "a test plug-in", features};
}

// factory_descriptor and factory_create hand out addresses of elements in this vector, so it may
// grow only during entry init. Entry init appends without clearing, which makes one init per
// loaded module a precondition.
std::vector<abi::clap_plugin_descriptor>& descriptors() {
  static std::vector<abi::clap_plugin_descriptor> d;
  return d;
}

// The hostile factory: 5000 entries with null and empty ids, null names, invalid UTF-8
// and over-long feature lists.
void build_many() {
  // Static, because the descriptors keep pointers into these strings after the function has
  // returned.
  static std::vector<std::string> ids;
  static const char* long_features[80];
  for (int i = 0; i < 79; ++i) long_features[i] = "reverb";
  long_features[79] = nullptr;
  // No c_str() is taken until the second loop, when the vector has stopped growing. Short strings
  // keep their characters inside the object, so a pointer taken earlier would not survive a move.
  ids.reserve(5000);
  for (int i = 0; i < 5000; ++i) ids.push_back("zt.many." + std::to_string(i));
  for (int i = 0; i < 5000; ++i) {
    const char* id = ids[static_cast<std::size_t>(i)].c_str();
    // The cases repeat every five entries: 0 has broken UTF-8, 1 a null id, 2 an empty id, 3 no
    // name, vendor or features, 4 a list of 79 features. The loader test counts on this cycle, so
    // a change here shifts its expected numbers.
    switch (i % 5) {
      case 0: descriptors().push_back(make_desc(id, "Many \xFF name", "v\xC3", kEffect)); break;
      case 1: descriptors().push_back(make_desc(nullptr, "no id", nullptr, kEffect)); break;
      case 2: descriptors().push_back(make_desc("", "empty id", nullptr, kEffect)); break;
      case 3: descriptors().push_back(make_desc(id, nullptr, nullptr, nullptr)); break;
      default: descriptors().push_back(make_desc(id, "Many features", nullptr, long_features)); break;
    }
  }
}

void build_descriptors() {
  switch (g_mode) {
    case Mode::Many: build_many(); return;
    // The names are neither in order nor in one letter case, so orderings can be told apart: the
    // factory gives gamma, alpha, Beta, a byte-wise sort Beta, alpha, gamma, and a sort that
    // ignores case alpha, Beta, gamma. These ids are not in kDefs, so factory_create returns null
    // for them.
    case Mode::Names:
      descriptors().push_back(make_desc("zt.names.g", "gamma", "zt", kEffect));
      descriptors().push_back(make_desc("zt.names.a", "alpha", "zt", kEffect));
      descriptors().push_back(make_desc("zt.names.b", "Beta", "zt", kEffect));
      return;
    default:
      // Dup offers the same ids and names as the normal module and differs only in the vendor,
      // which shows which of two modules a record came from.
      for (const Def& d : kDefs)
        descriptors().push_back(make_desc(d.id, d.name, g_mode == Mode::Dup ? "zt-dup" : "zt", d.features));
  }
}

// ---- The plug-in ------------------------------------------------------------------------

struct Plug {
  // The host is given the address of this member. Its plugin_data points back to the whole Plug,
  // which factory_create allocates and plugin_destroy deletes.
  abi::clap_plugin clap;
  const abi::clap_host* host;
  const Def* def;
  std::atomic<double> gain{1.0};  // read by the state save on the main thread
  std::atomic<double> level{0.5};
  // The velocity of the latest note-on and the number of notes held. Both are touched only while
  // processing, so they need no atomics, unlike gain and level.
  double velocity = 0.0;
  int held = 0;
  bool gui_created = false;
};

// Works from the moment factory_create has filled plugin_data until plugin_destroy has run.
Plug* self(const abi::clap_plugin* p) { return static_cast<Plug*>(p->plugin_data); }

// The input side of the audio ports, shared by the count and the info callback so that they agree.
// The generators and zt.state have no input; zt.ports-quad has one port of four channels, the rest
// one stereo port.
bool ports_in(const Def* d, std::uint32_t& n, std::uint32_t& ch) {
  switch (d->kind) {
    case Kind::Synth: case Kind::MidiSynth: case Kind::Drone: case Kind::State: n = 0; ch = 0; return true;
    case Kind::PortsQuad: n = 1; ch = 4; return true;
    default: n = 1; ch = 2; return true;
  }
}

// ---- Extensions: params ----

struct ParamRow {
  abi::clap_id id;
  const char* name;
  const char* module;
  std::uint32_t flags;
  double min, max, def;
};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint32_t S = abi::CLAP_PARAM_IS_STEPPED, E = abi::CLAP_PARAM_IS_ENUM;
// Each row tries a rule of the host's parameter list, and ParametersFollowTheRules in
// loader_test.cpp holds the expected outcome in the same order. A row changed here needs its
// counterpart changed there.
constexpr ParamRow kRuleParams[] = {
    {1, "Toggle", "", S, 0, 1, 1},
    {2, "Two", "", S | E, 0, 1, 0},
    {3, "Steps128", "", S, 0, 128, 2.5},
    {4, "Steps129", "", S, 0, 129, 0},
    {5, "Gain", "Amp", 0, -60, 12, 0},
    {7, "", "", 0, 0, 1, 0.5},
    {8, "Hidden", "", abi::CLAP_PARAM_IS_HIDDEN, 0, 1, 0},
    {9, "ReadOnly", "", abi::CLAP_PARAM_IS_READONLY, 0, 1, 0},
    {10, "Backwards", "", 0, 1, 0, 0},
    {11, "NaN range", "", 0, kNaN, 1, 0},
    {12, "Infinite", "", 0, 0, kInf, 0},
    {13, "BadDefault", "", 0, -1, 1, kNaN},
    {14, "HighDefault", "", 0, -1, 1, 5},
    {15, "Shifted", "", S, 1, 4, 2},
    {16, "Modes", "", S | E, 0, 3, 1.5},
    {0xFFFFFFFEu, "Skipped", "", 0, 0, 1, 0},  // its get_info fails
    {4294967295u, "Max id", "", 0, 0, 1, 0},
};

// The list is built anew for each call and depends only on the kind, so an index means the same
// row in params_count and params_get_info.
std::vector<ParamRow> params_of(const Def* d) {
  switch (d->kind) {
    case Kind::Params: return {std::begin(kRuleParams), std::end(kRuleParams)};
    case Kind::Gain: case Kind::State: case Kind::OutEvents: case Kind::Gui:
      return {{1, "Gain", "", 0, 0, 4, 1}, {2, "Hidden", "", abi::CLAP_PARAM_IS_HIDDEN, 0, 1, 0}};
    case Kind::Synth: case Kind::MidiSynth: case Kind::Drone: return {{10, "Level", "", 0, 0, 1, 0.5}};
    default: return {};
  }
}

// Counts the refused row as well: zt.params reports 17 although only 16 indexes give an answer, so
// the host must cope with a failing index in the middle.
std::uint32_t params_count(const abi::clap_plugin* p) { return static_cast<std::uint32_t>(params_of(self(p)->def).size()); }
bool params_get_info(const abi::clap_plugin* p, std::uint32_t index, abi::clap_param_info* info) {
  const auto rows = params_of(self(p)->def);
  if (index >= rows.size() || rows[index].id == 0xFFFFFFFEu) return false;
  const ParamRow& r = rows[index];
  info->id = r.id;
  info->flags = r.flags;
  // snprintf cuts a text to the size of the field and always terminates it.
  std::snprintf(info->name, sizeof info->name, "%s", r.name);
  std::snprintf(info->module, sizeof info->module, "%s", r.module);
  info->min_value = r.min;
  info->max_value = r.max;
  info->default_value = r.def;
  return true;
}
bool params_get_value(const abi::clap_plugin* p, abi::clap_id id, double* value) {
  Plug* s = self(p);
  // zt.state reports the gain a test has put into the probe. The others report their own, which
  // parameter events and a loaded state can change.
  if (id == 1) *value = s->def->kind == Kind::State ? g_probe.gain : s->gain.load();
  else if (id == 10) *value = s->level.load();
  else if (id == 3) *value = 200.0;  // out of range: the host clamps it
  else if (id == 7) *value = kNaN;   // not finite: the host keeps the default
  else return false;
  return true;
}
bool params_value_to_text(const abi::clap_plugin*, abi::clap_id id, double value, char* out, std::uint32_t size) {
  if (id == 2) return std::snprintf(out, size, "%s", value < 0.5 ? "Off" : "On") > 0;
  if (id == 16) {
    // Reports success with no text, which is a different case from the refusal at the end.
    if (value == 2.0) return std::snprintf(out, size, "%s", "") >= 0;  // empty: the host writes "2"
    return std::snprintf(out, size, "Mode %d", static_cast<int>(value)) > 0;
  }
  // No text for the other parameters; the host then falls back on the number itself, as the 129
  // choices of Steps128 show.
  return false;
}
// The two null entries are functions this module does not offer, so a host has to test them before
// a call.
constexpr abi::clap_plugin_params kParams{params_count, params_get_info, params_get_value, params_value_to_text,
                                          nullptr, nullptr};

// ---- Extensions: audio ports ----

std::uint32_t ports_count(const abi::clap_plugin* p, bool is_input) {
  const Def* d = self(p)->def;
  if (is_input) {
    std::uint32_t n = 0, ch = 0;
    ports_in(d, n, ch);
    return n;
  }
  // zt.state has no outputs either, so its process call runs without any audio port. The two kinds
  // with two ports each spoil the first one in ports_get.
  switch (d->kind) {
    case Kind::Ports100: return 100;
    case Kind::State: return 0;
    case Kind::PortsFailGet: case Kind::PortsNoChan: return 2;
    default: return 1;
  }
}
bool ports_get(const abi::clap_plugin* p, std::uint32_t index, bool is_input, abi::clap_audio_port_info* info) {
  const Def* d = self(p)->def;
  // The usual answer is filled in first: a stereo port, with port 0 as the main one. The cases
  // below change only what they lie about.
  info->id = index;
  // No port is paired for in-place use. The gain loop in plugin_process depends on separate
  // buffers, since its __restrict pointers must not overlap.
  info->in_place_pair = abi::CLAP_INVALID_ID;
  info->flags = index == 0 ? abi::CLAP_AUDIO_PORT_IS_MAIN : 0;
  info->channel_count = 2;
  if (is_input) {
    std::uint32_t n = 0, ch = 0;
    ports_in(d, n, ch);
    info->channel_count = ch;
    // The info has been written by now even for an index out of range; only the return value tells
    // the host to ignore it.
    return index < n;
  }
  switch (d->kind) {
    case Kind::Channels1000: info->channel_count = 1000; break;
    // Port 0 cannot be read and port 1 carries the main flag, so a host that assumes the main port
    // comes first finds none there.
    case Kind::PortsFailGet:
      if (index == 0) return false;
      info->flags = abi::CLAP_AUDIO_PORT_IS_MAIN;
      break;
    // The main port claims zero channels, while port 1 keeps the stereo default.
    case Kind::PortsNoChan:
      if (index == 0) info->channel_count = 0;
      break;
    case Kind::PortsQuad: info->channel_count = 1; break;
    default: break;
  }
  return true;
}
constexpr abi::clap_plugin_audio_ports kPorts{ports_count, ports_get};

// ---- Extensions: note ports, latency, state ----

std::uint32_t notes_count(const abi::clap_plugin* p, bool is_input) {
  const Kind k = self(p)->def->kind;
  // Only the three instruments take notes, through a single input port; no kind has a note output.
  return is_input && (k == Kind::Synth || k == Kind::MidiSynth || k == Kind::Drone) ? 1 : 0;
}
bool notes_get(const abi::clap_plugin* p, std::uint32_t index, bool, abi::clap_note_port_info* info) {
  if (index != 0) return false;
  // zt.midisynth accepts MIDI alone, so its notes must arrive as MIDI events, which apply_events
  // decodes separately from note events.
  const bool midi_only = self(p)->def->kind == Kind::MidiSynth;
  info->id = 0;
  info->supported_dialects = midi_only ? abi::CLAP_NOTE_DIALECT_MIDI : abi::CLAP_NOTE_DIALECT_CLAP | abi::CLAP_NOTE_DIALECT_MIDI;
  info->preferred_dialect = midi_only ? abi::CLAP_NOTE_DIALECT_MIDI : abi::CLAP_NOTE_DIALECT_CLAP;
  std::snprintf(info->name, sizeof info->name, "notes");
  return true;
}
constexpr abi::clap_plugin_note_ports kNotePorts{notes_count, notes_get};

std::uint32_t latency_get(const abi::clap_plugin*) {
  // Noted so that a test can see when, and on which thread, the host asks for the fixed latency of
  // 123.
  note(kLatencyGet);
  return 123;
}
constexpr abi::clap_plugin_latency kLatency{latency_get};

bool state_save(const abi::clap_plugin* p, const abi::clap_ostream* stream) {
  note(kStateSave);
  Plug* s = self(p);
  if (s->def->kind != Kind::State) {
    // One double: the level of the drone, the gain of the others.
    const double v = s->def->kind == Kind::Drone ? s->level.load() : s->gain.load();
    // The eight bytes have to be taken by one write; a shorter write counts as failure, unlike in
    // the loop for zt.state.
    return stream->write(stream, &v, sizeof v) == static_cast<std::int64_t>(sizeof v);
  }
  // "zt.state": state_size bytes of a pattern (byte k is k x 7), written in pieces of
  // up to 1 MiB.
  static const std::vector<std::uint8_t> chunk = [] {
    // Built on the first save and reused. The pattern repeats after 256 bytes and 1 MiB is a
    // multiple of that, so it runs on unbroken from one full piece to the next. Byte 37, for
    // example, is 259 cut to eight bits, that is 3.
    std::vector<std::uint8_t> c(1 << 20);
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<std::uint8_t>(i * 7);
    return c;
  }();
  std::uint64_t left = g_probe.state_size;
  while (left > 0) {
    // With state_size at 2.5 MiB and a stream that takes everything, this writes 1, 1 and 0.5 MiB.
    // A partial write only lowers what is left, while zero or an error ends the save as failed.
    const std::int64_t w = stream->write(stream, chunk.data(), std::min<std::uint64_t>(left, chunk.size()));
    if (w <= 0) return false;
    left -= static_cast<std::uint64_t>(w);
  }
  return true;
}
bool state_load(const abi::clap_plugin* p, const abi::clap_istream* stream) {
  note(kStateLoad);
  Plug* s = self(p);
  std::vector<std::uint8_t> bytes;
  std::uint8_t buf[4096];
  for (;;) {
    const std::int64_t n = stream->read(stream, buf, 3000);  // fewer than the buffer: exercise partial reads
    if (n < 0) return false;
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  // Stored before the refusal below, so a test can see how much was delivered even when the load
  // is turned down.
  g_probe.loaded_size = bytes.size();
  if (g_probe.refuse_load.load()) return false;
  // Any size is accepted here and the content is not kept; the other kinds insist on exactly one
  // double.
  if (s->def->kind == Kind::State) return true;
  if (bytes.size() != sizeof(double)) return false;
  double v = 0.0;
  std::memcpy(&v, bytes.data(), sizeof v);
  // Mirrors state_save: the drone's double is its level, for the others it is the gain.
  if (s->def->kind == Kind::Drone) s->level = v;
  else s->gain = v;
  return true;
}
constexpr abi::clap_plugin_state kState{state_save, state_load};

// ---- Extensions: gui ----

bool gui_is_api_supported(const abi::clap_plugin* p, const char* api, bool floating) {
  char text[64];
  std::snprintf(text, sizeof text, "is_api_supported(%s,%d)", api ? api : "null", floating ? 1 : 0);
  gui_log(text);
  // zt.gui-embedded accepts any windowing name as long as the editor is not floating. The other
  // kinds decide by the name alone and accept x11 in both forms.
  if (self(p)->def->kind == Kind::GuiEmbedded) return !floating;
  return api && std::strcmp(api, "x11") == 0;
}
bool gui_create(const abi::clap_plugin* p, const char* api, bool floating) {
  note(kGuiCreate);
  char text[64];
  std::snprintf(text, sizeof text, "create(%s,%d)", api ? api : "null", floating ? 1 : 0);
  gui_log(text);
  self(p)->gui_created = true;
  return true;
}
void gui_destroy(const abi::clap_plugin* p) {
  note(kGuiDestroy);
  gui_log("destroy");
  self(p)->gui_created = false;
}
void gui_suggest_title(const abi::clap_plugin*, const char* title) {
  char text[300];
  // A title that does not fit the 300 bytes is cut, and the cut text is what the log shows.
  std::snprintf(text, sizeof text, "suggest_title(%s)", title);
  gui_log(text);
}
bool gui_show(const abi::clap_plugin*) {
  note(kGuiShow);
  gui_log("show");
  // The answer is the test's switch, true after entry init. The call is counted and logged even
  // when the answer is false.
  return g_probe.show_answer.load();
}
bool gui_hide(const abi::clap_plugin*) {
  note(kGuiHide);
  gui_log("hide");
  return true;
}
constexpr abi::clap_plugin_gui kGui{gui_is_api_supported, nullptr, gui_create, gui_destroy, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, gui_suggest_title, gui_show, gui_hide};
// Lacks create and suggest_title but still has destroy, show and hide, so a host finds out only by
// checking the single entries.
constexpr abi::clap_plugin_gui kGuiIncomplete{gui_is_api_supported, nullptr, nullptr, gui_destroy, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, gui_show,
                                              gui_hide};

// ---- The plug-in object ----

bool plugin_init(const abi::clap_plugin* p) {
  // Noted before the answer, so an init that fails is counted as well. The loader tests read this
  // count to tell whether a plug-in was tried again.
  note(kInit);
  return self(p)->def->kind != Kind::InitFalse;
}
void plugin_destroy(const abi::clap_plugin* p) {
  note(kDestroy);
  // Cleared only for the most recent plug-in: destroying an older one must not hide a newer one
  // that is still alive.
  if (g_probe.plugin == p) g_probe.plugin = nullptr;
  // The clap structure lies inside the Plug, so p is dangling from here on.
  delete self(p);
}
bool plugin_activate(const abi::clap_plugin* p, double rate, std::uint32_t min, std::uint32_t max) {
  note(kActivate);
  g_probe.rate = rate;
  g_probe.min_frames = min;
  g_probe.max_frames = max;
  Plug* s = self(p);
  // Reports a latency change from inside activate, so the host has to take the callback before its
  // own activate call has returned. The extension is optional and may be null.
  if (s->def->kind == Kind::Latency) {
    const auto* lat = static_cast<const abi::clap_host_latency*>(s->host->get_extension(s->host, "clap.latency"));
    if (lat) lat->changed(s->host);
  }
  // A refused activation has still been noted, with its rate and frame limits recorded.
  return s->def->kind != Kind::ActivateFalse;
}
void plugin_deactivate(const abi::clap_plugin*) { note(kDeactivate); }
bool plugin_start(const abi::clap_plugin* p) {
  note(kStartProcessing);
  return self(p)->def->kind != Kind::StartFail;
}
void plugin_stop(const abi::clap_plugin*) { note(kStopProcessing); }
void plugin_reset(const abi::clap_plugin*) { note(kReset); }
void plugin_on_main_thread(const abi::clap_plugin*) { note(kOnMainThread); }

// Copies the events into the probe, because the host's list is only borrowed for the duration of
// the call. Events keep the index of their process call, so a test can sort them by block.
void record_events(const abi::clap_process* pr, std::uint32_t call) {
  const std::uint32_t n = pr->in_events->size(pr->in_events);
  for (std::uint32_t i = 0; i < n; ++i) {
    const abi::clap_event_header* h = pr->in_events->get(pr->in_events, i);
    // Past 8192 events nothing more is stored, and event_count stays within the array.
    if (!h || g_probe.event_count >= kMaxEvents) continue;
    Event& e = g_probe.events[g_probe.event_count++];
    // The slots are used again after a new plug-in has reset the count, so values left from an
    // earlier event must go.
    e = {};
    e.call = call;
    e.size = h->size;
    e.time = h->time;
    e.space = h->space_id;
    e.type = h->type;
    e.flags = h->flags;
    // The note events up to NOTE_END share one layout, so one cast serves them all. Events of
    // other types keep only their header fields.
    if (h->type <= abi::CLAP_EVENT_NOTE_END) {
      const auto* ev = reinterpret_cast<const abi::clap_event_note*>(h);
      e.note_id = ev->note_id;
      e.port = ev->port_index;
      e.channel = ev->channel;
      e.key = ev->key;
      e.velocity = ev->velocity;
    } else if (h->type == abi::CLAP_EVENT_PARAM_VALUE) {
      const auto* ev = reinterpret_cast<const abi::clap_event_param_value*>(h);
      e.param_id = ev->param_id;
      e.cookie = ev->cookie;
      e.note_id = ev->note_id;
      e.port = ev->port_index;
      e.channel = ev->channel;
      e.key = ev->key;
      e.value = ev->value;
    } else if (h->type == abi::CLAP_EVENT_MIDI) {
      const auto* ev = reinterpret_cast<const abi::clap_event_midi*>(h);
      e.port = static_cast<std::int16_t>(ev->port_index);
      std::memcpy(e.midi, ev->data, 3);
    }
  }
}

// Applies the events whose time is `frame`, starting at event `next`.
void apply_events(Plug* s, const abi::clap_process* pr, std::uint32_t& next, std::uint32_t count, std::uint32_t frame) {
  // The caller keeps next from frame to frame, so each event is applied once. This needs a list
  // sorted by time, because the loop stops at the first later event. With events at 0, 0 and 5,
  // frame 0 applies two, frames 1 to 4 stop at once, and frame 5 applies the third.
  for (; next < count; ++next) {
    const abi::clap_event_header* h = pr->in_events->get(pr->in_events, next);
    if (h->time > frame) break;
    if (h->type == abi::CLAP_EVENT_PARAM_VALUE) {
      const auto* ev = reinterpret_cast<const abi::clap_event_param_value*>(h);
      if (ev->param_id == 1) s->gain = ev->value;
      if (ev->param_id == 10) s->level = ev->value;
    } else if (h->type == abi::CLAP_EVENT_NOTE_ON) {
      s->velocity = reinterpret_cast<const abi::clap_event_note*>(h)->velocity;
      ++s->held;
    } else if (h->type == abi::CLAP_EVENT_NOTE_OFF) {
      // Never below zero, so a stray note-off cannot cancel a note that starts later.
      s->held = s->held > 0 ? s->held - 1 : 0;
    } else if (h->type == abi::CLAP_EVENT_MIDI) {
      const auto* ev = reinterpret_cast<const abi::clap_event_midi*>(h);
      // The high half of the status byte is the message and the low half the channel, which is
      // ignored. A note-on with velocity 0 counts as a note-off, as MIDI defines it, and falls to
      // the branch below. Velocity 100 becomes 100/127, about 0.79.
      if ((ev->data[0] & 0xF0) == 0x90 && ev->data[2] > 0) {
        s->velocity = ev->data[2] / 127.0;
        ++s->held;
      } else if ((ev->data[0] & 0xF0) == 0x80 || (ev->data[0] & 0xF0) == 0x90) {
        s->held = s->held > 0 ? s->held - 1 : 0;
      }
    }
  }
}

void push_output_events(const abi::clap_process* pr) {
  const abi::clap_output_events* out = pr->out_events;
  bool all = true;
  // try_push stands before "&& all", so each event is offered even after an earlier one was
  // refused.
  const auto push = [&](const void* e) { all = out->try_push(out, static_cast<const abi::clap_event_header*>(e)) && all; };
  for (std::uint16_t type = 0; type <= abi::CLAP_EVENT_MIDI2; ++type) {
    // Parameter values are left out here because they are sent one by one below with chosen
    // contents.
    if (type == abi::CLAP_EVENT_PARAM_VALUE) continue;
    abi::clap_event_transport big{};  // large enough for any core event
    big.header = {sizeof big, 0, 0, type, 0};
    push(&big);
  }
  // 2.5 is the one finite value sent in event space 0 with its full size. What follows breaks one
  // property at a time: not a number, infinite, a foreign space, a size too small.
  abi::clap_event_param_value v{{sizeof v, 0, 0, abi::CLAP_EVENT_PARAM_VALUE, 0}, 1, nullptr, -1, -1, -1, -1, 2.5};
  push(&v);
  v.value = kNaN;
  push(&v);
  v.value = kInf;
  push(&v);
  v.value = 3.0;
  v.header.space_id = 7;  // another event space
  push(&v);
  // Set back so that only the size is wrong in the last event.
  v.header.space_id = 0;
  v.header.size = 20;  // too short to hold a value
  push(&v);
  g_probe.push_results_all_true = all;
}

std::int32_t plugin_process(const abi::clap_plugin* p, const abi::clap_process* pr) {
  note(kProcess);
  Plug* s = self(p);
  const std::uint32_t call = g_probe.process_count;
  // After 512 calls the arrays are full and only process_count goes on.
  if (call < kMaxCalls) {
    g_probe.frames[call] = pr->frames_count;
    g_probe.steady[call] = pr->steady_time;
    g_probe.has_transport[call] = pr->transport != nullptr;
    // Copied, because the transport belongs to the host and a test reads it after the call.
    if (pr->transport) g_probe.transport[call] = *pr->transport;
  }
  ++g_probe.process_count;
  g_probe.in_ports = pr->audio_inputs_count;
  g_probe.out_ports = pr->audio_outputs_count;
  // The arrays hold 16 ports; in_ports and out_ports above keep the true counts, 100 outputs for
  // zt.ports-100.
  for (std::uint32_t i = 0; i < pr->audio_inputs_count && i < 16; ++i) g_probe.in_channels[i] = pr->audio_inputs[i].channel_count;
  for (std::uint32_t i = 0; i < pr->audio_outputs_count && i < 16; ++i) g_probe.out_channels[i] = pr->audio_outputs[i].channel_count;
  // Reads frame 0 of each channel, so a host with an input port must pass at least one frame.
  if (pr->audio_inputs_count > 0)
    for (std::uint32_t c = 0; c < pr->audio_inputs[0].channel_count && c < 64; ++c)
      g_probe.in_first[c] = pr->audio_inputs[0].data32[c][0];
  // Done before the kinds branch, so the events of a call that ends in an error are recorded too.
  record_events(pr, call);

  const std::uint32_t frames = pr->frames_count;
  const std::uint32_t count = pr->in_events->size(pr->in_events);
  std::uint32_t next = 0;
  switch (s->def->kind) {
    // Leaves the output buffers untouched, whatever the host had in them.
    case Kind::ProcessError: return abi::CLAP_PROCESS_ERROR;
    case Kind::Synth: case Kind::MidiSynth: {
      float* l = pr->audio_outputs[0].data32[0];
      float* r = pr->audio_outputs[0].data32[1];
      for (std::uint32_t f = 0; f < frames; ++f) {
        // Applied before the sample is computed, so a note sounds from exactly its own frame. A
        // velocity of 0.8 at the starting level of 0.5 gives 0.4 on both channels.
        apply_events(s, pr, next, count, f);
        l[f] = r[f] = s->held > 0 ? static_cast<float>(s->level.load() * s->velocity) : 0.0f;
      }
      break;
    }
    // All events of the block are applied first, so the last level set holds for the whole block
    // and not just from its own frame on.
    case Kind::Drone: {
      // A constant level on every output channel, notes or not.
      for (std::uint32_t f = 0; f < frames; ++f) apply_events(s, pr, next, count, f);
      const float v = static_cast<float>(s->level.load());
      for (std::uint32_t c = 0; c < pr->audio_outputs[0].channel_count; ++c)
        for (std::uint32_t f = 0; f < frames; ++f) pr->audio_outputs[0].data32[c][f] = v;
      break;
    }
    case Kind::PortsQuad: {
      // The fourth input channel goes to the mono output, which shows that the host passes all
      // four channels in their order.
      const float* in3 = pr->audio_inputs[0].data32[3];
      float* out = pr->audio_outputs[0].data32[0];
      for (std::uint32_t f = 0; f < frames; ++f) out[f] = in3[f];
      break;
    }
    // The host must provide memory for two channels even on the port it could not read or that
    // claimed none; otherwise these writes leave its buffers.
    case Kind::PortsFailGet: case Kind::PortsNoChan:
      // Writes two channels of every output port, whatever the host said.
      for (std::uint32_t port = 0; port < pr->audio_outputs_count; ++port)
        for (int c = 0; c < 2; ++c)
          for (std::uint32_t f = 0; f < frames; ++f) pr->audio_outputs[port].data32[c][f] = 0.5f;
      break;
    case Kind::Nan:
      for (std::uint32_t c = 0; c < pr->audio_outputs[0].channel_count; ++c)
        for (std::uint32_t f = 0; f < frames; ++f) pr->audio_outputs[0].data32[c][f] = kNaN;
      break;
    default: {
      if (pr->audio_inputs_count == 0 || pr->audio_outputs_count == 0) break;
      const abi::clap_audio_buffer& in = pr->audio_inputs[0];
      const abi::clap_audio_buffer& out = pr->audio_outputs[0];
      // With 2 inputs and 1000 outputs this is 2; the other output channels are not written.
      const std::uint32_t ch = std::min(in.channel_count, out.channel_count);
      // Without events the gain cannot change within the block, so it is read once and each
      // channel runs in a plain loop.
      if (count == 0) {
        const float g = static_cast<float>(s->gain);
        for (std::uint32_t c = 0; c < ch; ++c) {
          const float* __restrict src = in.data32[c];
          float* __restrict dst = out.data32[c];
          for (std::uint32_t f = 0; f < frames; ++f) dst[f] = src[f] * g;
        }
        break;
      }
      for (std::uint32_t f = 0; f < frames; ++f) {
        // Frame by frame, so a change takes effect where it belongs: a gain of 2 at frame 10
        // leaves frames 0 to 9 at the old gain.
        apply_events(s, pr, next, count, f);
        const float g = static_cast<float>(s->gain);
        for (std::uint32_t c = 0; c < ch; ++c) out.data32[c][f] = in.data32[c][f] * g;
      }
    }
  }
  if (s->def->kind == Kind::OutEvents) push_output_events(pr);
  // Parameter 1 is reported with the values 0, 1, 2 and so on, so with push_params at 3 the last
  // value is 2. Refused events are not noticed here.
  for (std::uint32_t i = 0; i < g_probe.push_params; ++i) {
    abi::clap_event_param_value v{{sizeof v, 0, 0, abi::CLAP_EVENT_PARAM_VALUE, 0}, 1, nullptr, -1, -1, -1, -1,
                                  static_cast<double>(i)};
    pr->out_events->try_push(pr->out_events, &v.header);
  }
  return abi::CLAP_PROCESS_CONTINUE;
}

const void* plugin_get_extension(const abi::clap_plugin* p, const char* id) {
  const Kind k = self(p)->def->kind;
  // A string_view must not be made from a null pointer.
  const std::string_view s(id ? id : "");
  if (s == "clap.params") return &kParams;
  if (s == "clap.audio-ports") return &kPorts;
  if (s == "clap.note-ports") return &kNotePorts;
  if (s == "clap.latency" && k == Kind::Latency) return &kLatency;
  // zt.midisynth and the other kinds not named here have no state, so a host has to manage without
  // one.
  if (s == "clap.state" && (k == Kind::Gain || k == Kind::Synth || k == Kind::Drone || k == Kind::State || k == Kind::Gui))
    return &kState;
  if (s == "clap.gui" && (k == Kind::Gui || k == Kind::GuiEmbedded)) return &kGui;
  if (s == "clap.gui" && k == Kind::GuiIncomplete) return &kGuiIncomplete;
  return nullptr;
}

// ---- Factory and entry ----

std::uint32_t factory_count(const abi::clap_plugin_factory*) { return static_cast<std::uint32_t>(descriptors().size()); }
const abi::clap_plugin_descriptor* factory_descriptor(const abi::clap_plugin_factory*, std::uint32_t index) {
  // Counted before the crash or hang, and only in the process that made the read, so reads made by
  // a separate scanner do not show up in a test's probe.
  g_probe.descriptor_reads.fetch_add(1);
  if (g_mode == Mode::CrashDesc) crash();
  if (g_mode == Mode::HangDesc) hang();
  return index < descriptors().size() ? &descriptors()[index] : nullptr;
}
const abi::clap_plugin* factory_create(const abi::clap_plugin_factory*, const abi::clap_host* host, const char* id) {
  const Def* def = nullptr;
  for (const Def& d : kDefs)
    if (std::strcmp(d.id, id) == 0) def = &d;
  // Returns before anything is allocated or recorded; the probe still describes the previous
  // plug-in.
  if (!def || def->kind == Kind::CreateNull) return nullptr;
  auto* s = new Plug();
  s->host = host;
  s->def = def;
  std::uint32_t index = 0;
  // Finds the row's position, which is also the position of its descriptor when the list was built
  // from kDefs.
  for (; index < kDefCount && &kDefs[index] != def; ++index) {
  }
  // zt.no-process leaves the process entry null, so a host must look at it before it starts
  // processing.
  s->clap = {index < descriptors().size() ? &descriptors()[index] : nullptr, s, plugin_init, plugin_destroy, plugin_activate, plugin_deactivate, plugin_start,
             plugin_stop, plugin_reset, def->kind == Kind::NoProcess ? nullptr : plugin_process, plugin_get_extension,
             plugin_on_main_thread};
  g_probe.host = host;
  g_probe.plugin = &s->clap;
  // The event and call records start over with each plug-in, while the call counts carry on. A
  // test with two plug-ins sees the processing records of both mixed from here on.
  g_probe.event_count = 0;
  g_probe.process_count = 0;
  return &s->clap;
}
constexpr abi::clap_plugin_factory kFactory{factory_count, factory_descriptor, factory_create};
constexpr abi::clap_plugin_factory kFactoryNoCreate{factory_count, factory_descriptor, nullptr};

bool entry_init(const char* path) {
  note(kEntryInit);
  std::snprintf(g_probe.init_path, sizeof g_probe.init_path, "%s", path);
  // Has to come before build_descriptors, which chooses the list by the mode.
  g_mode = mode_of(path);
  switch (g_mode) {
    case Mode::CrashEntry: crash(); break;
    // Neither this nor the exit below returns, so they need no break.
    case Mode::HangEntry: hang();
    // Ends the process at once, without exit handlers; the hostile scan expects the status 3 in
    // its warning.
    case Mode::ExitEntry: ::_exit(3);
    case Mode::InitFalse: return false;
    // Flushed at once, since output to a pipe would otherwise wait in the buffer and could come
    // out after later output.
    case Mode::Noisy: std::printf("{\"descriptors\": \"noise\"}\n"); std::fflush(stdout); break;
    default: break;
  }
  // The defaults of the test's switches. They are set here, so a test can change them only after
  // the bundle is loaded, and its changes then last for all later plug-ins of the module.
  g_probe.show_answer = true;
  g_probe.state_size = 16;
  g_probe.gain = 1.0;
  build_descriptors();
  return true;
}
void entry_deinit() { note(kEntryDeinit); }
const void* entry_get_factory(const char* id) {
  // NoFactory refuses only here, after init has succeeded, so the host still has to call deinit.
  if (std::strcmp(id, "clap.plugin-factory") != 0 || g_mode == Mode::NoFactory) return nullptr;
  return g_mode == Mode::NoCreate ? &kFactoryNoCreate : &kFactory;
}

}  // namespace

// Needs no entry init: a plain dlopen is enough to read the probe.
ZT_EXPORT Probe* zt_probe() { return &g_probe; }

// The entry, or one of the broken forms a loader must refuse.
#define ZT_VARIANT_NORMAL 0
#define ZT_VARIANT_MAJOR0 1
#define ZT_VARIANT_INCOMPLETE 2
#define ZT_VARIANT_NULL_ENTRY 3
// No branch below defines clap_entry for this variant, so looking up the symbol fails in the
// loader itself.
#define ZT_VARIANT_NO_SYMBOL 4
#ifndef ZT_VARIANT
#define ZT_VARIANT ZT_VARIANT_NORMAL
#endif

#if ZT_VARIANT == ZT_VARIANT_NORMAL
// extern "C" also gives the constant external linkage, which a const at namespace scope would not
// have by itself and which dlsym needs.
ZT_EXPORT const abi::clap_plugin_entry clap_entry{{1, 2, 2}, entry_init, entry_deinit, entry_get_factory};
#elif ZT_VARIANT == ZT_VARIANT_MAJOR0
// Complete apart from its version, so the refusal as 0.9 can only come from the version check.
ZT_EXPORT const abi::clap_plugin_entry clap_entry{{0, 9, 1}, entry_init, entry_deinit, entry_get_factory};
#elif ZT_VARIANT == ZT_VARIANT_INCOMPLETE
// The version is accepted and init would work; only get_factory is missing.
ZT_EXPORT const abi::clap_plugin_entry clap_entry{{1, 2, 2}, entry_init, entry_deinit, nullptr};
#elif ZT_VARIANT == ZT_VARIANT_NULL_ENTRY
// The symbol exists but its address is 0.
asm(".globl clap_entry\n.type clap_entry, @object\n.set clap_entry, 0\n");
#endif
