// The CABAC engine against a plain transcription of the bit-serial engine of clause
// 9.3.3.2 (9-bit codIRange and codIOffset, one bit per renormalisation step) over
// millions of random bins, PCM positions and restarts included; the context
// initialisation and state tables at their edges; slices written by a small arithmetic
// encoder (clause 9.3.4) for the edges of the CABAC macroblock layer.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <random>
#include <vector>

#include "cabac_writer.hpp"
#include "stream_builder.hpp"
#include "video/h264/cabac.hpp"
#include "video/h264/cabac_tables.hpp"
#include "video/h264/decoder.hpp"

using namespace zadoziv::h264;
using cabac::Cabac;
namespace build = zadoziv::h264::testing;

namespace {

// transIdxLPS of Table 9-45, written out again for the reference engine.
constexpr std::uint8_t kRefTransLps[64] = {0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12,
                                           13, 13, 15, 15, 16, 16, 18, 18, 19, 19, 21, 21, 22, 22, 23, 24,
                                           24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30, 31, 32, 32, 33,
                                           33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};

// The decoding engine as clause 9.3.3.2 writes it, bit by bit; missing bytes read as 0.
struct BitSerial {
  std::vector<std::uint8_t> data;
  std::size_t bitpos = 0;
  std::uint32_t range = 0, offset = 0;
  std::array<std::uint8_t, 1024> state{};  // pStateIdx
  std::array<std::uint8_t, 1024> mps{};    // valMPS

  int bit() {
    const std::size_t byte = bitpos / 8;
    const int b = byte < data.size() ? (data[byte] >> (7 - bitpos % 8)) & 1 : 0;
    ++bitpos;
    return b;
  }
  bool init(std::size_t byte) {
    bitpos = 8 * byte;
    range = 510;
    offset = 0;
    for (int i = 0; i < 9; ++i) offset = (offset << 1) | std::uint32_t(bit());
    return offset < 510;
  }
  void renorm() {
    while (range < 256) {
      range <<= 1;
      offset = (offset << 1) | std::uint32_t(bit());
    }
  }
  int decision(unsigned ctx) {
    std::uint8_t& p = state[ctx];
    std::uint8_t& m = mps[ctx];
    const std::uint32_t lps = cabac::RANGE_TAB_LPS[p][(range >> 6) & 3];
    range -= lps;
    int bin;
    if (offset >= range) {
      bin = 1 - m;
      offset -= range;
      range = lps;
      if (p == 0) m = std::uint8_t(1 - m);
      p = kRefTransLps[p];
    } else {
      bin = m;
      if (p < 62) ++p;
    }
    renorm();
    return bin;
  }
  int bypass() {
    offset = (offset << 1) | std::uint32_t(bit());
    if (offset >= range) {
      offset -= range;
      return 1;
    }
    return 0;
  }
  int terminate() {
    range -= 2;
    if (offset >= range) return 1;
    renorm();
    return 0;
  }
};

TEST(CabacEngine, BinsEqualTheBitSerialEngine) {
  std::mt19937 rng(29);
  std::size_t bins = 0, restarts = 0, refused = 0;
  for (int round = 0; round < 60; ++round) {
    // Sizes from a few bytes (the engine runs past the end) to a few kilobytes; some
    // rounds use skewed bytes so that long runs of one symbol occur.
    std::vector<std::uint8_t> data(1 + rng() % (round % 3 == 0 ? 12 : 4000));
    const int skew = round % 4;
    for (auto& b : data) b = skew == 0 ? std::uint8_t(rng()) : std::uint8_t(rng() & rng() & (skew == 1 ? 0xFF : 0x0F));
    data[0] &= 0x7F;  // a valid first offset
    const std::int32_t qp = std::int32_t(rng() % 60) - 4;
    auto made = Cabac::create(data, 0, qp, unsigned(round % 4));
    ASSERT_TRUE(made);
    Cabac c = std::move(*made);
    BitSerial ref;
    ref.data = data;
    ASSERT_TRUE(ref.init(0));
    for (std::size_t i = 0; i < 1024; ++i) {
      ref.state[i] = c.contexts()[i] >> 1;
      ref.mps[i] = c.contexts()[i] & 1;
    }
    const int ops = 60000;
    for (int op = 0; op < ops; ++op) {
      const unsigned kind = rng() % 16;
      if (kind < 11) {
        const unsigned ctx = kind < 6 ? rng() % 8 : rng() % 1024;  // a few hot contexts
        ASSERT_EQ(c.decode_decision(ctx), ref.decision(ctx)) << "round " << round << " op " << op;
      } else if (kind < 15) {
        ASSERT_EQ(c.decode_bypass(), ref.bypass()) << "round " << round << " op " << op;
      } else {
        const int t = c.decode_terminate();
        ASSERT_EQ(t, ref.terminate()) << "round " << round << " op " << op;
        if (t) {
          // As after an I_PCM mb_type: the samples start at the next byte boundary.
          ASSERT_EQ(c.pcm_byte_pos(), (ref.bitpos + 7) / 8);
          const std::size_t at = c.pcm_byte_pos() + rng() % 8;
          const auto contexts = c.contexts();
          const bool ok = ref.init(at);
          ASSERT_EQ(bool(c.restart(at)), ok);
          EXPECT_EQ(c.contexts(), contexts);
          ++restarts;
          if (!ok) {
            ++refused;
            break;
          }
        }
      }
      ++bins;
    }
  }
  EXPECT_GT(bins, 3'000'000u);
  EXPECT_GT(restarts, 100u);
  (void)refused;
}

TEST(CabacEngine, StartRefusesOffsets510And511) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    bool ok;
  };
  const Case cases[] = {
      {{0xFF, 0x00, 0x12, 0x34}, false},  // 510
      {{0xFF, 0x80}, false},              // 511
      {{0xFE, 0xFF, 0xFF}, true},         // 509
      {{}, true},                         // no data at all: zero bits
  };
  for (const Case& k : cases) {
    auto c = Cabac::create(k.bytes, 0, 26, 0);
    EXPECT_EQ(bool(c), k.ok);
    if (!c) {
      EXPECT_EQ(c.error().to_string(), "invalid bitstream: invalid CABAC offset at init");
    }
  }
  // The start byte comes from the bit position; the header bytes before it are skipped.
  const std::vector<std::uint8_t> after_header = {0x00, 0xFF, 0x80, 0x00};
  EXPECT_FALSE(Cabac::create(after_header, 8, 26, 3));
  EXPECT_TRUE(Cabac::create(after_header, 0, 26, 3));
}

TEST(CabacEngine, ReadsZerosPastTheEndAndCountsFetches) {
  // Payloads ending one, two and three bytes after the first fetch.
  for (std::size_t tail = 1; tail <= 3; ++tail) {
    std::vector<std::uint8_t> data(4 + tail, 0x00);
    data[4] = 0xFF;
    auto c = Cabac::create(data, 0, 26, 0);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->pos(), 4u);
    // Bypass bins walk through the offset one bit at a time: 23 held bits, then a fetch.
    for (int i = 0; i < 23; ++i) c->decode_bypass();
    EXPECT_EQ(c->pos(), 4u);
    c->decode_bypass();
    EXPECT_EQ(c->pos(), 8u);
    for (int i = 0; i < 200; ++i) c->decode_bypass();
    EXPECT_EQ(c->pos(), 8u + 4 * 6);  // 31 held bits, then a fetch per 32
  }
}

TEST(CabacEngine, TerminateOneLeavesTheEngineForThePcmPosition) {
  // Offset 508 at range 510: the terminate bin is 1.
  const std::vector<std::uint8_t> data = {0xFE, 0x00, 0x00, 0x00, 0x00, 0x00};
  auto c = Cabac::create(data, 0, 26, 0);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->decode_terminate(), 1);
  EXPECT_EQ(c->range(), 508u);
  EXPECT_EQ(c->bits_held(), 23u);
  EXPECT_EQ(c->pcm_byte_pos(), 2u);  // 9 bits consumed
}

TEST(CabacContexts, InitialisationClipsAndPacks) {
  struct Case {
    std::int32_t m, n, qp;
    std::uint8_t packed;
  };
  const Case cases[] = {
      {0, 63, 26, 0},       // preCtxState 63: pStateIdx 0, valMPS 0
      {0, 64, 26, 1},       // 64: pStateIdx 0, valMPS 1
      {0, -20, 26, 124},    // below 1: clipped to 1, pStateIdx 62, valMPS 0
      {0, 127, 26, 125},    // above 126: pStateIdx 62, valMPS 1
      {16, 10, -5, 106},    // QP below 0 acts as 0: preCtxState 10
      {16, 10, 60, 4},      // QP above 51 acts as 51: 61
      {-28, 127, 26, 35},   // (-28 * 26) >> 4 = -46 (arithmetic shift): 81
      {-3, 70, 51, 6},      // -10 + 70 = 60
  };
  for (const Case& k : cases) {
    EXPECT_EQ(cabac::init_state(k.m, k.n, k.qp), k.packed) << k.m << " " << k.n << " " << k.qp;
  }
  // An engine's contexts are those of its set.
  const std::vector<std::uint8_t> data(8, 0);
  for (unsigned set = 0; set < 4; ++set) {
    auto c = Cabac::create(data, 0, 30, set);
    ASSERT_TRUE(c);
    for (std::size_t i = 0; i < 1024; i += 37) {
      const auto& mn = cabac_tables::CABAC_INIT_MN[set][i];
      EXPECT_EQ(c->contexts()[i], cabac::init_state(mn[0], mn[1], 30));
    }
  }
}

TEST(CabacContexts, StateTransitions) {
  auto next = [](unsigned p, unsigned mps, bool lps) { return cabac::NEXT_STATE[2 * (2 * p + mps) + (lps ? 1 : 0)]; };
  EXPECT_EQ(next(0, 0, true), 1);        // LPS at pStateIdx 0 flips valMPS
  EXPECT_EQ(next(0, 1, true), 0);
  EXPECT_EQ(next(0, 1, false), 2 + 1);   // MPS: pStateIdx 1
  EXPECT_EQ(next(62, 0, false), 124);    // stays at 62
  EXPECT_EQ(next(63, 1, false), 127);    // 63 stays 63
  EXPECT_EQ(next(63, 1, true), 127);
  EXPECT_EQ(next(10, 1, true), 2 * 8 + 1);  // transIdxLPS(10) = 8
  // The tables the standard gives no value for are zero; a few listed values.
  const auto& t = cabac_tables::CABAC_INIT_MN;
  EXPECT_EQ(t[3][11], (cabac_tables::InitPair{0, 0}));
  EXPECT_EQ(t[3][59], (cabac_tables::InitPair{0, 0}));
  for (int s = 0; s < 4; ++s) EXPECT_EQ(t[s][276], (cabac_tables::InitPair{0, 0}));
  EXPECT_EQ(t[0][0], (cabac_tables::InitPair{20, -15}));
  EXPECT_EQ(t[2][1023], (cabac_tables::InitPair{-30, 127}));  // repeats ctxIdx 96 of the set
}

using build::CabacWriter;
using build::PpsValues;
using build::SliceValues;
using build::SpsValues;
using Bytes = std::vector<std::uint8_t>;

// A slice NAL unit whose CABAC data `body` encodes after the header and its alignment.
Bytes cabac_slice(const SpsValues& sps, const PpsValues& pps, const SliceValues& s,
                  const std::function<void(build::BitWriter&, CabacWriter&)>& body) {
  build::BitWriter w = build::slice_header(sps, pps, s);
  CabacWriter c(w, pps.pic_init_qp + s.slice_qp_delta, s.slice_type % 5 == 2 ? 3 : s.cabac_init_idc);
  body(w, c);
  while (w.bits() % 8) w.flag(false);
  return build::nal(s.nal_ref_idc, s.idr ? 5 : 1, w.bytes());
}

// An I_PCM macroblock of an I slice, its samples, and end_of_slice_flag. The first bin
// of mb_type counts the available neighbours, which are all I_PCM here.
void pcm_mb(build::BitWriter& w, CabacWriter& c, std::uint8_t y, bool last, unsigned neighbours = 0) {
  c.decision(3 + neighbours, 1);
  c.terminate(1);
  while (w.bits() % 8) w.flag(false);
  for (int i = 0; i < 384; ++i) w.u(8, i < 256 ? y : 128);
  c.terminate(last ? 1 : 0);
}

struct Outcome {
  std::vector<std::string> errors;
  std::vector<Picture> pictures;
};

Outcome decode(const std::vector<Bytes>& units) {
  Outcome o;
  auto d = decoder::Decoder::with_threads(1);
  for (std::size_t i = 0; i < units.size(); ++i) {
    auto r = d.decode(units[i], i);
    if (r) o.pictures.insert(o.pictures.end(), r->begin(), r->end());
    else o.errors.push_back(r.error().to_string());
  }
  auto rest = d.flush();
  o.pictures.insert(o.pictures.end(), rest.begin(), rest.end());
  EXPECT_EQ(d.stats().internal_failures, 0u);
  return o;
}

Bytes headers(const SpsValues& s, const std::vector<PpsValues>& pps) {
  Bytes out = build::sps_nal(s);
  for (const PpsValues& p : pps) build::append(out, build::pps_nal(p));
  return out;
}

TEST(CabacSlices, PcmMacroblocksRestartTheEngine) {
  // Four I_PCM macroblocks in one slice: each one's samples start at the byte after the
  // flush, the engine starts again after them and end_of_slice_flag follows.
  PpsValues p;
  p.cabac = true;
  Bytes au = headers({}, {p});
  build::append(au, cabac_slice({}, p, {}, [](build::BitWriter& w, CabacWriter& c) {
    for (int i = 0; i < 4; ++i) pcm_mb(w, c, std::uint8_t(40 + 20 * i), i == 3, unsigned(i == 3 ? 2 : i > 0));
  }));
  const Outcome o = decode({au});
  EXPECT_TRUE(o.errors.empty()) << o.errors.front();
  ASSERT_EQ(o.pictures.size(), 1u);
  const Picture& pic = o.pictures[0];
  EXPECT_EQ(pic.y[0], 40);
  EXPECT_EQ(pic.y[16], 60);
  EXPECT_EQ(pic.y[16 * 32], 80);
  EXPECT_EQ(pic.y[16 * 32 + 31], 100);
}

TEST(CabacSlices, MacroblockLayerErrors) {
  PpsValues cavlc;
  PpsValues p;
  p.id = 1;
  p.cabac = true;
  p.num_ref_idx_l0_default = 2;
  SpsValues big;
  big.mb_width = big.mb_height = 20;
  SliceValues intra;
  intra.pps_id = 1;
  SliceValues inter = intra;
  inter.idr = false;
  inter.frame_num = 1;
  inter.poc_lsb = 2;
  inter.slice_type = 5;
  struct Case {
    const char* name;
    SpsValues sps;
    SliceValues slice;
    std::function<void(build::BitWriter&, CabacWriter&)> body;
    std::string error;
  };
  const SliceValues past_end = [&] {
    SliceValues s = intra;
    s.first_mb = 4;
    return s;
  }();
  const std::vector<Case> cases = {
      {"offset 510", {}, intra, [](build::BitWriter& w, CabacWriter&) { w.u(8, 0xFF).u(8, 0x00); },
       "invalid bitstream: invalid CABAC offset at init"},
      {"first macroblock", {}, past_end, [](build::BitWriter& w, CabacWriter&) { w.u(8, 0x00); },
       "invalid bitstream: macroblock address 4 out of range"},
      {"no end of slice", {}, intra,
       [](build::BitWriter& w, CabacWriter& c) {
         for (int i = 0; i < 4; ++i) pcm_mb(w, c, 50, false, unsigned(i == 3 ? 2 : i > 0));
         c.terminate(1);
       },
       "invalid bitstream: macroblock address 4 out of range"},
      {"read past the end", big, intra, [](build::BitWriter& w, CabacWriter&) { w.u(8, 0x00); },
       "invalid bitstream: CABAC read past end of slice data"},
      {"truncated pcm", {}, intra,
       [](build::BitWriter& w, CabacWriter& c) {
         c.decision(3, 1);
         c.terminate(1);
         w.u(8, 0).u(8, 0);
       },
       "invalid bitstream: truncated I_PCM macroblock"},
      {"qp delta 129 bins", {}, intra,
       [](build::BitWriter&, CabacWriter& c) {
         c.decision(3, 1);   // I_16x16_2_0_0: not I_NxN,
         c.terminate(0);     // not I_PCM,
         c.decision(6, 0);   // no luma AC,
         c.decision(7, 0);   // no chroma,
         c.decision(9, 1);   // prediction mode 2
         c.decision(10, 0);
         c.decision(64, 0);  // intra_chroma_pred_mode 0
         c.decision(60, 1);
         c.decision(62, 1);
         c.bins(63, 1, 127);
         c.terminate(1);
       },
       "invalid bitstream: mb_qp_delta too large"},
      {"qp delta 27", {}, intra,
       [](build::BitWriter&, CabacWriter& c) {
         c.decision(3, 1);
         c.terminate(0);
         c.decision(6, 0);
         c.decision(7, 0);
         c.decision(9, 1);
         c.decision(10, 0);
         c.decision(64, 0);
         c.decision(60, 1);
         c.decision(62, 1);
         c.bins(63, 1, 51);  // 53 one-bins: +27
         c.decision(63, 0);
         c.terminate(1);
       },
       "invalid bitstream: mb_qp_delta 27 out of range"},
      {"ref_idx 33", {}, inter,
       [](build::BitWriter&, CabacWriter& c) {
         c.decision(11, 0);  // mb_skip_flag
         c.decision(14, 0);  // P_L0_16x16
         c.decision(15, 0);
         c.decision(16, 0);
         c.decision(54, 1);  // ref_idx: 33 one-bins, no terminating bin
         c.decision(58, 1);
         c.bins(59, 1, 31);
         c.decision(40, 0);  // mvd (0, 0)
         c.decision(47, 0);
         c.terminate(1);
       },
       "invalid bitstream: ref_idx 33 out of range (list 0, size 2)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SliceValues idr_slice;  // an I_PCM picture through the CAVLC set to refer to
    Bytes first = headers(k.sps, {cavlc, p});
    build::append(first, build::pcm_slice(k.sps, cavlc, idr_slice, k.sps.mb_width * k.sps.mb_height, 10));
    const Outcome o = decode({first, cabac_slice(k.sps, p, k.slice, k.body)});
    EXPECT_EQ(o.errors, std::vector<std::string>{k.error});
  }
}

}  // namespace
