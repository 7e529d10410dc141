#pragma once
// The process's logger for tests that read what was logged: installed on first use with
// every target at trace level, writing into memory. Link zadoziv_log_capture.

#include <string>

namespace zadoziv::testing {

// Installs the capturing logger unless another one is installed already; false then.
bool capture_log();
// The lines written since the last clear (the audio-thread record only after
// report_audio_log).
std::string captured_log();
// Empties the capture and starts the logger's repeated lines afresh: a line logged
// after the clear is no repeat of one before it.
void clear_captured_log();
// Writes out the record held for the audio thread.
void report_audio_log();

}  // namespace zadoziv::testing
