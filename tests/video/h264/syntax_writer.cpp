/*
 * Turns H.264 parameter sets and slice headers held as structures back into bits, in syntax order,
 * and wraps payloads as NAL units. Whether a conditional field is written follows from the same
 * structures, so a slice header has to be written with the SPS and PPS it will later be read with.
 * Rewriting a whole stream joins these steps: each parameter set or slice header is parsed,
 * offered to a callback, written again and appended to the output. That path keeps parameter sets
 * both as they arrived and as changed, because parsing needs the former and writing the latter.
 */
#include "syntax_writer.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>

#include "video/bitstream/bit_reader.hpp"
#include "video/bitstream/nal.hpp"
#include "video/h264/tables.hpp"

namespace zadoziv::h264::testing {

namespace {

using params::ZzLists;

// Numbers the lists as the syntax does: 0 to 5 are the 4x4 lists and from 6 on the 8x8 ones, so 7
// is scaling_list8x8[1]. The span points into `z`, which must outlive it.
std::span<const std::uint8_t> list_of(const ZzLists& z, std::size_t i) {
  return i < 6 ? std::span<const std::uint8_t>(z.scaling_list4x4[i]) : std::span<const std::uint8_t>(z.scaling_list8x8[i - 6]);
}

// The 4x4 lists come as three intra, then three inter, while the 8x8 lists alternate: 6 is intra,
// 7 inter, 8 intra again.
std::span<const std::uint8_t> default_of(std::size_t i) {
  if (i < 6) return i < 3 ? tables::kDefault4x4Intra : tables::kDefault4x4Inter;
  return i % 2 == 0 ? tables::kDefault8x8Intra : tables::kDefault8x8Inter;
}

// Passing both ends makes lists of different lengths compare unequal instead of reading past the
// shorter one.
bool same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Every value as a delta from the one before, starting from 8.
void write_values(BitWriter& w, std::span<const std::uint8_t> list) {
  int last = 8;
  for (std::uint8_t v : list) {
    // Deltas wrap modulo 256 into -128..127. From 8 to 250 the sum is 242, written as -14, and a
    // parser gets back (8 - 14 + 256) % 256 = 250. The list must hold no 0, which a parser takes
    // as a request for the default in first place and as the end of the coded values later on.
    int delta = (int(v) - last + 256) % 256;
    if (delta > 127) delta -= 256;
    w.se(delta);
    last = v;
  }
}

// The inverse of the list parser: `count` present flags (and lists) with the fall-back
// rule of `fallback` (rule B) or of the default tables (rule A).
void write_lists(BitWriter& w, const ZzLists& z, std::uint32_t count, const ZzLists* fallback,
                 std::span<const ListCode> codes) {
  for (std::size_t i = 0; i < count; ++i) {
    const auto list = list_of(z, i);
    std::span<const std::uint8_t> implied;
    // These four are the first of their kind (intra or inter, 4x4 or 8x8), so there is no earlier
    // list to fall back to.
    if (i == 0 || i == 3 || i == 6 || i == 7) {
      implied = fallback ? list_of(*fallback, i) : default_of(i);
    } else {
      // The others repeat the previous list of their kind: one back for 4x4, two back for 8x8
      // where the kinds alternate, so 9 falls back to 7.
      implied = list_of(z, i < 6 ? i - 1 : i - 2);
    }
    // `codes` may be shorter than `count`; the remaining lists are then Auto. A forced code is not
    // compared with the list, so forcing Absent on a list that differs from the implied one reads
    // back as the implied one.
    ListCode code = i < codes.size() ? codes[i] : ListCode::Auto;
    if (code == ListCode::Auto) {
      // Tries the cheapest form first: Absent takes one bit, UseDefault ten (the flag and nine
      // bits for -8), and Values a delta for each entry.
      code = same(list, implied) ? ListCode::Absent : same(list, default_of(i)) ? ListCode::UseDefault : ListCode::Values;
    }
    w.flag(code != ListCode::Absent);
    if (code == ListCode::UseDefault) w.se(-8);  // the first value 0 asks for the default
    if (code == ListCode::Values) write_values(w, list);
  }
}

// `cpb_cnt` must be at least 1, because it goes out less one, and each per-buffer array needs that
// many entries.
void write_hrd(BitWriter& w, const params::HrdParameters& h) {
  w.ue(h.cpb_cnt - 1).u(4, h.bit_rate_scale).u(4, h.cpb_size_scale);
  for (std::size_t i = 0; i < h.cpb_cnt; ++i) {
    w.ue(h.bit_rate_value_minus1[i]).ue(h.cpb_size_value_minus1[i]).flag(h.cbr_flag[i]);
  }
  // Three of the lengths are coded less one in five bits, so they range over 1 to 32;
  // time_offset_length is coded as it is, from 0 to 31.
  w.u(5, h.initial_cpb_removal_delay_length - 1u).u(5, h.cpb_removal_delay_length - 1u);
  w.u(5, h.dpb_output_delay_length - 1u).u(5, h.time_offset_length);
}

// The VUI; false when the SPS ends inside a cut bitstream restriction.
bool write_vui(BitWriter& w, const params::Vui& v, int restriction_fields) {
  w.flag(v.aspect_ratio_info_present_flag);
  if (v.aspect_ratio_info_present_flag) {
    w.u(8, v.aspect_ratio_idc);
    // 255 is the extended aspect ratio, the one value followed by an explicit width and height.
    if (v.aspect_ratio_idc == 255) w.u(16, v.sar_width).u(16, v.sar_height);
  }
  // Having a value stands for the present flag, so the optional supplies both bits. The other
  // optional members below work the same way.
  w.flag(v.overscan_appropriate_flag.has_value());
  if (v.overscan_appropriate_flag) w.flag(*v.overscan_appropriate_flag);
  w.flag(v.video_signal_type_present_flag);
  if (v.video_signal_type_present_flag) {
    w.u(3, v.video_format).flag(v.video_full_range_flag).flag(v.colour_description_present_flag);
    if (v.colour_description_present_flag) {
      w.u(8, v.colour_primaries).u(8, v.transfer_characteristics).u(8, v.matrix_coefficients);
    }
  }
  w.flag(v.chroma_sample_loc.has_value());
  if (v.chroma_sample_loc) w.ue(v.chroma_sample_loc->first).ue(v.chroma_sample_loc->second);
  w.flag(v.timing_info.has_value());
  if (v.timing_info) {
    w.u(32, v.timing_info->num_units_in_tick).u(32, v.timing_info->time_scale).flag(v.timing_info->fixed_frame_rate_flag);
  }
  w.flag(v.nal_hrd_parameters.has_value());
  if (v.nal_hrd_parameters) write_hrd(w, *v.nal_hrd_parameters);
  w.flag(v.vcl_hrd_parameters.has_value());
  if (v.vcl_hrd_parameters) write_hrd(w, *v.vcl_hrd_parameters);
  // Shared by both HRD sets, so it is written once after them, and left out when neither is there.
  if (v.nal_hrd_parameters || v.vcl_hrd_parameters) w.flag(v.low_delay_hrd_flag);
  w.flag(v.pic_struct_present_flag);
  w.flag(v.bitstream_restriction.has_value());
  if (v.bitstream_restriction) {
    const auto& b = *v.bitstream_restriction;
    w.flag(b.motion_vectors_over_pic_boundaries_flag);
    const std::uint32_t values[6] = {b.max_bytes_per_pic_denom,       b.max_bits_per_mb_denom,
                                     b.log2_max_mv_length_horizontal, b.log2_max_mv_length_vertical,
                                     b.max_num_reorder_frames,        b.max_dec_frame_buffering};
    // `restriction_fields` counts the flag above as the first field: 7 is the complete structure,
    // and 4 writes the flag and three values.
    for (int i = 0; i < 6 && i < restriction_fields - 1; ++i) w.ue(values[i]);
    if (restriction_fields < 7) return false;
  }
  return true;
}

}  // namespace

std::vector<std::uint8_t> sps_rbsp(const params::Sps& s, const SpsCoding& coding) {
  BitWriter w;
  w.u(8, s.profile_idc).u(8, s.constraint_flags).u(8, s.level_idc).ue(s.seq_parameter_set_id);
  switch (s.profile_idc) {
    // These profiles carry chroma format, bit depths and scaling lists. For any other profile the
    // values are dropped and a reader infers 4:2:0 with 8 bits, so the SPS should hold just that
    // to read back equal.
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135:
      w.ue(s.chroma_format_idc);
      if (s.chroma_format_idc == 3) w.flag(s.separate_colour_plane_flag);
      w.ue(s.bit_depth_luma - 8u).ue(s.bit_depth_chroma - 8u);
      w.flag(s.qpprime_y_zero_transform_bypass_flag).flag(s.seq_scaling_matrix_present_flag);
      if (s.seq_scaling_matrix_present_flag) {
        // 4:4:4 has six 8x8 lists rather than two, hence 12 lists instead of 8. An SPS has nothing
        // above it to inherit from, so the null fallback selects the default tables.
        write_lists(w, s.scaling_lists, s.chroma_format_idc == 3 ? 12 : 8, nullptr, coding.lists);
      }
      break;
    default:
      break;
  }
  // Both log2 sizes are coded less 4, so 4 is written as 0; a smaller value would wrap around in
  // the unsigned subtraction.
  w.ue(s.log2_max_frame_num - 4u).ue(s.pic_order_cnt_type);
  if (s.pic_order_cnt_type == 0) w.ue(s.log2_max_pic_order_cnt_lsb - 4u);
  if (s.pic_order_cnt_type == 1) {
    w.flag(s.delta_pic_order_always_zero_flag).se(s.offset_for_non_ref_pic).se(s.offset_for_top_to_bottom_field);
    w.ue(s.offset_for_ref_frame.size());
    for (std::int32_t off : s.offset_for_ref_frame) w.se(off);
  }
  w.ue(s.max_num_ref_frames).flag(s.gaps_in_frame_num_value_allowed_flag);
  w.ue(s.pic_width_in_mbs - 1u).ue(s.pic_height_in_map_units - 1u).flag(s.frame_mbs_only_flag);
  if (!s.frame_mbs_only_flag) w.flag(s.mb_adaptive_frame_field_flag);
  w.flag(s.direct_8x8_inference_flag).flag(s.frame_cropping_flag);
  if (s.frame_cropping_flag) {
    w.ue(s.frame_crop_left_offset).ue(s.frame_crop_right_offset).ue(s.frame_crop_top_offset).ue(s.frame_crop_bottom_offset);
  }
  w.flag(s.vui.has_value());
  // A cut restriction ends the payload here, without the trailing bits a complete SPS gets.
  if (s.vui && !write_vui(w, *s.vui, coding.restriction_fields)) return w.bytes();
  return w.trailing().bytes();
}

// `sps` is consulted just for the scaling lists of the extension, so a default one will do for a
// PPS without them.
std::vector<std::uint8_t> pps_rbsp(const params::Pps& p, const params::Sps& sps) {
  if (p.num_slice_groups != 1) throw std::invalid_argument("slice groups are not written");
  BitWriter w;
  w.ue(p.pic_parameter_set_id).ue(p.seq_parameter_set_id).flag(p.entropy_coding_mode_flag);
  // The 0 is the number of slice groups less one, which the check above guarantees.
  w.flag(p.bottom_field_pic_order_in_frame_present_flag).ue(0);
  w.ue(p.num_ref_idx_l0_default_active - 1).ue(p.num_ref_idx_l1_default_active - 1);
  w.flag(p.weighted_pred_flag).u(2, p.weighted_bipred_idc);
  // Both initial QPs are coded relative to 26, so 30 is written as 4.
  w.se(p.pic_init_qp - 26).se(p.pic_init_qs - 26).se(p.chroma_qp_index_offset);
  w.flag(p.deblocking_filter_control_present_flag).flag(p.constrained_intra_pred_flag);
  w.flag(p.redundant_pic_cnt_present_flag);
  if (p.extension_present) {
    w.flag(p.transform_8x8_mode_flag).flag(p.pic_scaling_matrix_present_flag);
    if (p.pic_scaling_matrix_present_flag) {
      // Six 4x4 lists, plus the 8x8 lists if the 8x8 transform is on: 6, 8 or, in 4:4:4, 12 in
      // all.
      const std::uint32_t count = 6 + (p.transform_8x8_mode_flag ? (sps.chroma_format_idc == 3 ? 6 : 2) : 0);
      write_lists(w, p.scaling_lists, count, sps.seq_scaling_matrix_present_flag ? &sps.scaling_lists : nullptr, {});
    }
    w.se(p.second_chroma_qp_index_offset);
  }
  return w.trailing().bytes();
}

// Adds no trailing or alignment bits, so the caller can go on with slice data in the same writer.
void write_slice_header(BitWriter& w, const slice::SliceHeader& h, const params::Sps& sps, const params::Pps& pps) {
  using slice::SliceType;
  // The raw type is written, but the conditions below test `slice_type`. The two must agree modulo
  // 5: raw 7 goes with type 2, I.
  w.ue(h.first_mb_in_slice).ue(h.slice_type_raw).ue(h.pic_parameter_set_id);
  if (sps.separate_colour_plane_flag) w.u(2, h.colour_plane_id);
  w.u(sps.log2_max_frame_num, h.frame_num);
  if (!sps.frame_mbs_only_flag) {
    w.flag(h.field_pic_flag);
    if (h.field_pic_flag) w.flag(h.bottom_field_flag);
  }
  if (h.idr_pic_flag) w.ue(h.idr_pic_id);
  // A field picture has no second field of its own to give an offset for.
  const bool bottom_delta = pps.bottom_field_pic_order_in_frame_present_flag && !h.field_pic_flag;
  if (sps.pic_order_cnt_type == 0) {
    w.u(sps.log2_max_pic_order_cnt_lsb, h.pic_order_cnt_lsb);
    if (bottom_delta) w.se(h.delta_pic_order_cnt_bottom);
  } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
    w.se(h.delta_pic_order_cnt[0]);
    if (bottom_delta) w.se(h.delta_pic_order_cnt[1]);
  }
  if (pps.redundant_pic_cnt_present_flag) w.ue(h.redundant_pic_cnt);
  const SliceType t = h.slice_type;
  const bool is_p = t == SliceType::P || t == SliceType::SP, is_b = t == SliceType::B;
  if (is_b) w.flag(h.direct_spatial_mv_pred_flag);
  if (is_p || is_b) {
    w.flag(h.num_ref_idx_active_override_flag);
    // Without the override the counts are not written and a reader takes the PPS defaults, so the
    // active counts in `h` should equal those.
    if (h.num_ref_idx_active_override_flag) {
      w.ue(h.num_ref_idx_l0_active - 1);
      if (is_b) w.ue(h.num_ref_idx_l1_active - 1);
    }
  }
  for (int list = 0; list < (is_b ? 2 : is_p ? 1 : 0); ++list) {
    w.flag(h.ref_pic_list_modification_flag[std::size_t(list)]);
    if (!h.ref_pic_list_modification_flag[std::size_t(list)]) continue;
    for (const auto& m : h.ref_pic_list_modification[std::size_t(list)]) w.ue(m.modification_of_pic_nums_idc).ue(m.value);
    // 3 ends the modifications; without it a reader would take the following fields as more of
    // them.
    w.ue(3);
  }
  // Explicit weighting alone carries a table; bipred mode 2 derives its weights. value() throws if
  // the table is needed but not set.
  if ((pps.weighted_pred_flag && is_p) || (pps.weighted_bipred_idc == 1 && is_b)) {
    const slice::PredWeightTable& t = h.pred_weight_table.value();
    const bool chroma = sps.chroma_array_type() != 0;
    w.ue(t.luma_log2_weight_denom);
    if (chroma) w.ue(t.chroma_log2_weight_denom);
    for (int list = 0; list < (is_b ? 2 : 1); ++list) {
      const auto& entries = t.entries[std::size_t(list)];
      const std::uint32_t count = list == 0 ? h.num_ref_idx_l0_active : h.num_ref_idx_l1_active;
      // The table's length is not in the syntax: a reader uses the active count, so a different
      // size would shift all later fields.
      if (entries.size() != count) throw std::invalid_argument("weight table size differs from the active count");
      for (const slice::WeightEntry& e : entries) {
        w.flag(e.luma_weight_flag);
        if (e.luma_weight_flag) w.se(e.luma_weight).se(e.luma_offset);
        if (!chroma) continue;
        w.flag(e.chroma_weight_flag);
        if (e.chroma_weight_flag) {
          for (int c = 0; c < 2; ++c) w.se(e.chroma_weight[std::size_t(c)]).se(e.chroma_offset[std::size_t(c)]);
        }
      }
    }
  }
  if (h.nal_ref_idc != 0) {
    if (h.idr_pic_flag) {
      w.flag(h.no_output_of_prior_pics_flag).flag(h.long_term_reference_flag);
    } else {
      w.flag(h.adaptive_ref_pic_marking_mode_flag);
      if (h.adaptive_ref_pic_marking_mode_flag) {
        // Each operation brings its own operands: 3 writes a picture number difference and then a
        // long-term index, 5 writes none. The 0 after the loop ends the list.
        for (const slice::Mmco& m : h.mmcos) {
          w.ue(m.op);
          if (m.op == 1 || m.op == 3) w.ue(m.difference_of_pic_nums_minus1);
          if (m.op == 2) w.ue(m.long_term_pic_num);
          if (m.op == 3 || m.op == 6) w.ue(m.long_term_frame_idx);
          if (m.op == 4) w.ue(m.max_long_term_frame_idx_plus1);
        }
        w.ue(0);
      }
    }
  }
  if (pps.entropy_coding_mode_flag && !h.is_intra()) w.ue(h.cabac_init_idc);
  w.se(h.slice_qp_delta);
  if (t == SliceType::SP) w.flag(h.sp_for_switch_flag);
  if (t == SliceType::SP || t == SliceType::SI) w.se(h.slice_qs_delta);
  if (pps.deblocking_filter_control_present_flag) {
    w.ue(h.disable_deblocking_filter_idc);
    // With 1 the filter is off and the offsets are absent from the syntax.
    if (h.disable_deblocking_filter_idc != 1) w.se(h.slice_alpha_c0_offset_div2).se(h.slice_beta_offset_div2);
  }
}

std::vector<std::uint8_t> nal_unit(std::uint32_t nal_ref_idc, std::uint32_t type, std::span<const std::uint8_t> rbsp) {
  std::vector<std::uint8_t> out = {0, 0, 0, 1, std::uint8_t((nal_ref_idc << 5) | type)};
  int zeros = 0;
  for (std::uint8_t b : rbsp) {
    // Two zeros followed by a byte of at most 3 could pass for a start code, so a 3 goes between:
    // 0 0 1 becomes 0 0 3 1. The count restarts because the 3 breaks the run, so 0 0 0 0 becomes 0
    // 0 3 0 0.
    if (zeros == 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// Parameter sets must precede the slices that use them. A failed parse throws, as does an id not
// found among the changed sets.
std::vector<std::uint8_t> rewrite_headers(std::span<const std::uint8_t> annexb, const HeaderRewrite& r) {
  params::ParamSets read;                                  // as they came, for parsing
  std::map<std::uint32_t, params::Sps> sps_out;            // as changed, for writing
  std::map<std::uint32_t, params::Pps> pps_out;
  std::vector<std::uint8_t> out;
  std::size_t picture = 0;
  bool any_slice = false;
  for (const auto nal : bitstream::annexb_nals(annexb)) {
    if (nal.empty()) continue;
    // Each NAL unit keeps the length of its start code: three bytes or four.
    const std::size_t at = std::size_t(nal.data() - annexb.data());
    // With fewer than four bytes in front there is no room for the long form, as with a first NAL
    // unit at offset 3.
    const bool short_code = at < 4 || annexb[at - 4] != 0;
    auto append = [&out, short_code](const std::vector<std::uint8_t>& v) {
      // nal_unit starts with 0 0 0 1, so skipping one byte leaves the short form.
      out.insert(out.end(), v.begin() + (short_code ? 1 : 0), v.end());
    };
    const std::uint32_t ref_idc = nal[0] >> 5, type = nal[0] & 31;
    const auto rbsp = bitstream::unescape_rbsp(nal.subspan(1));
    if (type == 7) {
      auto sps = params::Sps::parse(rbsp);
      if (!sps) throw std::runtime_error("SPS: " + sps.error().to_string());
      // Copied before the callback runs. If that raises log2_max_frame_num from 4 to 8, incoming
      // headers are still parsed with 4 bits and written with 8.
      read.sps[sps->seq_parameter_set_id] = std::make_shared<params::Sps>(*sps);
      if (r.sps) r.sps(*sps);
      sps_out[sps->seq_parameter_set_id] = *sps;
      append(nal_unit(ref_idc, type, sps_rbsp(*sps)));
    } else if (type == 8) {
      auto pps = params::Pps::parse(rbsp, read.sps);
      if (!pps) throw std::runtime_error("PPS: " + pps.error().to_string());
      read.pps[pps->pic_parameter_set_id] = std::make_shared<params::Pps>(*pps);
      const params::Sps& sps = sps_out.at(pps->seq_parameter_set_id);
      if (r.pps) r.pps(*pps, sps);
      pps_out[pps->pic_parameter_set_id] = *pps;
      append(nal_unit(ref_idc, type, pps_rbsp(*pps, sps)));
    } else if (type == 1 || type == 5) {
      auto h = slice::SliceHeader::parse(rbsp, std::uint8_t(ref_idc), std::uint8_t(type), read);
      if (!h) throw std::runtime_error("slice header: " + h.error().to_string());
      // A slice starting at macroblock 0 opens a new picture, except the very first slice: starts
      // of 0, 2, 0 give pictures 0, 0, 1. Counting comes before the callback, so dropped slices
      // count too.
      if (h->first_mb_in_slice == 0 && any_slice) ++picture;
      any_slice = true;
      if (r.slice && !r.slice(*h, picture)) continue;
      // Looked up after the callback, so a slice pointed at another PPS is written with that one.
      const params::Pps& pps = pps_out.at(h->pic_parameter_set_id);
      const params::Sps& sps = sps_out.at(pps.seq_parameter_set_id);
      BitWriter w;
      write_slice_header(w, *h, sps, pps);
      const std::uint64_t stop = bitstream::BitReader(rbsp).rbsp_stop_bit();
      bitstream::BitReader data(rbsp);
      data.set_position(h->data_bit_offset);
      // Copies the bits from the end of the old header up to the stop bit, at most 32 at a time:
      // 70 bits go as 32, 32 and 6. The stop bit is left out because trailing() writes a new one.
      for (std::uint64_t left = stop - h->data_bit_offset; left > 0;) {
        const std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(left, 32));
        w.u(n, data.u(n));
        left -= n;
      }
      // The NAL header follows the changed slice header, so a callback that clears idr_pic_flag
      // turns type 5 into 1.
      append(nal_unit(h->nal_ref_idc, h->idr_pic_flag ? 5 : 1, w.trailing().bytes()));
    } else {
      // Other types keep their payload; its emulation prevention was removed above and is put back
      // here.
      append(nal_unit(ref_idc, type, rbsp));
    }
  }
  return out;
}

}  // namespace zadoziv::h264::testing
