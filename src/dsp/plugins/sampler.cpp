/*
 * Plays one shared sample through a fixed pool of voices. update() condenses the parameters into
 * derived_ and a gain target, while start() fixes what a note keeps for life, such as its step and
 * velocity gain, in its voice. Events arrive at apply(), which starts or releases voices; render()
 * then clears the output and adds the sounding voices to it. The spans in source_ view the data of
 * the object held by sample_, so set_sample() replaces both together. Envelope rates depend on
 * rate_, so the rate has to be set before update() runs.
 */
#include "dsp/plugins/sampler.hpp"

#include <algorithm>
#include <cmath>

namespace zadoziv::dsp::plugins::sampler {

namespace {

// The enumerators are positions in SAMPLER_PARAMS, so both lists must keep the same order; LEVEL
// is 18, the last of 19 entries.
enum P : std::size_t {
  ROOT_NOTE, TRANSPOSE, FINE_TUNE, KEY_TRACK, KEY_LOW, KEY_HIGH, VEL_LOW, VEL_HIGH, VELOCITY, ATTACK, DECAY, SUSTAIN,
  RELEASE, PLAY_MODE, START, LOOP_MODE, LOOP_START, LOOP_END, LEVEL,
};

constexpr float SILENCE_DB = -144.0f;
// In samples: small enough that the tail fits a 32-bit count, and about 5.8 hours at 48 kHz.
constexpr double MAX_TAIL = 1000000000.0;

// A parameter rounded half away from zero and limited to 0 .. 127; NaN gives 0.
std::uint8_t key_value(float v) {
  // Tested first because clamp passes a NaN through, and converting one to an integer is
  // undefined.
  if (std::isnan(v)) return 0;
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 127.0f));
}

double fraction(float percent) { return std::clamp(static_cast<double>(percent) / 100.0, 0.0, 1.0); }

}  // namespace

const std::vector<ParamInfo> SAMPLER_PARAMS = {
    param("root_note", "Root Note", 0, 127, 60, Unit::None),
    param("transpose", "Transpose", -48, 48, 0, Unit::Semitones),
    param("fine_tune", "Fine Tune", -100, 100, 0, Unit::Cents),
    param("key_track", "Key Tracking", 0, 1, 1, Unit::Toggle),
    param("key_low", "Lowest Key", 0, 127, 0, Unit::None),
    param("key_high", "Highest Key", 0, 127, 127, Unit::None),
    param("vel_low", "Lowest Velocity", 1, 127, 1, Unit::None),
    param("vel_high", "Highest Velocity", 1, 127, 127, Unit::None),
    param("velocity", "Velocity Sens", 0, 100, 70, Unit::Percent),
    param("attack", "Attack", 0.1f, 5000, 1, Unit::Ms, Taper::Log),
    param("decay", "Decay", 1, 10000, 300, Unit::Ms, Taper::Log),
    param("sustain", "Sustain", 0, 100, 100, Unit::Percent),
    param("release", "Release", 1, 10000, 150, Unit::Ms, Taper::Log),
    param("play_mode", "Play Mode", 0, 1, 0, Unit::Choice, Taper::Linear, {"Gate", "One Shot"}),
    param("start", "Sample Start", 0, 100, 0, Unit::Percent),
    param("loop_mode", "Loop", 0, 2, 0, Unit::Choice, Taper::Linear, {"Off", "Forward", "Ping-Pong"}),
    param("loop_start", "Loop Start", 0, 100, 0, Unit::Percent),
    param("loop_end", "Loop End", 0, 100, 100, Unit::Percent),
    param("level", "Level", -48, 12, 0, Unit::Db),
};

const PluginInfo SAMPLER_INFO = {"sampler", "Sampler", "Sampler", SAMPLER_PARAMS, Category::Instrument, true};

namespace {

// The cubic at frame i and fraction t (0 < t < 1).
float cubic_at(std::span<const float> x, std::int64_t i, float t) {
  const auto n = static_cast<std::int64_t>(x.size());
  float xm1, x0, x1, x2;
  // Interior frames have their four neighbours in the channel and skip the bounds checks of the
  // other branch.
  if (i >= 1 && i + 2 < n) {
    const float* p = x.data() + i;
    xm1 = p[-1], x0 = p[0], x1 = p[1], x2 = p[2];
  } else {
    // At the last frame x1 and x2 read 0, so the curve falls toward silence instead of reading
    // past the end.
    const auto at = [&](std::int64_t j) { return j >= 0 && j < n ? x[static_cast<std::size_t>(j)] : 0.0f; };
    x0 = at(i);
    xm1 = i == 0 ? x0 : at(i - 1);
    x1 = at(i + 1);
    x2 = at(i + 2);
  }
  return catmull_rom(xm1, x0, x1, x2, t);
}

float sample_at(std::span<const float> x, std::int64_t i, float t) {
  // A whole position needs no neighbours. A voice with step 1 that starts on a whole frame takes
  // this path throughout.
  if (t == 0.0f) return i >= 0 && i < static_cast<std::int64_t>(x.size()) ? x[static_cast<std::size_t>(i)] : 0.0f;
  return cubic_at(x, i, t);
}

}  // namespace

float interpolate(std::span<const float> x, double pos) {
  const double fl = std::floor(pos);
  return sample_at(x, static_cast<std::int64_t>(fl), static_cast<float>(pos - fl));
}

// update() makes derived_ and the gain target match the parameter defaults before prepare() is
// called.
Sampler::Sampler() : Instrument(SAMPLER_INFO, {1.0f, 1.0f, 0.0f}) { update(); }

void Sampler::update() {
  const auto v = [&](P p) { return params_.value(p); };
  Derived d;
  d.root = key_value(v(ROOT_NOTE));
  // In semitones: a transpose of 7 with a fine tune of -50 cents gives 6.5.
  d.tune = v(TRANSPOSE) + v(FINE_TUNE) / 100.0f;
  d.key_track = v(KEY_TRACK) >= 0.5f;
  // The two limits are sorted, so a lowest key of 72 with a highest key of 60 accepts 60 to 72
  // instead of nothing. Velocities and loop points are treated alike.
  const std::uint8_t k1 = key_value(v(KEY_LOW)), k2 = key_value(v(KEY_HIGH));
  d.key_low = std::min(k1, k2);
  d.key_high = std::max(k1, k2);
  const std::uint8_t v1 = key_value(v(VEL_LOW)), v2 = key_value(v(VEL_HIGH));
  d.vel_low = std::min(v1, v2);
  d.vel_high = std::max(v1, v2);
  d.sensitivity = std::clamp(v(VELOCITY) / 100.0f, 0.0f, 1.0f);
  d.one_shot = std::round(v(PLAY_MODE)) == 1.0f;
  const float loop = std::round(v(LOOP_MODE));
  d.loop = loop == 1.0f ? LoopMode::Forward : loop == 2.0f ? LoopMode::PingPong : LoopMode::Off;
  const double l1 = fraction(v(LOOP_START)), l2 = fraction(v(LOOP_END));
  d.loop_start = std::min(l1, l2);
  d.loop_end = std::max(l1, l2);
  d.start = fraction(v(START));
  d.env = synth::AdsrRates::from_ms(v(ATTACK), v(DECAY), v(SUSTAIN), v(RELEASE), rate_);
  derived_ = d;
  // Only the target moves here; render() glides toward it sample by sample, so a level change
  // during a note does not jump.
  gain_.set_target(db_to_gain(v(LEVEL), SILENCE_DB));
}

void Sampler::idle_all() { voices_.fill(SamplerVoice{}); }

// The rate comes first because update() computes envelope rates from it, and the snap comes last
// so that playback begins at the new gain target.
void Sampler::prepare(float sample_rate, std::uint32_t, std::uint32_t channels) {
  prepare_rate(sample_rate, channels);
  update();
  idle_all();
  queue_.clear();
  gain_.snap();
}

void Sampler::reset() {
  idle_all();
  queue_.clear();
  gain_.snap();
}

// Voices are idled first because their positions and loop flags belong to the old sample. The
// fields are then cleared before the null check, so a null sample leaves frames_ at 0, and start()
// refuses notes in that state.
bool Sampler::set_sample(std::shared_ptr<const SampleSource> sample) {
  idle_all();
  sample_ = std::move(sample);
  frames_ = 0;
  source_channels_ = 0;
  source_.fill({});
  sample_rate_known_ = false;
  if (!sample_) return true;
  source_channels_ = sample_->num_channels();
  if (source_channels_ > 0) frames_ = sample_->frames();
  for (std::uint32_t c = 0; c < std::min(source_channels_, MAX_CHANNELS); ++c) {
    const auto ch = sample_->channel(c);
    // A span never exceeds frames_. A shorter channel keeps its own length and an absent one stays
    // empty; sample_at() reads 0 beyond either.
    if (ch) source_[c] = ch->first(static_cast<std::size_t>(std::min<std::uint64_t>(ch->size(), frames_)));
  }
  // A source without a usable rate plays at the engine's rate, whatever it is later.
  const float r = sample_->sample_rate();
  if (std::isfinite(r) && r > 0.0f) {
    sample_rate_ = std::min(r, MAX_RATE);
    sample_rate_known_ = true;
  }
  return true;
}

// The release time, plus the sample's duration in one-shot mode converted to output samples: 44100
// frames at 44.1 kHz add 48000 at an engine rate of 48 kHz.
std::uint32_t Sampler::tail_samples() const {
  double n = static_cast<double>(params_.value(RELEASE)) * rate_ / 1000.0;
  // The negated comparison also catches NaN, which would pass a plain n <= 0 test.
  if (!(n > 0.0) || !std::isfinite(n)) n = 0.0;
  if (derived_.one_shot) n += static_cast<double>(rate_) * static_cast<double>(frames_) / source_rate();
  return sample_count(std::min(n, MAX_TAIL));
}

void Sampler::apply(const synth::Event& e) {
  switch (e.kind) {
    case synth::EventKind::NoteOn:
      // By MIDI convention a note-on with velocity 0 is a note-off. The key is limited to 127 as
      // in start(), so that it matches the stored note.
      if (e.data2 == 0)
        release(std::min<std::uint8_t>(e.data1, 127));
      else
        start(e.data1, e.data2);
      break;
    case synth::EventKind::NoteOff:
      release(std::min<std::uint8_t>(e.data1, 127));
      break;
    case synth::EventKind::AllNotesOff:
      release(std::nullopt);
      break;
    default:
      break;
  }
}

// Releasing only starts the envelope's release stage; the voice stays in the pool until the
// envelope or the sample ends. Clearing key_held keeps a second note-off from reaching it and
// makes it a preferred voice to steal.
void Sampler::release(std::optional<std::uint8_t> note) {
  for (auto& v : voices_) {
    // A note-off reaches the held keys of its note; all-notes-off reaches every voice,
    // one-shot voices included.
    if (note && !(v.key_held && v.note == *note)) continue;
    v.key_held = false;
    v.env.release();
  }
}

void Sampler::start(std::uint8_t note, std::uint8_t velocity_in) {
  const Derived& d = derived_;
  const std::uint8_t velocity = std::min<std::uint8_t>(velocity_in, 127);
  const std::uint8_t key = std::min<std::uint8_t>(note, 127);
  if (velocity < d.vel_low || velocity > d.vel_high || key < d.key_low || key > d.key_high || frames_ == 0) return;
  // With root 60, key 72 and no tuning this is 12 semitones, a ratio of 2. A 44.1 kHz sample on a
  // 48 kHz engine then advances 1.8375 frames per output sample.
  const double semis = (d.key_track ? static_cast<double>(key) - d.root : 0.0) + d.tune;
  const double ratio = std::exp2(semis / 12.0) * source_rate() / rate_;
  // Rejects zero, subnormal, infinite and NaN ratios before a voice is taken, so a bad tuning
  // cannot displace a sounding note.
  if (!std::isnormal(ratio) || ratio <= 0.0) return;
  // The old voice fades while the new one starts. This precedes the voice search, so in a full
  // pool the old voice already counts as released. One-shot notes overlap instead.
  if (!d.one_shot) release(key);  // retrigger

  SamplerVoice* v = nullptr;
  for (auto& x : voices_)
    if (!x.active()) {
      v = &x;
      break;
    }
  if (!v) {
    // Steal a released voice before a held one, the quietest among alike ones.
    v = &voices_[0];
    for (auto& x : voices_)
      if ((v->key_held && !x.key_held) || (v->key_held == x.key_held && x.env.level < v->env.level)) v = &x;
  }
  const double frames = static_cast<double>(frames_);
  *v = SamplerVoice{};
  // Scaled by the last frame index, so a start of 100 % in a 1000-frame sample is frame 999, still
  // inside it.
  v->pos = d.start * (frames - 1.0);
  v->step = std::min(ratio, MAX_STEP);
  v->env.stage = synth::EnvStage::Attack;
  // Sensitivity blends between a fixed gain of 1 and velocity / 127: velocity 64 at 70 % gives
  // 0.353 + 0.3 = 0.653.
  v->vel_gain = static_cast<float>(velocity) * d.sensitivity / 127.0f + (1.0f - d.sensitivity);
  v->note = key;
  v->key_held = !d.one_shot;
  // One-shot notes play to the sample's end: a loop would keep them sounding until
  // something else stops them.
  const double loop_end = d.loop_end * frames;
  // Decided once per note: a voice that starts at or past the loop end plays on to the sample's
  // end, and enabling a loop later does not affect it.
  v->looping = !d.one_shot && d.loop != LoopMode::Off && loop_end - d.loop_start * frames >= 1.0 && v->pos < loop_end;
}

void Sampler::render(ChannelBuffers buffers, std::size_t channels, std::uint32_t begin, std::uint32_t end) {
  const std::uint32_t len = end - begin;
  for (std::size_t c = 0; c < channels; ++c) std::fill_n(buffers[c].data() + begin, len, 0.0f);
  float level[synth::RENDER_CHUNK];
  // Stepped once per sample before the voices are mixed, so they share one gain ramp. The run must
  // not exceed RENDER_CHUNK samples.
  for (std::uint32_t i = 0; i < len; ++i) level[i] = gain_.step();
  if (!sample_) return;

  const Derived& d = derived_;
  const double frames = static_cast<double>(frames_);
  // Taken from the current parameters, so moving the loop points also affects voices already
  // looping.
  const double L = d.loop_start * frames, E = d.loop_end * frames;
  const bool loop_usable = d.loop != LoopMode::Off && E - L >= 1.0;
  for (SamplerVoice& v : voices_) {
    if (!v.active()) continue;
    // A voice left moving backward by a ping-pong loop plays forward under a forward one
    // (without a loop it ends when it passes the sample's start).
    if (d.loop == LoopMode::Forward) v.forward = true;
    for (std::uint32_t i = 0; i < len; ++i) {
      v.env.step(d.env);
      if (!v.active()) break;
      const float gain = v.env.level * v.vel_gain * level[i];
      const double fl = std::floor(v.pos);
      const auto at = static_cast<std::int64_t>(fl);
      const auto t = static_cast<float>(v.pos - fl);
      if (source_channels_ == 1) {
        // One source channel feeds every output.
        const float y = sample_at(source_[0], at, t);
        // A NaN or infinite sample value is left out, so it cannot spoil the sum of the other
        // voices.
        if (std::isfinite(y))
          for (std::size_t c = 0; c < channels; ++c) buffers[c][begin + i] += y * gain;
      } else {
        for (std::size_t c = 0; c < std::min<std::size_t>(channels, source_channels_); ++c) {
          const float y = sample_at(source_[c], at, t);
          if (std::isfinite(y)) buffers[c][begin + i] += y * gain;
        }
      }
      v.pos += v.forward ? v.step : -v.step;
      if (v.looping && loop_usable) {
        if (d.loop == LoopMode::Forward) {
          // Keeps the overshoot, so the loop stays in tune: with a loop from 100 to 200, 203
          // becomes 103. fmod also covers a step longer than the loop, as 450 becomes 150.
          if (v.pos >= E) v.pos = std::fmod(v.pos - L, E - L) + L;
        } else if (v.forward && v.pos >= E) {
          // Reflects the overshoot: with the same loop, 203 becomes 197 and play turns backward.
          // The limit to L holds when the overshoot exceeds the loop's length.
          v.pos = std::max(E - (v.pos - E), L);
          v.forward = false;
        } else if (!v.forward && v.pos <= L) {
          v.pos = std::min(L + (L - v.pos), E);
          v.forward = true;
        }
      } else if (v.pos >= frames || v.pos < 0.0) {
        v = SamplerVoice{};
        break;
      }
      // A position that is not finite could not be converted to a frame index on the next pass.
      if (!std::isfinite(v.pos)) {
        v = SamplerVoice{};
        break;
      }
    }
  }
}

}  // namespace zadoziv::dsp::plugins::sampler
