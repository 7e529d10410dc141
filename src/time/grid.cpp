/*
 * Computes step lengths, grid lines and snapping for grid values, and moves a value along its
 * ladder of sizes. The position queries share three templates: one finds the step length, one the
 * line at or before a position, and one combines these to reach the following line, which snapping
 * and line listing build on. Grids of seconds, frames and samples are multiples of one step
 * counted from sample zero, while note grids are laid out in ticks from each bar line and then
 * converted to samples. The templates take a clock for that conversion, which asks either the
 * tempo map or an index built from it.
 */
#include "time/grid.hpp"

#include "base/numeric.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zadoziv::grid {
namespace {

using i128 = __int128;

// The row order must match the enumerators, since info() indexes by value and the JSON reader
// casts a row index back. The 0 of Bar is a placeholder that note_ticks replaces with the bar
// length.
constexpr std::array<NoteValueInfo, kNoteValueCount> kNotes{{
    {NoteValue::Bar, "Bar", "1 bar", 0},
    {NoteValue::Half, "Half", "1/2 note", 1920},
    {NoteValue::Quarter, "Quarter", "1/4 note", 960},
    {NoteValue::Eighth, "Eighth", "1/8 note", 480},
    {NoteValue::Sixteenth, "Sixteenth", "1/16 note", 240},
    {NoteValue::ThirtySecond, "ThirtySecond", "1/32 note", 120},
    {NoteValue::SixtyFourth, "SixtyFourth", "1/64 note", 60},
}};

// Tick <-> sample conversions either by the map's own walk or through an index built
// once (for `lines`, which converts many times against the same map).
struct MapClock {
  const tempo::TempoMap& map;
  std::uint32_t rate;
  std::int64_t to_samples(std::int64_t t) const { return map.tick_to_samples(t, rate); }
  std::int64_t to_ticks(std::int64_t x) const { return map.samples_to_ticks(x, rate); }
  double to_ticks_f64(std::int64_t x) const { return map.samples_to_ticks_f64(x, rate); }
};

// Offers the same three conversions as MapClock, so the templates accept either. The rate is
// missing here because the index was built for one rate, which must equal the one in Ctx.
struct IndexClock {
  const tempo::TempoIndex& index;
  std::int64_t to_samples(std::int64_t t) const { return index.tick_to_samples(t); }
  std::int64_t to_ticks(std::int64_t x) const { return index.samples_to_ticks(x); }
  double to_ticks_f64(std::int64_t x) const { return index.samples_to_ticks_f64(x); }
};

// Maps with more tempo events than this walk long enough that `lines` builds an index.
constexpr std::size_t kIndexThreshold = 8;

// Holds references to the grid value and the map, so it must not outlive the call that builds it.
struct Ctx {
  const GridValue& g;
  std::uint32_t rate;
  const tempo::TempoMap& map;
  timecode::FrameRate fr;
};

// The position matters only to note values, whose length in samples follows the tempo and meter
// there. The other kinds have the same step everywhere.
template <class Clock>
std::int64_t step_impl(const Ctx& c, const Clock& clock, std::int64_t position) {
  std::int64_t step = 1;
  switch (c.g.kind) {
    case GridValue::Kind::Seconds: {
      const double s = std::clamp(c.g.secs, kMinGridSeconds, kMaxGridSeconds);  // NaN stays NaN
      const double x = static_cast<double>(c.rate) * s;
      // The clamp has already turned infinities into the limits, so only NaN needs its own case.
      // Half a second at rate 48000 gives 24000.
      step = std::isnan(x) ? 1 : num::round_i64(x);
      break;
    }
    case GridValue::Kind::Frames: {
      const std::int64_t n = std::clamp<std::int64_t>(c.g.count, 1, 1'000'000);
      const double factor = static_cast<double>(c.rate) * static_cast<double>(timecode::denominator(c.fr)) /
                            static_cast<double>(timecode::numerator(c.fr));
      // The count is multiplied in before rounding, so the error does not grow with it. At rate
      // 48000 and 30000/1001 frames per second a frame is 1601.6 samples, and two frames give
      // 3203, not 2 * 1602.
      const double x = static_cast<double>(n) * factor;
      step = std::isnan(x) ? 1 : num::round_i64(x);
      break;
    }
    case GridValue::Kind::Samples:
      step = c.g.count < 2 ? 1 : c.g.count;
      break;
    case GridValue::Kind::Note: {
      const std::int64_t t = clock.to_ticks(position);
      const std::int64_t len = c.g.note_ticks(c.map.meter_at(t).ticks_per_bar());
      // The step is the distance between two converted ticks, so a tempo change inside the note is
      // taken into account.
      step = num::sat_sub(clock.to_samples(num::sat_add(t, len)), clock.to_samples(t));
      break;
    }
  }
  // Callers rely on a step of at least 1: line_impl divides by it and following_impl needs it to
  // move forward. The shortest seconds value at rate 48000 is 0.48 samples and would otherwise
  // round to 0.
  return step < 1 ? 1 : step;
}

template <class Clock>
std::int64_t line_impl(const Ctx& c, const Clock& clock, std::int64_t position) {
  if (c.g.kind != GridValue::Kind::Note) {
    const std::int64_t step = step_impl(c, clock, position);
    // Flooring keeps the line at or before negative positions: with a step of 100, position 250
    // gives 200 and -1 gives -100. The product is taken in 128 bits because the multiple below a
    // position near the lower limit may not fit 64.
    return num::saturate(static_cast<i128>(num::div_floor(position, step)) * step);
  }
  // The last tick whose rounded sample position is not after the position.
  const std::int64_t t0 = num::round_i64(std::floor(clock.to_ticks_f64(position)));
  std::int64_t t;
  if (clock.to_samples(t0) <= position) {
    const std::int64_t t1 = num::sat_add(t0, 1);
    t = clock.to_samples(t1) <= position ? t1 : t0;
  } else {
    t = num::sat_sub(t0, 1);
  }
  // Note grids restart at every bar line.
  const std::int64_t bar_start = c.map.bar_start_tick(c.map.bar_beat_at_tick(t).bar);
  // Lines are counted from the bar start, so the last cell of a bar may be shorter. With 3840
  // ticks per bar and a dotted eighth of 720, tick 3700 belongs to the line at 3600, and the next
  // line is the bar line at 3840.
  const std::int64_t len = c.g.note_ticks(c.map.meter_at(bar_start).ticks_per_bar());
  const i128 off = static_cast<i128>(t) - bar_start;
  i128 q = off / len;
  // Division truncates toward zero, so a tick before the bar start needs this correction to get
  // the line below it.
  if (off % len != 0 && off < 0) --q;
  return clock.to_samples(num::saturate(static_cast<i128>(bar_start) + q * len));
}

// The grid line following a line (or position) p.
template <class Clock>
std::int64_t following_impl(const Ctx& c, const Clock& clock, std::int64_t p) {
  // Stepping ahead and then taking the line at or before that point catches a bar line that cuts a
  // cell short. In ticks, with bars of 3840 and steps of 720, 3600 leads to 4320, whose line is
  // 3840.
  const std::int64_t n = num::sat_add(p, step_impl(c, clock, p));
  const std::int64_t l = line_impl(c, clock, n);
  // If the line found is not past p, the stepped position is returned instead, so the result moves
  // forward unless p is already at the 64-bit maximum.
  return l > p ? l : n;
}

template <class Clock>
std::vector<std::int64_t> lines_impl(const Ctx& c, const Clock& clock, std::int64_t start, std::int64_t end,
                                     std::size_t max_count) {
  std::vector<std::int64_t> out;
  if (max_count == 0 || start >= end) return out;
  std::int64_t f = line_impl(c, clock, start);
  while (f < end && out.size() < max_count) {
    // The first line may lie before the start, since the walk begins at the line at or before it.
    // It serves to find the next line but is not returned.
    if (f >= start) out.push_back(f);
    const std::int64_t next = following_impl(c, clock, f);
    // The walk ends if a line fails to advance, so one line is not stored again and again.
    if (next <= f) break;
    f = next;
  }
  return out;
}

// The ladder value strictly below (finer) or above (coarser) x, if any.
template <class T, std::size_t N>
std::optional<T> ladder_step(const std::array<T, N>& ladder, T x, bool coarser) {
  // The ladder must ascend, but x need not be on it: 0.5 between 0.1 and 1.0 goes to 1.0 when
  // coarser and 0.1 when finer. No value is returned past either end.
  if (coarser) {
    for (T v : ladder)
      if (v > x) return v;
  } else {
    for (std::size_t i = N; i-- > 0;)
      if (ladder[i] < x) return ladder[i];
  }
  return std::nullopt;
}

}  // namespace

const std::array<NoteValueInfo, kNoteValueCount>& note_values() { return kNotes; }

const NoteValueInfo& info(NoteValue v) {
  const auto i = static_cast<std::size_t>(v);
  return kNotes[i < kNoteValueCount ? i : 0];
}

GridValue GridValue::note(NoteValue v, bool dotted, bool triplet) {
  GridValue g;
  g.kind = Kind::Note;
  g.note_value = v;
  g.dotted = dotted;
  g.triplet = triplet;
  return g;
}

GridValue GridValue::seconds(double s) {
  GridValue g;
  g.kind = Kind::Seconds;
  g.secs = s;
  return g;
}

GridValue GridValue::frames(std::int64_t n) {
  GridValue g;
  g.kind = Kind::Frames;
  g.count = n;
  return g;
}

GridValue GridValue::samples(std::int64_t n) {
  GridValue g;
  g.kind = Kind::Samples;
  g.count = n;
  return g;
}

bool GridValue::operator==(const GridValue& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::Note: return note_value == o.note_value && dotted == o.dotted && triplet == o.triplet;
    // A NaN number of seconds compares unequal even to itself.
    case Kind::Seconds: return secs == o.secs;
    case Kind::Frames:
    case Kind::Samples: return count == o.count;
  }
  return false;
}

std::int64_t GridValue::note_ticks(std::int64_t bar_ticks) const {
  std::int64_t t = note_value == NoteValue::Bar ? bar_ticks : info(note_value).ticks;
  // The dot is applied before the triplet, so the two cancel out: an eighth of 480 becomes 720 and
  // then 480 again. A triplet alone makes it 320.
  if (dotted) t += t / 2;
  if (triplet) {
    t = 2 * t / 3;
    if (t == 0) t = 1;
  }
  // line_impl divides by this length, so it must not be zero or negative.
  return t < 1 ? 1 : t;
}

std::int64_t GridValue::step_samples(std::int64_t position, std::uint32_t rate, const tempo::TempoMap& map,
                                     timecode::FrameRate frame_rate) const {
  return step_impl(Ctx{*this, rate, map, frame_rate}, MapClock{map, rate}, position);
}

std::int64_t GridValue::line_at_or_before(std::int64_t position, std::uint32_t rate, const tempo::TempoMap& map,
                                          timecode::FrameRate frame_rate) const {
  return line_impl(Ctx{*this, rate, map, frame_rate}, MapClock{map, rate}, position);
}

std::int64_t GridValue::next_line(std::int64_t position, std::uint32_t rate, const tempo::TempoMap& map,
                                  timecode::FrameRate frame_rate) const {
  return following_impl(Ctx{*this, rate, map, frame_rate}, MapClock{map, rate}, position);
}

std::int64_t GridValue::snap(std::int64_t position, std::uint32_t rate, const tempo::TempoMap& map,
                             timecode::FrameRate frame_rate) const {
  const Ctx c{*this, rate, map, frame_rate};
  const MapClock clock{map, rate};
  const std::int64_t e = line_impl(c, clock, position);
  const std::int64_t f = following_impl(c, clock, e);
  return static_cast<i128>(f) - position < static_cast<i128>(position) - e ? f : e;
}

std::vector<std::int64_t> GridValue::lines(std::int64_t start, std::int64_t end, std::size_t max_count,
                                           std::uint32_t rate, const tempo::TempoMap& map,
                                           timecode::FrameRate frame_rate) const {
  const Ctx c{*this, rate, map, frame_rate};
  // Building an index pays off only for note grids, as the other kinds make no tick conversions,
  // and only when several lines are wanted from a map with many tempo events.
  if (kind == Kind::Note && map.tempos.size() > kIndexThreshold && max_count > 1 && start < end) {
    const tempo::TempoIndex index(map, rate);
    return lines_impl(c, IndexClock{index}, start, end, max_count);
  }
  return lines_impl(c, MapClock{map, rate}, start, end, max_count);
}

GridValue GridValue::stepped(bool coarser) const {
  GridValue g = *this;
  switch (kind) {
    case Kind::Note: {
      // The enumerators run from coarse to fine, so coarser means a lower index: Eighth goes to
      // Quarter. The dotted and triplet flags are kept.
      const int i = static_cast<int>(note_value) + (coarser ? -1 : 1);
      if (i >= 0 && i < static_cast<int>(kNoteValueCount)) g.note_value = static_cast<NoteValue>(i);
      break;
    }
    case Kind::Seconds: {
      static constexpr std::array<double, 5> kLadder{0.001, 0.01, 0.1, 1.0, 10.0};
      if (std::isnan(secs)) break;
      if (auto v = ladder_step(kLadder, secs, coarser)) g.secs = *v;
      break;
    }
    case Kind::Frames: {
      // The ladder is 1, 10, 100, and counts between its values move to the neighbour in the
      // chosen direction: 50 becomes 100 or 10. A count of 100 or more stays unchanged when going
      // coarser.
      if (coarser) {
        if (count < 1) g.count = 1;
        else if (count <= 9) g.count = 10;
        else if (count <= 99) g.count = 100;
      } else {
        if (count > 100) g.count = 100;
        else if (count >= 11) g.count = 10;
        else if (count >= 2) g.count = 1;
      }
      break;
    }
    case Kind::Samples: {
      static constexpr std::array<std::int64_t, 6> kLadder{1, 10, 100, 1000, 10000, 100000};
      if (auto v = ladder_step(kLadder, count, coarser)) g.count = *v;
      break;
    }
  }
  return g;
}

std::string GridValue::label() const {
  switch (kind) {
    case Kind::Note: {
      std::string s(info(note_value).label);
      if (dotted) s += " dotted";
      if (triplet) s += " triplet";
      return s;
    }
    case Kind::Seconds:
      // Non-finite values are spelled out here because fmt would write "nan" in lower case.
      if (std::isnan(secs)) return "NaN sec";
      if (std::isinf(secs)) return secs < 0 ? "-inf sec" : "inf sec";
      return fmt::format("{:.3f} sec", secs);
    case Kind::Frames:
      return fmt::format("{} frame{}", count, count == 1 ? "" : "s");
    case Kind::Samples:
      return fmt::format("{} samples", count);
  }
  return {};
}

}  // namespace zadoziv::grid
