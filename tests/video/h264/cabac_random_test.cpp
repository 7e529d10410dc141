// Random CABAC streams from our own writer against ffmpeg: every picture of every stream
// must have ffmpeg's framemd5 sum. The writer shares the decoder's context tables, so
// the comparison checks the initial context values of all three cabac_init_idc sets,
// every binarisation and every context increment independently of them. A few dozen
// seeds run by default, a few hundred with ZADOZIV_LONG_TESTS=1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

#include "framemd5.hpp"
#include "random_cabac.hpp"
#include "support/support.hpp"
#include "video/h264/decoder.hpp"

using namespace zadoziv::h264;
using namespace zadoziv::h264::testing;
using zadoziv::testing::run;
using zadoziv::testing::shell_quote;

namespace {

bool long_run() {
  const char* v = std::getenv("ZADOZIV_LONG_TESTS");
  return v && std::string(v) == "1";
}

TEST(CabacRandomStreams, DecodeLikeFfmpeg) {
  if (!zadoziv::testing::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  decoder::Decoder::set_internal_failures_fatal(true);
  const auto dir = zadoziv::testing::scratch_dir("h264_random_cabac");
  // ffmpeg decodes the streams of one picture size joined into one file, which saves
  // starting it once per stream; ours decodes them one by one.
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1, 1}, {2, 3}, {5, 4}, {3, 2}, {4, 1}};
  const std::uint32_t per_size = long_run() ? 80 : 8;
  RandomCabacCounts n;
  std::uint32_t seed = 0;
  for (const Size& size : sizes) {
    std::vector<std::vector<std::uint8_t>> streams;
    std::vector<std::uint8_t> joined;
    for (std::uint32_t i = 0; i < per_size; ++i) {
      streams.push_back(random_cabac_stream(++seed, n, size.w, size.h));
      joined.insert(joined.end(), streams.back().begin(), streams.back().end());
    }
    const auto file = dir / ("joined" + std::to_string(size.w) + "x" + std::to_string(size.h) + ".264");
    zadoziv::testing::write_file(file, joined.data(), joined.size());
    const auto r = run("ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -i " + shell_quote(file.string()) +
                       " -fps_mode passthrough -pix_fmt yuv420p -f framemd5 -");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto theirs = parse_framemd5(r.out);
    std::size_t at = 0;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      SCOPED_TRACE("seed " + std::to_string(seed - per_size + 1 + i));
      const DecodeRun ours = decode_annexb(streams[i]);
      EXPECT_TRUE(ours.errors.empty()) << ours.errors.front();
      EXPECT_EQ(ours.stats.slice_errors, 0u);
      ASSERT_LE(at + ours.frames.size(), theirs.size());
      for (std::size_t k = 0; k < ours.frames.size(); ++k) EXPECT_EQ(ours.frames[k], theirs[at + k]) << "picture " << k;
      at += ours.frames.size();
    }
    EXPECT_EQ(at, theirs.size());
  }
  // The seeds reach every syntax path the writer has.
  auto all = [](const auto& counts) {
    for (auto c : counts) {
      if (c == 0) return false;
    }
    return true;
  };
  EXPECT_TRUE(all(n.init_idc));
  EXPECT_TRUE(all(n.i_mb_type));
  EXPECT_TRUE(all(n.p_mb_type));
  EXPECT_TRUE(all(n.b_mb_type));
  EXPECT_TRUE(all(n.p_sub));
  EXPECT_TRUE(all(n.b_sub));
  EXPECT_TRUE(all(n.slice_qp_sixths));
  for (std::uint32_t c : {n.i8x8, n.p_skip, n.b_skip, n.inter_8x8_transform, n.large_mvd, n.large_level, n.ref_idx_above_2,
                          n.temporal_direct_slices, n.spatial_direct_slices}) {
    EXPECT_GT(c, 0u);
  }
  std::cout << "  intra mb_type counts:";
  for (auto c : n.i_mb_type) std::cout << " " << c;
  std::cout << "\n  " << n.pictures << " pictures, " << n.slices << " slices, " << n.macroblocks << " macroblocks; slices by cabac_init_idc "
            << n.init_idc[0] << "/" << n.init_idc[1] << "/" << n.init_idc[2] << "\n";
}

// Random streams cut short and with bytes changed: the decoder reports errors or
// decodes other pictures, and never fails inside (internal failures end the test).
TEST(CabacRandomStreams, DamagedStreamsFailCleanly) {
  decoder::Decoder::set_internal_failures_fatal(true);
  std::mt19937 rng(29);
  RandomCabacCounts n;
  std::size_t runs = 0, failed = 0;
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    const auto bytes = random_cabac_stream(seed, n, 1 + int(seed % 4), 1 + int(seed % 3));
    for (std::size_t cut = 41; cut < bytes.size(); cut += 1 + bytes.size() / 60) {
      std::vector<std::uint8_t> damaged(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut));
      if (rng() % 2) damaged[40 + rng() % (cut - 40)] ^= std::uint8_t(1 + rng() % 255);
      const DecodeRun r = decode_annexb(damaged, {}, false);
      ++runs;
      failed += !r.errors.empty();
    }
  }
  EXPECT_GT(failed, 0u);
  std::cout << "  " << runs << " damaged streams, " << failed << " with errors\n";
}

}  // namespace
