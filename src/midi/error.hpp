#pragma once
// The error of the MIDI layer: reading and writing Standard MIDI Files.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zadoziv {

class MidiError {
 public:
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

  static MidiError not_smf() { return MidiError(Kind::NotSmf); }
  static MidiError unexpected_eof(std::uint64_t at) { return with_at(Kind::UnexpectedEof, at); }
  static MidiError vlq_too_long(std::uint64_t at) { return with_at(Kind::VlqTooLong, at); }
  static MidiError chunk_too_long(std::uint64_t at, std::uint64_t len) {
    MidiError e = with_at(Kind::ChunkTooLong, at);
    e.len_ = len;
    return e;
  }
  // `reason` is one of the fixed texts below; it is not copied.
  static MidiError invalid(std::uint64_t at, std::string_view reason) {
    MidiError e = with_at(Kind::Invalid, at);
    e.reason_ = reason;
    return e;
  }
  static MidiError unsupported(std::string_view reason) {
    MidiError e(Kind::Unsupported);
    e.reason_ = reason;
    return e;
  }
  static MidiError too_many_events(std::uint64_t limit) { return with_limit(Kind::TooManyEvents, limit); }
  static MidiError too_many_tracks(std::uint64_t limit) { return with_limit(Kind::TooManyTracks, limit); }
  static MidiError write(std::string message) {
    MidiError e(Kind::Write);
    e.message_ = std::move(message);
    return e;
  }

  Kind kind() const { return kind_; }
  std::uint64_t at() const { return at_; }
  std::uint64_t len() const { return len_; }
  std::uint64_t limit() const { return limit_; }
  std::string_view reason() const { return reason_; }
  const std::string& message() const { return message_; }

  // The display text.
  std::string to_string() const;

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
  explicit MidiError(Kind k) : kind_(k) {}
  static MidiError with_at(Kind k, std::uint64_t at) {
    MidiError e(k);
    e.at_ = at;
    return e;
  }
  static MidiError with_limit(Kind k, std::uint64_t limit) {
    MidiError e(k);
    e.limit_ = limit;
    return e;
  }

  Kind kind_;
  std::uint64_t at_ = 0;
  std::uint64_t len_ = 0;
  std::uint64_t limit_ = 0;
  std::string_view reason_;
  std::string message_;
};

template <class T>
using MidiResult = std::expected<T, MidiError>;
using MidiStatus = std::expected<void, MidiError>;

}  // namespace zadoziv
