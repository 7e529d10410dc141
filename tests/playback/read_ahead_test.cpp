// The read-ahead: the pages of cached audio that the clips play in a range, and of the
// samplers' samples, are touched on the read-ahead's thread, so that reading them
// afterwards on another thread (the audio thread) takes no page fault; audio in memory
// and clips outside the range are left alone.

#include "playback/read_ahead.hpp"

#include "audio-io/cache.hpp"
#include "mix_support.hpp"
#include "model/session.hpp"
#include "model/source.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>

#include <thread>

namespace zadoziv::playback {
namespace {

namespace mt = mix::testing;

// This thread's minor page faults so far.
long faults() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

// Reads every sample of [from, to) of the channel; the page faults that took.
long faults_reading(std::span<const float> ch, std::size_t from, std::size_t to) {
  const long before = faults();
  volatile float sum = 0;
  for (std::size_t i = from; i < to; ++i) sum = sum + ch[i];
  return faults() - before;
}

TEST(ReadAhead, TouchesTheCachedPagesTheClipsAndSamplersPlaySoTheyReadWithoutFaults) {
  audio_cache::set_folder(testing::scratch_dir("read-ahead-cache"));
  constexpr std::size_t kFrames = 1 << 20;  // 4 MiB: 1024 pages
  auto w = audio_cache::Writer::create(1);
  ASSERT_TRUE(w);
  const std::vector<float> samples = mt::noise(kFrames, 5);
  ASSERT_TRUE(w->append(0, samples));
  auto stored = std::move(*w).finish();
  ASSERT_TRUE(stored);

  session::Session s = mt::make_session();
  const auto track = mt::add_track(s, track::TrackKind::Audio, mixer::ChannelFormat::Kind::Mono);
  const auto cached = mt::add_source(s, {});
  s.pool.insert(cached, std::make_shared<const source::SourceAudio>(std::move(*stored), 48000));
  const auto memory = mt::add_source(s, {mt::noise(kFrames, 6)});
  mt::add_clip(s, track, cached, 0, 480000, 1000);  // plays source frames 1000 on
  mt::add_clip(s, track, memory, 480000, 480000);
  const auto audio = s.pool.get(cached);
  const std::span<const float> ch = audio->channel(0);

  // The pages leave this process's page tables (they stay in the page cache): reading
  // them now faults (the kernel maps a few neighbours at each fault).
  const auto drop = [&] { ASSERT_EQ(::madvise(const_cast<float*>(ch.data()), ch.size_bytes(), MADV_DONTNEED), 0); };
  drop();
  EXPECT_GT(faults_reading(ch, 1000, 49000), 0);
  drop();
  std::uint64_t pages = 0;
  std::thread([&] { pages = ReadAhead::touch(s, 0, 48000); }).join();
  EXPECT_GE(pages, 47u);  // 48,000 samples and a few around: 47 or 48 pages (188 KiB)
  EXPECT_LE(pages, 49u);
  EXPECT_EQ(faults_reading(ch, 1000, 49000), 0);
  // The memory clip's range and a range with no clip touch nothing.
  EXPECT_EQ(ReadAhead::touch(s, 480000, 960000), 0u);
  EXPECT_EQ(ReadAhead::touch(s, 2000000, 3000000), 0u);

  // A sampler's sample is touched from its start, wherever the position is.
  EXPECT_EQ(ReadAhead::touch_samples(s), 0u);
  const auto keys = mt::add_track(s, track::TrackKind::Instrument, mixer::ChannelFormat::Kind::Stereo);
  mt::set_instrument(s, keys, "sampler").sample = cached;
  drop();
  std::thread([&] { pages = ReadAhead::touch_samples(s); }).join();
  EXPECT_EQ(pages, kFrames * sizeof(float) / 4096);
  EXPECT_EQ(faults_reading(ch, 0, kFrames), 0);
}

}  // namespace
}  // namespace zadoziv::playback
