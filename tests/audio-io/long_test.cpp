// Long checks, skipped unless ZADOZIV_LONG_TESTS=1: a streamed WAV past 4 GiB.
#include "audio-io/encode.hpp"

#include "helpers.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace zadoziv {
namespace {

namespace fs = std::filesystem;
using namespace zadoziv::test;

bool long_tests() {
  const char* v = std::getenv("ZADOZIV_LONG_TESTS");
  return v && std::string_view(v) == "1";
}

TEST(Long, StreamedWavBecomesRf64PastFourGiB) {
  if (!long_tests()) GTEST_SKIP() << "set ZADOZIV_LONG_TESTS=1";
  const fs::path dir = zadoziv::testing::scratch_dir("long-rf64");
  const fs::path path = dir / "big.wav";
  // Stereo 16-bit: 2^30 frames are exactly 4 GiB of data; 65,536 more pass it.
  const std::uint64_t frames = (1ull << 30) + 65536 + 7;
  {
    auto out = io::Out::create(path);
    ASSERT_TRUE(out);
    BwfInfo bwf;
    bwf.description = "long";
    auto enc = FileEncoder::create(std::move(*out), {FileFormat::Wav, EncodeDepth::Int16, false, bwf}, 2, 48000);
    ASSERT_TRUE(enc);
    ASSERT_TRUE(enc->check_room(frames));
    const std::size_t block = 1 << 16;
    std::vector<std::vector<float>> ch{std::vector<float>(block), std::vector<float>(block)};
    for (std::uint64_t done = 0; done < frames;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block, frames - done));
      // Each frame carries its index modulo 2^15 so the end can be checked.
      for (std::size_t i = 0; i < n; ++i) {
        ch[0][i] = static_cast<float>((done + i) % 32768) / 32768.0f;
        ch[1][i] = -ch[0][i];
      }
      ASSERT_TRUE(enc->write(std::span<const std::vector<float>>(ch), n));
      done += n;
    }
    auto fin = std::move(*enc).finish();
    ASSERT_TRUE(fin) << fin.error().to_string();
  }
  const std::uint64_t data = frames * 4;
  const std::uint64_t size = fs::file_size(path);
  EXPECT_EQ(size, 80 + 610 + data);

  // Parse the mapped file.
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  void* m = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  ASSERT_NE(m, MAP_FAILED);
  const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(m), size);
  EXPECT_EQ(std::memcmp(bytes.data(), "RF64", 4), 0);
  auto p = wav::parse(bytes);
  ASSERT_TRUE(p);
  const auto& ok = std::get<wav::Parsed>(*p);
  EXPECT_EQ(ok.info.frames, frames);
  EXPECT_EQ(ok.data_length, data);
  EXPECT_EQ(ok.info.bwf->description, "long");
  // The last frame holds its index.
  const std::uint8_t* last = bytes.data() + ok.data_offset + data - 4;
  const auto l = static_cast<std::int16_t>(last[0] | last[1] << 8);
  EXPECT_EQ(l, static_cast<std::int16_t>((frames - 1) % 32768));
  // Decoding it whole is refused by the sample limit, not by a size field.
  auto d = pcm::deinterleave(bytes.subspan(ok.data_offset, ok.data_length), ok.encoding, 2, ok.info.frames);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind(), AudioErrorKind::TooLarge);
  ::munmap(m, size);

  // ffprobe agrees on the length.
  auto r = zadoziv::testing::run("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 " +
                                 zadoziv::testing::shell_quote(path.string()));
  EXPECT_EQ(r.out, std::to_string(frames) + "\n");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zadoziv
