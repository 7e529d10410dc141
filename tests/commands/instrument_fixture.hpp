#pragma once
// Checks shared by the instrument and sampler command tests: refusals that must keep the
// source pool as well as everything the mixer tests' check keeps, and the instrument of
// a track by name.

#include "mix_fixture.hpp"
#include "setup_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string_view>

namespace zadoziv::instrument_test {

using json::Value;
using mix_test::engine;
using mix_test::id_of;
using mix_test::track_of;
using setup_test::ok;

// Expects the command refused with the whole error text, and the session's JSON, the
// source pool, the dirty state, the histories, the journal and the requests kept.
inline void refused_text(Engine& e, std::string_view id, const Value& params, std::string_view text) {
  const source::SourcePool pool = e.session().pool;
  setup_test::refused(e, id, params, text);
  EXPECT_TRUE(e.session().pool == pool) << "the source pool changed";
}
// The same for a BadParams message under the command's own identifier.
inline void refused(Engine& e, std::string_view id, const Value& params, std::string_view message) {
  refused_text(e, id, params, fmt::format("bad parameters for `{}`: {}", id, message));
}

// The instrument of the named track; a test failure when it has none.
inline const mixer::Insert& instrument_of(const Engine& e, std::string_view name) {
  const auto& slot = track_of(e, name).instrument;
  if (!slot) throw std::runtime_error(fmt::format("{} has no instrument", name));
  return *slot;
}

}  // namespace zadoziv::instrument_test
