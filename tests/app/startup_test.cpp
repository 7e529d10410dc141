#include <gtest/gtest.h>

#include "support/support.hpp"

using zadoziv::testing::run;

TEST(Startup, VersionSwitchPrintsVersionAnywhere) {
  for (const char* args : {"--version", "-V", "foo.rirav --no-audio -V", "--control 9 --version"}) {
    auto r = run(std::string(ZADOZIV_EXE) + " " + args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.out, "Dazuvoda Ridoz 0.7.0\n") << args;
  }
}

TEST(Startup, WithoutVersionSaysWindowNotBuilt) {
  auto r = run(std::string(ZADOZIV_EXE) + " --no-audio");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("not built yet"), std::string::npos);
}
