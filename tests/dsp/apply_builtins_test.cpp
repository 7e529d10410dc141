// Offline rendering through built-in processors: settings that make them pass the input
// through behind their latency give the input back, sample for sample; input streamed in
// pieces gives what the whole buffer gives.
#include "dsp/apply.hpp"
#include "dsp/plugins/builtins.hpp"
#include "dsp/signal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

namespace zadoziv::dsp::offline {
namespace {

TEST(ApplyPlugin, TransparentBuiltInsReturnTheirInputExactly) {
  const Channels in = {test::sine(30000, 440, 48000, 0.5), test::noise(30000, 0.5, 3), test::sine(7000, 1234, 48000, 0.3)};
  struct Case {
    const char* id;
    std::vector<std::pair<const char*, float>> params;
  };
  for (const Case& c : {Case{"pitch_shifter", {{"semitones", 0}, {"cents", 0}}},
                        Case{"compressor", {{"lookahead", 5}, {"mix", 0}}}}) {
    auto p = plugins::instantiate(c.id);
    ASSERT_TRUE(p) << c.id;
    for (auto [id, v] : c.params) ASSERT_TRUE(p->set_param(id, v)) << c.id << " " << id;
    const Channels out = apply_plugin(in, *p, 48000);
    EXPECT_GT(p->latency(), 0u) << c.id;
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], in[0]) << c.id;
    EXPECT_EQ(out[1], in[1]) << c.id;
    std::vector<float> padded = in[2];
    padded.resize(30000, 0.0f);
    EXPECT_EQ(out[2], padded) << c.id;
  }
}

// The processor run by hand: blocks of 1024 frames over the input and `latency` frames of
// silence, the first `latency` output frames dropped.
Channels by_hand(const Channels& in, Plugin& p) {
  const std::size_t length = in.front().size(), latency = p.latency();
  Channels padded = in, out(in.size());
  for (auto& ch : padded) ch.resize(length + latency, 0.0f);
  std::vector<float> scratch(1024);
  for (std::size_t j = 0; j < in.size(); ++j) out[j].reserve(length);
  for (std::size_t b = 0; b < length + latency; b += 1024) {
    const std::size_t n = std::min<std::size_t>(1024, length + latency - b);
    Channels block(in.size());
    for (std::size_t j = 0; j < in.size(); ++j) block[j].assign(padded[j].begin() + b, padded[j].begin() + b + n);
    const std::vector<std::span<float>> spans(block.begin(), block.end());
    p.process(spans, static_cast<std::uint32_t>(n));
    for (std::size_t j = 0; j < in.size(); ++j)
      for (std::size_t k = 0; k < n; ++k)
        if (b + k >= latency) out[j].push_back(block[j][k]);
  }
  return out;
}

// Processors with latency and state that runs across blocks, fed in pieces of awkward
// sizes (a frame, less than a block, more than one, many at once): what comes out, taken
// as it comes or all at the end, is what the whole buffer gives, sample for sample, and
// what the processor gives run by hand.
TEST(PluginStream, PiecesOfAnySizeGiveTheWholeBufferResult) {
  const Channels in = {test::sine(20000, 440, 48000, 0.9), test::noise(20000, 0.8, 5)};
  struct Case {
    const char* id;
    std::vector<std::pair<const char*, float>> params;
  };
  const std::size_t pieces[] = {1, 7, 1023, 1025, 3000, 1, 2048, 9000};
  for (const Case& c : {Case{"compressor", {{"lookahead", 3}, {"threshold", -30}, {"ratio", 8}}},
                        Case{"pitch_shifter", {{"semitones", 5}}}, Case{"eq_1band", {}}}) {
    SCOPED_TRACE(c.id);
    const auto make = [&] {
      auto p = plugins::instantiate(c.id);
      p->prepare(48000, 1024, 2);
      for (auto [id, v] : c.params) EXPECT_TRUE(p->set_param(id, v)) << id;
      return p;
    };
    auto whole_plugin = make();
    const Channels whole = apply_plugin(in, *whole_plugin, 48000);
    auto hand_plugin = make();
    hand_plugin->prepare(48000, 1024, 2);
    hand_plugin->reset();
    EXPECT_EQ(by_hand(in, *hand_plugin), whole);
    for (const bool taking : {false, true}) {
      auto p = make();
      PluginStream stream(*p, 2, 48000);
      Channels got(2);
      std::size_t at = 0;
      for (std::size_t i = 0; at < 20000; ++i) {
        const std::size_t n = std::min(pieces[i % std::size(pieces)], 20000 - at);
        const float* block[] = {in[0].data() + at, in[1].data() + at};
        stream.push(block, n);
        at += n;
        if (!taking) continue;
        Channels part = stream.take();
        ASSERT_EQ(part[0].size(), part[1].size());
        for (std::size_t j = 0; j < 2; ++j) got[j].insert(got[j].end(), part[j].begin(), part[j].end());
      }
      Channels rest = stream.finish();
      for (std::size_t j = 0; j < 2; ++j) got[j].insert(got[j].end(), rest[j].begin(), rest[j].end());
      EXPECT_EQ(got, whole) << "taking " << taking;
    }
  }
}

}  // namespace
}  // namespace zadoziv::dsp::offline
