/*
 * Places tempo and meter changes on a tick line and converts between ticks, sample positions and
 * bar/beat positions by accumulating over the segments between events. Samples accumulate as
 * unrounded doubles and are rounded once at the end, while bars are counted in integers. Edits and
 * lookups use binary searches, so the lists must be sorted by tick; sanitize restores that order
 * after loading or direct editing. TempoIndex runs the tempo walk once at construction and stores
 * the segment starts, and its formulas must stay in step with the map's for the results to match.
 */
#include "time/tempo.hpp"

#include "base/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zadoziv::tempo {
namespace {

using i128 = __int128;

// a - b as a float; the difference is exact in integers first (in 128 bits when it
// leaves the 64-bit range).
inline double tick_diff(std::int64_t a, std::int64_t b) {
  std::int64_t d;
  if (!__builtin_sub_overflow(a, b, &d)) [[likely]]
    return static_cast<double>(d);
  return static_cast<double>(static_cast<i128>(a) - static_cast<i128>(b));
}

// ceiling(diff / per_bar) as (diff - 1 + per_bar) / per_bar with truncation (per_bar > 0).
inline i128 ceil_ticks(i128 diff, i128 per_bar) { return (diff - 1 + per_bar) / per_bar; }

const MeterEvent kFourFour{0, 4, 4};

template <class Event>
auto upper_bound_tick(const std::vector<Event>& v, std::int64_t tick) {
  // Finds the first event strictly after the tick, so the element before it is the one in force,
  // including an event placed exactly on the tick.
  return std::upper_bound(v.begin(), v.end(), tick, [](std::int64_t t, const Event& e) { return t < e.tick; });
}

MeterEvent meter_in_force(const std::vector<MeterEvent>& meters, std::int64_t tick) {
  if (meters.empty()) return kFourFour;
  if (tick < meters.front().tick) return meters.front();
  // Stepping back is valid because the two checks above leave a non-empty list whose first event
  // is at or before the tick, so the search cannot return begin.
  return *std::prev(upper_bound_tick(meters, tick));
}

// The meter in force at tick 0, used for negative ticks and bars.
MeterEvent meter_at_zero(const std::vector<MeterEvent>& meters) { return meter_in_force(meters, 0); }
template <class Event>
auto lower_bound_tick(std::vector<Event>& v, std::int64_t tick) {
  return std::lower_bound(v.begin(), v.end(), tick, [](const Event& e, std::int64_t t) { return e.tick < t; });
}

// Overwriting an event on the same tick and otherwise inserting at the lower bound keeps the list
// sorted with one event per tick.
void put_meter(std::vector<MeterEvent>& meters, const MeterEvent& m) {
  auto it = lower_bound_tick(meters, m.tick);
  if (it != meters.end() && it->tick == m.tick) {
    it->numerator = m.numerator;
    it->denominator = m.denominator;
  } else {
    meters.insert(it, m);
  }
}

}  // namespace

// The result is at least 1, so the bar and beat code can divide by it. A denominator of 8 gives
// 480 ticks; one above 3840 would truncate to 0 and gives 1 instead.
std::int64_t MeterEvent::ticks_per_beat() const {
  const std::uint32_t d = denominator == 0 ? 1 : denominator;
  const std::int64_t q = 3840 / static_cast<std::int64_t>(d);
  return q == 0 ? 1 : q;
}

std::int64_t MeterEvent::ticks_per_bar() const {
  return ticks_per_beat() * static_cast<std::int64_t>(numerator == 0 ? 1 : numerator);
}

bool is_valid_tempo(double bpm) { return std::isfinite(bpm) && bpm >= kMinBpm && bpm <= kMaxBpm; }

bool is_valid_meter(std::uint32_t numerator, std::uint32_t denominator) {
  if (numerator < 1 || numerator > 64) return false;
  switch (denominator) {
    case 1: case 2: case 4: case 8: case 16: case 32: case 64: return true;
    default: return false;
  }
}

// At 48000 samples per second and 120 bpm this is 2880000 / 115200 = 25 samples per tick.
// Regrouping the operations could change the last bits of each conversion.
double samples_per_tick(double bpm, std::uint32_t rate) { return (static_cast<double>(rate) * 60.0) / (bpm * 960.0); }

// ---------------------------------------------------------------------------------
// Construction and editing.

std::expected<TempoMap, TimeError> TempoMap::create(double bpm, std::uint32_t numerator, std::uint32_t denominator) {
  // Starting from the standard map guarantees that tempos[0] exists and that a meter event sits at
  // tick 0, which set_meter then overwrites in place.
  TempoMap m = standard();
  if (!is_valid_tempo(bpm)) return std::unexpected(TimeError::invalid_tempo(bpm));
  m.tempos[0].bpm = bpm;
  if (auto r = m.set_meter(0, numerator, denominator); !r) return std::unexpected(r.error());
  return m;
}

TempoMap TempoMap::standard() { return TempoMap{{TempoEvent{0, kDefaultBpm}}, {MeterEvent{0, 4, 4}}}; }

std::expected<void, TimeError> TempoMap::set_tempo(std::int64_t tick, double bpm) {
  if (!is_valid_tempo(bpm)) return std::unexpected(TimeError::invalid_tempo(bpm));
  if (tick < 0) tick = 0;
  // The first event at or after the tick is either the one to replace or the place where an
  // insertion keeps the list sorted.
  auto it = lower_bound_tick(tempos, tick);
  if (it != tempos.end() && it->tick == tick) it->bpm = bpm;
  else tempos.insert(it, TempoEvent{tick, bpm});
  return {};
}

std::expected<void, TimeError> TempoMap::set_meter(std::int64_t tick, std::uint32_t numerator,
                                                   std::uint32_t denominator) {
  if (!is_valid_meter(numerator, denominator))
    return std::unexpected(TimeError::invalid_meter(numerator, denominator));
  // The tick is snapped to its bar under the meters as they stand before the edit: in plain 4/4,
  // tick 5000 lies in bar 2, so the change lands on tick 3840.
  const std::int64_t s = tick <= 0 ? 0 : bar_start_tick(bar_beat_at_tick(tick).bar);

  // Meter changes after s keep their bar numbers: note them, take them out, and put
  // them back at the start of the same bar under the new bar lengths.
  struct Noted {
    std::int64_t bar;
    std::uint32_t numerator, denominator;
  };
  // Bar numbers must be read before the erase below, because bar_beat_at_tick depends on the
  // events about to be removed.
  std::vector<Noted> later;
  for (const MeterEvent& m : meters)
    if (m.tick > s) later.push_back({bar_beat_at_tick(m.tick).bar, m.numerator, m.denominator});
  std::erase_if(meters, [s](const MeterEvent& m) { return m.tick > s; });

  put_meter(meters, MeterEvent{s, numerator, denominator});
  // Going in ascending order matters: bar_start_tick for one event relies on the earlier ones
  // being back in place. If 4/4 at tick 0 becomes 3/4, a change that stood at tick 7680 (bar 3)
  // returns at 2 * 2880 = 5760, still bar 3.
  for (const Noted& n : later) put_meter(meters, MeterEvent{bar_start_tick(n.bar), n.numerator, n.denominator});
  return {};
}

std::expected<void, TimeError> TempoMap::scale_tempos(double factor) {
  // Works on a copy so that a product out of range, at whatever position in the list, leaves the
  // map untouched. A factor that is not a number fails at the first event.
  std::vector<TempoEvent> scaled = tempos;
  for (TempoEvent& e : scaled) {
    e.bpm *= factor;
    if (!is_valid_tempo(e.bpm)) return std::unexpected(TimeError::invalid_tempo(e.bpm));
  }
  tempos = std::move(scaled);
  return {};
}

void TempoMap::sanitize() {
  // Invalid events go first, so that one of them cannot win its tick over a valid event when
  // duplicates are removed.
  std::erase_if(tempos, [](const TempoEvent& e) { return e.tick < 0 || !is_valid_tempo(e.bpm); });
  // std::unique drops only adjacent duplicates, hence the sort before it; stability makes the
  // survivor the event that came first in the loaded list.
  std::stable_sort(tempos.begin(), tempos.end(),
                   [](const TempoEvent& a, const TempoEvent& b) { return a.tick < b.tick; });
  tempos.erase(std::unique(tempos.begin(), tempos.end(),
                           [](const TempoEvent& a, const TempoEvent& b) { return a.tick == b.tick; }),
               tempos.end());
  // The copy placed at tick 0 takes the first event's tempo, which bpm_at and the sample walk
  // already apply to earlier ticks. A list starting with 90 bpm at tick 960 gains 90 bpm at tick
  // 0.
  if (tempos.empty()) tempos.push_back(TempoEvent{0, kDefaultBpm});
  else if (tempos.front().tick > 0) tempos.insert(tempos.begin(), TempoEvent{0, tempos.front().bpm});

  std::erase_if(meters, [](const MeterEvent& m) { return m.tick < 0 || !is_valid_meter(m.numerator, m.denominator); });
  std::stable_sort(meters.begin(), meters.end(),
                   [](const MeterEvent& a, const MeterEvent& b) { return a.tick < b.tick; });
  meters.erase(std::unique(meters.begin(), meters.end(),
                           [](const MeterEvent& a, const MeterEvent& b) { return a.tick == b.tick; }),
               meters.end());
  // The event that was first still begins a bar of its own: 3/4 at tick 1000 becomes 3/4 at 0 and
  // at 1000, and tick 1000 starts bar 2.
  if (meters.empty()) meters.push_back(MeterEvent{0, 4, 4});
  else if (meters.front().tick > 0)
    meters.insert(meters.begin(), MeterEvent{0, meters.front().numerator, meters.front().denominator});
}

// ---------------------------------------------------------------------------------
// Tick <-> sample conversions: a linear walk over the tempo segments, the first segment
// starting at tick 0 whatever the first event's tick.

std::int64_t TempoMap::tick_to_samples(std::int64_t t, std::uint32_t rate) const {
  if (tempos.empty()) return num::round_i64(samples_per_tick(kDefaultBpm, rate) * static_cast<double>(t));
  std::int64_t seg_start = 0;
  double bpm = tempos[0].bpm;
  double total = 0.0;
  // Sums the full segments before t, then adds the partial one. At 48000 with 120 bpm and a change
  // to 60 bpm at tick 960, tick 1920 gives 25 * 960 + 50 * 960 = 72000. In a sorted map starting
  // at tick 0, a negative t stops at once and extends the first tempo backwards.
  for (std::size_t i = 1; i < tempos.size(); ++i) {
    const TempoEvent& e = tempos[i];
    if (e.tick >= t) break;
    total += samples_per_tick(bpm, rate) * tick_diff(e.tick, seg_start);
    seg_start = e.tick;
    bpm = e.bpm;
  }
  return num::round_i64(samples_per_tick(bpm, rate) * tick_diff(t, seg_start) + total);
}

double TempoMap::samples_to_ticks_f64(std::int64_t x, std::uint32_t rate) const {
  const double xf = static_cast<double>(x);
  if (tempos.empty()) return xf / samples_per_tick(kDefaultBpm, rate);
  std::int64_t seg_tick = 0;
  double seg_pos = 0.0;
  double bpm = tempos[0].bpm;
  // Inverts the walk above by computing where the next event falls in samples. With the same map,
  // sample 72000 passes the start at 24000 and gives (72000 - 24000) / 50 + 960 = 1920. A position
  // exactly on a start belongs to the later segment, whereas tick_to_samples leaves a tick on the
  // boundary in the earlier one.
  for (std::size_t i = 1; i < tempos.size(); ++i) {
    const TempoEvent& e = tempos[i];
    const double start = samples_per_tick(bpm, rate) * tick_diff(e.tick, seg_tick) + seg_pos;
    if (start > xf) break;
    seg_tick = e.tick;
    seg_pos = start;
    bpm = e.bpm;
  }
  return (xf - seg_pos) / samples_per_tick(bpm, rate) + static_cast<double>(seg_tick);
}

std::int64_t TempoMap::samples_to_ticks(std::int64_t x, std::uint32_t rate) const {
  return num::round_i64(samples_to_ticks_f64(x, rate));
}

// ---------------------------------------------------------------------------------
// Meters, bars and beats. Bar numbers and bar arithmetic are kept in 128 bits and
// saturate at the end.

MeterEvent TempoMap::meter_at(std::int64_t tick) const { return meter_in_force(meters, tick); }

double TempoMap::bpm_at(std::int64_t tick) const {
  if (tempos.empty()) return kDefaultBpm;
  if (tick < tempos.front().tick) return tempos.front().bpm;
  return std::prev(upper_bound_tick(tempos, tick))->bpm;
}

BarBeat TempoMap::bar_beat_at_tick(std::int64_t t) const {
  if (t >= 0) {
    if (meters.empty()) return BarBeat{1, 1, 0};
    std::size_t cur = 0;
    std::int64_t seg_start = 0;
    i128 bar = 1;
    // A meter event starts a new bar even when it cuts the previous one short, so the partial bar
    // is rounded up to a whole number. With 4/4 at 0 and 3/4 at 5000, the first segment counts 2
    // bars and tick 5000 begins bar 3; tick 6000 is then bar 3, beat 2, tick 40.
    while (cur + 1 < meters.size() && meters[cur + 1].tick <= t) {
      const MeterEvent& next = meters[cur + 1];
      bar += ceil_ticks(static_cast<i128>(next.tick) - seg_start, meters[cur].ticks_per_bar());
      seg_start = next.tick;
      ++cur;
    }
    const std::int64_t per_bar = meters[cur].ticks_per_bar();
    const std::int64_t per_beat = meters[cur].ticks_per_beat();
    const i128 d = static_cast<i128>(t) - seg_start;
    const i128 r = d % per_bar;
    return BarBeat{num::saturate(bar + d / per_bar), num::saturate(r / per_beat + 1), num::saturate(r % per_beat)};
  }
  const MeterEvent m = meter_at_zero(meters);
  const i128 per_bar = m.ticks_per_bar();
  const i128 per_beat = m.ticks_per_beat();
  // k is the number of whole bars to add to bring t to zero or above, so r is the offset within
  // its bar. In 4/4, t = -1 gives k = 1 and r = 3839, which is bar 0, beat 4, tick 959; t = -3840
  // gives r = 0, the start of bar 0.
  const i128 k = (per_bar - 1 - static_cast<i128>(t)) / per_bar;
  const i128 r = static_cast<i128>(t) + k * per_bar;
  return BarBeat{num::saturate(1 - k), num::saturate(r / per_beat + 1), num::saturate(r % per_beat)};
}

std::int64_t TempoMap::bar_start_tick(std::int64_t n) const {
  if (n <= 0) return num::saturate((static_cast<i128>(n) - 1) * meter_at_zero(meters).ticks_per_bar());
  if (meters.empty()) return 0;
  std::size_t cur = 0;
  std::int64_t seg_start = 0;
  i128 seg_bar = 1;
  // Counts bars per segment exactly as bar_beat_at_tick does, and the two must agree because
  // set_meter chains them. With 3/4 at tick 5000 after 4/4, bar 2 starts at 3840, bar 3 at 5000
  // and bar 4 at 7880.
  while (cur + 1 < meters.size()) {
    const MeterEvent& next = meters[cur + 1];
    const i128 next_bar = seg_bar + ceil_ticks(static_cast<i128>(next.tick) - seg_start, meters[cur].ticks_per_bar());
    if (n < next_bar) break;
    seg_start = next.tick;
    seg_bar = next_bar;
    ++cur;
  }
  return num::saturate(static_cast<i128>(seg_start) + static_cast<i128>(meters[cur].ticks_per_bar()) * (n - seg_bar));
}

std::int64_t TempoMap::samples_at_bar_beat(std::int64_t bar, std::int64_t beat, std::int64_t sub,
                                           std::uint32_t rate) const {
  std::int64_t t = bar_start_tick(bar);
  // The beat length comes from the meter at the start of the bar, and a beat number past the end
  // of the bar runs on in that length. In 4/4 at 120 bpm and 48000, bar 2, beat 3, sub 10 is tick
  // 3840 + 1920 + 10 = 5770, or sample 144250.
  const std::int64_t beat_len = meter_at(t).ticks_per_beat();
  const std::int64_t beats = beat < 1 ? 0 : beat - 1;
  t = num::sat_add(t, num::sat_mul(beat_len, beats));
  t = num::sat_add(t, sub);
  return tick_to_samples(t, rate);
}

TempoIndex TempoMap::index(std::uint32_t rate) const { return TempoIndex(*this, rate); }

// ---------------------------------------------------------------------------------
// The index: the same walk done once, then binary searches.

TempoIndex::TempoIndex(const TempoMap& map, std::uint32_t rate) : rate_(rate) {
  // An empty tempo list still yields one segment at the default tempo, so the searches have an
  // element to land on.
  if (map.tempos.empty()) {
    starts_.push_back(0);
    spt_.push_back(samples_per_tick(kDefaultBpm, rate));
    pos_.push_back(0.0);
    return;
  }
  const std::size_t n = map.tempos.size();
  starts_.reserve(n);
  spt_.reserve(n);
  pos_.reserve(n);
  starts_.push_back(0);
  spt_.push_back(samples_per_tick(map.tempos[0].bpm, rate));
  pos_.push_back(0.0);
  for (std::size_t i = 1; i < n; ++i) {
    const TempoEvent& e = map.tempos[i];
    const double start = spt_.back() * tick_diff(e.tick, starts_.back()) + pos_.back();
    // A binary search finds what the walk finds when both the event ticks and the
    // segment start positions never decrease.
    if (i > 1 && (e.tick < starts_.back() || !(start >= pos_.back()))) ordered_ = false;
    // The first stored start is left out of the searches, so the second needs no order check
    // against it. It must still be a number, since comparisons with not-a-number would mislead the
    // binary search.
    if (i == 1 && std::isnan(start)) ordered_ = false;
    starts_.push_back(e.tick);
    spt_.push_back(samples_per_tick(e.bpm, rate));
    pos_.push_back(start);
  }
}

std::size_t TempoIndex::segment_for_tick(std::int64_t t) const {
  // The walk stops at the first event (from the second on) whose tick is not below t.
  if (ordered_) {
    // Searching from the second start and stepping back one gives segment 0 for ticks up to and
    // including the second start. The arrays must be non-empty, which the callers check.
    auto it = std::lower_bound(starts_.begin() + 1, starts_.end(), t);
    return static_cast<std::size_t>(it - starts_.begin()) - 1;
  }
  std::size_t k = 0;
  while (k + 1 < starts_.size() && starts_[k + 1] < t) ++k;
  return k;
}

std::size_t TempoIndex::segment_for_samples(double x) const {
  // The walk stops at the first event whose start position is above x.
  if (ordered_) {
    // The upper bound puts a position equal to a segment start into that later segment, matching
    // the map's walk, which stops only when the start is greater.
    auto it = std::upper_bound(pos_.begin() + 1, pos_.end(), x);
    return static_cast<std::size_t>(it - pos_.begin()) - 1;
  }
  std::size_t k = 0;
  while (k + 1 < pos_.size() && !(pos_[k + 1] > x)) ++k;
  return k;
}

std::int64_t TempoIndex::tick_to_samples(std::int64_t t) const {
  // A default-constructed index has no segments and answers 0; one built from a map has at least
  // one.
  if (starts_.empty()) return 0;
  const std::size_t k = segment_for_tick(t);
  return num::round_i64(spt_[k] * tick_diff(t, starts_[k]) + pos_[k]);
}

double TempoIndex::samples_to_ticks_f64(std::int64_t x) const {
  if (starts_.empty()) return 0.0;
  const double xf = static_cast<double>(x);
  const std::size_t k = segment_for_samples(xf);
  return (xf - pos_[k]) / spt_[k] + static_cast<double>(starts_[k]);
}

std::int64_t TempoIndex::samples_to_ticks(std::int64_t x) const { return num::round_i64(samples_to_ticks_f64(x)); }

}  // namespace zadoziv::tempo
