/*
 * Turns parameter values into per-sample arithmetic on the channel buffers, in place. prepare has
 * to come first, since it sizes the per-channel state, and process covers only the smaller of the
 * buffers passed and the channels prepared. The changed hooks set targets or coefficients, and
 * process then moves gains, frequency and delay towards them, advancing state shared by the
 * channels once per frame. The delay, the DC filter and the dither take non-finite input as zero,
 * so that one bad sample cannot linger in their state.
 */
#include "dsp/plugins/utility.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace zadoziv::dsp::utility {

namespace {
// Equals the lowest value of the gain, trim and level parameters, so it has to move together with
// their ranges below.
constexpr float SILENCE_DB = -96.0f;
constexpr std::uint32_t RAMP = 64;  // frames of gain computed ahead of the channel loops
}  // namespace

// An entry's position in its list is the index the code passes to params_.value, so a new
// parameter goes at the end unless those calls change too.
const std::vector<ParamInfo> GAIN_PARAMS = {param("gain", "Gain", -96, 24, 0, Unit::Db)};
const std::vector<ParamInfo> TRIM_PARAMS = {param("gain", "Trim", -96, 12, 0, Unit::Db),
                                            param("invert", "Phase Invert", 0, 1, 0, Unit::Toggle)};
const std::vector<ParamInfo> SHIFT_PARAMS = {param("delay_ms", "Delay", 0, 1000, 0, Unit::Ms),
                                             param("delay_samples", "Samples", 0, 10000, 0, Unit::None)};
const std::vector<ParamInfo> DC_PARAMS = {param("cutoff", "Cutoff", 1, 40, 5, Unit::Hz, Taper::Log)};
// The waveform names stand in the order of the case numbers in next_sample, with Sine as its
// default branch.
const std::vector<ParamInfo> GEN_PARAMS = {
    param("waveform", "Waveform", 0, 5, 0, Unit::Choice, Taper::Linear,
      {"Sine", "Square", "Saw", "Triangle", "White Noise", "Pink Noise"}),
    param("freq", "Frequency", 20, 20000, 1000, Unit::Hz, Taper::Log),
    param("level", "Level", -96, 0, -20, Unit::Db)};
const std::vector<ParamInfo> DITHER_PARAMS = {param("bits", "Bit Depth", 0, 2, 0, Unit::Choice, Taper::Linear, {"16", "20", "24"}),
                                              param("noise_shaping", "Noise Shaping", 0, 1, 0, Unit::Toggle)};

// These stay below the parameter lists: objects in one source file are initialised in order of
// definition, and the infos are built from the lists.
const PluginInfo SHIFT_INFO = {"time_shift", "Time Shift", "TShift", SHIFT_PARAMS, Category::Other, false};
const PluginInfo GAIN_INFO = {"gain", "Gain", "Gain", GAIN_PARAMS, Category::Other, false};
const PluginInfo TRIM_INFO = {"trim", "Trim", "Trim", TRIM_PARAMS, Category::Other, false};
const PluginInfo INVERT_INFO = {"invert", "Invert", "Invert", {}, Category::Other, false};
const PluginInfo DC_INFO = {"dc_offset_removal", "DC Offset Removal", "DC Rmv", DC_PARAMS, Category::Other, false};
const PluginInfo GEN_INFO = {"signal_generator", "Signal Generator", "SigGen", GEN_PARAMS, Category::Other, false};
const PluginInfo DITHER_INFO = {"dither", "Dither", "Dither", DITHER_PARAMS, Category::Dither, false};

// A moving gain is worked out in chunks of up to RAMP frames and each chunk is then applied to all
// channels, so they share the same curve and the smoother does not advance once per channel. With
// 150 frames the chunks are 64, 64 and 22.
void apply_gain(ChannelBuffers buffers, std::uint32_t frame_count, std::uint32_t channels, Smoothed& gain) {
  const std::size_t nch = std::min<std::size_t>(buffers.size(), channels);
  const std::size_t frames = frames_in(buffers, nch, frame_count);
  if (gain.current != gain.target) {
    float ramp[RAMP];
    for (std::size_t pos = 0; pos < frames;) {
      const std::size_t k = std::min<std::size_t>(RAMP, frames - pos);
      for (std::size_t i = 0; i < k; ++i) ramp[i] = gain.step();
      for (std::size_t c = 0; c < nch; ++c) {
        float* x = buffers[c].data() + pos;
        for (std::size_t i = 0; i < k; ++i) x[i] *= ramp[i];
      }
      pos += k;
    }
    return;
  }
  if (gain.current == 1.0f) return;
  const float g = gain.current;
  for (std::size_t c = 0; c < nch; ++c) {
    float* x = buffers[c].data();
    for (std::size_t i = 0; i < frames; ++i) x[i] *= g;
  }
}

// --- Gain and Trim -----------------------------------------------------------

Gain::Gain() : Gain(GAIN_INFO, 0.02) {}
Gain::Gain(const PluginInfo& info, double seconds) : ParamPlugin(info), seconds_(seconds) {}

float Gain::target_gain() const { return db_to_gain(params_.value(0), SILENCE_DB); }

// Starts at the target rather than ramping to it. target_gain is virtual, so a Trim prepared
// through this method starts with its polarity already applied. A non-finite result leaves the
// previous target in place.
void Gain::prepare(float sample_rate, std::uint32_t, std::uint32_t channels) {
  const float rate = sanitize_rate(sample_rate);
  channels_ = std::min<std::uint32_t>(channels, MAX_CHANNELS);
  gain_.coeff = one_pole_coeff(seconds_, rate);
  const float t = target_gain();
  if (std::isfinite(t)) gain_.target = t;
  gain_.current = gain_.target;
}

void Gain::changed(std::size_t) {
  const float t = target_gain();
  if (std::isfinite(t)) gain_.target = t;
}

void Gain::process(ChannelBuffers buffers, std::uint32_t frames) { apply_gain(buffers, frames, channels_, gain_); }

Trim::Trim() : Gain(TRIM_INFO, 0.01) {}

// Inversion is a negative gain, so toggling it at 0 dB moves the target from 1 to -1 and the
// smoother passes through zero instead of flipping the waveform at once.
float Trim::target_gain() const {
  const float g = db_to_gain(params_.value(0), SILENCE_DB);
  return params_.value(1) >= 0.5f ? -g : g;
}

// --- Invert ------------------------------------------------------------------

void Invert::prepare(float, std::uint32_t, std::uint32_t channels) { channels_ = std::min<std::uint32_t>(channels, MAX_CHANNELS); }

void Invert::process(ChannelBuffers buffers, std::uint32_t frame_count) {
  const std::size_t nch = std::min<std::size_t>(buffers.size(), channels_);
  const std::size_t frames = frames_in(buffers, nch, frame_count);
  for (std::size_t c = 0; c < nch; ++c) {
    float* x = buffers[c].data();
    for (std::size_t i = 0; i < frames; ++i) {
      std::uint32_t bits;
      // Flipping the top bit changes only the sign of an IEEE float, with no rounding: 0.5 is
      // 0x3F000000 and becomes 0xBF000000, which is -0.5. memcpy gets at the bits without breaking
      // the aliasing rules.
      std::memcpy(&bits, &x[i], 4);
      bits ^= 0x80000000u;
      std::memcpy(&x[i], &bits, 4);
    }
  }
}

// --- TimeShift ---------------------------------------------------------------

TimeShift::TimeShift() : ParamPlugin(SHIFT_INFO) {}

std::size_t TimeShift::max_delay() const { return lines_.empty() ? 0 : lines_[0].length() - 5; }

// Adds both parameters into one whole number of frames: 10 ms at 48000 Hz plus 100 samples gives
// 480 + 100 = 580. A non-finite part counts as zero and a negative one is raised to zero. The cap
// comes from the allocated lines, so the result is 0 before prepare.
std::size_t TimeShift::wanted_delay() const {
  double ms = static_cast<double>(params_.value(0)) * 0.001 * sample_rate_;
  if (!std::isfinite(ms)) ms = 0.0;
  const double samples = std::max(static_cast<double>(params_.value(1)), 0.0);
  const double want = std::round(std::max(ms, 0.0) + (std::isfinite(samples) ? samples : 0.0));
  const double cap = static_cast<double>(max_delay());
  return static_cast<std::size_t>(std::min(want, cap));
}

void TimeShift::prepare(float sample_rate, std::uint32_t, std::uint32_t channels) {
  sample_rate_ = sanitize_rate(sample_rate);
  const std::uint32_t n = std::min<std::uint32_t>(channels, MAX_CHANNELS);
  lines_.assign(n, util::DelayLine{});
  // Room for both parameters at their maximum, one second plus 10000 frames, with 8 to spare:
  // 58008 at 48000 Hz. The lines must be allocated before wanted_delay is called, because its cap
  // depends on their length.
  const auto max = static_cast<std::uint64_t>(static_cast<double>(sample_rate_) + 10000.0) + 8;
  for (auto& l : lines_) l.allocate(max);
  current_delay_ = target_delay_ = wanted_delay();
  fade_left_ = 0;
}

void TimeShift::reset() {
  for (auto& l : lines_) l.clear();
  current_delay_ = target_delay_ = wanted_delay();
  fade_left_ = 0;
}

// A delay that jumped would cut the waveform, so a different result starts a crossfade from
// current_delay_ to target_delay_. A parameter move that rounds to the same frame count starts
// none.
void TimeShift::changed(std::size_t) {
  const std::size_t want = wanted_delay();
  if (want != target_delay_) {
    if (fade_left_ == 0) fade_left_ = FADE;
    target_delay_ = want;
  }
}

void TimeShift::process(ChannelBuffers buffers, std::uint32_t frame_count) {
  const std::size_t nch = std::min(buffers.size(), lines_.size());
  const std::size_t frames = frames_in(buffers, nch, frame_count);
  std::size_t i = 0;
  // The crossfade runs frame by frame; every channel sees the same fade position.
  while (i < frames && fade_left_ > 0) {
    // The new delay's weight runs from 0 on the first frame (fade_left_ 256) through 0.5 at 128 to
    // 255/256 on the last. fade_left_ is a member, so a fade can span several blocks.
    const float u = 1.0f - static_cast<float>(fade_left_) / static_cast<float>(FADE);
    for (std::size_t c = 0; c < nch; ++c) {
      auto& l = lines_[c];
      const float x = buffers[c][i];
      l.push(std::isfinite(x) ? x : 0.0f);
      const float a = l.read(target_delay_), b = l.read(current_delay_);
      buffers[c][i] = a * u + b * (1.0f - u);
    }
    if (--fade_left_ == 0) current_delay_ = target_delay_;
    ++i;
  }
  if (i >= frames) return;
  for (std::size_t c = 0; c < nch; ++c) {
    auto& l = lines_[c];
    float* x = buffers[c].data();
    // Goes on from the frame where the fade ended, so each frame is pushed into each line exactly
    // once. No fade is pending here, which means both delays are equal and one read is enough.
    for (std::size_t j = i; j < frames; ++j) {
      l.push(std::isfinite(x[j]) ? x[j] : 0.0f);
      x[j] = l.read(target_delay_);
    }
  }
}

// --- DcRemoval ---------------------------------------------------------------

DcRemoval::DcRemoval() : ParamPlugin(DC_INFO) {}

// The pole radius for the cutoff, exp(-2 pi f / rate): 5 Hz at 48000 Hz gives about 0.99935. The
// clamp keeps f above zero, so r stays below 1.
float DcRemoval::compute_r() const {
  const float cutoff = params_.value(0);
  const double f = std::isfinite(cutoff) ? std::clamp(static_cast<double>(cutoff), 0.1, 1000.0) : 5.0;
  return static_cast<float>(std::exp(-2.0 * std::numbers::pi * f / sample_rate_));
}

float DcRemoval::coefficient() const { return ch_.empty() ? compute_r() : ch_[0].r; }

void DcRemoval::prepare(float sample_rate, std::uint32_t, std::uint32_t channels) {
  sample_rate_ = sanitize_rate(sample_rate);
  ch_.assign(std::min<std::uint32_t>(channels, MAX_CHANNELS), DcBlocker{compute_r(), 0.0f, 0.0f});
}

void DcRemoval::reset() {
  for (auto& c : ch_) c.clear();
}

// Replaces only the coefficient and keeps the filter memories, so the output carries on from where
// it was.
void DcRemoval::changed(std::size_t) {
  const float r = compute_r();
  for (auto& c : ch_) c.r = r;
}

void DcRemoval::process(ChannelBuffers buffers, std::uint32_t frame_count) {
  const std::size_t nch = std::min(buffers.size(), ch_.size());
  const std::size_t frames = frames_in(buffers, nch, frame_count);
  for (std::size_t c = 0; c < nch; ++c) {
    DcBlocker s = ch_[c];
    float* x = buffers[c].data();
    for (std::size_t i = 0; i < frames; ++i) x[i] = s.tick(std::isfinite(x[i]) ? x[i] : 0.0f);
    ch_[c] = s;
  }
}

// --- SignalGenerator ---------------------------------------------------------

SignalGenerator::SignalGenerator() : ParamPlugin(GEN_INFO) {}

void SignalGenerator::targets() {
  const float level = db_to_gain(params_.value(2), SILENCE_DB);
  if (std::isfinite(level)) level_.target = level;
  const float f = params_.value(1);
  if (std::isfinite(f)) freq_.target = f;
}

void SignalGenerator::prepare(float sample_rate, std::uint32_t, std::uint32_t channels) {
  sample_rate_ = sanitize_rate(sample_rate);
  channels_ = std::min<std::uint32_t>(channels, MAX_CHANNELS);
  level_.coeff = freq_.coeff = one_pole_coeff(0.02, sample_rate_);
  targets();
  phase_ = 0.0;
  std::fill(std::begin(b_), std::end(b_), 0.0f);
  level_.snap();
  freq_.snap();
}

// noise_ is left alone, so the noise goes on instead of repeating its sequence, while the pink
// filters start again from zero.
void SignalGenerator::reset() {
  phase_ = 0.0;
  std::fill(std::begin(b_), std::end(b_), 0.0f);
  level_.snap();
  freq_.snap();
}



namespace {
// The correction that rounds off a step at phase 0 over one frame on either side. It falls from 0
// to -1 just before... the wrap is approached with +1 and left with -1, and it reaches 0 at a
// distance of dt, so added to an upward step from -1 to 1 it meets at 0.
double blep(double t, double dt) {
  if (dt <= 0.0) return 0.0;
  if (t < dt) {
    t /= dt;
    return t + t - t * t - 1.0;
  }
  if (t > 1.0 - dt) {
    t = (t - 1.0) / dt;
    return t * t + t + t + 1.0;
  }
  return 0.0;
}
}  // namespace

// Computes the sample at the present phase without advancing it, which is left to process. The two
// noise cases ignore the phase but do advance noise_, so this must be called once per frame and
// not once per channel.
float SignalGenerator::next_sample(int waveform, double dt) {
  const double p = phase_;
  switch (waveform) {
    case 1: {
      double q = p + 0.5;
      if (q >= 1.0) q -= 1.0;
      // The rising edge at phase 0 adds the correction and the falling edge at 0.5 subtracts it,
      // through q, which is 0 there. At p = 0 the result is 1 - 1 = 0, the middle of the jump.
      return static_cast<float>((p < 0.5 ? 1.0 : -1.0) + blep(p, dt) - blep(q, dt));
    }
    case 2: return static_cast<float>(2.0 * p - 1.0 - blep(p, dt));
    case 3: {
      // The quarter-cycle offset makes the triangle start at 0 and rise like the sine: p = 0 gives
      // 0, p = 0.25 gives 1 and p = 0.75 gives -1.
      double r = p + 0.25;
      if (r >= 1.0) r -= 1.0;
      return static_cast<float>(1.0 - 4.0 * std::fabs(r - 0.5));
    }
    case 4: return noise_value(xorshift(noise_));
    case 5: {
      const float w = noise_value(xorshift(noise_));
      b_[0] = 0.99886f * b_[0] + 0.0555179f * w;
      b_[1] = 0.99332f * b_[1] + 0.0750759f * w;
      b_[2] = 0.969f * b_[2] + 0.153852f * w;
      b_[3] = 0.8665f * b_[3] + 0.3104856f * w;
      b_[4] = 0.55f * b_[4] + 0.5329522f * w;
      b_[5] = -0.7616f * b_[5] - 0.016898f * w;
      // Six one-pole filters fed with the same white sample are summed to tilt the spectrum. b_[6]
      // is updated only after the sum, so it contributes the previous frame's white sample.
      const float s = (b_[0] + b_[1] + b_[2] + b_[3] + b_[4] + b_[5] + b_[6] + 0.5362f * w) * 0.11f;
      b_[6] = 0.115926f * w;
      return std::clamp(s, -1.0f, 1.0f);
    }
    default: return static_cast<float>(std::sin(2.0 * std::numbers::pi * p));
  }
}

void SignalGenerator::process(ChannelBuffers buffers, std::uint32_t frame_count) {
  const std::size_t nch = std::min<std::size_t>(buffers.size(), channels_);
  const std::size_t frames = frames_in(buffers, nch, frame_count);
  const float wf = params_.value(0);
  int waveform = 0;
  if (std::isfinite(wf)) {
    const float r = std::round(wf);
    if (r >= 0.0f && r <= 5.0f) waveform = static_cast<int>(r);
  }
  for (std::size_t i = 0; i < frames; ++i) {
    if (level_.current != level_.target) level_.step();
    if (freq_.current != freq_.target) freq_.step();
    double dt = static_cast<double>(freq_.current) / sample_rate_;
    // Below 0.5 the two correction zones of blep cannot overlap, and a single subtraction is
    // enough to wrap the phase. 1000 Hz at 48000 Hz gives about 0.0208, or 48 frames a cycle.
    dt = std::isfinite(dt) ? std::clamp(dt, 0.0, 0.49) : 0.0;
    const float s = next_sample(waveform, dt) * level_.current;
    for (std::size_t c = 0; c < nch; ++c) buffers[c][i] = s;
    phase_ += dt;
    if (phase_ >= 1.0) phase_ -= 1.0;
  }
}

// --- Dither ------------------------------------------------------------------

Dither::Dither() : ParamPlugin(DITHER_INFO) {}

void Dither::prepare(float, std::uint32_t, std::uint32_t channels) {
  error_.assign(std::min<std::uint32_t>(channels, MAX_CHANNELS), 0.0f);
}

void Dither::reset() { std::fill(error_.begin(), error_.end(), 0.0f); }

void Dither::process(ChannelBuffers buffers, std::uint32_t frame_count) {
  const std::size_t nch = std::min(buffers.size(), error_.size());
  const std::size_t frames = frames_in(buffers, nch, frame_count);
  const float bv = params_.value(0);
  int bits = 16;
  if (std::isfinite(bv) && bv > 0.0f) {
    const float r = std::round(bv);
    bits = r == 1.0f ? 20 : r == 2.0f ? 24 : 16;
  }
  // One quantisation step of a signed format spanning -1 to 1: 16 bits give 2^-15. The highest
  // code is one step below 1, hence top.
  const double step = std::ldexp(1.0, 1 - bits);
  const bool shaping = params_.value(1) >= 0.5f;
  const double top = 1.0 - step;
  for (std::size_t c = 0; c < nch; ++c) {
    float* x = buffers[c].data();
    float err = error_[c];
    for (std::size_t i = 0; i < frames; ++i) {
      const float in = x[i];
      // An input of exactly zero stays zero, without dither noise, and drops the carried error so
      // that it does not leak into the next sound.
      if (in == 0.0f || !std::isfinite(in)) {
        x[i] = 0.0f;
        err = 0.0f;
        continue;
      }
      double v = in;
      if (shaping) v -= err;
      const double r1 = noise_value(xorshift(noise_));
      const double r2 = noise_value(xorshift(noise_));
      // The sum of two independent uniform values has a triangular distribution, here within one
      // step either side of zero.
      const double d = (r1 + r2) * 0.5 * step;
      const double q = std::round((v + d) / step) * step;
      // Taken before the clamp, so the error fed back holds dither and rounding but no clipping,
      // which could otherwise build up on loud input.
      err = static_cast<float>(q - v);
      x[i] = static_cast<float>(std::clamp(q, -1.0, top));
    }
    error_[c] = err;
  }
}

}  // namespace zadoziv::dsp::utility
