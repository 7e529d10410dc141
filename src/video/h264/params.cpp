/*
 * Turns the payloads of H.264 sequence and picture parameter sets into checked Sps and Pps values.
 * Sps::parse reads the fields in bitstream order and hands scaling lists and the VUI, with its HRD
 * parts, to helpers that advance the same BitReader. Pps::parse needs the SPS it names to be in
 * the table already, since the chroma format sets how many lists follow and the SPS lists act as
 * fall-back. Range errors return at once, while running out of data is mostly tested by a single
 * ok() after a group of reads. Sps::check_supported and Sps::max_dpb_frames work on an SPS that is
 * already parsed.
 */
#include "video/h264/params.hpp"

#include <algorithm>
#include <string>

#include "base/try.hpp"
#include "video/h264/syntax.hpp"
#include "video/h264/tables.hpp"

namespace zadoziv::h264::params {

using bitstream::BitReader;
using syntax::add;
using syntax::fail;
using syntax::read_error;

namespace {

// Reads one scaling list of n entries into `list`; sets `use_default` when the list
// signals the default matrix. False when a delta_scale is out of range.
bool read_list(BitReader& r, std::uint8_t* list, int n, bool& use_default) {
  // The prediction starts from 8, so a first delta of 8 gives an entry of 16.
  std::int32_t last = 8, next = 8;
  use_default = false;
  for (int j = 0; j < n; ++j) {
    if (next != 0) {
      const std::int32_t delta = r.se();
      if (delta < -128 || delta > 127) return false;
      // Adding 256 keeps the dividend positive, as last is at least 1 and delta at least -128.
      // With last 8 and delta -10 the result is 254.
      next = (last + delta + 256) % 256;
      // A first delta of -8 gives next 0, which selects the default matrix. No more deltas follow
      // in the stream, and `list` is left unwritten, so the caller has to fill it.
      if (j == 0 && next == 0) {
        use_default = true;
        return true;
      }
    }
    // A zero after the first entry ends the deltas: next stays 0, nothing more is read, and the
    // remaining entries repeat the last value.
    list[j] = static_cast<std::uint8_t>(next == 0 ? last : next);
    last = list[j];
  }
  return true;
}

// Does no checks of its own. The values count only if the caller finds the reader still ok()
// afterwards.
BitstreamRestriction read_restriction(BitReader& r) {
  BitstreamRestriction b;
  b.motion_vectors_over_pic_boundaries_flag = r.flag();
  b.max_bytes_per_pic_denom = r.ue();
  b.max_bits_per_mb_denom = r.ue();
  b.log2_max_mv_length_horizontal = r.ue();
  b.log2_max_mv_length_vertical = r.ue();
  b.max_num_reorder_frames = r.ue();
  b.max_dec_frame_buffering = r.ue();
  return b;
}

}  // namespace

ZzLists ZzLists::flat() {
  ZzLists z;
  // 16 is the neutral weight. The arrays have no initialisers, so each list has to be filled
  // before z is returned or compared.
  for (auto& l : z.scaling_list4x4) l.fill(16);
  for (auto& l : z.scaling_list8x8) l.fill(16);
  return z;
}

ScalingMatrices ZzLists::to_matrices() const {
  ScalingMatrices m;
  for (int l = 0; l < 6; ++l) {
    // The zig-zag table gives the raster position of the k-th transmitted entry, so the write is
    // scattered while the read is sequential.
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

// Compares the weights themselves, so lists that were transmitted but hold only 16s also count as
// flat.
bool ScalingMatrices::is_flat() const { return *this == flat(); }

std::expected<ZzLists, Error> parse_scaling_lists(BitReader& r, std::uint32_t count, const ZzLists* fallback) {
  ZzLists z = ZzLists::flat();
  // At least eight lists are visited even when six are transmitted. A PPS without the 8x8
  // transform (count 6) thus still gets lists 6 and 7 from the fall-back.
  const std::uint32_t walk = std::max<std::uint32_t>(8, count);
  for (std::uint32_t i = 0; i < walk; ++i) {
    // The order of the test matters: a list past count has no present flag in the stream, and
    // reading one would shift every later field.
    const bool present = i < count && r.flag();
    if (present) {
      bool use_default = false;
      if (i < 6) {
        if (!read_list(r, z.scaling_list4x4[i].data(), 16, use_default)) return fail(r, "delta_scale out of range");
        // Replaces the whole list, because read_list stopped before writing an entry.
        if (use_default) z.scaling_list4x4[i] = i < 3 ? tables::kDefault4x4Intra : tables::kDefault4x4Inter;
      } else {
        if (!read_list(r, z.scaling_list8x8[i - 6].data(), 64, use_default)) return fail(r, "delta_scale out of range");
        // 8x8 lists alternate intra and inter, so even i is intra: i = 8 is intra Cb, stored at
        // index 2.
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
      // Copies the result of the previous step, whether it was read, defaulted or itself copied.
      // If only list 0 is sent, lists 1 and 2 both end up equal to it.
      z.scaling_list4x4[i] = z.scaling_list4x4[i - 1];
    } else if (i == 6 || i == 7) {
      z.scaling_list8x8[i - 6] = fallback ? fallback->scaling_list8x8[i - 6]
                                          : (i == 6 ? tables::kDefault8x8Intra : tables::kDefault8x8Inter);
    } else {
      // Steps back two lists, not one, to stay with the same kind: i = 9 (inter Cb) copies index
      // 1, which is inter Y.
      z.scaling_list8x8[i - 6] = z.scaling_list8x8[i - 8];
    }
  }
  // With eight lists or fewer the loop ended at i = 7, so 8x8 entries 2 to 5 still hold the flat
  // start values.
  if (count < 9) {
    // Cb and Cr 8x8 lists follow the Y list of the same kind.
    z.scaling_list8x8[2] = z.scaling_list8x8[0];
    z.scaling_list8x8[4] = z.scaling_list8x8[0];
    z.scaling_list8x8[3] = z.scaling_list8x8[1];
    z.scaling_list8x8[5] = z.scaling_list8x8[1];
  }
  if (!r.ok()) return read_error(r);
  return z;
}

std::expected<HrdParameters, Error> parse_hrd(BitReader& r) {
  HrdParameters h;
  // Stored as the real count, 1 to 32. The limit also bounds the loop below, which appends to
  // three vectors on each pass.
  if (!add(r.ue(), 1, h.cpb_cnt) || h.cpb_cnt > 32) return fail(r, "cpb_cnt_minus1 out of range");
  h.bit_rate_scale = std::uint8_t(r.u(4));
  h.cpb_size_scale = std::uint8_t(r.u(4));
  // Rate, size and CBR flag are interleaved per buffer, so the three vectors stay parallel: index
  // i describes the same buffer in each.
  for (std::uint32_t i = 0; i < h.cpb_cnt; ++i) {
    h.bit_rate_value_minus1.push_back(r.ue());
    h.cpb_size_value_minus1.push_back(r.ue());
    h.cbr_flag.push_back(r.flag());
  }
  // The three delay lengths are coded minus one: a coded 23 means 24 bits, and the range is 1 to
  // 32. The time offset length is coded as is, so it may be 0.
  h.initial_cpb_removal_delay_length = std::uint8_t(r.u(5) + 1);
  h.cpb_removal_delay_length = std::uint8_t(r.u(5) + 1);
  h.dpb_output_delay_length = std::uint8_t(r.u(5) + 1);
  h.time_offset_length = std::uint8_t(r.u(5));
  if (!r.ok()) return read_error(r);
  return h;
}

std::expected<Vui, Error> parse_vui(BitReader& r) {
  Vui v;
  v.aspect_ratio_info_present_flag = r.flag();
  if (v.aspect_ratio_info_present_flag) {
    const std::uint32_t idc = r.u(8);
    v.aspect_ratio_idc = std::uint8_t(idc);
    // 255 announces an explicit ratio and 1 to 16 pick a table row. For 0 and 17 to 254 the width
    // and height stay 0, meaning no known ratio.
    if (idc == 255) {
      v.sar_width = std::uint16_t(r.u(16));
      v.sar_height = std::uint16_t(r.u(16));
    } else if (idc >= 1 && idc <= 16) {
      v.sar_width = tables::kSampleAspect[idc].width;
      v.sar_height = tables::kSampleAspect[idc].height;
    }
  }
  // The outer flag only says whether the inner one follows. When it does not, the optional stays
  // empty, which keeps "not stated" apart from false.
  if (r.flag()) v.overscan_appropriate_flag = r.flag();  // overscan_info_present_flag
  v.video_signal_type_present_flag = r.flag();
  if (v.video_signal_type_present_flag) {
    v.video_format = std::uint8_t(r.u(3));
    v.video_full_range_flag = r.flag();
    v.colour_description_present_flag = r.flag();
    if (v.colour_description_present_flag) {
      v.colour_primaries = std::uint8_t(r.u(8));
      v.transfer_characteristics = std::uint8_t(r.u(8));
      v.matrix_coefficients = std::uint8_t(r.u(8));
    }
  }
  if (r.flag()) {  // chroma_loc_info_present_flag
    const std::uint32_t top = r.ue();
    const std::uint32_t bottom = r.ue();
    v.chroma_sample_loc = std::pair{top, bottom};
  }
  if (r.flag()) {  // timing_info_present_flag
    TimingInfo t;
    t.num_units_in_tick = r.u(32);
    t.time_scale = r.u(32);
    t.fixed_frame_rate_flag = r.flag();
    v.timing_info = t;
  }
  // Kept in a local because the low delay flag further down is present only if at least one of the
  // two HRD sets was.
  const bool nal_hrd = r.flag();
  if (nal_hrd) {
    ZADOZIV_TRY(v.nal_hrd_parameters, parse_hrd(r));
  }
  const bool vcl_hrd = r.flag();
  if (vcl_hrd) {
    ZADOZIV_TRY(v.vcl_hrd_parameters, parse_hrd(r));
  }
  if (nal_hrd || vcl_hrd) v.low_delay_hrd_flag = r.flag();
  v.pic_struct_present_flag = r.flag();
  // The bits_left() test comes first so that a VUI ending right here counts as one without a
  // restriction instead of a read error.
  if (r.bits_left() > 0 && r.flag()) {
    // Streams cut inside the restriction are common enough to tolerate: it is read with
    // a copy of the reader and kept only when whole.
    BitReader rest = r;
    const BitstreamRestriction b = read_restriction(rest);
    if (rest.ok()) {
      v.bitstream_restriction = b;
      // Moves the real reader past the restriction. If the copy ran out, r stays just behind the
      // flag and still ok(), so the SPS is accepted; Sps::parse reads nothing after the VUI.
      r = rest;
    }
  }
  if (!r.ok()) return read_error(r);
  return v;
}

std::expected<Sps, Error> Sps::parse(std::span<const std::uint8_t> payload) {
  BitReader r(payload);
  Sps s;
  s.profile_idc = std::uint8_t(r.u(8));
  s.constraint_flags = std::uint8_t(r.u(8));
  s.level_idc = std::uint8_t(r.u(8));
  s.seq_parameter_set_id = r.ue();
  // The id must fit the 32 SPS slots of ParamSets.
  if (s.seq_parameter_set_id >= 32) {
    return fail(r, "seq_parameter_set_id " + std::to_string(s.seq_parameter_set_id) + " out of range");
  }
  // Only these profiles carry the chroma format, bit depth and scaling fields. For others the
  // member defaults stand: 4:2:0, 8 bits and flat lists.
  switch (s.profile_idc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135: {
      s.chroma_format_idc = r.ue();
      if (s.chroma_format_idc > 3) return fail(r, "chroma_format_idc out of range");
      if (s.chroma_format_idc == 3) s.separate_colour_plane_flag = r.flag();
      if (!add(r.ue(), 8, s.bit_depth_luma)) return fail(r, "bit depth out of range");
      if (!add(r.ue(), 8, s.bit_depth_chroma)) return fail(r, "bit depth out of range");
      // Depths are coded minus 8, so the accepted range is 8 to 14 bits. This is wider than what
      // check_supported lets through.
      if (s.bit_depth_luma > 14 || s.bit_depth_chroma > 14) return fail(r, "bit depth out of range");
      s.qpprime_y_zero_transform_bypass_flag = r.flag();
      s.seq_scaling_matrix_present_flag = r.flag();
      if (s.seq_scaling_matrix_present_flag) {
        // 4:4:4 sends separate 8x8 lists for Cb and Cr, hence 12 instead of 8. An SPS has no
        // earlier set to fall back on, so the null pointer selects the default matrices.
        ZADOZIV_TRY(s.scaling_lists, parse_scaling_lists(r, s.chroma_format_idc == 3 ? 12 : 8, nullptr));
      }
      break;
    }
    default:
      break;
  }
  // Coded minus 4, giving 4 to 16 bits: a coded 12 is the largest accepted.
  if (!add(r.ue(), 4, s.log2_max_frame_num) || s.log2_max_frame_num > 16) {
    return fail(r, "log2_max_frame_num out of range");
  }
  s.pic_order_cnt_type = r.ue();
  if (s.pic_order_cnt_type > 2) return fail(r, "pic_order_cnt_type out of range");
  if (s.pic_order_cnt_type == 0) {
    if (!add(r.ue(), 4, s.log2_max_pic_order_cnt_lsb) || s.log2_max_pic_order_cnt_lsb > 16) {
      return fail(r, "log2_max_pic_order_cnt_lsb out of range");
    }
  } else if (s.pic_order_cnt_type == 1) {
    s.delta_pic_order_always_zero_flag = r.flag();
    s.offset_for_non_ref_pic = r.se();
    s.offset_for_top_to_bottom_field = r.se();
    const std::uint32_t n = r.ue();
    // Checked before the resize, so a damaged count cannot cause a huge allocation.
    if (n > 255) return fail(r, "num_ref_frames_in_pic_order_cnt_cycle out of range");
    s.offset_for_ref_frame.resize(n);
    for (std::int32_t& off : s.offset_for_ref_frame) off = r.se();
  }
  s.max_num_ref_frames = r.ue();
  if (s.max_num_ref_frames > 16) return fail(r, "max_num_ref_frames out of range");
  s.gaps_in_frame_num_value_allowed_flag = r.flag();
  if (!add(r.ue(), 1, s.pic_width_in_mbs)) return fail(r, "picture too large");
  if (!add(r.ue(), 1, s.pic_height_in_map_units)) return fail(r, "picture too large");
  // 1024 macroblocks are 16384 luma samples. The bound keeps the size products computed later far
  // from overflow.
  if (s.pic_width_in_mbs > 1024 || s.pic_height_in_map_units > 1024) return fail(r, "picture too large");
  s.frame_mbs_only_flag = r.flag();
  if (!s.frame_mbs_only_flag) s.mb_adaptive_frame_field_flag = r.flag();
  s.direct_8x8_inference_flag = r.flag();
  s.frame_cropping_flag = r.flag();
  if (s.frame_cropping_flag) {
    s.frame_crop_left_offset = r.ue();
    s.frame_crop_right_offset = r.ue();
    s.frame_crop_top_offset = r.ue();
    s.frame_crop_bottom_offset = r.ue();
  }
  if (r.flag()) {  // vui_parameters_present_flag
    ZADOZIV_TRY(s.vui, parse_vui(r));
  }
  if (!r.ok()) return read_error(r);
  // Built only after the reader proved ok(), and stored so that a PPS without its own lists can
  // copy it.
  s.scaling_matrices = s.seq_scaling_matrix_present_flag ? s.scaling_lists.to_matrices() : ScalingMatrices::flat();

  if (s.frame_cropping_flag) {
    // Crop offsets count in units, not samples. A unit is one chroma sample wide and high, and
    // twice as high when frames may be coded as fields. For progressive 4:2:0 both units are 2: a
    // height of 1088 with bottom offset 4 loses 8 rows and gives 1080.
    std::uint32_t unit_x = 1, unit_y = 2 - std::uint32_t(s.frame_mbs_only_flag);
    if (s.chroma_array_type() != 0) {
      const std::uint32_t sub_w = s.chroma_format_idc == 3 ? 1 : 2;
      const std::uint32_t sub_h = s.chroma_format_idc == 1 ? 2 : 1;
      unit_x = sub_w;
      unit_y = sub_h * (2 - std::uint32_t(s.frame_mbs_only_flag));
    }
    // Tests one axis in 64 bits, since two 32-bit offsets can exceed 32 bits when added. The
    // comparison is strict, so at least one row or column must remain.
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
      return fail(r, "frame cropping exceeds picture size");
    }
  }
  return s;
}

// Kept apart from parse, which accepts any well-formed SPS; a caller that wants to decode has to
// ask here as well.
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
  // The field factor is always 1 at this point, because interlaced streams were refused above.
  const std::uint64_t height = 16ull * (2 - std::uint32_t(frame_mbs_only_flag)) * pic_height_in_map_units;
  // The limit equals 8192 x 8192 and applies to the area, not to each side: 16384 x 4096 just
  // passes.
  if (width * height > kMaxPictureSamples) {
    return std::unexpected(error::unsupported(std::to_string(width) + "x" + std::to_string(height) +
                                              " is larger than Dazuvoda Ridoz decodes"));
  }
  return {};
}

std::uint32_t Sps::max_dpb_frames() const {
  // Used for a level_idc that the switch does not know.
  std::uint32_t max_dpb_mbs = 184320;
  switch (level_idc) {
    case 9: case 10: max_dpb_mbs = 396; break;
    case 11: {
      const bool high = profile_idc == 100 || profile_idc == 110 || profile_idc == 122 || profile_idc == 44 ||
                        profile_idc == 244;
      // Outside the listed high profiles, level 11 with constraint_set3_flag means level 1b, which
      // has the smaller buffer of level 1.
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
  // Whole frames that fit the level's macroblock budget, at most 16. At level 4.0, 1920x1088 is
  // 120 x 68 = 8160 macroblocks and 32768 / 8160 gives 4. The divisor cannot be 0 after parse,
  // which stores both dimensions as at least 1.
  std::uint32_t value = frame_mbs > max_dpb_mbs ? 1 : std::uint32_t(std::min<std::uint64_t>(16, max_dpb_mbs / frame_mbs));
  // A stated buffer size replaces the level's value, even when it is smaller.
  if (vui && vui->bitstream_restriction) value = std::min<std::uint32_t>(16, vui->bitstream_restriction->max_dec_frame_buffering);
  // The result never drops below the reference frames the SPS asks for, nor below 1: a stated size
  // of 0 with 2 reference frames gives 2.
  return std::max({value, max_num_ref_frames, 1u});
}

std::expected<Pps, Error> Pps::parse(std::span<const std::uint8_t> payload,
                                     std::span<const std::shared_ptr<const Sps>> sps_table) {
  BitReader r(payload);
  Pps p;
  p.pic_parameter_set_id = r.ue();
  if (p.pic_parameter_set_id >= 256) return fail(r, "pic_parameter_set_id out of range");
  p.seq_parameter_set_id = r.ue();
  if (p.seq_parameter_set_id >= 32) return fail(r, "seq_parameter_set_id out of range");
  if (!r.ok()) return read_error(r);  // before a zero id picks an SPS
  // An id beyond the table and an empty slot are treated alike. The pointer is borrowed for this
  // call only; what the PPS needs from the SPS is copied.
  const Sps* sps = p.seq_parameter_set_id < sps_table.size() ? sps_table[p.seq_parameter_set_id].get() : nullptr;
  if (!sps) {
    return std::unexpected(Error::missing_parameter_set("SPS " + std::to_string(p.seq_parameter_set_id) + " for PPS " +
                                                        std::to_string(p.pic_parameter_set_id)));
  }
  p.entropy_coding_mode_flag = r.flag();
  p.bottom_field_pic_order_in_frame_present_flag = r.flag();
  if (!add(r.ue(), 1, p.num_slice_groups) || p.num_slice_groups > 8) return fail(r, "num_slice_groups out of range");
  // Of the slice group data only the map type and change rate are kept. The rest is read just to
  // bring the reader to the next field.
  if (p.num_slice_groups >= 2) {
    p.slice_group_map_type = r.ue();
    switch (p.slice_group_map_type) {
      case 0:
        for (std::uint32_t i = 0; i < p.num_slice_groups; ++i) r.ue();  // run_length_minus1
        break;
      case 2:
        // One rectangle fewer than there are groups, as the last group takes whatever the others
        // leave: 3 groups send 2 pairs.
        for (std::uint32_t i = 0; i + 1 < p.num_slice_groups; ++i) {
          r.ue();  // top_left
          r.ue();  // bottom_right
        }
        break;
      case 3: case 4: case 5:
        r.flag();  // slice_group_change_direction_flag
        p.slice_group_change_rate_minus1 = r.ue();
        break;
      case 6: {
        std::uint32_t size = 0;
        if (!add(r.ue(), 1, size)) return fail(r, "pic_size_in_map_units_minus1 out of range");
        // Finds the smallest width that can hold every group id: 3 groups need 2 bits, 8 need 3.
        std::uint32_t id_bits = 0;
        while ((1u << id_bits) < p.num_slice_groups) ++id_bits;
        // The 64-bit product matters, because size may be close to 2^32 and is multiplied by up to
        // 3.
        r.skip(std::uint64_t(size) * id_bits);  // slice_group_id
        break;
      }
      default:
        break;
    }
  }
  if (!add(r.ue(), 1, p.num_ref_idx_l0_default_active)) return fail(r, "num_ref_idx_default_active out of range");
  if (!add(r.ue(), 1, p.num_ref_idx_l1_default_active)) return fail(r, "num_ref_idx_default_active out of range");
  if (p.num_ref_idx_l0_default_active > 32 || p.num_ref_idx_l1_default_active > 32) {
    return fail(r, "num_ref_idx_default_active out of range");
  }
  p.weighted_pred_flag = r.flag();
  p.weighted_bipred_idc = r.u(2);
  const std::int32_t qp_minus26 = r.se();
  // Tested before the addition, since signed overflow would be undefined.
  if (qp_minus26 > INT32_MAX - 26) return fail(r, "pic_init_qp_minus26 out of range");
  p.pic_init_qp = qp_minus26 + 26;
  const std::int32_t qs_minus26 = r.se();
  if (qs_minus26 > INT32_MAX - 26) return fail(r, "pic_init_qs_minus26 out of range");
  p.pic_init_qs = qs_minus26 + 26;
  p.chroma_qp_index_offset = r.se();
  if (p.chroma_qp_index_offset < -12 || p.chroma_qp_index_offset > 12) return fail(r, "chroma_qp_index_offset out of range");
  p.deblocking_filter_control_present_flag = r.flag();
  p.constrained_intra_pred_flag = r.flag();
  p.redundant_pic_cnt_present_flag = r.flag();
  // Sets the values that hold when the optional tail is missing: the SPS matrices and the first
  // chroma offset for both chroma planes. They have to be set before the tail is read, which may
  // overwrite them.
  p.scaling_matrices = sps->scaling_matrices;
  p.second_chroma_qp_index_offset = p.chroma_qp_index_offset;
  // Older profiles end the PPS here, so the tail is detected by whether data remains before the
  // trailing bits.
  if (r.more_rbsp_data()) {
    p.extension_present = true;
    p.transform_8x8_mode_flag = r.flag();
    p.pic_scaling_matrix_present_flag = r.flag();
    if (p.pic_scaling_matrix_present_flag) {
      // Six 4x4 lists always, plus 8x8 lists only with the 8x8 transform: 6, 8, or 12 for 4:4:4. A
      // wrong count would misplace the second chroma offset.
      const std::uint32_t count = 6 + (p.transform_8x8_mode_flag ? (sps->chroma_format_idc == 3 ? 6 : 2) : 0);
      ZADOZIV_TRY(p.scaling_lists,
                  parse_scaling_lists(r, count, sps->seq_scaling_matrix_present_flag ? &sps->scaling_lists : nullptr));
      p.scaling_matrices = p.scaling_lists.to_matrices();
    }
    p.second_chroma_qp_index_offset = r.se();
    if (p.second_chroma_qp_index_offset < -12 || p.second_chroma_qp_index_offset > 12) {
      return fail(r, "second_chroma_qp_index_offset out of range");
    }
  }
  if (!r.ok()) return read_error(r);
  return p;
}

}  // namespace zadoziv::h264::params
