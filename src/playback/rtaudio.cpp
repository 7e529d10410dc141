#include "playback/rtaudio.hpp"

#include "base/log.hpp"
#include "playback/jack.hpp"

#include <RtAudio.h>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace zadoziv::devices {

namespace {

constexpr std::string_view kLogTarget = "zadoziv_playback";

DeviceError from_library(const RtAudioError& e) {
  switch (e.getType()) {
    case RtAudioError::INVALID_DEVICE: return DeviceError::device_not_available();
    case RtAudioError::INVALID_PARAMETER: return DeviceError::config_not_supported();
    case RtAudioError::INVALID_USE: return DeviceError::invalid_argument();
    default: return DeviceError::backend(e.getMessage());
  }
}

struct FormatBit {
  RtAudioFormat bit;
  SampleFormat format;
};
constexpr FormatBit kFormatBits[] = {
    {RTAUDIO_FLOAT32, SampleFormat::F32}, {RTAUDIO_SINT32, SampleFormat::I32}, {RTAUDIO_SINT16, SampleFormat::I16},
    {RTAUDIO_SINT24, SampleFormat::I24},  {RTAUDIO_SINT8, SampleFormat::I8},   {RTAUDIO_FLOAT64, SampleFormat::F64},
};

RtAudioFormat to_library(SampleFormat f) {
  for (const auto& b : kFormatBits)
    if (b.format == f) return b.bit;
  return RTAUDIO_FLOAT32;
}

struct Core;

// The library reports stream errors through a plain function without a context, so the
// streams that are open register here to hear them. An error reported while a stream is
// being started, on the thread that starts it, belongs to that stream alone: it is kept
// for the start to return.
class ErrorSinks {
 public:
  static ErrorSinks& get() {
    static auto* sinks = new ErrorSinks();
    return *sinks;
  }
  void add(Core* c) {
    std::lock_guard lock(mutex_);
    sinks_.push_back(c);
  }
  void remove(Core* c) {
    std::lock_guard lock(mutex_);
    std::erase(sinks_, c);
  }
  static void on_error(RtAudioError::Type type, const std::string& text);
  // The stream being started on this thread, if any.
  static inline thread_local Core* starting = nullptr;

 private:
  std::mutex mutex_;
  std::vector<Core*> sinks_;
};

std::unique_ptr<RtAudio> make_audio(RtAudio::Api api);

// The state a stream shares with the library's threads and with the helpers that call the
// library for it (see `RtStream`): whoever lets go of it last frees it. The library object
// is not thread-safe: one call at a time, under `calls`.
struct Core {
  SampleFormat format = SampleFormat::F32;
  std::uint32_t channels = 0;
  OutputDataFn out;
  InputDataFn in;
  StreamErrorFn error;
  std::unique_ptr<RtAudio> audio;       // none before opening and after closing
  std::optional<DeviceError> start_error;  // what the library reported while starting
  std::atomic<bool> unanswered{false};  // a call to the library missed its deadline
  std::mutex calls;

  // Makes the library object and opens its stream; keeps nothing when that fails.
  DeviceResult<void> open(RtAudio::Api api, unsigned device, std::uint32_t rate, std::optional<std::uint32_t> fixed,
                          bool output) {
    std::lock_guard lock(calls);
    audio = make_audio(api);
    if (!audio) return std::unexpected(DeviceError::device_not_available());
    RtAudio::StreamParameters params;
    params.deviceId = device;
    params.nChannels = channels;
    RtAudio::StreamOptions options;
    options.streamName = "zadoziv";
    unsigned frames = fixed.value_or(0);
    try {
      audio->openStream(output ? &params : nullptr, output ? nullptr : &params, to_library(format), rate, &frames,
                        &Core::callback, this, &options, &ErrorSinks::on_error);
    } catch (const RtAudioError& e) {
      audio.reset();
      return std::unexpected(from_library(e));
    }
    ErrorSinks::get().add(this);
    return {};
  }

  // With an error callback set the library reports a failed start through it instead of
  // throwing, so a start counts only when no error came and the stream runs.
  DeviceResult<void> start() {
    std::lock_guard lock(calls);
    start_error.reset();
    ErrorSinks::starting = this;
    try {
      audio->startStream();
    } catch (const RtAudioError& e) {
      start_error = from_library(e);
    }
    ErrorSinks::starting = nullptr;
    if (!start_error && !audio->isStreamRunning()) start_error = DeviceError::backend("the stream did not start");
    if (start_error) return std::unexpected(*start_error);
    return {};
  }

  // Stops without draining (a drain waits for callbacks that a lost device never makes),
  // closes, and lets go of the library object; then no callback comes any more.
  void close() {
    std::lock_guard lock(calls);
    if (!audio) return;
    try {
      if (audio->isStreamRunning()) audio->abortStream();
      if (audio->isStreamOpen()) audio->closeStream();
    } catch (const RtAudioError&) {
    }
    audio.reset();
    ErrorSinks::get().remove(this);
  }

  template <class T>
  static std::span<T> samples(void* p, unsigned frames, std::uint32_t channels) {
    return {static_cast<T*>(p), static_cast<std::size_t>(frames) * channels};
  }

  // The library's thread is an audio thread only while our callback runs in it.
  static int callback(void* out, void* in, unsigned frames, double, RtAudioStreamStatus, void* user) {
    auto* s = static_cast<Core*>(user);
    struct Unmark {
      ~Unmark() { log::set_audio_thread(false); }
    } unmark;
    if (out && s->out) {
      switch (s->format) {
        case SampleFormat::I16: s->out(samples<std::int16_t>(out, frames, s->channels)); break;
        case SampleFormat::I32: s->out(samples<std::int32_t>(out, frames, s->channels)); break;
        default: s->out(samples<float>(out, frames, s->channels)); break;
      }
    }
    if (in && s->in) {
      switch (s->format) {
        case SampleFormat::I16: s->in(samples<const std::int16_t>(in, frames, s->channels)); break;
        case SampleFormat::I32: s->in(samples<const std::int32_t>(in, frames, s->channels)); break;
        default: s->in(samples<const float>(in, frames, s->channels)); break;
      }
    }
    return 0;
  }
};

void ErrorSinks::on_error(RtAudioError::Type type, const std::string& text) {
  if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) return;
  if (starting) {
    starting->start_error = DeviceError::backend(text);
    return;
  }
  auto& s = get();
  // The library may report from any thread, the caller's included: leave its mark as it was.
  const bool was = log::is_audio_thread();
  {
    std::lock_guard lock(s.mutex_);
    for (auto* c : s.sinks_)
      if (c->error) c->error(DeviceError::backend(text));
  }
  log::set_audio_thread(was);
}

void warn_no_answer(RtAudio::Api api) {
  log::warn(kLogTarget, "{} did not answer within {} s; going on without it",
            what_did_not_answer(RtAudio::getApiDisplayName(api)), kAnswerDeadline.count());
}

// An open stream. Each call that may wait on a server or a driver (starting, closing) runs
// on a helper thread with a deadline (`within`); a helper that misses it keeps the core
// (library object, callbacks) and frees it once its call returns, while the stream
// forgets it: a late callback never meets freed memory.
class RtStream final : public Stream {
 public:
  RtStream(std::shared_ptr<Core> core, RtAudio::Api api) : core_(std::move(core)), api_(api) {}
  ~RtStream() override {
    const auto deadline = core_->unanswered.load() ? std::chrono::milliseconds(0) : kCloseDeadline;
    if (!within(deadline, [core = core_] { core->close(); }))
      log::warn(kLogTarget, "closing the {} stream takes too long; leaving it to finish in the background",
                RtAudio::getApiDisplayName(api_));
  }

  DeviceResult<void> start() override {
    auto result = std::make_shared<DeviceResult<void>>();
    if (!within(kAnswerDeadline, [core = core_, result] { *result = core->start(); })) {
      core_->unanswered.store(true);
      warn_no_answer(api_);
      return std::unexpected(DeviceError::not_answering());
    }
    return *result;
  }

 private:
  std::shared_ptr<Core> core_;
  RtAudio::Api api_;
};

// ALSA prints its own error lines (no card, a bad configuration) on standard error; they
// go to the log instead, at debug level.
[[gnu::format(printf, 5, 6)]] void alsa_error(const char* file, int line, const char* function, int err,
                                              const char* format, ...) {
  constexpr std::string_view target = "zadoziv_playback::alsa";
  if (!log::enabled(log::Level::Debug, target)) return;
  std::array<char, 512> text{};
  va_list args;
  va_start(args, format);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  if (err) log::debug(target, "{}:{} ({}) {}: {}", file, line, function, text.data(), snd_strerror(err));
  else log::debug(target, "{}:{} ({}) {}", file, line, function, text.data());
}

std::unique_ptr<RtAudio> make_audio(RtAudio::Api api) {
  static const bool routed = snd_lib_error_set_handler(&alsa_error) == 0;
  (void)routed;
  try {
    auto a = std::make_unique<RtAudio>(api);
    a->showWarnings(false);
    return a;
  } catch (const RtAudioError&) {
    return nullptr;
  }
}

class RtDevice final : public Device {
 public:
  RtDevice(RtAudio::Api api, unsigned index, RtAudio::DeviceInfo info)
      : api_(api), index_(index), info_(std::move(info)) {}

  DeviceResult<std::string> name() const override { return info_.name; }
  bool supports(Direction d) const override { return channels(d) > 0; }

  DeviceResult<std::vector<SupportedConfig>> configs(Direction d) const override {
    std::vector<SupportedConfig> out;
    const std::uint32_t max = std::min<std::uint32_t>(channels(d), 64);
    for (const auto& b : kFormatBits) {
      if (!(info_.nativeFormats & b.bit)) continue;
      for (unsigned rate : info_.sampleRates)
        for (std::uint32_t c = max; c >= 1; --c)
          out.push_back({static_cast<std::uint16_t>(c), rate, rate, b.format, std::nullopt, std::nullopt});
    }
    return out;
  }

  DeviceResult<StreamConfig> default_config(Direction d) const override {
    const std::uint32_t max = channels(d);
    if (max == 0 || info_.sampleRates.empty()) return std::unexpected(DeviceError::stream_type_not_supported());
    SampleFormat format = SampleFormat::F32;
    for (const auto& b : kFormatBits)
      if (info_.nativeFormats & b.bit) {
        format = b.format;
        break;
      }
    const unsigned rate = info_.preferredSampleRate ? info_.preferredSampleRate : info_.sampleRates.back();
    return StreamConfig{static_cast<std::uint16_t>(std::min<std::uint32_t>(max, 2)), rate, format, std::nullopt,
                        std::nullopt};
  }

  DeviceResult<std::unique_ptr<Stream>> build_output(const StreamConfig& config, std::optional<std::uint32_t> fixed,
                                                     OutputDataFn data, StreamErrorFn error) const override {
    return build(config, fixed, std::move(data), nullptr, std::move(error), true);
  }
  DeviceResult<std::unique_ptr<Stream>> build_input(const StreamConfig& config, std::optional<std::uint32_t> fixed,
                                                    InputDataFn data, StreamErrorFn error) const override {
    return build(config, fixed, nullptr, std::move(data), std::move(error), false);
  }

 private:
  std::uint32_t channels(Direction d) const {
    return d == Direction::Output ? info_.outputChannels : info_.inputChannels;
  }

  // Each stream has a library instance of its own (one instance holds one stream), made
  // and opened on a helper thread: a late one closes what it opened itself. The device
  // keeps the index it had when its system was listed.
  DeviceResult<std::unique_ptr<Stream>> build(const StreamConfig& config, std::optional<std::uint32_t> fixed,
                                              OutputDataFn out, InputDataFn in, StreamErrorFn error,
                                              bool output) const {
    if (!format_rank(config.format)) return std::unexpected(DeviceError::stream_type_not_supported());
    auto core = std::make_shared<Core>();
    core->format = config.format;
    core->channels = config.channels;
    core->out = std::move(out);
    core->in = std::move(in);
    core->error = std::move(error);
    auto opened = std::make_shared<DeviceResult<void>>();
    const auto open = [core, opened, api = api_, index = index_, rate = config.sample_rate, fixed, output] {
      *opened = core->open(api, index, rate, fixed, output);
    };
    if (!within(kAnswerDeadline, open, [core] { core->close(); })) {
      warn_no_answer(api_);
      return std::unexpected(DeviceError::not_answering());
    }
    if (!*opened) return std::unexpected(opened->error());
    return std::make_unique<RtStream>(std::move(core), api_);
  }

  RtAudio::Api api_;
  unsigned index_;
  RtAudio::DeviceInfo info_;
};

// One audio system as it was when listed: asking the library is slow (a JACK query opens
// a client each time), so the devices are read once, when the system is made.
class RtSystem final : public System {
 public:
  // The listing runs on a helper thread: a server that does not answer in time lists
  // nothing and says so through `devices()`, and so does every listing while that helper
  // still waits on it.
  explicit RtSystem(RtAudio::Api api) : api_(api) {
    struct Listing {
      std::optional<DeviceError> error;
      std::vector<std::pair<unsigned, RtAudio::DeviceInfo>> devices;
    };
    static std::array<std::atomic<bool>, RtAudio::NUM_APIS> pending{};
    auto listing = std::make_shared<Listing>();
    const bool answered = within_alone(pending.at(api), kAnswerDeadline, [listing, api] {
      auto audio = make_audio(api);
      if (!audio) {
        listing->error = DeviceError::backend("the audio system cannot be opened");
        return;
      }
      try {
        const unsigned n = audio->getDeviceCount();
        for (unsigned i = 0; i < n; ++i)
          if (auto info = audio->getDeviceInfo(i); info.probed) listing->devices.emplace_back(i, std::move(info));
      } catch (const RtAudioError& e) {
        listing->error = from_library(e);
      }
    });
    if (!answered) {
      warn_no_answer(api_);
      error_ = DeviceError::not_answering();
      return;
    }
    error_ = listing->error;
    for (auto& [i, info] : listing->devices) {
      auto dev = std::make_shared<RtDevice>(api_, i, info);
      if (info.isDefaultOutput && dev->supports(Direction::Output)) default_output_ = dev;
      if (info.isDefaultInput && dev->supports(Direction::Input)) default_input_ = dev;
      devices_.push_back(std::move(dev));
    }
  }
  std::string name() const override { return RtAudio::getApiDisplayName(api_); }

  DeviceResult<std::vector<std::shared_ptr<const Device>>> devices() const override {
    if (error_) return std::unexpected(*error_);
    return devices_;
  }
  std::shared_ptr<const Device> default_device(Direction d) const override {
    return d == Direction::Output ? default_output_ : default_input_;
  }

 private:
  RtAudio::Api api_;
  std::optional<DeviceError> error_;
  std::vector<std::shared_ptr<const Device>> devices_;
  std::shared_ptr<const Device> default_output_, default_input_;
};

}  // namespace

Systems rtaudio_systems() {
  std::vector<RtAudio::Api> apis;
  RtAudio::getCompiledApi(apis);
  Systems out;
  bool have_default = false;
  for (auto api : apis) {
    if (api == RtAudio::RTAUDIO_DUMMY) continue;
    // JACK is spoken to directly (see jack.hpp): the library's JACK streams cannot be
    // closed safely once their server is gone.
    std::shared_ptr<const System> s;
    if (api == RtAudio::UNIX_JACK)
      s = jack_system();
    else
      s = std::make_shared<RtSystem>(api);
    const auto devices = s->devices();
    if (!have_default && devices && !devices->empty()) {
      out.insert(out.begin(), s);
      have_default = true;
    } else {
      out.push_back(s);
    }
  }
  return out;
}

}  // namespace zadoziv::devices
