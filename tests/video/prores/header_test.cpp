// Frame header checks, the slice layout of a row, and the error texts.
#include <gtest/gtest.h>

#include <functional>

#include "builder.hpp"
#include "video/prores/header.hpp"

namespace {

using namespace zadoziv::testing::prores;
using zadoziv::prores::Error;
using zadoziv::prores::header::FrameHeader;
using zadoziv::prores::header::row_slice_widths;

// Feeds hand-built frames to the header parser and compares the outcome as text. A good buffer
// from frame_bytes is copied and damaged one field at a time, so that each refusal is tied to its
// exact message. Matrices carried in the header are checked both as parsed values and as refusals.
// The slice widths of a row and two error texts are checked directly, without a frame.
std::string parse_error(const std::vector<std::uint8_t>& b) {
  auto h = FrameHeader::parse(b);
  return h ? std::string("ok") : h.error().to_string();
}

TEST(Header, Refusals) {
  const std::vector<std::uint8_t> good = frame_bytes({});
  ASSERT_EQ(parse_error(good), "ok");
  // One byte short of the smallest header: it starts at byte 8 and takes at least 20 bytes, so it
  // ends at 28.
  EXPECT_EQ(parse_error(std::vector<std::uint8_t>(good.begin(), good.begin() + 27)), "truncated ProRes data");

  auto no_id = std::vector<std::uint8_t>(28, 0);  // size field wrong too: the identifier is checked first
  EXPECT_EQ(parse_error(no_id), "invalid ProRes data: missing 'icpf' frame identifier");

  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> edit;
    std::string want;
  };
  // The header size counts from byte 8, so a value equal to the whole buffer length runs 8 bytes
  // past the end. Byte 20 packs the chroma format into its top two bits and the interlace mode
  // into bits 2 and 3; the interlace row keeps chroma format 2 so that only the mode is at fault.
  const std::vector<Case> cases = {
      {"frame size beyond the sample", [](auto& b) { put32(b, 0, static_cast<std::uint32_t>(b.size() + 1)); },
       "truncated ProRes data"},
      {"frame size 27", [](auto& b) { put32(b, 0, 27); }, "truncated ProRes data"},
      {"header size 19", [](auto& b) { put16(b, 8, 19); }, "invalid ProRes data: bad frame header size"},
      {"header past frame", [](auto& b) { put16(b, 8, static_cast<std::uint32_t>(b.size())); },
       "invalid ProRes data: bad frame header size"},
      {"chroma format 1", [](auto& b) { b[20] = 1 << 6; }, "unsupported ProRes feature: chroma format"},
      {"chroma format 0", [](auto& b) { b[20] = 0; }, "unsupported ProRes feature: chroma format"},
      {"interlace mode 3", [](auto& b) { b[20] = (2 << 6) | (3 << 2); }, "invalid ProRes data: interlace mode"},
      {"alpha type 3", [](auto& b) { b[25] = 3; }, "unsupported ProRes feature: alpha channel type"},
      {"zero width", [](auto& b) { put16(b, 16, 0); }, "invalid ProRes data: zero frame dimension"},
      {"zero height", [](auto& b) { put16(b, 18, 0); }, "invalid ProRes data: zero frame dimension"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row, so the edits do not add up.
    auto b = good;
    c.edit(b);
    EXPECT_EQ(parse_error(b), c.want) << c.what;
  }

  // Loaded matrices: the header must hold them, the frame must reach them, no zero entry.
  FrameParts with_luma;
  with_luma.load_luma = true;
  with_luma.luma_entry = 7;
  auto b = frame_bytes(with_luma);
  auto h = FrameHeader::parse(b);
  ASSERT_TRUE(h.has_value());
  EXPECT_TRUE(h->luma_matrix_loaded);
  EXPECT_FALSE(h->chroma_matrix_loaded);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(h->chroma_matrix[i], 7);  // a copy of the luma matrix
  // The flag still announces a matrix, but a header of 20 bytes has no room for its 64 entries.
  put16(b, 8, 20);
  EXPECT_EQ(parse_error(b), "invalid ProRes data: quantisation matrices exceed frame header");
  // 91 is 28 + 63, one byte short of the end of the luma matrix. The header size is still 20 here,
  // so the different message shows that the length of the data is tested before the header size.
  auto shrunk = std::vector<std::uint8_t>(b.begin(), b.begin() + 91);
  put32(shrunk, 0, 91);
  EXPECT_EQ(parse_error(shrunk), "truncated ProRes data");
  FrameParts zero;
  zero.load_chroma = true;
  zero.chroma_entry = 0;
  EXPECT_EQ(parse_error(frame_bytes(zero)), "invalid ProRes data: zero quantisation matrix entry");

  auto plain = FrameHeader::parse(good);
  // With no matrix in the header, each entry falls back to 4.
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(plain->luma_matrix[i], 4);
    EXPECT_EQ(plain->chroma_matrix[i], 4);
  }
  EXPECT_EQ(plain->picture_offset, 28u);
  EXPECT_EQ(plain->matrix_coefficients, 1);
}

TEST(Header, RowSliceWidths) {
  using W = std::vector<std::uint32_t>;
  // The second argument is the log2 of the widest slice. Full slices are laid first, then the rest
  // is split into falling powers of two, leaving out those that do not fit: 45 is five slices of
  // 8, then 4, then 1, with no slice of 2.
  EXPECT_EQ(row_slice_widths(120, 3), W(15, 8));
  W w90(11, 8);
  w90.push_back(2);
  EXPECT_EQ(row_slice_widths(90, 3), w90);
  EXPECT_EQ(row_slice_widths(45, 3), (W{8, 8, 8, 8, 8, 4, 1}));
  EXPECT_EQ(row_slice_widths(15, 3), (W{8, 4, 2, 1}));
  EXPECT_EQ(row_slice_widths(13, 1), (W{2, 2, 2, 2, 2, 2, 1}));
  EXPECT_EQ(row_slice_widths(3, 0), (W{1, 1, 1}));
}

TEST(Header, ErrorTexts) {
  // The two numbers differ so that a swap of slice and picture would show.
  EXPECT_EQ(Error::corrupt_slice(17, 1).to_string(), "corrupt slice 17 in picture 1");
  EXPECT_EQ(Error::encoder_input("x").to_string(), "invalid encoder input: x");
}

}  // namespace
