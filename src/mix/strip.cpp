/*
 * Renders one track's strip for a block, working in place on strip.buffers. process_strip clears
 * the buffers, fills them from live input, clips, a bus or an instrument, and then applies trim,
 * inserts and fader in that order. On the way it leaves the latency, gain reduction, faults, mute
 * state and pre-fader copy in the Strip, where the block render picks them up for delay
 * compensation, sends and meters. The context and the buses are only read, which lets several
 * strips be processed at once. apply_params and DelayLine also serve the render directly.
 */
#include "mix/strip.hpp"

#include "base/numeric.hpp"
#include "dsp/util.hpp"
#include "mix/feed.hpp"
#include "mix/lanes.hpp"
#include "mix/matrix.hpp"
#include "mix/transport.hpp"
#include "model/session.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace zadoziv::mix {

namespace {
using automation::AutomationMode;
using automation::ParamKind;

constexpr float SILENCE_DB = -144.0f;
// Ceiling for the sum of volume, trim automation and VCA level in fader(). The mixer's own trim_db
// is applied earlier and is not limited by it.
constexpr float FADER_MAX_DB = 12.0f;

float gain_of(float db) { return dsp::db_to_gain(db, SILENCE_DB); }

// The first live input channel of a hardware input route named like "In 3-4": every
// leading "In " removed, cut at the first '-' or space, read as a decimal number n
// (optionally with a leading '+') gives channel n - 1; anything else channel 0.
std::uint64_t first_input_channel(const mixer::Route& r) {
  // For "In 3-4" the prefix goes first, the cut at '-' leaves "3", and the result is 2, counted
  // from zero.
  if (r.kind() != mixer::Route::Kind::Hardware) return 0;
  std::string_view s = r.hardware_name();
  while (s.starts_with("In ")) s.remove_prefix(3);
  s = s.substr(0, s.find_first_of("- "));
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    // Stops while n * 10 + 9 still fits in 64 bits, so a very long number gives channel 0 instead
    // of wrapping.
    if (n > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return 0;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n == 0 ? 0 : n - 1;
}

// An armed track hears its input while stopped or recording, but plays its clips during plain
// playback unless input_monitor is set. The check for empty inputs also protects read_input, which
// takes a remainder by their count.
bool monitors_input(const BlockCtx& ctx, const mixer::Mixer& m) {
  return !ctx.inputs.empty() && (m.input_monitor || (m.record_arm && (ctx.stopped || ctx.recording)));
}

void read_input(const BlockCtx& ctx, const mixer::Mixer& m, Strip& strip) {
  const std::uint64_t first = first_input_channel(m.input);
  const std::size_t count = ctx.inputs.size();
  for (std::size_t c = 0; c < strip.buffers.size(); ++c) {
    // Channel numbers past the last live input wrap around: with two inputs, "In 3-4" starts at 2
    // and reads inputs 0 and 1.
    const auto& in = ctx.inputs[static_cast<std::size_t>((first + c) % count)];
    auto& out = strip.buffers[c];
    const std::size_t n = std::min({in.size(), out.size(), static_cast<std::size_t>(ctx.frames)});
    std::copy_n(in.begin(), n, out.begin());
  }
}

void read_clips(const BlockCtx& ctx, const track::Track& t, Strip& strip) {
  strip.clips.render(ctx.session, t, ctx.position, ctx.frames, strip.buffers);
}

// An Aux or Folder strip listens to the bus named by its input route.
void read_bus(const BlockCtx& ctx, const track::Track& t, Strip& strip, const BusMap& buses) {
  // With another kind of input route, or a bus that isn't found, the strip keeps the silence
  // process_strip gave it.
  if (t.mixer.input.kind() != mixer::Route::Kind::Bus) return;
  const auto it = buses.find(t.mixer.input.bus_id());
  if (it == buses.end()) return;
  const BusBuf& bus = it->second;
  const auto sc = static_cast<std::uint32_t>(strip.buffers.size());
  const auto bc = static_cast<std::uint32_t>(bus.buffers.size());
  const mixer::ChannelFormat strip_format =
      t.format.channel_count() == sc ? t.format : mixer::ChannelFormat::for_channels(sc);
  GainMatrix m;
  if (bus.format == strip_format && bc == sc) {
    m = identity_matrix(bc);
  } else if (bc == 1 && sc == 2) {
    // The first index is the bus channel and the second the strip channel. Mono goes to both sides
    // at full gain, without passing through build_matrix and its pan law.
    m.g[0][0] = m.g[0][1] = 1.0f;
  } else {
    PanSpec pan;
    pan.pans = bc == 1 ? std::array<float, 2>{0.0f, 0.0f} : std::array<float, 2>{-1.0f, 1.0f};
    m = build_matrix(bus.format, bc, strip_format, sc, pan, 0);
  }
  apply_matrix_span(bus.buffers, 0, ctx.frames, strip.buffers, 1.0f, m);
}

void trim_and_polarity(const mixer::Mixer& m, Strip& strip, std::uint32_t frames) {
  float g = gain_of(m.trim_db);
  if (m.phase_invert) g = -g;
  // Gains within about 1.2e-7 of 1 are skipped. An inverted strip at unity gain has g = -1, which
  // is 2 away from 1, so the inversion still happens.
  if (!(std::fabs(g - 1.0f) > 1.1920929e-7f)) return;
  for (auto& ch : strip.buffers)
    for (std::size_t i = 0; i < std::min<std::size_t>(frames, ch.size()); ++i) ch[i] *= g;
}

// Runs the usable inserts in slot order, each on the output of the one before. Slots and inserts
// are matched by index, and a slot without an insert is passed over.
void run_inserts(const BlockCtx& ctx, const track::Track& t, Strip& strip, const dsp::Transport& tr) {
  const auto& inserts = t.mixer.inserts;
  std::uint64_t total = 0;
  float reduction = 0.0f;
  for (std::size_t i = 0; i < strip.slots.size(); ++i) {
    if (i >= inserts.size() || !inserts[i]) continue;
    const mixer::Insert& insert = *inserts[i];
    auto& slot = strip.slots[i];
    if (!slot || !slot->plugin || !insert.active || insert.bypass || slot->faulted) continue;
    apply_params(*slot, insert, t, static_cast<std::int64_t>(i), ctx.position);
    slot->plugin->set_transport(tr);
    slot->plugin->process(SpanList(strip.buffers, ctx.frames).view(), ctx.frames);
    // A slot that produces NaN or infinity is silenced and left out while its mark stands. The
    // continue also keeps its latency and gain reduction out of the strip's figures.
    if (any_non_finite(strip.buffers, ctx.frames)) {
      clear_frames(strip.buffers, ctx.frames);
      slot->faulted = true;
      ++strip.fault_count;
      strip.last_fault = static_cast<std::int64_t>(i);
      continue;
    }
    total = num::sat_add_u64(total, slot->plugin->latency());
    // The first insert that reports a reduction other than 0 supplies the meter value; later ones
    // don't add to it.
    if (reduction == 0.0f) reduction = slot->plugin->gain_reduction_db();
  }
  strip.latency = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, DelayLine::MAX_DELAY));
  strip.gain_reduction = reduction;
}

// Whether a soloed track feeds the bus through its output or one of its sends.
bool soloed_track_feeds(const session::Session& s, ids::BusId bus) {
  for (const auto& tc : s.tracks) {
    const mixer::Mixer& m = tc->mixer;
    if (!m.solo) continue;
    if (m.output.kind() == mixer::Route::Kind::Bus && m.output.bus_id() == bus) return true;
    for (const auto& send : m.sends)
      if (send && send->target.kind() == mixer::Route::Kind::Bus && send->target.bus_id() == bus) return true;
  }
  return false;
}

bool is_muted(const BlockCtx& ctx, const track::Track& t) {
  const mixer::Mixer& m = t.mixer;
  if (m.mute) return true;
  // With a solo somewhere, a strip stays audible if it is soloed, solo-safe, or listens to a bus
  // that a soloed track feeds. The last case keeps the reverb return of a soloed voice from going
  // silent.
  if (ctx.any_solo && !m.solo && !m.solo_safe) {
    const bool fed = m.input.kind() == mixer::Route::Kind::Bus && soloed_track_feeds(ctx.session, m.input.bus_id());
    if (!fed) return true;
  }
  // The lane can add a mute but cannot lift one, because the mute button and the solo rule have
  // already returned by now.
  if (m.automation_mode != AutomationMode::Off)
    if (const auto* lane = find_points(t, ParamKind::Mute)) return lane->value_at(ctx.position, 0.0f) >= 0.5f;
  return false;
}

bool reads_volume_lane(AutomationMode mode) { return mode != AutomationMode::Off && mode != AutomationMode::Write; }

// The stored volume, or the Volume lane's values at the two positions.
std::pair<float, float> volume_levels(const track::Track& t, std::int64_t a, std::int64_t b) {
  const float v = t.mixer.volume_db;
  if (reads_volume_lane(t.mixer.automation_mode))
    if (const auto* lane = find_points(t, ParamKind::Volume)) return {lane->value_at(a, v), lane->value_at(b, v)};
  return {v, v};
}

void copy_pre_fader(const track::Track& t, Strip& strip, std::uint32_t frames) {
  // Same test as has_pre_fader_send in render.cpp. Without such a send an older copy may remain,
  // but route_strip reads the copy only for pre-fader sends.
  bool wanted = false;
  for (const auto& send : t.mixer.sends) wanted = wanted || (send && send->pre_fader);
  if (!wanted) return;
  strip.pre_fader.resize(strip.buffers.size());
  for (std::size_t c = 0; c < strip.buffers.size(); ++c) {
    const auto& src = strip.buffers[c];
    auto& dst = strip.pre_fader[c];
    dst.clear();
    if (src.size() >= frames) dst.insert(dst.end(), src.begin(), src.begin() + frames);
  }
}

void fader(const BlockCtx& ctx, const track::Track& t, Strip& strip, bool muted) {
  const std::int64_t first = ctx.position;
  // The ramp ends on the last sample of the block, not on the first of the next, which is why
  // fader() divides by n - 1.
  const std::int64_t last = num::sat_add(ctx.position, static_cast<std::int64_t>(ctx.frames) - 1);
  // Levels are summed in decibels before one conversion to gain: volume -6, trim +2 and a VCA at
  // -3 give -7.
  auto [start, end] = volume_levels(t, first, last);
  if (const auto* trim = find_points(t, ParamKind::Plugin, 255, "trim")) {
    start += trim->value_at(first, 0.0f);
    end += trim->value_at(last, 0.0f);
  }
  if (t.mixer.vca) {
    const track::Track* vca = ctx.session.track(*t.mixer.vca);
    // The link counts only if it leads to a VCA track; that track's mute then mutes this strip
    // too.
    if (vca && vca->kind == track::TrackKind::Vca) {
      const auto [v0, v1] = volume_levels(*vca, first, last);
      start += v0;
      end += v1;
      muted = muted || vca->mixer.mute;
    }
  }
  // Kept for route_strip, which must not feed sends from a muted strip.
  strip.muted = muted;
  if (muted) {
    start = end = SILENCE_DB;
  } else {
    // The limit applies to the sum at each end of the ramp: 10 dB of volume with 6 dB from a VCA
    // gives 12, not 16.
    start = std::min(start, FADER_MAX_DB);
    end = std::min(end, FADER_MAX_DB);
  }
  const float g0 = gain_of(start), g1 = gain_of(end);
  const std::size_t n = ctx.frames;
  if (g0 == 1.0f && g1 == 1.0f) return;
  for (auto& ch : strip.buffers) {
    const std::size_t m = std::min(n, ch.size());
    // A one-frame block must not reach the ramp, whose span n - 1 would be 0. With n = 5 and gains
    // from 0 to 1 the ramp gives 0, 0.25, 0.5, 0.75 and 1.
    if (n == 1 || g0 == g1) {
      for (std::size_t i = 0; i < m; ++i) ch[i] *= g0;
    } else {
      const float step = g1 - g0, span = static_cast<float>(n - 1);
      for (std::size_t i = 0; i < m; ++i) ch[i] *= g0 + step * static_cast<float>(i) / span;
    }
  }
}
}  // namespace

// ---------------------------------------------------------------------------------
// DelayLine

void DelayLine::set(std::uint32_t delay, std::uint32_t channels) {
  delay = std::min(delay, MAX_DELAY);
  // The render calls set for every block, so unchanged settings must leave the ring alone. Any
  // change empties it, and the audio still waiting inside is dropped.
  if (delay == delay_ && channels == channels_) return;
  delay_ = delay;
  channels_ = channels;
  position_ = 0;
  if (rings_.size() < channels) rings_.resize(channels);
  for (std::uint32_t c = 0; c < channels; ++c) rings_[c].assign(delay, 0.0f);  // keeps a larger capacity
}

void DelayLine::run(std::span<std::vector<float>> channels, std::size_t frames) {
  if (delay_ == 0) return;
  const std::size_t n_ch = std::min<std::size_t>(channels.size(), channels_);
  for (std::size_t c = 0; c < n_ch; ++c) {
    float* ring = rings_[c].data();
    auto& ch = channels[c];
    const std::size_t n = std::min(frames, ch.size());
    std::uint32_t pos = position_;
    for (std::size_t i = 0; i < n; ++i) {
      // The ring slot holds the sample from delay_ samples ago, so one swap both reads the old
      // sample and stores the new one. With a delay of 2, a b c d comes out as 0 0 a b and the
      // ring keeps c d.
      std::swap(ch[i], ring[pos]);
      if (++pos == delay_) pos = 0;
    }
  }
  // Moved once, after the loop, because all channels must start from the same place. With a delay
  // of 48, position 40 and 64 frames, it becomes 104 % 48 = 8.
  position_ = static_cast<std::uint32_t>((position_ + frames) % delay_);
}

// Silences the stored audio but keeps the delay, channel count and position.
void DelayLine::clear() {
  for (std::uint32_t c = 0; c < channels_; ++c) std::fill(rings_[c].begin(), rings_[c].end(), 0.0f);
}

// ---------------------------------------------------------------------------------
// Strip processing

void apply_params(PluginSlot& slot, const mixer::Insert& insert, const track::Track& t, std::int64_t slot_index,
                  std::int64_t position) {
  if (!slot.plugin) return;
  const auto& params = insert.params;
  // A changed parameter count refills the cache with NaN, whose bits match no ordinary value, so
  // every parameter is handed over again.
  if (slot.param_cache.size() != params.size())
    slot.param_cache.assign(params.size(), std::numeric_limits<float>::quiet_NaN());
  // Lanes address slots with eight bits. A slot beyond 255 would wrap onto another slot's lanes,
  // so it uses its stored values.
  const bool automated = slot_index >= 0 && slot_index < 256 && t.mixer.automation_mode != AutomationMode::Off;
  std::size_t i = 0;
  for (const auto& [id, stored] : params) {
    float value = stored;
    if (automated)
      if (const auto* lane = find_points(t, ParamKind::Plugin, static_cast<std::uint8_t>(slot_index), id))
        value = lane->value_at(position, stored);
    float& last = slot.param_cache[i++];
    // Compared by bits so that a NaN value equals its cached copy and isn't sent again in every
    // block, as it would be with a float comparison.
    if (std::bit_cast<std::uint32_t>(value) != std::bit_cast<std::uint32_t>(last)) {
      slot.plugin->set_param(id, value);
      last = value;
    }
  }
  // A plug-in placed just now starts at its settings: its values jump there instead of
  // gliding from its defaults over its first milliseconds, as after a play's reset, so a
  // render from a new engine (the bounce) starts as a play does.
  if (!slot.handed) {
    slot.handed = true;
    slot.plugin->reset();
  }
}

void process_strip(const BlockCtx& ctx, const track::Track& t, Strip& strip, const BusMap& buses) {
  // Every source below may deliver fewer samples than the block, or none, and whatever it leaves
  // out must be silence.
  clear_frames(strip.buffers, ctx.frames);
  const dsp::Transport tr = transport_at(ctx.session, ctx.position, !ctx.stopped, ctx.recording);

  switch (t.kind) {
    case track::TrackKind::Audio:
      // Live input replaces the clips and is not mixed with them. A stopped track that isn't
      // monitored stays silent.
      if (monitors_input(ctx, t.mixer)) read_input(ctx, t.mixer, strip);
      else if (!ctx.stopped) read_clips(ctx, t, strip);
      break;
    case track::TrackKind::Aux:
    case track::TrackKind::Folder:
      read_bus(ctx, t, strip, buses);
      break;
    case track::TrackKind::Midi:
    case track::TrackKind::Instrument:
      feed_instrument(ctx, t, strip, tr);
      break;
    case track::TrackKind::Master:
    case track::TrackKind::Vca:
    case track::TrackKind::Video:
      break;
  }

  trim_and_polarity(t.mixer, strip, ctx.frames);
  run_inserts(ctx, t, strip, tr);
  const bool muted = is_muted(ctx, t);
  // Taken after the inserts and before the fader, so these sends follow neither volume nor VCA.
  // The copy still holds audio when the strip is muted.
  copy_pre_fader(t, strip, ctx.frames);
  fader(ctx, t, strip, muted);
}

}  // namespace zadoziv::mix
