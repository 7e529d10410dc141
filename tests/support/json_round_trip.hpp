#pragma once
// Test helpers for records of the typed JSON layer: reading a value that must read, the
// error text of a read that must fail, and the write -> read -> write round trip.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/json.hpp"

namespace zadoziv::testing {

// Reads a value from JSON text; a failed read fails the test and gives T{}.
template <class T>
T read_ok(std::string_view text) {
  auto r = json::from_text<T>(text);
  if (!r) {
    ADD_FAILURE() << "reading " << text << " failed: " << r.error().to_string();
    return T{};
  }
  return std::move(*r);
}

// The error text of a read that must fail; a read that succeeds fails the test and
// gives "".
template <class T>
std::string read_error(std::string_view text) {
  auto r = json::from_text<T>(text);
  if (r) {
    ADD_FAILURE() << "reading " << text << " succeeded; written back: " << json::to_text(*r);
    return {};
  }
  return r.error().to_string();
}

// Writing, reading the text back and writing again gives the same bytes.
template <class T>
void expect_byte_identical_round_trip(const T& x) {
  const std::string first = json::to_text(x);
  auto back = json::from_text<T>(first);
  ASSERT_TRUE(back) << back.error().to_string() << "\n" << first;
  EXPECT_EQ(json::to_text(*back), first);
}

}  // namespace zadoziv::testing
