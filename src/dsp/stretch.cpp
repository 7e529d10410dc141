#include "dsp/stretch.hpp"

#include "base/memory.hpp"
#include "base/numeric.hpp"
#include "dsp/resample.hpp"
#include "dsp/util.hpp"
#include "dsp/vec.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

namespace zadoziv::dsp::offline {

// Named rather than anonymous: the streams' states hold these types.
namespace wsola {

// The mono guide that the similarity search runs on (the mean of the channels), split
// into its even and odd samples: the search correlates every second sample of a hop, so
// that a candidate's samples are one contiguous run of one half. The guide is held from
// an even input position on; past the input it is padded with zeros.
class Guide {
 public:
  // Appends the guide of `frames` samples of every channel, the first at input position
  // `at` (the end of what the guide holds).
  void append(std::span<const float* const> channels, std::size_t frames, std::uint64_t at) {
    const float count = static_cast<float>(channels.size());
    grow(at + frames);
    for (std::size_t l = 0; l < frames; ++l) {
      float sum = 0.0f;
      for (const float* c : channels) sum += c[l];
      const std::uint64_t q = at + l;
      halves_[q & 1][static_cast<std::size_t>(q / 2 - origin_)] = sum / count;
    }
  }

  // Zeros up to `half_end` entries in each half, counted from the input's start.
  void pad(std::uint64_t half_end) {
    for (auto& h : halves_) h.resize(static_cast<std::size_t>(half_end - origin_), 0.0f);
  }

  // Drops what lies before input position `even` (even, at or past what is held).
  void drop_before(std::uint64_t even) {
    const auto dead = static_cast<std::ptrdiff_t>(even / 2 - origin_);
    for (auto& h : halves_) h.erase(h.begin(), h.begin() + std::min<std::ptrdiff_t>(dead, std::ssize(h)));
    origin_ = even / 2;
  }

  // The samples q, q + 2, q + 4, ... of the guide.
  const float* run(std::size_t q) const { return halves_[q & 1].data() + (q / 2 - origin_); }

 private:
  // Room for the input up to position `end`.
  void grow(std::uint64_t end) {
    halves_[0].resize(static_cast<std::size_t>((end + 1) / 2 - origin_));
    halves_[1].resize(static_cast<std::size_t>(end / 2 - origin_));
  }

  std::vector<float> halves_[2];
  std::uint64_t origin_ = 0;  // the half index of the first entry of each half
};

// The input position of the next window: the candidate near the nominal position whose
// samples best continue the previous window (normalised correlation, searched in steps
// of 4, then refined to single samples around the winner; the earliest wins ties).
// `sums` is scratch for the candidates' energies, from prefix sums of squares over the
// searched span of each half.
std::size_t best_match(const Guide& g, std::size_t continuation, std::int64_t nominal, std::size_t search,
                       std::size_t half_hop, std::vector<double>& sums) {
  const std::int64_t lo = std::max<std::int64_t>(nominal - static_cast<std::int64_t>(search), 0);
  const std::int64_t hi = nominal + static_cast<std::int64_t>(search);
  const auto base = static_cast<std::size_t>(lo) & ~std::size_t{1};
  const std::size_t span = static_cast<std::size_t>(hi - lo) / 2 + half_hop + 2;
  sums.resize(2 * (span + 1));
  for (int parity = 0; parity < 2; ++parity) {
    const float* h = g.run(base + static_cast<std::size_t>(parity));
    double* ps = sums.data() + parity * (span + 1);
    ps[0] = 0.0;
    for (std::size_t m = 0; m < span; ++m) ps[m + 1] = ps[m] + double(h[m]) * h[m];
  }
  const auto energy = [&](std::size_t q) {
    const double* ps = sums.data() + (q & 1) * (span + 1);
    const std::size_t m = (q - base) / 2;
    return std::max(ps[m + half_hop] - ps[m], 0.0);
  };

  const float* c = g.run(continuation);
  double best = -std::numeric_limits<double>::infinity();
  std::int64_t at = -1;
  const auto score = [&](std::int64_t q) {
    const auto uq = static_cast<std::size_t>(q);
    const double s = vec::dot(c, g.run(uq), half_hop) / std::sqrt(1e-9 + energy(uq));
    if (s > best) best = s, at = q;
  };
  for (std::int64_t q = lo; q <= hi; q += 4) score(q);
  if (at < 0) return static_cast<std::size_t>(std::max<std::int64_t>(nominal, 0));
  const std::int64_t coarse = at;
  for (std::int64_t q = std::max(coarse - 3, lo); q <= std::min(coarse + 3, hi); ++q) score(q);
  return static_cast<std::size_t>(at);
}

Channels padded_copy(ChannelsView channels, std::size_t frames) {
  Channels out(channels.begin(), channels.end());
  for (auto& c : out) c.resize(frames, 0.0f);
  return out;
}

double sane_ratio(double ratio) { return std::isfinite(ratio) ? std::clamp(ratio, 0.1, 10.0) : 1.0; }

// The time stretch of input arriving in blocks. Frames are laid at hop positions p in the
// output as soon as the input their search and window read has arrived: each frame adds
// its first hop onto the second hop of the frame before and appends its second hop, so
// that the output before the second hop of the last frame laid is final and is divided
// by the window sum there. The input before what the next frame can read is let go.
class Wsola {
 public:
  Wsola(std::size_t channels, std::uint64_t input_frames, double ratio, float sample_rate)
      : length_(input_frames), ratio_(sane_ratio(ratio)), in_(channels), out_(channels) {
    frames_ = static_cast<std::uint64_t>(std::clamp<std::int64_t>(
        num::round_i64(static_cast<double>(std::min<std::uint64_t>(length_, INT64_MAX / 16)) * ratio_), 0, MAX_FRAMES));
    copy_ = std::fabs(ratio_ - 1.0) < 1e-9;
    if (copy_ || channels == 0 || length_ == 0) return;
    const StretchSizes sizes = stretch_sizes(sample_rate);
    n_ = sizes.window, hop_ = sizes.hop, search_ = sizes.search;
    half_hop_ = (hop_ + 1) / 2;
    window_ = hann(n_);
  }

  std::uint64_t frames() const { return frames_; }

  void push(std::span<const float* const> block, std::size_t frames) {
    const auto m = static_cast<std::size_t>(std::min<std::uint64_t>(frames, length_ - received_));
    if (m == 0 || out_.empty()) return;
    if (copy_) {
      // The input is the output, up to its length.
      const auto k =
          static_cast<std::size_t>(std::min<std::uint64_t>(m, frames_ > received_ ? frames_ - received_ : 0));
      append_block(out_, block, k);
      received_ += m;
      final_end_ = std::min(received_, frames_);
      return;
    }
    if (laid_all()) {
      received_ += m;
      return;
    }
    append_block(in_, block, m);
    std::vector<const float*> at(in_.size());
    for (std::size_t c = 0; c < in_.size(); ++c) at[c] = in_[c].data() + (received_ - base_);
    guide_.append(at, m, received_);
    received_ += m;
    // Reads reach at most one search radius and two hops past the nominal end.
    if (received_ == length_) guide_.pad((length_ + search_ + 2 * hop_ + n_ + 16) / 2 + 1);
    lay();
    trim();
  }

  Channels take() {
    Channels out(out_.size());
    const auto count = static_cast<std::size_t>(final_end_ - out_base_);
    if (count == 0) return out;
    for (std::size_t c = 0; c < out_.size(); ++c) {
      std::vector<float> open(out_[c].begin() + static_cast<std::ptrdiff_t>(count), out_[c].end());
      out_[c].resize(count);
      out[c].swap(out_[c]);
      out_[c] = std::move(open);
    }
    out_base_ = final_end_;
    return out;
  }

  Channels finish() {
    // Input that never arrived reads as zeros.
    if (!copy_ && !out_.empty()) {
      const std::vector<float> zeros(std::size_t{1} << 16, 0.0f);
      const std::vector<const float*> block(out_.size(), zeros.data());
      while (received_ < length_) push(block, zeros.size());
    }
    for (auto& c : out_) c.resize(static_cast<std::size_t>(frames_ - out_base_), 0.0f);
    return std::move(out_);
  }

 private:
  bool laid_all() const { return next_ * hop_ >= frames_; }
  std::int64_t nominal(std::uint64_t k) const { return num::round_i64(static_cast<double>(k * hop_) / ratio_); }

  // Lays every frame whose input has arrived.
  void lay() {
    for (; !laid_all(); ++next_) {
      const std::uint64_t p = next_ * hop_;
      if (next_ > 0) {
        const std::int64_t at = nominal(next_);
        // The search reads up to one search radius, a window and a little past the
        // nominal position, and its continuation lies before that.
        const auto need =
            static_cast<std::uint64_t>(std::max<std::int64_t>(at + static_cast<std::int64_t>(search_ + n_ + 16), 0));
        if (received_ < std::min(length_, need)) return;
        source_ = best_match(guide_, static_cast<std::size_t>(source_ + hop_), at, search_, half_hop_, sums_);
      } else if (received_ < std::min<std::uint64_t>(length_, n_)) {
        return;
      }
      const std::size_t count =
          source_ < length_ ? static_cast<std::size_t>(std::min<std::uint64_t>(n_, length_ - source_)) : 0;
      const auto added = next_ > 0 ? hop_ : 0;  // samples already present from p on
      const auto from = static_cast<std::size_t>(p - out_base_);
      for (std::size_t c = 0; c < out_.size(); ++c) {
        const float* x = count > 0 ? in_[c].data() + (source_ - base_) : nullptr;
        auto& o = out_[c];
        for (std::size_t j = 0; j < added; ++j) o[from + j] += j < count ? x[j] * window_[j] : 0.0f;
        for (std::size_t j = added; j < n_; ++j) o.push_back(j < count ? x[j] * window_[j] : 0.0f);
      }
      // The window sum at output i: the windows of the frame that starts in i's hop and of
      // the one before it (the window is two hops long, and every frame up to i is laid).
      const std::uint64_t end = std::min<std::uint64_t>(p + hop_, frames_);
      for (auto& o : out_) {
        for (std::uint64_t i = final_end_; i < end; ++i) {
          const auto r = static_cast<std::size_t>(i % hop_);
          const float wsum = i >= hop_ ? window_[r + hop_] + window_[r] : window_[r];
          if (wsum > 0.001f) o[static_cast<std::size_t>(i - out_base_)] /= wsum;
        }
      }
      final_end_ = end;
    }
  }

  // Lets go of the input before what the next frame can read (its continuation of the
  // last frame, its search span) once that is worth the move.
  void trim() {
    if (next_ == 0) return;
    std::uint64_t keep = received_;
    if (!laid_all())
      keep = std::min<std::uint64_t>(source_ + hop_, static_cast<std::uint64_t>(std::max<std::int64_t>(
                                                         nominal(next_) - static_cast<std::int64_t>(search_), 0)));
    keep &= ~std::uint64_t{1};
    if (keep <= base_ || keep - base_ < std::max<std::uint64_t>(4096, (received_ - base_) / 2)) return;
    for (auto& c : in_) c.erase(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(keep - base_));
    guide_.drop_before(keep);
    base_ = keep;
  }

  std::uint64_t length_;
  double ratio_;
  std::uint64_t frames_ = 0;
  bool copy_ = false;
  std::size_t n_ = 0, hop_ = 1, search_ = 0, half_hop_ = 0;
  std::vector<float> window_;

  Channels in_;             // the input from position base_ on
  std::uint64_t base_ = 0;  // even
  std::uint64_t received_ = 0;
  Guide guide_;
  std::vector<double> sums_;

  std::uint64_t next_ = 0;    // the next frame to lay
  std::uint64_t source_ = 0;  // the input position of the last frame laid
  Channels out_;              // the output from position out_base_ on
  std::uint64_t out_base_ = 0;
  std::uint64_t final_end_ = 0;  // the output before it is final
};

// The stream's result for whole channels of which the longest has `length` frames (a
// channel that ends early read as zeros), `frames` long. They are fed in small blocks and
// the output taken after each, so that what the stream works on stays in the processor's
// caches, and appended to a result faulted in up front (fresh memory filled as it grows
// costs far more).
template <typename Stream>
Channels whole(Stream& stream, ChannelsView channels, std::size_t length, std::size_t frames) {
  constexpr std::size_t kBlock = 4096;
  Channels out(channels.size());
  for (auto& c : out) mem::reserve_prefaulted(c, frames);
  const auto append = [&](const Channels& part) {
    for (std::size_t c = 0; c < out.size(); ++c) out[c].insert(out[c].end(), part[c].begin(), part[c].end());
  };
  std::vector<const float*> block(channels.size());
  std::vector<std::vector<float>> partial(channels.size());
  for (std::size_t at = 0; at < length; at += kBlock) {
    const std::size_t m = std::min(kBlock, length - at);
    for (std::size_t c = 0; c < channels.size(); ++c) block[c] = padded_block(channels[c], at, m, partial[c]);
    stream.push(block, m);
    append(stream.take());
  }
  append(stream.finish());
  return out;
}

// Pointers to the channels' samples, for a push.
std::vector<const float*> pointers(const Channels& channels) {
  std::vector<const float*> out;
  for (const auto& c : channels) out.push_back(c.data());
  return out;
}

}  // namespace wsola

StretchSizes stretch_sizes(float sample_rate) {
  const double sr = sanitize_rate(sample_rate);
  auto window = static_cast<std::size_t>(std::trunc(0.04 * sr)) & ~std::size_t{1};
  window = std::clamp<std::size_t>(window, 64, 8192);
  const auto search = std::clamp<std::size_t>(static_cast<std::size_t>(std::trunc(0.01 * sr)), 8, 2048);
  return {window, window / 2, search};
}

Channels time_stretch(ChannelsView channels, double ratio, float sample_rate) {
  ratio = wsola::sane_ratio(ratio);
  const std::size_t length = longest(channels);
  const auto frames = static_cast<std::size_t>(
      std::clamp<std::int64_t>(num::round_i64(static_cast<double>(length) * ratio), 0, MAX_FRAMES));
  if (channels.empty() || length == 0) return Channels(channels.size(), std::vector<float>(frames, 0.0f));
  if (std::fabs(ratio - 1.0) < 1e-9) return wsola::padded_copy(channels, frames);
  wsola::Wsola stretch(channels.size(), length, ratio, sample_rate);
  return wsola::whole(stretch, channels, length, frames);
}

Channels pitch_shift(ChannelsView channels, float semitones, float sample_rate) {
  if (!std::isfinite(semitones)) semitones = 0.0f;
  if (std::fabs(std::clamp(semitones, -48.0f, 48.0f)) < 1e-4f) return Channels(channels.begin(), channels.end());
  const std::size_t length = longest(channels);
  PitchStream shift(channels.size(), length, semitones, sample_rate);
  Channels out = wsola::whole(shift, channels, length, length);
  for (std::size_t c = 0; c < out.size(); ++c) out[c].resize(channels[c].size());
  return out;
}

struct StretchStream::State {
  wsola::Wsola stretch;
};

StretchStream::StretchStream(std::size_t channels, std::uint64_t input_frames, double ratio, float sample_rate)
    : s_(std::make_unique<State>(wsola::Wsola(channels, input_frames, ratio, sample_rate))) {}
StretchStream::StretchStream(StretchStream&&) noexcept = default;
StretchStream& StretchStream::operator=(StretchStream&&) noexcept = default;
StretchStream::~StretchStream() = default;

std::uint64_t StretchStream::frames() const { return s_->stretch.frames(); }
void StretchStream::push(std::span<const float* const> block, std::size_t frames) { s_->stretch.push(block, frames); }
Channels StretchStream::take() { return s_->stretch.take(); }
Channels StretchStream::finish() {
  Channels out = s_->stretch.finish();
  s_.reset();
  return out;
}

// The pitch shift is a stretch (or two, beyond 0.1 .. 10) followed by a resampler back to
// the input's length, each stage's output handed on as it is made.
struct PitchStream::State {
  std::size_t channels;
  std::uint64_t length;
  std::optional<wsola::Wsola> first, second;  // none: a copy
  std::optional<RatioResampler> resample;     // none with the stretches: zeros
  Channels copied;                            // the copy's output not yet taken
  std::uint64_t received = 0, handed = 0;

  State(std::size_t channels_, std::uint64_t input_frames, float semitones, float sample_rate)
      : channels(channels_), length(input_frames), copied(channels_) {
    if (!std::isfinite(semitones)) semitones = 0.0f;
    semitones = std::clamp(semitones, -48.0f, 48.0f);
    if (std::fabs(semitones) < 1e-4f) return;
    const double r = std::exp2(static_cast<double>(semitones) / 12.0);
    std::uint64_t stretched = 0;
    if (r >= 0.1 && r <= 10.0) {
      stretched = first.emplace(channels, length, r, sample_rate).frames();
    } else {
      const std::uint64_t half = first.emplace(channels, length, std::sqrt(r), sample_rate).frames();
      stretched = second.emplace(channels, half, std::sqrt(r), sample_rate).frames();
    }
    if (length > 0 && stretched > 0)
      resample.emplace(channels, stretched, length, static_cast<double>(length) / static_cast<double>(stretched));
  }

  // Hands the stretched output on to the resampler.
  void pass(Channels stretched, bool last) {
    if (second) {
      second->push(wsola::pointers(stretched), stretched.empty() ? 0 : stretched[0].size());
      stretched = last ? second->finish() : second->take();
    }
    if (resample) resample->push(wsola::pointers(stretched), stretched.empty() ? 0 : stretched[0].size());
  }
};

PitchStream::PitchStream(std::size_t channels, std::uint64_t input_frames, float semitones, float sample_rate)
    : s_(std::make_unique<State>(channels, input_frames, semitones, sample_rate)) {}
PitchStream::PitchStream(PitchStream&&) noexcept = default;
PitchStream& PitchStream::operator=(PitchStream&&) noexcept = default;
PitchStream::~PitchStream() = default;

void PitchStream::push(std::span<const float* const> block, std::size_t frames) {
  State& s = *s_;
  if (!s.first) {
    const auto m = static_cast<std::size_t>(std::min<std::uint64_t>(frames, s.length - s.received));
    append_block(s.copied, block, m);
    s.received += m;
    return;
  }
  s.first->push(block, frames);
  s.pass(s.first->take(), false);
}

Channels PitchStream::take() {
  State& s = *s_;
  if (!s.first) {
    Channels out(s.channels);
    out.swap(s.copied);
    s.handed += out.empty() ? 0 : out[0].size();
    return out;
  }
  return s.resample ? s.resample->take() : Channels(s.channels);
}

Channels PitchStream::finish() {
  State& s = *s_;
  Channels out;
  if (!s.first) {
    out = std::move(s.copied);
    for (auto& c : out) c.resize(static_cast<std::size_t>(s.length - s.handed), 0.0f);
  } else {
    s.pass(s.first->finish(), true);
    // Nothing stretched (an input of a few samples shrunk to none): silence of its length.
    out = s.resample ? s.resample->finish() : Channels(s.channels, std::vector<float>(s.length, 0.0f));
  }
  s_.reset();
  return out;
}

}  // namespace zadoziv::dsp::offline
