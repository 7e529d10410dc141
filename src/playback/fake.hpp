#pragma once
// The scripted fake device facility for deterministic tests: devices whose names,
// supported and default configurations are set by hand, and whose queries can be made
// to fail, inside a system with chosen default devices. Their input and output streams
// are driven by hand: buffers of any size in any usable format, errors and disconnects
// on demand, and a stall is simply a stream nobody drives.

#include "playback/devices.hpp"

#include <optional>

namespace zadoziv::devices {

// A stream driven by hand: `feed` runs the data callback, `fail` the error callback
// (only after a successful start).
class FakeStream final : public Stream {
 public:
  FakeStream(InputDataFn data, StreamErrorFn error) : data_(std::move(data)), error_(std::move(error)) {}
  DeviceResult<void> start() override;
  bool started() const { return started_; }
  void feed(const InputData& d) {
    if (started_) data_(d);
  }
  void fail(const DeviceError& e) {
    if (started_) error_(e);
  }
  std::optional<DeviceError> start_error;

 private:
  InputDataFn data_;
  StreamErrorFn error_;
  bool started_ = false;
};

// An output stream driven by hand: `pull` runs the data callback on a buffer of the
// given number of samples (as if on the device's own thread: the caller's audio-thread
// mark is restored afterwards), `fail` the error callback (only after a successful
// start). The device's `output_stream` points at it while it lives.
class FakeOutputStream final : public Stream {
 public:
  FakeOutputStream(OutputDataFn data, StreamErrorFn error, FakeOutputStream** slot)
      : data_(std::move(data)), error_(std::move(error)), slot_(slot) {}
  ~FakeOutputStream() override;
  DeviceResult<void> start() override;
  bool started() const { return started_; }
  // Fills `buffer` through the data callback; untouched before a successful start.
  void render(const OutputData& buffer);
  template <class T>
  std::vector<T> pull(std::size_t samples) {
    std::vector<T> out(samples, T{});
    render(std::span<T>(out));
    return out;
  }
  void fail(const DeviceError& e);
  std::optional<DeviceError> start_error;

 private:
  OutputDataFn data_;
  StreamErrorFn error_;
  FakeOutputStream** slot_;
  bool started_ = false;
};

class FakeDevice final : public Device {
 public:
  explicit FakeDevice(std::string name) : name_(std::move(name)) {}

  // What the device reports; an error set here replaces the answer.
  std::optional<DeviceError> name_error;
  std::vector<SupportedConfig> outputs, inputs;
  std::optional<DeviceError> configs_error;
  std::optional<StreamConfig> default_output, default_input;  // none: config_not_supported

  DeviceResult<std::string> name() const override;
  bool supports(Direction d) const override { return !(d == Direction::Output ? outputs : inputs).empty(); }
  DeviceResult<std::vector<SupportedConfig>> configs(Direction d) const override;
  DeviceResult<StreamConfig> default_config(Direction d) const override;

  // Stream building: each attempt takes the next scripted error, if any; an attempt
  // that succeeds becomes `stream` (the device does not own it) with `start_error` set
  // on it.
  mutable std::vector<DeviceError> build_errors;
  std::optional<DeviceError> start_error;
  struct Built {
    StreamConfig config;
    std::optional<std::uint32_t> fixed_buffer;
    Direction direction = Direction::Input;
  };
  mutable std::vector<Built> builds;  // every attempt, in order
  mutable FakeStream* stream = nullptr;
  DeviceResult<std::unique_ptr<Stream>> build_input(const StreamConfig& config, std::optional<std::uint32_t> fixed_buffer,
                                                    InputDataFn data, StreamErrorFn error) const override;
  // The same for output; a stream that succeeds becomes `output_stream` until dropped.
  mutable FakeOutputStream* output_stream = nullptr;
  DeviceResult<std::unique_ptr<Stream>> build_output(const StreamConfig& config, std::optional<std::uint32_t> fixed_buffer,
                                                     OutputDataFn data, StreamErrorFn error) const override;

 private:
  std::string name_;
};

class FakeSystem final : public System {
 public:
  explicit FakeSystem(std::string name) : name_(std::move(name)) {}

  std::vector<std::shared_ptr<FakeDevice>> devices_list;
  std::optional<DeviceError> devices_error;
  std::shared_ptr<FakeDevice> default_output, default_input;

  std::string name() const override { return name_; }
  DeviceResult<std::vector<std::shared_ptr<const Device>>> devices() const override;
  std::shared_ptr<const Device> default_device(Direction d) const override {
    return d == Direction::Output ? default_output : default_input;
  }

 private:
  std::string name_;
};

}  // namespace zadoziv::devices
