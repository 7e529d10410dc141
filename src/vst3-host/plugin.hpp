#pragma once
// Vst3Plugin: a VST 3 instance behind the plug-in interface every processor implements,
// with its editor face and state reader.
//
// The host keeps each parameter's plain value in the units of its description and maps
// it to the normalized value VST 3 uses (by steps, through the controller, or
// linearly). Parameter values, notes and mapped MIDI controllers wait in fixed-capacity
// queues for the next block; a host block runs in chunks of at most the prepared size;
// the plug-in's main buses are adapted to the host's channels. Processing allocates
// nothing.

#include "dsp/plugin.hpp"
#include "vst3-host/ffi.hpp"

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace zadoziv::vst3_host::plugin {

// How one parameter's plain value maps to the normalized value.
struct Mapping {
  enum class Kind : unsigned char { Steps, Controller, Linear };
  Kind kind = Kind::Linear;
  double steps = 1.0;  // Steps: n
};

// The per-parameter slots of values sent to the processor and not yet given to the
// controller; all bits set means empty.
using SyncSlots = std::vector<std::atomic<std::uint64_t>>;
inline constexpr std::uint64_t kEmptySlot = ~std::uint64_t{0};

// Plain value of a normalized value by a mapping (none when it gives no finite value).
std::optional<double> to_plain(const Mapping& m, const dsp::ParamInfo& info, double normalized, ffi::EditorLink* link);
// Limits a plain value to the description's range, rounding toggles and choices.
float limit(const dsp::ParamInfo& info, double plain);

}  // namespace zadoziv::vst3_host::plugin

namespace zadoziv::vst3_host {

class Vst3Plugin final : public dsp::Plugin {
 public:
  static constexpr std::size_t kQueueCapacity = 1024;

  Vst3Plugin(std::unique_ptr<ffi::Instance> instance, const dsp::PluginInfo& info);
  ~Vst3Plugin() override;

  const dsp::PluginInfo& info() const override { return info_; }
  void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) override;
  void reset() override;
  bool set_param(std::string_view id, float value) override;
  std::optional<float> param(std::string_view id) const override;
  void process(dsp::ChannelBuffers buffers, std::uint32_t frames) override;
  std::uint32_t latency() const override { return latency_; }
  std::uint32_t tail_samples() const override { return tail_; }
  void set_transport(const dsp::Transport& t) override { transport_ = t; }
  void note_on(std::uint32_t offset, std::uint8_t key, std::uint8_t velocity) override;
  void note_off(std::uint32_t offset, std::uint8_t key) override;
  void midi(std::uint32_t offset, dsp::MidiMessage message) override;
  void all_notes_off() override;
  std::optional<std::vector<std::uint8_t>> save_state() override;
  bool load_state(std::span<const std::uint8_t> state) override;
  std::expected<void, dsp::PluginError> open_editor() override;
  void close_editor() override;
  std::unique_ptr<dsp::PluginEditor> editor() override;
  std::unique_ptr<dsp::PluginStateReader> state_reader() override;

  // For tests and the editor face.
  ffi::Instance& instance() { return *instance_; }
  const std::vector<std::uint32_t>& ids() const { return ids_; }
  const std::vector<plugin::Mapping>& mappings() const { return mappings_; }
  const std::vector<std::pair<std::uint32_t, double>>& pending() const { return pending_; }
  const std::vector<ffi::NoteEvent>& events() const { return events_; }
  const std::vector<ffi::TimedChange>& timed() const { return timed_; }
  const ffi::MidiMap& midi_map() const { return midi_map_; }
  std::uint32_t block() const { return block_; }

 private:
  std::optional<std::size_t> index_of(std::string_view id) const;
  std::optional<double> normalize(std::size_t index, double plain) const;
  void queue_note(const ffi::NoteEvent& e);
  void refill_pending();

  std::unique_ptr<ffi::Instance> instance_;
  std::vector<std::uint32_t> ids_;
  std::vector<plugin::Mapping> mappings_;
  std::vector<float> values_;
  std::vector<std::pair<std::uint32_t, double>> pending_;
  std::shared_ptr<plugin::SyncSlots> sync_slots_;
  std::vector<ffi::NoteEvent> events_;
  ffi::MidiMap midi_map_;
  std::vector<ffi::TimedChange> timed_;
  ffi::BusBuffers inputs_, outputs_;
  const dsp::PluginInfo& info_;
  std::array<bool, 128> held_{};
  std::uint32_t channels_ = 2;
  std::uint32_t block_ = 0;
  std::uint32_t latency_ = 0, tail_ = 0;
  std::int64_t sample_position_ = 0;
  bool has_main_input_ = false, has_main_output_ = false, has_event_input_ = false;
  std::optional<dsp::Transport> transport_;
};

// The editor face of a VST 3 plug-in (main thread).
class Vst3Editor final : public dsp::PluginEditor {
 public:
  Vst3Editor(std::vector<std::uint32_t> ids, std::vector<plugin::Mapping> mappings,
             std::shared_ptr<ffi::EditorLink> link, ffi::Ref<ffi::HostContext> host, const dsp::PluginInfo& info)
      : ids_(std::move(ids)), mappings_(std::move(mappings)), link_(std::move(link)), host_(std::move(host)), info_(info) {}
  std::expected<void, dsp::PluginError> open() override;
  void close() override { link_->close(); }
  bool is_open() const override { return link_->is_open(); }
  std::vector<std::pair<std::string, float>> idle() override;
  void set_param(std::string_view id, float value) override;

 private:
  std::vector<std::uint32_t> ids_;
  std::vector<plugin::Mapping> mappings_;
  std::shared_ptr<ffi::EditorLink> link_;
  ffi::Ref<ffi::HostContext> host_;
  const dsp::PluginInfo& info_;
};

// Reads a running VST 3 plug-in's state from the main thread: first the values the
// processor received since the last save reach the controller, then both states are
// taken.
class Vst3StateReader final : public dsp::PluginStateReader {
 public:
  Vst3StateReader(std::vector<std::uint32_t> ids, std::shared_ptr<plugin::SyncSlots> slots,
                  std::shared_ptr<ffi::EditorLink> link)
      : ids_(std::move(ids)), slots_(std::move(slots)), link_(std::move(link)) {}
  std::optional<std::vector<std::uint8_t>> save_state() const override;

 private:
  std::vector<std::uint32_t> ids_;
  std::shared_ptr<plugin::SyncSlots> slots_;
  std::shared_ptr<ffi::EditorLink> link_;
};

}  // namespace zadoziv::vst3_host
