#include "mix/clip_reader.hpp"

#include "base/numeric.hpp"
#include "model/clip.hpp"
#include "model/source.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

namespace zadoziv::mix {

namespace {
constexpr std::int64_t CHUNK = 32;

float at(std::span<const float> ch, std::int64_t i) {
  return i >= 0 && static_cast<std::uint64_t>(i) < ch.size() ? ch[static_cast<std::size_t>(i)] : 0.0f;
}
}  // namespace

void render_clip(const source::SourcePool& pool, const clip::Clip& c, std::int64_t position, std::uint32_t frames,
                 std::span<std::vector<float>> outputs) {
  const auto* audio = std::get_if<clip::AudioContent>(&c.content);
  if (!audio || pool.empty()) return;
  const auto src = pool.get(audio->source);
  if (!src || src->channel_count() == 0) return;
  const auto src_channels = src->channels();

  const std::int64_t clip_end = num::sat_add(c.start, c.length);
  const std::int64_t from = std::max(c.start, position);
  const std::int64_t to = std::min(num::sat_add(position, frames), clip_end);
  if (from >= to) return;
  const std::int64_t first = num::sat_sub(from, position);
  const std::int64_t last = std::min<std::int64_t>(num::sat_sub(to, position), frames);

  const bool unity = !(std::isfinite(c.stretch) && c.stretch > 0.0) || std::fabs(c.stretch - 1.0) < 1e-9;
  const double speed = unity ? 1.0 : c.stretch;
  // Clip-relative position of output index 0.
  const std::int64_t rel0 = num::sat_sub(position, c.start);

  // Adds in[offset + rel0 + j] * (g0 + step * (j - origin) / n) for the output indices j
  // in [j0, stop) whose source index lies inside the channel (the rest would add
  // nothing). 32-bit counters, so the loop runs on whole vectors; with a step of 0 the
  // gain is g0 exactly, as the ramp would compute it.
  const auto add_unity = [&](std::span<const float> in, std::vector<float>& out, std::int64_t j0, std::int64_t stop,
                             std::int64_t origin, float g0, float step, float n) {
    const std::int64_t base = num::sat_add(audio->offset, num::sat_add(rel0, j0));
    const std::int64_t size = static_cast<std::int64_t>(in.size());
    const std::int64_t lo = std::max(j0, base < 0 ? num::sat_sub(j0, base) : j0);
    const std::int64_t hi = base >= size ? j0 : std::min(stop, num::sat_add(j0, num::sat_sub(size, base)));
    if (lo >= hi) return;
    const float* __restrict src = in.data() + (base + (lo - j0));
    float* __restrict dst = out.data() + lo;
    const auto count = static_cast<std::int32_t>(hi - lo);
    if (step == 0.0f) {
      for (std::int32_t i = 0; i < count; ++i) dst[i] += g0 * src[i];
      return;
    }
    const auto skip = static_cast<std::int32_t>(lo - origin);
    for (std::int32_t i = 0; i < count; ++i) {
      const float gain = g0 + step * static_cast<float>(i + skip) / n;
      dst[i] += gain * src[i];
    }
  };

  // Without an envelope and away from both fades the gain is the same at every offset of
  // the block: one evaluation, and each channel in one pass.
  const std::int64_t last_offset = std::min(c.length, num::sat_add(rel0, last - 1));
  const bool steady = unity && c.gain_env.empty() && (c.fade_in.len <= 0 || num::sat_add(rel0, first) >= c.fade_in.len) &&
                      (c.fade_out.len <= 0 || num::sat_sub(c.length, last_offset) > c.fade_out.len);
  if (steady) {
    const float g = c.gain_at_with_fades(num::sat_add(rel0, first), c.fade_in, c.fade_out);
    for (std::size_t k = 0; k < outputs.size(); ++k) {
      auto& out = outputs[k];
      add_unity(src_channels[k % src_channels.size()], out, first,
                std::min<std::int64_t>(last, static_cast<std::int64_t>(out.size())), first, g, 0.0f, 1.0f);
    }
    return;
  }

  // Chunk by chunk, the gains at a chunk's first and last sample found once for every
  // channel. The chunks are counted from the clip's start, whatever the block, so a clip
  // sounds the same in blocks of any size; they also break where the fade-in ends and
  // where the fade-out starts, so that no straight line cuts across a fade's corner.
  const std::int64_t fade_in_end = c.fade_in.len > 0 ? c.fade_in.len : -1;
  const std::int64_t fade_out_start = c.fade_out.len > 0 ? num::sat_sub(c.length, c.fade_out.len) : -1;
  for (std::int64_t j0 = first; j0 < last;) {
    const std::int64_t r = num::sat_add(rel0, j0);  // >= 0: the clip has started
    std::int64_t chunk = r - r % CHUNK;
    std::int64_t chunk_end = std::min(num::sat_add(chunk, CHUNK), c.length);
    for (const std::int64_t corner : {fade_in_end, fade_out_start}) {
      if (corner > chunk && corner <= r) chunk = corner;
      if (corner > r && corner < chunk_end) chunk_end = corner;
    }
    const std::int64_t j1 = std::min(last, num::sat_add(j0, chunk_end - r));
    const std::int64_t origin = j0 - (r - chunk);  // the output index of the chunk's first sample
    const float g0 = c.gain_at_with_fades(chunk, c.fade_in, c.fade_out);
    const float g1 = c.gain_at_with_fades(std::max(chunk_end - 1, chunk), c.fade_in, c.fade_out);
    const float n = static_cast<float>(std::max<std::int64_t>(chunk_end - 1 - chunk, 1));
    const float step = g1 - g0;
    for (std::size_t k = 0; k < outputs.size(); ++k) {
      auto& out = outputs[k];
      const auto& in = src_channels[k % src_channels.size()];
      const std::int64_t stop = std::min<std::int64_t>(j1, static_cast<std::int64_t>(out.size()));
      if (unity) {
        add_unity(in, out, j0, stop, origin, g0, step, n);
        continue;
      }
      for (std::int64_t j = j0; j < stop; ++j) {
        const float gain = g0 + step * static_cast<float>(j - origin) / n;
        const double p = static_cast<double>(num::sat_add(rel0, j)) / speed + static_cast<double>(audio->offset);
        const std::int64_t i = num::floor_i64(p);
        const double fi = std::floor(p);
        const float a = at(in, i), b = at(in, num::sat_add(i, 1));
        out[static_cast<std::size_t>(j)] += gain * (a + (b - a) * static_cast<float>(p - fi));
      }
    }
    j0 = std::max(j1, j0 + 1);
  }
}

}  // namespace zadoziv::mix
