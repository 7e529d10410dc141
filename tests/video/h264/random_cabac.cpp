// Writes random CABAC streams syntax element by syntax element: the binarisations of
// clause 9.3.2 and the context index increments of clause 9.3.3.1, computed from this
// writer's own records of the neighbouring macroblocks.
#include "random_cabac.hpp"

#include <algorithm>
#include <cstdlib>
#include <random>

#include "cabac_writer.hpp"
#include "stream_builder.hpp"
#include "syntax_writer.hpp"

namespace zadoziv::h264::testing {

namespace {

using slice::SliceType;

// BSkip and BDirect are kept apart from Inter because the mb_type contexts of later B macroblocks
// treat them differently.
enum class Kind : std::uint8_t { I4, I8, I16, Pcm, PSkip, BSkip, BDirect, Inter };

// The writer's record of a coded macroblock: what the context increments of later
// macroblocks read.
struct Mb {
  // Compared with the current slice number by nb(), so -1 makes a macroblock unavailable as a
  // neighbour.
  int slice = -1;  // slice of the picture, -1 before the macroblock is written
  Kind kind = Kind::Inter;
  bool t8x8 = false;
  // Bits 0 to 3 are the luma quadrants; the bits above hold chroma as 0 none, 1 DC only, 2 DC and
  // AC.
  std::uint8_t cbp = 0;
  std::uint8_t chroma_mode = 0;
  // Read by a neighbour only if this macroblock is I4 or I8; other kinds count as mode 2 there.
  std::array<std::int8_t, 16> ipred{};             // intra 4x4 / 8x8 modes by 4x4 block (raster)
  std::array<std::uint8_t, 16> cbf{};              // luma 4x4 blocks (raster)
  std::array<std::array<std::uint8_t, 4>, 2> cbf_c{};  // chroma AC blocks (raster) by component
  std::uint8_t dc = 0;                             // coded DC blocks: bit 0 luma, 1 Cb, 2 Cr
  std::array<std::array<std::int8_t, 4>, 2> ref{};  // by list and 8x8 quadrant; -1: unused or direct
  // Stays zero for skipped, direct and intra macroblocks and for unused lists, which is what their
  // neighbours must see.
  std::array<std::array<std::array<std::uint16_t, 2>, 16>, 2> amvd{};  // |mvd| by list, 4x4 block, component

  bool skip() const { return kind == Kind::PSkip || kind == Kind::BSkip; }
  bool intra() const { return kind == Kind::I4 || kind == Kind::I8 || kind == Kind::I16 || kind == Kind::Pcm; }
  bool nxn() const { return kind == Kind::I4 || kind == Kind::I8; }
};

// Partition prediction: bit 0 list 0, bit 1 list 1.
constexpr std::uint8_t L0 = 1, L1 = 2, BI = 3;
// Part modes of B_L0_L0 to B_Bi_Bi (mb_type 4 to 21 in pairs of 16x8 and 8x16).
constexpr std::uint8_t kBPairs[9][2] = {{L0, L0}, {L1, L1}, {L0, L1}, {L1, L0}, {L0, BI},
                                        {L1, BI}, {BI, L0}, {BI, L1}, {BI, BI}};
// B sub_mb_type 1 to 12: prediction and shape (0 8x8, 1 8x4, 2 4x8, 3 4x4).
constexpr std::uint8_t kBSub[13][2] = {{0, 0},  {L0, 0}, {L1, 0}, {BI, 0}, {L0, 1}, {L0, 2}, {L1, 1},
                                       {L1, 2}, {BI, 1}, {BI, 2}, {L0, 3}, {L1, 3}, {BI, 3}};

struct Rect {
  int x, y, w, h;  // in 4x4 blocks
};

// Part p of quadrant q. For example q = 3, shape 1 (8x4), p = 1 is the lower half of the last
// quadrant: {2, 3, 2, 1}.
Rect sub_rect(int q, int shape, int p) {
  const int x = 2 * (q & 1), y = 2 * (q >> 1);
  switch (shape) {
    case 0: return {x, y, 2, 2};
    case 1: return {x, y + p, 2, 1};
    case 2: return {x + p, y, 1, 2};
    default: return {x + (p & 1), y + (p >> 1), 1, 1};
  }
}

// stream() writes the parameter sets and then calls picture() for each picture, which opens the
// slices and calls macroblock() in raster order. The element writers below that draw a value,
// write its bins through c_, and record in mbs_ what later macroblocks need for their contexts.
// Each record must be complete before the next block or macroblock is written, or the contexts
// would no longer match those of a decoder.
class Writer {
 public:
  Writer(std::uint32_t seed, RandomCabacCounts& counts) : rng_(seed), n_(counts) {}

  std::vector<std::uint8_t> stream(int mb_width, int mb_height, int pictures);

 private:
  // Both ends are included and hi must not be below lo; hi = lo - 1 would divide by zero. The
  // remainder of mt19937 output is the same with every standard library, which the library's
  // distributions do not promise.
  int rnd(int lo, int hi) { return lo + int(rng_() % std::uint32_t(hi - lo + 1)); }
  // Takes one draw even when the outcome is certain, so 0 percent still advances the generator.
  bool chance(int percent) { return rnd(0, 99) < percent; }

  // Gives null outside the picture or in another slice, the two cases in which H.264 calls a
  // neighbour unavailable. There is no check at the bottom edge, so dy must not be positive.
  const Mb* nb(int addr, int dx, int dy) const {
    const int x = addr % w_ + dx, y = addr / w_ + dy;
    if (x < 0 || x >= w_ || y < 0) return nullptr;
    const Mb& m = mbs_[std::size_t(y * w_ + x)];
    return m.slice == slice_ ? &m : nullptr;
  }

  void picture(int index, SliceType type, bool reference, bool idr);
  void macroblock(int addr);
  void mb_type_intra(unsigned offset, int v, unsigned first_inc);
  void b_bits(unsigned value, int count);
  void bypass_eg(std::uint32_t value, int k);
  void pcm(Mb& m);
  void intra_modes(Mb& m);
  void inter_pred(Mb& m, int shape, const std::uint8_t* pred);
  void sub_pred(Mb& m, const std::array<int, 4>& sub);
  int ref_idx(Mb& m, int l, int x, int y);
  void mvd(Mb& m, int l, const Rect& r);
  void cbp(Mb& m);
  void qp_delta();
  void residual(Mb& m);
  int block(int cat, int count, int unit, int budget, unsigned cbf_inc);

  std::mt19937 rng_;
  RandomCabacCounts& n_;
  // Both pointers refer to locals of picture() and are valid only while a slice is being written.
  BitWriter* bw_ = nullptr;
  CabacWriter* c_ = nullptr;
  int w_ = 1, h_ = 1;
  std::vector<Mb> mbs_;
  const Mb* a_ = nullptr;  // neighbours A, B and D of the current macroblock
  const Mb* b_ = nullptr;
  const Mb* d_ = nullptr;
  int slice_ = 0;
  SliceType type_ = SliceType::I;
  // List sizes of the current slice; ref_idx() writes nothing for a list of size 1.
  std::uint32_t active_[2] = {1, 1};
  bool t8_mode_ = false;
  int qp_ = 26;
  // Whether the macroblock before this one in the slice had a nonzero mb_qp_delta. It picks the
  // context of the next delta, so paths that write no delta must clear it.
  bool prev_qp_nonzero_ = false;
  std::int32_t chroma_offset_[2] = {0, 0};
  int refs_ = 0;  // reference frames held
  std::uint32_t frame_num_ = 0;
  params::Sps sps_;
  params::Pps pps_;
  std::vector<std::uint8_t> out_;
};

// max_num_ref_frames, and the active list sizes outside temporal direct slices: the
// co-located picture of a temporal direct slice (the first or second newest reference)
// then only refers to pictures that are still held, and the temporal slice's list 0
// holds all of them.
constexpr int kMaxRefs = 6;
constexpr int kMaxActive = 4;

std::vector<std::uint8_t> Writer::stream(int mb_width, int mb_height, int pictures) {
  w_ = mb_width;
  h_ = mb_height;
  // The 8x8 transform needs the High profile (100) and the PPS extension; without it the stream is
  // Main (77), which already allows CABAC.
  t8_mode_ = chance(60);
  SpsValues sv;
  sv.profile_idc = t8_mode_ ? 100 : 77;
  sv.mb_width = std::uint32_t(w_);
  sv.mb_height = std::uint32_t(h_);
  sv.log2_max_poc_lsb = 8;
  sv.max_num_ref_frames = kMaxRefs;
  sv.vui_max_reorder = true;
  // No reordering is true here because the order counts rise in decoding order, 2 * index.
  sv.max_num_reorder_frames = 0;
  sv.max_dec_frame_buffering = kMaxRefs;
  sps_ = to_sps(sv);
  pps_ = params::Pps{};
  pps_.entropy_coding_mode_flag = true;
  pps_.deblocking_filter_control_present_flag = true;
  pps_.pic_init_qp = rnd(20, 32);
  chroma_offset_[0] = chance(50) ? 0 : rnd(-12, 12);
  // Without the PPS extension a decoder takes the second offset from the first, so the two must
  // then be equal.
  chroma_offset_[1] = t8_mode_ && chance(50) ? rnd(-12, 12) : chroma_offset_[0];
  pps_.chroma_qp_index_offset = chroma_offset_[0];
  pps_.second_chroma_qp_index_offset = chroma_offset_[1];
  pps_.extension_present = t8_mode_;
  pps_.transform_8x8_mode_flag = t8_mode_;

  out_ = nal_unit(3, 7, sps_rbsp(sps_));
  const auto pps = nal_unit(3, 8, pps_rbsp(pps_, sps_));
  out_.insert(out_.end(), pps.begin(), pps.end());
  mbs_.assign(std::size_t(w_ * h_), Mb{});
  // Zero asks for a random number of pictures, 4 to 9.
  if (pictures == 0) pictures = rnd(4, 9);
  frame_num_ = 0;
  for (int i = 0; i < pictures; ++i) {
    SliceType t = SliceType::I;
    if (i > 0) {
      const int r = rnd(0, 99);
      // After the first picture about 10 percent are I, 40 percent P and 50 percent B.
      t = r < 10 ? SliceType::I : r < 50 ? SliceType::P : SliceType::B;
    }
    // Picture 0 is an IDR picture and a reference, so later P and B pictures have at least one
    // picture to refer to.
    picture(i, t, i == 0 || chance(75), i == 0);
  }
  n_.pictures += std::uint32_t(pictures);
  // The output is moved out of the member, so a Writer serves for one stream.
  return std::move(out_);
}

void Writer::picture(int index, SliceType type, bool reference, bool idr) {
  type_ = type;
  const bool b = type == SliceType::B;
  const bool temporal = b && chance(40);
  if (temporal) reference = false;  // its derived references could leave the lists of later pictures
  // Clears the last picture's marks; otherwise nb() would accept old records whose slice number
  // happens to match.
  for (Mb& m : mbs_) m.slice = -1;
  // Slices: up to three, split at random macroblocks.
  const int size = w_ * h_;
  std::vector<int> starts = {0};
  for (int s = 1; s < 3; ++s) {
    if (size > 1 && chance(30)) starts.push_back(rnd(1, size - 1));
  }
  std::sort(starts.begin(), starts.end());
  // Two equal draws would give a slice without macroblocks.
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  // The slices of a picture share their reference lists: a decoder may keep one set of
  // lists per picture for the temporal direct prediction of later pictures.
  const int most = std::min(refs_, kMaxActive);
  const std::uint32_t active[2] = {std::uint32_t(temporal ? refs_ : type == SliceType::I ? 0 : rnd(1, most)),
                                   std::uint32_t(b ? rnd(1, most) : 1)};
  const std::uint8_t ref_idc = std::uint8_t(reference ? rnd(1, 3) : 0);
  for (std::size_t s = 0; s < starts.size(); ++s) {
    slice::SliceHeader h;
    h.nal_ref_idc = ref_idc;
    h.idr_pic_flag = idr;
    h.first_mb_in_slice = std::uint32_t(starts[s]);
    h.slice_type = type;
    // Values 5 to 9 state that all slices of the picture have the same type, which holds because
    // the type is chosen per picture.
    h.slice_type_raw = std::uint32_t(type) + (chance(50) ? 5 : 0);
    h.frame_num = frame_num_;
    // The modulus 256 matches log2_max_poc_lsb = 8.
    h.pic_order_cnt_lsb = std::uint32_t(2 * index) % 256;
    h.direct_spatial_mv_pred_flag = !temporal;
    if (type != SliceType::I) {
      h.num_ref_idx_active_override_flag = true;
      h.num_ref_idx_l0_active = active[0];
      h.num_ref_idx_l1_active = active[1];
      h.cabac_init_idc = std::uint32_t(rnd(0, 2));
      ++n_.init_idc[h.cabac_init_idc];
      if (b) ++(temporal ? n_.temporal_direct_slices : n_.spatial_direct_slices);
    }
    active_[0] = h.num_ref_idx_l0_active;
    active_[1] = h.num_ref_idx_l1_active;
    const int slice_qp = chance(20) ? rnd(0, 51) : rnd(10, 45);
    h.slice_qp_delta = slice_qp - pps_.pic_init_qp;
    // QP 0 to 8 counts in bucket 0 and 45 to 51 in bucket 5.
    ++n_.slice_qp_sixths[std::size_t(std::min(slice_qp / 9, 5))];
    h.disable_deblocking_filter_idc = std::uint32_t(rnd(0, 2));
    // The header carries the two offsets only if the filter is not switched off.
    if (h.disable_deblocking_filter_idc != 1) {
      h.slice_alpha_c0_offset_div2 = rnd(-6, 6);
      h.slice_beta_offset_div2 = rnd(-6, 6);
    }
    BitWriter w;
    write_slice_header(w, h, sps_, pps_);
    while (w.bits() % 8) w.flag(true);  // cabac_alignment_one_bit
    CabacWriter c(w, slice_qp, type == SliceType::I ? 3 : h.cabac_init_idc);
    bw_ = &w;
    c_ = &c;
    // The number stored in Mb::slice, so neighbours from earlier slices of this picture are
    // refused.
    slice_ = int(s);
    qp_ = slice_qp;
    prev_qp_nonzero_ = false;
    const int end = s + 1 < starts.size() ? starts[s + 1] : size;
    for (int addr = starts[s]; addr < end; ++addr) {
      macroblock(addr);
      // Written after each macroblock, also after skipped and PCM ones; it is 1 at the last
      // macroblock of the slice.
      c.terminate(addr + 1 == end);  // end_of_slice_flag
    }
    while (w.bits() % 8) w.flag(false);
    const auto nal = nal_unit(h.nal_ref_idc, idr ? 5 : 1, w.bytes());
    out_.insert(out_.end(), nal.begin(), nal.end());
    ++n_.slices;
  }
  // frame_num moves on only after a reference picture, and the number of held references stops at
  // max_num_ref_frames.
  if (reference) {
    frame_num_ = (frame_num_ + 1) % 16;
    refs_ = std::min(refs_ + 1, kMaxRefs);
  }
}

// v is 0 for I_NxN, 25 for PCM, and otherwise 1 + mode + 4 * chroma + 12 * ac. For v = 18, k = 17
// gives mode 1, chroma 1 and ac 1.
void Writer::mb_type_intra(unsigned offset, int v, unsigned first_inc) {
  // Prefix ctxIdxOffset 3 (I slices) or suffix 17 (P) / 32 (B).
  const bool islice = offset == 3;
  c_->decision(offset + first_inc, v != 0);
  if (v == 0) return;
  // PCM is told apart by a terminate bin, so the arithmetic coder is ended before the raw samples.
  c_->terminate(v == 25);
  if (v == 25) return;
  const int k = v - 1, mode = k % 4, chroma = (k / 4) % 3, ac = k / 12;
  c_->decision(islice ? 6 : offset + 1, ac);
  c_->decision(islice ? 7 : offset + 2, chroma != 0);
  if (chroma) c_->decision(islice ? 8 : offset + 2, chroma == 2);
  c_->decision(islice ? 9 : offset + 3, mode >> 1);
  c_->decision(islice ? 10 : offset + 3, mode & 1);
}

// The bins of a B mb_type after "11": the first at ctxIdx 31, the others at 32, most
// significant first.
void Writer::b_bits(unsigned value, int count) {
  for (int i = count - 1; i >= 0; --i) c_->decision(i == count - 1 ? 31 : 32, (value >> i) & 1);
}

// Exp-Golomb code of order k in bypass bins. For value 10 and k = 3: 10 >= 8 writes a 1 and leaves
// 2 with k = 4, then a 0 and the four bits 0010.
void Writer::bypass_eg(std::uint32_t value, int k) {
  while (value >= (1u << k)) {
    c_->bypass(1);
    value -= 1u << k;
    ++k;
  }
  c_->bypass(0);
  while (k-- > 0) c_->bypass((value >> k) & 1);
}

// Follows the order of the macroblock syntax: skip flag, type, prediction, coded block pattern,
// transform flag, QP delta, residual. Skipped and PCM macroblocks return early and must leave
// their record complete by then.
void Writer::macroblock(int addr) {
  Mb& m = mbs_[std::size_t(addr)];
  m = Mb{};
  m.slice = slice_;
  // The record's own default of 0 would mean reference 0 is in use.
  for (auto& l : m.ref) l.fill(-1);
  m.ipred.fill(-1);
  a_ = nb(addr, -1, 0);
  b_ = nb(addr, 0, -1);
  d_ = nb(addr, -1, -1);
  ++n_.macroblocks;
  const bool b = type_ == SliceType::B;
  if (type_ != SliceType::I) {
    const bool skip = chance(15);
    // Counts the available neighbours that are not skipped; a missing neighbour adds nothing.
    const unsigned inc = unsigned(a_ && !a_->skip()) + unsigned(b_ && !b_->skip());
    c_->decision((b ? 24 : 11) + inc, skip);
    if (skip) {
      m.kind = b ? Kind::BSkip : Kind::PSkip;
      ++(b ? n_.b_skip : n_.p_skip);
      prev_qp_nonzero_ = false;
      return;
    }
  }
  const bool intra = type_ == SliceType::I || chance(25);
  int itype = -1;
  bool no_sub_8x8 = true;
  if (intra) {
    const int r = rnd(0, 99);
    // About 8 percent PCM, 32 percent I_NxN and the rest Intra_16x16.
    itype = r < 8 ? 25 : r < 40 ? 0 : rnd(1, 24);
    // Intra_16x16 modes 0 (vertical), 1 (horizontal) and 3 (plane) need the neighbours
    // B, A, and A, B and D: other modes are drawn, and DC is written in the end.
    for (int tries = 0; itype >= 1 && itype <= 24; ++tries) {
      const int mode = (itype - 1) % 4;
      const bool ok = mode == 2 || (mode == 0 && b_) || (mode == 1 && a_) || (mode == 3 && a_ && b_ && d_);
      if (ok) break;
      // Replaces the mode and keeps the chroma and AC parts: type 6 (mode 1) with new mode 2
      // becomes 7. The fourth try sets mode 2, which needs no neighbour, so the loop ends.
      itype += (tries < 3 ? rnd(0, 3) : 2) - mode;
    }
    ++n_.i_mb_type[std::size_t(itype)];
    if (type_ == SliceType::I) {
      // Here the context counts available neighbours that are not I4 or I8, unlike the B case
      // further down, which excludes skipped and direct ones.
      mb_type_intra(3, itype, unsigned(a_ && !a_->nxn()) + unsigned(b_ && !b_->nxn()));
    } else if (type_ == SliceType::P) {
      c_->decision(14, 1);
      mb_type_intra(17, itype, 0);
    } else {
      const unsigned inc = unsigned(a_ && a_->kind != Kind::BSkip && a_->kind != Kind::BDirect) +
                           unsigned(b_ && b_->kind != Kind::BSkip && b_->kind != Kind::BDirect);
      c_->decision(27 + inc, 1);
      c_->decision(30, 1);
      b_bits(13, 4);  // 1101
      mb_type_intra(32, itype, 0);
    }
    if (itype == 25) {
      pcm(m);
      return;
    }
    if (itype == 0) {
      bool t8 = false;
      if (t8_mode_) {
        t8 = chance(40);
        c_->decision(399 + unsigned(a_ && a_->t8x8) + unsigned(b_ && b_->t8x8), t8);
      }
      m.kind = t8 ? Kind::I8 : Kind::I4;
      m.t8x8 = t8;
      n_.i8x8 += t8;
      intra_modes(m);
    } else {
      m.kind = Kind::I16;
    }
    // intra_chroma_pred_mode: 1 (horizontal) needs A, 2 (vertical) B, 3 (plane) A, B and D.
    int mode = rnd(0, 3);
    // Mode 0 is DC for chroma and works without neighbours.
    if ((mode == 1 && !a_) || (mode == 2 && !b_) || (mode == 3 && !(a_ && b_ && d_))) mode = 0;
    // PCM and inter neighbours count as mode 0, even though they are available.
    auto term = [](const Mb* n) { return unsigned(n && n->intra() && n->kind != Kind::Pcm && n->chroma_mode != 0); };
    c_->decision(64 + term(a_) + term(b_), mode != 0);
    // Truncated unary: mode 1 is 10, mode 2 is 110 and mode 3 is 111.
    if (mode != 0) c_->decision(67, mode != 1);
    if (mode > 1) c_->decision(67, mode != 2);
    m.chroma_mode = std::uint8_t(mode);
  } else if (type_ == SliceType::P) {
    const int v = rnd(0, 3);
    ++n_.p_mb_type[std::size_t(v)];
    c_->decision(14, 0);
    // The bins are 000 for 16x16, 001 for 8x8, 011 for 16x8 and 010 for 8x16.
    if (v == 0 || v == 3) {
      c_->decision(15, 0);
      c_->decision(16, v == 3);
    } else {
      c_->decision(15, 1);
      c_->decision(17, v == 1);
    }
    m.kind = Kind::Inter;
    if (v == 3) {
      std::array<int, 4> sub{};
      for (int& s : sub) {
        s = rnd(0, 3);
        // The 8x8 transform flag may be sent only if no partition is smaller than 8x8.
        no_sub_8x8 = no_sub_8x8 && s == 0;
      }
      sub_pred(m, sub);
    } else {
      const std::uint8_t pred[2] = {L0, L0};
      inter_pred(m, v, pred);
    }
  } else {
    const int v = rnd(0, 22);
    ++n_.b_mb_type[std::size_t(v)];
    const unsigned inc = unsigned(a_ && a_->kind != Kind::BSkip && a_->kind != Kind::BDirect) +
                         unsigned(b_ && b_->kind != Kind::BSkip && b_->kind != Kind::BDirect);
    c_->decision(27 + inc, v != 0);
    if (v != 0) {
      c_->decision(30, v > 2);
      // After the two leading ones come four bins, 0000 to 0111, for types 3 to 10, 1110 for 11
      // and 1111 for 22. Types 12 to 21 take five, 10000 to 11001. That leaves 1101 as the intra
      // prefix used above.
      if (v <= 2) c_->decision(32, v - 1);
      else if (v <= 10) b_bits(unsigned(v - 3), 4);
      else if (v == 11) b_bits(14, 4);
      else if (v == 22) b_bits(15, 4);
      else b_bits(unsigned(v + 4), 5);
    }
    m.kind = v == 0 ? Kind::BDirect : Kind::Inter;
    if (v == 22) {
      std::array<int, 4> sub{};
      for (int& s : sub) {
        s = rnd(0, 12);
        // Types 0 to 3 are those with shape 0 in kBSub, direct included.
        no_sub_8x8 = no_sub_8x8 && s <= 3;
      }
      sub_pred(m, sub);
    } else if (v >= 1 && v <= 3) {
      // Types 1, 2 and 3 equal the prediction bits L0, L1 and BI.
      const std::uint8_t pred[2] = {std::uint8_t(v), 0};
      inter_pred(m, 0, pred);
    } else if (v >= 4) {
      // Even types are 16x8 and odd ones 8x16. Type 9 takes pair 2: list 0 for the left half, list
      // 1 for the right.
      inter_pred(m, (v & 1) ? 2 : 1, kBPairs[(v - 4) / 2]);
    }
  }

  if (m.kind == Kind::I16) {
    const int k = itype - 1;
    // The pattern is part of the Intra_16x16 type and is not written again. Type 18 gives 15 | 1
    // << 4 = 0x1F.
    m.cbp = std::uint8_t((k / 12 ? 15 : 0) | ((k / 4) % 3) << 4);
  } else {
    cbp(m);
    // The flag follows the pattern for inter macroblocks and is sent only if some luma quadrant
    // has coefficients. For I_NxN it was written before the modes.
    if (!intra && (m.cbp & 15) && t8_mode_ && no_sub_8x8) {
      m.t8x8 = chance(50);
      c_->decision(399 + unsigned(a_ && a_->t8x8) + unsigned(b_ && b_->t8x8), m.t8x8);
      n_.inter_8x8_transform += m.t8x8;
    }
  }
  // Intra_16x16 sends a QP delta even with an empty pattern, because its luma DC block is written
  // in any case.
  if (m.cbp != 0 || m.kind == Kind::I16) {
    qp_delta();
  } else {
    prev_qp_nonzero_ = false;
  }
  residual(m);
}

// The samples bypass the arithmetic coder. The record says that everything is coded, because later
// macroblocks must see PCM as having coefficients in each block.
void Writer::pcm(Mb& m) {
  m.kind = Kind::Pcm;
  m.cbp = 0x2F;
  m.cbf.fill(1);
  for (auto& c : m.cbf_c) c.fill(1);
  m.dc = 7;
  while (bw_->bits() % 8) bw_->flag(false);  // pcm_alignment_zero_bit
  const int base = rnd(0, 255), spread = rnd(0, 255);
  // 256 luma and 2 * 64 chroma samples.
  for (int i = 0; i < 384; ++i) bw_->u(8, std::uint64_t(std::clamp(base + rnd(-spread, spread), 0, 255)));
  prev_qp_nonzero_ = false;
}

void Writer::intra_modes(Mb& m) {
  const bool eight = m.kind == Kind::I8;
  const int count = eight ? 4 : 16;
  for (int i = 0; i < count; ++i) {
    const int q = eight ? i : i >> 2, k = eight ? 0 : i & 3;
    // From decoding order to position: i = 6 is quadrant 1, block 2, so x = 2, y = 1.
    const int x = 2 * (q & 1) + (k & 1), y = 2 * (q >> 1) + (k >> 1);
    const bool left = x > 0 || a_, top = y > 0 || b_;
    const bool top_left = x > 0 && y > 0 ? true : x > 0 ? b_ != nullptr : y > 0 ? a_ != nullptr : d_ != nullptr;
    // -1 means unavailable and forces the prediction to mode 2. An available neighbour that is not
    // I4 or I8 counts as mode 2 itself.
    const int ma = x > 0 ? m.ipred[std::size_t(4 * y + x - 1)] : a_ ? (a_->nxn() ? a_->ipred[std::size_t(4 * y + 3)] : 2) : -1;
    const int mb = y > 0 ? m.ipred[std::size_t(4 * (y - 1) + x)] : b_ ? (b_->nxn() ? b_->ipred[std::size_t(12 + x)] : 2) : -1;
    const int pred = ma < 0 || mb < 0 ? 2 : std::min(ma, mb);
    // Refuses modes whose samples are missing. Mode 2 passes in every case, so the redraw loop
    // below can end.
    auto valid = [&](int mode) {
      switch (mode) {
        case 0: case 3: case 7: return top;
        case 1: case 8: return left;
        case 4: case 5: case 6: return left && top && top_left;
        default: return true;
      }
    };
    int mode = chance(35) ? pred : rnd(0, 8);
    while (!valid(mode)) mode = rnd(0, 8);
    c_->decision(68, mode == pred);
    if (mode != pred) {
      // The predicted mode is left out of the numbering: with prediction 2, mode 5 is sent as 4,
      // lowest bit first.
      const int rem = mode < pred ? mode : mode - 1;
      for (int bit = 0; bit < 3; ++bit) c_->decision(69, (rem >> bit) & 1);
    }
    // An 8x8 mode is copied to its four 4x4 blocks so that 4x4 and 8x8 neighbours read the same
    // table.
    for (int dy = 0; dy < (eight ? 2 : 1); ++dy) {
      for (int dx = 0; dx < (eight ? 2 : 1); ++dx) m.ipred[std::size_t(4 * (y + dy) + x + dx)] = std::int8_t(mode);
    }
  }
}

// The syntax sends the reference indices of both lists before the first vector difference, hence
// the two passes.
void Writer::inter_pred(Mb& m, int shape, const std::uint8_t* pred) {
  const int parts = shape == 0 ? 1 : 2;
  auto rect = [shape](int p) {
    return shape == 0 ? Rect{0, 0, 4, 4} : shape == 1 ? Rect{0, 2 * p, 4, 2} : Rect{2 * p, 0, 2, 4};
  };
  for (int l = 0; l < 2; ++l) {
    for (int p = 0; p < parts; ++p) {
      if (!(pred[p] >> l & 1)) continue;
      const Rect r = rect(p);
      const int idx = ref_idx(m, l, r.x, r.y);
      // Stored before the next partition is written, because its context reads these quadrants.
      for (int qy = r.y >> 1; qy <= (r.y + r.h - 1) >> 1; ++qy) {
        for (int qx = r.x >> 1; qx <= (r.x + r.w - 1) >> 1; ++qx) m.ref[std::size_t(l)][std::size_t(2 * qy + qx)] = std::int8_t(idx);
      }
    }
  }
  for (int l = 0; l < 2; ++l) {
    for (int p = 0; p < parts; ++p) {
      if (pred[p] >> l & 1) mvd(m, l, rect(p));
    }
  }
}

// All four sub types come first, then the reference indices, then the vector differences.
void Writer::sub_pred(Mb& m, const std::array<int, 4>& sub) {
  const bool b = type_ == SliceType::B;
  for (int v : sub) {
    if (!b) {
      ++n_.p_sub[std::size_t(v)];
      // The bins are 1 for 8x8, 00 for 8x4, 011 for 4x8 and 010 for 4x4.
      c_->decision(21, v == 0);
      if (v == 0) continue;
      c_->decision(22, v != 1);
      if (v != 1) c_->decision(23, v == 2);
      continue;
    }
    ++n_.b_sub[std::size_t(v)];
    c_->decision(36, v != 0);
    if (v == 0) continue;
    c_->decision(37, v > 2);
    // After the first 1, types 1 and 2 are 0x, 3 to 6 are 10xx, 7 to 10 are 110xx, and 11 and 12
    // are 111x. Type 5 is thus 11010 in full.
    if (v <= 2) {
      c_->decision(39, v - 1);
    } else if (v <= 6) {
      c_->decision(38, 0);
      c_->decision(39, (v - 3) >> 1);
      c_->decision(39, (v - 3) & 1);
    } else if (v <= 10) {
      c_->decision(38, 1);
      c_->decision(39, 0);
      c_->decision(39, (v - 7) >> 1);
      c_->decision(39, (v - 7) & 1);
    } else {
      c_->decision(38, 1);
      c_->decision(39, 1);
      c_->decision(39, v - 11);
    }
  }
  auto pred = [&](int q) { return b ? kBSub[sub[std::size_t(q)]][0] : L0; };
  // P sub types already use the shape numbers of sub_rect().
  auto shape = [&](int q) { return b ? kBSub[sub[std::size_t(q)]][1] : sub[std::size_t(q)]; };
  for (int l = 0; l < 2; ++l) {
    for (int q = 0; q < 4; ++q) {
      // Direct quadrants have prediction 0, so they send nothing and keep -1.
      if (pred(q) >> l & 1) m.ref[std::size_t(l)][std::size_t(q)] = std::int8_t(ref_idx(m, l, 2 * (q & 1), 2 * (q >> 1)));
    }
  }
  for (int l = 0; l < 2; ++l) {
    for (int q = 0; q < 4; ++q) {
      if (!(pred(q) >> l & 1)) continue;
      const int s = shape(q), parts = s == 0 ? 1 : s == 3 ? 4 : 2;
      for (int p = 0; p < parts; ++p) mvd(m, l, sub_rect(q, s, p));
    }
  }
}

// ref_idx of the partition whose top-left 4x4 block is (x, y): unary bins at ctxIdx
// 54 + (0 to 3), 58 and 59.
int Writer::ref_idx(Mb& m, int l, int x, int y) {
  const std::uint32_t n = active_[l];
  // With one active reference the index is inferred as 0 and no bin is written.
  if (n <= 1) return 0;
  const int idx = chance(50) ? 0 : rnd(0, int(n) - 1);
  n_.ref_idx_above_2 += idx > 2;
  const int q = 2 * (y >> 1) + (x >> 1);
  // Across the left edge q + 1 is the right quadrant of the same row in A; across the top q + 2 is
  // the lower quadrant in B. Unused (-1) and index 0 both leave the context unraised.
  const int a = x > 0 ? m.ref[std::size_t(l)][std::size_t(q - 1)] : a_ ? a_->ref[std::size_t(l)][std::size_t(q + 1)] : -1;
  const int b = y > 0 ? m.ref[std::size_t(l)][std::size_t(q - 2)] : b_ ? b_->ref[std::size_t(l)][std::size_t(q + 2)] : -1;
  for (int i = 0; i <= idx; ++i) c_->decision(i == 0 ? 54 + unsigned(a > 0) + 2 * unsigned(b > 0) : i == 1 ? 58 : 59, i < idx);
  return idx;
}

// Writes both components of one difference. The contexts depend on the sum of the neighbours'
// absolute values: below 3, 3 to 32, or above 32.
void Writer::mvd(Mb& m, int l, const Rect& r) {
  for (int comp = 0; comp < 2; ++comp) {
    const int k = rnd(0, 99);
    int v = k < 50 ? rnd(0, 3) : k < 85 ? rnd(4, 16) : k < 97 ? rnd(17, 64) : rnd(65, 300);
    const bool negative = chance(50);
    const auto& al = m.amvd[std::size_t(l)];
    const int a = r.x > 0 ? al[std::size_t(4 * r.y + r.x - 1)][std::size_t(comp)] : a_ ? a_->amvd[std::size_t(l)][std::size_t(4 * r.y + 3)][std::size_t(comp)] : 0;
    const int b = r.y > 0 ? al[std::size_t(4 * (r.y - 1) + r.x)][std::size_t(comp)] : b_ ? b_->amvd[std::size_t(l)][std::size_t(12 + r.x)][std::size_t(comp)] : 0;
    const int sum = a + b;
    const unsigned base = comp ? 47 : 40;
    static constexpr unsigned kLater[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
    // Up to nine unary bins, with a closing 0 only below 9: 2 is 110, while 12 is nine ones
    // followed by the Exp-Golomb code of 3.
    for (int i = 0; i < std::min(v, 9) + (v < 9 ? 1 : 0); ++i) {
      c_->decision(base + (i == 0 ? (sum < 3 ? 0u : sum > 32 ? 2u : 1u) : kLater[i]), i < v);
    }
    if (v >= 9) {
      bypass_eg(std::uint32_t(v - 9), 3);
      ++n_.large_mvd;
    }
    if (v != 0) c_->bypass(negative);
    // Filled over the whole partition, so the next partition and later macroblocks find the value
    // at any edge block.
    for (int y = r.y; y < r.y + r.h; ++y) {
      for (int x = r.x; x < r.x + r.w; ++x) m.amvd[std::size_t(l)][std::size_t(4 * y + x)][std::size_t(comp)] = std::uint16_t(v);
    }
  }
}

void Writer::cbp(Mb& m) {
  const int density = rnd(0, 3);
  int luma = 0;
  for (int q = 0; q < 4; ++q) luma |= int(chance(density * 33)) << q;
  const int chroma = rnd(0, 2);
  for (int q = 0; q < 4; ++q) {
    // Counts a neighbouring quadrant without coefficients, the reverse of the other flags; a
    // missing neighbour adds 0. Bits q + 1 of A and q + 2 of B are the quadrants touching this
    // one.
    const unsigned a = (q & 1) ? !((luma >> (q - 1)) & 1) : a_ ? !((a_->cbp >> (q + 1)) & 1) : 0;
    const unsigned b = (q & 2) ? !((luma >> (q - 2)) & 1) : b_ ? !((b_->cbp >> (q + 2)) & 1) : 0;
    c_->decision(73 + a + 2 * b, (luma >> q) & 1);
  }
  auto cc = [](const Mb* n) { return n ? n->cbp >> 4 : 0; };
  c_->decision(77 + unsigned(cc(a_) != 0) + 2 * unsigned(cc(b_) != 0), chroma != 0);
  if (chroma) c_->decision(81 + unsigned(cc(a_) == 2) + 2 * unsigned(cc(b_) == 2), chroma == 2);
  m.cbp = std::uint8_t(luma | chroma << 4);
}

void Writer::qp_delta() {
  const int k = rnd(0, 99);
  const int delta = k < 55 ? 0 : k < 90 ? rnd(-4, 4) : rnd(-26, 25);
  // Signed to unsigned mapping: 1, -1, 2, -2 become 1, 2, 3, 4, sent in unary.
  const int bins = delta > 0 ? 2 * delta - 1 : -2 * delta;
  for (int i = 0; i <= bins; ++i) c_->decision(i == 0 ? 60 + unsigned(prev_qp_nonzero_) : i == 1 ? 62 : 63, i < bins);
  // QP wraps within 0 to 51: 50 + 4 gives 2.
  qp_ = (qp_ + delta + 52) % 52;
  prev_qp_nonzero_ = delta != 0;
}

// One residual block of category `cat` with `count` coefficients; `unit` bounds the
// scaled value of a level of 1 at the block's QP and `budget` the sum of the scaled
// values, which keeps the inverse transform inside 16 bits. Returns the number of
// nonzero coefficients.
int Writer::block(int cat, int count, int unit, int budget, unsigned cbf_inc) {
  static constexpr unsigned kOff[5] = {0, 15, 29, 44, 47}, kAbs[5] = {0, 10, 20, 30, 39};
  // An 8x8 luma block has no coded flag here, so it must hold a coefficient.
  const bool coded = cat == 5 || chance(75);
  if (cat != 5) c_->decision(85 + 4 * unsigned(cat) + cbf_inc, coded);
  if (!coded) return 0;
  std::array<int, 64> lv{};
  const int mode = rnd(0, 3);
  const int low = rnd(1, count);
  for (int i = 0; i < count; ++i) {
    // Mode 0 gives a single coefficient, 1 a sparse block, 2 a run at the low frequencies and 3 a
    // dense block.
    lv[std::size_t(i)] = mode == 1 ? chance(15) : mode == 2 ? (i < low && chance(80)) : mode == 3 ? chance(85) : 0;
  }
  // A block flagged as coded must not be empty, and the search for the last coefficient below
  // relies on it.
  if (mode == 0 || std::count(lv.begin(), lv.end(), 1) == 0) lv[std::size_t(rnd(0, count - 1))] = 1;
  // For example, at QP 24 a 4x4 block has unit 29 << 4 = 464, so 30000 / 464 allows a sum of
  // levels of 64.
  const int most = std::max(1, budget / unit);
  int used = int(std::count(lv.begin(), lv.end(), 1));
  // Drops coefficients from the high frequencies down until the sum fits, but keeps one.
  for (int i = count - 1; i >= 0 && used > most; --i) {
    if (lv[std::size_t(i)] && used > 1) {
      lv[std::size_t(i)] = 0;
      --used;
    }
  }
  int spare = most - used;
  for (int i = 0; i < count; ++i) {
    if (!lv[std::size_t(i)]) continue;
    const int k = rnd(0, 99);
    int extra = k < 60 ? 0 : k < 85 ? rnd(1, 2) : k < 95 ? rnd(3, 20) : rnd(14, 400);
    // All levels draw on one shared reserve, so the total stays within the limit.
    extra = std::min(extra, spare);
    spare -= extra;
    lv[std::size_t(i)] = (1 + extra) * (chance(50) ? -1 : 1);
  }
  int last = count - 1;
  while (lv[std::size_t(last)] == 0) --last;
  const unsigned sig = cat == 5 ? 402 : 105 + kOff[cat], lst = cat == 5 ? 417 : 166 + kOff[cat];
  // The final position has no flags of its own: if no earlier coefficient was marked last, a
  // decoder infers that it is nonzero.
  for (int i = 0; i < count - 1; ++i) {
    const unsigned inc = cat == 5 ? cabac_tables::SIG_8X8_INC[std::size_t(i)] : cat == 3 ? unsigned(std::min(i, 2)) : unsigned(i);
    const unsigned linc = cat == 5 ? cabac_tables::LAST_8X8_INC[std::size_t(i)] : inc;
    c_->decision(sig + inc, lv[std::size_t(i)] != 0);
    if (lv[std::size_t(i)] == 0) continue;
    c_->decision(lst + linc, i == last);
    if (i == last) break;
  }
  const unsigned abs = cat == 5 ? 426 : 227 + kAbs[cat];
  int gt1 = 0, eq1 = 0, nonzero = 0;
  // Levels go from the last coefficient back to the first, and the counts of ones and larger
  // levels so far choose the contexts.
  for (int i = last; i >= 0; --i) {
    const int level = lv[std::size_t(i)];
    if (level == 0) continue;
    ++nonzero;
    const int a = std::abs(level) - 1;
    c_->decision(abs + (gt1 ? 0u : unsigned(std::min(4, 1 + eq1))), a > 0);
    if (a > 0) {
      const unsigned more = abs + 5 + unsigned(std::min(cat == 3 ? 3 : 4, gt1));
      // The prefix stops at 14 ones. Level 20 has a = 19: 14 ones, then the Exp-Golomb code of 5.
      for (int j = 1; j < 14; ++j) {
        c_->decision(more, a > j);
        if (a <= j) break;
      }
      if (a >= 14) {
        bypass_eg(std::uint32_t(a - 14), 0);
        ++n_.large_level;
      }
      ++gt1;
    } else {
      ++eq1;
    }
    c_->bypass(level < 0);
  }
  return nonzero;
}

void Writer::residual(Mb& m) {
  // Stands in for a missing neighbour's flags: H.264 treats it as coded for an intra macroblock
  // and as not coded for an inter one.
  const unsigned intra = m.intra();
  const int sh = qp_ / 6;
  auto luma_inc = [&](int r) {
    const unsigned a = (r & 3) ? m.cbf[std::size_t(r - 1)] : a_ ? a_->cbf[std::size_t(r + 3)] : intra;
    const unsigned b = (r >> 2) ? m.cbf[std::size_t(r - 4)] : b_ ? b_->cbf[std::size_t(r + 12)] : intra;
    return a + 2 * b;
  };
  // Decoding order to raster: block 12 starts the last quadrant and becomes 10 (row 2, column 2).
  auto raster = [](int blk) { return 4 * (2 * (blk >> 3) + ((blk >> 1) & 1)) + 2 * ((blk >> 2) & 1) + (blk & 1); };
  if (m.kind == Kind::I16) {
    auto dc = [](const Mb* n) { return n ? unsigned(n->dc & 1) : 1u; };
    if (block(0, 16, ((9 << sh) + 1) / 2, 10000, dc(a_) + 2 * dc(b_))) m.dc |= 1;
    // AC blocks exist only with luma pattern 15; otherwise the flags stay 0 for the neighbours.
    if (m.cbp & 15) {
      for (int blk = 0; blk < 16; ++blk) {
        const int r = raster(blk);
        m.cbf[std::size_t(r)] = block(1, 15, 29 << sh, 20000, luma_inc(r)) > 0;
      }
    }
  } else {
    for (int q = 0; q < 4; ++q) {
      if (!((m.cbp >> q) & 1)) continue;
      if (m.t8x8) {
        block(5, 64, ((29 << sh) + 1) / 2, 12000, 0);
        // The block is known to have a coefficient, so all four 4x4 flags are set for neighbours
        // that use the 4x4 transform.
        for (int k = 0; k < 4; ++k) m.cbf[std::size_t(raster(4 * q + k))] = 1;
        continue;
      }
      for (int k = 0; k < 4; ++k) {
        const int r = raster(4 * q + k);
        m.cbf[std::size_t(r)] = block(2, 16, 29 << sh, 30000, luma_inc(r)) > 0;
      }
    }
  }
  const int chroma = m.cbp >> 4;
  if (chroma == 0) return;
  int csh[2];
  // The standard's mapping to the chroma QP does not raise this value, so the scale used here is
  // an upper bound.
  for (int comp = 0; comp < 2; ++comp) csh[comp] = std::clamp(qp_ + chroma_offset_[comp], 0, 51) / 6;
  for (int comp = 0; comp < 2; ++comp) {
    auto dc = [&](const Mb* n) { return n ? unsigned((n->dc >> (1 + comp)) & 1) : intra; };
    // Both DC blocks come before the first AC block; 2 << comp sets bit 1 for Cb and bit 2 for Cr.
    if (block(3, 4, 9 << csh[comp], 10000, dc(a_) + 2 * dc(b_))) m.dc |= std::uint8_t(2 << comp);
  }
  if (chroma != 2) return;
  for (int comp = 0; comp < 2; ++comp) {
    // Filled in block by block, since blocks 1 to 3 take their contexts from the flags just
    // stored.
    auto& own = m.cbf_c[std::size_t(comp)];
    for (int k = 0; k < 4; ++k) {
      const unsigned a = (k & 1) ? own[std::size_t(k - 1)] : a_ ? a_->cbf_c[std::size_t(comp)][std::size_t(k + 1)] : intra;
      const unsigned b = (k & 2) ? own[std::size_t(k - 2)] : b_ ? b_->cbf_c[std::size_t(comp)][std::size_t(k + 2)] : intra;
      own[std::size_t(k)] = block(4, 15, 29 << csh[comp], 20000, a + 2 * b) > 0;
    }
  }
}

}  // namespace

std::vector<std::uint8_t> random_cabac_stream(std::uint32_t seed, RandomCabacCounts& counts, int mb_width, int mb_height,
                                              int pictures) {
  // A new Writer per call means that no state carries over; counts is added to, so a caller can
  // sum several seeds.
  return Writer(seed, counts).stream(mb_width, mb_height, pictures);
}

}  // namespace zadoziv::h264::testing
