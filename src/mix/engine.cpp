/*
 * Keeps the engine's strips, bus buffers, processing order and clip chain plans in line with the
 * session snapshot. `ensure_synced` hashes the snapshot's structure and, when the result differs
 * from the stored signature, runs `sync`, then `compute_order`, then `plan_clips`, which needs the
 * strips `sync` made. `adopt` and `drain_plugins` change the instances without changing the
 * structure, so they overwrite the signature to force that path. Instances taken out of service
 * move to `retired` instead of being destroyed where they sat; an engine without `use_prepared`
 * empties that list at once.
 */
#include "mix/engine.hpp"

#include "model/session.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace zadoziv::mix {

namespace {
using track::TrackKind;

// Equals no computed signature, since its track and bus counts are larger than any real session
// could hold; storing it makes the next `ensure_synced` rebuild.
constexpr Signature FORCED{~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}};

// FNV-1a over 64-bit words and texts; deterministic within and across runs.
struct Hasher {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  void byte(std::uint8_t b) {
    h ^= b;
    h *= 0x100000001b3ULL;
  }
  void word(std::uint64_t v) {
    // Lowest byte first by shifting, so the hash does not depend on the machine's byte order.
    for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void text(std::string_view s) {
    // The length goes first so that neighbouring texts cannot run together: "ab", "c" and "a",
    // "bc" hash different bytes.
    word(s.size());
    for (char c : s) byte(static_cast<std::uint8_t>(c));
  }
  void format(mixer::ChannelFormat f) {
    byte(static_cast<std::uint8_t>(f.kind()));
    if (f.kind() == mixer::ChannelFormat::Kind::Ambisonics) byte(f.order());
  }
  void route(const mixer::Route& r) {
    byte(static_cast<std::uint8_t>(r.kind()));
    if (r.kind() == mixer::Route::Kind::Bus) word(r.bus_id().value);
    if (r.kind() == mixer::Route::Kind::Hardware) text(r.hardware_name());
  }
  void plugin(const std::optional<mixer::Insert>& i) {
    // An empty slot still adds a byte, so moving a plug-in from slot 0 to slot 1 changes the hash.
    // Of a filled slot only the identifier counts here; other changes to the insert cause no
    // rebuild.
    byte(i ? 1 : 0);
    if (i) text(i->plugin);
  }
};

bool is_return(TrackKind k) { return k == TrackKind::Aux || k == TrackKind::Folder; }

// The buses the tracks' input routes name.
void input_buses(const session::Session& s, const std::vector<std::size_t>& tracks, std::vector<ids::BusId>& out) {
  out.clear();
  for (std::size_t i : tracks) {
    const mixer::Route& in = s.tracks[i]->mixer.input;
    if (in.kind() == mixer::Route::Kind::Bus) out.push_back(in.bus_id());
  }
}

bool feeds_any(const mixer::Mixer& m, const std::vector<ids::BusId>& buses) {
  auto named = [&](const mixer::Route& r) {
    return r.kind() == mixer::Route::Kind::Bus && std::find(buses.begin(), buses.end(), r.bus_id()) != buses.end();
  };
  if (named(m.output)) return true;
  for (const auto& send : m.sends)
    if (send && named(send->target)) return true;
  return false;
}
}  // namespace

// Walks upstream one level at a time: from the tracks of a level to the buses they read, then to
// the return tracks that feed those buses. The last level that is not empty gives the longest
// chain. If T reads a bus fed by U, and U reads a bus fed by V, the levels are {U} and {V}, and T
// gets 2.
std::uint32_t routing_depth(const session::Session& s, std::size_t track_index) {
  std::vector<std::size_t> frontier{track_index}, next;
  std::vector<ids::BusId> buses;
  for (std::uint32_t depth = 0;;) {
    input_buses(s, frontier, buses);
    next.clear();
    if (!buses.empty())
      for (std::size_t u = 0; u < s.tracks.size(); ++u)
        if (is_return(s.tracks[u]->kind) && feeds_any(s.tracks[u]->mixer, buses)) next.push_back(u);
    if (next.empty()) return depth;
    // Visited tracks are not remembered, so a cycle would keep finding feeders; this limit is what
    // ends the loop.
    if (++depth == MixEngine::MAX_DEPTH) return depth;
    frontier.swap(next);
  }
}

MixEngine::MixEngine(std::uint32_t block, float rate, const PluginFactories& factories) : factories_(&factories) {
  // The members are set in the body because the master buffers below need the clamped size. They
  // start with two channels; the first `sync` fits them to the session's master format.
  max_block = std::clamp<std::uint32_t>(block, 16, 16384);
  sample_rate = std::isfinite(rate) && rate > 0.0f ? rate : 48000.0f;
  master.assign(2, std::vector<float>(max_block, 0.0f));
}

Signature MixEngine::structure_of(const session::Session& s) const {
  Hasher h;
  for (const auto& tc : s.tracks) {
    const track::Track& t = *tc;
    h.word(t.id.value);
    h.byte(static_cast<std::uint8_t>(t.kind));
    h.format(t.format);
    h.byte(t.inactive ? 1 : 0);
    h.word(t.mixer.inserts.size());
    h.route(t.mixer.input);
    h.route(t.mixer.output);
    for (const auto& insert : t.mixer.inserts) h.plugin(insert);
    for (const auto& send : t.mixer.sends)
      if (send) h.route(send->target);
    h.plugin(t.instrument);
    const auto link = t.instrument ? t.instrument->sample : std::nullopt;
    h.byte(link ? 1 : 0);
    if (link) {
      h.word(link->value);
      const auto audio = s.pool.get(*link);
      h.byte(audio ? 1 : 0);
      // The address stands for the decoded audio, so other audio under the same id also triggers a
      // rebuild, which hands it to the instrument.
      if (audio) h.word(reinterpret_cast<std::uintptr_t>(audio.get()));
    }
  }
  for (const auto& b : s.busses) {
    h.word(b.id.value);
    h.format(b.format);
  }
  h.format(mix::master_format(s));
  return {h.h, s.tracks.size(), s.busses.size()};
}

void MixEngine::ensure_synced(const session::Session& s) {
  const Signature now = structure_of(s);
  if (now != signature) {
    sync(s);
    compute_order(s);
    // Stored only after both steps are done, so a rebuild cut short by an exception is tried again
    // on the next call.
    signature = now;
    planned_ = nullptr;
  }
  // Compares addresses only; a rebuild has just cleared `planned_`, so new strips get planned even
  // for the same snapshot.
  if (&s != planned_) plan_clips(s);
}

void MixEngine::plan_clips(const session::Session& s) {
  const std::uint32_t master_ch = master_format.channel_count();
  for (const auto& tc : s.tracks) {
    const track::Track& t = *tc;
    const auto it = strips.find(t.id);
    if (it == strips.end()) continue;
    const bool plays = t.kind == TrackKind::Audio && !t.inactive;
    it->second.clips.plan(s, t, plays, track_channels(t, master_ch), factories_->builtin, retired);
  }
  // An offline engine releases at once, as its rebuild does.
  if (!use_prepared) retired.clear();
  planned_ = &s;
}

// Puts every track that is not a return first, in session order, then the returns from shallow to
// deep, so a return runs after the returns that feed it. With sources at 0 and 2, a return of
// depth 1 at 1 and one of depth 0 at 3, the order is 0, 2, 3, 1. The stable sort keeps session
// order among equal depths. Entries are indices, so they hold only for the track order that was
// hashed.
void MixEngine::compute_order(const session::Session& s) {
  order.clear();
  std::vector<std::pair<std::uint32_t, std::size_t>> returns;
  for (std::size_t i = 0; i < s.tracks.size(); ++i) {
    if (is_return(s.tracks[i]->kind)) returns.emplace_back(routing_depth(s, i), i);
    else order.push_back(i);
  }
  std::stable_sort(returns.begin(), returns.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& r : returns) order.push_back(r.second);
}

void MixEngine::retire_strip(Strip& strip, SlotCtx& ctx) {
  for (auto& slot : strip.slots) ctx.retire(slot);
  ctx.retire(strip.instrument);
  strip.clips.drain(ctx.retired);
}

void MixEngine::sync(const session::Session& s) {
  ++sync_count;
  // 1. The master bus.
  master_format = mix::master_format(s);
  const std::uint32_t master_ch = master_format.channel_count();
  if (master.size() != master_ch) master.assign(master_ch, std::vector<float>(max_block, 0.0f));

  SlotCtx ctx{prepared, retired, max_block, sample_rate, use_prepared, *factories_};

  // 3. Strips of tracks that are gone.
  std::unordered_set<ids::TrackId> present;
  for (const auto& tc : s.tracks) present.insert(tc->id);
  for (auto it = strips.begin(); it != strips.end();) {
    if (present.contains(it->first)) {
      ++it;
      continue;
    }
    // Must come before the erase, which would destroy the strip together with any instance still
    // in it.
    retire_strip(it->second, ctx);
    it = strips.erase(it);
  }

  // 4. One strip per track.
  for (const auto& tc : s.tracks) {
    const track::Track& t = *tc;
    const std::uint32_t channels = track_channels(t, master_ch);
    Strip& strip = strips[t.id];
    ensure_channels(strip.buffers, channels, max_block);
    // Makes room during the rebuild, so that up to 128 held notes need no allocation within a
    // block.
    strip.held_notes.reserve(128);

    const auto& inserts = t.mixer.inserts;
    while (strip.slots.size() > inserts.size()) {
      ctx.retire(strip.slots.back());
      strip.slots.pop_back();
    }
    strip.slots.resize(inserts.size());
    for (std::size_t i = 0; i < inserts.size(); ++i) {
      auto& slot = strip.slots[i];
      const auto index = static_cast<SlotIndex>(i);
      if (!inserts[i]) {
        ctx.retire(slot);
        continue;
      }
      // A prepared instance for this slot takes over even when the identifier and channel count
      // still match.
      const bool replaced = use_prepared && prepared.contains({t.id, index});
      // Keeping a matching instance lets its state live through rebuilds caused by other tracks. A
      // slot left without a plug-in fails this test and is tried again at each rebuild.
      if (slot && slot->plugin && slot->id == inserts[i]->plugin && slot->channels == channels && !replaced) continue;
      ctx.retire(slot);
      slot = ctx.make(t.id, index, *inserts[i], channels);
    }

    // An instrument gets at least two channels, even on a mono track, so the test below compares
    // with this count and not the track's.
    const std::uint32_t inst_ch = std::max<std::uint32_t>(channels, 2);
    if (t.instrument || strip.instrument) {
      const bool replaced = use_prepared && prepared.contains({t.id, INSTRUMENT_SLOT});
      const bool keep = t.instrument && strip.instrument && strip.instrument->plugin &&
                        strip.instrument->id == t.instrument->plugin && strip.instrument->channels == inst_ch &&
                        !replaced;
      if (!keep) {
        ctx.retire(strip.instrument);
        if (t.instrument) strip.instrument = ctx.make(t.id, INSTRUMENT_SLOT, *t.instrument, inst_ch);
        // Forgetting the old sample makes the comparison below see a difference, so a new
        // instrument is given its sample even when the audio is unchanged.
        strip.sample.reset();
      }
    }

    std::shared_ptr<const source::SourceAudio> current;
    if (t.instrument && t.instrument->sample) current = s.pool.get(*t.instrument->sample);
    if (current != strip.sample) {
      if (strip.instrument && strip.instrument->plugin)
        strip.instrument->plugin->set_sample(current ? std::make_shared<PoolSample>(current) : nullptr);
      strip.sample = std::move(current);
    }
  }

  // 5, 6. Prepared instances that found no place; an offline engine releases at once.
  for (auto& [key, p] : prepared)
    if (p.plugin) retired.push_back(std::move(p.plugin));
  prepared.clear();
  if (!use_prepared) retired.clear();

  // 7, 8. Bus buffers.
  std::unordered_set<ids::BusId> bus_ids;
  for (const auto& b : s.busses) {
    bus_ids.insert(b.id);
    BusBuf& buf = buses[b.id];
    // Updated even when the buffers stay, as two formats can share a channel count.
    buf.format = b.format;
    const std::size_t ch = std::min<std::size_t>(b.format.channel_count(), MATRIX_CHANNELS);
    if (buf.buffers.size() != ch) buf.buffers.assign(ch, std::vector<float>(max_block, 0.0f));
  }
  std::erase_if(buses, [&](const auto& e) { return !bus_ids.contains(e.first); });

  work_.reserve(s.tracks.size());
}

void MixEngine::adopt(std::vector<PreparedInstance> instances) {
  for (auto& p : instances) {
    // One entry per track and slot: a later instance replaces a waiting one, which is retired
    // rather than lost.
    auto [it, fresh] = prepared.try_emplace({p.track, p.slot});
    if (!fresh && it->second.plugin) retired.push_back(std::move(it->second.plugin));
    it->second = std::move(p);
  }
  signature = FORCED;
}

// Clears state in place and keeps each instance in its slot, so no rebuild follows.
void MixEngine::reset() {
  for (auto& [id, strip] : strips) {
    for (auto& slot : strip.slots) {
      if (!slot || !slot->plugin) continue;
      slot->plugin->reset();
      slot->faulted = false;
    }
    if (strip.instrument && strip.instrument->plugin) {
      strip.instrument->plugin->all_notes_off();
      strip.instrument->plugin->reset();
      strip.instrument->faulted = false;
    }
    strip.held_notes.clear();
    strip.fresh = true;
    strip.clips.reset();
    strip.main_delay.clear();
    strip.send_delay.clear();
    strip.output_delay.clear();
  }
  meters.clear();
  master_meter.peaks.clear();
  master_meter.left = master_meter.right = 0.0f;
  master_meter.last_fault = 0;
  master_meter.fault_count = 0;
  master_meter.gain_reduction = 0.0f;
}

std::vector<PluginPtr> MixEngine::drain_plugins() {
  std::vector<PluginPtr> out = std::move(retired);
  // A moved-from vector has no guaranteed content; clearing it makes sure it is empty.
  retired.clear();
  auto take = [&](std::optional<PluginSlot>& slot) {
    if (slot && slot->plugin) out.push_back(std::move(slot->plugin));
    slot.reset();
  };
  for (auto& [id, strip] : strips) {
    for (auto& slot : strip.slots) take(slot);
    take(strip.instrument);
    strip.clips.drain(out);
  }
  for (auto& [key, p] : prepared)
    if (p.plugin) out.push_back(std::move(p.plugin));
  prepared.clear();
  // The session's structure is unchanged, so without this the next `ensure_synced` would find a
  // match and leave the emptied slots empty.
  signature = FORCED;
  planned_ = nullptr;
  return out;
}

}  // namespace zadoziv::mix
