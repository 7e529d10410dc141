/*
 * Turns the first bytes of a ProRes sample into a checked FrameHeader and splits a macroblock row
 * into slice widths. Parsing runs from the outer sizes inward, so each read is covered by an
 * earlier length check, and the first failed check returns an error instead of a partly filled
 * header. The row split is independent of the parser and depends only on its two arguments.
 */
#include "video/prores/header.hpp"

#include "base/bytes.hpp"

namespace zadoziv::prores::header {

using bytes::be16;
using bytes::be32;

std::expected<FrameHeader, Error> FrameHeader::parse(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 28) return std::unexpected(Error::truncated());
  const std::uint8_t* b = bytes.data();
  if (b[4] != 'i' || b[5] != 'c' || b[6] != 'p' || b[7] != 'f')
    return std::unexpected(Error::invalid("missing 'icpf' frame identifier"));
  FrameHeader h;
  h.frame_size = be32(b);
  // The declared size may be smaller than the buffer; later bounds use frame_size, so bytes after
  // the frame are not read as header data.
  if (h.frame_size < 28 || h.frame_size > bytes.size()) return std::unexpected(Error::truncated());
  h.frame_header_size = be16(b + 8);
  // The header size excludes the 8 bytes of frame size and identifier before it, hence the 8 added
  // here and in picture_offset.
  if (h.frame_header_size < 20 || 8u + h.frame_header_size > h.frame_size)
    return std::unexpected(Error::invalid("bad frame header size"));
  const std::uint8_t chroma_format = b[20] >> 6;
  h.interlace_mode = (b[20] >> 2) & 3;
  if (chroma_format < 2) return std::unexpected(Error::unsupported("chroma format"));
  if (h.interlace_mode == 3) return std::unexpected(Error::invalid("interlace mode"));
  h.alpha_type = b[25] & 15;
  if (h.alpha_type > 2) return std::unexpected(Error::unsupported("alpha channel type"));
  h.chroma_444 = chroma_format == 3;
  h.luma_matrix_loaded = (b[27] & 2) != 0;
  h.chroma_matrix_loaded = (b[27] & 1) != 0;

  h.luma_matrix.fill(4);
  // Counted from the start of the frame header, not the frame: 20 fixed bytes plus 64 per loaded
  // matrix, so 148 with both.
  std::size_t matrix_end = 20;
  if (h.luma_matrix_loaded) {
    if (h.frame_size < 92) return std::unexpected(Error::truncated());
    std::copy(b + 28, b + 92, h.luma_matrix.begin());
    matrix_end += 64;
  }
  // Chroma inherits the luma matrix, loaded or flat 4, unless its own follows.
  h.chroma_matrix = h.luma_matrix;
  if (h.chroma_matrix_loaded) {
    const std::size_t at = h.luma_matrix_loaded ? 92 : 28;
    if (h.frame_size < at + 64) return std::unexpected(Error::truncated());
    std::copy(b + at, b + at + 64, h.chroma_matrix.begin());
    matrix_end += 64;
  }
  if (h.frame_header_size < matrix_end)
    return std::unexpected(Error::invalid("quantisation matrices exceed frame header"));
  for (std::size_t i = 0; i < 64; ++i)
    if (h.luma_matrix[i] == 0 || h.chroma_matrix[i] == 0)
      return std::unexpected(Error::invalid("zero quantisation matrix entry"));

  h.width = be16(b + 16);
  h.height = be16(b + 18);
  if (h.width == 0 || h.height == 0) return std::unexpected(Error::invalid("zero frame dimension"));

  h.picture_offset = 8u + h.frame_header_size;
  h.bitstream_version = b[11];
  std::copy(b + 12, b + 16, h.encoder_identifier.begin());
  h.aspect_ratio = b[21] >> 4;
  h.frame_rate_code = b[21] & 15;
  h.colour_primaries = b[22];
  h.transfer_characteristic = b[23];
  h.matrix_coefficients = b[24];
  return h;
}

std::vector<std::uint32_t> row_slice_widths(std::size_t mbs_across, std::uint32_t log2_slice_mbs) {
  // The mask keeps the shift in 0 to 3, so a slice is 1, 2, 4 or 8 macroblocks wide.
  const std::size_t s = std::size_t{1} << (log2_slice_mbs & 3);
  std::vector<std::uint32_t> widths(mbs_across / s, static_cast<std::uint32_t>(s));
  std::size_t rest = mbs_across % s;
  // The remainder is below s, so its set bits are the missing widths: 45 macroblocks with s = 8
  // give five 8s, then 4 and 1.
  for (std::size_t w = s >> 1; w > 0; w >>= 1)
    if (rest & w) widths.push_back(static_cast<std::uint32_t>(w));
  return widths;
}

}  // namespace zadoziv::prores::header
