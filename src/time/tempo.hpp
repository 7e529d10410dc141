#pragma once
// The tempo and meter map: tempo changes and meter changes placed at ticks (960 per
// quarter note), converting between ticks, sample positions and bars and beats.
//
// The map is a plain value owning its two lists; code may edit the lists directly (then
// call `sanitize` or keep them sorted with one event per tick, the first at tick 0).
// Conversions never fail: float results are rounded half away from zero and saturate
// to the signed 64-bit range (not-a-number gives 0); integer bar arithmetic is done in
// 128 bits and saturates.
//
// `TempoMap` converts by walking its lists from the start. Code that converts many
// positions against one map and one sample rate (playback, rulers, grid lines) builds a
// `TempoIndex` once; it gives exactly the same results by binary search over
// precomputed segment starts and never allocates per call.

#include "base/json.hpp"
#include "time/error.hpp"

#include <cstdint>
#include <expected>
#include <vector>

namespace zadoziv::tempo {

inline constexpr std::int64_t kTicksPerQuarter = 960;
inline constexpr double kDefaultBpm = 120.0;
inline constexpr double kMinBpm = 5.0;
inline constexpr double kMaxBpm = 1000.0;

struct TempoEvent {
  std::int64_t tick = 0;
  double bpm = kDefaultBpm;  // quarter notes per minute
  bool operator==(const TempoEvent&) const = default;
};

struct MeterEvent {
  std::int64_t tick = 0;
  std::uint32_t numerator = 4;    // beats per bar
  std::uint32_t denominator = 4;  // note value of one beat (4 = quarter)
  bool operator==(const MeterEvent&) const = default;

  // 3840 / denominator (a denominator of 0 counts as 1, a quotient of 0 as 1).
  std::int64_t ticks_per_beat() const;
  // ticks_per_beat * numerator (a numerator of 0 counts as 1).
  std::int64_t ticks_per_bar() const;
};

// Finite and within 5..1000 bpm.
bool is_valid_tempo(double bpm);
// Numerator 1..64, denominator one of 1, 2, 4, 8, 16, 32, 64.
bool is_valid_meter(std::uint32_t numerator, std::uint32_t denominator);
// (rate * 60) / (bpm * 960), in exactly this order.
double samples_per_tick(double bpm, std::uint32_t rate);

struct BarBeat {
  std::int64_t bar = 1;   // 1-based; bar 0 is the bar before tick 0
  std::int64_t beat = 1;  // 1-based
  std::int64_t tick = 0;  // within the beat
  bool operator==(const BarBeat&) const = default;
};

class TempoIndex;

struct TempoMap {
  std::vector<TempoEvent> tempos;
  std::vector<MeterEvent> meters;

  bool operator==(const TempoMap&) const = default;

  // One tempo and one meter at tick 0. The tempo is checked before the meter.
  static std::expected<TempoMap, TimeError> create(double bpm, std::uint32_t numerator, std::uint32_t denominator);
  // The map of a new session: 120 bpm and 4/4 at tick 0.
  static TempoMap standard();

  // Sets the tempo at a tick (a negative tick counts as 0), replacing an event at that
  // tick or inserting one. Fails with InvalidTempo and changes nothing.
  std::expected<void, TimeError> set_tempo(std::int64_t tick, double bpm);
  // Sets the meter at the start of the bar containing the tick (tick 0 for ticks at or
  // below 0); later meter events keep their bar numbers and move with the new bar
  // lengths. Fails with InvalidMeter and changes nothing.
  std::expected<void, TimeError> set_meter(std::int64_t tick, std::uint32_t numerator, std::uint32_t denominator);
  // Multiplies every tempo by the factor; fails with InvalidTempo carrying the first
  // product out of range and changes nothing.
  std::expected<void, TimeError> scale_tempos(double factor);
  // Repairs a loaded map: drops invalid events, sorts stably, keeps the first event of
  // each tick, puts an event at tick 0. Both lists end up non-empty.
  void sanitize();

  std::int64_t tick_to_samples(std::int64_t tick, std::uint32_t rate) const;
  std::int64_t samples_to_ticks(std::int64_t samples, std::uint32_t rate) const;
  // The unrounded tick position of a sample position.
  double samples_to_ticks_f64(std::int64_t samples, std::uint32_t rate) const;

  // The meter in force at a tick: 4/4 without meter events, the first event before the
  // first event's tick, else the last event at or before the tick.
  MeterEvent meter_at(std::int64_t tick) const;
  // The tempo in force at a tick, by the same rule (120 without tempo events).
  double bpm_at(std::int64_t tick) const;

  BarBeat bar_beat_at_tick(std::int64_t tick) const;
  std::int64_t bar_start_tick(std::int64_t bar) const;
  std::int64_t samples_at_bar_beat(std::int64_t bar, std::int64_t beat, std::int64_t sub, std::uint32_t rate) const;

  // A conversion index of this map at a sample rate.
  TempoIndex index(std::uint32_t rate) const;
};

// The tick <-> sample conversions of one map at one sample rate, precomputed. The
// results equal those of the map's own conversions bit for bit. The index copies what
// it needs and does not refer to the map afterwards.
class TempoIndex {
 public:
  TempoIndex() = default;
  TempoIndex(const TempoMap& map, std::uint32_t rate);

  std::uint32_t rate() const { return rate_; }
  std::int64_t tick_to_samples(std::int64_t tick) const;
  std::int64_t samples_to_ticks(std::int64_t samples) const;
  double samples_to_ticks_f64(std::int64_t samples) const;

 private:
  std::size_t segment_for_tick(std::int64_t tick) const;
  std::size_t segment_for_samples(double x) const;

  std::uint32_t rate_ = 0;
  // Segment k starts at starts_[k] (tick 0 for the first), has spt_[k] samples per tick
  // and starts at sample position pos_[k] (unrounded, accumulated from tick 0).
  std::vector<std::int64_t> starts_;
  std::vector<double> spt_;
  std::vector<double> pos_;
  // Whether the segment starts are in order so that a binary search finds the segment
  // a linear walk would; otherwise the index walks like the map does.
  bool ordered_ = true;
};

// JSON forms: {"tick", "bpm"}, {"tick", "numerator", "denominator"},
// {"tempos", "meters"}; every key required.
json::Status read(const json::Node& v, TempoEvent& out);
json::Status read(const json::Node& v, MeterEvent& out);
json::Status read(const json::Node& v, TempoMap& out);
void write(json::Writer& w, const TempoEvent& x);
void write(json::Writer& w, const MeterEvent& x);
void write(json::Writer& w, const TempoMap& x);

}  // namespace zadoziv::tempo
