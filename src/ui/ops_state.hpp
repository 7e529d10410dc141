#pragma once
// The settings of the five operation windows (beat detection, tempo, time and MIDI
// operations, real-time MIDI properties), held by the application object for the whole
// run and never saved: every start begins with these defaults, and closing a window
// keeps its values.

#include <cstdint>
#include <string>

namespace zadoziv::ops_windows {

struct OpsState {
  // Beat detection.
  std::string message;  // the last result or error
  float sensitivity = 0.5f;
  bool separate = true;
  bool set_tempo = false;
  std::uint32_t bars = 1;
  // Tempo operations.
  std::string tempo_shape = "linear";
  double start_bpm = 100.0;
  double end_bpm = 120.0;
  // Time operations.
  std::string time_op = "insert";
  double insert_seconds = 4.0;
  std::uint32_t numerator = 4;
  std::uint32_t denominator = 4;
  // MIDI operations.
  std::string midi_op = "quantize";
  std::string quantize_grid = "1/16";
  double strength = 100.0;
  double swing = 0.0;
  std::int64_t semitones = 12;
  std::int64_t velocity_add = 10;
  // Real-time MIDI properties.
  std::int64_t rtp_velocity = 0;
  std::int64_t rtp_transpose = 0;
  double rtp_duration = 100.0;
  std::int64_t rtp_delay = 0;

  bool operator==(const OpsState&) const = default;
};

}  // namespace zadoziv::ops_windows
