/*
 * Turns a track's clips into timed calls on its instrument for one block, then lets the instrument
 * render. feed_instrument leads: it moves the block into read time with midi_offset, chases
 * controllers if the strip is fresh, hands each playing clip that touches the window to feed_clip
 * and ends with render_instrument. Clip events are held in ticks relative to their clip and
 * converted through the session's tempo map, so the deciding window tests are made in samples.
 * Parameters, transport and MIDI must reach the instrument before it processes the block.
 */
#include "mix/feed.hpp"

#include "base/numeric.hpp"
#include "mix/key.hpp"
#include "mix/strip.hpp"
#include "mix/values.hpp"
#include "model/session.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace zadoziv::mix {

namespace {
using sequence::CtrlKind;

constexpr std::int64_t NEVER = std::numeric_limits<std::int64_t>::max();
constexpr std::size_t MAX_HELD = 128;
// Chase entries: controllers 0..127, then pitch bend, channel pressure and program.
constexpr std::size_t CHASE_ENTRIES = 131;

std::uint8_t clamp7(std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 127)); }

// Whether the text is an unsigned decimal number (an optional leading '+') equal to id.
bool names_track(std::string_view text, std::uint64_t id) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Rejects a digit before n can wrap around onto another identifier. With n =
    // 1844674407370955161 a 5 still fits, giving the largest 64-bit value, while a 6 lowers the
    // bound to 1844674407370955160 and fails.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    n = n * 10 + digit;
  }
  return n == id;
}

// One real-time property, clamped; the default when missing, not finite, or its key
// does not fit.
double property(const session::EditState& edit, ids::TrackId track, std::string_view name, double fallback, double lo,
                double hi) {
  Key key;
  if (!key.format("rtp.{}.{}", track.value, name)) return fallback;
  return std::clamp(named_value(edit, key.view(), fallback), lo, hi);
}

bool plays(const clip::Clip& c) { return !c.muted && std::holds_alternative<clip::MidiContent>(c.content); }
const sequence::Sequence& sequence_of(const clip::Clip& c) { return *std::get<clip::MidiContent>(c.content).sequence; }

// The chase entry of an event, or none for polyphonic pressure.
std::optional<std::size_t> chase_entry(const CtrlKind& k) {
  switch (k.tag) {
    case CtrlKind::Tag::Cc: return k.number & 0x7F;
    case CtrlKind::Tag::PitchBend: return 128;
    case CtrlKind::Tag::ChannelPressure: return 129;
    case CtrlKind::Tag::Program: return 130;
    case CtrlKind::Tag::PolyPressure: return std::nullopt;
  }
  return std::nullopt;
}

// Restores the controller state at read position r: controller 121 (reset all
// controllers), then the latest value before r of every controller, pitch bend, channel
// pressure and program, in entry order, all at offset 0.
void chase(const session::Session& s, const track::Playlist& list, std::int64_t r, dsp::Plugin& inst) {
  struct Entry {
    std::int64_t at = 0;
    std::int32_t value = 0;
    bool set = false;
  };
  std::array<Entry, CHASE_ENTRIES> table{};
  const std::uint32_t rate = s.sample_rate.hz;
  for (const auto& c : list.clips) {
    if (!plays(c) || !(c.start < r)) continue;
    const std::int64_t t0 = s.tempo.samples_to_ticks(c.start, rate);
    // A value counts only while its clip lasts and only before r: a clip over samples 0 to 1000
    // gives the limit 600 at r = 600 and 1000 at r = 5000.
    const std::int64_t limit = std::min(num::sat_add(c.start, c.length), r);
    for (const auto& e : sequence_of(c).ctrls) {
      const auto entry = chase_entry(e.kind);
      if (e.tick < 0 || !entry) continue;
      const std::int64_t at = s.tempo.tick_to_samples(num::sat_add(t0, e.tick), rate);
      if (at == NEVER || !(at < limit)) continue;
      Entry& slot = table[*entry];
      // Events may come in any order, so the later position wins; at equal positions the one
      // visited last replaces the earlier one.
      if (slot.set && at < slot.at) continue;
      slot = {at, e.value, true};
    }
  }
  // The reset goes first, since after the restored values it would undo many of them.
  inst.midi(0, {0xB0, 121, 0});
  for (std::size_t i = 0; i < CHASE_ENTRIES; ++i) {
    if (!table[i].set) continue;
    sequence::CtrlEvent e;
    e.value = table[i].value;
    e.kind = i < 128    ? CtrlKind::cc(static_cast<std::uint8_t>(i))
             : i == 128 ? CtrlKind::pitch_bend()
             : i == 129 ? CtrlKind::channel_pressure()
                        : CtrlKind::program();
    inst.midi(0, ctrl_message(e, 0));
  }
}

void hold(Strip& strip, std::uint8_t pitch) {
  auto& held = strip.held_notes;
  // Pitches arrive clamped to 0..127 and duplicates are dropped, so the list never needs more than
  // 128 entries and push_back stays within the room kept for it.
  if (held.size() >= MAX_HELD || std::find(held.begin(), held.end(), pitch) != held.end()) return;
  held.push_back(pitch);
}

// The notes and controller events of one clip that fall into [r, e).
void feed_clip(const session::Session& s, const clip::Clip& c, const RealtimeProps& p, std::int64_t r, std::int64_t e,
               Strip& strip, dsp::Plugin& inst) {
  const std::uint32_t rate = s.sample_rate.hz;
  const tempo::TempoMap& map = s.tempo;
  const std::int64_t t0 = map.samples_to_ticks(c.start, rate);
  const std::int64_t clip_end = num::sat_add(c.start, c.length);
  const sequence::Sequence& seq = sequence_of(c);

  for (const auto& note : seq.notes) {
    // The delay is applied inside the clip and cut at 0, so a negative one cannot pull a note
    // ahead of the clip start: start 100 with delay -480 gives 0, hence t0.
    const std::int64_t on_tick = num::sat_add(std::max<std::int64_t>(num::sat_add(note.start, p.delay), 0), t0);
    // At least one tick, so that a shortened note still ends after it starts: 480 ticks at factor
    // 0.5 give 240, 20 at 0.01 give 0 and are raised to 1.
    const std::int64_t length =
        std::max<std::int64_t>(num::trunc_i64(static_cast<double>(note.length) * p.duration), 1);
    const std::int64_t on = map.tick_to_samples(on_tick, rate);
    if (!(on < clip_end)) continue;
    const std::int64_t off = std::min(map.tick_to_samples(num::sat_add(on_tick, length), rate), clip_end);
    const std::uint8_t pitch = clamp7(std::int64_t{note.pitch} + p.transpose);
    if (r <= on && on < e) {
      // The lowest velocity is 1 because a MIDI note-on with velocity 0 means note-off: 20 with
      // -50 added gives 1.
      const auto velocity =
          static_cast<std::uint8_t>(std::clamp<std::int64_t>(std::int64_t{note.velocity} + p.velocity, 1, 127));
      inst.note_on(static_cast<std::uint32_t>(on - r), pitch, velocity);
      hold(strip, pitch);
    }
    // Tested apart from the start, since a note can end in a later block; its end is computed
    // afresh from the clip each time, not remembered.
    if (r <= off && off < e) {
      inst.note_off(static_cast<std::uint32_t>(off - r), pitch);
      std::erase(strip.held_notes, pitch);
    }
  }

  // A coarse filter in ticks, one tick wider on both sides to absorb rounding; the exact test in
  // samples follows in the loop.
  const std::int64_t lo = num::sat_sub(num::sat_sub(map.samples_to_ticks(r, rate), t0), 1);
  const std::int64_t hi = num::sat_add(num::sat_sub(map.samples_to_ticks(e, rate), t0), 1);
  for (const auto& ev : seq.ctrls) {
    if (ev.tick < 0) continue;
    const std::int64_t t = std::max<std::int64_t>(num::sat_add(ev.tick, p.delay), 0);
    if (t < lo || t > hi) continue;
    const std::int64_t at = map.tick_to_samples(num::sat_add(t, t0), rate);
    if (at == NEVER || !(r <= at && at < e && at < clip_end)) continue;
    inst.midi(static_cast<std::uint32_t>(at - r), ctrl_message(ev, p.transpose));
  }
}

// Runs the instrument over the strip: all strip channels, or for a one-channel strip
// the strip channel and the scratch array, whose average becomes the strip channel.
// False when the instrument produced a sample that is not finite.
bool render_instrument(Strip& strip, dsp::Plugin& inst, std::uint32_t n) {
  if (strip.buffers.empty()) return true;
  if (strip.buffers.size() >= 2) {
    inst.process(SpanList(strip.buffers, n).view(), n);
    return !any_non_finite(strip.buffers, n);
  }
  auto& mono = strip.buffers[0];
  const std::size_t m = std::min<std::size_t>(n, mono.size());
  const std::size_t sm = std::min<std::size_t>(n, strip.scratch.size());
  std::fill_n(strip.scratch.begin(), sm, 0.0f);
  const std::array<std::span<float>, 2> spans{std::span<float>(mono.data(), m),
                                              std::span<float>(strip.scratch.data(), sm)};
  inst.process(spans, n);
  bool bad = false;
  for (std::size_t i = 0; i < m; ++i) bad |= !std::isfinite(mono[i]);
  for (std::size_t i = 0; i < sm; ++i) bad |= !std::isfinite(strip.scratch[i]);
  if (bad) return false;
  // Halving the sum keeps two equal channels at their level: 0.5 and 0.5 give 0.5, as do 0.8 and
  // 0.2. Frames past the end of the scratch array count as 0.
  for (std::size_t i = 0; i < m; ++i) mono[i] = (mono[i] + (i < sm ? strip.scratch[i] : 0.0f)) * 0.5f;
  return true;
}
}  // namespace

std::int64_t midi_offset(const decltype(session::EditState::values)& values, ids::TrackId track) {
  constexpr std::string_view PREFIX = "midi.offset.";
  // Scans the keys instead of looking one up, since an identifier has several spellings: "7", "+7"
  // and "007" all name track 7. The map's order lets the first key without the prefix end the
  // scan.
  for (auto it = values.lower_bound(PREFIX); it != values.end(); ++it) {
    const std::string_view key = it->first;
    if (!key.starts_with(PREFIX)) break;
    if (!names_track(key.substr(PREFIX.size()), track.value)) continue;
    return std::isfinite(it->second) ? num::trunc_i64(it->second) : 0;
  }
  return 0;
}

RealtimeProps realtime_props(const session::EditState& edit, ids::TrackId track) {
  RealtimeProps p;
  if (edit.values.empty()) return p;
  p.velocity = static_cast<std::int32_t>(std::trunc(property(edit, track, "velocity", 0.0, -127.0, 127.0)));
  p.transpose = static_cast<std::int32_t>(std::trunc(property(edit, track, "transpose", 0.0, -127.0, 127.0)));
  // Stored as a percentage: 50 becomes the factor 0.5, and the limits 1 and 1000 become 0.01 and
  // 10.
  p.duration = property(edit, track, "duration", 100.0, 1.0, 1000.0) / 100.0;
  p.delay = num::trunc_i64(property(edit, track, "delay", 0.0, -10'000'000.0, 10'000'000.0));
  return p;
}

dsp::MidiMessage ctrl_message(const sequence::CtrlEvent& e, std::int32_t transpose) {
  const std::int64_t v = e.value;
  switch (e.kind.tag) {
    case CtrlKind::Tag::Cc: return {0xB0, static_cast<std::uint8_t>(e.kind.number & 0x7F), clamp7(v)};
    case CtrlKind::Tag::PitchBend: {
      // Shifts the signed bend into the 14-bit range 0..16383, pinned at both ends, and sends the
      // low seven bits first: 0 becomes 8192, bytes 0 and 64, and 8191 becomes bytes 127 and 127.
      const std::int64_t u = v < -8191 ? 0 : std::min<std::int64_t>(v + 8192, 16383);
      return {0xE0, static_cast<std::uint8_t>(u & 0x7F), static_cast<std::uint8_t>(u >> 7)};
    }
    case CtrlKind::Tag::ChannelPressure: return {0xD0, clamp7(v), 0};
    case CtrlKind::Tag::PolyPressure: return {0xA0, clamp7(std::int64_t{e.kind.number} + transpose), clamp7(v)};
    case CtrlKind::Tag::Program: return {0xC0, clamp7(v), 0};
  }
  return {0, 0, 0};
}

void feed_instrument(const BlockCtx& ctx, const track::Track& t, Strip& strip, const dsp::Transport& tr) {
  // Returning here leaves strip.fresh set, so the chase waits for the first block that is really
  // fed.
  if (ctx.stopped || !strip.instrument || !strip.instrument->plugin || strip.instrument->faulted) return;
  dsp::Plugin& inst = *strip.instrument->plugin;
  const session::Session& s = ctx.session;
  if (t.instrument) apply_params(*strip.instrument, *t.instrument, t, -1, ctx.position);
  inst.set_transport(tr);

  // A positive offset makes events sound later: at position 48000 with offset 480 the block reads
  // from 47520.
  const std::int64_t r = num::sat_sub(ctx.position, midi_offset(s.edit.values, t.id));
  const std::int64_t e = num::sat_add(r, ctx.frames);
  const track::Playlist* list = t.active();
  if (strip.fresh) {
    // Cleared at once so that the chase runs a single time; it comes before the clip events so
    // that the block's own changes override the restored values.
    strip.fresh = false;
    if (list) chase(s, *list, r, inst);
    else inst.midi(0, {0xB0, 121, 0});
  }
  if (list) {
    std::optional<RealtimeProps> props;
    for (const auto& c : list->clips) {
      // A clip is fed up to and including the block that starts at its end, so that the
      // note-offs of notes cut at the end (or ending there) arrive when the end falls on
      // a block boundary.
      if (!plays(c) || !(c.start < e && r <= num::sat_add(c.start, c.length))) continue;
      if (!props) props = realtime_props(s.edit, t.id);
      feed_clip(s, c, *props, r, e, strip, inst);
    }
  }

  if (!render_instrument(strip, inst, ctx.frames)) {
    // Silence replaces the bad output, and the faulted flag makes later calls return early for as
    // long as it stays set.
    clear_frames(strip.buffers, ctx.frames);
    strip.instrument->faulted = true;
    ++strip.fault_count;
    strip.last_fault = -1;
  }
}

}  // namespace zadoziv::mix
