#pragma once
// A scratch plug-in tree and instances of the test plug-ins made through the registry,
// as the mixing engine makes them.

#include "clap-host/plugin.hpp"
#include "clap-host/registry.hpp"
#include "helpers.hpp"
#include "support/planar_buffers.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zadoziv::clap_host::testing {

namespace tc = zadoziv::testing::clap;

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override { tc::setup(); }

  // A prepared instance of "clap:" + id; fails the test when none.
  std::unique_ptr<ClapPlugin> make(const std::string& id) {
    auto p = registry::instantiate("clap:" + id);
    if (!p) {
      ADD_FAILURE() << p.error().to_string();
      return nullptr;
    }
    return std::unique_ptr<ClapPlugin>(static_cast<ClapPlugin*>(p->release()));
  }
  zt::Probe& probe() { return *tc::probe_of(tree_.main); }

  tc::Tree tree_ = tc::make_tree("clap-plugin");
};

using Buffers = zadoziv::testing::PlanarBuffers;

}  // namespace zadoziv::clap_host::testing
