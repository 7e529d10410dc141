#pragma once
// The built-in instrument "drum_synth": a drum kit synthesised from General MIDI note
// numbers (kick, snare, clap, closed and open hi-hat, four toms, crash and ride) with 24
// voices. Notes are queued like the subtractive synthesizer's; note-offs never end a drum.

#include "dsp/biquad.hpp"
#include "dsp/plugins/instrument.hpp"
#include "dsp/util.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zadoziv::dsp::plugins::drums {

extern const std::vector<ParamInfo> DRUM_PARAMS;
extern const PluginInfo DRUM_INFO;

inline constexpr std::size_t DRUM_VOICES = 24;

enum class DrumKind : std::int32_t {
  Free = -1, Kick = 0, Snare = 1, Clap = 2, ClosedHat = 3, OpenHat = 4, Tom = 5, Crash = 6, Ride = 7,
};
inline constexpr std::size_t DRUM_KINDS = 8;

// The drum a note plays and, for toms, its base frequency; none for other notes.
struct NoteDrum {
  DrumKind kind;
  float base_hz = 0.0f;
};
std::optional<NoteDrum> drum_of(std::uint8_t note);

struct DrumVoice {
  DrumKind kind = DrumKind::Free;
  std::uint64_t count = 0;               // samples since the note started
  std::array<float, 6> metal{};          // phases of the metallic sound
  std::uint64_t stamp = 0;               // the instrument's note counter at note-on
  float vel_gain = 0.0f;
  float amp = 0.0f, amp_c = 0.0f;        // level and per-sample decay
  float noise = 0.0f, noise_c = 0.0f;    // noise level (the noise mix of cymbals and hats)
  float pitch = 0.0f, pitch_c = 0.0f;    // pitch envelope
  float start_hz = 0.0f, end_hz = 0.0f;
  float phase = 0.0f;
  biquad::Biquad bq1, bq2;
  std::uint32_t rng = 0;

  bool free() const { return kind == DrumKind::Free; }
};

class DrumSynth final : public synth::Instrument {
 public:
  DrumSynth();

  void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) override;
  void reset() override;
  std::uint32_t tail_samples() const override;
  // Drums end by themselves: note-offs are not even queued.
  void note_off(std::uint32_t, std::uint8_t) override {}

  std::span<const DrumVoice, DRUM_VOICES> voices() const { return voices_; }

 private:
  struct Filters {
    biquad::Coeffs first, second;
  };

  // Only the level takes effect at once; the rest is read at note-on.
  void update() override;
  void apply(const synth::Event& e) override;
  void render(ChannelBuffers buffers, std::size_t channels, std::uint32_t begin, std::uint32_t end) override;
  void design_filters();
  void start(std::uint8_t note, std::uint8_t velocity);

  std::array<DrumVoice, DRUM_VOICES> voices_{};
  std::uint64_t notes_ = 0;
  // The fixed filter designs of each kind at the prepared rate.
  std::array<Filters, DRUM_KINDS> filters_{};
  std::uint32_t burst_ = 1;       // clap burst period in samples
  std::uint64_t min_life_ = 0;    // samples a voice lives at least (unless silent)
};

}  // namespace zadoziv::dsp::plugins::drums
