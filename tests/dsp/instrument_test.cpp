// What the three instruments share: the event queue's order and limit with its warning,
// and no allocation on any audio-thread call.
#include "dsp/plugins/drums.hpp"
#include "dsp/plugins/instrument.hpp"
#include "dsp/plugins/sampler.hpp"
#include "dsp/plugins/synth.hpp"

#include "base/log.hpp"
#include "signal.hpp"
#include "support/alloc_counter.hpp"
#include "support/log_capture.hpp"
#include "support/sample_source.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zadoziv::dsp::plugins::synth {
namespace {

using test::Channels;

TEST(InstrumentQueue, EventsTakeEffectBeforeTheirSample) {
  struct Case {
    std::uint32_t frames;
    std::vector<std::uint64_t> offsets;  // in queue order; data1 is the queue index
    std::vector<std::pair<std::uint8_t, std::uint32_t>> applied;  // (index, frames rendered before)
  };
  const Case cases[] = {
      {10, {3, 0, 3, 12, 9}, {{1, 0}, {0, 3}, {2, 3}, {4, 9}, {3, 9}}},
      {10, {9, 10, 1000000}, {{0, 9}, {1, 9}, {2, 9}}},  // at or past the block: before the last sample
      {1, {5, 0}, {{1, 0}, {0, 0}}},
      {0, {7, 2, 2}, {{1, 0}, {2, 0}, {0, 0}}},  // a block of 0 frames applies everything
      {300, {200, 70}, {{1, 70}, {0, 200}}},
  };
  for (const Case& c : cases) {
    EventQueue q;
    for (std::size_t i = 0; i < c.offsets.size(); ++i)
      q.push({EventKind::NoteOn, static_cast<std::uint8_t>(i), 1, 0.0f, c.offsets[i]});
    std::vector<std::pair<std::uint8_t, std::uint32_t>> applied;
    std::uint32_t rendered = 0;
    q.run(
        c.frames, [&](const Event& e) { applied.emplace_back(e.data1, rendered); },
        [&](std::uint32_t begin, std::uint32_t end) {
          EXPECT_EQ(begin, rendered);
          EXPECT_GT(end, begin);
          EXPECT_LE(end - begin, RENDER_CHUNK);
          rendered = end;
        });
    EXPECT_EQ(rendered, c.frames);
    EXPECT_EQ(applied, c.applied) << c.frames << " frames";
    EXPECT_EQ(q.size(), 0u);
  }
}

// The three instruments, prepared, with what it takes to hear a note.
struct Instrument {
  const char* name;
  std::function<std::unique_ptr<Plugin>()> make;
};

std::shared_ptr<const SampleSource> one_second() {
  buffer::AudioBuffer b;
  b.sample_rate = 48000;
  b.channels.assign(2, std::vector<float>(48000, 0.25f));
  return testing::BufferSource::make(std::move(b));
}

const Instrument INSTRUMENTS[] = {
    {"synth", [] { return std::make_unique<SubtractiveSynth>(); }},
    {"drums", [] { return std::make_unique<drums::DrumSynth>(); }},
    {"sampler",
     [] {
       auto s = std::make_unique<sampler::Sampler>();
       s->set_sample(one_second());
       return s;
     }},
};

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(InstrumentQueue, The513thEventIsDroppedWithOneWarning) {
  if (!testing::capture_log()) GTEST_SKIP() << "another logger is installed";
  const std::string warning = "WARN  [main] zadoziv_dsp::plugins::synth: instrument event queue full; dropping event\n";

  // The synthesizer: 513 wheel positions; the 512th is the one in effect after the block.
  SubtractiveSynth s;
  s.prepare(48000, 256, 1);
  testing::clear_captured_log();
  for (int i = 0; i < 513; ++i) s.midi(static_cast<std::uint32_t>(i), {0xE0, 0, static_cast<std::uint8_t>(i % 128)});
  EXPECT_EQ(s.queued(), 512u);
  EXPECT_EQ(count(testing::captured_log(), warning), 1u) << testing::captured_log();
  test::render(s, 600);
  EXPECT_FLOAT_EQ(s.bend_ratio(), static_cast<float>(std::exp2(((511 % 128) * 128 - 8192) / 8192.0 / 6.0)));

  // The drums: 512 notes started (the note counter), the 513th not.
  drums::DrumSynth d;
  d.prepare(48000, 256, 1);
  testing::clear_captured_log();
  for (int i = 0; i < 513; ++i) d.note_on(0, 36, 100);
  EXPECT_EQ(count(testing::captured_log(), warning), 1u);
  test::render(d, 1);
  std::uint64_t newest = 0;
  for (const auto& v : d.voices()) newest = std::max(newest, v.stamp);
  EXPECT_EQ(newest, 512u);

  // The sampler: only the 512th note is in its velocity range; the 513th would be too.
  sampler::Sampler p;
  p.set_param("vel_low", 100);
  p.prepare(48000, 256, 1);
  p.set_sample(one_second());
  testing::clear_captured_log();
  for (int i = 0; i < 511; ++i) p.note_on(0, 60, 50);
  p.note_on(0, 61, 127);
  p.note_on(0, 62, 127);
  EXPECT_EQ(count(testing::captured_log(), warning), 1u);
  test::render(p, 1);
  EXPECT_TRUE(p.voices()[0].active());
  EXPECT_EQ(p.voices()[0].note, 61);
  EXPECT_FALSE(p.voices()[1].active());

  // On the audio thread the warning waits in the held slot and is reported once.
  testing::clear_captured_log();
  log::set_audio_thread(true);
  for (int i = 0; i < 513; ++i) d.note_on(0, 36, 100);
  log::set_audio_thread(false);
  EXPECT_EQ(testing::captured_log(), "");
  testing::report_audio_log();
  EXPECT_EQ(count(testing::captured_log(), "\n"), 1u) << testing::captured_log();
  EXPECT_EQ(count(testing::captured_log(), "WARN  [audio] zadoziv_dsp::plugins::synth: instrument event queue full; dropping event\n"), 1u);
}

TEST(InstrumentRealTime, NoAllocationOnAnyAudioThreadCall) {
  if (!testing::capture_log()) GTEST_SKIP() << "another logger is installed";
  for (const Instrument& ins : INSTRUMENTS) {
    SCOPED_TRACE(ins.name);
    std::unique_ptr<Plugin> p = ins.make();
    p->prepare(48000, 256, 2);
    Channels data(2, std::vector<float>(256));
    std::vector<std::span<float>> views(data.begin(), data.end());
    const auto& params = p->info().params;
    log::set_audio_thread(true);
    std::size_t allocations = 0;
    {
      testing::AllocScope scope;
      for (int block = 0; block < 40; ++block) {
        // More notes than voices (steals), offsets inside and past the block, controllers.
        for (std::uint32_t i = 0; i < 40; ++i)
          p->note_on(i * 7, static_cast<std::uint8_t>(30 + (block * 40 + i) % 40), static_cast<std::uint8_t>(1 + i * 3));
        p->note_off(100, 45);
        p->midi(10, {0xB0, 64, 127});
        p->midi(20, {0xE0, 0, 0x50});
        p->midi(30, {0xB0, 64, 0});
        p->midi(40, {0xB0, 121, 0});
        if (block % 10 == 9) p->all_notes_off();
        for (const ParamInfo& info : params) p->set_param(info.id, block % 2 ? info.max : info.min);
        (void)p->param(params.empty() ? "" : params[0].id);
        p->process(views, 256);
      }
      for (int i = 0; i < 600; ++i) p->note_on(0, 60, 100);  // the queue-full warning path
      p->process(views, 0);
      p->reset();
      p->process(views, 256);
      (void)p->tail_samples();
      allocations = scope.count();
    }
    log::set_audio_thread(false);
    testing::report_audio_log();
    EXPECT_EQ(allocations, 0u);
  }
}

TEST(InstrumentPlugin, BeforePrepareNothingIsWritten) {
  for (const Instrument& ins : INSTRUMENTS) {
    std::unique_ptr<Plugin> p = ins.make();
    p->note_on(0, 60, 100);
    Channels d(2, std::vector<float>(64, 3.0f));
    test::run(*p, d);
    EXPECT_EQ(d, Channels(2, std::vector<float>(64, 3.0f))) << ins.name;
  }
}

}  // namespace
}  // namespace zadoziv::dsp::plugins::synth
