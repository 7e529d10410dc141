// The built-in table and factory, and the checks every built-in must pass: the reported
// latency is the measured delay of an impulse, non-finite bursts leave finite output
// after the tail, extreme parameter values give finite output, channels beyond 64 are
// left alone, and no audio-thread call allocates.
#include "dsp/plugins/builtins.hpp"

#include "signal.hpp"
#include "support/alloc_counter.hpp"
#include "support/support.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace zadoziv::dsp::plugins {
namespace {

using test::Channels;
using test::run;

// What the test expects of one entry in the built-in table. It is written out apart from the
// table, so a change there has to be repeated here on purpose.
struct Row {
  const char* id;
  const char* name;
  const char* short_name;
  Category category;
  // The number of parameters, not their values; those are covered by the golden descriptions.
  std::size_t params;
  bool instrument = false;
};

// The rows of the table, in order.
constexpr Row ROWS[] = {
    {"eq_1band", "EQ 1-Band", "EQ1", Category::Eq, 5},
    {"eq_7band", "EQ 7-Band", "EQ7", Category::Eq, 23},
    {"compressor", "Compressor/Limiter", "Comp", Category::Dynamics, 11},
    {"expander_gate", "Expander/Gate", "Gate", Category::Dynamics, 6},
    {"de_esser", "De-Esser", "DeEss", Category::Dynamics, 4},
    {"maximizer", "Maximizer", "Max", Category::Dynamics, 3},
    {"channel_strip", "Channel Strip", "Strip", Category::Dynamics, 22},
    {"room_reverb", "Room Reverb", "Room", Category::Reverb, 8},
    {"plate_reverb", "Plate Reverb", "Plate", Category::Reverb, 8},
    {"mod_delay", "Mod Delay", "ModDly", Category::Delay, 6},
    {"chorus", "Chorus", "Chorus", Category::Modulation, 6},
    {"flanger", "Flanger", "Flanger", Category::Modulation, 5},
    {"phaser", "Phaser", "Phaser", Category::Modulation, 6},
    {"saturator", "Saturator", "Satur", Category::Harmonic, 5},
    {"lofi", "Lo-Fi", "LoFi", Category::Harmonic, 4},
    {"rectifier", "Rectifier", "Rectify", Category::Harmonic, 3},
    {"pitch_shifter", "Pitch Shifter", "Pitch", Category::PitchShift, 3},
    {"time_shift", "Time Shift", "TShift", Category::Other, 2},
    {"gain", "Gain", "Gain", Category::Other, 1},
    {"trim", "Trim", "Trim", Category::Other, 2},
    {"invert", "Invert", "Invert", Category::Other, 0},
    {"dc_offset_removal", "DC Offset Removal", "DC Rmv", Category::Other, 1},
    {"signal_generator", "Signal Generator", "SigGen", Category::Other, 3},
    {"dither", "Dither", "Dither", Category::Dither, 2},
    {"subtractive_synth", "Subtractive Synth", "SubSynth", Category::Instrument, 19, true},
    {"drum_synth", "Drum Synth", "Drums", Category::Instrument, 11, true},
    {"sampler", "Sampler", "Sampler", Category::Instrument, 19, true},
};

// Rows are matched by index, so the order of the table is checked as well as its contents. A new
// built-in needs its row at the same position.
TEST(Builtins, EachRowInstantiatesByItsExactId) {
  const auto table = builtins();
  ASSERT_EQ(table.size(), std::size(ROWS));
  for (std::size_t i = 0; i < std::size(ROWS); ++i) {
    const Row& r = ROWS[i];
    EXPECT_EQ(table[i].info->id, r.id) << i;
    const PluginInfo* info = plugin_info(r.id);
    ASSERT_NE(info, nullptr) << r.id;
    // Compares addresses: the table, the lookup by id and the instance must all lead to the same
    // PluginInfo object, not to equal copies.
    EXPECT_EQ(info, table[i].info);
    auto p = instantiate(r.id);
    ASSERT_NE(p, nullptr) << r.id;
    EXPECT_EQ(&p->info(), info) << r.id;
    EXPECT_EQ(info->name, r.name);
    EXPECT_EQ(info->short_name, r.short_name);
    EXPECT_EQ(info->category, r.category) << r.id;
    EXPECT_EQ(info->params.size(), r.params) << r.id;
    EXPECT_EQ(info->is_instrument, r.instrument) << r.id;
    // Every parameter starts at its default.
    for (const auto& pi : info->params) EXPECT_EQ(p->param(pi.id), pi.default_value) << r.id << " " << pi.id;
    EXPECT_FALSE(p->save_state().has_value());
    EXPECT_EQ(p->open_editor().error().to_string(), "no editor");
  }
  // Near misses in case, trailing space and length, and the empty id. Both lookups must give null
  // for them instead of picking the closest match.
  for (const char* bad : {"Compressor", "compressor ", "compresso", "", "eq_7Band"}) {
    EXPECT_EQ(plugin_info(bad), nullptr) << bad;
    EXPECT_EQ(instantiate(bad), nullptr) << bad;
  }
  EXPECT_TRUE(instantiate("invert")->info().params.empty());
}

// The descriptions as the listings write them, in table order.
std::string descriptions_json() {
  // The ordered variant keeps keys as inserted. The plain json type would sort them, and the text
  // would no longer match the golden file.
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const BuiltIn& b : builtins()) {
    nlohmann::ordered_json d = nlohmann::ordered_json::object();
    d["id"] = b.info->id;
    d["name"] = b.info->name;
    d["short_name"] = b.info->short_name;
    d["category"] = std::string(to_text(b.info->category));
    d["is_instrument"] = b.info->is_instrument;
    nlohmann::ordered_json params = nlohmann::ordered_json::array();
    for (const auto& p : b.info->params) params.push_back(to_json(p));
    d["params"] = std::move(params);
    all.push_back(std::move(d));
  }
  return all.dump(2) + "\n";
}

TEST(Builtins, DescriptionsJsonIsStable) {
  // The comparison is of the whole text, so a changed name, default, key order or indent fails it.
  // The path is joined from adjacent string literals, so the macro must expand to one.
  const std::string golden = zadoziv::testing::read_text(ZADOZIV_DSP_GOLDEN "/builtin_descriptions.json");
  EXPECT_EQ(descriptions_json(), golden);
}

constexpr float RATE = 48000;

// Every built-in, made fresh and prepared for 48 kHz stereo.
std::unique_ptr<Plugin> make(const Row& r, std::uint32_t channels = 2) {
  auto p = instantiate(r.id);
  p->prepare(RATE, 256, channels);
  return p;
}

// These rows are left out of the impulse test, as their output does not carry the input. The id is
// wrapped in a string_view because comparing a char pointer with a literal would compare
// addresses.
bool replaces_input(const Row& r) { return r.instrument || std::string_view(r.id) == "signal_generator"; }

TEST(Builtins, LatencyIsTheMeasuredDelayOfAnImpulse) {
  for (const Row& r : ROWS) {
    if (replaces_input(r)) continue;
    auto p = make(r);
    const std::uint32_t latency = p->latency();
    // The 512 samples beyond the reported latency leave room for an impulse that arrives late, so
    // the failure shows the measured delay.
    Channels d(2, std::vector<float>(latency + 512));
    d[0][0] = d[1][0] = 0.5f;
    run(*p, d);
    // Starts at the buffer length, so output that stays silent gives latency + 512 and fails.
    std::size_t first = d[0].size();
    for (std::size_t i = 0; i < d[0].size(); ++i)
      if (std::fabs(d[0][i]) > 1e-4f) {
        first = i;
        break;
      }
    EXPECT_EQ(first, latency) << r.id;
  }
}

TEST(Builtins, NonFiniteBurstsLeaveFiniteOutputAfterTheTail) {
  for (const Row& r : ROWS) {
    auto p = make(r);
    Channels d = {test::noise(4096, 0.5, 1), test::noise(4096, 0.5, 2)};
    // 64 bad samples in each channel. The left one cycles through NaN and both infinities, the
    // right one alternates NaN and minus infinity, so the channels often differ at the same
    // sample.
    for (std::size_t i = 1000; i < 1064; ++i) {
      d[0][i] = i % 3 == 0 ? NAN : i % 3 == 1 ? INFINITY : -INFINITY;
      d[1][i] = i % 2 ? NAN : -INFINITY;
    }
    run(*p, d);
    // The tail, the latency and another 4800 samples (0.1 s at 48 kHz) pass through the same
    // instance before anything is checked. Output during that time may still be non-finite; only
    // the block after it must be finite.
    const std::size_t settle = p->tail_samples() + p->latency() + 4800;
    Channels rest = {test::noise(settle, 0.5, 3), test::noise(settle, 0.5, 4)};
    run(*p, rest);
    Channels after = {test::noise(4800, 0.5, 5), test::noise(4800, 0.5, 6)};
    run(*p, after);
    EXPECT_TRUE(test::all_finite(after[0]) && test::all_finite(after[1])) << r.id;
  }
}

TEST(Builtins, ExtremeParameterValuesGiveFiniteOutput) {
  // The fixed seed repeats the same corners on each run. One generator serves all rows, so adding
  // a row or a parameter shifts the corners drawn for those after it.
  std::mt19937 g(11);
  for (const Row& r : ROWS) {
    auto p = make(r);
    const auto& params = p->info().params;
    // All at their minimum, all at their maximum, non-finite requests, then random corners
    // changed between blocks.
    for (int pass = 0; pass < 12; ++pass) {
      for (const auto& pi : params) {
        // Passes 0 to 4 set each parameter to the same kind of value. Passes 5 to 11 draw one bit
        // per parameter to choose its minimum or maximum.
        float v = pass == 0 ? pi.min : pass == 1 ? pi.max : pass == 2 ? NAN : pass == 3 ? INFINITY : pass == 4 ? -INFINITY
                : (g() & 1) ? pi.min : pi.max;
        // The result is ignored, since what matters here is the output, whether or not a
        // non-finite request is taken.
        p->set_param(pi.id, v);
      }
      // The instance is kept for all 12 passes, so state built up under one set of extremes meets
      // the next.
      Channels d = {test::noise(12000, 1.0, pass), test::noise(12000, 1.0, pass + 100)};
      run(*p, d);
      ASSERT_TRUE(test::all_finite(d[0]) && test::all_finite(d[1])) << r.id << " pass " << pass;
    }
  }
}

TEST(Builtins, EightyChannelsProcessSixtyFourAndLeaveTheRest) {
  for (const Row& r : ROWS) {
    auto p = make(r, 80);
    Channels d(80);
    // Each channel has its own noise seed except 62, which shares seed 0 with channel 0. Being
    // below 64, it is among the channels that are processed.
    for (std::size_t c = 0; c < 80; ++c) d[c] = test::noise(1024, 0.5, c == 62 ? 0 : static_cast<unsigned>(c));
    // Copied first because processing works in place. The channels from 64 up must then match it
    // exactly.
    const auto in = d;
    run(*p, d);
    for (std::size_t c = 64; c < 80; ++c) EXPECT_EQ(d[c], in[c]) << r.id << " channel " << c;
    // Channel 62 got channel 0's input and comes out the same (dither draws its noise
    // from one generator for all channels, so its channels differ).
    if (std::string_view(r.id) != "dither") {
      EXPECT_EQ(d[62], d[0]) << r.id;
    }
  }
}

TEST(Builtins, NoAudioThreadCallAllocates) {
  for (const Row& r : ROWS) {
    auto p = make(r);
    Channels d = {test::noise(256), test::noise(256, 0.5, 2)};
    // The spans, like the buffers and the transport, are made before the counter starts, so their
    // own allocations are not counted.
    std::vector<std::span<float>> b(d.begin(), d.end());
    const Transport t;
    zadoziv::testing::AllocScope scope;
    // The midpoint set at the end of one turn is first heard in the next turn's process call, or
    // in the one after the loop for the last parameter. Both values are therefore processed.
    for (const auto& pi : p->info().params) {
      p->set_param(pi.id, pi.max);
      p->process(b, 256);
      p->set_param(pi.id, (pi.min + pi.max) / 2);
      (void)p->param(pi.id);
    }
    p->set_transport(t);
    // Effects get the note and MIDI calls too, so they must take them without allocating just as
    // the instruments do.
    p->note_on(0, 60, 100);
    p->note_off(10, 60);
    p->midi(0, {0xB0, 7, 100});
    p->all_notes_off();
    p->process(b, 256);
    (void)p->latency();
    (void)p->tail_samples();
    (void)p->gain_reduction_db();
    // Another block follows the reset, so buffers rebuilt on first use after it would be counted
    // as well.
    p->reset();
    p->process(b, 256);
    EXPECT_EQ(scope.count(), 0u) << r.id;
  }
}

}  // namespace
}  // namespace zadoziv::dsp::plugins
