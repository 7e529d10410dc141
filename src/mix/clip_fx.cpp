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
#include <unordered_map>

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

ClipsRender::ClipsRender(const session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t end,
                         PluginFactories::CreateFn make)
    : s_(s), track_(s.track(track)), make_(make), start_(start) {
  if (!track_) return;
  length_ = static_cast<std::uint64_t>(std::max<std::int64_t>(num::sat_sub(end, start), 0));
  const track::Playlist* list = track_->active();
  if (!list || length_ == 0) return;
  // The entries with effects by their clip's end, for finding the piece a clip continues.
  std::unordered_map<std::int64_t, std::size_t> ends;
  for (const auto& c : list->clips) {
    if (c.muted || !(c.start < end && start < num::sat_add(c.start, c.length))) continue;
    const std::size_t index = clips_.size();
    Chain& k = clips_.emplace_back();
    k.clip = &c;
    k.params = clip_fx_params(s, c.id);
    if (!k.params) continue;
    if (const auto before = ends.find(c.start); before != ends.end()) {
      Chain& prev = clips_[before->second];
      if (!prev.next && continues(s, *prev.clip, c)) prev.next = index;
    }
    ends[num::sat_add(c.start, c.length)] = index;
  }
}

void ClipsRender::next(Channels& out, std::size_t frames) {
  if (!track_) {
    out.clear();
    return;
  }
  const std::uint32_t channels = track_->format.channel_count();
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, remaining()));
  out.resize(channels);
  for (auto& ch : out) ch.assign(n, 0.0f);
  if (n == 0) return;
  const std::int64_t at = num::sat_add(start_, static_cast<std::int64_t>(done_));
  const std::int64_t piece_end = num::sat_add(at, static_cast<std::int64_t>(n));
  const std::uint64_t offset = done_;  // of the piece in the range: the chunks count from the range's start
  done_ += n;
  const auto count = static_cast<std::uint32_t>(n);

  for (Chain& k : clips_) {
    const clip::Clip& c = *k.clip;
    const std::int64_t clip_end = num::sat_add(c.start, c.length);
    const bool here = c.start < piece_end && at < clip_end;
    if (!k.params) {
      if (here) render_clip(s_.pool, c, at, count, out);
      continue;
    }
    // A chain whose clip lies after this piece waits: until then it would be fed silence,
    // which leaves it as it is. One handed over runs on as the next piece's.
    if (k.handed || (!k.started && !here)) continue;
    // The frames of the piece this chain runs over: from its clip's first (silence before
    // it leaves the chain as it is), to the piece's end, or to the clip's end where the
    // piece that continues it takes the chain over.
    const bool hands = k.next && clip_end <= piece_end;
    const auto within = [&](std::int64_t t) {
      return static_cast<std::size_t>(std::clamp<std::int64_t>(num::sat_sub(t, at), 0, static_cast<std::int64_t>(n)));
    };
    const std::size_t first = within(c.start);
    const std::size_t last = hands ? within(clip_end) : n;
    if (!k.started) {
      k.fx.channels = channels;
      k.fx.sample_rate = static_cast<float>(s_.sample_rate.hz);
      k.fx.make = make_;
      k.fx.configure(*k.params);
      k.started = true;
    }
    rendered_.resize(channels);
    for (auto& ch : rendered_) ch.assign(n, 0.0f);
    if (here) render_clip(s_.pool, c, at, count, rendered_);
    for (std::size_t from = first; from < last;) {
      const std::size_t to = from + std::min<std::size_t>(CLIP_FX_CHUNK - (offset + from) % CLIP_FX_CHUNK, last - from);
      k.fx.process(rendered_, from, to);
      from = to;
    }
    for (std::size_t ch = 0; ch < channels; ++ch)
      for (std::size_t i = first; i < last; ++i) out[ch][i] += rendered_[ch][i];
    if (hands) {
      Chain& next = clips_[*k.next];
      next.fx = std::move(k.fx);
      next.started = true;
      k.handed = true;
    }
  }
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
  const std::int64_t most = RENDER_MAX_SAMPLES / std::max<std::uint32_t>(t ? t->format.channel_count() : 1, 1);
  ClipsRender(s, track, start, end, make).next(out, static_cast<std::size_t>(most));
}

}  // namespace zadoziv::mix
