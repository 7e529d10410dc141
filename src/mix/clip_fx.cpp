#include "mix/clip_fx.hpp"

#include "base/numeric.hpp"
#include "dsp/plugins/builtins.hpp"
#include "dsp/util.hpp"
#include "mix/key.hpp"
#include "model/session.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zadoziv::mix {

namespace {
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

bool continues(const session::Session& s, const clip::Clip& prev, const clip::Clip& next) {
  if (prev.muted || next.muted || num::sat_add(prev.start, prev.length) != next.start) return false;
  const auto* a = std::get_if<clip::AudioContent>(&prev.content);
  const auto* b = std::get_if<clip::AudioContent>(&next.content);
  if (!a || !b || a->source != b->source || prev.stretch_factor() != next.stretch_factor()) return false;
  if (b->offset != num::sat_add(a->offset, prev.source_distance(prev.length))) return false;
  const auto x = clip_fx_params(s, prev.id);
  const auto y = clip_fx_params(s, next.id);
  if (!x || !y) return false;
  auto i = x->begin(), j = y->begin();
  for (; i != x->end() && j != y->end(); ++i, ++j) {
    const auto [n, v] = *i;
    const auto [m, w] = *j;
    if (n != m || std::bit_cast<std::uint32_t>(v) != std::bit_cast<std::uint32_t>(w)) return false;
  }
  return i == x->end() && j == y->end();
}

void ClipFx::configure(const ClipFxParams& params) {
  gain_db = 0.0f;
  const dsp::Plugin* had_eq = eq.get();
  const dsp::Plugin* had_compressor = compressor.get();
  ensure(eq, names_any(params, EQ), "eq_7band", *this);
  ensure(compressor, names_any(params, COMP), "compressor", *this);
  for (const auto [name, value] : params) {
    if (name.starts_with(EQ)) hand_over(eq.get(), name.substr(EQ.size()), value);
    else if (name.starts_with(COMP)) hand_over(compressor.get(), name.substr(COMP.size()), value);
    else if (name == "gain") gain_db = value;
  }
  // A processor made just now starts at the clip's settings: its values jump there
  // instead of gliding from its defaults over its first milliseconds, as they glide for a
  // change while it runs. At its settings and fed silence, it gives silence and stays as
  // it is, so the chain of a clip sounds the same wherever its render began.
  if (eq && eq.get() != had_eq) eq->reset();
  if (compressor && compressor.get() != had_compressor) compressor->reset();
}

std::uint32_t ClipFx::latency() const {
  return (eq ? eq->latency() : 0u) + (compressor ? compressor->latency() : 0u);
}

void ClipFx::restart() {
  if (eq) eq->reset();
  if (compressor) compressor->reset();
}

float clip_fx_gain(float gain_db) {
  if (!(std::fabs(gain_db) > 1e-6f)) return 1.0f;
  return dsp::db_to_gain(gain_db, -144.0f);
}

void ClipFx::process(Channels& buffers, std::uint32_t frames) { process(buffers, 0, frames); }

void ClipFx::process(Channels& buffers, std::size_t from, std::size_t to) {
  to = std::min(to, from + CLIP_FX_MAX_BLOCK);
  if (to <= from) return;
  const auto frames = static_cast<std::uint32_t>(to - from);
  if (eq) eq->process(SpanList(buffers, from, to).view(), frames);
  if (compressor) compressor->process(SpanList(buffers, from, to).view(), frames);
  const float g = clip_fx_gain(gain_db);
  if (g == 1.0f) return;
  for (auto& ch : buffers)
    for (std::size_t i = from; i < std::min(to, ch.size()); ++i) ch[i] *= g;
}

}  // namespace zadoziv::mix
