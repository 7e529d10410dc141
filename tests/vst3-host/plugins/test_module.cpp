// The VST 3 test modules: one source built in several variants (ZT_VARIANT). The main
// module offers audio classes of several kinds (a gain with a separate controller and an
// editor, a single component, failing initialisations, bus refusals, 20 output buses, an
// instrument, a table of parameter shapes); the others carry broken or hostile module
// entries. Every call of interest is recorded in the probe with its thread.
#include "vst3_probe.hpp"

#include <X11/Xlib.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <map>
#include <span>
#include <vector>
#include <string>
#include <thread>

#ifndef ZT_VARIANT
// Variant 0 is the main module. Variant 1 has no ModuleEntry or ModuleExit, 2 answers false from
// ModuleEntry, 3 lacks GetPluginFactory and 4 returns null from it. Variant 5 lists 5000 classes
// and 6 offers only the first factory interface. In ModuleEntry, 7 raises SIGSEGV, 8 never
// returns, 10 ends the process and 11 prints to stdout; 9 delays ModuleExit.
#define ZT_VARIANT 0
#endif

#define ZT_EXPORT extern "C" __attribute__((visibility("default")))

namespace zt3 {
namespace {

using namespace abi;

Probe g_probe;
// Runs while the module is being loaded, before a test can reach the probe. Static storage starts
// as zero, but 0 is a valid descriptor, so the pipe ends need -1 to mean "none".
const bool g_probe_ready = [] {
  g_probe.pipe_read = g_probe.pipe_write = -1;
  g_probe.keep_rect = true;
  return true;
}();

// The atomic counter gives each caller a slot of its own, so several threads can log at once
// without a lock. It keeps counting after the log is full, so record_count may exceed kMaxRecords
// and a reader has to clamp it. Texts longer than 55 characters are cut to fit Record::what.
void note(const std::string& what) {
  const int i = g_probe.record_count.fetch_add(1);
  if (i >= kMaxRecords) return;
  Record& r = g_probe.records[i];
  std::snprintf(r.what, sizeof r.what, "%s", what.c_str());
  r.tid = static_cast<pid_t>(::syscall(SYS_gettid));
  ::pthread_getname_np(::pthread_self(), r.thread, sizeof r.thread);
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  r.when = ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// The order matters: the value indexes the names in kind_name, goes into the class ids and fixes
// the class index in Factory::describe. A new kind goes before KindCount and needs a name at the
// same place.
enum Kind : std::uint32_t { Gain, Single, FailComponent, FailController, MonoRefuser, Refuser, ManyBuses, Synth, Params, NoName, KindCount };

// The kind fills the empty low byte of the first word, so Synth (7) becomes 0x5A543307.
// Controllers use another prefix, which keeps the two ids of one kind apart.
Uid component_id(std::uint32_t kind) { return make_uid(0x5A543300 | kind, 0x11112222, 0x33334444, 0x55556666); }
Uid controller_id(std::uint32_t kind) { return make_uid(0x5A54C300 | kind, 0x11112222, 0x33334444, 0x55556666); }

// Decides in three places whether a kind has a controller class: getControllerClassId,
// Factory::describe and Factory::createInstance. These have to agree, or the host would be sent to
// a class that cannot be created.
bool separate_controller(std::uint32_t k) {
  return k == Gain || k == FailController || k == MonoRefuser || k == Refuser || k == ManyBuses || k == Synth;
}
const char* kind_name(std::uint32_t k) {
  static const char* const names[] = {"ZT Gain", "ZT Single", "ZT Failing Component", "ZT Failing Controller",
                                      "ZT Mono Refuser", "ZT Refuser", "ZT Many Buses", "ZT Synth", "ZT Params", ""};
  return names[k];
}
const char* kind_subs(std::uint32_t k) {
  switch (k) {
    case Gain: return "Fx|Dynamics";
    case Synth: return "Instrument|Synth";
    // The spaces and the trailing separator are deliberate input for whatever splits this list.
    case Params: return "Fx | EQ |";
    default: return "Fx";
  }
}

// Writes at most 127 characters and the terminating zero, so the target needs room for 128. Each
// byte is widened on its own, which is right for ASCII texts only.
void put16(char16_t* out, const char* s) {
  std::size_t i = 0;
  for (; s[i] && i < 127; ++i) out[i] = static_cast<char16_t>(s[i]);
  out[i] = 0;
}

// ---- Parameter tables -------------------------------------------------------------------

struct ParamDef {
  ParamID id;
  const char* title;
  const char* units;
  // 0 means continuous, 1 a switch, and n gives n + 1 values: 3 steps make the four modes A to D.
  std::int32_t steps;
  // Normalized, 0 to 1; to_plain turns it into the value a user sees.
  double def;
  std::int32_t flags;
};

const ParamDef kGainParams[] = {
    {1, "Gain", "", 0, 0.25, kCanAutomate},
    {2, "Mode", "", 3, 0.0, kCanAutomate | kIsList},
    {3, "Bypass", "", 1, 0.0, kIsBypass},
};
const ParamDef kSynthParams[] = {{10, "Level", "", 0, 0.5, kCanAutomate}};
// One row for each shape the host must tell apart. The blank title, the padded " dB " and the 200
// steps are part of the test, and so is the place of id 9 after the three special parameters: it
// makes position and id differ. The expected results in params_test.cpp depend on these rows.
const ParamDef kParamsParams[] = {
    {1, "Switch", "", 1, 0.5, 0},      {2, "List", "", 3, 0.5, 0},        {3, "Blank list", "", 2, 0.0, 0},
    {4, "Fine", "", 200, 0.25, 0},     {5, "Freq", "Hz", 0, 0.5, 0},      {6, "Lin freq", " dB ", 0, 0.5, 0},
    {7, "", "kHz", 0, 0.5, 0},         {8, "Flat", "%", 0, 0.3, 0},       {20, "Meter", "", 0, 0.0, kIsReadOnly},
    {21, "Secret", "", 0, 0.0, kIsHidden}, {22, "Bypass", "", 1, 0.0, kIsBypass}, {9, "Over", "ms", 0, 0.9, 0},
};

// The spans point at static arrays and stay valid for the life of the module. Kinds that are not
// listed have no parameters.
std::span<const ParamDef> params_of(std::uint32_t kind) {
  switch (kind) {
    case Gain:
    case FailController:
    case MonoRefuser:
    case Refuser:
    case ManyBuses: return kGainParams;
    case Synth: return kSynthParams;
    case Params: return kParamsParams;
    default: return {};
  }
}

double to_plain(std::uint32_t kind, ParamID id, double x) {
  if (kind == Params) {
    switch (id) {
      // An exponential curve: 0 gives 20, 0.5 gives about 632.5 and 1 gives 20000. Id 6 covers the
      // same range in a straight line, with 10010 at 0.5, so the two differ only in taper.
      case 5: return 20.0 * std::pow(1000.0, x);
      case 6: return 20.0 + x * 19980.0;
      case 7: return x * 10.0;
      // The same answer for every x, so both ends of the range coincide.
      case 8: return 5.0;
      // The ends report 0 and 10, but the default of 0.9 lands in the window that answers 50,
      // outside that range.
      case 9: return x > 0.85 && x < 0.95 ? 50.0 : x * 10.0;
      default: return x;
    }
  }
  // Reached by the kinds other than Params. The default 0.25 of the gain becomes 1.0, which is
  // unity.
  if (id == 1) return 4.0 * x;
  if (id == 2) return std::round(x * 3.0);
  return x;
}

// Undoes to_plain for ids 1 and 2 outside Params; other values come back as given.
double to_normalized(std::uint32_t kind, ParamID id, double plain) {
  if (kind != Params && id == 1) return plain / 4.0;
  if (kind != Params && id == 2) return plain / 3.0;
  return plain;
}

// ---- Objects ----------------------------------------------------------------------------

class View;

// A component or a controller of one kind. A single component answers both.
class Object final : public IComponent, public IAudioProcessor, public IConnectionPoint, public IEditController, public IMidiMapping {
 public:
  Object(std::uint32_t kind, bool controller) : kind_(kind), controller_(controller) {
    // Both halves of a plug-in start from the same table, so their maps hold the same ids. The
    // state format relies on that.
    for (const ParamDef& p : params_of(kind)) values_[p.id] = p.def;
    // A synth has no audio input bus, and ManyBuses has 20 outputs. The sizes stay fixed from here
    // on; setBusArrangements only replaces entries.
    in_.assign(kind == Synth ? 0 : 1, kStereo);
    out_.assign(kind == ManyBuses ? 20 : 1, kStereo);
  }

  // The prefix of the log entries. A single component logs its controller calls as "component"
  // too.
  std::string who() const { return controller_ ? "controller" : "component"; }
  bool single() const { return kind_ == Single || kind_ == Params; }
  bool is_controller() const { return controller_ || single(); }

  tresult queryInterface(const char* iid, void** obj) override {
    void* face = nullptr;
    // Each interface is a separate base at its own place inside the object, so the pointer has to
    // be cast to exactly the requested one before it becomes a void pointer. The base interfaces
    // exist in more than one of them, hence the choice by role. A separate controller refuses the
    // component interfaces, and a single component offers no connection point.
    if (is(iid, kFUnknownIid) || is(iid, kIPluginBaseIid)) face = controller_ ? static_cast<void*>(static_cast<IEditController*>(this)) : static_cast<void*>(static_cast<IComponent*>(this));
    else if (is(iid, kIComponentIid) && !controller_) face = static_cast<IComponent*>(this);
    else if (is(iid, kIAudioProcessorIid) && !controller_) face = static_cast<IAudioProcessor*>(this);
    else if (is(iid, kIEditControllerIid) && is_controller()) face = static_cast<IEditController*>(this);
    else if (is(iid, kIMidiMappingIid) && controller_ && kind_ == Gain) face = static_cast<IMidiMapping*>(this);
    else if (is(iid, kIConnectionPointIid) && !single()) face = static_cast<IConnectionPoint*>(this);
    if (!face) {
      *obj = nullptr;
      return kNoInterface;
    }
    // The pointer handed out carries a reference that the caller has to release.
    addRef();
    *obj = face;
    return kResultOk;
  }
  std::uint32_t addRef() override { return ++refs_; }
  std::uint32_t release() override {
    // The count is kept in a local because the object may be gone by the time it is returned. The
    // note comes before the delete since who() still reads a member.
    const std::uint32_t n = --refs_;
    if (n == 0) {
      note(who() + ".destroyed");
      delete this;
    }
    return n;
  }

  tresult initialize(FUnknown* context) override {
    note(who() + ".initialize");
    if (!context) return kInvalidArgument;
    void* app = nullptr;
    // Only checks that the host context offers IHostApplication. The reference gained by the query
    // is given back at once and the context is not kept.
    if (context->queryInterface(kIHostApplicationIid.data(), &app) == kResultOk && app) static_cast<FUnknown*>(app)->release();
    else return kResultFalse;
    // The failing kinds give up only here, after the call was logged and the context accepted, so
    // the host meets the failure on an object it has already created.
    if (!controller_ && kind_ == FailComponent) return kResultFalse;
    if (controller_ && kind_ == FailController) return kResultFalse;
    return kResultOk;
  }
  tresult terminate() override {
    note(who() + ".terminate");
    return kResultOk;
  }

  // IComponent
  tresult getControllerClassId(char* cid) override {
    if (!separate_controller(kind_)) return kResultFalse;
    // A class id is 16 raw bytes without a terminator.
    std::memcpy(cid, controller_id(kind_).data(), 16);
    return kResultOk;
  }
  tresult setIoMode(std::int32_t) override { return kResultOk; }
  std::int32_t getBusCount(std::int32_t type, std::int32_t dir) override {
    // The synth's event input is the only event bus of any kind.
    if (type == kEvent) return dir == kInput && kind_ == Synth ? 1 : 0;
    return static_cast<std::int32_t>(dir == kInput ? in_.size() : out_.size());
  }
  tresult getBusInfo(std::int32_t type, std::int32_t dir, std::int32_t index, BusInfo* bus) override {
    // The range check also protects arrangement(), which indexes without one.
    if (!bus || type != kAudio || index < 0 || index >= getBusCount(type, dir)) return kInvalidArgument;
    *bus = {};
    bus->mediaType = type;
    bus->direction = dir;
    // An arrangement has one bit per speaker, so the number of set bits is the channel count:
    // stereo gives 2. The Refuser reports one channel in and two out, whatever its lists hold.
    bus->channelCount = kind_ == Refuser ? (dir == kInput ? 1 : 2) : std::popcount(arrangement(dir, index));
    put16(bus->name, "Main");
    return kResultOk;
  }
  tresult getRoutingInfo(void*, void*) override { return kNotImplemented; }
  tresult activateBus(std::int32_t type, std::int32_t dir, std::int32_t index, TBool state) override {
    note(who() + ".activateBus(" + std::to_string(type) + "," + std::to_string(dir) + "," + std::to_string(index) + "," +
         std::to_string(state) + ")");
    return kResultOk;
  }
  tresult setActive(TBool state) override {
    note(who() + ".setActive(" + std::to_string(state) + ")");
    return kResultOk;
  }
  tresult setState(IBStream* s) override {
    note(who() + ".setState");
    // The letter marks whose state it is, K for a controller and C for a component, so neither
    // accepts the other's bytes.
    return read_state(s, controller_ ? 'K' : 'C') ? kResultOk : kResultFalse;
  }
  tresult getState(IBStream* s) override {
    note(who() + ".getState");
    return write_state(s, controller_ ? 'K' : 'C') ? kResultOk : kResultFalse;
  }

  // IAudioProcessor
  tresult setBusArrangements(SpeakerArrangement* ins, std::int32_t n_in, SpeakerArrangement* outs, std::int32_t n_out) override {
    std::string text = "processor.setBusArrangements(";
    for (std::int32_t i = 0; i < n_in; ++i) text += std::to_string(ins[i]) + (i + 1 < n_in ? "," : "");
    text += ";";
    // Only the first three outputs are spelled out, followed by the total, because 20 of them
    // would not fit into a record.
    for (std::int32_t i = 0; i < std::min(n_out, 3); ++i) text += std::to_string(outs[i]) + (i + 1 < n_out ? "," : "");
    if (n_out > 3) text += "..." + std::to_string(n_out);
    note(text + ")");
    // Looks at the first bus of each direction only.
    const bool mono = (n_in > 0 && ins[0] == kMono) || (n_out > 0 && outs[0] == kMono);
    // Refusing comes before the lists are touched, so the earlier arrangement stays in force.
    if (kind_ == Refuser || (kind_ == MonoRefuser && mono)) return kResultFalse;
    // Arrangements beyond the buses that exist are ignored, and buses the caller did not mention
    // keep what they had.
    for (std::int32_t i = 0; i < n_in && i < static_cast<std::int32_t>(in_.size()); ++i) in_[static_cast<std::size_t>(i)] = ins[i];
    for (std::int32_t i = 0; i < n_out && i < static_cast<std::int32_t>(out_.size()); ++i) out_[static_cast<std::size_t>(i)] = outs[i];
    return kResultTrue;
  }
  tresult getBusArrangement(std::int32_t dir, std::int32_t index, SpeakerArrangement* arr) override {
    // The Refuser does not tell its arrangement either, which leaves the host with the channel
    // counts from getBusInfo.
    if (kind_ == Refuser) return kResultFalse;
    const auto& list = dir == kInput ? in_ : out_;
    if (index < 0 || index >= static_cast<std::int32_t>(list.size()) || !arr) return kInvalidArgument;
    *arr = list[static_cast<std::size_t>(index)];
    return kResultOk;
  }
  tresult canProcessSampleSize(std::int32_t size) override { return size == kSample32 ? kResultTrue : kResultFalse; }
  std::uint32_t getLatencySamples() override {
    note("processor.getLatencySamples");
    // Read anew at each call, so a test can change the latency while the plug-in is running.
    return g_probe.latency.load();
  }
  tresult setupProcessing(ProcessSetup* setup) override {
    note("processor.setupProcessing");
    g_probe.setup_block = setup->maxSamplesPerBlock;
    g_probe.setup_rate = setup->sampleRate;
    // Starts the processing records afresh, which is why they describe the object configured last.
    // The call log is not reset.
    g_probe.process_count = 0;
    g_probe.change_count = 0;
    g_probe.event_count = 0;
    return kResultOk;
  }
  tresult setProcessing(TBool state) override {
    note("processor.setProcessing(" + std::to_string(state) + ")");
    return kResultOk;
  }
  tresult process(ProcessData* d) override;
  std::uint32_t getTailSamples() override { return kind_ == Synth ? 4800 : 0; }

  // IConnectionPoint
  tresult connect(IConnectionPoint*) override {
    note(who() + ".connect");
    return kResultOk;
  }
  tresult disconnect(IConnectionPoint*) override {
    note(who() + ".disconnect");
    return kResultOk;
  }
  tresult notify(void*) override { return kResultOk; }

  // IEditController
  tresult setComponentState(IBStream* s) override {
    note(who() + ".setComponentState");
    // Reads the component's bytes, hence the C even in a controller. The answer does not depend on
    // whether they could be read.
    read_state(s, 'C');
    return kResultOk;
  }
  std::int32_t getParameterCount() override { return static_cast<std::int32_t>(params_of(kind_).size()); }
  tresult getParameterInfo(std::int32_t index, ParameterInfo* info) override {
    const auto list = params_of(kind_);
    if (index < 0 || index >= static_cast<std::int32_t>(list.size())) return kInvalidArgument;
    const ParamDef& p = list[static_cast<std::size_t>(index)];
    info->id = p.id;
    put16(info->title, p.title);
    put16(info->shortTitle, p.title);
    put16(info->units, p.units);
    info->stepCount = p.steps;
    info->defaultNormalizedValue = p.def;
    info->flags = p.flags;
    return kResultOk;
  }
  tresult getParamStringByValue(ParamID id, ParamValue x, char16* text) override {
    static const char* const modes[] = {"A", "B", "C", "D"};
    static const char* const lists[] = {"low", "mid", "high", "max"};
    // Rounds to the nearest step: the default 0.5 of "List" gives 1.5, which rounds to 2 and so to
    // "high". Id 3 of Params succeeds with an empty text, which is a different answer from the
    // refusal at the end for parameters without texts.
    if (kind_ != Params && id == 2) put16(text, modes[std::clamp(static_cast<int>(std::lround(x * 3)), 0, 3)]);
    else if (kind_ == Params && id == 2) put16(text, lists[std::clamp(static_cast<int>(std::lround(x * 3)), 0, 3)]);
    else if (kind_ == Params && id == 3) put16(text, "");
    else return kResultFalse;
    return kResultOk;
  }
  tresult getParamValueByString(ParamID, char16*, ParamValue*) override { return kNotImplemented; }
  ParamValue normalizedParamToPlain(ParamID id, ParamValue x) override { return zt3::to_plain(kind_, id, x); }
  ParamValue plainParamToNormalized(ParamID id, ParamValue plain) override { return zt3::to_normalized(kind_, id, plain); }
  ParamValue getParamNormalized(ParamID id) override {
    auto it = values_.find(id);
    return it == values_.end() ? 0.0 : it->second;
  }
  tresult setParamNormalized(ParamID id, ParamValue v) override {
    note(who() + ".setParamNormalized(" + std::to_string(id) + "," + std::to_string(v) + ")");
    values_[id] = v;
    return kResultOk;
  }
  tresult setComponentHandler(IComponentHandler* h) override {
    note(who() + (h ? ".setComponentHandler" : ".setComponentHandler(null)"));
    // Kept as a bare pointer without a reference; it is good only as long as the host keeps its
    // handler alive.
    g_probe.handler = h;
    return kResultOk;
  }
  IPlugView* createView(const char* name) override;

  // IMidiMapping
  tresult getMidiControllerAssignment(std::int32_t bus, std::int16_t channel, std::int16_t number, ParamID* id) override {
    // Only the first channel of the first bus is mapped. Controller 7 (channel volume) and the
    // pitch bend both lead to parameter 1, the gain.
    if (bus != 0 || channel != 0 || !id) return kResultFalse;
    if (number == 7 || number == kPitchBend) {
      *id = 1;
      return kResultTrue;
    }
    return kResultFalse;
  }

 private:
  SpeakerArrangement arrangement(std::int32_t dir, std::int32_t index) const {
    const auto& list = dir == kInput ? in_ : out_;
    return list[static_cast<std::size_t>(index)];
  }
  // "ZT" + the part letter + the parameter values as doubles.
  bool write_state(IBStream* s, char part) {
    std::string bytes = std::string("ZT") + part;
    // The values go out in ascending id order without their ids, so the reader must hold the same
    // set. For the gain that makes 3 + 3 * 8 = 27 bytes.
    for (const auto& [id, v] : values_) bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    std::int32_t written = 0;
    return s->write(bytes.data(), static_cast<std::int32_t>(bytes.size()), &written) == kResultOk &&
           written == static_cast<std::int32_t>(bytes.size());
  }
  bool read_state(IBStream* s, char part) {
    char head[3];
    std::int32_t got = 0;
    if (s->read(head, 3, &got) != kResultOk || got != 3 || head[0] != 'Z' || head[1] != 'T' || head[2] != part) return false;
    for (auto& [id, v] : values_) {
      // Read into a local first, so a short read leaves the current value alone. The values before
      // it have already been replaced when this returns false.
      double x;
      if (s->read(&x, sizeof x, &got) != kResultOk || got != sizeof x) return false;
      v = x;
    }
    return true;
  }

  // Starts at 1 for the creator, who has to release that reference.
  std::atomic<std::uint32_t> refs_{1};
  std::uint32_t kind_;
  bool controller_;
  // Ordered by id, which fixes the layout of the saved state.
  std::map<ParamID, double> values_;
  std::vector<SpeakerArrangement> in_, out_;
};

// Records what the host passed in, takes over parameter changes and events, and only then renders.
// The parameters are therefore applied before the first sample of the same block.
tresult Object::process(ProcessData* d) {
  const std::uint32_t call = g_probe.process_count.load();
  // Only the first kMaxCalls calls are recorded in detail, while process_count goes on counting.
  if (call < kMaxCalls) {
    g_probe.frames[call] = d->numSamples;
    g_probe.inputs[call] = d->numInputs;
    g_probe.outputs[call] = d->numOutputs;
    if (d->processContext) g_probe.context[call] = *d->processContext;
  }
  for (std::int32_t b = 0; b < 16; ++b) {
    // -1 marks a bus that was not passed, as distinct from a bus with 0 channels.
    g_probe.in_channels[b] = b < d->numInputs ? d->inputs[b].numChannels : -1;
    g_probe.out_channels[b] = b < d->numOutputs ? d->outputs[b].numChannels : -1;
  }
  if (IParameterChanges* pc = d->inputParameterChanges)
    for (std::int32_t i = 0; i < pc->getParameterCount(); ++i) {
      IParamValueQueue* q = pc->getParameterData(i);
      for (std::int32_t k = 0; q && k < q->getPointCount(); ++k) {
        std::int32_t offset = 0;
        double value = 0;
        if (q->getPoint(k, &offset, &value) != kResultOk) continue;
        if (g_probe.change_count < kMaxChanges) g_probe.changes[g_probe.change_count++] = {call, q->getParameterId(), offset, value};
        // Every point is stored without regard to its offset, so the last one of a queue holds for
        // the whole block. This happens even when the change log is full.
        values_[q->getParameterId()] = value;
      }
    }
  if (IEventList* el = d->inputEvents)
    for (std::int32_t i = 0; i < el->getEventCount(); ++i) {
      Event e{call, {}};
      if (el->getEvent(i, &e.event) == kResultOk && g_probe.event_count < kMaxEvents) g_probe.events[g_probe.event_count++] = e;
    }
  // Raised after the records are written, so a test that waits for the count finds the entries of
  // that call filled in.
  g_probe.process_count.fetch_add(1);
  // A test can make processing fail; the output buffers are then left untouched.
  if (g_probe.process_result != kResultOk) return g_probe.process_result;
  const std::int32_t n = d->numSamples;
  if (d->numOutputs > 0) {
    // Only the first output bus is written.
    AudioBusBuffers& out = d->outputs[0];
    for (std::int32_t c = 0; c < out.numChannels; ++c) {
      float* o = out.channelBuffers32[c];
      if (kind_ == Synth) {
        std::fill(o, o + n, static_cast<float>(values_[10]));
      } else if (d->numInputs > 0 && d->inputs[0].numChannels > 0) {
        // Output channels beyond the last input channel repeat it: with mono in and stereo out,
        // both sides read channel 0.
        const float* in = d->inputs[0].channelBuffers32[std::min(c, d->inputs[0].numChannels - 1)];
        // Channel c of the output carries input channel c plus c (so tests can tell them apart).
        const float gain = kind_ == Gain ? static_cast<float>(4.0 * values_[1]) : 1.0f;
        // Only these two kinds add the channel number; the others add nothing.
        const float plus = kind_ == ManyBuses || kind_ == MonoRefuser ? static_cast<float>(c) : 0.0f;
        for (std::int32_t i = 0; i < n; ++i) o[i] = in[i] * gain + plus;
      }
    }
  }
  return kResultOk;
}

// ---- Editor view --------------------------------------------------------------------------

class View final : public IPlugView, public IEventHandler, public ITimerHandler {
 public:
  tresult queryInterface(const char* iid, void** obj) override {
    void* face = nullptr;
    if (is(iid, kFUnknownIid) || is(iid, kIPlugViewIid)) face = static_cast<IPlugView*>(this);
    else if (is(iid, kIEventHandlerIid)) face = static_cast<IEventHandler*>(this);
    else if (is(iid, kITimerHandlerIid)) face = static_cast<ITimerHandler*>(this);
    if (!face) {
      *obj = nullptr;
      return kNoInterface;
    }
    addRef();
    *obj = face;
    return kResultOk;
  }
  std::uint32_t addRef() override { return ++refs_; }
  std::uint32_t release() override {
    const std::uint32_t n = --refs_;
    if (n == 0) {
      note("view.destroyed");
      delete this;
    }
    return n;
  }
  tresult isPlatformTypeSupported(const char* type) override {
    return std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
  }
  tresult attached(void* parent, const char* type) override {
    note(std::string("view.attached(") + type + ")");
    g_probe.parent = parent;
    if (g_probe.draw) draw(reinterpret_cast<std::uintptr_t>(parent));
    // The run loop comes from setFrame, so the frame has to be set before the view is attached, or
    // neither handler is registered.
    if (run_loop_) {
      if (g_probe.pipe_read >= 0) run_loop_->registerEventHandler(this, g_probe.pipe_read);
      // The interval is in milliseconds.
      run_loop_->registerTimer(this, 10);
    }
    return kResultOk;
  }
  tresult removed() override {
    note("view.removed");
    // Needs the run loop that attached used, so the frame may be cleared only after this call.
    if (run_loop_) {
      run_loop_->unregisterEventHandler(this);
      run_loop_->unregisterTimer(this);
    }
    // Set only if draw() opened a connection. Clearing it keeps a second call from closing it
    // again.
    if (display_) {
      ::XDestroyWindow(display_, child_);
      ::XCloseDisplay(display_);
      display_ = nullptr;
    }
    return kResultOk;
  }
  tresult onWheel(float) override { return kResultOk; }
  tresult onKeyDown(char16, std::int16_t, std::int16_t) override { return kResultOk; }
  tresult onKeyUp(char16, std::int16_t, std::int16_t) override { return kResultOk; }
  tresult getSize(ViewRect* r) override {
    // With keep_rect the call succeeds without having written a size, so the host sees its own
    // values again.
    if (!g_probe.keep_rect) *r = g_probe.view_rect;
    return kResultOk;
  }
  tresult onSize(ViewRect* r) override {
    note("view.onSize(" + std::to_string(r->right - r->left) + "x" + std::to_string(r->bottom - r->top) + ")");
    return kResultOk;
  }
  tresult onFocus(TBool) override { return kResultOk; }
  tresult setFrame(IPlugFrame* frame) override {
    note(frame ? "view.setFrame" : "view.setFrame(null)");
    g_probe.frame = frame;
    // The view owns the reference it got from the query below. The old run loop is given back
    // first, and a null frame leaves the view without one.
    if (run_loop_) {
      run_loop_->release();
      run_loop_ = nullptr;
    }
    void* rl = nullptr;
    if (frame && frame->queryInterface(kIRunLoopIid.data(), &rl) == kResultOk) run_loop_ = static_cast<IRunLoop*>(rl);
    return kResultOk;
  }
  tresult canResize() override { return kResultFalse; }
  tresult checkSizeConstraint(ViewRect*) override { return kResultOk; }
  void onFDIsSet(int fd) override {
    char buf[64];
    // Takes the waiting bytes out of the pipe; otherwise the descriptor would stay readable and
    // the run loop would call again and again. How many came does not matter.
    [[maybe_unused]] const auto n = ::read(fd, buf, sizeof buf);
    g_probe.fd_calls.fetch_add(1);
  }
  void onTimer() override { g_probe.timer_calls.fetch_add(1); }

 private:
  // A child of the parent window: a sea-green field with a gold block in its middle.
  void draw(std::uintptr_t parent) {
    // The view uses its own connection to the X server, separate from the host's. Without a
    // display nothing is drawn and attaching still succeeds.
    display_ = ::XOpenDisplay(nullptr);
    if (!display_) return;
    // The child takes the parent's size at this moment and does not follow later changes. In a
    // parent 400 wide, the block covers 100 to 300.
    XWindowAttributes a{};
    ::XGetWindowAttributes(display_, static_cast<Window>(parent), &a);
    child_ = ::XCreateSimpleWindow(display_, static_cast<Window>(parent), 0, 0, static_cast<unsigned>(a.width),
                                   static_cast<unsigned>(a.height), 0, 0, 0x2E8B57);
    ::XMapWindow(display_, child_);
    ::XSync(display_, False);
    GC gc = ::XCreateGC(display_, child_, 0, nullptr);
    ::XSetForeground(display_, gc, 0xFFD700);
    ::XFillRectangle(display_, child_, gc, a.width / 4, a.height / 4, static_cast<unsigned>(a.width / 2),
                     static_cast<unsigned>(a.height / 2));
    ::XFreeGC(display_, gc);
    ::XSync(display_, False);
  }

  std::atomic<std::uint32_t> refs_{1};
  IRunLoop* run_loop_ = nullptr;
  Display* display_ = nullptr;
  Window child_ = 0;
};

IPlugView* Object::createView(const char* name) {
  note("controller.createView");
  // Only the gain has an editor, and only under the name kEditor. The new view starts with one
  // reference, which belongs to the caller.
  if (kind_ != Gain || std::strcmp(name, kEditor) != 0) return nullptr;
  return new View();
}

// ---- Factory ------------------------------------------------------------------------------

constexpr std::int32_t kClassCount = ZT_VARIANT == 5 ? 5000 : static_cast<std::int32_t>(KindCount) * 2;

class Factory final : public IPluginFactory2 {
 public:
  tresult queryInterface(const char* iid, void** obj) override {
    // Variant 6 hides the second interface, so the host has to make do with getClassInfo.
    const bool two = ZT_VARIANT != 6 && is(iid, kIPluginFactory2Iid);
    if (is(iid, kFUnknownIid) || is(iid, kIPluginFactoryIid) || two) {
      addRef();
      *obj = this;
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  std::uint32_t addRef() override { return ++refs_; }
  // Never deletes, because the factory is a static object. The count goes into the log, so a test
  // can see whether the host gave back every reference.
  std::uint32_t release() override {
    const std::uint32_t n = --refs_;
    note("factory.release->" + std::to_string(n));
    return n;
  }
  tresult getFactoryInfo(PFactoryInfo* info) override {
    *info = {};
    // Padded with spaces on purpose. The synth names no vendor of its own, which leaves this one.
    std::strcpy(info->vendor, "  ZT Factory Vendor ");
    return kResultOk;
  }
  std::int32_t countClasses() override {
    return kClassCount;
  }
  // Index 2k: the component of kind k; 2k + 1: its controller class (or a blank slot).
  bool describe(std::int32_t index, Uid& cid, const char*& category, const char*& name, std::uint32_t& kind) {
    if (index < 0 || index >= kClassCount) return false;
    // Remembers how far the host has read, as highest index + 1. With the 5000 classes of variant
    // 5 a test can see where it stopped.
    asked_ = std::max(asked_, index + 1);
    // Two indices per kind: 14 is the synth's component and 15 its controller. The remainder
    // matters only in variant 5, where the kinds repeat from index 20 on.
    kind = static_cast<std::uint32_t>(index / 2) % KindCount;
    const bool controller = index % 2 == 1;
    // Kinds without a controller class fill their odd slot with a class of a category that is
    // neither a component nor a controller. Index 3, after "ZT Single", is the first of them.
    if (controller && !separate_controller(kind)) {
      cid = make_uid(0x5A54FF00, static_cast<std::uint32_t>(index), 0, 0);
      category = "Plugin Compatibility Class";
      name = "ZT Other";
      return true;
    }
    cid = controller ? controller_id(kind) : component_id(kind);
    // Repeated kinds would repeat their ids, so the index makes each one unique. createInstance
    // knows none of these ids.
    if (ZT_VARIANT == 5) cid = make_uid(0x5A540000, static_cast<std::uint32_t>(index), 0, 0);
    category = controller ? "Component Controller Class" : "Audio Module Class";
    name = kind_name(kind);
    return true;
  }
  tresult getClassInfo(std::int32_t index, PClassInfo* info) override {
    Uid cid;
    const char *category, *name;
    std::uint32_t kind;
    if (!describe(index, cid, category, name, kind)) return kInvalidArgument;
    std::memcpy(info->cid, cid.data(), 16);
    info->cardinality = kManyInstances;
    std::strcpy(info->category, category);
    std::strcpy(info->name, name);
    return kResultOk;
  }
  tresult getClassInfo2(std::int32_t index, PClassInfo2* info) override {
    Uid cid;
    const char *category, *name;
    std::uint32_t kind;
    if (!describe(index, cid, category, name, kind)) return kInvalidArgument;
    std::memcpy(info->cid, cid.data(), 16);
    info->cardinality = kManyInstances;
    std::strcpy(info->category, category);
    std::strcpy(info->name, name);
    std::strcpy(info->subCategories, kind_subs(kind));
    std::strcpy(info->vendor, kind == Synth ? "" : "ZT Vendor");
    std::strcpy(info->version, "1.2.3");
    std::strcpy(info->sdkVersion, "VST 3.7.14");
    return kResultOk;
  }
  tresult createInstance(const char* cid, const char* iid, void** obj) override {
    *obj = nullptr;
    // Searches by id and not by index, so the filler classes cannot be created.
    for (std::uint32_t k = 0; k < KindCount; ++k)
      for (bool controller : {false, true}) {
        if (controller && !separate_controller(k)) continue;
        if (!is(cid, controller ? controller_id(k) : component_id(k))) continue;
        auto* o = new Object(k, controller);
        const tresult r = o->queryInterface(iid, obj);
        // The object starts with one reference and a successful query adds another. Dropping the
        // first leaves the caller as sole owner; if the interface was refused, the object is
        // destroyed here.
        o->release();
        note(std::string("factory.createInstance(") + (controller ? "controller" : "component") + ")");
        return r;
      }
    return kInvalidArgument;
  }
  int asked() const { return asked_; }

 private:
  // Starts at 0, unlike the objects above, so it counts only references handed out. A balanced
  // host brings it back to 0.
  std::atomic<std::uint32_t> refs_{0};
  int asked_ = 0;
};

Factory g_factory;

}  // namespace
}  // namespace zt3

// Exported under its plain C name, so a test can look it up in the loaded module. The pointer is
// valid only while the module stays loaded.
ZT_EXPORT zt3::Probe* zt_probe() { return &zt3::g_probe; }
ZT_EXPORT int zt_classes_asked() { return zt3::g_factory.asked(); }

#if ZT_VARIANT != 3
ZT_EXPORT zt3::abi::IPluginFactory* GetPluginFactory() {
  zt3::note("GetPluginFactory");
  if (ZT_VARIANT == 4) return nullptr;
  // The host receives the factory with a reference of its own to release.
  zt3::g_factory.addRef();
  return &zt3::g_factory;
}
#endif

#if ZT_VARIANT != 1
ZT_EXPORT bool ModuleEntry(void* handle) {
  zt3::note(handle ? "ModuleEntry" : "ModuleEntry(null)");
  // The signal is raised on the calling thread, so the host's call does not return normally.
  if (ZT_VARIANT == 7) std::raise(SIGSEGV);
  if (ZT_VARIANT == 8)
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  // Ends the process at once with status 3, without exit handlers or flushing of buffered output.
  if (ZT_VARIANT == 10) ::_exit(3);
  // Puts a foreign JSON line on stdout and then succeeds, so a reader of that stream has to tell
  // it from genuine output.
  if (ZT_VARIANT == 11) std::printf("{\"error\": \"not from us\"}\n");
  return ZT_VARIANT != 2;
}

ZT_EXPORT bool ModuleExit() {
  zt3::note("ModuleExit");
  // Unloading takes seven seconds but does succeed.
  if (ZT_VARIANT == 9) std::this_thread::sleep_for(std::chrono::seconds(7));
  return true;
}
#endif
