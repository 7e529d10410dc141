#pragma once
// Writes H.264 parameter sets and slice headers from the decoder's own parsed structures,
// and rewrites the headers of existing streams: every SPS, PPS and slice header of an
// Annex B stream is parsed, changed by the caller and written again, and each slice's
// data is copied bit for bit behind its new header, with emulation prevention redone.
// Tests use it for stream features an encoder never writes; only header changes that
// leave the parsing of the slice data as it was make sense.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "support/bit_writer.hpp"
#include "video/h264/params.hpp"
#include "video/h264/slice.hpp"

namespace zadoziv::h264::testing {

using zadoziv::testing::BitWriter;

// How one scaling list is sent. `Auto` leaves a list out when the fall-back rule gives
// it, sends the default code when it equals the default table, and its values otherwise.
enum class ListCode : std::uint8_t { Auto, Absent, UseDefault, Values };

struct SpsCoding {
  std::array<ListCode, 12> lists{};  // all Auto
  // The bitstream restriction is cut after this many of its seven values; a cut SPS
  // ends there, without trailing bits.
  int restriction_fields = 7;
};

// The whole RBSP of a parameter set, trailing bits included.
std::vector<std::uint8_t> sps_rbsp(const params::Sps& s, const SpsCoding& coding = {});
std::vector<std::uint8_t> pps_rbsp(const params::Pps& p, const params::Sps& sps);
// The slice header fields up to slice_data(), against the given parameter sets.
void write_slice_header(BitWriter& w, const slice::SliceHeader& h, const params::Sps& sps, const params::Pps& pps);

// A NAL unit with emulation prevention, after a four-byte start code.
std::vector<std::uint8_t> nal_unit(std::uint32_t nal_ref_idc, std::uint32_t type, std::span<const std::uint8_t> rbsp);

// The changes of one rewrite. A slice callback sees the header of every slice with the
// index of its picture in decode order (a picture starts at first_mb_in_slice 0) and
// answers false to drop the slice. The header's parameter set pointers still name the
// sets as read; the new header is written against the changed sets.
struct HeaderRewrite {
  std::function<void(params::Sps&)> sps;
  std::function<void(params::Pps&, const params::Sps&)> pps;
  std::function<bool(slice::SliceHeader&, std::size_t picture)> slice;
};

// The stream with its headers rewritten; other NAL units are copied unchanged.
std::vector<std::uint8_t> rewrite_headers(std::span<const std::uint8_t> annexb, const HeaderRewrite& r);

}  // namespace zadoziv::h264::testing
