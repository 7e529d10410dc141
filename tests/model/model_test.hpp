#pragma once
// Helpers of the model's JSON tests: writing a record, reading one from text, the
// write -> read -> write check and the golden files.

#include "base/json.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zadoziv::model_test {

template <class T>
std::string text(const T& x) {
  return json::to_text(x);
}

// Reads a record from JSON text; a failed read fails the test.
template <class T>
T parse(std::string_view s) {
  auto r = json::from_text<T>(s);
  if (!r) {
    ADD_FAILURE() << "reading " << s << " failed: " << r.error().to_string();
    return T{};
  }
  return std::move(*r);
}

// The error text of a read that must fail.
template <class T>
std::string parse_error(std::string_view s) {
  auto r = json::from_text<T>(s);
  if (r) {
    ADD_FAILURE() << "reading " << s << " succeeded; written back: " << text(*r);
    return {};
  }
  return r.error().to_string();
}

// Writing, reading the text back and writing again gives the same bytes.
template <class T>
void expect_byte_identical_round_trip(const T& x) {
  const std::string first = text(x);
  auto back = json::from_text<T>(first);
  ASSERT_TRUE(back) << back.error().to_string() << "\n" << first;
  EXPECT_EQ(text(*back), first);
}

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
