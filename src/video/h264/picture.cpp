/*
 * Moves picture data from the writable planes of the picture under decoding into rows that other
 * code can share. make_row condenses one macroblock row of samples and records into a FrameRow,
 * and publish hands it to the Frame, whose slot takes ownership through one atomic exchange. A
 * reader that reaches an empty slot first fills it with grey, and a later publish for that slot is
 * dropped, so rows have to be published before they are asked for.
 */
#include "video/h264/picture.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace zadoziv::h264::picture {

Planes::Planes(std::size_t w, std::size_t h)
    : y(w * h, 0), cb((w / 2) * (h / 2), 128), cr((w / 2) * (h / 2), 128), width(w), height(h), chroma_width(w / 2) {}

// The table follows the enumerator values, so a new kind needs its name at the same position. A
// value past the end gives "invalid".
std::string_view mb_kind_name(MbKind k) {
  static constexpr std::string_view kNames[] = {"none",     "i4x4",   "i8x8",           "i16x16", "ipcm",
                                                "p_skip",   "b_skip", "b_direct16x16", "inter"};
  const auto i = static_cast<std::size_t>(k);
  return i < std::size(kNames) ? kNames[i] : "invalid";
}

void MbState::reset(std::int32_t slice_index) {
  for (auto& l : mv) l.fill(Mv{});
  for (auto& l : mvd) l.fill({0, 0});
  intra_modes.fill(2);
  nz.fill(0);
  nz_chroma.fill(0);
  for (auto& l : ref_idx) l.fill(-1);
  slice = slice_index;
  qp_cb = qp_cr = 0;
  nz_mask = 0;
  cbp = 0;
  qp = 0;
  chroma_mode = 0;
  dc_coded = 0;
  direct_mask = 0;
  kind = MbKind::None;
  transform_8x8 = 0;
}

// The record must have been reset first, because motion, intra modes and slice are not written
// here. The 47 is 32 + 15, so the four 8x8 luma blocks and the chroma count as coded, and 16 is
// the full coefficient count of a 4x4 block.
void MbState::set_pcm() {
  kind = MbKind::IPcm;
  nz.fill(16);
  nz_chroma.fill(16);
  nz_mask = 0xFFFF;
  cbp = 47;
  qp = 0;
  dc_coded = 7;
}

FrameRow FrameRow::grey(std::size_t n) {
  FrameRow r;
  r.luma.assign(256 * n, 128);
  r.cb.assign(64 * n, 128);
  r.cr.assign(64 * n, 128);
  for (int l = 0; l < 2; ++l) {
    r.mv[l].assign(16 * n, Mv{});
    r.ref_idx[l].assign(4 * n, -1);
    r.ref_id[l].assign(4 * n, -1);
  }
  r.intra.assign(n, 1);
  return r;
}

Frame::Frame(std::size_t mb_width, std::size_t mb_height, std::int32_t id, std::int32_t poc)
    : rows_(new std::atomic<const FrameRow*>[mb_height]),
      width_(16 * mb_width),
      height_(16 * mb_height),
      chroma_width_(8 * mb_width),
      chroma_height_(8 * mb_height),
      mb_width_(mb_width),
      mb_height_(mb_height),
      id_(id),
      poc_(poc) {
  for (std::size_t i = 0; i < mb_height; ++i) rows_[i].store(nullptr, std::memory_order_relaxed);
}

Frame::~Frame() {
  // Relaxed loads are enough, as no other thread may still use the frame when it is destroyed.
  // Empty slots hold null, which delete ignores.
  for (std::size_t i = 0; i < mb_height_; ++i) delete rows_[i].load(std::memory_order_relaxed);
}

const FrameRow& Frame::grey_row(std::size_t index) const {
  auto* grey = new FrameRow(FrameRow::grey(mb_width_));
  const FrameRow* expected = nullptr;
  // On failure the exchange puts the winner's pointer in expected, so callers racing for one slot
  // get the same row and the losing grey copy is freed.
  if (rows_[index].compare_exchange_strong(expected, grey, std::memory_order_acq_rel)) return *grey;
  delete grey;
  return *expected;
}

void Frame::publish(std::size_t index, FrameRow row) const {
  // Saves the allocation when the slot is already taken; the exchange below still decides between
  // two publishers that both get past this test.
  if (rows_[index].load(std::memory_order_acquire)) return;
  auto* fresh = new FrameRow(std::move(row));
  const FrameRow* expected = nullptr;
  if (!rows_[index].compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) delete fresh;
}

FrameRow Frame::make_row(const Planes& planes, std::size_t index, std::span<const MbState> mbs, std::size_t n,
                         const RefIdFn& ref_id) {
  FrameRow r;
  const std::size_t lw = 16 * n, cw = 8 * n;
  // The samples are copied line by line into storage reserved once, never filled first.
  r.luma.reserve(16 * lw);
  for (std::size_t j = 0; j < 16; ++j) {
    const std::uint8_t* src = planes.y.data() + (16 * index + j) * planes.width;
    r.luma.insert(r.luma.end(), src, src + lw);
  }
  r.cb.reserve(8 * cw);
  r.cr.reserve(8 * cw);
  for (std::size_t j = 0; j < 8; ++j) {
    const std::size_t at = (8 * index + j) * planes.chroma_width;
    r.cb.insert(r.cb.end(), planes.cb.data() + at, planes.cb.data() + at + cw);
    r.cr.insert(r.cr.end(), planes.cr.data() + at, planes.cr.data() + at + cw);
  }
  for (int l = 0; l < 2; ++l) {
    r.mv[l].assign(16 * n, Mv{});
    r.ref_idx[l].assign(4 * n, -1);
    r.ref_id[l].assign(4 * n, -1);
  }
  r.intra.assign(n, 1);
  for (std::size_t x = 0; x < n; ++x) {
    const MbState& mb = mbs[index * n + x];
    if (mb.slice == -1) continue;
    r.intra[x] = mb.is_intra() ? 1 : 0;
    if (r.intra[x]) continue;  // intra macroblocks keep no motion
    for (int l = 0; l < 2; ++l) {
      std::copy(mb.mv[l].begin(), mb.mv[l].end(), r.mv[l].begin() + 16 * x);
      for (int b = 0; b < 4; ++b) {
        r.ref_idx[l][4 * x + b] = mb.ref_idx[l][b];
        // A reference index has meaning only within its slice, so the picture id is resolved now,
        // while the record is at hand. Unused entries keep -1 and do not reach the callback.
        if (mb.ref_idx[l][b] >= 0) r.ref_id[l][4 * x + b] = ref_id(mb, l, mb.ref_idx[l][b]);
      }
    }
  }
  return r;
}

std::shared_ptr<Frame> Frame::from_planes(const Planes& planes, std::int32_t id) {
  const std::size_t n = planes.width / 16, rows = planes.height / 16;
  auto f = std::make_shared<Frame>(n, rows, id, 0);
  const std::vector<MbState> mbs(n * rows);  // not started
  const RefIdFn none = [](const MbState&, int, int) { return -1; };
  for (std::size_t i = 0; i < rows; ++i) f->publish(i, make_row(planes, i, mbs, n, none));
  return f;
}

// Reads through row(), so a row not yet published turns grey for good and a later publish of it is
// dropped. The rectangle must lie inside the frame.
CroppedPlanes Frame::copy_cropped(std::size_t x, std::size_t y, std::size_t w, std::size_t h) const {
  CroppedPlanes out;
  out.y.reserve(w * h);
  for (std::size_t j = 0; j < h; ++j) {
    const std::size_t line = y + j;
    const std::uint8_t* src = row(line >> 4).luma.data() + x + width_ * (line & 15);
    out.y.insert(out.y.end(), src, src + w);
  }
  // Halves rounded up: a width of 5 gives 3 chroma samples.
  const std::size_t cw = w - w / 2, ch = h - h / 2;
  out.cb.reserve(cw * ch);
  out.cr.reserve(cw * ch);
  for (std::size_t j = 0; j < ch; ++j) {
    const std::size_t line = y / 2 + j;
    const FrameRow& r = row(line >> 3);
    const std::size_t off = x / 2 + chroma_width_ * (line & 7);
    out.cb.insert(out.cb.end(), r.cb.data() + off, r.cb.data() + off + cw);
    out.cr.insert(out.cr.end(), r.cr.data() + off, r.cr.data() + off + cw);
  }
  return out;
}

}  // namespace zadoziv::h264::picture
