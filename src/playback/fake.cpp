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

DeviceResult<std::vector<std::shared_ptr<const Device>>> FakeSystem::devices() const {
  if (devices_error) return std::unexpected(*devices_error);
  return std::vector<std::shared_ptr<const Device>>(devices_list.begin(), devices_list.end());
}

}  // namespace zadoziv::devices
