#pragma once
// In-place operations on lists of notes, in ticks at 960 per quarter note: quantize with
// swing, windows and seeded randomization; velocity and duration changes; the split of
// notes by pitch range. None of them re-sorts.

#include "midi/sequence.hpp"

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

namespace zadoziv::ops {

// xorshift64* on a 64-bit state; seed 0 is replaced by 0x9E3779B97F4A7C15.
class Rng {
 public:
  static constexpr std::uint64_t kZeroSeed = 0x9E3779B97F4A7C15ull;
  explicit Rng(std::uint64_t seed) : x_(seed == 0 ? kZeroSeed : seed) {}
  // The next raw output: the new state times 0x2545F4914F6CDD1D (mod 2^64).
  std::uint64_t next_u64() {
    x_ ^= x_ >> 12;
    x_ ^= x_ << 25;
    x_ ^= x_ >> 27;
    return x_ * 0x2545F4914F6CDD1Dull;
  }
  // A number in [0, 1) from the top 53 bits of the next output.
  double next_unit() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

 private:
  std::uint64_t x_;
};

struct QuantizeSettings {
  std::int64_t grid = 0;       // spacing in ticks; 0 or less changes nothing
  float strength = 1.0f;       // 0..1: fraction of the distance to the line a start moves
  float swing = 0.0f;          // 0..1: odd lines move later by up to a third of the grid
  float include_within = 1.0f; // 0..1 of half the grid: below 1, farther notes stay
  float exclude_within = 0.0f; // 0..1 of half the grid: closer notes stay
  float randomize = 0.0f;      // 0..1 of half the grid: random offset amount
  bool quantize_ends = false;  // also move note ends to the grid
  bool keep_length = true;     // when ends are not quantized: keep lengths (else keep ends)
};

struct VelocityChange {
  struct Set { std::uint8_t value; };
  struct Add { std::int32_t delta; };
  struct Scale { float factor; };
  struct Limit { std::uint8_t a, b; };       // bounds in either order
  struct Ramp { std::uint8_t from, to; };    // along the notes' start times
  struct Random { std::uint8_t amount; };    // plus or minus the amount
  using Variant = std::variant<Set, Add, Scale, Limit, Ramp, Random>;

  template <class T>
  VelocityChange(T x) : v(std::move(x)) {}
  Variant v;
};

struct DurationChange {
  struct Set { std::int64_t ticks; };
  struct Add { std::int64_t ticks; };
  struct Scale { float factor; };
  struct Legato { std::int64_t gap; };   // end `gap` ticks before the next later start
  struct TrimOverlaps {};                // cut a note where the next one of its key starts
  using Variant = std::variant<Set, Add, Scale, Legato, TrimOverlaps>;

  template <class T>
  DurationChange(T x) : v(std::move(x)) {}
  Variant v;
};

// The grid line nearest to `tick` (grid > 0); odd lines are shifted later by
// round(grid * swing / 3). On equal distance the earlier line wins. A grid of 0 or less
// gives the tick itself.
std::int64_t nearest_line(std::int64_t tick, std::int64_t grid, double swing);

void quantize_with_seed(std::vector<sequence::Note>& notes, const QuantizeSettings& settings, std::uint64_t seed);
void change_velocity_with_seed(std::vector<sequence::Note>& notes, const VelocityChange& change, std::uint64_t seed);
void change_duration(std::vector<sequence::Note>& notes, const DurationChange& change);

// The notes whose pitch lies in low..high (inclusive), then all others; both in input order.
std::pair<std::vector<sequence::Note>, std::vector<sequence::Note>> split_notes(
    const std::vector<sequence::Note>& notes, std::uint8_t low, std::uint8_t high);

}  // namespace zadoziv::ops
