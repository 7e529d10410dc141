// H.264 hot paths: dequantisation followed by the inverse 4x4 or 8x8 transform added
// into a picture, and CAVLC decoding of residual blocks encoded beforehand by a small
// encoder (items_per_second: blocks per second); parameter set and slice header parsing
// of a stream made by ffmpeg with libx264 (items_per_second: headers per second); and
// luma interpolation; CABAC bins over random data (items_per_second: bins per second);
// and the whole decoder on 1080p all-intra and inter CAVLC streams and High profile
// CABAC streams made with x264 (items_per_second: pictures per second; compare.sh times
// ffmpeg on streams of the same kinds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "access_units.hpp"
#include "support/bit_writer.hpp"
#include "cavlc_encoder.hpp"
#include "video/h264/cabac.hpp"
#include "video/h264/cavlc.hpp"
#include "video/h264/cavlc_tables.hpp"
#include "video/h264/decoder.hpp"
#include "video/h264/inter.hpp"
#include "video/h264/params.hpp"
#include "video/h264/slice.hpp"
#include "video/h264/transform.hpp"
#include "video/bitstream/bit_reader.hpp"
#include "video/bitstream/nal.hpp"

namespace {

using namespace zadoziv::h264;
using zadoziv::bitstream::BitReader;
using zadoziv::testing::BitWriter;
using zadoziv::h264::testing::encode_block;

constexpr int kBlocks = 4096;

// Quantised levels as an encoder at moderate quality leaves them: most blocks sparse,
// low frequencies larger. `dense` fills every position with larger levels.
std::vector<std::int32_t> random_levels(std::mt19937& rng, int n, int width, bool dense) {
  std::vector<std::int32_t> c(n);
  for (int i = 0; i < n; ++i) {
    const int freq = i / width + i % width;
    const int keep = dense ? 4 : std::max(0, 3 - freq);  // out of 4
    if (int(rng() % 4) >= keep && !(dense || i == 0)) continue;
    const int mag = dense ? 1 + int(rng() % 40) : 1 + int(rng() % (freq < 2 ? 12 : 3));
    c[i] = rng() & 1 ? -mag : mag;
  }
  return c;
}

// --- transforms ---

// Scaling of one 4x4 block of residual levels (not an Intra16x16 or chroma DC).
inline void dequant4(const std::int32_t* in, std::int32_t* out, const std::array<std::int32_t, 16>& ls, int qp) {
  if (qp >= 24) {
    const int sh = qp / 6 - 4;
    for (int i = 0; i < 16; ++i) out[i] = (in[i] * ls[i]) << sh;
  } else {
    const int sh = 4 - qp / 6;
    const std::int32_t add = 1 << (sh - 1);
    for (int i = 0; i < 16; ++i) out[i] = (in[i] * ls[i] + add) >> sh;
  }
}

inline void dequant8(const std::int32_t* in, std::int32_t* out, const std::array<std::int32_t, 64>& ls, int qp) {
  if (qp >= 36) {
    const int sh = qp / 6 - 6;
    for (int i = 0; i < 64; ++i) out[i] = (in[i] * ls[i]) << sh;
  } else {
    const int sh = 6 - qp / 6;
    const std::int32_t add = 1 << (sh - 1);
    for (int i = 0; i < 64; ++i) out[i] = (in[i] * ls[i] + add) >> sh;
  }
}

template <int N>
void bm_idct(benchmark::State& state) {
  constexpr int kSize = N * N;
  const int qp = int(state.range(0));
  const transform::LevelScale scale(params::ScalingMatrices::flat());
  std::mt19937 rng(11);
  std::vector<std::int32_t> levels;
  levels.reserve(std::size_t(kBlocks) * kSize);
  for (int b = 0; b < kBlocks; ++b) {
    const auto c = random_levels(rng, kSize, N, false);
    levels.insert(levels.end(), c.begin(), c.end());
  }
  // A 64x64 luma area the blocks are added into, cycling over its positions.
  constexpr std::size_t kStride = 64;
  std::vector<std::uint8_t> picture(kStride * 64, 128);
  std::array<std::int32_t, kSize> scaled{};
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
      const std::size_t x = std::size_t(b * N) % kStride;
      const std::size_t y = std::size_t((b * N) / kStride * N) % 64;
      const std::span<std::uint8_t> dst(picture.data() + y * kStride + x, picture.size() - y * kStride - x);
      if constexpr (N == 4) {
        dequant4(&levels[std::size_t(b) * kSize], scaled.data(), scale.list4x4(0, qp % 6), qp);
        transform::idct4_add(std::span<const std::int32_t, 16>(scaled), dst, kStride);
      } else {
        dequant8(&levels[std::size_t(b) * kSize], scaled.data(), scale.list8x8(0, qp % 6), qp);
        transform::idct8_add(std::span<const std::int32_t, 64>(scaled), dst, kStride);
      }
    }
    benchmark::DoNotOptimize(picture.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
}

void BM_Dequant_Idct4x4(benchmark::State& state) { bm_idct<4>(state); }
void BM_Dequant_Idct8x8(benchmark::State& state) { bm_idct<8>(state); }
BENCHMARK(BM_Dequant_Idct4x4)->Arg(20)->Arg(28);
BENCHMARK(BM_Dequant_Idct8x8)->Arg(20)->Arg(28);

// --- CAVLC ---

void encode(BitWriter& w, const std::vector<std::int32_t>& coeffs, int nc) { encode_block(w, coeffs, nc, 16); }

// range(0): 0 = typical sparse blocks, 1 = dense blocks with large levels.
void BM_Cavlc_Residual4x4(benchmark::State& state) {
  const bool dense = state.range(0) != 0;
  std::mt19937 rng(5);
  BitWriter w;
  std::vector<int> ncs(kBlocks);
  std::vector<std::vector<std::int32_t>> blocks(kBlocks);
  for (int b = 0; b < kBlocks; ++b) {
    ncs[b] = dense ? 8 + int(rng() % 8) : int(rng() % 6);
    blocks[b] = random_levels(rng, 16, 4, dense);
    encode(w, blocks[b], ncs[b]);
  }
  const double bits_per_block = double(w.bits()) / kBlocks;
  w.u(32, 0);  // slack after the last block
  const std::vector<std::uint8_t> bytes = w.bytes();
  (void)cavlc::tables();
  std::array<std::int32_t, 16> coeffs{};
  {  // The stream must decode to the blocks it was made from.
    BitReader r(bytes);
    for (int b = 0; b < kBlocks; ++b) {
      coeffs.fill(0);
      auto tc = cavlc::residual_block(r, coeffs, 0, 15, 16, ncs[b]);
      if (!tc || !std::equal(coeffs.begin(), coeffs.end(), blocks[b].begin())) {
        state.SkipWithError("encoded blocks do not decode back");
        return;
      }
    }
  }
  for (auto _ : state) {
    BitReader r(bytes);
    for (int b = 0; b < kBlocks; ++b) {
      coeffs.fill(0);
      auto tc = cavlc::residual_block(r, coeffs, 0, 15, 16, ncs[b]);
      if (!tc) {
        state.SkipWithError("decode failed");
        return;
      }
      benchmark::DoNotOptimize(coeffs.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
  state.counters["bits_per_block"] = bits_per_block;
}
BENCHMARK(BM_Cavlc_Residual4x4)->Arg(0)->Arg(1);

// --- headers ---

// An Annex B stream with many slice headers of every kind: B pyramids, weighted
// prediction, eight slices per picture, VUI with HRD. Made once in the bench folder.
std::vector<std::uint8_t> header_stream() {
  const char* env = std::getenv("ZADOZIV_BENCH_TMP");
  const std::filesystem::path dir = std::filesystem::path(env ? env : "/tmp/zadoziv-bench") / "h264";
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / "headers.h264";
  if (!std::filesystem::exists(path)) {
    const std::filesystem::path tmp = dir / "headers.tmp.h264";
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=30:duration=20 -c:v libx264 "
        "-preset veryfast -x264-params 'slices=8:bframes=3:b-pyramid=normal:weightp=2:ref=4:"
        "nal-hrd=vbr:vbv-maxrate=800:vbv-bufsize=800' -f h264 '" + tmp.string() + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    std::filesystem::rename(tmp, path);
  }
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), {});
}

struct Nal {
  std::uint8_t ref_idc = 0;
  std::uint8_t type = 0;
  std::vector<std::uint8_t> payload;  // unescaped, after the header byte
};

void BM_ParseHeaders(benchmark::State& state) {
  const std::vector<std::uint8_t> stream = header_stream();
  std::vector<Nal> nals;
  for (auto unit : zadoziv::bitstream::annexb_nals(stream)) {
    const std::uint8_t type = unit[0] & 31;
    if (type != 1 && type != 5 && type != 7 && type != 8) continue;
    nals.push_back({std::uint8_t(unit[0] >> 5), type, zadoziv::bitstream::unescape_rbsp(unit.subspan(1))});
  }
  if (nals.empty()) {
    state.SkipWithError("could not make the stream with ffmpeg");
    return;
  }
  // Slice headers carry far more than the few bytes the header takes; parsing reads
  // only the front, so the payloads are cut to keep the working set in cache.
  for (Nal& n : nals) {
    if (n.type <= 5 && n.payload.size() > 64) n.payload.resize(64);
  }
  for (auto _ : state) {
    params::ParamSets sets;
    for (const Nal& n : nals) {
      if (n.type == 7) {
        auto s = params::Sps::parse(n.payload);
        if (!s) {
          state.SkipWithError(s.error().to_string().c_str());
          return;
        }
        const std::uint32_t id = s->seq_parameter_set_id;
        sets.sps[id] = std::make_shared<const params::Sps>(std::move(*s));
      } else if (n.type == 8) {
        auto p = params::Pps::parse(n.payload, sets.sps);
        if (!p) {
          state.SkipWithError(p.error().to_string().c_str());
          return;
        }
        const std::uint32_t id = p->pic_parameter_set_id;
        sets.pps[id] = std::make_shared<const params::Pps>(std::move(*p));
      } else {
        auto h = slice::SliceHeader::parse(n.payload, n.ref_idc, n.type, sets);
        if (!h) {
          state.SkipWithError(h.error().to_string().c_str());
          return;
        }
        benchmark::DoNotOptimize(h->data_bit_offset);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(nals.size()));
  state.counters["headers"] = double(nals.size());
}
BENCHMARK(BM_ParseHeaders);

// --- the whole decoder ---

// 1080p streams at CRF 20, 30 pictures, made once in the bench folder and split into
// access units: all-intra CAVLC testsrc2 (0) and testsrc2 with noise (1); the x264
// medium preset on testsrc2 with P and B pictures in CAVLC (2) and the baseline profile
// (3); the medium preset's own High profile CABAC stream of testsrc2 (4) and of
// testsrc2 with noise (5).
std::vector<std::vector<std::uint8_t>> bench_stream(int kind) {
  static constexpr const char* kNames[] = {"intra1080",          "intra1080_noisy", "inter1080_medium",
                                           "inter1080_baseline", "cabac1080",       "cabac1080_noisy"};
  static constexpr const char* kArgs[] = {"--keyint 1 --no-cabac",          "--keyint 1 --no-cabac",
                                          "--no-cabac --preset medium",      "--profile baseline --preset medium",
                                          "--preset medium",                 "--preset medium"};
  const char* env = std::getenv("ZADOZIV_BENCH_TMP");
  const std::filesystem::path dir = std::filesystem::path(env ? env : "/tmp/zadoziv-bench") / "h264";
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / (std::string(kNames[kind]) + ".264");
  if (!std::filesystem::exists(path)) {
    const std::filesystem::path tmp = dir / (std::string(kNames[kind]) + ".tmp.264");
    const std::string cmd = std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25") +
                            (kind == 1 || kind == 5 ? ",noise=alls=12:allf=t" : "") +
                            " -frames:v 30 -pix_fmt yuv420p -f yuv4mpegpipe - | x264 --quiet --threads 1 " + kArgs[kind] +
                            " --crf 20 --demuxer y4m -o '" + tmp.string() + "' - 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return {};
    std::filesystem::rename(tmp, path);
  }
  std::ifstream f(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
  return zadoziv::h264::testing::split_access_units(bytes);
}

void decode_stream(benchmark::State& state, int kind) {
  const auto units = bench_stream(kind);
  if (units.empty()) {
    state.SkipWithError("could not make the stream with ffmpeg and x264");
    return;
  }
  std::size_t pictures = 0;
  for (auto _ : state) {
    auto d = decoder::Decoder::with_threads(1);
    for (std::size_t i = 0; i < units.size(); ++i) {
      auto out = d.decode(units[i], i);
      pictures += out ? out->size() : 0;
    }
    pictures += d.flush().size();
  }
  state.SetItemsProcessed(std::int64_t(pictures));
}

void BM_DecodeCabac1080p(benchmark::State& state) { decode_stream(state, 4 + int(state.range(0))); }
BENCHMARK(BM_DecodeCabac1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// CABAC bins over random bytes: decisions spread over a few contexts as the residual
// loops use them, with one bypass bin in eight.
void BM_CabacBins(benchmark::State& state) {
  std::mt19937 rng(3);
  std::vector<std::uint8_t> data(1 << 20);
  for (auto& b : data) b = std::uint8_t(rng());
  data[0] = 0x12;
  constexpr int kBins = 1 << 20;
  for (auto _ : state) {
    auto c = cabac::Cabac::create(data, 0, 26, 0);
    unsigned acc = 0;
    for (int i = 0; i < kBins; ++i) acc += (i & 7) == 7 ? c->decode_bypass() : c->decode_decision(105 + (i & 15));
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * kBins);
}
BENCHMARK(BM_CabacBins);

void BM_DecodeIntra1080p(benchmark::State& state) { decode_stream(state, int(state.range(0))); }
BENCHMARK(BM_DecodeIntra1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DecodeInter1080p(benchmark::State& state) { decode_stream(state, 2 + int(state.range(0))); }
BENCHMARK(BM_DecodeInter1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Luma interpolation of a 16x16 block at quarter-sample position (x, y) = (arg0 & 3,
// arg0 >> 2) from a random window, with the vector forms (arg1 1) or the scalar forms
// (arg1 0) (items_per_second: blocks per second).
void BM_McLuma16x16(benchmark::State& state) {
  namespace inter = zadoziv::h264::inter;
  std::mt19937 rng(3);
  std::array<std::uint8_t, inter::kLumaWinStride * 21> win;
  for (auto& v : win) v = std::uint8_t(rng());
  std::array<std::uint8_t, 256> dst;
  const int xf = int(state.range(0)) & 3, yf = int(state.range(0)) >> 2;
  const auto fn = state.range(1) ? inter::mc_luma_win : inter::mc_luma_win_scalar;
  for (auto _ : state) {
    fn(win.data(), inter::kLumaWinStride, xf, yf, 16, 16, dst.data(), 16);
    benchmark::DoNotOptimize(dst);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(BM_McLuma16x16)->ArgsProduct({{0, 1, 2, 5, 10, 15}, {0, 1}});

// Weighted prediction of a 16x16 block from list 0 (arg0 1), list 1 (2) or both (3)
// with explicit weights, vector forms (arg1 1) or scalar forms (arg1 0).
void BM_WeightedStore16x16(benchmark::State& state) {
  namespace inter = zadoziv::h264::inter;
  std::mt19937 rng(4);
  std::array<std::uint8_t, 256> p0, p1, dst;
  for (std::size_t i = 0; i < 256; ++i) {
    p0[i] = std::uint8_t(rng());
    p1[i] = std::uint8_t(rng());
  }
  const int lists = int(state.range(0));
  const inter::WeightParams wp{true, 5, 40, 25, -3, 7};
  const auto fn = state.range(1) ? inter::weighted_store : inter::weighted_store_scalar;
  for (auto _ : state) {
    fn(dst.data(), 16, lists & 1 ? p0.data() : nullptr, lists & 2 ? p1.data() : nullptr, 16, 16, 16, wp);
    benchmark::DoNotOptimize(dst);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(BM_WeightedStore16x16)->ArgsProduct({{1, 3}, {0, 1}});

}  // namespace
