#pragma once
// Helpers of the model's JSON tests: writing a record and the golden files (reading and
// the write -> read -> write check come from support/json_round_trip.hpp).

#include "base/json.hpp"
#include "support/json_round_trip.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zadoziv::model_test {

template <class T>
std::string text(const T& x) {
  return json::to_text(x);
}

using zadoziv::testing::expect_byte_identical_round_trip;

inline std::string golden(const std::string& name) {
  return zadoziv::testing::read_text(std::string(ZADOZIV_MODEL_GOLDEN) + "/" + name);
}

// Writing `x` gives the golden file's text (without its final newline), and the golden
// text reads back to a value that writes the same bytes.
template <class T>
void expect_golden(const T& x, const std::string& name) {
  std::string g = golden(name);
  while (!g.empty() && g.back() == '\n') g.pop_back();
  EXPECT_EQ(text(x), g) << "golden file " << name;
  auto back = json::from_text<T>(g);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(text(*back), g);
}

}  // namespace zadoziv::model_test
