#pragma once
// The name of a MIDI note as every window shows it: sharps, and octave = pitch / 12 - 2, so
// 0 is "C-2", 60 is "C3" and 127 is "G8".

#include <string>

namespace zadoziv::midi_editor {

// The note's name; pitches outside 0..127 are clamped.
std::string note_name(int pitch);

}  // namespace zadoziv::midi_editor
