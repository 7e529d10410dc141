// The bit reader, Exp-Golomb codes (against a writer of our own) and NAL unit framing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "video/bitstream/bit_reader.hpp"
#include "video/bitstream/nal.hpp"
#include "support/bit_writer.hpp"

using namespace zadoziv::bitstream;
using zadoziv::testing::BitWriter;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Bytes from a string of '0' and '1' (padded with zero bits).
Bytes from_bits(const std::string& s) { return BitWriter().code(s).bytes(); }

// Spans have no equality operator, so their bytes are copied into vectors. Callers that pass a
// temporary buffer must make this copy within the same expression, before the buffer the spans
// point into is gone.
std::vector<Bytes> units(const std::vector<std::span<const std::uint8_t>>& spans) {
  std::vector<Bytes> v;
  for (auto s : spans) v.emplace_back(s.begin(), s.end());
  return v;
}

TEST(BitReader, ExpGolombSmallCodes) {
  // With k zeros before the first 1, the value is 2^k - 1 plus the k bits after it: "00100" gives
  // 3 + 0 = 3. The signed reading alternates from plus 1, so 1, 2, 3 become 1, -1, 2.
  const std::pair<const char*, std::pair<std::uint32_t, std::int32_t>> cases[] = {
      {"1", {0, 0}}, {"010", {1, 1}}, {"011", {2, -1}}, {"00100", {3, 2}}};
  for (auto [bits, expect] : cases) {
    const Bytes b = from_bits(bits);
    BitReader r(b);
    EXPECT_EQ(r.read_ue().value(), expect.first) << bits;
    BitReader s(b);
    EXPECT_EQ(s.read_se().value(), expect.second) << bits;
  }
}

TEST(BitReader, ExpGolombLimits) {
  BitWriter w;
  // Thirty-two zeros, the 1 and a zero suffix give 2^32 - 1 + 0, the largest value that fits in 32
  // bits.
  w.u(32, 0);
  w.u(1, 1);
  w.u(32, 0);
  BitReader r(w.bytes());
  EXPECT_EQ(r.read_ue().value(), 4294967295u);

  BitWriter nz;
  nz.u(32, 0);
  nz.u(1, 1);
  // A suffix of 1 after the same prefix would mean 2^32, which no longer fits, so the code is
  // invalid.
  nz.u(32, 1);
  BitReader r2(nz.bytes());
  EXPECT_EQ(r2.read_ue().error().to_string(), "invalid Exp-Golomb code");

  BitWriter z33;
  // A prefix of 33 zeros is too long whatever follows it.
  z33.u(33, 0);
  z33.u(8, 1);
  BitReader r3(z33.bytes());
  EXPECT_EQ(r3.read_ue().error().to_string(), "invalid Exp-Golomb code");

  // seven zeros and the 1 fill the byte: the suffix is cut by the end
  const Bytes seven = from_bits("00000001");
  BitReader r6(seven);
  EXPECT_EQ(r6.read_ue().error().to_string(), "unexpected end of bitstream");
  // Sixteen zeros are still an allowed prefix, so running out of data is reported as the end and
  // not as an invalid code.
  const Bytes zeros(2, 0);
  BitReader r7(zeros);
  EXPECT_EQ(r7.read_ue().error(), BitError(BitError::Kind::UnexpectedEnd));
}

TEST(BitReader, ExpGolombRoundTrip) {
  std::mt19937 rng(7);
  std::vector<std::uint32_t> us;
  std::vector<std::int32_t> ss;
  for (std::uint32_t v : {0u, 1u, 2u, 254u, 255u, 65535u, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu}) us.push_back(v);
  // The random shift spreads the values over all code lengths; unshifted numbers would nearly
  // always need the longest codes.
  for (int i = 0; i < 2000; ++i) us.push_back(rng() >> (rng() % 32));
  for (std::int32_t v : {0, 1, -1, 2, -2, 2147483647, -2147483647}) ss.push_back(v);
  for (int i = 0; i < 2000; ++i) ss.push_back(std::int32_t(rng()) >> (rng() % 32));
  // The smallest int32 would need code number 2^32, one more than an Exp-Golomb code can carry
  // here.
  ss.erase(std::remove(ss.begin(), ss.end(), std::numeric_limits<std::int32_t>::min()), ss.end());
  BitWriter w;
  for (std::size_t i = 0; i < us.size(); ++i) {
    w.ue(us[i]);
    w.u(3, i & 5);  // fixed-width fields between the codes, at every alignment
    // The signed list is a little shorter, so the reading loop repeats this condition to stay in
    // step with the writer.
    if (i < ss.size()) w.se(ss[i]);
  }
  w.u(1, 1);  // stop bit
  BitReader r(w.bytes());
  for (std::size_t i = 0; i < us.size(); ++i) {
    ASSERT_EQ(r.read_ue().value(), us[i]) << i;
    ASSERT_EQ(r.read_bits(3).value(), i & 5);
    if (i < ss.size()) {
      ASSERT_EQ(r.read_se().value(), ss[i]) << i;
    }
  }
  // Only the stop bit and zero padding are left. The check does not consume anything, so the flag
  // read next is the stop bit itself.
  EXPECT_FALSE(r.more_rbsp_data());
  EXPECT_EQ(r.read_flag().value(), true);
}

TEST(BitReader, FixedWidthReads) {
  const Bytes b{0x12, 0x34, 0x56, 0x78, 0x9A};
  BitReader r(b);
  EXPECT_EQ(r.read_bits_u64(36).value(), 0x123456789ull);
  EXPECT_EQ(r.position(), 36u);
  EXPECT_EQ(r.bits_left(), 4u);
  // peek beyond the end pads with zeros and never fails
  EXPECT_EQ(r.peek(8), 0xA0u);
  EXPECT_EQ(r.peek(0), 0u);
  // A failed checked read consumes nothing: the position stays at 36 and the last four bits can
  // still be read.
  EXPECT_EQ(r.read_bits(5).error().to_string(), "unexpected end of bitstream");
  EXPECT_EQ(r.position(), 36u);
  EXPECT_EQ(r.read_bits(4).value(), 0xAu);
  EXPECT_EQ(r.read_flag().error().to_string(), "unexpected end of bitstream");
  EXPECT_EQ(r.position(), 40u);
  EXPECT_EQ(r.bits_left(), 0u);

  // Every width at every alignment against a slow reference.
  std::mt19937 rng(3);
  Bytes data(64);
  for (auto& x : data) x = std::uint8_t(rng());
  for (std::uint32_t start = 0; start < 16; ++start) {
    for (std::uint32_t n = 0; n <= 32; ++n) {
      BitReader br(data);
      br.skip_bits(start);
      std::uint64_t want = 0;
      // Bits run from the most significant end, so stream bit k is bit 7 - k % 8 of byte k / 8.
      for (std::uint32_t i = 0; i < n; ++i) want = (want << 1) | ((data[(start + i) / 8] >> (7 - (start + i) % 8)) & 1);
      ASSERT_EQ(br.read_bits(n).value(), want) << start << " " << n;
    }
  }
  // 64-bit reads: a failing low half keeps the high part consumed.
  const Bytes six(6, 0xFF);
  BitReader r64(six);
  // The six bytes hold 48 bits. The high 32 are read first, and the low half then finds only 16,
  // which leaves the position at 32.
  EXPECT_FALSE(r64.read_bits_u64(64).has_value());
  EXPECT_EQ(r64.position(), 32u);
  BitReader r64b(six);
  EXPECT_EQ(r64b.read_bits_u64(48).value(), 0xFFFFFFFFFFFFull);
  // Aligning.
  BitReader ra(six);
  ra.skip_bits(3);
  ra.byte_align();
  EXPECT_EQ(ra.position(), 8u);
  ra.byte_align();
  EXPECT_EQ(ra.position(), 8u);
}

// Sticky reads: the first failure is kept, the reader moves to its end and every later
// read gives zero; the values before the failure equal those of the checked reads.
TEST(BitReader, StickyReadsKeepTheFirstFailure) {
  std::mt19937 rng(11);
  Bytes data(2048);
  // Setting bits 5 and 0 of each byte limits a run of zeros to four, so a code takes at most 9
  // bits. The 200 rounds then use at most 200 * 51 = 10200 of the 16384 bits and no read can fail.
  for (auto& x : data) x = std::uint8_t(rng() | 0x21);
  BitReader checked(data), sticky(data);
  for (int i = 0; i < 200; ++i) {
    const std::uint32_t n = rng() % 33;
    ASSERT_EQ(sticky.u(n), checked.read_bits(n).value());
    ASSERT_EQ(sticky.ue(), checked.read_ue().value());
    ASSERT_EQ(sticky.se(), checked.read_se().value());
    ASSERT_EQ(sticky.flag(), checked.read_flag().value());
    ASSERT_EQ(sticky.position(), checked.position());
  }
  EXPECT_TRUE(sticky.ok());

  BitWriter w;
  w.u(33, 0);
  w.u(8, 1);
  BitReader r(w.bytes());
  EXPECT_EQ(r.ue(), 0u);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error(), BitError(BitError::Kind::InvalidExpGolomb));
  EXPECT_EQ(r.bits_left(), 0u);
  EXPECT_EQ(r.u(8), 0u);  // a later failure does not replace the first
  EXPECT_EQ(r.se(), 0);
  EXPECT_FALSE(r.flag());
  EXPECT_EQ(r.error(), BitError(BitError::Kind::InvalidExpGolomb));

  const Bytes two{0xFF, 0xFF};
  BitReader s(two);
  s.skip(16);
  EXPECT_TRUE(s.ok());
  // Skipping exactly to the end is no failure; one bit more is.
  s.skip(1);
  EXPECT_EQ(s.error(), BitError(BitError::Kind::UnexpectedEnd));
  BitReader t(two);
  EXPECT_EQ(t.u(12), 0xFFFu);
  // Only four bits are left. Unlike the checked read, the failing sticky read also moves to the
  // end, at 16.
  EXPECT_EQ(t.u(5), 0u);
  EXPECT_EQ(t.error(), BitError(BitError::Kind::UnexpectedEnd));
  EXPECT_EQ(t.position(), 16u);
}

TEST(BitReader, MoreRbspData) {
  // The last 1 bit in the data is the stop bit, here the top bit of 0x80, and the zero bytes after
  // it do not count. Data without a 1 bit has nothing more to read.
  const Bytes b{0xAB, 0x80, 0x00, 0x00};
  BitReader r(b);
  r.skip_bits(7);
  EXPECT_TRUE(r.more_rbsp_data());
  r.skip_bits(1);
  EXPECT_FALSE(r.more_rbsp_data());  // at the stop bit
  const Bytes zero(3, 0);
  EXPECT_FALSE(BitReader(zero).more_rbsp_data());
  EXPECT_FALSE(BitReader(std::span<const std::uint8_t>()).more_rbsp_data());
}

TEST(NalFraming, AnnexB) {
  // Zeros before a start code or at the end belong to no unit, so neither the leading zero of a
  // four-byte start code nor the final 0 appears.
  EXPECT_EQ(units(annexb_nals(Bytes{0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB, 0})),
            (std::vector<Bytes>{{0x67, 0xAA}, {0x68, 0xBB}}));
  EXPECT_EQ(units(annexb_nals(Bytes{0xAA, 0xBB, 0, 0, 1, 0xCC})), (std::vector<Bytes>{{0xCC}}));
  EXPECT_TRUE(annexb_nals(Bytes{1, 2, 3, 4, 5}).empty());
  // A start code with nothing after it yields no unit, whereas a zero length in the
  // length-prefixed form below yields an empty one.
  EXPECT_EQ(units(annexb_nals(Bytes{0, 0, 1, 0x65, 0, 0, 1})), (std::vector<Bytes>{{0x65}}));
  EXPECT_TRUE(annexb_nals(Bytes{0, 0}).empty());
}

TEST(NalFraming, LengthPrefixed) {
  const Bytes two{0, 0, 0, 2, 0xAA, 0xBB, 0, 0, 0, 0};
  auto ok = length_prefixed_nals(two, 4);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(units(*ok), (std::vector<Bytes>{{0xAA, 0xBB}, {}}));
  EXPECT_EQ(length_prefixed_nals(Bytes{0, 0, 0, 5, 0xAA, 0xBB}, 4).error().to_string(), "unexpected end of bitstream");
  EXPECT_EQ(length_prefixed_nals(Bytes{0, 0}, 4).error().to_string(), "unexpected end of bitstream");
  const Bytes small{1, 0x11, 2, 0x22, 0x33};
  auto one = length_prefixed_nals(small, 1);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(units(*one), (std::vector<Bytes>{{0x11}, {0x22, 0x33}}));
}

TEST(NalFraming, Unescape) {
  EXPECT_EQ(unescape_rbsp(Bytes{0, 0, 3, 1}), (Bytes{0, 0, 1}));
  // Removing a 3 restarts the count of zeros, so the second 3 is data and stays.
  EXPECT_EQ(unescape_rbsp(Bytes{0, 0, 3, 3}), (Bytes{0, 0, 3}));
  EXPECT_EQ(unescape_rbsp(Bytes{0, 0, 3}), (Bytes{0, 0}));
  EXPECT_EQ(unescape_rbsp(Bytes{0, 3, 1}), (Bytes{0, 3, 1}));
  EXPECT_EQ(unescape_rbsp(Bytes{0, 0, 0, 3, 0, 0, 3}), (Bytes{0, 0, 0, 0, 0}));
}

}  // namespace
