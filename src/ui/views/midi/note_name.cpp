/*
 * Clamps first, so the remainder can index the name table and the quotient gives the octave.
 */
#include "ui/views/midi/note_name.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace zadoziv::midi_editor {

std::string note_name(int pitch) {
  static constexpr std::array<std::string_view, 12> kNames{"C", "C#", "D", "D#", "E", "F",
                                                           "F#", "G", "G#", "A", "A#", "B"};
  const int p = std::clamp(pitch, 0, 127);
  // Pitch 61 has remainder 1 and 61 / 12 = 5, giving "C#3".
  return fmt::format("{}{}", kNames[static_cast<std::size_t>(p % 12)], p / 12 - 2);
}

}  // namespace zadoziv::midi_editor
