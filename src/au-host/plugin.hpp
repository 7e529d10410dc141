#pragma once
// AuPlugin: a created Audio Unit behind the plug-in interface every processor
// implements, with its parameter values, its MIDI queue and the notes it holds.
//
// A host block is rendered in chunks of at most the configured frame count, each queued
// MIDI event going to the chunk that holds its offset. An effect's unit pulls its input
// through the input callback (extra unit inputs repeat the last host channel); a mono
// host channel gets the average of a stereo unit. A unit that is not configured, or whose
// render fails, leaves an effect's audio as it came and silences an instrument.
// Processing allocates nothing: buffers are sized by prepare and the queue is fixed.

#include "au-host/ffi.hpp"
#include "dsp/plugin.hpp"
#include "hosting/state_reader.hpp"

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace zadoziv::au_host {

// One MIDI event waiting for the next render.
struct PendingMidi {
  std::uint32_t offset = 0;
  std::uint8_t status = 0, data1 = 0, data2 = 0;
  bool operator==(const PendingMidi&) const = default;
};

class AuPlugin final : public dsp::Plugin {
 public:
  static constexpr std::size_t kQueueCapacity = 1024;

  AuPlugin(std::unique_ptr<ffi::Instance> instance, const dsp::PluginInfo& info, bool accepts_audio,
           bool accepts_midi);

  const dsp::PluginInfo& info() const override { return info_; }
  void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) override;
  void reset() override;
  bool set_param(std::string_view id, float value) override;
  std::optional<float> param(std::string_view id) const override;
  void process(dsp::ChannelBuffers buffers, std::uint32_t frames) override;
  std::uint32_t latency() const override { return num_u32(latency_); }
  std::uint32_t tail_samples() const override { return num_u32(tail_); }
  float gain_reduction_db() const override { return 0.0f; }
  void set_transport(const dsp::Transport& t) override;
  void note_on(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity) override;
  void note_off(std::uint32_t offset, std::uint8_t note) override;
  void midi(std::uint32_t offset, dsp::MidiMessage message) override;
  void all_notes_off() override;
  std::optional<std::vector<std::uint8_t>> save_state() override { return instance_->link()->save_state(); }
  bool load_state(std::span<const std::uint8_t> state) override;
  std::unique_ptr<dsp::PluginStateReader> state_reader() override;

  // For tests.
  const std::vector<PendingMidi>& pending() const { return pending_; }
  const std::array<bool, 128>& held() const { return held_; }
  const std::vector<std::uint32_t>& param_ids() const { return param_ids_; }
  std::uint64_t latency_samples() const { return latency_; }
  std::uint64_t tail() const { return tail_; }
  std::uint32_t channels() const { return channels_; }
  ffi::Instance& instance() { return *instance_; }

 private:
  static std::uint32_t num_u32(std::uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }
  std::optional<std::size_t> index_of(std::string_view id) const;
  // The value made valid for parameter `i`: clamped, and rounded for stepped units.
  float valid(std::size_t i, float value) const;
  void queue(PendingMidi e);
  void render_chunk(dsp::ChannelBuffers buffers, std::uint32_t n, std::uint32_t u, std::uint32_t w);

  std::unique_ptr<ffi::Instance> instance_;
  std::vector<std::uint32_t> param_ids_;
  std::vector<float> values_;
  std::vector<PendingMidi> pending_;
  std::array<bool, 128> held_{};
  const dsp::PluginInfo& info_;
  std::uint32_t channels_ = 2;
  std::uint64_t latency_ = 0;
  std::uint64_t tail_ = 0;
  bool accepts_audio_ = false;
  bool accepts_midi_ = false;
};

// Reads a running unit's class info from the main thread.
using AuStateReader = hosting::LinkStateReader<ffi::StateLink>;

}  // namespace zadoziv::au_host
