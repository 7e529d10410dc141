// Codec configuration records and sample entries.
#include <gtest/gtest.h>

#include "box_writer.hpp"
#include "video/isobmff/codec.hpp"

using namespace zadoziv::isobmff;
using namespace zadoziv::isobmff::testing;
using namespace zadoziv::isobmff::codec;

namespace {

// Handler types passed to the sample entry parser, which decides by them whether an ambiguous type
// such as 'raw ' is video or sound.
const FourCc kVide("vide"), kSoun("soun");

Bytes avcc_bytes() {
  // The record holds one SPS of 4 bytes, two PPS of 2 and 3 bytes, and four more bytes that the
  // parser keeps as the extension. In 0xFF the low two bits are the length size minus one, and in
  // 0xE1 the low five bits are the SPS count.
  return W().u8(1).u8(0x64).u8(0).u8(0x28).u8(0xFF).u8(0xE1).u16(4).raw({0x67, 0x64, 0, 0x28}).u8(2).u16(2)
      .raw({0x68, 0xEE}).u16(3).raw({0x68, 0xCE, 0x3C}).raw({0xFD, 0xF8, 0xF8, 0});
}

TEST(AvcConfig, ParseWriteIdentity) {
  const Bytes b = avcc_bytes();
  auto c = AvcConfig::parse(b);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->profile_indication, 0x64);
  EXPECT_EQ(c->level_indication, 0x28);
  EXPECT_EQ(c->nal_length_size, 4);
  ASSERT_EQ(c->sps.size(), 1u);
  ASSERT_EQ(c->pps.size(), 2u);
  EXPECT_EQ(c->extension, (Bytes{0xFD, 0xF8, 0xF8, 0}));
  // Writing must give back the same bytes, the extension included, so nothing in the record may be
  // lost in parsing.
  EXPECT_EQ(c->to_bytes(), b);
  // Each length size round-trips through byte 4.
  for (std::uint8_t n = 1; n <= 4; ++n) {
    AvcConfig x = *c;
    x.nal_length_size = n;
    // The size is stored as n - 1 in two bits, so 1 to 4 is the whole range that can be written.
    EXPECT_EQ(AvcConfig::parse(x.to_bytes())->nal_length_size, n);
  }
}

TEST(AvcConfig, TruncationAndLimits) {
  // 0xE1 announces one SPS, but the data ends before its length. In the next case the SPS is whole
  // and the PPS count is what is missing.
  EXPECT_EQ(AvcConfig::parse(Bytes{1, 0x64, 0, 0x28, 0xFF, 0xE1}).error().to_string(),
            "truncated data while reading avcC");
  EXPECT_EQ(AvcConfig::parse(W().u8(1).u8(0x64).u8(0).u8(0x28).u8(0xFF).u8(0xE1).u16(2).raw({0x67, 0x64}))
                .error()
                .to_string(),
            "truncated data while reading avcC");
  EXPECT_FALSE(AvcConfig::parse(Bytes{1, 2, 3, 4, 5}).has_value());
  AvcConfig many;
  many.nal_length_size = 4;
  // The SPS count has five bits, so of 40 sets the writer keeps the first 31, and the count byte
  // becomes 0xE0 | 31 = 0xFF.
  for (int i = 0; i < 40; ++i) many.sps.push_back({0x67, std::uint8_t(i)});
  const Bytes out = many.to_bytes();
  EXPECT_EQ(out[4], 0xFF);
  EXPECT_EQ(out[5], 0xFF);
  EXPECT_EQ(AvcConfig::parse(out)->sps.size(), 31u);
  // A length size of 0 has no code. The writer stores 0 in the two bits, giving 0xFC; a plain 0 -
  // 1 would wrap to 3 and give 0xFF.
  many.nal_length_size = 0;
  EXPECT_EQ(many.to_bytes()[4], 0xFC);
}

TEST(Records, OtherConfigurations) {
  // The top bit of the first byte is the marker. It is checked before anything else is used, and
  // an empty or too short record is reported as truncated instead.
  EXPECT_EQ(Av1Config::parse(Bytes{0x01, 0, 0, 0}).error().to_string(), "invalid data: av1C marker bit not set");
  EXPECT_EQ(Av1Config::parse(Bytes{}).error().to_string(), "truncated data while reading av1C");
  EXPECT_EQ(Av1Config::parse(Bytes{0x81, 0}).error().to_string(), "truncated data while reading av1C");
  // 0x45 splits into 010 and 00101, profile 2 and level 5. In 0x1A the bit 0x10 says that a delay
  // is present and the low four bits give 10. What follows the four fixed bytes is kept as it is.
  auto av1 = Av1Config::parse(Bytes{0x81, 0x45, 0x4C, 0x1A, 0x0A, 0x0B});
  ASSERT_TRUE(av1.has_value());
  EXPECT_EQ(av1->seq_profile, 2);
  EXPECT_EQ(av1->seq_level_idx_0, 5);
  EXPECT_TRUE(av1->high_bitdepth && av1->chroma_subsampling_x && !av1->monochrome);
  EXPECT_TRUE(av1->initial_presentation_delay_present);
  EXPECT_EQ(av1->initial_presentation_delay_minus_one, 10);
  EXPECT_EQ(av1->config_obus, (Bytes{0x0A, 0x0B}));

  // In version 0 the bit depth is the high half of 0x80, and 0x11 gives the subsampling in its
  // high half and the range flag in its lowest bit. There are no colour primaries in this layout,
  // so the field stays 0.
  auto vp0 = VpcConfig::parse(Bytes{0, 0, 0, 0, 1, 31, 0x80, 0x11});
  ASSERT_TRUE(vp0.has_value());
  EXPECT_EQ(vp0->bit_depth, 8);
  EXPECT_EQ(vp0->chroma_subsampling, 1);
  EXPECT_TRUE(vp0->video_full_range_flag);
  EXPECT_EQ(vp0->colour_primaries, 0);
  EXPECT_TRUE(vp0->codec_initialization_data.empty());
  // Version 1 packs the three values into one byte: 0xA5 is 1010, 010 and 1, so depth 10,
  // subsampling 2 and full range. A 16-bit length then precedes the initialisation data.
  auto vp1 = VpcConfig::parse(Bytes{1, 0, 0, 0, 2, 10, 0xA5, 9, 16, 9, 0, 2, 0xAB, 0xCD});
  ASSERT_TRUE(vp1.has_value());
  EXPECT_EQ(vp1->bit_depth, 10);
  EXPECT_EQ(vp1->chroma_subsampling, 2);
  EXPECT_TRUE(vp1->video_full_range_flag);
  EXPECT_EQ(vp1->transfer_characteristics, 16);
  EXPECT_EQ(vp1->codec_initialization_data, (Bytes{0xAB, 0xCD}));
  // The length says 3 but one byte is left, which is an error and not a shorter result.
  EXPECT_EQ(VpcConfig::parse(Bytes{1, 0, 0, 0, 2, 10, 0xA5, 9, 16, 9, 0, 3, 0xAB}).error().to_string(),
            "truncated data while reading vpcC");

  EXPECT_EQ(OpusConfig::parse(Bytes(10, 0)).error().to_string(), "truncated data while reading dOps");
  // The 16-bit and 32-bit fields are big-endian: 0x0138 is 312 and 0xBB80 is 48000. The gain is
  // kept as the raw unsigned value. The mapping starts after the family byte 1, which is not part
  // of it.
  auto opus = OpusConfig::parse(Bytes{0, 2, 0x01, 0x38, 0, 0, 0xBB, 0x80, 0xFF, 0xFE, 1, 2, 1, 0, 1});
  ASSERT_TRUE(opus.has_value());
  EXPECT_EQ(opus->pre_skip, 312);
  EXPECT_EQ(opus->input_sample_rate, 48000u);
  EXPECT_EQ(opus->output_gain, 0xFFFE);
  EXPECT_EQ(opus->channel_mapping, (Bytes{2, 1, 0, 1}));

  // dfLa: STREAMINFO of 44.1 kHz, stereo, 16 bits, 1,000,000 samples
  Bytes si = W().u16(4096).u16(4096).u24(0).u24(0);
  W bits;
  bits.u8(0);
  // From the top: 20 bits of sample rate, 3 bits of channels minus one, 5 bits of sample size
  // minus one and 36 bits of sample count. Stereo is therefore stored as 1 and 16 bits as 15.
  const std::uint64_t packed = (std::uint64_t(44100) << 44) | (std::uint64_t(1) << 41) | (std::uint64_t(15) << 36) | 1000000;
  // The sizes add up to 10 + 8 + 16 = 34 bytes, the length given in the block header below.
  Bytes streaminfo = cat({si, W().u64(packed), Bytes(16, 0xEE)});
  auto flac = FlacConfig::parse(cat({W().u32(0).u8(0x80).u24(34), streaminfo}));
  ASSERT_TRUE(flac.has_value());
  EXPECT_EQ(flac->sample_rate, 44100u);
  EXPECT_EQ(flac->channels, 2);
  EXPECT_EQ(flac->bits_per_sample, 16);
  EXPECT_EQ(flac->total_samples, 1000000u);
  EXPECT_EQ(FlacConfig::parse(cat({W().u32(0).u8(0x80).u24(34), Bytes(20, 0)})).error().to_string(),
            "truncated data while reading dfLa");
  // A block of another type without any STREAMINFO is still accepted. Its bytes are kept together
  // with the four-byte block header, and the stream values stay 0.
  auto other = FlacConfig::parse(W().u32(0).u8(0x84).u24(2).u16(7));
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->metadata, (Bytes{0x84, 0, 0, 2, 0, 7}));
  EXPECT_EQ(other->sample_rate, 0u);
  EXPECT_EQ(other->total_samples, 0u);

  // The fixed part is 23 bytes long, its last byte being the number of arrays.
  auto hevc_short = HevcConfig::parse(Bytes(22, 0));
  EXPECT_EQ(hevc_short.error().to_string(), "truncated data while reading hvcC");
  Bytes hv(23, 0);
  // 0x21 sets bit 0x20, the tier flag, and leaves 1 in the low five bits, the profile.
  hv[1] = 0x21;
  hv[12] = 93;
  // The low two bits hold the length size minus one, so 0x0F gives 3 + 1 = 4.
  hv[21] = 0x0F;
  hv[22] = 1;
  // 0xA0 is the completeness bit 0x80 plus the NAL unit type 0x20, or 32. One unit of two bytes
  // follows.
  auto hevc = HevcConfig::parse(cat({hv, W().u8(0xA0).u16(1).u16(2).raw({0x40, 0x01})}));
  ASSERT_TRUE(hevc.has_value());
  EXPECT_EQ(hevc->general_profile_idc, 1);
  EXPECT_TRUE(hevc->general_tier_flag);
  EXPECT_EQ(hevc->general_level_idc, 93);
  EXPECT_EQ(hevc->nal_length_size, 4);
  ASSERT_EQ(hevc->arrays.size(), 1u);
  EXPECT_TRUE(hevc->arrays[0].array_completeness);
  EXPECT_EQ(hevc->arrays[0].nal_unit_type, 32);
  EXPECT_EQ(hevc->arrays[0].nalus[0], (Bytes{0x40, 0x01}));
  // The array announces 1000 units and the data ends after the first length, so the count must not
  // be relied on.
  EXPECT_FALSE(HevcConfig::parse(cat({hv, W().u8(0xA0).u16(1000).u16(2)})).has_value());

  // colr and mdcv
  auto nclx10 = parse_colr(W().cc("nclx").u16(1).u16(1).u16(1));
  // Without the final range byte the box is still accepted, and full range is taken as false.
  ASSERT_TRUE(nclx10.has_value());
  EXPECT_FALSE(std::get<ColorInfo::Nclx>(nclx10->payload).full_range);
  // The range flag is the top bit of the last byte.
  auto nclx = parse_colr(W().cc("nclx").u16(9).u16(16).u16(9).u8(0x80));
  EXPECT_TRUE(std::get<ColorInfo::Nclx>(nclx->payload).full_range);
  EXPECT_EQ(parse_colr(W().cc("nclc").u16(1)).error().to_string(), "truncated data while reading colr");
  auto prof = parse_colr(W().cc("prof").raw({1, 2, 3}));
  EXPECT_EQ(std::get<ColorInfo::Profile>(prof->payload).data, (Bytes{1, 2, 3}));
  // The record needs 24 bytes: eight 16-bit values and two 32-bit ones.
  EXPECT_FALSE(MasteringDisplay::parse(Bytes(23, 0)).has_value());
  auto md = MasteringDisplay::parse(W().u16(1).u16(2).u16(3).u16(4).u16(5).u16(6).u16(7).u16(8).u32(9).u32(10));
  ASSERT_TRUE(md.has_value());
  // The third pair of primaries is the fifth and sixth value written. The white point comes next,
  // then the maximum and the minimum luminance.
  EXPECT_EQ(md->display_primaries[2], (std::pair<std::uint16_t, std::uint16_t>(5, 6)));
  EXPECT_EQ(md->min_luminance, 10u);
}

// esds: full box header, then descriptors with one-byte sizes.
Bytes esds(std::uint8_t object_type, const Bytes& dsi, std::uint8_t es_flags = 0) {
  // The fixed part is 13 bytes, and the decoder's own data follows under tag 5 only when there is
  // any. Every descriptor built here is shorter than 128 bytes, so one size byte is enough.
  Bytes dcd_body = cat({W().u8(object_type).u8(0x15).u24(1536).u32(128000).u32(96000),
                        dsi.empty() ? Bytes{} : cat({W().u8(5).u8(dsi.size()), dsi})});
  // With flag 0x80 two more bytes stand before the next descriptor, and the parser has to step
  // over them to find tag 4.
  Bytes es_body = cat({W().u16(1).u8(es_flags), es_flags & 0x80 ? W().u16(0).d : Bytes{},
                       W().u8(4).u8(dcd_body.size()), dcd_body, W().u8(6).u8(1).u8(2)});
  return cat({W().u32(0), W().u8(3).u8(es_body.size()), es_body});
}

TEST(Esds, Descriptors) {
  // 0x12 0x10 reads as 00010, 0100 and 0010: object type 2, frequency index 4 for 44100 Hz, and 2
  // channels.
  auto aac = parse_esds(esds(0x40, {0x12, 0x10}));
  ASSERT_TRUE(aac.has_value());
  const AacConfig& a = *aac->get<AacConfig>();
  EXPECT_EQ(a.asc, (Bytes{0x12, 0x10}));
  EXPECT_EQ(a.object_type, 2);
  EXPECT_EQ(a.sample_rate, 44100u);
  EXPECT_EQ(a.channel_config, 2);
  EXPECT_EQ(a.buffer_size, 1536u);
  EXPECT_EQ(a.max_bitrate, 128000u);
  EXPECT_EQ(a.avg_bitrate, 96000u);
  EXPECT_EQ(parse_esds(esds(0x40, {0x12, 0x10}, 0x80))->get<AacConfig>()->sample_rate, 44100u);
  // Object type 0x6B alone makes this MP3; no decoder data is needed.
  EXPECT_EQ(parse_esds(esds(0x6B, {}))->kind(), CodecConfig::Kind::Mp3);
  // AAC without decoder data is no error. The configuration is then empty and the sample rate
  // stays 0, so a caller must be ready for that.
  auto empty = parse_esds(esds(0x40, {}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->get<AacConfig>()->asc.empty());
  EXPECT_EQ(empty->get<AacConfig>()->sample_rate, 0u);
  EXPECT_EQ(parse_esds(cat({W().u32(0), W().u8(4).u8(13), Bytes(13, 0)})).error().to_string(),
            "invalid data: esds: expected ES_Descriptor, got tag 4");
  EXPECT_EQ(parse_esds(cat({W().u32(0), W().u8(3).u8(6).u16(1).u8(0).u8(6).u8(1).u8(2)})).error().to_string(),
            "invalid data: esds without DecoderConfigDescriptor");
  // The descriptor's own size of 3 is complete but below the 13 bytes of its fixed part, so the
  // message names the descriptor and not the whole box.
  EXPECT_EQ(parse_esds(cat({W().u32(0), W().u8(3).u8(5).u16(1).u8(0).u8(4).u8(3).raw({1, 2, 3})})).error().to_string(),
            "truncated data while reading DecoderConfigDescriptor");
  EXPECT_EQ(parse_esds(W().u32(0).u8(3)).error().to_string(), "truncated data while reading esds");
  // A multi-byte size (0x80 0x80 0x80 0x0D) and a size larger than what remains.
  Bytes body = W().u16(1).u8(0).u8(4).u8(0x80).u8(0x80).u8(0x80).u8(0x0D).u8(0x6B).zeros(12);
  // Each size byte carries seven bits, and its top bit says that another follows. The inner size
  // comes to 13. The outer one is 127 * 128 + 127 = 16383 for a body of 21 bytes, and it is cut to
  // what is there.
  EXPECT_EQ(parse_esds(cat({W().u32(0), W().u8(3).u8(0xFF).u8(0x7F), body}))->kind(), CodecConfig::Kind::Mp3);
}

TEST(Esds, AudioSpecificConfig) {
  auto a = parse_asc(Bytes{0x12, 0x10});
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, (AudioSpecificConfig{2, 44100, 2}));
  // The first five bits are 31, the escape, which needs six more bits, and only three are left.
  EXPECT_FALSE(parse_asc(Bytes{0xF8}).has_value());
  EXPECT_FALSE(parse_asc(Bytes{0x16, 0x90}).has_value());  // frequency index 13
  EXPECT_FALSE(parse_asc(Bytes{}).has_value());
  auto esc = parse_asc(Bytes{0xF8, 0x0F, 0x80});  // escaped object type 32 + 0
  ASSERT_TRUE(esc.has_value());
  EXPECT_EQ(esc->object_type, 32);
  // The explicit rate starts one bit into the second byte, so 0x1F40 appears there at half the
  // value: 8000 * 2 = 16000. The four bits after it give the channels.
  auto explicit_rate = parse_asc(Bytes{0x17, 0x80, 0x1F, 0x40, 0x10});  // index 15, 24-bit 16000, 2 ch
  ASSERT_TRUE(explicit_rate.has_value());
  EXPECT_EQ(explicit_rate->sample_rate, 16000u);
  EXPECT_EQ(explicit_rate->channel_config, 2);
}

// A visual sample entry payload (no box header) with children.
Bytes visual_payload(std::string_view format, const Bytes& children = {}, std::uint8_t name_len = 5) {
  Bytes b = visual_entry(format, 64, 48, children);
  // The entry parser takes the payload, so the 8-byte box header is cut off. In what is left, byte
  // 42 is the length of the compressor name.
  b.erase(b.begin(), b.begin() + 8);
  b[42] = name_len;
  return b;
}

TEST(SampleEntry, Visual) {
  // Seven bytes do not hold the 8 bytes common to all entries, and 77 are one short of the visual
  // fixed part.
  EXPECT_EQ(parse_sample_entry(FourCc("avc1"), Bytes(7, 0), kVide, false).error().to_string(),
            "truncated data while reading sample entry");
  EXPECT_EQ(parse_sample_entry(FourCc("avc1"), Bytes(77, 0), kVide, false).error().to_string(),
            "truncated data while reading sample entry");
  // With the fixed part alone the entry is valid. Its configuration is then unknown and keeps the
  // whole payload, not just the child boxes.
  auto bare = parse_sample_entry(FourCc("avc1"), Bytes(78, 0), kVide, false);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->config.kind(), CodecConfig::Kind::Unknown);
  EXPECT_EQ(bare->config.get<CodecConfig::Unknown>()->data.size(), 78u);

  const Bytes avcc = box("avcC", avcc_bytes());
  // The shortest valid record, 23 zero bytes with no arrays.
  const Bytes hvcc = box("hvcC", cat({Bytes(22, 0), Bytes{0}}));
  // The hvcC box comes first, yet the entry must end up as AVC: the entry's type picks the
  // configuration box, not the order of the children.
  auto e = parse_sample_entry(FourCc("avc1"),
                              visual_payload("avc1", cat({hvcc, avcc, box("pasp", W().u32(4).u32(3)),
                                                          box("colr", W().cc("nclx").u16(1))}),
                                             40),
                              kVide, false);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->config.kind(), CodecConfig::Kind::Avc);
  EXPECT_EQ(e->video->width, 64);
  EXPECT_EQ(e->video->compressor_name.size(), 31u);  // length byte 40 reads 31 bytes
  EXPECT_EQ(e->video->pixel_aspect, std::make_pair(4u, 3u));
  EXPECT_FALSE(e->video->colour.has_value());  // a short colr is dropped, not an error
  // The same two boxes under the other type give HEVC, and the avcC box that follows does not
  // replace it.
  auto h = parse_sample_entry(FourCc("hvc1"), visual_payload("hvc1", cat({hvcc, avcc})), kVide, false);
  EXPECT_EQ(h->config.kind(), CodecConfig::Kind::Hevc);
  // A later valid colr sets the colour again; short boxes that must be whole fail.
  auto c = parse_sample_entry(FourCc("apcn"),
                              visual_payload("apcn", cat({box("colr", W().cc("nclc").u16(1).u16(1).u16(1)),
                                                          box("colr", W().cc("nclx").u16(1)),
                                                          box("colr", W().cc("nclc").u16(6).u16(1).u16(6)),
                                                          box("fiel", W().u8(2).u8(9)), box("clli", Bytes{1})})),
                              kVide, true);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->config.kind(), CodecConfig::Kind::ProRes);
  // Of the three colour boxes the middle one is cut short and the last one is whole, so the
  // primaries come from the last.
  EXPECT_EQ(std::get<ColorInfo::Nclc>(c->video->colour->payload).colour_primaries, 6);
  EXPECT_EQ(c->video->field_info, std::make_pair(std::uint8_t(2), std::uint8_t(9)));
  // A short clli box is dropped like a short colr box, without failing the entry.
  EXPECT_FALSE(c->video->content_light.has_value());
  // For these five types a payload of one byte fails the whole entry, and the error names the box.
  for (const char* type : {"btrt", "clap", "fiel", "gama", "pasp"}) {
    auto bad = parse_sample_entry(FourCc("jpeg"), visual_payload("jpeg", box(type, Bytes{1})), kVide, false);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().to_string(), std::string("truncated data while reading ") + type);
  }
  auto bad_avcc = parse_sample_entry(FourCc("avc1"), visual_payload("avc1", box("avcC", Bytes{1, 2})), kVide, false);
  EXPECT_EQ(bad_avcc.error().to_string(), "truncated data while reading avcC");
}

// Builds the part of a sound entry after the box header, for any version. The fixed length is 28
// for version 0 and 44 for version 1; the bytes added for the longer forms are zero.
Bytes sound_payload(std::string_view format, std::uint16_t version, std::size_t fixed, const Bytes& children,
                    std::uint16_t sample_size = 16) {
  W w;
  w.zeros(6).u16(1).u16(version).zeros(6).u16(2).u16(sample_size).u16(0).u16(0).u32(44100u << 16);
  // The subtraction is unsigned, so the fixed length must be at least 28.
  w.zeros(fixed - 28);
  (void)format;
  return w.raw(children);
}

TEST(SampleEntry, Sound) {
  // One byte less than a version 2 entry needs when the last argument of the parser is true. With
  // false the version changes nothing in the layout, and the rate comes from the ordinary 16.16
  // field.
  const Bytes v2_63 = sound_payload("lpcm", 2, 63, {});
  EXPECT_EQ(parse_sample_entry(FourCc("lpcm"), v2_63, kSoun, true).error().to_string(),
            "truncated data while reading sample entry");
  auto iso = parse_sample_entry(FourCc("lpcm"), v2_63, kSoun, false);
  ASSERT_TRUE(iso.has_value());
  EXPECT_EQ(iso->audio->version, 2);
  EXPECT_EQ(iso->audio->sample_rate, 44100.0);

  // A sound entry's short first btrt leaves no bit rate even when a later one is whole.
  auto br = parse_sample_entry(FourCc("twos"),
                               sound_payload("twos", 0, 28, cat({box("btrt", Bytes(8, 0)), box("btrt", Bytes(12, 1))})),
                               kSoun, false);
  // A short btrt box does not fail a sound entry, as it does a visual one.
  ASSERT_TRUE(br.has_value());
  EXPECT_FALSE(br->bitrate.has_value());

  // esds inside wave, enda inside wave
  auto mp4a = parse_sample_entry(
      FourCc("mp4a"), sound_payload("mp4a", 1, 44, box("wave", cat({box("frma", W().cc("mp4a")), box("esds", esds(0x40, {0x12, 0x10}))}))),
      kSoun, true);
  // The esds box is found one level down, inside wave, after the longer fixed part of a version 1
  // entry.
  ASSERT_TRUE(mp4a.has_value());
  EXPECT_EQ(mp4a->config.kind(), CodecConfig::Kind::Aac);
  auto in24 = parse_sample_entry(FourCc("in24"), sound_payload("in24", 0, 28, box("wave", box("enda", W().u16(1)))),
                                 kSoun, true);
  ASSERT_TRUE(in24.has_value());
  // The value 1 in enda means little-endian, and it must reach both the audio entry and the PCM
  // format.
  EXPECT_EQ(*in24->audio->little_endian, true);
  EXPECT_FALSE(in24->config.get<PcmFormat>()->big_endian);

  AudioEntry a;
  // A sample size of 0 falls back to 16 bits.
  a.sample_size = 0;
  EXPECT_EQ(qt_pcm(FourCc("twos"), a).bits, 16);
  EXPECT_TRUE(qt_pcm(FourCc("twos"), a).big_endian && qt_pcm(FourCc("twos"), a).is_signed);
  a.sample_size = 8;
  EXPECT_FALSE(qt_pcm(FourCc("raw "), a).is_signed);
  a.sample_size = 16;
  EXPECT_FALSE(qt_pcm(FourCc("sowt"), a).big_endian);
  // For lpcm the width and the format come from these two fields: flag 1 is float and flag 2
  // big-endian. The sample size of 16 left from above must not win over the 32. The result counts
  // as signed although no other flag is set.
  a.const_bits_per_channel = 32;
  a.format_flags = 1 | 2;
  const PcmFormat lp = qt_pcm(FourCc("lpcm"), a);
  EXPECT_TRUE(lp.is_float && lp.big_endian && lp.is_signed);
  EXPECT_EQ(lp.bits, 32);

  // The two bytes after version and flags are the format flags, where 1 means little-endian, and
  // the sample size. The 24 given there replaces the 16 of the entry itself.
  auto ipcm = parse_sample_entry(FourCc("ipcm"), sound_payload("ipcm", 0, 28, fullbox("pcmC", 0, 0, W().u8(1).u8(24))),
                                 kSoun, false);
  ASSERT_TRUE(ipcm.has_value());
  EXPECT_FALSE(ipcm->config.get<PcmFormat>()->big_endian);
  EXPECT_EQ(ipcm->config.get<PcmFormat>()->bits, 24);
  // Five bytes are one short of version, flags and the two values.
  EXPECT_EQ(parse_sample_entry(FourCc("fpcm"), sound_payload("fpcm", 0, 28, box("pcmC", Bytes(5, 0))), kSoun, false)
                .error()
                .to_string(),
            "truncated data while reading pcmC");
  // raw under a sound handler is sound, under a video handler video
  EXPECT_TRUE(parse_sample_entry(FourCc("raw "), sound_payload("raw ", 0, 28, {}, 8), kSoun, false)->audio.has_value());
  EXPECT_TRUE(parse_sample_entry(FourCc("raw "), Bytes(78, 0), kVide, false)->video.has_value());
  // an unknown type under an unknown handler keeps its payload
  auto unk = parse_sample_entry(FourCc("zzzz"), Bytes(30, 1), FourCc("meta"), false);
  ASSERT_TRUE(unk.has_value());
  EXPECT_FALSE(unk->audio || unk->video);
  // All 30 bytes are kept, the common first 8 included.
  EXPECT_EQ(unk->config.get<CodecConfig::Unknown>()->data.size(), 30u);
}

TEST(SampleEntry, Timecode) {
  W tc;
  // The fixed part is 26 bytes, so the case of 25 bytes at the end is just too short.
  tc.zeros(6).u16(1).u32(0).u32(2).u32(25000).u32(1000).u8(25).u8(0);
  // The length of 5 ends the name before the two X characters, although the box holds them.
  const Bytes name = box("name", W().u16(5).u16(0).text("Reel1XX"));
  auto e = parse_sample_entry(FourCc("tmcd"), cat({tc, name}), FourCc("tmcd"), true);
  ASSERT_TRUE(e.has_value());
  const auto* t = e->config.get<CodecConfig::Timecode>();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->flags, 2u);
  EXPECT_EQ(t->timescale, 25000u);
  EXPECT_EQ(t->frame_duration, 1000u);
  EXPECT_EQ(t->frames, 25);
  EXPECT_EQ(t->name, "Reel1");
  // The sample entry does not carry the start frame, so parsing it leaves the field unset.
  EXPECT_FALSE(t->start_frame.has_value());
  EXPECT_EQ(parse_sample_entry(FourCc("tmcd"), Bytes(25, 0), FourCc("tmcd"), true).error().to_string(),
            "truncated data while reading sample entry");
}

TEST(Text, Utf8Lossy) {
  EXPECT_EQ(utf8_lossy(Bytes{'a', 0xC3, 0xA9}), "a\xC3\xA9");
  // The literal is split because a hex escape would otherwise take the letter b as one more digit.
  EXPECT_EQ(utf8_lossy(Bytes{'a', 0xFF, 'b'}), "a\xEF\xBF\xBD" "b");
  // A sequence cut off at the end gives one replacement character for its two bytes.
  EXPECT_EQ(utf8_lossy(Bytes{0xE2, 0x82}), "\xEF\xBF\xBD");
  // 0xED cannot be followed by 0xA0, as that would encode a surrogate, so each of the three bytes
  // is replaced on its own.
  EXPECT_EQ(utf8_lossy(Bytes{0xED, 0xA0, 0x80}), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
