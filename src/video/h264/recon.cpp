// Macroblock reconstruction (clause 8.5 with the intra prediction of clause 8.3): the
// scaling of coefficients into the macroblock's buffers as the residual is read, the
// intra prediction modes, the neighbours intra prediction may use, and prediction plus
// residual in place in the planes.
#include <cstring>

#include "video/h264/intra.hpp"
#include "video/h264/slicedec.hpp"
#include "video/h264/tables.hpp"

namespace zadoziv::h264::slicedec {

namespace {

inline std::int32_t clip3(std::int32_t lo, std::int32_t hi, std::int32_t v) { return v < lo ? lo : v > hi ? hi : v; }

// Whether the block above right of 4x4 block (x, y), y > 0, x < 3, inside the same
// macroblock comes earlier in decoding order.
constexpr std::uint16_t kInnerTopRight = [] {
  // Bit 4 * y + x is set when the block above right is decoded first. Block 4 has block 1 there,
  // order 1 against 2, so its bit is set; block 5 has block 2, order 4 against 3, so its bit stays
  // clear.
  std::uint16_t m = 0;
  for (int y = 1; y < 4; ++y) {
    for (int x = 0; x < 3; ++x) {
      const int here = 4 * y + x, above_right = 4 * (y - 1) + x + 1;
      // kBlockDecodingOrder is its own inverse: raster index to decoding index.
      constexpr std::uint8_t order[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
      if (order[above_right] < order[here]) m |= std::uint16_t(1u << here);
    }
  }
  return m;
}();

// Adds the 4x4 residual of `c` to the plane and clears the block.
inline void add4(std::int32_t* c, std::uint8_t* dst, std::size_t stride) {
  transform::idct4_add(std::span<const std::int32_t, 16>(c, 16), std::span<std::uint8_t>(dst, 3 * stride + 4), stride);
  // put_luma4 and the place functions rely on zeroed blocks, so the clearing goes together with
  // the use of the residual.
  std::memset(c, 0, 16 * sizeof(std::int32_t));
}

inline void add8(std::int32_t* c, std::uint8_t* dst, std::size_t stride) {
  transform::idct8_add(std::span<const std::int32_t, 64>(c, 64), std::span<std::uint8_t>(dst, 7 * stride + 8), stride);
  std::memset(c, 0, 64 * sizeof(std::int32_t));
}

}  // namespace

// List 0 scales intra luma and list 3 inter luma, so cur_->kind must be set before levels are
// placed, and qp_ must already hold the macroblock's value.
SliceDecoder::LumaScale SliceDecoder::luma_scale4() const {
  return {level_scale_.list4x4(cur_->is_intra() ? 0 : 3, qp_ % 6).data(),
          transform::Dequant(qp_, transform::Dequant::kBase4x4)};
}

SliceDecoder::LumaScale SliceDecoder::luma_scale8() const {
  return {level_scale_.list8x8(cur_->is_intra() ? 0 : 1, qp_ % 6).data(),
          transform::Dequant(qp_, transform::Dequant::kBase8x8)};
}

// Stores one level at scan position k. The other positions are not written, so they have to be
// zero already. luma_mask tells the reconstruction which blocks to transform and is cleared there;
// nz_mask stays in the macroblock record.
void SliceDecoder::place_luma4(const LumaScale& s, int blk, int k, std::int32_t level) {
  const int pos = tables::kZigzag4x4[k];
  bufs_->luma_coeffs[16 * blk + pos] = s.dequant(level, s.scale[pos]);
  bufs_->luma_mask |= std::uint16_t(1u << blk);
  cur_->nz_mask |= std::uint16_t(1u << blk);
}

void SliceDecoder::place_luma8(const LumaScale& s, int blk8, int k, std::int32_t level) {
  const int pos = tables::kZigzag8x8[k];
  bufs_->luma_coeffs[64 * blk8 + pos] = s.dequant(level, s.scale[pos]);
  bufs_->luma_mask |= std::uint16_t(1u << blk8);
  // Raster index of the top left 4x4 block of the 8x8 block: for blk8 3 it is 10, and bits 10, 11,
  // 14 and 15 are set. luma_mask in contrast gets one bit for the whole 8x8 block.
  const int b = 8 * (blk8 >> 1) + 2 * (blk8 & 1);
  cur_->nz_mask |= std::uint16_t((1u << b) | (1u << (b + 1)) | (1u << (b + 4)) | (1u << (b + 5)));
}

// The block's coefficients are zero on entry (the reconstruction clears what it used), and a
// zero level scales to zero: every position is written, without a branch on each level,
// which would follow the residual and often be mispredicted.
void SliceDecoder::put_luma4(int blk, std::span<const std::int32_t, 16> levels, bool ac_only) {
  const LumaScale s = luma_scale4();
  std::int32_t* out = bufs_->luma_coeffs.data() + 16 * blk;
  std::int32_t any = 0;
  // With ac_only the scan starts at 1, so a DC value stored by put_luma_dc is not overwritten.
  for (int k = ac_only ? 1 : 0; k < 16; ++k) {
    const int pos = tables::kZigzag4x4[k];
    out[pos] = s.dequant(levels[k], s.scale[pos]);
    any |= levels[k];
  }
  if (any == 0) return;
  bufs_->luma_mask |= std::uint16_t(1u << blk);
  cur_->nz_mask |= std::uint16_t(1u << blk);
}

void SliceDecoder::put_luma8(int blk8, std::span<const std::int32_t, 64> levels) {
  const LumaScale s = luma_scale8();
  std::int32_t* out = bufs_->luma_coeffs.data() + 64 * blk8;
  std::int32_t any = 0;
  for (int k = 0; k < 64; ++k) {
    const int pos = tables::kZigzag8x8[k];
    out[pos] = s.dequant(levels[k], s.scale[pos]);
    any |= levels[k];
  }
  if (any == 0) return;
  bufs_->luma_mask |= std::uint16_t(1u << blk8);
  const int b = 8 * (blk8 >> 1) + 2 * (blk8 & 1);
  cur_->nz_mask |= std::uint16_t((1u << b) | (1u << (b + 1)) | (1u << (b + 4)) | (1u << (b + 5)));
}

// Handles the sixteen DC levels of an Intra16x16 macroblock. They are transformed and scaled
// together, then c[i] becomes coefficient 0 of raster block i. A nonzero DC sets the luma_mask bit
// here, so the block is transformed even if its AC levels are zero; nz_mask is left as it is.
void SliceDecoder::put_luma_dc(std::span<const std::int32_t, 16> levels) {
  std::array<std::int32_t, 16> c{};
  for (int k = 0; k < 16; ++k) c[tables::kZigzag4x4[k]] = levels[k];
  transform::luma_dc_dequant(c, qp_, level_scale_.scale4x4(0, qp_ % 6, 0));
  for (int i = 0; i < 16; ++i) {
    if (c[i] == 0) continue;
    bufs_->luma_coeffs[16 * i] = c[i];
    bufs_->luma_mask |= std::uint16_t(1u << i);
  }
}

void SliceDecoder::put_chroma_dc(int comp, std::span<const std::int32_t, 4> c) {
  const int qpc = tables::kChromaQp[clip3(0, 51, qp_ + chroma_qp_offset_[comp])];
  const int list = (cur_->is_intra() ? 1 : 4) + comp;
  const std::int32_t scale = level_scale_.scale4x4(list, qpc % 6, 0);
  // 32-bit arithmetic that wraps, as for the other coefficients.
  const std::uint32_t u[4] = {std::uint32_t(c[0]), std::uint32_t(c[1]), std::uint32_t(c[2]), std::uint32_t(c[3])};
  const std::uint32_t f[4] = {u[0] + u[1] + u[2] + u[3], u[0] - u[1] + u[2] - u[3], u[0] + u[1] - u[2] - u[3],
                              u[0] - u[1] - u[2] + u[3]};
  for (int k = 0; k < 4; ++k) {
    // With qpc 24, a scale of 160 and f[k] = 3 this gives (480 << 4) >> 5 = 240. The left shift is
    // unsigned so that it wraps, the right shift signed so that negative values keep their sign.
    const std::int32_t dc = std::int32_t((f[k] * std::uint32_t(scale)) << (qpc / 6)) >> 5;
    if (dc == 0) continue;
    bufs_->chroma_coeffs[comp][k][0] = dc;
    bufs_->chroma_mask[comp] |= std::uint8_t(1u << k);
  }
}

// Position 0 is left to put_chroma_dc, so the two can run in either order. The mask bit is set
// without testing the levels; for a block of zeros the transform just adds nothing.
void SliceDecoder::put_chroma_ac(int comp, int blk, std::span<const std::int32_t, 16> levels) {
  const int qpc = tables::kChromaQp[clip3(0, 51, qp_ + chroma_qp_offset_[comp])];
  const auto& scale = level_scale_.list4x4((cur_->is_intra() ? 1 : 4) + comp, qpc % 6);
  const transform::Dequant dequant(qpc, transform::Dequant::kBase4x4);
  std::int32_t* out = bufs_->chroma_coeffs[comp][blk].data();
  // Every AC position written, as in put_luma4.
  for (int k = 1; k < 16; ++k) {
    const int pos = tables::kZigzag4x4[k];
    out[pos] = dequant(levels[k], scale[pos]);
  }
  bufs_->chroma_mask[comp] |= std::uint8_t(1u << blk);
}

// Turns the parsed intra_rem values into prediction modes. The blocks go in decoding order,
// because later ones take their prediction from modes written earlier in the loop. At the
// macroblock's edges nb_a_ supplies the left mode and nb_b_ the upper one.
void SliceDecoder::derive_intra_modes(bool is_8x8) {
  std::uint8_t* modes = cur_->intra_modes.data();
  const bool constrained = pps_.constrained_intra_pred_flag;
  // The mode a neighbouring macroblock offers at its 4x4 block `blk`, or -1 when it is
  // not available for the prediction of modes.
  auto neighbour_mode = [&](const MbState* n, int blk) -> int {
    if (!n || (constrained && !n->is_intra())) return -1;
    if (n->kind == MbKind::I4x4 || n->kind == MbKind::I8x8) return n->intra_modes[blk];
    // A neighbour without 4x4 or 8x8 modes counts as DC. This differs from -1, which forces the
    // prediction to DC whatever the other side offers.
    return intra::kDc;
  };
  const int count = is_8x8 ? 4 : 16;
  for (int i = 0; i < count; ++i) {
    const int raster = is_8x8 ? 8 * (i >> 1) + 2 * (i & 1) : tables::kBlockDecodingOrder[i];
    const int x = raster & 3, y = raster >> 2;
    const int a = x > 0 ? modes[raster - 1] : neighbour_mode(nb_a_, raster + 3);
    const int b = y > 0 ? modes[raster - 4] : neighbour_mode(nb_b_, raster + 12);
    const int pred = (a < 0 || b < 0) ? intra::kDc : std::min(a, b);
    const int rem = mb_.intra_rem[i];
    // 255 marks that the predicted mode is used as it is. Otherwise rem skips over pred: with pred
    // 2, rem 1 gives mode 1 and rem 2 gives mode 3.
    const std::uint8_t mode = std::uint8_t(rem == 255 ? pred : rem < pred ? rem : rem + 1);
    if (is_8x8) {
      modes[raster] = modes[raster + 1] = modes[raster + 4] = modes[raster + 5] = mode;
    } else {
      modes[raster] = mode;
    }
  }
}

std::uint32_t SliceDecoder::luma_avail4(int x, int y) const {
  std::uint32_t f = 0;
  if (x > 0 || usable(nb_a_)) f |= intra::kLeft;
  if (y > 0 || usable(nb_b_)) f |= intra::kTop;
  const bool corner = (x > 0 && y > 0) || (x > 0 ? usable(nb_b_) : y > 0 ? usable(nb_a_) : usable(nb_d_));
  if (corner) f |= intra::kTopLeft;
  bool top_right;
  // In the top row the samples belong to the macroblock above, or for the last column to nb_c_. In
  // lower rows column 3 would need the macroblock to the right, which is not decoded yet.
  if (y == 0) top_right = x < 3 ? usable(nb_b_) : usable(nb_c_);
  else top_right = x < 3 && ((kInnerTopRight >> (4 * y + x)) & 1);
  if (top_right) f |= intra::kTopRight;
  return f;
}

// For I4x4 and I8x8, prediction and residual alternate block by block, since a block is predicted
// from finished samples of the blocks before it. Adding the residuals in a second pass would
// change the prediction. I16x16 and chroma are predicted whole, so their residual can follow
// afterwards.
void SliceDecoder::reconstruct_intra() {
  picture::Planes& pl = pic_.planes;
  const std::size_t ls = pl.width;
  const std::span<std::uint8_t> luma(pl.y);
  std::uint8_t* mb_luma = pl.y.data() + 16 * mb_y_ * ls + 16 * mb_x_;
  std::int32_t* coeffs = bufs_->luma_coeffs.data();
  const std::uint16_t mask = bufs_->luma_mask;
  switch (cur_->kind) {
    case MbKind::I4x4: {
      intra::Edge edge;
      for (int i = 0; i < 16; ++i) {
        const int blk = tables::kBlockDecodingOrder[i];
        const int x = blk & 3, y = blk >> 2;
        const std::uint32_t flags = luma_avail4(x, y);
        const std::size_t px = 16 * mb_x_ + 4 * x, py = 16 * mb_y_ + 4 * y;
        intra::load_edge(edge, luma, ls, px, py, 4, flags);
        std::uint8_t* dst = mb_luma + 4 * y * ls + 4 * x;
        intra::pred_nxn(cur_->intra_modes[blk], edge, 4, flags, std::span<std::uint8_t>(dst, 3 * ls + 4), ls);
        if ((mask >> blk) & 1) add4(coeffs + 16 * blk, dst, ls);
      }
      break;
    }
    case MbKind::I8x8:
      for (int i = 0; i < 4; ++i) {
        const int x = 2 * (i & 1), y = 2 * (i >> 1);
        // The 4x4 answer does not fit an 8x8 block: block 1 starts at x = 2 and would ask nb_b_
        // instead of nb_c_, and block 3 would get the flag although the samples above right of it
        // are not decoded yet. Block 2 has block 1 there.
        std::uint32_t flags = luma_avail4(x, y) & ~intra::kTopRight;
        const bool top_right = i == 0 ? usable(nb_b_) : i == 1 ? usable(nb_c_) : i == 2;
        if (top_right) flags |= intra::kTopRight;
        const std::size_t px = 16 * mb_x_ + 4 * x, py = 16 * mb_y_ + 4 * y;
        intra::pred8x8(luma, ls, px, py, cur_->intra_modes[4 * y + x], flags);
        if ((mask >> i) & 1) add8(coeffs + 64 * i, mb_luma + 4 * y * ls + 4 * x, ls);
      }
      break;
    case MbKind::I16x16: {
      std::uint32_t flags = 0;
      if (usable(nb_a_)) flags |= intra::kLeft;
      if (usable(nb_b_)) flags |= intra::kTop;
      if (usable(nb_d_)) flags |= intra::kTopLeft;
      intra::pred16x16(luma, ls, 16 * mb_x_, 16 * mb_y_, mb_.mb_type.pred16, flags);
      for (int blk = 0; blk < 16; ++blk) {
        if ((mask >> blk) & 1) add4(coeffs + 16 * blk, mb_luma + 4 * (blk >> 2) * ls + 4 * (blk & 3), ls);
      }
      break;
    }
    default:
      // I_PCM would end up here too, although is_intra() holds for it; its samples are stored by
      // write_pcm.
      error::internal_failure("intra reconstruction of a macroblock that is not intra");
  }
  std::uint32_t flags = 0;
  if (usable(nb_a_)) flags |= intra::kLeft;
  if (usable(nb_b_)) flags |= intra::kTop;
  if (usable(nb_d_)) flags |= intra::kTopLeft;
  error::ensure(cur_->chroma_mode < 4, "intra_chroma_pred_mode out of range");
  intra::pred_chroma(pl.cb, pl.chroma_width, 8 * mb_x_, 8 * mb_y_, cur_->chroma_mode, flags);
  intra::pred_chroma(pl.cr, pl.chroma_width, 8 * mb_x_, 8 * mb_y_, cur_->chroma_mode, flags);
  add_chroma();
  bufs_->luma_mask = 0;
}

// Expects the inter prediction to be in the planes already, as reconstruct_mb arranges.
// transform_8x8 decides how the mask is read: four bits for blocks of 64 coefficients or sixteen
// bits for blocks of 16, over the same buffer.
void SliceDecoder::reconstruct_inter_residual() {
  picture::Planes& pl = pic_.planes;
  const std::size_t ls = pl.width;
  std::uint8_t* mb_luma = pl.y.data() + 16 * mb_y_ * ls + 16 * mb_x_;
  std::int32_t* coeffs = bufs_->luma_coeffs.data();
  const std::uint16_t mask = bufs_->luma_mask;
  if (cur_->transform_8x8) {
    for (int i = 0; i < 4; ++i) {
      if ((mask >> i) & 1) add8(coeffs + 64 * i, mb_luma + 8 * (i >> 1) * ls + 8 * (i & 1), ls);
    }
  } else if (mask) {
    for (int blk = 0; blk < 16; ++blk) {
      if ((mask >> blk) & 1) add4(coeffs + 16 * blk, mb_luma + 4 * (blk >> 2) * ls + 4 * (blk & 3), ls);
    }
  }
  add_chroma();
  bufs_->luma_mask = 0;
}

void SliceDecoder::add_chroma() {
  picture::Planes& pl = pic_.planes;
  const std::size_t cs = pl.chroma_width;
  for (int c = 0; c < 2; ++c) {
    const std::uint8_t mask = bufs_->chroma_mask[c];
    if (!mask) continue;
    std::uint8_t* base = (c == 0 ? pl.cb.data() : pl.cr.data()) + 8 * mb_y_ * cs + 8 * mb_x_;
    for (int k = 0; k < 4; ++k) {
      if ((mask >> k) & 1) add4(bufs_->chroma_coeffs[c][k].data(), base + 4 * (k >> 1) * cs + 4 * (k & 1), cs);
    }
    bufs_->chroma_mask[c] = 0;
  }
}

void SliceDecoder::reconstruct_mb() {
  if (cur_->is_intra()) {
    reconstruct_intra();
  } else {
    predict_inter();
    reconstruct_inter_residual();
  }
}

// The input is 256 luma samples followed by 64 of Cb and 64 of Cr, so row 2 of Cr begins at 256 +
// 64 + 16 = 336. The samples are final as they stand, and the coefficient buffers and masks are
// not touched.
void SliceDecoder::write_pcm(std::span<const std::uint8_t, 384> s) {
  picture::Planes& pl = pic_.planes;
  for (int y = 0; y < 16; ++y) std::memcpy(pl.y.data() + (16 * mb_y_ + y) * pl.width + 16 * mb_x_, s.data() + 16 * y, 16);
  for (int c = 0; c < 2; ++c) {
    std::uint8_t* base = (c == 0 ? pl.cb.data() : pl.cr.data()) + 8 * mb_y_ * pl.chroma_width + 8 * mb_x_;
    for (int y = 0; y < 8; ++y) std::memcpy(base + y * pl.chroma_width, s.data() + 256 + 64 * c + 8 * y, 8);
  }
}

}  // namespace zadoziv::h264::slicedec
