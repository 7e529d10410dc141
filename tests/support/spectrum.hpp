#pragma once
// Whole-spectrum measurements for tests of oscillators and instruments (FFTW in double
// precision). Link zadoziv_spectrum.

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
double spectrum_peak(std::span<const float> x, double rate);

}  // namespace zadoziv::testing
