#pragma once
// Channel counts of the mix: the master bus's layout, the channel count of a track's
// strip (one rule shared by the engine's rebuild and by the list of hosted instances a
// session needs), the planar channel buffers the engine works on and a stack-held list
// of spans for handing them to a plug-in without allocating.

#include "model/channel_format.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zadoziv::session {
struct Session;
}
namespace zadoziv::track {
struct Track;
}

namespace zadoziv::mix {

// Planar 32-bit float audio, one growable array per channel.
using Channels = std::vector<std::vector<float>>;

// The most channels a layout has (7th-order Ambisonics); a strip never has more.
inline constexpr std::size_t MAX_CHANNELS = 64;
// The most channels a gain matrix, a bus and the master mix.
inline constexpr std::size_t MATRIX_CHANNELS = 16;

// The master bus's layout: the first output path's, with Mono and Ambisonics of more
// than 16 channels (order 4 and above) taken as Stereo; Stereo without output paths.
mixer::ChannelFormat master_format(const session::Session& s);
// The channel count of master_format.
std::uint32_t master_channels(const session::Session& s);
// The channel count of a track's strip: the master's for a Master track; the layout's
// for any other, where a Mono Instrument track gets 2. Not capped: plug-in hosts cap
// the channels they hand to a plug-in themselves.
std::uint32_t track_channels(const track::Track& t, std::uint32_t master_channels);

// Spans over the first `frames` samples (or fewer, for a shorter array) of up to
// MAX_CHANNELS arrays, held on the stack.
class SpanList {
 public:
  SpanList(Channels& channels, std::size_t frames);
  // Samples [from, to) of every channel (fewer for a shorter one).
  SpanList(Channels& channels, std::size_t from, std::size_t to);
  std::span<const std::span<float>> view() const { return {spans_.data(), count_}; }

 private:
  std::array<std::span<float>, MAX_CHANNELS> spans_{};
  std::size_t count_ = 0;
};

// Whether any of the first `frames` samples of any channel is NaN or infinite.
bool any_non_finite(const Channels& channels, std::size_t frames);
// Sets the first `frames` samples (or fewer) of every channel to 0.
void clear_frames(Channels& channels, std::size_t frames);
// Makes `channels` hold `count` arrays of `length` zeros unless it already holds exactly
// that many arrays of that length (then nothing changes).
void ensure_channels(Channels& channels, std::size_t count, std::size_t length);

}  // namespace zadoziv::mix
