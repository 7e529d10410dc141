#pragma once
// The context-adaptive binary arithmetic decoder of one CABAC slice (ITU-T H.264 clause
// 9.3): the 1024 context variables and the decoding engine with its three kinds of bin
// (DecodeDecision, DecodeBypass, DecodeTerminate). The bins equal those of the
// standard's bit-serial engine; the offset lives in a 64-bit window that is fed 32 bits
// at a time, and the range is scaled to the window instead of shifting the offset bit by
// bit. A context is one byte, pStateIdx * 2 + valMPS. The bin operations are inline so
// that the syntax-element decoders compile them in place.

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
// The packed context after a bin: entry 2s after an MPS, 2s + 1 after an LPS, for the
// packed context s (Table 9-45, with valMPS flipped by an LPS at pStateIdx 0).
extern const std::array<std::uint8_t, 256> NEXT_STATE;

// The packed context byte of an initialisation pair at a slice QP (clause 9.3.1.1).
std::uint8_t init_state(std::int32_t m, std::int32_t n, std::int32_t slice_qp);

class Cabac {
 public:
  // The engine over a slice's payload (emulation prevention removed), starting at the
  // byte of `bit_pos` (rounded down; callers pass a byte boundary), with the contexts of
  // initialisation set `init_set` (0 to 2: cabac_init_idc of P and B slices, 3: I slices)
  // at `slice_qp`. Fails when the first nine bits are 510 or 511.
  static std::expected<Cabac, error::Error> create(std::span<const std::uint8_t> data, std::size_t bit_pos,
                                                   std::int32_t slice_qp, unsigned init_set);

  // DecodeDecision with context `ctx_idx` (taken modulo 1024).
  int decode_decision(unsigned ctx_idx) {
    std::uint8_t& c = ctx_[ctx_idx & 1023];
    const unsigned s = c;
    const std::uint32_t lps = RANGE_TAB_LPS[s >> 1][(range_ >> 6) & 3];
    const std::uint32_t mps = range_ - lps;
    const std::uint64_t scaled = std::uint64_t(mps) << bits_;
    int bin;
    if (value_ < scaled) {
      bin = int(s & 1);
      range_ = mps;
      c = NEXT_STATE[2 * s];
    } else {
      bin = int(s & 1) ^ 1;
      value_ -= scaled;
      range_ = lps;
      c = NEXT_STATE[2 * s + 1];
    }
    renormalise();
    return bin;
  }

  // DecodeBypass.
  int decode_bypass() {
    if (bits_ == 0) {
      value_ = (value_ << 32) | fetch();
      bits_ = 32;
    }
    --bits_;
    const std::uint64_t scaled = std::uint64_t(range_) << bits_;
    if (value_ >= scaled) {
      value_ -= scaled;
      return 1;
    }
    return 0;
  }

  // DecodeTerminate: end_of_slice_flag and the I_PCM bin of mb_type. A 1 leaves the
  // engine as it is (range two lower) so that pcm_byte_pos can be read.
  int decode_terminate() {
    range_ -= 2;
    if (value_ >= std::uint64_t(range_) << bits_) return 1;
    renormalise();
    return 0;
  }

  // The first byte boundary at or after the last bit consumed.
  std::size_t pcm_byte_pos() const { return (8 * pos_ - bits_ + 7) / 8; }
  // Starts the engine again at byte `byte` (clause 9.3.1.2), keeping the contexts.
  std::expected<void, error::Error> restart(std::size_t byte);

  // Byte index of the next 4-byte fetch; grows past the end of the data by 4 per fetch.
  std::size_t pos() const { return pos_; }
  std::size_t size() const { return data_.size(); }
  std::span<const std::uint8_t> data() const { return data_; }
  const std::array<std::uint8_t, 1024>& contexts() const { return ctx_; }
  std::uint32_t range() const { return range_; }
  // Fetched bits not taken into the offset yet.
  std::uint32_t bits_held() const { return bits_; }

 private:
  Cabac() = default;

  std::uint32_t fetch() {
    const std::size_t n = data_.size();
    std::uint32_t w = 0;
    if (pos_ + 4 <= n) {
      const std::uint8_t* p = data_.data() + pos_;
      w = std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
    } else {
      for (std::size_t i = 0; pos_ + i < n; ++i) w |= std::uint32_t(data_[pos_ + i]) << (24 - 8 * i);
    }
    pos_ += 4;
    return w;
  }

  void renormalise() {
    const unsigned shift = unsigned(std::countl_zero(range_)) - 23;
    range_ <<= shift;
    if (bits_ < shift) {
      value_ = (value_ << 32) | fetch();
      bits_ += 32;
    }
    bits_ -= shift;
  }

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  std::uint64_t value_ = 0;
  std::uint32_t bits_ = 0;
  std::uint32_t range_ = 510;
  std::array<std::uint8_t, 1024> ctx_{};
};

}  // namespace zadoziv::h264::cabac
