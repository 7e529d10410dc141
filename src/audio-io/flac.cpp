/*
 * Turns PCM into FLAC streams made of independently coded channels, choosing for each between a
 * constant, a verbatim and a fixed-predictor subframe with Rice-coded residuals, and reads a few
 * header fields back from existing streams. Float samples are quantized into one pending list per
 * channel; a full block is hashed for the MD5 signature, coded into a reused bit buffer, closed
 * with its checksums and written out. Creation puts a provisional STREAMINFO at the start, and
 * finishing flushes the short last block, then seeks back to store the real total and signature,
 * so the output must be seekable. A failed frame write leaves the writer poisoned, and later calls
 * return the stored error.
 */
#include "audio-io/flac.hpp"

#include "base/bytes.hpp"
#include "base/simd.hpp"

#include <fmt/format.h>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/md5.h>
}

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace zadoziv::flac {

namespace {

// Lookup tables for the two FLAC checksums: CRC-8 with polynomial 0x07 over a frame header and
// CRC-16 with polynomial 0x8005 over a whole frame, both most significant bit first.
struct CrcTables {
  std::uint8_t c8[256];
  std::uint16_t c16[8][256];  // c16[0] is the plain table; the others serve 8 bytes a step
  CrcTables() {
    for (unsigned i = 0; i < 256; ++i) {
      unsigned c = i;
      // Bits shifted above the low eight are left in place, since only bit 7 is tested and the
      // cast drops them: i = 1 ends as 0x107 and is stored as 0x07. The 16-bit loop below works
      // the same way.
      for (int b = 0; b < 8; ++b) c = (c & 0x80) ? ((c << 1) ^ 0x07) : (c << 1);
      c8[i] = static_cast<std::uint8_t>(c);
      unsigned d = i << 8;
      for (int b = 0; b < 8; ++b) d = (d & 0x8000) ? ((d << 1) ^ 0x8005) : (d << 1);
      c16[0][i] = static_cast<std::uint16_t>(d);
    }
    // Table t holds the CRC of a byte followed by t zero bytes, obtained by pushing one more zero
    // byte through the plain table. Each table builds on the one before, so the order of t
    // matters.
    for (int t = 1; t < 8; ++t)
      for (unsigned i = 0; i < 256; ++i) {
        const std::uint16_t prev = c16[t - 1][i];
        c16[t][i] = static_cast<std::uint16_t>((prev << 8) ^ c16[0][prev >> 8]);
      }
  }
};
// Built on the first call; the language makes initialization of a local static thread-safe, so
// encoders on several threads can share the result.
const CrcTables& crc_tables() {
  static const CrcTables t;
  return t;
}

// Four-bit sample rate code of the frame header. Codes 12, 13 and 14 announce an extra field after
// the block size, in kHz, Hz or tens of Hz, which write_frame must append to match; 0 refers the
// decoder to STREAMINFO.
std::uint32_t rate_code(std::uint32_t rate) {
  switch (rate) {
    case 88200: return 1;
    case 176400: return 2;
    case 192000: return 3;
    case 8000: return 4;
    case 16000: return 5;
    case 22050: return 6;
    case 24000: return 7;
    case 32000: return 8;
    case 44100: return 9;
    case 48000: return 10;
    case 96000: return 11;
    default: break;
  }
  // Tried first because its field takes one byte instead of two. For example 12000 gives 12, 11025
  // gives 13, and 352800 gives 14 with 35280 in the field.
  if (rate <= 255999 && rate % 1000 == 0) return 12;
  if (rate < 65536) return 13;
  if (rate <= 655359 && rate % 10 == 0) return 14;
  return 0;
}

// Three-bit sample size code of the frame header. Depths without an entry here return 0, which
// tells the decoder to take the depth from STREAMINFO.
std::uint32_t size_code(std::uint32_t bits) {
  switch (bits) {
    case 8: return 1;
    case 12: return 2;
    case 16: return 4;
    case 20: return 5;
    case 24: return 6;
    default: return 0;
  }
}

// Interleaves signs so that small magnitudes become small unsigned numbers, as Rice coding needs:
// 0, -1, 1, -2 become 0, 1, 2, 3. The arithmetic right shift gives all ones for a negative value
// and zero otherwise.
inline std::uint32_t zigzag(std::int32_t e) {
  return (static_cast<std::uint32_t>(e) << 1) ^ static_cast<std::uint32_t>(e >> 31);
}

// Residuals of fixed predictor `order` for samples order..n-1, mapped to unsigned values.
// False when a residual leaves the signed 32-bit range (only possible above 24 bits).
bool residuals(const std::int32_t* x, std::uint32_t n, std::uint32_t order, std::uint32_t bits, std::uint32_t* u) {
  if (bits <= 24) {
    // |residual| <= 16 x 2^23 = 2^27: plain 32-bit arithmetic cannot overflow.
    switch (order) {
      case 0:
        for (std::uint32_t i = 0; i < n; ++i) u[i] = zigzag(x[i]);
        break;
      case 1:
        for (std::uint32_t i = 1; i < n; ++i) u[i - 1] = zigzag(x[i] - x[i - 1]);
        break;
      case 2:
        for (std::uint32_t i = 2; i < n; ++i) u[i - 2] = zigzag(x[i] - 2 * x[i - 1] + x[i - 2]);
        break;
      case 3:
        for (std::uint32_t i = 3; i < n; ++i) u[i - 3] = zigzag(x[i] - 3 * x[i - 1] + 3 * x[i - 2] - x[i - 3]);
        break;
      default:
        for (std::uint32_t i = 4; i < n; ++i)
          u[i - 4] = zigzag(x[i] - 4 * x[i - 1] + 6 * x[i - 2] - 4 * x[i - 3] + x[i - 4]);
        break;
    }
    return true;
  }
  // Wider samples can reach 16 x 2^31 = 2^35 in magnitude at order 4, so each residual is computed
  // in 64 bits and then tested against the 32-bit range.
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
  bool ok = true;
  for (std::uint32_t i = order; i < n; ++i) {
    std::int64_t e;
    const std::int64_t a = x[i];
    switch (order) {
      case 0: e = a; break;
      case 1: e = a - x[i - 1]; break;
      case 2: e = a - 2 * std::int64_t(x[i - 1]) + x[i - 2]; break;
      case 3: e = a - 3 * std::int64_t(x[i - 1]) + 3 * std::int64_t(x[i - 2]) - x[i - 3]; break;
      default:
        e = a - 4 * std::int64_t(x[i - 1]) + 6 * std::int64_t(x[i - 2]) - 4 * std::int64_t(x[i - 3]) + x[i - 4];
        break;
    }
    // The loop runs on after a misfit and stores a truncated value, so the contents of u are
    // meaningful only when the function returns true.
    ok &= (e >= lo) & (e <= hi);
    u[i - order] = zigzag(static_cast<std::int32_t>(static_cast<std::uint32_t>(e)));
  }
  return ok;
}

// The sums of the magnitudes of the residuals of the fixed predictors of orders 0 to 4
// over samples 4 .. n - 1 (n > 4): the same samples for every order, so the smallest sum
// marks the order whose residuals cost the fewest bits. Samples of at most 24 bits: every
// residual fits in 32 bits.
ZADOZIV_AVX2_CLONES void abs_sums(const std::int32_t* x, std::uint32_t n, std::uint64_t* sums) {
  std::uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
  for (std::uint32_t i = 4; i < n; ++i) {
    // Newest sample first; the weights below are the alternating binomial coefficients of repeated
    // differences. On a steady ramp such as 1, 2, 3, 4, 5 order 1 adds 1 per sample and order 2
    // adds 0.
    const std::int32_t a = x[i], b = x[i - 1], c = x[i - 2], d = x[i - 3], e = x[i - 4];
    s0 += static_cast<std::uint32_t>(std::abs(a));
    s1 += static_cast<std::uint32_t>(std::abs(a - b));
    s2 += static_cast<std::uint32_t>(std::abs(a - 2 * b + c));
    s3 += static_cast<std::uint32_t>(std::abs(a - 3 * b + 3 * c - d));
    s4 += static_cast<std::uint32_t>(std::abs(a - 4 * b + 6 * c - 4 * d + e));
  }
  sums[0] = s0, sums[1] = s1, sums[2] = s2, sums[3] = s3, sums[4] = s4;
}

// Result of a partition search. The cost starts at the maximum so that the first real candidate
// replaces it.
struct Rice {
  std::uint64_t cost = std::numeric_limits<std::uint64_t>::max();
  std::uint32_t order = 0;  // partition order
  std::uint32_t width = 4;  // parameter field width
  // Entry i belongs to partition i and only the first 2^order entries count. The 64 slots match
  // the largest partition order rice_search tries, 6.
  std::array<std::uint8_t, 64> params{};
};

// Floor of log2 of the mean s / c, for instance 2 for s = 20 and c = 4. The early return also
// keeps a zero quotient away from the subtraction, which would wrap. c must not be zero.
inline std::uint32_t floor_log2_mean(std::uint64_t s, std::uint64_t c) {
  if (s < c) return 0;
  return 63u - static_cast<std::uint32_t>(std::countl_zero(s / c));
}

// The cheapest partition order and parameters for the m = n - p residuals u.
Rice rice_search(const std::uint32_t* u, std::uint32_t n, std::uint32_t p) {
  // Finest usable partition order, at most 6. The block must divide evenly, and the first
  // partition, which is short by the p warm-up samples, must keep at least one residual. With n =
  // 100 and p = 2 this stops at 2: four partitions of 25, the first holding 23 residuals.
  std::uint32_t top = 0;
  while (top + 1 < 7 && n % (1u << (top + 1)) == 0 && (n >> (top + 1)) > p) ++top;
  const std::uint32_t parts = 1u << top;
  const std::uint32_t width = n >> top;

  // Sums per partition of every level: level k at offset 2^k - 1.
  std::uint64_t sums[127];
  std::uint8_t lo[64], hi[64];
  for (std::uint32_t j = 0; j < parts; ++j) {
    // u starts at sample p, so partition bounds shift down by p. With width 25 and p = 2,
    // partition 0 covers residuals 0 to 22 and partition 1 covers 23 to 47.
    const std::uint32_t b = j == 0 ? 0 : j * width - p, e = (j + 1) * width - p;
    std::uint64_t s = 0;
    for (std::uint32_t i = b; i < e; ++i) s += u[i];
    sums[parts - 1 + j] = s;
    // Start values for an empty range, so that the min and max below take over the first candidate
    // window.
    lo[j] = 30;
    hi[j] = 0;
  }
  // Coarser levels need no second pass over the residuals: partition i of level k is the sum of
  // partitions 2i and 2i + 1 of level k + 1, which is why the levels are built from fine to
  // coarse.
  for (int k = static_cast<int>(top) - 1; k >= 0; --k) {
    const std::uint32_t np = 1u << k;
    for (std::uint32_t i = 0; i < np; ++i)
      sums[np - 1 + i] = sums[2 * np - 1 + 2 * i] + sums[2 * np - 1 + 2 * i + 1];
  }
  // The candidate parameters of every partition of every level, gathered per finest
  // partition, so that each finest partition's shifted sums are computed once.
  for (std::uint32_t k = 0; k <= top; ++k) {
    const std::uint32_t np = 1u << k, span = parts >> k;
    for (std::uint32_t i = 0; i < np; ++i) {
      const std::uint64_t c = (n >> k) - (i == 0 ? p : 0);
      const std::uint32_t f = floor_log2_mean(sums[np - 1 + i], c);
      // Only the estimate from the mean and its two neighbours are tried. The upper limit is 30
      // because 31 is the escape code of a 5-bit parameter. The mean of 32-bit values gives f at
      // most 31, so rl never passes 30 either.
      const auto rl = static_cast<std::uint8_t>(f > 0 ? f - 1 : 0);
      const auto rh = static_cast<std::uint8_t>(std::min<std::uint32_t>(f + 1, 30));
      for (std::uint32_t j = i * span; j < (i + 1) * span; ++j) {
        lo[j] = std::min(lo[j], rl);
        hi[j] = std::max(hi[j], rh);
      }
    }
  }
  // shifted[j][r] is the total length of the unary quotients of finest partition j under parameter
  // r. Only columns lo[j] to hi[j] are filled; the rest stay uninitialized and must not be read.
  std::uint64_t shifted[64][31];
  for (std::uint32_t j = 0; j < parts; ++j) {
    const std::uint32_t b = j == 0 ? 0 : j * width - p, e = (j + 1) * width - p;
    for (std::uint32_t r = lo[j]; r <= hi[j]; ++r) {
      std::uint64_t s = 0;
      for (std::uint32_t i = b; i < e; ++i) s += u[i] >> r;
      shifted[j][r] = s;
    }
  }
  Rice best;
  for (std::uint32_t k = 0; k <= top; ++k) {
    const std::uint32_t np = 1u << k, span = parts >> k;
    // Two bits for the coding method and four for the partition order.
    std::uint64_t cost = 6;
    bool wide = false;
    std::array<std::uint8_t, 64> params{};
    for (std::uint32_t i = 0; i < np; ++i) {
      const std::uint64_t c = (n >> k) - (i == 0 ? p : 0);
      // Must derive the same window as the gathering pass above. That pass widened lo and hi over
      // every enclosing partition, so each shifted entry read here has been computed.
      const std::uint32_t f = floor_log2_mean(sums[np - 1 + i], c);
      const std::uint32_t rl = f > 0 ? f - 1 : 0, rh = std::min<std::uint32_t>(f + 1, 30);
      std::uint64_t bc = std::numeric_limits<std::uint64_t>::max();
      std::uint32_t br = rl;
      for (std::uint32_t r = rl; r <= rh; ++r) {
        // A residual costs r low bits, one stop bit and its quotient in unary: the value 9 with r
        // = 2 takes 2 + 1 + 2 = 5 bits. On equal cost the smaller parameter stays.
        std::uint64_t s = c * (r + 1);
        for (std::uint32_t j = i * span; j < (i + 1) * span; ++j) s += shifted[j][r];
        if (s < bc) bc = s, br = r;
      }
      cost += bc;
      params[i] = static_cast<std::uint8_t>(br);
      // In the 4-bit form 15 is the escape code, so a single parameter above 14 forces 5-bit
      // fields on all partitions of this level.
      wide |= br > 14;
    }
    cost += static_cast<std::uint64_t>(wide ? 5 : 4) << k;
    if (cost < best.cost) {
      best.cost = cost;
      best.order = k;
      best.width = wide ? 5 : 4;
      best.params = params;
    }
  }
  return best;
}

// Writes one subframe, choosing the cheapest form it finds. The one-byte subframe header is the
// same size in each form and is left out of the costs compared.
void subframe_core(BitWriter& w, const std::int32_t* x, std::uint32_t n, std::uint32_t bits) {
  // Keeps the low bits of a negative sample for its two's complement field. Full width is handled
  // apart because shifting a 32-bit value by 32 is undefined.
  const std::uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
  const std::int32_t first = n ? x[0] : 0;
  bool constant = true;
  for (std::uint32_t i = 1; i < n; ++i) constant &= x[i] == first;
  // Blocks of zero or one sample also end here, so the code below can rely on n >= 2 and n - 1
  // cannot wrap.
  if (constant) {
    w.put(0, 8);
    w.put(static_cast<std::uint32_t>(first) & mask, bits);
    return;
  }
  // Residual lists, reused across calls on this thread.
  thread_local std::vector<std::uint32_t> store;
  // One list of n entries per predictor order, with order p at offset p * n. A later candidate
  // therefore does not overwrite the residuals of the current best, which are written out at the
  // end.
  if (store.size() < 5ull * n) store.resize(5ull * n);
  const std::uint64_t verbatim = std::uint64_t{n} * bits;
  // A predictor must be strictly cheaper than storing the raw samples; if none is, best stays -1
  // and the verbatim form is written.
  std::uint64_t best_cost = verbatim;
  int best = -1;
  Rice best_rice;
  const std::uint32_t max_order = std::min<std::uint32_t>(n - 1, 4);
  const auto consider = [&](std::uint32_t p) {
    std::uint32_t* u = store.data() + std::size_t{p} * n;
    if (!residuals(x, n, p, bits, u)) return;
    const Rice r = rice_search(u, n, p);
    // Warm-up samples are stored at full width, so order p adds p * bits. The wrap check below
    // turns an overflowing sum into a cost that cannot win.
    std::uint64_t c = r.cost + std::uint64_t{p} * bits;
    if (c < r.cost) c = std::numeric_limits<std::uint64_t>::max();
    if (c < best_cost) {
      best_cost = c;
      best = static_cast<int>(p);
      best_rice = r;
    }
  };
  // Sizing up the orders by magnitude needs more than four samples and 32-bit differences that
  // cannot overflow. Otherwise a full search runs for each possible order, and residuals rejects
  // those that do not fit.
  if (bits <= 24 && n > 4) {
    // The order whose residuals are smallest in magnitude, then one search for its
    // partitions and parameters.
    std::uint64_t sums[5];
    abs_sums(x, n, sums);
    std::uint32_t p = 0;
    for (std::uint32_t q = 1; q <= 4; ++q)
      if (sums[q] < sums[p]) p = q;
    consider(p);
  } else {
    for (std::uint32_t p = 0; p <= max_order; ++p) consider(p);
  }
  if (best < 0) {
    // Subframe type 1, verbatim. The type sits above the lowest header bit, which stays 0 to say
    // that no wasted bits were removed.
    w.put(1u << 1, 8);
    for (std::uint32_t i = 0; i < n; ++i) w.put(static_cast<std::uint32_t>(x[i]) & mask, bits);
    return;
  }
  const auto p = static_cast<std::uint32_t>(best);
  // Types 8 to 12 are the fixed predictors of orders 0 to 4; order 2 gives the byte 20. Warm-up
  // samples, coding method, partition order and partitions must follow in that order.
  w.put((8 + p) << 1, 8);
  for (std::uint32_t i = 0; i < p; ++i) w.put(static_cast<std::uint32_t>(x[i]) & mask, bits);
  w.put(best_rice.width == 5 ? 1 : 0, 2);
  w.put(best_rice.order, 4);
  const std::uint32_t* u = store.data() + std::size_t{p} * n;
  const std::uint32_t parts = 1u << best_rice.order, width = n >> best_rice.order;
  for (std::uint32_t j = 0; j < parts; ++j) {
    const std::uint32_t r = best_rice.params[j];
    w.put(r, best_rice.width);
    const std::uint32_t b = j == 0 ? 0 : j * width - p, e = (j + 1) * width - p;
    const std::uint32_t lowmask = r == 0 ? 0 : ((1u << r) - 1);
    // Quotient and remainder of the residual: the value 9 with r = 2 is split into 2 and 1.
    for (std::uint32_t i = b; i < e; ++i) w.put_rice(u[i] >> r, u[i] & lowmask, r);
  }
}

}  // namespace

std::uint8_t crc8(std::span<const std::uint8_t> bytes) {
  const auto& t = crc_tables();
  std::uint8_t c = 0;
  for (std::uint8_t b : bytes) c = t.c8[c ^ b];
  return c;
}

// Handles eight bytes per step with the sliced tables and the remaining bytes one at a time; both
// start from zero and give the same checksum.
std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
  const auto& t = crc_tables();
  std::uint16_t c = 0;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  while (n >= 8) {
    // The 16-bit state affects only the next two bytes, so it is folded into them. The first byte
    // has seven more behind it and thus uses table 7, the last uses table 0.
    const std::uint16_t a = static_cast<std::uint16_t>(c ^ (p[0] << 8 | p[1]));
    c = static_cast<std::uint16_t>(t.c16[7][a >> 8] ^ t.c16[6][a & 0xFF] ^ t.c16[5][p[2]] ^ t.c16[4][p[3]] ^
                                   t.c16[3][p[4]] ^ t.c16[2][p[5]] ^ t.c16[1][p[6]] ^ t.c16[0][p[7]]);
    p += 8;
    n -= 8;
  }
  while (n--) c = static_cast<std::uint16_t>((c << 8) ^ t.c16[0][(c >> 8) ^ *p++]);
  return c;
}

// Rejects what the stream cannot represent, before anything is written, and returns the bits per
// sample. The channel limit follows from the 3-bit field in STREAMINFO, which stores the count
// minus one.
AudioResult<std::uint32_t> check(std::uint64_t channels, std::uint32_t sample_rate, EncodeDepth depth) {
  if (auto s = pcm::validate_layout(channels, sample_rate); !s) return std::unexpected(s.error());
  if (channels > 8)
    return std::unexpected(AudioError::unsupported(fmt::format("FLAC supports at most 8 channels, got {}", channels)));
  if (sample_rate > kMaxRate)
    return std::unexpected(
        AudioError::unsupported(fmt::format("FLAC sample rate {} exceeds 655350 Hz", sample_rate)));
  if (depth == EncodeDepth::Float32)
    return std::unexpected(AudioError::unsupported("FLAC cannot store 32-bit float samples"));
  return bits_per_sample(depth);
}

// Builds the STREAMINFO block with its header, 4 + 34 bytes. The fields add up to exactly 304
// bits, so create can write the block and finish can later replace it in place at the same size.
std::array<std::uint8_t, 38> stream_info(std::uint64_t channels, std::uint32_t sample_rate, std::uint32_t bits,
                                         std::uint64_t total_frames, const std::array<std::uint8_t, 16>& md5) {
  BitWriter w;
  // Marks this as the last metadata block, so audio frames must follow it directly.
  w.put(1, 1);
  w.put(0, 7);
  w.put(34, 24);
  w.put(kBlockSize, 16);
  w.put(kBlockSize, 16);
  // Smallest and largest frame size in bytes; zero means unknown.
  w.put(0, 24);
  w.put(0, 24);
  w.put(sample_rate, 20);
  w.put(static_cast<std::uint32_t>(channels - 1), 3);
  w.put(bits - 1, 5);
  // The total is a 36-bit field, split because the upper 4 bits do not fit the 32-bit put. A total
  // of 0 reads as unknown.
  w.put(static_cast<std::uint32_t>(total_frames >> 32), 4);
  w.put(static_cast<std::uint32_t>(total_frames), 32);
  for (const std::uint8_t b : md5) w.put(b, 8);
  w.align();
  std::array<std::uint8_t, 38> out{};
  std::copy_n(w.bytes().begin(), 38, out.begin());
  return out;
}

// UTF-8 style coding extended to seven bytes, which carries up to 36 bits; v must stay below 2^36
// or its top bits would spill into the lead byte. For v = 300, c is 2, the lead is 0xC0 | 4 = 0xC4
// and the second byte is 0x80 | 44 = 0xAC.
void write_utf8_number(BitWriter& w, std::uint64_t v) {
  if (v < 0x80) {
    w.put(static_cast<std::uint32_t>(v), 8);
    return;
  }
  std::uint32_t c;
  if (v < (1ull << 11)) c = 2;
  else if (v < (1ull << 16)) c = 3;
  else if (v < (1ull << 21)) c = 4;
  else if (v < (1ull << 26)) c = 5;
  else if (v <= 0x7FFFFFFFull) c = 6;
  else c = 7;
  // Yields c leading one bits in the low byte: 0xC0 for c = 2, 0xFE for c = 7.
  const std::uint32_t lead = (0xFF00u >> c) & 0xFF;
  w.put(lead | static_cast<std::uint32_t>(v >> (6 * (c - 1))), 8);
  for (int i = static_cast<int>(c) - 2; i >= 0; --i) w.put(0x80 | static_cast<std::uint32_t>((v >> (6 * i)) & 0x3F), 8);
}

void write_subframe(BitWriter& w, std::span<const std::int32_t> samples, std::uint32_t bits) {
  subframe_core(w, samples.data(), static_cast<std::uint32_t>(samples.size()), bits);
}

// Narrows to 32 bits without a range check, so each sample must already fit.
void write_subframe(BitWriter& w, std::span<const std::int64_t> samples, std::uint32_t bits) {
  std::vector<std::int32_t> x(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) x[i] = static_cast<std::int32_t>(samples[i]);
  write_subframe(w, std::span<const std::int32_t>(x), bits);
}

// ---------------------------------------------------------------------------
// The MD5 signature.

void SampleDigest::Free::operator()(AVMD5* m) const { av_free(m); }

// Samples are hashed in whole bytes, rounded up: 12 bits take 2 bytes and 20 bits take 3. If the
// MD5 context cannot be allocated, add does nothing and finish returns zeros, which in STREAMINFO
// stand for no signature.
SampleDigest::SampleDigest(std::uint32_t bits) : md5_(av_md5_alloc()), width_((bits + 7) / 8) {
  if (md5_) av_md5_init(md5_.get());
}
SampleDigest::SampleDigest(SampleDigest&&) noexcept = default;
SampleDigest& SampleDigest::operator=(SampleDigest&&) noexcept = default;
SampleDigest::~SampleDigest() = default;

namespace {

// Packs samples as interleaved little-endian integers of W bytes. A nonzero Fixed makes the
// channel count a compile-time constant; 0 takes it from planes.
template <unsigned W, std::size_t Fixed>
void interleave_le(std::uint8_t* d, std::span<const std::vector<std::int32_t>> planes, std::size_t frames) {
  const std::size_t ch = Fixed > 0 ? Fixed : planes.size();
  if constexpr (W == 3 && std::endian::native == std::endian::little) {
    // Frame by frame, each sample stored as four bytes whose last the next sample
    // overwrites (the last one lands in the byte of room after the end).
    std::uint8_t* o = d;
    for (std::size_t f = 0; f < frames; ++f)
      for (std::size_t c = 0; c < ch; ++c, o += 3) std::memcpy(o, &planes[c][f], 4);
    return;
  }
  // One channel at a time: channel c starts at byte c * W and advances by a whole frame, ch * W
  // bytes.
  for (std::size_t c = 0; c < ch; ++c) {
    const std::int32_t* x = planes[c].data();
    std::uint8_t* o = d + c * W;
    for (std::size_t f = 0; f < frames; ++f, o += ch * W) {
      const auto u = static_cast<std::uint32_t>(x[f]);
      for (unsigned b = 0; b < W; ++b) o[b] = static_cast<std::uint8_t>(u >> (8 * b));
    }
  }
}

template <unsigned W>
void interleave_le(std::uint8_t* d, std::span<const std::vector<std::int32_t>> planes, std::size_t frames) {
  if (planes.size() == 2) interleave_le<W, 2>(d, planes, frames);
  else interleave_le<W, 0>(d, planes, frames);
}

}  // namespace

// Feeds the next block to the signature. Blocks must arrive in stream order, and each plane must
// hold at least the given number of frames.
void SampleDigest::add(std::span<const std::vector<std::int32_t>> planes, std::size_t frames) {
  if (!md5_ || planes.empty() || frames == 0) return;
  const std::size_t size = frames * planes.size() * width_;
  bytes_.resize(size + 1);  // room for the overlapping stores of interleave_le<3>
  switch (width_) {
    case 1: interleave_le<1>(bytes_.data(), planes, frames); break;
    case 2: interleave_le<2>(bytes_.data(), planes, frames); break;
    case 3: interleave_le<3>(bytes_.data(), planes, frames); break;
    default: interleave_le<4>(bytes_.data(), planes, frames); break;
  }
  // Passes size, not the length of bytes_, so the spare byte stays out of the hash.
  av_md5_update(md5_.get(), bytes_.data(), size);
}

// Ends the signature and releases the context, so later calls to add are ignored and a second
// finish returns zeros.
std::array<std::uint8_t, 16> SampleDigest::finish() {
  std::array<std::uint8_t, 16> out{};
  if (md5_) av_md5_final(md5_.get(), out.data());
  md5_.reset();
  return out;
}

// ---------------------------------------------------------------------------
// Writer.

Writer::Writer(io::Out out, std::uint64_t channels, std::uint32_t rate, std::uint32_t bits, bool dither)
    : out_(std::move(out)),
      quantizers_(pcm::Quantizer::per_channel(bits, dither, static_cast<std::size_t>(channels))),
      pending_(static_cast<std::size_t>(channels)),
      digest_(bits),
      channels_(channels),
      rate_(rate),
      bits_(bits) {
  for (auto& p : pending_) p.reserve(kBlockSize);
  // Room for a frame in verbatim form, to avoid regrowth: the header takes at most 16 bytes, being
  // 4 fixed, 7 for the frame number, 2 for the block size, 2 for the rate and 1 for the CRC-8. The
  // spare 8 per channel cover the subframe header and the closing CRC-16.
  frame_.reserve(16 + static_cast<std::size_t>(channels) * (kBlockSize * bits / 8 + 8));
}

// Keeps the error for later calls, since a failed write may have left part of a frame in the
// output and nothing may be appended after it.
AudioError Writer::poison(io::Error e) {
  poisoned_ = AudioError::io(std::move(e));
  return *poisoned_;
}

AudioResult<Writer> Writer::create(io::Out out, std::uint64_t channels, std::uint32_t sample_rate, EncodeDepth depth,
                                   bool dither) {
  auto bits = check(channels, sample_rate, depth);
  if (!bits) return std::unexpected(bits.error());
  Writer w(std::move(out), channels, sample_rate, *bits, dither);
  auto pos = w.out_.position();
  if (!pos) return std::unexpected(AudioError::io(pos.error()));
  // The stream need not begin at offset 0 of the output; finish uses this position to find
  // STREAMINFO again.
  w.start_ = *pos;
  const auto info = stream_info(channels, sample_rate, *bits, 0);
  std::uint8_t head[42] = {'f', 'L', 'a', 'C'};
  std::copy(info.begin(), info.end(), head + 4);
  if (auto s = w.out_.write_all(head, sizeof head); !s) return std::unexpected(AudioError::io(s.error()));
  return w;
}

// Codes the pending samples as one frame and empties the lists. All channels must hold the same
// number of samples, as the count is taken from the first.
AudioStatus Writer::write_frame() {
  if (poisoned_) return std::unexpected(*poisoned_);
  // With nothing pending no frame is written. finish relies on this when the total is a whole
  // number of blocks.
  if (channels_ == 0 || pending_[0].empty()) return {};
  const auto n = static_cast<std::uint32_t>(pending_[0].size());
  BitWriter& w = frame_;
  w.clear();
  // Sync code, a reserved zero bit, then a zero for fixed block size, which means the header
  // carries a frame number and not a sample number.
  w.put(0x3FFE, 14);
  w.put(0, 1);
  w.put(0, 1);
  // Code 7 says the block size follows as a 16-bit value minus one, which also covers the short
  // last block.
  w.put(7, 4);
  const std::uint32_t rc = rate_code(rate_);
  w.put(rc, 4);
  w.put(static_cast<std::uint32_t>(channels_ - 1), 4);
  w.put(size_code(bits_), 3);
  w.put(0, 1);
  write_utf8_number(w, frame_number_);
  w.put(n - 1, 16);
  if (rc == 12) w.put(rate_ / 1000, 8);
  else if (rc == 13) w.put(rate_, 16);
  else if (rc == 14) w.put(rate_ / 10, 16);
  w.align();
  // The buffer was cleared at the start, so this covers exactly the header from the sync code on.
  // The CRC-16 further down covers the whole frame, including this byte.
  w.put(crc8(w.bytes()), 8);
  // Must come before the loop below, which clears the pending lists.
  digest_.add(pending_, n);
  for (auto& p : pending_) {
    write_subframe(w, std::span<const std::int32_t>(p), bits_);
    p.clear();
  }
  w.align();
  w.put(crc16(w.bytes()), 16);
  w.align();
  if (auto s = out_.write_all(w.bytes()); !s) return std::unexpected(poison(s.error()));
  ++frame_number_;
  return {};
}

// Takes samples in pieces of any length and emits a frame whenever a block fills up. The limit is
// tested before a sample is taken, so a rejected call changes nothing.
AudioStatus Writer::write(pcm::Channels channels, std::uint64_t frames) {
  if (poisoned_) return std::unexpected(*poisoned_);
  std::uint64_t t;
  if (__builtin_add_overflow(total_, frames, &t) || t >= kMaxFrames)
    return std::unexpected(AudioError::too_large("too many frames for FLAC"));
  if (channels_ == 0) return {};
  std::uint64_t offset = 0;
  while (offset < frames) {
    const std::size_t fill = pending_[0].size();
    // Never zero, because a full block is written and cleared as soon as it fills.
    const std::uint64_t chunk = std::min<std::uint64_t>(kBlockSize - fill, frames - offset);
    for (std::size_t c = 0; c < channels_; ++c) {
      auto& q = quantizers_[c];
      auto& pl = pending_[c];
      pl.resize(fill + chunk);
      std::int32_t* dst = pl.data() + fill;
      const std::span<const float> src = c < channels.size() ? channels[c] : std::span<const float>();
      // A channel that is missing or too short is padded with silence. With 1000 samples, offset
      // 900 and a chunk of 200, 100 samples are real and 100 are padding. The padding also passes
      // through the quantizer, which applies the writer's dither setting.
      const std::uint64_t have = src.size() > offset ? std::min<std::uint64_t>(src.size() - offset, chunk) : 0;
      q.quantize_block(src.data() + offset, static_cast<std::size_t>(have), dst);
      for (std::uint64_t i = have; i < chunk; ++i) dst[i] = q.quantize(0.0f);
    }
    offset += chunk;
    if (pending_[0].size() == kBlockSize) {
      if (auto s = write_frame(); !s) return s;
    }
  }
  total_ = t;
  return {};
}

AudioStatus Writer::write(std::span<const std::vector<float>> channels, std::uint64_t frames) {
  const auto v = pcm::views(channels);
  return write(pcm::Channels(v), frames);
}

// Applies the same limit as write without changing anything, so a caller can ask ahead of time.
// The largest total accepted is kMaxFrames - 1.
AudioStatus Writer::check_room(std::uint64_t more) const {
  if (poisoned_) return std::unexpected(*poisoned_);
  std::uint64_t t;
  if (__builtin_add_overflow(total_, more, &t) || t >= kMaxFrames)
    return std::unexpected(AudioError::too_large("too many frames for FLAC"));
  return {};
}

// Consumes the writer and returns the output positioned at its end. On failure the output is moved
// into a local and destroyed on return.
AudioResult<io::Out> Writer::finish() && {
  if (poisoned_) {
    io::Out dropped = std::move(out_);
    return std::unexpected(*poisoned_);
  }
  if (auto s = write_frame(); !s) {
    io::Out dropped = std::move(out_);
    return std::unexpected(s.error());
  }
  io::Out out = std::move(out_);
  // Must follow the last write_frame, which still adds samples to the signature.
  const auto info = stream_info(channels_, rate_, bits_, total_, digest_.finish());
  // Skips the four marker bytes and overwrites the 38 bytes that create wrote.
  if (auto s = out.seek(start_ + 4); !s) return std::unexpected(poison(s.error()));
  if (auto s = out.write_all(info.data(), info.size()); !s) return std::unexpected(poison(s.error()));
  if (auto s = out.seek_end(); !s) return std::unexpected(poison(s.error()));
  if (auto s = out.flush(); !s) return std::unexpected(poison(s.error()));
  return out;
}

// ---------------------------------------------------------------------------
// Whole-buffer encoding.

AudioResult<std::vector<std::uint8_t>> encode(const buffer::AudioBuffer& buffer, EncodeDepth depth, bool dither) {
  const std::uint64_t channels = buffer.channels.size();
  if (auto s = pcm::validate_layout(channels, buffer.sample_rate); !s) return std::unexpected(s.error());
  auto bits = check(channels, buffer.sample_rate, depth);
  if (!bits) return std::unexpected(bits.error());
  const std::uint64_t frames = buffer.frames();
  // The initial reservation is half the raw PCM size, with overflow saturating to the maximum:
  // 1000 stereo frames of 16 bits are 4000 bytes, so 2000 are reserved.
  std::uint64_t product;
  if (__builtin_mul_overflow(frames, channels, &product) || __builtin_mul_overflow(product, *bits / 8, &product))
    product = UINT64_MAX;
  std::uint64_t reserve = product < 2 ? 0 : std::max<std::uint64_t>(product / 2, 8);
  if (reserve > std::numeric_limits<std::size_t>::max())
    return std::unexpected(AudioError::too_large("cannot allocate FLAC output"));
  auto out = io::Out::memory_reserved(static_cast<std::size_t>(reserve));
  if (!out) return std::unexpected(AudioError::too_large("cannot allocate FLAC output"));
  auto w = Writer::create(std::move(*out), channels, buffer.sample_rate, depth, dither);
  if (!w) return std::unexpected(w.error());
  if (frames >= kMaxFrames) return std::unexpected(AudioError::too_large("too many frames for FLAC"));
  // Fills the writer's block lists directly instead of going through write. There is no silence
  // padding on this path, so each channel must hold buffer.frames() samples.
  auto& pending = w->pending_;
  auto& quantizers = w->quantizers_;
  for (std::uint64_t offset = 0; offset < frames; offset += kBlockSize) {
    const std::uint64_t n = std::min<std::uint64_t>(kBlockSize, frames - offset);
    for (std::size_t c = 0; c < channels; ++c) {
      auto& pl = pending[c];
      auto& q = quantizers[c];
      pl.resize(n);
      q.quantize_block(buffer.channels[c].data() + offset, static_cast<std::size_t>(n), pl.data());
    }
    if (auto s = w->write_frame(); !s) return std::unexpected(s.error());
  }
  // Normally kept up to date by write; it has to be set here because finish stores it in
  // STREAMINFO.
  w->total_ = frames;
  auto done = std::move(*w).finish();
  if (!done) return std::unexpected(done.error());
  return done->take_bytes();
}

// ---------------------------------------------------------------------------
// Pre-flight check of the metadata blocks.

AudioStatus check_metadata(std::span<const std::uint8_t> b, std::uint64_t pos) {
  // Walks the metadata blocks from the marker at pos and fails when a checked length inside a
  // picture or comment block runs past that block. Truncated data is accepted: the walk just ends.
  // Lengths of 32 bits are added in 64 bits, so the sums do not wrap.
  const std::uint64_t L = b.size();
  const auto fail = [] { return std::unexpected(AudioError::malformed("a FLAC metadata field is larger than its block")); };
  std::uint64_t p = pos + 4;
  for (;;) {
    // p > L is tested first, since L - p would wrap otherwise.
    if (p > L || L - p < 4) return {};
    const std::uint32_t h = bytes::be32(b.data() + p);
    const bool last = (h >> 31) != 0;
    const std::uint32_t type = (h >> 24) & 0x7F;
    const std::uint64_t len = h & 0xFFFFFF;
    const std::uint64_t cs = p + 4;
    // End of the block, cut to the end of the data when the declared length goes further.
    const std::uint64_t be = std::min(cs + len, L);
    // Picture block: after the 4-byte picture type come a MIME string, a description, 16 bytes of
    // image properties and the image data, each variable part preceded by a big-endian length.
    if (type == 6) {
      std::uint64_t q = cs + 4;
      if (q + 4 <= be) {
        const std::uint64_t mime = bytes::be32(b.data() + q);
        q += 4;
        if (q + mime > be) return fail();
        q += mime;
        if (q + 4 <= be) {
          const std::uint64_t desc = bytes::be32(b.data() + q);
          q += 4;
          if (q + desc > be) return fail();
          q += desc;
          if (q + 20 <= be) {
            const std::uint64_t data = bytes::be32(b.data() + q + 16);
            q += 20;
            if (q + data > be) return fail();
          }
        }
      }
    } else if (type == 4) {
      // Comment block: a vendor string, a count, then the entries. Its lengths are little-endian,
      // unlike those elsewhere in FLAC.
      if (cs + 4 <= L) {
        std::uint64_t q = cs + 4 + bytes::le32(b.data() + cs);
        if (q + 4 <= be) {
          const std::uint32_t count = bytes::le32(b.data() + q);
          q += 4;
          for (std::uint32_t i = 0; i < count; ++i) {
            // A huge count does no harm to the running time: each pass uses at least 4 bytes, and
            // the loop stops when the block runs out.
            if (q + 4 > be) break;
            const std::uint64_t len_i = bytes::le32(b.data() + q);
            q += 4;
            if (q + len_i > be) return fail();
            q += len_i;
          }
        }
      }
    }
    if (last) return {};
    p = cs + len;
  }
}

std::optional<OggTotal> ogg_total_samples(std::span<const std::uint8_t> b) {
  // The page header (27 bytes) and its segment table; the first packet is the mapping's
  // header: 0x7F "FLAC", the version (2 bytes), the count of header packets (2 bytes),
  // "fLaC", then STREAMINFO's block header (4 bytes) and its 34 bytes.
  constexpr std::size_t kPage = 27, kPacket = 9 + 4 + 4 + 34;
  // Only a buffer that starts with an Ogg page of version 0 is accepted; the header must be
  // present up to the segment count at byte 26.
  if (b.size() < kPage || std::memcmp(b.data(), "OggS", 4) != 0 || b[4] != 0) return std::nullopt;
  const std::size_t segments = b[26];
  if (b.size() < kPage + segments) return std::nullopt;
  std::size_t packet = 0;
  for (std::size_t i = 0; i < segments; ++i) {
    // A packet's length is the sum of its segment sizes up to and including the first below 255,
    // so 300 bytes appear as 255 and 45. If none is below 255, the packet goes on in the next page
    // and only the part in this one is counted.
    packet += b[kPage + i];
    if (b[kPage + i] < 255) break;
  }
  const std::size_t at = kPage + segments;
  if (packet < kPacket || b.size() - at < kPacket) return std::nullopt;
  const std::uint8_t* p = b.data() + at;
  // The mask drops the last-block flag, leaving the block type, which must be 0 for STREAMINFO.
  if (p[0] != 0x7F || std::memcmp(p + 1, "FLAC", 4) != 0 || std::memcmp(p + 9, "fLaC", 4) != 0 || (p[13] & 0x7F) != 0)
    return std::nullopt;
  const std::uint8_t* si = p + 17;
  // The rate is 20 bits across three bytes: 0x0A, 0xC4 and an upper nibble of 4 make 0xAC44, or
  // 44100. The total below is 36 bits, the low nibble of byte 13 followed by four bytes.
  const std::uint32_t rate = (std::uint32_t{si[10]} << 12) | (std::uint32_t{si[11]} << 4) | (si[12] >> 4);
  const std::uint64_t total = (std::uint64_t{si[13] & 0x0Fu} << 32) | bytes::be32(si + 14);
  // A total of 0 means the encoder did not record it, so there is nothing to report.
  if (total == 0 || rate == 0) return std::nullopt;
  return OggTotal{total, rate};
}

}  // namespace zadoziv::flac
