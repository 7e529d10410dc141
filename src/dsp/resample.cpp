#include "dsp/resample.hpp"

#include "base/memory.hpp"
#include "base/numeric.hpp"
#include "dsp/vec.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <optional>

namespace zadoziv::dsp::offline {

namespace {

constexpr double BETA = 9.0;
constexpr double ZERO_CROSSINGS = 32.0;

// The kernel regrouped by phase: for phase p (0 .. 511) and step m, `base` holds entry
// p + 512 m and `slope` the difference to the next entry (entries past the table read as
// 0; the last entry has no slope, it is used as it is). Each phase is also stored
// backwards, so that the weights of an output sample's taps, which lie at distances
// phi + m to its left and 1 - phi + m to its right, come out in tap order from two
// contiguous runs.
struct PhaseTable {
  std::size_t steps = 0;  // per phase
  std::vector<float> base, slope, base_rev, slope_rev;

  explicit PhaseTable(const SincTable& t) {
    const std::size_t e = t.entries.size(), size = (e / SincTable::STEPS + 2) * SincTable::STEPS;
    steps = size / SincTable::STEPS;
    for (auto* v : {&base, &slope, &base_rev, &slope_rev}) v->assign(size, 0.0f);
    for (std::size_t j = 0; j < e; ++j) {
      const std::size_t p = j % SincTable::STEPS, m = j / SincTable::STEPS;
      const float d = j + 1 < e ? t.entries[j + 1] - t.entries[j] : 0.0f;
      base[p * steps + m] = base_rev[p * steps + steps - 1 - m] = t.entries[j];
      slope[p * steps + m] = slope_rev[p * steps + steps - 1 - m] = d;
    }
  }
};

// trunc(x) rounded up when x has a fraction (ceil for the values met here).
std::int64_t ceil_i64(double x) {
  const auto t = static_cast<std::int64_t>(x);
  return static_cast<double>(t) < x ? t + 1 : t;
}

// The weights of the taps at offsets `from` .. `to` (from <= to) from the input sample
// at or before an output position that lies `phi` (0 <= phi < 1) past it, into w; the
// count written. The taps at or before it lie at distances phi + m, read from the
// reversed phase, those after it at 1 - phi + m.
std::size_t tap_weights(const PhaseTable& t, double phi, std::int64_t from, std::int64_t to, float* w) {
  const std::size_t steps = t.steps;
  const double per_sample = SincTable::STEPS;
  std::size_t count = 0;
  const double dl = phi * per_sample;
  const auto pl = static_cast<std::size_t>(dl);
  const auto fl = static_cast<float>(dl - static_cast<double>(pl));
  if (std::min<std::int64_t>(0, to) >= from) {
    const auto nl = static_cast<std::size_t>(std::min<std::int64_t>(0, to) - from + 1);
    // Offset o sits at step -o, stored at steps - 1 + o of the reversed phase.
    const std::size_t first = static_cast<std::size_t>(static_cast<std::int64_t>(steps) - 1 + from);
    const float* rb = t.base_rev.data() + pl * steps + first;
    const float* rs = t.slope_rev.data() + pl * steps + first;
#pragma omp simd
    for (std::size_t i = 0; i < nl; ++i) w[i] = rb[i] + fl * rs[i];
    count = nl;
  }
  if (to > 0) {
    const double dr = (1.0 - phi) * per_sample;
    auto pr = static_cast<std::size_t>(dr);
    const auto fr = static_cast<float>(dr - static_cast<double>(pr));
    std::size_t off = 0;
    if (pr >= SincTable::STEPS) pr -= SincTable::STEPS, off = 1;
    const std::int64_t right_start = std::max<std::int64_t>(1, from);
    const auto nr = static_cast<std::size_t>(to - right_start + 1);
    off += static_cast<std::size_t>(right_start - 1);
    const float* b0 = t.base.data() + pr * steps + off;
    const float* s0 = t.slope.data() + pr * steps + off;
    float* wr = w + count;
#pragma omp simd
    for (std::size_t i = 0; i < nr; ++i) wr[i] = b0[i] + fr * s0[i];
    count += nr;
  }
  return count;
}

// Between two integer rates whose ratio reduces to `up` / `down` with few enough `up`,
// the output positions fall on only `up` distinct fractions of an input sample: output i
// lies at input sample floor(i down / up) plus phase (i down mod up) / up. The taps'
// weights are then worked out once per phase, not once per output.
struct Phases {
  std::uint64_t up = 0, down = 0;
  std::size_t stride = 0;            // weights per phase
  std::vector<std::int64_t> lo, hi;  // per phase: the first and last tap's offset
  std::vector<double> lead;          // per phase: phi - R, where the first tap's distance begins
  std::vector<float> weights;

  static constexpr std::uint64_t kMostPhases = 4096;
  static constexpr std::size_t kMostWeights = std::size_t{1} << 22;

  // None when the rates are not given (0) or have too many phases.
  static std::optional<Phases> of(const PhaseTable& t, double r_half, std::uint32_t from_rate, std::uint32_t to_rate) {
    if (from_rate == 0 || to_rate == 0) return std::nullopt;
    const std::uint64_t g = std::gcd(from_rate, to_rate);
    Phases p;
    p.up = to_rate / g;
    p.down = from_rate / g;
    if (p.up > kMostPhases) return std::nullopt;
    p.stride = static_cast<std::size_t>(2 * std::ceil(r_half) + 2);
    if (p.up * p.stride > kMostWeights) return std::nullopt;
    p.lo.resize(p.up);
    p.hi.resize(p.up);
    p.lead.resize(p.up);
    p.weights.assign(p.up * p.stride, 0.0f);
    for (std::uint64_t k = 0; k < p.up; ++k) {
      const double phi = static_cast<double>(k) / static_cast<double>(p.up);
      p.lo[k] = ceil_i64(phi - r_half);
      p.hi[k] = static_cast<std::int64_t>(phi + r_half);
      p.lead[k] = phi - r_half;
      if (p.hi[k] >= p.lo[k]) tap_weights(t, phi, p.lo[k], p.hi[k], p.weights.data() + k * p.stride);
    }
    return p;
  }
};

// The kernel of one conversion with its ratio, its phases when it has few, and the
// scratch row of weights.
struct Kernel {
  PhaseTable phases;
  double ratio;
  double r_half;
  bool empty;
  std::vector<float> w;
  std::optional<Phases> fixed;

  Kernel(const SincTable& table, double ratio_, std::uint32_t from_rate = 0, std::uint32_t to_rate = 0)
      : phases(table),
        ratio(ratio_),
        r_half(table.half_width),
        empty(table.entries.empty()),
        w(2 * phases.steps + 2),
        fixed(empty ? std::nullopt : Phases::of(phases, r_half, from_rate, to_rate)) {}
};

// Appends the outputs i = `from`, `from` + 1, ... below `end` of every channel that is
// still shorter than its length in `lengths`, and returns where it stopped. Inputs are
// windows: element j of `inputs[c]` is sample `base` + j of channel c, and the window
// starts at or before the first tap of output `from`. `longest_in` is the length of the
// longest whole input; past its end only zeros follow, and the outputs stop there. With
// `ready` set, the outputs also stop at the first one whose last tap lies past `ready`.
// The weights of an output position are the same for every channel, so they are worked
// out once (or taken from its phase) and applied to each channel that still has samples
// under the kernel. Also built for AVX2 processors, picked at load time.
ZADOZIV_AVX2_CLONES std::uint64_t run(Kernel& k, std::uint64_t from, std::uint64_t end, std::int64_t longest_in,
                                      std::optional<std::int64_t> ready, std::int64_t base,
                                      std::span<const std::span<const float>> inputs,
                                      std::span<std::vector<float>> outputs, std::span<const std::uint64_t> lengths) {
  const double r_half = k.r_half, ratio = k.ratio;
  const Phases* fixed = k.fixed ? &*k.fixed : nullptr;
  std::uint64_t i = from;
  for (; i < end && longest_in > 0 && !k.empty; ++i) {
    std::int64_t lo, hi;
    std::size_t count = 0;
    const float* w = k.w.data();
    if (fixed) {
      const std::uint64_t at = i * fixed->down, phase = at % fixed->up;
      const auto fb = static_cast<std::int64_t>(at / fixed->up);
      // Past the input's end: only zeros follow.
      if (!(fixed->lead[phase] < static_cast<double>(longest_in - fb))) break;
      if (ready && fb + fixed->hi[phase] > *ready) break;
      lo = std::max<std::int64_t>(fb + fixed->lo[phase], 0);
      hi = std::min<std::int64_t>(fb + fixed->hi[phase], longest_in - 1);
      if (hi >= lo) {
        w = fixed->weights.data() + phase * fixed->stride + (lo - fb - fixed->lo[phase]);
        count = static_cast<std::size_t>(hi - lo + 1);
      }
    } else {
      const double b = static_cast<double>(i) / ratio;
      // Past the input's end (or beyond any integer range): only zeros follow.
      if (!(b - r_half < static_cast<double>(longest_in))) break;
      if (ready && static_cast<std::int64_t>(b + r_half) > *ready) break;
      lo = std::max<std::int64_t>(ceil_i64(b - r_half), 0);
      hi = std::min<std::int64_t>(static_cast<std::int64_t>(b + r_half), longest_in - 1);
      const auto fb = static_cast<std::int64_t>(b);  // b >= 0
      if (hi >= lo) count = tap_weights(k.phases, b - static_cast<double>(fb), lo - fb, hi - fb, k.w.data());
    }

    for (std::size_t c = 0; c < inputs.size(); ++c) {
      if (i >= lengths[c]) continue;
      const std::int64_t top = std::min<std::int64_t>(hi, base + static_cast<std::int64_t>(inputs[c].size()) - 1);
      const bool any = count && top >= lo;
      outputs[c].push_back(
          any ? vec::dot(w, inputs[c].data() + (lo - base), static_cast<std::size_t>(top - lo + 1)) : 0.0f);
    }
  }
  return i;
}

// Converts every whole input to its own output length with one kernel. Outputs are
// appended in order rather than zero-filled first.
void convert(std::span<const std::span<const float>> inputs, std::span<std::vector<float>> outputs,
             const std::span<const std::uint64_t> lengths, const SincTable& table, double ratio,
             std::uint32_t from_rate = 0, std::uint32_t to_rate = 0) {
  Kernel k(table, ratio, from_rate, to_rate);
  std::size_t longest_in = 0;
  std::uint64_t longest_out = 0;
  for (auto in : inputs) longest_in = std::max(longest_in, in.size());
  for (std::size_t c = 0; c < outputs.size(); ++c) {
    outputs[c].clear();
    mem::reserve_prefaulted(outputs[c], lengths[c]);
    longest_out = std::max(longest_out, lengths[c]);
  }
  run(k, 0, longest_out, static_cast<std::int64_t>(longest_in), std::nullopt, 0, inputs, outputs, lengths);
  for (std::size_t c = 0; c < outputs.size(); ++c) outputs[c].resize(lengths[c], 0.0f);
}

// Drops the input before the first tap of output `next` from the windows (that begin
// at input sample `base`) once that prefix is long enough to be worth the move.
void drop_spent_input(const Kernel& kernel, std::uint64_t next, std::vector<std::vector<float>>& windows,
                      std::int64_t& base) {
  const double b = static_cast<double>(next) / kernel.ratio;
  if (!(b - kernel.r_half < static_cast<double>(INT64_MAX / 2))) return;
  const std::int64_t lo = std::max<std::int64_t>(ceil_i64(b - kernel.r_half), 0);
  const std::int64_t dead = lo - base;
  if (dead <= 0 || windows.empty()) return;
  const auto shortest = static_cast<std::int64_t>(
      std::min_element(windows.begin(), windows.end(), [](auto& x, auto& y) { return x.size() < y.size(); })->size());
  if (dead < std::max<std::int64_t>(shortest / 2, 4096)) return;
  for (auto& v : windows) v.erase(v.begin(), v.begin() + std::min<std::int64_t>(dead, static_cast<std::int64_t>(v.size())));
  base = lo;
}

std::uint64_t rounded_length(std::size_t frames, double ratio) {
  const std::int64_t n = num::round_i64(static_cast<double>(frames) * ratio);
  return static_cast<std::uint64_t>(std::clamp<std::int64_t>(n, 0, static_cast<std::int64_t>(MAX_FRAMES)));
}

// The outputs made so far, handed over and counted in `taken` (every channel has the same
// number of them before the end).
Channels take_outputs(Channels& outputs, std::uint64_t& taken) {
  Channels out(outputs.size());
  if (outputs.empty() || outputs[0].empty()) return out;
  taken += outputs[0].size();
  for (std::size_t c = 0; c < out.size(); ++c) out[c].swap(outputs[c]);
  return out;
}

}  // namespace

double bessel_i0(double x) {
  const double q = (x / 2.0) * (x / 2.0);
  double sum = 1.0, term = 1.0;
  for (int k = 1; k <= 63; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
    if (term < 1e-12 * sum) break;
  }
  return sum;
}

SincTable SincTable::design(double ratio) {
  double fc = ratio < 1.0 ? 0.94 * ratio : 0.97;
  fc = std::clamp(fc, 0.01, 1.0);  // also catches NaN below
  if (std::isnan(fc)) fc = 0.97;
  SincTable t;
  t.half_width = ZERO_CROSSINGS / fc;
  const auto count = static_cast<std::size_t>(std::ceil(t.half_width * STEPS)) + 2;
  t.entries.resize(count);
  const double i0_beta = bessel_i0(BETA);
  for (std::size_t i = 0; i < count; ++i) {
    const double tt = static_cast<double>(i) / STEPS;
    const double u = tt / t.half_width;
    if (u >= 1.0) {
      t.entries[i] = 0.0f;
      continue;
    }
    const double a = std::numbers::pi * fc * tt;
    const double sinc = std::fabs(a) < 1e-12 ? 1.0 : std::sin(a) / a;
    const double window = bessel_i0(BETA * std::sqrt(std::max(1.0 - u * u, 0.0))) / i0_beta;
    t.entries[i] = static_cast<float>(fc * sinc * window);
  }
  return t;
}

std::vector<float> resample_channel(std::span<const float> samples, std::uint64_t frames, const SincTable& table,
                                    double ratio) {
  if (!(ratio > 0.0) || !std::isfinite(ratio)) return std::vector<float>(frames, 0.0f);
  std::vector<float> out[1];
  const std::span<const float> in[1] = {samples};
  const std::uint64_t lengths[1] = {frames};
  convert(in, out, lengths, table, ratio);
  return std::move(out[0]);
}

Channels resample_ratio(ChannelsView channels, std::uint64_t frames, double ratio) {
  if (!(ratio > 0.0) || !std::isfinite(ratio) || channels.empty())
    return Channels(channels.size(), std::vector<float>(frames, 0.0f));
  Channels out(channels.size());
  const SincTable table = SincTable::design(ratio);
  const std::vector<std::span<const float>> in(channels.begin(), channels.end());
  const std::vector<std::uint64_t> lengths(channels.size(), frames);
  convert(in, out, lengths, table, ratio);
  return out;
}

Channels resample(ChannelsView channels, std::uint32_t from_rate, std::uint32_t to_rate) {
  if (from_rate == to_rate || from_rate == 0 || to_rate == 0) return Channels(channels.begin(), channels.end());
  const double ratio = static_cast<double>(to_rate) / static_cast<double>(from_rate);
  Channels out(channels.size());
  if (channels.empty()) return out;
  std::vector<std::uint64_t> lengths;
  for (const auto& c : channels) lengths.push_back(rounded_length(c.size(), ratio));
  const SincTable table = SincTable::design(ratio);
  const std::vector<std::span<const float>> in(channels.begin(), channels.end());
  convert(in, out, lengths, table, ratio, from_rate, to_rate);
  return out;
}

struct Resampler::State {
  Kernel kernel;
  std::vector<std::vector<float>> windows;  // input from sample `base` on, per channel
  std::vector<std::uint64_t> totals;        // input frames received, per channel
  Channels outputs;
  std::int64_t base = 0;
  std::uint64_t next = 0;  // the next output position
  std::uint64_t taken = 0;  // output frames per channel handed out by `take`
  std::size_t faulted = 0;  // output frames per channel faulted in so far

  State(std::size_t channels, std::uint32_t from_rate, std::uint32_t to_rate)
      : kernel(SincTable::design(static_cast<double>(to_rate) / static_cast<double>(from_rate)),
               static_cast<double>(to_rate) / static_cast<double>(from_rate), from_rate, to_rate),
        windows(channels),
        totals(channels, 0),
        outputs(channels) {}

  std::vector<std::span<const float>> views() const { return {windows.begin(), windows.end()}; }

  void trim() { drop_spent_input(kernel, next, windows, base); }
};

Resampler::Resampler(std::size_t channels, std::uint32_t from_rate, std::uint32_t to_rate,
                     std::uint64_t expected_frames)
    : s_(std::make_unique<State>(channels, from_rate, to_rate)) {
  // The room is taken up front but faulted in only a few MiB ahead of the output, so
  // that a length a header claims costs memory only as the audio arrives.
  const std::uint64_t room = rounded_length(static_cast<std::size_t>(std::min<std::uint64_t>(expected_frames, MAX_FRAMES)),
                                            s_->kernel.ratio);
  for (auto& o : s_->outputs) o.reserve(static_cast<std::size_t>(room));
}

Resampler::Resampler(Resampler&&) noexcept = default;
Resampler& Resampler::operator=(Resampler&&) noexcept = default;
Resampler::~Resampler() = default;

void Resampler::push(std::span<const float* const> block, std::size_t frames) {
  State& s = *s_;
  const std::size_t m = std::min(block.size(), s.windows.size());
  for (std::size_t c = 0; c < m; ++c) {
    s.windows[c].insert(s.windows[c].end(), block[c], block[c] + frames);
    s.totals[c] += frames;
  }
  if (s.totals.empty()) return;
  const std::uint64_t avail = *std::min_element(s.totals.begin(), s.totals.end());
  if (avail == 0) return;
  // Outputs whose taps have all arrived in every channel are final; none of them lies
  // past any channel's final length, which only grows.
  const std::uint64_t end = rounded_length(static_cast<std::size_t>(avail),
                                           s.kernel.ratio);
  const std::vector<std::uint64_t> lengths(s.outputs.size(), MAX_FRAMES);
  const auto in = s.views();
  s.next = run(s.kernel, s.next, end, static_cast<std::int64_t>(avail), static_cast<std::int64_t>(avail) - 1, s.base,
               in, s.outputs, lengths);
  s.trim();
  // Fault the reserved room in a step ahead of the output.
  constexpr std::size_t kAhead = std::size_t{1} << 20;  // frames, 4 MiB a channel
  if (!s.outputs.empty() && s.outputs[0].size() + kAhead / 2 > s.faulted) {
    for (auto& o : s.outputs) {
      const std::size_t to = std::min(o.capacity(), std::max(s.faulted, o.size()) + kAhead);
      if (to > s.faulted) mem::prefault(o.data() + s.faulted, (to - s.faulted) * sizeof(float));
    }
    s.faulted = std::max(s.faulted, s.outputs[0].size()) + kAhead;
  }
}

Channels Resampler::take() {
  State& s = *s_;
  Channels out = take_outputs(s.outputs, s.taken);
  if (!out.empty() && !out[0].empty()) s.faulted = 0;
  return out;
}

Channels Resampler::finish() {
  State& s = *s_;
  std::vector<std::uint64_t> lengths;
  std::uint64_t longest_in = 0, longest_out = 0;
  for (std::uint64_t t : s.totals) {
    lengths.push_back(rounded_length(static_cast<std::size_t>(std::min<std::uint64_t>(t, SIZE_MAX)), s.kernel.ratio));
    longest_in = std::max(longest_in, t);
    longest_out = std::max(longest_out, lengths.back());
  }
  const auto in = s.views();
  // `run` counts in whole-output positions; what was taken is gone from the lists.
  std::vector<std::uint64_t> left(lengths.size());
  for (std::size_t c = 0; c < lengths.size(); ++c) left[c] = lengths[c] > s.taken ? lengths[c] - s.taken : 0;
  run(s.kernel, s.next, longest_out, static_cast<std::int64_t>(longest_in), std::nullopt, s.base, in, s.outputs,
      lengths);
  for (std::size_t c = 0; c < s.outputs.size(); ++c) s.outputs[c].resize(left[c], 0.0f);
  Channels out = std::move(s.outputs);
  s_.reset();
  return out;
}

void append_block(Channels& lists, std::span<const float* const> block, std::size_t frames) {
  for (std::size_t c = 0; c < lists.size(); ++c) {
    auto& l = lists[c];
    if (c < block.size()) l.insert(l.end(), block[c], block[c] + frames);
    else l.resize(l.size() + frames, 0.0f);
  }
}

const float* padded_block(std::span<const float> channel, std::uint64_t at, std::size_t frames,
                          std::vector<float>& scratch) {
  if (at + frames <= channel.size()) return channel.data() + at;
  scratch.assign(frames, 0.0f);
  if (at < channel.size()) std::copy(channel.begin() + static_cast<std::ptrdiff_t>(at), channel.end(), scratch.begin());
  return scratch.data();
}

struct RatioResampler::State {
  std::optional<Kernel> kernel;             // none for a ratio that gives zeros
  std::vector<std::vector<float>> windows;  // input from sample `base` on, per channel
  Channels outputs;
  std::vector<std::uint64_t> lengths;  // the output's length, per channel
  std::uint64_t input_frames = 0;
  std::uint64_t received = 0;  // input frames per channel so far
  std::int64_t base = 0;
  std::uint64_t next = 0;   // the next output position
  std::uint64_t taken = 0;  // output frames per channel handed out by `take`

  State(std::size_t channels, std::uint64_t input_frames_, std::uint64_t frames, double ratio)
      : windows(channels),
        outputs(channels),
        lengths(channels, frames),
        input_frames(std::min<std::uint64_t>(input_frames_, INT64_MAX / 4)) {
    if (ratio > 0.0 && std::isfinite(ratio) && channels > 0) kernel.emplace(SincTable::design(ratio), ratio);
  }

  // Works out the outputs whose taps lie at or before input sample `ready` (none: all).
  void run_to(std::optional<std::int64_t> ready) {
    const std::vector<std::span<const float>> in(windows.begin(), windows.end());
    next = run(*kernel, next, lengths.empty() ? 0 : lengths[0], static_cast<std::int64_t>(input_frames), ready, base,
               in, outputs, lengths);
  }
};

RatioResampler::RatioResampler(std::size_t channels, std::uint64_t input_frames, std::uint64_t frames, double ratio)
    : s_(std::make_unique<State>(channels, input_frames, frames, ratio)) {}

RatioResampler::RatioResampler(RatioResampler&&) noexcept = default;
RatioResampler& RatioResampler::operator=(RatioResampler&&) noexcept = default;
RatioResampler::~RatioResampler() = default;

void RatioResampler::push(std::span<const float* const> block, std::size_t frames) {
  State& s = *s_;
  if (!s.kernel) return;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, s.input_frames - s.received));
  append_block(s.windows, block, n);
  s.received += n;
  if (s.received == 0) return;
  // Once the whole input is in, every output can be worked out.
  s.run_to(s.received < s.input_frames ? std::optional(static_cast<std::int64_t>(s.received) - 1) : std::nullopt);
  drop_spent_input(*s.kernel, s.next, s.windows, s.base);
}

Channels RatioResampler::take() {
  State& s = *s_;
  return take_outputs(s.outputs, s.taken);
}

Channels RatioResampler::finish() {
  State& s = *s_;
  // Taps past the input that arrived read as zeros.
  if (s.kernel) s.run_to(std::nullopt);
  for (std::size_t c = 0; c < s.outputs.size(); ++c)
    s.outputs[c].resize(s.lengths[c] > s.taken ? s.lengths[c] - s.taken : 0, 0.0f);
  Channels out = std::move(s.outputs);
  s_.reset();
  return out;
}

}  // namespace zadoziv::dsp::offline
