// Instances: the creation and teardown orders with a separate controller, a single
// component and an instance never configured; failing initialisations; the bus
// negotiation; processing in chunks with parameter changes, notes and MIDI controllers;
// the queue limits; channel adaptation; latency changes from another thread; and the
// audio thread's allocation and lock check.
#include "base/log.hpp"
#include "support/alloc_counter.hpp"
#include "vst3_helpers.hpp"

#include <cmath>
#include <thread>

namespace zadoziv::vst3_host {
namespace {

namespace fs = std::filesystem;
namespace tv = testing::vst3;
namespace tc = testing::clap;
using Calls = std::vector<std::string>;

// Both containers have fixed limits and answer bad input with a null pointer or an error code. A
// queue holds one point, so a second addPoint replaces the first: after offsets 5 and 7 the count
// is still 1 and the point read back is 7 with 0.5.
TEST(Vst3HostObjects, QueuesAndEventListsRefuseWhatIsMissing) {
  ffi::Ref<ffi::ParamChanges> changes(new ffi::ParamChanges());
  EXPECT_EQ(changes->addParameterData(nullptr, nullptr), nullptr);
  const abi::ParamID id = 42;
  std::int32_t index = -1;
  abi::IParamValueQueue* q = changes->addParameterData(&id, &index);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(changes->addParameterData(&id, &index), q) << "one queue per id";
  EXPECT_EQ(changes->getParameterData(1), nullptr);
  EXPECT_EQ(changes->getParameterData(-1), nullptr);
  std::int32_t offset = 0;
  double value = 0;
  EXPECT_EQ(q->getPoint(0, &offset, &value), abi::kInvalidArgument) << "no point yet";
  q->addPoint(5, 0.25, nullptr);
  q->addPoint(7, 0.5, &index);
  EXPECT_EQ(q->getPointCount(), 1);
  EXPECT_EQ(q->getPoint(0, &offset, &value), abi::kResultOk);
  EXPECT_EQ(offset, 7);
  EXPECT_EQ(value, 0.5);
  EXPECT_EQ(q->getPoint(1, &offset, &value), abi::kInvalidArgument);
  EXPECT_EQ(q->getPoint(0, nullptr, &value), abi::kInvalidArgument);

  // The list takes 1,024 events and refuses the next one without losing any of those it holds.
  // Reading past the count is an error even when the output pointer is valid.
  ffi::Ref<ffi::EventList> events(new ffi::EventList());
  abi::Event e{};
  EXPECT_EQ(events->addEvent(nullptr), abi::kInvalidArgument);
  EXPECT_EQ(events->getEvent(0, nullptr), abi::kInvalidArgument);
  EXPECT_EQ(events->getEvent(0, &e), abi::kInvalidArgument) << "past the count";
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(events->addEvent(&e), abi::kResultOk);
  EXPECT_EQ(events->addEvent(&e), abi::kResultFalse) << "full";
  EXPECT_EQ(events->getEventCount(), 1024);
  {
    // The lock is held by this thread, so the calls that must find the list busy come from a
    // second one. That thread is joined inside the scope, before the lock and the captured
    // references go away.
    auto busy = events->try_lock();
    std::thread([&] {
      EXPECT_EQ(events->getEventCount(), 0) << "a busy list is never waited for";
      EXPECT_EQ(events->addEvent(&e), abi::kResultFalse);
    }).join();
  }
}

class Vst3Instance : public tv::PluginTest {
 protected:
  // The check is non-fatal because a gtest ASSERT cannot be used in a function that returns a
  // value. A failed load is recorded and a null bundle is returned.
  std::shared_ptr<ffi::Bundle> bundle() {
    auto b = ffi::Bundle::load(tree_.main);
    EXPECT_TRUE(b);
    return b.value_or(nullptr);
  }
  // Creates an instance straight from the bundle, without the wrapper that make() gives, so a test
  // can drive configure and process itself. It returns null after a recorded failure, and the
  // caller owns the result.
  std::unique_ptr<ffi::Instance> raw(tv::Kind k) {
    auto in = ffi::Bundle::instantiate(bundle(), tv::cid_of(k));
    EXPECT_TRUE(in) << in.error().to_string();
    return in ? std::move(*in) : nullptr;
  }
  // The calls made from here on.
  Calls since(int mark) { return tv::calls(probe(), mark); }
  // The number of calls recorded so far. Pass it to since() to get just the calls that follow,
  // which leaves earlier instances in the same module out of the comparison.
  int mark() { return probe().record_count.load(); }
};

TEST_F(Vst3Instance, CreationAndTeardownWithASeparateController) {
  // Loading before the mark keeps the module's own entry calls out of the list. The load repeated
  // inside raw() adds no call, as the expected list begins at createInstance.
  bundle();
  int m = mark();
  auto in = raw(tv::Gain);
  // The component is initialised before the controller is created. Both are connected, in both
  // directions, before the component's state is handed to the controller, and the handler comes
  // last.
  EXPECT_EQ(since(m), (Calls{"factory.createInstance(component)", "component.initialize",
                             "factory.createInstance(controller)", "controller.initialize", "component.connect",
                             "controller.connect", "component.getState", "controller.setComponentState",
                             "controller.setComponentHandler"}));
  EXPECT_FALSE(in->single_component());
  // Never configured: no setProcessing, no setActive.
  m = mark();
  in.reset();
  // Teardown starts by cutting the connections and clearing the handler, so neither half can reach
  // the other or the host while it is being ended. The controller is terminated and destroyed
  // before the component is.
  EXPECT_EQ(since(m), (Calls{"component.disconnect", "controller.disconnect", "controller.setComponentHandler(null)",
                             "controller.terminate", "controller.destroyed", "component.terminate",
                             "component.destroyed"}));

  in = raw(tv::Gain);
  ASSERT_TRUE(in->configure(48000.0, 256, false));
  ffi::BusBuffers ins(std::vector<std::uint32_t>{2}, 256), outs(std::vector<std::uint32_t>{2}, 256);
  // One processed block is needed here: it puts the instance in the processing state, so the
  // teardown must stop processing and then deactivate before the steps seen above.
  ASSERT_TRUE(in->process(256, ins, outs, {}, {}, {}, 0, 0, nullptr));
  m = mark();
  in.reset();
  EXPECT_EQ(since(m), (Calls{"processor.setProcessing(0)", "component.setActive(0)", "component.disconnect",
                             "controller.disconnect", "controller.setComponentHandler(null)", "controller.terminate",
                             "controller.destroyed", "component.terminate", "component.destroyed"}));
}

TEST_F(Vst3Instance, ASingleComponentIsItsOwnController) {
  bundle();
  int m = mark();
  auto in = raw(tv::Single);
  // One object fills both roles, so there is no second createInstance, no second initialize and no
  // connect. The state is still read and handed back, to the same object this time.
  EXPECT_EQ(since(m), (Calls{"factory.createInstance(component)", "component.initialize", "component.getState",
                             "component.setComponentState", "component.setComponentHandler"}));
  EXPECT_TRUE(in->single_component());
  EXPECT_TRUE(in->has_controller());
  m = mark();
  in.reset();
  // The object is terminated and destroyed once, although it serves as component and controller.
  EXPECT_EQ(since(m), (Calls{"component.setComponentHandler(null)", "component.terminate", "component.destroyed"}));
}

TEST_F(Vst3Instance, FailingInitialisations) {
  bundle();
  int m = mark();
  auto failed = ffi::Bundle::instantiate(bundle(), tv::cid_of(tv::FailComponent));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "cannot create VST3 plugin `" + tv::id_of(tv::FailComponent).substr(5) +
                                            "`: component initialize failed");
  // A component whose initialize failed gets no terminate. It is only released, and no controller
  // is asked for.
  EXPECT_EQ(since(m), (Calls{"factory.createInstance(component)", "component.initialize", "component.destroyed"}));

  // A failing controller is not fatal. The instance exists without parameters or an editor, and
  // one warning tells the user why.
  auto in = raw(tv::FailController);
  ASSERT_TRUE(in);
  EXPECT_FALSE(in->has_controller());
  EXPECT_TRUE(in->params().empty());
  EXPECT_EQ(in->editor(), nullptr);
  EXPECT_EQ(tc::log_lines_with("WARN zadoziv_vst3_host::ffi: vst3 " + tv::id_of(tv::FailController).substr(5) +
                               ": controller initialize failed; parameters unavailable")
                .size(),
            1u);
  // It still processes audio, and saves its component alone.
  ASSERT_TRUE(in->configure(48000.0, 64, false));
  ffi::BusBuffers ins(std::vector<std::uint32_t>{2}, 64), outs(std::vector<std::uint32_t>{2}, 64);
  EXPECT_TRUE(in->process(64, ins, outs, {}, {}, {}, 0, 0, nullptr));
  const auto state = in->link()->save_state();
  ASSERT_TRUE(state);
  // 12 + 3 + 24 = 39 bytes: 27 of them belong to the component, and the missing controller adds
  // none.
  EXPECT_EQ(state->size(), 12u + 3u + 3u * 8u) << "12 + C with K = 0";

  auto unknown = ffi::Bundle::instantiate(bundle(), tv::cid_of(tv::NoName));
  ASSERT_TRUE(unknown) << "no controller class: no controller, silently";
  EXPECT_FALSE((*unknown)->has_controller());
}

TEST_F(Vst3Instance, BusNegotiation) {
  bundle();
  // Mono refused, then stereo taken.
  auto mono = raw(tv::MonoRefuser);
  int m = mark();
  // With true as the last argument mono is offered first. 524288 is the mono arrangement and 3 the
  // stereo one, each written as inputs;outputs, so the two expected calls are the refused offer
  // and the accepted one.
  auto layout = mono->configure(44100.0, 128, true);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->inputs, (std::vector<std::uint32_t>{2}));
  const Calls c = since(m);
  EXPECT_EQ(std::vector<std::string>(c.begin(), c.begin() + 2),
            (Calls{"processor.setBusArrangements(524288;524288)", "processor.setBusArrangements(3;3)"}));
  EXPECT_EQ(probe().setup_block, 128);
  EXPECT_EQ(probe().setup_rate, 44100.0);
  EXPECT_EQ(mono->context().state, 0x2400u);
  // No transport has been given yet, so the context starts at 120 beats per minute.
  EXPECT_EQ(mono->context().tempo, 120.0);

  // Both refused: its own buses, read from the bus information.
  auto refuser = raw(tv::Refuser);
  // Emptying the log first lets the count of 1 below refer to this configure alone.
  tc::clear_log();
  layout = refuser->configure(48000.0, 128, true);
  ASSERT_TRUE(layout);
  // The plug-in's own layout need not be symmetrical: one input channel and two output channels
  // are reported as they are, and the caller must size its buffers from this result.
  EXPECT_EQ(layout->inputs, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(layout->outputs, (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(tc::log_lines_with("DEBUG zadoziv_vst3_host::ffi: vst3: plugin refused mono/stereo bus arrangements; using its own").size(), 1u);

  // 20 output buses: 16 records, bus 0 on and 1 to 15 off.
  auto many = raw(tv::ManyBuses);
  m = mark();
  layout = many->configure(48000.0, 64, false);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->outputs.size(), 16u);
  Calls activations;
  for (const auto& s : since(m))
    if (s.starts_with("component.activateBus")) activations.push_back(s);
  // The arguments are media type, direction, bus index and state. The input bus is switched on
  // first, then the 16 kept outputs are set in index order; buses 16 to 19 get no call at all.
  Calls want{"component.activateBus(0,0,0,1)"};
  for (int i = 0; i < 16; ++i) want.push_back("component.activateBus(0,1," + std::to_string(i) + "," + (i == 0 ? "1" : "0") + ")");
  EXPECT_EQ(activations, want);
  ffi::BusBuffers ins(layout->inputs, 64), outs(layout->outputs, 64);
  ASSERT_TRUE(many->process(64, ins, outs, {}, {}, {}, 0, 0, nullptr));
  // The process call still passes all 16 output records, including the 15 whose buses are off.
  EXPECT_EQ(probe().outputs[0], 16);

  // Blocks of 0 frames or beyond the configured size call nothing.
  m = mark();
  const auto before = probe().process_count.load();
  // These two sizes lie just outside the accepted range of 1 to 64. Both give the same message,
  // and the plug-in must not notice the attempt.
  for (std::uint32_t frames : {0u, 65u}) {
    auto r = many->process(frames, ins, outs, {}, {}, {}, 0, 0, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "block larger than the configured size");
  }
  EXPECT_EQ(probe().process_count.load(), before);
  EXPECT_TRUE(since(m).empty());
}

TEST_F(Vst3Instance, ChunksCarryChangesAndNotesAtTheirOffsets) {
  auto synth = make(tv::Synth);
  ASSERT_TRUE(synth);
  // The block limit of 1,024 splits the 3,000 frames below into 1,024 + 1,024 + 952, which makes
  // three process calls.
  synth->prepare(48000.0f, 1024, 2);
  EXPECT_EQ(synth->tail_samples(), 4800u);
  synth->set_param("10", 0.25f);
  synth->note_on(2500, 60, 127);
  synth->note_on(9000, 61, 64);  // beyond the block: at its last frame
  tv::Buffers b(2, 3000);
  synth->process(b.view(), 3000);
  const zt3::Probe& p = probe();
  ASSERT_EQ(p.process_count.load(), 3u);
  EXPECT_EQ(std::vector<int>(p.frames, p.frames + 3), (std::vector<int>{1024, 1024, 952}));
  // The parameter change goes out once, at the start of the first chunk, and is not repeated in
  // the two that follow.
  ASSERT_EQ(p.change_count, 1u);
  EXPECT_EQ(p.changes[0].call, 0u);
  EXPECT_EQ(p.changes[0].id, 10u);
  EXPECT_EQ(p.changes[0].offset, 0);
  EXPECT_EQ(p.changes[0].value, 0.25);
  ASSERT_EQ(p.event_count, 2u);
  EXPECT_EQ(p.events[0].call, 2u);
  // The third chunk starts at frame 2,048, so the note at 2,500 lands at 2,500 - 2,048 = 452. The
  // one at 9,000 is first limited to frame 2,999, which gives 951.
  EXPECT_EQ(p.events[0].event.sampleOffset, 452);
  EXPECT_EQ(p.events[0].event.type, abi::kNoteOnEvent);
  EXPECT_EQ(p.events[0].event.flags, abi::kIsLive);
  EXPECT_EQ(p.events[0].event.noteOn.pitch, 60);
  EXPECT_EQ(p.events[0].event.noteOn.velocity, 1.0f);
  EXPECT_EQ(p.events[0].event.noteOn.noteId, -1);
  EXPECT_EQ(p.events[1].event.sampleOffset, 951);
  EXPECT_EQ(b.data[0][2999], 0.25f) << "the synth plays its level";
  // The continuous position advances with every chunk; without a transport the project
  // position follows it.
  EXPECT_EQ(p.context[2].continousTimeSamples, 2048);
  EXPECT_EQ(p.context[2].projectTimeSamples, 2048);

  // With a transport.
  dsp::Transport t;
  t.is_playing = true;
  t.tempo_bpm = 90;
  t.time_sig_num = 7;
  t.time_sig_den = 8;
  t.position_samples = 96000;
  t.position_beats = 3.0;
  t.bar_start_beats = 2.0;
  synth->set_transport(t);
  synth->process(b.view(), 100);
  const abi::ProcessContext& c = p.context[3];
  // The fourth call is one chunk, as 100 frames fit the limit. The project position now comes from
  // the transport, while the continuous one keeps counting the 3,000 frames already processed.
  EXPECT_EQ(c.state, 0x22E00u | abi::kPlaying);
  EXPECT_EQ(c.tempo, 90.0);
  EXPECT_EQ(c.timeSigNumerator, 7);
  EXPECT_EQ(c.timeSigDenominator, 8);
  EXPECT_EQ(c.projectTimeSamples, 96000);
  EXPECT_EQ(c.projectTimeMusic, 3.0);
  EXPECT_EQ(c.barPositionMusic, 2.0);
  EXPECT_EQ(c.continousTimeSamples, 3000);

  // Notes and all notes off.
  synth->note_on(0, 64, 1);
  synth->note_on(0, 62, 1);
  synth->note_on(5, 63, 1);
  synth->all_notes_off();
  std::vector<std::pair<int, std::uint32_t>> queued;
  // Kind and key are packed into one number: 62 is a note on for key 62, and 1062 is its note off.
  for (const auto& e : synth->events()) queued.emplace_back(e.kind * 1000 + e.key, e.position);
  // The queue is ordered by position, and events at one position keep the order they were added
  // in, so 64 stays before 62. The offs go to position 0, ahead of the note waiting at 5.
  EXPECT_EQ(queued, (std::vector<std::pair<int, std::uint32_t>>{
                        {64, 0}, {62, 0}, {1060, 0}, {1061, 0}, {1062, 0}, {1063, 0}, {1064, 0}, {63, 5}}))
      << "the keys still held from before go off too, in key order";
}

TEST_F(Vst3Instance, QueueLimits) {
  auto in = raw(tv::Synth);
  auto layout = in->configure(48000.0, 64, false);
  ASSERT_TRUE(layout && layout->has_event_input);
  ffi::BusBuffers ins(layout->inputs, 64), outs(layout->outputs, 64);
  std::vector<std::pair<std::uint32_t, double>> changes;
  // Ids 0 to 1022 take 1,023 of the 1,024 queues. The repeated id 7 fills the last entry that is
  // read but needs no new queue, which leaves exactly one for a timed change.
  for (std::uint32_t id = 0; id < 1023; ++id) changes.emplace_back(id, 0.5);
  changes.emplace_back(7, 0.75);    // the same id again: its one point takes the later value
  changes.emplace_back(9999, 0.5);  // the 1,025th entry: not read
  // An existing id at its offset, one at the block's end (the next block's), the
  // 1,024th distinct id, and the 1,025th, which is dropped.
  const std::vector<ffi::TimedChange> timed{{10, 3, 2.0}, {64, 4, 0.5}, {63, 5000, 0.5}, {20, 5001, 0.5}};
  std::vector<ffi::NoteEvent> notes(1100, ffi::NoteEvent{ffi::NoteEvent::On, 60, 0, 1.0f});
  // Overflow is not an error: the block is processed and what does not fit is left out, here 76 of
  // the 1,100 notes.
  ASSERT_TRUE(in->process(64, ins, outs, changes, timed, notes, 0, 0, nullptr));
  const zt3::Probe& p = probe();
  EXPECT_EQ(p.change_count, 1024u) << "the 1,025th parameter is dropped";
  const auto has = [&](std::uint32_t id) {
    return std::any_of(p.changes, p.changes + p.change_count, [&](const zt3::Change& c) { return c.id == id; });
  };
  EXPECT_TRUE(has(5000));
  EXPECT_FALSE(has(5001));
  EXPECT_FALSE(has(9999));
  // Dereferences the search result directly, so it may be called only for an id that is known to
  // be present.
  const auto find = [&](std::uint32_t id) {
    return *std::find_if(p.changes, p.changes + p.change_count, [&](const zt3::Change& c) { return c.id == id; });
  };
  EXPECT_EQ(find(7).value, 0.75);
  EXPECT_EQ(find(3).value, 1.0) << "limited to 0..1";
  EXPECT_EQ(find(3).offset, 10) << "a timed change at its offset";
  EXPECT_EQ(find(5000).offset, 63);
  EXPECT_EQ(std::count_if(p.changes, p.changes + p.change_count, [](const zt3::Change& c) { return c.offset == 64; }), 0)
      << "a change at the block's end belongs to the next block";
  EXPECT_EQ(p.event_count, 1024u) << "1,100 notes give 1,024 events";
}

TEST_F(Vst3Instance, ChannelAdaptation) {
  // A stereo plug-in whose output channel c is its input channel c plus c.
  auto one = make(tv::MonoRefuser);
  ASSERT_TRUE(one);
  one->prepare(48000.0f, 64, 1);
  tv::Buffers mono(1, 64, 0.25f);
  one->process(mono.view(), 64);
  // The input 0.25 reaches both plug-in channels, which give 0.25 and 1.25; their average is 0.75.
  EXPECT_EQ(mono.data[0][10], 0.75f) << "one input feeds both, the output is the average";

  auto four = make(tv::MonoRefuser);
  four->prepare(48000.0f, 64, 4);
  tv::Buffers quad(4, 64);
  // The four channels hold 0.125, 0.25, 0.375 and 0.5. The plug-in has two inputs, so the last two
  // values are not heard: its outputs are 0.125 and 0.25 + 1 = 1.25.
  for (std::size_t c = 0; c < 4; ++c) std::fill(quad.data[c].begin(), quad.data[c].end(), 0.125f * static_cast<float>(c + 1));
  four->process(quad.view(), 64);
  EXPECT_EQ(quad.data[0][5], 0.125f);
  EXPECT_EQ(quad.data[1][5], 1.25f);
  EXPECT_EQ(quad.data[2][5], 1.25f) << "host channels 2 and 3 receive plug-in output 1";
  EXPECT_EQ(quad.data[3][5], 1.25f);

  // A prepare sanitises its arguments.
  four->prepare(std::nanf(""), 100000, 0);
  EXPECT_EQ(probe().setup_rate, 48000.0);
  EXPECT_EQ(probe().setup_block, 65536);
  EXPECT_EQ(four->block(), 65536u);
}

TEST_F(Vst3Instance, ParametersAndMidiControllers) {
  auto gain = make(tv::Gain);
  ASSERT_TRUE(gain);
  EXPECT_EQ(gain->param("1"), 1.0f);
  EXPECT_EQ(gain->mappings()[0].kind, plugin::Mapping::Kind::Controller);
  EXPECT_EQ(gain->mappings()[1].kind, plugin::Mapping::Kind::Steps);
  // Values are given in plain units: a stepped parameter rounds 2.6 to 3, and the continuous one
  // limits 9 to its maximum of 4.
  EXPECT_TRUE(gain->set_param("2", 2.6f));
  EXPECT_EQ(gain->param("2"), 3.0f);
  EXPECT_TRUE(gain->set_param("1", std::nanf("")));
  EXPECT_EQ(gain->param("1"), 1.0f) << "NaN sends the default";
  EXPECT_TRUE(gain->set_param("1", 9.0f));
  EXPECT_EQ(gain->param("1"), 4.0f);
  EXPECT_FALSE(gain->set_param("3", 1.0f)) << "the bypass is not listed";
  EXPECT_FALSE(gain->set_param("x", 1.0f));
  // One entry for each of the 128 controller numbers, then two more; the last, 129, is pitch bend.
  // Entries 7 and 129 both lead to parameter 1.
  ASSERT_EQ(gain->midi_map().size(), 130u);
  EXPECT_EQ(gain->midi_map()[7], 1u);
  EXPECT_EQ(gain->midi_map()[129], 1u);
  // The channel in the low four bits does not matter here: 0xB3 is mapped like 0xB0, and 127 / 127
  // gives 1.0. Pitch bend joins two 7-bit halves, 64 * 128 + 0 = 8192, out of 16383.
  gain->midi(10, {0xB3, 7, 127});
  gain->midi(12, {0xE0, 0, 64});
  gain->midi(11, {0xB0, 8, 1});   // no mapping
  gain->midi(11, {0xC0, 7, 0});   // program change
  gain->midi(11, {0x90, 60, 100});  // notes come through note_on
  ASSERT_EQ(gain->timed().size(), 2u);
  EXPECT_EQ(gain->timed()[0].value, 1.0);
  EXPECT_EQ(gain->timed()[1].value, 8192.0 / 16383.0);
  tv::Buffers b(2, 64, 0.5f);
  gain->process(b.view(), 64);
  const zt3::Probe& p = probe();
  std::vector<std::tuple<std::uint32_t, std::int32_t, double>> got;
  for (std::uint32_t i = 0; i < p.change_count; ++i) got.emplace_back(p.changes[i].id, p.changes[i].offset, p.changes[i].value);
  // The queued value of id 1 at offset 0 was replaced by the later timed point at 12.
  EXPECT_EQ(got, (std::vector<std::tuple<std::uint32_t, std::int32_t, double>>{{1, 12, 8192.0 / 16383.0}, {2, 0, 1.0}}));
  EXPECT_TRUE(gain->timed().empty());
  // The last sample comes after offset 12, so it carries the final gain: 4 times 8192 / 16383,
  // about 2, on an input of 0.5.
  EXPECT_FLOAT_EQ(b.data[0][63], 0.5f * 4.0f * 8192.0f / 16383.0f);
}

TEST_F(Vst3Instance, ALatencyChangeFromAnotherThreadIsReadAtTheNextBlock) {
  auto gain = make(tv::Gain);
  ASSERT_TRUE(gain);
  EXPECT_EQ(gain->latency(), 0u);
  probe().latency = 480;
  // The handler only leaves a note of the change. The value stays 0 until the next process call
  // reads it, so the notifying thread never touches the instance's latency itself.
  std::thread([h = probe().handler] { h->restartComponent(abi::kLatencyChanged | abi::kParamValuesChanged); }).join();
  EXPECT_EQ(gain->latency(), 0u);
  tv::Buffers b(2, 64);
  gain->process(b.view(), 64);
  EXPECT_EQ(gain->latency(), 480u);
  probe().latency = 10;
  gain->process(b.view(), 64);
  EXPECT_EQ(gain->latency(), 480u) << "read only after a change";
}

TEST_F(Vst3Instance, TheAudioPathNeitherAllocatesNorLocks) {
  auto synth = make(tv::Synth);
  auto gain = make(tv::Gain);
  ASSERT_TRUE(synth && gain);
  tv::Buffers b(2, 3000);
  synth->process(b.view(), 3000);  // the first call starts processing
  gain->process(b.view(), 3000);
  // The thread is marked before the watch begins, since the predicate passed next picks the
  // threads to count by that mark. The warm-up blocks above stay outside the count.
  log::set_audio_thread(true);
  testing::watch_threads(&log::is_audio_thread);
  for (int i = 0; i < 4; ++i) {
    synth->set_param("10", 0.5f);
    synth->note_on(100, 60, 100);
    synth->midi(5, {0xA0, 60, 50});
    synth->note_off(2000, 60);
    synth->process(b.view(), 3000);
    gain->set_param("1", 2.0f);
    gain->midi(10, {0xB0, 7, 64});
    gain->process(b.view(), 3000);
  }
  // The counts are taken while the watch is still on, and checked after it is off, so the work of
  // the check itself is not counted.
  const auto counts = testing::watch_counts();
  testing::watch_threads(nullptr);
  log::set_audio_thread(false);
  EXPECT_TRUE(counts.clean()) << counts.allocs << " allocations, " << counts.frees << " releases, " << counts.locks
                              << " blocking locks";
}

}  // namespace
}  // namespace zadoziv::vst3_host
