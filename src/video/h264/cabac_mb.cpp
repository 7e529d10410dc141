// The slice data of a CABAC slice (clause 7.3.4) and its macroblock layer (clause 7.3.5
// with mb_pred, sub_mb_pred and residual), every syntax element decoded bin by bin with
// the binarisations of clause 9.3.2 and the context increments of clause 9.3.3.1, the
// neighbours' terms read from their MbState records. Everything after the syntax (motion,
// prediction, reconstruction, rows) is the CAVLC path's.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/try.hpp"
#include "video/h264/cabac_tables.hpp"
#include "video/h264/slicedec.hpp"
#include "video/h264/tables.hpp"

// The residual loop is built twice, for x86-64-v3 processors (with LZCNT and the BMI2
// shifts that take their count from any register, both on the engine's path) and for
// any, picked at load time. Built once by clang and under ThreadSanitizer, for the
// reasons the AVX2 clones of the DSP kernels give.
#if defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define ZADOZIV_V3_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define ZADOZIV_V3_CLONES
#endif

namespace zadoziv::h264::slicedec {

namespace {

// The code turns the bins of a slice into macroblocks, one at a time in raster order. decode_cabac
// starts the engine and loops: it reads a skip flag where the slice type has one, hands the other
// macroblocks to decode_mb_cabac, and stops at the end-of-slice bin. Parsed syntax goes into mb_,
// while cur_ gets what later context choices need, such as kinds, reference indices, clamped mvds
// and non-zero counts. Those records are read back through cur_, nb_a_ and nb_b_, so each value
// must be stored before the next element that depends on it is decoded.
std::unexpected<Error> invalid(std::string message) { return std::unexpected(error::invalid(std::move(message))); }

// I_PCM is intra but left out, since it carries no chroma prediction mode to count in
// decode_chroma_mode.
bool is_coded_intra(MbKind k) { return k == MbKind::I4x4 || k == MbKind::I8x8 || k == MbKind::I16x16; }

// Context index bases of the residual block categories 0 to 5 (Tables 9-34 and 9-40).
struct CatContexts {
  // First context index of coded_block_flag, the significance map, the last-coefficient map and
  // the absolute levels.
  std::uint16_t cbf, sig, last, abs;
};
// The categories are 0 for Intra16x16 DC, 1 for Intra16x16 AC, 2 for luma 4x4, 3 for chroma DC, 4
// for chroma AC and 5 for luma 8x8. The cbf of 0 in category 5 is not used, because residual_block
// reads no flag for it.
constexpr CatContexts kCat[6] = {
    {85, 105, 166, 227},           {85 + 4, 105 + 15, 166 + 15, 227 + 10}, {85 + 8, 105 + 29, 166 + 29, 227 + 20},
    {85 + 12, 105 + 44, 166 + 44, 227 + 30}, {85 + 16, 105 + 47, 166 + 47, 227 + 39}, {0, 402, 417, 426},
};

// Bypass bins of an Exp-Golomb suffix of order k (clause 9.3.2.3); the count of leading
// one-bins stops when k reaches 25.
inline std::int32_t exp_golomb_bypass(cabac::Engine& e, int k) {
  std::int32_t sum = 0;
  // Each one-bin adds 2^k and raises k. From k = 0, the bins 1 1 0 give sum 3 and k = 2, so two
  // more bins select 3 to 6. At k = 25 the loop ends without reading a closing zero, which keeps
  // the result below 2^26 and the loop finite on damaged data.
  while (k < 25 && e.bypass()) {
    sum += std::int32_t(1) << k;
    ++k;
  }
  std::int32_t r = 0;
  while (k-- > 0) r = (r << 1) | e.bypass();
  return sum + r;
}

// One residual block (clause 7.3.5.3.3) of category `Cat` into `coeffs` (all zero on
// entry) in scanning order, on a local engine and the slice's context bytes `ctx`;
// `cbf_inc` is the coded_block_flag increment. Returns the number of non-zero
// coefficients. The category fixes the block size, the context bases and the increments
// of the significance map at compile time.
template <int Cat>
[[gnu::always_inline]] inline int residual_block(cabac::Engine& e, std::uint8_t* ctx, std::int32_t* coeffs,
                                                 unsigned cbf_inc) {
  constexpr CatContexts k = kCat[Cat];
  // The AC categories 1 and 4 hold 15 coefficients because their DC coefficient is coded in a
  // block of its own.
  constexpr int kMax = Cat == 0 || Cat == 2 ? 16 : Cat == 3 ? 4 : Cat == 5 ? 64 : 15;
  // An 8x8 block has no coded_block_flag here; its bit in the coded block pattern already says
  // that it is present. For that category the function therefore returns at least 1.
  if constexpr (Cat != 5) {
    if (!e.decision(ctx[k.cbf + cbf_inc])) return 0;
  }
  std::uint8_t* const sig = ctx + k.sig;
  std::uint8_t* const last = ctx + k.last;
  std::uint8_t pos[64];
  int n = 0;
  int i = 0;
  for (; i < kMax - 1; ++i) {
    unsigned si, li;
    if constexpr (Cat == 5) {
      si = cabac_tables::SIG_8X8_INC[std::size_t(i)];
      li = cabac_tables::LAST_8X8_INC[std::size_t(i)];
    } else if constexpr (Cat == 3) {
      si = li = unsigned(i < 2 ? i : 2);
    } else {
      si = li = unsigned(i);
    }
    if (e.decision(sig[si])) {
      // pos collects the scan positions of the non-zero coefficients in rising order; their values
      // follow only after the whole map.
      pos[n++] = std::uint8_t(i);
      if (e.decision(last[li])) break;
    }
  }
  // i gets here only when no last flag ended the loop. The final position then has to be non-zero,
  // so the stream spends no bin on it.
  if (i == kMax - 1) pos[n++] = std::uint8_t(kMax - 1);

  // coeff_abs_level_minus1: the first bin's increment counts the levels of 1 until one
  // above 1 is seen; the prefix bins' increment counts the levels above 1.
  constexpr int kGt1Cap = Cat == 3 ? 3 : 4;
  std::uint8_t* const abs = ctx + k.abs;
  int gt1 = 0, eq1 = 0;
  // Levels are coded from the highest scan position down, and the counters depend on that order.
  for (int j = n - 1; j >= 0; --j) {
    std::int32_t level;
    // The first bin uses increment 1, 2, 3, then 4 as levels of 1 accumulate, and 0 for the rest
    // of the block once a larger level was seen.
    if (!e.decision(abs[gt1 ? 0 : (eq1 < 3 ? 1 + eq1 : 4)])) {
      level = 1;
      ++eq1;
    } else {
      std::uint8_t& more = abs[5 + (gt1 < kGt1Cap ? gt1 : kGt1Cap)];
      std::int32_t prefix = 1;
      while (prefix < 14 && e.decision(more)) ++prefix;
      // prefix includes the first bin, so the bins 1 1 0 give prefix 2 and level 3. Fourteen ones
      // mean that an Exp-Golomb suffix follows, with 15 as the smallest level.
      level = prefix < 14 ? prefix + 1 : 15 + exp_golomb_bypass(e, 0);
      ++gt1;
    }
    // A sign bin of 1 makes the mask -1, and (5 ^ -1) + 1 is -5; a bin of 0 leaves the level
    // unchanged.
    const std::int32_t sign = -std::int32_t(e.bypass());
    coeffs[pos[j]] = (level ^ sign) - sign;
  }
  return n;
}

}  // namespace

// ---- Slice data -----------------------------------------------------------------------

std::expected<void, Error> SliceDecoder::decode_cabac(std::span<const std::uint8_t> data) {
  // Encoders may write padding bits after the final flush, so the stop bit's position is
  // not a property of a CABAC slice's decoding.
  ended_at_stop_bit_ = false;
  // CABAC data begins on a byte boundary, so the position after the slice header is rounded up:
  // bit 13 becomes 16. The min below keeps a start beyond the payload at its end.
  const std::uint64_t start = (hdr_.data_bit_offset + 7) / 8 * 8;
  const unsigned init_set = hdr_.is_intra() ? 3 : hdr_.cabac_init_idc;
  ZADOZIV_TRY(cabac::Cabac c, cabac::Cabac::create(data, std::size_t(std::min<std::uint64_t>(start, 8 * data.size())),
                                                   hdr_.slice_qp(), init_set));
  const std::size_t size = mb_width_ * mb_height_;
  std::size_t addr = hdr_.first_mb_in_slice;
  if (addr >= size) return invalid("macroblock address " + std::to_string(addr) + " out of range");
  // The first mb_qp_delta of a slice must not depend on the slice before it.
  prev_qp_delta_nonzero_ = false;
  const bool skips = !hdr_.is_intra();
  // The three skip flag contexts begin at 11 for P and at 24 for B; the increment counts the
  // available neighbours that are not skipped.
  const unsigned skip_ctx = hdr_.slice_type == slice::SliceType::B ? 24 : 11;
  for (;;) {
    start_mb(addr);
    bool skipped = false;
    if (skips) {
      const unsigned inc = unsigned(nb_a_ && !nb_a_->is_skip()) + unsigned(nb_b_ && !nb_b_->is_skip());
      skipped = c.decode_decision(skip_ctx + inc);
    }
    if (skipped) {
      ZADOZIV_CHECK(decode_skip());
    } else {
      ZADOZIV_CHECK(decode_mb_cabac(c));
    }
    pic_.finish_mb(addr);
    // fetch supplies zeros past the end and keeps advancing pos, so an overrun shows up only here.
    // The 16 bytes of slack allow for the engine fetching ahead of the bins it has decoded.
    if (c.pos() > data.size() + 16) return invalid("CABAC read past end of slice data");
    if (c.decode_terminate()) return {};
    ++addr;
    // Reaching the end of the picture without an end-of-slice bin is an error; this stops the loop
    // before start_mb gets an address outside it.
    if (addr == size) return invalid("macroblock address " + std::to_string(size) + " out of range");
  }
}

// ---- Macroblock layer -----------------------------------------------------------------

std::uint32_t SliceDecoder::decode_mb_type_i(cabac::Cabac& c, unsigned offset) {
  unsigned first = offset;
  if (offset == 3) {
    auto term = [](const MbState* n) { return unsigned(n && n->kind != MbKind::I4x4 && n->kind != MbKind::I8x8); };
    first += term(nb_a_) + term(nb_b_);
  }
  if (!c.decode_decision(first)) return 0;  // I_NxN
  if (c.decode_terminate()) return 25;      // I_PCM
  // The bins after the terminate bin: luma pattern, chroma pattern (and which one),
  // then the two bits of the prediction mode.
  const bool islice = offset == 3;
  std::uint32_t v = 1 + 12 * std::uint32_t(c.decode_decision(islice ? 6 : offset + 1));
  if (c.decode_decision(islice ? 7 : offset + 2)) v += 4 + 4 * std::uint32_t(c.decode_decision(islice ? 8 : offset + 2));
  v += 2 * std::uint32_t(c.decode_decision(islice ? 9 : offset + 3));
  v += std::uint32_t(c.decode_decision(islice ? 10 : offset + 3));
  return v;
}

// Returns one number for inter and intra types together: intra types start at 5 in P slices and at
// 23 in B slices. decode_mb_cabac splits the number at the same limits, so the two must change
// together.
std::uint32_t SliceDecoder::decode_mb_type_cabac(cabac::Cabac& c) {
  switch (hdr_.slice_type) {
    case slice::SliceType::P:
      if (!c.decode_decision(14)) {
        if (!c.decode_decision(15)) return c.decode_decision(16) ? 3 : 0;  // P_8x8, P_L0_16x16
        return c.decode_decision(17) ? 1 : 2;                             // 16x8, 8x16
      }
      return 5 + decode_mb_type_i(c, 17);
    case slice::SliceType::B: {
      // A missing, skipped or direct neighbour adds nothing to the increment.
      auto term = [](const MbState* n) {
        return unsigned(n && n->kind != MbKind::BSkip && n->kind != MbKind::BDirect16x16);
      };
      if (!c.decode_decision(27 + term(nb_a_) + term(nb_b_))) return 0;  // B_Direct_16x16
      if (!c.decode_decision(30)) return 1 + std::uint32_t(c.decode_decision(32));
      // Four bins select the rest. Values 0 to 7 become types 3 to 10, and 13 to 15 are the
      // special cases below. Values 8 to 12 take one more bin and become 12 to 21; for example 9
      // with a bin of 1 is 19 - 4 = 15.
      std::uint32_t bits = std::uint32_t(c.decode_decision(31)) << 3;
      bits |= std::uint32_t(c.decode_decision(32)) << 2;
      bits |= std::uint32_t(c.decode_decision(32)) << 1;
      bits |= std::uint32_t(c.decode_decision(32));
      if (bits < 8) return bits + 3;
      if (bits == 13) return 23 + decode_mb_type_i(c, 32);
      if (bits == 14) return 11;  // B_L1_L0_8x16
      if (bits == 15) return 22;  // B_8x8
      return ((bits << 1) | std::uint32_t(c.decode_decision(32))) - 4;
    }
    default:
      return decode_mb_type_i(c, 3);
  }
}

// The increment is the number of neighbours that use the 8x8 transform. decode_mb_cabac calls this
// at one of two places: before the prediction modes for intra, and after the coded block pattern
// for inter.
bool SliceDecoder::decode_t8x8_flag(cabac::Cabac& c) {
  const unsigned inc = unsigned(nb_a_ && nb_a_->transform_8x8) + unsigned(nb_b_ && nb_b_->transform_8x8);
  return c.decode_decision(399 + inc);
}

// The mode is a unary code cut off at three bins: 0, 10, 110 and 111 give 0 to 3. Only the first
// bin looks at the neighbours, where inter and I_PCM macroblocks count as mode 0.
std::uint8_t SliceDecoder::decode_chroma_mode(cabac::Cabac& c) {
  auto term = [](const MbState* n) { return unsigned(n && is_coded_intra(n->kind) && n->chroma_mode != 0); };
  if (!c.decode_decision(64 + term(nb_a_) + term(nb_b_))) return 0;
  if (!c.decode_decision(67)) return 1;
  return c.decode_decision(67) ? 3 : 2;
}

std::uint32_t SliceDecoder::decode_ref_idx(cabac::Cabac& c, int list, int x, int y) {
  // condTermFlagN: the neighbouring quadrant uses the list with a reference index above 0
  // and is neither skipped, intra nor direct.
  auto term = [list](const MbState* n, int q) -> unsigned {
    if (!n || n->is_intra() || n->is_skip() || ((n->direct_mask >> q) & 1)) return 0;
    return n->ref_idx[list][q] > 0;
  };
  // x and y count 4x4 blocks and q is the 8x8 quadrant that holds them: x = 2, y = 2 gives 3.
  const int q = 2 * (y >> 1) + (x >> 1);
  // At the left edge the neighbour is the right-hand quadrant of the macroblock to the left (0
  // looks at its 1, 2 at its 3). At the top edge it is the lower quadrant of the one above, q + 2.
  const unsigned a = x > 0 ? term(cur_, q - 1) : term(nb_a_, q + 1);
  const unsigned b = y > 0 ? term(cur_, q - 2) : term(nb_b_, q + 2);
  if (!c.decode_decision(54 + a + 2 * b)) return 0;
  if (!c.decode_decision(58)) return 1;
  // The limit of 33 ends the loop on any input and lets the result fit the 8-bit fields of the
  // callers.
  std::uint32_t v = 2;
  while (v < 33 && c.decode_decision(59)) ++v;
  return v;
}

std::int32_t SliceDecoder::decode_mvd(cabac::Cabac& c, int list, int comp, int x, int y) {
  const MbState& m = *cur_;
  const int blk = 4 * y + x;
  // Blocks are numbered in raster order, four to a row, so the block left of column 0 is blk + 3
  // in the left macroblock and the one above row 0 is blk + 12 in the upper one. The records hold
  // absolute values; a missing neighbour counts as 0.
  const int a = x > 0 ? m.mvd[list][blk - 1][comp] : nb_a_ ? nb_a_->mvd[list][blk + 3][comp] : 0;
  const int b = y > 0 ? m.mvd[list][blk - 4][comp] : nb_b_ ? nb_b_->mvd[list][blk + 12][comp] : 0;
  const int sum = a + b;
  const unsigned base = comp ? 47 : 40;
  // The first bin's context depends on the neighbours' sum: below 3, from 3 to 32, or above 32.
  if (!c.decode_decision(base + (sum < 3 ? 0 : sum <= 32 ? 1 : 2))) return 0;
  static constexpr std::uint8_t kLater[8] = {3, 4, 5, 6, 6, 6, 6, 6};
  std::int32_t v = 1;
  while (v < 9 && c.decode_decision(base + kLater[v - 1])) ++v;
  // Nine ones announce an Exp-Golomb suffix of order 3. The suffix bins 0 1 0 1 add 5, which makes
  // 14. The sign bin follows only for a non-zero value.
  if (v == 9) v += exp_golomb_bypass(c.engine(), 3);
  return c.decode_bypass() ? -v : v;
}

std::uint8_t SliceDecoder::decode_cbp(cabac::Cabac& c) {
  const MbState* na = nb_a_;
  const MbState* nb = nb_b_;
  std::uint8_t cbp = 0;
  // condTermFlagN of a luma quadrant: its bit is 0 (a skipped macroblock has none).
  for (int q = 0; q < 4; ++q) {
    // A quadrant without coefficients raises the context. Quadrants 1 and 3 look left at bits
    // already decoded into cbp, 0 and 2 at the left macroblock's 1 and 3; b does the same upwards.
    // A missing neighbour adds nothing.
    const unsigned a = (q & 1) ? !((cbp >> (q - 1)) & 1) : na ? !((na->cbp >> (q + 1)) & 1) : 0;
    const unsigned b = (q & 2) ? !((cbp >> (q - 2)) & 1) : nb ? !((nb->cbp >> (q + 2)) & 1) : 0;
    if (c.decode_decision(73 + a + 2 * b)) cbp |= std::uint8_t(1u << q);
  }
  const unsigned ca = na ? na->cbp >> 4 : 0;
  const unsigned cb = nb ? nb->cbp >> 4 : 0;
  // The first bin says whether there is any chroma residual, the second whether it includes AC.
  // The upper four bits thus become 0, 1 (DC only) or 2 (DC and AC), and 0x2F means that
  // everything is coded.
  if (c.decode_decision(77 + unsigned(ca != 0) + 2 * unsigned(cb != 0))) {
    cbp |= c.decode_decision(81 + unsigned(ca == 2) + 2 * unsigned(cb == 2)) ? 0x20 : 0x10;
  }
  return cbp;
}

std::expected<void, Error> SliceDecoder::qp_delta_cabac(cabac::Cabac& c) {
  std::int32_t n = 0;
  // The first bin's context depends on whether the previous macroblock in decoding order had a
  // non-zero delta, not on the spatial neighbours.
  if (c.decode_decision(60 + unsigned(prev_qp_delta_nonzero_))) {
    n = 1;
    unsigned ctx = 62;
    while (c.decode_decision(ctx)) {
      // The unary count is bounded, so that a damaged stream cannot keep the loop running.
      if (++n == 129) return invalid("mb_qp_delta too large");
      ctx = 63;
    }
  }
  // Counts alternate in sign: 1, 2, 3, 4 stand for 1, -1, 2, -2.
  const std::int32_t d = (n & 1) ? (n + 1) / 2 : -(n / 2);
  ZADOZIV_CHECK(apply_qp_delta(d));
  prev_qp_delta_nonzero_ = d != 0;
  return {};
}

std::expected<void, Error> SliceDecoder::pcm_cabac(cabac::Cabac& c) {
  const std::span<const std::uint8_t> data = c.data();
  const std::size_t at = c.pcm_byte_pos();
  // 384 bytes are 256 luma and 2 * 64 chroma samples. The first comparison must come first, as the
  // unsigned subtraction would wrap when at lies beyond the end.
  if (at > data.size() || data.size() - at < 384) return invalid("truncated I_PCM macroblock");
  store_pcm(std::span<const std::uint8_t, 384>(data.data() + at, 384));
  prev_qp_delta_nonzero_ = false;
  // The samples are raw bytes, so the engine starts afresh behind them while the contexts carry
  // on.
  return c.restart(at + 384);
}

namespace {

// Writes the absolute value of an mvd pair, clamped to 127, into a rectangle of 4x4
// blocks of the macroblock's record.
void store_abs_mvd(MbState& m, int list, int x, int y, int w, int h, std::int32_t dx, std::int32_t dy) {
  // Clamping costs nothing in precision that matters: decode_mvd only compares the sum of two
  // values with 3 and 32, and 127 alone is above both. It lets a component such as -300 fit in a
  // byte.
  const std::array<std::uint8_t, 2> v{std::uint8_t(std::min(std::abs(dx), 127)), std::uint8_t(std::min(std::abs(dy), 127))};
  for (int j = y; j < y + h; ++j) {
    for (int i = x; i < x + w; ++i) m.mvd[list][4 * j + i] = v;
  }
}

}  // namespace

// Reads all reference indices of both lists first and all motion vector differences afterwards,
// the order of the bitstream. That is why the same partition loops appear twice.
void SliceDecoder::mb_pred_cabac(cabac::Cabac& c) {
  const mbtypes::MbType& t = mb_.mb_type;
  MbState& m = *cur_;
  const int parts = t.shape == mbtypes::kShape16x16 ? 1 : 2;
  const bool wide = t.shape != mbtypes::kShape8x16;  // 16x16 or 16x8
  // Sizes count 4x4 blocks. The second 8x16 partition has x = 2, y = 0, w = 2 and h = 4.
  const int w = wide ? 4 : 2, h = t.shape == mbtypes::kShape16x16 ? 4 : (wide ? 2 : 4);
  const std::uint32_t active[2] = {hdr_.num_ref_idx_l0_active, hdr_.num_ref_idx_l1_active};
  for (int l = 0; l < 2; ++l) {
    for (int p = 0; p < parts; ++p) {
      if (!mbtypes::uses_list(t.part_pred[p], l)) continue;
      const int x = wide ? 0 : 2 * p, y = wide ? 2 * p : 0;
      // With a single active reference no bin is coded and the index is 0.
      const std::uint32_t idx = active[l] > 1 ? decode_ref_idx(c, l, x, y) : 0;
      mb_.ref_idx[l][p] = std::uint8_t(idx);
      // The index goes into each quadrant the partition covers before the next one is decoded,
      // because decode_ref_idx reads it back as a neighbour. The lower 16x8 partition fills
      // quadrants 2 and 3.
      for (int qy = y >> 1; qy <= (y + h - 1) >> 1; ++qy) {
        for (int qx = x >> 1; qx <= (x + w - 1) >> 1; ++qx) m.ref_idx[l][2 * qy + qx] = std::int8_t(idx);
      }
    }
  }
  for (int l = 0; l < 2; ++l) {
    for (int p = 0; p < parts; ++p) {
      if (!mbtypes::uses_list(t.part_pred[p], l)) continue;
      const int x = wide ? 0 : 2 * p, y = wide ? 2 * p : 0;
      const std::int32_t dx = decode_mvd(c, l, 0, x, y);
      const std::int32_t dy = decode_mvd(c, l, 1, x, y);
      // mb_ keeps the signed difference; the record gets only the clamped magnitude used for
      // choosing contexts.
      mb_.mvd[l][p][0] = Mv{std::int16_t(dx), std::int16_t(dy)};
      store_abs_mvd(m, l, x, y, w, h, dx, dy);
    }
  }
}

// Works in three passes over the four quadrants: types, then reference indices, then motion vector
// differences. Each pass needs the results of the one before for all quadrants.
std::expected<void, Error> SliceDecoder::sub_mb_pred_cabac(cabac::Cabac& c) {
  MbState& m = *cur_;
  const bool b = hdr_.slice_type == slice::SliceType::B;
  for (int s = 0; s < 4; ++s) {
    std::uint32_t v;
    if (!b) {
      // In P slices the bins 1, 00, 011 and 010 give the types 0, 1, 2 and 3.
      if (c.decode_decision(21)) v = 0;
      else if (!c.decode_decision(22)) v = 1;
      else v = c.decode_decision(23) ? 2 : 3;
    } else if (!c.decode_decision(36)) {
      v = 0;
    } else if (!c.decode_decision(37)) {
      v = 1 + std::uint32_t(c.decode_decision(39));
    } else {
      // Three forms start with two ones: a following 0 gives 3 plus two bits (3 to 6), 10 gives 7
      // plus two bits (7 to 10), and 11 gives 11 plus one bit (11 or 12).
      v = 3;
      if (c.decode_decision(38)) {
        if (c.decode_decision(39)) {
          v = 11 + std::uint32_t(c.decode_decision(39));
        } else {
          v = 7;
        }
      }
      if (v < 11) {
        v += 2 * std::uint32_t(c.decode_decision(39));
        v += std::uint32_t(c.decode_decision(39));
      }
    }
    const mbtypes::SubMbType* sub = b ? mbtypes::b_sub_mb_type(v) : mbtypes::p_sub_mb_type(v);
    if (!sub) return invalid("invalid CABAC mb_type");
    mb_.sub[s] = *sub;
    // The bit must be set before the index pass, where decode_ref_idx treats a direct quadrant as
    // a neighbour without an index.
    if (sub->direct) m.direct_mask |= std::uint8_t(1u << s);
  }
  const std::uint32_t active[2] = {hdr_.num_ref_idx_l0_active, hdr_.num_ref_idx_l1_active};
  for (int l = 0; l < 2; ++l) {
    for (int s = 0; s < 4; ++s) {
      const mbtypes::SubMbType& sub = mb_.sub[s];
      if (sub.direct || !mbtypes::uses_list(sub.pred, l)) continue;
      const std::uint32_t idx = active[l] > 1 ? decode_ref_idx(c, l, 2 * (s & 1), 2 * (s >> 1)) : 0;
      mb_.ref_idx[l][s] = std::uint8_t(idx);
      m.ref_idx[l][s] = std::int8_t(idx);
    }
  }
  for (int l = 0; l < 2; ++l) {
    for (int s = 0; s < 4; ++s) {
      const mbtypes::SubMbType& sub = mb_.sub[s];
      if (sub.direct || !mbtypes::uses_list(sub.pred, l)) continue;
      const int n = mbtypes::num_sub_parts(sub.shape);
      for (int p = 0; p < n; ++p) {
        const mbtypes::BlockRect b = mbtypes::sub_part_rect(sub.shape, s, p);
        const std::int32_t dx = decode_mvd(c, l, 0, b.x, b.y);
        const std::int32_t dy = decode_mvd(c, l, 1, b.x, b.y);
        mb_.mvd[l][s][p] = Mv{std::int16_t(dx), std::int16_t(dy)};
        // Stored after each sub-partition, since the next one may have it as its left or upper
        // neighbour.
        store_abs_mvd(m, l, b.x, b.y, b.w, b.h, dx, dy);
      }
    }
  }
  return {};
}

std::expected<void, Error> SliceDecoder::decode_mb_cabac(cabac::Cabac& c) {
  // Starts from empty syntax so that no value of the previous macroblock remains.
  mb_ = MbSyntax{};
  const std::uint32_t v = decode_mb_type_cabac(c);
  const mbtypes::MbType* type = nullptr;
  switch (hdr_.slice_type) {
    case slice::SliceType::P:
      type = v < 5 ? mbtypes::p_mb_type(v) : mbtypes::intra_mb_type(v - 5);
      break;
    case slice::SliceType::B:
      type = v < 23 ? mbtypes::b_mb_type(v) : mbtypes::intra_mb_type(v - 23);
      break;
    default:
      type = mbtypes::intra_mb_type(v);
      break;
  }
  if (!type) return invalid("invalid CABAC mb_type");
  mb_.mb_type = *type;
  MbState& m = *cur_;
  m.kind = type->kind;
  // I_PCM ends here: it has no prediction modes, coded block pattern, QP delta or residual.
  if (m.kind == MbKind::IPcm) return pcm_cabac(c);

  // This flag comes before the prediction modes because it decides whether 4 or 16 of them follow.
  if (m.kind == MbKind::I4x4 && pps_.transform_8x8_mode_flag && decode_t8x8_flag(c)) {
    m.kind = MbKind::I8x8;
    m.transform_8x8 = 1;
  }
  const bool intra = m.is_intra();
  if (intra) {
    if (m.kind != MbKind::I16x16) {
      const int count = m.kind == MbKind::I8x8 ? 4 : 16;
      for (int i = 0; i < count; ++i) {
        if (c.decode_decision(68)) {
          // 255 marks a block that takes its predicted mode. Otherwise three bins give the
          // remaining mode, lowest bit first: 0 1 1 is 6.
          mb_.intra_rem[i] = 255;
        } else {
          unsigned rem = unsigned(c.decode_decision(69));
          rem |= unsigned(c.decode_decision(69)) << 1;
          rem |= unsigned(c.decode_decision(69)) << 2;
          mb_.intra_rem[i] = std::uint8_t(rem);
        }
      }
      derive_intra_modes(m.kind == MbKind::I8x8);
    }
    m.chroma_mode = decode_chroma_mode(c);
  } else if (type->shape == mbtypes::kShape8x8) {
    ZADOZIV_CHECK(sub_mb_pred_cabac(c));
  } else if (m.kind == MbKind::BDirect16x16) {
    // All four quadrants count as direct for the contexts of later macroblocks.
    m.direct_mask = 0x0F;
  } else {
    mb_pred_cabac(c);
  }

  std::uint8_t cbp = type->cbp;
  // For Intra16x16 the pattern is part of mb_type and no further bins are read.
  if (m.kind != MbKind::I16x16) {
    cbp = decode_cbp(c);
    // An inter macroblock carries the transform flag only when it has luma coefficients and
    // no_sub_8x8_lt() holds, so the pattern has to be decoded first.
    if (!intra && (cbp & 15) && pps_.transform_8x8_mode_flag && no_sub_8x8_lt()) m.transform_8x8 = decode_t8x8_flag(c);
  }
  mb_.cbp = cbp;
  m.cbp = cbp;
  if (!intra) ZADOZIV_CHECK(derive_inter_motion());
  // Intra16x16 codes a QP delta even with an empty pattern, as its DC block is always parsed.
  // Without a delta the flag for the next macroblock's context must be cleared.
  if (cbp != 0 || m.kind == MbKind::I16x16) {
    ZADOZIV_CHECK(qp_delta_cabac(c));
  } else {
    prev_qp_delta_nonzero_ = false;
  }
  store_qp();
  residual_cabac(c, cbp);
  reconstruct_mb();
  return {};
}

// ---- Residual -------------------------------------------------------------------------

ZADOZIV_V3_CLONES void SliceDecoder::residual_cabac(cabac::Cabac& c, std::uint8_t cbp) {
  // The engine works on a local copy, stored back at the end.
  cabac::Engine e = c.engine();
  // The contexts are updated in place; only the engine registers are copied.
  std::uint8_t* const ctx = c.context_data();
  MbState& m = *cur_;
  // Also serves as the coded_block_flag term of a missing neighbour: 1 in an intra macroblock and
  // 0 in an inter one.
  const unsigned intra = m.is_intra();
  // levels must be all zero before each block, since residual_block writes only the non-zero
  // positions. Every branch below therefore clears it after handing the block on.
  alignas(16) std::array<std::int32_t, 64> levels{};
  // coded_block_flag increment of luma 4x4 block b (raster index).
  auto luma_inc = [&](int b) {
    // Uses the counts of blocks already decoded in this macroblock, so m.nz has to be written
    // right after each block.
    const unsigned a = (b & 3) ? m.nz[b - 1] != 0 : nb_a_ ? nb_a_->nz[b + 3] != 0 : intra;
    const unsigned u = (b >> 2) ? m.nz[b - 4] != 0 : nb_b_ ? nb_b_->nz[b + 12] != 0 : intra;
    return a + 2 * u;
  };
  const std::span<std::int32_t, 16> block16(levels.data(), 16);
  if (m.kind == MbKind::I16x16) {
    // Bit 0 of dc_coded stands for the luma DC block, bits 1 and 2 for those of the two chroma
    // components. An I_PCM neighbour counts as coded.
    auto dc_term = [](const MbState* n) { return n ? unsigned(n->kind == MbKind::IPcm || (n->dc_coded & 1)) : 1u; };
    if (residual_block<0>(e, ctx, levels.data(), dc_term(nb_a_) + 2 * dc_term(nb_b_))) {
      m.dc_coded |= 1;
      put_luma_dc(block16);
      std::fill_n(levels.data(), 16, 0);
    }
    if (cbp & 15) {
      for (int q = 0; q < 4; ++q) {
        for (int j = 0; j < 4; ++j) {
          const int b = kQuadrantBase[q] + kQuadrantOffset[j];
          // AC levels start at index 1, which leaves the DC place at 0.
          const int n = residual_block<1>(e, ctx, levels.data() + 1, luma_inc(b));
          m.nz[b] = std::uint8_t(n);
          if (n) {
            put_luma4(b, block16, true);
            std::fill_n(levels.data(), 16, 0);
          }
        }
      }
    }
  } else if (m.transform_8x8) {
    for (int q = 0; q < 4; ++q) {
      if (!((cbp >> q) & 1)) continue;
      residual_block<5>(e, ctx, levels.data(), 0);
      // With no flag or count per 4x4 block, all four blocks of the quadrant are marked as
      // non-zero for their later neighbours.
      for (int j = 0; j < 4; ++j) m.nz[kQuadrantBase[q] + kQuadrantOffset[j]] = 1;
      put_luma8(q, levels);
      levels.fill(0);
    }
  } else {
    for (int q = 0; q < 4; ++q) {
      if (!((cbp >> q) & 1)) continue;
      for (int j = 0; j < 4; ++j) {
        const int b = kQuadrantBase[q] + kQuadrantOffset[j];
        const int n = residual_block<2>(e, ctx, levels.data(), luma_inc(b));
        m.nz[b] = std::uint8_t(n);
        if (n) {
          put_luma4(b, block16, false);
          std::fill_n(levels.data(), 16, 0);
        }
      }
    }
  }

  const int chroma = cbp >> 4;
  // The DC blocks of both components come before any chroma AC block, so the two loops cannot be
  // merged.
  for (int comp = 0; comp < 2 && chroma != 0; ++comp) {
    const int bit = 1 + comp;
    auto dc_term = [&](const MbState* n) {
      return n ? unsigned(n->kind == MbKind::IPcm || ((n->dc_coded >> bit) & 1)) : intra;
    };
    const std::span<std::int32_t, 4> dc(levels.data(), 4);
    if (residual_block<3>(e, ctx, levels.data(), dc_term(nb_a_) + 2 * dc_term(nb_b_))) {
      m.dc_coded |= std::uint8_t(1u << bit);
      put_chroma_dc(comp, dc);
      std::fill_n(levels.data(), 4, 0);
    }
  }
  for (int comp = 0; comp < 2 && chroma == 2; ++comp) {
    const int base = 4 * comp;
    for (int k = 0; k < 4; ++k) {
      // Each component has four blocks in two rows of two, the second starting at index 4. Block 0
      // looks at block 1 of the left macroblock and at block 2 of the upper one.
      const unsigned a = (k & 1) ? m.nz_chroma[base + k - 1] != 0 : nb_a_ ? nb_a_->nz_chroma[base + k + 1] != 0 : intra;
      const unsigned u = (k & 2) ? m.nz_chroma[base + k - 2] != 0 : nb_b_ ? nb_b_->nz_chroma[base + k + 2] != 0 : intra;
      const int n = residual_block<4>(e, ctx, levels.data() + 1, a + 2 * u);
      m.nz_chroma[base + k] = std::uint8_t(n);
      if (n) {
        put_chroma_ac(comp, k, block16);
        std::fill_n(levels.data(), 16, 0);
      }
    }
  }
  // Without this store the end-of-slice bin would be decoded from the state before the residual.
  c.engine() = e;
}

}  // namespace zadoziv::h264::slicedec
