#include "playback/fake.hpp"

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

DeviceResult<std::unique_ptr<Stream>> FakeDevice::build_input(const StreamConfig& config,
                                                              std::optional<std::uint32_t> fixed_buffer,
                                                              InputDataFn data, StreamErrorFn error) const {
  builds.push_back({config, fixed_buffer});
  if (!build_errors.empty()) {
    auto e = build_errors.front();
    build_errors.erase(build_errors.begin());
    return std::unexpected(e);
  }
  auto s = std::make_unique<FakeStream>(std::move(data), std::move(error));
  s->start_error = start_error;
  stream = s.get();
  return s;
}

DeviceResult<std::vector<std::shared_ptr<const Device>>> FakeSystem::devices() const {
  if (devices_error) return std::unexpected(*devices_error);
  return std::vector<std::shared_ptr<const Device>>(devices_list.begin(), devices_list.end());
}

}  // namespace zadoziv::devices
