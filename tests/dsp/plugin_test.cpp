// The plug-in interface's defaults, the parameter store, the delay line, the vectorised
// exponential and the shared processing conventions (rate sanitising, channel and frame
// limits).
#include "dsp/exp4.hpp"
#include "dsp/params.hpp"
#include "dsp/plugin.hpp"
#include "dsp/plugins/utility.hpp"
#include "dsp/util.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace zadoziv::dsp {
namespace {

// A processor that defines only what every implementation must.
class Minimal final : public Plugin {
 public:
  const PluginInfo& info() const override { return info_; }
  void prepare(float, std::uint32_t, std::uint32_t) override {}
  void process(ChannelBuffers, std::uint32_t) override {}
  PluginInfo info_;
};

// The two channels differ in length on purpose, so a test can see which one frames() follows. The
// returned spans point into a and b, so they hold only while the object lives and its vectors are
// not resized.
class Sample final : public SampleSource {
 public:
  float sample_rate() const override { return 44100; }
  std::uint32_t num_channels() const override { return 2; }
  std::optional<std::span<const float>> channel(std::uint32_t i) const override {
    if (i == 0) return std::span<const float>(a);
    if (i == 1) return std::span<const float>(b);
    return std::nullopt;
  }
  std::vector<float> a = std::vector<float>(10), b = std::vector<float>(7);
};

TEST(Plugin, DefaultOperations) {
  Minimal p;
  EXPECT_FALSE(p.set_param("x", 1.0f));
  EXPECT_FALSE(p.param("x").has_value());
  EXPECT_EQ(p.latency(), 0u);
  EXPECT_EQ(p.tail_samples(), 0u);
  EXPECT_EQ(p.gain_reduction_db(), 0.0f);
  EXPECT_FALSE(p.save_state().has_value());
  const std::uint8_t bytes[] = {1, 2};
  EXPECT_FALSE(p.load_state(bytes));
  auto e = p.open_editor();
  // This must be an assertion that stops the test, because the next line reads the error, which
  // exists only when no value is held.
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().to_string(), "no editor");
  EXPECT_EQ(p.editor(), nullptr);
  EXPECT_EQ(p.state_reader(), nullptr);
  // set_sample releases the reference it was handed.
  auto s = std::make_shared<const Sample>();
  EXPECT_FALSE(p.set_sample(s));
  EXPECT_EQ(s.use_count(), 1);
  // 10 and 7 samples give 7: the shortest channel sets the frame count.
  EXPECT_EQ(s->frames(), 7u);
  // These calls return nothing to compare; the test only needs them to be accepted by a processor
  // that overrides none of them.
  p.note_on(0, 60, 100);
  p.midi(0, {0x90, 60, 1});
  p.set_transport(Transport{});
}

TEST(Params, SetClampsAndRefusesUnknownIds) {
  std::vector<ParamInfo> table(3);
  table[0].id = "level";
  table[0].min = -10;
  table[0].max = 10;
  table[0].default_value = 2;
  table[0].unit = Unit::Db;
  table[1].id = "mode";
  table[1].min = 0;
  table[1].max = 3;
  table[1].unit = Unit::Choice;
  table[2].id = "level";  // a later duplicate is never reached
  params::Params p(table);
  EXPECT_EQ(p.values()[0], 2.0f);
  // Lookup is case-sensitive, and a refused id leaves the stored values as they were, which the
  // comparison of the whole store confirms.
  EXPECT_FALSE(p.set("Level", 1).has_value());
  EXPECT_FALSE(p.get("nope").has_value());
  EXPECT_EQ(std::vector<float>(p.values().begin(), p.values().end()), (std::vector<float>{2, 0, 0}));
  // NaN still finds the parameter, so its index 0 comes back; the value reads 2, which is both the
  // default and what was held before.
  EXPECT_EQ(p.set("level", NAN), 0u);
  EXPECT_EQ(p.get("level"), 2.0f);
  p.set("level", 100);
  EXPECT_EQ(p.get("level"), 10.0f);
  // A choice is rounded to a whole number with halves going up: 0.5 gives 1 and 2.5 gives 3, where
  // rounding halves to even would give 0 and 2.
  p.set("mode", 0.5f);
  EXPECT_EQ(p.get("mode"), 1.0f);
  p.set("mode", 0.49f);
  EXPECT_EQ(p.get("mode"), 0.0f);
  p.set("mode", 2.5f);
  EXPECT_EQ(p.get("mode"), 3.0f);
}

TEST(DelayLine, PowerOfTwoLengths) {
  // The small cases fit the smallest power of two that holds max + 4: 12 needs 16 and stays at 16,
  // while 13 needs 17 and gets 32. Huge requests stop at 2^26, and UINT64_MAX must not wrap round
  // to a tiny ring.
  const std::pair<std::uint64_t, std::size_t> cases[] = {
      {0, 4}, {5, 16}, {12, 16}, {13, 32}, {100000000, 67108864}, {UINT64_MAX, 67108864}};
  for (auto [max, len] : cases) {
    util::DelayLine d;
    d.allocate(max);
    EXPECT_EQ(d.length(), len) << max;
    EXPECT_EQ(d.mask, len - 1);
    EXPECT_EQ(d.write, 0u);
  }
  util::DelayLine d;
  d.allocate(5);
  // The ring has 16 slots, so pushes 17 to 20 overwrite the first four. Reads count back from the
  // newest sample: 0 gives 20 and 3 gives 17.
  for (int i = 1; i <= 20; ++i) d.push(static_cast<float>(i));
  EXPECT_EQ(d.read(0), 20.0f);
  EXPECT_EQ(d.read(3), 17.0f);
}

TEST(DelayLine, BlockPushesEqualSinglePushes) {
  // Blocks shorter than the ring, wrapping around its end, exactly as long, and longer.
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 5}, {14, 5}, {3, 16}, {7, 16}, {9, 40}, {0, 100}};
  for (auto [before, n] : cases) {
    util::DelayLine one, block;
    one.allocate(12);
    block.allocate(12);
    // The earlier samples are zero or negative and the block is positive, so a slot wrongly kept
    // or overwritten shows up in the buffer comparison.
    for (std::size_t i = 0; i < before; ++i) {
      one.push(-static_cast<float>(i));
      block.push(-static_cast<float>(i));
    }
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(i + 1);
    for (float v : x) one.push(v);
    block.push_block(x.data(), n);
    EXPECT_EQ(block.write, one.write) << before << " + " << n;
    EXPECT_EQ(block.buffer, one.buffer) << before << " + " << n;
  }
}

TEST(Exp4, WithinHalfAUnitInTheLastPlace) {
  // Through the whole range, and around the odd multiples of ln 2 / 64 where the
  // reduction changes its whole part.
  std::vector<float> xs;
  // Within 87 either way the result stays a normal float: e^87 is about 6e37 and e^-87 about
  // 1.6e-38.
  for (double x = -87.0; x <= 87.0; x += 0.000731) xs.push_back(static_cast<float>(x));
  for (int k = -4000; k <= 4000; k += 2)
    for (float d : {-1e-6f, 0.0f, 1e-6f}) xs.push_back(static_cast<float>((k + 1) * 0.010830424696249145) + d);
  xs.push_back(0.0f);
  xs.push_back(-0.0f);
  while (xs.size() % 4) xs.push_back(1.0f);
  double worst = 0.0;
  float at = 0.0f;
  // Each step reads four floats, so the list has to be padded to a multiple of four first.
  for (std::size_t i = 0; i < xs.size(); i += 4) {
    Float4 v;
    std::memcpy(&v, xs.data() + i, sizeof v);
    const Float4 e = exp4(v);
    for (int l = 0; l < 4; ++l) {
      const double want = std::exp(static_cast<double>(v[l]));
      const float w = static_cast<float>(want);
      // The unit is the gap from the rounded true value to the next float above. A correctly
      // rounded result is off by at most 0.5 of it, so the limit of 0.51 leaves 0.01 for the
      // reduction and the polynomial or table error.
      const double ulp = static_cast<double>(std::nextafter(w, INFINITY)) - static_cast<double>(w);
      const double err = std::fabs(static_cast<double>(e[l]) - want) / ulp;
      if (err > worst) {
        worst = err;
        at = v[l];
      }
    }
  }
  EXPECT_LE(worst, 0.51) << "at " << at;
}

TEST(Conventions, RateSanitising) {
  EXPECT_EQ(sanitize_rate(0), 48000.0f);
  EXPECT_EQ(sanitize_rate(-1), 48000.0f);
  EXPECT_EQ(sanitize_rate(NAN), 48000.0f);
  EXPECT_EQ(sanitize_rate(INFINITY), 48000.0f);
  // Rates below 1000 are replaced by 48000 rather than raised to 1000, while rates that are too
  // high are clamped to 1536000.
  EXPECT_EQ(sanitize_rate(999.9f), 48000.0f);
  EXPECT_EQ(sanitize_rate(1000), 1000.0f);
  EXPECT_EQ(sanitize_rate(3000000), 1536000.0f);
  // A processor prepared with a bad rate behaves as at 48 kHz (the DC filter's
  // coefficient shows the rate it uses).
  auto coefficient = [](float rate) {
    utility::DcRemoval dc;
    dc.prepare(rate, 64, 1);
    return dc.coefficient();
  };
  for (float bad : {0.0f, -1.0f, NAN, INFINITY}) EXPECT_EQ(coefficient(bad), coefficient(48000)) << bad;
  EXPECT_EQ(coefficient(3e6f), coefficient(1536000));
  // 0.02 * 0.01 is 0.0002, too short to smooth, so the coefficient is 0; at 48 kHz the product is
  // 960, hence exp(-1/960).
  EXPECT_EQ(one_pole_coeff(0.02, 0.01), 0.0f);  // T * rate below 0.001
  EXPECT_FLOAT_EQ(one_pole_coeff(0.02, 48000), static_cast<float>(std::exp(-1.0 / 960.0)));
}

TEST(Conventions, ChannelAndFrameLimits) {
  utility::Gain g;
  g.set_param("gain", -6.0f);
  g.prepare(48000, 64, 2);
  std::vector<std::vector<float>> data(3, std::vector<float>(8, 1.0f));
  data[1].resize(5);
  // The spans are taken after the resize, so the second one carries length 5 and limits the 8
  // frames asked for below.
  std::vector<std::span<float>> bufs(data.begin(), data.end());
  g.process(bufs, 8);
  const float half = db_to_gain(-6.0f, -96.0f);
  // Frames limited to the shortest processed buffer; the third buffer untouched.
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(data[0][i], half);
  for (int i = 5; i < 8; ++i) EXPECT_EQ(data[0][i], 1.0f);
  for (float x : data[2]) EXPECT_EQ(x, 1.0f);
  // Given one buffer, only that one.
  std::vector<float> one(4, 1.0f);
  std::span<float> single[] = {one};
  g.process(single, 4);
  for (float x : one) EXPECT_FLOAT_EQ(x, half);
  // An unprepared built-in leaves the buffers alone.
  utility::Gain fresh;
  // At -20 dB a processed sample would become 0.1, so values still at 1 show that nothing ran.
  fresh.set_param("gain", -20.0f);
  std::vector<float> keep(4, 1.0f);
  std::span<float> k[] = {keep};
  fresh.process(k, 4);
  for (float x : keep) EXPECT_EQ(x, 1.0f);
}

TEST(Conventions, LevelsAndFlushing) {
  EXPECT_EQ(db_to_gain(-96.0f, -96.0f), 0.0f);
  EXPECT_GT(db_to_gain(-95.9f, -96.0f), 0.0f);
  EXPECT_EQ(db_to_gain(NAN, -96.0f), 0.0f);
  // 1000 dB would be 10^50, beyond a float; the gain stops at 1e10, which is 200 dB.
  EXPECT_EQ(db_to_gain(1000.0f, -144.0f), 1e10f);
  // Tiny magnitudes become 0 while -2e-25 passes with its sign; NaN and infinity become 0 too.
  EXPECT_EQ(flush(1e-26f), 0.0f);
  EXPECT_EQ(flush(-2e-25f), -2e-25f);
  EXPECT_EQ(flush(NAN), 0.0f);
  EXPECT_EQ(flush(-INFINITY), 0.0f);
}

}  // namespace
}  // namespace zadoziv::dsp
