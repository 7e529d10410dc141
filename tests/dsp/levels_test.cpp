// Normalising, silence scanning and offline rendering through a processor. The peak
// after normalising is read back by "sox stats".
#include "dsp/apply.hpp"
#include "dsp/normalize.hpp"
#include "dsp/signals.hpp"
#include "support/alloc_counter.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

namespace zadoziv::dsp::offline {
namespace {

namespace sig = testing::signals;
constexpr float INF = std::numeric_limits<float>::infinity();
// NaN compares unequal even to itself, so results that should be NaN are tested with std::isnan.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

TEST(Normalize, SilenceAndTargets) {
  Channels silent = {std::vector<float>(100, 0.0f), {}};
  const Channels before = silent;
  // Silence has no peak to scale from. The returned gain is 0, yet the samples stay as they were,
  // and the empty second channel is accepted.
  EXPECT_EQ(normalize(silent, false, -0.1f), 0.0f);
  EXPECT_EQ(silent, before);
  EXPECT_EQ(normalize(silent, true, -0.1f), 0.0f);
  EXPECT_EQ(silent, before);

  struct Case {
    float target_db, gain;  // for a peak of 0.5
  };
  // The gain is 10^(dB/20) divided by the peak 0.5. A target of 24 dB gives 15.849 / 0.5 = 31.698,
  // and 40 gives the same because targets stop at 24. NaN acts as 0 dB, and -144 or less as a gain
  // of 0.
  for (const Case& c : {Case{0.0f, 2.0f}, {NaN, 2.0f}, {-6.0206f, 1.0f}, {24.0f, 31.697864f}, {40.0f, 31.697864f},
                        {-144.0f, 0.0f}, {-200.0f, 0.0f}}) {
    Channels ch = {{0.25f, -0.5f, 0.1f}, {0.3f}};
    const float g = normalize(ch, false, c.target_db);
    // The tolerance is relative, so the rows expecting 0 demand exactly 0.
    EXPECT_NEAR(g, c.gain, 1e-4f * c.gain) << c.target_db;
    EXPECT_EQ(ch[0][1], -0.5f * g);
    EXPECT_EQ(ch[1][0], 0.3f * g);
  }
}

TEST(Normalize, NonFiniteSamplesAreIgnoredByThePeak) {
  Channels ch = {{NaN, 0.25f, INF, -INF}, {0.125f}};
  const float g = normalize(ch, false, 0.0f);
  // The largest finite magnitude is 0.25, so the gain is 1 / 0.25 = 4. It is still applied to the
  // whole channel, where NaN and infinity stay what they were.
  EXPECT_EQ(g, 4.0f);
  EXPECT_EQ(ch[0][1], 1.0f);
  EXPECT_TRUE(std::isnan(ch[0][0]));
  EXPECT_EQ(ch[0][2], INF);
  EXPECT_EQ(ch[1][0], 0.5f);
}

TEST(Normalize, PerChannel) {
  Channels ch = {{0.5f, -0.25f}, {0.0f, 0.0f}, {-0.125f}};
  const float g = normalize(ch, true, 0.0f);
  // The channels get gains of their own, 1 / 0.5 = 2 and 1 / 0.125 = 8, and the silent one is left
  // alone. The returned 2 belongs to the loudest channel and is not the largest gain.
  EXPECT_EQ(g, 2.0f);  // the loudest channel's gain
  EXPECT_EQ(ch[0], (std::vector<float>{1.0f, -0.5f}));
  EXPECT_EQ(ch[1], (std::vector<float>{0.0f, 0.0f}));
  EXPECT_EQ(ch[2], (std::vector<float>{-1.0f}));
}

TEST(Normalize, SoxStatsReadsTheTargetPeak) {
  const auto dir = testing::scratch_dir("normalize_sox");
  for (float target : {-0.1f, -3.0f, -20.0f, 0.0f}) {
    Channels ch = {sig::sine(48000, 997, 48000, 0.3), sig::sweep(48000, 50, 15000, 48000, 0.6)};
    normalize(ch, false, target);
    sig::write_f32(dir / "n.f32", ch);
    // Raw samples carry no header, so format, rate and channel count are given on the command
    // line. The stats effect prints to standard error, hence r.err below.
    const auto r = testing::run("sox -t f32 -r 48000 -c 2 " + testing::shell_quote((dir / "n.f32").string()) + " -n stats");
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    // With two channels sox prints the overall figure first, and that is the number captured.
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(Pk lev dB\s+(-?[0-9.]+))"))) << r.err;
    EXPECT_NEAR(std::stod(m[1]), target, 0.01) << r.err;
  }
}

// Feeds a stream in blocks of a given size, skipping the spans listed as gaps.
std::vector<Region> scan(const std::vector<float>& x, float threshold_db, std::uint64_t min_gap, std::uint64_t pre,
                         std::uint64_t post, std::size_t block = 1000) {
  SilenceScan s(SilenceScan::threshold_from_db(threshold_db), min_gap);
  // The last block may be shorter. A block size of 0 would never advance, so callers must pass at
  // least 1.
  for (std::size_t b = 0; b < x.size(); b += block) {
    const std::size_t n = std::min(block, x.size() - b);
    s.feed(Channels{std::vector<float>(x.begin() + long(b), x.begin() + long(b + n))});
  }
  // finish is called on an rvalue because it ends the scan; s must not be used afterwards.
  return std::move(s).finish(pre, post);
}

// The loud spans are half-open and must lie within n. Inside them the sign alternates but the
// magnitude is constant, so a burst has no quiet samples that could split it.
std::vector<float> bursts(std::size_t n, std::initializer_list<Region> loud, float level = 0.5f) {
  std::vector<float> v(n, 0.001f);  // -60 dB floor
  for (auto [a, b] : loud)
    for (std::uint64_t i = a; i < b; ++i) v[i] = (i % 2 ? level : -level);
  return v;
}

TEST(SilenceScan, RegionsPaddingAndMerging) {
  struct Case {
    const char* what;
    std::uint64_t min_gap, pre, post;
    std::vector<Region> want;
  };
  // Loud 1000..2000, 2300..3000 (gap 300) and 6000..6500 in 10,000 samples.
  const auto x = bursts(10000, {{1000, 2000}, {2300, 3000}, {6000, 6500}});
  // A gap counts as the distance between neighbouring loud samples: 1999 to 2300 is 301, so a
  // minimum of 301 joins them. Padding of 150 makes the first two regions meet at 2150, and they
  // merge into 850..3150. A minimum of 0 must act as 1, or adjacent loud samples would be split
  // apart.
  const Case cases[] = {
      {"gaps longer than the minimum split", 100, 0, 0, {{1000, 2000}, {2300, 3000}, {6000, 6500}}},
      {"a gap no longer than the minimum joins", 301, 0, 0, {{1000, 3000}, {6000, 6500}}},
      {"padding", 100, 50, 70, {{950, 2070}, {2250, 3070}, {5950, 6570}}},
      {"padding that touches merges", 100, 150, 150, {{850, 3150}, {5850, 6650}}},
      {"padding stays within the stream", 100, 5000, 5000, {{0, 10000}}},
      {"a zero minimum gap acts as 1", 0, 0, 0, {{1000, 2000}, {2300, 3000}, {6000, 6500}}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan(x, -20, c.min_gap, c.pre, c.post), c.want) << c.what;
  // Alternate samples loud: a gap of 2 is within a minimum of 2, but not of 1.
  std::vector<float> alt(20, 0.0f);
  for (std::size_t i = 4; i < 12; i += 2) alt[i] = 1.0f;
  // Blocks of 3 put some of the gaps across block boundaries, so the scan has to carry its state
  // from one feed to the next. The region ends at 11, one past the last loud sample at 10.
  EXPECT_EQ(scan(alt, -20, 2, 0, 0, 3), (std::vector<Region>{{4, 11}}));
  EXPECT_EQ(scan(alt, -20, 1, 0, 0, 3), (std::vector<Region>{{4, 5}, {6, 7}, {8, 9}, {10, 11}}));
}

TEST(SilenceScan, NothingLoudSkippedSpansAndChannels) {
  EXPECT_TRUE(scan(std::vector<float>(5000, 0.01f), -20, 10, 100, 100).empty());
  {
    SilenceScan s(SilenceScan::threshold_from_db(-20), 10);
    EXPECT_TRUE(std::move(s).finish(5, 5).empty());
  }
  // A loud sample in any channel counts; non-finite samples never do; an advance moves
  // the position over a span without audio.
  SilenceScan s(SilenceScan::threshold_from_db(-20), 10);
  // The longer channel sets how far the position moves, here 7. With the advance of 1000 and the
  // final 2 samples it reaches 1009. The loud sample at 6 pads to 3..107, and the pair at 1007
  // pads to 1004 but is cut at the stream's end.
  s.feed(Channels{{0, 0, NaN, INF, 0}, {0, 0, 0, 0, 0, 0, 0.9f}});
  s.advance(1000);
  s.feed(Channels{{0.5f, 0.5f}});
  EXPECT_EQ(s.position(), 1009u);
  EXPECT_EQ(std::move(s).finish(3, 100), (std::vector<Region>{{3, 107}, {1004, 1009}}));
  // The threshold is linear from dB: -144 dB and below is 0, so any non-zero sample is loud.
  EXPECT_EQ(SilenceScan::threshold_from_db(-144), 0.0f);
  EXPECT_EQ(SilenceScan::threshold_from_db(-150), 0.0f);
  EXPECT_FLOAT_EQ(SilenceScan::threshold_from_db(-20), 0.1f);
  SilenceScan quiet(0.0f, 0);
  // A sample must exceed the threshold, not just equal it, so zeros stay silent even at threshold
  // 0.
  quiet.feed(Channels{{0, 1e-30f, 0}});
  EXPECT_EQ(std::move(quiet).finish(0, 0), (std::vector<Region>{{1, 2}}));
  // Saturation.
  SilenceScan far(0.5f, 1);
  far.advance(~std::uint64_t{0} - 2);
  // The sum would pass the 64-bit maximum; the position stays at the maximum and does not wrap to
  // a small number.
  far.advance(100);
  EXPECT_EQ(far.position(), ~std::uint64_t{0});
}

// A processor that delays its input by a reported latency, and notes what it was asked.
class DelayProbe : public Plugin {
 public:
  explicit DelayProbe(std::uint32_t latency) : latency_(latency) {}
  const PluginInfo& info() const override { return info_; }
  void prepare(float rate, std::uint32_t max_frames, std::uint32_t channels) override {
    // Clearing reset_ here means that a true value later proves reset was called after the last
    // prepare.
    rate_ = rate, max_frames_ = max_frames, channels_ = channels, reset_ = false;
    lines_.assign(channels, std::vector<float>(latency_ + max_frames, 0.0f));
    // Reserved up front so that the push_back in process does not itself allocate and disturb the
    // counts it records.
    alloc_seen_.reserve(10000);
  }
  void reset() override {
    reset_ = true;
    for (auto& l : lines_) std::fill(l.begin(), l.end(), 0.0f);
  }
  // Each line holds the last latency_ inputs followed by the current block. With a latency of 100
  // and 1024 frames, the output is the 100 saved samples and then the block's first 924; its last
  // 100 move to the front for the next call. Frames must not exceed the prepared maximum, nor the
  // channels the prepared count.
  void process(ChannelBuffers buffers, std::uint32_t frames) override {
    alloc_seen_.push_back(testing::alloc_count());
    frames_ += frames;
    for (std::size_t c = 0; c < buffers.size(); ++c) {
      auto& l = lines_[c];
      // l holds the last `latency` inputs; shift the block through it.
      for (std::uint32_t k = 0; k < frames; ++k) l[latency_ + k] = buffers[c][k];
      for (std::uint32_t k = 0; k < frames; ++k) buffers[c][k] = l[k];
      // When the block is shorter than the latency, source and destination overlap; a forward copy
      // works because the destination starts first.
      std::copy(l.begin() + frames, l.begin() + frames + latency_, l.begin());
    }
  }
  std::uint32_t latency() const override { return latency_; }

  float rate_ = 0;
  std::uint32_t max_frames_ = 0, channels_ = 0;
  bool reset_ = false;
  std::uint64_t frames_ = 0;
  // Allocation count at the start of each process call, one entry per block.
  std::vector<std::size_t> alloc_seen_;

 private:
  std::uint32_t latency_;
  PluginInfo info_{"test:delay", "Delay probe", "Delay", {}, Category::Other, false};
  Channels lines_;
};

TEST(ApplyPlugin, LatencyIsCompensatedSampleForSample) {
  const Channels in = {sig::sine(5000, 440, 48000), sig::sine(3000, 1000, 48000, 0.3)};
  // These cover no delay, a delay within one block, one of exactly a block, and one spanning
  // several blocks.
  for (std::uint32_t latency : {0u, 1u, 100u, 1024u, 3000u}) {
    DelayProbe p(latency);
    const Channels out = apply_plugin(in, p, 48000);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], in[0]) << latency;
    // The shorter channel comes back as long as the longest, filled up with silence.
    std::vector<float> padded = in[1];
    padded.resize(5000, 0.0f);
    EXPECT_EQ(out[1], padded) << latency;
    // The input plus `latency` frames of silence went through, in blocks of at most 1024.
    EXPECT_EQ(p.frames_, 5000u + latency);
    EXPECT_EQ(p.max_frames_, 1024u);
    EXPECT_EQ(p.channels_, 2u);
    EXPECT_TRUE(p.reset_);
  }
}

TEST(ApplyPlugin, ZeroFramesRatesAndNonFiniteOutput) {
  DelayProbe p(100);
  const Channels out = apply_plugin(Channels{{}, {}}, p, std::nanf(""));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].empty() && out[1].empty());
  // Even with no input the latency's worth of silence is pushed through, while the result stays
  // empty.
  EXPECT_EQ(p.frames_, 100u);
  // A NaN rate is replaced by 48000, and one that is too high is held to 1536000 below.
  EXPECT_EQ(p.rate_, 48000.0f);
  EXPECT_TRUE(p.reset_);
  DelayProbe q(0);
  (void)apply_plugin(Channels{{1.0f}}, q, 5e6f);
  EXPECT_EQ(q.rate_, 1536000.0f);

  // Non-finite output samples become 0.
  const Channels out2 = apply_plugin(Channels{{1.0f, NaN, INF, -INF, 0.5f}}, q, 48000);
  // With latency 0 the probe passes its input straight through, so the bad values really do reach
  // the output stage.
  EXPECT_EQ(out2[0], (std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f, 0.5f}));
}

TEST(ApplyPlugin, NothingIsAllocatedBetweenBlocks) {
  const Channels in = {sig::sine(20000, 440, 48000), sig::sine(20000, 550, 48000)};
  DelayProbe p(100);
  testing::AllocScope scope;
  (void)apply_plugin(in, p, 48000);
  ASSERT_EQ(p.alloc_seen_.size(), 20u);  // 20,100 frames in blocks of 1024
  // Equal counts at the first and the last block mean nothing was allocated in between, neither by
  // the probe nor by the loop driving it.
  EXPECT_EQ(p.alloc_seen_.front(), p.alloc_seen_.back());
  // This also shows that the counter is running, without which the equality above would prove
  // nothing.
  EXPECT_GT(scope.count(), 0u);  // the result and the scratch buffers, before the first block
}

}  // namespace
}  // namespace zadoziv::dsp::offline
