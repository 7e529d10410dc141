// The frame decoder on hand-built frames: output depth and scaling, quantiser scale, DC
// limits, alpha, field order, and the errors of the picture and slice layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "builder.hpp"
#include "video/prores/decode.hpp"

namespace {

using namespace zadoziv::testing::prores;
using zadoziv::prores::Frame;
using zadoziv::prores::decode::decode_component;
using zadoziv::prores::decode::decode_frame_into;
using zadoziv::prores::decode::decode_frame_with;
using zadoziv::prores::decode::kProgressiveScan;

// A component whose first block has DC `dc` (others follow with no change).
std::vector<std::uint8_t> dc_component(unsigned blocks, std::int64_t dc) {
  BitWriter w;
  codeword(w, dc >= 0 ? 2 * static_cast<std::uint64_t>(dc) : 2 * static_cast<std::uint64_t>(-dc) - 1, 5, 6, 0);
  if (blocks > 1) codeword(w, 0, 3, 4, 0);
  for (unsigned i = 2; i < blocks; ++i) codeword(w, 0, 0, 1, 0);
  return w.bytes();
}

// One macroblock slice: luma DC `dc` in every block (first block only, the rest repeat it).
std::vector<std::uint8_t> mb_slice(bool is444, std::int64_t dc, std::uint8_t quant = 1, std::vector<std::uint8_t> alpha = {}) {
  SliceParts s;
  s.quant = quant;
  s.y = dc_component(4, dc);
  s.cb = flat_component(is444 ? 4 : 2);
  s.cr = flat_component(is444 ? 4 : 2);
  s.alpha = std::move(alpha);
  return slice_bytes(s, !s.alpha.empty());
}

std::vector<std::uint8_t> one_mb_frame(std::int64_t dc, std::uint8_t quant = 1, std::uint8_t luma_entry = 4) {
  FrameParts f;
  f.load_luma = luma_entry != 4;
  f.luma_entry = luma_entry;
  f.pictures = {{mb_slice(false, dc, quant)}};
  return frame_bytes(f);
}

TEST(Decode, OutputDepthAndScaling) {
  const auto flat = one_mb_frame(0);
  auto f10 = decode_frame_with(flat, std::nullopt);
  ASSERT_TRUE(f10.has_value()) << f10.error().to_string();
  EXPECT_EQ(f10->bit_depth, 10);
  EXPECT_EQ(f10->y.size(), 256u);
  EXPECT_EQ(f10->cb.size(), 128u);
  for (auto v : f10->y) ASSERT_EQ(v, 512);
  for (auto v : f10->cr) ASSERT_EQ(v, 512);
  auto f8 = decode_frame_with(flat, std::uint8_t{8});
  for (auto v : f8->y) ASSERT_EQ(v, 128);

  FrameParts s444;
  s444.chroma_format = 3;
  s444.pictures = {{mb_slice(true, 0)}};
  auto f12 = decode_frame_with(frame_bytes(s444), std::nullopt);
  ASSERT_TRUE(f12.has_value()) << f12.error().to_string();
  EXPECT_EQ(f12->bit_depth, 12);
  EXPECT_TRUE(f12->chroma_444);
  for (auto v : f12->cb) ASSERT_EQ(v, 2048);

  for (std::uint8_t bad : {7, 17})
    EXPECT_EQ(decode_frame_with(flat, bad).error().to_string(), "unsupported ProRes feature: output bit depth");

  // Clamping: a huge DC saturates at 1019 (10 bits) and 254 (8 bits); a negative one at 4 and 1.
  EXPECT_EQ(decode_frame_with(one_mb_frame(100000), std::nullopt)->y[0], 1019);
  EXPECT_EQ(decode_frame_with(one_mb_frame(100000), std::uint8_t{8})->y[0], 254);
  EXPECT_EQ(decode_frame_with(one_mb_frame(-100000), std::nullopt)->y[0], 4);
  EXPECT_EQ(decode_frame_with(one_mb_frame(-100000), std::uint8_t{8})->y[0], 1);

  // Bytes after frame_size are ignored.
  auto tail = flat;
  tail.insert(tail.end(), 100, 0xAB);
  EXPECT_EQ(decode_frame_with(tail, std::nullopt)->y, f10->y);
}

TEST(Decode, QuantiserScale) {
  const auto y_of = [](std::uint8_t q, std::uint8_t entry) { return decode_frame_with(one_mb_frame(3, q, entry), std::nullopt)->y; };
  EXPECT_EQ(y_of(0, 4), y_of(1, 4));       // 0 counts as 1
  EXPECT_EQ(y_of(129, 1), y_of(33, 4));    // 4 x 129 - 384 = 132
  EXPECT_EQ(y_of(224, 1), y_of(128, 4));   // 512
  EXPECT_NE(y_of(2, 4), y_of(1, 4));
}

TEST(Decode, DcIsClampedTo24Bits) {
  BitWriter w;
  codeword(w, (std::uint64_t{1} << 25) - 2, 5, 6, 0);  // DC 2^24 - 1
  codeword(w, 10, 3, 4, 0);                            // code 10: +5
  std::vector<float> factors(64, 1.0f), blocks(2 * 64, -1.0f);
  ASSERT_TRUE(decode_component(w.bytes(), 1, kProgressiveScan.data(), factors.data(), blocks.data(), 2));
  EXPECT_EQ(blocks[0], 16777215.0f);
  EXPECT_EQ(blocks[64], 16777216.0f);
  EXPECT_EQ(blocks[1], 0.0f);  // cleared
  // An empty component fails; trailing zero bits after the last coefficient are fine.
  EXPECT_FALSE(decode_component({}, 1, kProgressiveScan.data(), factors.data(), blocks.data(), 2));
  auto padded = flat_component(2);
  padded.insert(padded.end(), 6, 0);
  EXPECT_TRUE(decode_component(padded, 1, kProgressiveScan.data(), factors.data(), blocks.data(), 2));
}

std::vector<std::uint8_t> alpha_constant(unsigned value_bits, std::uint32_t value, unsigned samples) {
  BitWriter w;
  w.flag(1);
  w.u(value_bits, value == (1u << value_bits) - 1 ? 0 : value + 1);  // from the start value 2^A - 1
  w.flag(0);                      // then a run
  w.u(4, 0);
  w.u(11, samples - 1);
  return w.bytes();
}

TEST(Decode, Alpha) {
  FrameParts f;
  f.chroma_format = 3;
  f.alpha = 1;
  f.pictures = {{mb_slice(true, 0, 1, alpha_constant(8, 255, 256))}};
  auto a10 = decode_frame_with(frame_bytes(f), std::uint8_t{10});
  ASSERT_TRUE(a10.has_value()) << a10.error().to_string();
  ASSERT_TRUE(a10->alpha.has_value());
  for (auto v : *a10->alpha) ASSERT_EQ(v, 1023);

  f.alpha = 2;
  f.pictures = {{mb_slice(true, 0, 1, alpha_constant(16, 65535, 256))}};
  auto a8 = decode_frame_with(frame_bytes(f), std::uint8_t{8});
  ASSERT_TRUE(a8.has_value()) << a8.error().to_string();
  for (auto v : *a8->alpha) ASSERT_EQ(v, 255);

  f.pictures = {{mb_slice(true, 0, 1, alpha_constant(16, 1000, 256))}};
  auto a12 = decode_frame_with(frame_bytes(f), std::uint8_t{12});
  for (auto v : *a12->alpha) ASSERT_EQ(v, 1000 >> 4);

  // Decoding a frame without alpha into a frame that had it drops the plane.
  Frame reused = std::move(*a12);
  ASSERT_TRUE(decode_frame_into(one_mb_frame(0), std::nullopt, reused).has_value());
  EXPECT_FALSE(reused.alpha.has_value());
  EXPECT_FALSE(reused.chroma_444);
}

TEST(Decode, FieldOrder) {
  // 16 x 32 interlaced: one macroblock row per field; the first picture is flat, the
  // second has a large DC.
  for (std::uint8_t mode : {1, 2}) {
    FrameParts f;
    f.height = 32;
    f.interlace = mode;
    f.pictures = {{mb_slice(false, 0)}, {mb_slice(false, 200)}};
    auto fr = decode_frame_with(frame_bytes(f), std::nullopt);
    ASSERT_TRUE(fr.has_value()) << fr.error().to_string();
    const int first_lines = mode == 1 ? 0 : 1;  // mode 1: first picture on even lines
    for (int line = 0; line < 32; ++line) {
      const bool first = (line % 2) == first_lines;
      EXPECT_EQ(fr->y[16 * line] == 512, first) << "mode " << int(mode) << " line " << line;
    }
  }
}

TEST(Decode, PictureAndSliceErrors) {
  const auto good = one_mb_frame(0);
  const std::size_t pic = 28;  // picture start after a 20-byte frame header
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> edit;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"picture header size 7", [](auto& b) { b[pic] = 7 << 3; }, "invalid ProRes data: bad picture header size"},
      {"picture past frame", [](auto& b) { put32(b, pic + 1, static_cast<std::uint32_t>(b.size())); },
       "truncated ProRes data"},
      {"picture smaller than header", [](auto& b) { put32(b, pic + 1, 7); }, "truncated ProRes data"},
      {"slice count", [](auto& b) { put16(b, pic + 5, 2); },
       "invalid ProRes data: slice count does not match frame geometry"},
      {"slice size 5", [](auto& b) { put16(b, pic + 8, 5); }, "truncated ProRes data"},
      {"slice past picture", [](auto& b) { put16(b, pic + 8, 1000); }, "truncated ProRes data"},
      {"coded sizes beyond slice", [](auto& b) { put16(b, pic + 10 + 2, 200); }, "corrupt slice 0 in picture 0"},
      {"empty luma", [](auto& b) { put16(b, pic + 10 + 2, 0); }, "corrupt slice 0 in picture 0"},
      {"slice header size 5", [](auto& b) { b[pic + 10] = 5 << 3; }, "corrupt slice 0 in picture 0"},
  };
  for (const Case& c : cases) {
    auto b = good;
    c.edit(b);
    auto r = decode_frame_with(b, std::nullopt);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().to_string(), c.want) << c.what;
  }
  // number_of_slices 0 is accepted whatever the geometry.
  auto zero = good;
  put16(zero, pic + 5, 0);
  EXPECT_TRUE(decode_frame_with(zero, std::nullopt).has_value());

  // The second field's slice is named by its picture.
  FrameParts f;
  f.height = 32;
  f.interlace = 1;
  SliceParts bad;
  bad.y = {};
  f.pictures = {{mb_slice(false, 0)}, {slice_bytes(bad, false)}};
  EXPECT_EQ(decode_frame_with(frame_bytes(f), std::nullopt).error().to_string(), "corrupt slice 0 in picture 1");

  // A slice error empties the planes of a reused frame; a header error leaves it alone.
  Frame reused = *decode_frame_with(good, std::nullopt);
  auto header_bad = good;
  header_bad[5] = 'x';
  EXPECT_FALSE(decode_frame_into(header_bad, std::nullopt, reused).has_value());
  EXPECT_EQ(reused.y.size(), 256u);
  auto slice_bad = good;
  put16(slice_bad, pic + 10 + 2, 0);
  EXPECT_FALSE(decode_frame_into(slice_bad, std::nullopt, reused).has_value());
  EXPECT_TRUE(reused.y.empty());
  EXPECT_EQ(reused.width, 16u);
}

}  // namespace
