#pragma once
// The deblocking filter of clause 8.7 for progressive 8-bit 4:2:0 frames: one macroblock
// at a time, in place in the planes of the picture under decoding. Each macroblock
// filters its left and top edges and its internal edges; `PicState::flush_rows` calls
// it in macroblock order once the row below is decoded.

#include <array>
#include <cstddef>
#include <cstdint>

#include "video/h264/picture.hpp"

namespace zadoziv::h264::slicedec {
class PicState;
struct SliceInfo;
}  // namespace zadoziv::h264::slicedec

namespace zadoziv::h264::deblock {

// The motion of one 4x4 block as the boundary strength sees it.
struct BlockMotion {
  std::array<std::int32_t, 2> ids{-1, -1};  // picture id per list; -1 unused, -2 index outside the list
  std::array<picture::Mv, 2> mv{};
  std::uint8_t count = 0;  // lists used
};

// Filters the edges of macroblock `addr`.
void deblock_mb(slicedec::PicState& pic, std::size_t addr, std::size_t mb_width);
// The (list 0, list 1) picture ids of the four 8x8 quadrants of a macroblock.
std::array<std::array<std::int32_t, 2>, 4> ref_ids8(const picture::MbState& mb, const slicedec::SliceInfo& slice);
// 1 when blocks p and q need boundary strength 1 for their motion, else 0.
int motion_bs(const BlockMotion& p, const BlockMotion& q);

// One line of samples across an edge is filtered through these, for tests against the
// standard's equations: p points at p0 and q at q0; `step` goes from p0 to p1 (and from
// q0 to q1 in the other direction).
struct EdgeParams {
  std::int32_t alpha = 0;
  std::int32_t beta = 0;
  std::int32_t tc0 = 0;  // for bS 1 to 3
};
void filter_line_luma(std::uint8_t* q0, std::ptrdiff_t step, int bs, const EdgeParams& e);
void filter_line_chroma(std::uint8_t* q0, std::ptrdiff_t step, int bs, const EdgeParams& e);
// alpha, beta and tC0 of an edge (clause 8.7.2.2); alpha 0 means no filtering.
EdgeParams edge_params(int qp_p, int qp_q, int offset_a, int offset_b, int bs);

}  // namespace zadoziv::h264::deblock
