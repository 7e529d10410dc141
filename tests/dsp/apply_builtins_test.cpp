// Offline rendering through built-in processors whose settings make them pass the input
// through behind their latency: the result is the input, sample for sample.
#include "dsp/apply.hpp"
#include "dsp/plugins/builtins.hpp"
#include "dsp/signal.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zadoziv::dsp::offline
