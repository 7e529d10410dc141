/*
 * Synthesises drum sounds from note events with a fixed pool of voices. start copies decays,
 * tuning and filter coefficients into a voice, so parameter edits affect later hits, while the
 * level is a shared gain that follows changes during a sound. render adds each active voice into a
 * mono sum, frees voices that have died away, and writes the same signal to every channel. The
 * filters and the burst length depend on the sample rate and are rebuilt in prepare.
 */
#include "dsp/plugins/drums.hpp"

#include "dsp/plugins/utility.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zadoziv::dsp::plugins::drums {

namespace {

// The values index the parameter store, so their order has to match DRUM_PARAMS entry for entry.
enum P : std::size_t {
  LEVEL, KICK_TUNE, KICK_DECAY, SNARE_TUNE, SNARE_SNAPPY, SNARE_DECAY, HAT_DECAY, OPEN_HAT_DECAY, TOM_TUNE, TOM_DECAY,
  CYMBAL_DECAY,
};

constexpr float SILENCE_DB = -144.0f;
constexpr float TWO_PI = 2.0f * std::numbers::pi_v<float>;
// The six partials of the metallic sound, in Hz before the kind's factor.
constexpr float METAL_HZ[6] = {263.0f, 400.0f, 421.0f, 474.0f, 587.0f, 845.0f};
// Starting phases in cycles; spacing them out keeps the six square waves from switching together
// at the attack.
constexpr float METAL_START[6] = {0.0f, 0.13f, 0.26f, 0.39f, 0.52f, 0.65f};
// An amplitude of 0.0001 is -80 dB.
constexpr float SILENT = 1e-4f;

// Twelve semitones double the frequency: +12 gives 2, -12 gives 0.5.
float tune_ratio(float semitones) { return static_cast<float>(std::exp2(semitones / 12.0)); }

// Advances the caller's generator state, so each voice runs through its own noise sequence.
float next_noise(std::uint32_t& s) { return utility::noise_value(utility::xorshift(s)); }

}  // namespace

const std::vector<ParamInfo> DRUM_PARAMS = {
    param("level", "Level", -48, 6, -6, Unit::Db),
    param("kick_tune", "Kick Tune", -12, 12, 0, Unit::Semitones),
    param("kick_decay", "Kick Decay", 50, 2000, 450, Unit::Ms, Taper::Log),
    param("snare_tune", "Snare Tune", -12, 12, 0, Unit::Semitones),
    param("snare_snappy", "Snare Snappy", 0, 100, 60, Unit::Percent),
    param("snare_decay", "Snare Decay", 50, 1000, 220, Unit::Ms, Taper::Log),
    param("hat_decay", "Closed Hat Decay", 20, 500, 80, Unit::Ms, Taper::Log),
    param("open_hat_decay", "Open Hat Decay", 100, 3000, 600, Unit::Ms, Taper::Log),
    param("tom_tune", "Tom Tune", -12, 12, 0, Unit::Semitones),
    param("tom_decay", "Tom Decay", 50, 2000, 500, Unit::Ms, Taper::Log),
    param("cymbal_decay", "Cymbal Decay", 200, 6000, 2000, Unit::Ms, Taper::Log),
};

const PluginInfo DRUM_INFO = {"drum_synth", "Drum Synth", "Drums", DRUM_PARAMS, Category::Instrument, true};

// Several notes may share a drum; the toms differ just in the base frequency carried along.
std::optional<NoteDrum> drum_of(std::uint8_t note) {
  switch (note) {
    case 35: case 36: return NoteDrum{DrumKind::Kick};
    case 38: case 40: return NoteDrum{DrumKind::Snare};
    case 37: case 39: return NoteDrum{DrumKind::Clap};
    case 42: case 44: return NoteDrum{DrumKind::ClosedHat};
    case 46: return NoteDrum{DrumKind::OpenHat};
    case 41: case 43: return NoteDrum{DrumKind::Tom, 82.0f};
    case 45: return NoteDrum{DrumKind::Tom, 110.0f};
    case 47: case 48: return NoteDrum{DrumKind::Tom, 147.0f};
    case 50: return NoteDrum{DrumKind::Tom, 196.0f};
    case 49: case 57: return NoteDrum{DrumKind::Crash};
    case 51: case 59: return NoteDrum{DrumKind::Ride};
    default: return std::nullopt;
  }
}

DrumSynth::DrumSynth() : Instrument(DRUM_INFO, {0.5f, db_to_gain(-6.0f, SILENCE_DB), 0.0f}) {
  // Different seeds keep voices struck together from producing identical noise.
  for (std::size_t i = 0; i < DRUM_VOICES; ++i) voices_[i].rng = 48879u + 977u * static_cast<std::uint32_t>(i);
  design_filters();
}

// Each drum gets two filter stages. Kick, clap and tom run their noise through the first stage
// alone, so their second is an identity; the snare's pair forms a band from 1200 to 9000 Hz, and
// the hats and cymbals use two equal high-passes for a steeper slope.
void DrumSynth::design_filters() {
  using biquad::Kind;
  const auto d = [&](Kind k, float hz) { return biquad::Coeffs::design(k, hz, 0.7f, 0.0f, rate_); };
  const auto id = biquad::Coeffs::identity();
  const auto at = [&](DrumKind k) -> Filters& { return filters_[static_cast<std::size_t>(k)]; };
  at(DrumKind::Kick) = {d(Kind::LowPass, 3000), id};
  at(DrumKind::Snare) = {d(Kind::HighPass, 1200), d(Kind::LowPass, 9000)};
  at(DrumKind::Clap) = {biquad::Coeffs::design(Kind::BandPass, 1150, 1.6f, 0.0f, rate_), id};
  at(DrumKind::ClosedHat) = {d(Kind::HighPass, 7000), d(Kind::HighPass, 7000)};
  at(DrumKind::OpenHat) = {d(Kind::HighPass, 6500), d(Kind::HighPass, 6500)};
  at(DrumKind::Tom) = {d(Kind::LowPass, 4000), id};
  at(DrumKind::Crash) = {d(Kind::HighPass, 4500), d(Kind::HighPass, 4500)};
  at(DrumKind::Ride) = {d(Kind::HighPass, 5500), d(Kind::HighPass, 5500)};
  const double burst = std::trunc(0.011 * rate_);
  // At least one sample, because render takes a remainder by this length and zero would divide by
  // zero.
  burst_ = std::isfinite(burst) ? static_cast<std::uint32_t>(std::max(burst, 1.0)) : 1;
  // 50 ms, which is 2400 samples at 48000 Hz.
  min_life_ = static_cast<std::uint64_t>(0.05 * rate_);
}

void DrumSynth::update() {
  gain_.set_target(db_to_gain(params_.value(LEVEL), SILENCE_DB));
}

void DrumSynth::prepare(float sample_rate, std::uint32_t, std::uint32_t channels) {
  // The rate comes first because the filter design reads it, and the gain target is set before
  // reset snaps the gain.
  prepare_rate(sample_rate, channels);
  design_filters();
  update();
  reset();
}

void DrumSynth::reset() {
  // Voices stop at once without a fade; their noise generators and the note counter carry on.
  for (auto& v : voices_) v.kind = DrumKind::Free;
  queue_.clear();
  gain_.snap();
}

std::uint32_t DrumSynth::tail_samples() const {
  // The longest ringing any drum can have with the current settings (the clap's tail is
  // fixed at 250 ms), so that rendering past the last note never cuts a drum short.
  float ms = 250.0f;
  for (P p : {KICK_DECAY, SNARE_DECAY, HAT_DECAY, OPEN_HAT_DECAY, TOM_DECAY, CYMBAL_DECAY})
    ms = std::max(ms, params_.value(p));
  return sample_count(static_cast<double>(ms) * 0.001 * rate_);
}

void DrumSynth::apply(const synth::Event& e) {
  if (e.kind == synth::EventKind::NoteOn) {
    start(e.data1, e.data2);
  } else if (e.kind == synth::EventKind::AllNotesOff) {
    const float fade = decay_coeff(0.030, rate_);
    for (auto& v : voices_) {
      // The smaller coefficient decays faster, so taking the minimum never lengthens a voice that
      // was already fading more quickly.
      v.amp_c = std::min(v.amp_c, fade);
      v.noise_c = std::min(v.noise_c, fade);
    }
  }
}

void DrumSynth::start(std::uint8_t note, std::uint8_t velocity) {
  const auto drum = drum_of(note);
  // Unmapped notes and zero velocity return before any voice is touched.
  if (velocity == 0 || !drum) return;
  const double sr = rate_;
  const auto c = [sr](double seconds) { return decay_coeff(seconds, sr); };
  const auto ms = [&](P p) { return static_cast<double>(params_.value(p)) * 0.001; };
  // A closed hat cuts a ringing open hat with a 15 ms fade, as both stand for the same pair of
  // cymbals.
  if (drum->kind == DrumKind::ClosedHat) {
    const float choke = c(0.015);
    for (auto& v : voices_) {
      if (v.kind != DrumKind::OpenHat) continue;
      v.amp_c = std::min(v.amp_c, choke);
      v.noise_c = std::min(v.noise_c, choke);
    }
  }
  // Stamps grow with every accepted note, so the smallest one marks the oldest voice when all are
  // busy.
  ++notes_;
  // The first free voice, else the one whose note started first.
  DrumVoice* v = nullptr;
  for (auto& x : voices_)
    if (x.free()) {
      v = &x;
      break;
    }
  if (!v) {
    v = &voices_[0];
    for (auto& x : voices_)
      if (x.stamp < v->stamp) v = &x;
  }
  // The generator state is carried over the voice's reset, otherwise each hit would repeat the
  // same noise. Zero is replaced because an xorshift generator can never leave it.
  std::uint32_t rng = v->rng;
  utility::xorshift(rng);
  if (rng == 0) rng = 0x9E3779B9u;
  *v = DrumVoice{};
  v->rng = rng;
  v->kind = drum->kind;
  v->stamp = notes_;
  v->vel_gain = static_cast<float>(std::min<std::uint8_t>(velocity, 127)) / 127.0f;
  v->amp = 1.0f;
  v->pitch = 1.0f;
  const Filters& f = filters_[static_cast<std::size_t>(drum->kind)];
  v->bq1.c = f.first;
  v->bq2.c = f.second;
  // For metallic sounds noise is a fixed mixing share; render decays the amplitude alone.
  const auto metallic = [&](float mix, double seconds) {
    v->noise = mix;
    v->amp_c = v->noise_c = c(seconds);
    std::copy(std::begin(METAL_START), std::end(METAL_START), v->metal.begin());
  };
  switch (drum->kind) {
    case DrumKind::Kick: {
      const float r = tune_ratio(params_.value(KICK_TUNE));
      // The tone glides from 170 down to 48 Hz at zero tuning, with a noise click that decays over
      // 6 ms.
      v->start_hz = 170.0f * r;
      v->end_hz = 48.0f * r;
      v->pitch_c = c(0.12);
      v->amp_c = c(ms(KICK_DECAY));
      v->noise = 0.5f;
      v->noise_c = c(0.006);
      break;
    }
    case DrumKind::Snare: {
      const float r = tune_ratio(params_.value(SNARE_TUNE));
      v->start_hz = 260.0f * r;
      v->end_hz = 185.0f * r;
      v->pitch_c = c(0.04);
      // The tone gets 60 percent of the decay time, so the noise outlasts it. The default
      // snappiness of 60 gives a starting noise level of 0.9.
      v->amp_c = c(0.6 * ms(SNARE_DECAY));
      v->noise = params_.value(SNARE_SNAPPY) / 100.0f + 0.3f;
      v->noise_c = c(ms(SNARE_DECAY));
      break;
    }
    case DrumKind::Clap:
      // Amplitude starts at zero because render sets it to 1 at the start of each burst; noise
      // holds the level of the tail that follows.
      v->amp = 0.0f;
      v->amp_c = c(0.025);
      v->noise = 1.0f;
      v->noise_c = c(0.25);
      break;
    case DrumKind::ClosedHat: metallic(0.6f, ms(HAT_DECAY)); break;
    case DrumKind::OpenHat: metallic(0.6f, ms(OPEN_HAT_DECAY)); break;
    case DrumKind::Crash: metallic(0.9f, ms(CYMBAL_DECAY)); break;
    case DrumKind::Ride: metallic(0.25f, 0.6 * ms(CYMBAL_DECAY)); break;
    case DrumKind::Tom: {
      const float r = tune_ratio(params_.value(TOM_TUNE));
      // A tom with base 110 Hz starts at 176 Hz and settles towards 110.
      v->start_hz = 1.6f * drum->base_hz * r;
      v->end_hz = drum->base_hz * r;
      v->pitch_c = c(0.18);
      v->amp_c = c(ms(TOM_DECAY));
      v->noise = 0.15f;
      v->noise_c = c(0.010);
      break;
    }
    case DrumKind::Free: break;
  }
}

void DrumSynth::render(ChannelBuffers buffers, std::size_t channels, std::uint32_t begin, std::uint32_t end) {
  const std::uint32_t len = end - begin;
  const float inv_sr = 1.0f / rate_;
  const std::uint64_t h = burst_;
  // The range must not exceed RENDER_CHUNK samples, since the sum has a fixed size.
  float sum[synth::RENDER_CHUNK] = {};

  for (DrumVoice& v : voices_) {
    if (v.free()) continue;
    // Each sample: the output, then the decays; the voice is freed after a sample that
    // leaves it silent (its output still counts).
    switch (v.kind) {
      case DrumKind::Kick:
      case DrumKind::Tom:
      case DrumKind::Snare: {
        const bool snare = v.kind == DrumKind::Snare;
        for (std::uint32_t i = 0; i < len; ++i) {
          v.pitch *= v.pitch_c;
          // pitch falls from 1 towards 0 and carries the frequency from start_hz to end_hz.
          const float f = (v.start_hz - v.end_hz) * v.pitch + v.end_hz;
          float p = v.phase + f * inv_sr;
          // Phase counts cycles; subtracting the floor also copes with a step longer than one
          // cycle.
          if (p >= 1.0f) p -= std::floor(p);
          v.phase = p;
          const float tone = sin_cycles(p) * v.amp;
          const float n = next_noise(v.rng);
          const float out = snare ? tone * 0.6f + v.bq2.tick(v.bq1.tick(n)) * v.noise * 0.7f : tone + v.bq1.tick(n) * v.noise;
          sum[i] += out * v.vel_gain;
          v.amp *= v.amp_c;
          v.noise *= v.noise_c;
          ++v.count;
          // A silent tone frees the voice once the minimum life has passed, or sooner if the noise
          // has faded too.
          if (v.amp <= SILENT && (v.count >= min_life_ || v.noise * v.noise_c <= SILENT)) {
            v.kind = DrumKind::Free;
            break;
          }
        }
        break;
      }
      case DrumKind::ClosedHat:
      case DrumKind::OpenHat:
      case DrumKind::Crash:
      case DrumKind::Ride: {
        // Hats use the partials 1.9 times higher than the cymbals: 263 Hz becomes about 500.
        const float factor = v.kind == DrumKind::ClosedHat || v.kind == DrumKind::OpenHat ? 1.9f : 1.0f;
        float inc[6];
        for (int j = 0; j < 6; ++j) inc[j] = factor * METAL_HZ[j] * inv_sr;
        const float mix = v.noise;
        // More noise means less metal: a mix of 0.6 leaves the partials at 0.7, a mix of 0.25 at
        // 0.875.
        const float metal_gain = 1.0f - 0.5f * mix;
        for (std::uint32_t i = 0; i < len; ++i) {
          float metal = 0.0f;
          for (int j = 0; j < 6; ++j) {
            float p = v.metal[j] + inc[j];
            if (p >= 1.0f) p -= std::floor(p);
            v.metal[j] = p;
            metal += p < 0.5f ? 1.0f : -1.0f;
          }
          // Averaging the six square waves keeps their sum within -1 to 1.
          metal /= 6.0f;
          const float x = next_noise(v.rng) * mix + metal_gain * metal;
          sum[i] += v.bq2.tick(v.bq1.tick(x)) * v.amp * v.vel_gain;
          v.amp *= v.amp_c;
          ++v.count;
          if (v.amp <= SILENT && (v.count >= min_life_ || mix * v.noise_c <= SILENT)) {
            v.kind = DrumKind::Free;
            break;
          }
        }
        break;
      }
      case DrumKind::Clap:
        for (std::uint32_t i = 0; i < len; ++i) {
          const std::uint64_t m = v.count;
          float burst = 0.0f;
          // Three bursts restart the amplitude at samples 0, h and 2h. With h = 528 they fall at
          // 0, 528 and 1056; the tail also begins at 1056, and the voice cannot end before 1584.
          if (m < 3 * h) {
            if (m % h == 0) v.amp = 1.0f;
            burst = v.amp;
          }
          const float tail = m >= 2 * h ? 0.6f * v.noise : 0.0f;
          // Taking the larger of burst and tail lets the last burst hand over to the tail without
          // a bump in level.
          const float out = std::max(burst, tail) * v.bq1.tick(next_noise(v.rng)) * 2.0f;
          sum[i] += out * v.vel_gain;
          v.amp *= v.amp_c;
          // The tail level is held until the tail starts, so the bursts do not use up its decay.
          if (m >= 2 * h) v.noise *= v.noise_c;
          ++v.count;
          // The tail decides the end here, because the amplitude also dips between bursts.
          if (v.count >= 3 * h && v.noise <= SILENT) {
            v.kind = DrumKind::Free;
            break;
          }
        }
        break;
      case DrumKind::Free:
        break;
    }
  }

  for (std::uint32_t i = 0; i < len; ++i) {
    // The gain steps once per sample, outside the channel loop, so all channels get the same
    // value. This loop also runs with no active voice, writing silence while the gain keeps
    // moving.
    const float y = sum[i] * 0.5f * gain_.step();
    for (std::size_t c = 0; c < channels; ++c) buffers[c][begin + i] = y;
  }
}

}  // namespace zadoziv::dsp::plugins::drums
