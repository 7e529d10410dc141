#pragma once
// What the built-in instruments share: the event record, the 512-event queue that carries
// notes and controllers from the note calls to the next block, the order in which a block
// applies them between its samples, the attack-decay-sustain-release envelope, and the
// base class that runs a block through the queue.

#include "dsp/param_plugin.hpp"
#include "dsp/plugin.hpp"
#include "dsp/util.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zadoziv::dsp::plugins::synth {

enum class EventKind : std::uint8_t {
  NoteOn = 0,
  NoteOff = 1,
  AllNotesOff = 2,
  Sustain = 3,           // data1: 1 when the pedal is pressed
  PitchBend = 4,         // value: frequency ratio
  ResetControllers = 5,
};

struct Event {
  EventKind kind = EventKind::NoteOn;
  std::uint8_t data1 = 0;    // note number, or the pedal's on flag
  std::uint8_t data2 = 0;    // velocity
  float value = 0.0f;        // pitch-bend ratio
  std::uint64_t offset = 0;  // sample offset inside the next block
};

inline constexpr std::size_t QUEUE_CAPACITY = 512;
// The most frames handed to a render call at once; instruments size their scratch by it.
inline constexpr std::uint32_t RENDER_CHUNK = 64;
inline constexpr std::string_view QUEUE_LOG_TARGET = "zadoziv_dsp::plugins::synth";

// The events waiting for the next block. Storage for 512 events is made in the
// constructor; nothing here allocates afterwards.
class EventQueue {
 public:
  EventQueue() { pending_.reserve(QUEUE_CAPACITY); }

  // Appends the event; with 512 already waiting it is dropped and the warning
  // "instrument event queue full; dropping event" is logged.
  void push(const Event& event);
  void clear() { pending_.clear(); }
  std::size_t size() const { return pending_.size(); }

  // Runs one block of `frames`. The waiting events are taken in offset order (equal
  // offsets keep their queue order) and the queue is emptied. Before frame n every taken
  // event with offset <= n is passed to apply(event), before the last frame all that
  // remain; the frames between events go to render(begin, end) in runs of at most
  // RENDER_CHUNK. With 0 frames every event is applied and nothing is rendered.
  template <class Apply, class Render>
  void run(std::uint32_t frames, Apply&& apply, Render&& render) {
    const std::size_t count = take();
    std::size_t next = 0;
    std::uint32_t pos = 0;
    while (pos < frames) {
      const bool last = pos + 1 == frames;
      while (next < count && (last || block_[next].offset <= pos)) apply(block_[next++]);
      std::uint32_t end = frames;
      if (next < count) end = static_cast<std::uint32_t>(std::min<std::uint64_t>(block_[next].offset, frames - 1));
      end = std::min(end, pos + RENDER_CHUNK);
      render(pos, end);
      pos = end;
    }
    while (next < count) apply(block_[next++]);
  }

 private:
  // Moves the waiting events into block_ in stable offset order; returns their count.
  std::size_t take();

  std::vector<Event> pending_;
  std::array<Event, QUEUE_CAPACITY> block_{};
};

// Stage of an envelope.
enum class EnvStage : std::uint8_t { Idle = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };

// The per-sample rates of an envelope.
struct AdsrRates {
  float attack = 1.0f;    // added per sample while rising
  float decay = 0.001f;   // multiplier of the distance to the sustain level
  float sustain = 0.0f;   // 0 .. 1
  float release = 0.001f; // multiplier while releasing

  // Attack rises linearly in its time; decay and release cover 60 dB in theirs.
  static AdsrRates from_ms(float attack_ms, float decay_ms, float sustain_percent, float release_ms, float rate);
};

// An attack-decay-sustain-release envelope.
struct Envelope {
  float level = 0.0f;
  EnvStage stage = EnvStage::Idle;

  bool active() const { return stage != EnvStage::Idle; }
  void release() {
    if (stage != EnvStage::Idle) stage = EnvStage::Release;
  }
  // Advances one sample and returns the new level.
  float step(const AdsrRates& r) {
    switch (stage) {
      case EnvStage::Attack:
        level += r.attack;
        if (level >= 1.0f) {
          level = 1.0f;
          stage = EnvStage::Decay;
        }
        break;
      case EnvStage::Decay:
        level = (level - r.sustain) * r.decay + r.sustain;
        if (std::fabs(level - r.sustain) < 1e-4f) stage = EnvStage::Sustain;
        break;
      case EnvStage::Sustain:
        level = r.sustain;
        break;
      case EnvStage::Release:
        level *= r.release;
        if (level < 1e-5f) {
          level = 0.0f;
          stage = EnvStage::Idle;
        }
        break;
      case EnvStage::Idle:
        break;
    }
    return level;
  }
};

// The frame of a built-in instrument: its description and parameters, the event queue fed
// by the note calls, the prepared rate and channel count, and the smoothed output gain. A
// block runs the queue: events are applied between samples and the frames between them
// rendered.
class Instrument : public ParamPlugin {
 public:
  void process(ChannelBuffers buffers, std::uint32_t frames) override;
  void note_on(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity) override;
  void note_off(std::uint32_t offset, std::uint8_t note) override;
  void all_notes_off() override;

  std::size_t queued() const { return queue_.size(); }

 protected:
  // The description must outlive the instance (the built-ins' are static).
  Instrument(const PluginInfo& info, Smoothed gain) : ParamPlugin(info), gain_(gain) {}

  // Keeps the sanitised rate and at most 64 channels, and smooths the output gain over 20 ms.
  void prepare_rate(float sample_rate, std::uint32_t channels);
  // Recomputes what depends on the parameters; run when one is stored.
  virtual void update() = 0;
  void changed(std::size_t) override { update(); }
  virtual void apply(const Event& e) = 0;
  // Writes frames begin .. end (at most RENDER_CHUNK) of the first `channels` buffers.
  virtual void render(ChannelBuffers buffers, std::size_t channels, std::uint32_t begin, std::uint32_t end) = 0;

  EventQueue queue_;
  std::uint32_t channels_ = 0;
  float rate_ = DEFAULT_RATE;
  Smoothed gain_;
};

}  // namespace zadoziv::dsp::plugins::synth
