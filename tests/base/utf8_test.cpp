// The UTF-8 checker against Python's decoder, and its texts.

#include "base/utf8.hpp"
#include "support/support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace zadoziv::utf8 {
namespace {

TEST(Utf8, Texts) {
  // Index 4 is the E2 lead byte: a is 0, the two bytes of é are 1 and 2, b is 3. The data ends
  // where the third byte should be, so the fault is incomplete.
  EXPECT_EQ(check("a\xc3\xa9" "b\xe2\x82").error().to_string(), "incomplete utf-8 byte sequence from index 4");
  // Here a c stands where the fourth byte should be, so the fault is invalid, and its length
  // counts the three bytes that were good so far.
  EXPECT_EQ(check("ab\xf0\x90\x80" "c").error().to_string(), "invalid utf-8 sequence of 3 bytes from index 2");
  EXPECT_EQ(check("\xed\xa0\x80").error().to_string(), "invalid utf-8 sequence of 1 bytes from index 0");  // surrogate
  EXPECT_TRUE(check("\xf4\x8f\xbf\xbf"));
  std::string out;
  append(out, 0x10FFFF);
  append(out, 0xE9);
  EXPECT_EQ(out, "\xf4\x8f\xbf\xbf\xc3\xa9");
}

// Random byte strings, mostly from the bytes that matter to UTF-8; the first fault must
// be the one Python's strict decoder reports (start, end, and whether data ran out).
TEST(Utf8, AgreesWithPython) {
  if (!testing::have_tool("python3")) GTEST_SKIP();
  std::mt19937 rng(7);
  // Edges of the lead and continuation byte ranges, such as 8F, 90, 9F and A0, which decide the
  // second byte after E0, ED, F0 and F4.
  const unsigned char interesting[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                       0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  std::vector<std::string> inputs;
  std::ostringstream hex;
  for (int n = 0; n < 3000; ++n) {
    std::string s;
    const int len = int(rng() % 8);
    for (int i = 0; i < len; ++i)
      s += char(rng() % 4 == 0 ? rng() % 256 : interesting[rng() % std::size(interesting)]);
    for (unsigned char c : s) hex << fmt::format("{:02x}", c);
    // An empty input still writes its newline, so the output lines keep step with inputs.
    hex << '\n';
    inputs.push_back(std::move(s));
  }
  const auto dir = testing::scratch_dir("utf8_python");
  testing::write_text(dir / "in.txt", hex.str());
  const auto r = testing::run(
      "python3 -c 'import sys\n"
      "for line in open(sys.argv[1]):\n"
      "  b = bytes.fromhex(line.strip())\n"
      "  try:\n"
      "    b.decode(\"utf-8\"); print(\"ok\")\n"
      "  except UnicodeDecodeError as e:\n"
      "    print(\"incomplete\" if e.reason == \"unexpected end of data\" else \"invalid\", e.start, e.end - e.start)\n"
      "' " + testing::shell_quote((dir / "in.txt").string()));
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  for (const auto& s : inputs) {
    std::string kind;
    lines >> kind;
    const auto got = check(s);
    if (kind == "ok") {
      EXPECT_TRUE(got) << testing::shell_quote(s);
      // An ok line carries no numbers, so reading start and len here would swallow the next line's
      // kind.
      continue;
    }
    std::size_t start = 0, len = 0;
    lines >> start >> len;
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().index(), start);
    // For data that ran out check gives length 0, where Python counts the bytes present: E2 82 at
    // the end is 2 there.
    EXPECT_EQ(got.error().length(), kind == "incomplete" ? 0 : len);
  }
}

}  // namespace
}  // namespace zadoziv::utf8
