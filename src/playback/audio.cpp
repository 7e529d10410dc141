/*
 * Runs live playback on whichever thread drives the output: a device callback or, when no device
 * plays, a 10 ms clock loop. Both go through guarded_fill into AudioState::fill, which drains
 * pending commands, renders mix blocks of at most 512 frames and reads them back at a fractional
 * position to meet the device's rate and the chosen speed. Position, playing flag and meters reach
 * the player through Shared, by atomics and a try-locked mutex, while replaced sessions and
 * retired plug-ins leave through queues. Once fill has thrown, the driver outputs only silence.
 */
#include "playback/audio.hpp"

#include "base/log.hpp"
#include "base/numeric.hpp"
#include "mix/layout.hpp"
#include "mix/matrix.hpp"
#include "model/session.hpp"
#include "playback/record.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace zadoziv::playback {

namespace {
constexpr std::string_view kTarget = "zadoziv_playback";
constexpr float kHalfRoot2 = 0.70710677f;
}  // namespace

// ---------------------------------------------------------------------------
// The command channel.

void CommandChannel::flush_locked() {
  while (!backlog_.empty() && queue_.try_push(backlog_.front())) backlog_.pop_front();
}

void CommandChannel::flush() {
  std::lock_guard lock(senders_);
  flush_locked();
}

bool CommandChannel::send(Cmd c) {
  if (closed_.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(senders_);
  flush_locked();
  // A command may enter the queue only when the backlog is empty; otherwise it would overtake
  // older ones, and a stop could arrive before the play it follows. The code counts on a failed
  // try_push leaving c intact, because c is then moved into the backlog.
  if (!backlog_.empty() || !queue_.try_push(c)) backlog_.push_back(std::move(c));
  return true;
}

// ---------------------------------------------------------------------------
// Layout helpers.

FoldGains fold_gains(const session::Session& s) {
  // Zeroed first, so for Ambisonics the channels after W add nothing. Speakers past the sixteenth
  // have no entry and stay out of the stereo sum.
  FoldGains g{};
  const mixer::ChannelFormat f = mix::master_format(s);
  if (f.kind() == mixer::ChannelFormat::Kind::Ambisonics) {
    g[0] = {kHalfRoot2, kHalfRoot2};
    return g;
  }
  const auto speakers = f.speakers();
  for (std::size_t i = 0; i < speakers.size() && i < g.size(); ++i) g[i] = mix::stereo_fold_gains(speakers[i]);
  return g;
}

// ---------------------------------------------------------------------------
// The audio side.

AudioState::AudioState(std::shared_ptr<CommandChannel> commands_, std::shared_ptr<Shared> shared_,
                       SessionPtr session_, std::shared_ptr<PluginChannel> plugin_return_, double device_rate_,
                       const mix::PluginFactories& factories)
    : commands(std::move(commands_)),
      plugin_return(std::move(plugin_return_)),
      shared(std::move(shared_)),
      session(std::move(session_)),
      device_rate(device_rate_),
      factories_(&factories) {
  new_engine(static_cast<float>(session->sample_rate.hz));
  outputs.assign(mix::master_channels(*session), std::vector<float>(kBlock, 0.0f));
  fold = fold_gains(*session);
}

AudioState::~AudioState() {
  if (commands) commands->close();
}

void AudioState::new_engine(float rate) {
  engine = std::make_unique<mix::MixEngine>(kBlock, rate, *factories_);
  engine->click_enabled = true;
  engine->use_prepared = true;
}

void AudioState::hand_back(std::vector<mix::PluginPtr>& plugins) {
  if (plugins.empty()) return;
  if (plugin_return && !plugin_return->closed.load(std::memory_order_relaxed) &&
      plugin_return->queue.try_push(plugins))
    return;
  plugins.clear();  // nobody takes them back: released here
}

void AudioState::hand_back_retired() {
  if (engine->retired.empty()) {
    if (engine->retired.capacity() > 0) std::vector<mix::PluginPtr>().swap(engine->retired);
    return;
  }
  std::vector<mix::PluginPtr> retired = std::move(engine->retired);
  engine->retired.clear();
  hand_back(retired);
}

void AudioState::apply(Cmd& c, bool& session_arrived) {
  std::visit(
      [&](auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, cmd::Session>) {
          if (!m.session) return;
          // An engine is built for one sample rate, so a rate change needs a new one. The old
          // engine's plug-ins are drained before it is destroyed, which lets them travel back
          // through hand_back. The new engine must be in place before adopt runs, so that the
          // prepared instances land in the one that will render.
          if (m.session->sample_rate.hz != session->sample_rate.hz) {
            auto old = std::move(engine);
            new_engine(static_cast<float>(m.session->sample_rate.hz));
            auto drained = old->drain_plugins();
            old.reset();
            hand_back(drained);
          }
          engine->adopt(std::move(m.prepared));
          const std::uint32_t channels = mix::master_channels(*m.session);
          // Reallocated only when the channel count changes, so after an ordinary edit the frames
          // still waiting in the last block are played out.
          if (channels != outputs.size()) outputs.assign(channels, std::vector<float>(kBlock, 0.0f));
          fold = fold_gains(*m.session);
          SessionPtr previous = std::exchange(session, std::move(m.session));
          if (session_return && !session_return->closed.load(std::memory_order_relaxed))
            session_return->queue.try_push(previous);
          session_arrived = true;
        } else if constexpr (std::is_same_v<T, cmd::ReturnChannel>) {
          session_return = std::move(m.channel);
        } else if constexpr (std::is_same_v<T, cmd::Input>) {
          input = std::move(m.ring);
          if (!input) {
            // Nothing to monitor any more: the last popped block must not replay.
            engine->inputs.clear();
            input_spans_.clear();
          }
        } else if constexpr (std::is_same_v<T, cmd::Recording>) {
          recording = m.on;
        } else if constexpr (std::is_same_v<T, cmd::Play>) {
          position = m.start;
          stop_at = m.stop;
          // Loops of 64 samples or fewer are refused and play straight on: 1000 to 1064 does not
          // loop, 1000 to 1065 does. The saturating subtraction keeps extreme bounds from
          // overflowing.
          looping = m.loop && num::sat_sub(m.loop_end, m.loop_start) > 64;
          if (looping) {
            loop_start = m.loop_start;
            loop_end = m.loop_end;
          }
          playing = true;
          transport_seq = m.seq;
          // An empty block with the read position at its start makes fill render at once from the
          // new position instead of first playing out frames from the old one.
          block_frames = 0;
          block_pos = 0.0;
          engine->reset();
        } else if constexpr (std::is_same_v<T, cmd::Stop>) {
          // The position is not rewound. Clearing the stop point and the loop keeps them from
          // shortening blocks rendered for monitoring while stopped.
          playing = false;
          transport_seq = m.seq;
          stop_at.reset();
          looping = false;
          engine->reset();
        } else if constexpr (std::is_same_v<T, cmd::Locate>) {
          position = m.position;
          block_frames = 0;
          block_pos = 0.0;
          engine->reset();
        }
      },
      c);
}

bool AudioState::monitoring() const {
  if (!input) return false;
  return std::any_of(session->tracks.begin(), session->tracks.end(), [](const auto& t) {
    return t->mixer.record_arm || t->mixer.input_monitor;
  });
}

// Fields are copied one by one, and publish_meters copies a whole meter only when a track first
// appears. A field added to StripMeter must be added here too, or a track's published value would
// stay at its first reading.
void copy_meter(const mix::StripMeter& from, mix::StripMeter& to) {
  to.peaks.assign(from.peaks.begin(), from.peaks.end());
  to.left = from.left;
  to.right = from.right;
  to.last_fault = from.last_fault;
  to.fault_count = from.fault_count;
  to.gain_reduction = from.gain_reduction;
}

void AudioState::idle_meters() {
  std::unique_lock lock(shared->meters_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  auto& m = shared->meters;
  if (m.master.peaks.capacity() > 0) std::vector<float>().swap(m.master.peaks);
  m.master = mix::StripMeter{};
  if (!m.tracks.empty()) m.tracks.clear();
}

void AudioState::publish_meters() {
  std::unique_lock lock(shared->meters_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  auto& m = shared->meters;
  copy_meter(engine->master_meter, m.master);
  for (const auto& [track, meter] : engine->meters) {
    auto it = m.tracks.find(track);
    if (it == m.tracks.end())
      m.tracks.emplace(track, meter);
    else
      copy_meter(meter, it->second);
  }
}

// The block is shortened to end exactly on the loop end or stop point. The position wraps and
// playback ends only between blocks, so both are exact to the sample.
void AudioState::render_block(std::size_t block) {
  std::size_t frames = block;
  if (looping) {
    if (position >= loop_end) position = loop_start;
    // The loop end is exclusive. With a loop of 1000 to 1600, position 1500 and a block of 236,
    // only 100 frames are rendered; the next call finds 1600 and starts again at 1000.
    frames = static_cast<std::size_t>(std::min<std::int64_t>(std::max<std::int64_t>(loop_end - position, 1),
                                                             static_cast<std::int64_t>(block)));
  } else if (stop_at) {
    const std::int64_t remaining = num::sat_sub(*stop_at, position);
    if (remaining <= 0) {
      playing = false;
      stop_at.reset();
      shared->publish_playing(transport_seq, false);
      for (auto& a : outputs) std::fill(a.begin(), a.end(), 0.0f);
      block_frames = kBlock;
      return;
    }
    frames = static_cast<std::size_t>(std::min<std::int64_t>(remaining, static_cast<std::int64_t>(block)));
  }

  if (input) {
    const std::size_t want = std::max<std::uint32_t>(input->channels(), 1);
    // The spans point into the engine's input buffers, so they must be rebuilt whenever those are
    // reallocated.
    if (engine->inputs.size() != want) {
      engine->inputs.assign(want, std::vector<float>(kBlock, 0.0f));
      input_spans_.assign(engine->inputs.begin(), engine->inputs.end());
    }
    input->pop_into(input_spans_, frames, session->sample_rate.hz);
  }

  engine->stopped = !playing;
  engine->recording = recording;
  engine->render(*session, position, static_cast<std::uint32_t>(frames), outputs);
  hand_back_retired();
  block_frames = frames;
  publish_meters();
  if (playing) {
    position += static_cast<std::int64_t>(frames);
    shared->position.store(position, std::memory_order_relaxed);
  }
}

void AudioState::output_frame(std::span<float> frame, std::uint32_t width, std::uint32_t wide) const {
  std::fill(frame.begin(), frame.end(), 0.0f);
  if (!playing && !monitor_) return;
  // The read position is fractional: at 10.25, with samples 0.2 and 0.6 at 10 and 11, the value is
  // 0.2 + 0.4 × 0.25 = 0.3.
  const auto i = static_cast<std::size_t>(block_pos);
  const float f = static_cast<float>(block_pos - static_cast<double>(i));
  // Past the last rendered frame the next block is not known yet: hold the last one.
  auto value = [&](const std::vector<float>& a) {
    const float s0 = i < a.size() ? a[i] : 0.0f;
    const float s1 = i + 1 < block_frames && i + 1 < a.size() ? a[i + 1] : s0;
    return s0 + (s1 - s0) * f;
  };
  const std::size_t c = outputs.size();
  // A mix that fits is copied channel for channel, and further device channels stay silent. A
  // wider one is folded to left and right, so six channels on a four-channel device use only its
  // first two.
  if (c <= wide) {
    for (std::size_t j = 0; j < width && j < c && j < frame.size(); ++j)
      frame[j] = std::clamp(value(outputs[j]), -1.0f, 1.0f);
    return;
  }
  float l = 0.0f, r = 0.0f;
  for (std::size_t k = 0; k < c && k < fold.size(); ++k) {
    const float v = value(outputs[k]);
    l += v * fold[k].first;
    r += v * fold[k].second;
  }
  if (!frame.empty()) frame[0] = std::clamp(l, -1.0f, 1.0f);
  if (width > 1 && frame.size() > 1) frame[1] = std::clamp(r, -1.0f, 1.0f);
}

void AudioState::fill(std::span<float> out, std::uint32_t channels) {
  bool session_arrived = false;
  while (auto c = commands->try_receive()) apply(*c, session_arrived);
  if (session_arrived) engine->ensure_synced(*session);
  hand_back_retired();
  shared->publish_playing(transport_seq, playing);
  monitor_ = monitoring();

  if (!playing && !monitor_) {
    std::fill(out.begin(), out.end(), 0.0f);
    idle_meters();
    return;
  }

  const double speed =
      std::clamp(static_cast<double>(shared->speed.load(std::memory_order_relaxed)) / 1000.0, 0.1, 4.0);
  // Session frames consumed per device frame. A 44100 Hz session on a 48000 Hz device at normal
  // speed gives 0.91875.
  const double step = static_cast<double>(session->sample_rate.hz) / std::max(device_rate, 1.0) * speed;
  const std::uint32_t width = std::max<std::uint32_t>(channels, 1);
  const std::uint32_t wide = std::max<std::uint32_t>(channels, 2);
  // Just enough session frames for this buffer: 256 device frames at a step of 0.91875 need 235.2,
  // so 236. Buffers that need more than 512 take several blocks.
  auto block = static_cast<std::size_t>(std::ceil(static_cast<double>(out.size() / width) * step));
  block = block == 0 ? 1 : std::min<std::size_t>(block, kBlock);

  for (std::size_t at = 0; at < out.size(); at += width) {
    // A loop rather than a single test, because one step can pass a whole block: a step of 4 goes
    // right over a one-frame block before a loop end. Subtracting the block length instead of
    // resetting to zero carries the fraction across the block edge.
    while (block_pos >= static_cast<double>(block_frames)) {
      block_pos -= static_cast<double>(block_frames);
      if (!playing && !monitor_) break;
      render_block(block);
    }
    output_frame(out.subspan(at, std::min<std::size_t>(width, out.size() - at)), width, wide);
    block_pos += step;
  }
}

// ---------------------------------------------------------------------------
// Drivers.

std::int32_t to_i32(float s) {
  // Full scale needs the clamp: 1.0 gives 2147483648, one above the largest value, and becomes
  // 2147483647, while -1.0 fits exactly.
  const std::int64_t v = num::trunc_i64(static_cast<double>(s) * 2147483648.0);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

std::int16_t to_i16(float s) {
  // std::clamp passes NaN through, and converting NaN to an integer is undefined.
  if (std::isnan(s)) return 0;
  return static_cast<std::int16_t>(std::clamp(static_cast<double>(s) * 32768.0, -32768.0, 32767.0));
}

void guarded_fill(AudioState& state, Fault& fault, Shared& shared, std::span<float> out,
                  std::uint32_t channels) noexcept {
  fault.ticks.fetch_add(1, std::memory_order_relaxed);
  if (!fault.failed.load(std::memory_order_relaxed)) {
    try {
      state.fill(out, channels);
      return;
    } catch (...) {
      fault.failed.store(true, std::memory_order_relaxed);
    }
  }
  // Clears the playing bit and keeps the sequence number above it. This runs for the failing chunk
  // and each one after, so a playing flag set later is cleared again too.
  shared.transport.fetch_and(~std::uint64_t{1}, std::memory_order_release);
  std::fill(out.begin(), out.end(), 0.0f);
}

OutputCallback::OutputCallback(std::unique_ptr<AudioState> state, std::shared_ptr<Fault> fault,
                               std::shared_ptr<Shared> shared, std::uint32_t channels)
    : state_(std::move(state)),
      scratch_(kChunkFrames * std::max<std::uint32_t>(channels, 1), 0.0f),
      fault_(std::move(fault)),
      shared_(std::move(shared)),
      chunk_(scratch_.size()),
      channels_(channels) {}

template <class T>
void OutputCallback::process(std::span<T> out) noexcept {
  for (std::size_t at = 0; at < out.size(); at += chunk_) {
    const std::size_t k = std::min(chunk_, out.size() - at);
    const std::span<float> chunk(scratch_.data(), k);
    guarded_fill(*state_, *fault_, *shared_, chunk, channels_);
    for (std::size_t i = 0; i < k; ++i) {
      if constexpr (std::is_same_v<T, float>)
        out[at + i] = chunk[i];
      else if constexpr (std::is_same_v<T, std::int32_t>)
        out[at + i] = to_i32(chunk[i]);
      else
        out[at + i] = to_i16(chunk[i]);
    }
  }
}

void OutputCallback::on_data(const devices::OutputData& data) noexcept {
  log::set_audio_thread(true);
  std::visit([&](auto span) { process(span); }, data);
}

void OutputCallback::on_error(const devices::DeviceError& e) noexcept {
  log::set_audio_thread(true);
  if (e.kind() == devices::DeviceErrorKind::DeviceNotAvailable) fault_->device_lost.store(true);
  log::warn(kTarget, "audio stream error: {}", e.to_string());
}

void clock_loop(std::unique_ptr<AudioState> state, std::shared_ptr<Fault> fault) {
  using Clock = std::chrono::steady_clock;
  std::vector<float> scratch(4096, 0.0f);
  auto last = Clock::now();
  for (;;) {
    const auto until = Clock::now() + std::chrono::milliseconds(10);
    while (Clock::now() < until) std::this_thread::sleep_until(until);
    const auto now = Clock::now();
    const double elapsed = now > last ? std::chrono::duration<double>(now - last).count() : 0.0;
    last = now;
    const std::int64_t frames = std::max<std::int64_t>(num::trunc_i64(elapsed * state->device_rate), 0);
    // Two samples per frame: 10 ms at 48000 Hz is 480 frames, or 960 samples. A longer gap is cut
    // to 4096 samples and the rest of that time is dropped, since last has already moved on.
    const auto k = static_cast<std::size_t>(std::min<std::int64_t>(num::sat_mul(frames, 2), 4096));
    guarded_fill(*state, *fault, *state->shared, std::span<float>(scratch.data(), k), 2);
    if (state->shared.use_count() == 1) break;
  }
}

}  // namespace zadoziv::playback
