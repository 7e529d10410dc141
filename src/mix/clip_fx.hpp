#pragma once
// Clip effects. A clip's effects are numbers in the
// session's edit state under "clip_fx.{clip}." followed by "eq." and a parameter of the
// built-in "eq_7band", "comp." and a parameter of the built-in "compressor", or "gain"
// (output gain in dB); the flag "clip_fx.bypass.{clip}" turns them off.
//
// `clip_fx_params` finds those numbers in place (no copy); `ClipFx` is one clip's chain
// (equaliser, compressor, output gain) and `ClipFx::configure` brings it in line with
// them, making an instance only when a processor is first needed and handing over only
// values that changed. When a chain starts, carries on and ends is the one rule of
// `mix/clip_chain.hpp`, which also renders a track's clips over a range offline.
//
// The pieces of a cut clip share one chain: the clip that `continues` another runs on its
// chain, so that the pieces sound, sample for sample, as the clip did (the compressor's
// detector and the filters' memory carry across the cut).

#include "mix/instances.hpp"
#include "mix/layout.hpp"
#include "model/ids.hpp"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zadoziv::session {
struct Session;
}
namespace zadoziv::clip {
struct Clip;
}
namespace zadoziv::track {
struct Track;
}

namespace zadoziv::mix {

// The most frames a clip's processors are prepared for.
inline constexpr std::uint32_t CLIP_FX_MAX_BLOCK = 16384;
// The most samples (frames times channels) `render_clips` returns: 2^29.
inline constexpr std::int64_t RENDER_MAX_SAMPLES = 536'870'912;

// The effect settings of one clip: the (name, value) pairs of the edit state's values
// whose keys start with the clip's prefix, in key order, the prefix taken off. Borrows
// the session.
class ClipFxParams {
 public:
  using Map = std::map<std::string, double, std::less<>>;

  class iterator {
   public:
    using value_type = std::pair<std::string_view, float>;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(Map::const_iterator it, std::size_t prefix) : it_(it), prefix_(prefix) {}
    value_type operator*() const {
      return {std::string_view(it_->first).substr(prefix_), static_cast<float>(it_->second)};
    }
    iterator& operator++() {
      ++it_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++it_;
      return old;
    }
    bool operator==(const iterator& o) const { return it_ == o.it_; }

   private:
    Map::const_iterator it_;
    std::size_t prefix_ = 0;
  };

  ClipFxParams(Map::const_iterator first, Map::const_iterator last, std::size_t prefix)
      : first_(first), last_(last), prefix_(prefix) {}
  iterator begin() const { return {first_, prefix_}; }
  iterator end() const { return {last_, prefix_}; }

 private:
  Map::const_iterator first_, last_;
  std::size_t prefix_;
};

// The clip's effect settings; none when the values are empty, the clip is bypassed, it
// has no setting, or a key does not fit the 64-byte key buffer.
std::optional<ClipFxParams> clip_fx_params(const session::Session& s, ids::ClipId clip);

// Whether `next` plays on exactly where `prev` ends, as the two pieces of a cut do: both
// unmuted audio clips of one source, `next` starting at `prev`'s end and reading on from
// where `prev` stops at the same speed, with effects of the same settings. Allocates
// nothing.
bool continues(const session::Session& s, const clip::Clip& prev, const clip::Clip& next);

// One clip's effect chain. A new chain has no processors and 0 dB; its owner sets
// `channels` and `sample_rate` (and, for tests, the maker of built-ins).
struct ClipFx {
  PluginPtr eq;          // "eq_7band"
  PluginPtr compressor;  // "compressor"
  std::uint32_t channels = 0;
  float gain_db = 0.0f;
  float sample_rate = 48000.0f;
  PluginFactories::CreateFn make = nullptr;  // the built-in factory when unset

  // Makes the processors the settings need (and drops those they no longer name), hands
  // over the values that differ from the processors' own, and takes the output gain.
  void configure(const ClipFxParams& params);
  // The equaliser, the compressor and the output gain over the first `frames` samples
  // of every channel (fewer for a shorter one), in place; frames is at most
  // CLIP_FX_MAX_BLOCK.
  void process(Channels& buffers, std::uint32_t frames);
  // The same over samples [from, to); to - from is at most CLIP_FX_MAX_BLOCK.
  void process(Channels& buffers, std::size_t from, std::size_t to);
  // The processors' summed latency (a compressor's lookahead).
  std::uint32_t latency() const;
  // Clears the processors' memory and takes their values to their settings at once, as
  // for a chain made just now.
  void restart();
};

// The output gain of a chain: 1 when |gain_db| is at most 0.000001 (not applied), 0 at
// -144 dB or below, else 10^(min(gain_db, 200) / 20).
float clip_fx_gain(float gain_db);

}  // namespace zadoziv::mix
