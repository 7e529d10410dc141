// UTF-8 helpers: lossy decoding of each kind of invalid sequence, scalar prefixes, and
// full lower-casing for sort keys (against python3's str.lower()).
#include <gtest/gtest.h>

#include <random>

#include "base/utf8.hpp"
#include "support/support.hpp"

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

std::string utf8_of(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

std::string hex(std::string_view s) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

TEST(Utf8, FinalSigmaLooksPastCaseIgnorableCharacters) {
  EXPECT_EQ(lower("\u0391'\u03A3"), "\u03B1'\u03C2");          // Α'Σ: the apostrophe is skipped
  EXPECT_EQ(lower("\u0391\u03A3'\u0391"), "\u03B1\u03C3'\u03B1");  // a letter after the apostrophe
  EXPECT_EQ(lower("'\u03A3"), "'\u03C3");                        // nothing with case before
  EXPECT_EQ(lower("\u0391\u0301\u03A3."), "\u03B1\u0301\u03C2.");  // a combining accent, then a full stop
}

// Every code point alone, then random words of letters, sigmas, apostrophes, combining
// marks and spaces: python3 gives the same lower case.
TEST(Utf8, LowerCaseEqualsPythonForEveryCodePointAndRandomWords) {
  std::string lines;
  std::size_t count = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string s = utf8_of(c);
    lines += hex(s) + "\t" + hex(lower(s)) + "\n";
    ++count;
  }
  const char32_t alphabet[] = {U'A', U'b', U'\u03A3', U'\u03A3', U'\u03C3', U'\u0391', U'\'', U'\u2019', U'.',
                               U':', U'\u0301', U'\u0345', U'\u02B0', U' ', U'1', U'\u0130', U'\u00AD', U'\u1F88',
                               U'\u24B6', U'\U00010400', U'\u00B7', U'-'};
  std::mt19937 rng(58);
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    const int n = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < n; ++k) s += utf8_of(alphabet[rng() % std::size(alphabet)]);
    lines += hex(s) + "\t" + hex(lower(s)) + "\n";
  }
  const auto dir = zadoziv::testing::scratch_dir("utf8_lower");
  zadoziv::testing::write_text(dir / "lower.txt", lines);
  const auto r = zadoziv::testing::run("python3 " + zadoziv::testing::shell_quote(ZADOZIV_BASE_TEST_DIR "/lower_oracle.py") +
                                       " " + zadoziv::testing::shell_quote((dir / "lower.txt").string()) + " " +
                                       std::to_string(count));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, std::to_string(count + 20000) + " lines checked\n");
}

}  // namespace
}  // namespace zadoziv::utf8
