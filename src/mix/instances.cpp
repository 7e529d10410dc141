/*
 * Lists the hosted plug-ins a session needs, makes instances through the factories and places them
 * in strip slots. The specs and SlotCtx::make identify a place by the same track and slot pair,
 * and make accepts a prepared instance only if its identifier and channel count still match.
 * Instances taken out of service are moved to a shared list rather than destroyed on the spot.
 */
#include "mix/instances.hpp"

#include "au-host/au_host.hpp"
#include "base/log.hpp"
#include "clap-host/clap_host.hpp"
#include "dsp/plugins/builtins.hpp"
#include "mix/layout.hpp"
#include "model/b64.hpp"
#include "model/session.hpp"
#include "vst3-host/vst3_host.hpp"

#include <algorithm>

namespace zadoziv::mix {

namespace {
constexpr std::string_view TARGET = "zadoziv_mix";

std::optional<std::vector<std::uint8_t>> decoded_state(const mixer::Insert& insert) {
  if (!insert.state) return std::nullopt;
  return b64::decode(insert.state->get());
}

PluginPtr ask(PluginFactories::CreateFn fn, std::string_view id) { return fn ? fn(id) : nullptr; }
}  // namespace

const PluginFactories& default_factories() {
  static const PluginFactories f{&dsp::plugins::instantiate, &clap_host::create, &vst3_host::create, &au_host::create};
  return f;
}

bool is_hosted(std::string_view id) { return id.starts_with("clap:") || id.starts_with("vst3:") || id.starts_with("au:"); }

std::vector<InstanceSpec> instance_specs(const session::Session& s) {
  std::vector<InstanceSpec> out;
  const std::uint32_t master = master_channels(s);
  for (const auto& tc : s.tracks) {
    const track::Track& t = *tc;
    const std::uint32_t c = track_channels(t, master);
    const auto& inserts = t.mixer.inserts;
    // Empty and built-in slots are skipped but still counted, so i stays the insert's real slot
    // index, which the prepared map is searched by.
    for (std::size_t i = 0; i < inserts.size(); ++i) {
      if (!inserts[i] || !is_hosted(inserts[i]->plugin)) continue;
      out.push_back({inserts[i]->plugin, decoded_state(*inserts[i]), t.id, static_cast<SlotIndex>(i), c});
    }
    // An instrument gets at least 2 channels even on a one-channel strip, because
    // render_instrument then hands it the strip channel and the scratch array as a pair.
    if (t.instrument && is_hosted(t.instrument->plugin))
      out.push_back({t.instrument->plugin, decoded_state(*t.instrument), t.id, INSTRUMENT_SLOT, std::max<std::uint32_t>(c, 2)});
  }
  return out;
}

CreatedInstance create_instance(std::string_view id, std::optional<std::span<const std::uint8_t>> state,
                                std::uint32_t max_block, float sample_rate, std::uint32_t channels,
                                const PluginFactories& f) {
  CreatedInstance r;
  r.plugin = ask(f.builtin, id);
  if (r.plugin) {
    r.plugin->prepare(48000.0f, 1024, 2);
  } else {
    for (auto fn : {f.clap, f.vst3, f.au})
      if ((r.plugin = ask(fn, id))) break;
  }
  if (!r.plugin) return r;
  // The state is loaded before the final preparation, so the plug-in is set up for the real rate,
  // block size and channels last, whether or not it took the state.
  if (state && !r.plugin->load_state(*state)) {
    log::warn(TARGET, "{}: the plugin did not accept its stored state", id);
    r.state_refused = true;
  }
  r.plugin->prepare(sample_rate, max_block, channels);
  return r;
}

float PoolSample::sample_rate() const { return static_cast<float>(audio_->sample_rate()); }
std::uint32_t PoolSample::num_channels() const { return static_cast<std::uint32_t>(audio_->channel_count()); }
std::optional<std::span<const float>> PoolSample::channel(std::uint32_t index) const {
  if (index >= audio_->channel_count()) return std::nullopt;
  return audio_->channel(index);
}
std::uint64_t PoolSample::frames() const { return audio_->frames(); }

std::optional<PluginSlot> SlotCtx::make(ids::TrackId track, SlotIndex slot, const mixer::Insert& insert,
                                        std::uint32_t channels) {
  const std::string& id = insert.plugin;
  PluginPtr plugin;
  // With use_prepared set, a hosted plug-in that is not in the map leaves the slot empty; it is
  // not made here as a fallback.
  if (is_hosted(id) && use_prepared) {
    auto it = prepared.find({track, slot});
    if (it == prepared.end()) return std::nullopt;
    PreparedInstance p = std::move(it->second);
    // The entry is erased before the checks, so a prepared instance is offered once, even when it
    // turns out not to match.
    prepared.erase(it);
    if (p.id != id || p.channels != channels) {
      if (p.plugin) retired.push_back(std::move(p.plugin));
      return std::nullopt;
    }
    plugin = std::move(p.plugin);
  } else if (is_hosted(id)) {
    const auto state = decoded_state(insert);
    std::optional<std::span<const std::uint8_t>> view;
    // The view points into state, which therefore has to outlive the create_instance call.
    if (state) view = std::span<const std::uint8_t>(*state);
    plugin = create_instance(id, view, max_block, sample_rate, channels, factories).plugin;
  } else {
    plugin = create_instance(id, std::nullopt, max_block, sample_rate, channels, factories).plugin;
  }
  if (!plugin) return std::nullopt;
  return PluginSlot{id, {}, std::move(plugin), channels, false};
}

void SlotCtx::retire(std::optional<PluginSlot>& slot) {
  // The instance is moved out first, since resetting the slot while it still owned the plug-in
  // would destroy it here.
  if (slot && slot->plugin) retired.push_back(std::move(slot->plugin));
  slot.reset();
}

}  // namespace zadoziv::mix
