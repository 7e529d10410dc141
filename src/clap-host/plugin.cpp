/*
 * Runs a CLAP instance behind the host's plug-in interface. prepare stops the instance, reads its
 * ports and note dialect, sizes the buffers and activates it, so it must succeed before process
 * does anything. Parameter, note and MIDI calls feed one time-ordered queue, which process splits
 * over sub-blocks and run_block hands to the instance together with the copied audio. Parameters
 * are matched by position: the info record, the CLAP ids and the cached values share one index.
 * The editor handle translates window edits back through the same ids.
 */
#include "clap-host/plugin.hpp"

#include "base/log.hpp"
#include "base/numeric.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace zadoziv::clap_host {

namespace {

// The whole text must be a decimal number that fits 32 bits: "12" gives 12, while "12a", an empty
// text and "4294967296" all give the invalid id.
std::uint32_t clap_id_of(std::string_view text) {
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty() ? v : abi::CLAP_INVALID_ID;
}

// The main port of a direction: the first main port with channels, else the first port
// with channels.
std::optional<std::uint32_t> main_port(const std::vector<ffi::PortInfo>& ports) {
  for (std::size_t i = 0; i < ports.size(); ++i)
    if (ports[i].main && ports[i].channels > 0) return static_cast<std::uint32_t>(i);
  for (std::size_t i = 0; i < ports.size(); ++i)
    if (ports[i].channels > 0) return static_cast<std::uint32_t>(i);
  // With no usable port, run_block skips the audio copy in that direction.
  return std::nullopt;
}

// Ports with zero channels keep their entry, so an index from main_port also selects the right
// port in the PortBuffers built from these counts.
std::vector<std::uint32_t> channel_counts(const std::vector<ffi::PortInfo>& ports) {
  std::vector<std::uint32_t> out;
  for (const auto& p : ports) out.push_back(p.channels);
  return out;
}

}  // namespace

// The info record is held by reference and must outlive this object. Starting values come from the
// instance, clamped to the parameter's range; the default stands in when the instance reports
// none.
ClapPlugin::ClapPlugin(std::unique_ptr<ffi::Instance> instance, const dsp::PluginInfo& info)
    : instance_(std::move(instance)), info_(info) {
  for (const auto& p : info_.params) param_ids_.push_back(clap_id_of(p.id));
  const std::size_t n = std::min(info_.params.size(), param_ids_.size());
  values_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const dsp::ParamInfo& p = info_.params[i];
    const auto v = instance_->param_value(param_ids_[i]);
    values_.push_back(v ? p.clamp(static_cast<float>(*v)) : p.default_value);
  }
  // queue refuses events at this capacity, so inserting never reallocates on the processing path.
  pending_.reserve(kQueueCapacity);
}

void ClapPlugin::prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) {
  const double rate = std::isfinite(sample_rate) && sample_rate > 0.0f ? sample_rate : 48000.0;
  max_frames = std::clamp<std::uint32_t>(max_frames, 1, 65536);
  channels_ = std::clamp<std::uint32_t>(channels, 1, 64);
  // The instance is stopped before its ports are read and the buffers replaced; it runs again only
  // after activate below.
  instance_->stop();
  ffi::HostState& hs = instance_->host_state();
  const abi::clap_plugin* p = instance_->plugin();
  if (ffi::HostState::take(hs.callback) && p->on_main_thread) p->on_main_thread(p);

  const ffi::PortList ins = instance_->audio_ports(true);
  const ffi::PortList outs = instance_->audio_ports(false);
  // Cleared first, so that an early return or a failed activation reports no latency instead of
  // the previous one.
  latency_ = 0;
  if (ins.beyond_caps || outs.beyond_caps) {
    main_input_.reset();
    main_output_.reset();
    inputs_ = {};
    outputs_ = {};
    // Zero makes process return at once, which leaves the host's buffers as they are.
    max_frames_ = 0;
    log::warn(kPluginTarget, "{}: {}", info_.id, ClapProcessText{"too many audio ports or channels"});
    return;
  }
  main_input_ = main_port(ins.ports);
  main_output_ = main_port(outs.ports);
  inputs_ = ffi::PortBuffers(channel_counts(ins.ports), max_frames);
  outputs_ = ffi::PortBuffers(channel_counts(outs.ports), max_frames);

  dialect_ = NoteDialect::None;
  midi_ok_ = false;
  const abi::clap_plugin_note_ports* np = instance_->note_ports_ext();
  if (np && np->count && np->get && np->count(p, true) > 0) {
    abi::clap_note_port_info info{};
    if (np->get(p, 0, true, &info)) {
      const std::uint32_t d = info.supported_dialects;
      // Notes use the CLAP dialect when the first input port offers both; midi_ok_ is kept apart
      // so that raw MIDI messages still pass on such a port.
      dialect_ = (d & abi::CLAP_NOTE_DIALECT_CLAP) ? NoteDialect::Clap
                 : (d & abi::CLAP_NOTE_DIALECT_MIDI) ? NoteDialect::Midi
                                                     : NoteDialect::None;
      midi_ok_ = (d & abi::CLAP_NOTE_DIALECT_MIDI) != 0;
    }
  }

  max_frames_ = max_frames;
  // Cleared before activation, so a restart requested while activating stays visible afterwards.
  hs.restart.store(0);
  if (auto r = instance_->activate(rate, 1, max_frames); !r) {
    log::warn(kPluginTarget, "{}: {}", info_.id, r.error().to_string());
    return;
  }
  // Latency is read from the activated instance, and the change flag is cleared after that because
  // the value just read is current.
  const abi::clap_plugin_latency* lat = instance_->latency_ext();
  latency_ = lat && lat->get ? lat->get(p) : 0;
  hs.latency_changed.store(0);
}

void ClapPlugin::reset() {
  instance_->reset();
  // Queued parameter values survive a reset: values_ already reports them, and dropping them would
  // leave the instance behind what param returns.
  std::erase_if(pending_, [](const ffi::PendingEvent& e) { return e.kind != ffi::PendingEvent::Kind::ParamValue; });
  held_.fill(false);
}

std::optional<std::size_t> ClapPlugin::index_of(std::string_view id) const {
  for (std::size_t i = 0; i < info_.params.size() && i < values_.size(); ++i)
    if (info_.params[i].id == id) return i;
  return std::nullopt;
}

// Clamps and caches the value at once, so param returns it before the instance has processed the
// event. A value still queued for the same id is overwritten in place, so repeated changes between
// blocks take one queue slot.
bool ClapPlugin::set_param(std::string_view id, float value) {
  const auto idx = index_of(id);
  if (!idx) return false;
  const float v = info_.params[*idx].clamp(value);
  values_[*idx] = v;
  const std::uint32_t cid = param_ids_[*idx];
  for (ffi::PendingEvent& e : pending_)
    if (e.kind == ffi::PendingEvent::Kind::ParamValue && e.param_id == cid) {
      e.value = v;
      return true;
    }
  queue({ffi::PendingEvent::Kind::ParamValue, {}, 0, cid, v});
  return true;
}

std::optional<float> ClapPlugin::param(std::string_view id) const {
  const auto idx = index_of(id);
  return idx ? std::optional<float>(values_[*idx]) : std::nullopt;
}

// Keeps the queue sorted by time, which run_block relies on to take due events from the front.
// upper_bound places an event after those of equal time, so they keep their order of arrival.
// Events beyond the capacity are dropped.
void ClapPlugin::queue(const ffi::PendingEvent& e) {
  if (pending_.size() >= kQueueCapacity) return;
  const auto at = std::upper_bound(pending_.begin(), pending_.end(), e.time,
                                   [](std::uint32_t t, const ffi::PendingEvent& x) { return t < x.time; });
  pending_.insert(at, e);
}

void ClapPlugin::note_on(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity) {
  if (note >= 128 || dialect_ == NoteDialect::None) return;
  velocity = std::min<std::uint8_t>(velocity, 127);
  // CLAP notes carry velocity as a fraction, so 127 becomes 1.0 and 64 about 0.504; the MIDI form
  // keeps the 7-bit number behind a note-on status for channel 1.
  if (dialect_ == NoteDialect::Clap)
    queue({ffi::PendingEvent::Kind::NoteOn, {note, 0, 0}, offset, 0, velocity / 127.0});
  else
    queue({ffi::PendingEvent::Kind::Midi, {0x90, note, velocity}, offset, 0, 0.0});
  held_[note] = true;
}

void ClapPlugin::note_off(std::uint32_t offset, std::uint8_t note) {
  if (note >= 128 || dialect_ == NoteDialect::None) return;
  if (dialect_ == NoteDialect::Clap)
    queue({ffi::PendingEvent::Kind::NoteOff, {note, 0, 0}, offset, 0, 0.0});
  else
    queue({ffi::PendingEvent::Kind::Midi, {0x80, note, 0}, offset, 0, 0.0});
  held_[note] = false;
}

void ClapPlugin::midi(std::uint32_t offset, dsp::MidiMessage message) {
  if (!midi_ok_) return;
  queue({ffi::PendingEvent::Kind::Midi, message, offset, 0, 0.0});
}

void ClapPlugin::all_notes_off() {
  // Only keys marked by note_on get a release, queued at offset 0; note_off clears each mark as it
  // goes.
  for (std::uint8_t k = 0; k < 128; ++k)
    if (held_[k]) note_off(0, k);
}

void ClapPlugin::process(dsp::ChannelBuffers buffers, std::uint32_t frames) {
  if (!instance_->activated() || max_frames_ == 0) return;
  const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(channels_, buffers.size()));
  // The shortest buffer in use limits the block, so no channel is read or written past its end.
  for (std::uint32_t c = 0; c < n; ++c) frames = static_cast<std::uint32_t>(std::min<std::size_t>(frames, buffers[c].size()));
  if (n == 0 || frames == 0) return;
  // An event timed past the block is pulled to its last frame so that it is still delivered now.
  // Capping all times at the same frame keeps the queue sorted.
  for (ffi::PendingEvent& e : pending_) e.time = std::min(e.time, frames - 1);
  // With max_frames_ at 1024, a block of 2500 frames runs as 1024, 1024 and 452; an event at frame
  // 1100 belongs to the second run.
  for (std::uint32_t pos = 0; pos < frames;) {
    const std::uint32_t len = std::min(max_frames_, frames - pos);
    run_block(buffers, n, pos, len);
    pos += len;
  }
}

// Input is copied into the port buffers before the instance runs, because the output is written
// back over the same host buffers.
void ClapPlugin::run_block(dsp::ChannelBuffers buffers, std::uint32_t n, std::uint32_t pos, std::uint32_t len) {
  if (main_input_) {
    const std::size_t port = *main_input_;
    for (std::size_t c = 0; c < inputs_.channel_count(port); ++c) {
      const std::span<const float> src = buffers[std::min<std::size_t>(c, n - 1)];
      const std::span<float> dst = inputs_.channel(port, c);
      if (src.size() >= pos + len && dst.size() >= len) std::copy_n(src.begin() + pos, len, dst.begin());
    }
  }
  std::size_t due = 0;
  while (due < pending_.size() && pending_[due].time < pos + len) ++due;
  // Event times count from the start of the host block, so pos goes along with the due events.
  const auto status = instance_->process(len, steady_time_, inputs_, outputs_, std::span(pending_.data(), due), pos,
                                         transport_ ? &*transport_ : nullptr);
  // Events are removed and time advances even when the instance fails, so a failed sub-block does
  // not replay its events in the next one. The host's audio then stays unchanged.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(due));
  steady_time_ = num::sat_add(steady_time_, len);
  if (!status) {
    log::debug(kPluginTarget, "{}: {}", info_.id, ClapProcessText{status.error()});
    return;
  }
  if (!main_output_) return;
  const std::size_t port = *main_output_;
  const std::size_t m = outputs_.channel_count(port);
  if (m == 0) return;
  // Only the first two port channels are mixed: 0.8 and 0.4 give 0.6.
  if (n == 1 && m >= 2) {
    const std::span<const float> l = outputs_.channel(port, 0), r = outputs_.channel(port, 1);
    const std::span<float> dst = buffers[0];
    if (l.size() >= len && r.size() >= len && dst.size() >= pos + len)
      for (std::uint32_t i = 0; i < len; ++i) dst[pos + i] = (l[i] + r[i]) * 0.5f;
    return;
  }
  // Host channels beyond the port's count repeat its last channel, so a mono output fills both
  // sides of a stereo host.
  for (std::uint32_t h = 0; h < n; ++h) {
    const std::span<const float> src = outputs_.channel(port, std::min<std::size_t>(h, m - 1));
    const std::span<float> dst = buffers[h];
    if (src.size() >= len && dst.size() >= pos + len) std::copy_n(src.begin(), len, dst.begin() + pos);
  }
}

std::optional<std::vector<std::uint8_t>> ClapPlugin::save_state() { return instance_->link()->save_state(); }

bool ClapPlugin::load_state(std::span<const std::uint8_t> state) {
  if (!instance_->link()->load_state(state)) return false;
  const std::size_t n = std::min({values_.size(), info_.params.size(), param_ids_.size()});
  // The cache is read back from the restored instance; a parameter it reports no value for keeps
  // its cached one.
  for (std::size_t i = 0; i < n; ++i)
    if (auto v = instance_->param_value(param_ids_[i])) values_[i] = info_.params[i].clamp(static_cast<float>(*v));
  // Parameter values queued before the load would overwrite the restored state at the next block,
  // so they are dropped; queued notes stay.
  std::erase_if(pending_, [](const ffi::PendingEvent& e) { return e.kind == ffi::PendingEvent::Kind::ParamValue; });
  return true;
}

std::expected<void, dsp::PluginError> ClapPlugin::open_editor() {
  auto gui = instance_->gui();
  if (!gui) return std::unexpected(dsp::PluginError::other("this plugin has no editor"));
  if (auto r = gui->open(info_.name); !r) return std::unexpected(dsp::PluginError::other(std::move(r).error()));
  return {};
}

void ClapPlugin::close_editor() {
  if (auto gui = instance_->gui()) gui->close();
}

std::unique_ptr<dsp::PluginEditor> ClapPlugin::editor() {
  auto gui = instance_->gui();
  if (!gui) return nullptr;
  return std::make_unique<ClapEditor>(param_ids_, std::move(gui), info_);
}

std::unique_ptr<dsp::PluginStateReader> ClapPlugin::state_reader() {
  if (!instance_->link()->has_state()) return nullptr;
  return std::make_unique<ClapStateReader>(instance_->link());
}

std::expected<void, dsp::PluginError> ClapEditor::open() {
  // The edits returned here are discarded, so they do not show up in the first idle after opening.
  gui_->idle();
  if (auto r = gui_->open(info_.name); !r) return std::unexpected(dsp::PluginError::other(std::move(r).error()));
  return {};
}

std::vector<std::pair<std::string, float>> ClapEditor::idle() {
  const auto edits = gui_->idle();
  gui_->host_state()->state_dirty.store(0);
  std::vector<std::pair<std::string, float>> out;
  // Edits whose id is not in the parameter list are skipped. Edits A=0.1, B=0.5, A=0.3 return
  // A=0.3, then B=0.5.
  for (const auto& [id, value] : edits) {
    const auto at = std::find(param_ids_.begin(), param_ids_.end(), id);
    const auto pos = static_cast<std::size_t>(at - param_ids_.begin());
    if (at == param_ids_.end() || pos >= info_.params.size()) continue;
    const dsp::ParamInfo& p = info_.params[pos];
    const float v = p.clamp(static_cast<float>(value));
    auto same = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == p.id; });
    if (same != out.end()) same->second = v;
    else out.emplace_back(p.id, v);
  }
  return out;
}

}  // namespace zadoziv::clap_host
