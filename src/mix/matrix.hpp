#pragma once
// Channel matrices: how audio moves from one channel layout to another (a strip into
// the master or a bus, a send into a bus, a bus into the aux strip that listens to it).
// `build_matrix` describes a move as a 16-by-16 gain matrix from the two layouts, the pan
// positions and an optional surround position; `apply_matrix_span` adds a stretch of
// samples through it; `pan_at` reads a strip's pan knob at a position. Also the fold of a
// multichannel buffer down to stereo for bounces and the channel count of a render
// target. The matrix functions and `pan_at` allocate nothing.

#include "mix/layout.hpp"
#include "model/channel_format.hpp"
#include "model/ids.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace zadoziv::mixer {
struct SurroundPan;
}

namespace zadoziv::mix {

// Row = source channel, column = destination channel.
struct GainMatrix {
  std::array<std::array<float, MATRIX_CHANNELS>, MATRIX_CHANNELS> g{};
  float at(std::size_t src, std::size_t dst) const { return g[src][dst]; }
  friend bool operator==(const GainMatrix&, const GainMatrix&) = default;
};

// What a move is panned by: the pans of the first and second source channel (-1 left,
// +1 right; a one-channel source uses the first; a pair is passed as -1 and +1) and an
// optional surround position.
struct PanSpec {
  std::array<float, 2> pans{0.0f, 0.0f};
  const mixer::SurroundPan* surround = nullptr;
};

// 0: centre at -3 dB, 1: -4.5 dB, 2: -6 dB, 3: linear balance.
using PanLaw = std::uint8_t;

// Gain of each speaker into the left and right side of a stereo fold-down.
std::pair<float, float> stereo_fold_gains(mixer::Speaker s);

GainMatrix build_matrix(mixer::ChannelFormat src_format, std::uint32_t src_channels, mixer::ChannelFormat dst_format,
                        std::uint32_t dst_channels, const PanSpec& pan, PanLaw law);
GainMatrix identity_matrix(std::uint32_t channels);

// dst[o][t] += sum over k of (src[k][t] * gain) * m[k][o] for from <= t < to, over the
// non-zero entries of each column (a NaN entry counts); a source channel shorter than
// t + 1 adds nothing and a destination channel is written only inside its length.
// Sources and destinations are distinct arrays.
void apply_matrix_span(std::span<const std::vector<float>> src, std::size_t from, std::size_t to,
                       std::span<std::vector<float>> dst, float gain, const GainMatrix& m);

// The pan of a track's knob (0 or 1) at a position: the stored pan (0 for knob 0 and 1
// for knob 1 when the strip stores none), or the Pan lane's value when the automation
// mode is not Off and the lane has points.
float pan_at(const track::Track& t, std::uint8_t knob, std::int64_t position);

// Two channels folded from a multichannel buffer by the stereo fold table; a copy for two
// channels or fewer. Allocates its result.
Channels fold_down_stereo(mixer::ChannelFormat format, const Channels& channels);
// The same fold of the first `frames` samples of every channel (a shorter channel adds
// the samples it has) into `out`, made two channels of `frames` samples. Allocates
// nothing once `out` has held two channels of that length, so a render can fold every
// block into the same buffers.
void fold_down_stereo(mixer::ChannelFormat format, std::span<const std::vector<float>> channels, std::size_t frames,
                      Channels& out);

// What an offline render produces: the main output, or the mix of one bus.
struct MainTarget {
  friend bool operator==(const MainTarget&, const MainTarget&) = default;
};
using RenderTarget = std::variant<MainTarget, ids::BusId>;

// The channel count of a render target: the master's (see master_channels), or the
// bus's layout uncapped (0 for a bus the session does not have).
std::uint32_t source_channels(const session::Session& s, const RenderTarget& target);

}  // namespace zadoziv::mix
