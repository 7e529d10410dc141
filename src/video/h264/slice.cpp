/*
 * Reads slice headers and derives picture order counts. parse walks the header in syntax order,
 * because earlier fields and the parameter sets decide which later fields are present and how wide
 * they are; a value that fails a range test ends it with an error. PocState carries values from
 * picture to picture: compute works out the counts without changing the state, finish_picture then
 * records them for the next picture, and skip_frame advances the frame numbering over a frame
 * without a slice header.
 */
#include "video/h264/slice.hpp"

#include <algorithm>
#include <string>

#include "base/try.hpp"
#include "video/h264/syntax.hpp"

namespace zadoziv::h264::slice {

using bitstream::BitReader;
using syntax::add;
using syntax::fail;
using syntax::read_error;

namespace {

// Caps the modification entries of a list and the MMCOs of a header, so a long run of them cannot
// grow the vectors without end.
constexpr std::size_t kMaxListEntries = 66;

std::expected<void, Error> read_modifications(BitReader& r, bool& flag_out, std::vector<RefPicListMod>& out) {
  flag_out = r.flag();
  if (!flag_out) return {};
  for (;;) {
    const std::uint32_t idc = r.ue();
    if (idc > 5) return fail(r, "modification_of_pic_nums_idc out of range");
    if (idc == 3) break;
    if (out.size() >= kMaxListEntries) return fail(r, "too many ref_pic_list_modification entries");
    out.push_back({idc, r.ue()});
  }
  return {};
}

std::expected<void, Error> read_weights(BitReader& r, std::uint32_t count, bool chroma, const PredWeightTable& t,
                                        std::vector<WeightEntry>& out) {
  out.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    WeightEntry e;
    // Without an explicit weight the factor is 1, expressed with the denominator: an exponent of 5
    // gives 32. An exponent of 7 gives 128, which the range test below would refuse, so that test
    // covers just the values read from the stream.
    e.luma_weight = 1 << t.luma_log2_weight_denom;
    e.chroma_weight = {1 << t.chroma_log2_weight_denom, 1 << t.chroma_log2_weight_denom};
    e.luma_weight_flag = r.flag();
    if (e.luma_weight_flag) {
      e.luma_weight = r.se();
      e.luma_offset = r.se();
      if (e.luma_weight < -128 || e.luma_weight > 127 || e.luma_offset < -128 || e.luma_offset > 127) {
        return fail(r, "luma weight out of range");
      }
    }
    if (chroma) {
      e.chroma_weight_flag = r.flag();
      if (e.chroma_weight_flag) {
        for (int c = 0; c < 2; ++c) {
          e.chroma_weight[c] = r.se();
          e.chroma_offset[c] = r.se();
          if (e.chroma_weight[c] < -128 || e.chroma_weight[c] > 127 || e.chroma_offset[c] < -128 ||
              e.chroma_offset[c] > 127) {
            return fail(r, "chroma weight out of range");
          }
        }
      }
    }
    out.push_back(e);
  }
  return {};
}

}  // namespace

std::string_view slice_type_name(SliceType t) {
  static constexpr std::string_view kNames[] = {"P", "B", "I", "SP", "SI"};
  return kNames[static_cast<int>(t)];
}

// Follows the id to the PPS and its seq_parameter_set_id to the SPS. An id past the table and an
// empty slot give the same missing_parameter_set error. The result holds plain pointers to objects
// owned by sets, so these must outlive it.
std::expected<ParamRefs, Error> lookup_in(const params::ParamSets& sets, std::uint32_t pic_parameter_set_id) {
  const params::Pps* pps = pic_parameter_set_id < sets.pps.size() ? sets.pps[pic_parameter_set_id].get() : nullptr;
  if (!pps) return std::unexpected(Error::missing_parameter_set("PPS " + std::to_string(pic_parameter_set_id)));
  const params::Sps* sps =
      pps->seq_parameter_set_id < sets.sps.size() ? sets.sps[pps->seq_parameter_set_id].get() : nullptr;
  if (!sps) return std::unexpected(Error::missing_parameter_set("SPS " + std::to_string(pps->seq_parameter_set_id)));
  return ParamRefs{pps, sps};
}

bool SliceHeader::has_mmco5() const {
  return std::any_of(mmcos.begin(), mmcos.end(), [](const Mmco& m) { return m.op == 5; });
}

std::expected<SliceHeader, Error> SliceHeader::parse(std::span<const std::uint8_t> payload, std::uint8_t nal_ref_idc,
                                                     std::uint8_t nal_unit_type, const params::ParamSets& sets) {
  return parse(payload, nal_ref_idc, nal_unit_type, [&sets](std::uint32_t id) { return lookup_in(sets, id); });
}

std::expected<SliceHeader, Error> SliceHeader::parse(std::span<const std::uint8_t> payload, std::uint8_t nal_ref_idc,
                                                     std::uint8_t nal_unit_type, const ParamLookup& lookup) {
  BitReader r(payload);
  SliceHeader h;
  h.nal_ref_idc = nal_ref_idc;
  h.nal_unit_type = nal_unit_type;
  h.idr_pic_flag = nal_unit_type == 5;

  h.first_mb_in_slice = r.ue();
  h.slice_type_raw = r.ue();
  if (h.slice_type_raw >= 10) return fail(r, "slice_type out of range");
  h.slice_type = static_cast<SliceType>(h.slice_type_raw % 5);
  h.pic_parameter_set_id = r.ue();
  if (h.pic_parameter_set_id >= 256) return fail(r, "pic_parameter_set_id out of range");
  if (!r.ok()) return read_error(r);  // before a zero id picks a PPS
  ZADOZIV_TRY(ParamRefs refs, lookup(h.pic_parameter_set_id));
  h.pps = refs.pps;
  h.sps = refs.sps;
  const params::Pps& pps = *refs.pps;
  const params::Sps& sps = *refs.sps;

  if (sps.separate_colour_plane_flag) h.colour_plane_id = r.u(2);
  h.frame_num = r.u(sps.log2_max_frame_num);
  if (!sps.frame_mbs_only_flag) {
    h.field_pic_flag = r.flag();
    if (h.field_pic_flag) h.bottom_field_flag = r.flag();
  }
  if (h.idr_pic_flag) h.idr_pic_id = r.ue();
  const bool bottom_delta = pps.bottom_field_pic_order_in_frame_present_flag && !h.field_pic_flag;
  if (sps.pic_order_cnt_type == 0) {
    h.pic_order_cnt_lsb = r.u(sps.log2_max_pic_order_cnt_lsb);
    if (bottom_delta) h.delta_pic_order_cnt_bottom = r.se();
  } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
    h.delta_pic_order_cnt[0] = r.se();
    if (bottom_delta) h.delta_pic_order_cnt[1] = r.se();
  }
  if (pps.redundant_pic_cnt_present_flag) h.redundant_pic_cnt = r.ue();
  const SliceType t = h.slice_type;
  const bool is_p = t == SliceType::P || t == SliceType::SP;
  const bool is_b = t == SliceType::B;
  if (is_b) h.direct_spatial_mv_pred_flag = r.flag();
  // PPS defaults, which the override below may replace. Lists the slice does not use are set to 0
  // afterwards, so the counts can drive the weight loops.
  h.num_ref_idx_l0_active = pps.num_ref_idx_l0_default_active;
  h.num_ref_idx_l1_active = pps.num_ref_idx_l1_default_active;
  if (is_p || is_b) {
    h.num_ref_idx_active_override_flag = r.flag();
    if (h.num_ref_idx_active_override_flag) {
      if (!add(r.ue(), 1, h.num_ref_idx_l0_active)) return fail(r, "num_ref_idx_active out of range");
      if (is_b && !add(r.ue(), 1, h.num_ref_idx_l1_active)) return fail(r, "num_ref_idx_active out of range");
    }
    // Only the lists the slice uses are limited: list 0 for P, SP and B, list 1 for B.
    const std::uint32_t limit = 16u * (1u + std::uint32_t(h.field_pic_flag));
    if (h.num_ref_idx_l0_active > limit || (is_b && h.num_ref_idx_l1_active > limit)) {
      return fail(r, "num_ref_idx_active out of range");
    }
  }
  if (!is_b) h.num_ref_idx_l1_active = 0;
  if (h.is_intra()) h.num_ref_idx_l0_active = 0;

  if (nal_unit_type == 20 || nal_unit_type == 21) return fail(r, "MVC slices are not supported");
  if (!h.is_intra()) {
    ZADOZIV_CHECK(read_modifications(r, h.ref_pic_list_modification_flag[0], h.ref_pic_list_modification[0]));
  }
  if (is_b) {
    ZADOZIV_CHECK(read_modifications(r, h.ref_pic_list_modification_flag[1], h.ref_pic_list_modification[1]));
  }

  // A table is present for explicit weighting: weighted_pred_flag for P and SP,
  // weighted_bipred_idc 1 for B. The reference counts must be final by now, as the table has one
  // entry per active reference.
  if ((pps.weighted_pred_flag && is_p) || (pps.weighted_bipred_idc == 1 && is_b)) {
    PredWeightTable w;
    w.luma_log2_weight_denom = r.ue();
    if (w.luma_log2_weight_denom > 7) return fail(r, "luma_log2_weight_denom out of range");
    const bool chroma = sps.chroma_array_type() != 0;
    if (chroma) {
      w.chroma_log2_weight_denom = r.ue();
      if (w.chroma_log2_weight_denom > 7) return fail(r, "chroma_log2_weight_denom out of range");
    }
    ZADOZIV_CHECK(read_weights(r, h.num_ref_idx_l0_active, chroma, w, w.entries[0]));
    if (is_b) {
      ZADOZIV_CHECK(read_weights(r, h.num_ref_idx_l1_active, chroma, w, w.entries[1]));
    }
    h.pred_weight_table = std::move(w);
  }

  // Marking commands exist only for reference pictures. An IDR picture has two flags instead of
  // the command list, which operation 0 ends.
  if (nal_ref_idc != 0) {
    if (h.idr_pic_flag) {
      h.no_output_of_prior_pics_flag = r.flag();
      h.long_term_reference_flag = r.flag();
    } else {
      h.adaptive_ref_pic_marking_mode_flag = r.flag();
      if (h.adaptive_ref_pic_marking_mode_flag) {
        for (;;) {
          const std::uint32_t op = r.ue();
          if (op > 6) return fail(r, "memory_management_control_operation out of range");
          if (op == 0) break;
          if (h.mmcos.size() >= kMaxListEntries) return fail(r, "too many MMCOs");
          Mmco m;
          m.op = op;
          // Operation 3 takes two operands, the picture number difference and then the long-term
          // index, so the order of these tests matters. Operation 5 has none.
          if (op == 1 || op == 3) m.difference_of_pic_nums_minus1 = r.ue();
          if (op == 2) m.long_term_pic_num = r.ue();
          if (op == 3 || op == 6) m.long_term_frame_idx = r.ue();
          if (op == 4) m.max_long_term_frame_idx_plus1 = r.ue();
          h.mmcos.push_back(m);
        }
      }
    }
  }

  if (pps.entropy_coding_mode_flag && !h.is_intra()) {
    h.cabac_init_idc = r.ue();
    if (h.cabac_init_idc > 2) return fail(r, "cabac_init_idc out of range");
  }
  h.slice_qp_delta = r.se();
  // Summed in 64 bits, so an extreme delta cannot overflow before the range test. With pic_init_qp
  // 26 a delta of -30 gives -4 and is refused.
  const std::int64_t qp = std::int64_t(pps.pic_init_qp) + h.slice_qp_delta;
  if (qp < 0 || qp > 51) return fail(r, "slice QP " + std::to_string(qp) + " out of range");
  if (t == SliceType::SP) h.sp_for_switch_flag = r.flag();
  if (t == SliceType::SP || t == SliceType::SI) h.slice_qs_delta = r.se();
  if (pps.deblocking_filter_control_present_flag) {
    h.disable_deblocking_filter_idc = r.ue();
    if (h.disable_deblocking_filter_idc > 2) return fail(r, "disable_deblocking_filter_idc out of range");
    if (h.disable_deblocking_filter_idc != 1) {
      h.slice_alpha_c0_offset_div2 = r.se();
      h.slice_beta_offset_div2 = r.se();
      if (h.slice_alpha_c0_offset_div2 < -6 || h.slice_alpha_c0_offset_div2 > 6 || h.slice_beta_offset_div2 < -6 ||
          h.slice_beta_offset_div2 > 6) {
        return fail(r, "deblocking offsets out of range");
      }
    }
  }
  if (pps.num_slice_groups >= 2 && pps.slice_group_map_type >= 3 && pps.slice_group_map_type <= 5) {
    // Ceil(Log2(PicSizeInMapUnits / SliceGroupChangeRate + 1)) bits, the division
    // exact: the smallest w with 2^w * rate >= size + rate.
    const std::uint64_t size = std::uint64_t(sps.pic_width_in_mbs) * sps.pic_height_in_map_units;
    const std::uint64_t rate = std::uint64_t(pps.slice_group_change_rate_minus1) + 1;
    // For 99 map units and a rate of 10 the sum is 109; 10 << 3 is 80 and 10 << 4 is 160, so the
    // field has 4 bits.
    std::uint32_t width = 0;
    while ((rate << width) < size + rate) ++width;
    h.slice_group_change_cycle = r.u(width);
  }
  // Many reads above are not checked one by one; a payload that ended early is reported here at
  // the latest.
  if (!r.ok()) return read_error(r);
  h.data_bit_offset = r.position();
  return h;
}

// Selects one of three methods by pic_order_cnt_type. The state is only read, so finish_picture
// has to follow once the picture is done, or the next one is compared with old values.
Poc PocState::compute(const SliceHeader& h, const params::Sps& sps) const {
  Poc p;
  // Order counts wrap like the 32-bit arithmetic of the syntax; compute unsigned.
  auto wrap = [](std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); };
  const std::int64_t max_frame_num = std::int64_t(1) << sps.log2_max_frame_num;
  const bool is_ref = h.nal_ref_idc != 0;
  if (sps.pic_order_cnt_type == 0) {
    const std::int64_t prev_msb = h.idr_pic_flag ? 0 : this->prev_msb;
    const std::int64_t prev_lsb = h.idr_pic_flag ? 0 : this->prev_lsb;
    const std::int64_t max_lsb = std::int64_t(1) << sps.log2_max_pic_order_cnt_lsb;
    const std::int64_t lsb = h.pic_order_cnt_lsb;
    std::int64_t msb = prev_msb;
    // The low bits wrapped when they fell by half their range or more. With max_lsb 16, prev_lsb
    // 14 and lsb 2 the drop is 12, so msb rises by 16. The branch below covers a picture that lies
    // before the last wrap.
    if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2) {
      msb = prev_msb + max_lsb;
    } else if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2) {
      msb = prev_msb - max_lsb;
    }
    p.msb = wrap(msb);
    p.top = wrap(std::int64_t(p.msb) + lsb);
    p.bottom = wrap(std::int64_t(p.top) + h.delta_pic_order_cnt_bottom);
    p.frame_num_offset = 0;
    return p;
  }
  std::int64_t offset = 0;
  if (!h.idr_pic_flag) {
    offset = prev_frame_num_offset;
    // frame_num counts modulo max_frame_num, so a smaller value than before means that it wrapped.
    if (std::int64_t(h.frame_num) < prev_frame_num) offset += max_frame_num;
  }
  p.frame_num_offset = wrap(offset);
  if (sps.pic_order_cnt_type == 1) {
    const std::size_t n = sps.offset_for_ref_frame.size();
    std::int64_t abs_frame_num = n != 0 ? std::int64_t(p.frame_num_offset) + h.frame_num : 0;
    // A non-reference picture starts from the expected count of the frame number before it and
    // gets offset_for_non_ref_pic added at the end.
    if (!is_ref && abs_frame_num > 0) --abs_frame_num;
    std::uint32_t expected = 0;
    if (abs_frame_num > 0) {
      std::uint32_t cycle_sum = 0;
      for (std::int32_t v : sps.offset_for_ref_frame) cycle_sum += std::uint32_t(v);
      // With offsets {2, 4} and abs_frame_num 5 there are 2 whole cycles and position 0 in the
      // next, so expected is 2 * 6 + 2 = 14. The divisor is not 0 here, because an empty offset
      // table leaves abs_frame_num at 0.
      const std::int64_t cycles = (abs_frame_num - 1) / std::int64_t(n);
      const std::int64_t in_cycle = (abs_frame_num - 1) % std::int64_t(n);
      expected = std::uint32_t(cycles) * cycle_sum;
      for (std::int64_t i = 0; i <= in_cycle; ++i) expected += std::uint32_t(sps.offset_for_ref_frame[i]);
    }
    if (!is_ref) expected += std::uint32_t(sps.offset_for_non_ref_pic);
    p.top = wrap(std::int64_t(std::int32_t(expected)) + h.delta_pic_order_cnt[0]);
    p.bottom = wrap(std::int64_t(p.top) + sps.offset_for_top_to_bottom_field + h.delta_pic_order_cnt[1]);
    p.msb = 0;
    return p;
  }
  // Type 2.
  if (h.idr_pic_flag) {
    p.frame_num_offset = 0;
    p.top = p.bottom = 0;
    return p;
  }
  // Output order equals decoding order: offset 16 and frame_num 3 give 38, and a non-reference
  // picture gets 37, just below.
  std::int64_t v = 2 * (std::int64_t(p.frame_num_offset) + h.frame_num);
  if (!is_ref) v -= 1;
  p.top = p.bottom = wrap(v);
  p.msb = 0;
  return p;
}

void PocState::finish_picture(const SliceHeader& h, const Poc& poc) {
  // After operation 5 the picture counts as having frame_num 0, so the history restarts. Its top
  // count is taken relative to the smaller of the two: top 20 and bottom 18 leave prev_lsb 2.
  if (h.has_mmco5()) {
    if (h.nal_ref_idc != 0) {
      prev_msb = 0;
      prev_lsb = poc.top - std::min(poc.top, poc.bottom);
    }
    prev_frame_num_offset = 0;
    prev_frame_num = 0;
    return;
  }
  // Non-reference pictures do not move the base for the low bits, but their frame number is still
  // recorded below.
  if (h.nal_ref_idc != 0) {
    prev_msb = poc.msb;
    prev_lsb = std::int32_t(h.pic_order_cnt_lsb);
  }
  prev_frame_num_offset = poc.frame_num_offset;
  prev_frame_num = std::int32_t(h.frame_num);
}

// Does for a skipped frame what compute and finish_picture do for frame numbers: with
// max_frame_num 16, going from 15 to 0 adds 16 to the offset. prev_msb and prev_lsb stay as they
// are.
void PocState::skip_frame(std::uint32_t frame_num, std::uint32_t max_frame_num) {
  if (std::int64_t(frame_num) < prev_frame_num) {
    prev_frame_num_offset = std::int32_t(std::uint32_t(prev_frame_num_offset) + max_frame_num);
  }
  prev_frame_num = std::int32_t(frame_num);
}

}  // namespace zadoziv::h264::slice
