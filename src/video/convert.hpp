#pragma once
// YCbCr planes to 8-bit RGBA in 16.16 fixed point, the choice of the conversion matrix,
// and box-filter scaling of RGBA pictures (at most four taps per axis).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zadoziv::convert {

// YCbCr-to-RGB weights in 16.16 fixed point.
struct Matrix {
  std::int32_t cr_to_r = 0;  // 2 (1 - Kr)
  std::int32_t cb_to_g = 0;  // 2 (1 - Kb) Kb / Kg, subtracted
  std::int32_t cr_to_g = 0;  // 2 (1 - Kr) Kr / Kg, subtracted
  std::int32_t cb_to_b = 0;  // 2 (1 - Kb)
  bool full_range = false;   // false: luma 16-235, chroma 16-240

  static Matrix bt601(bool full_range);
  static Matrix bt709(bool full_range);
  // From an ITU-T H.273 matrix code: 5 and 6 are BT.601, 1 is BT.709, anything else
  // BT.601 below 600 lines and BT.709 from 600 lines up.
  static Matrix for_code(std::uint8_t code, std::uint32_t height, bool full_range);
  friend bool operator==(const Matrix&, const Matrix&) = default;
};

// The conversion of one matrix, made once for a picture and applied line by line to lines
// that are complete (no missing samples): the per-code-value terms of every weight.
class YcbcrToRgba {
 public:
  explicit YcbcrToRgba(const Matrix& matrix);
  // `width` pixels of opaque RGBA from a luma line and chroma lines subsampled by xdiv
  // (at least 1) horizontally.
  void line(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, std::size_t width, std::size_t xdiv,
            std::uint8_t* rgba) const;
  // Two luma lines that share one line of chroma subsampled by 2 horizontally (4:2:0):
  // the same pixels as `line` on each, with the chroma terms found once for both.
  void line_pair(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* cb, const std::uint8_t* cr,
                 std::size_t width, std::uint8_t* rgba0, std::uint8_t* rgba1) const;
  // The same pixel by pixel, without vector instructions (the reference for `line`).
  void line_scalar(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, std::size_t width,
                   std::size_t xdiv, std::uint8_t* rgba) const;

 private:
  // Whole groups of eight pixels of one luma line, or of two when `y1` is not null.
  std::size_t pairs_sse2(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* cb,
                         const std::uint8_t* cr, std::size_t width, std::uint8_t* rgba0, std::uint8_t* rgba1) const;
  friend std::vector<std::uint8_t> planar_to_rgba(std::size_t, std::size_t, std::span<const std::uint8_t>, std::size_t,
                                                  std::span<const std::uint8_t>, std::span<const std::uint8_t>,
                                                  std::size_t, std::size_t, std::size_t, const Matrix&);
  std::int32_t yt_[256], rv_[256], gu_[256], gv_[256], bu_[256];
};

// Planar 8-bit YCbCr to RGBA (width x height x 4 bytes, opaque). Strides count samples;
// chroma_x_div and chroma_y_div are the subsampling factors (0 counts as 1). Missing luma
// reads as 16, missing chroma as neutral.
std::vector<std::uint8_t> planar_to_rgba(std::size_t width, std::size_t height, std::span<const std::uint8_t> y_plane,
                                         std::size_t y_stride, std::span<const std::uint8_t> cb_plane,
                                         std::span<const std::uint8_t> cr_plane, std::size_t chroma_stride,
                                         std::size_t chroma_x_div, std::size_t chroma_y_div, const Matrix& matrix);

// Scales an RGBA picture to target_width x target_height (each at least 1) with a box
// filter of at most four taps per axis; a source that is empty or too short gives
// transparent black.
std::vector<std::uint8_t> scale_rgba(std::span<const std::uint8_t> source, std::size_t source_width,
                                     std::size_t source_height, std::size_t target_width, std::size_t target_height);

}  // namespace zadoziv::convert
