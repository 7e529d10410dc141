#pragma once
// Pictures of the decoder: the writable planes of the picture under decoding, the record
// kept per macroblock, and the shared decoded frame stored as macroblock rows that are
// published once and never change afterwards.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace zadoziv::h264::picture {

// The writable 8-bit 4:2:0 samples of a picture under decoding.
struct Planes {
  std::vector<std::uint8_t> y;
  std::vector<std::uint8_t> cb;
  std::vector<std::uint8_t> cr;
  std::size_t width = 0;         // luma width and stride
  std::size_t height = 0;        // luma height
  std::size_t chroma_width = 0;  // width / 2, the chroma stride

  // Luma 0, chroma 128.
  Planes(std::size_t width, std::size_t height);
  Planes() = default;
  std::size_t chroma_height() const { return height / 2; }
};

// The kind of a macroblock; values are stored and compared by range.
enum class MbKind : std::uint8_t {
  None = 0,
  I4x4 = 1,
  I8x8 = 2,
  I16x16 = 3,
  IPcm = 4,
  PSkip = 5,
  BSkip = 6,
  BDirect16x16 = 7,
  Inter = 8,
};
// "none", "i4x4", ... for messages and tests.
std::string_view mb_kind_name(MbKind k);

struct Mv {
  std::int16_t x = 0;
  std::int16_t y = 0;
  friend bool operator==(const Mv&, const Mv&) = default;
};

// Per-macroblock record of the picture under decoding, read by prediction of later
// macroblocks and by the deblocking filter.
struct MbState {
  std::array<std::array<Mv, 16>, 2> mv{};
  std::array<std::array<std::array<std::uint8_t, 2>, 16>, 2> mvd{};
  std::array<std::uint8_t, 16> intra_modes{};
  std::array<std::uint8_t, 16> nz{};
  std::array<std::uint8_t, 8> nz_chroma{};
  std::array<std::array<std::int8_t, 4>, 2> ref_idx{};
  std::int32_t slice = -1;
  std::uint8_t qp_cb = 0;
  std::uint8_t qp_cr = 0;
  std::uint16_t nz_mask = 0;
  std::uint8_t cbp = 0;
  std::uint8_t qp = 0;
  std::uint8_t chroma_mode = 0;
  std::uint8_t dc_coded = 0;
  std::uint8_t direct_mask = 0;
  MbKind kind = MbKind::None;
  std::uint8_t transform_8x8 = 0;

  MbState() { reset(-1); }
  // The state of a macroblock about to be decoded by slice `slice_index` (-1: not started).
  void reset(std::int32_t slice_index);
  bool is_intra() const { return kind >= MbKind::I4x4 && kind <= MbKind::IPcm; }
  bool is_skip() const { return kind == MbKind::PSkip || kind == MbKind::BSkip; }
  // The values an I_PCM macroblock carries.
  void set_pcm();
};

// One finished macroblock row: its samples and the motion summary that direct
// prediction of later pictures reads.
struct FrameRow {
  std::vector<std::uint8_t> luma;  // 16 lines of 16 * mb_width samples
  std::vector<std::uint8_t> cb;    // 8 lines of 8 * mb_width samples
  std::vector<std::uint8_t> cr;
  std::array<std::vector<Mv>, 2> mv;                // 16 per macroblock
  std::array<std::vector<std::int8_t>, 2> ref_idx;  // 4 per macroblock
  std::array<std::vector<std::int32_t>, 2> ref_id;  // 4 per macroblock
  std::vector<std::uint8_t> intra;                  // 1 per macroblock

  // Samples 128, no motion, no references, every macroblock intra.
  static FrameRow grey(std::size_t mb_width);
};

// Picture id of the reference at (list, refIdx) of a macroblock, or -1.
using RefIdFn = std::function<std::int32_t(const MbState&, int list, int ref_idx)>;

struct CroppedPlanes {
  std::vector<std::uint8_t> y, cb, cr;
};

// A decoded picture shared by the buffer, the output queue and reference lists. Each
// macroblock row is a set-once slot: the first row stored wins.
class Frame {
 public:
  Frame(std::size_t mb_width, std::size_t mb_height, std::int32_t id, std::int32_t poc);
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // A frame whose every row is published at once from whole-macroblock planes, without
  // motion (frames invented for gaps in frame_num).
  static std::shared_ptr<Frame> from_planes(const Planes& planes, std::int32_t id);

  // The row of a macroblock row index; an unpublished slot becomes grey for good.
  // Inline for the published case: inter prediction asks for a row per reference line.
  const FrameRow& row(std::size_t index) const {
    const FrameRow* r = rows_[index].load(std::memory_order_acquire);
    return r ? *r : grey_row(index);
  }
  bool is_published(std::size_t index) const { return rows_[index].load(std::memory_order_acquire) != nullptr; }
  // Stores the row unless the slot is already filled.
  void publish(std::size_t index, FrameRow row) const;
  // Builds row `index` from the planes and the picture's macroblock records.
  static FrameRow make_row(const Planes& planes, std::size_t index, std::span<const MbState> mbs,
                           std::size_t mb_width, const RefIdFn& ref_id);
  // The rectangle (in luma samples) without padding; chroma rounded up to half.
  CroppedPlanes copy_cropped(std::size_t x, std::size_t y, std::size_t w, std::size_t h) const;

  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  std::size_t chroma_width() const { return chroma_width_; }
  std::size_t chroma_height() const { return chroma_height_; }
  std::size_t mb_width() const { return mb_width_; }
  std::size_t mb_height() const { return mb_height_; }
  std::int32_t id() const { return id_; }
  std::int32_t poc() const { return poc_; }

 private:
  // Makes an unpublished row grey, or answers the row published meanwhile.
  const FrameRow& grey_row(std::size_t index) const;
  std::unique_ptr<std::atomic<const FrameRow*>[]> rows_;
  std::size_t width_, height_, chroma_width_, chroma_height_, mb_width_, mb_height_;
  std::int32_t id_, poc_;
};

// One entry of a reference picture list.
struct RefPic {
  std::shared_ptr<Frame> frame;
  bool long_term = false;
};

}  // namespace zadoziv::h264::picture
