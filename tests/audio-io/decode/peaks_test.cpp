// The waveform pyramid: its shape, and its queries against brute-force scans of the raw
// samples over random ranges and spans.
#include "audio-io/peaks.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <random>

namespace zadoziv {
namespace {

using peaks::Block;
using peaks::Peaks;

constexpr float kInf = std::numeric_limits<float>::infinity();

std::vector<float> noise(std::size_t n, std::uint32_t seed, bool odd_values = false) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = d(g);
  if (odd_values && n > 100)
    for (int k = 0; k < 20; ++k) {
      v[g() % n] = std::nanf("");
      v[g() % n] = (k % 2 ? kInf : -kInf);
    }
  return v;
}

// min and max by a plain scan; NaN ignored.
std::pair<float, float> scan(const std::vector<float>& v, std::uint64_t a, std::uint64_t b) {
  float mn = kInf, mx = -kInf;
  for (std::uint64_t i = a; i < b && i < v.size(); ++i) {
    if (std::isnan(v[i])) continue;
    mn = std::min(mn, v[i]);
    mx = std::max(mx, v[i]);
  }
  return {mn, mx};
}

TEST(Peaks, Shape) {
  EXPECT_TRUE(Peaks::build({}).levels.empty());
  const std::vector<float> v32(32, 0.5f), v33(33, 0.5f), v100(100, 0.5f);
  EXPECT_EQ(Peaks::build(v32).levels.size(), 1u);
  const auto p33 = Peaks::build(v33);
  ASSERT_EQ(p33.levels.size(), 2u);
  EXPECT_EQ(p33.levels[0].size(), 2u);
  EXPECT_EQ(p33.levels[1].size(), 1u);
  const auto p100 = Peaks::build(v100);
  ASSERT_EQ(p100.levels.size(), 2u);
  EXPECT_EQ(p100.levels[0].size(), 4u);
  EXPECT_EQ(p100.levels[0][3].sum_sq, 4 * 0.25f);
  EXPECT_EQ(p100.len, 100u);

  const Block nan = Block::of(std::vector<float>{std::nanf(""), 0.5f});
  EXPECT_EQ(nan, (Block{0.5f, 0.5f, 0.25f}));
  const Block inf = Block::of(std::vector<float>{kInf, 0.5f});
  EXPECT_EQ(inf, (Block{0.5f, kInf, 0.25f}));
  const Block empty = Peaks::build({}).sum({}, 0, 100);
  EXPECT_EQ(empty.min, kInf);
  EXPECT_EQ(empty.max, -kInf);
  EXPECT_EQ(empty.sum_sq, 0.0f);
}

TEST(Peaks, SumAgreesWithAScan) {
  std::mt19937 g(3);
  for (std::size_t n : {1u, 31u, 32u, 33u, 1000u, 4097u, 100000u, 1234567u}) {
    const auto v = noise(n, static_cast<std::uint32_t>(n), true);
    const auto p = Peaks::build(v);
    for (int k = 0; k < 400; ++k) {
      std::uint64_t a = g() % (n + 10), b = g() % (n + 10);
      if (k % 4 == 0) b = a + g() % 70;  // short ranges, within one or two blocks
      if (a > b) std::swap(a, b);
      const Block s = p.sum(v, a, b);
      const auto [mn, mx] = scan(v, a, b);
      ASSERT_EQ(s.min, mn) << n << " [" << a << ", " << b << ")";
      ASSERT_EQ(s.max, mx) << n << " [" << a << ", " << b << ")";
    }
  }
  // sum_sq follows the samples (finite ones only), up to the order of the additions.
  const auto v = noise(50000, 9);
  const auto p = Peaks::build(v);
  double sq = 0;
  for (std::size_t i = 123; i < 45678; ++i) sq += double(v[i]) * v[i];
  EXPECT_NEAR(p.sum(v, 123, 45678).sum_sq, sq, sq * 1e-4);
  // Raw samples only below a whole block; the end stops at len.
  EXPECT_EQ(p.sum(v, 5, 20), Block::of(std::span<const float>(v).subspan(5, 15)));
  EXPECT_EQ(p.sum(v, 49990, 1u << 30).max, scan(v, 49990, 50000).second);
  EXPECT_EQ(p.sum(v, 20, 20), Block{});
  EXPECT_EQ(p.sum(v, 30, 20), Block{});
}

// Every level-0 block is bit for bit the summary of its own samples in order, whatever
// path built it: signed zeros, subnormals, NaN, infinities and squares that overflow
// included, over lengths around the whole groups of eight blocks. Built from pieces of
// uneven lengths, every level is the same.
TEST(Peaks, LevelZeroIsEachBlocksOwnSummary) {
  std::mt19937 g(17);
  const float odd[] = {0.0f, -0.0f, 1e-42f, -1e-42f, std::nanf(""), -std::nanf(""), kInf, -kInf, 3e19f, -3e19f,
                       std::numeric_limits<float>::max()};
  const auto bits = [](const Block& b) {
    return std::array{std::bit_cast<std::uint32_t>(b.min), std::bit_cast<std::uint32_t>(b.max),
                      std::bit_cast<std::uint32_t>(b.sum_sq)};
  };
  for (std::size_t n : {255u, 256u, 257u, 511u, 4096u, 100003u}) {
    auto v = noise(n, static_cast<std::uint32_t>(n));
    for (std::size_t k = 0; k < n / 8; ++k) v[g() % n] = odd[g() % std::size(odd)];
    for (std::size_t k = 32; k + 32 <= n && k < 96; ++k) v[k] = k % 2 ? 0.0f : -0.0f;  // a block of zeros
    const auto p = Peaks::build(v);
    ASSERT_EQ(p.levels[0].size(), (n + 31) / 32);
    for (std::size_t b = 0; b < p.levels[0].size(); ++b) {
      const auto own = Block::of(std::span<const float>(v).subspan(b * 32, std::min<std::size_t>(32, n - b * 32)));
      ASSERT_EQ(bits(p.levels[0][b]), bits(own)) << n << " block " << b;
    }
    Peaks::Builder pieces(n / 2);
    for (std::size_t at = 0, k = 0; at < n; ++k) {
      const std::size_t len = std::min<std::size_t>(n - at, std::array{1u, 31u, 300u, 7u, 4096u}[k % 5]);
      pieces.add(std::span<const float>(v).subspan(at, len));
      at += len;
    }
    const auto q = std::move(pieces).finish();
    ASSERT_EQ(q.len, p.len);
    ASSERT_EQ(q.levels.size(), p.levels.size());
    for (std::size_t l = 0; l < p.levels.size(); ++l) {
      ASSERT_EQ(q.levels[l].size(), p.levels[l].size());
      for (std::size_t b = 0; b < p.levels[l].size(); ++b) ASSERT_EQ(bits(q.levels[l][b]), bits(p.levels[l][b])) << n;
    }
  }
}

TEST(Peaks, SumMergesInTheDocumentedOrder) {
  // Over [0, 1000): the tail 992..999, then level-0 blocks 30, 29, 28, then level-1
  // blocks 0 to 6; sum_sq = head + tail + middle.
  const auto v = noise(100000, 4);
  const auto p = Peaks::build(v);
  const Block tail = Block::of(std::span<const float>(v).subspan(992, 8));
  Block mid;
  for (int b : {30, 29, 28}) mid.merge(p.levels[0][b]);
  for (int b = 0; b <= 6; ++b) mid.merge(p.levels[1][b]);
  EXPECT_EQ(p.sum(v, 0, 1000).sum_sq, 0.0f + tail.sum_sq + mid.sum_sq);
}

// spans by a scan: the raw samples inside the span and the interpolated edges.
std::optional<std::pair<float, float>> span_by_scan(const std::vector<float>& v, double s, double t) {
  const double last = static_cast<double>(v.size()) - 1;
  if (t < 0 || s > last) return std::nullopt;
  s = std::max(s, 0.0);
  t = std::min(t, last);
  auto edge = [&](double x) {
    const auto i = static_cast<std::size_t>(std::floor(x));
    const float a = i < v.size() ? v[i] : 0.0f;
    const float b = i + 1 < v.size() ? v[i + 1] : a;
    return static_cast<float>(x - std::floor(x)) * (b - a) + a;
  };
  auto [mn, mx] = scan(v, static_cast<std::uint64_t>(std::ceil(s)), static_cast<std::uint64_t>(std::floor(t)) + 1);
  for (float e : {edge(s), edge(t)}) {
    if (std::isnan(e)) continue;
    mn = std::min(mn, e);
    mx = std::max(mx, e);
  }
  if (mn > mx) return std::pair{0.0f, 0.0f};
  return std::pair{mn, mx};
}

TEST(Peaks, SpansAgreeWithAScan) {
  std::mt19937 g(11);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (std::size_t n : {2u, 40u, 5000u, 300000u}) {
    const auto v = noise(n, static_cast<std::uint32_t>(n) + 1);
    const auto p = Peaks::build(v);
    for (int k = 0; k < 60; ++k) {
      const double width = std::pow(10.0, u(g) * 5 - 2);  // 0.01 to 1000 samples
      const double first = (u(g) - 0.1) * static_cast<double>(n);
      const double ext = k % 3 ? 0.0 : u(g) * 3;
      const auto got = p.spans(v, 200, first, width, ext);
      for (std::size_t i = 0; i < got.size(); ++i) {
        const double s = static_cast<double>(i) * width + first;
        const double t = static_cast<double>(i + 1) * width + first + ext;
        ASSERT_EQ(got[i], span_by_scan(v, s, t)) << n << " span " << i << " from " << s << " to " << t;
      }
    }
  }
}

TEST(Peaks, SpanEdgeCases) {
  std::vector<float> v(100);
  for (int i = 0; i < 100; ++i) v[i] = static_cast<float>(i) / 100.0f;
  const auto p = Peaks::build(v);
  EXPECT_EQ(p.spans(v, 2000000, 0, 1, 0).size(), 1048576u);
  // Before sample 0 and after the last sample: absent.
  auto s = p.spans(v, 3, -10, 4, 0);
  EXPECT_FALSE(s[0]);
  EXPECT_TRUE(s[2]);
  EXPECT_FALSE(p.spans(v, 1, 99.5, 1, 0)[0]);
  // Between two samples: the line joining them.
  const auto mid = p.spans(v, 1, 10.25, 0.25, 0)[0];
  ASSERT_TRUE(mid);
  EXPECT_FLOAT_EQ(mid->first, 0.1025f);
  EXPECT_FLOAT_EQ(mid->second, 0.105f);
  for (double w : {0.0, -1.0, std::nan("")}) EXPECT_FALSE(p.spans(v, 2, 0, w, 0)[1]);
  EXPECT_FALSE(p.spans(v, 2, -kInf, 1, 0)[1]);
  EXPECT_FALSE(p.spans(v, 2, 0, 1, -1)[1]);
  EXPECT_FALSE(p.rms_spans(v, 2, 0, 1, -1)[1]);
  EXPECT_FALSE(p.spans({}, 2, 0, 1, 0)[0]);

  const std::vector<float> half(1000, 0.5f);
  const auto h = Peaks::build(half);
  for (const auto& r : h.rms_spans(half, 50, -3.5, 23.7, 0.5))
    if (r) {
      EXPECT_FLOAT_EQ(*r, 0.5f);
    }
}

}  // namespace
}  // namespace zadoziv
