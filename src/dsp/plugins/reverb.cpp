/*
 * Builds a stereo reverb from a pre-delay and four all-pass diffusers per side, feeding eight
 * delay lines that feed back into each other through a Hadamard matrix. update derives targets,
 * filter coefficients and line gains from the parameters; process carries each frame through the
 * whole chain. The gains depend on the current size as well as the decay, so they are recomputed
 * wherever either changes. prepare sets the rate first, then sizes the buffers, and ends with
 * update and reset.
 */
#include "dsp/plugins/reverb.hpp"

#include <algorithm>
#include <cmath>

namespace zadoziv::dsp::plugins::reverb {

namespace {

// Both reverbs use this one table with their own defaults, so the indices read in update, process
// and tail_samples hold for either.
std::vector<ParamInfo> table(float mix, float pre_delay, float decay, float damping, float diffusion) {
  return {
      param("mix", "Mix", 0, 100, mix, Unit::Percent),
      param("pre_delay", "Pre-Delay", 0, 250, pre_delay, Unit::Ms),
      param("decay", "Decay", 0.1f, 20, decay, Unit::Seconds, Taper::Log),
      param("size", "Size", 0, 100, 50, Unit::Percent),
      param("damping", "HF Damping", 1000, 20000, damping, Unit::Hz, Taper::Log),
      param("diffusion", "Diffusion", 0, 100, diffusion, Unit::Percent),
      param("width", "Width", 0, 100, 100, Unit::Percent),
      param("low_cut", "Low Cut", 20, 1000, 20, Unit::Hz, Taper::Log),
  };
}

constexpr float Q_BUTTERWORTH = 0.70710677f;
constexpr float HADAMARD_SCALE = 0.35355338f;  // 1 / sqrt(8)

// A finite, non-negative count of samples, else 0.
inline float samples(double v) { return std::isfinite(v) && v > 0.0 ? static_cast<float>(v) : 0.0f; }

// In-place Hadamard transform of eight values in Sylvester order (row r, column c has
// the sign (-1)^popcount(r & c)).
inline void hadamard8(std::array<float, 8>& v) {
  for (std::size_t h = 1; h < 8; h <<= 1)
    for (std::size_t i = 0; i < 8; i += h << 1)
      for (std::size_t j = i; j < i + h; ++j) {
        const float a = v[j], b = v[j + h];
        v[j] = a + b;
        v[j + h] = a - b;
      }
}

}  // namespace

const ReverbVoicing ROOM_VOICING = {
    {23.13f, 27.71f, 31.87f, 36.29f, 41.33f, 45.67f, 51.09f, 56.93f}, {4.71f, 3.59f, 12.73f, 9.31f}, 0.25f, 0.7f};
const ReverbVoicing PLATE_VOICING = {
    {13.71f, 17.93f, 21.07f, 24.73f, 28.31f, 32.89f, 36.13f, 40.31f}, {3.13f, 4.27f, 7.93f, 11.29f}, 0.4f, 1.1f};

const std::vector<ParamInfo> ROOM_PARAMS = table(25, 10, 1.2f, 6000, 70);
const std::vector<ParamInfo> PLATE_PARAMS = table(30, 20, 2.5f, 10000, 85);
const PluginInfo ROOM_INFO = {"room_reverb", "Room Reverb", "Room", ROOM_PARAMS, Category::Reverb, false};
const PluginInfo PLATE_INFO = {"plate_reverb", "Plate Reverb", "Plate", PLATE_PARAMS, Category::Reverb, false};

Reverb::Reverb(const PluginInfo& info, const ReverbVoicing& voicing)
    : ParamPlugin(info), voicing_(&voicing) {}

// update computes the gains from the size before it has been snapped, so they are computed again
// afterwards.
Reverb Reverb::build(const PluginInfo& info, const ReverbVoicing& voicing) {
  Reverb r(info, voicing);
  r.update();
  for (Smoothed* s : {&r.mix_, &r.size_, &r.pre_delay_, &r.width_}) s->snap();
  r.update_gains();
  return r;
}

// A line of d seconds gets the gain 10^(-3 d / t), so that recirculation falls by 60 dB in t
// seconds. The first room line at the default size lasts 23.13 * 0.975 = 22.55 ms, which at 1.2 s
// decay gives about 0.878. The 0.9999 cap keeps each gain below 1, so the loop always loses level.
void Reverb::update_gains() {
  const float decay = params_.value(2);
  const double t = std::max(static_cast<double>(decay), 0.05);
  const double s = size_.current;
  for (std::size_t i = 0; i < 8; ++i) {
    const double g = std::pow(10.0, static_cast<double>(voicing_->lines_ms[i]) * s * 0.001 * -3.0 / t);
    gains_[i] = static_cast<float>(std::min(g, 0.9999));
  }
}

void Reverb::update() {
  const auto v = params_.values();
  mix_.set_target(v[0] / 100.0f);
  pre_delay_.set_target(v[1]);
  // Maps 0 to 100 percent onto a length factor of 0.35 to 1.6; 50 gives 0.975.
  size_.set_target(v[3] * 1.25f / 100.0f + 0.35f);
  width_.set_target(v[6] / 100.0f);
  const auto lc = biquad::Coeffs::design(biquad::Kind::HighPass, v[7], Q_BUTTERWORTH, 0.0f, sample_rate_);
  for (auto& b : low_cut_) b.c = lc;
  damping_coeff_ = std::exp(-6.2831855f * v[4] / sample_rate_);
  update_gains();
}

void Reverb::prepare(float sample_rate, std::uint32_t, std::uint32_t channels) {
  const double fs = sample_rate_ = sanitize_rate(sample_rate);
  channels_ = std::min<std::uint32_t>(channels, MAX_CHANNELS);
  for (auto& p : pre_) p.allocate(static_cast<std::uint64_t>(0.25 * fs) + 4);
  for (std::size_t k = 0; k < 4; ++k) {
    const double ms = voicing_->diffusers_ms[k];
    const auto left = static_cast<std::size_t>(std::max(std::trunc(ms * 0.001 * fs), 1.0));
    // The right side's diffusers are 7.1 percent longer, so the two sides differ. At 48 kHz, 4.71
    // ms becomes 226 samples on the left and 242 on the right. The minimum of 1 keeps the buffers
    // non-empty, which the indexing in process needs.
    const auto right = static_cast<std::size_t>(std::max(std::trunc(ms * 1.071 * 0.001 * fs), 1.0));
    diffusers_[k].buf.assign(left, 0.0f);
    diffusers_[k + 4].buf.assign(right, 0.0f);
    diffusers_[k].index = diffusers_[k + 4].index = 0;
  }
  const double depth = std::max(static_cast<double>(voicing_->mod_depth_ms) * 0.001 * fs, 0.0);
  for (std::size_t i = 0; i < 8; ++i) {
    // 1.6 is the size factor at 100 percent.
    const double longest = std::max(1.6 * voicing_->lines_ms[i] * 0.001 * fs, 0.0);
    lines_[i].allocate(static_cast<std::uint64_t>(longest + depth + 4.0));
  }
  mix_.coeff = one_pole_coeff(0.030000001f, fs);
  size_.coeff = one_pole_coeff(0.2, fs);
  pre_delay_.coeff = one_pole_coeff(0.1, fs);
  width_.coeff = one_pole_coeff(0.030000001f, fs);
  update();
  reset();
}

void Reverb::reset() {
  for (auto& p : pre_) p.clear();
  // The indices may stay where they are: a zeroed ring buffer behaves the same from any position.
  for (auto& d : diffusers_) std::fill(d.buf.begin(), d.buf.end(), 0.0f);
  for (auto& l : lines_) l.clear();
  damped_.fill(0.0f);
  for (auto& b : low_cut_) b.clear();
  for (Smoothed* s : {&mix_, &size_, &pre_delay_, &width_}) s->snap();
  // Must follow the snap, since the gains use the current size.
  update_gains();
  lfo_.phase = 0.0;
}


std::uint32_t Reverb::tail_samples() const {
  // Pre-delay, 1.3 times the decay and a 0.1 s margin: 0.01 + 1.56 + 0.1 = 1.67 s for the room
  // defaults.
  return sample_count((static_cast<double>(params_.value(1)) * 0.001 + static_cast<double>(params_.value(2)) * 1.3 + 0.1) *
                      sample_rate_);
}

void Reverb::process(ChannelBuffers buffers, std::uint32_t frame_count) {
  const std::size_t n = std::min<std::size_t>(buffers.size(), channels_);
  if (n == 0) return;
  const std::size_t frames = frames_in(buffers, n, frame_count);
  const float fs = sample_rate_;
  const float g = params_.value(5) * 0.7f / 100.0f;
  const float depth = samples(static_cast<double>(voicing_->mod_depth_ms) * 0.001 * fs);
  const double inc = static_cast<double>(voicing_->mod_rate_hz) / fs;
  // Size moves once per block, so the base lengths and gains stay constant within it.
  if (size_.moving()) {
    size_.step_block(frames);
    update_gains();
  }
  std::array<float, 8> base, top;
  for (std::size_t i = 0; i < 8; ++i) {
    base[i] = samples(static_cast<double>(voicing_->lines_ms[i]) * size_.current * 0.001 * fs);
    top[i] = std::max(static_cast<float>(lines_[i].length()) - 3.0f, 1.0f);
  }
  const float pre_top[2] = {std::max(static_cast<float>(pre_[0].length()) - 3.0f, 1.0f),
                            std::max(static_cast<float>(pre_[1].length()) - 3.0f, 1.0f)};
  const float dc = damping_coeff_;

  for (std::size_t f = 0; f < frames; ++f) {
    const float xl = finite_or_zero(buffers[0][f]);
    const float xr = n > 1 ? finite_or_zero(buffers[1][f]) : xl;
    const float pd = pre_delay_.next();
    const float p = samples(static_cast<double>(pd) * 0.001 * fs);

    // Pre-delay and diffusion of each side.
    float side[2] = {xl, xr};
    for (std::size_t s = 0; s < 2; ++s) {
      auto& line = pre_[s];
      line.push(side[s]);
      // The line is written even when a pre-delay under one sample bypasses it, so its history is
      // ready when the pre-delay grows.
      float x = p >= 1.0f ? line.read_linear(std::min(p, pre_top[s])) : side[s];
      for (std::size_t k = 0; k < 4; ++k) {
        Diffuser& d = diffusers_[s * 4 + k];
        // An all-pass section: the oldest sample b leaves, u takes its place, and the output b - g
        // * u evens out the level across frequencies. g reaches at most 0.7, which keeps the
        // section's own feedback stable.
        const float b = d.buf[d.index];
        const float u = x + g * b;
        d.buf[d.index] = flush(u);
        if (++d.index == d.buf.size()) d.index = 0;
        x = b - g * u;
      }
      side[s] = x;
    }

    lfo_.advance(inc);
    const float sn = lfo_.value(), cs = lfo_.value(0.25);
    // Only odd lines are modulated, a quarter cycle apart from one to the next. The 1 + mod below
    // keeps the added delay from going negative.
    const float mod[8] = {0.0f, sn, 0.0f, cs, 0.0f, -sn, 0.0f, -cs};

    std::array<float, 8> q, fb;
    for (std::size_t i = 0; i < 8; ++i) {
      float t = base[i] + depth * (1.0f + mod[i]);
      t = std::isfinite(t) ? std::clamp(t, 1.0f, top[i]) : 1.0f;
      q[i] = lines_[i].read_linear(t);
      // A one-pole low-pass in each loop: high frequencies lose more on every pass and die away
      // sooner.
      damped_[i] = flush(q[i] + dc * (damped_[i] - q[i]));
      fb[i] = gains_[i] * damped_[i];
    }
    hadamard8(fb);
    for (std::size_t i = 0; i < 8; ++i) {
      const float in = (i & 1) ? side[1] : side[0];
      // Even lines take the left side and odd lines the right; the matrix then spreads both across
      // all eight.
      lines_[i].push(flush(0.5f * in + fb[i] * HADAMARD_SCALE));
    }

    // The outputs are the line reads before damping and gain, with alternating signs within each
    // side.
    const float wl = low_cut_[0].tick(0.4f * (q[0] - q[2] + q[4] - q[6]));
    const float wr = low_cut_[1].tick(0.4f * (q[1] - q[3] + q[5] - q[7]));
    const float width = width_.next();
    const float mix = mix_.next();
    // Width scales only the difference of the sides: at 0 both wet outputs equal mid.
    const float mid = (wl + wr) * 0.5f, sd = (wl - wr) * 0.5f * width;
    if (n == 1) {
      buffers[0][f] = mid * mix + xl * (1.0f - mix);
      continue;
    }
    for (std::size_t c = 0; c < n; ++c) {
      // Channels past the second keep their own dry signal but do not feed the reverb; they
      // receive the wet side matching their parity.
      const float dry = c == 0 ? xl : c == 1 ? xr : finite_or_zero(buffers[c][f]);
      const float wet = (c & 1) ? mid - sd : mid + sd;
      buffers[c][f] = wet * mix + dry * (1.0f - mix);
    }
  }
}

}  // namespace zadoziv::dsp::plugins::reverb
