// File-name safe names, file stems and extensions.

#include "files/name.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace zadoziv::io {
namespace {

TEST(SanitizeName, Table) {
  const std::string letters150(150, 'a');
  std::string cjk100;
  for (int i = 0; i < 100; ++i) cjk100 += "\xe5\xa3\xb0";  // U+58F0, 3 bytes
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Kick/Snare: take 2", "Kick_Snare_ take 2"},
      {"  ..hidden ", "hidden"},
      {". x", " x"},
      {"", "untitled"},
      {"...", "untitled"},
      {"\xc3\x9c" "berh\xc3\xb6he \xe2\x84\x96" "5", "\xc3\x9c" "berh\xc3\xb6he _5"},  // numero sign
      {"a\tb", "a_b"},
      {"a\xc2\xa0" "b", "a_b"},                    // no-break space
      {"\xd9\xa3\xe2\x85\xa2\xc2\xbd", "\xd9\xa3\xe2\x85\xa2\xc2\xbd"},  // Nd, Nl, No stay
      {"x\xff" "y\xe2\x82", "x_y_"},             // bytes that are not UTF-8
      {letters150, std::string(100, 'a')},
      {cjk100, cjk100.substr(0, 120)},           // 40 characters: the byte cap
      {"a" + cjk100, "a" + cjk100.substr(0, 117)},  // never inside a character
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_name(c.in), c.out) << c.in;
}

// The checked-in character table is what the generator makes from the installed
// Unicode character database.
TEST(SanitizeName, TableMatchesUnicodeData) {
  const std::filesystem::path root = ZADOZIV_SOURCE_ROOT;
  if (!std::filesystem::exists("/usr/share/unicode/UnicodeData.txt")) GTEST_SKIP() << "unicode-data missing";
  const auto r = testing::run("python3 " + testing::shell_quote((root / "scripts/gen-name-chars.py").string()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, testing::read_text(root / "src/files/name_chars.inc"));
}

TEST(FileStem, Table) {
  struct Case {
    std::string in, stem, ext;
  };
  const Case cases[] = {
      {"kick.wav", "kick", "wav"},
      {"take.01.aif", "take.01", "aif"},
      {"Bass", "Bass", ""},
      {".wav", ".wav", ""},
      {"..", "..", ""},
      {"a/..", "a/..", ""},
      {"", "", ""},
      {"/", "/", ""},
      {"dir/Loop.WAV", "Loop", "WAV"},
      {"dir/x.y/", "x", "y"},
      {"name.", "name", ""},
      {"bad\xff.wav", "bad\xff.wav", "wav"},  // stem not UTF-8: unchanged
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_stem(c.in), c.stem) << c.in;
    EXPECT_EQ(extension(c.in), c.ext) << c.in;
  }
}

}  // namespace
}  // namespace zadoziv::io
