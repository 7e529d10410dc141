// CAVLC code tables and residual blocks, round-tripped through an encoder written here
// from the syntax: coeff_token, trailing ones, levels with their adaptive suffix
// length, total_zeros and run_before.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/bit_writer.hpp"
#include "cavlc_encoder.hpp"
#include "video/h264/cavlc.hpp"
#include "video/h264/cavlc_tables.hpp"

namespace {

using namespace zadoziv::h264;
using zadoziv::bitstream::BitReader;
using zadoziv::testing::BitWriter;
using zadoziv::h264::testing::encode_block;

// Every code word of every table decodes to its value and consumes its length, whatever
// bits follow it.
TEST(H264Cavlc, EveryCodeWordDecodes) {
  std::mt19937 rng(1);
  const auto& t = cavlc::tables();
  auto check = [&](const cavlc::VlcTable& table, const std::string& code, int value) {
    for (int k = 0; k < 4; ++k) {
      BitWriter w;
      w.code(code);
      for (int b = 0; b < 40; ++b) w.u(1, k == 0 ? 0 : rng() & 1);
      BitReader r(w.bytes());
      auto v = table.decode(r);
      ASSERT_TRUE(v.has_value()) << code;
      EXPECT_EQ(*v, value) << code;
      EXPECT_EQ(r.position(), code.size()) << code;
    }
  };
  std::size_t codes = 0;
  for (int c = 0; c < 6; ++c) {
    for (const auto& row : cavlc_tables::COEFF_TOKEN) {
      if (*row.codes[c] == '\0') continue;
      check(t.coeff_token[c], row.codes[c], row.trailing_ones * 32 + row.total_coeff);
      ++codes;
    }
  }
  for (int i = 0; i < 15; ++i)
    for (int v = 0; v < 16; ++v)
      if (*cavlc_tables::TOTAL_ZEROS_4X4[i][v]) check(t.total_zeros_4x4[i], cavlc_tables::TOTAL_ZEROS_4X4[i][v], v), ++codes;
  for (int i = 0; i < 3; ++i)
    for (int v = 0; v < 4; ++v)
      if (*cavlc_tables::TOTAL_ZEROS_2X2[i][v]) check(t.total_zeros_2x2[i], cavlc_tables::TOTAL_ZEROS_2X2[i][v], v), ++codes;
  for (int i = 0; i < 7; ++i)
    for (int v = 0; v < 8; ++v)
      if (*cavlc_tables::TOTAL_ZEROS_2X4[i][v]) check(t.total_zeros_2x4[i], cavlc_tables::TOTAL_ZEROS_2X4[i][v], v), ++codes;
  for (int i = 0; i < 7; ++i)
    for (int v = 0; v < 15; ++v)
      if (*cavlc_tables::RUN_BEFORE[i][v]) check(t.run_before[i], cavlc_tables::RUN_BEFORE[i][v], v), ++codes;
  // 62 * 4 + 14 + 30 coeff tokens, 135 + 9 + 35 total_zeros, 42 run_before codes.
  EXPECT_EQ(codes, 62u * 4 + 14 + 30 + 135 + 9 + 35 + 42);
}

// Each table's code words form a prefix code that the lookup decodes without ambiguity:
// no code word is a prefix of another.
TEST(H264Cavlc, TablesArePrefixFree) {
  auto prefix_free = [](const std::vector<std::string>& codes) {
    for (const auto& a : codes)
      for (const auto& b : codes)
        if (&a != &b && b.compare(0, a.size(), a) == 0) return false;
    return true;
  };
  for (int c = 0; c < 6; ++c) {
    std::vector<std::string> codes;
    for (const auto& row : cavlc_tables::COEFF_TOKEN)
      if (*row.codes[c]) codes.emplace_back(row.codes[c]);
    EXPECT_TRUE(prefix_free(codes)) << c;
  }
  for (const auto& t : cavlc_tables::RUN_BEFORE) {
    std::vector<std::string> codes;
    for (const char* s : t)
      if (*s) codes.emplace_back(s);
    EXPECT_TRUE(prefix_free(codes));
  }
}

TEST(H264Cavlc, BuilderRefusesUnrepresentableCodes) {
  const std::pair<std::string_view, std::uint8_t> bad[] = {{"01000000", 1}};
  EXPECT_THROW(cavlc::VlcTable::build(bad), std::logic_error);
}

// --- encoder ---

struct Block {
  std::vector<std::int32_t> coeffs;  // endIdx - startIdx + 1 positions, from startIdx
  int nc;
  int max_num_coeff;
};

void encode(BitWriter& w, const Block& b) { encode_block(w, b.coeffs, b.nc, b.max_num_coeff); }

TEST(H264Cavlc, RandomBlocksRoundTrip) {
  std::mt19937 rng(7);
  struct Shape {
    int size, max_num_coeff;
    std::vector<int> ncs;
  };
  const Shape shapes[] = {{16, 16, {0, 1, 2, 3, 4, 7, 8, 16}}, {15, 15, {0, 2, 5, 9}}, {4, 4, {-1}}, {8, 8, {-2}}};
  for (int n = 0; n < 20000; ++n) {
    const Shape& s = shapes[n % 4];
    Block b{std::vector<std::int32_t>(s.size), s.ncs[rng() % s.ncs.size()], s.max_num_coeff};
    const int density = 1 + int(rng() % 4);
    const int kind = int(rng() % 4);
    for (auto& c : b.coeffs) {
      if (int(rng() % 4) >= density) continue;
      const std::int32_t mag = kind == 0 ? 1 : kind == 1 ? 1 + int(rng() % 4) : kind == 2 ? 1 + int(rng() % 100)
                                                                             : 1 + int(rng() % 9000);
      c = rng() & 1 ? -mag : mag;
    }
    BitWriter w;
    encode(w, b);
    const std::uint64_t bits = w.bits();
    w.u(7, 0x55);
    BitReader r(w.bytes());
    std::vector<std::int32_t> out(s.size);
    auto tc = cavlc::residual_block(r, out, 0, s.size - 1, s.max_num_coeff, b.nc);
    ASSERT_TRUE(tc.has_value()) << n << ": " << tc.error().to_string();
    ASSERT_EQ(out, b.coeffs) << n;
    ASSERT_EQ(r.position(), bits) << n;
    ASSERT_EQ(*tc, std::count_if(b.coeffs.begin(), b.coeffs.end(), [](std::int32_t v) { return v != 0; }));
  }
}

std::expected<std::uint8_t, error::Error> decode_bits(const std::string& bits, std::vector<std::int32_t>& out,
                                                      int max_num_coeff, int nc, std::uint64_t* pos = nullptr) {
  BitWriter w;
  w.code(bits);
  BitReader r(w.bytes());
  auto v = cavlc::residual_block(r, out, 0, std::uint32_t(out.size() - 1), max_num_coeff, nc);
  if (pos) *pos = r.position();
  return v;
}

TEST(H264Cavlc, EdgeCases) {
  std::vector<std::int32_t> c16(16), c4(4);
  std::uint64_t pos = 0;
  // nC 0 and "1": no coefficients, one bit read.
  EXPECT_EQ(*decode_bits("1" "0101", c16, 16, 0, &pos), 0);
  EXPECT_EQ(pos, 1u);
  // nC -1: "01" is (0, 0); "0000000" is (3, 4) and a full 2x2 block reads no total_zeros.
  EXPECT_EQ(*decode_bits("01", c4, 4, -1), 0);
  // Three trailing ones (+, -, +) and a level of 1, which gets no +2 after three ones.
  EXPECT_EQ(*decode_bits("0000000" "010" "1", c4, 4, -1, &pos), 4);
  EXPECT_EQ(pos, 11u);
  EXPECT_EQ(c4, (std::vector<std::int32_t>{1, 1, -1, 1}));
  // 16 zero bits are no coeff_token for nC 0.
  EXPECT_EQ(decode_bits("0000000000000000", c16, 16, 0).error().to_string(), "invalid bitstream: invalid VLC code");
  // Level prefix of 26 zeros.
  c16.assign(16, 0);
  std::string long_prefix = "000101";
  long_prefix.append(26, '0').append("1");
  EXPECT_EQ(decode_bits(long_prefix, c16, 16, 0).error().to_string(),
            "invalid bitstream: level_prefix too large");
  // Too few bits for the coefficient: unexpected end.
  EXPECT_EQ(decode_bits("000101" "0000000000000001", c16, 16, 0).error().to_string(),
            "bitstream error: unexpected end of bitstream");  // the 12-bit suffix is missing
  // TotalCoeff 16 in a 15-coefficient block.
  std::vector<std::int32_t> c15(15);
  EXPECT_EQ(decode_bits("0000000000000100", c15, 15, 0).error().to_string(),
            "invalid bitstream: TotalCoeff exceeds maxNumCoeff");
  // total_zeros 15 with one coefficient in a 15-coefficient block: only 14 are free.
  c15.assign(15, 0);
  EXPECT_EQ(decode_bits(std::string("01") + "0" + "000000001", c15, 15, 0).error().to_string(),
            "invalid bitstream: total_zeros out of range");
  // Two trailing ones with total_zeros 7: run_before 14 exceeds zerosLeft.
  c16.assign(16, 0);
  EXPECT_EQ(decode_bits("001" "00" "0011" "00000000001", c16, 16, 0).error().to_string(),
            "invalid bitstream: run_before out of range");
  // TotalCoeff 15 in a 4x4 block: total_zeros is one bit.
  for (const char* tz : {"0", "1"}) {
    c16.assign(16, 0);
    std::string bits = "0000000000001010";  // (TrailingOnes 1, TotalCoeff 15) for nC 0
    bits += "0";                            // sign +
    for (int i = 0; i < 14; ++i) bits += "10";  // level_prefix 0, suffix 0: +2 first, then +1
    bits += tz;
    if (tz[0] == '1') bits += std::string(14, '1');  // run_before 0 after each of 14 levels
    ASSERT_TRUE(decode_bits(bits, c16, 16, 0).has_value()) << tz;
    EXPECT_EQ(c16[tz[0] == '0' ? 15 : 0], 0) << tz;
    EXPECT_EQ(c16[tz[0] == '0' ? 14 : 15], 1) << tz;  // the trailing one
    EXPECT_EQ(c16[tz[0] == '0' ? 13 : 14], 2) << tz;  // the first level: +2 after one trailing one
  }
}

}  // namespace
