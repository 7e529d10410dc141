// Reading the command line.

#include "app/args.hpp"

#include <algorithm>

namespace zadoziv::app {

// Turns the argument list into a StartArgs by separate scans, so switches may come in any order,
// with parse_port reading the control port from the command line or else from the environment.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so v never passes 655359 and cannot wrap, however long the text is.
    if (v > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

StartArgs parse_args(const std::vector<std::string>& args, std::optional<std::string_view> env_port) {
  StartArgs s;
  const auto has = [&](std::string_view a) { return std::ranges::find(args, a) != args.end(); };
  s.version = has("--version") || has("-V");
  s.demo = has("--demo") || has("--sample");
  s.no_audio = has("--no-audio");
  const auto control = std::ranges::find(args, "--control");
  if (control != args.end() && control + 1 != args.end()) s.control_port = parse_port(*(control + 1));
  if (!s.control_port && env_port) s.control_port = parse_port(*env_port);
  // The argument after --control is its value, not a path.
  for (std::size_t i = 0; i < args.size(); ++i)
    if (!args[i].starts_with("--") && (i == 0 || args[i - 1] != "--control")) s.paths.push_back(args[i]);
  return s;
}

}  // namespace zadoziv::app
