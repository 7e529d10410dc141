// The audio cache: channels appended in chunks map back sample for sample with the peaks
// `Peaks::build` makes of them, in unnamed files that leave nothing in the folder, and
// writing and mapping them takes no anonymous memory in proportion to the audio; what is
// let go comes back at once, and the budget the environment sets is read strictly.

#include "audio-io/cache.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>

namespace zadoziv::audio_cache {
namespace {

namespace fs = std::filesystem;

// A sample that depends on its channel and index; NaN and infinities now and then, which
// the peaks must treat as `build` does.
float sample(std::size_t c, std::uint64_t i) {
  if (i % 100003 == 7) return i % 2 ? std::numeric_limits<float>::infinity() : std::nanf("");
  return static_cast<float>(std::sin(0.001 * double(i) * double(c + 1)) * 0.9);
}

void expect_same_peaks(const peaks::Peaks& got, const peaks::Peaks& want) {
  ASSERT_EQ(got.len, want.len);
  ASSERT_EQ(got.levels.size(), want.levels.size());
  for (std::size_t l = 0; l < got.levels.size(); ++l) {
    ASSERT_EQ(got.levels[l].size(), want.levels[l].size()) << "level " << l;
    for (std::size_t b = 0; b < got.levels[l].size(); ++b) {
      const auto& x = got.levels[l][b];
      const auto& y = want.levels[l][b];
      ASSERT_TRUE(std::memcmp(&x, &y, sizeof x) == 0) << "level " << l << " block " << b;
    }
  }
}

// Channels of different lengths (an empty one among them), appended in uneven chunks,
// one channel at a time and in blocks; the peaks' progress counts each frame once.
TEST(AudioCache, ChunksMapBackWithThePeaksOfBuild) {
  const fs::path dir = testing::scratch_dir("audio-cache-chunks");
  set_folder(dir);
  const std::uint64_t lengths[] = {100000, 33, 0, 70001};
  auto w = Writer::create(4);
  ASSERT_TRUE(w) << w.error().to_string();
  std::vector<std::vector<float>> want(4);
  for (std::size_t c = 0; c < 4; ++c)
    for (std::uint64_t i = 0; i < lengths[c]; ++i) want[c].push_back(sample(c, i));
  // The first 33 frames of all channels but the empty one as blocks, the rest per channel
  // in chunks of 4099.
  const float* block[] = {want[0].data(), want[1].data()};
  ASSERT_TRUE(w->append(block, 33));
  for (std::size_t c : {0u, 3u})
    for (std::uint64_t at = c == 0 ? 33 : 0; at < lengths[c]; at += 4099)
      ASSERT_TRUE(w->append(c, std::span(want[c]).subspan(at, std::min<std::uint64_t>(4099, lengths[c] - at))));
  EXPECT_EQ(w->frames(3), 70001u);
  std::atomic<std::uint64_t> built{0};  // the progress counts every frame once
  auto stored = std::move(*w).finish(&built);
  ASSERT_TRUE(stored) << stored.error().to_string();
  EXPECT_EQ(built.load(), 100000u + 33u + 70001u);
  ASSERT_EQ(stored->channels.size(), 4u);
  for (std::size_t c = 0; c < 4; ++c) {
    EXPECT_TRUE(std::ranges::equal(stored->channels[c], want[c], [](float a, float b) {
      return std::memcmp(&a, &b, sizeof a) == 0;
    })) << "channel " << c;
    expect_same_peaks(stored->peaks[c], peaks::Peaks::build(want[c]));
  }
  // The files have no names; the audio outlives everything but its owner.
  EXPECT_TRUE(fs::is_empty(dir));
  const auto peaks_copy = stored->peaks[3];
  stored->owner.reset();
  stored->channels.clear();
  stored->peaks.clear();
  expect_same_peaks(peaks_copy, peaks::Peaks::build(want[3]));  // the copy holds the mapping
}

// A quarter of a gigabyte of samples: written a mebibyte at a time and mapped, the
// process's anonymous memory grows by a small part of it.
TEST(AudioCache, LongAudioStaysOutOfAnonymousMemory) {
  const fs::path dir = testing::scratch_dir("audio-cache-long");
  set_folder(dir);
  constexpr std::uint64_t kFrames = std::uint64_t{32} << 20;  // per channel; 256 MiB in all
  constexpr std::size_t kChunk = std::size_t{1} << 18;
  const double before = testing::anon_resident_mib();
  double most = before;
  std::optional<Stored> stored;
  {
    auto w = Writer::create(2);
    ASSERT_TRUE(w);
    std::vector<float> a(kChunk), b(kChunk);
    for (std::uint64_t at = 0; at < kFrames; at += kChunk) {
      for (std::size_t i = 0; i < kChunk; ++i) a[i] = sample(0, at + i), b[i] = -a[i];
      const float* block[] = {a.data(), b.data()};
      ASSERT_TRUE(w->append(block, kChunk));
      most = std::max(most, testing::anon_resident_mib());
    }
    auto done = std::move(*w).finish();
    ASSERT_TRUE(done) << done.error().to_string();
    stored = std::move(*done);
  }
  // Reading every sample back faults the pages in as file pages.
  double sum = 0;
  for (const auto& ch : stored->channels)
    for (std::uint64_t i = 0; i < kFrames; i += 1021) sum += std::isfinite(ch[i]) ? ch[i] : 0.0f;
  most = std::max(most, testing::anon_resident_mib());
  EXPECT_EQ(stored->channels[1][kFrames - 1], -sample(0, kFrames - 1));
  EXPECT_EQ(stored->peaks[0].len, kFrames);
  EXPECT_LT(most - before, 48.0) << "anonymous memory grew by " << (most - before) << " MiB for 256 MiB of audio";
  (void)sum;
}

// The last holder of cached audio lets it go at once: its room comes back to the budget
// then, and its mappings are unmapped beside it (gone once the releases settle).
TEST(AudioCache, TheLastHolderLetsGoAtOnce) {
  set_folder(testing::scratch_dir("audio-cache-release"));
  const std::uint64_t before = used();
  auto w = Writer::create(1);
  ASSERT_TRUE(w);
  const std::vector<float> samples(std::size_t{1} << 20, 0.5f);
  ASSERT_TRUE(w->append(0, samples));
  auto stored = std::move(*w).finish();
  ASSERT_TRUE(stored) << stored.error().to_string();
  const auto mapped = [at = reinterpret_cast<std::uintptr_t>(stored->channels[0].data())] {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
      if (std::stoull(line.substr(0, line.find('-')), nullptr, 16) == at) return true;
    return false;
  };
  EXPECT_TRUE(mapped());
  EXPECT_GT(used(), before);
  *stored = Stored{};
  EXPECT_EQ(used(), before);
  settle();
  EXPECT_FALSE(mapped());
}

// The budget the environment names: a whole number of MiB from 1 on, or the default
// when unset; anything else is refused with the words that say what it takes.
TEST(AudioCache, BudgetFromTheEnvironment) {
  const struct {
    const char* value;  // null: unset
    std::optional<std::uint64_t> bytes;
  } rows[] = {
      {nullptr, std::uint64_t{32} << 30}, {"", std::uint64_t{32} << 30}, {"64", std::uint64_t{64} << 20},
      {"17592186044415", std::uint64_t{17592186044415} << 20}, {"0", std::nullopt}, {"-1", std::nullopt},
      {"1.5", std::nullopt}, {"abc", std::nullopt}, {"100000000000000000000", std::nullopt},
      {"17592186044416", std::nullopt}, {" 64", std::nullopt}, {"64 ", std::nullopt}, {"+64", std::nullopt},
  };
  for (const auto& row : rows) {
    if (row.value) ::setenv("ZADOZIV_AUDIO_CACHE_MIB", row.value, 1);
    else ::unsetenv("ZADOZIV_AUDIO_CACHE_MIB");
    const auto got = budget_from_environment();
    const std::string shown = row.value ? row.value : "(unset)";
    if (row.bytes) {
      EXPECT_EQ(got, *row.bytes) << shown;
    } else {
      ASSERT_FALSE(got) << shown;
      EXPECT_EQ(got.error(), "ZADOZIV_AUDIO_CACHE_MIB is `" + shown +
                                 "`: it takes a whole number of MiB from 1 to 17592186044415");
    }
  }
  ::unsetenv("ZADOZIV_AUDIO_CACHE_MIB");
}

}  // namespace
}  // namespace zadoziv::audio_cache
