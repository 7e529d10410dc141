#pragma once
// The interface through which every audio processor is driven (built-in and hosted),
// with the small companion interfaces of hosted plug-ins and the sampler, and the
// per-block musical position.
//
// Real-time rules: process, set_transport, set_param, param, the note and MIDI calls,
// latency and gain_reduction_db run on the audio thread and never allocate, lock,
// block or throw. Everything that allocates happens in the constructor or in prepare.

#include "dsp/info.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zadoziv::dsp {

// Planar 32-bit channel buffers, overwritten in place. Channels may differ in length.
using ChannelBuffers = std::span<const std::span<float>>;

// The musical position of one block, filled by the mixing engine.
struct Transport {
  double tempo_bpm = 120.0;
  std::int64_t position_samples = 0;
  double position_seconds = 0.0;
  double position_beats = 0.0;
  double bar_start_beats = 0.0;
  std::int64_t bar_index = 0;
  std::uint32_t time_sig_num = 4;
  std::uint32_t time_sig_den = 4;
  bool is_playing = false;
  bool is_recording = false;
};

// The error of the plug-in interface's fallible operations.
class PluginError {
 public:
  enum class Kind : unsigned char { NoEditor, Other };
  static PluginError no_editor() { return PluginError(Kind::NoEditor, {}); }
  static PluginError other(std::string text) { return PluginError(Kind::Other, std::move(text)); }
  Kind kind() const { return kind_; }
  // "no editor", or the text a host gave.
  std::string to_string() const { return kind_ == Kind::NoEditor ? std::string("no editor") : text_; }
  bool operator==(const PluginError&) const = default;

 private:
  PluginError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// The editor window handle of a hosted plug-in (main thread only).
class PluginEditor {
 public:
  virtual ~PluginEditor() = default;
  virtual std::expected<void, PluginError> open() = 0;
  virtual void close() = 0;
  virtual bool is_open() const = 0;
  // The parameter edits made in the editor since the last call.
  virtual std::vector<std::pair<std::string, float>> idle() = 0;
  // A value changed elsewhere; an editor may ignore it.
  virtual void set_param(std::string_view id, float value) = 0;
};

// Captures a running hosted plug-in's state from the main thread while the instance
// processes on the audio thread. Implementations are thread-safe.
class PluginStateReader {
 public:
  virtual ~PluginStateReader() = default;
  // The same as Plugin::save_state of the instance it came from; none: nothing to store.
  virtual std::optional<std::vector<std::uint8_t>> save_state() const = 0;
};

// Decoded audio handed to the sampler; shared read-only between threads.
class SampleSource {
 public:
  virtual ~SampleSource() = default;
  virtual float sample_rate() const = 0;
  virtual std::uint32_t num_channels() const = 0;
  // The samples of a channel, or none for an index past the last channel.
  virtual std::optional<std::span<const float>> channel(std::uint32_t index) const = 0;
  // Length of the shortest channel; 0 with no channels.
  virtual std::uint64_t frames() const;
};

// A short MIDI message: status, data 1, data 2.
using MidiMessage = std::array<std::uint8_t, 3>;

// Every audio processor. Instances are uniquely owned, movable between threads and used
// by one thread at a time. The non-pure operations have the default behaviour below.
class Plugin {
 public:
  virtual ~Plugin() = default;

  virtual const PluginInfo& info() const = 0;
  virtual void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) = 0;
  virtual void reset() {}
  // True when the id names a parameter and the value was stored.
  virtual bool set_param(std::string_view id, float value);
  virtual std::optional<float> param(std::string_view id) const;
  virtual void process(ChannelBuffers buffers, std::uint32_t frames) = 0;
  virtual std::uint32_t latency() const { return 0; }
  virtual std::uint32_t tail_samples() const { return 0; }
  virtual float gain_reduction_db() const { return 0.0f; }
  virtual void set_transport(const Transport&) {}
  virtual void note_on(std::uint32_t /*offset*/, std::uint8_t /*note*/, std::uint8_t /*velocity*/) {}
  virtual void note_off(std::uint32_t /*offset*/, std::uint8_t /*note*/) {}
  virtual void midi(std::uint32_t /*offset*/, MidiMessage /*message*/) {}
  virtual void all_notes_off() {}
  // Default: releases the reference and returns false.
  virtual bool set_sample(std::shared_ptr<const SampleSource> sample);
  virtual std::optional<std::vector<std::uint8_t>> save_state() { return std::nullopt; }
  virtual bool load_state(std::span<const std::uint8_t> /*state*/) { return false; }
  virtual std::expected<void, PluginError> open_editor();
  virtual void close_editor() {}
  virtual std::unique_ptr<PluginEditor> editor() { return nullptr; }
  virtual std::unique_ptr<PluginStateReader> state_reader() { return nullptr; }
};

}  // namespace zadoziv::dsp
