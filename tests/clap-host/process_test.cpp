// Processing against the recording test plug-ins: sub-block splitting with event times,
// queue order and replaced values, transport fields, channel adaptation, lying ports,
// failures that pass audio through, note dialects, output events, and no allocation on
// the processing path.
#include "fixture.hpp"
#include "base/log.hpp"
#include "support/alloc_counter.hpp"

#include <cmath>
#include <limits>
#include <thread>

namespace zadoziv::clap_host::testing {
namespace {

using Kind = ffi::PendingEvent::Kind;

// Copies just the first event_count records, so a test can check the size before it indexes, and
// later process calls cannot change what it compares.
std::vector<zt::Event> events_of(const zt::Probe& p) { return {p.events, p.events + p.event_count}; }

// Adds nothing to PluginTest; it only gives these tests a suite name of their own.
class Processing : public PluginTest {};

TEST_F(Processing, AHostBlockIsSplitIntoSubBlocksWithEventsWhereTheyBelong) {
  auto synth = make("zt.synth");
  ASSERT_TRUE(synth);
  EXPECT_EQ(synth->note_dialect(), NoteDialect::Clap);
  EXPECT_EQ(probe().rate, 48000.0);
  EXPECT_EQ(probe().min_frames, 1u);
  EXPECT_EQ(probe().max_frames, 1024u);

  // Queued ahead of the note at frame 0, so the plug-in has the new value before that note starts.
  EXPECT_TRUE(synth->set_param("10", 0.25f));
  // Event times count from the start of the host block and must be made relative to a sub-block:
  // 1500 becomes 1500 - 1024 = 476 in call 1, 2048 becomes 0 in call 2, and 2999 becomes 951
  // there.
  synth->note_on(0, 60, 100);
  synth->note_on(1500, 62, 90);
  synth->midi(2048, {0xB0, 7, 100});
  synth->note_off(2999, 60);
  synth->note_on(5000, 64, 10);  // past the block: its last frame
  // The fill of 9.0 is far from any level the synth produces here, so input left in place or mixed
  // into the output would fail the level checks.
  Buffers b(2, 3000, 9.0f);
  synth->process(b.view(), 3000);

  const zt::Probe& p = probe();
  ASSERT_EQ(p.process_count, 3u);
  EXPECT_EQ(std::vector<std::uint32_t>(p.frames, p.frames + 3), (std::vector<std::uint32_t>{1024, 1024, 952}));
  // The steady time is the running frame count at the start of each sub-block, not a count that
  // restarts with it.
  EXPECT_EQ(std::vector<std::int64_t>(p.steady, p.steady + 3), (std::vector<std::int64_t>{0, 1024, 2048}));
  const auto ev = events_of(p);
  ASSERT_EQ(ev.size(), 6u);
  struct Want {
    std::uint32_t call, time;
    std::uint16_t type;
    std::int16_t key;
  };
  // The last two rows share a time because frame 5000 is pulled back to 2999, the block's last
  // frame. The note-off was queued first, so it has to stay ahead of the note-on.
  const Want want[] = {{0, 0, abi::CLAP_EVENT_PARAM_VALUE, -1}, {0, 0, abi::CLAP_EVENT_NOTE_ON, 60},
                       {1, 476, abi::CLAP_EVENT_NOTE_ON, 62},    {2, 0, abi::CLAP_EVENT_MIDI, 0},
                       {2, 951, abi::CLAP_EVENT_NOTE_OFF, 60},   {2, 951, abi::CLAP_EVENT_NOTE_ON, 64}};
  for (std::size_t i = 0; i < ev.size(); ++i) {
    EXPECT_EQ(ev[i].call, want[i].call) << i;
    EXPECT_EQ(ev[i].time, want[i].time) << i;
    EXPECT_EQ(ev[i].type, want[i].type) << i;
    EXPECT_EQ(ev[i].space, 0) << i;
    EXPECT_EQ(ev[i].flags, 0u) << i;
    // A MIDI record carries its note data in the raw bytes, so the key in its row is only a
    // filler.
    if (want[i].type != abi::CLAP_EVENT_MIDI) {
      EXPECT_EQ(ev[i].key, want[i].key) << i;
    }
  }
  // The event records as the interface lays them out.
  EXPECT_EQ(ev[0].size, 56u);
  EXPECT_EQ(ev[0].param_id, 10u);
  EXPECT_EQ(ev[0].value, 0.25);
  // No cookie is handed over, and the -1 in note id, port and channel is CLAP's wildcard: the
  // value applies to the whole plug-in, not to one voice.
  EXPECT_EQ(ev[0].cookie, nullptr);
  EXPECT_EQ(ev[0].note_id, -1);
  EXPECT_EQ(ev[0].port, -1);
  EXPECT_EQ(ev[0].channel, -1);
  EXPECT_EQ(ev[1].size, 40u);
  EXPECT_EQ(ev[1].note_id, -1);
  EXPECT_EQ(ev[1].port, 0);
  EXPECT_EQ(ev[1].channel, 0);
  // Velocity goes from 0..127 to 0..1 in double precision; the same expression is needed here for
  // an exact comparison.
  EXPECT_EQ(ev[1].velocity, 100 / 127.0);
  EXPECT_EQ(ev[3].size, 24u);
  EXPECT_EQ(ev[3].port, 0);
  EXPECT_EQ(std::vector<int>(ev[3].midi, ev[3].midi + 3), (std::vector<int>{0xB0, 7, 100}));
  EXPECT_EQ(ev[4].velocity, 0.0);
  // Processing used up the queue, including the event that lay past the end of the block.
  EXPECT_TRUE(synth->pending().empty());

  // The synth's output replaced the host's channels: level x velocity while a key is held.
  const float level = static_cast<float>(0.25 * (100 / 127.0));
  EXPECT_EQ(b.data[0][0], level);
  EXPECT_EQ(b.data[1][1499], level);
  // Frame 1499 still has the first note's level and frame 1500 the second's, so the change falls
  // on the exact frame although it lies inside the second sub-block.
  EXPECT_EQ(b.data[1][1500], static_cast<float>(0.25 * (90 / 127.0)));

  Buffers next(2, 10);
  synth->process(next.view(), 10);
  // Index 3 is the first call of the new block. Its steady time carries on from the 3000 frames
  // already rendered.
  EXPECT_EQ(probe().steady[3], 3000);
  EXPECT_EQ(probe().thread[zt::kProcess], probe().thread[zt::kInit]) << "this test renders on its own thread";
}

TEST_F(Processing, QueueOrderAndReplacedParameterValues) {
  auto synth = make("zt.synth");
  ASSERT_TRUE(synth);
  // Queued with the later time first, to show that the queue is ordered by time and not by call.
  synth->note_on(10, 61, 1);
  EXPECT_TRUE(synth->set_param("10", 0.5f));
  synth->note_on(0, 60, 127);
  EXPECT_TRUE(synth->set_param("10", 0.75f));  // replaces the queued value in place
  // NaN cannot be clamped into a range, so it takes a path of its own.
  EXPECT_TRUE(synth->set_param("10", std::numeric_limits<float>::quiet_NaN()));
  EXPECT_EQ(synth->param("10"), 0.5f) << "NaN stores the default";
  EXPECT_TRUE(synth->set_param("10", 7.0f));
  EXPECT_EQ(synth->param("10"), 1.0f) << "clamped into the range";
  EXPECT_FALSE(synth->set_param("11", 0.5f));
  EXPECT_EQ(synth->param("11"), std::nullopt);

  // A reference, so the checks further down see the queue as it is after each later call.
  const auto& q = synth->pending();
  // Four accepted set_param calls and two notes leave three entries, since one parameter holds a
  // single slot that takes the latest value.
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0].kind, Kind::ParamValue);
  EXPECT_EQ(q[0].value, 1.0);
  EXPECT_EQ(q[1].kind, Kind::NoteOn);
  EXPECT_EQ(q[1].time, 0u);
  EXPECT_EQ(q[2].kind, Kind::NoteOn);
  EXPECT_EQ(q[2].time, 10u);

  // A full queue drops new events; a dropped note still counts as held.
  for (int i = 0; i < 1100; ++i) synth->note_on(20, 70, 1);
  EXPECT_EQ(q.size(), ClapPlugin::kQueueCapacity);
  EXPECT_TRUE(synth->set_param("10", 0.1f)) << "the answer is true even when nothing could be queued";
  // The float is widened to double, so the expected value must be the widened 0.1f; the double
  // literal 0.1 differs from it.
  EXPECT_EQ(q[0].value, static_cast<double>(0.1f)) << "but a queued value is still replaced";

  // reset keeps parameter values and drops notes; nothing is held afterwards.
  synth->reset();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].kind, Kind::ParamValue);
  // Key 70 was counted as held until the reset. With the held keys cleared, there is no note-off
  // left to queue.
  synth->all_notes_off();
  EXPECT_EQ(q.size(), 1u);
}

TEST_F(Processing, NoteDialectsAndNotesOff) {
  auto midi = make("zt.midisynth");
  auto clap = make("zt.synth");
  auto none = make("zt.nonotes");
  ASSERT_TRUE(midi && clap && none);
  EXPECT_EQ(midi->note_dialect(), NoteDialect::Midi);
  midi->note_on(3, 60, 200);  // velocity above 127
  midi->note_off(4, 60);
  midi->note_on(5, 128, 1);   // no such key
  // Key 128 is outside 0..127 and adds nothing, which leaves one note-on and one note-off.
  ASSERT_EQ(midi->pending().size(), 2u);
  EXPECT_EQ(midi->pending()[0].kind, Kind::Midi);
  // In the MIDI dialect a note is queued as raw bytes: status 0x90 or 0x80 on channel 0, the key,
  // then the velocity, here 200 limited to 127.
  EXPECT_EQ(midi->pending()[0].bytes, (std::array<std::uint8_t, 3>{0x90, 60, 127}));
  EXPECT_EQ(midi->pending()[1].bytes, (std::array<std::uint8_t, 3>{0x80, 60, 0}));

  clap->note_on(0, 1, 10);
  clap->note_on(0, 127, 10);
  clap->note_on(0, 5, 10);
  clap->note_off(0, 5);
  // Keys 1 and 127 are still held at this point. The reset must forget them, or all_notes_off
  // below would queue note-offs for them too.
  clap->reset();
  clap->note_on(7, 2, 10);
  clap->note_on(7, 3, 10);
  clap->all_notes_off();
  // Two note-offs, in ascending key order, stand ahead of the two note-ons still queued for frame
  // 7. In the CLAP dialect bytes[0] holds the key.
  ASSERT_EQ(clap->pending().size(), 4u);
  EXPECT_EQ(clap->pending()[0].kind, Kind::NoteOff);
  EXPECT_EQ(clap->pending()[0].bytes[0], 2);
  EXPECT_EQ(clap->pending()[1].bytes[0], 3);
  EXPECT_EQ(clap->pending()[2].kind, Kind::NoteOn);

  // With no note dialect there is nothing to translate a note or raw MIDI into, so both are
  // dropped before they reach the queue.
  none->note_on(0, 60, 100);
  none->midi(0, {0x90, 60, 100});
  none->all_notes_off();
  EXPECT_TRUE(none->pending().empty());
  EXPECT_EQ(none->note_dialect(), NoteDialect::None);
  EXPECT_FALSE(none->set_sample(nullptr));
  EXPECT_EQ(none->tail_samples(), 0u);
  EXPECT_EQ(none->gain_reduction_db(), 0.0f);
}

TEST_F(Processing, TransportFields) {
  dsp::Transport t;
  t.tempo_bpm = 132.5;
  t.position_beats = 3.25;
  t.position_seconds = 1.5;
  t.bar_start_beats = 3.0;
  t.bar_index = 7;
  t.time_sig_num = 6;
  t.time_sig_den = 8;
  t.is_playing = true;
  t.is_recording = true;
  const abi::clap_event_transport e = ffi::make_transport(t);
  EXPECT_EQ(e.header.size, 104u);
  EXPECT_EQ(e.header.time, 0u);
  EXPECT_EQ(e.header.space_id, 0);
  EXPECT_EQ(e.header.type, abi::CLAP_EVENT_TRANSPORT);
  EXPECT_EQ(e.header.flags, 0u);
  // 15 is the four bits saying that tempo, beats, seconds and time signature are present; 16 means
  // playing and 32 recording.
  EXPECT_EQ(e.flags, 15u + 16u + 32u);
  EXPECT_EQ(e.song_pos_beats, 6979321856);   // 3.25 x 2^31
  EXPECT_EQ(e.song_pos_seconds, 3221225472);  // 1.5 x 2^31
  // Bar start is a beat position in the same fixed-point form: 3.0 x 2^31.
  EXPECT_EQ(e.bar_start, 6442450944);
  EXPECT_EQ(e.tempo, 132.5);
  EXPECT_EQ(e.tempo_inc, 0.0);
  // Joined with OR, the four loop fields give zero only if each of them is zero.
  EXPECT_EQ(e.loop_start_beats | e.loop_end_beats | e.loop_start_seconds | e.loop_end_seconds, 0);
  EXPECT_EQ(e.bar_number, 7);
  EXPECT_EQ(e.tsig_num, 6);
  EXPECT_EQ(e.tsig_denom, 8);

  struct Case {
    double beats;
    std::int64_t want;
  };
  // The first three inputs are fractions of one fixed-point unit: halves round away from zero and
  // 0.49 rounds to 0. NaN and infinity become 0, while finite values beyond 64 bits stop at the
  // nearest limit.
  const Case rounding[] = {
      {0.5 / 2147483648.0, 1}, {-0.5 / 2147483648.0, -1}, {0.49 / 2147483648.0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), 0},
      {1e300, std::numeric_limits<std::int64_t>::max()}, {-1e300, std::numeric_limits<std::int64_t>::min()}};
  for (const Case& c : rounding) {
    t.position_beats = c.beats;
    EXPECT_EQ(ffi::make_transport(t).song_pos_beats, c.want) << c.beats;
  }
  t.is_playing = t.is_recording = false;
  // 2^31 is one more than a signed 32-bit bar number can hold, so 0 is sent. Likewise 65536 does
  // not fit 16 bits and becomes 4, while 65535 just fits and is kept.
  t.bar_index = std::int64_t{1} << 31;
  t.time_sig_num = 65536;
  t.time_sig_den = 65535;
  const abi::clap_event_transport f = ffi::make_transport(t);
  EXPECT_EQ(f.flags, 15u);
  EXPECT_EQ(f.bar_number, 0);
  EXPECT_EQ(f.tsig_num, 4);
  EXPECT_EQ(f.tsig_denom, 65535);
  t.is_playing = true;
  EXPECT_EQ(ffi::make_transport(t).flags, 31u);

  // Every sub-block of a host block sees the transport of the last set_transport.
  auto gain = make("zt.gain");
  ASSERT_TRUE(gain);
  Buffers b(2, 3000);
  gain->process(b.view(), 100);
  // Until set_transport has been called, the plug-in is given no transport at all.
  EXPECT_FALSE(probe().has_transport[0]);
  t.position_beats = 1.0;
  gain->set_transport(t);
  gain->process(b.view(), 3000);
  for (int call = 1; call <= 3; ++call) {
    ASSERT_TRUE(probe().has_transport[call]);
    EXPECT_EQ(probe().transport[call].song_pos_beats, 2147483648) << call;
  }
}

TEST_F(Processing, ChannelAdaptation) {
  // A mono host channel on a stereo plug-in: both inputs get it, the output is the average.
  auto gain = make("zt.gain");
  ASSERT_TRUE(gain);
  // Prepares again with a rate, block size and channel count that differ from those make used.
  gain->prepare(44100.0f, 256, 1);
  EXPECT_EQ(probe().rate, 44100.0);
  EXPECT_EQ(probe().max_frames, 256u);
  gain->set_param("1", 2.0f);
  Buffers mono(1, 300, 0.25f);
  gain->process(mono.view(), 300);
  EXPECT_EQ(probe().in_first[0], 0.25f);
  EXPECT_EQ(probe().in_first[1], 0.25f);
  // 0.25 x 2 is 0.5 on both plug-in outputs, and their average is again 0.5; a sum would give 1.0.
  EXPECT_EQ(mono.data[0][0], 0.5f);
  EXPECT_EQ(mono.data[0][299], 0.5f);
  EXPECT_EQ(std::vector<std::uint32_t>(probe().frames, probe().frames + 2), (std::vector<std::uint32_t>{256, 44}));

  // Four input channels from a stereo host: channel 1 repeats; the mono output goes to both.
  auto quad = make("zt.ports-quad");
  ASSERT_TRUE(quad);
  Buffers st(2, 64);
  for (int i = 0; i < 64; ++i) {
    st.data[0][i] = 1.0f;
    st.data[1][i] = static_cast<float>(i);
  }
  quad->process(st.view(), 64);
  EXPECT_EQ(probe().in_channels[0], 4u);
  // Only channel 0 starts with 1. The ramp on channel 1 starts with 0, and so do inputs 2 and 3,
  // which repeat it.
  EXPECT_EQ(std::vector<float>(probe().in_first, probe().in_first + 4), (std::vector<float>{1, 0, 0, 0}));
  EXPECT_EQ(st.data[0], st.data[1]);
  EXPECT_EQ(st.data[0][5], 5.0f);

  // More host channels than the plug-in has: the extra host channels repeat its last one.
  auto gain3 = make("zt.gain");
  gain3->prepare(48000.0f, 64, 3);
  Buffers three(3, 16, 0.5f);
  // A different value on the third channel shows that it is overwritten: it comes back as 0.5, not
  // as its own 0.125.
  three.data[2].assign(16, 0.125f);
  gain3->process(three.view(), 16);
  EXPECT_EQ(three.data[2][0], 0.5f);

  // A plug-in without audio outputs leaves the host's audio as it is.
  auto state = make("zt.state");
  ASSERT_TRUE(state);
  Buffers kept(2, 32, 0.75f);
  state->process(kept.view(), 32);
  EXPECT_EQ(probe().out_ports, 0u);
  EXPECT_EQ(kept.data[0][31], 0.75f);

  // Buffers shorter than the frame count limit the block.
  auto g2 = make("zt.gain");
  Buffers uneven(2, 100, 1.0f);
  uneven.data[1].resize(40);
  // The span keeps its old length when the vector shrinks, so it has to be set again before view()
  // is taken.
  uneven.spans[1] = uneven.data[1];
  g2->process(uneven.view(), 100);
  EXPECT_EQ(probe().frames[0], 40u);
}

TEST_F(Processing, LyingPortsAndFailuresPassAudioThrough) {
  struct Case {
    const char* id;
    const char* warning;  // logged by prepare
    const char* debug;    // logged by process
  };
  const Case cases[] = {
      {"zt.ports-100", "too many audio ports or channels", nullptr},
      {"zt.channels-1000", "too many audio ports or channels", nullptr},
      {"zt.activate-false", "activate failed", nullptr},
      {"zt.start-fail", nullptr, "start_processing failed"},
      {"zt.no-process", nullptr, "plugin has no process"},
      {"zt.process-error", nullptr, "plugin reported a processing error"},
  };
  for (const Case& c : cases) {
    // Must come before make, because preparing the plug-in already logs the warnings looked for
    // below.
    tc::clear_log();
    auto p = make(c.id);
    ASSERT_TRUE(p);
    Buffers b(2, 600, 0.375f);
    p->process(b.view(), 600);
    for (const auto& ch : b.data)
      for (float x : ch) ASSERT_EQ(x, 0.375f) << c.id;
    const std::string id = std::string("clap:") + c.id;
    if (c.warning) {
      // Comparing the whole list also checks that the message is logged once and that no other
      // line names this plug-in.
      EXPECT_EQ(tc::log_lines_with(id), std::vector<std::string>{"WARN zadoziv_clap_host::plugin: " + id +
                                                                  ": CLAP processing: " + c.warning});
    }
    if (c.debug) {
      EXPECT_EQ(tc::log_lines_with(id), std::vector<std::string>{"DEBUG zadoziv_clap_host::plugin: " + id +
                                                                  ": CLAP processing: " + c.debug});
    }
  }

  // A failing port description and an empty main port: the first port with channels is
  // used, and the writes the plug-in makes to channels it was not given land in spare
  // memory.
  for (const char* id : {"zt.ports-failget", "zt.ports-nochan"}) {
    auto p = make(id);
    ASSERT_TRUE(p);
    Buffers b(2, 128);
    p->process(b.view(), 128);
    EXPECT_EQ(probe().out_ports, 2u) << id;
    EXPECT_EQ(probe().out_channels[0], 0u) << id;
    // Port 0 has no channels, so the 0.5 on both host channels can only come from the second port.
    EXPECT_EQ(b.data[0][127], 0.5f) << id;
    EXPECT_EQ(b.data[1][0], 0.5f) << id;
  }

  // Non-finite output reaches the host as it is; the mix engine decides what to do.
  auto nan = make("zt.nan");
  Buffers b(2, 8);
  nan->process(b.view(), 8);
  EXPECT_TRUE(std::isnan(b.data[1][7]));
}

TEST_F(Processing, TheProcessLayerRefusesWhatItCannotRun) {
  auto gain = make("zt.gain");
  ASSERT_TRUE(gain);
  ffi::Instance& inst = gain->instance();
  const std::uint32_t two[] = {2};
  ffi::PortBuffers in(two, 1024), out(two, 1024);
  // An empty block is refused with the same message as one that is too large; the accepted range
  // starts at 1.
  EXPECT_EQ(inst.process(0, 0, in, out, {}, 0, nullptr).error(), "block larger than the activated size");
  EXPECT_EQ(inst.process(1025, 0, in, out, {}, 0, nullptr).error(), "block larger than the activated size");
  // The plug-in is activated for 1024 frames, but these buffers hold 16, so the smaller capacity
  // sets the limit: 17 is refused and 16 runs.
  ffi::PortBuffers small(two, 16);
  EXPECT_EQ(inst.process(17, 0, small, out, {}, 0, nullptr).error(), "block larger than the activated size");
  EXPECT_EQ(inst.process(16, 0, small, out, {}, 0, nullptr), abi::CLAP_PROCESS_CONTINUE);
  inst.stop();
  // 16 frames ran a moment ago, so this error comes from the stopped state and not from the size.
  EXPECT_EQ(inst.process(16, 0, in, out, {}, 0, nullptr).error(), "not active");
}

TEST_F(Processing, OnlyFiniteParameterValuesComeBack) {
  auto p = make("zt.outevents");
  ASSERT_TRUE(p);
  Buffers b(2, 64);
  p->process(b.view(), 64);
  EXPECT_TRUE(probe().push_results_all_true) << "every push is answered true, also when the event is dropped";
  const auto edits = p->instance().host_state().drain_edits();
  // Pairs of parameter id and value. One pair is left, so the dropped events left no trace in the
  // list.
  EXPECT_EQ(edits, (std::vector<std::pair<std::uint32_t, double>>{{1, 2.5}}));
}

TEST_F(Processing, PrepareReadsLatencyAndServesRequests) {
  auto p = make("zt.latency");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->latency(), 123u);
  ffi::HostState& hs = p->instance().host_state();
  EXPECT_EQ(hs.latency_changed.load(), 0) << "set while activating, cleared after";
  ffi::host_request_restart(probe().host);
  ffi::host_request_callback(probe().host);
  // The request is only noted in a flag; nothing restarts until the next prepare, which serves it
  // and clears the flag.
  EXPECT_EQ(hs.restart.load(), 1);
  // A baseline, so that deactivations from before this point do not matter.
  const int deactivations = probe().calls[zt::kDeactivate];
  p->prepare(48000.0f, 0, 0);  // a zero block and zero channels count as one
  EXPECT_EQ(probe().max_frames, 1u);
  EXPECT_EQ(hs.restart.load(), 0);
  EXPECT_EQ(probe().calls[zt::kOnMainThread], 1);
  EXPECT_EQ(probe().calls[zt::kDeactivate], deactivations + 1);
  // A NaN rate must not reach the plug-in, which sees 48000 instead, and the block size is capped
  // at 65536.
  p->prepare(std::numeric_limits<float>::quiet_NaN(), 100000, 2);
  EXPECT_EQ(probe().rate, 48000.0);
  EXPECT_EQ(probe().max_frames, 65536u);
}

TEST_F(Processing, TheProcessingPathNeitherAllocatesNorWaits) {
  auto synth = make("zt.synth");
  auto editor = make("zt.gui");  // reports parameter values into the edit list
  ASSERT_TRUE(synth && editor);
  // The editor reports eight values in each process call; the total at the end relies on this.
  probe().push_params = 8;
  Buffers b(2, 3000, 0.5f);
  dsp::Transport t;
  t.is_playing = true;
  namespace zt_support = zadoziv::testing;
  // The watch uses this mark to tell which threads to count, so it is set first. The plug-ins and
  // buffers exist by now, which keeps their allocations out of the counts.
  log::set_audio_thread(true);
  zt_support::watch_threads(&log::is_audio_thread);
  for (int block = 0; block < 8; ++block) {
    synth->set_transport(t);
    synth->set_param("10", 0.1f * static_cast<float>(block));
    synth->note_on(static_cast<std::uint32_t>(block * 100), 60, 100);
    synth->midi(5, {0xB0, 1, 2});
    // 3000 frames take the synth through three sub-blocks, so splitting and event hand-over are
    // covered by the watch as well.
    synth->process(b.view(), 3000);
    synth->note_off(3, 60);
    synth->all_notes_off();
    editor->set_param("1", 0.5f);
    editor->process(b.view(), 512);
  }
  // The counts are copied and the watch is ended before the expectations, since building a failure
  // message may itself allocate.
  const zt_support::WatchCounts c = zt_support::watch_counts();
  zt_support::watch_threads(nullptr);
  log::set_audio_thread(false);
  EXPECT_TRUE(c.clean()) << c.allocs << " allocations, " << c.frees << " releases, " << c.locks << " blocking waits";
  // Eight blocks of 512 frames, each a single call with eight values, make 64, so no edit was lost
  // to a failed try-lock.
  EXPECT_EQ(editor->instance().host_state().drain_edits().size(), 64u) << "the edit list was only try-locked";
}

}  // namespace
}  // namespace zadoziv::clap_host::testing
