/*
 * Pins down how audio bytes and file extensions become a `FileFormat`, and how formats, errors and
 * buffers present themselves. Small helpers build headers in memory, so no test here touches a
 * file. Detection is checked in two stages: the magic alone, which may give no answer, then
 * `detect_format`, which turns to the extension when the magic is silent and ends at `Other`. The
 * remaining tests fix exact error texts and JSON spellings, so rewording either breaks them.
 */
#include "audio-io/audio.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zadoziv {
namespace {

// The bytes of a literal, embedded zeros included.
template <std::size_t N>
std::vector<std::uint8_t> b(const char (&s)[N]) {
  // N counts the terminating NUL, hence the minus one: b("RIF") yields 3 bytes. The length comes
  // from the array type, so zeros inside the literal don't end it.
  return {s, s + N - 1};
}
std::vector<std::uint8_t> cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& x) {
  a.insert(a.end(), x.begin(), x.end());
  return a;
}
// An ID3v2 header declaring `size` bytes of tag body.
std::vector<std::uint8_t> id3(std::uint32_t size) {
  // Each size byte carries 7 bits with the top bit clear, so 200 would be stored as 0, 0, 1, 72.
  // The size leaves out these 10 header bytes, and bits above the 28th are dropped.
  return {'I', 'D', '3', 4, 0, 0, std::uint8_t(size >> 21 & 0x7F), std::uint8_t(size >> 14 & 0x7F),
          std::uint8_t(size >> 7 & 0x7F), std::uint8_t(size & 0x7F)};
}

TEST(AudioBuffer, FramesAreTheShortestChannel) {
  // With no channels there is no shortest one; the count must still be 0.
  EXPECT_EQ(buffer::AudioBuffer{}.frames(), 0u);
  buffer::AudioBuffer a{{std::vector<float>(10), std::vector<float>(7)}, 48000};
  EXPECT_EQ(a.frames(), 7u);
}

TEST(Detect, ByMagic) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    // nullopt means no magic matched, which differs from `Other`, a positive match on a container
    // without a format of its own.
    std::optional<FileFormat> want;
  };
  // The literal is split after \x20 because a hex escape would otherwise swallow the f of ftyp.
  // Twelve bytes separate the stsd tag from the codec name: version and flags, entry count, entry
  // size.
  const std::vector<std::uint8_t> stsd_alac = cat(b("\0\0\0\x20" "ftypM4A \0\0\0\0stsd"), b("\0\0\0\0\0\0\0\0\0\0\0\0alac"));
  const std::vector<std::uint8_t> stsd_mp4a = cat(b("\0\0\0\x20" "ftypM4A \0\0\0\0stsd"), b("\0\0\0\0\0\0\0\0\0\0\0\0mp4a"));
  // id3(4) puts the next magic at offset 10 + 4 = 14, where fLaC is found; id3(100) points past
  // the end, so the tag alone decides for Mp3. In the sync rows the layer bits of the second byte
  // separate 0xFB (MP3) from 0xF1 (ADTS AAC).
  const Case cases[] = {
      {b("RIF"), std::nullopt},
      {b("RIFF\0\0\0\0WAVE"), FileFormat::Wav},
      {b("RF64\0\0\0\0WAVE"), FileFormat::Wav},
      {b("BW64\0\0\0\0WAVE"), FileFormat::Wav},
      {b("RIFF\0\0\0\0AVI "), std::nullopt},
      {b("RIFF\0\0\0\0WAV"), std::nullopt},
      {b("FORM\0\0\0\0AIFF"), FileFormat::Aiff},
      {b("FORM\0\0\0\0AIFC"), FileFormat::Aiff},
      {b("fLaC"), FileFormat::Flac},
      {b("OggS"), FileFormat::Ogg},
      {b("caff"), FileFormat::Caf},
      {{0x1A, 0x45, 0xDF, 0xA3}, FileFormat::Other},
      {b("\0\0\0\x10" "ftypisom"), FileFormat::Aac},
      {stsd_alac, FileFormat::Alac},
      {stsd_mp4a, FileFormat::Aac},
      {cat(b("\0\0\0\x10" "ftypM4A \0\0\0\0stsd"), b("\0\0\0\0\0\0\0\0\0\0\0\0al")), FileFormat::Aac},  // cut short
      {cat(cat(id3(4), b("abcd")), b("fLaC")), FileFormat::Flac},
      {cat(id3(100), b("fLaC")), FileFormat::Mp3},
      {cat(id3(0), id3(0)), FileFormat::Mp3},
      {{0xFF, 0xFB, 0x90, 0x00}, FileFormat::Mp3},
      {{0xFF, 0xF1, 0x50, 0x80}, FileFormat::Aac},
      {{0xFF, 0xE1, 0x00, 0x00}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect_by_magic(c.bytes), c.want) << std::string(c.bytes.begin(), c.bytes.end());
  }
}

TEST(Detect, FallsBackToTheExtension) {
  EXPECT_EQ(detect_format(b("abc"), "wav"), FileFormat::Wav);
  // RIFF with a form type other than WAVE counts as no match, so the extension decides even here.
  EXPECT_EQ(detect_format(b("RIFF\0\0\0\0AVI "), "wav"), FileFormat::Wav);
  EXPECT_EQ(detect_format(b("RIFF\0\0\0\0WAVE"), "mp3"), FileFormat::Wav);  // magic wins
  // Case and leading dots are ignored; "..." is therefore left empty and gives `Other`, as a
  // missing extension does.
  const std::pair<std::optional<std::string_view>, FileFormat> cases[] = {
      {"WAV", FileFormat::Wav},   {"..wav", FileFormat::Wav}, {"Wav", FileFormat::Wav},   {"rf64", FileFormat::Wav},
      {"aifc", FileFormat::Aiff}, {"m4a", FileFormat::Aac},   {"oga", FileFormat::Ogg},   {"mp2", FileFormat::Mp3},
      {"", FileFormat::Other},    {"...", FileFormat::Other}, {std::nullopt, FileFormat::Other},
      {"xyz", FileFormat::Other},
  };
  for (const auto& [ext, want] : cases) EXPECT_EQ(detect_format({}, ext), want) << (ext ? *ext : "(none)");
}

// Narrower than detection: aifc and rf64 are recognised when reading but name no format to write,
// and the refusal is nullopt, not `Other`.
TEST(Detect, EncodeFormatFor) {
  EXPECT_EQ(encode_format_for("BWF"), FileFormat::Wav);
  EXPECT_EQ(encode_format_for(".wave"), FileFormat::Wav);
  EXPECT_EQ(encode_format_for("aif"), FileFormat::Aiff);
  EXPECT_EQ(encode_format_for("Flac"), FileFormat::Flac);
  EXPECT_EQ(encode_format_for("AIFC"), std::nullopt);
  EXPECT_EQ(encode_format_for("rf64"), std::nullopt);
  EXPECT_EQ(encode_format_for(""), std::nullopt);
  EXPECT_EQ(encode_format_for(std::nullopt), std::nullopt);
}

TEST(AudioError, DisplayTexts) {
  EXPECT_EQ(AudioError::unsupported("x").to_string(), "unsupported audio: x");
  EXPECT_EQ(AudioError::malformed("x").to_string(), "malformed audio: x");
  EXPECT_EQ(AudioError::too_large("x").to_string(), "audio too large: x");
  EXPECT_EQ(AudioError::encode("x").to_string(), "audio encode failed: x");
  // 28 is ENOSPC on Linux, and the expected text includes the system's wording for it.
  const auto e = AudioError::io(io::Error::from_errno(28));
  EXPECT_EQ(e.to_string(), "audio write failed: No space left on device (os error 28)");
  ASSERT_NE(e.source(), nullptr);
  EXPECT_EQ(e.source()->code(), 28);
  EXPECT_EQ(AudioError::encode("x").source(), nullptr);
}

TEST(FileFormatJson, NamesAreExactVariantNames) {
  // The cast relies on the enumerators running from 0 without gaps up to kFileFormatCount.
  for (std::size_t i = 0; i < kFileFormatCount; ++i) {
    const auto f = static_cast<FileFormat>(i);
    const std::string text = json::to_text(f);
    std::string want(1, '"');
    want.append(to_string(f)).push_back('"');
    EXPECT_EQ(text, want);
    auto back = json::from_text<FileFormat>(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, f);
  }
  // A variant may also be an object whose single key is the name, but only with null as its value;
  // the last check refuses 1.
  auto obj = json::from_text<FileFormat>(R"({"Flac": null})");
  ASSERT_TRUE(obj);
  EXPECT_EQ(*obj, FileFormat::Flac);
  auto lower = json::from_text<FileFormat>(R"("wav")");
  ASSERT_FALSE(lower);
  // The input holds only lowercase "wav", so finding "Wav" shows that the message names the
  // accepted spelling and doesn't merely echo the input.
  EXPECT_NE(lower.error().to_string().find("Wav"), std::string::npos) << lower.error().to_string();
  EXPECT_FALSE(json::from_text<FileFormat>("3"));
  EXPECT_FALSE(json::from_text<FileFormat>(R"({"Wav": 1})"));
}

}  // namespace
}  // namespace zadoziv
