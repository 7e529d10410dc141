/*
 * Checks WAV output byte by byte and WAV input chunk by chunk. The header tests build files with
 * encode or header and read fields at fixed offsets, so a change of chunk order or size moves many
 * expectations at once: samples start at byte 80 for plain PCM, 104 for the extensible form and
 * 116 for float with its fact chunk. The parse tests assemble files by hand from riff_start and
 * chunk_le, then pass them to wav::parse, read_own or decode. The Writer tests follow create,
 * write and finish, where finish consumes the writer, fills in the sizes and hands back the
 * output.
 */
#include "audio-io/wav.hpp"

#include "audio-io/decode.hpp"
#include "helpers.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

namespace zadoziv::wav {
namespace {

using namespace zadoziv::test;

// Both channels have the same number of frames, so a 16-bit encode takes 4 bytes per frame:
// stereo(1000) gives 4000 data bytes. Several size checks below depend on that.
buffer::AudioBuffer stereo(std::size_t frames, std::uint32_t rate = 48000) {
  return {{ramp(frames, 0.5f), ramp(frames, 0.5f, 1.0f)}, rate};
}

TEST(WavHeader, SixteenBitStereoIsPlainPcm) {
  auto f = encode(stereo(1000), EncodeDepth::Int16, false, std::nullopt);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->size(), 80u + 4000u);
  EXPECT_EQ(id_at(*f, 0), "RIFF");
  // The RIFF size leaves out the 8 bytes of its own id and size field: 80 + 4000 - 8 = 4072.
  EXPECT_EQ(get_le32(*f, 4), 4072u);
  // The JUNK chunk takes 8 + 28 bytes, from 12 to 48. This is the room a ds64 chunk needs, so
  // switching to RF64 doesn't move fmt or data.
  EXPECT_EQ(id_at(*f, 12), "JUNK");
  EXPECT_EQ(get_le32(*f, 16), 28u);
  EXPECT_EQ(id_at(*f, 48), "fmt ");
  EXPECT_EQ(get_le32(*f, 52), 16u);
  EXPECT_EQ(get_le16(*f, 56), 1u);         // tag
  EXPECT_EQ(get_le16(*f, 58), 2u);         // channels
  EXPECT_EQ(get_le32(*f, 60), 48000u);     // rate
  EXPECT_EQ(get_le32(*f, 64), 4 * 48000u); // byte rate
  EXPECT_EQ(get_le16(*f, 68), 4u);         // block align
  EXPECT_EQ(id_at(*f, 72), "data");
  EXPECT_EQ(get_le32(*f, 76), 4000u);
}

TEST(WavHeader, ExtensibleForms) {
  // 24-bit mono: extensible, mask 0x4, valid bits 24, no fact.
  auto m24 = header(1, 44100, 24, false, std::nullopt, std::nullopt, 10, false);
  ASSERT_TRUE(m24);
  ASSERT_EQ(m24->size(), 104u);
  // The extensible fmt body is 40 bytes instead of 16, which pushes the next chunk from offset 72
  // to 96 and the samples from 80 to 104.
  EXPECT_EQ(get_le32(*m24, 52), 40u);
  EXPECT_EQ(get_le16(*m24, 56), 0xFFFEu);
  // The 22 counts the bytes that follow this field in the fmt body: valid bits (2), channel mask
  // (4) and sub-format (16).
  EXPECT_EQ(get_le16(*m24, 72), 22u);
  EXPECT_EQ(get_le16(*m24, 74), 24u);
  EXPECT_EQ(get_le32(*m24, 76), 0x4u);
  EXPECT_EQ(get_le16(*m24, 80), 1u);
  EXPECT_EQ(id_at(*m24, 96), "data");
  // 32-bit float stereo: extensible with sub-format 3 and a fact chunk.
  auto f32 = header(2, 48000, 32, true, std::nullopt, std::nullopt, 123, false);
  // The fact chunk adds 8 + 4 bytes to the 104 of the extensible form. Its one value, at offset
  // 104, is the frame count.
  ASSERT_EQ(f32->size(), 116u);
  EXPECT_EQ(get_le16(*f32, 56), 0xFFFEu);
  EXPECT_EQ(get_le16(*f32, 80), 3u);
  EXPECT_EQ(id_at(*f32, 96), "fact");
  EXPECT_EQ(get_le32(*f32, 104), 123u);
  // An explicit mask equal to the mono default keeps plain PCM; another makes it extensible.
  EXPECT_EQ(header(1, 48000, 16, false, std::nullopt, 0x4u, 0, false)->size(), 80u);
  auto m1 = header(1, 48000, 16, false, std::nullopt, 0x1u, 0, false);
  EXPECT_EQ(m1->size(), 104u);
  EXPECT_EQ(get_le32(*m1, 76), 0x1u);
  // Default masks.
  const std::pair<std::uint64_t, std::uint32_t> masks[] = {{3, 0x7},   {4, 0x33},       {5, 0x37},       {6, 0x3F},
                                                           {7, 0x13F}, {8, 0x63F},      {12, 0x2D63F},   {10, 0x3FF},
                                                           {18, 0x3FFFF}, {19, 0}};
  // Three or more channels take the extensible form even at 16 bits, so offset 76 holds the mask
  // here. Each nonzero default has one bit set per channel, for example 0x33 has four; 19 channels
  // have no default layout and get 0.
  for (auto [ch, mask] : masks) {
    auto h = header(ch, 48000, 16, false, std::nullopt, std::nullopt, 0, false);
    EXPECT_EQ(get_le32(*h, 76), mask) << ch;
  }
}

TEST(WavHeader, OddDataIsPaddedAndCounted) {
  buffer::AudioBuffer b{{ramp(7)}, 48000};
  auto f = encode(b, EncodeDepth::Int24, false, std::nullopt);
  ASSERT_TRUE(f);
  // Seven mono frames of 3 bytes make 21 bytes, and one zero byte brings the chunk to an even
  // length.
  EXPECT_EQ(f->size(), 104u + 21u + 1u);
  EXPECT_EQ(f->back(), 0);
  // The RIFF size includes the pad byte (126 - 8 = 118), while the data size below stays at 21. A
  // reader would otherwise take the pad for sample data.
  EXPECT_EQ(get_le32(*f, 4) + 8u, f->size());
  EXPECT_EQ(get_le32(*f, 100), 21u);
}

TEST(WavHeader, SwitchesToRf64AtFourGiB) {
  // 16-bit mono: RIFF size = 72 + data. 2^32 - 72 bytes of data is exactly 2^32.
  const std::uint64_t frames = ((1ull << 32) - 72) / 2;
  auto big = header(1, 48000, 16, false, std::nullopt, std::nullopt, frames, false);
  ASSERT_TRUE(big);
  EXPECT_EQ(id_at(*big, 0), "RF64");
  EXPECT_EQ(get_le32(*big, 4), 0xFFFFFFFFu);
  EXPECT_EQ(id_at(*big, 12), "ds64");
  // The ds64 body starts at offset 20 and holds the true 64-bit RIFF size, data size and frame
  // count, then a 32-bit table length of 0. The 32-bit fields at 4 and 76 hold only the marker
  // 0xFFFFFFFF.
  EXPECT_EQ(get_le64(*big, 20), 1ull << 32);
  EXPECT_EQ(get_le64(*big, 28), frames * 2);
  EXPECT_EQ(get_le64(*big, 36), frames);
  EXPECT_EQ(get_le32(*big, 44), 0u);
  EXPECT_EQ(get_le32(*big, 76), 0xFFFFFFFFu);
  EXPECT_EQ(big->size(), 80u);  // same length as the RIFF form: patched in place
  auto small = header(1, 48000, 16, false, std::nullopt, std::nullopt, frames - 1, false);
  EXPECT_EQ(id_at(*small, 0), "RIFF");
  // One frame fewer removes 2 bytes, so the RIFF size is 2^32 - 2. That still fits in 32 bits and
  // is not the marker value, so the file stays plain RIFF.
  EXPECT_EQ(get_le32(*small, 4), 0xFFFFFFFEu);
  // The last argument forces RF64 whatever the size; here the data is only 2 bytes.
  auto forced = header(1, 48000, 16, false, std::nullopt, std::nullopt, 1, true);
  EXPECT_EQ(id_at(*forced, 0), "RF64");
}

TEST(WavHeader, Refusals) {
  // The channel count itself fits in 16 bits, but the block align does not: 65535 * 4 = 262140
  // bytes per frame.
  EXPECT_EQ(header(65535, 48000, 32, false, std::nullopt, std::nullopt, 0, false).error().to_string(),
            "audio encode failed: too many channels for WAV");
  // 2^63 channels of 4 bytes overflow 64 bits, and this is reported as a size error rather than as
  // too many channels.
  EXPECT_EQ(header(1ull << 63, 48000, 32, false, std::nullopt, std::nullopt, 0, false).error().to_string(),
            "audio too large: block size overflow");
  // Here the block size is fine (4 bytes), but 2^62 frames * 4 = 2^64 overflows the data size.
  EXPECT_EQ(header(2, 48000, 16, false, std::nullopt, std::nullopt, 1ull << 62, false).error().to_string(),
            "audio too large: data size overflow");
  EXPECT_EQ(wav_float_header(0, 48000, 0).error().to_string(),
            "audio encode failed: a WAV needs channels and a sample rate");
  EXPECT_EQ(wav_float_header(2, 0, 0).error().to_string(), "audio encode failed: a WAV needs channels and a sample rate");
  auto fh = wav_float_header(2, 48000, 10);
  ASSERT_TRUE(fh);
  EXPECT_EQ(fh->size(), 116u);
  EXPECT_EQ(encode({}, EncodeDepth::Int16, false, std::nullopt).error().to_string(),
            "audio encode failed: buffer has no channels");
}

TEST(WavBext, WrittenCutAndReadBack) {
  BwfInfo info;
  // The description field is 256 bytes wide, so the 250 letters and 6 spaces fill it and the 'b'
  // run is cut off. Reading trims the trailing spaces, which is why only the 250 letters are
  // expected back.
  info.description = std::string(250, 'a') + std::string(6, ' ') + std::string(44, 'b');
  info.originator = "Dazuvoda Ridoz";
  info.originator_reference = std::string(32, 'R');  // exactly the width: no terminator
  info.origination_date = "2024-05-06";
  info.origination_time = "12:34:56";
  info.time_reference = 0x1'2345'6789ull;
  auto f = encode(stereo(10), EncodeDepth::Int16, false, info);
  ASSERT_TRUE(f);
  EXPECT_EQ(id_at(*f, 48), "bext");
  EXPECT_EQ(get_le32(*f, 52), 602u);
  // The bext chunk adds 8 + 602 bytes between JUNK and fmt, and ten stereo 16-bit frames add 40.
  EXPECT_EQ(f->size(), 80u + 610u + 40u);
  // The 64-bit time reference is stored as two 32-bit halves, low half first, followed by the
  // version field at 346. The value is chosen above 2^32 so that a lost high half would show.
  EXPECT_EQ(get_le32(*f, 56 + 338), 0x23456789u);
  EXPECT_EQ(get_le32(*f, 56 + 342), 0x1u);
  EXPECT_EQ(get_le16(*f, 56 + 346), 1u);
  auto r = read_own(*f);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->info.bwf);
  BwfInfo want = info;
  want.description = std::string(250, 'a');
  EXPECT_EQ(*r->info.bwf, want);
}

TEST(WavBext, TextFieldsAreLossyUtf8UpToTheFirstZero) {
  Bytes bext(602, 0);
  // Valid UTF-8 must survive, the lone 0xFF byte must become U+FFFD, and the trailing space,
  // U+2003 and tab must be trimmed. The trim therefore covers Unicode white space, not just ASCII.
  const std::string desc = "caf\xC3\xA9 \xFF ok \xE2\x80\x83\t";
  std::copy(desc.begin(), desc.end(), bext.begin());
  bext[256] = 'X';
  bext[257] = 0;
  bext[258] = 'Y';  // after the first zero: ignored
  Bytes f = riff_start();
  chunk_le(f, "fmt ", fmt_body(1, 1, 8000, 16));
  chunk_le(f, "data", Bytes(4));
  chunk_le(f, "bext", bext);  // after data: still read
  auto r = read_own(f);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->info.bwf);
  EXPECT_EQ(r->info.bwf->description, "caf\xC3\xA9 \xEF\xBF\xBD ok");
  EXPECT_EQ(r->info.bwf->originator, "X");
  // A bext body under 346 bytes gives none.
  Bytes g = riff_start();
  // The time reference occupies bytes 338 to 345, so a body of 345 bytes ends one byte before the
  // field is complete.
  chunk_le(g, "bext", Bytes(345));
  chunk_le(g, "fmt ", fmt_body(1, 1, 8000, 16));
  chunk_le(g, "data", Bytes(4));
  EXPECT_FALSE(read_own(g)->info.bwf);
}

TEST(WavParse, ChunkOrderAndDataRules) {
  // data before fmt; a second data chunk is ignored.
  Bytes a = riff_start();
  // Little-endian 0x4000 is 16384 / 32768 = 0.5, and 0xC000 is -0.5. Samples can only be decoded
  // once fmt is known, so the parser has to remember where data was.
  chunk_le(a, "data", {0x00, 0x40, 0x00, 0xC0});
  chunk_le(a, "fmt ", fmt_body(1, 1, 8000, 16));
  chunk_le(a, "data", {1, 2, 3, 4, 5, 6});
  auto ra = read_own(a);
  ASSERT_TRUE(ra);
  EXPECT_EQ(ra->buffer.channels[0], (std::vector<float>{0.5f, -0.5f}));

  // RIFF data size 0: the data runs to the end of the file, rounded down to frames.
  Bytes z = riff_start();
  chunk_le(z, "fmt ", fmt_body(1, 2, 8000, 16));
  put(z, "data");
  le32(z, 0);
  z.resize(z.size() + 4001, 0);
  auto rz = wav::parse(z);
  ASSERT_TRUE(rz);
  // data_length keeps the raw 4001 bytes; only the frame count rounds down, 4001 / 4 = 1000,
  // leaving one byte unused.
  EXPECT_EQ(std::get<Parsed>(*rz).data_length, 4001u);
  EXPECT_EQ(std::get<Parsed>(*rz).info.frames, 1000u);

  // RF64 with 0xFFFFFFFF and no ds64: the rest of the file; with ds64: its size.
  Bytes r = riff_start("RF64");
  chunk_le(r, "fmt ", fmt_body(1, 1, 8000, 16));
  put(r, "data");
  le32(r, 0xFFFFFFFF);
  r.resize(r.size() + 100, 0);
  EXPECT_EQ(std::get<Parsed>(*wav::parse(r)).data_length, 100u);
  Bytes d = riff_start("BW64");
  Bytes ds64;
  // Writes the RIFF size, data size and frame count as 64-bit values, low word then a zero high
  // word. The data size of 20 is smaller than the 100 bytes present, so the check can tell it from
  // reading to the end of the file.
  for (std::uint64_t x : {0ull, 20ull, 10ull}) le32(ds64, std::uint32_t(x)), le32(ds64, 0);
  le32(ds64, 0);
  chunk_le(d, "ds64", ds64);
  chunk_le(d, "fmt ", fmt_body(1, 1, 8000, 16));
  put(d, "data");
  le32(d, 0xFFFFFFFF);
  d.resize(d.size() + 100, 0);
  EXPECT_EQ(std::get<Parsed>(*wav::parse(d)).data_length, 20u);

  // A data chunk stated longer than the file holds is cut to what is there.
  Bytes t = riff_start();
  chunk_le(t, "fmt ", fmt_body(1, 1, 8000, 16));
  put(t, "data");
  le32(t, 1000);
  t.resize(t.size() + 10, 0);
  // Ten bytes present make 5 two-byte frames, while the stated 1000 bytes would make 500. A caller
  // can compare the two counts to detect a truncated file.
  EXPECT_EQ(read_own(t)->info.frames, 5u);
  EXPECT_EQ(decode(t)->info.declared_frames, 500u);  // the frames it should hold, said
  EXPECT_EQ(decode(z)->info.declared_frames, std::nullopt);  // a size never written: to the end
  // The sizes a writer to a pipe leaves (ffmpeg's, sox's) declare nothing either.
  for (std::uint32_t placeholder : {0xFFFFFFFFu, 0x7FFFF000u}) {
    Bytes u = riff_start();
    chunk_le(u, "fmt ", fmt_body(1, 1, 8000, 16));
    put(u, "data");
    le32(u, placeholder);
    u.resize(u.size() + 10, 0);
    EXPECT_EQ(decode(u)->info.frames, 5u);
    EXPECT_EQ(decode(u)->info.declared_frames, std::nullopt);
  }
}

TEST(WavParse, SampleFormats) {
  struct Case {
    Bytes fmt;
    SampleFormat want;
    pcm::SampleEncoding enc;
  };
  Bytes ext20 = fmt_body(0xFFFE, 1, 8000, 24);
  // Extends the 16-byte body to the extensible one: extension size 22, 20 valid bits, mask 4,
  // sub-format 1, then zeros up to 40 bytes. The 24-bit container decides the result, so 20 valid
  // bits still read as Int24.
  le16(ext20, 22);
  le16(ext20, 20);  // valid bits
  le32(ext20, 4);
  le16(ext20, 1);
  ext20.resize(40, 0);
  const Case cases[] = {
      {fmt_body(1, 1, 8000, 8), SampleFormat::Int8, {false, false, true, 1}},
      {fmt_body(1, 1, 8000, 12), SampleFormat::Int16, {false, false, false, 2}},
      {fmt_body(1, 1, 8000, 24), SampleFormat::Int24, {false, false, false, 3}},
      {fmt_body(1, 1, 8000, 32), SampleFormat::Int32, {false, false, false, 4}},
      {ext20, SampleFormat::Int24, {false, false, false, 3}},
      {fmt_body(3, 1, 8000, 32), SampleFormat::Float32, {true, false, false, 4}},
      {fmt_body(3, 1, 8000, 64), SampleFormat::Float64, {true, false, false, 8}},
  };
  for (const auto& c : cases) {
    Bytes f = riff_start();
    chunk_le(f, "fmt ", c.fmt);
    // 24 bytes is a whole number of mono samples for each width in the table: 1, 2, 3, 4 and 8
    // bytes.
    chunk_le(f, "data", Bytes(24));
    auto p = wav::parse(f);
    ASSERT_TRUE(p);
    const auto& ok = std::get<Parsed>(*p);
    EXPECT_EQ(ok.info.sample_format, c.want) << to_string(c.want);
    EXPECT_EQ(ok.encoding, c.enc) << to_string(c.want);
  }
  // A 12-bit sample is left-justified in its 2 bytes.
  Bytes f12 = riff_start();
  chunk_le(f12, "fmt ", fmt_body(1, 1, 8000, 12));
  // The bytes form 0x8000, which is -32768 / 32768 = -1.0 when scaled as a full 16-bit sample. The
  // unused low 4 bits need no shift.
  chunk_le(f12, "data", {0x00, 0x80});
  EXPECT_EQ(read_own(f12)->buffer.channels[0][0], -1.0f);
}

TEST(WavParse, OtherCodingsAreHandedBackWithTheirBext) {
  Bytes bext(602, 0);
  bext[0] = 'd';
  Bytes f = riff_start();
  chunk_le(f, "bext", bext);
  chunk_le(f, "fmt ", fmt_body(0x11, 1, 8000, 4, 256));
  chunk_le(f, "data", Bytes(256));
  auto p = wav::parse(f);
  ASSERT_TRUE(p);
  // A coding that parse does not decode is a successful result holding NotHandled, not an error,
  // so callers must check which alternative they got before using std::get<Parsed>.
  auto* nh = std::get_if<NotHandled>(&*p);
  ASSERT_NE(nh, nullptr);
  EXPECT_EQ(nh->format_tag, 0x11u);
  ASSERT_TRUE(nh->bwf);
  EXPECT_EQ(nh->bwf->description, "d");
}

TEST(WavParse, Errors) {
  auto with = [](std::initializer_list<std::pair<std::string_view, Bytes>> chunks) {
    Bytes f = riff_start();
    for (const auto& [id, body] : chunks) chunk_le(f, id, body);
    return f;
  };
  Bytes ext_short = fmt_body(0xFFFE, 1, 8000, 16);
  // 25 bytes pass the length check for a plain fmt body but not the one for the extensible form,
  // which has its own message.
  ext_short.resize(25, 0);
  // Each case breaks one thing, and the expected text shows which check reports it. The zero-bit
  // case passes its block align of 2 explicitly, so the bit depth is the field at fault.
  const std::pair<Bytes, std::string> cases[] = {
      {Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, "malformed audio: not a RIFF/RF64 WAVE file"},
      {Bytes{'R', 'I', 'F', 'F'}, "malformed audio: not a RIFF/RF64 WAVE file"},
      {with({{"fmt ", Bytes(13)}, {"data", Bytes(2)}}), "malformed audio: fmt chunk too short"},
      {with({{"fmt ", ext_short}, {"data", Bytes(2)}}),
       "malformed audio: WAVE_FORMAT_EXTENSIBLE fmt chunk too short"},
      {with({{"data", Bytes(2)}}), "malformed audio: WAV has no fmt chunk"},
      {with({{"fmt ", fmt_body(1, 0, 8000, 16)}, {"data", Bytes(2)}}), "malformed audio: WAV declares zero channels"},
      {with({{"fmt ", fmt_body(1, 1, 0, 16)}, {"data", Bytes(2)}}), "malformed audio: WAV declares a zero sample rate"},
      {with({{"fmt ", fmt_body(1, 1, 8000, 33)}, {"data", Bytes(2)}}),
       "unsupported audio: WAV format 1 with 33 bits per sample"},
      {with({{"fmt ", fmt_body(1, 1, 8000, 0, 2)}, {"data", Bytes(2)}}),
       "unsupported audio: WAV format 1 with 0 bits per sample"},
      {with({{"fmt ", fmt_body(3, 1, 8000, 24)}, {"data", Bytes(3)}}),
       "unsupported audio: WAV format 3 with 24 bits per sample"},
      {with({{"fmt ", fmt_body(1, 1, 8000, 16)}}), "malformed audio: WAV has no data chunk"},
  };
  for (const auto& [bytes, text] : cases) {
    auto p = wav::parse(bytes);
    ASSERT_FALSE(p) << text;
    EXPECT_EQ(p.error().to_string(), text);
  }
}

TEST(WavCheckInfo, InfoEntryLargerThanTheFile) {
  // entry_size is what the INFO entry claims and present is what is really there. The LIST size is
  // overridden to match the claim, 4 for "INFO", 8 for the entry header and the entry itself, so
  // the list and its entry agree with each other and only the file is too short.
  auto file = [](std::uint32_t entry_size, std::size_t present) {
    Bytes f = riff_start();
    chunk_le(f, "fmt ", fmt_body(1, 1, 8000, 16));
    Bytes list;
    put(list, "INFO");
    put(list, "INAM");
    le32(list, entry_size);
    list.resize(list.size() + present, 'x');
    chunk_le(f, "LIST", list, static_cast<std::uint32_t>(4 + 8 + entry_size));
    return f;
  };
  auto bad = check_info(file(1000, 10), 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "malformed audio: a WAV INFO entry is larger than the file");
  EXPECT_TRUE(check_info(file(1000, 1000), 0));
  // Stops at the data chunk; not a WAVE at the offset: nothing to check.
  Bytes ok = riff_start();
  chunk_le(ok, "data", Bytes(8));
  // The file has no fmt chunk, yet the check passes: check_info looks only at INFO entries and
  // leaves other faults to parse.
  EXPECT_TRUE(check_info(ok, 0));
  EXPECT_TRUE(check_info(Bytes(8, 0), 0));
}

TEST(WavWriter, PatchesTheHeaderAtFinish) {
  auto w = Writer::create(io::Out::memory(), 2, 44100, EncodeDepth::Int16, false);
  ASSERT_TRUE(w);
  const auto b = stereo(100);
  // Three writes of 100 stereo 16-bit frames add up to 1200 data bytes, so the header must carry
  // the running total rather than the size of the last write.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w->write(std::span<const std::vector<float>>(b.channels), 100));
  EXPECT_EQ(w->frames_written(), 300u);
  auto out = std::move(*w).finish();
  ASSERT_TRUE(out);
  const Bytes f = out->take_bytes();
  EXPECT_EQ(get_le32(f, 76), 1200u);
  EXPECT_EQ(get_le32(f, 4) + 8u, f.size());
  auto r = read_own(f);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->info.frames, 300u);
}

TEST(WavWriter, UnfinishedFileHasDataSizeZeroAndReadsToTheEnd) {
  const auto dir = zadoziv::testing::scratch_dir("wav-unfinished");
  {
    // The inner scope matters: the writer and the output it owns must be destroyed before the file
    // is read back below.
    auto out = io::Out::create(dir / "take.wav", 4096);
    ASSERT_TRUE(out);
    auto w = Writer::create(std::move(*out), 1, 48000, EncodeDepth::Float32, false);
    ASSERT_TRUE(w);
    const std::vector<std::vector<float>> ch{ramp(500)};
    ASSERT_TRUE(w->write(std::span<const std::vector<float>>(ch), 500));
  }  // dropped without finish: the data stays, the header says 0
  const Bytes f = zadoziv::testing::read_file(dir / "take.wav");
  // In the float layout the data size sits at 112, after the fact chunk. A size of 0 in a RIFF
  // file means "to the end", which is how the 500 frames are recovered.
  EXPECT_EQ(get_le32(f, 112), 0u);
  auto r = read_own(f);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->info.frames, 500u);
  EXPECT_EQ(r->buffer.channels[0], ramp(500));
}

TEST(WavWriter, AnIoErrorPoisonsTheWriter) {
  // /dev/full is a Linux device that accepts an open but fails writes with ENOSPC, so the error
  // appears only when buffered bytes are pushed out.
  auto out = io::Out::create("/dev/full", 4096);
  ASSERT_TRUE(out);
  auto w = Writer::create(std::move(*out), 2, 48000, EncodeDepth::Int16, false);
  ASSERT_TRUE(w);  // the header waits in the buffer
  const auto b = stereo(100);
  AudioStatus s;
  // Counts only the writes that succeeded. Each adds 400 bytes, so the 4096-byte buffer takes
  // several before the error shows; the limit of 100 ends the loop if no error ever comes.
  int writes = 0;
  while ((s = w->write(std::span<const std::vector<float>>(b.channels), 100)) && writes < 100) ++writes;
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), AudioErrorKind::Io);
  const AudioError first = s.error();
  EXPECT_EQ(first.to_string(), "audio write failed: No space left on device (os error 28)");
  // Every later write, check and finish return that first error.
  auto again = w->write(std::span<const std::vector<float>>(b.channels), 1);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), first);
  // The write that failed adds nothing to the frame count.
  EXPECT_EQ(w->frames_written(), writes * 100u);
  auto fin = std::move(*w).finish();
  ASSERT_FALSE(fin);
  EXPECT_EQ(fin.error(), first);
}

TEST(WavWriter, ASizeRefusalWritesNothingAndKeepsTheWriterUsable) {
  auto w = Writer::create(io::Out::memory(), 2, 48000, EncodeDepth::Int16, false);
  ASSERT_TRUE(w);
  const auto b = stereo(10);
  // The buffer holds only 10 frames, so the size check must come before any sample is read. Unlike
  // an I/O error, this refusal is not remembered, and the next write succeeds.
  auto refused = w->write(std::span<const std::vector<float>>(b.channels), UINT64_MAX);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "audio too large: data size overflow");
  EXPECT_EQ(w->frames_written(), 0u);
  ASSERT_TRUE(w->write(std::span<const std::vector<float>>(b.channels), 10));
  auto out = std::move(*w).finish();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->bytes().size(), 80u + 40u);
  EXPECT_EQ(read_own(out->bytes())->buffer.channels.size(), 2u);
}

TEST(WavWriter, WritesAfterExistingBytesAndPatchesItsOwnHeader) {
  // The header starts at the output's position when the writer is made.
  io::Out out = io::Out::memory();
  ASSERT_TRUE(out.write_all("prefix", 6));
  auto w = Writer::create(std::move(out), 1, 8000, EncodeDepth::Int24, false);
  ASSERT_TRUE(w);
  const std::vector<std::vector<float>> ch{ramp(5)};
  ASSERT_TRUE(w->write(std::span<const std::vector<float>>(ch), 5));
  auto done = std::move(*w).finish();
  ASSERT_TRUE(done);
  const Bytes& f = done->bytes();
  EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "prefix");
  // The data size is at 100 in the 24-bit layout, shifted by the 6 prefix bytes: 5 frames * 3
  // bytes = 15. Patching at absolute offsets would overwrite the prefix.
  EXPECT_EQ(get_le32(f, 6 + 100), 15u);
  // finish goes back to patch the header and must then return to the end, or whatever is written
  // next would land on top of the samples.
  EXPECT_EQ(*done->position(), f.size());
}

TEST(WavRoundTrip, EveryDepthWithinItsStep) {
  const auto b = stereo(3000, 96000);
  // The second value is the quantisation step, and the check below allows half of it plus 1e-9 for
  // rounding. Int16 may be off by 1/65536, Float32 by almost nothing. The Int32 entry is looser
  // than its real step of 2^-31.
  const std::pair<EncodeDepth, float> depths[] = {{EncodeDepth::Int16, 1.0f / 32768},
                                                  {EncodeDepth::Int24, 1.0f / 8388608},
                                                  {EncodeDepth::Int32, 1e-7f},
                                                  {EncodeDepth::Float32, 0.0f}};
  for (auto [depth, step] : depths) {
    auto f = encode(b, depth, false, std::nullopt);
    ASSERT_TRUE(f);
    auto r = read_own(*f);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->info.sample_rate, 96000u);
    ASSERT_EQ(r->buffer.frames(), 3000u);
    for (std::size_t c = 0; c < 2; ++c)
      for (std::size_t i = 0; i < 3000; ++i)
        ASSERT_NEAR(r->buffer.channels[c][i], b.channels[c][i], step * 0.5f + 1e-9f) << to_string(depth);
  }
}

}  // namespace
}  // namespace zadoziv::wav
