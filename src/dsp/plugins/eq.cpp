/*
 * Turns equaliser parameter values into biquad coefficients and runs audio through the resulting
 * stages, with one chain of stages per channel. A parameter change reaches update(), which moves
 * the smoother targets; process() then glides the smoothed values towards them, redesigns the
 * coefficients chunk by chunk and applies a separately smoothed overall gain after the last stage.
 * The design functions read parameters by position in the tables, so table order and those indices
 * have to change together. process() leaves the audio untouched until prepare() has allocated the
 * chains. response_from() evaluates the same kind of design function without audio, giving a curve
 * in dB.
 */
#include "dsp/plugins/eq.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zadoziv::dsp::plugins::eq {

using biquad::Coeffs;
using biquad::Kind;

namespace {

std::vector<std::string> slopes() { return {"6 dB/oct", "12 dB/oct", "18 dB/oct", "24 dB/oct"}; }

// A value of the list; missing entries read as 0.
float val(std::span<const float> v, std::size_t i) { return i < v.size() ? v[i] : 0.0f; }
// A choice value rounded half away from zero to an unsigned index (negative and NaN give 0).
std::size_t choice(float v) {
  // Written as a negated comparison so that NaN, which compares false with everything, also lands
  // on index 0.
  if (!(v > 0.0f)) return 0;
  const float r = std::round(v);
  // The cap keeps the conversion defined, since casting a float too large for the integer type is
  // undefined behaviour.
  return r >= 1e9f ? static_cast<std::size_t>(1e9) : static_cast<std::size_t>(r);
}

constexpr float Q_BUTTERWORTH = 0.70710677f;  // 0x3F3504F3
constexpr float SMOOTH_SECONDS = 0.02f;         // the 32-bit float 0.020000001
}  // namespace

// design_eq1 reads entries 0 to 3 by index, and one_band() names entry 4 as the overall gain.
const std::vector<ParamInfo> EQ1_PARAMS = {
    param("type", "Type", 0, 6, 0, Unit::Choice, Taper::Linear,
      {"Peak", "Low Shelf", "High Shelf", "High Pass", "Low Pass", "Notch", "Band Pass"}),
    param("freq", "Freq", 20, 20000, 1000, Unit::Hz, Taper::Log),
    param("gain", "Gain", -24, 24, 0, Unit::Db),
    param("q", "Q", 0.1f, 10, 1, Unit::None, Taper::Log),
    param("output_gain", "Output", -24, 24, 0, Unit::Db),
};

// design_eq7 relies on this order: 1 to 3 are the high-pass switch, frequency and slope, 4 to 18
// are five bands of frequency, gain and Q, and 19 to 21 are the low-pass. Entries 0 and 22 are the
// gains that seven_band() adds together.
const std::vector<ParamInfo> EQ7_PARAMS = {
    param("input_gain", "Input", -24, 24, 0, Unit::Db),
    param("hpf_on", "HPF", 0, 1, 0, Unit::Toggle),
    param("hpf_freq", "HPF Freq", 10, 2000, 80, Unit::Hz, Taper::Log),
    param("hpf_slope", "HPF Slope", 0, 3, 1, Unit::Choice, Taper::Linear, slopes()),
    param("low_shelf_freq", "LF Freq", 20, 1000, 100, Unit::Hz, Taper::Log),
    param("low_shelf_gain", "LF Gain", -24, 24, 0, Unit::Db),
    param("low_shelf_q", "LF Q", 0.3f, 2, 0.707f, Unit::None, Taper::Log),
    param("low_mid_freq", "LMF Freq", 20, 2000, 250, Unit::Hz, Taper::Log),
    param("low_mid_gain", "LMF Gain", -24, 24, 0, Unit::Db),
    param("low_mid_q", "LMF Q", 0.1f, 10, 1, Unit::None, Taper::Log),
    param("mid_freq", "MF Freq", 100, 8000, 1000, Unit::Hz, Taper::Log),
    param("mid_gain", "MF Gain", -24, 24, 0, Unit::Db),
    param("mid_q", "MF Q", 0.1f, 10, 1, Unit::None, Taper::Log),
    param("high_mid_freq", "HMF Freq", 500, 20000, 4000, Unit::Hz, Taper::Log),
    param("high_mid_gain", "HMF Gain", -24, 24, 0, Unit::Db),
    param("high_mid_q", "HMF Q", 0.1f, 10, 1, Unit::None, Taper::Log),
    param("high_shelf_freq", "HF Freq", 1000, 20000, 8000, Unit::Hz, Taper::Log),
    param("high_shelf_gain", "HF Gain", -24, 24, 0, Unit::Db),
    param("high_shelf_q", "HF Q", 0.3f, 2, 0.707f, Unit::None, Taper::Log),
    param("lpf_on", "LPF", 0, 1, 0, Unit::Toggle),
    param("lpf_freq", "LPF Freq", 1000, 20000, 18000, Unit::Hz, Taper::Log),
    param("lpf_slope", "LPF Slope", 0, 3, 1, Unit::Choice, Taper::Linear, slopes()),
    param("output_gain", "Output", -24, 24, 0, Unit::Db),
};

const PluginInfo EQ1_INFO = {"eq_1band", "EQ 1-Band", "EQ1", EQ1_PARAMS, Category::Eq, false};
const PluginInfo EQ7_INFO = {"eq_7band", "EQ 7-Band", "EQ7", EQ7_PARAMS, Category::Eq, false};

// A type index of 0 or above 6 takes the default branch and gives a peak. A peak with almost no
// gain becomes the exact identity, which lets process() skip the stage once its state is zero.
Coeffs design_eq1(std::span<const float> v, float rate) {
  const float freq = val(v, 1), gain = val(v, 2), q = val(v, 3);
  switch (choice(val(v, 0))) {
    case 1: return Coeffs::design(Kind::LowShelf, freq, q, gain, rate);
    case 2: return Coeffs::design(Kind::HighShelf, freq, q, gain, rate);
    case 3: return Coeffs::design(Kind::HighPass, freq, q, gain, rate);
    case 4: return Coeffs::design(Kind::LowPass, freq, q, gain, rate);
    case 5: return Coeffs::design(Kind::Notch, freq, q, gain, rate);
    case 6: return Coeffs::design(Kind::BandPass, freq, q, gain, rate);
    default:
      if (std::fabs(gain) < 1e-4f) return Coeffs::identity();
      return Coeffs::design(Kind::Peak, freq, q, gain, rate);
  }
}

// Steeper slopes are built by cascading: index 2 pairs a one-pole section (6 dB/oct) with a
// second-order one (12 dB/oct) for 18 dB/oct. The Q values 0.5412 and 1.3066 are those of a
// fourth-order Butterworth filter. Both outputs are set to the identity first, because slopes 0
// and 1 fill only out[0]; an index above 3 is treated as 1.
void pass_filter(std::span<Coeffs, 2> out, float slope, bool high_pass, float freq, float rate) {
  const Kind second = high_pass ? Kind::HighPass : Kind::LowPass;
  const Kind first = high_pass ? Kind::OnePoleHighPass : Kind::OnePoleLowPass;
  out[0] = Coeffs::identity();
  out[1] = Coeffs::identity();
  switch (choice(slope)) {
    case 0: out[0] = Coeffs::design(first, freq, 0.707f, 0.0f, rate); break;
    case 2:
      out[0] = Coeffs::design(first, freq, 0.707f, 0.0f, rate);
      out[1] = Coeffs::design(second, freq, 1.0f, 0.0f, rate);
      break;
    case 3:
      out[0] = Coeffs::design(second, freq, 0.5411961f, 0.0f, rate);
      out[1] = Coeffs::design(second, freq, 1.306563f, 0.0f, rate);
      break;
    default: out[0] = Coeffs::design(second, freq, Q_BUTTERWORTH, 0.0f, rate); break;
  }
}

// Each band owns a fixed slot whether or not it is in use: 0 and 1 high-pass, 2 low shelf, 3 to 5
// peaks, 6 high shelf, 7 and 8 low-pass. Fixed slots keep a stage's filter state with the same
// band when others are switched on or off. A band within 1e-4 dB of zero gain is not designed and
// keeps the default coefficients.
std::array<Coeffs, MAX_STAGES> design_eq7(std::span<const float> v, float rate) {
  std::array<Coeffs, MAX_STAGES> s{};
  if (val(v, 1) >= 0.5f) pass_filter(std::span<Coeffs, 2>(s.data(), 2), val(v, 3), true, val(v, 2), rate);
  if (std::fabs(val(v, 5)) > 1e-4f) s[2] = Coeffs::design(Kind::LowShelf, val(v, 4), val(v, 6), val(v, 5), rate);
  if (std::fabs(val(v, 8)) > 1e-4f) s[3] = Coeffs::design(Kind::Peak, val(v, 7), val(v, 9), val(v, 8), rate);
  if (std::fabs(val(v, 11)) > 1e-4f) s[4] = Coeffs::design(Kind::Peak, val(v, 10), val(v, 12), val(v, 11), rate);
  if (std::fabs(val(v, 14)) > 1e-4f) s[5] = Coeffs::design(Kind::Peak, val(v, 13), val(v, 15), val(v, 14), rate);
  if (std::fabs(val(v, 17)) > 1e-4f) s[6] = Coeffs::design(Kind::HighShelf, val(v, 16), val(v, 18), val(v, 17), rate);
  if (val(v, 19) >= 0.5f) pass_filter(std::span<Coeffs, 2>(s.data() + 7, 2), val(v, 21), false, val(v, 20), rate);
  return s;
}

// Writes only out[0]; callers use the returned count to know how many entries are meaningful.
std::size_t eq1_response(std::span<const float> values, float rate, std::span<Coeffs, MAX_STAGES> out) {
  out[0] = design_eq1(values, rate);
  return 1;
}
std::size_t eq7_response(std::span<const float> values, float rate, std::span<Coeffs, MAX_STAGES> out) {
  const auto s = design_eq7(values, rate);
  std::copy(s.begin(), s.end(), out.begin());
  return MAX_STAGES;
}

// Loads the settings into a temporary parameter store, designs the stages once, then adds the
// stage magnitudes in dB for each frequency. At most the first two entries of gain_params are
// added as a flat offset.
std::vector<float> response_from(std::span<const ParamInfo> infos, DesignFn design, std::span<const std::size_t> gain_params,
                                 float rate_in, std::span<const std::pair<std::string_view, float>> settings,
                                 std::span<const float> freqs) {
  params::Params store(infos);
  for (const auto& [id, value] : settings) store.set(id, value);
  const auto values = store.values();
  const float rate = biquad::design_rate(rate_in);
  std::array<Coeffs, MAX_STAGES> stages{};
  // A null design gives zero stages, so the curve is flat at the gain offset; the minimum keeps
  // the loop below inside the array.
  const std::size_t n = design ? std::min(design(values, rate, stages), MAX_STAGES) : 0;
  float gain = 0.0f;
  if (!gain_params.empty()) gain = val(values, gain_params[0]);
  if (gain_params.size() > 1) gain += val(values, gain_params[1]);

  std::vector<float> out;
  out.reserve(freqs.size());
  const double fs = rate;
  for (float f : freqs) {
    // The angle is held between 0 and pi, that is from DC to half the sample rate, and a
    // non-finite frequency reads as DC. At 48000 Hz, 12000 Hz gives pi/2.
    const double w = std::isfinite(f) ? 2.0 * std::numbers::pi * std::min(std::max(static_cast<double>(f), 0.0), fs / 2.0) / fs : 0.0;
    // Negative zero is the exact neutral element of addition; starting from +0 would turn a total
    // of -0 into +0.
    float sum = -0.0f;
    for (std::size_t s = 0; s < n; ++s) sum += static_cast<float>(stages[s].magnitude_db(w));
    out.push_back(sum + gain);
  }
  return out;
}

// ---------------------------------------------------------------------------

Eq::Eq(const PluginInfo& info, std::size_t stages, DesignFn design, std::vector<std::size_t> gain_params)
    : ParamPlugin(info), stages_(stages), design_(design), gain_params_(std::move(gain_params)) {
  // Smoothers start at rest on the defaults, and designed_ gets the same length so that update()
  // can compare the two index by index.
  for (const auto& p : info.params) {
    smoothers_.push_back({p.default_value, p.default_value, 0.0f});
    designed_.push_back(p.default_value);
  }
  design_(designed_, sample_rate_, coeffs_);
}

// The last argument lists the parameters whose dB values are summed into the overall gain.
Eq Eq::one_band() { return Eq(EQ1_INFO, 1, eq1_response, {4}); }
Eq Eq::seven_band() { return Eq(EQ7_INFO, MAX_STAGES, eq7_response, {0, 22}); }

// Only the coefficients are replaced and the filter memories stay, so the sound continues through
// a glide. The chains are channel-major: with nine stages, chain index 11 is stage 2 of channel 1.
void Eq::redesign() {
  const std::size_t n = std::min(designed_.size(), smoothers_.size());
  for (std::size_t i = 0; i < n; ++i) designed_[i] = smoothers_[i].current;
  design_(designed_, sample_rate_, coeffs_);
  for (std::size_t i = 0; i < chains_.size(); ++i) chains_[i].c = coeffs_[i % stages_];
}

void Eq::update() {
  const auto infos = params_.infos();
  const std::size_t n = std::min(smoothers_.size(), infos.size());
  bool discrete_changed = false;
  for (std::size_t i = 0; i < n; ++i) {
    const float v = params_.value(i);
    // A non-finite value is ignored, leaving the previous target in force.
    if (std::isfinite(v)) smoothers_[i].target = v;
    if (infos[i].unit == Unit::Toggle || infos[i].unit == Unit::Choice) {
      smoothers_[i].current = smoothers_[i].target;
      // Compared with the value last designed from, so storing the same choice again causes no
      // redesign.
      if (i >= designed_.size() || smoothers_[i].target != designed_[i]) discrete_changed = true;
    }
  }
  // Continuous values enter this redesign at their current, possibly mid-glide, position and go on
  // gliding in process().
  if (discrete_changed) redesign();
  // Gains multiply, so their dB values add: +6 and -12 give -6 dB, a factor of about 0.501. NaN or
  // a sum of -144 dB or less mutes, and the cap at 200 dB keeps the power within float range.
  float sum = 0.0f;
  for (std::size_t idx : gain_params_) sum += params_.value(idx);
  float g;
  if (std::isnan(sum) || sum <= -144.0f) g = 0.0f;
  else g = static_cast<float>(std::pow(10.0, std::min(sum, 200.0f) / 20.0));
  if (std::isfinite(g)) gain_target_ = g;
}

// The order matters: the chains are sized before redesign() copies coefficients into them, and
// update() sets the targets before the smoothers snap to them. Playback therefore starts on the
// stored values with cleared filters and no glide.
void Eq::prepare(float sample_rate, std::uint32_t, std::uint32_t channels) {
  sample_rate_ = biquad::design_rate(sample_rate);
  const float coeff = one_pole_coeff(static_cast<double>(SMOOTH_SECONDS), sample_rate_);
  for (auto& s : smoothers_) s.coeff = coeff;
  gain_coeff_ = coeff;
  chains_.assign(static_cast<std::size_t>(std::min<std::uint32_t>(channels, MAX_CHANNELS)) * stages_, biquad::Biquad{});
  update();
  for (auto& s : smoothers_) s.snap();
  gain_ = gain_target_;
  redesign();
}

// Ends any glide at its target, which is why the coefficients have to be designed again after the
// snap.
void Eq::reset() {
  for (auto& b : chains_) b.clear();
  for (auto& s : smoothers_) s.snap();
  gain_ = gain_target_;
  redesign();
}


namespace {
// While a value glides, the coefficients are redesigned every CHUNK frames; at rest the
// stages run over blocks of up to BLOCK frames.
constexpr std::size_t CHUNK = 32;
// Also the length of the stack buffers in process(), so no step may exceed it.
constexpr std::size_t BLOCK = 128;
constexpr std::size_t LANES = 4;
constexpr float ZEROS[BLOCK] = {};

// An identity stage with no state left from earlier coefficients passes finite samples
// (as x + 0, so -0 becomes +0, exactly as its tick would) and silences the rest.
inline bool passes(const biquad::Biquad& f) { return f.z1 == 0.0f && f.z2 == 0.0f && f.c.is_identity(); }
// The comparison with the largest float is false for NaN and both infinities.
inline float identity(float v) { return std::fabs(v) <= 3.40282347e38f ? v + 0.0f : 0.0f; }
}  // namespace

// Channels beyond those prepared are left as they are. Each pass of the loop settles the
// coefficients and the gain ramp for one block, then filters all channels with them.
void Eq::process(ChannelBuffers buffers, std::uint32_t frame_count) {
  const std::size_t nch = std::min(buffers.size(), chain_count());
  if (nch == 0) return;
  const std::size_t frames = frames_in(buffers, nch, frame_count);
  const FlushDenormals ftz;
  float g[BLOCK];
  // Samples are interleaved by lane: frame i of lane l sits at LANES * i + l.
  alignas(16) float in[BLOCK * LANES];
  alignas(16) float out[BLOCK * LANES];
  float sink[BLOCK];
  for (std::size_t pos = 0; pos < frames;) {
    bool moving = false;
    for (const auto& s : smoothers_) moving = moving || s.current != s.target;
    // At rest, 300 frames run as 128, 128 and 44; during a glide of the values or the gain the
    // step is at most 32.
    const std::size_t k = std::min(moving || gain_ != gain_target_ ? CHUNK : BLOCK, frames - pos);
    if (moving) {
      for (auto& s : smoothers_) {
        if (s.current == s.target) continue;
        // p is the coefficient to the power k, so one update covers the same distance as k
        // single-sample steps and the glide speed does not depend on the chunk length.
        float p = 1.0f;
        for (std::size_t j = 0; j < k; ++j) p *= s.coeff;
        s.current = Smoothed::settle(s.target + (s.current - s.target) * p, s.current, s.target);
      }
      redesign();
    }
    // The tolerance grows with the target, 2e-6 for a gain of 1, and the added 1 keeps it above
    // zero when the target is 0.
    const float bound = (std::fabs(gain_target_) + 1.0f) * 1e-6f;
    for (std::size_t i = 0; i < k; ++i) {
      if (gain_ != gain_target_) {
        const float next = gain_target_ + (gain_ - gain_target_) * gain_coeff_;
        // A step that rounding keeps from moving snaps, as the smoothers do.
        gain_ = (next == gain_ || std::fabs(next - gain_target_) <= bound) ? gain_target_ : next;
      }
      // The ramp is computed once per block and shared, so all channels get the same gain at the
      // same frame.
      g[i] = gain_;
    }
    // Up to four channels side by side through the stages that do not pass their input
    // unchanged; a block in which something came out non-finite runs again sample by
    // sample, where a stage that meets a non-finite value clears itself and gives 0.
    for (std::size_t ch = 0; ch < nch; ch += LANES) {
      // Six channels run as a group of four and a group of two.
      const std::size_t lanes = std::min(LANES, nch - ch);
      std::array<biquad::Biquad*, LANES> chain{};
      for (std::size_t l = 0; l < lanes; ++l) chain[l] = &chains_[(ch + l) * stages_];
      std::uint8_t active[MAX_STAGES];
      bool runs[MAX_STAGES];
      std::size_t n = 0;
      for (std::size_t st = 0; st < stages_; ++st) {
        runs[st] = false;
        // A stage runs for the whole group if even one lane needs it, since the lanes go through
        // the stages together.
        for (std::size_t l = 0; l < lanes; ++l) runs[st] = runs[st] || !passes(chain[l][st]);
        if (runs[st]) active[n++] = static_cast<std::uint8_t>(st);
      }
      // Unused lanes read zeros and write to a scratch block.
      const float* x[LANES];
      float* y[LANES];
      for (std::size_t l = 0; l < LANES; ++l) {
        x[l] = l < lanes ? buffers[ch + l].data() + pos : ZEROS;
        y[l] = l < lanes ? buffers[ch + l].data() + pos : sink;
      }
      for (std::size_t i = 0; i < k; ++i)
        for (std::size_t l = 0; l < LANES; ++l) in[LANES * i + l] = x[l][i];
      // The buffers are overwritten only on success, so the fallback below can still start from
      // the untouched input in `in`.
      if (biquad::run_cascade(chain, std::span<const std::uint8_t>(active, n), in, out, k)) {
        for (std::size_t i = 0; i < k; ++i)
          for (std::size_t l = 0; l < LANES; ++l) y[l][i] = out[LANES * i + l] * g[i];
        continue;
      }
      for (std::size_t l = 0; l < lanes; ++l) {
        float* y = buffers[ch + l].data() + pos;
        biquad::Biquad* sc = chain[l];
        for (std::size_t i = 0; i < k; ++i) {
          float a = in[LANES * i + l];
          // Skipped stages still go through identity(), so a NaN or infinity becomes 0 there too.
          for (std::size_t st = 0; st < stages_; ++st) a = runs[st] ? sc[st].tick(a) : identity(a);
          y[i] = a * g[i];
        }
      }
    }
    pos += k;
  }
}

}  // namespace zadoziv::dsp::plugins::eq
