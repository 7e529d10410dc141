// The slice data of a CAVLC slice (clause 7.3.4) and its macroblock layer (clause 7.3.5
// with mb_pred, sub_mb_pred and the residual of clause 7.3.5.3). Syntax is read with the
// sticky reader and checked once per macroblock, and before any range test a zero from
// a failed read could trip.
#include <array>
#include <cstring>
#include <string>

#include "base/try.hpp"
#include "video/h264/cavlc.hpp"
#include "video/h264/slicedec.hpp"
#include "video/h264/syntax.hpp"
#include "video/h264/tables.hpp"

namespace zadoziv::h264::slicedec {

using bitstream::BitReader;
using syntax::fail;
using syntax::read_error;

namespace {

std::unexpected<Error> invalid(std::string message) { return std::unexpected(error::invalid(std::move(message))); }

}  // namespace

// Walks the macroblock addresses upwards from the slice's first one. A skipped and a coded
// macroblock go through the same frame of start_mb, decoding and finish_mb; the loop ends once the
// reader has reached or passed the stop bit.
std::expected<void, Error> SliceDecoder::decode_cavlc(BitReader& r) {
  ended_at_stop_bit_ = false;
  const std::size_t size = mb_width_ * mb_height_;
  const std::uint64_t stop = r.rbsp_stop_bit();
  auto more = [&] { return r.position() < stop; };
  auto finish = [&]() -> std::expected<void, Error> {
    // False when the last macroblock read beyond the stop bit, which the loop test alone does not
    // tell apart from a proper end.
    ended_at_stop_bit_ = r.position() == stop;
    return {};
  };
  std::size_t addr = hdr_.first_mb_in_slice;
  const bool skips = !hdr_.is_intra();
  for (;;) {
    if (addr >= size) return invalid("macroblock address " + std::to_string(addr) + " out of range");
    if (skips) {
      const std::uint32_t run = r.ue();
      if (!r.ok()) return read_error(r);
      // Keeps each address of the run inside the picture. With 99 macroblocks and addr 90 a run of
      // 9 is the longest; it leaves addr at 99, which is valid only if the slice ends there.
      if (run > size - addr) return invalid("mb_skip_run out of range");
      for (std::uint32_t i = 0; i < run; ++i, ++addr) {
        start_mb(addr);
        ZADOZIV_CHECK(decode_skip());
        pic_.finish_mb(addr);
      }
      // A slice may end after skipped macroblocks, but a run of 0 is followed by a coded
      // macroblock without a test for more data.
      if (run > 0) {
        if (!more()) return finish();
        if (addr >= size) return invalid("macroblock address " + std::to_string(addr) + " out of range");
      }
    }
    start_mb(addr);
    ZADOZIV_CHECK(macroblock_layer(r));
    pic_.finish_mb(addr);
    ++addr;
    if (!more()) return finish();
  }
}

// Reads the syntax in stream order: type, prediction, coded block pattern, transform flag, QP
// delta, residual. Motion is derived only after the reader has been checked, and reconstruction
// comes last, when the coefficients are in place.
std::expected<void, Error> SliceDecoder::macroblock_layer(BitReader& r) {
  // The readers below fill only the entries the type uses, so values of the previous macroblock
  // have to go first.
  mb_ = MbSyntax{};
  const std::uint32_t v = r.ue();
  const mbtypes::MbType* type = nullptr;
  switch (hdr_.slice_type) {
    case slice::SliceType::I:
      type = mbtypes::intra_mb_type(v);
      break;
    case slice::SliceType::P:
      // P slices number their own types 0 to 4 and put the intra types after them: 5 is intra type
      // 0. B slices do the same from 23.
      type = v < 5 ? mbtypes::p_mb_type(v) : mbtypes::intra_mb_type(v - 5);
      // Type 4 carries no list 0 reference indices; read_sub_mb_pred leaves them out when this is
      // set.
      mb_.ref0 = v == 4;
      break;
    case slice::SliceType::B:
      type = v < 23 ? mbtypes::b_mb_type(v) : mbtypes::intra_mb_type(v - 23);
      break;
    default:
      return std::unexpected(error::unsupported("SP/SI slices"));
  }
  if (!type) return fail(r, "mb_type " + std::to_string(v) + " out of range");
  mb_.mb_type = *type;
  MbState& m = *cur_;
  m.kind = type->kind;
  // An I_PCM macroblock has no prediction, coded block pattern, QP delta or residual, so read_pcm
  // completes it.
  if (m.kind == MbKind::IPcm) return read_pcm(r);

  const bool intra = m.is_intra();
  // The order of the conditions matters: the flag is in the stream only if the first two hold, and
  // reading it otherwise would shift all syntax after it.
  if (m.kind == MbKind::I4x4 && pps_.transform_8x8_mode_flag && r.flag()) {
    m.kind = MbKind::I8x8;
    m.transform_8x8 = 1;
  }
  if (intra) {
    if (m.kind != MbKind::I16x16) {
      const int count = m.kind == MbKind::I8x8 ? 4 : 16;
      // 255 stands for a set flag, with no mode bits following; a clear flag is followed by a
      // 3-bit number. Bit 1 gives 255, bits 0101 give 5.
      for (int i = 0; i < count; ++i) mb_.intra_rem[i] = r.flag() ? 255 : std::uint8_t(r.u(3));
      derive_intra_modes(m.kind == MbKind::I8x8);
    }
    const std::uint32_t chroma = r.ue();
    if (chroma > 3) return fail(r, "intra_chroma_pred_mode out of range");
    m.chroma_mode = std::uint8_t(chroma);
  } else if (type->shape == mbtypes::kShape8x8) {
    ZADOZIV_CHECK(read_sub_mb_pred(r));
  } else if (m.kind != MbKind::BDirect16x16) {
    ZADOZIV_CHECK(read_mb_pred(r));
  }

  std::uint8_t cbp = type->cbp;
  // I16x16 has its pattern from the macroblock type. Other types read a code below 48, which maps
  // to different patterns for intra and inter.
  if (m.kind != MbKind::I16x16) {
    const std::uint32_t code = r.ue();
    if (code >= 48) return fail(r, "coded_block_pattern out of range");
    cbp = intra ? tables::kCbpIntra[code] : tables::kCbpInter[code];
    // For inter macroblocks the flag comes after the pattern, and only if luma is coded and no
    // partition is smaller than 8x8.
    if (!intra && (cbp & 15) && pps_.transform_8x8_mode_flag && no_sub_8x8_lt()) m.transform_8x8 = r.flag();
  }
  mb_.cbp = cbp;
  m.cbp = cbp;
  if (!r.ok()) return read_error(r);
  if (!intra) ZADOZIV_CHECK(derive_inter_motion());
  // I16x16 has a QP delta even with pattern 0, because its luma DC block is always in the stream.
  if (cbp != 0 || m.kind == MbKind::I16x16) {
    const std::int32_t d = r.se();
    if (!r.ok()) return read_error(r);
    ZADOZIV_CHECK(apply_qp_delta(d));
  }
  store_qp();
  ZADOZIV_CHECK(residual_cavlc(r, cbp));
  reconstruct_mb();
  return {};
}

std::expected<void, Error> SliceDecoder::read_pcm(BitReader& r) {
  r.byte_align();
  // 3072 bits are 384 samples of 8 bits: 256 luma and 64 for each chroma plane. Checked once here,
  // so the loop needs no test.
  if (!r.ok() || r.bits_left() < 3072) return fail(r, "truncated I_PCM macroblock");
  std::array<std::uint8_t, 384> samples;
  for (std::uint8_t& s : samples) s = std::uint8_t(r.u(8));
  store_pcm(samples);
  return {};
}

void SliceDecoder::store_pcm(std::span<const std::uint8_t, 384> samples) {
  MbState& m = *cur_;
  m.set_pcm();
  // I_PCM counts as luma QP 0, so the chroma QP comes from the offset alone: an offset of 5 looks
  // up index 5, one of -3 is clamped to 0. Deblocking reads these values later.
  m.qp_cb = tables::kChromaQp[std::clamp(chroma_qp_offset_[0], 0, 51)];
  m.qp_cr = tables::kChromaQp[std::clamp(chroma_qp_offset_[1], 0, 51)];
  write_pcm(samples);
}

namespace {

// ref_idx as te(v) with the range count - 1.
std::uint32_t read_ref_idx(BitReader& r, std::uint32_t count) {
  // With one picture there is nothing to choose and no bit is read. With two, a single inverted
  // bit is used: 1 means index 0.
  if (count <= 1) return 0;
  if (count == 2) return 1 - r.u(1);
  return r.ue();
}

Mv read_mvd(BitReader& r) {
  const std::int32_t x = r.se();
  const std::int32_t y = r.se();
  return Mv{std::int16_t(x), std::int16_t(y)};
}

}  // namespace

// The stream holds the reference indices of both lists before the first vector difference, hence
// two separate passes over lists and partitions.
std::expected<void, Error> SliceDecoder::read_mb_pred(BitReader& r) {
  const mbtypes::MbType& t = mb_.mb_type;
  const int parts = t.shape == mbtypes::kShape16x16 ? 1 : 2;
  const std::uint32_t active[2] = {hdr_.num_ref_idx_l0_active, hdr_.num_ref_idx_l1_active};
  for (int l = 0; l < 2; ++l) {
    for (int p = 0; p < parts; ++p) {
      if (!mbtypes::uses_list(t.part_pred[p], l)) continue;
      const std::uint32_t idx = read_ref_idx(r, active[l]);
      // The limit is that of the 8-bit field the index is stored in; the list size appears only in
      // the message.
      if (idx > 255) {
        return fail(r, "ref_idx " + std::to_string(idx) + " out of range (list " + std::to_string(l) + ", size " +
                           std::to_string(ref_lists_[l].size()) + ")");
      }
      mb_.ref_idx[l][p] = std::uint8_t(idx);
    }
  }
  for (int l = 0; l < 2; ++l) {
    for (int p = 0; p < parts; ++p) {
      // These shapes have one vector per partition, so only sub-partition 0 is filled.
      if (mbtypes::uses_list(t.part_pred[p], l)) mb_.mvd[l][p][0] = read_mvd(r);
    }
  }
  return {};
}

// Three passes in stream order: the four types, the reference indices, the vector differences. The
// types must be complete first, as they decide which of the later elements exist.
std::expected<void, Error> SliceDecoder::read_sub_mb_pred(BitReader& r) {
  const bool b = hdr_.slice_type == slice::SliceType::B;
  for (int s = 0; s < 4; ++s) {
    const std::uint32_t v = r.ue();
    const auto sub = b ? mbtypes::b_sub_mb_type(v) : mbtypes::p_sub_mb_type(v);
    if (!sub) return fail(r, "sub_mb_type " + std::to_string(v) + " out of range");
    mb_.sub[s] = *sub;
  }
  const std::uint32_t active[2] = {hdr_.num_ref_idx_l0_active, hdr_.num_ref_idx_l1_active};
  for (int l = 0; l < 2; ++l) {
    for (int s = 0; s < 4; ++s) {
      const mbtypes::SubMbType& sub = mb_.sub[s];
      // Direct sub-macroblocks have neither indices nor vector differences in the stream.
      if (sub.direct || !mbtypes::uses_list(sub.pred, l)) continue;
      if (l == 0 && mb_.ref0) continue;  // P_8x8ref0: every index is 0
      const std::uint32_t idx = read_ref_idx(r, active[l]);
      if (idx > 255) {
        return fail(r, "ref_idx " + std::to_string(idx) + " out of range (list " + std::to_string(l) + ", size " +
                           std::to_string(ref_lists_[l].size()) + ")");
      }
      mb_.ref_idx[l][s] = std::uint8_t(idx);
    }
  }
  for (int l = 0; l < 2; ++l) {
    for (int s = 0; s < 4; ++s) {
      const mbtypes::SubMbType& sub = mb_.sub[s];
      if (sub.direct || !mbtypes::uses_list(sub.pred, l)) continue;
      const int n = mbtypes::num_sub_parts(sub.shape);
      for (int p = 0; p < n; ++p) mb_.mvd[l][s][p] = read_mvd(r);
    }
  }
  return {};
}

// Tells whether macroblock_layer may read the 8x8 transform flag. Direct prediction counts as 8x8
// only with direct_8x8_inference_flag, since without it the motion may vary per 4x4 block. One 4x4
// sub-macroblock among four is enough for false.
bool SliceDecoder::no_sub_8x8_lt() const {
  const MbKind k = cur_->kind;
  if (k == MbKind::BDirect16x16) return sps_.direct_8x8_inference_flag;
  if (k != MbKind::Inter || mb_.mb_type.shape != mbtypes::kShape8x8) return true;
  for (const mbtypes::SubMbType& sub : mb_.sub) {
    if (sub.direct ? !sps_.direct_8x8_inference_flag : sub.shape != mbtypes::kSub8x8) return false;
  }
  return true;
}

// Predicts the number of coefficients from the blocks to the left and above, `blk` being in raster
// order. Block 4 takes its left count from block 7 of the left macroblock and its upper one from
// block 0 of this one. Two counts are averaged with rounding up (3 and 4 give 4), one is used as
// it is, none gives 0.
std::int32_t SliceDecoder::nc_luma(int blk) const {
  const int x = blk & 3, y = blk >> 2;
  int n = 0, count = 0;
  if (x > 0) {
    n += cur_->nz[blk - 1];
    ++count;
  } else if (nb_a_) {
    n += nb_a_->nz[blk + 3];
    ++count;
  }
  if (y > 0) {
    n += cur_->nz[blk - 4];
    ++count;
  } else if (nb_b_) {
    n += nb_b_->nz[blk + 12];
    ++count;
  }
  return count == 2 ? (n + 1) >> 1 : n;
}

// As nc_luma, on the 2x2 blocks of one component, whose counts start at 4 * comp. Block 2 of
// component 1 uses entry 7 of the left macroblock and entry 4 of this one.
std::int32_t SliceDecoder::nc_chroma(int comp, int blk) const {
  const int base = 4 * comp;
  int n = 0, count = 0;
  if (blk & 1) {
    n += cur_->nz_chroma[base + blk - 1];
    ++count;
  } else if (nb_a_) {
    n += nb_a_->nz_chroma[base + blk + 1];
    ++count;
  }
  if (blk >= 2) {
    n += cur_->nz_chroma[base + blk - 2];
    ++count;
  } else if (nb_b_) {
    n += nb_b_->nz_chroma[base + blk + 2];
    ++count;
  }
  return count == 2 ? (n + 1) >> 1 : n;
}

std::expected<void, Error> SliceDecoder::residual_cavlc(BitReader& r, std::uint8_t cbp) {
  if (!r.ok()) return read_error(r);
  MbState& m = *cur_;
  cavlc::CoeffList list;
  // A luma block of 16 (or 15 AC) coefficients: its TotalCoeff is kept for nC.
  auto luma_block = [&](int b, std::uint32_t end, std::uint32_t max_num_coeff) -> std::expected<void, Error> {
    ZADOZIV_TRY(const std::uint8_t count, cavlc::residual_levels(r, 0, end, max_num_coeff, nc_luma(b), list));
    // Stored at once, because nc_luma of the following blocks reads it.
    m.nz[b] = count;
    return {};
  };
  if (m.kind == MbKind::I16x16) {
    // The DC block borrows the prediction of block 0, but its own count is not stored: nz holds
    // the counts of the AC blocks.
    ZADOZIV_TRY(const std::uint8_t dc_count, cavlc::residual_levels(r, 0, 15, 16, nc_luma(0), list));
    if (dc_count) {
      std::array<std::int32_t, 16> dc{};
      for (int i = 0; i < list.count; ++i) dc[list.pos[i]] = list.level[i];
      put_luma_dc(dc);
    }
    // For I16x16 the luma pattern is all or nothing, so no quadrant is tested on its own.
    if (cbp & 15) {
      const LumaScale scale = luma_scale4();
      for (int q = 0; q < 4; ++q) {
        for (int j = 0; j < 4; ++j) {
          const int b = kQuadrantBase[q] + kQuadrantOffset[j];
          ZADOZIV_CHECK(luma_block(b, 14, 15));
          // The 15 AC levels are numbered from 0, while scan position 0 belongs to the DC, hence
          // the + 1.
          for (int i = 0; i < list.count; ++i) place_luma4(scale, b, list.pos[i] + 1, list.level[i]);
        }
      }
    }
  } else if (m.transform_8x8) {
    const LumaScale scale = luma_scale8();
    for (int q = 0; q < 4; ++q) {
      if (!((cbp >> q) & 1)) continue;
      for (int j = 0; j < 4; ++j) {
        const int b = kQuadrantBase[q] + kQuadrantOffset[j];
        ZADOZIV_CHECK(luma_block(b, 15, 16));
        // The four blocks of a quadrant interleave: level k of block j is 8x8 position 4k + j.
        for (int i = 0; i < list.count; ++i) place_luma8(scale, q, 4 * list.pos[i] + j, list.level[i]);
      }
    }
  } else {
    const LumaScale scale = luma_scale4();
    for (int q = 0; q < 4; ++q) {
      if (!((cbp >> q) & 1)) continue;
      for (int j = 0; j < 4; ++j) {
        const int b = kQuadrantBase[q] + kQuadrantOffset[j];
        ZADOZIV_CHECK(luma_block(b, 15, 16));
        for (int i = 0; i < list.count; ++i) place_luma4(scale, b, list.pos[i], list.level[i]);
      }
    }
  }

  // 0 means no chroma, 1 DC only, 2 DC and AC. Pattern 47 is 2 * 16 + 15: everything coded.
  const int chroma = cbp >> 4;
  if (chroma == 0) return {};
  for (int c = 0; c < 2; ++c) {
    std::array<std::int32_t, 4> dc{};
    // nC -1 selects the token table for chroma DC, and the maximum of 4 selects the matching
    // total_zeros tables.
    ZADOZIV_TRY(const std::uint8_t count, cavlc::residual_block(r, dc, 0, 3, 4, -1));
    if (count) put_chroma_dc(c, dc);
  }
  if (chroma != 2) return {};
  // Scaling lists 1 and 2 are intra Cb and Cr, 4 and 5 inter Cb and Cr.
  const int list_base = m.is_intra() ? 1 : 4;
  for (int c = 0; c < 2; ++c) {
    const int qpc = tables::kChromaQp[std::clamp(qp_ + chroma_qp_offset_[c], 0, 51)];
    const auto& scale = level_scale_.list4x4(list_base + c, qpc % 6);
    const transform::Dequant dequant(qpc, transform::Dequant::kBase4x4);
    for (int k = 0; k < 4; ++k) {
      ZADOZIV_TRY(const std::uint8_t count, cavlc::residual_levels(r, 0, 14, 15, nc_chroma(c, k), list));
      m.nz_chroma[4 * c + k] = count;
      // The zero count has to be stored before this, as nc_chroma reads it; only the coefficients
      // and the mask bit are left out.
      if (!count) continue;
      std::int32_t* out = bufs_->chroma_coeffs[c][k].data();
      for (int i = 0; i < list.count; ++i) {
        const int pos = tables::kZigzag4x4[list.pos[i] + 1];
        out[pos] = dequant(list.level[i], scale[pos]);
      }
      bufs_->chroma_mask[c] |= std::uint8_t(1u << k);
    }
  }
  return {};
}

}  // namespace zadoziv::h264::slicedec
