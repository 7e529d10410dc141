// Pictures stored as set-once macroblock rows.
#include <gtest/gtest.h>

#include <algorithm>

#include "video/h264/picture.hpp"

namespace {

using namespace zadoziv::h264::picture;

// An empty vector also passes, which is why the sizes are checked separately.
bool all_of_value(const std::vector<std::uint8_t>& v, std::uint8_t x) {
  return std::all_of(v.begin(), v.end(), [x](std::uint8_t s) { return s == x; });
}

TEST(H264Picture, UnpublishedRowsReadGreyForGood) {
  Frame f(3, 2, 1, 0);
  const auto c = f.copy_cropped(0, 0, 48, 32);
  EXPECT_EQ(c.y.size(), 48u * 32);
  EXPECT_EQ(c.cb.size(), 24u * 16);
  EXPECT_TRUE(all_of_value(c.y, 128) && all_of_value(c.cb, 128) && all_of_value(c.cr, 128));
  // The reader made row 0 grey: a later publish is dropped.
  Planes p(48, 32);
  std::fill(p.y.begin(), p.y.end(), 9);
  std::vector<MbState> mbs(6);
  const RefIdFn none = [](const MbState&, int, int) { return -1; };
  // Reading above has already fixed row 0, so the nines must not appear.
  f.publish(0, Frame::make_row(p, 0, mbs, 3, none));
  EXPECT_EQ(f.row(0).luma[0], 128);
  // Publishing twice keeps the first row.
  Frame g(3, 2, 2, 0);
  g.publish(1, Frame::make_row(p, 1, mbs, 3, none));
  std::fill(p.y.begin(), p.y.end(), 77);
  g.publish(1, Frame::make_row(p, 1, mbs, 3, none));
  // The 9 of the first publish survives; 77 would mean that a row readers may already hold had
  // changed.
  EXPECT_EQ(g.row(1).luma[5], 9);
}

TEST(H264Picture, CopyCroppedOddSizes) {
  Planes p(1920, 1088);
  // Neighbouring columns differ by 1 and rows by 3, so a shifted copy shows.
  for (std::size_t y = 0; y < 1088; ++y)
    for (std::size_t x = 0; x < 1920; ++x) p.y[y * 1920 + x] = std::uint8_t(x + 3 * y);
  for (std::size_t y = 0; y < 544; ++y)
    for (std::size_t x = 0; x < 960; ++x) p.cb[y * 960 + x] = std::uint8_t(x ^ y);
  auto f = Frame::from_planes(p, 4);
  EXPECT_EQ(f->poc(), 0);
  // Odd sizes round chroma up: 1919 x 1079 luma gives 960 x 540.
  const auto c = f->copy_cropped(0, 0, 1919, 1079);
  EXPECT_EQ(c.y.size(), 1919u * 1079);
  EXPECT_EQ(c.cb.size(), 960u * 540);
  EXPECT_EQ(c.y[1078 * 1919 + 1918], std::uint8_t(1918 + 3 * 1078));
  // An offset rectangle: luma at (x, y), chroma at (x / 2, y / 2).
  const auto d = f->copy_cropped(6, 18, 5, 3);
  EXPECT_EQ(d.y.size(), 15u);
  // Output row 1, column 1 is source (7, 19).
  EXPECT_EQ(d.y[5 + 1], std::uint8_t(7 + 3 * 19));
  EXPECT_EQ(d.cb.size(), 3u * 2);
  // The chroma copy is 3 wide, so index 5 is row 1, column 2, from source (3 + 2, 9 + 1).
  EXPECT_EQ(d.cb[3 + 2], std::uint8_t(5 ^ 10));
}

TEST(H264Picture, RowMotionSummary) {
  Planes p(32, 16);
  std::vector<MbState> mbs(2);
  // Macroblock 0 never decoded; macroblock 1 an inter macroblock using list 0 only.
  mbs[1].reset(0);
  mbs[1].kind = MbKind::Inter;
  mbs[1].mv[0].fill(Mv{3, -2});
  mbs[1].ref_idx[0] = {0, 1, 0, 1};
  // The result encodes list and index, 100 and 101 for list 0, so a mixed-up list would be
  // visible.
  const RefIdFn lookup = [](const MbState&, int list, int ref_idx) { return 100 * (list + 1) + ref_idx; };
  const FrameRow r = Frame::make_row(p, 0, mbs, 2, lookup);
  // A macroblock that was not decoded is summarised as intra, with zero motion and no references.
  EXPECT_EQ(r.intra[0], 1);
  EXPECT_EQ(r.intra[1], 0);
  EXPECT_EQ(r.mv[0][0], (Mv{0, 0}));
  // There are 16 vectors and 4 references per macroblock, so macroblock 1 starts at 16 and 4.
  EXPECT_EQ(r.mv[0][16], (Mv{3, -2}));
  EXPECT_EQ(r.ref_id[0][0], -1);
  EXPECT_EQ(r.ref_id[0][4], 100);
  EXPECT_EQ(r.ref_id[0][5], 101);
  EXPECT_EQ(r.ref_idx[1][4], -1);
  EXPECT_EQ(r.ref_id[1][4], -1);  // list 1 unused
}

TEST(H264Picture, MacroblockRecords) {
  MbState m;
  EXPECT_EQ(m.slice, -1);
  EXPECT_EQ(m.intra_modes[7], 2);
  EXPECT_EQ(m.ref_idx[1][3], -1);
  m.set_pcm();
  EXPECT_TRUE(m.is_intra());
  EXPECT_EQ(m.nz[3], 16);
  EXPECT_EQ(m.nz_chroma[7], 16);
  EXPECT_EQ(m.nz_mask, 0xFFFF);
  // 47 = 15 + 2 * 16: all luma quadrants plus full chroma.
  EXPECT_EQ(m.cbp, 47);
  EXPECT_EQ(m.qp, 0);
  EXPECT_EQ(m.dc_coded, 7);
  m.reset(3);
  EXPECT_EQ(m.slice, 3);
  EXPECT_EQ(m.kind, MbKind::None);
  EXPECT_FALSE(m.is_intra());
  Planes p(16, 16);
  EXPECT_EQ(p.y[0], 0);
  EXPECT_EQ(p.cr[63], 128);
}

}  // namespace
