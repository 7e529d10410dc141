// Offline resampling beside libsoxr (very high quality, in this process) and "sox rate -v"
// (its own process), on the same test signals: passband flatness, images and aliases of
// tones and of a swept sine, and the residual of a 1 kHz sine against the analytic sine.
// Only our own figures are held to the aims; the peers' figures are printed beside them.
#include "dsp/resample.hpp"
#include "dsp/signals.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>

namespace zadoziv::dsp::offline {
namespace {

namespace sig = testing::signals;
using Converter = std::function<Channels(const Channels&, std::uint32_t, std::uint32_t)>;

Channels with_soxr(const Channels& in, std::uint32_t from, std::uint32_t to) {
  const std::size_t c = in.size(), n = in[0].size();
  std::vector<float> inter(n * c);
  for (std::size_t ch = 0; ch < c; ++ch)
    for (std::size_t i = 0; i < n; ++i) inter[i * c + ch] = in[ch][i];
  const auto olen = static_cast<std::size_t>(std::llround(double(n) * to / from));
  std::vector<float> out_inter(olen * c);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
  std::size_t done = 0;
  const soxr_error_t err = soxr_oneshot(from, to, static_cast<unsigned>(c), inter.data(), n, nullptr,
                                        out_inter.data(), olen, &done, &io, &q, nullptr);
  EXPECT_EQ(err, nullptr);
  Channels out(c, std::vector<float>(done));
  for (std::size_t ch = 0; ch < c; ++ch)
    for (std::size_t i = 0; i < done; ++i) out[ch][i] = out_inter[i * c + ch];
  return out;
}

Channels with_sox(const Channels& in, std::uint32_t from, std::uint32_t to) {
  const auto dir = testing::scratch_dir("resample_sox");
  sig::write_f32(dir / "in.f32", in);
  const std::string cmd = "sox -t f32 -r " + std::to_string(from) + " -c " + std::to_string(in.size()) + " " +
                          testing::shell_quote((dir / "in.f32").string()) + " -t f32 " +
                          testing::shell_quote((dir / "out.f32").string()) + " rate -v " + std::to_string(to);
  const auto r = testing::run(cmd);
  EXPECT_EQ(r.status, 0) << r.err;
  return sig::read_f32(dir / "out.f32", in.size());
}

Channels with_ours(const Channels& in, std::uint32_t from, std::uint32_t to) { return resample(in, from, to); }

struct Figures {
  double passband_db = 0;   // largest deviation from 0 dB up to 0.85 x the lower Nyquist
  double tones_db = -999;   // loudest image or alias of a tone beyond 1.07 x the lower Nyquist
  double sweep_db = -999;   // the same for a swept sine from 20 Hz to the input's Nyquist
  double residual_db = 0;   // 1 kHz sine against the analytic sine
};

constexpr double AMP = 0.5;

void measure(const Converter& convert, std::uint32_t from, std::uint32_t to, Figures& fig) {
  const std::size_t n = 2 * from;
  const double ny = std::min(from, to) / 2.0;
  const bool down = to < from;
  std::vector<double> pass = {20, 100, 1000, 5000, 0.5 * ny, 0.7 * ny, 0.8 * ny, 0.85 * ny};
  // Downsampling: tones above the output's band, whose aliases must vanish. Upsampling:
  // tones near the input's Nyquist frequency whose images land in the output's band.
  const double top = std::max(from, to) / 2.0;  // the higher Nyquist frequency
  const std::vector<double> stop = {1.07 * ny, (1.07 * ny + top) / 2, 0.995 * top};
  Channels in;
  for (double f : pass) in.push_back(sig::sine(n, f, from, AMP));
  for (double f : stop) in.push_back(sig::sine(n, down ? f : from - f, from, AMP));
  in.push_back(sig::sine(n, 1000, from, AMP));

  const Channels out = convert(in, from, to);
  const std::size_t m = out[0].size(), edge = to / 20;
  for (std::size_t i = 0; i < pass.size(); ++i)
    fig.passband_db = std::max(fig.passband_db, std::fabs(sig::db(sig::amplitude(out[i], pass[i], to, edge, m - edge) / AMP)));
  for (std::size_t i = 0; i < stop.size(); ++i) {
    const auto& y = out[pass.size() + i];
    const double level = down ? sig::rms(y, edge, m - edge) * std::sqrt(2.0) / AMP
                              : sig::amplitude(y, stop[i], to, edge, m - edge) / AMP;
    fig.tones_db = std::max(fig.tones_db, sig::db(level));
  }
  // A linear sweep of 8 s (which dwells near the top longer than an exponential one), with
  // a 10 ms fade at its end and 0.25 s of silence after it.
  const std::size_t ns = 8 * std::size_t{from}, fade = from / 100;
  Channels sweep_in = {sig::sweep(ns, 20, from / 2.0, from, AMP, false)};
  for (std::size_t i = 0; i < fade; ++i) sweep_in[0][ns - 1 - i] *= float(i) / float(fade);
  sweep_in[0].resize(ns + from / 4, 0.0f);
  const auto sw = convert(sweep_in, from, to)[0];
  if (down) {
    // The output from where the sweep passes 1.07 x the lower Nyquist frequency (with 200
    // input samples to spare for the kernel's span) holds nothing but aliases.
    std::size_t first = ns;
    for (std::size_t i = 0; i < ns; ++i)
      if (sig::sweep_freq(i, ns, 20, from / 2.0, false) >= 1.07 * ny) {
        first = i + 200;
        break;
      }
    const std::size_t last = ns - fade - 200;
    ASSERT_LT(first + 1000, last) << "no alias span to measure";
    fig.sweep_db = sig::db(sig::rms(sw, first * to / from, last * to / from) * std::sqrt(2.0) / AMP);
  } else {
    fig.sweep_db = sig::max_level_db(sw, to, 1.07 * ny, to / 2.0, AMP, edge, sw.size() - edge);
  }
  const auto& k1 = out.back();
  double err = 0, ref = 0;
  for (std::size_t i = edge; i < m - edge; ++i) {
    const double want = AMP * std::sin(2 * std::numbers::pi * 1000.0 * double(i) / to);
    err += (k1[i] - want) * (k1[i] - want);
    ref += want * want;
  }
  fig.residual_db = 10 * std::log10(err / ref);
}

void print(const char* who, std::uint32_t from, std::uint32_t to, Figures f) {
  // Exact zeros read as -600 dB; anything below -200 dB is shown as -200.
  f.tones_db = std::max(f.tones_db, -200.0), f.sweep_db = std::max(f.sweep_db, -200.0);
  std::printf("%-8s %6u -> %6u  passband dev %8.5f dB  tone images/aliases %7.1f dB  sweep %7.1f dB  1 kHz residual %7.1f dB\n",
              who, from, to, f.passband_db, f.tones_db, f.sweep_db, f.residual_db);
}

TEST(ResampleOracle, FlatPassbandDeepStopbandAndCleanSineBesideSoxrAndSox) {
  for (auto [from, to] : {std::pair{44100u, 48000u}, {48000u, 44100u}, {48000u, 22050u}}) {
    Figures ours, soxr, sox;
    measure(with_ours, from, to, ours);
    measure(with_soxr, from, to, soxr);
    measure(with_sox, from, to, sox);
    print("ours", from, to, ours);
    print("soxr-vhq", from, to, soxr);
    print("sox -v", from, to, sox);
    EXPECT_LE(ours.passband_db, 0.01) << from << "->" << to;
    EXPECT_LE(ours.tones_db, -85.0) << from << "->" << to;
    EXPECT_LE(ours.sweep_db, -85.0) << from << "->" << to;
    if (from == 44100) {
      EXPECT_LT(ours.residual_db, -100.0);
    }
  }
}

}  // namespace
}  // namespace zadoziv::dsp::offline
