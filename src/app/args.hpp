#pragma once
// The command line and the environment of a start: the version switch, the demo
// session, no audio, the control port and the paths to open.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::app {

struct StartArgs {
  bool version = false;
  bool demo = false;
  bool no_audio = false;
  std::optional<std::uint16_t> control_port;
  std::vector<std::string> paths;
  bool operator==(const StartArgs&) const = default;
};

// An unsigned 16-bit decimal: one optional "+", then digits only.
std::optional<std::uint16_t> parse_port(std::string_view text);

// The arguments after the program name; `env_port` is ZADOZIV_CONTROL_PORT, consulted
// when the command line gives no usable port.
StartArgs parse_args(const std::vector<std::string>& args, std::optional<std::string_view> env_port);

}  // namespace zadoziv::app
