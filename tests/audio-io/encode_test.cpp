/*
 * Checks format dispatch in both encoding paths: encode, which returns a whole file as bytes, and
 * FileEncoder, which takes over an io::Out and streams into it. A streaming test goes create,
 * write, then finish on a moved encoder, and the returned bytes are read back with read_own or at
 * fixed offsets. Refusals are mostly compared by their message text. Two tests also count open
 * descriptors before and after, to prove that a failed encoder lets go of its output.
 */
#include "audio-io/encode.hpp"

#include "helpers.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace zadoziv {
namespace {

using namespace zadoziv::test;

// Counts this process's descriptors through /proc. The iterator's own descriptor is part of the
// count, so the number is useful for comparing two calls and not by itself.
std::size_t open_fds() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(Encode, DispatchesOnTheFormat) {
  buffer::AudioBuffer b{{ramp(100), ramp(100, 0.5f)}, 44100};
  BwfInfo bwf;
  bwf.description = "mix";
  auto wav = encode(b, {FileFormat::Wav, EncodeDepth::Int16, false, bwf});
  ASSERT_TRUE(wav);
  EXPECT_EQ(id_at(*wav, 0), "RIFF");
  // 48 is the 12-byte RIFF header plus a 36-byte chunk ahead of bext.
  EXPECT_EQ(id_at(*wav, 48), "bext");
  auto aiff = encode(b, {FileFormat::Aiff, EncodeDepth::Float32, true, bwf});
  ASSERT_TRUE(aiff);
  EXPECT_EQ(id_at(*aiff, 8), "AIFC");
  EXPECT_EQ(aiff->size(), 84u + 800u);  // no bext in an AIFF
  auto mp3 = encode(b, {FileFormat::Mp3, EncodeDepth::Int16, false, {}});
  ASSERT_FALSE(mp3);
  EXPECT_EQ(mp3.error().kind(), AudioErrorKind::Unsupported);
  EXPECT_EQ(mp3.error().to_string(), "unsupported audio: encoding Mp3 is not supported");
}

TEST(FileEncoder, RefusesOtherFormatsAndClosesTheOutput) {
  const auto dir = zadoziv::testing::scratch_dir("encoder-refuse");
  const std::size_t before = open_fds();
  auto out = io::Out::create(dir / "x.mp3");
  ASSERT_TRUE(out);
  EXPECT_EQ(open_fds(), before + 1);
  auto e = FileEncoder::create(std::move(*out), {FileFormat::Ogg, EncodeDepth::Int16, false, {}}, 2, 48000);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().to_string(), "unsupported audio: encoding Ogg is not supported");
  // Ownership went in with the move, so the refused create has to close the file itself.
  EXPECT_EQ(open_fds(), before);
  // A writer's own refusal passes through unchanged.
  auto z = FileEncoder::create(io::Out::memory(), {FileFormat::Wav, EncodeDepth::Int16, false, {}}, 0, 48000);
  EXPECT_EQ(z.error().to_string(), "audio encode failed: buffer has no channels");
}

TEST(FileEncoder, CheckRoomAsksTheFormat) {
  auto make = [](FileFormat f) {
    auto e = FileEncoder::create(io::Out::memory(), {f, EncodeDepth::Int16, false, {}}, 2, 48000);
    EXPECT_TRUE(e);
    return std::move(*e);
  };
  FileEncoder aiff = make(FileFormat::Aiff);
  FileEncoder wav = make(FileFormat::Wav);
  EXPECT_EQ(aiff.format(), FileFormat::Aiff);
  EXPECT_EQ(wav.format(), FileFormat::Wav);
  EXPECT_TRUE(aiff.check_room(0));
  EXPECT_TRUE(wav.check_room(0));
  // Two hours of stereo 16-bit at 48 kHz is 1.4 GB: both fit. Seven hours is 4.8 GB:
  // only WAV (as RF64).
  EXPECT_TRUE(aiff.check_room(48000ull * 7200));
  // 1,209,600,000 frames still fit a 32-bit count, but at 4 bytes each they make 4,838,400,000
  // bytes, so AIFF refuses the data size and not the frame count.
  const std::uint64_t seven_hours = 48000ull * 3600 * 7;
  auto refused = aiff.check_room(seven_hours);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "audio too large: AIFF data exceeds 4 GiB");
  EXPECT_TRUE(wav.check_room(seven_hours));
  // 2^32 is one more than a 32-bit frame count holds, and that is reported ahead of the byte size.
  EXPECT_EQ(aiff.check_room(1ull << 32).error().to_string(), "audio too large: too many frames for AIFF");
  EXPECT_EQ(wav.check_room(UINT64_MAX).error().to_string(), "audio too large: data size overflow");
  // The check counts the frames already written, and changes nothing.
  const std::vector<std::vector<float>> ch{ramp(1000), ramp(1000)};
  ASSERT_TRUE(aiff.write(std::span<const std::vector<float>>(ch), 1000));
  // 4294967287 / 4 is 1073741821 frames, less the 1000 written: 1073740821. Asking for 20 fewer
  // leaves 80 bytes for the headers; one more passes the limit.
  const std::uint64_t room = (0xFFFFFFF8ull - 1) / 4 - 1000;
  EXPECT_TRUE(aiff.check_room(room - 20));
  EXPECT_FALSE(aiff.check_room(room + 1));
  EXPECT_EQ(aiff.frames_written(), 1000u);
  auto out = std::move(aiff).finish();
  ASSERT_TRUE(out);
  EXPECT_EQ(read_own(out->bytes())->info.frames, 1000u);
}

TEST(FileEncoder, WavMaskAndBext) {
  BwfInfo bwf;
  bwf.originator = "bounce";
  bwf.time_reference = 48000ull * 3600;
  auto e = FileEncoder::create(io::Out::memory(), {FileFormat::Wav, EncodeDepth::Int24, true, bwf}, 2, 48000, 0x30u);
  ASSERT_TRUE(e);
  const std::vector<std::vector<float>> ch{ramp(10), ramp(10)};
  ASSERT_TRUE(e->write(std::span<const std::vector<float>>(ch), 10));
  auto out = std::move(*e).finish();
  ASSERT_TRUE(out);
  const Bytes& f = out->bytes();
  EXPECT_EQ(id_at(f, 48), "bext");
  // bext's 8-byte header and 602-byte body put fmt at 48 + 610 = 658. The mask comes after 8 bytes
  // of chunk header and 20 of body.
  EXPECT_EQ(get_le32(f, 658 + 28), 0x30u);  // the given mask in the extensible fmt
  auto r = read_own(f);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->info.bwf->originator, "bounce");
  EXPECT_EQ(r->info.bwf->time_reference, 48000ull * 3600);
}

TEST(FileEncoder, AiffWriterPoisonedByAFullDevice) {
  const std::size_t before = open_fds();
  // Opening /dev/full succeeds, but writing to it fails with ENOSPC, so the error first shows in
  // write and not in create.
  auto out = io::Out::create("/dev/full", 1024);
  ASSERT_TRUE(out);
  auto e = FileEncoder::create(std::move(*out), {FileFormat::Aiff, EncodeDepth::Int16, false, {}}, 1, 48000);
  ASSERT_TRUE(e);
  const std::vector<std::vector<float>> ch{ramp(4096)};
  auto s = e->write(std::span<const std::vector<float>>(ch), 4096);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), AudioErrorKind::Io);
  // One frame would fit by size, so this error can come only from the earlier failure, which the
  // encoder keeps and returns again.
  EXPECT_EQ(e->check_room(1).error(), s.error());
  EXPECT_EQ(e->write(std::span<const std::vector<float>>(ch), 1).error(), s.error());
  EXPECT_EQ(std::move(*e).finish().error(), s.error());
  EXPECT_EQ(open_fds(), before);  // the failed finish closed the output
}

}  // namespace
}  // namespace zadoziv
