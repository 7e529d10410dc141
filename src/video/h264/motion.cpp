// Motion of inter macroblocks and their prediction. For now every inter macroblock,
// skipped ones included, is predicted from list 0 entry 0 without motion: the syntax is
// read and checked in full, the pictures of P and B slices are not yet right.
#include <cstring>
#include <string>

#include "video/h264/slicedec.hpp"

namespace zadoziv::h264::slicedec {

namespace {

std::unexpected<Error> ref_idx_error(std::uint32_t idx, int list, std::size_t size) {
  return std::unexpected(error::invalid("ref_idx " + std::to_string(idx) + " out of range (list " + std::to_string(list) +
                                        ", size " + std::to_string(size) + ")"));
}

}  // namespace

std::expected<void, Error> SliceDecoder::decode_skip() {
  mb_ = MbSyntax{};
  const bool b = hdr_.slice_type == slice::SliceType::B;
  mb_.mb_type.kind = b ? MbKind::BSkip : MbKind::PSkip;
  cur_->kind = mb_.mb_type.kind;
  store_qp();
  if (!b && ref_lists_[0].empty()) return std::unexpected(error::invalid("P_Skip with empty reference list"));
  cur_->ref_idx[0] = {0, 0, 0, 0};
  if (b) cur_->direct_mask = 0x0F;
  motion_mask_ = 0xFFFF;
  predict_inter();
  prev_qp_delta_nonzero_ = false;
  return {};
}

std::expected<void, Error> SliceDecoder::derive_inter_motion() {
  const mbtypes::MbType& t = mb_.mb_type;
  auto check = [&](int list, int part) -> std::expected<void, Error> {
    const std::uint32_t idx = mb_.ref_idx[list][part];
    if (idx >= ref_lists_[list].size()) return ref_idx_error(idx, list, ref_lists_[list].size());
    return {};
  };
  if (cur_->kind == MbKind::BDirect16x16) {
    cur_->direct_mask = 0x0F;
  } else if (t.shape == mbtypes::kShape8x8) {
    for (int s = 0; s < 4; ++s) {
      const mbtypes::SubMbType& sub = mb_.sub[s];
      if (sub.direct) {
        cur_->direct_mask |= std::uint8_t(1u << s);
        continue;
      }
      for (int l = 0; l < 2; ++l) {
        if (!mbtypes::uses_list(sub.pred, l)) continue;
        auto ok = check(l, s);
        if (!ok) return ok;
      }
    }
  } else {
    const int parts = t.shape == mbtypes::kShape16x16 ? 1 : 2;
    for (int p = 0; p < parts; ++p) {
      for (int l = 0; l < 2; ++l) {
        if (!mbtypes::uses_list(t.part_pred[p], l)) continue;
        auto ok = check(l, p);
        if (!ok) return ok;
      }
    }
  }
  cur_->ref_idx[0] = {0, 0, 0, 0};
  motion_mask_ = 0xFFFF;
  return {};
}

void SliceDecoder::predict_inter() {
  if (ref_lists_[0].empty() || !ref_lists_[0][0].frame) return;
  const picture::Frame& ref = *ref_lists_[0][0].frame;
  if (ref.mb_width() != mb_width_ || ref.mb_height() != mb_height_) return;
  const picture::FrameRow& row = ref.row(mb_y_);
  picture::Planes& pl = pic_.planes;
  for (int y = 0; y < 16; ++y) {
    std::memcpy(pl.y.data() + (16 * mb_y_ + y) * pl.width + 16 * mb_x_, row.luma.data() + y * ref.width() + 16 * mb_x_, 16);
  }
  for (int y = 0; y < 8; ++y) {
    const std::size_t dst = (8 * mb_y_ + y) * pl.chroma_width + 8 * mb_x_;
    const std::size_t src = y * ref.chroma_width() + 8 * mb_x_;
    std::memcpy(pl.cb.data() + dst, row.cb.data() + src, 8);
    std::memcpy(pl.cr.data() + dst, row.cr.data() + src, 8);
  }
}

}  // namespace zadoziv::h264::slicedec
