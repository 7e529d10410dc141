#pragma once
// The context-adaptive binary arithmetic decoder of one CABAC slice (ITU-T H.264 clause
// 9.3): the 1024 context variables and the decoding engine with its three kinds of bin
// (DecodeDecision, DecodeBypass, DecodeTerminate). The bins equal those of the
// standard's bit-serial engine; the offset lives in a 64-bit window that is fed 32 bits
// at a time, and the range is scaled to the window instead of shifting the offset bit by
// bit, the renormalisation counted by the leading zeros of the range. A context is one
// byte, pStateIdx * 2 + valMPS. The bin operations are inline so that the syntax-element
// decoders compile them in place.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "video/h264/error.hpp"

namespace zadoziv::h264::cabac {

// rangeTabLPS (Table 9-44) by pStateIdx and qCodIRangeIdx.
extern const std::array<std::array<std::uint8_t, 4>, 64> RANGE_TAB_LPS;
// The same values by packed context, the four of qCodIRangeIdx 0 to 3 in the bytes of one
// word (q in bits 8q to 8q + 7): the word is loaded as soon as the context is known, and
// the range picks its byte with a shift instead of waiting for a second load.
extern const std::array<std::uint32_t, 128> LPS_BY_CONTEXT;
// The packed context after a bin: entry 2s after an MPS, 2s + 1 after an LPS, for the
// packed context s (Table 9-45, with valMPS flipped by an LPS at pStateIdx 0).
extern const std::array<std::uint8_t, 256> NEXT_STATE;

// The packed context byte of an initialisation pair at a slice QP (clause 9.3.1.1).
std::uint8_t init_state(std::int32_t m, std::int32_t n, std::int32_t slice_qp);

// The registers of the decoding engine. The bin operations take no branch on the value
// of the bin; hot loops copy the engine into a local variable so that the compiler
// keeps it in registers across the byte stores of the contexts.
struct Engine {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;  // byte index of the next 4-byte fetch; grows past the end by 4 per fetch
  std::uint64_t value = 0;
  std::uint32_t bits = 0;  // fetched bits not taken into the offset yet
  std::uint32_t range = 510;

  // DecodeDecision with the context byte `ctx`.
  [[gnu::always_inline]] int decision(std::uint8_t& ctx) {
    const unsigned s = ctx;
    // (range >> 6) & 3 is qCodIRangeIdx; (range >> 3) & 24 is eight times it.
    const std::uint32_t lps = (LPS_BY_CONTEXT[s & 127] >> ((range >> 3) & 24)) & 0xFF;
    const std::uint32_t mps = range - lps;
    const std::uint64_t scaled = std::uint64_t(mps) << bits;
    // Both renormalisation shifts are found while the comparison is under way. Neither
    // value is 0 (rangeTabLPS is at least 6 and below the range, itself at least 256),
    // so the count needs no zero test.
    const unsigned shift_lps = unsigned(__builtin_clz(lps)) - 23;
    const unsigned shift_mps = unsigned(__builtin_clz(mps)) - 23;
    const unsigned is_lps = value >= scaled;
    value -= scaled & (0 - std::uint64_t(is_lps));
    // Selections by mask: written as conditionals, they became a branch on the bin.
    const unsigned lps_mask = 0u - is_lps;
    const unsigned shift = shift_mps ^ ((shift_mps ^ shift_lps) & lps_mask);
    range = (mps ^ ((mps ^ lps) & lps_mask)) << shift;
    ctx = NEXT_STATE[2 * s + is_lps];
    if (bits < shift) [[unlikely]] {
      value = (value << 32) | fetch();
      bits += 32;
    }
    bits -= shift;
    return int((s ^ is_lps) & 1);
  }

  // DecodeBypass.
  [[gnu::always_inline]] int bypass() {
    if (bits == 0) [[unlikely]] {
      value = (value << 32) | fetch();
      bits = 32;
    }
    --bits;
    const std::uint64_t scaled = std::uint64_t(range) << bits;
    const unsigned one = value >= scaled;
    value -= scaled & (0 - std::uint64_t(one));
    return int(one);
  }

  // DecodeTerminate: end_of_slice_flag and the I_PCM bin of mb_type. A 1 leaves the
  // engine as it is (range two lower) so that the PCM position can be read.
  int terminate() {
    range -= 2;
    if (value >= std::uint64_t(range) << bits) return 1;
    const unsigned shift = unsigned(std::countl_zero(range)) - 23;
    range <<= shift;
    if (bits < shift) {
      value = (value << 32) | fetch();
      bits += 32;
    }
    bits -= shift;
    return 0;
  }

  std::uint32_t fetch() {
    std::uint32_t w = 0;
    if (pos + 4 <= size) {
      const std::uint8_t* p = data + pos;
      w = std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
    } else {
      for (std::size_t i = 0; pos + i < size; ++i) w |= std::uint32_t(data[pos + i]) << (24 - 8 * i);
    }
    pos += 4;
    return w;
  }
};

class Cabac {
 public:
  // The engine over a slice's payload (emulation prevention removed), starting at the
  // byte of `bit_pos` (rounded down; callers pass a byte boundary), with the contexts of
  // initialisation set `init_set` (0 to 2: cabac_init_idc of P and B slices, 3: I slices)
  // at `slice_qp`. Fails when the first nine bits are 510 or 511.
  static std::expected<Cabac, error::Error> create(std::span<const std::uint8_t> data, std::size_t bit_pos,
                                                   std::int32_t slice_qp, unsigned init_set);

  // DecodeDecision with context `ctx_idx` (taken modulo 1024).
  int decode_decision(unsigned ctx_idx) { return e_.decision(ctx_[ctx_idx & 1023]); }
  // DecodeBypass.
  int decode_bypass() { return e_.bypass(); }
  // DecodeTerminate: end_of_slice_flag and the I_PCM bin of mb_type. A 1 leaves the
  // engine as it is (range two lower) so that pcm_byte_pos can be read.
  int decode_terminate() { return e_.terminate(); }

  // The first byte boundary at or after the last bit consumed.
  std::size_t pcm_byte_pos() const { return (8 * e_.pos - e_.bits + 7) / 8; }
  // Starts the engine again at byte `byte` (clause 9.3.1.2), keeping the contexts.
  std::expected<void, error::Error> restart(std::size_t byte);

  // The registers, for loops that work on a local copy and store it back.
  Engine& engine() { return e_; }
  // The 1024 context bytes, indexed by ctxIdx.
  std::uint8_t* context_data() { return ctx_.data(); }

  // Byte index of the next 4-byte fetch; grows past the end of the data by 4 per fetch.
  std::size_t pos() const { return e_.pos; }
  std::size_t size() const { return e_.size; }
  std::span<const std::uint8_t> data() const { return {e_.data, e_.size}; }
  const std::array<std::uint8_t, 1024>& contexts() const { return ctx_; }
  std::uint32_t range() const { return e_.range; }
  // Fetched bits not taken into the offset yet.
  std::uint32_t bits_held() const { return e_.bits; }

 private:
  Cabac() = default;

  Engine e_;
  std::array<std::uint8_t, 1024> ctx_{};
};

}  // namespace zadoziv::h264::cabac
