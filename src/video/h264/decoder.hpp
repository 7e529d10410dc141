#pragma once
// The H.264 decoder: access units in, cropped pictures out in output order.
//
// An access unit is split into NAL units; parameter sets are kept in slots by id;
// slices are parsed and collected into the pending picture, which is decoded when the
// next picture starts, at an end of sequence or stream, at the end of every `decode`
// call and by `flush`. A finished picture is marked, stored in the decoded picture
// buffer and leaves it in picture order count order. Everything runs on the calling
// thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "video/h264/dpb.hpp"
#include "video/h264/error.hpp"
#include "video/h264/params.hpp"
#include "video/h264/picture.hpp"
#include "video/h264/slice.hpp"
#include "video/h264/transform.hpp"

namespace zadoziv::h264 {

namespace slicedec {
class PicState;
}

// One output picture: the cropped planes with their description. A decoder set to share
// rows (`Decoder::set_share_rows`) leaves the planes empty and hands out the decoded frame
// itself, whose rows never change once published, with the crop origin; the line
// accessors read either form.
struct Picture {
  std::vector<std::uint8_t> y, cb, cr;
  std::shared_ptr<const picture::Frame> rows;  // set instead of the planes when sharing rows
  std::uint32_t crop_x = 0, crop_y = 0;        // of the shared frame, in luma samples
  std::uint32_t width = 0, height = 0;
  std::uint32_t chroma_width = 0, chroma_height = 0;  // halves rounded up
  std::size_t y_stride = 0, c_stride = 0;
  std::uint64_t tag = 0;  // the caller's tag of the access unit that started the picture
  std::int32_t poc = 0;
  std::uint16_t sar_width = 0, sar_height = 0;
  std::uint8_t colour_primaries = 2, transfer_characteristics = 2, matrix_coefficients = 2;
  bool full_range = false;
  bool idr = false;

  // Line j (from the top of the cropped picture) of each plane; width and chroma_width
  // samples long.
  const std::uint8_t* y_line(std::size_t j) const;
  const std::uint8_t* cb_line(std::size_t j) const;
  const std::uint8_t* cr_line(std::size_t j) const;
};

namespace decoder {

using error::Error;

// One queued slice of the pending picture.
struct SliceJob {
  slice::SliceHeader header;  // refers to `pps` and `sps`
  std::vector<std::uint8_t> rbsp;
  dpb::RefLists ref_lists;
  std::shared_ptr<const params::Pps> pps;
  std::shared_ptr<const params::Sps> sps;
  std::shared_ptr<const transform::LevelScale> level_scale;
};

// The picture whose slices are being collected.
struct PendingPic {
  slice::SliceHeader header;  // of the first slice; refers to `pps` and `sps`
  std::vector<SliceJob> jobs;
  std::shared_ptr<picture::Frame> frame;
  std::shared_ptr<const params::Sps> sps;
  std::shared_ptr<const params::Pps> pps;
  slice::Poc poc;
  std::int32_t decode_poc = 0;  // min(top, bottom) before any reset by operation 5
  std::uint64_t tag = 0;
  bool idr = false;
};

// The error slot and the pool of spare picture states.
struct Shared {
  std::mutex error_mutex;
  std::optional<Error> error;
  std::mutex states_mutex;
  std::vector<std::unique_ptr<slicedec::PicState>> states;
};

// Counts kept while decoding, for diagnostics and tests.
struct Stats {
  std::uint64_t pictures = 0;           // pictures finished
  std::uint64_t slices = 0;             // slices whose macroblocks were decoded
  std::uint64_t slices_at_stop_bit = 0;  // of those, ended exactly on the rbsp_stop_one_bit
  std::uint64_t slice_errors = 0;
  std::uint64_t internal_failures = 0;  // pictures concealed after a failed internal check
};

class Decoder {
 public:
  static constexpr std::size_t kMaxSpareStates = 4;

  static Decoder with_threads(unsigned threads);
  static std::expected<Decoder, Error> from_avcc(std::span<const std::uint8_t> avcc);
  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;
  ~Decoder();

  // Switches to length-prefixed framing and takes the record's parameter sets.
  std::expected<void, Error> configure_avcc(std::span<const std::uint8_t> avcc);
  // Decodes one access unit; returns the pictures that became ready for output.
  std::expected<std::vector<Picture>, Error> decode(std::span<const std::uint8_t> access_unit, std::uint64_t tag);
  // Finishes the pending picture and returns every picture still waiting.
  std::vector<Picture> flush();
  // Takes the spare picture states of another decoder (memory only: no decoding state),
  // so that a series of fresh decoders does not allocate and clear their planes anew.
  void adopt_spare_states(Decoder& from);
  // Output pictures share the decoded frame's rows instead of copies of the cropped planes.
  void set_share_rows(bool share) { share_rows_ = share; }
  // One NAL unit with its header byte.
  std::expected<void, Error> handle_nal(std::span<const std::uint8_t> nal, std::uint64_t tag);
  std::optional<Error> take_error();

  const Stats& stats() const { return stats_; }

  // A failed internal check is contained and the picture concealed; test and fuzz
  // builds make it end the process instead, so that it is seen.
  static void set_internal_failures_fatal(bool fatal);

 private:
  Decoder();
  std::expected<void, Error> handle_slice(std::span<const std::uint8_t> nal, std::uint64_t tag);
  void start_picture(const slice::SliceHeader& h, std::shared_ptr<const params::Sps> sps,
                     std::shared_ptr<const params::Pps> pps, std::uint64_t tag);
  void fill_frame_num_gap(const slice::SliceHeader& h, const params::Sps& sps, std::uint64_t tag);
  void submit_pending();
  void decode_jobs(PendingPic& p, std::unique_ptr<slicedec::PicState>& state, std::optional<Error>& pic_error);
  std::shared_ptr<const transform::LevelScale> level_scale(const std::shared_ptr<const params::Pps>& pps);
  std::vector<Picture> take_output();

  std::optional<std::uint32_t> nal_length_size_;
  params::ParamSets sets_;
  dpb::Dpb dpb_;
  std::vector<std::pair<std::shared_ptr<const params::Pps>, std::shared_ptr<const transform::LevelScale>>>
      level_scales_;
  std::deque<dpb::Output> output_;
  std::optional<PendingPic> pending_;
  std::shared_ptr<Shared> shared_;
  slice::PocState poc_state_;
  std::shared_ptr<const params::Sps> active_sps_;
  std::uint32_t prev_ref_frame_num_ = 0;
  std::int32_t next_id_ = 1;
  bool share_rows_ = false;
  Stats stats_;
};

// Whether slice header `h` starts a new picture after `first` (clause 7.4.1.2.4).
bool is_new_picture(const slice::SliceHeader& first, const slice::SliceHeader& h, std::uint32_t pic_order_cnt_type);

// The picture that leaves the buffer: its cropped planes (or, sharing rows, the frame)
// and description.
Picture to_picture(const dpb::Output& out, bool share_rows = false);

}  // namespace decoder
}  // namespace zadoziv::h264
