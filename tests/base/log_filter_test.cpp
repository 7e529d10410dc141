// The filter: parsing a filter text and deciding which records pass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/logger.hpp"

namespace zadoziv::logging {
namespace {

using L = Level;

TEST(LogFilter, ParsesSpecifications) {
  struct Case {
    std::string text;
    Level default_level;
    std::vector<Directive> directives;
  };
  const std::vector<Case> cases = {
      {"warn,zadoziv*=info", L::Warn, {{"zadoziv*", L::Info}}},
      {"debug", L::Debug, {}},
      {"=info,warn", L::Warn, {}},  // empty pattern: entry dropped
      {"zadoziv_engine", L::Error, {{"zadoziv_engine", L::Trace}}},
      {"", L::Error, {}},
      {" , ,, ", L::Error, {}},
      {"  Info  ", L::Info, {}},
      {"TRACE,off", L::Off, {}},  // a later default replaces an earlier one
      {"a=OFF, b = Debug ,c=WaRn", L::Error, {{"a", L::Off}, {"b", L::Debug}, {"c", L::Warn}}},
      {"a=verbose,b=info", L::Error, {{"b", L::Info}}},  // unknown level name: dropped
      {"a=", L::Error, {}},
      {"a=info=debug", L::Error, {}},  // the level is everything after the first "="
      {"zadoziv::mix ,warn", L::Warn, {{"zadoziv::mix", L::Trace}}},
      {"x=info,x=debug", L::Error, {{"x", L::Info}, {"x", L::Debug}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    const Filter f = Filter::parse(c.text);
    EXPECT_EQ(f.default_level, c.default_level);
    EXPECT_EQ(f.directives, c.directives);
  }
}

TEST(LogFilter, DecidesByLongestMatchingPattern) {
  struct Case {
    std::string text;
    std::string target;
    Level level;
    bool passes;
  };
  const std::vector<Case> cases = {
      // The default filter text: own components at info, everything else at warn.
      {"warn,zadoziv*=info", "zadoziv", L::Info, true},
      {"warn,zadoziv*=info", "zadoziv::engine::cmd", L::Info, true},
      {"warn,zadoziv*=info", "zadoziv_engine", L::Info, true},
      {"warn,zadoziv*=info", "zadoziv::engine", L::Debug, false},
      {"warn,zadoziv*=info", "docking::layout", L::Info, false},
      {"warn,zadoziv*=info", "docking::layout", L::Warn, true},
      {"warn,zadoziv*=info", "docking::layout", L::Error, true},
      {"warn,zadoziv*=info", "", L::Warn, true},
      {"warn,zadoziv*=info", "", L::Info, false},
      // A default level alone.
      {"debug", "anything", L::Debug, true},
      {"debug", "anything", L::Trace, false},
      // Only directives: the default stays at error.
      {"zadoziv_engine", "zadoziv_engine", L::Trace, true},
      {"zadoziv_engine", "zadoziv_engine::x", L::Trace, true},
      {"zadoziv_engine", "other", L::Warn, false},
      {"zadoziv_engine", "other", L::Error, true},
      // A plain pattern matches itself and paths below it, not a longer name.
      {"off,zadoziv=info", "zadoziv", L::Info, true},
      {"off,zadoziv=info", "zadoziv::logging", L::Info, true},
      {"off,zadoziv=info", "zadoziv_engine", L::Error, false},
      {"off,zadoziv=info", "zadoziv:", L::Error, false},
      {"off,zadoziv::mix=info", "zadoziv::mixer", L::Error, false},
      // Longest pattern decides, "*" counted; the order does not matter then.
      {"zadoziv*=error,zadoziv::control_server=debug", "zadoziv::control_server", L::Debug, true},
      {"zadoziv::control_server=debug,zadoziv*=error", "zadoziv::control_server", L::Debug, true},
      {"zadoziv::control_server=error,zadoziv*=debug", "zadoziv::control_server", L::Debug, false},
      {"zadoziv::control_server=error,zadoziv*=debug", "zadoziv::control", L::Debug, true},
      // Equally long patterns: the later decides ("zadoziv*" and "zadoziv:" are both 8).
      {"zadoziv*=off,zadoziv:=trace", "zadoziv:", L::Trace, true},
      {"zadoziv:=trace,zadoziv*=off", "zadoziv:", L::Error, false},
      {"x=info,x=debug", "x", L::Debug, true},
      {"x=debug,x=info", "x", L::Debug, false},
      // A matching directive overrides the default in both directions.
      {"trace,noisy=off", "noisy::part", L::Error, false},
      {"trace,noisy=off", "quiet", L::Trace, true},
      // "*" alone matches everything.
      {"off,*=warn", "whatever", L::Warn, true},
      {"off,*=warn", "whatever", L::Info, false},
      // Off is never a record level.
      {"trace", "x", L::Off, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\" target \"" + c.target + "\" level " + std::string(level_name(c.level)));
    EXPECT_EQ(Filter::parse(c.text).enabled(c.level, c.target), c.passes);
  }
}

TEST(LogFilter, MaxLevelIsTheMostVerboseOfDefaultAndDirectives) {
  EXPECT_EQ(Filter::parse("warn,zadoziv*=info").max_level(), L::Info);
  EXPECT_EQ(Filter::parse("debug").max_level(), L::Debug);
  EXPECT_EQ(Filter::parse("zadoziv_engine").max_level(), L::Trace);
  EXPECT_EQ(Filter::parse("off,a=off").max_level(), L::Off);
  EXPECT_EQ(Filter::parse("").max_level(), L::Error);
}

TEST(LogFilter, ReadsTheEnvironmentVariable) {
  struct Case {
    const char* value;  // nullptr: unset
    Level default_level;
    std::size_t directives;
  };
  const Case cases[] = {
      {nullptr, L::Warn, 1},     // default filter text
      {"", L::Warn, 1},          // only white space: default
      {" \t\n ", L::Warn, 1},
      {"\xff\xfe", L::Warn, 1},  // not UTF-8: default
      {"debug", L::Debug, 0},
      {",", L::Error, 0},        // not white space: parsed, nothing in it
      {"a=info,b", L::Error, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) ::setenv(kFilterVariable, c.value, 1);
    else ::unsetenv(kFilterVariable);
    const Filter f = Filter::from_env();
    EXPECT_EQ(f.default_level, c.default_level);
    EXPECT_EQ(f.directives.size(), c.directives);
  }
  ::unsetenv(kFilterVariable);
  EXPECT_EQ(Filter::from_env().directives, (std::vector<Directive>{{"zadoziv*", L::Info}}));
}

TEST(LogFilter, LevelNames) {
  EXPECT_EQ(level_name(L::Error), "ERROR");
  EXPECT_EQ(level_name(L::Warn), "WARN");
  EXPECT_EQ(level_name(L::Info), "INFO");
  EXPECT_EQ(level_name(L::Debug), "DEBUG");
  EXPECT_EQ(level_name(L::Trace), "TRACE");
  EXPECT_EQ(parse_level("tRaCe"), L::Trace);
  EXPECT_EQ(parse_level("OFF"), L::Off);
  EXPECT_EQ(parse_level("warning"), std::nullopt);
  EXPECT_EQ(parse_level(""), std::nullopt);
}

}  // namespace
}  // namespace zadoziv::logging
