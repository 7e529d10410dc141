// The loudness meter against libebur128 and against the published expected values of
// the EBU Tech 3341 / 3342 test signals, which sox generates here.
#include "dsp/loudness.hpp"

#include "support/alloc_counter.hpp"
#include "support/support.hpp"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace zadoziv::dsp::meter {
namespace {

namespace t = zadoziv::testing;

// Interleaved 32-bit audio.
struct Audio {
  unsigned channels = 2;
  unsigned rate = 48000;
  std::vector<float> data;
  std::size_t frames() const { return data.size() / channels; }
};

// One segment of a sine made by sox, each channel scaled by its level in dBFS (a level of
// nullopt leaves the channel silent).
Audio sox_sine(unsigned rate, double seconds, double freq, const std::vector<std::optional<double>>& levels_db,
               double phase_percent = 0.0) {
  static int serial = 0;
  const auto dir = t::fixture_dir("loudness");
  // Test cases run as separate processes in parallel: the name carries the process id.
  const auto file = dir / ("seg" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".f32");
  std::string remix;
  for (const auto& l : levels_db) {
    if (!l) remix += " 0";
    else remix += " 1v" + std::to_string(std::pow(10.0, *l / 20.0));
  }
  char synth[128];
  std::snprintf(synth, sizeof synth, "synth %.6f sine %.6f 0 %.6f", seconds, freq, phase_percent);
  const std::string cmd = "sox -q -r " + std::to_string(rate) + " -c 1 -n -e floating-point -b 32 -t raw " +
                          t::shell_quote(file.string()) + " " + synth + " remix" + remix;
  auto r = t::run(cmd);
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
  Audio a;
  a.channels = static_cast<unsigned>(levels_db.size());
  a.rate = rate;
  auto bytes = t::read_file(file);
  a.data.resize(bytes.size() / 4);
  std::memcpy(a.data.data(), bytes.data(), a.data.size() * 4);
  std::filesystem::remove(file);
  return a;
}

void append(Audio& a, const Audio& b) {
  a.channels = b.channels;
  a.rate = b.rate;
  a.data.insert(a.data.end(), b.data.begin(), b.data.end());
}

// Both channels of a stereo sine at one level.
Audio stereo(double seconds, double level_db) { return sox_sine(48000, seconds, 1000.0, {level_db, level_db}); }

struct Measured {
  double integrated, range, true_peak_db, momentary, short_term;
};

// Feeds the audio through our meter in uneven blocks (planar).
Measured ours(const Audio& a, LoudnessMeter m) {
  const std::size_t frames = a.frames();
  std::vector<std::vector<float>> planar(a.channels, std::vector<float>(frames));
  for (std::size_t i = 0; i < frames; ++i)
    for (unsigned c = 0; c < a.channels; ++c) planar[c][i] = a.data[i * a.channels + c];
  std::vector<std::span<const float>> views(a.channels);
  std::size_t pos = 0, block = 1;
  while (pos < frames) {
    const std::size_t n = std::min(frames - pos, block);
    for (unsigned c = 0; c < a.channels; ++c) views[c] = std::span<const float>(planar[c]).subspan(pos, n);
    m.process(std::span<const std::span<const float>>(views), static_cast<std::uint32_t>(n));
    pos += n;
    block = block * 7 % 4099 + 1;  // a mix of block sizes, from 1 frame up
  }
  return {m.integrated_lufs(), m.loudness_range_lu(), m.true_peak_db(), m.momentary_lufs(), m.short_term_lufs()};
}
Measured ours(const Audio& a) { return ours(a, LoudnessMeter(a.channels, static_cast<float>(a.rate))); }

Measured reference(const Audio& a, bool true_peak = true) {
  ebur128_state* st = ebur128_init(a.channels, a.rate,
                                   EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_S | EBUR128_MODE_M |
                                       (true_peak ? EBUR128_MODE_TRUE_PEAK : 0));
  EXPECT_NE(st, nullptr);
  ebur128_add_frames_float(st, a.data.data(), a.frames());
  Measured r{};
  ebur128_loudness_global(st, &r.integrated);
  ebur128_loudness_range(st, &r.range);
  ebur128_loudness_momentary(st, &r.momentary);
  ebur128_loudness_shortterm(st, &r.short_term);
  double peak = 0.0;
  for (unsigned c = 0; c < a.channels && true_peak; ++c) {
    double p = 0.0;
    ebur128_true_peak(st, c, &p);
    peak = std::max(peak, p);
  }
  r.true_peak_db = peak > 0 ? 20.0 * std::log10(peak) : -144.0;
  ebur128_destroy(&st);
  return r;
}

// libebur128 takes a short-term value for the range once a second, this meter every
// 100 ms (as a 10 Hz short-term meter does). On varied material one-second sampling alone
// moves the range by 1 to 3 LU, so the reference here is libebur128's range averaged over
// the ten 100 ms phases of its sampling grid (the programme preceded by 0 .. 900 ms of
// silence, which its gate drops), and the range is held to 1.5 LU.
double reference_range_10hz(const Audio& a) {
  double sum = 0.0;
  for (unsigned k = 0; k < 10; ++k) {
    ebur128_state* st = ebur128_init(a.channels, a.rate, EBUR128_MODE_LRA);
    const std::vector<float> lead(static_cast<std::size_t>(a.rate / 10) * k * a.channels, 0.0f);
    if (!lead.empty()) ebur128_add_frames_float(st, lead.data(), lead.size() / a.channels);
    ebur128_add_frames_float(st, a.data.data(), a.frames());
    double r = 0.0;
    ebur128_loudness_range(st, &r);
    ebur128_destroy(&st);
    sum += r;
  }
  return sum / 10.0;
}

void expect_agree(const Measured& got, const Measured& ref, const std::string& what, bool true_peak = true) {
  EXPECT_NEAR(got.integrated, ref.integrated, 0.1) << what << ": integrated";
  EXPECT_NEAR(got.range, ref.range, 1.0) << what << ": range";
  if (true_peak) {
    EXPECT_NEAR(got.true_peak_db, ref.true_peak_db, 0.2) << what << ": true peak";
  }
}

// EBU Tech 3341, minimum requirements 1 to 6: integrated loudness -23.0 LUFS (or -33.0)
// within 0.1 LU.
TEST(Tech3341, IntegratedLoudnessOfTheTestSignals) {
  ASSERT_TRUE(t::have_tool("sox"));
  struct Case {
    const char* name;
    Audio audio;
    double expected;
  };
  std::vector<Case> cases;
  cases.push_back({"case 1: -23 dBFS", stereo(20, -23), -23.0});
  cases.push_back({"case 2: -33 dBFS", stereo(20, -33), -33.0});
  {
    Audio a = stereo(10, -36);
    append(a, stereo(60, -23));
    append(a, stereo(10, -36));
    cases.push_back({"case 3: -36/-23/-36", std::move(a), -23.0});
  }
  {
    Audio a = stereo(10, -72);
    append(a, stereo(10, -36));
    append(a, stereo(60, -23));
    append(a, stereo(10, -36));
    append(a, stereo(10, -72));
    cases.push_back({"case 4: -72/-36/-23/-36/-72", std::move(a), -23.0});
  }
  {
    Audio a = stereo(20, -26);
    append(a, stereo(20.1, -20));
    append(a, stereo(20, -26));
    cases.push_back({"case 5: -26/-20/-26", std::move(a), -23.0});
  }
  // 5.1 with a silent LFE: L, R -28 dBFS, C -24, Ls, Rs -30.
  cases.push_back({"case 6: 5.1", sox_sine(48000, 20, 1000, {-28.0, -28.0, -24.0, std::nullopt, -30.0, -30.0}), -23.0});
  for (const auto& c : cases) {
    const Measured got = ours(c.audio);
    EXPECT_NEAR(got.integrated, c.expected, 0.1) << c.name;
    expect_agree(got, reference(c.audio, false), c.name, false);
  }
}

// EBU Tech 3342 minimum requirements 1 to 4: loudness range within 1 LU.
TEST(Tech3342, LoudnessRangeOfTheTestSignals) {
  ASSERT_TRUE(t::have_tool("sox"));
  struct Case {
    std::vector<double> levels;
    double expected;
  };
  const std::vector<Case> cases = {
      {{-20, -30}, 10.0}, {{-20, -15}, 5.0}, {{-40, -20}, 20.0}, {{-50, -35, -20, -35, -50}, 15.0}};
  for (const auto& c : cases) {
    Audio a;
    for (double l : c.levels) append(a, stereo(20, l));
    const Measured got = ours(a);
    EXPECT_NEAR(got.range, c.expected, 1.0) << "levels " << c.levels.front() << " .. " << c.levels.back();
    expect_agree(got, reference(a, false), "Tech 3342", false);
  }
}

// True peak of sines whose peaks fall between samples: a quarter-rate sine with a 45 degree
// phase has samples at 0.707 of its amplitude.
TEST(TruePeak, InterSamplePeaksOfSines) {
  struct Case {
    unsigned rate;
    double freq, phase_percent, level_db, expected_dbtp;
  };
  const std::vector<Case> cases = {
      {48000, 12000, 12.5, -6.0, -6.0},   // samples at -9.0 dBFS, peak at -6.0
      {48000, 1000, 0.0, -6.0, -6.0},     // a slow sine: the sample peak is the true peak
      {44100, 11025, 12.5, -3.0, -3.0},
      {48000, 4000, 7.0, -1.0, -1.0},
  };
  for (const auto& c : cases) {
    const Audio a = sox_sine(c.rate, 2.0, c.freq, {c.level_db, c.level_db}, c.phase_percent);
    const Measured got = ours(a);
    const Measured ref = reference(a);
    EXPECT_NEAR(got.true_peak_db, c.expected_dbtp, 0.2) << c.freq << " Hz at " << c.rate;
    EXPECT_NEAR(got.true_peak_db, ref.true_peak_db, 0.2) << c.freq << " Hz at " << c.rate;
  }
}

// Random programme material: coloured noise through a changing level envelope with
// short pauses, in stereo, mono and 5.1, at 44.1, 48 and 96 kHz.
Audio random_programme(unsigned channels, unsigned rate, double seconds, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> level(-38.0, -12.0);
  std::uniform_real_distribution<double> length(1.0, 9.0);
  std::uint32_t x = seed * 2654435761u + 1;
  auto white = [&x] {  // roughly normal: the sum of four uniforms
    float s = 0.0f;
    for (int k = 0; k < 4; ++k) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      s += static_cast<float>(x >> 8) * (1.0f / 16777216.0f) - 0.5f;
    }
    return s * 1.7320508f;
  };
  Audio a;
  a.channels = channels;
  a.rate = rate;
  const std::size_t frames = static_cast<std::size_t>(seconds * rate);
  a.data.resize(frames * channels);
  std::vector<float> lp(channels, 0.0f);
  std::size_t i = 0;
  while (i < frames) {
    const std::size_t n = std::min(frames - i, static_cast<std::size_t>(length(rng) * rate));
    const bool pause = rng() % 8 == 0 && i + n < frames;  // the programme does not end in a pause
    const float g = pause ? 0.0f : static_cast<float>(std::pow(10.0, level(rng) / 20.0));
    // Programme-like spectra: every segment low-passed, some darker than others. (Full-band
    // white noise is left out: both meters' 4x interpolators under-read its true peak, each
    // by its own amount.)
    const float colour = 0.5f + static_cast<float>(rng() % 45) / 100.0f;
    for (std::size_t k = 0; k < n; ++k, ++i)
      for (unsigned c = 0; c < channels; ++c) {
        lp[c] = colour * lp[c] + (1.0f - colour) * white();
        a.data[i * channels + c] = g * lp[c] * (1.0f + 0.3f * static_cast<float>(c));
      }
  }
  return a;
}

TEST(RandomMaterial, AgreesWithLibebur128) {
  struct Case {
    unsigned channels, rate;
    double seconds;
    unsigned seed;
  };
  const std::vector<Case> cases = {{2, 48000, 90, 1}, {6, 48000, 60, 2}, {2, 44100, 75, 3}, {1, 96000, 60, 4}};
  for (const auto& c : cases) {
    const Audio a = random_programme(c.channels, c.rate, c.seconds, c.seed);
    const Measured got = ours(a);
    Measured ref = reference(a);
    ref.range = reference_range_10hz(a);
    const std::string what = std::to_string(c.channels) + " ch at " + std::to_string(c.rate);
    EXPECT_NEAR(got.integrated, ref.integrated, 0.1) << what;
    EXPECT_NEAR(got.range, ref.range, 1.5) << what;
    EXPECT_NEAR(got.true_peak_db, ref.true_peak_db, 0.2) << what;
    EXPECT_NEAR(got.momentary, ref.momentary, 0.1) << what;
    EXPECT_NEAR(got.short_term, ref.short_term, 0.1) << what;
  }
}

std::vector<float> sine(double freq, double amp, double seconds, double rate = 48000.0) {
  std::vector<float> v(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(amp * std::sin(2.0 * M_PI * freq * i / rate));
  return v;
}

float measure(LoudnessMeter m, const std::vector<std::vector<float>>& ch) {
  std::vector<std::span<const float>> v(ch.begin(), ch.end());
  m.process(std::span<const std::span<const float>>(v), static_cast<std::uint32_t>(ch.empty() ? 0 : ch[0].size()));
  return m.integrated_lufs();
}

TEST(LoudnessMeter, EdgeCases) {
  const auto s = sine(1000, 0.1, 10);
  const std::vector<float> zero(s.size(), 0.0f);
  // A -20 dBFS sine on one channel: about -23 LUFS; in both channels 3 dB louder.
  const float mono = measure(LoudnessMeter(1, 48000), {s});
  EXPECT_NEAR(mono, -23.0, 0.05);
  EXPECT_NEAR(measure(LoudnessMeter(2, 48000), {s, s}) - mono, 10 * std::log10(2.0), 0.01);
  // Less than 400 ms: nothing to integrate.
  EXPECT_EQ(measure(LoudnessMeter(1, 48000), {std::vector<float>(s.begin(), s.begin() + 19000)}), -144.0f);
  EXPECT_EQ(measure(LoudnessMeter(2, 48000), {zero, zero}), -144.0f);
  // The LFE of a 6-channel meter does not count.
  const float with_lfe = measure(LoudnessMeter(6, 48000), {s, zero, zero, s, zero, zero});
  EXPECT_FLOAT_EQ(with_lfe, measure(LoudnessMeter(6, 48000), {s, zero, zero, zero, zero, zero}));
  // Silence before programme does not lower the result.
  std::vector<float> late(zero);
  late.insert(late.end(), s.begin(), s.end());
  // (only the three 400 ms blocks that straddle the start are a little quieter)
  EXPECT_NEAR(measure(LoudnessMeter(1, 48000), {late}), mono, 0.1);
  // Non-finite samples count as silence.
  std::vector<float> bad(s);
  for (std::size_t i = 0; i < bad.size(); i += 97) bad[i] = i % 2 ? NAN : INFINITY;
  LoudnessMeter m(1, 48000);
  std::span<const float> one[] = {bad};
  m.process(std::span<const std::span<const float>>(one), static_cast<std::uint32_t>(bad.size()));
  EXPECT_TRUE(std::isfinite(m.integrated_lufs()));
  EXPECT_NEAR(m.integrated_lufs(), mono, 0.05);
  EXPECT_LT(m.true_peak(), 0.2f);
}

TEST(LoudnessMeter, InterSamplePeakOfAlternatingSamples) {
  LoudnessMeter m(1, 48000);
  std::vector<float> x(64, 0.0f);
  x[20] = 0.9f;
  x[21] = -0.9f;
  std::span<const float> one[] = {x};
  m.process(std::span<const std::span<const float>>(one), 64);
  EXPECT_GT(m.true_peak(), 0.9f);
}

TEST(LoudnessMeter, ChannelWeightsBySpeakerPosition) {
  using pan::SpeakerPos;
  // 6.0 (L R C Ls Rs Cs): the side surrounds weigh 1.41, the back centre 1.0; the count
  // rule alone would have dropped Ls as an LFE.
  const std::vector<SpeakerPos> six0 = {{-30, 0, false}, {30, 0, false}, {0, 0, false}, {-110, 0, false}, {110, 0, false}, {180, 0, false}};
  const auto m60 = LoudnessMeter::for_speakers(six0, 48000);
  EXPECT_EQ(std::vector<float>(m60.weights().begin(), m60.weights().end()), (std::vector<float>{1, 1, 1, 1.41f, 1.41f, 1}));
  // 7.1 (L R C LFE Lss Rss Lrs Rrs): the LFE is excluded.
  const std::vector<SpeakerPos> s71 = {{-30, 0, false}, {30, 0, false}, {0, 0, false}, {0, 0, true},
                                       {-90, 0, false}, {90, 0, false}, {-150, 0, false}, {150, 0, false}};
  const auto m71 = LoudnessMeter::for_speakers(s71, 48000);
  EXPECT_EQ(std::vector<float>(m71.weights().begin(), m71.weights().end()), (std::vector<float>{1, 1, 1, 0, 1.41f, 1.41f, 1, 1}));
  // Height speakers weigh 1.0 even at the sides.
  EXPECT_EQ(bs1770_weight({-110, 45, false}), 1.0f);
  // Count only: 6 channels use the 5.1 weights, others 1.0.
  const LoudnessMeter by_count(6, 48000);
  EXPECT_EQ(std::vector<float>(by_count.weights().begin(), by_count.weights().end()), (std::vector<float>{1, 1, 1, 0, 1.41f, 1.41f}));
  const LoudnessMeter eight(8, 48000);
  for (float w : eight.weights()) EXPECT_EQ(w, 1.0f);

  // The 7.1 meter ignores a signal on the LFE channel and weighs a side surround +1.5 dB.
  const auto s = sine(1000, 0.1, 5);
  const std::vector<float> z(s.size(), 0.0f);
  const float front = measure(m71, {s, z, z, z, z, z, z, z});
  EXPECT_FLOAT_EQ(measure(m71, {s, z, z, s, z, z, z, z}), front);
  EXPECT_NEAR(measure(m71, {z, z, z, z, s, z, z, z}) - front, 10 * std::log10(1.41), 0.01);
}

TEST(LoudnessMeter, RateAndChannelLimits) {
  EXPECT_EQ(LoudnessMeter(2, NAN).rate(), 48000.0f);
  EXPECT_EQ(LoudnessMeter(2, 999).rate(), 48000.0f);
  EXPECT_EQ(LoudnessMeter(2, 3e6f).rate(), 1536000.0f);
  EXPECT_EQ(LoudnessMeter(0, 48000).channels(), 1u);
  EXPECT_EQ(LoudnessMeter(100, 48000).channels(), 64u);
}

TEST(LoudnessMeter, ProcessAllocatesNothing) {
  LoudnessMeter m(6, 48000);
  const auto s = sine(440, 0.3, 1);
  std::vector<std::span<const float>> v(6, std::span<const float>(s));
  t::AllocScope scope;
  for (int i = 0; i < 10; ++i) m.process(std::span<const std::span<const float>>(v), 4800);
  (void)m.integrated_lufs();
  (void)m.loudness_range_lu();
  EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace zadoziv::dsp::meter
