// Audio Unit identifiers: the code forms, parsing edge cases, and write-then-read over
// random codes.
#include <gtest/gtest.h>

#include "au-host/id.hpp"

#include <random>

namespace zadoziv::au_host {
namespace {

// Checks the text form of Audio Unit identifiers in both directions. This helper packs four
// characters with the first in the top byte, so "aufx" becomes 0x61756678, and the tests use it to
// build the codes that fourcc_string and parse_id should print or return. The last test joins
// format_id and parse_id over random codes, so the two cannot drift apart in how they escape a
// byte.
constexpr std::uint32_t code(const char (&c)[5]) {
  // Each character goes through uint8_t first: where char is signed, a byte of 0x80 or more would
  // otherwise widen with its upper bits set and spoil the bytes above it.
  return std::uint32_t(std::uint8_t(c[0])) << 24 | std::uint32_t(std::uint8_t(c[1])) << 16 |
         std::uint32_t(std::uint8_t(c[2])) << 8 | std::uint32_t(std::uint8_t(c[3]));
}

TEST(AuId, FourCharacterCodes) {
  EXPECT_EQ(fourcc_string(code("aufx")), "aufx");
  EXPECT_EQ(fourcc_string(code("a:bc")), "a:bc");
  EXPECT_EQ(fourcc_string(code("    ")), "    ");
  EXPECT_EQ(fourcc_string(code("~~~~")), "~~~~");
  EXPECT_EQ(fourcc_string(1), "#00000001");
  EXPECT_EQ(fourcc_string(0x7F616263), "#7F616263");  // DEL is not printable
  EXPECT_EQ(fourcc_string(0xFFFFFFFF), "#FFFFFFFF");
}

TEST(AuId, Parsing) {
  struct Case {
    const char* text;
    std::optional<AuId> want;
  };
  // Fields are not simply split at colons, since "a:bc" is a valid subtype. A "#" with eight
  // hexadecimal digits in either case is read as a number, while "#xyz" stays four characters.
  const Case cases[] = {
      {"au:aufx:dely:appl", AuId{code("aufx"), code("dely"), code("appl")}},
      {"au:aumf:abcd:efgh", AuId{code("aumf"), code("abcd"), code("efgh")}},
      {"au:aumu:abcd:efgh", AuId{code("aumu"), code("abcd"), code("efgh")}},
      {"au:aufx:a:bc:appl", AuId{code("aufx"), code("a:bc"), code("appl")}},
      {"au:aufx:#6175667A:appl", AuId{code("aufx"), 0x6175667A, code("appl")}},
      {"au:aufx:#6175667a:appl", AuId{code("aufx"), 0x6175667A, code("appl")}},
      {"au:#61756678:dely:appl", AuId{code("aufx"), code("dely"), code("appl")}},  // the type as a number
      {"au:#6175667A:dely:appl", std::nullopt},                                   // "aufz"
      {"au:aufx:dely:#00000001", AuId{code("aufx"), code("dely"), 1}},
      {"au:aufx:#xyz:appl", AuId{code("aufx"), code("#xyz"), code("appl")}},  // not hexadecimal: four characters
      {"au:AUFX:dely:appl", std::nullopt},
      {"au:abcd:dely:appl", std::nullopt},
      {"au:aufx:dely:appl:", std::nullopt},
      {"au:aufx:dely:app", std::nullopt},
      {"au:aufx:dely", std::nullopt},
      {"AU:aufx:dely:appl", std::nullopt},
      {"au:aufx:del\x01:appl", std::nullopt},
      {"au:aufx;dely:appl", std::nullopt},
      {"au:", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_id(c.text), c.want) << c.text;
}

TEST(AuId, FormatThenParseGivesTheCodesBack) {
  std::mt19937 rng(42);
  // The types come from the three that parse_id accepts; a random one would be refused and tell
  // nothing about the round trip.
  const std::uint32_t types[] = {code("aufx"), code("aumf"), code("aumu")};
  for (int i = 0; i < 20000; ++i) {
    // Bytes drawn so that printable, unprintable, ":" and "#" all appear often.
    const auto pick = [&] {
      std::uint32_t v = 0;
      for (int b = 0; b < 4; ++b) {
        const std::uint32_t r = rng() % 6;
        // One draw in six each gives ":", "#" and a byte of any value; the other half fall in 0x20
        // to 0x7E, the printable range.
        const std::uint32_t byte = r == 0 ? ':' : r == 1 ? '#' : r == 2 ? rng() % 256 : 0x20 + rng() % 0x5F;
        v = v << 8 | byte;
      }
      return v;
    };
    const AuId id{types[rng() % 3], pick(), pick()};
    const std::string text = format_id(id);
    ASSERT_EQ(parse_id(text), id) << text;
  }
}

}  // namespace
}  // namespace zadoziv::au_host
