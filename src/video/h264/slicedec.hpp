#pragma once
// The slice decoder and the state of the picture under decoding.
//
// `PicState` holds one picture while its slices are decoded: the writable planes, one
// `MbState` per macroblock, one `SliceInfo` per slice and the row counters that decide
// when a macroblock row is deblocked and published into the picture's `Frame`.
// `SliceDecoder` decodes one slice into it: the macroblock walk with neighbours and QP,
// the CAVLC macroblock layer (clause 7.3.5 with the residual of clause 7.3.5.3), the
// reconstruction of clause 8.5 with intra prediction, and the weights of the slice. The
// CABAC macroblock layer has the same shape and shares everything after the syntax.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "video/bitstream/bit_reader.hpp"
#include "video/h264/cabac.hpp"
#include "video/h264/dpb.hpp"
#include "video/h264/error.hpp"
#include "video/h264/inter.hpp"
#include "video/h264/mbtypes.hpp"
#include "video/h264/params.hpp"
#include "video/h264/picture.hpp"
#include "video/h264/slice.hpp"
#include "video/h264/transform.hpp"

namespace zadoziv::h264::slicedec {

using error::Error;
using picture::MbKind;
using picture::MbState;
using picture::Mv;

// First 4x4 block (raster index) of each 8x8 quadrant, and the offsets of its four
// blocks in decoding order.
inline constexpr int kQuadrantBase[4] = {0, 2, 8, 10};
inline constexpr int kQuadrantOffset[4] = {0, 1, 4, 5};

// Per slice of a picture: what deblocking and the reference identities need after the
// slice's decoder is gone.
struct SliceInfo {
  std::array<std::vector<std::int32_t>, 2> ref_ids;  // Frame id of each reference index
  std::int32_t disable_deblocking_filter_idc = 0;
  std::int32_t filter_offset_a = 0;  // slice_alpha_c0_offset_div2 * 2
  std::int32_t filter_offset_b = 0;  // slice_beta_offset_div2 * 2
};

// The weighted-prediction table of a slice.
struct Weights {
  enum Mode : std::uint8_t { kDefault = 0, kExplicit = 1, kImplicit = 2 };
  std::uint8_t mode = kDefault;
  std::uint32_t luma_log2_denom = 0;
  std::uint32_t chroma_log2_denom = 0;
  std::vector<std::array<std::int32_t, 2>> l0_luma, l1_luma;      // (weight, offset)
  std::vector<std::array<std::int32_t, 4>> l0_chroma, l1_chroma;  // Cb weight, offset, Cr weight, offset
  std::vector<std::array<std::int32_t, 2>> implicit;              // (w0, w1) at refIdxL0 * stride + refIdxL1
  std::size_t implicit_stride = 0;
};

// The motion of one list of a neighbouring 4x4 block: whether the block is available,
// its reference index (-1 when unavailable or when the list is not used) and its vector.
struct NbMotion {
  bool avail = false;
  std::int32_t ref = -1;
  Mv mv{};
};

// The motion stored for a rectangle of 4x4 blocks: a reference index per list (-1 when
// the list is not used) and a vector per list.
struct MotionRec {
  std::array<std::int8_t, 2> ref{-1, -1};
  std::array<Mv, 2> mv{};
};

// Predicts a w x h luma block (w 4, 8 or 16) at (x, y) of the picture and its (w / 2) x (h / 2) chroma
// blocks from reference frame `f` displaced by `mv` (quarter luma samples), reading the
// frame's rows with the edge samples repeated outside it.
void predict_block(const picture::Frame& f, Mv mv, std::size_t x, std::size_t y, int w, int h, std::uint8_t* luma,
                   std::size_t luma_stride, std::uint8_t* cb, std::uint8_t* cr, std::size_t chroma_stride);

// One picture under decoding, shared by its slices in turn and reused between pictures
// of the same size.
class PicState {
 public:
  // A new state for the frame; `poc` is the order count the picture is decoded with.
  PicState(std::shared_ptr<picture::Frame> frame, std::int32_t poc);
  // Prepares a state of the same macroblock size for another picture.
  void reset(std::shared_ptr<picture::Frame> frame, std::int32_t poc);

  // Row bookkeeping after every decoded or skipped macroblock.
  void finish_mb(std::size_t addr);
  // Deblocks and publishes the rows that are ready; with `final` every row.
  void flush_rows(bool final);
  // The picture id of reference `ref_idx` of list `list` in the slice of `mb`, or -1.
  std::int32_t ref_id(const MbState& mb, int list, int ref_idx) const;

  picture::Planes planes;
  std::vector<MbState> mbs;
  std::vector<SliceInfo> slices;
  std::vector<std::uint16_t> row_done;
  std::shared_ptr<picture::Frame> frame;
  std::size_t mb_width = 0;
  std::size_t mb_height = 0;
  std::size_t mbs_done = 0;
  std::size_t rows_complete = 0;
  std::size_t rows_deblocked = 0;
  std::size_t rows_published = 0;
  std::int32_t poc = 0;
};

// The syntax of the current macroblock.
struct MbSyntax {
  std::array<mbtypes::SubMbType, 4> sub{};
  std::array<std::uint8_t, 16> intra_rem{};               // 255: prev_intra_pred_mode_flag was 1
  std::array<std::array<std::uint8_t, 4>, 2> ref_idx{};   // per list and partition or sub-macroblock
  std::array<std::array<std::array<Mv, 4>, 4>, 2> mvd{};  // per list, partition and sub-partition
  bool ref0 = false;                                      // P_8x8ref0
  mbtypes::MbType mb_type{};
  std::uint8_t cbp = 0;
};

// Coefficient and prediction buffers of the current macroblock; every coefficient is
// zero and every mask empty between macroblocks.
struct MbBuffers {
  alignas(16) std::array<std::int32_t, 256> luma_coeffs{};
  alignas(16) std::array<std::array<std::array<std::int32_t, 16>, 4>, 2> chroma_coeffs{};
  alignas(16) std::array<std::uint8_t, 256> pred_l0_luma{}, pred_l1_luma{};
  alignas(16) std::array<std::uint8_t, 64> pred_l0_cb{}, pred_l0_cr{}, pred_l1_cb{}, pred_l1_cr{};
  std::uint16_t luma_mask = 0;
  std::array<std::uint8_t, 2> chroma_mask{};
};

// Decoder of one slice.
class SliceDecoder {
 public:
  SliceDecoder(const slice::SliceHeader& hdr, const params::Pps& pps, const params::Sps& sps, PicState& pic,
               const dpb::RefLists& ref_lists, const transform::LevelScale& level_scale);

  // Decodes the slice data of a CAVLC slice; the reader stands at its first bit.
  std::expected<void, Error> decode_cavlc(bitstream::BitReader& r);

  // Decodes the slice data of a CABAC slice from the slice payload the header was read
  // from (clause 7.3.4 with the CABAC macroblock layer).
  std::expected<void, Error> decode_cabac(std::span<const std::uint8_t> data);
  // One macroblock that is not skipped, from mb_type to reconstruction.
  std::expected<void, Error> decode_mb_cabac(cabac::Cabac& c);
  // The syntax elements of the CABAC macroblock layer with their context increments.
  // mb_type of an I slice, or the intra suffix in P (offset 17) and B (offset 32) slices.
  std::uint32_t decode_mb_type_i(cabac::Cabac& c, unsigned offset);
  bool decode_t8x8_flag(cabac::Cabac& c);
  std::uint8_t decode_chroma_mode(cabac::Cabac& c);
  // ref_idx and one mvd component of the partition whose top-left 4x4 block is (x, y).
  std::uint32_t decode_ref_idx(cabac::Cabac& c, int list, int x, int y);
  std::int32_t decode_mvd(cabac::Cabac& c, int list, int comp, int x, int y);

  // The macroblock walk.
  void start_mb(std::size_t addr);
  std::expected<void, Error> apply_qp_delta(std::int32_t d);
  void store_qp();

  // Macroblock layer pieces of the CAVLC syntax.
  std::expected<void, Error> residual_cavlc(bitstream::BitReader& r, std::uint8_t cbp);
  std::int32_t nc_luma(int blk) const;
  std::int32_t nc_chroma(int comp, int blk) const;
  bool no_sub_8x8_lt() const;

  // Motion derivation (clause 8.4.1). Block positions are in 4x4 blocks relative to
  // the current macroblock.
  void set_motion(int x, int y, int w, int h, const MotionRec& m);
  NbMotion nb_motion(int list, int x, int y) const;
  // nb_motion's body, compiled into its callers (all in motion.cpp).
  NbMotion neighbour_motion(int list, int x, int y) const;
  Mv mvp(int list, int x, int y, int w, std::int32_t ref, std::uint8_t shape, int part) const;
  std::expected<void, Error> decode_skip();
  // Direct motion (clause 8.4.1.2) for the quadrants whose bits are set.
  void derive_direct(std::uint8_t quadrants);
  std::expected<void, Error> derive_inter_motion();

  // Inter prediction of the current macroblock into the picture (clause 8.4.2).
  void predict_inter();
  static bool uniform_motion(std::span<const MbState> mbs, std::size_t addr);
  void mc_rect(int c, int r, int bw, int bh);

  // Reconstruction.
  void put_luma4(int blk, std::span<const std::int32_t, 16> levels, bool ac_only);
  void put_luma8(int blk8, std::span<const std::int32_t, 64> levels);
  void put_luma_dc(std::span<const std::int32_t, 16> levels);
  void put_chroma_dc(int comp, std::span<const std::int32_t, 4> levels);
  void derive_intra_modes(bool is_8x8);
  std::uint32_t luma_avail4(int x, int y) const;
  void reconstruct_intra();
  void reconstruct_inter_residual();
  // A coded macroblock after its residual: intra reconstruction, or inter prediction
  // with the residual added.
  void reconstruct_mb();
  void add_chroma();
  void write_pcm(std::span<const std::uint8_t, 384> samples);

  // State, read by tests and by the later stages of a macroblock.
  MbState& cur() { return *cur_; }
  const MbState& cur() const { return *cur_; }
  std::optional<std::size_t> nb_a() const { return addr_of(nb_a_); }
  std::optional<std::size_t> nb_b() const { return addr_of(nb_b_); }
  std::optional<std::size_t> nb_c() const { return addr_of(nb_c_); }
  std::optional<std::size_t> nb_d() const { return addr_of(nb_d_); }
  std::int32_t qp() const { return qp_; }
  std::uint32_t slice_index() const { return slice_index_; }
  const Weights& weights() const { return weights_; }
  const std::vector<std::pair<std::int32_t, bool>>& dist_scale() const { return dist_scale_; }
  MbSyntax& mb() { return mb_; }
  MbBuffers& bufs() { return *bufs_; }
  // Where the last successful decode_cavlc left the reader relative to the
  // rbsp_stop_one_bit: true when it stopped exactly on it.
  bool ended_at_stop_bit() const { return ended_at_stop_bit_; }

 private:
  // The scaling of the current macroblock's luma levels: LevelScale of its list at its
  // qP, and the shifts.
  struct LumaScale {
    const std::int32_t* scale;
    transform::Dequant dequant;
  };
  LumaScale luma_scale4() const;
  LumaScale luma_scale8() const;
  // One non-zero level at scan position k, scaled into its block.
  void place_luma4(const LumaScale& s, int blk, int k, std::int32_t level);
  void place_luma8(const LumaScale& s, int blk8, int k, std::int32_t level);

  std::expected<void, Error> macroblock_layer(bitstream::BitReader& r);
  std::expected<void, Error> read_mb_pred(bitstream::BitReader& r);
  std::expected<void, Error> read_sub_mb_pred(bitstream::BitReader& r);
  std::expected<void, Error> read_pcm(bitstream::BitReader& r);
  // I_PCM samples: the state of the macroblock and its samples.
  void store_pcm(std::span<const std::uint8_t, 384> samples);
  std::expected<void, Error> pcm_cabac(cabac::Cabac& c);
  std::uint32_t decode_mb_type_cabac(cabac::Cabac& c);
  void mb_pred_cabac(cabac::Cabac& c);
  std::expected<void, Error> sub_mb_pred_cabac(cabac::Cabac& c);
  std::uint8_t decode_cbp(cabac::Cabac& c);
  std::expected<void, Error> qp_delta_cabac(cabac::Cabac& c);
  void residual_cabac(cabac::Cabac& c, std::uint8_t cbp);
  // The dequantised chroma AC levels of block `blk` of component `comp`, given in
  // scanning order, into the macroblock's buffers.
  void put_chroma_ac(int comp, int blk, std::span<const std::int32_t, 16> levels);
  bool usable(const MbState* n) const;
  std::optional<std::size_t> addr_of(const MbState* n) const {
    if (!n) return std::nullopt;
    return std::size_t(n - pic_.mbs.data());
  }
  void compute_weights();

  const slice::SliceHeader& hdr_;
  const params::Pps& pps_;
  const params::Sps& sps_;
  PicState& pic_;
  const dpb::RefLists& ref_lists_;
  const transform::LevelScale& level_scale_;
  std::size_t mb_width_, mb_height_;
  std::array<std::int32_t, 2> chroma_qp_offset_;
  std::uint32_t slice_index_;
  std::int32_t qp_;
  std::size_t mb_addr_ = 0, mb_x_ = 0, mb_y_ = 0;
  MbState* cur_ = nullptr;
  const MbState* nb_a_ = nullptr;
  const MbState* nb_b_ = nullptr;
  const MbState* nb_c_ = nullptr;
  const MbState* nb_d_ = nullptr;
  MbSyntax mb_;
  std::uint16_t motion_mask_ = 0;  // 4x4 blocks of the current macroblock with motion set
  bool prev_qp_delta_nonzero_ = false;
  Weights weights_;
  std::vector<std::pair<std::int32_t, bool>> dist_scale_;  // (DistScaleFactor, copy) per list 0 index
  std::unique_ptr<MbBuffers> bufs_;
  bool ended_at_stop_bit_ = false;
};

}  // namespace zadoziv::h264::slicedec
