#pragma once
// The arithmetic encoder of ITU-T H.264 clause 9.3.4 writing into a bit writer, with its
// contexts initialised as the decoder's: decision, bypass and terminate bins, and the
// flush after a terminate bin of 1 (end of slice or I_PCM). Tests use it to write CABAC
// slice data bin by bin.
#include <array>
#include <cstdint>

#include "support/bit_writer.hpp"
#include "video/h264/cabac.hpp"
#include "video/h264/cabac_tables.hpp"

namespace zadoziv::h264::testing {

class CabacWriter {
 public:
  // Contexts of initialisation set `set` (cabac_init_idc 0 to 2, or 3 for I slices) at
  // slice QP `qp`.
  CabacWriter(zadoziv::testing::BitWriter& w, std::int32_t qp, unsigned set) : w_(w) {
    const auto& t = cabac_tables::CABAC_INIT_MN[set];
    for (std::size_t i = 0; i < 1024; ++i) ctx_[i] = cabac::init_state(t[i][0], t[i][1], qp);
  }
  void decision(unsigned ctx, int bin) {
    const unsigned s = ctx_[ctx];
    const std::uint32_t lps = cabac::RANGE_TAB_LPS[s >> 1][(range_ >> 6) & 3];
    range_ -= lps;
    if (unsigned(bin != 0) != (s & 1)) {
      low_ += range_;
      range_ = lps;
      ctx_[ctx] = cabac::NEXT_STATE[2 * s + 1];
    } else {
      ctx_[ctx] = cabac::NEXT_STATE[2 * s];
    }
    renorm();
  }
  void bins(unsigned ctx, int value, int count) {
    for (int i = 0; i < count; ++i) decision(ctx, value);
  }
  void bypass(int bin) {
    low_ <<= 1;
    if (bin) low_ += range_;
    if (low_ >= 1024) {
      put(1);
      low_ -= 1024;
    } else if (low_ < 512) {
      put(0);
    } else {
      low_ -= 512;
      ++outstanding_;
    }
  }
  // A terminate bin; 1 flushes the engine (its last bit is a 1, the rbsp_stop_one_bit
  // at the end of a slice) and starts it again, keeping the contexts, as after an I_PCM
  // mb_type.
  void terminate(int bin) {
    range_ -= 2;
    if (!bin) {
      renorm();
      return;
    }
    low_ += range_;
    range_ = 2;
    renorm();
    put((low_ >> 9) & 1);
    w_.u(2, ((low_ >> 7) & 3) | 1);
    low_ = 0;
    range_ = 510;
    first_ = true;
  }

 private:
  void put(std::uint32_t b) {
    if (first_) {
      first_ = false;
    } else {
      w_.u(1, b);
    }
    for (; outstanding_ > 0; --outstanding_) w_.u(1, 1 - b);
  }
  void renorm() {
    while (range_ < 256) {
      if (low_ < 256) {
        put(0);
      } else if (low_ >= 512) {
        low_ -= 512;
        put(1);
      } else {
        low_ -= 256;
        ++outstanding_;
      }
      range_ <<= 1;
      low_ <<= 1;
    }
  }
  zadoziv::testing::BitWriter& w_;
  std::uint32_t low_ = 0, range_ = 510;
  int outstanding_ = 0;
  bool first_ = true;
  std::array<std::uint8_t, 1024> ctx_{};
};

}  // namespace zadoziv::h264::testing
