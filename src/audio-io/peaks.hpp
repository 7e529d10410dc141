#pragma once
// The waveform peak pyramid of one channel: level 0 summarises 32 samples per block,
// every further level merges four blocks of the level below, up to a single block.
// Queries combine whole blocks as coarsely as possible and raw samples at the ragged
// ends, so their cost does not grow with the length of the range.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace zadoziv::peaks {

struct Block {
  float min = std::numeric_limits<float>::infinity();
  float max = -std::numeric_limits<float>::infinity();
  float sum_sq = 0.0f;  // of the finite samples

  // The summary of a run of samples: NaN changes nothing, infinities reach min and max
  // but not sum_sq.
  static Block of(std::span<const float> samples);
  // Folds `o` in (its sum_sq added after this one's).
  void merge(const Block& o) {
    min = std::fmin(min, o.min);
    max = std::fmax(max, o.max);
    sum_sq += o.sum_sq;
  }
  bool operator==(const Block&) const = default;
};

inline constexpr std::uint64_t kBlockSamples = 32;
inline constexpr std::uint64_t kFanout = 4;
inline constexpr std::uint64_t kMaxSpans = 1u << 20;

struct Peaks {
  std::vector<std::span<const Block>> levels;  // level 0 first
  std::uint64_t len = 0;
  std::shared_ptr<const void> storage;  // holds what the levels point into

  static Peaks build(std::span<const float> samples);
  // The blocks of every level of the pyramid of `len` samples together.
  static std::uint64_t blocks_for(std::uint64_t len);
  // The pyramid of `samples` made in `room` (blocks_for(samples.size()) blocks, level 0
  // first), which `owner` keeps alive: the same blocks as `build`. `built`, when given,
  // grows by the samples summarised as the work goes (a relaxed add per 64 Ki samples),
  // for a progress shown meanwhile.
  static Peaks build_into(std::span<const float> samples, std::span<Block> room, std::shared_ptr<const void> owner,
                          std::atomic<std::uint64_t>* built = nullptr);

  // Builds the pyramid of samples that arrive in pieces, each piece summarised while it
  // is fresh in the cache: the result equals `build` of all the pieces joined.
  class Builder {
   public:
    // Room for the summaries of `expected` samples is taken up front.
    explicit Builder(std::uint64_t expected = 0);
    void add(std::span<const float> samples);
    Peaks finish() &&;

   private:
    std::vector<Block> level_;
    float pending_[kBlockSamples];
    std::size_t pending_count_ = 0;
    std::uint64_t len_ = 0;
  };

  // The block of samples [start, end) (end capped at len and at the samples given).
  Block sum(std::span<const float> samples, std::uint64_t start, std::uint64_t end) const;

  // Per drawing span: min and max, with the edges interpolated between samples; none
  // for a span outside the samples. At most 1,048,576 spans.
  std::vector<std::optional<std::pair<float, float>>> spans(std::span<const float> samples, std::size_t count,
                                                           double first, double width, double extension) const;
  // Per drawing span: the RMS level.
  std::vector<std::optional<float>> rms_spans(std::span<const float> samples, std::size_t count, double first,
                                              double width, double extension) const;
};

}  // namespace zadoziv::peaks
