// Motion of inter macroblocks (clause 8.4.1): neighbour motion, the luma vector
// predictor, P_Skip, spatial and temporal direct prediction and the motion of parsed
// partitions and sub-macroblocks; then their prediction (clause 8.4.2): the walk over
// the motion rectangles of a macroblock, the reference fetch with edge repetition and
// the weighting of one or two predictions.
#include <algorithm>
#include <cstring>
#include <string>

#include "video/h264/coverage.hpp"
#include "video/h264/slicedec.hpp"

namespace zadoziv::h264::slicedec {

namespace {

// Puts the index, the list and the list size into the message, so a rejected stream shows which
// bound it broke.
std::unexpected<Error> ref_idx_error(std::uint32_t idx, int list, std::size_t size) {
  return std::unexpected(error::invalid("ref_idx " + std::to_string(idx) + " out of range (list " + std::to_string(list) +
                                        ", size " + std::to_string(size) + ")"));
}

// Vector sums and differences wrap modulo 2^16.
inline Mv mv_add(Mv a, Mv b) {
  // The sum is formed from the unsigned 16-bit values and cut back to 16 bits, so 32767 + 1 gives
  // -32768 instead of being clamped.
  return Mv{std::int16_t(std::uint16_t(a.x) + std::uint16_t(b.x)), std::int16_t(std::uint16_t(a.y) + std::uint16_t(b.y))};
}
// Temporal direct uses this to get the list 1 vector from the scaled list 0 vector.
inline Mv mv_sub(Mv a, Mv b) {
  return Mv{std::int16_t(std::uint16_t(a.x) - std::uint16_t(b.x)), std::int16_t(std::uint16_t(a.y) - std::uint16_t(b.y))};
}

// For 5, 1, 3 the inner minimum is 1, the maximum 5 is cut to 3 by c, and the larger of 1 and 3 is
// the median 3.
inline std::int32_t median(std::int32_t a, std::int32_t b, std::int32_t c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// MinPositive of clause 8.4.1.2.2.
inline std::int32_t min_positive(std::int32_t a, std::int32_t b) {
  // A negative index means no reference, so it loses to a real one: (1, 2) gives 1, (-1, 2) gives
  // 2, and only (-1, -1) stays negative.
  return a >= 0 && b >= 0 ? std::min(a, b) : std::max(a, b);
}

// Takes the raster index of a 4x4 block: block 6 lies in row 1, column 2 and gives quadrant 1;
// block 13 lies in row 3, column 1 and gives quadrant 2.
inline int quadrant_of(int blk) { return ((blk >> 3) << 1) | ((blk & 3) >> 1); }

// The corner 4x4 block of each quadrant, read for co-located motion with
// direct_8x8_inference_flag 1.
constexpr int kCorner[4] = {0, 3, 12, 15};

// The motion of a co-located block.
struct ColMotion {
  // The defaults stand for an intra or unusable co-located block: no reference and a zero vector.
  std::int32_t ref = -1;
  Mv mv{};
  // Identifies the picture the co-located block referred to, since its index belongs to another
  // slice's list and cannot be used in the current one.
  std::int32_t id = -1;
};

}  // namespace

// ---- Motion -----------------------------------------------------------------------------

void SliceDecoder::set_motion(int x, int y, int w, int h, const MotionRec& m) {
  MbState& s = *cur_;
  for (int l = 0; l < 2; ++l) {
    // A list that is not used gets a zero vector, so neighbour prediction and the comparison in
    // uniform_motion do not meet leftovers there.
    const Mv v = m.ref[l] >= 0 ? m.mv[l] : Mv{};
    for (int j = y; j < y + h; ++j) {
      for (int i = x; i < x + w; ++i) s.mv[l][4 * j + i] = v;
    }
  }
  // Marks the blocks as decoded, which is what lets later partitions of this macroblock use them
  // as neighbours. For x = 2, w = 2, row 1 sets bits 6 and 7.
  for (int j = y; j < y + h; ++j) {
    motion_mask_ |= std::uint16_t(((1u << w) - 1) << (4 * j + x));
  }
  // Reference indices are kept per quadrant, so a rectangle smaller than 8x8 writes the index of
  // the quadrant around it. Sub-partitions of one quadrant share their references, which makes the
  // repeated writes harmless.
  for (int qy = y >> 1; qy <= (y + h - 1) >> 1; ++qy) {
    for (int qx = x >> 1; qx <= (x + w - 1) >> 1; ++qx) {
      s.ref_idx[0][2 * qy + qx] = m.ref[0];
      s.ref_idx[1][2 * qy + qx] = m.ref[1];
    }
  }
}

// Inline in its callers: returned through memory, the record was stored a field at a
// time and read back whole, a store the processor cannot forward.
[[gnu::always_inline]] inline NbMotion SliceDecoder::neighbour_motion(int list, int x, int y) const {
  // Coordinates count 4x4 blocks from the macroblock's corner and may lie outside it: a negative
  // row selects the bottom row of the macroblocks above, a negative column the right column of the
  // left one.
  const MbState* m;
  int bx, by;
  if (y < 0) {
    by = 3;
    if (x < 0) {
      m = nb_d_;
      bx = 3;
    } else if (x >= 4) {
      m = nb_c_;
      bx = x - 4;
    } else {
      m = nb_b_;
      bx = x;
    }
  } else if (x < 0) {
    m = nb_a_;
    bx = 3;
    by = y;
  } else {
    // Blocks to the right of the macroblock, and blocks inside it whose motion is not set yet,
    // count as unavailable. For the 4x4 block at (1, 1), the top-right neighbour (2, 0) belongs to
    // quadrant 1 and is not ready while quadrant 0 is decoded.
    if (x >= 4 || !((motion_mask_ >> (4 * y + x)) & 1)) return {};
    m = cur_;
    bx = x;
    by = y;
  }
  if (!m) return {};
  const std::int32_t ref = m->ref_idx[list][((by >> 1) << 1) | (bx >> 1)];
  // An intra neighbour or one that does not use this list is still available, with reference -1
  // and a zero vector. mvp depends on the difference: only an unavailable neighbour is replaced by
  // another.
  if (ref < 0) return NbMotion{true, -1, Mv{}};
  return NbMotion{true, ref, m->mv[list][4 * by + bx]};
}

// Callable form of the force-inlined lookup above.
NbMotion SliceDecoder::nb_motion(int list, int x, int y) const { return neighbour_motion(list, x, y); }

// Positions and width are in 4x4 blocks, and `part` matters only for the 16x8 and 8x16 shapes.
// Everything decoded earlier in the macroblock must already have gone through set_motion.
Mv SliceDecoder::mvp(int list, int x, int y, int w, std::int32_t ref, std::uint8_t shape, int part) const {
  NbMotion a = neighbour_motion(list, x - 1, y);
  NbMotion b = neighbour_motion(list, x, y - 1);
  NbMotion c = neighbour_motion(list, x + w, y - 1);
  // The top-left neighbour stands in for the top-right one only when that is unavailable, not when
  // it merely lacks this list.
  if (!c.avail) c = neighbour_motion(list, x - 1, y - 1);
  // The two-partition shapes first try one preferred neighbour: above for the upper half, left for
  // the lower and the left half, top-right for the right half. A different reference there falls
  // through to the median rule.
  if (shape == mbtypes::kShape16x8) {
    if (part == 0 && b.ref == ref) return b.mv;
    if (part == 1 && a.ref == ref) return a.mv;
  } else if (shape == mbtypes::kShape8x16) {
    if (part == 0 && a.ref == ref) return a.mv;
    if (part == 1 && c.ref == ref) return c.mv;
  }
  // With only the left neighbour available, copying it to the others makes both remaining rules
  // return its vector.
  if (!b.avail && !c.avail && a.avail) b = c = a;
  const int matches = (a.ref == ref) + (b.ref == ref) + (c.ref == ref);
  // A single neighbour with the same reference wins outright. Otherwise each component takes its
  // own median: (4, 0), (8, -2) and (6, 6) give (6, 0), which need not equal one of the inputs.
  if (matches == 1) return a.ref == ref ? a.mv : b.ref == ref ? b.mv : c.mv;
  return Mv{std::int16_t(median(a.mv.x, b.mv.x, c.mv.x)), std::int16_t(median(a.mv.y, b.mv.y, c.mv.y))};
}

std::expected<void, Error> SliceDecoder::decode_skip() {
  // Clears the syntax of the previous macroblock, since a skipped one parses no types, references
  // or vector differences of its own.
  mb_ = MbSyntax{};
  const bool b = hdr_.slice_type == slice::SliceType::B;
  mb_.mb_type.kind = b ? MbKind::BSkip : MbKind::PSkip;
  cur_->kind = mb_.mb_type.kind;
  store_qp();
  if (b) {
    derive_direct(0x0F);
  } else {
    // P_Skip refers to index 0 of list 0 without any parsed index, so the check made for parsed
    // indices in derive_inter_motion does not cover it.
    if (ref_lists_[0].empty()) return std::unexpected(error::invalid("P_Skip with empty reference list"));
    MotionRec m;
    m.ref = {0, -1};
    // The vector stays zero when the left or upper macroblock is missing, or when either of them
    // has reference 0 with a zero vector. Otherwise it is the ordinary 16x16 prediction with no
    // difference added.
    if (nb_a_ && nb_b_) {
      const NbMotion a = neighbour_motion(0, -1, 0), bm = neighbour_motion(0, 0, -1);
      const bool zero = (a.ref == 0 && a.mv == Mv{}) || (bm.ref == 0 && bm.mv == Mv{});
      if (!zero) m.mv[0] = mvp(0, 0, 0, 4, 0, mbtypes::kShape16x16, 0);
    }
    set_motion(0, 0, 4, 4, m);
  }
  // Prediction reads the stored motion back from the macroblock state, so it has to follow
  // set_motion or derive_direct.
  predict_inter();
  // A skipped macroblock has no mb_qp_delta, so the next one must not see a nonzero delta from
  // before the skip.
  prev_qp_delta_nonzero_ = false;
  return {};
}

// Bit q of `quadrants` selects quadrant q: 0x0F for a whole skipped or direct macroblock, a single
// bit for a direct sub-macroblock of B_8x8.
void SliceDecoder::derive_direct(std::uint8_t quadrants) {
  const bool inference = sps_.direct_8x8_inference_flag;
  if (auto* cov = coverage::active()) {
    cov->direct[!hdr_.direct_spatial_mv_pred_flag][!inference] += std::uint64_t(__builtin_popcount(quadrants));
  }
  // The co-located macroblock in RefPicList1[0]; null when it counts as intra.
  const picture::FrameRow* col = nullptr;
  bool col_long = false;
  if (!ref_lists_[1].empty() && ref_lists_[1][0].frame) {
    const picture::Frame& f = *ref_lists_[1][0].frame;
    col_long = ref_lists_[1][0].long_term;
    // A frame of another width or without this macroblock row leaves `col` null, so the lookup
    // below then reports no reference rather than indexing outside the row.
    if (f.mb_width() == mb_width_ && mb_y_ < f.mb_height()) {
      const picture::FrameRow& row = f.row(mb_y_);
      if (!row.intra[mb_x_]) col = &row;
    }
  }
  auto colocated = [&](int blk) {
    ColMotion c;
    if (!col) return c;
    // With inference the whole quadrant reads its outer corner block: block 2 lies in quadrant 1
    // and reads block 3.
    const int cb = inference ? kCorner[quadrant_of(blk)] : blk;
    const std::size_t q = 4 * mb_x_ + std::size_t(quadrant_of(cb));
    // List 0 motion of the co-located block is preferred; list 1 is read only when list 0 is
    // unused. References are indexed by 4 per macroblock, vectors by 16.
    const int l = col->ref_idx[0][q] >= 0 ? 0 : 1;
    c.ref = col->ref_idx[l][q];
    c.mv = col->mv[l][16 * mb_x_ + std::size_t(cb)];
    c.id = col->ref_id[l][q];
    return c;
  };
  // The units of derivation: whole quadrants with inference, else 4x4 blocks.
  auto for_each_unit = [&](auto&& fn) {
    for (int q = 0; q < 4; ++q) {
      if (!((quadrants >> q) & 1)) continue;
      const int qx = 2 * (q & 1), qy = 2 * (q >> 1);
      // The last argument is the raster index of the unit's top-left block, so quadrant 3 passes 4
      // * 2 + 2 = 10.
      if (inference) {
        fn(qx, qy, 2, 4 * qy + qx);
      } else {
        for (int k = 0; k < 4; ++k) {
          const int x = qx + (k & 1), y = qy + (k >> 1);
          fn(x, y, 1, 4 * y + x);
        }
      }
    }
  };

  // Spatial mode takes references and vectors from neighbours outside the macroblock, as if for a
  // 16x16 block. Separate calls for single quadrants therefore agree, whatever motion was set
  // inside the macroblock in between.
  if (hdr_.direct_spatial_mv_pred_flag) {
    std::array<std::int32_t, 2> ref{};
    std::array<Mv, 2> pred{};
    for (int l = 0; l < 2; ++l) {
      const NbMotion a = neighbour_motion(l, -1, 0), b = neighbour_motion(l, 0, -1);
      NbMotion c = neighbour_motion(l, 4, -1);
      if (!c.avail) c = neighbour_motion(l, -1, -1);
      // Picks the smallest index in use among the three neighbours: 2, -1 and 1 give 1.
      ref[l] = min_positive(a.ref, min_positive(b.ref, c.ref));
    }
    const bool none = ref[0] < 0 && ref[1] < 0;
    // When no neighbour uses either list, the block becomes bi-predicted from index 0 of both
    // lists with zero vectors, and the co-located motion is not consulted.
    if (none) {
      ref = {0, 0};
    } else {
      for (int l = 0; l < 2; ++l) {
        if (ref[l] >= 0) pred[l] = mvp(l, 0, 0, 4, ref[l], mbtypes::kShape16x16, 0);
      }
    }
    for_each_unit([&](int x, int y, int size, int blk) {
      MotionRec m;
      m.ref = {std::int8_t(ref[0]), std::int8_t(ref[1])};
      if (!none) {
        const ColMotion c = colocated(blk);
        // The co-located block counts as still when it uses reference 0, its vector is within one
        // quarter sample of zero, and the list 1 picture is not long-term: (1, -1) qualifies, (2,
        // 0) does not.
        const bool col_zero = !col_long && c.ref == 0 && c.mv.x >= -1 && c.mv.x <= 1 && c.mv.y >= -1 && c.mv.y <= 1;
        for (int l = 0; l < 2; ++l) {
          // Stillness zeroes the vector only for a list whose own reference is 0; a list with
          // reference 1 keeps its predicted vector.
          if (ref[l] >= 0 && !(ref[l] == 0 && col_zero)) m.mv[l] = pred[l];
        }
      }
      set_motion(x, y, size, size, m);
    });
  } else {
    const auto& l0 = ref_lists_[0];
    for_each_unit([&](int x, int y, int size, int blk) {
      const ColMotion c = colocated(blk);
      std::int32_t ref0 = 0;
      // Maps the co-located block's reference to the lowest list 0 index holding the same picture.
      // An intra block, or a picture not found in the list, uses index 0.
      if (c.ref >= 0) {
        for (std::size_t i = 0; i < l0.size(); ++i) {
          if (l0[i].frame && l0[i].frame->id() == c.id) {
            ref0 = std::int32_t(i);
            break;
          }
        }
      }
      MotionRec m;
      m.ref = {std::int8_t(ref0), 0};
      // Without a usable scale the co-located vector is taken as it is for list 0, and the list 1
      // vector stays zero.
      if (std::size_t(ref0) >= dist_scale_.size() || dist_scale_[std::size_t(ref0)].second) {
        m.mv[0] = c.mv;
      } else {
        const std::int32_t f = dist_scale_[std::size_t(ref0)].first;
        // The scale is in units of 1/256 with rounding. With f = 128 and a component of 10, (1280
        // + 128) >> 8 gives 5 for list 0, and list 1 gets 5 - 10 = -5.
        m.mv[0] = Mv{std::int16_t((f * c.mv.x + 128) >> 8), std::int16_t((f * c.mv.y + 128) >> 8)};
        m.mv[1] = mv_sub(m.mv[0], c.mv);
      }
      set_motion(x, y, size, size, m);
    });
  }
  // Bits are added rather than assigned because B_8x8 reaches this once per direct quadrant.
  cur_->direct_mask |= quadrants;
}

std::expected<void, Error> SliceDecoder::derive_inter_motion() {
  const mbtypes::MbType& t = mb_.mb_type;
  auto check = [&](int list, std::uint32_t idx) -> std::expected<void, Error> {
    // Runs before the index is narrowed to 8 bits and stored, so a large parsed value cannot wrap
    // into a valid-looking one.
    if (idx >= ref_lists_[list].size()) return ref_idx_error(idx, list, ref_lists_[list].size());
    return {};
  };
  if (cur_->kind == MbKind::BDirect16x16) {
    derive_direct(0x0F);
    return {};
  }
  if (t.shape == mbtypes::kShape8x8) {
    for (int s = 0; s < 4; ++s) {
      const mbtypes::SubMbType& sub = mb_.sub[s];
      if (sub.direct) {
        // Direct quadrants are derived in their turn, not in a pass of their own, since later
        // quadrants may use their motion as neighbours.
        derive_direct(std::uint8_t(1u << s));
        continue;
      }
      MotionRec m;
      for (int l = 0; l < 2; ++l) {
        if (!mbtypes::uses_list(sub.pred, l)) continue;
        auto ok = check(l, mb_.ref_idx[l][s]);
        if (!ok) return ok;
        m.ref[l] = std::int8_t(mb_.ref_idx[l][s]);
      }
      const int n = mbtypes::num_sub_parts(sub.shape);
      for (int p = 0; p < n; ++p) {
        const mbtypes::BlockRect b = mbtypes::sub_part_rect(sub.shape, s, p);
        for (int l = 0; l < 2; ++l) {
          if (m.ref[l] < 0) continue;
          // Passing the 8x8 shape turns off the preferred-neighbour rules of mvp, leaving the
          // single-match and median rules.
          m.mv[l] = mv_add(mvp(l, b.x, b.y, b.w, m.ref[l], mbtypes::kShape8x8, 0), mb_.mvd[l][s][p]);
        }
        // Stored before the next sub-partition is predicted: the lower half of an 8x4 pair finds
        // the upper half as its neighbour above.
        set_motion(b.x, b.y, b.w, b.h, m);
      }
    }
    return {};
  }
  const int parts = t.shape == mbtypes::kShape16x16 ? 1 : 2;
  for (int p = 0; p < parts; ++p) {
    int x = 0, y = 0, w = 4, h = 4;
    if (t.shape == mbtypes::kShape16x8) {
      y = 2 * p;
      h = 2;
    } else if (t.shape == mbtypes::kShape8x16) {
      x = 2 * p;
      w = 2;
    }
    MotionRec m;
    for (int l = 0; l < 2; ++l) {
      if (!mbtypes::uses_list(t.part_pred[p], l)) continue;
      auto ok = check(l, mb_.ref_idx[l][p]);
      if (!ok) return ok;
      m.ref[l] = std::int8_t(mb_.ref_idx[l][p]);
      m.mv[l] = mv_add(mvp(l, x, y, w, m.ref[l], t.shape, p), mb_.mvd[l][p][0]);
    }
    // The second partition predicts from the first, so it must be stored within the loop. For 16x8
    // the lower part starts at row 2 and reads row 1 of the upper part.
    set_motion(x, y, w, h, m);
  }
  return {};
}

// ---- Prediction ---------------------------------------------------------------------------

namespace {

// Copies `N` samples starting at column `x0` of each of `n` reference lines into rows
// `dst_stride` apart, repeating the edge samples outside the line's `width`. `line(j)`
// gives line j; the column test is made once for all of them.
template <int N, typename Line>
inline void fetch_lines(Line&& line, int n, int x0, int width, std::uint8_t* dst, std::size_t dst_stride) {
  // When all N columns lie inside the line, a fixed-size copy replaces the clamping loop.
  // Otherwise, starting at x0 = -2, the first four samples come from columns 0, 0, 0 and 1.
  if (x0 >= 0 && x0 + N <= width) {
    line.each(n, [&](int j, const std::uint8_t* p) { std::memcpy(dst + std::size_t(j) * dst_stride, p + x0, N); });
  } else {
    line.each(n, [&](int j, const std::uint8_t* p) {
      std::uint8_t* d = dst + std::size_t(j) * dst_stride;
      for (int i = 0; i < N; ++i) d[i] = p[std::clamp(x0 + i, 0, width - 1)];
    });
  }
}

// Lines y0, y0 + 1, ... of one plane of a reference frame kept by macroblock rows of
// 2^kBandShift lines each, lines outside the frame repeating its first or last: the row
// is looked up once per band rather than once per line.
template <int kBandShift, typename RowOf>
struct FrameLines {
  RowOf row_of;  // the samples of a band
  int y0, height;
  std::size_t stride;

  template <typename Fn>
  void each(int n, Fn&& fn) const {
    constexpr int kBand = 1 << kBandShift;
    int j = 0;
    while (j < n) {
      const int yy = std::clamp(y0 + j, 0, height - 1);
      const std::uint8_t* p = row_of(std::size_t(yy >> kBandShift)) + std::size_t(yy & (kBand - 1)) * stride;
      if (y0 + j != yy) {  // above or below the frame: one line at a time
        fn(j++, p);
        continue;
      }
      // The run stops at the end of the request, of the band or of the frame, whichever comes
      // first; subtracting y0 turns the line number back into a value of j.
      const int end = std::min(n, std::min((yy | (kBand - 1)) + 1, height) - y0);
      for (; j < end; ++j, p += stride) fn(j, p);
    }
  }
};
// Lets callers name the band size while the lambda's type is deduced.
template <int kBandShift, typename RowOf>
FrameLines<kBandShift, RowOf> frame_lines(RowOf row_of, int y0, int height, std::size_t stride) {
  return {row_of, y0, height, stride};
}

// predict_block for a block W luma samples wide.
template <int W>
void predict_block_w(const picture::Frame& f, Mv mv, std::size_t x, std::size_t y, int h, std::uint8_t* luma,
                     std::size_t luma_stride, std::uint8_t* cb, std::uint8_t* cr, std::size_t chroma_stride) {
  // 21 lines hold the tallest luma block, 16, plus the 5 extra filter lines. The chroma windows
  // reuse the buffer once luma is finished.
  alignas(16) std::uint8_t win[inter::kLumaWinStride * 21];
  const int fw = int(f.width()), fh = int(f.height());
  // Low bits give the quarter-sample fraction and the shifts below round down, so negative vectors
  // work too: -5 becomes whole part -2 and fraction 3, that is -1.25.
  const int xf = mv.x & 3, yf = mv.y & 3;
  auto luma_row = [&f](std::size_t band) { return f.row(band).luma.data(); };
  if (xf == 0 && yf == 0) {
    // Whole-sample vectors copy the reference lines straight into the destination.
    const int x0 = int(x) + (mv.x >> 2), y0 = int(y) + (mv.y >> 2);
    fetch_lines<W>(frame_lines<4>(luma_row, y0, fh, std::size_t(fw)), h, x0, fw, luma, luma_stride);
  } else {
    // The six-tap luma filter reaches two samples before and three after each position, so the
    // window starts 2 earlier and is 5 larger in both directions.
    const int xi = int(x) + (mv.x >> 2) - 2, yi = int(y) + (mv.y >> 2) - 2;
    fetch_lines<W + 5>(frame_lines<4>(luma_row, yi, fh, std::size_t(fw)), h + 5, xi, fw, win, inter::kLumaWinStride);
    inter::mc_luma_win(win, inter::kLumaWinStride, xf, yf, W, h, luma, luma_stride);
  }

  constexpr int kCw = W / 2;
  const int ch = h / 2;
  const int fcw = int(f.chroma_width()), fch = int(f.chroma_height());
  // The same vector counts eighths of a sample in the half-size chroma planes: 13 is one whole
  // sample and a fraction of 5.
  const int xc = int(x / 2) + (mv.x >> 3), yc = int(y / 2) + (mv.y >> 3);
  const int cxf = mv.x & 7, cyf = mv.y & 7;
  for (int comp = 0; comp < 2; ++comp) {
    std::uint8_t* out = comp == 0 ? cb : cr;
    auto chroma_row = [&f, comp](std::size_t band) {
      const picture::FrameRow& row = f.row(band);
      return (comp == 0 ? row.cb : row.cr).data();
    };
    const auto lines = frame_lines<3>(chroma_row, yc, fch, std::size_t(fcw));
    if (cxf == 0 && cyf == 0) {
      fetch_lines<kCw>(lines, ch, xc, fcw, out, chroma_stride);
    } else {
      // Bilinear chroma interpolation reads the next sample to the right and below, hence one
      // extra column and line.
      fetch_lines<kCw + 1>(lines, ch + 1, xc, fcw, win, inter::kChromaWinStride);
      inter::mc_chroma_win(win, inter::kChromaWinStride, cxf, cyf, kCw, ch, out, chroma_stride);
    }
  }
}

}  // namespace

void predict_block(const picture::Frame& f, Mv mv, std::size_t x, std::size_t y, int w, int h, std::uint8_t* luma,
                   std::size_t luma_stride, std::uint8_t* cb, std::uint8_t* cr, std::size_t chroma_stride) {
  // Turns the run-time width into a template argument so that copies have a fixed size. Any width
  // other than 16 or 8 is handled as 4, so callers must pass one of these three.
  switch (w) {
    case 16: return predict_block_w<16>(f, mv, x, y, h, luma, luma_stride, cb, cr, chroma_stride);
    case 8: return predict_block_w<8>(f, mv, x, y, h, luma, luma_stride, cb, cr, chroma_stride);
    default: return predict_block_w<4>(f, mv, x, y, h, luma, luma_stride, cb, cr, chroma_stride);
  }
}

namespace {

// Asks for reference lines that the macroblocks a little further right will probably
// read, so that they arrive before the interpolation waits on them: the lines 64 samples
// right of this macroblock, displaced by its first vector; four luma lines and two of each
// chroma plane per macroblock, the lines turning with the column so that four
// macroblocks in a row cover a block's height. Rows not published yet are left alone.
void prefetch_reference(const picture::Frame& f, Mv mv, std::size_t mb_x, std::size_t mb_y) {
  const int fw = int(f.width()), fh = int(f.height());
  // The clamp keeps the column inside the line, so the address formed below stays within the row
  // even near the right edge.
  const int x = std::clamp(16 * int(mb_x) + (mv.x >> 2) + 64, 0, fw - 1);
  const int y = 16 * int(mb_y) + (mv.y >> 2) + 4 * int(mb_x & 3);
  for (int j = 0; j < 4; ++j) {
    const int yy = std::clamp(y + j, 0, fh - 1);
    if (!f.is_published(std::size_t(yy >> 4))) continue;
    __builtin_prefetch(f.row(std::size_t(yy >> 4)).luma.data() + std::size_t(yy & 15) * std::size_t(fw) + x);
  }
  const int cw = int(f.chroma_width()), ch = int(f.chroma_height());
  const int cx = std::clamp(8 * int(mb_x) + (mv.x >> 3) + 32, 0, cw - 1);
  const int cy = 8 * int(mb_y) + (mv.y >> 3) + 2 * int(mb_x & 3);
  for (int j = 0; j < 2; ++j) {
    const int yy = std::clamp(cy + j, 0, ch - 1);
    if (!f.is_published(std::size_t(yy >> 3))) continue;
    const picture::FrameRow& r = f.row(std::size_t(yy >> 3));
    const std::size_t at = std::size_t(yy & 7) * std::size_t(cw) + std::size_t(cx);
    __builtin_prefetch(r.cb.data() + at);
    __builtin_prefetch(r.cr.data() + at);
  }
}

}  // namespace

// Both lists are compared in full, including one that is unused, where set_motion stored equal
// zero vectors.
bool SliceDecoder::uniform_motion(std::span<const MbState> mbs, std::size_t addr) {
  const MbState& m = mbs[addr];
  for (int l = 0; l < 2; ++l) {
    const auto& r = m.ref_idx[l];
    if (r[1] != r[0] || r[2] != r[0] || r[3] != r[0]) return false;
    for (int b = 1; b < 16; ++b) {
      if (m.mv[l][b] != m.mv[l][0]) return false;
    }
  }
  return true;
}

// Splits the macroblock into the rectangles that share one motion and hands each to mc_rect.
// Vectors and references come from the stored state, while mb_ supplies only the shapes, so motion
// must be complete before the call.
void SliceDecoder::predict_inter() {
  const MbState& m = *cur_;
  const bool inference = sps_.direct_8x8_inference_flag;
  if (auto* cov = coverage::active()) {
    ++cov->mb_kind[std::size_t(m.kind)];
    if (m.kind == MbKind::Inter) {
      ++cov->shape[mb_.mb_type.shape];
      for (int q = 0; q < 4 && mb_.mb_type.shape == mbtypes::kShape8x8; ++q) {
        if (mb_.sub[q].direct) ++cov->sub_direct;
        else ++cov->sub_shape[mb_.sub[q].shape];
      }
    }
  }
  for (int l = 0; l < 2; ++l) {
    const int ref = m.ref_idx[l][0];
    if (ref < 0 || std::size_t(ref) >= ref_lists_[l].size()) continue;
    const picture::Frame* f = ref_lists_[l][std::size_t(ref)].frame.get();
    // Only frames with the current dimensions are prefetched, the same condition mc_rect sets for
    // using a reference.
    if (f && f->mb_width() == mb_width_ && f->mb_height() == mb_height_) prefetch_reference(*f, m.mv[l][0], mb_x_, mb_y_);
  }
  auto quadrant = [&](int q, bool direct, std::uint8_t shape) {
    const int qx = 2 * (q & 1), qy = 2 * (q >> 1);
    if (direct) {
      // With inference, direct motion is constant over a quadrant, so one 8x8 prediction is
      // enough; otherwise each 4x4 block may differ.
      if (inference) return mc_rect(qx, qy, 2, 2);
      for (int k = 0; k < 4; ++k) mc_rect(qx + (k & 1), qy + (k >> 1), 1, 1);
      return;
    }
    switch (shape) {
      case mbtypes::kSub8x8:
        return mc_rect(qx, qy, 2, 2);
      case mbtypes::kSub8x4:
        mc_rect(qx, qy, 2, 1);
        return mc_rect(qx, qy + 1, 2, 1);
      case mbtypes::kSub4x8:
        mc_rect(qx, qy, 1, 2);
        return mc_rect(qx + 1, qy, 1, 2);
      default:
        for (int k = 0; k < 4; ++k) mc_rect(qx + (k & 1), qy + (k >> 1), 1, 1);
    }
  };
  switch (m.kind) {
    case MbKind::PSkip:
      return mc_rect(0, 0, 4, 4);
    case MbKind::BSkip:
    case MbKind::BDirect16x16:
      // Direct motion is often the same everywhere, and one 16x16 prediction then replaces four or
      // sixteen smaller ones with the same result.
      if (uniform_motion(pic_.mbs, mb_addr_)) return mc_rect(0, 0, 4, 4);
      for (int q = 0; q < 4; ++q) quadrant(q, true, 0);
      return;
    default:
      break;
  }
  switch (mb_.mb_type.shape) {
    case mbtypes::kShape16x16:
      return mc_rect(0, 0, 4, 4);
    case mbtypes::kShape16x8:
      mc_rect(0, 0, 4, 2);
      return mc_rect(0, 2, 4, 2);
    case mbtypes::kShape8x16:
      mc_rect(0, 0, 2, 4);
      return mc_rect(2, 0, 2, 4);
    default:
      for (int q = 0; q < 4; ++q) quadrant(q, mb_.sub[q].direct, mb_.sub[q].shape);
  }
}

// Position and size are in 4x4 blocks. Motion is read from the top-left block alone, so the caller
// must pass a rectangle with uniform motion.
void SliceDecoder::mc_rect(int c, int r, int bw, int bh) {
  const MbState& m = *cur_;
  const int q = ((r >> 1) << 1) | (c >> 1);
  const int blk = 4 * r + c;
  std::array<std::int32_t, 2> ref{m.ref_idx[0][q], m.ref_idx[1][q]};
  std::array<const picture::Frame*, 2> frame{};
  for (int l = 0; l < 2; ++l) {
    if (ref[l] < 0 || std::size_t(ref[l]) >= ref_lists_[l].size()) continue;
    const picture::Frame* f = ref_lists_[l][std::size_t(ref[l])].frame.get();
    // A list counts as used only with an index inside it and a frame of matching size; a null
    // entry here makes the rest treat the block as predicted from the other list.
    if (f && f->mb_width() == mb_width_ && f->mb_height() == mb_height_) frame[l] = f;
  }
  if (!frame[0] && !frame[1]) return;
  if (auto* cov = coverage::active()) ++cov->weighting[weights_.mode][frame[0] && frame[1] ? 2 : frame[0] ? 0 : 1];

  inter::WeightParams wl, wcb, wcr;
  if (weights_.mode == Weights::kImplicit) {
    // Implicit weights apply only to two predictions. The table is flat, with the list 0 reference
    // choosing the row; a pair outside it gets 32 and 32, a plain average.
    if (frame[0] && frame[1]) {
      const std::size_t at = std::size_t(ref[0]) * weights_.implicit_stride + std::size_t(ref[1]);
      const auto w = at < weights_.implicit.size() ? weights_.implicit[at] : std::array<std::int32_t, 2>{32, 32};
      wl = inter::WeightParams{true, 5, w[0], w[1], 0, 0};
      wcb = wcr = wl;
    }
  } else if (weights_.mode == Weights::kExplicit) {
    wl.weighted = wcb.weighted = wcr.weighted = true;
    wl.log_wd = std::int32_t(weights_.luma_log2_denom);
    wcb.log_wd = wcr.log_wd = std::int32_t(weights_.chroma_log2_denom);
    for (int l = 0; l < 2; ++l) {
      if (!frame[l]) continue;
      const auto& luma = l == 0 ? weights_.l0_luma : weights_.l1_luma;
      const auto& chroma = l == 0 ? weights_.l0_chroma : weights_.l1_chroma;
      const std::size_t i = std::size_t(ref[l]);
      // A reference beyond the weight table keeps a factor of one and no offset: with a
      // denominator exponent of 5 the weight is 32.
      std::array<std::int32_t, 2> lw{1 << weights_.luma_log2_denom, 0};
      std::array<std::int32_t, 4> cw{1 << weights_.chroma_log2_denom, 0, 1 << weights_.chroma_log2_denom, 0};
      if (i < luma.size()) lw = luma[i];
      if (i < chroma.size()) cw = chroma[i];
      (l == 0 ? wl.w0 : wl.w1) = lw[0];
      (l == 0 ? wl.o0 : wl.o1) = lw[1];
      (l == 0 ? wcb.w0 : wcb.w1) = cw[0];
      (l == 0 ? wcb.o0 : wcb.o1) = cw[1];
      (l == 0 ? wcr.w0 : wcr.w1) = cw[2];
      (l == 0 ? wcr.o0 : wcr.o1) = cw[3];
    }
  }

  // Weights that reproduce the prediction (weight 2^logWD, offset 0 on every used list,
  // so implicit weights 32 and 32 too) give the same samples as default prediction,
  // which is cheaper.
  auto identity = [&](const inter::WeightParams& p) {
    const std::int32_t one = 1 << p.log_wd;
    return (!frame[0] || (p.w0 == one && p.o0 == 0)) && (!frame[1] || (p.w1 == one && p.o1 == 0));
  };
  // All three planes must be neutral, because the flags are cleared together and the shortcut
  // below tests only the luma one.
  if (wl.weighted && identity(wl) && identity(wcb) && identity(wcr)) {
    wl.weighted = wcb.weighted = wcr.weighted = false;
  }

  picture::Planes& pl = pic_.planes;
  const std::size_t x = 16 * mb_x_ + 4 * std::size_t(c), y = 16 * mb_y_ + 4 * std::size_t(r);
  const int w = 4 * bw, h = 4 * bh;
  std::uint8_t* dl = pl.y.data() + y * pl.width + x;
  const std::size_t coff = (y / 2) * pl.chroma_width + x / 2;
  std::uint8_t* dcb = pl.cb.data() + coff;
  std::uint8_t* dcr = pl.cr.data() + coff;
  // One unweighted prediction needs no combining, so it is written straight into the picture
  // without passing through the scratch buffers.
  if (!wl.weighted && (!frame[0] || !frame[1])) {
    const int l = frame[0] ? 0 : 1;
    predict_block(*frame[l], m.mv[l][blk], x, y, w, h, dl, pl.width, dcb, dcr, pl.chroma_width);
    return;
  }
  // Both predictions are completed in separate buffers, with line strides of 16 for luma and 8 for
  // chroma, before they are combined into the picture.
  MbBuffers& b = *bufs_;
  if (frame[0]) predict_block(*frame[0], m.mv[0][blk], x, y, w, h, b.pred_l0_luma.data(), 16, b.pred_l0_cb.data(), b.pred_l0_cr.data(), 8);
  if (frame[1]) predict_block(*frame[1], m.mv[1][blk], x, y, w, h, b.pred_l1_luma.data(), 16, b.pred_l1_cb.data(), b.pred_l1_cr.data(), 8);
  // An unused list is passed as null, since its buffer was not filled for this rectangle.
  auto src = [&](int l, const std::uint8_t* p) { return frame[l] ? p : nullptr; };
  inter::weighted_store(dl, pl.width, src(0, b.pred_l0_luma.data()), src(1, b.pred_l1_luma.data()), 16, w, h, wl);
  inter::weighted_store(dcb, pl.chroma_width, src(0, b.pred_l0_cb.data()), src(1, b.pred_l1_cb.data()), 8, w / 2, h / 2, wcb);
  inter::weighted_store(dcr, pl.chroma_width, src(0, b.pred_l0_cr.data()), src(1, b.pred_l1_cr.data()), 8, w / 2, h / 2, wcr);
}

}  // namespace zadoziv::h264::slicedec
