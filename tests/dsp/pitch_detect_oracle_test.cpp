// Pitch detection beside aubio on the same files: yin on sines and on a sweep from 55 to
// 1500 Hz beside "aubiopitch -p yin -B 2208 -H 552", and the notes of stepped tones beside
// aubionotes. Only our own figures are held to the aims.
#include "dsp/pitch_detect.hpp"
#include "dsp/signals.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

namespace zadoziv::dsp::pitch_detect {
namespace {

namespace sig = testing::signals;
constexpr double RATE = 48000;
constexpr std::size_t N = 2208, H = 552;

// Runs an aubio tool on a mono signal and returns its output rows of numbers.
std::vector<std::vector<double>> aubio(const std::vector<float>& x, const std::string& tool) {
  const auto dir = testing::scratch_dir("aubio_pitch");
  sig::write_f32(dir / "in.f32", {x});
  const auto wav = testing::shell_quote((dir / "in.wav").string());
  const auto r = testing::run("sox -t f32 -r 48000 -c 1 " + testing::shell_quote((dir / "in.f32").string()) + " " +
                              wav + " && " + tool + " -i " + wav);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<double>> rows;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    std::vector<double> row;
    for (double v; l >> v;) row.push_back(v);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// The share of frames whose estimate lies within 1 % of the expected frequency, for our
// yin over frames of N at hops of H, and for aubiopitch's rows (time, frequency) whose
// window ends one hop after the time it prints.
template <class Expected>
std::pair<double, double> within_one_percent(const std::vector<float>& x, Expected expected) {
  std::size_t good = 0, total = 0;
  for (std::size_t s = 0; s + N <= x.size(); s += H, ++total) {
    const auto f = yin(std::span(x).subspan(s, N), RATE, 50, 1600, 0.15f);
    const double want = expected(double(s + N / 2));
    if (f && std::fabs(*f - want) <= 0.01 * want) ++good;
  }
  std::size_t a_good = 0, a_total = 0;
  for (const auto& row : aubio(x, "aubiopitch -p yin -B 2208 -H 552")) {
    const double centre = row[0] * RATE + double(H) - double(N) / 2;
    if (row.size() < 2 || centre < double(N) / 2 || centre > double(x.size() - N / 2)) continue;
    ++a_total;
    const double want = expected(centre);
    if (std::fabs(row[1] - want) <= 0.01 * want) ++a_good;
  }
  return {double(good) / double(total), a_total ? double(a_good) / double(a_total) : 0.0};
}

TEST(PitchOracle, YinOnSinesAndASweepBesideAubiopitch) {
  for (double f : {55.0, 82.4, 110.0, 220.0, 440.0, 880.0, 1200.0, 1500.0}) {
    const auto x = sig::sine(48000, f, RATE, 0.5);
    const auto [ours, theirs] = within_one_percent(x, [f](double) { return f; });
    std::printf("sine %7.1f Hz  frames within 1 %%: ours %5.1f %%  aubiopitch %5.1f %%\n", f, 100 * ours, 100 * theirs);
    EXPECT_EQ(ours, 1.0) << f;
  }
  const std::size_t n = 8 * 48000;
  const auto x = sig::sweep(n, 55, 1500, RATE, 0.5);
  const auto [ours, theirs] = within_one_percent(x, [n](double at) {
    return sig::sweep_freq(static_cast<std::size_t>(at), n, 55, 1500);
  });
  std::printf("sweep 55..1500 Hz  frames within 1 %%: ours %5.1f %%  aubiopitch %5.1f %%\n", 100 * ours, 100 * theirs);
  EXPECT_GE(ours, 0.99);
}

TEST(PitchOracle, StepsBecomeNotesBesideAubionotes) {
  // Eight steps of 0.4 s, each a harmonic tone with a continuous phase.
  const int steps[] = {48, 55, 60, 62, 64, 67, 72, 76};
  const std::size_t step = 19200;
  std::vector<float> x(8 * step);
  double phase = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double f = 440.0 * std::exp2((steps[i / step] - 69) / 12.0);
    phase += 2 * M_PI * f / RATE;
    x[i] = static_cast<float>(0.4 * std::sin(phase) + 0.15 * std::sin(2 * phase) + 0.08 * std::sin(3 * phase));
  }
  const auto notes = audio_to_notes(x, RATE);
  const auto rows = aubio(x, "aubionotes");
  std::size_t theirs = 0;
  for (std::size_t i = 0; i < 8; ++i)
    for (const auto& r : rows)
      if (r.size() == 3 && int(std::lround(r[0])) == steps[i] && std::fabs(r[1] * RATE - double(i * step)) <= double(H)) {
        ++theirs;
        break;
      }
  // A step's start is found within one hop. A note ends at the start of the first frame
  // that no longer reads its pitch, which is a frame that straddles the next step: up to
  // one frame before it.
  std::size_t ours = 0;
  for (std::size_t i = 0; i < 8; ++i)
    for (const auto& note : notes) {
      const double next = double((i + 1) * step);
      if (note.note == steps[i] && std::fabs(double(note.start) - double(i * step)) <= double(H) &&
          double(note.end) <= next + double(H) && double(note.end) >= next - double(N)) {
        ++ours;
        break;
      }
    }
  std::printf("8 steps: ours %zu notes, %zu with the step's note and start within one hop; aubionotes %zu notes, %zu "
              "with the step's note and start within one hop\n",
              notes.size(), ours, rows.size(), theirs);
  EXPECT_EQ(notes.size(), 8u);
  EXPECT_EQ(ours, 8u);
}

}  // namespace
}  // namespace zadoziv::dsp::pitch_detect
