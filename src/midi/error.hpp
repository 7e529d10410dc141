/*
 * Carries one failure of MIDI reading or writing as a kind plus a flat set of details. The static
 * factories are the way to build an error with chosen details: they go through the private
 * constructor and set the details their kind doesn't use to zero or empty. Callers get the error
 * through the `std::expected` aliases at the end, then branch on `kind()` or show `to_string()`.
 */
#pragma once
// The error of the MIDI layer: reading and writing Standard MIDI Files.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace zadoziv {

class MidiError {
 public:
  // The order matters: `kind_names` is indexed by these values, so a new kind needs its name at
  // the same position there, a larger array size, and a case in `to_string()`.
  enum class Kind : std::uint8_t {
    NotSmf,
    UnexpectedEof,
    VlqTooLong,
    ChunkTooLong,
    Invalid,
    Unsupported,
    TooManyEvents,
    TooManyTracks,
    Write,
  };
  // Variant names, indexed by Kind.
  static constexpr std::array<std::string_view, 9> kind_names{
      "NotSmf", "UnexpectedEof", "VlqTooLong", "ChunkTooLong", "Invalid",
      "Unsupported", "TooManyEvents", "TooManyTracks", "Write"};

  static MidiError not_smf() { return MidiError(Kind::NotSmf, 0, 0, 0, {}, {}); }
  static MidiError unexpected_eof(std::uint64_t at) { return MidiError(Kind::UnexpectedEof, at, 0, 0, {}, {}); }
  static MidiError vlq_too_long(std::uint64_t at) { return MidiError(Kind::VlqTooLong, at, 0, 0, {}, {}); }
  static MidiError chunk_too_long(std::uint64_t at, std::uint64_t len) {
    return MidiError(Kind::ChunkTooLong, at, len, 0, {}, {});
  }
  // `reason` is one of the fixed texts below; it is not copied.
  static MidiError invalid(std::uint64_t at, std::string_view reason) {
    return MidiError(Kind::Invalid, at, 0, 0, reason, {});
  }
  static MidiError unsupported(std::string_view reason) { return MidiError(Kind::Unsupported, 0, 0, 0, reason, {}); }
  static MidiError too_many_events(std::uint64_t limit) { return MidiError(Kind::TooManyEvents, 0, 0, limit, {}, {}); }
  static MidiError too_many_tracks(std::uint64_t limit) { return MidiError(Kind::TooManyTracks, 0, 0, limit, {}, {}); }
  static MidiError write(std::string message) { return MidiError(Kind::Write, 0, 0, 0, {}, std::move(message)); }

  Kind kind() const { return kind_; }
  std::uint64_t at() const { return at_; }
  std::uint64_t len() const { return len_; }
  std::uint64_t limit() const { return limit_; }
  std::string_view reason() const { return reason_; }
  const std::string& message() const { return message_; }

  // The display text.
  std::string to_string() const;

  // Compares all six fields, the texts by content. Because unused fields are set to fixed values,
  // two `unexpected_eof(12)` are equal, while the same kind at byte 13 differs.
  bool operator==(const MidiError&) const = default;

  // The fixed reasons of `Invalid` and `Unsupported`.
  static constexpr std::string_view kShortHeader = "header chunk shorter than 6 bytes";
  static constexpr std::string_view kZeroDivision = "division of 0 ticks per quarter note";
  static constexpr std::string_view kBadSmpte = "invalid SMPTE division";
  static constexpr std::string_view kNoRunningStatus = "data byte without running status";
  static constexpr std::string_view kSystemStatus = "system real-time/common status in a track";
  static constexpr std::string_view kStatusForData = "status byte where a data byte was expected";
  static constexpr std::string_view kFormatTooHigh = "SMF format greater than 2";

 private:
  MidiError(Kind k, std::uint64_t at, std::uint64_t len, std::uint64_t limit, std::string_view reason,
            std::string message)
      : kind_(k), at_(at), len_(len), limit_(limit), reason_(reason), message_(std::move(message)) {}

  Kind kind_;
  std::uint64_t at_;
  std::uint64_t len_;
  std::uint64_t limit_;
  // A view without ownership: its text must outlive the error and its copies, which the static
  // constants above do.
  std::string_view reason_;
  std::string message_;
};

template <class T>
using MidiResult = std::expected<T, MidiError>;
using MidiStatus = std::expected<void, MidiError>;

}  // namespace zadoziv
