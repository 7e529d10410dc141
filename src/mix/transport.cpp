/*
 * Converts the sample position to ticks once and takes tempo, meter, bar and beats from that
 * result; seconds come straight from samples and rate.
 */
#include "mix/transport.hpp"

#include "base/numeric.hpp"
#include "model/session.hpp"

#include <algorithm>
#include <cmath>

namespace zadoziv::mix {

dsp::Transport transport_at(const session::Session& s, std::int64_t position, bool playing, bool recording) {
  const std::uint32_t rate = s.sample_rate.hz;
  const tempo::TempoMap& map = s.tempo;
  double ticks = map.samples_to_ticks_f64(position, rate);
  // A tick count that is not finite falls back to 0, so the floor and the map lookups below get a
  // real number.
  if (!std::isfinite(ticks)) ticks = 0.0;
  const std::int64_t tick = num::floor_i64(ticks);

  const tempo::MeterEvent meter = map.meter_at(tick);
  const tempo::BarBeat bb = map.bar_beat_at_tick(tick);

  dsp::Transport t;
  t.tempo_bpm = map.bpm_at(tick);
  t.position_samples = position;
  // A rate of 0 divides by 1 instead of by zero.
  t.position_seconds = static_cast<double>(position) / static_cast<double>(std::max<std::uint32_t>(rate, 1));
  t.position_beats = ticks / static_cast<double>(tempo::kTicksPerQuarter);
  t.bar_start_beats = static_cast<double>(map.bar_start_tick(bb.bar)) / static_cast<double>(tempo::kTicksPerQuarter);
  // Bar 1 becomes index 0.
  t.bar_index = num::sat_sub(bb.bar, 1);
  t.time_sig_num = meter.numerator;
  t.time_sig_den = meter.denominator;
  t.is_playing = playing;
  t.is_recording = recording;
  return t;
}

}  // namespace zadoziv::mix
