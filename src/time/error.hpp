#pragma once
// The error of the time layer: text that does not parse as a position, and rejected
// sample rates, tempos and meters.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace zadoziv {

class TimeError {
 public:
  enum class Kind : std::uint8_t { Parse, InvalidSampleRate, InvalidTempo, InvalidMeter };

  // `kind_name` names the expected form ("Bars|Beats", "timecode", ...); it must be a
  // string with static storage.
  static TimeError parse(std::string_view text, std::string_view kind_name) {
    return TimeError(Kind::Parse, std::string(text), kind_name, 0, 0.0, 0, 0);
  }
  static TimeError invalid_sample_rate(std::uint32_t rate) {
    return TimeError(Kind::InvalidSampleRate, {}, {}, rate, 0.0, 0, 0);
  }
  static TimeError invalid_tempo(double bpm) { return TimeError(Kind::InvalidTempo, {}, {}, 0, bpm, 0, 0); }
  static TimeError invalid_meter(std::uint32_t numerator, std::uint32_t denominator) {
    return TimeError(Kind::InvalidMeter, {}, {}, 0, 0.0, numerator, denominator);
  }

  Kind kind() const { return kind_; }
  // Parse: the text that failed and the name of the expected form.
  const std::string& text() const { return text_; }
  std::string_view kind_name() const { return kind_name_; }
  std::uint32_t rate() const { return rate_; }
  double bpm() const { return bpm_; }
  std::uint32_t numerator() const { return numerator_; }
  std::uint32_t denominator() const { return denominator_; }

  // The display text, e.g. "cannot parse `x` as a Samples value", "invalid tempo 1200".
  std::string to_string() const;

  bool operator==(const TimeError&) const = default;

 private:
  TimeError(Kind kind, std::string text, std::string_view kind_name, std::uint32_t rate, double bpm,
            std::uint32_t numerator, std::uint32_t denominator)
      : kind_(kind), text_(std::move(text)), kind_name_(kind_name), rate_(rate), bpm_(bpm), numerator_(numerator),
        denominator_(denominator) {}
  Kind kind_;
  std::string text_;
  std::string_view kind_name_;
  std::uint32_t rate_;
  double bpm_;
  std::uint32_t numerator_;
  std::uint32_t denominator_;
};

// A 64-bit float as the shortest decimal text that reads back to the same value,
// never with an exponent and without a fraction when whole ("1200", "4.9", "1e-7" is
// "0.0000001"); "NaN", "inf" and "-inf" for the non-finite values.
std::string format_plain_f64(double x);

}  // namespace zadoziv
