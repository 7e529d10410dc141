/*
 * Implements three distortion effects that share one life cycle. prepare() sizes the per-channel
 * state, sets the smoothing coefficients and computes targets from the parameters, then calls
 * reset(), which clears the state and snaps the smoothers. A later parameter change only moves
 * targets or coefficients, and process() advances the smoothers once per frame, so all channels
 * see the same values. Until prepare() has supplied channel state, process() returns without
 * touching the audio.
 */
#include "dsp/plugins/harmonic.hpp"

#include "dsp/plugins/utility.hpp"

#include <algorithm>
#include <cmath>

namespace zadoziv::dsp::plugins::harmonic {

namespace {
constexpr float SILENCE_DB = -144.0f;
constexpr float TAU_20MS = 0.020000001f;

// tanh from one exponential, 1 - 2 / (e^2|x| + 1) with the sign restored, so the curve is
// exactly odd: within 2e-7 of the exact value at a quarter of the library tanh's cost.
inline float tanh_fast(float x) {
  // For large |x| the exponential overflows to infinity, the quotient becomes 0 and the result is
  // exactly 1 or -1. For x = 1, 1 - 2 / (7.389 + 1) = 0.7616.
  const float e = std::exp(2.0f * std::fabs(x));
  return std::copysign(1.0f - 2.0f / (e + 1.0f), x);
}
void coefficients(std::initializer_list<Smoothed*> all, float rate) {
  const float c = one_pole_coeff(TAU_20MS, rate);
  for (Smoothed* s : all) s->coeff = c;
}
void snap(std::initializer_list<Smoothed*> all) {
  for (Smoothed* s : all) s->snap();
}
}  // namespace

// Saturator::update() reads these by position, so the order is part of its contract.
const std::vector<ParamInfo> SAT_PARAMS = {
    param("drive", "Drive", 0, 36, 6, Unit::Db),
    param("bias", "Asymmetry", 0, 100, 0, Unit::Percent),
    param("tone", "Tone", 1000, 20000, 20000, Unit::Hz, Taper::Log),
    param("mix", "Mix", 0, 100, 100, Unit::Percent),
    param("output", "Output", -24, 12, 0, Unit::Db),
};
// Bit depth and sample rate are read directly in process() and take effect at the next block;
// noise and mix are smoothed.
const std::vector<ParamInfo> LOFI_PARAMS = {
    param("bits", "Bit Depth", 1, 24, 8, Unit::None),
    param("sample_rate", "Sample Rate", 500, 48000, 11025, Unit::Hz, Taper::Log),
    param("noise", "Noise", 0, 100, 0, Unit::Percent),
    param("mix", "Mix", 0, 100, 100, Unit::Percent),
};
const std::vector<ParamInfo> RECT_PARAMS = {
    param("mode", "Mode", 0, 1, 1, Unit::Choice, Taper::Linear, {"Half Wave", "Full Wave"}),
    param("mix", "Mix", 0, 100, 100, Unit::Percent),
    param("output", "Output", -24, 12, 0, Unit::Db),
};

const PluginInfo SAT_INFO = {"saturator", "Saturator", "Satur", SAT_PARAMS, Category::Harmonic, false};
const PluginInfo LOFI_INFO = {"lofi", "Lo-Fi", "LoFi", LOFI_PARAMS, Category::Harmonic, false};
const PluginInfo RECT_INFO = {"rectifier", "Rectifier", "Rectify", RECT_PARAMS, Category::Harmonic, false};

// --- Saturator ---------------------------------------------------------------

Saturator::Saturator() : ParamPlugin(SAT_INFO) { update(); }

// Asymmetry of 0 to 100 % becomes a bias of 0 to 0.5 added ahead of the tanh.
void Saturator::update() {
  const auto v = params_.values();
  drive_.set_target(db_to_gain(v[0], SILENCE_DB));
  bias_.set_target(v[1] / 100.0f * 0.5f);
  mix_.set_target(v[3] / 100.0f);
  output_.set_target(db_to_gain(v[4], SILENCE_DB));
  // The feedback coefficient of a one-pole low-pass: 1000 Hz at 48000 Hz gives exp(-0.1309), about
  // 0.877. At the top of the range it is 0, which process() takes as filter off. It depends on the
  // sample rate, so prepare() has to store the rate before calling update().
  tone_coeff_ = v[2] >= 19999.0f ? 0.0f : std::exp(-6.2831855f * v[2] / sample_rate_);
}

void Saturator::prepare(float sample_rate, std::uint32_t, std::uint32_t channels) {
  sample_rate_ = sanitize_rate(sample_rate);
  const std::uint32_t n = std::min<std::uint32_t>(channels, MAX_CHANNELS);
  dc_.assign(n, DcBlocker{DcBlocker::ten_hz(sample_rate_), 0.0f, 0.0f});
  tone_.assign(n, 0.0f);
  coefficients({&drive_, &bias_, &mix_, &output_}, sample_rate_);
  update();
  reset();
}

void Saturator::reset() {
  for (auto& d : dc_) d.clear();
  std::fill(tone_.begin(), tone_.end(), 0.0f);
  snap({&drive_, &bias_, &mix_, &output_});
}


void Saturator::process(ChannelBuffers buffers, std::uint32_t frame_count) {
  const std::size_t nch = std::min(buffers.size(), dc_.size());
  if (nch == 0) return;
  const std::size_t frames = frames_in(buffers, nch, frame_count);
  const float tc = tone_coeff_;
  // The smoothed drive and bias are not negative, so starting at -1 forces the curve constants to
  // be computed on the first frame.
  float t0 = 0.0f, k = 1.0f, d = -1.0f, b = -1.0f;
  for (std::size_t i = 0; i < frames; ++i) {
    const float nd = drive_.next(), nb = bias_.next();
    // The curve (tanh(d x + b) - tanh(b)) / (tanh(d + b) - tanh(b)) maps 0 to 0 and 1 to 1.
    if (nd != d || nb != b) {
      d = nd;
      b = nb;
      t0 = tanh_fast(b);
      // With d = 1 and b = 0, k is 1 / 0.7616 = 1.313, so an input of 1 comes out as 1. The lower
      // limit on the divisor keeps k at 1000 or less.
      k = 1.0f / std::max(tanh_fast(d + b) - t0, 0.001f);
    }
    const float m = mix_.next(), o = output_.next();
    for (std::size_t c = 0; c < nch; ++c) {
      // Non-finite input is zeroed here because the tone filter feeds its output back and would
      // otherwise keep the bad value.
      const float x = finite_or_zero(buffers[c][i]);
      float y = (tanh_fast(d * x + b) - t0) * k;
      // A biased curve gives a symmetric input a constant offset; without bias the curve is odd
      // and adds none.
      if (b > 0.0f) y = dc_[c].tick(y);
      if (tc > 0.0f) {
        y = flush(y + tc * (tone_[c] - y));
        tone_[c] = y;
      }
      // The dry part skips the curve and filters, while the output gain applies to both parts.
      buffers[c][i] = (y * m + x * (1.0f - m)) * o;
    }
  }
}

// --- Lo-Fi -------------------------------------------------------------------

LoFi::LoFi() : ParamPlugin(LOFI_INFO) {
  targets();
  snap({&mix_, &noise_amp_});
}

void LoFi::targets() {
  const auto v = params_.values();
  mix_.set_target(v[3] / 100.0f);
  const float n = v[2] / 100.0f;
  // Squaring gives finer control at low settings: 50 % gives an amplitude of 0.025 and 100 % the
  // maximum of 0.1.
  noise_amp_.set_target(std::min(n * n * 0.1f, 0.1f));
}

void LoFi::prepare(float sample_rate, std::uint32_t, std::uint32_t channels) {
  sample_rate_ = sanitize_rate(sample_rate);
  held_.assign(std::min<std::uint32_t>(channels, MAX_CHANNELS), 0.0f);
  coefficients({&mix_, &noise_amp_}, sample_rate_);
  targets();
  reset();
}

void LoFi::reset() {
  std::fill(held_.begin(), held_.end(), 0.0f);
  // Starting at 1 makes the first frame capture a sample at once instead of playing the cleared
  // hold value. The noise generator is not reseeded here.
  hold_phase_ = 1.0;
  snap({&mix_, &noise_amp_});
}


void LoFi::process(ChannelBuffers buffers, std::uint32_t frame_count) {
  const std::size_t nch = std::min(buffers.size(), held_.size());
  if (nch == 0) return;
  const std::size_t frames = frames_in(buffers, nch, frame_count);
  // The step is 2^(1 - bits): 8 bits give 1/128, so 0.3 is 38.4 steps and rounds to 38, or
  // 0.296875.
  const float step = std::exp2(1.0f - params_.value(0));
  // The fraction of a hold period that passes per frame: 11025 / 48000 is about 0.23, so a value
  // lasts four or five frames. The limit of 1 means a capture on every frame when the chosen rate
  // reaches the host rate.
  const double inc = std::min(static_cast<double>(params_.value(1)) / sample_rate_, 1.0);
  for (std::size_t i = 0; i < frames; ++i) {
    const float m = mix_.next(), a = noise_amp_.next();
    const double p = hold_phase_ + inc;
    // Keeping the remainder instead of restarting at 0 preserves the average rate when the ratio
    // is not whole.
    hold_phase_ = p >= 1.0 ? p - 1.0 : p;
    const bool take = p >= 1.0;
    for (std::size_t c = 0; c < nch; ++c) {
      const float x = finite_or_zero(buffers[c][i]);
      if (take) {
        // Noise is added before rounding and only on captured frames, so it is held and quantised
        // with the signal.
        const float e = a > 0.0f ? utility::noise_value(utility::xorshift(noise_)) * a : 0.0f;
        held_[c] = std::round((x + e) / step) * step;
      }
      buffers[c][i] = held_[c] * m + x * (1.0f - m);
    }
  }
}

// --- Rectifier ---------------------------------------------------------------

Rectifier::Rectifier() : ParamPlugin(RECT_INFO) {
  targets();
  snap({&mix_, &output_});
}

void Rectifier::targets() {
  mix_.set_target(params_.value(1) / 100.0f);
  output_.set_target(db_to_gain(params_.value(2), SILENCE_DB));
}

void Rectifier::prepare(float sample_rate, std::uint32_t, std::uint32_t channels) {
  sample_rate_ = sanitize_rate(sample_rate);
  dc_.assign(std::min<std::uint32_t>(channels, MAX_CHANNELS), DcBlocker{DcBlocker::ten_hz(sample_rate_), 0.0f, 0.0f});
  coefficients({&mix_, &output_}, sample_rate_);
  targets();
  reset();
}

void Rectifier::reset() {
  for (auto& d : dc_) d.clear();
  snap({&mix_, &output_});
}


void Rectifier::process(ChannelBuffers buffers, std::uint32_t frame_count) {
  const std::size_t nch = std::min(buffers.size(), dc_.size());
  if (nch == 0) return;
  const std::size_t frames = frames_in(buffers, nch, frame_count);
  // The mode is read once per call, so a switch applies from the next block without a fade.
  const bool full = std::round(params_.value(0)) == 1.0f;
  for (std::size_t i = 0; i < frames; ++i) {
    const float m = mix_.next(), o = output_.next();
    for (std::size_t c = 0; c < nch; ++c) {
      const float x = finite_or_zero(buffers[c][i]);
      const float r = full ? std::fabs(x) : std::max(x, 0.0f);
      // Both modes give a signal with no negative values (-0.5 becomes 0.5 or 0), so its constant
      // offset is filtered out of the wet part before mixing.
      buffers[c][i] = (dc_[c].tick(r) * m + x * (1.0f - m)) * o;
    }
  }
}

}  // namespace zadoziv::dsp::plugins::harmonic
