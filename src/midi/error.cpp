/*
 * Turns a MidiError into display text by switching on its kind and filling in just the fields
 * which that kind carries.
 */
#include "midi/error.hpp"

#include <fmt/format.h>

namespace zadoziv {

std::string MidiError::to_string() const {
  switch (kind_) {
    case Kind::NotSmf:
      return "not a Standard MIDI File (missing MThd header)";
    case Kind::UnexpectedEof:
      return fmt::format("unexpected end of data at byte {}", at_);
    case Kind::VlqTooLong:
      return fmt::format("variable-length quantity longer than 4 bytes at byte {}", at_);
    case Kind::ChunkTooLong:
      return fmt::format("chunk length {} at byte {} exceeds the remaining data", len_, at_);
    case Kind::Invalid:
      return fmt::format("invalid MIDI data at byte {}: {}", at_, reason_);
    case Kind::Unsupported:
      return fmt::format("unsupported MIDI file: {}", reason_);
    case Kind::TooManyEvents:
      return fmt::format("too many events (limit {})", limit_);
    case Kind::TooManyTracks:
      return fmt::format("too many tracks (limit {})", limit_);
    case Kind::Write:
      return fmt::format("cannot write MIDI file: {}", message_);
  }
  // The switch has no default and returns for each listed kind, so this empty text is reached only
  // by a value outside the enumeration.
  return {};
}

}  // namespace zadoziv
