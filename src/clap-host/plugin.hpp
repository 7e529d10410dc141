#pragma once
// ClapPlugin: a created CLAP plug-in behind the plug-in interface every processor
// implements, with its editor handle and state reader.
//
// The engine queues parameter values, notes and MIDI with frame offsets; a host block is
// run in sub-blocks of at most the activated size, each event going to the sub-block
// that holds its time; the main input and output ports are adapted to the host's
// channels (extra port channels repeat the last host channel; a mono host channel gets
// the average of a stereo output). Processing allocates nothing: the queue, the event
// lists and the port buffers are sized at creation or in prepare.
//
// A plug-in that reports more than 16 audio ports in a direction or more than 64
// channels on a port is not activated and passes audio through, since it may address
// every port and channel it reported, past the buffers we hand it.

#include "clap-host/ffi.hpp"
#include "dsp/plugin.hpp"
#include "hosting/state_reader.hpp"

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace zadoziv::clap_host {

enum class NoteDialect : unsigned char { None, Clap, Midi };

class ClapPlugin final : public dsp::Plugin {
 public:
  static constexpr std::size_t kQueueCapacity = ffi::kMaxEvents;

  ClapPlugin(std::unique_ptr<ffi::Instance> instance, const dsp::PluginInfo& info);

  const dsp::PluginInfo& info() const override { return info_; }
  void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) override;
  void reset() override;
  bool set_param(std::string_view id, float value) override;
  std::optional<float> param(std::string_view id) const override;
  void process(dsp::ChannelBuffers buffers, std::uint32_t frames) override;
  std::uint32_t latency() const override { return latency_; }
  void set_transport(const dsp::Transport& t) override { transport_ = t; }
  void note_on(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity) override;
  void note_off(std::uint32_t offset, std::uint8_t note) override;
  void midi(std::uint32_t offset, dsp::MidiMessage message) override;
  void all_notes_off() override;
  std::optional<std::vector<std::uint8_t>> save_state() override;
  bool load_state(std::span<const std::uint8_t> state) override;
  std::expected<void, dsp::PluginError> open_editor() override;
  void close_editor() override;
  std::unique_ptr<dsp::PluginEditor> editor() override;
  std::unique_ptr<dsp::PluginStateReader> state_reader() override;

  // For tests and the editor handle.
  const std::vector<ffi::PendingEvent>& pending() const { return pending_; }
  const std::vector<std::uint32_t>& param_ids() const { return param_ids_; }
  NoteDialect note_dialect() const { return dialect_; }
  ffi::Instance& instance() { return *instance_; }

 private:
  // The index of a parameter by its id text, when it has a CLAP id.
  std::optional<std::size_t> index_of(std::string_view id) const;
  void queue(const ffi::PendingEvent& e);
  void run_block(dsp::ChannelBuffers buffers, std::uint32_t n, std::uint32_t pos, std::uint32_t len);

  std::optional<std::uint32_t> main_input_, main_output_;
  std::unique_ptr<ffi::Instance> instance_;
  std::vector<std::uint32_t> param_ids_;
  std::vector<float> values_;
  std::vector<ffi::PendingEvent> pending_;
  ffi::PortBuffers inputs_, outputs_;
  std::array<bool, 128> held_{};
  std::optional<dsp::Transport> transport_;
  const dsp::PluginInfo& info_;
  std::uint32_t channels_ = 2;
  std::uint32_t max_frames_ = 0;
  std::uint32_t latency_ = 0;
  std::int64_t steady_time_ = 0;
  bool midi_ok_ = false;
  NoteDialect dialect_ = NoteDialect::None;
};

// The editor window handle of a CLAP plug-in (main thread).
class ClapEditor final : public dsp::PluginEditor {
 public:
  ClapEditor(std::vector<std::uint32_t> param_ids, std::shared_ptr<ffi::GuiLink> gui, const dsp::PluginInfo& info)
      : param_ids_(std::move(param_ids)), gui_(std::move(gui)), info_(info) {}
  std::expected<void, dsp::PluginError> open() override;
  void close() override { gui_->close(); }
  bool is_open() const override { return gui_->is_open(); }
  // Edits made in the window since the last call, one per parameter with its last value,
  // in the order of each parameter's first edit.
  std::vector<std::pair<std::string, float>> idle() override;
  void set_param(std::string_view, float) override {}

 private:
  std::vector<std::uint32_t> param_ids_;
  std::shared_ptr<ffi::GuiLink> gui_;
  const dsp::PluginInfo& info_;
};

// Reads a running CLAP plug-in's state from the main thread.
using ClapStateReader = hosting::LinkStateReader<ffi::GuiLink>;

}  // namespace zadoziv::clap_host
