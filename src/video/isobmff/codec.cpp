// The codec configuration records of sample entries.
#include <algorithm>
#include <array>

#include "base/bytes.hpp"
#include "base/enum_table.hpp"
#include "base/try.hpp"
#include "video/bitstream/bit_reader.hpp"
#include "video/isobmff/codec.hpp"

namespace zadoziv::isobmff::codec {

using zadoziv::bytes::be16;
using zadoziv::bytes::be24;
using zadoziv::bytes::be32;
using bytes::Cur;

namespace {

Bytes copy(ByteSpan s) { return Bytes(s.begin(), s.end()); }

// Reads one 16-bit-length-prefixed NAL unit (sticky).
Bytes nal_unit(Cur& c) {
  // On a short payload the cursor keeps its failed state, so callers can read several units in a
  // row and check c.status() once afterwards.
  const std::uint16_t n = c.take_u16();
  return copy(c.take_bytes(n));
}

struct KindName {
  CodecConfig::Kind kind;
  std::string_view name;
};
// A new Kind needs a row here and a larger array size; a kind without a row is reported as
// "unknown" by kind_name.
constexpr std::array<KindName, 17> kKindNames{{
    {CodecConfig::Kind::Avc, "avc"},       {CodecConfig::Kind::Hevc, "hevc"},
    {CodecConfig::Kind::Av1, "av1"},       {CodecConfig::Kind::Vpc, "vpc"},
    {CodecConfig::Kind::ProRes, "pro_res"}, {CodecConfig::Kind::Jpeg, "jpeg"},
    {CodecConfig::Kind::Dnxhd, "dnxhd"},   {CodecConfig::Kind::Aac, "aac"},
    {CodecConfig::Kind::Mp3, "mp3"},       {CodecConfig::Kind::Pcm, "pcm"},
    {CodecConfig::Kind::Alac, "alac"},     {CodecConfig::Kind::Opus, "opus"},
    {CodecConfig::Kind::Flac, "flac"},     {CodecConfig::Kind::Ac3, "ac3"},
    {CodecConfig::Kind::Eac3, "eac3"},     {CodecConfig::Kind::Timecode, "timecode"},
    {CodecConfig::Kind::Unknown, "unknown"},
}};

}  // namespace

std::string_view kind_name(CodecConfig::Kind kind) {
  if (const auto* k = enum_table::by_value(kKindNames, &KindName::kind, kind)) return k->name;
  return "unknown";
}

// Walks the input once, copying well-formed sequences whole and writing EF BF BD for the rest. For
// E2 82 41, the lead byte asks for three bytes, 82 fits and 41 does not, so the first two bytes
// become one U+FFFD and 41 is then read again as "A".
std::string utf8_lossy(ByteSpan d) {
  std::string out;
  out.reserve(d.size());
  const std::size_t n = d.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t c = d[i];
    if (c < 0x80) {
      out.push_back(char(c));
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte.
    std::size_t len = 0;
    // Only the second byte has a narrower range for some lead bytes. After E0 and F0 the raised
    // lower bound rejects overlong forms, after ED the lowered upper bound rejects surrogates, and
    // after F4 it rejects code points above U+10FFFF.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // A stray continuation byte, C0, C1 or anything from F5 up cannot start a sequence, so it is
    // replaced alone and the scan moves on by one byte.
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // k counts the bytes accepted so far, lead byte included. It starts at 1, so the failure
    // branch below moves forward by at least one byte and the outer loop ends.
    std::size_t k = 1;
    bool ok = true;
    for (; k < len; ++k) {
      if (i + k >= n) {
        ok = false;
        break;
      }
      const std::uint8_t b = d[i + k];
      const std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (b < l || b > h) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(reinterpret_cast<const char*>(d.data() + i), len);
      i += len;
    } else {
      // The maximal valid prefix becomes one replacement character.
      out += "\xEF\xBF\xBD";
      // The byte that broke the sequence is not consumed, because it may itself start a valid
      // character.
      i += k;
    }
  }
  return out;
}

// ---- avcC ----

std::expected<AvcConfig, Error> AvcConfig::parse(ByteSpan payload) {
  // Reads go through one cursor that remembers a failure, so the status is tested once after both
  // lists. The masks and the 8-bit count keep the loops at 31 and 255 rounds even when the data
  // has run out.
  Cur c(payload, "avcC");
  AvcConfig r;
  c.take_bytes(1);  // configurationVersion
  r.profile_indication = c.take_u8();
  r.profile_compatibility = c.take_u8();
  r.level_indication = c.take_u8();
  // The record stores the length size minus one in the low two bits; a byte of 0xFF gives 3 + 1 =
  // 4.
  r.nal_length_size = std::uint8_t((c.take_u8() & 3) + 1);
  const unsigned sps_count = c.take_u8() & 31;
  for (unsigned i = 0; i < sps_count; ++i) r.sps.push_back(nal_unit(c));
  const unsigned pps_count = c.take_u8();
  for (unsigned i = 0; i < pps_count; ++i) r.pps.push_back(nal_unit(c));
  // Must come before the success return, since the NAL loops above do not notice a short payload
  // themselves.
  ZADOZIV_CHECK(c.status());
  r.extension = copy(c.take_bytes(c.remaining()));
  return r;
}

// Writes the fields in the order in which parse reads them, with version 1 and the reserved bits
// set to ones. Lists longer than their count fields can express are cut, and the count written
// matches the units that follow.
Bytes AvcConfig::to_bytes() const {
  Bytes out;
  auto put_nal = [&](const Bytes& n) {
    out.push_back(std::uint8_t(n.size() >> 8));
    out.push_back(std::uint8_t(n.size()));
    out.insert(out.end(), n.begin(), n.end());
  };
  out.push_back(1);
  out.push_back(profile_indication);
  out.push_back(profile_compatibility);
  out.push_back(level_indication);
  // Stores the size minus one under six reserved one bits: 4 gives 0xFF and 1 gives 0xFC. A size
  // of 0 is written as 1 and anything above 4 as 4, so the subtraction cannot wrap or spill into
  // the reserved bits.
  out.push_back(nal_length_size == 0 ? 0xFC : std::uint8_t(0xFC | (std::min<unsigned>(nal_length_size, 4) - 1)));
  const std::size_t nsps = std::min<std::size_t>(sps.size(), 31);
  // The count has five bits below three reserved ones, so a single SPS gives 0xE1 and units past
  // the 31st are left out.
  out.push_back(std::uint8_t(0xE0 | nsps));
  for (std::size_t i = 0; i < nsps; ++i) put_nal(sps[i]);
  const std::size_t npps = std::min<std::size_t>(pps.size(), 255);
  out.push_back(std::uint8_t(npps));
  for (std::size_t i = 0; i < npps; ++i) put_nal(pps[i]);
  out.insert(out.end(), extension.begin(), extension.end());
  return out;
}

// ---- hvcC ----

std::expected<HevcConfig, Error> HevcConfig::parse(ByteSpan p) {
  // The fixed part is 23 bytes long. This one check covers the direct indexing up to p[22]; the
  // variable arrays after it are read through a cursor.
  if (p.size() < 23) return std::unexpected(Error::truncated("hvcC"));
  HevcConfig r;
  r.general_profile_space = p[1] >> 6;
  r.general_tier_flag = (p[1] >> 5) & 1;
  r.general_profile_idc = p[1] & 31;
  r.general_profile_compatibility_flags = be32(&p[2]);
  std::uint64_t f = 0;
  // Joins six big-endian bytes into the low 48 bits; the top 16 bits stay zero.
  for (int i = 6; i < 12; ++i) f = (f << 8) | p[i];
  r.general_constraint_indicator_flags = f;
  r.general_level_idc = p[12];
  // The upper four bits of this 16-bit field are reserved and masked off.
  r.min_spatial_segmentation_idc = be16(&p[13]) & 0x0FFF;
  r.parallelism_type = p[15] & 3;
  r.chroma_format_idc = p[16] & 3;
  // Bit depths are stored as an offset from 8, so a stored 2 means 10 bits.
  r.bit_depth_luma = std::uint8_t((p[17] & 7) + 8);
  r.bit_depth_chroma = std::uint8_t((p[18] & 7) + 8);
  r.avg_frame_rate = be16(&p[19]);
  // Four fields share byte 21. A value of 0x0F splits into constant frame rate 0, one temporal
  // layer, the nested flag set, and a length size of 3 + 1 = 4.
  r.constant_frame_rate = p[21] >> 6;
  r.num_temporal_layers = (p[21] >> 3) & 7;
  r.temporal_id_nested = (p[21] >> 2) & 1;
  r.nal_length_size = std::uint8_t((p[21] & 3) + 1);
  const unsigned arrays = p[22];
  Cur c(p, "hvcC");
  c.take_bytes(23);  // the fixed fields, read above
  for (unsigned a = 0; a < arrays; ++a) {
    // An array header takes three bytes: one for the completeness flag and unit type, two for the
    // unit count.
    if (c.remaining() < 3) return std::unexpected(Error::truncated("hvcC"));
    HevcNalArray arr;
    const std::uint8_t head = c.take_u8();
    arr.array_completeness = (head >> 7) & 1;
    arr.nal_unit_type = head & 0x3F;
    const std::uint16_t count = c.take_u16();
    // Each unit needs at least its two-byte length, so a count that cannot fit is refused before
    // memory is reserved for it. A count of 1000 requires 2000 remaining bytes.
    if (c.remaining() < std::uint64_t(count) * 2) return std::unexpected(Error::truncated("hvcC"));
    arr.nalus.reserve(count);
    for (unsigned i = 0; i < count; ++i) arr.nalus.push_back(nal_unit(c));
    ZADOZIV_CHECK(c.status());
    r.arrays.push_back(std::move(arr));
  }
  return r;
}

// ---- av1C ----

std::expected<Av1Config, Error> Av1Config::parse(ByteSpan p) {
  if (p.empty()) return std::unexpected(Error::truncated("av1C"));
  // Tested before the full length, so a short payload with the marker bit clear is reported as
  // invalid and not as truncated.
  if (!(p[0] & 0x80)) return std::unexpected(Error::invalid("av1C marker bit not set"));
  if (p.size() < 4) return std::unexpected(Error::truncated("av1C"));
  Av1Config r;
  r.seq_profile = p[1] >> 5;
  r.seq_level_idx_0 = p[1] & 31;
  r.seq_tier_0 = (p[2] >> 7) & 1;
  r.high_bitdepth = (p[2] >> 6) & 1;
  r.twelve_bit = (p[2] >> 5) & 1;
  r.monochrome = (p[2] >> 4) & 1;
  r.chroma_subsampling_x = (p[2] >> 3) & 1;
  r.chroma_subsampling_y = (p[2] >> 2) & 1;
  r.chroma_sample_position = p[2] & 3;
  r.initial_presentation_delay_present = (p[3] >> 4) & 1;
  // The four bits are copied whether or not the presence flag is set; readers have to look at the
  // flag first.
  r.initial_presentation_delay_minus_one = p[3] & 15;
  // The remaining bytes are kept undecoded, and are empty when the payload is exactly four bytes.
  r.config_obus = copy(p.subspan(4));
  return r;
}

// ---- vpcC ----

std::expected<VpcConfig, Error> VpcConfig::parse(ByteSpan p) {
  if (p.size() < 4) return std::unexpected(Error::truncated("vpcC"));
  VpcConfig r;
  // Version 0 packs the fields differently: chroma subsampling sits in the high half of byte 7,
  // and the colour code points and initialization data keep their defaults. Other versions use the
  // layout below.
  if (p[0] == 0) {
    if (p.size() < 8) return std::unexpected(Error::truncated("vpcC"));
    r.profile = p[4];
    r.level = p[5];
    r.bit_depth = p[6] >> 4;
    r.chroma_subsampling = p[7] >> 4;
    r.video_full_range_flag = p[7] & 1;
    return r;
  }
  if (p.size() < 12) return std::unexpected(Error::truncated("vpcC"));
  r.profile = p[4];
  r.level = p[5];
  r.bit_depth = p[6] >> 4;
  // Byte 6 holds four bits of depth, three of subsampling and one range flag; 0x82 gives depth 8,
  // subsampling 1 and range flag 0.
  r.chroma_subsampling = (p[6] >> 1) & 7;
  r.video_full_range_flag = p[6] & 1;
  r.colour_primaries = p[7];
  r.transfer_characteristics = p[8];
  r.matrix_coefficients = p[9];
  const std::size_t n = be16(&p[10]);
  // The size is at least 12 here, so the subtraction cannot wrap. Comparing this way round also
  // avoids adding to an untested length.
  if (p.size() - 12 < n) return std::unexpected(Error::truncated("vpcC"));
  r.codec_initialization_data = copy(p.subspan(12, n));
  return r;
}

// ---- dOps ----

std::expected<OpusConfig, Error> OpusConfig::parse(ByteSpan p) {
  // Eleven bytes cover the version and the fixed fields, which are big-endian in this box.
  // Whatever follows is kept raw as the channel mapping.
  if (p.size() < 11) return std::unexpected(Error::truncated("dOps"));
  OpusConfig r;
  r.output_channel_count = p[1];
  r.pre_skip = be16(&p[2]);
  r.input_sample_rate = be32(&p[4]);
  r.output_gain = be16(&p[8]);
  r.channel_mapping_family = p[10];
  r.channel_mapping = copy(p.subspan(11));
  return r;
}

// ---- dfLa ----

std::expected<FlacConfig, Error> FlacConfig::parse(ByteSpan p) {
  // Four bytes of version and flags plus a four-byte block header must be there; the accesses to
  // meta[0] through meta[3] rely on it.
  if (p.size() < 8) return std::unexpected(Error::truncated("dfLa"));
  FlacConfig r;
  ByteSpan meta = p.subspan(4);
  r.metadata = copy(meta);
  // The top bit only marks the last metadata block, so it is removed before the type is compared
  // with 0, the STREAMINFO type.
  const std::uint8_t type = meta[0] & 0x7F;
  const std::uint32_t length = be24(&meta[1]);
  if (type == 0) {
    // A full STREAMINFO body has 34 bytes. A shorter declared length is accepted if the bytes it
    // promises are present.
    if (meta.size() < 4 + std::min<std::uint32_t>(length, 34)) return std::unexpected(Error::truncated("dfLa"));
    // The wanted fields occupy body bytes 10 to 17, so a body of at least 18 bytes is needed. The
    // eight bytes hold 20 + 3 + 5 + 36 = 64 bits and must be read in this order.
    if (length >= 18) {
      bitstream::BitReader br(meta.subspan(4 + 10, 8));
      r.sample_rate = br.read_bits(20).value_or(0);
      // Channels and bits per sample are stored minus one, so stored values 1 and 15 mean stereo
      // at 16 bits.
      r.channels = std::uint8_t(br.read_bits(3).value_or(0) + 1);
      r.bits_per_sample = std::uint8_t(br.read_bits(5).value_or(0) + 1);
      r.total_samples = br.read_bits_u64(36).value_or(0);
    }
  }
  return r;
}

// ---- colr, mdcv ----

std::expected<ColorInfo, Error> parse_colr(ByteSpan p) {
  if (p.size() < 4) return std::unexpected(Error::truncated("colr"));
  ColorInfo r;
  r.colour_type = FourCc::from_u32(be32(p.data()));
  const bool nclx = r.colour_type == FourCc("nclx");
  if (nclx || r.colour_type == FourCc("nclc")) {
    if (p.size() < 10) return std::unexpected(Error::truncated("colr"));
    const std::uint16_t pr = be16(&p[4]), tr = be16(&p[6]), mx = be16(&p[8]);
    if (nclx) {
      // The range flag is the top bit of an eleventh byte; a payload that stops after ten bytes is
      // accepted and counts as not full range.
      r.payload = ColorInfo::Nclx{pr, tr, mx, p.size() > 10 && (p[10] & 0x80) != 0};
    } else {
      r.payload = ColorInfo::Nclc{pr, tr, mx};
    }
  } else {
    // Any other colour type is kept as raw bytes, and colour_type tells the caller how to read
    // them.
    r.payload = ColorInfo::Profile{copy(p.subspan(4))};
  }
  return r;
}

std::optional<MasteringDisplay> MasteringDisplay::parse(ByteSpan p) {
  // A short payload gives an empty result and no Error, so the caller decides whether it matters.
  if (p.size() < 24) return std::nullopt;
  MasteringDisplay m;
  for (int i = 0; i < 3; ++i) m.display_primaries[i] = {be16(&p[i * 4]), be16(&p[i * 4 + 2])};
  m.white_point = {be16(&p[12]), be16(&p[14])};
  m.max_luminance = be32(&p[16]);
  m.min_luminance = be32(&p[20]);
  return m;
}

// ---- esds and AudioSpecificConfig ----

std::expected<Descriptor, Error> descriptor(Cur& c) {
  // The size is spread over up to four bytes, seven bits each, with the top bit meaning that
  // another byte follows. The bytes 81 05 give (1 << 7) | 5 = 133. Stopping after four bytes
  // limits the size to 28 bits.
  Descriptor d;
  d.tag = c.take_u8();
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t b = c.take_u8();
    size = (size << 7) | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  d.size = size;
  ZADOZIV_CHECK(c.status());
  return d;
}

namespace {
// The body of a descriptor: the next min(size, remaining) bytes.
ByteSpan body(Cur& c, std::uint32_t size) {
  // A declared size larger than what is left is cut to the remaining bytes and not treated as an
  // error.
  return c.take_bytes(std::min<std::uint64_t>(size, c.remaining()));
}
}  // namespace

// Fields are not byte aligned, so each is peeked and then skipped. For 12 10 the bits are 00010,
// 0100, 0010: object type 2, rate index 4 (44100 Hz) and channel configuration 2. An empty result
// means the data ended early or the rate index is reserved.
std::optional<AudioSpecificConfig> parse_asc(ByteSpan data) {
  if (data.empty()) return std::nullopt;
  bitstream::BitReader br(data);
  AudioSpecificConfig r;
  std::uint32_t aot = br.peek(5);
  br.skip_bits(5);
  // Type 31 is an escape: six more bits are added to 32, which gives types 32 to 95.
  if (aot == 31) {
    if (br.bits_left() < 6) return std::nullopt;
    aot = 32 + br.peek(6);
    br.skip_bits(6);
  }
  r.object_type = std::uint8_t(aot);
  if (br.bits_left() < 4) return std::nullopt;
  const std::uint32_t idx = br.peek(4);
  br.skip_bits(4);
  static constexpr std::uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                               22050, 16000, 12000, 11025, 8000,  7350};
  if (idx <= 12) {
    r.sample_rate = kRates[idx];
  } else if (idx == 15) {
    if (br.bits_left() < 24) return std::nullopt;
    r.sample_rate = br.peek(24);
    br.skip_bits(24);
  } else {
    return std::nullopt;
  }
  if (br.bits_left() < 4) return std::nullopt;
  r.channel_config = std::uint8_t(br.peek(4));
  return r;
}

// The raw bytes are kept even if they cannot be decoded; the decoded fields then stay 0.
AacConfig AacConfig::from_asc(ByteSpan asc) {
  AacConfig r;
  r.asc = copy(asc);
  if (auto a = parse_asc(asc)) {
    r.object_type = a->object_type;
    r.sample_rate = a->sample_rate;
    r.channel_config = a->channel_config;
  }
  return r;
}

// Descends through nested descriptors: ES_Descriptor, then DecoderConfigDescriptor, then the
// decoder-specific bytes. Each level gets a cursor over its own body, so a child cannot read
// beyond its parent.
std::expected<CodecConfig, Error> parse_esds(ByteSpan payload) {
  Cur top(payload, "esds");
  top.take_bytes(4);  // version and flags
  ZADOZIV_TRY(auto es, descriptor(top));
  if (es.tag != 3)
    return std::unexpected(Error::invalid("esds: expected ES_Descriptor, got tag " + std::to_string(es.tag)));
  Cur c(body(top, es.size), "ES_Descriptor");
  c.take_bytes(2);  // ES_ID
  const std::uint8_t flags = c.take_u8();
  // The optional fields must be consumed in this order, or the next descriptor header would be
  // read from the wrong place.
  if (flags & 0x80) c.take_bytes(2);            // dependsOn_ES_ID
  if (flags & 0x40) c.take_bytes(c.take_u8());  // URLlength and URLstring
  if (flags & 0x20) c.take_bytes(2);            // OCR_ES_Id
  ZADOZIV_CHECK(c.status());
  std::optional<ByteSpan> dcd;
  // Descriptors with other tags are stepped over by taking their body. Running out of bytes ends
  // the search with an error.
  while (!dcd) {
    if (c.remaining() == 0) return std::unexpected(Error::invalid("esds without DecoderConfigDescriptor"));
    ZADOZIV_TRY(auto d, descriptor(c));
    ByteSpan b = body(c, d.size);
    if (d.tag == 4) dcd = b;
  }
  Cur dc(*dcd, "DecoderConfigDescriptor");
  // Thirteen fixed bytes: object type, stream type byte, 24-bit buffer size and two 32-bit bit
  // rates.
  const ByteSpan f = dc.take_bytes(13);
  ZADOZIV_CHECK(dc.status());
  const std::uint8_t object_type = f[0];
  const std::uint32_t buffer_size = be24(&f[2]);
  const std::uint32_t max_bitrate = be32(&f[5]);
  const std::uint32_t avg_bitrate = be32(&f[9]);
  // Stays empty when there is no descriptor with tag 5; the result is then an AacConfig with bit
  // rates but no decoded audio fields.
  ByteSpan dsi;
  while (dc.remaining() > 0) {
    ZADOZIV_TRY(auto d, descriptor(dc));
    ByteSpan b = body(dc, d.size);
    if (d.tag == 5) {
      dsi = b;
      break;
    }
  }
  // These two object types are MPEG audio and carry no bit rates onward; every other object type
  // is returned as AAC.
  if (object_type == 0x69 || object_type == 0x6B) return CodecConfig{CodecConfig::Mp3{}};
  AacConfig aac = AacConfig::from_asc(dsi);
  aac.max_bitrate = max_bitrate;
  aac.avg_bitrate = avg_bitrate;
  aac.buffer_size = buffer_size;
  return CodecConfig{std::move(aac)};
}

}  // namespace zadoziv::isobmff::codec
