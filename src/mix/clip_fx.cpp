#include "mix/clip_fx.hpp"

#include "base/numeric.hpp"
#include "dsp/plugins/builtins.hpp"
#include "dsp/util.hpp"
#include "mix/clip_reader.hpp"
#include "mix/key.hpp"
#include "model/session.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zadoziv::mix {

namespace {
constexpr std::uint32_t RENDER_CHUNK = 4096;
constexpr std::string_view EQ = "eq.";
constexpr std::string_view COMP = "comp.";

bool names_any(const ClipFxParams& params, std::string_view prefix) {
  for (const auto [name, value] : params)
    if (name.starts_with(prefix)) return true;
  return false;
}

// Makes the processor when the settings name it and the chain has none; drops it when
// they do not.
void ensure(PluginPtr& slot, bool wanted, std::string_view id, const ClipFx& fx) {
  if (!wanted) {
    slot.reset();
    return;
  }
  if (slot) return;
  slot = (fx.make ? fx.make : &dsp::plugins::instantiate)(id);
  if (slot) slot->prepare(fx.sample_rate, CLIP_FX_MAX_BLOCK, std::max<std::uint32_t>(fx.channels, 1));
}

// Hands a value over only when the processor does not know the parameter or holds
// another value (NaN counts as another value).
void hand_over(dsp::Plugin* p, std::string_view id, float value) {
  if (!p) return;
  const auto current = p->param(id);
  if (current && *current == value) return;
  p->set_param(id, value);
}
}  // namespace

std::optional<ClipFxParams> clip_fx_params(const session::Session& s, ids::ClipId clip) {
  const auto& values = s.edit.values;
  if (values.empty()) return std::nullopt;
  Key key;
  if (!key.format("clip_fx.bypass.{}", clip.value)) return std::nullopt;
  if (s.edit.flag(key.view())) return std::nullopt;
  key.clear();
  if (!key.format("clip_fx.{}.", clip.value)) return std::nullopt;
  const std::string_view prefix = key.view();
  const auto first = values.lower_bound(prefix);
  auto last = first;
  while (last != values.end() && std::string_view(last->first).starts_with(prefix)) ++last;
  if (first == last) return std::nullopt;
  return ClipFxParams(first, last, prefix.size());
}

void ClipFx::configure(const ClipFxParams& params) {
  gain_db = 0.0f;
  ensure(eq, names_any(params, EQ), "eq_7band", *this);
  ensure(compressor, names_any(params, COMP), "compressor", *this);
  for (const auto [name, value] : params) {
    if (name.starts_with(EQ)) hand_over(eq.get(), name.substr(EQ.size()), value);
    else if (name.starts_with(COMP)) hand_over(compressor.get(), name.substr(COMP.size()), value);
    else if (name == "gain") gain_db = value;
  }
}

float clip_fx_gain(float gain_db) {
  if (!(std::fabs(gain_db) > 1e-6f)) return 1.0f;
  return dsp::db_to_gain(gain_db, -144.0f);
}

void ClipFx::process(Channels& buffers, std::uint32_t frames) {
  frames = std::min(frames, CLIP_FX_MAX_BLOCK);
  if (eq) eq->process(SpanList(buffers, frames).view(), frames);
  if (compressor) compressor->process(SpanList(buffers, frames).view(), frames);
  const float g = clip_fx_gain(gain_db);
  if (g == 1.0f) return;
  for (auto& ch : buffers)
    for (std::size_t i = 0; i < std::min<std::size_t>(frames, ch.size()); ++i) ch[i] *= g;
}

Channels render_clips(const session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t end,
                      PluginFactories::CreateFn make) {
  Channels out;
  render_clips_into(out, s, track, start, end, make);
  return out;
}

void render_clips_into(Channels& out, const session::Session& s, ids::TrackId track, std::int64_t start,
                       std::int64_t end, PluginFactories::CreateFn make) {
  const track::Track* t = s.track(track);
  if (!t) {
    out.clear();
    return;
  }
  const std::int64_t length = std::max<std::int64_t>(num::sat_sub(end, start), 0);
  const std::uint32_t channels = t->format.channel_count();
  const auto frames = static_cast<std::size_t>(std::min<std::int64_t>(length, RENDER_MAX_SAMPLES / channels));
  out.resize(channels);
  for (auto& ch : out) ch.assign(frames, 0.0f);
  const track::Playlist* list = t->active();
  if (!list || frames == 0) return;
  const auto n = static_cast<std::uint32_t>(frames);

  for (const auto& c : list->clips) {
    if (c.muted || !(c.start < end && start < num::sat_add(c.start, c.length))) continue;
    const auto params = clip_fx_params(s, c.id);
    if (!params) {
      render_clip(s.pool, c, start, n, out);
      continue;
    }
    Channels rendered(channels, std::vector<float>(frames, 0.0f));
    render_clip(s.pool, c, start, n, rendered);
    ClipFx fx;
    fx.channels = channels;
    fx.sample_rate = static_cast<float>(s.sample_rate.hz);
    fx.make = make;
    fx.configure(*params);
    Channels chunk(channels);
    for (std::size_t at = 0; at < frames; at += RENDER_CHUNK) {
      const std::size_t len = std::min<std::size_t>(RENDER_CHUNK, frames - at);
      for (std::size_t ch = 0; ch < channels; ++ch)
        chunk[ch].assign(rendered[ch].begin() + static_cast<std::ptrdiff_t>(at),
                         rendered[ch].begin() + static_cast<std::ptrdiff_t>(at + len));
      fx.process(chunk, static_cast<std::uint32_t>(len));
      for (std::size_t ch = 0; ch < std::min<std::size_t>(chunk.size(), channels); ++ch)
        for (std::size_t i = 0; i < len; ++i) out[ch][at + i] += chunk[ch][i];
    }
  }
}

}  // namespace zadoziv::mix
