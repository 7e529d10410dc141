// UTF-8 helpers: lossy decoding of each kind of invalid sequence, scalar prefixes, and
// full lower-casing for sort keys.
#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace zadoziv::utf8 {
namespace {

// The parts joined (GCC 12 warns falsely on chains of string additions).
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

TEST(Utf8, LossyReplacesEachInvalidSequenceOnce) {
  const std::string_view r = kReplacement;
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xF0\x9F\x8E\xB9", "\xF0\x9F\x8E\xB9"},
      {"a\xFF" "b", cat({"a", r, "b"})},
      {"\xFF\xFE", cat({r, r})},
      {"\xF0\x9F\x8E", std::string(r)},                 // a cut four-byte sequence: one replacement
      {"\xF0\x9F\x8E" "x", cat({r, "x"})},
      {"\xE0\x80\x80", cat({r, r, r})},         // overlong: no valid prefix
      {"\xED\xA0\x80", cat({r, r, r})},         // a surrogate
      {"\xC0\xAF", cat({r, r})},
      {"\xF4\x90\x80\x80", cat({r, r, r, r})},  // above U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lossy(c.in), c.out);
    EXPECT_EQ(fmt::format("{}", Lossy{c.in}), c.out);
    EXPECT_EQ(valid(c.in), c.in == c.out);
  }
}

TEST(Utf8, ScalarPrefix) {
  EXPECT_EQ(scalar_prefix("abc", 2), 2u);
  EXPECT_EQ(scalar_prefix("abc", 8), 3u);
  EXPECT_EQ(scalar_prefix("\xC3\xA9\xF0\x9F\x8E\xB9z", 2), 6u);
  EXPECT_EQ(scalar_prefix("", 3), 0u);
}

TEST(Utf8, LowerCasing) {
  EXPECT_EQ(lower("Beta GAMMA"), "beta gamma");
  EXPECT_EQ(lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");                    // ÉTÉ
  EXPECT_EQ(lower("\xD0\x9F\xD0\xA0\xD0\x98"), "\xD0\xBF\xD1\x80\xD0\xB8");      // ПРИ
  EXPECT_EQ(lower("\xC4\xB0"), "i\xCC\x87");                                    // İ: two scalars
  EXPECT_EQ(lower("\xCE\x9F\xCE\xA3 \xCE\xA3"), "\xCE\xBF\xCF\x82 \xCF\x83");    // ΟΣ Σ: final sigma only after a letter
  EXPECT_EQ(lower("\xF0\x90\x90\x80"), "\xF0\x90\x90\xA8");                      // Deseret, outside the BMP
  EXPECT_EQ(lower("a\xFF"), cat({"a", kReplacement}));
}

}  // namespace
}  // namespace zadoziv::utf8
