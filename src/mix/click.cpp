/*
 * Mixes a short decaying sine for beats near one audio block into the given buffers. `voice` turns
 * the edit settings into a pitch and an amplitude, once per call for each of the two kinds of
 * beat. `render` then walks the tempo map's beats forwards up to the block's end. Each sample is
 * computed from its distance to its beat, so no phase or envelope has to be carried from one call
 * to the next.
 */
#include "mix/click.hpp"

#include "base/numeric.hpp"
#include "mix/values.hpp"
#include "model/session.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace zadoziv::mix::click {

namespace {
// One kind of beat: its pitch in hertz and its amplitude.
struct Voice {
  double freq = 0.0;
  float amplitude = 0.0f;
};

Voice voice(const session::EditState& edit, std::string_view note_key, double note_default, std::string_view vel_key,
            double vel_default, double level) {
  const double note = std::clamp(named_value(edit, note_key, note_default), 0.0, 127.0);
  const double velocity = std::clamp(named_value(edit, vel_key, vel_default), 1.0, 127.0);
  // Note 69 gives 440 Hz and 12 notes more double it, so the accent's default 84 gives about
  // 1046.5 Hz. Velocity scales the level linearly: 100 at -6 dB gives about 0.787 * 0.501 = 0.395.
  return {440.0 * std::pow(2.0, (note - 69.0) / 12.0), static_cast<float>(velocity / 127.0 * level)};
}
}  // namespace

void render(const session::Session& s, std::int64_t block_start, std::uint32_t frames,
            std::span<std::vector<float>> buffers) {
  if (frames == 0 || buffers.empty()) return;
  const std::uint32_t rate = s.sample_rate.hz;
  const double r = static_cast<double>(rate);
  const std::int64_t len = num::trunc_i64(0.03 * r);  // 1440 samples at 48 kHz
  if (len <= 0) return;
  const std::int64_t block_end = num::sat_add(block_start, frames);

  const session::EditState& edit = s.edit;
  const double level = std::pow(10.0, std::clamp(named_value(edit, "click.volume_db", -6.0), -60.0, 12.0) / 20.0);
  const Voice accent = voice(edit, "click.accent_note", 84.0, "click.accent_velocity", 127.0, level);
  const Voice normal = voice(edit, "click.normal_note", 72.0, "click.normal_velocity", 100.0, level);

  // Start at the beat sounding L samples before the block, which may still ring into it.
  const tempo::TempoMap& map = s.tempo;
  const std::int64_t t0 = std::max<std::int64_t>(map.samples_to_ticks(num::sat_sub(block_start, len), rate), 0) - 1;
  std::int64_t beat = num::sat_sub(t0, map.bar_beat_at_tick(t0).tick);

  for (int k = 0; k < MAX_BEATS; ++k) {
    const std::int64_t m = map.tick_to_samples(beat, rate);
    // Beats are visited in rising order, so the first one at or past the block's end finishes the
    // walk; a saturated position does too.
    if (m >= block_end || m == std::numeric_limits<std::int64_t>::max()) break;
    if (num::sat_add(m, len) > block_start) {
      const Voice& v = map.bar_beat_at_tick(beat).beat == 1 ? accent : normal;
      // Output index of the click's sample j is j - lead.
      const std::int64_t lead = num::sat_sub(block_start, m);
      // With len 1440, a beat at 1000 and a block at 2048, lead is 1048: sample 1048 of the click
      // lands at index 0. A beat inside the block has a negative lead and starts at j = 0.
      for (std::int64_t j = std::max<std::int64_t>(lead, 0); j < len; ++j) {
        const std::int64_t index = j - lead;
        if (index >= static_cast<std::int64_t>(frames)) break;
        const double x = static_cast<double>(j);
        // The envelope falls from 1 to about e^-6, or 0.0025, over the click, so its cut at len is
        // barely a step.
        const float value = static_cast<float>(std::sin(x * v.freq * 2.0 * std::numbers::pi / r)) *
                            static_cast<float>(std::exp(-6.0 * x / static_cast<double>(len))) * v.amplitude;
        for (auto& b : buffers)
          if (static_cast<std::uint64_t>(index) < b.size()) b[static_cast<std::size_t>(index)] += value;
      }
    }
    beat = num::sat_add(beat, map.meter_at(beat).ticks_per_beat());
  }
}

}  // namespace zadoziv::mix::click
