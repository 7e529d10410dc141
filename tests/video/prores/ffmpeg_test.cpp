// Our decoder against ffmpeg's on movies made by ffmpeg's encoder: every plane within 2
// levels and at least 60 dB PSNR at ffmpeg's output depth; alpha exact.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "corpus.hpp"
#include "support/support.hpp"
#include "video/prores/decode.hpp"

namespace {

namespace tp = zadoziv::testing::prores;
using zadoziv::prores::decode::decode_frame_with;

// Error totals of one kind of plane, accumulated over calls to compare. The mean is taken only in
// psnr, so every sample weighs the same whichever frame it came from.
struct PlaneStats {
  int max_diff = 0;
  double sq = 0;
  std::size_t n = 0;
  double psnr(int depth) const {
    // Identical planes have no finite PSNR; a huge value avoids the division by zero and passes
    // the threshold. At 10 bits, 60 dB allows a mean squared error of about 1.047.
    if (sq == 0) return 1e9;
    const double peak = (1 << depth) - 1;
    return 10 * std::log10(peak * peak / (sq / static_cast<double>(n)));
  }
};

void compare(const std::uint16_t* ours, const std::uint8_t* ref_bytes, std::size_t count, PlaneStats& st) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint16_t r;
    // The reference is a plain byte buffer, so samples are copied out rather than read through a
    // cast pointer.
    std::memcpy(&r, ref_bytes + 2 * i, 2);  // little-endian host
    const int d = std::abs(static_cast<int>(ours[i]) - static_cast<int>(r));
    st.max_diff = std::max(st.max_diff, d);
    st.sq += static_cast<double>(d) * d;
  }
  st.n += count;
}

// The parameter is an index into corpus().
class AgainstFfmpeg : public ::testing::TestWithParam<std::size_t> {};

TEST_P(AgainstFfmpeg, PlanesMatch) {
  if (!zadoziv::testing::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  const tp::Clip& clip = tp::corpus()[GetParam()];
  const tp::Made made = tp::make(clip);
  ASSERT_FALSE(made.mov.empty()) << "could not encode " << clip.name;
  ASSERT_EQ(made.frames.size(), static_cast<std::size_t>(clip.frames));
  const std::vector<std::uint8_t> ref = tp::ffmpeg_decode(made);
  ASSERT_FALSE(ref.empty());

  const bool is444 = made.pix_fmt.find("444") != std::string::npos;
  const bool has_alpha = made.pix_fmt.rfind("yuva", 0) == 0;
  const int depth = made.pix_fmt.find("p12") != std::string::npos ? 12 : 10;
  const std::size_t w = made.width, h = made.height;
  // An odd width rounds up, so 17 luma columns have 9 chroma columns. Both layouts keep the full
  // chroma height.
  const std::size_t cw = is444 ? w : (w + 1) / 2;
  const std::size_t frame_bytes = 2 * (w * h + 2 * cw * h + (has_alpha ? w * h : 0));
  // This check keeps the reads in compare inside ref. The 17 x 9 clip needs 2 * (153 + 2 * 81) =
  // 630 bytes a frame, 1890 for its three frames.
  ASSERT_EQ(ref.size(), frame_bytes * made.frames.size()) << made.pix_fmt;

  PlaneStats y, c, a;
  for (std::size_t f = 0; f < made.frames.size(); ++f) {
    auto got = decode_frame_with(made.frames[f], static_cast<std::uint8_t>(depth));
    ASSERT_TRUE(got.has_value()) << got.error().to_string();
    ASSERT_EQ(got->width, w);
    ASSERT_EQ(got->height, h);
    ASSERT_EQ(got->chroma_444, is444);
    ASSERT_EQ(got->alpha.has_value(), has_alpha);
    // Planes lie packed in the order luma, cb, cr, alpha, at two bytes a sample. Both chroma
    // planes feed the same totals.
    const std::uint8_t* r = ref.data() + f * frame_bytes;
    compare(got->y.data(), r, w * h, y);
    compare(got->cb.data(), r + 2 * w * h, cw * h, c);
    compare(got->cr.data(), r + 2 * (w * h + cw * h), cw * h, c);
    if (has_alpha) compare(got->alpha->data(), r + 2 * (w * h + 2 * cw * h), w * h, a);
  }
  RecordProperty("luma_psnr", std::to_string(y.psnr(depth)));
  EXPECT_LE(y.max_diff, 2) << clip.name;
  EXPECT_LE(c.max_diff, 2) << clip.name;
  EXPECT_GE(y.psnr(depth), 60.0) << clip.name;
  EXPECT_GE(c.psnr(depth), 60.0) << clip.name;
  if (has_alpha) {
    EXPECT_EQ(a.max_diff, 0) << clip.name;
  }
  std::printf("%-14s %-13s luma max %d psnr %.1f dB, chroma max %d psnr %.1f dB%s\n", clip.name.c_str(),
              made.pix_fmt.c_str(), y.max_diff, y.psnr(depth), c.max_diff, c.psnr(depth),
              has_alpha ? (a.max_diff == 0 ? ", alpha exact" : ", alpha DIFFERS") : "");
}

// The range is evaluated before any test runs, and the clip names become test names, so they must
// be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Corpus, AgainstFfmpeg, ::testing::Range<std::size_t>(0, tp::corpus().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& i) { return tp::corpus()[i.param].name; });

}  // namespace
