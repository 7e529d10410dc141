#pragma once
// Spectral and level measurements for tests of oscillators, filters and instruments
// (FFTW in double precision). Link zadoziv_measure.

#include <cstddef>
#include <span>
#include <vector>

namespace zadoziv::testing {

// The 4-term Blackman-Harris window of n points (side lobes below -92 dB), made once per
// length.
const std::vector<double>& blackman_harris(std::size_t n);

// Power spectrum |X[k]|^2 for k = 0 .. n/2 of the windowed signal, n = x.size().
std::vector<double> power_spectrum(std::span<const float> x);

// The frequency of the strongest bin, refined by a Gaussian fit through it and its two
// neighbours (exact for a Gaussian lobe; errors of a few thousandths of a bin for a
// windowed sine).
double peak_frequency(std::span<const float> x, double rate);

// Amplitude of the component at exactly `freq` Hz: the windowed correlation with a complex
// exponential, scaled so that a sine of amplitude a gives a.
double amplitude_at(std::span<const float> x, double freq, double rate);

// Seconds for a decaying level to fall by 60 dB: a straight line fitted to the level in dB
// of successive windows of `window` samples, over the windows between `from_db` and
// `to_db` relative to the first one.
double fall_time(std::span<const float> x, double rate, std::size_t window, double from_db = -3, double to_db = -50);

}  // namespace zadoziv::testing
