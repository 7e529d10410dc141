// The slice decoder's state: making it for a slice (reference identities, weights,
// temporal direct factors), the macroblock walk with its neighbours and QP, and the
// picture state with its row completion.
#include "video/h264/slicedec.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "video/h264/coverage.hpp"
#include "video/h264/deblock.hpp"
#include "video/h264/tables.hpp"

namespace zadoziv::h264::slicedec {

namespace {

// The value comes last here but first in std::clamp, so the arguments are reordered.
inline std::int32_t clip3(std::int32_t lo, std::int32_t hi, std::int32_t v) { return std::clamp(v, lo, hi); }

// tx of clauses 8.4.1.2.3 and 8.4.2.3.1: (16384 + Abs(td / 2)) / td, truncating.
inline std::int32_t tx_of(std::int32_t td) { return (16384 + std::abs(td / 2)) / td; }

}  // namespace

// ---- PicState -------------------------------------------------------------------------

PicState::PicState(std::shared_ptr<picture::Frame> f, std::int32_t order_count)
    : planes(f->width(), f->height()),
      mbs(f->mb_width() * f->mb_height()),
      row_done(f->mb_height(), 0),
      frame(std::move(f)),
      mb_width(frame->mb_width()),
      mb_height(frame->mb_height()),
      poc(order_count) {}

// Keeps the planes, macroblock array and row counters allocated by the constructor, which is why
// the size must match. Samples in the planes are left as they were.
void PicState::reset(std::shared_ptr<picture::Frame> f, std::int32_t order_count) {
  error::ensure(f->mb_width() == mb_width && f->mb_height() == mb_height, "picture state of another size");
  // Slice -1 matches no slice index, so start_mb treats the macroblock as unavailable and ref_id
  // returns -1 until a slice claims it.
  for (MbState& m : mbs) m.slice = -1;
  slices.clear();
  poc = order_count;
  frame = std::move(f);
  std::fill(row_done.begin(), row_done.end(), std::uint16_t(0));
  mbs_done = rows_complete = rows_deblocked = rows_published = 0;
}

// Counts finished macroblocks per row, so rows may fill out of order. If row 1 fills before row 0,
// nothing advances; when row 0 fills, the loop moves rows_complete from 0 to 2 at once.
void PicState::finish_mb(std::size_t addr) {
  ++mbs_done;
  const std::size_t row = addr / mb_width;
  ++row_done[row];
  if (row_done[row] < mb_width || row != rows_complete) return;
  while (rows_complete < mb_height && row_done[rows_complete] >= mb_width) ++rows_complete;
  flush_rows(false);
}

// Deblocking stays one row behind decoding, because intra prediction of the next row reads
// unfiltered samples above it. Publishing stays one row behind deblocking, because filtering a
// row's top edge also changes samples of the row above. With 5 complete rows, rows 0 to 3 are
// deblocked and rows 0 to 2 published. The last rows therefore need a call with `final`, which
// ignores rows_complete.
void PicState::flush_rows(bool final) {
  const std::size_t deblock_to = final ? mb_height : (rows_complete == 0 ? 0 : rows_complete - 1);
  while (rows_deblocked < deblock_to) {
    const std::size_t first = rows_deblocked * mb_width;
    for (std::size_t x = 0; x < mb_width; ++x) deblock::deblock_mb(*this, first + x, mb_width);
    ++rows_deblocked;
  }
  const std::size_t publish_to = final ? mb_height : (rows_deblocked == 0 ? 0 : rows_deblocked - 1);
  const picture::RefIdFn lookup = [this](const MbState& m, int list, int ref_idx) { return ref_id(m, list, ref_idx); };
  while (rows_published < publish_to) {
    frame->publish(rows_published, picture::Frame::make_row(planes, rows_published, mbs, mb_width, lookup));
    ++rows_published;
  }
}

// An index only has meaning within its own slice's lists, so it is resolved to a frame id that can
// be compared across slices.
std::int32_t PicState::ref_id(const MbState& mb, int list, int ref_idx) const {
  if (mb.slice < 0 || std::size_t(mb.slice) >= slices.size() || ref_idx < 0) return -1;
  const auto& ids = slices[std::size_t(mb.slice)].ref_ids[list];
  return std::size_t(ref_idx) < ids.size() ? ids[std::size_t(ref_idx)] : -1;
}

// ---- SliceDecoder ---------------------------------------------------------------------

SliceDecoder::SliceDecoder(const slice::SliceHeader& hdr, const params::Pps& pps, const params::Sps& sps,
                           PicState& pic, const dpb::RefLists& ref_lists, const transform::LevelScale& level_scale)
    : hdr_(hdr),
      pps_(pps),
      sps_(sps),
      pic_(pic),
      ref_lists_(ref_lists),
      level_scale_(level_scale),
      mb_width_(pic.mb_width),
      mb_height_(pic.mb_height),
      chroma_qp_offset_{pps.chroma_qp_index_offset, pps.second_chroma_qp_index_offset},
      slice_index_(std::uint32_t(pic.slices.size())),
      qp_(hdr.slice_qp()),
      bufs_(std::make_unique<MbBuffers>()) {
  // The ids are copied because deblocking of these macroblocks can run after this decoder and its
  // lists are gone. slice_index_ was taken before the push_back below, so it is this entry's
  // position.
  SliceInfo info;
  for (int l = 0; l < 2; ++l) {
    info.ref_ids[l].reserve(ref_lists[l].size());
    // An entry without a frame still gets a slot, -1, so that positions keep matching ref_idx.
    for (const picture::RefPic& r : ref_lists[l]) info.ref_ids[l].push_back(r.frame ? r.frame->id() : -1);
  }
  info.disable_deblocking_filter_idc = std::int32_t(hdr.disable_deblocking_filter_idc);
  info.filter_offset_a = hdr.slice_alpha_c0_offset_div2 * 2;
  info.filter_offset_b = hdr.slice_beta_offset_div2 * 2;
  pic.slices.push_back(std::move(info));
  compute_weights();
  if (auto* c = coverage::active(); c && !hdr.is_intra()) {
    // Lengths above 32 share the last bucket.
    ++c->list0[std::min<std::size_t>(ref_lists[0].size(), 32)];
    if (hdr.is_b()) ++c->list1[std::min<std::size_t>(ref_lists[1].size(), 32)];
    bool long_term = false;
    for (const auto& list : ref_lists) {
      for (const picture::RefPic& r : list) long_term |= r.long_term;
    }
    c->long_term_in_lists += long_term;
  }
  cur_ = &pic.mbs[0];
}

// Appends to tables that start empty, so it runs once, from the constructor. The mode stays
// kDefault when no branch applies or no explicit table was parsed.
void SliceDecoder::compute_weights() {
  using slice::SliceType;
  const SliceType t = hdr_.slice_type;
  const bool p_like = t == SliceType::P || t == SliceType::SP;
  const bool b = t == SliceType::B;
  if ((pps_.weighted_pred_flag && p_like) || (pps_.weighted_bipred_idc == 1 && b)) {
    if (hdr_.pred_weight_table) {
      const slice::PredWeightTable& pw = *hdr_.pred_weight_table;
      weights_.mode = Weights::kExplicit;
      weights_.luma_log2_denom = pw.luma_log2_weight_denom;
      weights_.chroma_log2_denom = pw.chroma_log2_weight_denom;
      for (int l = 0; l < 2; ++l) {
        auto& luma = l == 0 ? weights_.l0_luma : weights_.l1_luma;
        auto& chroma = l == 0 ? weights_.l0_chroma : weights_.l1_chroma;
        for (const slice::WeightEntry& e : pw.entries[l]) {
          luma.push_back({e.luma_weight, e.luma_offset});
          chroma.push_back({e.chroma_weight[0], e.chroma_offset[0], e.chroma_weight[1], e.chroma_offset[1]});
        }
      }
    }
  } else if (pps_.weighted_bipred_idc == 2 && b) {
    weights_.mode = Weights::kImplicit;
  }
  const auto& l0 = ref_lists_[0];
  const auto& l1 = ref_lists_[1];
  const std::int32_t curr = pic_.poc;
  auto poc_of = [](const picture::RefPic& r) { return r.frame ? r.frame->poc() : 0; };
  if (weights_.mode == Weights::kImplicit && !l0.empty() && !l1.empty()) {
    // One row per list 0 entry, so the pair for (2, 1) with 3 list 1 entries is at 2 * 3 + 1 = 7.
    weights_.implicit_stride = l1.size();
    weights_.implicit.reserve(l0.size() * l1.size());
    for (const picture::RefPic& r0 : l0) {
      for (const picture::RefPic& r1 : l1) {
        const std::int32_t poc0 = poc_of(r0), poc1 = poc_of(r1);
        std::array<std::int32_t, 2> w{32, 32};
        // Equal order counts would make td zero and divide by zero in tx_of; such pairs and
        // long-term references keep equal weights.
        if (poc1 != poc0 && !r0.long_term && !r1.long_term) {
          // With curr 2, poc0 0 and poc1 8, tb is 2, td 8 and tx 2048, so dsf is 4128 >> 6 = 64
          // and the weights are {48, 16}: the nearer reference counts more.
          const std::int32_t tb = clip3(-128, 127, curr - poc0), td = clip3(-128, 127, poc1 - poc0);
          const std::int32_t dsf = clip3(-1024, 1023, (tb * tx_of(td) + 32) >> 6);
          // Outside this range the pair stays at {32, 32}; the two weights always sum to 64.
          if ((dsf >> 2) >= -64 && (dsf >> 2) <= 128) w = {64 - (dsf >> 2), dsf >> 2};
        }
        weights_.implicit.push_back(w);
      }
    }
  }
  // Temporal direct scales vectors by the distance to the first list 1 entry, with one factor per
  // list 0 index.
  if (b && !hdr_.direct_spatial_mv_pred_flag && !l0.empty() && !l1.empty()) {
    const std::int32_t poc1 = poc_of(l1[0]);
    dist_scale_.reserve(l0.size());
    for (const picture::RefPic& r0 : l0) {
      const std::int32_t poc0 = poc_of(r0);
      if (poc1 == poc0 || r0.long_term) {
        // 256 is a factor of one, and the flag marks the vector as copied unscaled.
        dist_scale_.emplace_back(256, true);
        continue;
      }
      const std::int32_t tb = clip3(-128, 127, curr - poc0), td = clip3(-128, 127, poc1 - poc0);
      dist_scale_.emplace_back(clip3(-1024, 1023, (tb * tx_of(td) + 32) >> 6), false);
    }
  }
}

// A neighbour counts only if it lies in the picture and already belongs to this slice. With a
// width of 10, address 23 looks at 22 (left), 13 (above), 14 (above right) and 12 (above left).
void SliceDecoder::start_mb(std::size_t addr) {
  mb_addr_ = addr;
  mb_x_ = addr % mb_width_;
  mb_y_ = addr / mb_width_;
  const std::int32_t me = std::int32_t(slice_index_);
  MbState* mbs = pic_.mbs.data();
  auto avail = [&](std::size_t a) -> const MbState* { return mbs[a].slice == me ? &mbs[a] : nullptr; };
  nb_a_ = mb_x_ > 0 ? avail(addr - 1) : nullptr;
  const bool has_above = addr >= mb_width_;
  nb_b_ = has_above ? avail(addr - mb_width_) : nullptr;
  // Without the column check, the last column would wrap: address 19 at width 10 would give 10,
  // the start of its own row.
  nb_c_ = has_above && mb_x_ + 1 < mb_width_ ? avail(addr - mb_width_ + 1) : nullptr;
  nb_d_ = has_above && mb_x_ > 0 ? avail(addr - mb_width_ - 1) : nullptr;
  motion_mask_ = 0;
  cur_ = &mbs[addr];
  cur_->reset(me);
}

// A rejected delta leaves qp_ unchanged.
std::expected<void, Error> SliceDecoder::apply_qp_delta(std::int32_t d) {
  if (d < -26 || d > 25) return std::unexpected(error::invalid("mb_qp_delta " + std::to_string(d) + " out of range"));
  // Adding 52 keeps the dividend non-negative, so the QP wraps within 0 to 51: 50 + 5 gives 3, and
  // 3 - 10 gives 45.
  qp_ = (qp_ + d + 52) % 52;
  return {};
}

// Each chroma component has its own offset, and the sum is clamped to stay inside the table: QP 50
// with offset 12 reads entry 51.
void SliceDecoder::store_qp() {
  cur_->qp = std::uint8_t(qp_);
  cur_->qp_cb = tables::kChromaQp[clip3(0, 51, qp_ + chroma_qp_offset_[0])];
  cur_->qp_cr = tables::kChromaQp[clip3(0, 51, qp_ + chroma_qp_offset_[1])];
}

// Under constrained intra prediction, an available neighbour that is not intra is refused too.
bool SliceDecoder::usable(const MbState* n) const {
  return n && (!pps_.constrained_intra_pred_flag || n->is_intra());
}

}  // namespace zadoziv::h264::slicedec
