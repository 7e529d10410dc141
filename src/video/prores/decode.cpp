// Built with -ffp-contract=off (see CMakeLists.txt): the output scaling of put_block is
// two separately rounded single-precision steps.
#include "video/prores/decode.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/bytes.hpp"
#include "video/prores/dct.hpp"
#include "video/prores/header.hpp"

namespace zadoziv::prores::decode {

using bytes::be16;
using bytes::be32;

// Entries are 8v + u, so entry 1 (raster index 1) is the first horizontal frequency. Entry 0 is 0,
// which lets decode_component treat scan position 0 as the DC term.
const std::array<std::uint8_t, 64> kProgressiveScan = {
    0,  1,  8,  9,  2,  3,  10, 11, 16, 17, 24, 25, 18, 19, 26, 27,
    4,  5,  12, 20, 13, 6,  7,  14, 21, 28, 29, 22, 15, 23, 30, 31,
    32, 33, 40, 48, 41, 34, 35, 42, 49, 56, 57, 50, 43, 36, 37, 44,
    51, 58, 59, 52, 45, 38, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Chosen for field pictures. It climbs the vertical frequencies sooner: entry 1 is 8 (v = 1, u =
// 0) and entry 5 is 24, where the progressive order has 3.
const std::array<std::uint8_t, 64> kInterlacedScan = {
    0,  8,  1,  9,  16, 24, 17, 25, 2,  10, 3,  11, 18, 26, 19, 27,
    32, 40, 33, 34, 41, 48, 56, 49, 42, 35, 43, 50, 57, 58, 51, 59,
    4,  12, 5,  6,  13, 20, 28, 21, 14, 7,  15, 22, 29, 36, 44, 37,
    30, 23, 31, 38, 45, 52, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

namespace {

// A codebook: Rice order, exp-Golomb order, switch value.
struct Codebook {
  // sw is the largest count of leading zeros that still selects the Rice form; with more zeros the
  // codeword is exp-Golomb.
  std::uint8_t rice, exp, sw;
};
// With {5, 6, 0} a leading 1 and five bits give 0 to 31; 01 and six bits continue at 32.
constexpr Codebook kFirstDc = {5, 6, 0};
// Indexed by the previous DC code capped at 6, so the code lengths adapt to the size of recent
// differences.
constexpr std::array<Codebook, 7> kDc = {{{0, 1, 0}, {1, 2, 0}, {1, 2, 0}, {2, 3, 1}, {2, 3, 1}, {3, 4, 0}, {3, 4, 0}}};
// Indexed by the previous run of zeros, capped at 15.
constexpr std::array<Codebook, 16> kRun = {{{0, 1, 2}, {0, 1, 2}, {0, 1, 1}, {0, 1, 1}, {0, 1, 0}, {1, 2, 1},
                                            {1, 2, 1}, {1, 2, 1}, {1, 2, 1}, {1, 2, 0}, {1, 2, 0}, {1, 2, 0},
                                            {1, 2, 0}, {1, 2, 0}, {1, 2, 0}, {2, 3, 0}}};
// Indexed by the previous absolute level, capped at 9.
constexpr std::array<Codebook, 10> kLevel = {{{0, 1, 0}, {0, 2, 2}, {0, 1, 1}, {0, 1, 2}, {0, 1, 0},
                                              {1, 2, 0}, {1, 2, 0}, {1, 2, 0}, {1, 2, 0}, {2, 3, 0}}};

// Most-significant-bit-first reader over one component's bytes; bits past the end read
// as zero, and the position may run past the end (the callers check it).
class Bits {
 public:
  explicit Bits(std::span<const std::uint8_t> b) : p_(b.data()), size_(b.size()), nbits_(b.size() * 8) {}

  // At least 57 valid bits from the position, left-aligned; zeros beyond the data.
  std::uint64_t peek() const {
    // Up to 7 bits of the first byte are already consumed and get shifted out at the end, which is
    // why 57 of the 64 loaded bits are guaranteed.
    const std::uint64_t byte = pos_ >> 3;
    std::uint64_t w;
    // The whole-word load is taken only when eight bytes are left; otherwise bytes are gathered
    // singly so that nothing is read past the span. The swap puts the first byte on top on a
    // little-endian host.
    if (byte + 8 <= size_) {
      std::memcpy(&w, p_ + byte, 8);
      w = __builtin_bswap64(w);
    } else {
      w = 0;
      for (std::uint64_t i = 0; i < 8 && byte + i < size_; ++i) w |= std::uint64_t{p_[byte + i]} << (56 - 8 * i);
    }
    return w << (pos_ & 7);
  }
  void skip(std::uint64_t n) { pos_ += n; }
  std::uint64_t read(unsigned n) {  // n in 1..56
    // n = 0 would shift by 64, which is undefined, so callers must ask for at least one bit.
    const std::uint64_t v = peek() >> (64 - n);
    pos_ += n;
    return v;
  }
  std::uint64_t pos() const { return pos_; }
  std::uint64_t size_bits() const { return nbits_; }
  bool bits_remain() const { return pos_ < nbits_; }

  // One codeword; false when it is longer than 56 bits or its value reaches 2^32.
  bool codeword(Codebook cb, std::uint32_t& value) {
    const std::uint64_t w = peek();
    // An all-zero window counts as 64 zeros, which makes the codeword too long and ends in the
    // refusal below.
    const unsigned q = w ? static_cast<unsigned>(std::countl_zero(w)) : 64u;
    if (q > cb.sw) {
      // Exp-Golomb form. For {0, 1, 2} and the bits 00010, q = 3, so len = 6 + 1 - 2 = 5, n = 2
      // and v = 2 - 2 + 3 = 3, the value right after the Rice range 0 to 2. As q > sw, n is at
      // least 2^exp and the subtraction cannot wrap.
      const unsigned len = 2 * q + cb.exp - cb.sw;
      if (len > 56) return false;
      const std::uint64_t n = w >> (64 - len);
      const std::uint64_t v = n - (std::uint64_t{1} << cb.exp) + ((std::uint64_t{cb.sw} + 1) << cb.rice);
      pos_ += len;
      if (v >= (std::uint64_t{1} << 32)) return false;
      value = static_cast<std::uint32_t>(v);
    } else {
      // Rice form: q zeros, the terminating 1, then rice low bits. For {1, 2, 0} and the bits 11,
      // q = 0 and the value is 1.
      const unsigned len = q + 1 + cb.rice;
      const std::uint64_t low = (w >> (64 - len)) & ((std::uint64_t{1} << cb.rice) - 1);
      value = static_cast<std::uint32_t>((std::uint64_t{q} << cb.rice) + low);
      pos_ += len;
    }
    return true;
  }

 private:
  // Borrowed from the span given to the constructor; the bytes must outlive the reader.
  const std::uint8_t* p_;
  std::uint64_t size_;
  std::uint64_t nbits_;
  std::uint64_t pos_ = 0;
};

// Whole numbers up to 2^24 in magnitude are exact in single precision, so a clamped DC converts to
// float without rounding.
constexpr std::int64_t kDcLimit = std::int64_t{1} << 24;

// Decodes the run-length coded alpha of one slice into `count` samples; false when the
// reader ran more than 64 bits past the data.
bool decode_alpha(std::span<const std::uint8_t> bytes, unsigned value_bits, std::uint16_t* out,
                  std::size_t count) {
  Bits bits(bytes);
  const unsigned short_bits = value_bits == 16 ? 7 : 4;
  const std::uint32_t mask = (std::uint32_t{1} << value_bits) - 1;
  // Prediction starts at the largest value. Differences are added modulo 2^value_bits, so from 255
  // a difference of 1 gives 0 in the 8-bit case.
  std::uint32_t cur = mask;
  std::size_t idx = 0;
  for (;;) {
    for (;;) {
      std::int32_t d;
      if (bits.read(1)) {
        // Long form: a full-width difference, able to reach any value because the sum wraps.
        d = static_cast<std::int32_t>(bits.read(value_bits));
      } else {
        const auto c = static_cast<std::int32_t>(bits.read(short_bits));
        // Short form, with the sign in the lowest bit and no code for zero: c = 0, 1, 2, 3 give 1,
        // -1, 2, -2.
        d = (c + 2) >> 1;
        if (c & 1) d = -d;
      }
      cur = (cur + static_cast<std::uint32_t>(d)) & mask;
      out[idx++] = static_cast<std::uint16_t>(cur);
      if (idx == count) return bits.pos() <= bits.size_bits() + 64;
      // A 1 bit announces another difference; a 0 bit, or the end of the data, leads to the run.
      if (!bits.bits_remain() || bits.read(1) == 0) break;
    }
    // Run of repeats of the current value: 1 to 15 in four bits, otherwise an 11-bit count, which
    // may be 0. It is cut to the space left in out.
    std::size_t run = bits.read(4);
    if (run == 0) run = bits.read(11);
    run = std::min(run, count - idx);
    std::fill(out + idx, out + idx + run, static_cast<std::uint16_t>(cur));
    idx += run;
    if (idx == count) break;
    // Data that ends early repeats the last value to the end of the slice. Empty input thus yields
    // zeros: the first difference reads as short code 0, adding 1 to the mask.
    if (!bits.bits_remain()) {
      std::fill(out + idx, out + count, static_cast<std::uint16_t>(cur));
      break;
    }
  }
  return bits.pos() <= bits.size_bits() + 64;
}

// Reads the picture header and slice table of the picture at `p`.
std::expected<Picture, Error> read_picture(std::span<const std::uint8_t> frame, std::size_t p,
                                           std::size_t frame_size, std::size_t mbs_across,
                                           std::size_t mb_rows, std::vector<std::uint32_t>& widths) {
  // Sizes are compared by subtraction after the order is checked, so a large offset cannot
  // overflow the test. The frame span must hold at least frame_size bytes.
  if (p > frame_size || frame_size - p < 8) return std::unexpected(Error::truncated());
  const std::uint8_t* h = frame.data() + p;
  const std::size_t header_size = h[0] >> 3;
  if (header_size < 8 || header_size > frame_size - p)
    return std::unexpected(Error::invalid("bad picture header size"));
  const std::size_t picture_size = be32(h + 1);
  if (picture_size < header_size || picture_size > frame_size - p) return std::unexpected(Error::truncated());
  const std::size_t number_of_slices = be16(h + 5);
  const std::uint32_t log2_slice = (h[7] >> 4) & 3;
  widths = header::row_slice_widths(mbs_across, log2_slice);
  // The geometry decides the slice count; a stored count of 0 is accepted, any other value must
  // agree.
  const std::size_t count = widths.size() * mb_rows;
  if (number_of_slices != 0 && number_of_slices != count)
    return std::unexpected(Error::invalid("slice count does not match frame geometry"));
  // Ensures that the table of 16-bit lengths fits, and with it that picture_size - at in the loop
  // starts without underflow.
  if (2 * count > picture_size - header_size) return std::unexpected(Error::truncated());
  Picture pic;
  pic.slices.reserve(count);
  const std::uint8_t* table = h + header_size;
  std::size_t at = header_size + 2 * count;  // relative to the picture start
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t len = be16(table + 2 * i);
    // Six bytes is the shortest slice header decode_slice accepts. Bounding len by the remainder
    // keeps at within the picture for the next round.
    if (len < 6 || len > picture_size - at) return std::unexpected(Error::truncated());
    pic.slices.emplace_back(p + at, len);
    at += len;
  }
  return pic;
}

// Frame dimensions in samples, shared by all slices of a frame.
struct Geometry {
  std::size_t width, height, chroma_width;
  bool chroma_444;
  bool interlaced;
  unsigned alpha_bits;  // 0, 8 or 16
};

// Pointers to the first line of the current macroblock row's band in each plane. In interlaced
// frames the band holds lines of both fields.
struct PlanesOut {
  std::uint16_t* y;
  std::uint16_t* cb;
  std::uint16_t* cr;
  std::uint16_t* alpha;  // or null
  std::size_t lines;     // lines of the band
};

void make_factors(const std::array<std::uint8_t, 64>& matrix, std::uint32_t qscale, float* out) {
  // The integer product is at most 255 * 636 = 162180, so its conversion to float is exact.
  for (std::size_t i = 0; i < 64; ++i) out[i] = static_cast<float>(std::uint32_t{matrix[i]} * qscale);
}

// Decodes one slice of n macroblocks starting at macroblock column x0. n must be a power of two no
// greater than 8, since the scratch arrays hold 32 blocks and 2048 alpha samples. Components
// follow the header as luma, Cb, Cr and alpha.
bool decode_slice(std::span<const std::uint8_t> s, std::size_t x0, std::size_t n, const Geometry& g,
                  const header::FrameHeader& fh, const std::uint8_t* scan, const PlanesOut& out,
                  std::size_t step, std::size_t line_offset, const OutputScale& os, std::uint32_t alpha_depth,
                  Scratch& scratch) {
  if (s.size() < 6) return false;
  const std::size_t hdr = s[0] >> 3;
  const bool has_alpha = g.alpha_bits != 0;
  if (hdr < (has_alpha ? 8u : 6u) || hdr > s.size()) return false;
  const std::uint32_t qi = s[1];
  // The index is the scale up to 128, with 0 taken as 1; beyond that it grows in steps of 4, so
  // 129 gives 132 and 255 gives 636.
  const std::uint32_t qscale = qi <= 128 ? std::max<std::uint32_t>(qi, 1) : 4 * qi - 384;
  const std::size_t y_size = be16(s.data() + 2);
  const std::size_t cb_size = be16(s.data() + 4);
  const std::size_t body = s.size() - hdr;
  std::size_t cr_size;
  std::size_t alpha_size = 0;
  if (y_size + cb_size > body) return false;
  // The last component has no stored size and takes what remains: alpha when present, otherwise
  // Cr.
  if (has_alpha) {
    cr_size = be16(s.data() + 6);
    if (y_size + cb_size + cr_size > body) return false;
    alpha_size = body - y_size - cb_size - cr_size;
  } else {
    cr_size = body - y_size - cb_size;
  }
  const std::uint8_t* data = s.data() + hdr;
  alignas(32) float factors[64];

  // Luma: 4n blocks, per macroblock top left, top right, bottom left, bottom right.
  make_factors(fh.luma_matrix, qscale, factors);
  const std::uint32_t log2_n = static_cast<std::uint32_t>(std::countr_zero(n));
  float* blocks = scratch.blocks.data();
  if (!decode_component({data, y_size}, log2_n + 2, scan, factors, blocks, 4 * n)) return false;
  for (std::size_t k = 0; k < 4 * n; ++k) {
    float* b = blocks + 64 * k;
    dct::idct8x8(b);
    // With x0 = 2 and k = 6 the block lands at x = 48, y = 8: the bottom left of the slice's
    // second macroblock.
    put_block(b, out.y, g.width, 16 * (x0 + k / 4) + 8 * (k % 2), 8 * ((k / 2) % 2), out.lines, step,
              line_offset, os);
  }
  // Chroma.
  make_factors(fh.chroma_matrix, qscale, factors);
  // The block buffer is reused for each component, so a component must be written to its plane
  // before the next is decoded.
  const std::uint8_t* comp = data + y_size;
  for (int c = 0; c < 2; ++c) {
    const std::size_t size = c == 0 ? cb_size : cr_size;
    std::uint16_t* plane = c == 0 ? out.cb : out.cr;
    if (g.chroma_444) {
      if (!decode_component({comp, size}, log2_n + 2, scan, factors, blocks, 4 * n)) return false;
      for (std::size_t k = 0; k < 4 * n; ++k) {
        float* b = blocks + 64 * k;
        dct::idct8x8(b);
        // In 4:4:4 chroma the blocks run down before across: top left, bottom left, top right,
        // bottom right.
        put_block(b, plane, g.chroma_width, 16 * (x0 + k / 4) + 8 * ((k / 2) % 2), 8 * (k % 2), out.lines,
                  step, line_offset, os);
      }
    } else {
      if (!decode_component({comp, size}, log2_n + 1, scan, factors, blocks, 2 * n)) return false;
      for (std::size_t k = 0; k < 2 * n; ++k) {
        float* b = blocks + 64 * k;
        dct::idct8x8(b);
        // In 4:2:2 a macroblock has two chroma blocks, one above the other, in a column 8 samples
        // wide.
        put_block(b, plane, g.chroma_width, 8 * (x0 + k / 2), 8 * (k % 2), out.lines, step, line_offset, os);
      }
    }
    comp += size;
  }
  if (!has_alpha) return true;

  // Alpha: 16 lines of 16n samples.
  const std::size_t count = 256 * n;
  std::uint16_t* a = scratch.alpha.data();
  if (!decode_alpha({comp, alpha_size}, g.alpha_bits, a, count)) return false;
  const std::size_t col0 = 16 * x0;
  if (col0 >= g.width) return true;
  // Drops the padding samples right of the picture edge; the source rows still advance by the full
  // 16n.
  const std::size_t cols = std::min(16 * n, g.width - col0);
  const std::uint32_t E = alpha_depth;
  const std::uint32_t emask = (std::uint32_t{1} << E) - 1;
  for (std::size_t i = 0; i < 16; ++i) {
    const std::size_t line = i * step + line_offset;
    if (line >= out.lines) break;
    std::uint16_t* dst = out.alpha + line * g.width + col0;
    const std::uint16_t* src = a + i * 16 * n;
    if (g.alpha_bits == 8) {
      const unsigned down = std::min(16u - E, 8u);
      for (std::size_t c = 0; c < cols; ++c) {
        const std::uint32_t v = src[c];
        // Widens 8 bits by repeating the top bits below, so full scale stays full scale: at E =
        // 10, 255 becomes 1020 | 3 = 1023. At E = 8 the value is unchanged.
        dst[c] = static_cast<std::uint16_t>(((v << (E - 8)) | (v >> down)) & emask);
      }
    } else {
      // Narrowing drops low bits without rounding, so 65535 becomes 1023 at E = 10 and cannot
      // overflow.
      for (std::size_t c = 0; c < cols; ++c) dst[c] = static_cast<std::uint16_t>(src[c] >> (16 - E));
    }
  }
  return true;
}

}  // namespace

OutputScale OutputScale::for_depth(std::uint32_t e) {
  OutputScale o;
  o.scale = std::ldexp(1.0f, static_cast<int>(e) - 12);
  // The half turns the later truncation into rounding to nearest. At 10 bits the scale is 0.25 and
  // the offset 512.5, so a transformed value of 0 becomes 512, and the limits are 4 and 1019.
  o.offset = std::ldexp(1.0f, static_cast<int>(e) - 1) + 0.5f;
  o.minimum = e < 10 ? 1 : 4;
  o.maximum = static_cast<std::int32_t>((std::uint32_t{1} << e) - 1) - o.minimum;
  return o;
}

bool decode_component(std::span<const std::uint8_t> bytes, std::uint32_t log2_blocks, const std::uint8_t* scan,
                      const float* factors, float* blocks, std::size_t block_count) {
  // Must come first: the AC pass stores just the nonzero coefficients, and the buffer still holds
  // the previous component.
  std::fill(blocks, blocks + 64 * block_count, 0.0f);
  if (bytes.empty()) return false;
  Bits bits(bytes);

  // DC coefficients.
  std::uint32_t u;
  if (!bits.codeword(kFirstDc, u)) return false;
  // Unfolds the signed value: even u gives u / 2, odd u gives -(u + 1) / 2, so 3 becomes -2.
  std::int64_t dc = (u & 1) ? -static_cast<std::int64_t>((std::uint64_t{u} + 1) / 2) : static_cast<std::int64_t>(u / 2);
  blocks[0] = static_cast<float>(dc) * factors[0];
  // Starting value that selects the codebook for the second block's DC.
  std::uint32_t code = 5;
  std::int64_t sign = 0;
  for (std::size_t i = 1; i < block_count; ++i) {
    if (!bits.codeword(kDc[std::min<std::uint32_t>(code, 6)], code)) return false;
    // An odd code flips the sign of the running direction, an even one keeps it, and zero resets
    // it to positive. Codes 3, 2, 1 after the start give differences -2, -1, +1.
    if (code == 0) sign = 0;
    else if (code & 1) sign = ~sign;
    // XOR with sign and subtracting it negates the magnitude when sign is -1 and leaves it alone
    // when sign is 0.
    dc += ((static_cast<std::int64_t>((std::uint64_t{code} + 1) >> 1)) ^ sign) - sign;
    dc = std::clamp(dc, -kDcLimit, kDcLimit);
    blocks[64 * i] = static_cast<float>(dc) * factors[0];
  }

  // AC coefficients.
  const std::uint64_t block_mask = block_count - 1;
  const std::uint64_t max_pos = 64 * std::uint64_t{block_count};
  std::uint32_t run = 4;
  std::uint32_t level = 2;
  // Coefficients are interleaved across blocks: the low bits of p pick the block, the high bits
  // the scan position. Starting at the last DC slot means the first step reaches position 1 or
  // later. With 4 blocks, p = 3 and a run of 2 lead to p = 6: block 2, position 1.
  std::uint64_t p = block_count - 1;
  const std::uint64_t total = bits.size_bits();
  for (;;) {
    // Ending exactly on the last bit is success; having consumed bits beyond it is failure.
    if (bits.pos() >= total) return bits.pos() <= total;
    const std::uint64_t left = total - bits.pos();
    // A tail of at most 56 zero bits is padding and ends the component. left is at least 1 here,
    // so the shift stays below 64.
    if (left <= 56 && (bits.peek() >> (64 - left)) == 0) return true;
    std::uint32_t r;
    if (!bits.codeword(kRun[std::min<std::uint32_t>(run, 15)], r)) return false;
    run = r;
    p += std::uint64_t{r} + 1;
    // Checked before the store, as it is what keeps both the scan index and the block index in
    // range.
    if (p >= max_pos) return false;
    std::uint32_t l;
    if (!bits.codeword(kLevel[std::min<std::uint32_t>(level, 9)], l)) return false;
    // Levels are coded less one, since a zero would have been part of the run.
    level = l == 0xFFFFFFFFu ? l : l + 1;
    const bool negative = bits.read(1) != 0;
    const std::uint8_t at = scan[p >> log2_blocks];
    const float v = static_cast<float>(level) * factors[at];
    blocks[64 * (p & block_mask) + at] = negative ? -v : v;
  }
}

// Rounds, clamps and stores one block, cropping whatever falls outside the plane on the right or
// below the band.
void put_block(const float* block, std::uint16_t* plane, std::size_t width, std::size_t x, std::size_t y,
               std::size_t lines, std::size_t step, std::size_t line_offset, const OutputScale& out) {
  if (x >= width) return;
  const std::size_t cols = std::min<std::size_t>(8, width - x);
  using V8 = float __attribute__((vector_size(32)));
  using I8 = std::int32_t __attribute__((vector_size(32)));
  // Adding a scalar to a zero vector copies it into every lane.
  const V8 scale = V8{} + out.scale;
  const V8 offset = V8{} + out.offset;
  const V8 lo = V8{} + static_cast<float>(out.minimum);
  const V8 hi = V8{} + static_cast<float>(out.maximum);
  for (std::size_t i = 0; i < 8; ++i) {
    const std::size_t line = (y + i) * step + line_offset;
    if (line >= lines) break;
    V8 v;
    std::memcpy(&v, block + 8 * i, sizeof v);
    V8 t = v * scale;
    V8 u = t + offset;
    // Clamping before the truncation equals truncating and then clamping, because the
    // limits are whole numbers; it also keeps the conversion inside the 32-bit range.
    u = u < lo ? lo : u;
    u = u > hi ? hi : u;
    const I8 q = __builtin_convertvector(u, I8);
    std::uint16_t* dst = plane + line * width + x;
    if (cols == 8) {
      for (int c = 0; c < 8; ++c) dst[c] = static_cast<std::uint16_t>(q[c]);
    } else {
      for (std::size_t c = 0; c < cols; ++c) dst[c] = static_cast<std::uint16_t>(q[c]);
    }
  }
}

std::expected<void, Error> decode_frame_into(std::span<const std::uint8_t> bytes, std::optional<std::uint8_t> bit_depth,
                                             Frame& frame) {
  auto parsed = header::FrameHeader::parse(bytes);
  if (!parsed) return std::unexpected(parsed.error());
  const header::FrameHeader& fh = *parsed;
  const std::uint32_t depth = bit_depth ? *bit_depth : (fh.chroma_444 ? 12u : 10u);
  if (depth < 8 || depth > 16) return std::unexpected(Error::unsupported("output bit depth"));

  Geometry g;
  g.width = fh.width;
  g.height = fh.height;
  g.chroma_444 = fh.chroma_444;
  g.chroma_width = fh.chroma_444 ? g.width : (g.width + 1) / 2;
  g.interlaced = fh.interlace_mode != 0;
  g.alpha_bits = fh.alpha_type == 0 ? 0 : (fh.alpha_type == 1 ? 8 : 16);

  const std::size_t mbs_across = (g.width + 15) / 16;
  // An interlaced macroblock row covers 32 frame lines, 16 from each field: 1080 lines need 34
  // such rows, or 68 progressive ones.
  const std::size_t mb_rows = g.interlaced ? (g.height + 31) / 32 : (g.height + 15) / 16;
  const std::size_t picture_count = g.interlaced ? 2 : 1;
  std::array<Picture, 2> pictures;
  std::vector<std::uint32_t> widths;
  std::size_t p = fh.picture_offset;
  // Both picture tables are read before any plane is resized, which is what leaves the frame
  // untouched when one is bad.
  for (std::size_t i = 0; i < picture_count; ++i) {
    auto pic = read_picture(bytes, p, fh.frame_size, mbs_across, mb_rows, widths);
    if (!pic) return std::unexpected(pic.error());
    // The picture's size field was checked by read_picture; the next picture follows it.
    p += be32(bytes.data() + p + 1);
    // In mode 1 the second picture is the bottom field, in mode 2 the first.
    pic->bottom_field = fh.interlace_mode == 1 ? i == 1 : (fh.interlace_mode == 2 ? i == 0 : false);
    pictures[i] = std::move(*pic);
  }

  // The planes, reusing the frame's allocations.
  frame.y.resize(g.width * g.height);
  frame.cb.resize(g.chroma_width * g.height);
  frame.cr.resize(g.chroma_width * g.height);
  if (g.alpha_bits) {
    if (!frame.alpha) frame.alpha.emplace();
    frame.alpha->resize(g.width * g.height);
  } else {
    frame.alpha.reset();
  }

  const std::uint8_t* scan = g.interlaced ? kInterlacedScan.data() : kProgressiveScan.data();
  const OutputScale os = OutputScale::for_depth(depth);
  Scratch scratch;
  const std::size_t band_lines = g.interlaced ? 32 : 16;
  const std::size_t slices_per_row = widths.size();
  for (std::size_t r = 0; r < mb_rows; ++r) {
    const std::size_t line0 = r * band_lines;
    PlanesOut out;
    // The last band may be short: 1080 progressive lines leave 1080 - 67 * 16 = 8. Rounding
    // mb_rows up keeps line0 below the height.
    out.lines = std::min(band_lines, g.height - line0);
    out.y = frame.y.data() + line0 * g.width;
    out.cb = frame.cb.data() + line0 * g.chroma_width;
    out.cr = frame.cr.data() + line0 * g.chroma_width;
    out.alpha = g.alpha_bits ? frame.alpha->data() + line0 * g.width : nullptr;
    for (std::size_t pi = 0; pi < picture_count; ++pi) {
      const Picture& pic = pictures[pi];
      const std::size_t step = g.interlaced ? 2 : 1;
      const std::size_t offset = pic.bottom_field ? 1 : 0;
      std::size_t x0 = 0;
      for (std::size_t k = 0; k < slices_per_row; ++k) {
        const std::size_t index = r * slices_per_row + k;
        const auto [at, len] = pic.slices[index];
        if (!decode_slice(bytes.subspan(at, len), x0, widths[k], g, fh, scan, out, step, offset, os, depth,
                          scratch)) {
          // Partly written planes are not left behind. The descriptive fields, set after the loop,
          // keep their earlier values.
          frame.y.clear();
          frame.cb.clear();
          frame.cr.clear();
          frame.alpha.reset();
          return std::unexpected(Error::corrupt_slice(index, pi));
        }
        // x0 counts macroblocks, not samples.
        x0 += widths[k];
      }
    }
  }

  frame.width = fh.width;
  frame.height = fh.height;
  frame.chroma_444 = fh.chroma_444;
  frame.interlace_mode = fh.interlace_mode;
  frame.bit_depth = static_cast<std::uint8_t>(depth);
  frame.colour_primaries = fh.colour_primaries;
  frame.transfer_characteristic = fh.transfer_characteristic;
  frame.matrix_coefficients = fh.matrix_coefficients;
  frame.aspect_ratio = fh.aspect_ratio;
  frame.frame_rate_code = fh.frame_rate_code;
  return {};
}

std::expected<Frame, Error> decode_frame_with(std::span<const std::uint8_t> bytes, std::optional<std::uint8_t> bit_depth) {
  Frame frame;
  auto r = decode_frame_into(bytes, bit_depth, frame);
  if (!r) return std::unexpected(r.error());
  return frame;
}

}  // namespace zadoziv::prores::decode
