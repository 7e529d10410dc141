#include "playback/rtaudio.hpp"

#include "base/log.hpp"
#include "playback/jack.hpp"

#include <RtAudio.h>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace zadoziv::devices {

namespace {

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

// The library reports stream errors through a plain function without a context, so the
// streams that are open register here to hear them.
class ErrorSinks {
 public:
  static ErrorSinks& get() {
    static auto* sinks = new ErrorSinks();
    return *sinks;
  }
  void add(const StreamErrorFn* f) {
    std::lock_guard lock(mutex_);
    sinks_.push_back(f);
  }
  void remove(const StreamErrorFn* f) {
    std::lock_guard lock(mutex_);
    std::erase(sinks_, f);
  }
  static void on_error(RtAudioError::Type type, const std::string& text) {
    if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) return;
    auto& s = get();
    // The library may report from any thread, the caller's included: leave its mark as it was.
    const bool was = log::is_audio_thread();
    {
      std::lock_guard lock(s.mutex_);
      for (const auto* f : s.sinks_) (*f)(DeviceError::backend(text));
    }
    log::set_audio_thread(was);
  }

 private:
  std::mutex mutex_;
  std::vector<const StreamErrorFn*> sinks_;
};

class RtStream final : public Stream {
 public:
  RtStream(std::unique_ptr<RtAudio> audio, SampleFormat format, std::uint32_t channels, OutputDataFn out,
           InputDataFn in, StreamErrorFn error)
      : audio_(std::move(audio)),
        format_(format),
        channels_(channels),
        out_(std::move(out)),
        in_(std::move(in)),
        error_(std::move(error)) {}
  ~RtStream() override {
    try {
      // Stopped without draining: a drain waits for callbacks that a lost device never makes.
      if (audio_->isStreamRunning()) audio_->abortStream();
      if (audio_->isStreamOpen()) audio_->closeStream();
    } catch (const RtAudioError&) {
    }
    ErrorSinks::get().remove(&error_);
  }

  DeviceResult<void> open(unsigned device, std::uint32_t rate, std::optional<std::uint32_t> fixed, bool output) {
    RtAudio::StreamParameters params;
    params.deviceId = device;
    params.nChannels = channels_;
    RtAudio::StreamOptions options;
    options.streamName = "zadoziv";
    unsigned frames = fixed.value_or(0);
    try {
      audio_->openStream(output ? &params : nullptr, output ? nullptr : &params, to_library(format_), rate, &frames,
                         &RtStream::callback, this, &options, &ErrorSinks::on_error);
    } catch (const RtAudioError& e) {
      return std::unexpected(from_library(e));
    }
    ErrorSinks::get().add(&error_);
    return {};
  }

  DeviceResult<void> start() override {
    try {
      audio_->startStream();
    } catch (const RtAudioError& e) {
      return std::unexpected(from_library(e));
    }
    return {};
  }

 private:
  template <class T>
  static std::span<T> samples(void* p, unsigned frames, std::uint32_t channels) {
    return {static_cast<T*>(p), static_cast<std::size_t>(frames) * channels};
  }

  // The library's thread is an audio thread only while our callback runs in it.
  static int callback(void* out, void* in, unsigned frames, double, RtAudioStreamStatus, void* user) {
    auto* s = static_cast<RtStream*>(user);
    struct Unmark {
      ~Unmark() { log::set_audio_thread(false); }
    } unmark;
    if (out && s->out_) {
      switch (s->format_) {
        case SampleFormat::I16: s->out_(samples<std::int16_t>(out, frames, s->channels_)); break;
        case SampleFormat::I32: s->out_(samples<std::int32_t>(out, frames, s->channels_)); break;
        default: s->out_(samples<float>(out, frames, s->channels_)); break;
      }
    }
    if (in && s->in_) {
      switch (s->format_) {
        case SampleFormat::I16: s->in_(samples<const std::int16_t>(in, frames, s->channels_)); break;
        case SampleFormat::I32: s->in_(samples<const std::int32_t>(in, frames, s->channels_)); break;
        default: s->in_(samples<const float>(in, frames, s->channels_)); break;
      }
    }
    return 0;
  }

  std::unique_ptr<RtAudio> audio_;
  SampleFormat format_;
  std::uint32_t channels_;
  OutputDataFn out_;
  InputDataFn in_;
  StreamErrorFn error_;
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

  // Each stream has a library instance of its own (one instance holds one stream). The
  // device keeps the index it had when its system was listed.
  DeviceResult<std::unique_ptr<Stream>> build(const StreamConfig& config, std::optional<std::uint32_t> fixed,
                                              OutputDataFn out, InputDataFn in, StreamErrorFn error,
                                              bool output) const {
    if (!format_rank(config.format)) return std::unexpected(DeviceError::stream_type_not_supported());
    auto audio = make_audio(api_);
    if (!audio) return std::unexpected(DeviceError::device_not_available());
    auto stream = std::make_unique<RtStream>(std::move(audio), config.format, config.channels, std::move(out),
                                             std::move(in), std::move(error));
    if (auto r = stream->open(index_, config.sample_rate, fixed, output); !r) return std::unexpected(r.error());
    return stream;
  }

  RtAudio::Api api_;
  unsigned index_;
  RtAudio::DeviceInfo info_;
};

// One audio system as it was when listed: asking the library is slow (a JACK query opens
// a client each time), so the devices are read once, when the system is made.
class RtSystem final : public System {
 public:
  explicit RtSystem(RtAudio::Api api) : api_(api) {
    auto audio = make_audio(api_);
    if (!audio) {
      error_ = DeviceError::backend("the audio system cannot be opened");
      return;
    }
    try {
      const unsigned n = audio->getDeviceCount();
      for (unsigned i = 0; i < n; ++i) {
        auto info = audio->getDeviceInfo(i);
        if (!info.probed) continue;
        auto dev = std::make_shared<RtDevice>(api_, i, info);
        if (info.isDefaultOutput && dev->supports(Direction::Output)) default_output_ = dev;
        if (info.isDefaultInput && dev->supports(Direction::Input)) default_input_ = dev;
        devices_.push_back(std::move(dev));
      }
    } catch (const RtAudioError& e) {
      error_ = from_library(e);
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
