/*
 * Checks how input samples travel from a device callback into the recording ring and the
 * monitoring ring. Capture turns the callback's samples into floats and passes them to Shared
 * while it is recording, and to an InputRing, when there is one, whether recording or not. Shared
 * keeps the ring, its positions and the loss count. The tests act as both the audio thread and the
 * take writer in turn, so drain_into has to run between chunks to make room in the ring.
 */
#include "playback/record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zadoziv::record {
namespace {

// Worked: 48000 Hz times 2 channels times 4 s is 384,000 samples, rounded up to 524,288. Zero
// channels count as one, a zero rate still gives a ring of 2, and the last case is held at 2^25
// samples, about 2.7 seconds at that rate and width.
TEST(RecordRing, LengthIsFourSecondsRoundedUpToAPowerOfTwo) {
  struct Case {
    std::uint32_t rate, channels;
    std::size_t length;
  };
  for (auto c : std::vector<Case>{{48000, 2, 524288},
                                  {44100, 1, 262144},
                                  {0, 0, 2},
                                  {1, 0, 4},
                                  {192000, 64, std::size_t{1} << 25}}) {
    EXPECT_EQ(Shared::ring_length(c.rate, c.channels), c.length) << c.rate << " Hz, " << c.channels;
  }
}

// Writes `n` samples counting on from `next`.
std::vector<float> ramp(float& next, std::size_t n) {
  std::vector<float> v(n);
  for (auto& x : v) x = next++;
  return v;
}

// `pending` is the silence still owed for lost samples. The next chunk writes those zeros ahead of
// its own samples, so later audio keeps its place in time; the zeros take ring space too and can
// push new samples out in turn.
TEST(RecordRing, OverflowLeavesTheOwedSilenceAndKeepsLaterSamplesInPlace) {
  Shared s(1, 1);  // 4 samples of ring
  ASSERT_EQ(s.ring.size(), 4u);
  std::uint64_t pending = 0;
  float next = 1;
  std::vector<float> taken;
  s.record_chunk(ramp(next, 3), pending);  // 1 2 3
  s.drain_into(taken);
  s.record_chunk(ramp(next, 6), pending);  // 4 5 6 7 fit, 8 9 lost
  EXPECT_EQ(pending, 2u);
  s.record_chunk(ramp(next, 2), pending);  // ring full: 10 11 lost too
  EXPECT_EQ(pending, 4u);
  EXPECT_EQ(s.lost.load(), 4u);
  s.drain_into(taken);
  s.record_chunk(ramp(next, 3), pending);  // 4 zeros owed fill the ring: 12 13 14 lost
  EXPECT_EQ(pending, 3u);
  s.drain_into(taken);
  s.record_chunk(ramp(next, 2), pending);  // 3 zeros, 15 fits, 16 lost
  s.drain_into(taken);
  s.record_chunk(ramp(next, 2), pending);  // 1 zero, then 17 and 18
  s.drain_into(taken);
  // Every sample that got in sits at its own index: position i holds i + 1 or 0.
  for (std::size_t i = 0; i < taken.size(); ++i) {
    EXPECT_TRUE(taken[i] == 0.0f || taken[i] == static_cast<float>(i + 1)) << i << ": " << taken[i];
  }
  EXPECT_EQ(pending, 0u);
  EXPECT_EQ(taken.size(), 18u);
  // Lost were 8 to 11, then 12 to 14, then 16. The zeros written in their place are not counted
  // again.
  EXPECT_EQ(s.lost.load(), 4u + 3u + 1u);
  EXPECT_EQ(taken.back(), static_cast<float>(taken.size()));
}

// Samples become time through channels and rate: 4800 / 2 / 48000 s is 50 ms. One lost sample is
// far below a millisecond and gives no message; the huge count at rate 0 ends at the largest
// 64-bit value.
TEST(RecordRing, LostMessage) {
  EXPECT_EQ(lost_message(4800, 2, 48000), "50 ms of input lost: the disk was too slow");
  EXPECT_EQ(lost_message(1, 2, 48000), std::nullopt);
  EXPECT_EQ(lost_message(0, 0, 0), std::nullopt);
  EXPECT_EQ(lost_message(~std::uint64_t{0}, 1, 0), "18446744073709551615 ms of input lost: the disk was too slow");
}

TEST(Capture, ConvertsIntegersAndRecordsNonFiniteAsZero) {
  auto shared = std::make_shared<Shared>(48000, 2);
  auto monitor = std::make_shared<InputRing>(2, 48000);
  Capture cap(shared, monitor, 2);
  std::vector<float> taken;

  cap.on_data(std::span<const std::int16_t>(std::vector<std::int16_t>{16384, -32768}));
  shared->drain_into(taken);
  EXPECT_TRUE(taken.empty()) << "nothing is recorded while not recording";

  shared->recording = true;
  cap.on_data(std::span<const std::int16_t>(std::vector<std::int16_t>{16384, -32768}));
  cap.on_data(std::span<const std::int32_t>(std::vector<std::int32_t>{std::numeric_limits<std::int32_t>::min(), 1 << 30}));
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  cap.on_data(std::span<const float>(std::vector<float>{nan, -inf}));
  shared->drain_into(taken);
  EXPECT_EQ(taken, (std::vector<float>{0.5f, -1.0f, -1.0f, 0.5f, 0.0f, 0.0f}));
  EXPECT_EQ(shared->callbacks.load(), 4u);

  // The monitoring ring got the NaN unchanged: with one more frame queued behind it,
  // reading at phase 0 from the NaN frame gives it back.
  cap.on_data(std::span<const float>(std::vector<float>{0.25f, 0.25f}));
  // Five callbacks of one stereo frame each, the one made while not recording included.
  EXPECT_EQ(monitor->queued(), 10u);
  // Three frames are thrown away to bring the read position to the NaN frame, so both channels can
  // share one buffer.
  std::vector<float> sink(3), l(1), r(1);
  std::vector<std::span<float>> sinks{sink, sink}, outs{l, r};
  monitor->pop_into(sinks, 3, 48000);
  monitor->pop_into(outs, 1, 48000);
  EXPECT_TRUE(std::isnan(l[0]));
}

TEST(Capture, AFailedInputOnlyCounts) {
  auto shared = std::make_shared<Shared>(48000, 1);
  Capture cap(shared, nullptr, 1);
  shared->recording = true;
  shared->state = InputState::Failed;
  cap.on_data(std::span<const float>(std::vector<float>{1, 2, 3}));
  EXPECT_EQ(shared->callbacks.load(), 1u);
  EXPECT_EQ(shared->write_pos.load(), 0u);
}

TEST(Capture, LongCallbacksGoThroughInChunks) {
  auto shared = std::make_shared<Shared>(48000, 1);
  Capture cap(shared, nullptr, 1);
  shared->recording = true;
  float next = 0;
  // Two full scratch buffers and five frames over, so the short last chunk is covered as well.
  auto in = ramp(next, Capture::kScratchFrames * 2 + 5);
  cap.on_data(std::span<const float>(in));
  std::vector<float> taken;
  shared->drain_into(taken);
  EXPECT_EQ(taken, in);
}

// A frame is played by interpolating towards the one after it, so a lone frame waits for its
// neighbour. The 9.0 fill shows that the output is overwritten with zeros, not skipped.
TEST(InputRing, OneQueuedFrameGivesSilenceAndStaysQueued) {
  InputRing ring(1, 48000);
  ring.push(std::vector<float>{0.7f});
  std::vector<float> out(4, 9.0f);
  std::vector<std::span<float>> outs{out};
  ring.pop_into(outs, 4, 48000);
  EXPECT_EQ(out, std::vector<float>(4, 0.0f));
  EXPECT_EQ(ring.queued(), 1u);
}

// Each output frame moves half an input frame: positions 0, 0.5, 1 and 1.5 give 0, 1, 2, 3 on the
// left. Position 2 has no frame after it, so silence follows.
TEST(InputRing, DoubleRateInterpolatesHalfway) {
  InputRing ring(2, 48000);
  ring.push(std::vector<float>{0, 10, 2, 20, 4, 40});
  std::vector<float> l(6, 9.0f), r(6, 9.0f), extra(6, 9.0f);
  std::vector<std::span<float>> outs{l, r, extra};
  ring.pop_into(outs, 6, 96000);
  EXPECT_EQ(l, (std::vector<float>{0, 1, 2, 3, 0, 0}));
  EXPECT_EQ(r, (std::vector<float>{10, 15, 20, 30, 0, 0}));
  EXPECT_EQ(extra, std::vector<float>(6, 0.0f)) << "surplus outputs stay silent";
}

// Half a second is 24,000 stereo frames, or 48,000 samples. Of the 96,000 pushed, the first half
// is dropped, so reading starts at value 48000, still on a left sample.
TEST(InputRing, KeepsTheNewestHalfSecond) {
  InputRing ring(2, 48000);
  float next = 0;
  auto second = ramp(next, 2 * 48000);
  ring.push(std::span<const float>(second).first(1000));
  ring.push(std::span<const float>(second).subspan(1000));
  EXPECT_EQ(ring.queued(), 48000u);
  std::vector<float> l(1), r(1);
  std::vector<std::span<float>> outs{l, r};
  ring.pop_into(outs, 1, 48000);
  EXPECT_EQ(l[0], 48000.0f);
  EXPECT_EQ(r[0], 48001.0f);
}

}  // namespace
}  // namespace zadoziv::record
