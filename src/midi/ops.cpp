/*
 * Edits note lists in place by snapping starts and ends to a swung grid, reshaping velocities or
 * changing lengths, and splits a list by pitch. Each change struct holds a variant, and
 * `std::visit` picks the lambda for the alternative it holds. Velocities written here are clamped
 * to 1..127, and lengths that are rewritten end up at least 1 tick. Random variation comes from a
 * generator seeded anew in each call, so the same notes in the same order with the same seed give
 * the same result.
 */
#include "midi/ops.hpp"

#include "base/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace zadoziv::ops {

namespace {

using sequence::Note;

// A float setting clamped to 0..1; not finite counts as 0.
double unit(float x) { return std::isfinite(x) ? std::clamp(static_cast<double>(x), 0.0, 1.0) : 0.0; }

// Takes 64 bits so that a sum such as 127 plus a delta is clamped before it is narrowed. Zero is
// excluded because a MIDI note-on with velocity 0 means note-off.
std::uint8_t velocity_of(std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 1, 127)); }

// Merges the lambdas into one overload set for `std::visit`; an alternative that no lambda accepts
// fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::int64_t nearest_line(std::int64_t tick, std::int64_t grid, double swing) {
  if (grid <= 0) return tick;  // no grid: every tick is on it
  const double product = static_cast<double>(grid) * swing / 3.0;
  const std::int64_t s = std::isfinite(product) ? num::round_i64(product) : 0;
  const std::int64_t k = num::div_floor(num::sat_add(tick, grid / 2), grid);
  std::int64_t best = 0;
  // The distance between two 64-bit ticks can exceed 64 bits, hence the wider type; -1 means that
  // no line has been tried yet.
  __int128 best_dist = -1;
  for (std::int64_t j : {num::sat_sub(k, 1), k, num::sat_add(k, 1)}) {
    std::int64_t line = num::sat_mul(j, grid);
    // Testing against 0 rather than 1 also catches negative odd lines, as -1 % 2 is -1.
    if (j % 2 != 0) line = num::sat_add(line, s);
    __int128 dist = static_cast<__int128>(line) - tick;
    if (dist < 0) dist = -dist;
    if (best_dist < 0 || dist < best_dist) {
      best = line;
      best_dist = dist;
    }
  }
  return best;
}

void quantize_with_seed(std::vector<Note>& notes, const QuantizeSettings& q, std::uint64_t seed) {
  if (q.grid <= 0) return;
  const double strength = unit(q.strength), swing = unit(q.swing), include = unit(q.include_within),
               exclude = unit(q.exclude_within), randomize = unit(q.randomize);
  Rng rng(seed);
  const double h = static_cast<double>(q.grid) * 0.5;

  for (Note& n : notes) {
    const std::int64_t line = nearest_line(n.start, q.grid, swing);
    const std::int64_t d = num::sat_sub(line, n.start);
    const double dist = std::abs(static_cast<double>(d));
    // At 1 the include window is switched off instead of meaning half a grid, since swung lines
    // can be farther away: with grid 240 and swing 1, tick 160 is 160 from both 0 and 320, beyond
    // the half grid of 120.
    if ((include < 1.0 && dist > include * h) || dist < exclude * h) continue;

    std::int64_t start = num::sat_add(n.start, num::round_i64(static_cast<double>(d) * strength));
    if (randomize > 0.0) {
      // A number is drawn only for notes that pass the windows, so changing a window also changes
      // the offsets of later notes. With grid 240 and randomize 0.5 the offset stays within 60
      // ticks either way.
      const double u = rng.next_unit();
      start = num::sat_add(start, num::round_i64((2.0 * u - 1.0) * randomize * h));
    }
    // The old end must be taken before `n.start` is overwritten below.
    const std::int64_t end = num::sat_add(n.start, n.length);
    std::int64_t length = n.length;
    if (q.quantize_ends) {
      const std::int64_t line2 = nearest_line(end, q.grid, swing);
      const std::int64_t end2 =
          num::sat_add(end, num::round_i64(static_cast<double>(num::sat_sub(line2, end)) * strength));
      // The end snaps from its old position, so the random offset of the start changes the length
      // and not the end.
      length = num::sat_sub(end2, start);
    } else if (!q.keep_length) {
      length = num::sat_sub(end, start);
    }
    n.start = start;
    // Start and end can land on the same line: with grid 240 and no swing, a note at 230 of length
    // 20 snaps to 240 at both ends, and its length becomes 1.
    n.length = std::max<std::int64_t>(length, 1);
  }
}

void change_velocity_with_seed(std::vector<Note>& notes, const VelocityChange& change, std::uint64_t seed) {
  std::visit(
      Overloaded{
          [&](const VelocityChange::Set& c) {
            for (Note& n : notes) n.velocity = velocity_of(c.value);
          },
          [&](const VelocityChange::Add& c) {
            for (Note& n : notes) n.velocity = velocity_of(std::int64_t{n.velocity} + c.delta);
          },
          [&](const VelocityChange::Scale& c) {
            if (!std::isfinite(c.factor)) return;
            for (Note& n : notes)
              n.velocity = velocity_of(num::round_i64(static_cast<double>(n.velocity) * static_cast<double>(c.factor)));
          },
          [&](const VelocityChange::Limit& c) {
            const std::uint8_t lo = std::min(c.a, c.b), hi = std::max(c.a, c.b);
            for (Note& n : notes) n.velocity = velocity_of(std::clamp(n.velocity, lo, hi));
          },
          [&](const VelocityChange::Ramp& c) {
            // `minmax_element` returns the end iterator for an empty list, which must not be
            // dereferenced.
            if (notes.empty()) return;
            auto [lo, hi] = std::minmax_element(notes.begin(), notes.end(),
                                                [](const Note& a, const Note& b) { return a.start < b.start; });
            const std::int64_t first = lo->start, last = hi->start;
            // The span can exceed the 64-bit range; as a float it only loses precision.
            const double span = static_cast<double>(last) - static_cast<double>(first);
            for (Note& n : notes) {
              // When all notes start together, t is 0 and each gets `from`. Otherwise t runs from
              // 0 to 1: a ramp from 40 to 100 over ticks 0 to 960 gives 70 at tick 480.
              const double t = first == last ? 0.0 : (static_cast<double>(n.start) - static_cast<double>(first)) / span;
              n.velocity = velocity_of(num::round_i64(c.from + (double(c.to) - double(c.from)) * t));
            }
          },
          [&](const VelocityChange::Random& c) {
            Rng rng(seed);
            for (Note& n : notes) {
              const double u = rng.next_unit();
              n.velocity = velocity_of(std::int64_t{n.velocity} + num::round_i64((2.0 * u - 1.0) * c.amount));
            }
          },
      },
      change.v);
}

void change_duration(std::vector<Note>& notes, const DurationChange& change) {
  std::visit(
      Overloaded{
          [&](const DurationChange::Set& c) {
            for (Note& n : notes) n.length = std::max<std::int64_t>(c.ticks, 1);
          },
          [&](const DurationChange::Add& c) {
            for (Note& n : notes) n.length = std::max<std::int64_t>(num::sat_add(n.length, c.ticks), 1);
          },
          [&](const DurationChange::Scale& c) {
            if (!std::isfinite(c.factor)) return;
            for (Note& n : notes) {
              const double p = static_cast<double>(n.length) * static_cast<double>(c.factor);
              n.length = std::isfinite(p) ? std::max<std::int64_t>(num::round_i64(p), 1) : 1;
            }
          },
          [&](const DurationChange::Legato& c) {
            std::vector<std::int64_t> starts;
            starts.reserve(notes.size());
            for (const Note& n : notes) starts.push_back(n.start);
            std::sort(starts.begin(), starts.end());
            starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
            for (Note& n : notes) {
              // Finds the first start strictly later than this one, so the notes of a chord all
              // reach to the same next start. With starts 0, 0 and 480 and a gap of 10, the first
              // two get length 470; the last keeps its own.
              auto it = std::upper_bound(starts.begin(), starts.end(), n.start);
              if (it != starts.end()) n.length = num::sat_sub(num::sat_sub(*it, c.gap), n.start);
              n.length = std::max<std::int64_t>(n.length, 1);
            }
          },
          [&](const DurationChange::TrimOverlaps&) {
            // Sorts indices instead of notes, so the caller's order is kept.
            std::vector<std::size_t> order(notes.size());
            std::iota(order.begin(), order.end(), std::size_t{0});
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
              const Note &x = notes[a], &y = notes[b];
              if (x.channel != y.channel) return x.channel < y.channel;
              if (x.pitch != y.pitch) return x.pitch < y.pitch;
              return x.start < y.start;
            });
            for (std::size_t i = 0; i + 1 < order.size(); ++i) {
              Note& a = notes[order[i]];
              const Note& b = notes[order[i + 1]];
              if (a.channel != b.channel || a.pitch != b.pitch) continue;
              // Checking the direct neighbour is enough, as later notes of the same key start no
              // earlier. Equal starts give length 0, which the final loop raises to 1.
              if (b.start < num::sat_add(a.start, a.length)) a.length = num::sat_sub(b.start, a.start);
            }
            for (Note& n : notes) n.length = std::max<std::int64_t>(n.length, 1);
          },
      },
      change.v);
}

std::pair<std::vector<Note>, std::vector<Note>> split_notes(const std::vector<Note>& notes, std::uint8_t low,
                                                            std::uint8_t high) {
  std::pair<std::vector<Note>, std::vector<Note>> out;
  // With `low` above `high` no pitch matches and all notes go to the second list.
  for (const Note& n : notes) (n.pitch >= low && n.pitch <= high ? out.first : out.second).push_back(n);
  return out;
}

}  // namespace zadoziv::ops
