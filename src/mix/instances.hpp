#pragma once
// Plug-in instances of the mix: which hosted instances a session needs
// (`instance_specs`), the making of one instance of any kind with its stored state
// (`create_instance`), the filling and emptying of a strip's slots during the engine's
// rebuild (`SlotCtx`), the records that carry instances from the main thread to the
// audio side (`InstanceSpec`, `PreparedInstance`) and the decoded audio handed to an
// instrument (`PoolSample`).
//
// Built-in processors are made by the engine itself, on whatever thread rebuilds it, and
// take their settings from the insert's values in every block. Hosted plug-ins are made
// with their stored state; the live engine receives them ready made from the main
// thread. Instances are made through `PluginFactories`: the built-in factory and the
// entry points of the three plug-in hosts, each answering none for an identifier that
// is not of its form.

#include "dsp/plugin.hpp"
#include "model/ids.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zadoziv::session {
struct Session;
}
namespace zadoziv::source {
struct SourceAudio;
}
namespace zadoziv::mixer {
struct Insert;
}

namespace zadoziv::mix {

using PluginPtr = std::unique_ptr<dsp::Plugin>;

// An insert slot 0..9, or INSTRUMENT_SLOT for the instrument of a track.
using SlotIndex = std::uint32_t;
inline constexpr SlotIndex INSTRUMENT_SLOT = ~SlotIndex{0};

// The makers of instances by identifier, asked in the order built-in, CLAP, VST 3,
// Audio Unit. An entry that is not set answers none.
struct PluginFactories {
  using CreateFn = PluginPtr (*)(std::string_view id);
  CreateFn builtin = nullptr;
  CreateFn clap = nullptr;
  CreateFn vst3 = nullptr;
  CreateFn au = nullptr;
};
// The factories of the program: the built-in processors and the hosts that are built.
const PluginFactories& default_factories();

// "clap:" or "vst3:" or "au:" at the start (the prefix alone counts): a hosted plug-in.
// Every other identifier names a built-in processor.
bool is_hosted(std::string_view id);

// What one hosted instance of a (track, slot) must be.
struct InstanceSpec {
  std::string id;
  std::optional<std::vector<std::uint8_t>> state;  // decoded stored state; none when absent or invalid
  ids::TrackId track;
  SlotIndex slot = 0;
  std::uint32_t channels = 0;
};

// An instance made on the main thread for a place in the mix.
struct PreparedInstance {
  std::string id;
  PluginPtr plugin;
  ids::TrackId track;
  SlotIndex slot = 0;
  std::uint32_t channels = 0;
};

// One running plug-in of a strip.
struct PluginSlot {
  std::string id;
  std::vector<float> param_cache;  // the values last handed to the plug-in
  PluginPtr plugin;
  std::uint32_t channels = 0;      // what the instance was prepared for
  bool faulted = false;            // produced non-finite output; skipped until reset or rebuilt
  bool handed = false;             // values were handed over since the instance was placed here
};

// The hosted instances a session needs, track by track (inactive ones too): one per
// hosted insert, with the strip's channel count, and one for a hosted instrument with at
// least 2 channels.
std::vector<InstanceSpec> instance_specs(const session::Session& s);

struct CreatedInstance {
  PluginPtr plugin;            // none when no factory makes the identifier
  bool state_refused = false;  // a state was given and the instance did not accept it
};
// Makes and prepares an instance: a built-in first (prepared once with 1024 frames, 2
// channels and 48 kHz as it is made), else the first host that makes it; then the state,
// if given, and the preparation with the given values. A refused state is logged and the
// instance still returned.
CreatedInstance create_instance(std::string_view id, std::optional<std::span<const std::uint8_t>> state,
                                std::uint32_t max_block, float sample_rate, std::uint32_t channels,
                                const PluginFactories& factories = default_factories());

// Decoded source audio as an instrument's sample; shares the audio.
class PoolSample final : public dsp::SampleSource {
 public:
  explicit PoolSample(std::shared_ptr<const source::SourceAudio> audio) : audio_(std::move(audio)) {}
  float sample_rate() const override;
  std::uint32_t num_channels() const override;
  std::optional<std::span<const float>> channel(std::uint32_t index) const override;
  std::uint64_t frames() const override;

 private:
  std::shared_ptr<const source::SourceAudio> audio_;
};

using PreparedMap = std::map<std::pair<ids::TrackId, SlotIndex>, PreparedInstance>;

// Slot making inside the engine's rebuild; borrows the engine's prepared instances and
// its list of instances taken out of service.
struct SlotCtx {
  PreparedMap& prepared;
  std::vector<PluginPtr>& retired;
  std::uint32_t max_block = 0;
  float sample_rate = 48000.0f;
  bool use_prepared = false;
  const PluginFactories& factories;

  // A slot for the insert: a prepared instance (hosted, when use_prepared), or one made
  // here; none when nothing matches or can be made.
  std::optional<PluginSlot> make(ids::TrackId track, SlotIndex slot, const mixer::Insert& insert, std::uint32_t channels);
  // Moves the slot's instance, if any, onto `retired` and empties the slot.
  void retire(std::optional<PluginSlot>& slot);
};

}  // namespace zadoziv::mix
