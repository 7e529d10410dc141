// Reading the command line and the control port.

#include <gtest/gtest.h>

#include "app/args.hpp"

using zadoziv::app::parse_args;
using zadoziv::app::parse_port;
using zadoziv::app::StartArgs;

// One leading plus sign is accepted but needs a digit after it, and 65535 is the highest port. The
// 20-digit row is too large even for 64 bits and must be refused, not wrapped.
TEST(StartArgs, PortTextRules) {
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"8000", 8000}, {"+8000", 8000}, {"0", 0},          {"65535", 65535}, {"65536", std::nullopt},
      {"-1", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {" 80", std::nullopt}, {"8 0", std::nullopt},
      {"80a", std::nullopt}, {"99999999999999999999", std::nullopt}};
  for (const auto& [text, port] : cases) EXPECT_EQ(parse_port(text), port) << text;
}

TEST(StartArgs, SwitchesPortsAndPaths) {
  struct Case {
    std::vector<std::string> args;
    // The port text from the environment, which counts when the switch yields no valid port, as in
    // the "word" row.
    std::optional<std::string_view> env;
    StartArgs want;
  };
  // A port of 0 from the switch still beats the environment's 9. In the row with "-5" and then
  // "6", the second switch does not make up for the first, and neither value becomes a path.
  const Case cases[] = {
      {{"--control", "8000", "a.rirav"}, "9", {.control_port = 8000, .paths = {"a.rirav"}}},
      {{"--control", "word", "b.wav"}, "9", {.control_port = 9, .paths = {"b.wav"}}},
      {{"--control", "word", "b.wav"}, std::nullopt, {.paths = {"b.wav"}}},
      {{"a.wav", "--control"}, "+7", {.control_port = 7, .paths = {"a.wav"}}},
      {{"--control", "-5", "--control", "6"}, std::nullopt, {}},
      {{"--control", "0"}, "9", {.control_port = 0}},
      {{"--demo", "--no-audio", "--frobnicate", "-x", "c.mid"}, std::nullopt,
       {.demo = true, .no_audio = true, .paths = {"-x", "c.mid"}}},
      {{"--sample"}, "bad", {.demo = true}},
      {{"a.rirav", "-V"}, std::nullopt, {.version = true, .paths = {"a.rirav", "-V"}}},
  };
  for (const Case& c : cases) {
    StartArgs got = parse_args(c.args, c.env);
    // "-V" counts as the version switch before anything else; as a path it is harmless.
    EXPECT_EQ(got, c.want) << ::testing::PrintToString(c.args);
  }
}
