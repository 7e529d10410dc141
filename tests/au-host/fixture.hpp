#pragma once
// Instances of the test units made through the host's registry, as the mixing engine
// makes them, and the log captured for checks.

#include "au-host/plugin.hpp"
#include "au-host/registry.hpp"
#include "fake_units.hpp"
#include "support/log_capture.hpp"
#include "support/planar_buffers.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zadoziv::au_host::testing {

using Buffers = zadoziv::testing::PlanarBuffers;

class UnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_fake_units();
    zadoziv::testing::capture_log();
    zadoziv::testing::clear_captured_log();
  }

  // A prepared plug-in (1024 frames, 2 channels, 48000 Hz); fails the test when none.
  std::unique_ptr<AuPlugin> make(const char* id) {
    auto p = registry::instantiate_plugin(id);
    if (!p) {
      ADD_FAILURE() << p.error().to_string();
      return nullptr;
    }
    return std::move(*p);
  }
  static FakeUnit& fake(AuPlugin& p) { return fake_of(p.instance().unit()); }
  static std::string log() { return zadoziv::testing::captured_log(); }
};

}  // namespace zadoziv::au_host::testing
