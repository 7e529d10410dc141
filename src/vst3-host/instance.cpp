// One live plug-in: creation with its controller and connection, the bus negotiation of
// configure, the process call, the parameter list and the teardown order.
#include "base/log.hpp"
#include "vst3-host/ffi.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace zadoziv::vst3_host::ffi {

// Builds one plug-in instance and carries it through its life. instantiate creates the component,
// finds or creates its controller, connects the two and hands over the component's state.
// configure then negotiates buses and sample format and activates the component; process refuses
// to run until that has succeeded, and starts processing on its first accepted block. Each block
// reuses the parameter and event objects made at creation, refilling them before the plug-in is
// called. The parameter and state calls go through the controller when there is one, and most
// answer with an empty result when there is none. The destructor undoes the steps in reverse,
// guided by flags that record how far the instance got.
std::expected<std::unique_ptr<Instance>, Vst3Error> Bundle::instantiate(const std::shared_ptr<Bundle>& bundle,
                                                                       const ClassId& cid) {
  const std::string name = class_id_text(cid);
  const auto fail = [&](std::string_view message) {
    return std::unexpected(Vst3Error::create(name, std::string(message)));
  };
  Ref<HostContext> host(new HostContext());
  abi::IPluginFactory* factory = bundle->factory();
  const char* cid_bytes = reinterpret_cast<const char*>(cid.data());
  void* obj = nullptr;
  if (factory->createInstance(cid_bytes, abi::kIComponentIid.data(), &obj) != abi::kResultOk || !obj)
    return fail("factory cannot create the component");
  Ref<abi::IComponent> component(static_cast<abi::IComponent*>(obj));
  if (component->initialize(host->unknown()) != abi::kResultOk) return fail("component initialize failed");

  // The instance takes the component over before any further step can fail. From here an early
  // return destroys `in`, and component_initialized_ makes the destructor call terminate on the
  // component.
  std::unique_ptr<Instance> in(new Instance());
  in->name_ = name;
  in->host_ = host;
  in->component_ = component;
  in->component_initialized_ = true;
  in->param_in_ = Ref<ParamChanges>(new ParamChanges());
  in->param_out_ = Ref<ParamChanges>(new ParamChanges());
  in->events_in_ = Ref<EventList>(new EventList());
  in->events_out_ = Ref<EventList>(new EventList());
  in->bundle_ = bundle;

  in->processor_ = query<abi::IAudioProcessor>(component.get(), abi::kIAudioProcessorIid);
  if (!in->processor_) return fail("no IAudioProcessor");  // the teardown releases what was made

  // A component that answers for the controller interface itself is already initialized, so
  // initialize is not repeated. controller_initialized_ is not set on this path, which stops the
  // destructor from terminating the same object twice.
  if (auto own = query<abi::IEditController>(component.get(), abi::kIEditControllerIid)) {
    in->controller_ = std::move(own);
    in->single_component_ = true;
  } else {
    abi::TUID controller_cid{};
    void* c = nullptr;
    // A separate controller is optional: if the class id, the creation or the initialize call
    // fails, the instance lives on without one. params() then returns an empty list and the value
    // conversions return nullopt.
    if (component->getControllerClassId(controller_cid) == abi::kResultOk &&
        factory->createInstance(controller_cid, abi::kIEditControllerIid.data(), &c) == abi::kResultOk && c) {
      Ref<abi::IEditController> controller(static_cast<abi::IEditController*>(c));
      if (controller->initialize(host->unknown()) != abi::kResultOk) {
        log::warn(kFfiTarget, "vst3 {}: controller initialize failed; parameters unavailable", name);
      } else {
        in->controller_ = std::move(controller);
        in->controller_initialized_ = true;
      }
    }
  }

  // Two separate objects need a message path between them. Both directions are connected, and both
  // ends are kept so the destructor can disconnect each from the other. A single component has no
  // second object to connect.
  if (in->controller_ && !in->single_component_) {
    auto a = query<abi::IConnectionPoint>(component.get(), abi::kIConnectionPointIid);
    auto b = query<abi::IConnectionPoint>(in->controller_.get(), abi::kIConnectionPointIid);
    if (a && b) {
      a->connect(b.get());
      b->connect(a.get());
      in->connection_.emplace(std::move(a), std::move(b));
    }
  }

  if (in->controller_) {
    Ref<MemoryStream> stream(new MemoryStream());
    if (component->getState(stream.get()) == abi::kResultOk) {
      // After the component has written its state the position stands behind the last byte.
      // Without the rewind the controller would read zero bytes.
      stream->rewind();
      in->controller_->setComponentState(stream.get());
    }
    in->controller_->setComponentHandler(host->handler());
  }
  // The link holds the component and the controller for the editor. editor() hands it out while it
  // has a controller, and the destructor releases it before it stops anything else.
  in->link_ = std::make_shared<EditorLink>(component, in->controller_);
  return in;
}

// Runs for complete instances and for those abandoned halfway through instantiate, so each step
// checks its flag or pointer. Processing stops before deactivation, and connections and the
// handler are removed before terminate. The host context goes after the plug-in objects that were
// given pointers to it. The bundle goes last, because releasing a plug-in object runs code from
// the loaded module.
Instance::~Instance() {
  if (link_ && link_->release() && bundle_) bundle_->pin();
  if (processing_ && processor_) processor_->setProcessing(0);
  if (active_ && component_) component_->setActive(0);
  if (connection_) {
    connection_->first->disconnect(connection_->second.get());
    connection_->second->disconnect(connection_->first.get());
    connection_.reset();
  }
  if (controller_) {
    // Takes the host's handler away while the controller is still initialized, so the controller
    // keeps no pointer to a host object that is released further down.
    controller_->setComponentHandler(nullptr);
    if (controller_initialized_) controller_->terminate();
    controller_.reset();
  }
  processor_.reset();
  // For a single component this is the one terminate call that covers both roles; a separate
  // controller was terminated above.
  if (component_initialized_ && component_) component_->terminate();
  param_in_.reset();
  param_out_.reset();
  events_in_.reset();
  events_out_.reset();
  link_.reset();
  component_.reset();
  host_.reset();
  bundle_.reset();
}

// May be called again on a running instance: it stops processing and deactivates first, since
// buses and setup are changed on an inactive component. If a later step fails, active_ stays false
// and process refuses blocks until a configure succeeds. The returned layout gives the channel
// count of each bus, in bus order.
std::expected<Layout, Vst3Error> Instance::configure(double sample_rate, std::uint64_t max_block, bool mono) {
  if (processing_) {
    processor_->setProcessing(0);
    processing_ = false;
  }
  if (active_) {
    component_->setActive(0);
    active_ = false;
  }
  // A negative count from the plug-in becomes 0 and a large one is cut to kMaxBuses, so the loops
  // and list sizes below stay bounded.
  const auto bus_count = [&](std::int32_t type, std::int32_t dir) {
    return std::clamp(component_->getBusCount(type, dir), 0, static_cast<std::int32_t>(kMaxBuses));
  };
  const std::int32_t ins = bus_count(abi::kAudio, abi::kInput);
  const std::int32_t outs = bus_count(abi::kAudio, abi::kOutput);
  if (!processor_) return std::unexpected(Vst3Error::process("no audio processor"));

  // Starts from what the plug-in reports for each bus and replaces bus 0 alone. With two inputs, a
  // mono request and a stereo second bus, the offer is mono, stereo; the extra bus is not forced
  // into the main format. A bus whose arrangement cannot be read is offered as stereo.
  const auto arrangements = [&](std::int32_t dir, std::int32_t count, abi::SpeakerArrangement wanted) {
    std::vector<abi::SpeakerArrangement> list(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
      abi::SpeakerArrangement a = abi::kStereo;
      if (processor_->getBusArrangement(dir, i, &a) != abi::kResultOk) a = abi::kStereo;
      list[static_cast<std::size_t>(i)] = a;
    }
    if (!list.empty()) list[0] = wanted;
    return list;
  };
  const auto offer = [&](abi::SpeakerArrangement wanted) {
    auto in_list = arrangements(abi::kInput, ins, wanted);
    auto out_list = arrangements(abi::kOutput, outs, wanted);
    return processor_->setBusArrangements(in_list.data(), ins, out_list.data(), outs) == abi::kResultTrue;
  };
  // A mono request falls back to stereo, and a second refusal is not an error: the layout is read
  // back from the plug-in below, so it describes what the plug-in really uses.
  bool taken = offer(mono ? abi::kMono : abi::kStereo);
  if (!taken && mono) taken = offer(abi::kStereo);
  if (!taken) log::debug(kFfiTarget, "vst3: plugin refused mono/stereo bus arrangements; using its own");

  Layout layout;
  const auto channels = [&](std::int32_t dir, std::int32_t count, std::vector<std::uint32_t>& out) {
    for (std::int32_t i = 0; i < count; ++i) {
      abi::SpeakerArrangement a = 0;
      std::uint32_t n = 0;
      if (processor_->getBusArrangement(dir, i, &a) == abi::kResultOk) {
        // An arrangement has one bit per speaker, so the number of set bits is the channel count:
        // binary 11 gives 2.
        n = static_cast<std::uint32_t>(std::popcount(a));
      } else {
        abi::BusInfo info{};
        if (component_->getBusInfo(abi::kAudio, dir, i, &info) == abi::kResultOk)
          n = static_cast<std::uint32_t>(std::clamp(info.channelCount, 0, static_cast<std::int32_t>(kMaxChannels)));
      }
      // Pushed even when both queries failed and n is 0, so that position i in the layout remains
      // bus i.
      out.push_back(n);
    }
  };
  channels(abi::kInput, ins, layout.inputs);
  channels(abi::kOutput, outs, layout.outputs);
  const std::int32_t event_ins = component_->getBusCount(abi::kEvent, abi::kInput);
  // Bus 0 is switched on in each direction and further audio buses are switched off. This has to
  // come before setActive.
  for (std::int32_t i = 0; i < ins; ++i) component_->activateBus(abi::kAudio, abi::kInput, i, i == 0);
  for (std::int32_t i = 0; i < outs; ++i) component_->activateBus(abi::kAudio, abi::kOutput, i, i == 0);
  if (event_ins > 0) component_->activateBus(abi::kEvent, abi::kInput, 0, 1);
  // process reads this flag and sends no notes to a plug-in without an event input.
  has_event_input_ = layout.has_event_input = event_ins > 0;

  if (processor_->canProcessSampleSize(abi::kSample32) != abi::kResultOk)
    return std::unexpected(Vst3Error::process("plugin cannot process 32-bit float"));
  // The block size is limited to the 32-bit signed range before the cast, so a huge value cannot
  // turn negative.
  abi::ProcessSetup setup{abi::kRealtime, abi::kSample32,
                          static_cast<std::int32_t>(std::min<std::uint64_t>(max_block, std::numeric_limits<std::int32_t>::max())),
                          sample_rate};
  if (processor_->setupProcessing(&setup) != abi::kResultOk)
    return std::unexpected(Vst3Error::process("setupProcessing failed"));
  if (component_->setActive(1) != abi::kResultOk) return std::unexpected(Vst3Error::process("setActive failed"));
  active_ = true;
  max_block_ = max_block;
  // Gives the plug-in a usable tempo and meter of 120 and 4/4 until a block arrives with a
  // transport.
  context_.sampleRate = sample_rate;
  context_.tempo = 120.0;
  context_.timeSigNumerator = 4;
  context_.timeSigDenominator = 4;
  context_.state = abi::kConfiguredContext;
  // Drops any latency change reported up to this point. A flag seen later therefore means a change
  // since this configure.
  host_->clear_latency_changed();
  return layout;
}

std::expected<void, ProcessFault> Instance::process(std::uint32_t frames, BusBuffers& inputs, BusBuffers& outputs,
                                                    std::span<const std::pair<std::uint32_t, double>> changes,
                                                    std::span<const TimedChange> timed,
                                                    std::span<const NoteEvent> notes, std::uint32_t block_start,
                                                    std::int64_t continuous_time, const dsp::Transport* transport) {
  // frames must fit the configured maximum and both buffer sets, since the plug-in will read and
  // write that many samples per channel. An empty block is refused too.
  if (!active_) return std::unexpected(ProcessFault{"not active", {}});
  if (frames == 0 || frames > max_block_ || frames > inputs.frames() || frames > outputs.frames())
    return std::unexpected(ProcessFault{"block larger than the configured size", {}});
  if (!processor_) return std::unexpected(ProcessFault{"no audio processor", {}});
  // Switched on with the first accepted block after a configure and left on; configure and the
  // destructor switch it off.
  if (!processing_) {
    processor_->setProcessing(1);
    processing_ = true;
  }

  ParamChanges& pin = *param_in_;
  pin.clear();
  // A repeated id gets the queue it already has, and that queue keeps one point, so the last value
  // put for an id wins. When the queues run out addParameterData returns null and the change is
  // dropped.
  const auto put = [&](std::uint32_t id, std::int32_t offset, double value) {
    if (abi::IParamValueQueue* q = pin.addParameterData(&id, nullptr)) q->addPoint(offset, std::clamp(value, 0.0, 1.0), nullptr);
  };
  // The untimed changes go in first at offset 0, so a timed change for the same id replaces them.
  for (std::size_t i = 0; i < changes.size() && i < kMaxQueues; ++i) put(changes[i].first, 0, changes[i].second);
  // The block covers block_start up to but not including end, summed in 64 bits so that it cannot
  // wrap. With block_start 512 and 256 frames, a change at 600 gets offset 88, and one at 768 is
  // left out.
  const std::uint64_t end = static_cast<std::uint64_t>(block_start) + frames;
  for (const TimedChange& c : timed)
    if (c.position >= block_start && c.position < end) put(c.id, static_cast<std::int32_t>(c.position - block_start), c.value);
  param_out_->clear();

  // try_lock keeps the audio call from waiting. The lock ends with this if statement, which
  // matters: the plug-in reads the list through methods that try the same lock, and would see a
  // count of 0 if it were still held during process.
  if (auto lock = events_in_->try_lock(); lock.owns_lock()) {
    auto& list = events_in_->events();
    list.clear();
    if (has_event_input_)
      for (const NoteEvent& n : notes) {
        if (list.size() >= kMaxEvents) break;
        abi::Event e{};
        e.busIndex = 0;
        // A note placed before the block is played at its start: with block_start 512, position
        // 500 gives offset 0 and 520 gives 8.
        e.sampleOffset = static_cast<std::int32_t>(n.position > block_start ? n.position - block_start : 0);
        e.ppqPosition = 0.0;
        e.flags = abi::kIsLive;
        switch (n.kind) {
          case NoteEvent::On:
            e.type = abi::kNoteOnEvent;
            e.noteOn = {0, static_cast<std::int16_t>(n.key), 0.0f, n.value, 0, -1};
            break;
          case NoteEvent::Off:
            e.type = abi::kNoteOffEvent;
            e.noteOff = {0, static_cast<std::int16_t>(n.key), 0.0f, -1, 0.0f};
            break;
          default:
            e.type = abi::kPolyPressureEvent;
            e.polyPressure = {0, static_cast<std::int16_t>(n.key), n.value, -1};
            break;
        }
        list.push_back(e);
      }
  }
  if (auto lock = events_out_->try_lock(); lock.owns_lock()) events_out_->events().clear();

  // The records are rebuilt for each block because the plug-in gets them as writable memory and
  // may have changed them.
  abi::AudioBusBuffers* in_records = inputs.refill();
  abi::AudioBusBuffers* out_records = outputs.refill();

  context_.continousTimeSamples = continuous_time;
  if (transport) {
    context_.state = abi::kTransportContext | (transport->is_playing ? abi::kPlaying : 0u) |
                     (transport->is_recording ? abi::kRecording : 0u);
    context_.tempo = transport->tempo_bpm;
    constexpr std::uint32_t kMax = std::numeric_limits<std::int32_t>::max();
    // A value beyond the signed range would turn negative in the cast, so 4 stands in for it.
    context_.timeSigNumerator = static_cast<std::int32_t>(transport->time_sig_num > kMax ? 4 : transport->time_sig_num);
    context_.timeSigDenominator = static_cast<std::int32_t>(transport->time_sig_den > kMax ? 4 : transport->time_sig_den);
    context_.projectTimeSamples = transport->position_samples;
    context_.projectTimeMusic = transport->position_beats;
    context_.barPositionMusic = transport->bar_start_beats;
  } else {
    // With no transport the project position follows the continuous clock, while tempo and meter
    // stay as last set.
    context_.projectTimeSamples = continuous_time;
  }

  abi::ProcessData data{};
  data.processMode = abi::kRealtime;
  data.symbolicSampleSize = abi::kSample32;
  data.numSamples = static_cast<std::int32_t>(frames);
  data.numInputs = static_cast<std::int32_t>(inputs.bus_count());
  data.numOutputs = static_cast<std::int32_t>(outputs.bus_count());
  data.inputs = in_records;
  data.outputs = out_records;
  data.inputParameterChanges = param_in_.get();
  data.outputParameterChanges = param_out_.get();
  data.inputEvents = events_in_.get();
  data.outputEvents = events_out_.get();
  data.processContext = &context_;
  const abi::tresult r = processor_->process(&data);
  // Carries the plug-in's raw code without building text; ProcessFault::to_string formats it when
  // it is wanted.
  if (r != abi::kResultOk) return std::unexpected(ProcessFault{{}, r});
  return {};
}

// Entries the plug-in fails to describe are skipped, so a position in the result can differ from
// the plug-in's own index. Use the id to address a parameter. A default that is not finite becomes
// 0, and a negative step count becomes 0.
std::vector<RawParam> Instance::params() const {
  std::vector<RawParam> out;
  if (!controller_) return out;
  const std::int32_t n = std::clamp(controller_->getParameterCount(), 0, kMaxParams);
  for (std::int32_t i = 0; i < n; ++i) {
    abi::ParameterInfo info{};
    if (controller_->getParameterInfo(i, &info) != abi::kResultOk) continue;
    RawParam r;
    r.title = read_c16(info.title);
    r.units = read_c16(info.units);
    r.default_value = std::isfinite(info.defaultNormalizedValue) ? std::clamp(info.defaultNormalizedValue, 0.0, 1.0) : 0.0;
    r.id = info.id;
    r.step_count = std::max(info.stepCount, 0);
    r.flags = info.flags;
    out.push_back(std::move(r));
  }
  return out;
}

// The plug-in does the conversion, since it alone knows the scale of the parameter. The result is
// held to 0..1; to_plain has no such limit, because plain values have a range of their own.
std::optional<double> Instance::to_normalized(std::uint32_t id, double plain) const {
  if (!controller_ || !std::isfinite(plain)) return std::nullopt;
  const double v = controller_->plainParamToNormalized(id, plain);
  if (!std::isfinite(v)) return std::nullopt;
  return std::clamp(v, 0.0, 1.0);
}

std::optional<double> Instance::to_plain(std::uint32_t id, double normalized) const {
  if (!controller_) return std::nullopt;
  const double v = controller_->normalizedParamToPlain(id, normalized);
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<double> Instance::normalized_value(std::uint32_t id) const {
  if (!controller_) return std::nullopt;
  const double v = controller_->getParamNormalized(id);
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Refused and empty texts both come back as nullopt, so a caller has one case to handle when there
// is nothing to show.
std::optional<std::string> Instance::value_text(std::uint32_t id, double normalized) const {
  if (!controller_) return std::nullopt;
  abi::String128 text{};
  if (controller_->getParamStringByValue(id, normalized, text) != abi::kResultOk) return std::nullopt;
  std::string s = read_c16(text);
  if (s.empty()) return std::nullopt;
  return s;
}

// Asks for bus 0 and channel 0. An empty map means the interface is absent; otherwise the map has
// kCountCtrlNumber slots indexed by controller number, and those without an assignment keep their
// initial value.
MidiMap Instance::midi_mapping() const {
  MidiMap map;
  auto mapping = query<abi::IMidiMapping>(controller_.get(), abi::kIMidiMappingIid);
  if (!mapping) return map;
  map.resize(static_cast<std::size_t>(abi::kCountCtrlNumber));
  for (std::int16_t n = 0; n < abi::kCountCtrlNumber; ++n) {
    abi::ParamID id = 0;
    if (mapping->getMidiControllerAssignment(0, 0, n, &id) == abi::kResultOk) map[static_cast<std::size_t>(n)] = id;
  }
  return map;
}

// The order matters: the component takes its state first, the controller then reads the same
// bytes, and last comes the controller's own part if one was saved. Success depends on the
// component alone; what the controller returns is not checked.
bool Instance::load_state(std::span<const std::uint8_t> bytes) {
  const auto parts = read_state(bytes);
  if (!parts) return false;
  Ref<MemoryStream> stream(new MemoryStream(parts->component));
  if (component_->setState(stream.get()) != abi::kResultOk) return false;
  if (controller_) {
    stream->rewind();
    controller_->setComponentState(stream.get());
    if (!parts->controller.empty()) {
      Ref<MemoryStream> c(new MemoryStream(parts->controller));
      controller_->setState(c.get());
    }
  }
  return true;
}

// Null when there is no controller, since an editor view is created by the controller.
std::shared_ptr<EditorLink> Instance::editor() const { return link_ && link_->has_controller() ? link_ : nullptr; }

std::uint32_t Instance::latency() const { return processor_ ? processor_->getLatencySamples() : 0; }
std::uint32_t Instance::tail() const { return processor_ ? processor_->getTailSamples() : 0; }

}  // namespace zadoziv::vst3_host::ffi
