/*
 * Answers device queries from fields set by hand and runs stream callbacks synchronously on the
 * caller's thread. A build is logged, then either fails with a scripted error or hands the caller
 * a stream while the device keeps a raw pointer to it. Through that pointer a test starts the
 * stream and then drives its callbacks.
 */
#include "playback/fake.hpp"

#include "base/log.hpp"

namespace zadoziv::devices {

DeviceResult<std::string> FakeDevice::name() const {
  if (name_error) return std::unexpected(*name_error);
  return name_;
}

DeviceResult<std::vector<SupportedConfig>> FakeDevice::configs(Direction d) const {
  if (configs_error) return std::unexpected(*configs_error);
  return d == Direction::Output ? outputs : inputs;
}

DeviceResult<StreamConfig> FakeDevice::default_config(Direction d) const {
  const auto& c = d == Direction::Output ? default_output : default_input;
  if (!c) return std::unexpected(DeviceError::config_not_supported());
  return *c;
}

DeviceResult<void> FakeStream::start() {
  if (start_error) return std::unexpected(*start_error);
  started_ = true;
  return {};
}

// A newer stream may have taken the slot before this one is dropped, so it is cleared only if it
// still points here. The slot lies inside the device, which must therefore outlive the stream.
FakeOutputStream::~FakeOutputStream() {
  if (*slot_ == this) *slot_ = nullptr;
}

DeviceResult<void> FakeOutputStream::start() {
  if (start_error) return std::unexpected(*start_error);
  started_ = true;
  return {};
}

namespace {
// Runs a callback as the device's thread would, leaving the caller's mark as it was.
template <class F>
void as_device_thread(F&& f) {
  const bool was = log::is_audio_thread();
  f();
  log::set_audio_thread(was);
}

// Takes errors from the front, one per attempt, input and output sharing the list: with two
// queued, builds one and two fail and the third succeeds.
std::optional<DeviceError> next_build_error(std::vector<DeviceError>& errors) {
  if (errors.empty()) return std::nullopt;
  auto e = errors.front();
  errors.erase(errors.begin());
  return e;
}
}  // namespace

void FakeOutputStream::render(const OutputData& buffer) {
  if (started_) as_device_thread([&] { data_(buffer); });
}

void FakeOutputStream::fail(const DeviceError& e) {
  if (started_) as_device_thread([&] { error_(e); });
}

DeviceResult<std::unique_ptr<Stream>> FakeDevice::build_output(const StreamConfig& config,
                                                               std::optional<std::uint32_t> fixed_buffer,
                                                               OutputDataFn data, StreamErrorFn error) const {
  // Logged before the error check, so refused attempts count too.
  builds.push_back({config, fixed_buffer, Direction::Output});
  if (auto e = next_build_error(build_errors)) return std::unexpected(*e);
  auto s = std::make_unique<FakeOutputStream>(std::move(data), std::move(error), &output_stream);
  // Copied at build time; changing the device's value later does not affect this stream.
  s->start_error = start_error;
  output_stream = s.get();
  return s;
}

DeviceResult<std::unique_ptr<Stream>> FakeDevice::build_input(const StreamConfig& config,
                                                              std::optional<std::uint32_t> fixed_buffer,
                                                              InputDataFn data, StreamErrorFn error) const {
  builds.push_back({config, fixed_buffer, Direction::Input});
  if (auto e = next_build_error(build_errors)) return std::unexpected(*e);
  auto s = std::make_unique<FakeStream>(std::move(data), std::move(error));
  s->start_error = start_error;
  stream = s.get();
  return s;
}

DeviceResult<std::vector<std::shared_ptr<const Device>>> FakeSystem::devices() const {
  if (devices_error) return std::unexpected(*devices_error);
  // The range constructor converts each pointer to the interface type; ownership is shared, so
  // callers see later changes to the same devices.
  return std::vector<std::shared_ptr<const Device>>(devices_list.begin(), devices_list.end());
}

}  // namespace zadoziv::devices
