/*
 * Four dynamics processors that work in place on planar channel buffers: a compressor/limiter, an
 * expander/gate, a de-esser and a maximizer. Each reads its controls by index from its parameter
 * table, turns them into coefficients in update, and runs one detector over the loudest channel,
 * so all processed channels share the same control signal. The compressor and gate smooth a
 * reduction in dB, the de-esser smooths a linear level, and the maximizer works on linear gains.
 * In each prepare the per-channel storage is sized before update, which writes into it or reads
 * its length, and reset comes last. Envelopes carry over between process calls, which also leave
 * meter values behind.
 */
#include "dsp/plugins/dynamics.hpp"

#include "dsp/exp4.hpp"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace zadoziv::dsp::dynamics {

namespace {
// The floor that level_db returns; reduction_gain mirrors it by treating 144 dB of reduction as a
// gain of 0.
constexpr float SILENCE_DB = -144.0f;
// Turns decibels into an exponent, so that a gain is exp(db * NEPER_PER_DB).
constexpr float NEPER_PER_DB = 0.11512925f;  // ln(10) / 20
constexpr float Q_BUTTERWORTH = 0.70710677f;

// A level that may enter a detector: non-finite values do not count.
inline float detect(float x) {
  // The comparison is false for NaN as well as for infinity, so both give 0.
  const float a = std::fabs(x);
  return a <= FLT_MAX ? a : 0.0f;
}
// One envelope step toward `to` with the attack coefficient when `attacking`. A step
// that rounding keeps from moving snaps to `to`, as the smoothed values do: a slow
// envelope would otherwise stall short of a large target (80 dB of reduction in 32-bit
// arithmetic stops 0.02 dB early).
inline float follow(float env, float to, bool attacking, float attack, float release) {
  // The coefficient is the share of the distance left after one sample: from 0 toward 10 with 0.9,
  // the step lands on (0 - 10) * 0.9 + 10 = 1. A coefficient of 0 jumps straight to the target.
  const float c = attacking ? attack : release;
  return flush(Smoothed::settle((env - to) * c + to, env, to));
}
// Processed channels and frames of a call.
inline std::size_t channel_count(ChannelBuffers b, std::size_t prepared) { return std::min(b.size(), prepared); }
}  // namespace

// The code reads these by position, params_.value(0) for the threshold up to params_.value(10) for
// the mix, so moving or inserting a row means changing the indices in Compressor::update and
// process.
const std::vector<ParamInfo> COMP_PARAMS = {
    param("threshold", "Threshold", -60, 0, -20, Unit::Db),
    param("ratio", "Ratio", 1, 100, 4, Unit::Ratio, Taper::Log),
    param("attack", "Attack", 0.01f, 300, 10, Unit::Ms, Taper::Log),
    param("release", "Release", 5, 3000, 100, Unit::Ms, Taper::Log),
    param("knee", "Knee", 0, 24, 6, Unit::Db),
    param("makeup", "Makeup", 0, 40, 0, Unit::Db),
    param("sc_hpf_on", "SC HPF", 0, 1, 0, Unit::Toggle),
    param("sc_hpf_freq", "SC HPF Freq", 20, 500, 100, Unit::Hz, Taper::Log),
    param("limiter", "Limit", 0, 1, 0, Unit::Toggle),
    param("lookahead", "Lookahead", 0, 10, 0, Unit::Ms),
    param("mix", "Mix", 0, 100, 100, Unit::Percent),
};
// Positions matter here too: process reads 0 to 2, update reads 3 to 5.
const std::vector<ParamInfo> GATE_PARAMS = {
    param("threshold", "Threshold", -80, 0, -40, Unit::Db),
    param("ratio", "Ratio", 1, 100, 100, Unit::Ratio, Taper::Log),
    param("range", "Range", 0, 80, 80, Unit::Db),
    param("attack", "Attack", 0.01f, 100, 0.5f, Unit::Ms, Taper::Log),
    param("hold", "Hold", 0, 2000, 50, Unit::Ms),
    param("release", "Release", 1, 4000, 100, Unit::Ms, Taper::Log),
};
const std::vector<ParamInfo> DEESS_PARAMS = {
    param("freq", "Freq", 2000, 16000, 6000, Unit::Hz, Taper::Log),
    param("range", "Range", 0, 40, 10, Unit::Db),
    param("threshold", "Threshold", -60, 0, -30, Unit::Db),
    param("listen", "Listen", 0, 1, 0, Unit::Toggle),
};
const std::vector<ParamInfo> MAX_PARAMS = {
    param("threshold", "Threshold", -30, 0, 0, Unit::Db),
    param("ceiling", "Ceiling", -30, 0, -0.3f, Unit::Db),
    param("release", "Release", 1, 1000, 50, Unit::Ms, Taper::Log),
};

// The tables must stay above these definitions, because globals in one source file are initialised
// from top to bottom.
const PluginInfo COMP_INFO = {"compressor", "Compressor/Limiter", "Comp", COMP_PARAMS, Category::Dynamics, false};
const PluginInfo GATE_INFO = {"expander_gate", "Expander/Gate", "Gate", GATE_PARAMS, Category::Dynamics, false};
const PluginInfo DEESS_INFO = {"de_esser", "De-Esser", "DeEss", DEESS_PARAMS, Category::Dynamics, false};
const PluginInfo MAX_INFO = {"maximizer", "Maximizer", "Max", MAX_PARAMS, Category::Dynamics, false};

// Converts a linear level to dB and keeps the result finite: 0.5 gives about -6.02, zero and NaN
// give -144, and infinity gives FLT_MAX.
float level_db(float x) {
  const float a = std::fabs(x);
  if (std::isnan(a)) return SILENCE_DB;
  if (a > FLT_MAX) return FLT_MAX;
  return std::max(20.0f * std::log10(a), SILENCE_DB);
}

// Turns a reduction in dB into a gain: 6 gives about 0.501, and 144 or more, or NaN, gives exactly
// 0. A negative reduction is a boost, capped at 200 dB to keep the exponential finite.
float reduction_gain(float r) {
  if (std::isnan(r) || r >= 144.0f) return 0.0f;
  const float db = std::min(-r, 200.0f);
  return std::exp(db * NEPER_PER_DB);
}

// --- Compressor --------------------------------------------------------------

Compressor::Compressor() : ParamPlugin(COMP_INFO) { update(); }

// The static curve, with `over` in dB above the threshold. With ratio 4 the slope is 0.75, so 10
// dB over gives 7.5 dB of reduction. A knee of 6 replaces the corner by a parabola from -3 to +3
// dB: 0 at -3, 0.5625 at 0, and 2.25 at +3, where it meets the straight line. Compressor::process
// repeats this formula in vector form, so a change here belongs there too.
float Compressor::reduction(float over, float ratio, float knee) {
  const float slope = 1.0f - 1.0f / ratio;
  // A knee near zero takes the straight branch, which also avoids dividing by it.
  if (knee > 0.001f && knee >= 2.0f * std::fabs(over)) {
    const float x = over + knee * 0.5f;
    return slope * x * x / (2.0f * knee);
  }
  return over > 0.0f ? over * slope : 0.0f;
}

// Also runs from the constructor, before any delay line exists; the lookahead then stays 0. Makeup
// and mix only get new targets, and process glides toward them sample by sample.
void Compressor::update() {
  const float rate = sample_rate_;
  attack_ = one_pole_coeff(params_.value(2) / 1000.0, rate);
  release_ = one_pole_coeff(params_.value(3) / 1000.0, rate);
  const float makeup = db_to_gain(params_.value(5), SILENCE_DB);
  makeup_.set_target(makeup);
  mix_.set_target(params_.value(10) / 100.0f);
  const auto hp = biquad::Coeffs::design(biquad::Kind::HighPass, params_.value(7), Q_BUTTERWORTH, 0.0f, rate);
  // Only the coefficients are replaced; the filter memory stays, so a change during playback does
  // not restart the filters.
  for (auto& f : sidechain_) f.c = hp;
  lookahead_ = 0;
  if (!delay_.empty()) {
    // 5 ms at 48000 Hz gives 240 samples. The cap keeps the read position inside the allocated
    // line, and the finite and positive tests make the conversion to an unsigned integer well
    // defined.
    const double want = std::round(static_cast<double>(rate) * params_.value(9) / 1000.0);
    const double cap = static_cast<double>(delay_[0].length() - 3);
    if (std::isfinite(want) && want > 0.0) lookahead_ = static_cast<std::uint32_t>(std::min(want, cap));
  }
}

void Compressor::prepare(float sample_rate, std::uint32_t, std::uint32_t channels) {
  sample_rate_ = sanitize_rate(sample_rate);
  const std::uint32_t n = std::min<std::uint32_t>(channels, MAX_CHANNELS);
  sidechain_.assign(n, biquad::Biquad{});
  delay_.resize(n);
  // Room for 10 ms, the largest lookahead in the table, plus two samples: 482 at 48000 Hz.
  const double room = std::ceil(std::max(0.01 * sample_rate_, 0.0)) + 2.0;
  for (auto& d : delay_) d.allocate(static_cast<std::uint64_t>(room));
  makeup_.coeff = mix_.coeff = one_pole_coeff(0.02, sample_rate_);
  update();
  // Must follow update, since it snaps makeup and mix to the targets set there; the other way
  // round, playback would begin with a glide.
  reset();
}

void Compressor::reset() {
  for (auto& f : sidechain_) f.clear();
  for (auto& d : delay_) d.clear();
  env_ = 0.0f;
  block_gr_ = 0.0f;
  makeup_.snap();
  mix_.snap();
}


namespace {
// A multiple of four, so that full blocks split evenly into the vector groups used below.
constexpr std::size_t COMP_BLOCK = 128;
}  // namespace

void Compressor::process(ChannelBuffers buffers, std::uint32_t frame_count) {
  const std::size_t nch = channel_count(buffers, delay_.size());
  const std::size_t frames = frames_in(buffers, nch, frame_count);
  if (frames == 0) return;
  const FlushDenormals ftz;
  const float threshold = params_.value(0);
  // Limiter mode ignores the ratio control and uses 1000, a slope of 0.999, so 10 dB over is
  // reduced by 9.99 dB. The lower bound of 1 keeps the slope from turning negative.
  const float ratio = params_.value(8) >= 0.5f ? 1000.0f : std::max(params_.value(1), 1.0f);
  const float knee = params_.value(4);
  const bool filtered = params_.value(6) >= 0.5f;
  // Below this linear level the static curve gives no reduction.
  const float quiet = std::pow(10.0f, (threshold - std::max(knee * 0.5f, 0.0f)) / 20.0f);
  const float slope = 1.0f - 1.0f / ratio, half_knee = knee * 0.5f, twice_knee = 2.0f * knee;
  const bool soft = knee > 0.001f;
  const std::uint32_t la = lookahead_;
  float env = env_, gr = 0.0f;
  // One block at a time: the detector's levels and their reductions for the whole block,
  // then the envelope, the one recursive step, then the gains (exponentials computed side
  // by side) and their application.
  // Room for a last group of four past a short block's end; what lies there is unused.
  float level[COMP_BLOCK + 3] = {}, db[COMP_BLOCK + 3] = {}, gain[COMP_BLOCK + 3] = {};
  float wet[COMP_BLOCK], dry[COMP_BLOCK];
  for (std::size_t pos = 0; pos < frames;) {
    const std::size_t k = std::min(COMP_BLOCK, frames - pos);
    std::fill_n(level, k, 0.0f);
    // The level is the maximum over the channels, which gives them one common gain and keeps the
    // stereo image in place. The high-pass feeds only the detector; the audio itself is not
    // filtered.
    for (std::size_t c = 0; c < nch; ++c) {
      float* x = buffers[c].data() + pos;
      if (filtered) {
        for (std::size_t i = 0; i < k; ++i) level[i] = std::max(level[i], detect(sidechain_[c].tick(x[i])));
      } else {
        for (std::size_t i = 0; i < k; ++i) level[i] = std::max(level[i], detect(x[i]));
      }
    }
    // The detector's logarithm stays the library's: the envelope snaps to its target
    // when a step would not move it, so a last-place difference in a target can move the
    // envelope by a thousandth of a decibel. Levels below `quiet` need none.
    for (std::size_t i = 0; i < k; ++i) db[i] = level[i] < quiet ? 0.0f : level_db(level[i]);
    // `reduction` over the block, four at a time, its branches as selections.
    float* r = db;
    for (std::size_t i = 0; i < k; i += 4) {
      Float4 l, over;
      // memcpy loads four floats without alignment or aliasing demands. Each group is read before
      // its result is stored, so writing the reductions over the dB values is fine.
      std::memcpy(&l, level + i, sizeof l);
      std::memcpy(&over, db + i, sizeof over);
      over -= threshold;
      const Float4 x = over + half_knee;
      const Float4 curved = slope * x * x / twice_knee;
      const Float4 straight = over > 0.0f ? over * slope : Float4{};
      // Clearing the sign bit gives the absolute value in each lane.
      const Float4 magnitude = std::bit_cast<Float4>(std::bit_cast<Int4>(over) & 0x7fffffff);
      const Float4 red = soft && knee >= 2.0f * magnitude ? curved : straight;
      // This selection is required for correctness: lanes below `quiet` carry a placeholder of 0
      // dB, which with a threshold of -20 would otherwise be reduced as if they were 20 dB over.
      const Float4 out = l < quiet ? Float4{} : red;
      std::memcpy(r + i, &out, sizeof out);
    }
    // The envelope, the one recursive step. `follow` flushes, so it never leaves a
    // non-finite value; written as selections, as the choice between attack and release
    // follows the signal and a branch on it would often be mispredicted.
    for (std::size_t i = 0; i < k; ++i) {
      const float to = r[i];
      // The envelope is a reduction in dB, so a growing value means the gain is falling: that is
      // the attack, and a shrinking value is the release.
      const float next = follow(env, to, env < to, attack_, release_);
      env = env != to ? next : env;
      // Keeps the largest reduction of the whole call for block_gr_.
      gr = gr < env ? env : gr;
      gain[i] = env;
    }
    // reduction_gain of each envelope value, four at a time.
    for (std::size_t i = 0; i < k; i += 4) {
      Float4 e;
      std::memcpy(&e, gain + i, sizeof e);
      const Int4 audible = e < 144.0f;  // false for NaN too
      const Float4 d = -e < 200.0f ? -e : Float4{} + 200.0f;
      // Lanes that end up silent get an exponent of 0, so exp4 is not handed extreme or NaN
      // values; the next selection sets their gain to 0.
      const Float4 g = exp4(audible ? d * NEPER_PER_DB : Float4{});
      const Float4 out = audible ? g : Float4{};
      std::memcpy(gain + i, &out, sizeof out);
    }
    // With both values settled, one pair serves the whole block.
    if (!makeup_.moving() && !mix_.moving()) {
      const float makeup = makeup_.current, mix = mix_.current;
      for (std::size_t i = 0; i < k; ++i) wet[i] = gain[i] * makeup * mix;
      std::fill_n(dry, k, 1.0f - mix);
    } else {
      // Makeup and mix advance once per frame, not once per channel, which is why wet and dry are
      // filled before the channel loop. Makeup scales only the wet part: gain 0.5, makeup 2 and
      // mix 0.5 give wet 0.5 and dry 0.5.
      for (std::size_t i = 0; i < k; ++i) {
        const float makeup = makeup_.next();
        const float mix = mix_.next();
        wet[i] = gain[i] * makeup * mix;
        dry[i] = 1.0f - mix;
      }
    }
    for (std::size_t c = 0; c < nch; ++c) {
      auto& d = delay_[c];
      float* x = buffers[c].data() + pos;
      if (la == 0) {
        // No lookahead: the line only keeps the recent input, for when one is set.
        d.push_block(x, k);
        // Comes after push_block, because it overwrites the input that the line is to keep.
        for (std::size_t i = 0; i < k; ++i) x[i] = x[i] * wet[i] + dry[i] * x[i];
      } else {
        for (std::size_t i = 0; i < k; ++i) {
          d.push(x[i]);
          // The gain was computed from the undelayed input, so it starts to fall before the peak
          // leaves the line. The dry part uses the same delayed sample; mixing in the undelayed
          // one would cause comb filtering.
          const float h = d.read(la);
          x[i] = h * wet[i] + dry[i] * h;
        }
      }
    }
    pos += k;
  }
  env_ = env;
  block_gr_ = gr;
}

// --- Expander/gate -----------------------------------------------------------

ExpanderGate::ExpanderGate() : ParamPlugin(GATE_INFO) { update(); }

void ExpanderGate::update() {
  attack_ = one_pole_coeff(params_.value(3) / 1000.0, sample_rate_);
  release_ = one_pole_coeff(params_.value(5) / 1000.0, sample_rate_);
  const double hold = static_cast<double>(params_.value(4)) / 1000.0 * sample_rate_;
  // 50 ms at 48000 Hz gives 2400 samples. The limit is the largest 32-bit value, beyond which the
  // conversion would be undefined.
  hold_samples_ = std::isfinite(hold) && hold > 0.0 ? static_cast<std::uint32_t>(std::min(hold, 4294967295.0)) : 0;
  peak_decay_ = one_pole_coeff(0.005, sample_rate_);
}

void ExpanderGate::prepare(float sample_rate, std::uint32_t, std::uint32_t channels) {
  sample_rate_ = sanitize_rate(sample_rate);
  // The gate has no per-channel state, so the count is all it needs to keep.
  channels_ = std::min<std::uint32_t>(channels, MAX_CHANNELS);
  update();
  reset();
}

void ExpanderGate::reset() {
  peak_ = env_ = block_gr_ = 0.0f;
  hold_left_ = 0;
}


// Follows the peak of the loudest channel, derives a target reduction from it for every sample,
// and moves the envelope toward that target unless the hold keeps it where it is.
void ExpanderGate::process(ChannelBuffers buffers, std::uint32_t frame_count) {
  const std::size_t nch = channel_count(buffers, channels_);
  const std::size_t frames = frames_in(buffers, nch, frame_count);
  if (frames == 0) return;
  const float threshold = params_.value(0), ratio = params_.value(1), range = params_.value(2);
  // The gain is recomputed only when the envelope moves, so it has to be derived from the stored
  // envelope first.
  float env = env_, peak = peak_, gr = 0.0f, g = reduction_gain(env);
  std::uint32_t hold_left = hold_left_;
  for (std::size_t i = 0; i < frames; ++i) {
    float l = 0.0f;
    for (std::size_t c = 0; c < nch; ++c) l = std::max(l, detect(buffers[c][i]));
    // The peak jumps up at once and decays with a fixed 5 ms time constant, so the level does not
    // drop to silence at each zero crossing of the waveform.
    peak = flush(peak * peak_decay_);
    if (l > peak || std::isnan(peak)) peak = l;
    const float m = level_db(peak);
    float u = 0.0f;
    if (m >= threshold) {
      hold_left = hold_samples_;
    } else {
      // Each dB below the threshold adds ratio - 1 dB of reduction: 10 dB below at ratio 4 gives
      // 30 dB. At ratio 100 the same level asks for 990 dB and is limited by the range.
      u = std::min((threshold - m) * (ratio - 1.0f), range);
      // Ratio 1 or range 0 asks for no reduction, which counts as open and refills the hold.
      if (u <= 0.0f) {
        hold_left = hold_samples_;
      } else if (env < u && hold_left > 0) {
        // The hold runs only while the gate would close further; the target is then the present
        // envelope, so nothing moves until the count reaches 0.
        --hold_left;
        u = env;
      }
    }
    if (env != u) {
      // Attack is the opening of the gate, when the reduction shrinks, which is the reverse of the
      // compressor.
      env = follow(env, u, env > u, attack_, release_);
      if (!std::isfinite(env)) env = 0.0f;
      g = reduction_gain(env);
    }
    gr = std::max(gr, env);
    if (g != 1.0f)
      for (std::size_t c = 0; c < nch; ++c) buffers[c][i] *= g;
  }
  env_ = env;
  peak_ = peak;
  hold_left_ = hold_left;
  block_gr_ = gr;
}

// --- De-esser ----------------------------------------------------------------

DeEsser::DeEsser() : ParamPlugin(DEESS_INFO) { update(); }

// Builds a high shelf that cuts by r dB, centred a little below the control's frequency: 6000 Hz
// gives 4800. Cuts under 0.01 dB, and NaN, give the identity filter.
biquad::Coeffs DeEsser::shelf(float r, float freq, float rate) {
  if (!(r >= 0.01f)) return biquad::Coeffs::identity();
  return biquad::Coeffs::design(biquad::Kind::HighShelf, 0.8f * freq, 0.8f, -r, rate);
}

void DeEsser::update() {
  attack_ = one_pole_coeff(0.0005, sample_rate_);
  release_ = one_pole_coeff(0.06, sample_rate_);
  const auto hp = biquad::Coeffs::design(biquad::Kind::HighPass, params_.value(0), Q_BUTTERWORTH, 0.0f, sample_rate_);
  for (auto& f : detect_) f.c = hp;
  // Uses the reduction now in force, so a new frequency takes effect even if the reduction does
  // not change.
  const auto sh = shelf(reduction_, params_.value(0), sample_rate_);
  for (auto& f : reduce_) f.c = sh;
}

void DeEsser::prepare(float sample_rate, std::uint32_t, std::uint32_t channels) {
  sample_rate_ = sanitize_rate(sample_rate);
  const std::uint32_t n = std::min<std::uint32_t>(channels, MAX_CHANNELS);
  detect_.assign(n, biquad::Biquad{});
  reduce_.assign(n, biquad::Biquad{});
  update();
  reset();
}

void DeEsser::reset() {
  for (auto& f : detect_) f.clear();
  for (auto& f : reduce_) {
    f.clear();
    // update may have designed a shelf from the old reduction; as the reduction returns to 0 here,
    // the filters must go back to identity with it.
    f.c = biquad::Coeffs::identity();
  }
  env_ = reduction_ = block_gr_ = 0.0f;
}


void DeEsser::process(ChannelBuffers buffers, std::uint32_t frame_count) {
  const std::size_t nch = channel_count(buffers, detect_.size());
  const std::size_t frames = frames_in(buffers, nch, frame_count);
  if (frames == 0) return;
  const float range = params_.value(1), threshold = params_.value(2);
  const bool listen = params_.value(3) >= 0.5f;
  float env = env_, gr = 0.0f;
  // Each sub-block is first analysed in full and then filtered, so its shelf already reflects the
  // level at its own end, and the shelf is designed at most once per sub-block.
  for (std::size_t pos = 0; pos < frames; pos += SUB_BLOCK) {
    const std::size_t end = std::min<std::size_t>(pos + SUB_BLOCK, frames);
    for (std::size_t i = pos; i < end; ++i) {
      float level = 0.0f;
      for (std::size_t c = 0; c < nch; ++c) {
        const float f = detect_[c].tick(buffers[c][i]);
        level = std::max(level, detect(f));
        // When listening, the output is the detector's own high-passed signal.
        if (listen) buffers[c][i] = f;
      }
      env = follow(env, level, env < level, attack_, release_);
      if (!std::isfinite(env)) env = 0.0f;
    }
    // An envelope at -20 dB with a threshold of -30 asks for 10 dB, limited by the range.
    const float r = std::min(range, std::max(0.0f, level_db(env) - threshold));
    gr = std::max(gr, r);
    // Small changes are skipped to save filter designs. The second test lets a remainder such as
    // 0.04 dB still return to 0, where the shelf becomes the identity.
    if (std::fabs(r - reduction_) > 0.05f || (reduction_ != 0.0f && r == 0.0f)) {
      reduction_ = r;
      const auto sh = shelf(r, params_.value(0), sample_rate_);
      for (auto& f : reduce_) f.c = sh;
    }
    if (listen) continue;
    for (std::size_t c = 0; c < nch; ++c) {
      auto& f = reduce_[c];
      for (std::size_t i = pos; i < end; ++i) buffers[c][i] = f.tick(buffers[c][i]);
    }
  }
  env_ = env;
  block_gr_ = gr;
}

// --- Maximizer ---------------------------------------------------------------

Maximizer::Maximizer() : ParamPlugin(MAX_INFO), queue_(2), smooth_(1, 1.0f) {
  update();
  drive_.snap();
  // Writes queue_[0], so the constructor gives the queue some room before prepare sizes it.
  reset();
}

// Lowering the threshold raises the drive: -6 dB means about twice the level into the limiter. A
// ceiling that is not finite leaves the previous one in place.
void Maximizer::update() {
  const float threshold = params_.value(0);
  drive_.set_target(std::isnan(threshold) || threshold >= 144.0f ? 0.0f : db_to_gain(-threshold, SILENCE_DB));
  const float c = db_to_gain(params_.value(1), SILENCE_DB);
  if (std::isfinite(c)) ceiling_ = c;
  release_ = one_pole_coeff(params_.value(2) / 1000.0, sample_rate_);
}

void Maximizer::prepare(float sample_rate, std::uint32_t, std::uint32_t channels) {
  sample_rate_ = sanitize_rate(sample_rate);
  // A window of 1.5 ms, 72 samples at 48000 Hz, and at least one sample so that the average never
  // divides by 0.
  window_len_ = static_cast<std::uint32_t>(std::max(std::round(0.0015 * sample_rate_), 1.0));
  delay_.resize(std::min<std::uint32_t>(channels, MAX_CHANNELS));
  for (auto& d : delay_) d.allocate(window_len_);
  smooth_.assign(window_len_, 1.0f);
  // One entry more than the window, because window_min appends the new value before it drops the
  // expired one.
  queue_.assign(window_len_ + 1, Entry{0, 1.0f});
  drive_.coeff = one_pole_coeff(0.02, sample_rate_);
  update();
  reset();
}

void Maximizer::reset() {
  for (auto& d : delay_) d.clear();
  std::fill(smooth_.begin(), smooth_.end(), 1.0f);
  // The sum of a buffer full of 1.0; it must always match the contents of smooth_.
  sum_ = window_len_;
  held_ = 1.0f;
  pos_ = 0;
  // The ring starts full of 1.0: one entry that leaves the window when the last of those
  // would have.
  now_ = 0;
  q_head_ = 0;
  q_size_ = 1;
  queue_[0] = Entry{-1, 1.0f};
  drive_.snap();
  block_gr_ = 0.0f;
  unclipped_ = 0.0f;
}


// Returns the smallest gain among the last window_len_ values. Gains in the ring rise from head to
// tail, so the head is the minimum. With a window of 3, the values 0.5, 0.8 and 1.0 all stay and
// give 0.5; a following 0.9 removes the 1.0, the 0.5 expires, and the result is 0.8. Each value
// enters and leaves once, so the average cost per sample is constant.
float Maximizer::window_min(float need) {
  const std::size_t cap = queue_.size();
  // Drop the entries that the new value makes irrelevant, then the one that left.
  while (q_size_ > 0 && queue_[(q_head_ + q_size_ - 1) % cap].gain >= need) --q_size_;
  queue_[(q_head_ + q_size_) % cap] = Entry{now_, need};
  ++q_size_;
  while (queue_[q_head_].time <= now_ - static_cast<std::int64_t>(window_len_)) {
    q_head_ = (q_head_ + 1) % cap;
    --q_size_;
  }
  ++now_;
  return queue_[q_head_].gain;
}

void Maximizer::process(ChannelBuffers buffers, std::uint32_t frame_count) {
  const std::size_t nch = channel_count(buffers, delay_.size());
  const std::size_t frames = frames_in(buffers, nch, frame_count);
  if (frames == 0) return;
  const float c = ceiling_;
  // A sample leaves the delay in the last step whose window still contains it, so every gain
  // averaged for it was already limited by its own need.
  const std::size_t back = window_len_ - 1;
  float least = 1.0f, peak = 0.0f;
  bool nan_gain = false;
  for (std::size_t i = 0; i < frames; ++i) {
    const float d = drive_.next();
    float h = 0.0f;
    for (std::size_t ch = 0; ch < nch; ++ch) {
      const float x = buffers[ch][i];
      // A non-finite input, or one that the drive takes past the float range, counts as 0.
      float e = x * d;
      if (!(std::fabs(e) <= FLT_MAX)) e = 0.0f;
      delay_[ch].push(e);
      h = std::max(h, std::fabs(e));
    }
    // The gain that brings this frame down to the ceiling: a peak of 2 with a ceiling of 0.966
    // needs 0.483. Silence takes the other branch, so there is no division by 0.
    const float need = h > c ? c / h : 1.0f;
    const float least_need = window_min(need);
    // Falls at once and recovers with the release, approaching from below, so the held gain does
    // not exceed the window's minimum. The averaging that follows turns the sudden falls into
    // ramps.
    held_ = least_need < held_ ? least_need : (held_ - least_need) * release_ + least_need;
    // Swaps the oldest held gain for the new one, which avoids summing the window for every
    // sample.
    sum_ += static_cast<double>(held_) - smooth_[pos_];
    smooth_[pos_] = held_;
    if (++pos_ == window_len_) {
      pos_ = 0;
      // Summing afresh once per turn of the buffer keeps rounding errors of the running sum from
      // piling up.
      double exact = 0.0;
      for (float s : smooth_) exact += s;
      sum_ = exact;
    }
    float g = static_cast<float>(sum_ / window_len_);
    if (std::isnan(g)) nan_gain = true;
    g = std::clamp(g, 0.0f, 1.0f);
    least = std::min(least, g);
    for (std::size_t ch = 0; ch < nch; ++ch) {
      const float y = delay_[ch].read(back) * g;
      // Measured before the clamp, so unclipped_ above 1 shows that the clamp had to act.
      peak = std::max(peak, std::fabs(y));
      buffers[ch][i] = std::clamp(y, -c, c);
    }
  }
  // A least gain of 0.5 reports about 6.02 dB, and a gain of 0 reports 144.
  block_gr_ = nan_gain ? 144.0f : -level_db(least);
  unclipped_ = c > 0.0f ? peak / c : 0.0f;
}

}  // namespace zadoziv::dsp::dynamics
