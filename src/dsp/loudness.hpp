#pragma once
// Programme loudness after ITU-R BS.1770 / EBU R 128: K-weighting, 400 ms gated blocks
// (absolute gate -70 LUFS, relative gate -10 LU), momentary (400 ms) and short-term (3 s)
// loudness, loudness range (EBU Tech 3342) and the 4x oversampled true peak.
//
// A meter measures one programme with a fixed channel count and rate; feed it in order.
// Everything is allocated in the constructor; process allocates nothing.

#include "dsp/biquad.hpp"
#include "dsp/pan.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace zadoziv::dsp::meter {

// BS.1770-4 channel weight of a loudspeaker: 0 for the LFE, 1.41 for an ear-level
// speaker (elevation below 30 degrees) with 60 <= |azimuth| <= 120, 1.0 otherwise.
float bs1770_weight(const pan::SpeakerPos& speaker);

// The K-weighting stages at a rate: the high-shelf pre-filter, then the high-pass.
std::array<biquad::Coeffs, 2> k_weighting(float rate);

class LoudnessMeter {
 public:
  static constexpr std::size_t BINS = 1800;
  static constexpr std::size_t RING = 30;
  static constexpr std::size_t TP_TAPS = 12;

  // A meter for a channel count alone: exactly 6 channels are weighted 1, 1, 1, 0, 1.41,
  // 1.41 (L R C LFE Ls Rs), any other count 1.0 each. At most 64 channels; 0 counts as 1.
  LoudnessMeter(std::uint32_t channels, float sample_rate);
  // A meter with one weight per channel (at most 64; none gives one channel of weight 1).
  LoudnessMeter(std::span<const float> weights, float sample_rate);
  // A meter weighted by loudspeaker position (bs1770_weight), for callers that know the
  // channel format.
  static LoudnessMeter for_speakers(std::span<const pan::SpeakerPos> speakers, float sample_rate);

  // Measures min(buffers, channels) channels over min(frames, each buffer's length) frames.
  void process(std::span<const std::span<const float>> buffers, std::uint32_t frames);
  void process(std::span<const std::span<float>> buffers, std::uint32_t frames);

  // Gated integrated loudness in LUFS; -144 when nothing passes the gates.
  float integrated_lufs() const;
  // Loudness of the last 400 ms (missing sub-blocks count as silence); -144 for silence.
  float momentary_lufs() const;
  // Loudness of the last 3 s (missing sub-blocks count as silence); -144 for silence.
  float short_term_lufs() const;
  // Loudness range in LU (EBU Tech 3342) over the complete 3 s windows, one every 100 ms:
  // absolute gate -70 LUFS, relative gate -20 LU, the spread between the 10th and 95th
  // percentiles. 0 when no window passes the gates.
  float loudness_range_lu() const;
  // Largest true-peak sample magnitude so far (linear), and in dBTP (at least -144).
  float true_peak() const { return true_peak_; }
  float true_peak_db() const;

  std::uint32_t channels() const { return channels_; }
  float rate() const { return rate_; }
  std::span<const float> weights() const { return weights_; }

 private:
  void init(float rate);
  template <class Buffers>
  void process_any(Buffers buffers, std::uint32_t frames);
  void run_chunk(const float* const* in, std::uint32_t measured, std::uint32_t n);
  void close_sub_block();

  std::uint32_t channels_ = 1;
  std::uint32_t groups_ = 1;  // channels in groups of four lanes
  float rate_ = 48000.0f;
  std::vector<float> weights_;
  std::array<biquad::Coeffs, 2> k_{};
  // Filter state per lane, four lanes per group: stage 1 z1, z2; stage 2 z1, z2.
  std::vector<float> state_;
  std::vector<double> sums_;  // per lane
  std::vector<std::uint64_t> hist_count_;
  std::vector<double> hist_energy_;
  std::vector<std::uint64_t> st_count_;
  std::vector<double> st_energy_;
  std::vector<float> tp_buf_;  // per channel: 11 history samples then one chunk
  std::array<std::array<float, TP_TAPS>, 4> tp_phases_{};
  std::array<double, RING> ring_{};
  std::uint32_t ring_pos_ = 0;
  std::uint32_t ring_filled_ = 0;
  std::uint32_t sub_len_ = 1;
  std::uint32_t sub_pos_ = 0;
  float true_peak_ = 0.0f;
};

}  // namespace zadoziv::dsp::meter
