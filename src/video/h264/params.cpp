#include "video/h264/params.hpp"

#include <algorithm>
#include <string>

#include "video/h264/tables.hpp"
#include "video/h264/syntax.hpp"
#include "base/try.hpp"

namespace zadoziv::h264::params {

using bitstream::BitError;
using bitstream::BitReader;

namespace {

using syntax::bits;
using syntax::fail;
using syntax::flag;
using syntax::se;
using syntax::ue;

// Reads one scaling list of n entries into `list`; sets `use_default` when the list
// signals the default matrix.
std::expected<void, Error> read_list(BitReader& r, std::uint8_t* list, int n, bool& use_default) {
  std::int32_t last = 8, next = 8;
  use_default = false;
  for (int j = 0; j < n; ++j) {
    if (next != 0) {
      ZADOZIV_TRY(std::int32_t delta, se(r));
      if (delta < -128 || delta > 127) return fail("delta_scale out of range");
      next = (last + delta + 256) % 256;
      if (j == 0 && next == 0) {
        use_default = true;
        return {};
      }
    }
    list[j] = static_cast<std::uint8_t>(next == 0 ? last : next);
    last = list[j];
  }
  return {};
}

}  // namespace

ZzLists ZzLists::flat() {
  ZzLists z;
  for (auto& l : z.scaling_list4x4) l.fill(16);
  for (auto& l : z.scaling_list8x8) l.fill(16);
  return z;
}

ScalingMatrices ZzLists::to_matrices() const {
  ScalingMatrices m;
  for (int l = 0; l < 6; ++l) {
    for (int k = 0; k < 16; ++k) m.weight_scale4x4[l][tables::kZigzag4x4[k]] = scaling_list4x4[l][k];
    for (int k = 0; k < 64; ++k) m.weight_scale8x8[l][tables::kZigzag8x8[k]] = scaling_list8x8[l][k];
  }
  return m;
}

ScalingMatrices ScalingMatrices::flat() {
  ScalingMatrices m;
  for (auto& l : m.weight_scale4x4) l.fill(16);
  for (auto& l : m.weight_scale8x8) l.fill(16);
  return m;
}

bool ScalingMatrices::is_flat() const { return *this == flat(); }

std::expected<std::uint32_t, Error> plus(std::uint32_t value, std::uint32_t addend, std::string_view message) {
  const std::uint64_t sum = std::uint64_t(value) + addend;
  if (sum > 0xFFFFFFFFull) return fail(std::string(message));
  return std::uint32_t(sum);
}

std::expected<ZzLists, Error> parse_scaling_lists(BitReader& r, std::uint32_t count, const ZzLists* fallback) {
  ZzLists z = ZzLists::flat();
  const std::uint32_t walk = std::max<std::uint32_t>(8, count);
  for (std::uint32_t i = 0; i < walk; ++i) {
    bool present = false;
    if (i < count) {
      ZADOZIV_TRY(present, flag(r));
    }
    if (present) {
      bool use_default = false;
      if (i < 6) {
        ZADOZIV_CHECK(read_list(r, z.scaling_list4x4[i].data(), 16, use_default));
        if (use_default) z.scaling_list4x4[i] = i < 3 ? tables::kDefault4x4Intra : tables::kDefault4x4Inter;
      } else {
        ZADOZIV_CHECK(read_list(r, z.scaling_list8x8[i - 6].data(), 64, use_default));
        if (use_default) z.scaling_list8x8[i - 6] = (i % 2 == 0) ? tables::kDefault8x8Intra : tables::kDefault8x8Inter;
      }
      continue;
    }
    // Fall-back: rule B takes the given set, rule A the defaults; the other lists copy
    // the previous list of the same kind.
    if (i == 0 || i == 3) {
      z.scaling_list4x4[i] = fallback ? fallback->scaling_list4x4[i]
                                      : (i == 0 ? tables::kDefault4x4Intra : tables::kDefault4x4Inter);
    } else if (i < 6) {
      z.scaling_list4x4[i] = z.scaling_list4x4[i - 1];
    } else if (i == 6 || i == 7) {
      z.scaling_list8x8[i - 6] = fallback ? fallback->scaling_list8x8[i - 6]
                                          : (i == 6 ? tables::kDefault8x8Intra : tables::kDefault8x8Inter);
    } else {
      z.scaling_list8x8[i - 6] = z.scaling_list8x8[i - 8];
    }
  }
  if (count < 9) {
    // Cb and Cr 8x8 lists follow the Y list of the same kind.
    z.scaling_list8x8[2] = z.scaling_list8x8[0];
    z.scaling_list8x8[4] = z.scaling_list8x8[0];
    z.scaling_list8x8[3] = z.scaling_list8x8[1];
    z.scaling_list8x8[5] = z.scaling_list8x8[1];
  }
  return z;
}

std::expected<HrdParameters, Error> parse_hrd(BitReader& r) {
  HrdParameters h;
  ZADOZIV_TRY(std::uint32_t cpb_cnt_minus1, ue(r));
  ZADOZIV_TRY(h.cpb_cnt, plus(cpb_cnt_minus1, 1, "cpb_cnt_minus1 out of range"));
  if (h.cpb_cnt > 32) return fail("cpb_cnt_minus1 out of range");
  ZADOZIV_TRY(std::uint32_t brs, bits(r, 4));
  ZADOZIV_TRY(std::uint32_t css, bits(r, 4));
  h.bit_rate_scale = std::uint8_t(brs);
  h.cpb_size_scale = std::uint8_t(css);
  for (std::uint32_t i = 0; i < h.cpb_cnt; ++i) {
    ZADOZIV_TRY(std::uint32_t br, ue(r));
    ZADOZIV_TRY(std::uint32_t cs, ue(r));
    ZADOZIV_TRY(bool cbr, flag(r));
    h.bit_rate_value_minus1.push_back(br);
    h.cpb_size_value_minus1.push_back(cs);
    h.cbr_flag.push_back(cbr);
  }
  ZADOZIV_TRY(std::uint32_t a, bits(r, 5));
  ZADOZIV_TRY(std::uint32_t b, bits(r, 5));
  ZADOZIV_TRY(std::uint32_t c, bits(r, 5));
  ZADOZIV_TRY(std::uint32_t d, bits(r, 5));
  h.initial_cpb_removal_delay_length = std::uint8_t(a + 1);
  h.cpb_removal_delay_length = std::uint8_t(b + 1);
  h.dpb_output_delay_length = std::uint8_t(c + 1);
  h.time_offset_length = std::uint8_t(d);
  return h;
}

namespace {
std::expected<BitstreamRestriction, Error> parse_restriction(BitReader& r) {
  BitstreamRestriction b;
  ZADOZIV_TRY(b.motion_vectors_over_pic_boundaries_flag, flag(r));
  ZADOZIV_TRY(b.max_bytes_per_pic_denom, ue(r));
  ZADOZIV_TRY(b.max_bits_per_mb_denom, ue(r));
  ZADOZIV_TRY(b.log2_max_mv_length_horizontal, ue(r));
  ZADOZIV_TRY(b.log2_max_mv_length_vertical, ue(r));
  ZADOZIV_TRY(b.max_num_reorder_frames, ue(r));
  ZADOZIV_TRY(b.max_dec_frame_buffering, ue(r));
  return b;
}
}  // namespace

std::expected<Vui, Error> parse_vui(BitReader& r) {
  Vui v;
  ZADOZIV_TRY(v.aspect_ratio_info_present_flag, flag(r));
  if (v.aspect_ratio_info_present_flag) {
    ZADOZIV_TRY(std::uint32_t idc, bits(r, 8));
    v.aspect_ratio_idc = std::uint8_t(idc);
    if (idc == 255) {
      ZADOZIV_TRY(std::uint32_t w, bits(r, 16));
      ZADOZIV_TRY(std::uint32_t h, bits(r, 16));
      v.sar_width = std::uint16_t(w);
      v.sar_height = std::uint16_t(h);
    } else if (idc >= 1 && idc <= 16) {
      v.sar_width = tables::kSampleAspect[idc].width;
      v.sar_height = tables::kSampleAspect[idc].height;
    }
  }
  ZADOZIV_TRY(bool overscan_info, flag(r));
  if (overscan_info) {
    ZADOZIV_TRY(bool appropriate, flag(r));
    v.overscan_appropriate_flag = appropriate;
  }
  ZADOZIV_TRY(v.video_signal_type_present_flag, flag(r));
  if (v.video_signal_type_present_flag) {
    ZADOZIV_TRY(std::uint32_t fmt, bits(r, 3));
    v.video_format = std::uint8_t(fmt);
    ZADOZIV_TRY(v.video_full_range_flag, flag(r));
    ZADOZIV_TRY(v.colour_description_present_flag, flag(r));
    if (v.colour_description_present_flag) {
      ZADOZIV_TRY(std::uint32_t cp, bits(r, 8));
      ZADOZIV_TRY(std::uint32_t tc, bits(r, 8));
      ZADOZIV_TRY(std::uint32_t mc, bits(r, 8));
      v.colour_primaries = std::uint8_t(cp);
      v.transfer_characteristics = std::uint8_t(tc);
      v.matrix_coefficients = std::uint8_t(mc);
    }
  }
  ZADOZIV_TRY(bool chroma_loc, flag(r));
  if (chroma_loc) {
    ZADOZIV_TRY(std::uint32_t top, ue(r));
    ZADOZIV_TRY(std::uint32_t bottom, ue(r));
    v.chroma_sample_loc = std::pair{top, bottom};
  }
  ZADOZIV_TRY(bool timing, flag(r));
  if (timing) {
    TimingInfo t;
    ZADOZIV_TRY(t.num_units_in_tick, bits(r, 32));
    ZADOZIV_TRY(t.time_scale, bits(r, 32));
    ZADOZIV_TRY(t.fixed_frame_rate_flag, flag(r));
    v.timing_info = t;
  }
  ZADOZIV_TRY(bool nal_hrd, flag(r));
  if (nal_hrd) {
    ZADOZIV_TRY(v.nal_hrd_parameters, parse_hrd(r));
  }
  ZADOZIV_TRY(bool vcl_hrd, flag(r));
  if (vcl_hrd) {
    ZADOZIV_TRY(v.vcl_hrd_parameters, parse_hrd(r));
  }
  if (nal_hrd || vcl_hrd) {
    ZADOZIV_TRY(v.low_delay_hrd_flag, flag(r));
  }
  ZADOZIV_TRY(v.pic_struct_present_flag, flag(r));
  if (r.bits_left() > 0) {
    ZADOZIV_TRY(bool restriction, flag(r));
    if (restriction) {
      // Streams cut inside the restriction are common enough to tolerate.
      auto b = parse_restriction(r);
      if (b) v.bitstream_restriction = *b;
    }
  }
  return v;
}

std::expected<Sps, Error> Sps::parse(std::span<const std::uint8_t> payload) {
  BitReader r(payload);
  Sps s;
  if (r.bits_left() < 24) return std::unexpected(Error(BitError(BitError::Kind::UnexpectedEnd)));
  s.profile_idc = std::uint8_t(*r.read_bits(8));
  s.constraint_flags = std::uint8_t(*r.read_bits(8));
  s.level_idc = std::uint8_t(*r.read_bits(8));
  ZADOZIV_TRY(s.seq_parameter_set_id, ue(r));
  if (s.seq_parameter_set_id >= 32) {
    return fail("seq_parameter_set_id " + std::to_string(s.seq_parameter_set_id) + " out of range");
  }
  switch (s.profile_idc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135: {
      ZADOZIV_TRY(s.chroma_format_idc, ue(r));
      if (s.chroma_format_idc > 3) return fail("chroma_format_idc out of range");
      if (s.chroma_format_idc == 3) {
        ZADOZIV_TRY(s.separate_colour_plane_flag, flag(r));
      }
      ZADOZIV_TRY(std::uint32_t luma_minus8, ue(r));
      ZADOZIV_TRY(s.bit_depth_luma, plus(luma_minus8, 8, "bit depth out of range"));
      ZADOZIV_TRY(std::uint32_t chroma_minus8, ue(r));
      ZADOZIV_TRY(s.bit_depth_chroma, plus(chroma_minus8, 8, "bit depth out of range"));
      if (s.bit_depth_luma > 14 || s.bit_depth_chroma > 14) return fail("bit depth out of range");
      ZADOZIV_TRY(s.qpprime_y_zero_transform_bypass_flag, flag(r));
      ZADOZIV_TRY(s.seq_scaling_matrix_present_flag, flag(r));
      if (s.seq_scaling_matrix_present_flag) {
        ZADOZIV_TRY(s.scaling_lists, parse_scaling_lists(r, s.chroma_format_idc == 3 ? 12 : 8, nullptr));
      }
      break;
    }
    default:
      break;
  }
  ZADOZIV_TRY(std::uint32_t log2_frame_num_minus4, ue(r));
  ZADOZIV_TRY(s.log2_max_frame_num, plus(log2_frame_num_minus4, 4, "log2_max_frame_num out of range"));
  if (s.log2_max_frame_num > 16) return fail("log2_max_frame_num out of range");
  ZADOZIV_TRY(s.pic_order_cnt_type, ue(r));
  if (s.pic_order_cnt_type > 2) return fail("pic_order_cnt_type out of range");
  if (s.pic_order_cnt_type == 0) {
    ZADOZIV_TRY(std::uint32_t lsb_minus4, ue(r));
    ZADOZIV_TRY(s.log2_max_pic_order_cnt_lsb, plus(lsb_minus4, 4, "log2_max_pic_order_cnt_lsb out of range"));
    if (s.log2_max_pic_order_cnt_lsb > 16) return fail("log2_max_pic_order_cnt_lsb out of range");
  } else if (s.pic_order_cnt_type == 1) {
    ZADOZIV_TRY(s.delta_pic_order_always_zero_flag, flag(r));
    ZADOZIV_TRY(s.offset_for_non_ref_pic, se(r));
    ZADOZIV_TRY(s.offset_for_top_to_bottom_field, se(r));
    ZADOZIV_TRY(std::uint32_t n, ue(r));
    if (n > 255) return fail("num_ref_frames_in_pic_order_cnt_cycle out of range");
    s.offset_for_ref_frame.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      ZADOZIV_TRY(std::int32_t off, se(r));
      s.offset_for_ref_frame.push_back(off);
    }
  }
  ZADOZIV_TRY(s.max_num_ref_frames, ue(r));
  if (s.max_num_ref_frames > 16) return fail("max_num_ref_frames out of range");
  ZADOZIV_TRY(s.gaps_in_frame_num_value_allowed_flag, flag(r));
  ZADOZIV_TRY(std::uint32_t w_minus1, ue(r));
  ZADOZIV_TRY(s.pic_width_in_mbs, plus(w_minus1, 1, "picture too large"));
  ZADOZIV_TRY(std::uint32_t h_minus1, ue(r));
  ZADOZIV_TRY(s.pic_height_in_map_units, plus(h_minus1, 1, "picture too large"));
  if (s.pic_width_in_mbs > 1024 || s.pic_height_in_map_units > 1024) return fail("picture too large");
  ZADOZIV_TRY(s.frame_mbs_only_flag, flag(r));
  if (!s.frame_mbs_only_flag) {
    ZADOZIV_TRY(s.mb_adaptive_frame_field_flag, flag(r));
  }
  ZADOZIV_TRY(s.direct_8x8_inference_flag, flag(r));
  ZADOZIV_TRY(s.frame_cropping_flag, flag(r));
  if (s.frame_cropping_flag) {
    ZADOZIV_TRY(s.frame_crop_left_offset, ue(r));
    ZADOZIV_TRY(s.frame_crop_right_offset, ue(r));
    ZADOZIV_TRY(s.frame_crop_top_offset, ue(r));
    ZADOZIV_TRY(s.frame_crop_bottom_offset, ue(r));
  }
  ZADOZIV_TRY(bool vui_present, flag(r));
  if (vui_present) {
    ZADOZIV_TRY(s.vui, parse_vui(r));
  }
  s.scaling_matrices = s.seq_scaling_matrix_present_flag ? s.scaling_lists.to_matrices() : ScalingMatrices::flat();

  if (s.frame_cropping_flag) {
    std::uint32_t unit_x = 1, unit_y = 2 - std::uint32_t(s.frame_mbs_only_flag);
    if (s.chroma_array_type() != 0) {
      const std::uint32_t sub_w = s.chroma_format_idc == 3 ? 1 : 2;
      const std::uint32_t sub_h = s.chroma_format_idc == 1 ? 2 : 1;
      unit_x = sub_w;
      unit_y = sub_h * (2 - std::uint32_t(s.frame_mbs_only_flag));
    }
    auto fits = [](std::uint32_t a, std::uint32_t b, std::uint32_t unit, std::uint64_t limit) {
      const std::uint64_t sum = std::uint64_t(a) + b;
      if (sum > 0xFFFFFFFFull) return false;
      const std::uint64_t scaled = sum * unit;
      if (scaled > 0xFFFFFFFFull) return false;
      return scaled < limit;
    };
    const std::uint64_t width = 16ull * s.pic_width_in_mbs;
    const std::uint64_t height = 16ull * (2 - std::uint32_t(s.frame_mbs_only_flag)) * s.pic_height_in_map_units;
    if (!fits(s.frame_crop_left_offset, s.frame_crop_right_offset, unit_x, width) ||
        !fits(s.frame_crop_top_offset, s.frame_crop_bottom_offset, unit_y, height)) {
      return fail("frame cropping exceeds picture size");
    }
  }
  return s;
}

std::expected<void, Error> Sps::check_supported() const {
  if (!frame_mbs_only_flag) return std::unexpected(error::unsupported("interlaced (field / MBAFF) coding"));
  if (separate_colour_plane_flag || chroma_format_idc != 1) {
    return std::unexpected(error::unsupported("chroma_format_idc " + std::to_string(chroma_format_idc) +
                                              " (only 4:2:0 is implemented)"));
  }
  if (bit_depth_luma != 8 || bit_depth_chroma != 8) {
    return std::unexpected(error::unsupported("bit depth luma " + std::to_string(bit_depth_luma) + " chroma " +
                                              std::to_string(bit_depth_chroma) + " (only 8-bit is implemented)"));
  }
  if (qpprime_y_zero_transform_bypass_flag) {
    return std::unexpected(error::unsupported("qpprime_y_zero_transform_bypass (lossless)"));
  }
  // An SPS may announce up to 16384 x 16384 samples; refuse what would cost gigabytes.
  const std::uint64_t width = 16ull * pic_width_in_mbs;
  const std::uint64_t height = 16ull * (2 - std::uint32_t(frame_mbs_only_flag)) * pic_height_in_map_units;
  if (width * height > kMaxPictureSamples) {
    return std::unexpected(error::unsupported(std::to_string(width) + "x" + std::to_string(height) +
                                              " is larger than Dazuvoda Ridoz decodes"));
  }
  return {};
}

std::uint32_t Sps::max_dpb_frames() const {
  std::uint32_t max_dpb_mbs = 184320;
  switch (level_idc) {
    case 9: case 10: max_dpb_mbs = 396; break;
    case 11: {
      const bool high = profile_idc == 100 || profile_idc == 110 || profile_idc == 122 || profile_idc == 44 ||
                        profile_idc == 244;
      max_dpb_mbs = (constraint_set3_flag() && !high) ? 396 : 900;
      break;
    }
    case 12: case 13: case 20: max_dpb_mbs = 2376; break;
    case 21: max_dpb_mbs = 4752; break;
    case 22: case 30: max_dpb_mbs = 8100; break;
    case 31: max_dpb_mbs = 18000; break;
    case 32: max_dpb_mbs = 20480; break;
    case 40: case 41: max_dpb_mbs = 32768; break;
    case 42: max_dpb_mbs = 34816; break;
    case 50: max_dpb_mbs = 110400; break;
    case 51: case 52: max_dpb_mbs = 184320; break;
    case 60: case 61: case 62: max_dpb_mbs = 696320; break;
    default: break;
  }
  const std::uint64_t frame_mbs =
      std::uint64_t(pic_width_in_mbs) * pic_height_in_map_units * (2 - std::uint32_t(frame_mbs_only_flag));
  std::uint32_t value = frame_mbs > max_dpb_mbs ? 1 : std::uint32_t(std::min<std::uint64_t>(16, max_dpb_mbs / frame_mbs));
  if (vui && vui->bitstream_restriction) value = std::min<std::uint32_t>(16, vui->bitstream_restriction->max_dec_frame_buffering);
  return std::max({value, max_num_ref_frames, 1u});
}

std::expected<Pps, Error> Pps::parse(std::span<const std::uint8_t> payload,
                                     std::span<const std::shared_ptr<const Sps>> sps_table) {
  BitReader r(payload);
  Pps p;
  ZADOZIV_TRY(p.pic_parameter_set_id, ue(r));
  if (p.pic_parameter_set_id >= 256) return fail("pic_parameter_set_id out of range");
  ZADOZIV_TRY(p.seq_parameter_set_id, ue(r));
  if (p.seq_parameter_set_id >= 32) return fail("seq_parameter_set_id out of range");
  const Sps* sps = p.seq_parameter_set_id < sps_table.size() ? sps_table[p.seq_parameter_set_id].get() : nullptr;
  if (!sps) {
    return std::unexpected(Error::missing_parameter_set("SPS " + std::to_string(p.seq_parameter_set_id) + " for PPS " +
                                                        std::to_string(p.pic_parameter_set_id)));
  }
  ZADOZIV_TRY(p.entropy_coding_mode_flag, flag(r));
  ZADOZIV_TRY(p.bottom_field_pic_order_in_frame_present_flag, flag(r));
  ZADOZIV_TRY(std::uint32_t groups_minus1, ue(r));
  ZADOZIV_TRY(p.num_slice_groups, plus(groups_minus1, 1, "num_slice_groups out of range"));
  if (p.num_slice_groups > 8) return fail("num_slice_groups out of range");
  if (p.num_slice_groups >= 2) {
    ZADOZIV_TRY(p.slice_group_map_type, ue(r));
    switch (p.slice_group_map_type) {
      case 0:
        for (std::uint32_t i = 0; i < p.num_slice_groups; ++i) {
          ZADOZIV_TRY([[maybe_unused]] std::uint32_t run_length_minus1, ue(r));
        }
        break;
      case 2:
        for (std::uint32_t i = 0; i + 1 < p.num_slice_groups; ++i) {
          ZADOZIV_TRY([[maybe_unused]] std::uint32_t top_left, ue(r));
          ZADOZIV_TRY([[maybe_unused]] std::uint32_t bottom_right, ue(r));
        }
        break;
      case 3: case 4: case 5: {
        ZADOZIV_TRY([[maybe_unused]] bool change_direction, flag(r));
        ZADOZIV_TRY([[maybe_unused]] std::uint32_t change_rate_minus1, ue(r));
        break;
      }
      case 6: {
        ZADOZIV_TRY(std::uint32_t size_minus1, ue(r));
        ZADOZIV_TRY(std::uint32_t size, plus(size_minus1, 1, "pic_size_in_map_units_minus1 out of range"));
        std::uint32_t id_bits = 0;
        while ((1u << id_bits) < p.num_slice_groups) ++id_bits;
        const std::uint64_t skip = std::uint64_t(size) * id_bits;
        if (r.bits_left() < skip) return std::unexpected(Error(BitError(BitError::Kind::UnexpectedEnd)));
        r.set_position(r.position() + skip);
        break;
      }
      default:
        break;
    }
  }
  ZADOZIV_TRY(std::uint32_t l0_minus1, ue(r));
  ZADOZIV_TRY(p.num_ref_idx_l0_default_active, plus(l0_minus1, 1, "num_ref_idx_default_active out of range"));
  ZADOZIV_TRY(std::uint32_t l1_minus1, ue(r));
  ZADOZIV_TRY(p.num_ref_idx_l1_default_active, plus(l1_minus1, 1, "num_ref_idx_default_active out of range"));
  if (p.num_ref_idx_l0_default_active > 32 || p.num_ref_idx_l1_default_active > 32) {
    return fail("num_ref_idx_default_active out of range");
  }
  ZADOZIV_TRY(p.weighted_pred_flag, flag(r));
  ZADOZIV_TRY(p.weighted_bipred_idc, bits(r, 2));
  ZADOZIV_TRY(std::int32_t qp_minus26, se(r));
  if (qp_minus26 > INT32_MAX - 26) return fail("pic_init_qp_minus26 out of range");
  p.pic_init_qp = qp_minus26 + 26;
  ZADOZIV_TRY(std::int32_t qs_minus26, se(r));
  if (qs_minus26 > INT32_MAX - 26) return fail("pic_init_qs_minus26 out of range");
  p.pic_init_qs = qs_minus26 + 26;
  ZADOZIV_TRY(p.chroma_qp_index_offset, se(r));
  if (p.chroma_qp_index_offset < -12 || p.chroma_qp_index_offset > 12) return fail("chroma_qp_index_offset out of range");
  ZADOZIV_TRY(p.deblocking_filter_control_present_flag, flag(r));
  ZADOZIV_TRY(p.constrained_intra_pred_flag, flag(r));
  ZADOZIV_TRY(p.redundant_pic_cnt_present_flag, flag(r));
  p.scaling_matrices = sps->scaling_matrices;
  p.second_chroma_qp_index_offset = p.chroma_qp_index_offset;
  if (r.more_rbsp_data()) {
    p.extension_present = true;
    ZADOZIV_TRY(p.transform_8x8_mode_flag, flag(r));
    ZADOZIV_TRY(p.pic_scaling_matrix_present_flag, flag(r));
    if (p.pic_scaling_matrix_present_flag) {
      const std::uint32_t count = 6 + (p.transform_8x8_mode_flag ? (sps->chroma_format_idc == 3 ? 6 : 2) : 0);
      ZADOZIV_TRY(p.scaling_lists,
               parse_scaling_lists(r, count, sps->seq_scaling_matrix_present_flag ? &sps->scaling_lists : nullptr));
      p.scaling_matrices = p.scaling_lists.to_matrices();
    }
    ZADOZIV_TRY(p.second_chroma_qp_index_offset, se(r));
    if (p.second_chroma_qp_index_offset < -12 || p.second_chroma_qp_index_offset > 12) {
      return fail("second_chroma_qp_index_offset out of range");
    }
  }
  return p;
}

}  // namespace zadoziv::h264::params
