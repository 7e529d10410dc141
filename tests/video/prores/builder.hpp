/*
 * Assembles ProRes bitstreams in memory from the bottom up: codewords form a component,
 * slice_bytes puts a header before the components, and frame_bytes wraps lists of slices into
 * pictures and a frame. Size fields follow the real data unless SliceParts overrides them, which
 * lets a test build a slice header that disagrees with its payload. Nothing is checked against the
 * frame geometry, so the caller must supply slices that fit the width, height and log2_slice it
 * sets.
 */
#pragma once
// Hand-built ProRes frames for the decoder's edge cases: a frame header, one picture per
// field, and slices whose components are written with the decoder's codebooks.
#include <cstdint>
#include <vector>

#include "base/bytes.hpp"
#include "support/bit_writer.hpp"

namespace zadoziv::testing::prores {

using zadoziv::testing::BitWriter;

// A codeword of the decoder's codebook (Rice order, exp-Golomb order, switch).
inline void codeword(BitWriter& w, std::uint64_t v, unsigned r, unsigned e, unsigned s) {
  // Small values take the Rice form: v >> r zeros, a one, then the low r bits. With r = 5 and s =
  // 0, v = 31 is a one followed by 11111.
  if (v < (std::uint64_t{s} + 1) << r) {
    w.u(std::uint32_t(v >> r), 0);
    w.flag(true);
    w.u(r, v & ((1u << r) - 1));
  } else {
    // The bias makes n at least 2^e, so nb is at least e + 1 and the prefix has at least s + 1
    // zeros, one more than a Rice code can have. The top one bit of n ends the prefix. With r = 5,
    // e = 6 and s = 0, v = 32 gives n = 64 and nb = 7: one zero, then 1000000.
    const std::uint64_t n = v + (std::uint64_t{1} << e) - ((std::uint64_t{s} + 1) << r);
    unsigned nb = 0;
    while ((n >> nb) != 0) ++nb;
    w.u(nb - e + s, 0);
    w.u(nb, n);
  }
}

// A component whose blocks all have DC 0 and no AC coefficients.
inline std::vector<std::uint8_t> flat_component(unsigned blocks) {
  BitWriter w;
  codeword(w, 0, 5, 6, 0);                        // first DC
  if (blocks > 1) codeword(w, 0, 3, 4, 0);        // DC[5]: code 0
  for (unsigned i = 2; i < blocks; ++i) codeword(w, 0, 0, 1, 0);  // DC[0]
  return w.bytes();
}

struct SliceParts {
  std::uint8_t quant = 1;
  std::vector<std::uint8_t> y, cb, cr, alpha;
  int header_size = -1;  // -1: 6, or 8 with alpha
  int y_size = -1, cb_size = -1;  // -1: the real sizes
};

inline std::vector<std::uint8_t> slice_bytes(const SliceParts& s, bool with_alpha) {
  const int hdr = s.header_size >= 0 ? s.header_size : (with_alpha ? 8 : 6);
  // Bytes 0 to 5 are written whatever the size, so a header_size override must be at least 6.
  std::vector<std::uint8_t> b(static_cast<std::size_t>(hdr), 0);
  b[0] = static_cast<std::uint8_t>(hdr << 3);
  b[1] = s.quant;
  const int ys = s.y_size >= 0 ? s.y_size : static_cast<int>(s.y.size());
  const int cs = s.cb_size >= 0 ? s.cb_size : static_cast<int>(s.cb.size());
  b[2] = static_cast<std::uint8_t>(ys >> 8);
  b[3] = static_cast<std::uint8_t>(ys);
  b[4] = static_cast<std::uint8_t>(cs >> 8);
  b[5] = static_cast<std::uint8_t>(cs);
  // Only an alpha slice states the size of cr; otherwise cr comes last and no field gives its
  // length.
  if (with_alpha && hdr >= 8) {
    b[6] = static_cast<std::uint8_t>(s.cr.size() >> 8);
    b[7] = static_cast<std::uint8_t>(s.cr.size());
  }
  b.insert(b.end(), s.y.begin(), s.y.end());
  b.insert(b.end(), s.cb.begin(), s.cb.end());
  b.insert(b.end(), s.cr.begin(), s.cr.end());
  b.insert(b.end(), s.alpha.begin(), s.alpha.end());
  return b;
}

struct FrameParts {
  std::uint16_t width = 16, height = 16;
  std::uint8_t chroma_format = 2, interlace = 0, alpha = 0, matrix = 1;
  bool load_luma = false, load_chroma = false;
  std::uint8_t luma_entry = 4, chroma_entry = 4;
  std::uint8_t log2_slice = 0;
  // Slices of each picture, in order (one list per picture).
  std::vector<std::vector<std::vector<std::uint8_t>>> pictures;
};

// Big-endian fields written into a byte list at an offset.
inline void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  bytes::store_be16(&b[at], static_cast<std::uint16_t>(v));
}
inline void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { bytes::store_be32(&b[at], v); }

inline std::vector<std::uint8_t> frame_bytes(const FrameParts& f) {
  const std::size_t hsize = 20 + (f.load_luma ? 64 : 0) + (f.load_chroma ? 64 : 0);
  std::vector<std::uint8_t> b(8 + hsize, 0);
  b[4] = 'i'; b[5] = 'c'; b[6] = 'p'; b[7] = 'f';
  put16(b, 8, static_cast<std::uint32_t>(hsize));
  b[12] = 'T'; b[13] = 'E'; b[14] = 'S'; b[15] = 'T';
  put16(b, 16, f.width);
  put16(b, 18, f.height);
  b[20] = static_cast<std::uint8_t>((f.chroma_format << 6) | (f.interlace << 2));
  b[22] = 1; b[23] = 1; b[24] = f.matrix;
  b[25] = f.alpha;
  b[27] = static_cast<std::uint8_t>((f.load_luma ? 2 : 0) | (f.load_chroma ? 1 : 0));
  std::size_t at = 28;
  if (f.load_luma) { for (int i = 0; i < 64; ++i) b[at + i] = f.luma_entry; at += 64; }
  if (f.load_chroma) { for (int i = 0; i < 64; ++i) b[at + i] = f.chroma_entry; at += 64; }
  for (const auto& slices : f.pictures) {
    std::vector<std::uint8_t> p(8, 0);
    p[0] = 8 << 3;
    put16(p, 5, static_cast<std::uint32_t>(slices.size()));
    p[7] = static_cast<std::uint8_t>(f.log2_slice << 4);
    for (const auto& s : slices) {
      p.push_back(static_cast<std::uint8_t>(s.size() >> 8));
      p.push_back(static_cast<std::uint8_t>(s.size()));
    }
    for (const auto& s : slices) p.insert(p.end(), s.begin(), s.end());
    // The size covers the picture header, the slice table and the slices, so it is stored once all
    // are appended.
    put32(p, 1, static_cast<std::uint32_t>(p.size()));
    b.insert(b.end(), p.begin(), p.end());
  }
  put32(b, 0, static_cast<std::uint32_t>(b.size()));
  return b;
}

}  // namespace zadoziv::testing::prores
