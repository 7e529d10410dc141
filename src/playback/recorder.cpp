/*
 * Opens an audio input, records armed tracks from it and reports what goes wrong meanwhile. The
 * stream's callbacks, the writer thread and the calling thread meet in one shared state: the
 * callbacks hand samples to the capture object, the writer thread runs from arming until finishing
 * joins it, and polling reads the shared state, error and callback count. Arming needs an open
 * recorder with no writer, and finishing makes it ready to be armed again.
 */
#include "playback/recorder.hpp"

#include "base/log.hpp"

#include <pthread.h>

#include <system_error>

namespace zadoziv::record {

namespace {
constexpr std::string_view kTarget = "zadoziv_playback::record";
}

std::expected<std::unique_ptr<Recorder>, std::string> Recorder::open_with(const devices::Systems& systems,
                                                                          const devices::AudioConfig& config) {
  using devices::Direction;
  auto system = devices::host(systems, config.system);
  auto dev = system ? devices::device(*system, config.input, Direction::Input) : nullptr;
  if (!dev) return std::unexpected(std::string("no audio input device"));

  std::unique_ptr<Recorder> r(new Recorder());
  auto name = dev->name();
  r->name_ = name ? std::move(*name) : std::string("Input");

  std::optional<devices::StreamConfig> chosen;
  // The configured rate is a wish: when no configuration is chosen for it, the device's default is
  // used, so sample_rate_ may differ from the setting.
  if (config.sample_rate) chosen = devices::choose_input(*dev, *config.sample_rate);
  if (!chosen) {
    auto def = dev->default_config(Direction::Input);
    if (!def) return std::unexpected(def.error().to_string());
    chosen = *def;
  }
  if (!devices::format_rank(chosen->format))
    return std::unexpected("unsupported input sample format " + std::string(devices::to_string(chosen->format)));

  std::optional<std::uint32_t> fixed;
  // A buffer size that is not accepted for the chosen configuration is dropped without an error,
  // and the stream opens with no fixed size.
  if (config.buffer_size && devices::buffer_accepted(*config.buffer_size, chosen->buffer_min, chosen->buffer_max))
    fixed = config.buffer_size;

  // At least 1, even if the configuration says 0, since the shared state, the ring and the capture
  // are all built with this count.
  r->channels_ = std::max<std::uint32_t>(chosen->channels, 1);
  r->sample_rate_ = chosen->sample_rate;
  r->shared_ = std::make_shared<Shared>(r->sample_rate_, r->channels_);
  r->monitor_ = std::make_shared<InputRing>(r->channels_, r->sample_rate_);
  r->capture_ = std::make_shared<Capture>(r->shared_, r->monitor_, r->channels_);

  auto data = [capture = r->capture_](const devices::InputData& d) {
    std::visit([&capture](auto span) { capture->on_data(span); }, d);
  };
  auto error = [shared = r->shared_](const devices::DeviceError& e) {
    log::set_audio_thread(true);
    auto expected = InputState::Running;
    // Only Running turns into Disconnected, so a Failed state set earlier keeps its own message in
    // trouble().
    shared->state.compare_exchange_strong(expected, InputState::Disconnected);
    log::warn(kTarget, "input stream error: {}", e.to_string());
  };
  // The callbacks are passed as copies, not moved, because the second attempt below needs them
  // again.
  auto stream = dev->build_input(*chosen, fixed, data, error);
  // A server that did not answer is not asked again with another buffer size.
  if (!stream && fixed && stream.error().kind() != devices::DeviceErrorKind::NotAnswering) {
    log::warn(kTarget, "cannot open the input with buffer {}: {}; using the device default", *fixed,
              stream.error().to_string());
    stream = dev->build_input(*chosen, std::nullopt, data, error);
  }
  if (!stream) return std::unexpected(stream.error().to_string());
  r->stream_ = std::move(*stream);
  if (auto s = r->stream_->start(); !s) return std::unexpected(s.error().to_string());
  return r;
}

Recorder::~Recorder() {
  if (shared_) (void)finish();  // a recorder that failed to open has nothing to finish
  stream_.reset();
}

// All takes are created before the shared state is touched, so a failed creation leaves the
// recorder unarmed.
std::expected<void, std::string> Recorder::arm(const std::vector<TakeSpec>& specs) {
  if (writer_) return std::unexpected(std::string("already recording"));
  std::vector<TakeWriter> writers;
  for (const auto& s : specs) {
    auto w = TakeWriter::create(s.track, s.channels, s.path, sample_rate_);
    if (!w) return std::unexpected(w.error());
    writers.push_back(std::move(*w));
  }
  // Skips whatever the ring still holds, so the takes start at the present write position: with
  // write_pos at 48000, reading starts at 48000. This and dropping an old error come before the
  // recording flag is raised.
  shared_->read_pos.store(shared_->write_pos.load(std::memory_order_acquire), std::memory_order_release);
  (void)shared_->take_error();
  shared_->recording.store(true, std::memory_order_release);

  Writer w;
  // The peaks are shared with the take writers and must be collected here, before the writers move
  // into the thread.
  for (const auto& t : writers) w.peaks.emplace_back(t.track, t.peaks);
  // On the heap, so the address given to the thread stays valid when w is moved into writer_.
  w.result = std::make_unique<std::optional<TakesResult>>();
  try {
    w.thread = std::thread([shared = shared_, writers = std::move(writers), channels = channels_,
                            out = w.result.get()]() mutable {
      ::pthread_setname_np(::pthread_self(), "take writer");
      try {
        *out = write_takes(*shared, std::move(writers), channels);
      } catch (...) {
        // An exception leaving the thread would end the program; an empty result makes finish()
        // return no takes instead.
        out->reset();
      }
    });
  } catch (const std::system_error& e) {
    shared_->recording.store(false, std::memory_order_release);
    return std::unexpected(e.code().message());
  }
  writer_ = std::move(w);
  return {};
}

Finished Recorder::finish() {
  Finished f;
  shared_->recording.store(false, std::memory_order_release);
  std::optional<std::string> take_error;
  if (writer_) {
    // Moved to a local first, which leaves the recorder unarmed while the result stays alive until
    // the thread is joined.
    auto w = std::move(*writer_);
    writer_.reset();
    w.thread.join();
    // Read only after the join, as the thread writes it without a lock.
    if (*w.result) {
      f.takes = std::move((*w.result)->takes);
      take_error = std::move((*w.result)->error);
    }
  }
  // Taking the count also zeroes it, so the next recording doesn't report this one's loss.
  const std::uint64_t lost = shared_->lost.exchange(0);
  f.message = take_error ? take_error : lost_message(lost, channels_, sample_rate_);
  return f;
}

std::optional<Trouble> Recorder::trouble(Clock::time_point now) {
  if (auto e = shared_->take_error()) return Trouble{Trouble::Kind::Disk, std::move(*e)};
  switch (shared_->state.load(std::memory_order_acquire)) {
    case InputState::Disconnected:
      return Trouble{Trouble::Kind::Device, "\u201c" + name_ + "\u201d was disconnected"};
    case InputState::Failed:
      return Trouble{Trouble::Kind::Device, "the audio input hit an internal error (see the log)"};
    case InputState::Running:
      break;
  }
  const std::uint64_t callbacks = shared_->callbacks.load(std::memory_order_relaxed);
  // Outside recording each call renews the time, so an idle spell doesn't count once a take is
  // armed. If the count last changed at 10.0 s, a call at 11.9 s reports nothing and one at 12.0 s
  // reports the stop, as do later calls until a callback comes.
  if (!last_change_ || callbacks != last_callbacks_ || !shared_->recording.load(std::memory_order_acquire)) {
    last_callbacks_ = callbacks;
    last_change_ = now;
  }
  if (now - *last_change_ >= std::chrono::seconds(2))
    return Trouble{Trouble::Kind::Device, "\u201c" + name_ + "\u201d stopped sending audio"};
  return std::nullopt;
}

std::vector<std::pair<ids::TrackId, std::shared_ptr<Peaks>>> Recorder::take_peaks() const {
  if (!writer_) return {};
  return writer_->peaks;
}

}  // namespace zadoziv::record
