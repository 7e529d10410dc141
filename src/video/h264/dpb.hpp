#pragma once
// The decoded picture buffer: reference marking, reference picture lists and output in
// picture order count order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "video/h264/error.hpp"
#include "video/h264/picture.hpp"
#include "video/h264/slice.hpp"

namespace zadoziv::h264::dpb {

using error::Error;
using picture::Frame;
using picture::RefPic;

// Crop, aspect and colour of a picture, handed out with it.
struct OutputMeta {
  std::uint32_t crop_x = 0, crop_y = 0;
  std::uint32_t width = 0, height = 0;
  std::uint64_t tag = 0;
  std::uint16_t sar_width = 0, sar_height = 0;
  std::uint8_t colour_primaries = 2, transfer_characteristics = 2, matrix_coefficients = 2;
  bool idr = false;
  bool full_range = false;
};

// The output metadata of a picture of the sequence (cropping and VUI).
OutputMeta output_meta(const params::Sps& sps, std::uint64_t tag, bool idr);

enum Marking : std::uint8_t { kUnused = 0, kShortTerm = 1, kLongTerm = 2 };

struct DpbEntry {
  std::shared_ptr<Frame> frame;
  std::shared_ptr<const OutputMeta> meta;
  std::int32_t poc = 0;
  std::uint32_t frame_num = 0;
  std::uint32_t long_term_frame_idx = 0;
  std::uint8_t marking = kUnused;
  bool needed_for_output = false;
  bool non_existing = false;
};

struct Output {
  std::shared_ptr<Frame> frame;
  std::shared_ptr<const OutputMeta> meta;
  std::int32_t poc = 0;
};

// How the current reference picture is marked.
struct CurrentMarking {
  std::uint8_t marking = kShortTerm;
  std::uint32_t long_term_frame_idx = 0;
  std::uint32_t frame_num = 0;  // 0 after memory_management_control_operation 5
  bool mmco5 = false;
};

using RefLists = std::array<std::vector<RefPic>, 2>;

class Dpb {
 public:
  std::vector<DpbEntry> entries;
  std::size_t max_frames = 16;
  std::size_t max_reorder = 16;

  // Outputs the waiting picture of smallest order count; false when none waits.
  bool bump(std::vector<Output>& out);
  // Removes entries that are neither references nor waiting for output.
  void prune();
  // Bumps until nothing waits for output, then prunes.
  void empty(std::vector<Output>& out);
  // Marks every entry unused for reference (IDR pictures, new sequence sizes).
  void unmark_all();
  // Makes room among the references for the current picture.
  void sliding_window(std::uint32_t frame_num, std::uint32_t max_frame_num, std::uint32_t max_num_ref_frames);
  // The two reference picture lists of a slice; empty for I and SI slices.
  std::expected<RefLists, Error> build_ref_lists(const slice::SliceHeader& h, std::int32_t current_poc,
                                                 std::uint32_t max_frame_num) const;
  // Applies the marking of the finished current reference picture whose first slice
  // header is `h` (sliding window or the memory management operations); after an
  // operation 5 the buffer is emptied into `out`.
  CurrentMarking mark_current(const slice::SliceHeader& h, std::uint32_t max_frame_num,
                              std::uint32_t max_num_ref_frames, std::vector<Output>& out);
  // Stores the finished current picture (marking 0 for a non-reference picture), bumping
  // for room and for the reorder depth into `out`.
  void store(std::shared_ptr<Frame> frame, std::shared_ptr<const OutputMeta> meta, std::int32_t poc,
             std::uint32_t frame_num, std::uint32_t long_term_frame_idx, std::uint8_t marking,
             std::vector<Output>& out);
  // Appends a short-term frame invented for a gap in frame_num; it is never output.
  void add_gap_frame(std::shared_ptr<Frame> frame, std::shared_ptr<const OutputMeta> meta, std::uint32_t frame_num);

  // FrameNumWrap of a short-term entry relative to the current frame_num.
  static std::int64_t frame_num_wrap(const DpbEntry& e, std::uint32_t current_frame_num, std::uint32_t max_frame_num);

 private:
  void apply_mmco(const slice::Mmco& m, std::uint32_t current_frame_num, std::uint32_t max_frame_num);
};

}  // namespace zadoziv::h264::dpb
