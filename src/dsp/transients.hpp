#pragma once
// Onset (transient) detection in whole planar buffers.
//
// Candidate frames come from a log-compressed spectral flux summed over triangular bands
// of 24 per octave (30 Hz up to 0.45 of the rate or 20 kHz); a frame is kept when its
// flux is the local maximum within 30 ms and stands a sensitivity-dependent margin above
// the mean of the surrounding 170 ms. Each kept frame is then placed on a sample from the
// short-time energy of the signal's first difference.

#include "dsp/offline.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace zadoziv::dsp::offline {

// One band of the analysis: (bin, weight) pairs whose weights sum to 1.
using Band = std::vector<std::pair<std::size_t, float>>;

// The triangular bands for an FFT size and a (sanitised) sample rate: bins of the
// frequencies 30 Hz * 2^(k/24) up to min(0.45 * rate, 20 kHz), each new bin kept once,
// and every three consecutive bins forming one band (rising from the first to the
// second, falling to the third).
std::vector<Band> log_bands(std::size_t fft_size, float sample_rate);

// Onset positions in samples from the start of the buffer, strictly increasing.
// `sensitivity` runs from 0 (only strong onsets) to 1 (weak ones too); NaN or infinite
// reads as 0.5. At most the first 64 channels are analysed; NaN and infinite samples read
// as 0. No channels, or a buffer shorter than one FFT frame, give none.
std::vector<std::uint64_t> detect_transients(ChannelsView channels, float sample_rate, float sensitivity);

}  // namespace zadoziv::dsp::offline
