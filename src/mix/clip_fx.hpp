#pragma once
// Clip effects and the rendering of a track's clips. A clip's effects are numbers in the
// session's edit state under "clip_fx.{clip}." followed by "eq." and a parameter of the
// built-in "eq_7band", "comp." and a parameter of the built-in "compressor", or "gain"
// (output gain in dB); the flag "clip_fx.bypass.{clip}" turns them off.
//
// `clip_fx_params` finds those numbers in place (no copy); `ClipFx` is one clip's chain
// (equaliser, compressor, output gain) and `ClipFx::configure` brings it in line with
// them, making an instance only when a processor is first needed and handing over only
// values that changed, so strips reconfigure their chains in every block without
// allocating. `ClipsRender` renders every clip of a track over a range piece by piece,
// effects included, each clip's chain running on from piece to piece, for the offline
// editing operations; `render_clips` is the whole range in one piece.
//
// The pieces of a cut clip share one chain: where a clip ends, the clip that `continues`
// it takes its chain over and runs it on, so that the pieces sound, sample for sample,
// as the clip did (the compressor's detector and the filters' memory carry across the
// cut), live and offline alike.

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
// Offline, clip effects run in chunks of this many frames counted from the start of the
// rendered range.
inline constexpr std::uint32_t CLIP_FX_CHUNK = 4096;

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
};

// The output gain of a chain: 1 when |gain_db| is at most 0.000001 (not applied), 0 at
// -144 dB or below, else 10^(min(gain_db, 200) / 20).
float clip_fx_gain(float gain_db);

// Every clip of the track's active playlist over [start, end), with clip effects, a
// piece at a time: each clip with effects has one chain for the whole range, at the
// clip's settings from the range's start and run to the range's end (its tail after the
// clip included), in chunks of CLIP_FX_CHUNK frames counted from `start`; a clip that
// another in the range `continues` hands its chain over to it at its end instead. A
// chain at its settings fed silence gives silence and stays as it is, so it is made, and
// first run, at its clip's first frame: the result is that of running it from `start`,
// and the clip sounds the same wherever the range begins. While every piece but the last
// is a multiple of CLIP_FX_CHUNK, the pieces are sample for sample what one whole render
// gives. Borrows the session, which must not change meanwhile. After the first piece it
// allocates nothing but the chains it makes, for pieces no longer than the first.
class ClipsRender {
 public:
  ClipsRender(const session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t end,
              PluginFactories::CreateFn make = nullptr);

  // The next min(frames, remaining()) frames into `out`, one buffer per channel of the
  // track's layout (reused, resized to the piece); `out` is emptied for an unknown track
  // and holds silence where the active playlist index names none.
  void next(Channels& out, std::size_t frames);
  std::uint64_t remaining() const { return length_ - done_; }

 private:
  struct Chain {
    const clip::Clip* clip = nullptr;
    std::optional<ClipFxParams> params;  // none: the clip plays as it is
    ClipFx fx;
    bool started = false;
    std::optional<std::size_t> next;  // the entry whose clip continues this one
    bool handed = false;              // the chain went on to `next` at the clip's end
  };
  const session::Session& s_;
  const track::Track* track_ = nullptr;
  PluginFactories::CreateFn make_ = nullptr;
  std::int64_t start_ = 0;
  std::uint64_t length_ = 0;
  std::uint64_t done_ = 0;
  std::vector<Chain> clips_;  // the unmuted clips the range reaches, in playlist order
  Channels rendered_;         // one clip's audio over the piece, run through its chain in place
};

// The whole of [start, end) as one piece of a ClipsRender, min(end - start, 2^29 /
// channels) frames long. No channels for an unknown track; silent buffers when the active
// playlist index names none.
Channels render_clips(const session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t end,
                      PluginFactories::CreateFn make = nullptr);
// The same into `out`, whose buffers are reused.
void render_clips_into(Channels& out, const session::Session& s, ids::TrackId track, std::int64_t start,
                       std::int64_t end, PluginFactories::CreateFn make = nullptr);

}  // namespace zadoziv::mix
