/*
 * Shifts pitch by reading a delay line at a different speed from the one it is written at. targets
 * turns the parameters into smoothed pitch and mix; process derives one phase per frame from the
 * pitch, and all channels read their own lines at the taps it gives. prepare creates the lines,
 * and without them process leaves the buffers alone.
 */
#include "dsp/plugins/pitch.hpp"

#include <algorithm>
#include <cmath>

namespace zadoziv::dsp::plugins::pitch {

const std::vector<ParamInfo> PITCH_PARAMS = {
    param("semitones", "Semitones", -24, 24, 0, Unit::Semitones),
    param("cents", "Fine", -100, 100, 0, Unit::Cents),
    param("mix", "Mix", 0, 100, 100, Unit::Percent),
};
const PluginInfo PITCH_INFO = {"pitch_shifter", "Pitch Shifter", "Pitch", PITCH_PARAMS, Category::PitchShift, false};

PitchShifter::PitchShifter() : ParamPlugin(PITCH_INFO) {
  targets();
  pitch_.snap();
  mix_.snap();
}

void PitchShifter::targets() {
  const auto v = params_.values();
  // In semitones: 7 semitones and 50 cents make 7.5.
  pitch_.set_target(v[0] + v[1] / 100.0f);
  mix_.set_target(v[2] / 100.0f);
}

void PitchShifter::prepare(float sample_rate, std::uint32_t, std::uint32_t channels) {
  sample_rate_ = sanitize_rate(sample_rate);
  window_ = std::max(0.05f * sample_rate_, 16.0f);
  lines_.resize(std::min<std::uint32_t>(channels, MAX_CHANNELS));
  for (auto& l : lines_) l.allocate(static_cast<std::uint64_t>(window_) + 8);
  pitch_.coeff = one_pole_coeff(0.030000001f, sample_rate_);
  mix_.coeff = one_pole_coeff(0.020000001f, sample_rate_);
  targets();
  reset();
}

void PitchShifter::reset() {
  for (auto& l : lines_) l.clear();
  phase_ = 0.0;
  pitch_.snap();
  mix_.snap();
}


std::uint32_t PitchShifter::latency() const { return static_cast<std::uint32_t>(std::round(0.5 * window_ + 1.0)); }

void PitchShifter::process(ChannelBuffers buffers, std::uint32_t frame_count) {
  const std::size_t nch = std::min(buffers.size(), lines_.size());
  if (nch == 0) return;
  const std::size_t frames = frames_in(buffers, nch, frame_count);
  const float w = window_;
  const double inv_w = 1.0 / w;
  const float top = std::max(static_cast<float>(lines_[0].length()) - 3.0f, 1.0f);
  auto tap = [top](float d) { return std::isfinite(d) ? std::clamp(d, 1.0f, top) : 1.0f; };
  const float dry_tap = tap(0.5f * w + 2.0f);
  for (std::size_t i = 0; i < frames; ++i) {
    const float pitch = pitch_.next();
    // Saves the exp2 while the pitch rests. ratio_of_ starts as NaN, which differs from
    // everything, so the first frame computes the ratio.
    if (pitch != ratio_of_) {
      ratio_of_ = pitch;
      ratio_ = std::exp2(pitch / 12.0f);
    }
    const float mix = mix_.next();
    // Changes the delay by 1 - ratio samples per frame. An octave up has ratio 2, so the delay
    // shrinks by one sample per frame and the head reads two samples for each one written.
    double p = phase_ + (1.0 - static_cast<double>(ratio_)) * inv_w;
    // The step is below one cycle, so one wrap keeps the phase in [0, 1).
    if (p >= 1.0) p -= 1.0;
    else if (p < 0.0) p += 1.0;
    if (!std::isfinite(p)) p = 0.0;
    phase_ = p;
    const float pf = static_cast<float>(p);
    const float s = sin_cycles(0.5f * pf);  // sin(pi p)
    // Each head's weight is zero where its delay jumps across the window: head a at phase 0, head
    // b at 0.5. The weights sum to 1.
    const float wa = s * s, wb = 1.0f - wa;
    const float da = tap(w * pf + 2.0f);
    const float db = tap(w * (pf < 0.5f ? pf + 0.5f : pf - 0.5f) + 2.0f);
    for (std::size_t c = 0; c < nch; ++c) {
      auto& line = lines_[c];
      const float x = buffers[c][i];
      line.push(std::isfinite(x) ? x : 0.0f);
      const float a = line.read_linear(da), b = line.read_linear(db), d = line.read_linear(dry_tap);
      buffers[c][i] = (b * wb + a * wa) * mix + d * (1.0f - mix);
    }
  }
}

}  // namespace zadoziv::dsp::plugins::pitch
