// Configuring and rendering units through the host: format negotiation, chunked
// rendering with MIDI at the right offsets, the input callback's two paths, channel
// adaptation, latency and tail, the MIDI queue, parameters, failures, the host
// callbacks, and no allocation or blocking while processing.
#include "base/log.hpp"
#include "fixture.hpp"
#include "support/alloc_counter.hpp"

#include <cmath>
#include <limits>
#include <numeric>

namespace zadoziv::au_host::testing {
namespace {

namespace tbx = toolbox;
using Scope = tbx::AudioUnitScope;

// Drives units through AuPlugin and compares what lands in the buffers with what the FakeUnit
// behind the instance recorded. A plug-in from make is already prepared, so its unit carries
// records of that first configuration, and tests that check exact sequences clear them before they
// prepare or process again. References to the unit stay usable only while the plug-in lives.
// Queued MIDI, held notes and the sample time carry over between calls, so the later expectations
// in a test depend on its earlier steps.
class Processing : public UnitTest {};

// The output-scope channel counts a unit was offered, in order.
std::vector<std::uint32_t> offered(const FakeUnit& f) {
  // The unit records input and output formats in one list; without the scope test each attempt
  // could show up twice.
  std::vector<std::uint32_t> out;
  for (const auto& [scope, channels] : f.formats)
    if (scope == tbx::kAudioUnitScope_Output) out.push_back(channels);
  return out;
}

TEST_F(Processing, ChannelNegotiationTriesTheCountThenTwoThenOne) {
  struct Case {
    const char* id;
    std::uint32_t asked;
    std::vector<std::uint32_t> tried;
    std::uint32_t accepted;  // 0: none
  };
  // The count asked for is clamped to 1 to 8, then 2 and 1 follow, leaving out a count already
  // tried. So 12 gives 8, 2, 1, while 1 gives 1, 2. The list ends at the first count accepted,
  // which is why the gain unit shows a single attempt.
  const Case cases[] = {
      {kGain, 0, {1}, 1},          {kGain, 12, {8}, 8},        {kGain, 2, {2}, 2},
      {kMono, 12, {8, 2, 1}, 1},  {kMono, 2, {2, 1}, 1},      {kMono, 1, {1}, 1},
      {kNoFormatFx, 1, {1, 2}, 0}, {kNoFormatFx, 5, {5, 2, 1}, 0},
  };
  for (const Case& c : cases) {
    auto p = make(c.id);
    ASSERT_TRUE(p);
    FakeUnit& f = fake(*p);
    // Making the plug-in has already negotiated for 2 channels; those attempts would stand in
    // front of the ones under test.
    f.formats.clear();
    zadoziv::testing::clear_captured_log();
    p->prepare(44100.0f, 256, c.asked);
    EXPECT_EQ(offered(f), c.tried) << c.id << " " << c.asked;
    EXPECT_EQ(p->instance().initialized(), c.accepted != 0) << c.id;
    if (c.accepted) {
      EXPECT_EQ(p->instance().channels(), c.accepted) << c.id;
      EXPECT_EQ(f.input_channels, c.accepted) << "the input is offered the same count";
    } else {
      // The message names the clamped count, so asking for 5 reads "1/2/5" and asking for 1 reads
      // "1/2/1".
      const std::string want = fmt::format("zadoziv_au_host::plugin: {}: the unit accepts no 1/2/{}-channel float format (-10868)",
                                           c.id, std::clamp<std::uint32_t>(c.asked, 1, 8));
      EXPECT_NE(log().find(want), std::string::npos) << log();
    }
  }
}

TEST_F(Processing, RatesAndFrameCountsAreMadeValid) {
  auto p = make(kGain);
  ASSERT_TRUE(p);
  FakeUnit& f = fake(*p);
  // Zero, negative, NaN and infinite rates all fall back to 48000. The transport must get the same
  // rate as the unit, because the host callbacks turn beats into samples with it.
  for (const float bad : {0.0f, -44100.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    p->prepare(bad, 512, 2);
    EXPECT_EQ(f.rate, 48000.0) << bad;
    EXPECT_EQ(p->instance().transport().sample_rate, 48000.0);
  }
  p->prepare(96000.0f, 0, 2);
  EXPECT_EQ(f.rate, 96000.0);
  // Frame counts are held to 1 to 8192, so 0 still leaves room for one frame and 10000 is cut.
  EXPECT_EQ(f.max_frames, 1u);
  p->prepare(96000.0f, 10000, 2);
  EXPECT_EQ(f.max_frames, 8192u);
  EXPECT_EQ(p->instance().max_frames(), 8192u);
  p->prepare(48000.0f, 512, 200);
  // Two separate limits apply to the 200 channels asked for: the plug-in keeps 64, its unit gets
  // 8.
  EXPECT_EQ(p->channels(), 64u);
  EXPECT_EQ(p->instance().channels(), 8u);
}

TEST_F(Processing, LongBlocksRenderInChunksWithEventsInTheirChunk) {
  auto p = make(kSynth);
  ASSERT_TRUE(p);
  p->prepare(48000.0f, 4096, 2);
  FakeUnit& f = fake(*p);
  // Taken as a baseline, so the test does not depend on the sample time a new instance starts
  // from.
  const double start = p->instance().sample_time();
  // The render index stored with each MIDI event counts from this point, so the first chunk below
  // is render 0.
  f.render_frames.clear();
  f.render_times.clear();
  f.midi.clear();
  // The events are queued out of order on purpose: the unit must get them sorted by offset, each
  // one relative to its own chunk. 5000 - 4096 = 904 in the second chunk, and 9999 - 8192 = 1807,
  // the last frame of the third.
  p->note_on(5000, 62, 90);
  p->note_on(0, 60, 100);
  p->note_on(9999, 64, 80);
  Buffers b(2, 10000);
  p->process(b.view(), 10000);
  EXPECT_EQ(f.render_frames, (std::vector<std::uint32_t>{4096, 4096, 1808}));
  EXPECT_EQ(f.render_times, (std::vector<double>{start, start + 4096, start + 8192}));
  EXPECT_EQ(f.midi, (std::vector<MidiSeen>{{0x90, 60, 100, 0, 0}, {0x90, 62, 90, 904, 1}, {0x90, 64, 80, 1807, 2}}));
  EXPECT_TRUE(p->pending().empty());
  // The last sample of the second channel shows that the short final chunk was written at its own
  // place in the buffer and not at the start.
  EXPECT_EQ(b.data[1][9999], 0.25f);

  // Offsets past the block are clamped to its last frame; the sample time runs on,
  // through reset and prepare.
  f.midi.clear();
  // This note-off must not reach the unit, because reset empties the queue. The one queued after
  // the reset survives prepare.
  p->note_off(20000, 60);
  p->reset();
  EXPECT_TRUE(p->pending().empty());
  EXPECT_EQ(f.resets, 1u);
  p->note_off(20000, 60);
  p->prepare(48000.0f, 64, 2);
  p->process(b.view(), 100);
  // Offset 20000 becomes 99 in a block of 100. With 64 frames at most per render, that is frame 99
  // - 64 = 35 of the second chunk, and four renders came before it: three from the long block and
  // one from this one.
  EXPECT_EQ(f.midi, (std::vector<MidiSeen>{{0x80, 60, 0, 35, 4}}));
  EXPECT_EQ(p->instance().sample_time(), start + 10100);
}

TEST_F(Processing, EffectsPullTheirInputByCopyOrByPointer) {
  for (const char* id : {kGain, kPointer}) {
    auto p = make(id);
    ASSERT_TRUE(p);
    // A gain other than 1 tells a real render from input that was merely passed through.
    p->set_param("0", 0.5f);
    Buffers b(2, 300);
    // The channels carry different ramps, 1 to 300 and 1000 to 1299, so swapped or repeated
    // channels would fail the comparison.
    std::iota(b.data[0].begin(), b.data[0].end(), 1.0f);
    std::iota(b.data[1].begin(), b.data[1].end(), 1000.0f);
    // process works in place, so the input has to be copied before it is overwritten.
    const auto in = b.data;
    p->process(b.view(), 300);
    for (std::size_t c = 0; c < 2; ++c)
      for (std::size_t i = 0; i < 300; ++i) ASSERT_EQ(b.data[c][i], in[c][i] * 0.5f) << id << " " << c << " " << i;
    const FakeUnit& f = fake(*p);
    // This form of std::equal reads as many samples from first_input as the input has, so the unit
    // must have recorded at least 300.
    EXPECT_TRUE(std::equal(in[0].begin(), in[0].end(), f.first_input.begin())) << id;
  }
}

TEST(AuInputCallback, PointerAndCopyPaths) {
  // The buffers hold 8 samples but only 4 frames count as valid. The two paths use different
  // limits: lending a pointer depends on the samples held, copying on the valid frames.
  ffi::InputState in;
  in.buffers = {std::vector<float>(8, 1.0f), std::vector<float>(8, 2.0f)};
  in.frames = 4;
  tbx::AudioBufferList list{};
  EXPECT_EQ(ffi::input_callback(nullptr, nullptr, nullptr, 0, 4, &list), tbx::kAudio_ParamError);
  EXPECT_EQ(ffi::input_callback(&in, nullptr, nullptr, 0, 4, nullptr), tbx::kAudio_ParamError);

  // Null data: pointed at the input buffer (the third list buffer repeats the last one);
  // too few samples held leave it null.
  list.mNumberBuffers = 3;
  // Six frames fit in the 8 samples held, so the pointers are handed out, each with a size of 6 *
  // 4 = 24 bytes.
  EXPECT_EQ(ffi::input_callback(&in, nullptr, nullptr, 0, 6, &list), tbx::noErr);
  EXPECT_EQ(list.mBuffers[0].mData, in.buffers[0].data());
  EXPECT_EQ(list.mBuffers[1].mData, in.buffers[1].data());
  EXPECT_EQ(list.mBuffers[2].mData, in.buffers[1].data());
  EXPECT_EQ(list.mBuffers[2].mDataByteSize, 24u);
  EXPECT_EQ(list.mBuffers[0].mNumberChannels, 1u);
  // A new list is needed, as the first one now has data pointers and would take the copy path.
  tbx::AudioBufferList short_list{};
  short_list.mNumberBuffers = 1;
  // Nine frames exceed the 8 samples held. The call still returns noErr, so a unit has to look at
  // the pointer and not just at the status.
  EXPECT_EQ(ffi::input_callback(&in, nullptr, nullptr, 0, 9, &short_list), tbx::noErr);
  EXPECT_EQ(short_list.mBuffers[0].mData, nullptr);

  // Own data: the valid frames copied, zeros beyond, never past the buffer's size.
  std::vector<float> a(10, -1.0f), b(10, -1.0f);
  tbx::AudioBufferList own{};
  own.mNumberBuffers = 2;
  // The sizes are in bytes: 40 gives room for 10 floats, while 20 stops the second buffer at 5
  // although its vector holds 10. Asked for 6 frames, the first gets 4 samples and 2 zeros, the
  // second 4 samples and 1 zero. The -1 values beyond must stay.
  own.mBuffers[0] = {1, 40, a.data()};
  own.mBuffers[1] = {1, 20, b.data()};
  EXPECT_EQ(ffi::input_callback(&in, nullptr, nullptr, 0, 6, &own), tbx::noErr);
  EXPECT_EQ(a, (std::vector<float>{1, 1, 1, 1, 0, 0, -1, -1, -1, -1}));
  EXPECT_EQ(b, (std::vector<float>{2, 2, 2, 2, 0, -1, -1, -1, -1, -1}));
  ffi::InputState none;
  // With no input buffers at all the 3 frames asked for are zeroed. The 1 left at index 3 comes
  // from the call before and shows that nothing past them is written.
  EXPECT_EQ(ffi::input_callback(&none, nullptr, nullptr, 0, 3, &own), tbx::noErr);
  EXPECT_EQ(a, (std::vector<float>{0, 0, 0, 1, 0, 0, -1, -1, -1, -1}));
}

TEST_F(Processing, MonoAndStereoAdaptation) {
  // A mono unit fed two buffers gets the first and writes its output into both.
  auto mono = make(kMono);
  ASSERT_TRUE(mono);
  EXPECT_EQ(mono->instance().channels(), 1u);
  Buffers b(2, 64);
  // Different levels reveal which input was used: averaging the two would give 0.625, not 0.5.
  std::fill(b.data[0].begin(), b.data[0].end(), 0.5f);
  std::fill(b.data[1].begin(), b.data[1].end(), 0.75f);
  mono->process(b.view(), 64);
  EXPECT_EQ(b.data[0], std::vector<float>(64, 0.5f));
  EXPECT_EQ(b.data[1], std::vector<float>(64, 0.5f));
}

TEST_F(Processing, AStereoUnitIntoOneBufferGivesTheAverage) {
  auto wide = make(kWide);
  ASSERT_TRUE(wide);
  Buffers one(1, 100);
  wide->process(one.view(), 100);  // prepared for 2 channels, given 1 buffer
  // The unit writes 0.25 to its first channel and three times that to its second; dropping a
  // channel would give 0.25 or 0.75 instead.
  EXPECT_EQ(one.data[0], std::vector<float>(100, 0.5f)) << "(0.25 + 0.75) / 2";
  // An effect whose unit has two inputs, fed one buffer: both unit inputs repeat it.
  auto gain = make(kGain);
  ASSERT_TRUE(gain);
  // Both unit channels give 0.25 * 2 = 0.5 and so does their average. Had the second input been
  // left silent, the result would be 0.25.
  gain->set_param("0", 2.0f);
  Buffers mono(1, 50, 0.25f);
  gain->process(mono.view(), 50);
  EXPECT_EQ(mono.data[0], std::vector<float>(50, 0.5f));
}

TEST_F(Processing, LatencyAndTailInSamples) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double latency, tail;
    float rate;
    std::uint64_t want_latency, want_tail;
  };
  // Latency is capped at 10 s and tail at 60 s: 20 s at 48000 Hz gives 480000, and 100 s at 44100
  // Hz gives 2646000. NaN and negative times count as 0, and 0.00001 s at 44100 Hz is 0.441 of a
  // sample, which also comes to 0.
  const Case cases[] = {
      {0.5, 100.0, 48000.0f, 24000, 2880000}, {20.0, 1.0, 48000.0f, 480000, 48000},
      {0.0, 100.0, 44100.0f, 0, 2646000},     {nan, nan, 48000.0f, 0, 0},
      {-1.0, -2.0, 48000.0f, 0, 0},           {1e-5, 0.00001, 44100.0f, 0, 0},
      {0.5, 1.0, 0.0f, 24000, 48000},  // the rate made valid first
  };
  auto p = make(kLatent);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->latency(), 24000u) << "as instantiated at 48000 Hz";
  EXPECT_EQ(p->tail_samples(), 2880000u);
  FakeUnit& f = fake(*p);
  for (const Case& c : cases) {
    // The description is changed in the live unit; the new times show only once prepare has read
    // them again.
    f.desc.latency = c.latency;
    f.desc.tail = c.tail;
    p->prepare(c.rate, 512, 2);
    EXPECT_EQ(p->latency_samples(), c.want_latency) << c.latency << " s at " << c.rate;
    EXPECT_EQ(p->tail(), c.want_tail) << c.tail << " s at " << c.rate;
  }
  // The last case left a latency of 0.5 s in place, so the 0 expected here can only come from the
  // failed read.
  f.desc.latency_readable = false;
  p->prepare(48000.0f, 512, 2);
  EXPECT_EQ(p->latency(), 0u);
  // A failed configuration reports neither.
  auto none = make(kNoFormatFx);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->latency(), 0u);
}

TEST_F(Processing, NotesAndMessagesReachTheQueueAsTheUnitTakesThem) {
  auto p = make(kSynth);
  ASSERT_TRUE(p);
  // In MIDI a note-on with velocity 0 means note-off, so the queue holds velocity 1 instead.
  // Velocity 200 is clamped to 127.
  p->note_on(3, 60, 0);
  p->note_on(3, 61, 200);
  p->note_on(2, 200, 100);  // ignored altogether
  // Raw messages have their data bytes masked to 7 bits rather than clamped: 0x85 becomes 0x05.
  // The raw note-on and the 0xF8 message that follow are not queued.
  p->midi(1, {0xC0, 0x85, 0xFF});
  p->midi(1, {0x90, 60, 100});
  p->midi(1, {0xF8, 0, 0});
  p->midi(4, {0xE3, 0x7F, 0x40});
  p->note_off(3, 61);
  // The queue is ordered by offset, and equal offsets keep the order of the calls, so the note-on
  // for 61 stays ahead of its note-off.
  EXPECT_EQ(p->pending(), (std::vector<PendingMidi>{
                              {1, 0xC0, 0x05, 0x7F}, {3, 0x90, 60, 1}, {3, 0x90, 61, 127}, {3, 0x80, 61, 0}, {4, 0xE3, 0x7F, 0x40}}));
  EXPECT_TRUE(p->held()[60]);
  EXPECT_FALSE(p->held()[61]);

  // The queue holds 1024; a note-on beyond is dropped but the note is held.
  while (p->pending().size() < AuPlugin::kQueueCapacity) p->midi(0, {0xB0, 1, 1});
  // Tracking the note although its note-on found no room lets all_notes_off release it later: key
  // 70 appears in the list expected below.
  p->note_on(0, 70, 100);
  EXPECT_EQ(p->pending().size(), AuPlugin::kQueueCapacity);
  EXPECT_TRUE(p->held()[70]);
  Buffers b(2, 16);
  // Processing empties the queue but leaves the held notes alone, so 60 and 70 are still held when
  // 64 joins them.
  p->process(b.view(), 16);
  EXPECT_TRUE(p->pending().empty());

  // All notes off: note-offs in ascending order, then control change 123, after what is
  // already queued at offset 0.
  p->note_on(5, 64, 100);
  p->midi(0, {0xB0, 7, 100});
  p->all_notes_off();
  EXPECT_EQ(p->pending(), (std::vector<PendingMidi>{{0, 0xB0, 7, 100},
                                                    {0, 0x80, 60, 0},
                                                    {0, 0x80, 64, 0},
                                                    {0, 0x80, 70, 0},
                                                    {0, 0xB0, 123, 0},
                                                    {5, 0x90, 64, 100}}));
  EXPECT_EQ(std::count(p->held().begin(), p->held().end(), true), 0);

  // An effect takes no MIDI but still tracks the notes.
  auto fx = make(kGain);
  ASSERT_TRUE(fx);
  fx->note_on(0, 40, 10);
  fx->midi(0, {0xB0, 1, 1});
  fx->all_notes_off();
  EXPECT_TRUE(fx->pending().empty());
  EXPECT_FALSE(fx->held()[40]);
  // A music effect takes both.
  auto mfx = make(kMusicFx);
  ASSERT_TRUE(mfx);
  mfx->note_on(0, 40, 10);
  EXPECT_EQ(mfx->pending().size(), 1u);
}

TEST_F(Processing, ParametersAreMadeValidStoredAndSentToTheUnit) {
  auto p = make(kParams);
  ASSERT_TRUE(p);
  FakeUnit& f = fake(*p);
  // The result is dereferenced unchecked, so this helper is only for ids the unit knows.
  const auto unit_value = [&](std::uint32_t id) { return *p->instance().parameter(id); };
  struct Case {
    const char* id;
    float value;
    float stored;
  };
  // Lists round to the nearest entry, so 2.5 gives 3 and 2.4 gives 2; a toggle at 0.5 becomes 1.
  // Other values are clamped to the range. For id 16 the maximum and the default are both 100, so
  // infinity gives 100 by either rule.
  const Case cases[] = {
      {"7", 2.5f, 3.0f},  {"7", 2.4f, 2.0f},   {"7", 1000.0f, 3.0f}, {"7", -0.5f, 0.0f},
      {"7", std::numeric_limits<float>::quiet_NaN(), 2.0f},  // the default, 1.5 rounded
      {"9", 5.0f, 20.0f}, {"9", 440.0f, 440.0f}, {"5", 0.5f, 1.0f}, {"16", std::numeric_limits<float>::infinity(), 100.0f},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(p->set_param(c.id, c.value)) << c.id << " " << c.value;
    EXPECT_EQ(p->param(c.id), c.stored) << c.id << " " << c.value;
    EXPECT_EQ(unit_value(static_cast<std::uint32_t>(std::stoul(c.id))), c.stored) << c.id << " " << c.value;
  }
  // Refused ids must leave the unit as it was, not merely return false.
  const auto before = f.values;
  EXPECT_FALSE(p->set_param("1", 0.5f)) << "left out";
  EXPECT_FALSE(p->set_param("x", 0.5f));
  EXPECT_FALSE(p->param("999"));
  EXPECT_EQ(f.values, before);

  // Values read from the unit at creation are made valid; prepare sends them back.
  f.values.assign(f.values.size(), std::numeric_limits<float>::quiet_NaN());
  p->prepare(48000.0f, 512, 2);
  EXPECT_EQ(unit_value(7), 2.0f);
  EXPECT_EQ(unit_value(16), 100.0f);
  auto fresh = make(kParams);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->param("16"), 100.0f) << "the unit's 150, clamped";
  EXPECT_EQ(fresh->param("15"), 0.0f) << "the unit's NaN: the default";
  EXPECT_EQ(fresh->param("7"), 2.0f) << "the unit's 1.5, rounded for a list";
}

TEST_F(Processing, FailuresPassEffectsThroughAndSilenceInstruments) {
  struct Case {
    const char* id;
    bool force_failure;  // the render fails (else: no format was accepted)
    float want;
  };
  // kFailing needs no forced failure, since its renders fail by themselves. The buffers start at
  // 0.5, so an effect has to leave them as they are and an instrument has to overwrite them with
  // zeros.
  const Case cases[] = {
      {kFailing, false, 0.5f}, {kSynth, true, 0.0f}, {kNoFormatFx, false, 0.5f}, {kNoFormatSynth, false, 0.0f}};
  for (const Case& c : cases) {
    auto p = make(c.id);
    ASSERT_TRUE(p);
    fake(*p).force_render_failure = c.force_failure;
    // Queued so that the check for an empty queue means something: events must not pile up while a
    // unit cannot render.
    p->note_on(0, 60, 100);
    zadoziv::testing::clear_captured_log();
    Buffers b(2, 3000, 0.5f);
    // The plug-ins are prepared for 1024 frames, so the block takes three chunks and the result
    // has to hold over all of them.
    p->process(b.view(), 3000);
    EXPECT_EQ(b.data[0], std::vector<float>(3000, c.want)) << c.id;
    EXPECT_EQ(b.data[1], std::vector<float>(3000, c.want)) << c.id;
    EXPECT_TRUE(p->pending().empty()) << c.id;
    if (p->instance().initialized()) {
      EXPECT_NE(log().find(fmt::format("DEBUG [main] zadoziv_au_host::plugin: {}: render failed (-1)", c.id)), std::string::npos)
          << log();
    }
  }
}

TEST_F(Processing, TheHostCallbacksReportTheBlocksTransport) {
  auto p = make(kSynth);
  ASSERT_TRUE(p);
  // The unit keeps the callbacks the host gave it; calling them here does what a unit would do to
  // learn the transport.
  const tbx::HostCallbackInfo& h = fake(*p).host;
  ASSERT_TRUE(h.beatAndTempoProc && h.musicalTimeLocationProc && h.transportStateProc && h.transportStateProc2);
  dsp::Transport t;
  t.tempo_bpm = 90.0;
  t.position_samples = 123456;
  t.position_beats = 7.25;
  t.bar_start_beats = 6.0;
  t.time_sig_num = 3;
  t.time_sig_den = 8;
  t.is_playing = true;
  t.is_recording = true;
  p->set_transport(t);

  double beat = 0, tempo = 0;
  EXPECT_EQ(h.beatAndTempoProc(h.hostUserData, &beat, &tempo), tbx::noErr);
  EXPECT_EQ(beat, 7.25);
  EXPECT_EQ(tempo, 90.0);
  EXPECT_EQ(h.beatAndTempoProc(nullptr, &beat, &tempo), tbx::kAudio_ParamError);
  EXPECT_EQ(h.beatAndTempoProc(h.hostUserData, nullptr, nullptr), tbx::noErr) << "only what is asked";

  tbx::UInt32 to_next = 0, denominator = 0;
  tbx::Float32 numerator = 0;
  double downbeat = 0;
  EXPECT_EQ(h.musicalTimeLocationProc(h.hostUserData, &to_next, &numerator, &denominator, &downbeat), tbx::noErr);
  // From beat 7.25 to 8 is 0.75 beat; at 90 bpm that lasts 0.75 * 60 / 90 = 0.5 s, or 24000
  // samples.
  EXPECT_EQ(to_next, 24000u) << "0.75 beat at 90 bpm and 48000 Hz";
  EXPECT_EQ(numerator, 3.0f);
  EXPECT_EQ(denominator, 8u);
  EXPECT_EQ(downbeat, 6.0);

  // The cycle values start at 1 so that the zeros expected below prove they were written.
  tbx::Boolean playing = 0, recording = 0, changed = 0, cycling = 1;
  double sample = 0, cycle_start = 1, cycle_end = 1;
  EXPECT_EQ(h.transportStateProc2(h.hostUserData, &playing, &recording, &changed, &sample, &cycling, &cycle_start, &cycle_end),
            tbx::noErr);
  EXPECT_TRUE(playing && recording && changed);
  EXPECT_EQ(sample, 123456.0);
  EXPECT_FALSE(cycling);
  EXPECT_EQ(cycle_start, 0.0);
  EXPECT_EQ(cycle_end, 0.0);
  // Both transport callbacks share one change flag: reading it through the longer form clears it
  // for this one too.
  EXPECT_EQ(h.transportStateProc(h.hostUserData, &playing, &changed, &sample, &cycling, &cycle_start, &cycle_end), tbx::noErr);
  EXPECT_FALSE(changed) << "the change is reported once";
  p->set_transport(t);
  h.transportStateProc(h.hostUserData, &playing, &changed, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(changed) << "no change while playing on";
  // Stopping counts as a change just as starting does.
  t.is_playing = false;
  p->set_transport(t);
  h.transportStateProc(h.hostUserData, &playing, &changed, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(changed);
  EXPECT_FALSE(playing);
  EXPECT_EQ(h.transportStateProc2(nullptr, &playing, &recording, &changed, &sample, &cycling, &cycle_start, &cycle_end),
            tbx::kAudio_ParamError);

  // On a beat the next one is a whole beat away; a non-finite position gives 0.
  t.position_beats = 8.0;
  p->set_transport(t);
  h.musicalTimeLocationProc(h.hostUserData, &to_next, nullptr, nullptr, nullptr);
  EXPECT_EQ(to_next, 0u);
  t.position_beats = std::numeric_limits<double>::infinity();
  p->set_transport(t);
  h.musicalTimeLocationProc(h.hostUserData, &to_next, nullptr, nullptr, nullptr);
  EXPECT_EQ(to_next, 0u);
}

TEST_F(Processing, DestroyingDisposesTheUnit) {
  // Compared with a baseline, since the count is shared by all units in the process.
  const int live = FakeUnit::live;
  auto p = make(kGain);
  EXPECT_EQ(FakeUnit::live, live + 1);
  p.reset();
  EXPECT_EQ(FakeUnit::live, live);
}

TEST_F(Processing, TheProcessingPathNeitherAllocatesNorWaits) {
  auto synth = make(kSynth);
  auto fx = make(kPointer);
  auto failing = make(kFailing);
  ASSERT_TRUE(synth && fx && failing);
  // With 1000 frames per render, each block of 3000 runs as three chunks.
  synth->prepare(48000.0f, 1000, 2);
  Buffers b(2, 3000, 0.5f);
  dsp::Transport t;
  namespace zs = zadoziv::testing;
  // The watch is given this mark as its filter, and making and preparing the units, which may
  // allocate, is done before it begins.
  log::set_audio_thread(true);
  zs::watch_threads(&log::is_audio_thread);
  for (int block = 0; block < 8; ++block) {
    // Playing flips on each block, so the transport change is exercised every time. The note
    // offset below moves by 300, reaching the second chunk at block 4 and the third at block 7.
    t.is_playing = block % 2 == 0;
    synth->set_transport(t);
    synth->set_param("0", 0.1f * static_cast<float>(block));
    synth->note_on(static_cast<std::uint32_t>(block * 300), 60, 100);
    synth->midi(5, {0xB0, 1, 2});
    synth->process(b.view(), 3000);
    // Queued after the render, these wait for the next block, so the queue is in use across blocks
    // as well.
    synth->note_off(3, 60);
    synth->all_notes_off();
    fx->process(b.view(), 3000);
    failing->process(b.view(), 3000);
  }
  // The counts are read before any check, because a failing check allocates its message.
  const zs::WatchCounts c = zs::watch_counts();
  zs::watch_threads(nullptr);
  log::set_audio_thread(false);
  EXPECT_TRUE(c.clean()) << c.allocs << " allocations, " << c.frees << " releases, " << c.locks << " blocking waits";
}

}  // namespace
}  // namespace zadoziv::au_host::testing
