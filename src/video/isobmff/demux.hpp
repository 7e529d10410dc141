#pragma once
// The movie file walk: an ISO base media or QuickTime file, plain or fragmented, becomes
// an Mp4File with every track's flat sample list, sample descriptions and metadata.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "video/isobmff/bytes.hpp"
#include "video/isobmff/codec.hpp"
#include "video/isobmff/error.hpp"
#include "video/isobmff/source.hpp"

namespace zadoziv::isobmff::demux {

using bytes::ByteSpan;
using bytes::FourCc;
using error::Error;

// One sample of a track; times are in the track's timescale.
struct Sample {
  std::uint64_t offset = 0;
  std::int64_t dts = 0;
  std::int64_t cts = 0;
  std::uint32_t size = 0;
  std::uint32_t duration = 0;
  std::uint32_t description_index = 0;  // 1-based, as stored
  bool sync = false;
  friend bool operator==(const Sample&, const Sample&) = default;
};

// One elst entry.
struct Edit {
  std::uint64_t segment_duration = 0;  // movie timescale
  std::int64_t media_time = 0;         // media timescale; -1 marks an empty edit
  std::int32_t media_rate = 0;         // 16.16 as stored
  friend bool operator==(const Edit&, const Edit&) = default;
};

struct SampleGroup {
  FourCc grouping_type;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;  // (sample count, description index)
  std::vector<std::vector<std::uint8_t>> descriptions;           // the sgpd entries of the type
};

enum class MediaKind : std::uint8_t { Video, Audio, Timecode, Text, Other };
std::string_view kind_name(MediaKind kind);
MediaKind media_kind(FourCc handler);

struct Track {
  std::string handler_name;
  std::string language = "und";
  std::vector<codec::SampleEntry> sample_entries;
  std::vector<Sample> samples;  // decode order
  std::vector<Edit> edits;
  std::vector<std::pair<FourCc, std::vector<std::uint32_t>>> references;
  std::vector<std::uint8_t> sample_dependencies;
  std::vector<SampleGroup> sample_groups;
  std::vector<std::uint32_t> sync_samples;        // ascending sample indices
  std::vector<std::uint32_t> presentation_order;  // sample indices by (cts, index)
  std::uint64_t media_duration = 0;
  std::uint64_t track_duration = 0;
  std::int64_t presentation_offset = 0;
  std::uint32_t track_id = 0;
  FourCc handler;
  std::uint32_t timescale = 0;
  std::uint32_t width = 0, height = 0;
  std::array<std::int32_t, 9> matrix{0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  std::int16_t alternate_group = 0;
  std::int16_t volume = 0;
  bool enabled = false;
  bool chunk_samples = false;
  MediaKind kind = MediaKind::Other;

  void finish_indexes();
  // The last sync sample at or before the index; 0 when there is none.
  std::uint32_t sync_sample_before(std::size_t index) const;
  // cts plus the edit list's offset, saturating.
  std::int64_t presentation_time(const Sample& s) const;
};

struct Metadata {
  std::vector<std::pair<std::string, std::string>> items;
};

struct Trex {
  std::uint32_t default_sample_description_index = 0;
  std::uint32_t default_sample_duration = 0;
  std::uint32_t default_sample_size = 0;
  std::uint32_t default_sample_flags = 0;
};

// How many samples a whole file may describe, tracks and fragments together. Samples
// are charged before their memory is reserved, so a small hostile file cannot demand
// more than the budget allows.
class SampleBudget {
 public:
  static constexpr std::uint64_t kLimit = std::uint64_t(1) << 26;
  explicit SampleBudget(std::uint64_t limit = kLimit) : remaining_(limit) {}
  bool take(std::uint64_t n) {
    if (n > remaining_) return false;
    remaining_ -= n;
    return true;
  }
  void give_back(std::uint64_t n) { remaining_ += n; }
  std::uint64_t remaining() const { return remaining_; }

 private:
  std::uint64_t remaining_;
};

struct MovieContext {
  std::uint32_t timescale = 0;  // mvhd
  bool quicktime = false;
  SampleBudget* budget = nullptr;  // null: a budget of its own for this call
};

std::expected<Track, Error> parse_trak(ByteSpan payload, const MovieContext& movie, std::uint64_t source_len);

struct Mp4File {
  FourCc major_brand;
  std::uint32_t minor_version = 0;
  std::vector<FourCc> compatible_brands;
  bool quicktime = false;
  bool fragmented = false;
  std::uint32_t timescale = 0;
  std::uint64_t duration = 0;
  std::vector<Track> tracks;
  Metadata metadata;
  std::uint64_t moov_offset = 0;
  std::size_t fragment_count = 0;

  // Exactly the bytes of one sample.
  std::expected<std::vector<std::uint8_t>, Error> read_sample(const source::ByteSource& src, std::size_t track,
                                                              std::size_t sample) const;
};

std::expected<Mp4File, Error> open(const source::ByteSource& src);

// Steps of open, exposed for tests.
std::expected<void, Error> parse_moof(ByteSpan payload, std::uint64_t moof_position, std::vector<Track>& tracks,
                                      const std::unordered_map<std::uint32_t, Trex>& trex,
                                      std::vector<std::int64_t>& next_decode_time, std::uint64_t source_len,
                                      SampleBudget& budget);
void parse_meta(ByteSpan payload, Metadata& out);
void parse_udta(ByteSpan payload, Metadata& out);

}  // namespace zadoziv::isobmff::demux
