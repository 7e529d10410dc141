/*
 * Generates notes from a pool of voices, each with two oscillators, a low-pass filter and two
 * envelopes. midi() turns controller and pitch-bend messages into queued events; apply() carries
 * events out by changing voices, the pedal or the bend; render() runs the sounding voices and
 * writes their sum to the channels. The pedal, the bend and the last note's frequency are shared
 * by the whole pool. update() caches the envelope rates, the glide and the smoothing targets,
 * while render() reads the remaining sound parameters once per run.
 */
#include "dsp/plugins/synth.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zadoziv::dsp::plugins::synth {

namespace {

// The enumerators index SYNTH_PARAMS and must keep its order.
enum P : std::size_t {
  OSC1_WAVE, OSC2_WAVE, OSC2_SEMITONES, OSC2_DETUNE, OSC_MIX, CUTOFF, RESONANCE, FILTER_ENV_AMOUNT,
  AMP_ATTACK, AMP_DECAY, AMP_SUSTAIN, AMP_RELEASE, FILTER_ATTACK, FILTER_DECAY, FILTER_SUSTAIN, FILTER_RELEASE,
  GLIDE, VELOCITY, LEVEL,
};

constexpr float SILENCE_DB = -144.0f;

// The wave of a choice value: "Saw", "Square", "Sine", "Triangle"; 4 and above is the saw.
osc::Wave wave_of(float value) {
  constexpr osc::Wave by_choice[] = {osc::Wave::Saw, osc::Wave::Square, osc::Wave::Sine, osc::Wave::Triangle};
  const float r = std::round(value);
  // The negated test sends NaN as well as negative values to the first wave, before the cast to an
  // index.
  if (!(r > 0.0f)) return by_choice[0];
  return r >= 4.0f ? osc::Wave::Saw : by_choice[static_cast<std::size_t>(r)];
}

// Equal temperament around note 69 at 440 Hz: note 81 is 12 semitones higher and gives 880 Hz.
float note_freq(std::uint8_t note) {
  return static_cast<float>(440.0 * std::exp2((static_cast<double>(note) - 69.0) / 12.0));
}

std::uint8_t clamp_note(std::uint8_t note) { return std::min<std::uint8_t>(note, 127); }

}  // namespace

const std::vector<ParamInfo> SYNTH_PARAMS = {
    param("osc1_wave", "Osc 1", 0, 3, 0, Unit::Choice, Taper::Linear, {"Saw", "Square", "Sine", "Triangle"}),
    param("osc2_wave", "Osc 2", 0, 3, 0, Unit::Choice, Taper::Linear, {"Saw", "Square", "Sine", "Triangle"}),
    param("osc2_semitones", "Osc 2 Pitch", -24, 24, 0, Unit::Semitones),
    param("osc2_detune", "Osc 2 Detune", -100, 100, 7, Unit::Cents),
    param("osc_mix", "Osc Mix", 0, 100, 50, Unit::Percent),
    param("cutoff", "Cutoff", 20, 20000, 2000, Unit::Hz, Taper::Log),
    param("resonance", "Resonance", 0, 100, 20, Unit::Percent),
    param("filter_env_amount", "Filter Env", -100, 100, 30, Unit::Percent),
    param("amp_attack", "Amp Attack", 0.5f, 5000, 5, Unit::Ms, Taper::Log),
    param("amp_decay", "Amp Decay", 1, 5000, 200, Unit::Ms, Taper::Log),
    param("amp_sustain", "Amp Sustain", 0, 100, 70, Unit::Percent),
    param("amp_release", "Amp Release", 1, 10000, 300, Unit::Ms, Taper::Log),
    param("filter_attack", "Filter Attack", 0.5f, 5000, 5, Unit::Ms, Taper::Log),
    param("filter_decay", "Filter Decay", 1, 5000, 300, Unit::Ms, Taper::Log),
    param("filter_sustain", "Filter Sustain", 0, 100, 30, Unit::Percent),
    param("filter_release", "Filter Release", 1, 10000, 300, Unit::Ms, Taper::Log),
    param("glide", "Glide", 0, 1000, 0, Unit::Ms),
    param("velocity", "Velocity Sens", 0, 100, 70, Unit::Percent),
    param("level", "Level", -48, 6, -6, Unit::Db),
};

const PluginInfo SYNTH_INFO = {"subtractive_synth", "Subtractive Synth", "SubSynth", SYNTH_PARAMS, Category::Instrument, true};

SubtractiveSynth::SubtractiveSynth() : Instrument(SYNTH_INFO, {0.5f, 0.5f, 0.0f}) { update(); }

void SubtractiveSynth::update() {
  const auto v = [&](P p) { return params_.value(p); };
  amp_rates_ = AdsrRates::from_ms(v(AMP_ATTACK), v(AMP_DECAY), v(AMP_SUSTAIN), v(AMP_RELEASE), rate_);
  filter_rates_ = AdsrRates::from_ms(v(FILTER_ATTACK), v(FILTER_DECAY), v(FILTER_SUSTAIN), v(FILTER_RELEASE), rate_);
  // The glide follows its target with a time constant of a third of the set time.
  glide_ = v(GLIDE) < 0.5f ? 0.0f : one_pole_coeff(v(GLIDE) / 3.0 * 0.001, rate_);
  gain_.set_target(db_to_gain(v(LEVEL), SILENCE_DB));
  cutoff_.set_target(v(CUTOFF));
}

void SubtractiveSynth::prepare(float sample_rate, std::uint32_t, std::uint32_t channels) {
  prepare_rate(sample_rate, channels);
  // The cutoff is smoothed at the same speed as the gain. update() must come before reset(), which
  // snaps both to the targets it sets.
  cutoff_.coeff = gain_.coeff;
  update();
  reset();
}

// Forgetting the last frequency makes the next note start at its own pitch even when glide is on.
void SubtractiveSynth::reset() {
  voices_.fill(SynthVoice{});
  queue_.clear();
  last_freq_.reset();
  gain_.snap();
  cutoff_.snap();
  pedal_ = false;
  bend_ = 1.0f;
}

std::uint32_t SubtractiveSynth::tail_samples() const {
  return sample_count(static_cast<double>(params_.value(AMP_RELEASE)) * 0.001 * rate_);
}

void SubtractiveSynth::midi(std::uint32_t offset, MidiMessage m) {
  // The shift drops the channel number, so messages on any MIDI channel are obeyed.
  switch (m[0] >> 4) {
    case 0xE: {
      // Two 7-bit halves, low one first, centred on 0: bytes 0 and 64 give 64 * 128 - 8192 = 0, a
      // ratio of 1. The lowest value, -8192, is two semitones down, about 0.891.
      const int value = (m[2] & 0x7F) * 128 + (m[1] & 0x7F) - 8192;
      const float ratio = static_cast<float>(std::exp2(value / 8192.0 * 2.0 / 12.0));
      queue_.push({EventKind::PitchBend, 0, 0, ratio, offset});
      break;
    }
    case 0xB:
      // Controller 64 is the sustain pedal, down from 64 upward. The message is queued with its
      // offset rather than applied here, so it keeps its place among the notes.
      if (m[1] == 64)
        queue_.push({EventKind::Sustain, static_cast<std::uint8_t>(m[2] >= 64 ? 1 : 0), 0, 0.0f, offset});
      else if (m[1] == 120 || m[1] == 123)
        queue_.push({EventKind::AllNotesOff, 0, 0, 0.0f, offset});
      else if (m[1] == 121)
        queue_.push({EventKind::ResetControllers, 0, 0, 0.0f, offset});
      break;
    default:
      break;
  }
}

void SubtractiveSynth::start_note(std::uint8_t note_in, std::uint8_t velocity) {
  const std::uint8_t note = clamp_note(note_in);
  const float f = note_freq(note);
  // A voice already sounding this note, else the first idle one, else the voice whose key
  // is up before a held one, then the quietest, then the lowest index.
  SynthVoice* v = nullptr;
  // Reusing the voice that already sounds this note keeps a repeated key from filling the pool.
  for (auto& x : voices_)
    if (x.sounding() && x.note == note) {
      v = &x;
      break;
    }
  if (!v)
    for (auto& x : voices_)
      if (!x.sounding()) {
        v = &x;
        break;
      }
  if (!v) {
    // false orders before true, so a voice whose key is up wins over a held one; the strict
    // comparisons leave ties with the lowest index.
    v = &voices_[0];
    for (auto& x : voices_)
      if (x.key_down < v->key_down || (x.key_down == v->key_down && x.amp.level < v->amp.level)) v = &x;
  }
  const float s = params_.value(VELOCITY) / 100.0f;
  v->note = note;
  // Full velocity gives 1 at any sensitivity; at 100 % sensitivity velocity 64 gives 0.504.
  v->vel_gain = static_cast<float>(std::min<std::uint8_t>(velocity, 127)) * s / 127.0f + (1.0f - s);
  v->target_freq = f;
  // Only an idle voice has its phases, filter memory and levels set afresh. A sounding one keeps
  // them, so a retriggered or stolen voice goes on from its present level without a jump to zero.
  if (!v->sounding()) {
    v->freq = glide_ > 0.0f && last_freq_ ? *last_freq_ : f;
    v->svf.s1 = v->svf.s2 = 0.0f;
    v->osc1.phase = 0.0f;
    v->osc2.phase = 0.37f;
    v->amp.level = v->filter.level = 0.0f;
  } else if (!(glide_ > 0.0f)) {
    v->freq = f;
  }
  v->amp.stage = v->filter.stage = EnvStage::Attack;
  v->key_down = true;
  // Without this, lifting the pedal would release a note that was struck again and is still held.
  v->pedal_held = false;
  last_freq_ = f;
}

void SubtractiveSynth::release_note(std::uint8_t note_in) {
  const std::uint8_t note = clamp_note(note_in);
  for (auto& v : voices_) {
    if (!v.key_down || v.note != note) continue;
    v.key_down = false;
    // With the pedal down the envelopes keep running and the release waits for pedal_up().
    // key_down is already false, so the voice may be stolen before one whose key is held.
    if (pedal_) {
      v.pedal_held = true;
    } else {
      v.amp.release();
      v.filter.release();
    }
  }
}

// Releases only the voices whose keys went up under the pedal; keys still held go on sounding.
void SubtractiveSynth::pedal_up() {
  pedal_ = false;
  for (auto& v : voices_) {
    if (!v.pedal_held) continue;
    v.pedal_held = false;
    v.amp.release();
    v.filter.release();
  }
}

void SubtractiveSynth::apply(const Event& e) {
  switch (e.kind) {
    case EventKind::NoteOn:
      if (e.data2 == 0)
        release_note(e.data1);
      else
        start_note(e.data1, e.data2);
      break;
    case EventKind::NoteOff:
      release_note(e.data1);
      break;
    case EventKind::AllNotesOff:
      for (auto& v : voices_) {
        // Clearing pedal_held makes the release immediate even while the pedal is down; pedal_
        // itself is unchanged.
        v.key_down = v.pedal_held = false;
        v.amp.release();
        v.filter.release();
      }
      break;
    case EventKind::Sustain:
      if (e.data1 != 0)
        pedal_ = true;
      else
        pedal_up();
      break;
    case EventKind::PitchBend:
      bend_ = e.value;
      break;
    case EventKind::ResetControllers:
      pedal_up();
      bend_ = 1.0f;
      break;
  }
}

void SubtractiveSynth::render(ChannelBuffers buffers, std::size_t channels, std::uint32_t begin, std::uint32_t end) {
  const std::uint32_t len = end - begin;
  const auto v = [&](P p) { return params_.value(p); };
  const osc::Wave w1 = wave_of(v(OSC1_WAVE)), w2 = wave_of(v(OSC2_WAVE));
  const float r2 = static_cast<float>(std::exp2((v(OSC2_SEMITONES) + v(OSC2_DETUNE) / 100.0) / 12.0));
  const float m = v(OSC_MIX) / 100.0f;
  // Falls from 2 at 0 % resonance to 0.05 at 100 %, so it stays above zero; 20 % gives 1.61.
  const float k = 2.0f - v(RESONANCE) / 100.0f * 1.95f;
  // In octaves, up to 6 either way: 30 % is 1.8 octaves, so a full envelope lifts a 2000 Hz cutoff
  // to about 6960 Hz.
  const float depth = v(FILTER_ENV_AMOUNT) / 100.0f * 6.0f;
  const float max_fc = 0.45f * rate_;
  const float inv_sr = 1.0f / rate_;

  float cut[RENDER_CHUNK];
  float sum[RENDER_CHUNK] = {};
  // Stepped once per sample ahead of the voice loop, so the voices follow one cutoff curve
  // whatever their number. The run must fit RENDER_CHUNK.
  for (std::uint32_t i = 0; i < len; ++i) cut[i] = cutoff_.step();

  const AdsrRates amp_rates = amp_rates_, filter_rates = filter_rates_;
  const float glide = glide_, bend = bend_;
  for (SynthVoice& voice : voices_) {
    if (!voice.sounding()) continue;
    SynthVoice vc = voice;  // worked on in registers, stored back after the run
    for (std::uint32_t i = 0; i < len && vc.sounding(); ++i) {
      // The remaining distance to the target shrinks by the factor glide each sample. The bend is
      // applied later to a copy, so it never disturbs the slide.
      vc.freq = glide > 0.0f ? vc.target_freq + glide * (vc.freq - vc.target_freq) : vc.target_freq;
      const float a = vc.amp.step(amp_rates);
      float fe = 0.0f;
      // A finished filter envelope counts as 0, which returns the cutoff to its unmodulated value
      // while the amplitude envelope may still run.
      if (vc.filter.active()) fe = vc.filter.step(filter_rates);
      const float f = vc.freq * bend;
      const float o1 = vc.osc1.next(w1, f * inv_sr);
      const float o2 = vc.osc2.next(w2, f * r2 * inv_sr);
      const float x = o1 * (1.0f - m) + o2 * m;
      const float e = fe * depth;
      // The exponential and the filter design are redone only when one of their three inputs
      // differs from the stored ones, so a settled cutoff and a steady envelope cost just the
      // comparison.
      if (cut[i] != vc.design_cutoff || e != vc.design_env || k != vc.design_k) {
        // Kept between 20 Hz and 0.45 of the sample rate, 21600 Hz at 48 kHz, and so below half
        // the rate.
        const float fc = std::min(max_fc, std::max(20.0f, cut[i] * std::exp2(e)));
        vc.svf.design(fc * inv_sr, k);
        vc.design_cutoff = cut[i];
        vc.design_env = e;
        vc.design_k = k;
      }
      const float low = vc.svf.low(x);
      sum[i] += a * low * vc.vel_gain;
    }
    voice = vc;
  }

  // This loop also runs with no voice sounding: it writes silence over the input and keeps the
  // gain moving toward its target. The gain steps outside the channel loop, so the channels
  // receive the same value.
  for (std::uint32_t i = 0; i < len; ++i) {
    const float y = sum[i] * 0.3f * gain_.step();
    for (std::size_t c = 0; c < channels; ++c) buffers[c][begin + i] = y;
  }
}

}  // namespace zadoziv::dsp::plugins::synth
