/*
 * Runs the delay-line and all-pass effects frame by frame, in place on the caller's buffers. A
 * parameter change calls targets, which sets where the smoothed values are heading; process then
 * steps those values and the LFO once per frame, so the channels of a frame share them. Rates and
 * the stage choice are read once per block instead. Call prepare before process: it sizes the
 * per-channel state, and with no channels process returns with the buffers untouched. prepare ends
 * with targets and then reset, so sound starts at the parameter values and not in a glide towards
 * them.
 */
#include "dsp/plugins/modulation.hpp"

#include <algorithm>
#include <cmath>

namespace zadoziv::dsp::plugins::modulation {

namespace {

// Smoothing times in seconds, turned into per-sample coefficients by one_pole_coeff in the prepare
// methods.
constexpr float TAU_30MS = 0.030000001f;
constexpr float TAU_20MS = 0.020000001f;
constexpr float TAU_120MS = 0.120000005f;

// A delay in samples clamped to [lo, hi]; lo when not finite.
inline float clamp_delay(float t, float lo, float hi) { return std::isfinite(t) ? std::clamp(t, lo, hi) : lo; }
inline std::uint32_t tail_of(double seconds, double fs) { return sample_count(seconds * fs); }
// Requests the same length for every line, which is why process can take its delay limit from
// lines_[0] alone.
void allocate_lines(std::vector<util::DelayLine>& lines, std::uint32_t channels, std::uint64_t requested) {
  lines.resize(std::min<std::uint32_t>(channels, MAX_CHANNELS));
  for (auto& l : lines) l.allocate(requested);
}

}  // namespace

// The row order is the index that targets, process and tail_samples use, so moving a row means
// changing them too. Chorus and flanger share the meaning of indices 0 to 4; index 5 exists only
// for the chorus.
const std::vector<ParamInfo> CHORUS_PARAMS = {
    param("rate", "Rate", 0.05f, 5, 0.8f, Unit::Hz, Taper::Log),
    param("depth", "Depth", 0, 100, 50, Unit::Percent),
    param("delay", "Delay", 5, 30, 12, Unit::Ms),
    param("feedback", "Feedback", 0, 90, 0, Unit::Percent),
    param("mix", "Mix", 0, 100, 50, Unit::Percent),
    param("spread", "Spread", 0, 100, 100, Unit::Percent),
};
const std::vector<ParamInfo> FLANGER_PARAMS = {
    param("rate", "Rate", 0.02f, 5, 0.25f, Unit::Hz, Taper::Log),
    param("depth", "Depth", 0, 100, 70, Unit::Percent),
    param("delay", "Delay", 0.1f, 10, 2, Unit::Ms),
    param("feedback", "Feedback", -95, 95, 50, Unit::Percent),
    param("mix", "Mix", 0, 100, 50, Unit::Percent),
};
// The stages value is an index into the choices, not a count: the default 2 selects "6". The
// choices must stay in step with COUNTS in stage_count.
const std::vector<ParamInfo> PHASER_PARAMS = {
    param("rate", "Rate", 0.02f, 5, 0.5f, Unit::Hz, Taper::Log),
    param("depth", "Depth", 0, 100, 70, Unit::Percent),
    param("stages", "Stages", 0, 4, 2, Unit::Choice, Taper::Linear, {"2", "4", "6", "8", "12"}),
    param("feedback", "Feedback", -95, 95, 40, Unit::Percent),
    param("center", "Center", 100, 4000, 800, Unit::Hz, Taper::Log),
    param("mix", "Mix", 0, 100, 50, Unit::Percent),
};
const std::vector<ParamInfo> DELAY_PARAMS = {
    param("time", "Time", 1, 2000, 250, Unit::Ms, Taper::Log),
    param("feedback", "Feedback", -99, 99, 30, Unit::Percent),
    param("mix", "Mix", 0, 100, 30, Unit::Percent),
    param("mod_rate", "Mod Rate", 0.01f, 10, 0.5f, Unit::Hz, Taper::Log),
    param("mod_depth", "Mod Depth", 0, 100, 0, Unit::Percent),
    param("lpf", "LPF", 500, 20000, 12000, Unit::Hz, Taper::Log),
};

// Kept below the tables because namespace-scope objects in one file are initialised in order of
// definition, so each table is complete when it is handed over here.
const PluginInfo DELAY_INFO = {"mod_delay", "Mod Delay", "ModDly", DELAY_PARAMS, Category::Delay, false};
const PluginInfo CHORUS_INFO = {"chorus", "Chorus", "Chorus", CHORUS_PARAMS, Category::Modulation, false};
const PluginInfo FLANGER_INFO = {"flanger", "Flanger", "Flanger", FLANGER_PARAMS, Category::Modulation, false};
const PluginInfo PHASER_INFO = {"phaser", "Phaser", "Phaser", PHASER_PARAMS, Category::Modulation, false};

// Each pass scales the signal by b, so 60 dB takes 60 / -20 log10(b) passes. At 50 percent a pass
// loses 6.02 dB, giving 9.97 + 1 = 10.97 passes. The sign of the feedback does not matter, and the
// result never exceeds 501.
double passes_for_decay(float percent) {
  const double b = std::min(std::fabs(static_cast<double>(percent)) / 100.0, 0.99);
  // Written as a negated comparison so that NaN also returns a single pass; it keeps log10 away
  // from zero as well.
  if (!(b >= 0.001)) return 1.0;
  return std::min(-60.0 / (20.0 * std::log10(b)), 500.0) + 1.0;
}

// --- Chorus and flanger ------------------------------------------------------

ModFx::ModFx(bool flanger) : ParamPlugin(flanger ? FLANGER_INFO : CHORUS_INFO), flanger_(flanger) {}

ModFx ModFx::build(bool flanger) {
  ModFx m(flanger);
  m.targets();
  return m;
}

void ModFx::targets() {
  const auto v = params_.values();
  delay_.set_target(v[2]);
  depth_.set_target(v[1] / 100.0f);
  feedback_.set_target(v[3] / 100.0f);
  mix_.set_target(v[4] / 100.0f);
}

void ModFx::prepare(float sample_rate, std::uint32_t, std::uint32_t channels) {
  sample_rate_ = sanitize_rate(sample_rate);
  // 45 ms covers the longest delay asked for, the chorus at 30 ms plus its 6 ms sweep at full
  // depth.
  allocate_lines(lines_, channels, static_cast<std::uint64_t>(0.045 * sample_rate_) + 8);
  feedback_in_.assign(lines_.size(), 0.0f);
  const float c = one_pole_coeff(TAU_30MS, sample_rate_);
  for (Smoothed* s : {&delay_, &depth_, &feedback_, &mix_}) s->coeff = c;
  targets();
  reset();
}

void ModFx::reset() {
  for (auto& l : lines_) l.clear();
  std::fill(feedback_in_.begin(), feedback_in_.end(), 0.0f);
  lfo_.phase = 0.0;
  // Jumps to the targets, so targets must have run before this for new parameter values to count.
  for (Smoothed* s : {&delay_, &depth_, &feedback_, &mix_}) s->snap();
}


// The longest delay times the number of passes, but at least 200 ms. The default chorus gives 3 +
// 12 = 15 ms in one pass, so the 200 ms floor applies; a flanger at 10 ms and 95 percent feedback
// gives about 1.36 s.
std::uint32_t ModFx::tail_samples() const {
  const float depth = params_.value(1), delay = params_.value(2);
  double a = flanger_ ? delay : depth / 100.0 * 6.0 + delay;
  a *= passes_for_decay(params_.value(3));
  return tail_of(std::max(a, 200.0) * 0.001, sample_rate_);
}

void ModFx::process(ChannelBuffers buffers, std::uint32_t frame_count) {
  const std::size_t nch = std::min(buffers.size(), lines_.size());
  if (nch == 0) return;
  const std::size_t frames = frames_in(buffers, nch, frame_count);
  const float fs = sample_rate_;
  const double inc = Lfo::increment(params_.value(0), fs);
  // Offset in LFO cycles for odd channels: a quarter cycle for the flanger, and up to a quarter by
  // spread for the chorus. Index 5 is read only for the chorus because the flanger's table ends at
  // 4.
  const double offset = flanger_ ? 0.25 : params_.value(5) / 100.0 * 0.25;
  // The outer max keeps the limit at 2 or more, because std::clamp requires its lower bound not to
  // exceed its upper one.
  const float top = std::max(static_cast<float>(lines_[0].length()) - 4.0f, 2.0f);
  const float ms = 0.001f * fs;
  for (std::size_t i = 0; i < frames; ++i) {
    lfo_.advance(inc);
    const float delay = delay_.next(), depth = depth_.next();
    const float feedback = feedback_.next(), mix = mix_.next();
    const float even = lfo_.value(), odd = nch > 1 ? lfo_.value(offset) : even;
    for (std::size_t c = 0; c < nch; ++c) {
      const float s = (c & 1) ? odd : even;
      // In milliseconds. The flanger sweeps down from the set delay: 2 ms at 70 percent depth
      // moves between 0.6 and 2 ms, never below 0.05. The chorus sweeps up from it: 12 ms at 50
      // percent moves between 12 and 15 ms.
      const float d = flanger_ ? std::max(delay * (1.0f - (1.0f - s) * depth * 0.5f), 0.05f)
                               : delay + (s + 1.0f) * depth * 3.0f;
      const float x = finite_or_zero(buffers[c][i]);
      auto& line = lines_[c];
      // The feedback is the output read in the previous frame, since this frame's read comes after
      // the push.
      line.push(flush(feedback_in_[c] * feedback + x));
      const float r = line.read_cubic(clamp_delay(d * ms, 2.0f, top));
      feedback_in_[c] = flush(r);
      buffers[c][i] = r * mix + x * (1.0f - mix);
    }
  }
}

// --- Phaser ------------------------------------------------------------------

Phaser::Phaser() : ParamPlugin(PHASER_INFO) { targets(); }

std::size_t Phaser::stage_count(float value) {
  static constexpr std::size_t COUNTS[] = {2, 4, 6, 8, 12};
  const float r = std::round(value);
  // Negated so that NaN fails the test too; it must come before the cast, which is undefined for
  // NaN or negative values.
  if (!(r >= 0.0f && r <= 4.0f)) return 6;
  return COUNTS[static_cast<std::size_t>(r)];
}

void Phaser::targets() {
  const auto v = params_.values();
  depth_.set_target(v[1] / 100.0f);
  feedback_.set_target(v[3] / 100.0f);
  center_.set_target(v[4]);
  mix_.set_target(v[5] / 100.0f);
}

// Each channel gets a zeroed array of MAX_STAGES filter states, so the stage count can change
// between blocks without allocating.
void Phaser::prepare(float sample_rate, std::uint32_t, std::uint32_t channels) {
  sample_rate_ = sanitize_rate(sample_rate);
  channels_ = std::min<std::uint32_t>(channels, MAX_CHANNELS);
  states_.assign(channels_, {});
  feedback_in_.assign(channels_, 0.0f);
  const float c = one_pole_coeff(TAU_30MS, sample_rate_);
  for (Smoothed* s : {&depth_, &feedback_, &center_, &mix_}) s->coeff = c;
  targets();
  reset();
}

void Phaser::reset() {
  for (auto& s : states_) s.fill(0.0f);
  std::fill(feedback_in_.begin(), feedback_in_.end(), 0.0f);
  lfo_.phase = 0.0;
  for (Smoothed* s : {&depth_, &feedback_, &center_, &mix_}) s->snap();
}


std::uint32_t Phaser::tail_samples() const { return tail_of(0.1, sample_rate_); }

void Phaser::process(ChannelBuffers buffers, std::uint32_t frame_count) {
  const std::size_t nch = std::min<std::size_t>(buffers.size(), channels_);
  if (nch == 0) return;
  const std::size_t frames = frames_in(buffers, nch, frame_count);
  const float fs = sample_rate_;
  const double inc = Lfo::increment(params_.value(0), fs);
  const std::size_t stages = stage_count(params_.value(2));
  const float hi = 0.45f * fs, cycles = 0.5f / fs;
  // The all-pass coefficient of an LFO value: a = (T - 1) / (T + 1) with T = tan(pi f / fs),
  // computed as (sin - cos) / (sin + cos) of that angle.
  auto coefficient = [&](float s, float depth, float center) {
    // Depth sets the sweep in octaves, up to two each way. With center 800 Hz and depth 0.7 the
    // range is 800 * 2^-1.4 to 800 * 2^1.4, about 303 to 2111 Hz.
    const float f = std::clamp(center * std::exp2(2.0f * depth * s), 20.0f, hi);
    const float p = f * cycles;
    // A quarter cycle ahead turns the sine into a cosine. The upper limit of 0.45 fs keeps the
    // angle below a quarter turn, where both are positive, so the division never meets zero.
    const float sn = sin_cycles(p), cs = sin_cycles(p + 0.25f);
    return (sn - cs) / (sn + cs);
  };
  for (std::size_t i = 0; i < frames; ++i) {
    lfo_.advance(inc);
    const float depth = depth_.next(), feedback = feedback_.next();
    const float center = center_.next(), mix = mix_.next();
    const float a_even = coefficient(lfo_.value(), depth, center);
    const float a_odd = nch > 1 ? coefficient(lfo_.value(0.25), depth, center) : a_even;
    for (std::size_t c = 0; c < nch; ++c) {
      const float a = (c & 1) ? a_odd : a_even;
      const float x = finite_or_zero(buffers[c][i]);
      auto& z = states_[c];
      float u = feedback_in_[c] * feedback + x;
      // A chain of first-order all-pass sections with one state each: every section's output is
      // the next one's input. The notches arise only when the shifted signal is mixed with the dry
      // one below.
      for (std::size_t j = 0; j < stages; ++j) {
        const float y = a * u + z[j];
        z[j] = flush(u - a * y);
        u = y;
      }
      // The last stage's output, before the mix, feeds the next frame.
      feedback_in_[c] = flush(u);
      buffers[c][i] = u * mix + x * (1.0f - mix);
    }
  }
}

// --- Mod delay ---------------------------------------------------------------

ModDelay::ModDelay() : ParamPlugin(DELAY_INFO) { targets(); }

// Depth becomes milliseconds, 5 at 100 percent. The filter coefficient is not smoothed and depends
// on sample_rate_, so prepare has to store the rate before calling this. At 12 kHz and 48 kHz it
// is exp(-pi / 2), about 0.21.
void ModDelay::targets() {
  const auto v = params_.values();
  time_.set_target(v[0]);
  feedback_.set_target(v[1] / 100.0f);
  mix_.set_target(v[2] / 100.0f);
  depth_.set_target(v[4] / 100.0f * 5.0f);
  lpf_coeff_ = std::exp(-6.2831855f * v[5] / sample_rate_);
}

void ModDelay::prepare(float sample_rate, std::uint32_t, std::uint32_t channels) {
  sample_rate_ = sanitize_rate(sample_rate);
  // Covers the 2000 ms maximum plus the 5 ms sweep.
  allocate_lines(lines_, channels, static_cast<std::uint64_t>(2.01 * sample_rate_) + 8);
  lowpass_.assign(lines_.size(), 0.0f);
  // Time glides more slowly than the other values; while it moves, the read point moves through
  // the line, which bends the pitch of the echoes.
  time_.coeff = one_pole_coeff(TAU_120MS, sample_rate_);
  const float c = one_pole_coeff(TAU_20MS, sample_rate_);
  for (Smoothed* s : {&feedback_, &mix_, &depth_}) s->coeff = c;
  targets();
  reset();
}

void ModDelay::reset() {
  for (auto& l : lines_) l.clear();
  std::fill(lowpass_.begin(), lowpass_.end(), 0.0f);
  lfo_.phase = 0.0;
  for (Smoothed* s : {&time_, &feedback_, &mix_, &depth_}) s->snap();
}


// The defaults, 30 percent and 250 ms, give 6.74 passes and about 1.68 s.
std::uint32_t ModDelay::tail_samples() const {
  return tail_of(passes_for_decay(params_.value(1)) * params_.value(0) * 0.001, sample_rate_);
}

void ModDelay::process(ChannelBuffers buffers, std::uint32_t frame_count) {
  const std::size_t nch = std::min(buffers.size(), lines_.size());
  if (nch == 0) return;
  const std::size_t frames = frames_in(buffers, nch, frame_count);
  const float fs = sample_rate_;
  const double inc = Lfo::increment(params_.value(3), fs);
  const float top = std::max(static_cast<float>(lines_[0].length()) - 4.0f, 2.0f);
  const float ms = 0.001f * fs, k = lpf_coeff_;
  for (std::size_t i = 0; i < frames; ++i) {
    lfo_.advance(inc);
    const float time = time_.next(), feedback = feedback_.next();
    const float mix = mix_.next(), depth = depth_.next();
    // At zero depth the LFO value would be multiplied away, so its evaluation is skipped; the
    // phase still advances and the sweep resumes in step.
    const bool modulated = depth != 0.0f;
    const float even = modulated ? lfo_.value() : 0.0f;
    const float odd = modulated && nch > 1 ? lfo_.value(0.25) : even;
    for (std::size_t c = 0; c < nch; ++c) {
      const float s = (c & 1) ? odd : even;
      // The sweep only lengthens the delay: 250 ms at full depth moves between 250 and 255 ms.
      float t = ((s + 1.0f) * depth * 0.5f + time) * ms;
      if (!(t > 0.0f) || !std::isfinite(t)) t = 0.0f;
      auto& line = lines_[c];
      // Read before the push, because the value pushed contains the filtered echo. That filtered
      // echo is also the wet output, so even the first repeat is low-passed, and later ones once
      // more per pass.
      const float r = line.read_cubic(clamp_delay(t, 2.0f, top));
      float& lp = lowpass_[c];
      lp = flush(r + k * (lp - r));
      const float x = finite_or_zero(buffers[c][i]);
      line.push(flush(lp * feedback + x));
      buffers[c][i] = lp * mix + x * (1.0f - mix);
    }
  }
}

}  // namespace zadoziv::dsp::plugins::modulation
