/*
 * Turns a channel of float samples into levels of min, max and sum-of-squares blocks, and answers
 * range and drawing queries from them. Samples reach level 0 through Block::of, or through
 * whole_blocks eight blocks at a time with SSE2, and merge_level then derives each coarser level
 * until one block is left. Builder keeps the levels in storage it allocates, while build_into lays
 * them end to end in the caller's room. Queries go through sum, which needs the same samples again
 * for the parts that do not fill a block, so callers must pass the samples the pyramid was built
 * from.
 */
#include "audio-io/peaks.hpp"

#include "base/memory.hpp"

#include <algorithm>

#ifdef __SSE2__
#include <immintrin.h>
#endif

namespace zadoziv::peaks {

// An empty run, or one of NaN only, leaves min at +infinity and max at -infinity. That pair is
// neutral when merged, and spans recognises it by min being greater than max.
Block Block::of(std::span<const float> samples) {
  float mn = std::numeric_limits<float>::infinity();
  float mx = -std::numeric_limits<float>::infinity();
  float sq = 0.0f;
  for (const float x : samples) {
    // NaN fails both comparisons and the finite test.
    mn = x < mn ? x : mn;
    mx = x > mx ? x : mx;
    if (std::isfinite(x)) sq += x * x;
  }
  return {mn, mx, sq};
}

namespace {

#ifdef __SSE2__
// Blocks [first, first + 8 * groups) of whole 32-sample blocks, each lane of a vector
// following one block. Every lane takes its block's samples in order, exactly as
// Block::of does, so the sums of squares round the same way; the eight blocks' chains
// of additions run side by side instead of one after another. Per lane, minps(x, m) is
// `x < m ? x : m` and maxps(x, m) is `x > m ? x : m`, NaN and signed zeros included.
void whole_blocks(const float* samples, Block* out, std::size_t groups) {
  const __m128i abs_mask = _mm_set1_epi32(0x7fffffff);
  // With the sign bit masked off, a float's bits compare as an integer below this pattern exactly
  // when the float is finite; infinity equals it and NaN lies above.
  const __m128i exponent = _mm_set1_epi32(0x7f800000);
  for (std::size_t g = 0; g < groups; ++g, samples += 8 * kBlockSamples, out += 8) {
    __m128 mn[2], mx[2], sq[2];
    for (int h = 0; h < 2; ++h) {
      mn[h] = _mm_set1_ps(std::numeric_limits<float>::infinity());
      mx[h] = _mm_set1_ps(-std::numeric_limits<float>::infinity());
      sq[h] = _mm_setzero_ps();
    }
    for (std::size_t i = 0; i < kBlockSamples; i += 4) {
      for (int h = 0; h < 2; ++h) {
        // Half h covers blocks 4h to 4h + 3 of the group: h = 1 and i = 8 start at sample 136,
        // which is sample 8 of block 4.
        const float* p = samples + 4 * h * kBlockSamples + i;
        __m128 r0 = _mm_loadu_ps(p), r1 = _mm_loadu_ps(p + kBlockSamples);
        __m128 r2 = _mm_loadu_ps(p + 2 * kBlockSamples), r3 = _mm_loadu_ps(p + 3 * kBlockSamples);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);  // r_j: sample i + j of each of the four blocks
        for (const __m128 x : {r0, r1, r2, r3}) {
          // The new sample must be the first operand: when either is NaN these instructions return
          // the second, so the running value survives.
          mn[h] = _mm_min_ps(x, mn[h]);
          mx[h] = _mm_max_ps(x, mx[h]);
          const __m128i bits = _mm_and_si128(_mm_castps_si128(x), abs_mask);
          const __m128 finite = _mm_castsi128_ps(_mm_cmplt_epi32(bits, exponent));
          // The mask zeroes the product of a non-finite sample, so the lane adds 0 where the
          // scalar code skips the addition.
          sq[h] = _mm_add_ps(sq[h], _mm_and_ps(_mm_mul_ps(x, x), finite));
        }
      }
    }
    for (int h = 0; h < 2; ++h) {
      alignas(16) float a[4], b[4], c[4];
      _mm_store_ps(a, mn[h]);
      _mm_store_ps(b, mx[h]);
      _mm_store_ps(c, sq[h]);
      for (int j = 0; j < 4; ++j) out[4 * h + j] = Block{a[j], b[j], c[j]};
    }
  }
}
#endif

}  // namespace

Peaks::Builder::Builder(std::uint64_t expected) {
  // The levels of an hour of audio are tens of megabytes: faulted in at once, not a page
  // at a time on the first writes.
  mem::reserve_prefaulted(level_, static_cast<std::size_t>((expected + kBlockSamples - 1) / kBlockSamples));
}

// Pieces may have any length, since a partial block waits in pending_ for the next call. With 20
// samples pending, a piece of 100 gives 12 to complete that block, then two whole blocks, and
// leaves 24 pending.
void Peaks::Builder::add(std::span<const float> samples) {
  len_ += samples.size();
  if (pending_count_ > 0) {
    const std::size_t take = std::min<std::size_t>(kBlockSamples - pending_count_, samples.size());
    std::copy_n(samples.begin(), take, pending_ + pending_count_);
    pending_count_ += take;
    samples = samples.subspan(take);
    // The piece ran out before the block filled, so nothing is left to summarise; going on would
    // overwrite the pending samples from the front.
    if (pending_count_ < kBlockSamples) return;
    level_.push_back(Block::of({pending_, kBlockSamples}));
    pending_count_ = 0;
  }
  const std::size_t whole = samples.size() / kBlockSamples;
  const std::size_t at = level_.size();
  // Resizing comes before level_.data() is taken below, because growth may move the blocks.
  level_.resize(at + whole);
  std::size_t k = 0;
#ifdef __SSE2__
  const std::size_t groups = whole / 8;
  whole_blocks(samples.data(), level_.data() + at, groups);
  k = 8 * groups;
#endif
  for (; k < whole; ++k) level_[at + k] = Block::of(samples.subspan(k * kBlockSamples, kBlockSamples));
  pending_count_ = samples.size() - whole * kBlockSamples;
  std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(whole * kBlockSamples), pending_count_, pending_);
}

namespace {

// The level above `below`: every four blocks merged into one.
void merge_level(std::span<const Block> below, std::span<Block> up) {
  for (std::size_t k = 0; k < up.size(); ++k) {
    Block m;
    // The last group may have fewer than four blocks: with five below, up[1] merges only block 4.
    const std::size_t e = std::min(below.size(), (k + 1) * kFanout);
    for (std::size_t j = k * kFanout; j < e; ++j) m.merge(below[j]);
    up[k] = m;
  }
}

// Blocks in the level above one of `n` blocks.
std::size_t above(std::size_t n) { return (n + kFanout - 1) / kFanout; }

}  // namespace

std::uint64_t Peaks::blocks_for(std::uint64_t len) {
  if (len == 0) return 0;
  // For 1,000 samples the levels hold 32, 8, 2 and 1 blocks, 43 in total. The rounding must match
  // that of build_into, which carves its levels from room of this size.
  std::uint64_t n = (len + kBlockSamples - 1) / kBlockSamples, total = n;
  while (n > 1) {
    n = (n + kFanout - 1) / kFanout;
    total += n;
  }
  return total;
}

// Consumes the builder, as level_ is moved into the result. A stream without samples gives a Peaks
// with no levels and no storage.
Peaks Peaks::Builder::finish() && {
  Peaks p;
  p.len = len_;
  if (len_ == 0) return p;
  // The last block may cover fewer than 32 samples; it has to be added before the upper levels are
  // merged from level 0.
  if (pending_count_ > 0) level_.push_back(Block::of({pending_, pending_count_}));
  auto levels = std::make_shared<std::vector<std::vector<Block>>>();
  levels->push_back(std::move(level_));
  while (levels->back().size() > 1) {
    std::vector<Block> up;
    mem::reserve_prefaulted(up, above(levels->back().size()));
    up.resize(above(levels->back().size()));
    merge_level(levels->back(), up);
    levels->push_back(std::move(up));
  }
  // The views are taken once every level is in place. Handing the pointer to storage afterwards
  // does not move the blocks, so the views stay valid for as long as storage is held.
  for (const auto& l : *levels) p.levels.emplace_back(l);
  p.storage = std::move(levels);
  return p;
}

Peaks Peaks::build(std::span<const float> samples) {
  Builder b(samples.size());
  b.add(samples);
  return std::move(b).finish();
}

Peaks Peaks::build_into(std::span<const float> samples, std::span<Block> room, std::shared_ptr<const void> owner,
                        std::atomic<std::uint64_t>* built) {
  Peaks p;
  p.len = samples.size();
  if (samples.empty()) return p;
  // Level 0 as Builder::add makes it, a piece of whole blocks at a time (the progress
  // moves per piece), then the levels above.
  constexpr std::size_t kPieceBlocks = 2048;  // 64 Ki samples; a multiple of 8
  const std::size_t whole = samples.size() / kBlockSamples;
  // Level 0 takes the front of the room, including a partial last block. The room must hold at
  // least blocks_for(samples.size()) blocks, as first and subspan do not check it.
  std::span<Block> level = room.first(static_cast<std::size_t>((samples.size() + kBlockSamples - 1) / kBlockSamples));
  for (std::size_t first = 0; first < whole; first += kPieceBlocks) {
    const std::size_t end = std::min(whole, first + kPieceBlocks);
    std::size_t k = first;
#ifdef __SSE2__
    const std::size_t groups = (end - first) / 8;
    whole_blocks(samples.data() + first * kBlockSamples, level.data() + first, groups);
    k += 8 * groups;
#endif
    for (; k < end; ++k) level[k] = Block::of(samples.subspan(k * kBlockSamples, kBlockSamples));
    // The relaxed add only counts: a thread that reads the progress may not conclude from it that
    // the blocks themselves are visible.
    if (built) built->fetch_add((end - first) * kBlockSamples, std::memory_order_relaxed);
  }
  if (whole < level.size()) {
    level[whole] = Block::of(samples.subspan(whole * kBlockSamples));
    if (built) built->fetch_add(samples.size() - whole * kBlockSamples, std::memory_order_relaxed);
  }
  p.levels.emplace_back(level);
  std::size_t used = level.size();
  while (level.size() > 1) {
    // Each level starts where the one below ends: for 1,000 samples at offsets 0, 32, 40 and 42.
    std::span<Block> up = room.subspan(used, above(level.size()));
    merge_level(level, up);
    p.levels.emplace_back(up);
    used += up.size();
    level = up;
  }
  p.storage = std::move(owner);
  return p;
}

Block Peaks::sum(std::span<const float> samples, std::uint64_t start, std::uint64_t end) const {
  end = std::min({end, len, static_cast<std::uint64_t>(samples.size())});
  if (start >= end) return {};
  // Whole blocks q to u - 1 lie inside the range. For samples 10 to 99, q is 1 and u is 3: the
  // head is 10 to 31, the tail 96 to 99, and blocks 1 and 2 form the middle.
  std::uint64_t q = (start + kBlockSamples - 1) / kBlockSamples;
  std::uint64_t u = end / kBlockSamples;
  // No whole block fits, so at most 62 samples are read directly.
  if (q >= u) return Block::of(samples.subspan(start, end - start));
  const Block head = Block::of(samples.subspan(start, q * kBlockSamples - start));
  const Block tail = Block::of(samples.subspan(u * kBlockSamples, end - u * kBlockSamples));
  Block middle;
  const auto take = [&](std::size_t level, std::uint64_t i) {
    if (i < levels[level].size()) middle.merge(levels[level][i]);
  };
  for (std::size_t level = 0;; ++level) {
    // Climbing needs at least 8 blocks, so that up to three trimmed from each side still leave a
    // full group of four. With q = 1 and u = 14, blocks 1 to 3, 13 and 12 are taken here, and 4 to
    // 11 become blocks 1 and 2 one level up.
    if (level + 1 >= levels.size() || u - q < 8) {
      for (std::uint64_t i = q; i < u; ++i) take(level, i);
      break;
    }
    while (q % kFanout) take(level, q++);
    while (u % kFanout) take(level, --u);
    q /= kFanout;
    u /= kFanout;
  }
  Block r;
  r.min = std::fmin(std::fmin(head.min, tail.min), middle.min);
  r.max = std::fmax(std::fmax(head.max, tail.max), middle.max);
  // Float addition depends on order, so this sum can differ in its last bits from Block::of over
  // the same range.
  r.sum_sq = head.sum_sq + tail.sum_sq + middle.sum_sq;
  return r;
}

namespace {

struct Geometry {
  bool valid = false;
  double last = 0;
  std::uint64_t n = 0;  // samples usable
};

Geometry geometry(const Peaks& p, std::span<const float> samples, double first, double width, double extension) {
  Geometry g;
  g.n = std::min<std::uint64_t>(samples.size(), p.len);
  // A NaN extension fails both tests and makes the geometry invalid, as does a negative or
  // infinite one.
  const bool ext_ok = extension == 0.0 || (extension > 0.0 && std::isfinite(extension));
  g.valid = width > 0.0 && std::isfinite(width) && std::isfinite(first) && ext_ok && g.n > 0;
  g.last = static_cast<double>(g.n) - 1.0;
  return g;
}

float interpolate(std::span<const float> samples, std::uint64_t n, double x) {
  const double fl = std::floor(x);
  const auto i = static_cast<std::uint64_t>(fl);
  const float a = i < n ? samples[i] : 0.0f;
  // At the last sample there is no right neighbour, so b repeats a and the value stays flat.
  const float b = i + 1 < n ? samples[i + 1] : a;
  return static_cast<float>(x - fl) * (b - a) + a;
}

}  // namespace

std::vector<std::optional<std::pair<float, float>>> Peaks::spans(std::span<const float> samples, std::size_t count,
                                                                  double first, double width, double extension) const {
  // The cap comes before the allocation, so a huge count cannot size the result.
  count = std::min<std::size_t>(count, kMaxSpans);
  std::vector<std::optional<std::pair<float, float>>> out(count);
  const Geometry g = geometry(*this, samples, first, width, extension);
  if (!g.valid) return out;
  for (std::size_t i = 0; i < count; ++i) {
    const double s = static_cast<double>(i) * width + first;
    const double t = static_cast<double>(i + 1) * width + first + extension;
    if (t < 0 || s > g.last) continue;
    const double s2 = std::max(s, 0.0), t2 = std::min(t, g.last);
    // Only samples within [s2, t2] count here: 1.5 to 4.2 gives samples 2 to 4. A span between two
    // samples, such as 2.2 to 2.6, gives an empty block, and the interpolated edges alone decide.
    const Block b = sum(samples, static_cast<std::uint64_t>(std::ceil(s2)), static_cast<std::uint64_t>(std::floor(t2)) + 1);
    const float e1 = interpolate(samples, g.n, s2), e2 = interpolate(samples, g.n, t2);
    const float mn = std::fmin(std::fmin(b.min, e1), e2);
    const float mx = std::fmax(std::fmax(b.max, e1), e2);
    // Still inverted means that neither the block nor the edges gave a number, as when all samples
    // involved are NaN; the span is then drawn at zero.
    out[i] = mn > mx ? std::pair{0.0f, 0.0f} : std::pair{mn, mx};
  }
  return out;
}

std::vector<std::optional<float>> Peaks::rms_spans(std::span<const float> samples, std::size_t count, double first,
                                                   double width, double extension) const {
  count = std::min<std::size_t>(count, kMaxSpans);
  std::vector<std::optional<float>> out(count);
  const Geometry g = geometry(*this, samples, first, width, extension);
  if (!g.valid) return out;
  for (std::size_t i = 0; i < count; ++i) {
    const double s = static_cast<double>(i) * width + first;
    const double t = static_cast<double>(i + 1) * width + first + extension;
    if (t < 0 || s > g.last) continue;
    // Unlike spans, this widens to the samples around the edges: 1.5 to 4.2 uses samples 1 to 5 if
    // they exist, so even a span between two samples has something to average.
    const auto from = static_cast<std::uint64_t>(std::floor(std::max(s, 0.0)));
    const auto end = std::min(static_cast<std::uint64_t>(std::ceil(std::min(t, g.last))) + 1, g.n);
    const Block b = sum(samples, from, end);
    const std::uint64_t n = end > from ? end - from : 1;
    // Non-finite samples add nothing to sum_sq but still count in n, so they lower the level as
    // silence would.
    out[i] = std::sqrt(b.sum_sq / static_cast<float>(n));
  }
  return out;
}

}  // namespace zadoziv::peaks
