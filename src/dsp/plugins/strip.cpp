/*
 * Drives three inner processors from one flat parameter list. A change goes through forward(),
 * which copies the value to the matching inner parameter, and gain_targets(), which recomputes the
 * two smoothed outer gains. The on switches are not forwarded: process() and gain_reduction_db()
 * read them from params_ directly. The inner stages hold the signal state, so prepare() and
 * reset() have to reach them as well as the gains.
 */
#include "dsp/plugins/strip.hpp"

#include "dsp/plugins/utility.hpp"

#include <algorithm>
#include <cmath>

namespace zadoziv::dsp::strip {

namespace {
constexpr float SILENCE_DB = -144.0f;
// Positions in STRIP_PARAMS of the five values the strip uses itself; the other 17 go through
// FORWARD.
enum : std::size_t { INPUT = 0, GATE_ON = 1, COMP_ON = 5, EQ_ON = 11, OUTPUT = 21 };
}  // namespace

const std::vector<ParamInfo> STRIP_PARAMS = {
    param("input_gain", "Input", -24, 24, 0, Unit::Db),
    param("gate_on", "Gate", 0, 1, 0, Unit::Toggle),
    param("gate_threshold", "Gate Thresh", -80, 0, -50, Unit::Db),
    param("gate_range", "Gate Range", 0, 80, 40, Unit::Db),
    param("gate_release", "Gate Release", 1, 4000, 150, Unit::Ms, Taper::Log),
    param("comp_on", "Comp", 0, 1, 0, Unit::Toggle),
    param("comp_threshold", "Comp Thresh", -60, 0, -18, Unit::Db),
    param("comp_ratio", "Comp Ratio", 1, 100, 3, Unit::Ratio, Taper::Log),
    param("comp_attack", "Comp Attack", 0.01f, 300, 10, Unit::Ms, Taper::Log),
    param("comp_release", "Comp Release", 5, 3000, 120, Unit::Ms, Taper::Log),
    param("comp_makeup", "Comp Makeup", 0, 40, 0, Unit::Db),
    param("eq_on", "EQ", 0, 1, 1, Unit::Toggle),
    param("hpf_on", "HPF", 0, 1, 0, Unit::Toggle),
    param("hpf_freq", "HPF Freq", 10, 2000, 80, Unit::Hz, Taper::Log),
    param("low_gain", "Low Gain", -24, 24, 0, Unit::Db),
    param("low_freq", "Low Freq", 20, 1000, 100, Unit::Hz, Taper::Log),
    param("mid_gain", "Mid Gain", -24, 24, 0, Unit::Db),
    param("mid_freq", "Mid Freq", 100, 8000, 1000, Unit::Hz, Taper::Log),
    param("mid_q", "Mid Q", 0.1f, 10, 1, Unit::None, Taper::Log),
    param("high_gain", "High Gain", -24, 24, 0, Unit::Db),
    param("high_freq", "High Freq", 1000, 20000, 8000, Unit::Hz, Taper::Log),
    param("output_gain", "Output", -24, 24, 0, Unit::Db),
};

const PluginInfo STRIP_INFO = {"channel_strip", "Channel Strip", "Strip", STRIP_PARAMS, Category::Dynamics, false};

// The numbers are positions in STRIP_PARAMS, so inserting a parameter there shifts the entries
// after it. The names belong to the inner stage and can differ from the strip's, as low_gain
// becomes low_shelf_gain.
const std::array<Forward, 17> FORWARD = {{
    {2, Stage::Gate, "threshold"},
    {3, Stage::Gate, "range"},
    {4, Stage::Gate, "release"},
    {6, Stage::Compressor, "threshold"},
    {7, Stage::Compressor, "ratio"},
    {8, Stage::Compressor, "attack"},
    {9, Stage::Compressor, "release"},
    {10, Stage::Compressor, "makeup"},
    {12, Stage::Eq, "hpf_on"},
    {13, Stage::Eq, "hpf_freq"},
    {14, Stage::Eq, "low_shelf_gain"},
    {15, Stage::Eq, "low_shelf_freq"},
    {16, Stage::Eq, "mid_gain"},
    {17, Stage::Eq, "mid_freq"},
    {18, Stage::Eq, "mid_q"},
    {19, Stage::Eq, "high_shelf_gain"},
    {20, Stage::Eq, "high_shelf_freq"},
}};

ChannelStrip::ChannelStrip() : ParamPlugin(STRIP_INFO), eq_(plugins::eq::Eq::seven_band()) {
  // The strip has no knee parameter, so this value is set once and no forwarded change touches it.
  comp_.set_param("knee", 6.0f);
  // Replaces the inner stages' own defaults with the strip's before any change arrives.
  for (const Forward& f : FORWARD) forward(f.index);
  gain_targets();
  input_.snap();
  output_.snap();
}

void ChannelStrip::forward(std::size_t index) {
  const float v = params_.value(index);
  // The scan does not stop at the first match, so one strip parameter may drive several targets.
  for (const Forward& f : FORWARD) {
    if (f.index != index) continue;
    switch (f.stage) {
      case Stage::Gate: gate_.set_param(f.target, v); break;
      case Stage::Compressor: comp_.set_param(f.target, v); break;
      case Stage::Eq: eq_.set_param(f.target, v); break;
    }
  }
}

void ChannelStrip::gain_targets() {
  input_.set_target(db_to_gain(params_.value(INPUT), SILENCE_DB));
  output_.set_target(db_to_gain(params_.value(OUTPUT), SILENCE_DB));
}


void ChannelStrip::prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) {
  const float rate = sanitize_rate(sample_rate);
  channels_ = std::min<std::uint32_t>(channels, MAX_CHANNELS);
  gate_.prepare(rate, max_frames, channels_);
  comp_.prepare(rate, max_frames, channels_);
  eq_.prepare(rate, max_frames, channels_);
  // Both gains use a 20 ms time constant. The reset that follows snaps them to their targets, so
  // processing starts without a fade.
  input_.coeff = output_.coeff = one_pole_coeff(0.02, rate);
  reset();
}

void ChannelStrip::reset() {
  gate_.reset();
  comp_.reset();
  eq_.reset();
  input_.snap();
  output_.snap();
}

// Reductions in decibels add because the stages run in series: 3 dB and 4 dB make 7 dB. A stage
// that is off is left out, since its last reading no longer applies to the signal.
float ChannelStrip::gain_reduction_db() const {
  float gr = 0.0f;
  if (params_.value(GATE_ON) >= 0.5f) gr += gate_.gain_reduction_db();
  if (params_.value(COMP_ON) >= 0.5f) gr += comp_.gain_reduction_db();
  return gr;
}

void ChannelStrip::process(ChannelBuffers buffers, std::uint32_t frames) {
  utility::apply_gain(buffers, frames, channels_, input_);
  // A stage that is off is not run at all, so its signal state stands still until it is switched
  // on again.
  if (params_.value(GATE_ON) >= 0.5f) gate_.process(buffers, frames);
  if (params_.value(COMP_ON) >= 0.5f) comp_.process(buffers, frames);
  if (params_.value(EQ_ON) >= 0.5f) eq_.process(buffers, frames);
  utility::apply_gain(buffers, frames, channels_, output_);
}

}  // namespace zadoziv::dsp::strip
