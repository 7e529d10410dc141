#pragma once
// Small shared types of the time layer: a range of sample positions and a sample rate.

#include "base/json.hpp"
#include "time/error.hpp"

#include <cstdint>
#include <expected>

namespace zadoziv {

// A start and an end sample position; no order between them is enforced.
struct Range {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const Range&) const = default;
};

// A sample rate in hertz. `create` accepts 8000..768000; the JSON form is the bare
// number and reading checks only that it is an unsigned 32-bit integer.
struct SampleRate {
  static constexpr std::uint32_t kMin = 8000;
  static constexpr std::uint32_t kMax = 768000;
  static constexpr std::uint32_t kDefault = 48000;

  std::uint32_t hz = kDefault;

  bool operator==(const SampleRate&) const = default;

  static std::expected<SampleRate, TimeError> create(std::uint32_t hz);
  static bool is_valid(std::uint32_t hz) { return hz >= kMin && hz <= kMax; }
};

json::Status read(const json::Node& v, Range& out);
void write(json::Writer& w, const Range& x);
json::Status read(const json::Node& v, SampleRate& out);
void write(json::Writer& w, const SampleRate& x);

}  // namespace zadoziv
