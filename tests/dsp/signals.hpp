#pragma once
// Test signals and measurements for the offline operations, beside the processor tests'
// helpers (sines and dB from signal.hpp) and the whole-spectrum measurements
// (support/spectrum.hpp): sweeps, the amplitude of a known frequency by least squares,
// the dominant frequency of part of a signal, levels, and raw 32-bit float files for the
// Debian tools that serve as oracles.
#include "dsp/signal.hpp"
#include "support/spectrum.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace zadoziv::testing::signals {

using Channels = std::vector<std::vector<float>>;

using dsp::test::db;
using dsp::test::sine;

// Sweep from f0 to f1 over n samples, exponential or linear, and its frequency at sample i.
std::vector<float> sweep(std::size_t n, double f0, double f1, double rate, double amp = 0.5, bool exponential = true);
double sweep_freq(std::size_t i, std::size_t n, double f0, double f1, bool exponential = true);

// Amplitude of the sinusoid at `freq` in x[from, to), fitted by least squares (sine,
// cosine and offset).
double amplitude(const std::vector<float>& x, double freq, double rate, std::size_t from, std::size_t to);
// RMS of x[from, to).
double rms(const std::vector<float>& x, std::size_t from, std::size_t to);

// The frequency of the strongest spectral peak of x[from, from + size).
inline double dominant_frequency(const std::vector<float>& x, double rate, std::size_t from, std::size_t size) {
  return spectrum_peak(std::span<const float>(x).subspan(from, size), rate);
}
// The average power spectrum of x in dB (frames of `size` points, half overlapping, over
// the middle 80 % of x): size / 2 + 1 bins.
std::vector<double> average_spectrum_db(const std::vector<float>& x, std::size_t size);
// The largest level in dB, relative to a full-scale sine of amplitude `amp`, that a
// Kaiser-windowed (beta 20) short-time spectrum of x shows in [f_lo, f_hi] Hz.
double max_level_db(const std::vector<float>& x, double rate, double f_lo, double f_hi, double amp,
                    std::size_t from, std::size_t to);

// Interleaved raw 32-bit float files, as sox reads and writes them with "-t f32".
void write_f32(const std::filesystem::path& p, const Channels& channels);
Channels read_f32(const std::filesystem::path& p, std::size_t channels);

}  // namespace zadoziv::testing::signals
