/*
 * Defines the value types that a sample entry decodes to and the functions that fill them from box
 * payloads, passed without their box headers. Variable-length data is copied into owned vectors,
 * so a parsed record outlives the buffer it came from. CodecConfig holds one record at a time in a
 * variant, and SampleEntry joins it with the general video or audio fields. For esds audio,
 * parse_esds walks the descriptors and hands the inner bytes to AacConfig::from_asc, which keeps
 * them and lets parse_asc decode them. Equality compares member by member, raw bytes included.
 */
#pragma once
// Sample descriptions (the children of stsd) and the codec configuration records that
// they carry: avcC, hvcC, av1C, vpcC, esds with its AudioSpecificConfig, dOps, dfLa, and
// the colour and mastering-display boxes of visual entries.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "video/isobmff/bytes.hpp"
#include "video/isobmff/error.hpp"

namespace zadoziv::isobmff::codec {

using bytes::ByteSpan;
using bytes::FourCc;
using error::Error;
using Bytes = std::vector<std::uint8_t>;

// avcC: the AVC decoder configuration record.
struct AvcConfig {
  std::uint8_t profile_indication = 0;
  std::uint8_t profile_compatibility = 0;
  std::uint8_t level_indication = 0;
  std::uint8_t nal_length_size = 4;  // 1 to 4
  // Each element is one unit without its 16-bit length prefix. The record has room for 31 SPS and
  // 255 PPS entries, and to_bytes writes no more than that.
  std::vector<Bytes> sps;
  std::vector<Bytes> pps;
  Bytes extension;  // everything after the last PPS, verbatim

  static std::expected<AvcConfig, Error> parse(ByteSpan payload);
  // The inverse of parse for ordinary records. parse drops the version byte and the reserved bits,
  // so a record with unusual values there does not come back byte for byte.
  Bytes to_bytes() const;
  friend bool operator==(const AvcConfig&, const AvcConfig&) = default;
};

// One group of NAL units of the same type; the units are stored without their length prefixes.
struct HevcNalArray {
  bool array_completeness = false;
  std::uint8_t nal_unit_type = 0;
  std::vector<Bytes> nalus;
  friend bool operator==(const HevcNalArray&, const HevcNalArray&) = default;
};

// hvcC: the HEVC decoder configuration record.
struct HevcConfig {
  // The small fields hold the unpacked bits as stored, unless a comment on a field says otherwise.
  std::uint8_t general_profile_space = 0;
  bool general_tier_flag = false;
  std::uint8_t general_profile_idc = 0;
  std::uint32_t general_profile_compatibility_flags = 0;
  std::uint64_t general_constraint_indicator_flags = 0;  // 48 bits
  std::uint8_t general_level_idc = 0;
  std::uint16_t min_spatial_segmentation_idc = 0;
  std::uint8_t parallelism_type = 0;
  std::uint8_t chroma_format_idc = 0;
  // The real depth and not the stored offset; parse yields 8 to 15.
  std::uint8_t bit_depth_luma = 8;
  std::uint8_t bit_depth_chroma = 8;
  std::uint16_t avg_frame_rate = 0;
  std::uint8_t constant_frame_rate = 0;
  std::uint8_t num_temporal_layers = 0;
  bool temporal_id_nested = false;
  // Bytes in the length prefix of each NAL unit in the samples, 1 to 4 after parse.
  std::uint8_t nal_length_size = 4;
  std::vector<HevcNalArray> arrays;

  static std::expected<HevcConfig, Error> parse(ByteSpan payload);
  friend bool operator==(const HevcConfig&, const HevcConfig&) = default;
};

// av1C.
struct Av1Config {
  std::uint8_t seq_profile = 0;
  std::uint8_t seq_level_idx_0 = 0;
  bool seq_tier_0 = false;
  // The two depth flags are kept separately as stored; no bit depth is worked out from them here.
  bool high_bitdepth = false;
  bool twelve_bit = false;
  bool monochrome = false;
  bool chroma_subsampling_x = false;
  bool chroma_subsampling_y = false;
  std::uint8_t chroma_sample_position = 0;
  bool initial_presentation_delay_present = false;
  // Has a meaning only when initial_presentation_delay_present is set; the real delay is this
  // value plus one.
  std::uint8_t initial_presentation_delay_minus_one = 0;
  Bytes config_obus;

  static std::expected<Av1Config, Error> parse(ByteSpan payload);
  friend bool operator==(const Av1Config&, const Av1Config&) = default;
};

// vpcC.
struct VpcConfig {
  std::uint8_t profile = 0;
  std::uint8_t level = 0;
  std::uint8_t bit_depth = 0;
  std::uint8_t chroma_subsampling = 0;
  bool video_full_range_flag = false;
  // The three code points and the initialization data stay at 0 and empty for a version 0 payload,
  // so zeros here do not prove that the file stored zeros.
  std::uint8_t colour_primaries = 0;
  std::uint8_t transfer_characteristics = 0;
  std::uint8_t matrix_coefficients = 0;
  Bytes codec_initialization_data;

  static std::expected<VpcConfig, Error> parse(ByteSpan payload);
  friend bool operator==(const VpcConfig&, const VpcConfig&) = default;
};

// The fields of an AudioSpecificConfig that the system uses.
struct AudioSpecificConfig {
  // Up to 95 because of the escape form, so it does not fit the five bits of the basic field.
  std::uint8_t object_type = 0;
  std::uint32_t sample_rate = 0;
  std::uint8_t channel_config = 0;
  friend bool operator==(const AudioSpecificConfig&, const AudioSpecificConfig&) = default;
};
// Returns nothing for empty or cut-off data and for the reserved rate indexes 13 and 14.
std::optional<AudioSpecificConfig> parse_asc(ByteSpan data);

struct AacConfig {
  // The AudioSpecificConfig bytes as found, kept even when decoding them fails. A sample_rate of 0
  // then shows that the decoded fields are not set.
  Bytes asc;
  std::uint32_t sample_rate = 0;
  // The bit rates and buffer size come from the DecoderConfigDescriptor. from_asc leaves them at 0
  // and parse_esds fills them in afterwards.
  std::uint32_t max_bitrate = 0;
  std::uint32_t avg_bitrate = 0;
  std::uint32_t buffer_size = 0;
  std::uint8_t object_type = 0;
  std::uint8_t channel_config = 0;

  static AacConfig from_asc(ByteSpan asc);
  friend bool operator==(const AacConfig&, const AacConfig&) = default;
};

// dOps.
struct OpusConfig {
  std::uint8_t output_channel_count = 0;
  std::uint16_t pre_skip = 0;
  std::uint32_t input_sample_rate = 0;
  // The format defines this as a signed 8.8 fixed-point gain in dB, so it has to be reinterpreted
  // before use: 0xFF00 is -256 / 256 = -1 dB.
  std::uint16_t output_gain = 0;  // as stored
  std::uint8_t channel_mapping_family = 0;
  Bytes channel_mapping;

  static std::expected<OpusConfig, Error> parse(ByteSpan payload);
  friend bool operator==(const OpusConfig&, const OpusConfig&) = default;
};

// dfLa.
struct FlacConfig {
  Bytes metadata;  // the FLAC metadata blocks as stored
  // This and the following fields are filled only if the first metadata block is a STREAMINFO with
  // at least 18 bytes; otherwise they remain 0 while parse still succeeds.
  std::uint32_t sample_rate = 0;
  std::uint8_t channels = 0;
  std::uint8_t bits_per_sample = 0;
  std::uint64_t total_samples = 0;

  static std::expected<FlacConfig, Error> parse(ByteSpan payload);
  friend bool operator==(const FlacConfig&, const FlacConfig&) = default;
};

// colr payloads.
struct ColorNclx {
  std::uint16_t colour_primaries = 0, transfer_characteristics = 0, matrix_coefficients = 0;
  // Also false when the payload ends before the flag byte.
  bool full_range = false;
  friend bool operator==(const ColorNclx&, const ColorNclx&) = default;
};
struct ColorNclc {
  std::uint16_t colour_primaries = 0, transfer_characteristics = 0, matrix_coefficients = 0;
  friend bool operator==(const ColorNclc&, const ColorNclc&) = default;
};
// Everything after the four-byte colour type, without interpretation.
struct ColorProfile {
  Bytes data;
  friend bool operator==(const ColorProfile&, const ColorProfile&) = default;
};
// colr.
struct ColorInfo {
  using Nclx = ColorNclx;
  using Nclc = ColorNclc;
  using Profile = ColorProfile;
  FourCc colour_type;
  // The alternative follows colour_type: "nclx" and "nclc" select their own, and all other types
  // use Profile.
  std::variant<Nclx, Nclc, Profile> payload;
  friend bool operator==(const ColorInfo&, const ColorInfo&) = default;
};
std::expected<ColorInfo, Error> parse_colr(ByteSpan payload);

// mdcv.
struct MasteringDisplay {
  // Pairs are in the order of the file; the parser does not sort them into red, green and blue.
  // Coordinates and luminances are raw integers without scaling.
  std::array<std::pair<std::uint16_t, std::uint16_t>, 3> display_primaries{};
  std::pair<std::uint16_t, std::uint16_t> white_point{};
  std::uint32_t max_luminance = 0;
  std::uint32_t min_luminance = 0;

  static std::optional<MasteringDisplay> parse(ByteSpan payload);
  friend bool operator==(const MasteringDisplay&, const MasteringDisplay&) = default;
};

// The defaults describe signed, big-endian integer samples; rate, channel count and bits have to
// be filled in before the format is usable.
struct PcmFormat {
  double sample_rate = 0;
  std::uint32_t channels = 0;
  std::uint16_t bits = 0;
  bool is_float = false;  // "float"
  bool big_endian = true;
  bool is_signed = true;  // "signed"
  friend bool operator==(const PcmFormat&, const PcmFormat&) = default;
};

// The payloads of CodecConfig kinds that have no record of their own.
struct ProResCodec {
  FourCc fourcc;
  friend bool operator==(const ProResCodec&, const ProResCodec&) = default;
};
struct JpegCodec {
  FourCc fourcc;
  friend bool operator==(const JpegCodec&, const JpegCodec&) = default;
};
struct DnxhdCodec {
  FourCc fourcc;
  friend bool operator==(const DnxhdCodec&, const DnxhdCodec&) = default;
};
// Has no fields, because the choice of this variant alternative is the whole information.
struct Mp3Codec {
  friend bool operator==(const Mp3Codec&, const Mp3Codec&) = default;
};
struct AlacCodec {
  Bytes data;
  friend bool operator==(const AlacCodec&, const AlacCodec&) = default;
};
// Has the same shape as AlacCodec and Eac3Codec but must stay a separate type: std::get_if by type
// does not compile when a type occurs twice in the variant.
struct Ac3Codec {
  Bytes data;
  friend bool operator==(const Ac3Codec&, const Ac3Codec&) = default;
};
struct Eac3Codec {
  Bytes data;
  friend bool operator==(const Eac3Codec&, const Eac3Codec&) = default;
};
struct TimecodeCodec {
  std::uint32_t flags = 0, timescale = 0, frame_duration = 0;
  std::uint8_t frames = 0;
  std::optional<std::string> name;
  // Read from the first sample by demux::open, so it is empty right after the entry is parsed. It
  // also stays empty if that sample has fewer than four bytes or cannot be read.
  std::optional<std::uint32_t> start_frame;  // filled by the file walk
  friend bool operator==(const TimecodeCodec&, const TimecodeCodec&) = default;
};
struct UnknownCodec {
  FourCc fourcc;
  Bytes data;
  friend bool operator==(const UnknownCodec&, const UnknownCodec&) = default;
};

// The decoded configuration of a sample entry.
struct CodecConfig {
  using ProRes = ProResCodec;
  using Jpeg = JpegCodec;
  using Dnxhd = DnxhdCodec;
  using Mp3 = Mp3Codec;
  using Alac = AlacCodec;
  using Ac3 = Ac3Codec;
  using Eac3 = Eac3Codec;
  using Timecode = TimecodeCodec;
  using Unknown = UnknownCodec;

  // The order must match the alternatives of Value one for one, because kind() casts the variant
  // index. AacConfig is at index 7, for example, and so is Kind::Aac. Insert or move entries in
  // both lists together.
  enum class Kind : std::uint8_t {
    Avc, Hevc, Av1, Vpc, ProRes, Jpeg, Dnxhd, Aac, Mp3, Pcm, Alac, Opus, Flac, Ac3, Eac3, Timecode, Unknown
  };
  using Value = std::variant<AvcConfig, HevcConfig, Av1Config, VpcConfig, ProRes, Jpeg, Dnxhd, AacConfig, Mp3,
                             PcmFormat, Alac, OpusConfig, FlacConfig, Ac3, Eac3, Timecode, Unknown>;

  // Set explicitly, since a default-constructed variant would hold its first alternative and claim
  // to be AVC.
  Value value = Unknown{};

  Kind kind() const { return Kind(value.index()); }
  // Returns null when another kind is held, so a caller can test and fetch in one step. The
  // pointer is valid until value is assigned another alternative.
  template <class T>
  const T* get() const { return std::get_if<T>(&value); }
  template <class T>
  T* get() { return std::get_if<T>(&value); }
  friend bool operator==(const CodecConfig&, const CodecConfig&) = default;
};

// The snake_case name of a configuration kind ("avc", "pro_res", ...).
std::string_view kind_name(CodecConfig::Kind kind);

// The esds box: Aac or Mp3.
std::expected<CodecConfig, Error> parse_esds(ByteSpan payload);

// One ISO/IEC 14496-1 descriptor header at the cursor: tag and body size.
struct Descriptor {
  std::uint8_t tag = 0;
  // Counts the body only, not the tag and size bytes. It is the declared size and may exceed the
  // bytes that are left.
  std::uint32_t size = 0;
};
std::expected<Descriptor, Error> descriptor(bytes::Cur& cur);

struct BitRate {
  std::uint32_t buffer_size_db = 0, max_bitrate = 0, avg_bitrate = 0;
  friend bool operator==(const BitRate&, const BitRate&) = default;
};

// The optional members keep an absent value apart from a stored zero.
struct VisualEntry {
  FourCc vendor;
  std::uint32_t temporal_quality = 0, spatial_quality = 0;
  std::uint16_t width = 0, height = 0;
  // Fixed point with 16 fraction bits; 0x00480000 is 72.
  std::uint32_t horiz_resolution = 0, vert_resolution = 0;  // 16.16
  std::uint16_t frame_count = 0;
  std::string compressor_name;
  std::uint16_t depth = 0;
  std::optional<ColorInfo> colour;
  std::optional<std::uint32_t> gamma;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> pixel_aspect;
  std::optional<std::array<std::uint32_t, 8>> clean_aperture;
  std::optional<MasteringDisplay> mastering_display;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> content_light;
  std::optional<std::pair<std::uint8_t, std::uint8_t>> field_info;
  friend bool operator==(const VisualEntry&, const VisualEntry&) = default;
};

struct AudioEntry {
  std::uint16_t version = 0;
  std::uint32_t channels = 0;
  std::uint16_t sample_size = 0;
  std::uint16_t compression_id = 0;
  double sample_rate = 0;
  std::uint32_t samples_per_packet = 0, bytes_per_packet = 0, bytes_per_frame = 0, bytes_per_sample = 0;
  std::uint32_t const_bits_per_channel = 0, format_flags = 0, const_bytes_per_packet = 0, const_frames_per_packet = 0;
  // Has three states, so test for presence before the value: a plain boolean test of the optional
  // is true even when it holds false.
  std::optional<bool> little_endian;
  friend bool operator==(const AudioEntry&, const AudioEntry&) = default;
};

// video and audio can both be empty, while config always exists and starts as Unknown.
struct SampleEntry {
  FourCc format;
  std::uint16_t data_reference_index = 0;
  std::optional<VisualEntry> video;
  std::optional<AudioEntry> audio;
  CodecConfig config;
  std::optional<BitRate> bitrate;
  friend bool operator==(const SampleEntry&, const SampleEntry&) = default;
};

std::expected<SampleEntry, Error> parse_sample_entry(FourCc format, ByteSpan payload, FourCc handler, bool quicktime);

// The QuickTime PCM rules for an entry's type and sound description.
PcmFormat qt_pcm(FourCc format, const AudioEntry& audio);
bool is_audio_fourcc(FourCc format);

// Bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(ByteSpan data);

}  // namespace zadoziv::isobmff::codec
