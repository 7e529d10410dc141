#include "time/error.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <system_error>

namespace zadoziv {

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
