#pragma once
// Stateless panning: the stereo pan laws and the surround panner, which turns a position
// on a square pad into one gain per loudspeaker by pairwise constant-power panning of
// virtual sources, with spread, height and centre-speaker handling. No allocation.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace zadoziv::dsp::pan {

// One loudspeaker: azimuth in degrees (0 front, positive to the right), elevation in
// degrees, and whether it is an LFE channel (which never receives panned signal).
struct SpeakerPos {
  float azimuth = 0.0f;
  float elevation = 0.0f;
  bool is_lfe = false;
};

// Only the first 16 speakers of a layout are considered.
inline constexpr std::size_t MAX_SPEAKERS = 16;

// Stereo pan laws by index: 0 = -3 dB at centre, 1 = -4.5 dB, 2 = -6 dB, 3 = linear balance.
// An index above 3 is taken as law 0.
enum class Law : std::uint8_t { Minus3 = 0, Minus4_5 = 1, Minus6 = 2, Linear = 3 };
inline constexpr float CENTRE_DB[] = {-3.0f, -4.5f, -6.0f};

// (left gain, right gain) for a pan position -1 .. 1 (NaN as 0).
std::pair<float, float> gains(std::uint8_t law, float pan);

// A surround pan position.
struct Position {
  float x = 0.0f;           // -1 left .. 1 right
  float y = 1.0f;           // -1 back .. 1 front
  float z = 0.0f;           // height 0 .. 1
  float divergence = 0.0f;  // spread at the pad's edge, 0 .. 1
  float center = 1.0f;      // share of centred signal the centre speaker keeps, 0 .. 1
};

// Azimuth in degrees that a puck position points at on this layout.
float puck_azimuth(std::span<const SpeakerPos> speakers, float x, float y);
// The puck position on the edge of the square whose azimuth is the given one.
std::pair<float, float> azimuth_to_puck(std::span<const SpeakerPos> speakers, float azimuth);
// Adds `power` for one direction to the speakers of a layer (0 ear, 1 height); false
// when the layer has no speaker. `powers` holds one entry per speaker (up to 16).
bool pair_power(std::span<const SpeakerPos> speakers, int layer, std::span<float> powers, float azimuth, float power);
// One amplitude gain per speaker for a single direction.
void direction_gains(std::span<const SpeakerPos> speakers, std::span<float> gains_out, float azimuth, float elevation);
// One amplitude gain per speaker for a pan position.
void surround_gains(std::span<const SpeakerPos> speakers, const Position& pos, std::span<float> gains_out);

}  // namespace zadoziv::dsp::pan
