#include "time/error.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <system_error>

namespace zadoziv {

TimeError TimeError::parse(std::string_view text, std::string_view kind_name) {
  TimeError e;
  e.kind_ = Kind::Parse;
  e.text_ = std::string(text);
  e.kind_name_ = kind_name;
  return e;
}

TimeError TimeError::invalid_sample_rate(std::uint32_t rate) {
  TimeError e;
  e.kind_ = Kind::InvalidSampleRate;
  e.rate_ = rate;
  return e;
}

TimeError TimeError::invalid_tempo(double bpm) {
  TimeError e;
  e.kind_ = Kind::InvalidTempo;
  e.bpm_ = bpm;
  return e;
}

TimeError TimeError::invalid_meter(std::uint32_t numerator, std::uint32_t denominator) {
  TimeError e;
  e.kind_ = Kind::InvalidMeter;
  e.numerator_ = numerator;
  e.denominator_ = denominator;
  return e;
}

std::string TimeError::to_string() const {
  switch (kind_) {
    case Kind::Parse:
      return fmt::format("cannot parse `{}` as a {} value", text_, kind_name_);
    case Kind::InvalidSampleRate:
      return fmt::format("invalid sample rate {}", rate_);
    case Kind::InvalidTempo:
      return fmt::format("invalid tempo {}", format_plain_f64(bpm_));
    case Kind::InvalidMeter:
      return fmt::format("invalid meter {}/{}", numerator_, denominator_);
  }
  return {};
}

std::string format_plain_f64(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  // The shortest round-trip digits in fixed notation: at most 309 integer digits or
  // 1074 fraction digits plus sign and point.
  char buf[1100];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  if (r.ec != std::errc()) return fmt::format("{}", x);
  return std::string(buf, r.ptr);
}

}  // namespace zadoziv
