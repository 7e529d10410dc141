// The whole decoder on arbitrary bytes. The first byte chooses the framing: even, the
// rest is an Annex B stream cut into access units where a slice starts a picture
// (first_mb_in_slice 0) or a parameter set follows a slice; odd, the next byte gives
// the length of an avcC record, and length-prefixed samples of up to 64 KiB follow,
// each behind a 16-bit length. Internal failures end the process so that they are seen.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "video/bitstream/nal.hpp"
#include "video/h264/decoder.hpp"
#include "video/h264/params.hpp"

using namespace zadoziv;
using h264::decoder::Decoder;

namespace {

// Pictures above this many luma samples only spend the time of a run.
constexpr std::uint64_t kMaxSamples = 1920 * 1088;

bool too_large(std::span<const std::uint8_t> nal) {
  if (nal.empty() || (nal[0] & 31) != 7) return false;
  auto sps = h264::params::Sps::parse(bitstream::unescape_rbsp(nal.subspan(1)));
  return sps && std::uint64_t(sps->pic_width_in_mbs) * sps->pic_height_in_map_units * 256 *
                        (2 - std::uint32_t(sps->frame_mbs_only_flag)) >
                    kMaxSamples;
}

void finish(Decoder& d) {
  (void)d.flush();
  (void)d.take_error();
}

int annexb(std::span<const std::uint8_t> data) {
  const auto nals = bitstream::annexb_nals(data);
  for (const auto& nal : nals) {
    if (too_large(nal)) return 0;
  }
  Decoder d = Decoder::with_threads(1);
  std::size_t begin = 0;  // offset of the current access unit
  bool slice_seen = false;
  std::uint64_t tag = 0;
  for (const auto& nal : nals) {
    const std::uint8_t type = nal[0] & 31;
    const bool slice = type == 1 || type == 5;
    const bool first_slice = slice && nal.size() > 1 && (nal[1] & 0x80);
    const bool starts = (slice_seen && (first_slice || type == 6 || type == 7 || type == 8 || type == 9));
    const std::size_t at = std::size_t(nal.data() - data.data()) - 3;
    if (starts && at > begin) {
      (void)d.decode(data.subspan(begin, at - begin), tag++);
      begin = at;
      slice_seen = false;
    }
    slice_seen = slice_seen || slice;
  }
  if (begin < data.size()) (void)d.decode(data.subspan(begin), tag);
  finish(d);
  return 0;
}

int length_prefixed(std::span<const std::uint8_t> data) {
  if (data.empty()) return 0;
  const std::size_t record = std::min<std::size_t>(data[0], data.size() - 1);
  const auto avcc = data.subspan(1, record);
  // The record's parameter sets: skip streams of large pictures.
  if (avcc.size() > 6) {
    for (std::size_t at = 6; at + 2 <= avcc.size();) {
      const std::size_t len = std::size_t(avcc[at]) << 8 | avcc[at + 1];
      if (at + 2 + len > avcc.size()) break;
      if (too_large(avcc.subspan(at + 2, len))) return 0;
      at += 2 + len;
    }
  }
  auto d = Decoder::from_avcc(avcc);
  if (!d) return 0;
  std::size_t at = 1 + record;
  std::uint64_t tag = 0;
  while (at + 2 <= data.size()) {
    const std::size_t len = std::min<std::size_t>(std::size_t(data[at]) << 8 | data[at + 1], data.size() - at - 2);
    const auto sample = data.subspan(at + 2, len);
    for (const auto& nal : bitstream::length_prefixed_nals(sample, 4).value_or(std::vector<std::span<const std::uint8_t>>{})) {
      if (too_large(nal)) return 0;
    }
    (void)d->decode(sample, tag++);
    at += 2 + len;
  }
  finish(*d);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Decoder::set_internal_failures_fatal(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  return (data[0] & 1) ? length_prefixed(rest) : annexb(rest);
}
