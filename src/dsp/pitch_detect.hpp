#pragma once
// Pitch detection of monophonic audio: `yin` estimates the fundamental frequency of one
// frame (difference function, cumulative mean normalised difference, absolute threshold,
// descent to the local minimum, parabolic refinement); `audio_to_notes` runs it over a
// whole signal in overlapping 46 ms frames and turns runs of at least three frames of
// the same pitch into notes with velocities from their level.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zadoziv::dsp::pitch_detect {

struct DetectedNote {
  std::uint64_t start = 0;  // sample position
  std::uint64_t end = 0;    // exclusive
  std::uint8_t note = 0;    // MIDI note number, 0 .. 127
  std::uint8_t velocity = 1;  // 1 .. 127

  bool operator==(const DetectedNote&) const = default;
};

// The fundamental frequency in Hz of a frame, searched between `min_freq` (at least
// 20 Hz) and `max_freq` (at least min_freq + 1 Hz), or none when no lag's normalised
// difference falls below `threshold` (or the frame is shorter than 64 samples, or the
// rate is not a positive finite number).
std::optional<float> yin(std::span<const float> frame, float sample_rate, float min_freq, float max_freq,
                         float threshold);

// The notes of a mono signal in increasing start order (rate: NaN, infinite, zero or
// negative reads as 48000 Hz). Frames quieter than an RMS of 0.01 are unvoiced.
std::vector<DetectedNote> audio_to_notes(std::span<const float> samples, float sample_rate);

}  // namespace zadoziv::dsp::pitch_detect
