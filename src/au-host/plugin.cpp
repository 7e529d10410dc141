/*
 * Drives one Audio Unit instance as a plug-in: it converts parameters, transport, notes and audio
 * blocks into calls on ffi::Instance. Note and MIDI calls only fill a queue sorted by offset;
 * process then cuts the block into chunks, and render_chunk copies the input, sends the events
 * due, renders and copies the result back. Parameter values are kept here as well as in the unit,
 * so that prepare can send them again after configuring. Until prepare has configured the
 * instance, process renders nothing.
 */
#include "au-host/plugin.hpp"

#include "au-host/au_host.hpp"
#include "base/log.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zadoziv::au_host {

namespace {

// Takes the text only when all of it is a decimal number that fits 32 bits; "12x" or an empty text
// gives 0xFFFFFFFF instead.
std::uint32_t unit_param_id(std::string_view text) {
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty() ? v : 0xFFFFFFFFu;
}

// A duration the unit reports in seconds, as samples at the rate: 0 unless it is read,
// finite and positive; at most `cap` seconds.
std::uint64_t samples_of(std::optional<double> seconds, double cap, double rate) {
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0.0) return 0;
  // For example 0.01 s at 48000 Hz is 480 samples, and 30 s under a cap of 10 gives 480000.
  // Capping before the multiplication keeps the product small enough for the cast.
  return static_cast<std::uint64_t>(std::round(std::min(*seconds, cap) * rate));
}

void clear(dsp::ChannelBuffers buffers, std::uint32_t n, std::uint32_t from, std::uint32_t count) {
  for (std::uint32_t j = 0; j < n; ++j) std::fill_n(buffers[j].begin() + from, count, 0.0f);
}

}  // namespace

AuPlugin::AuPlugin(std::unique_ptr<ffi::Instance> instance, const dsp::PluginInfo& info, bool accepts_audio,
                   bool accepts_midi)
    : instance_(std::move(instance)), info_(info), accepts_audio_(accepts_audio), accepts_midi_(accepts_midi) {
  for (const dsp::ParamInfo& p : info_.params) param_ids_.push_back(unit_param_id(p.id));
  values_.reserve(param_ids_.size());
  for (std::size_t i = 0; i < param_ids_.size(); ++i) {
    const auto v = instance_->parameter(param_ids_[i]);
    values_.push_back(v ? valid(i, *v) : info_.params[i].default_value);
  }
  pending_.reserve(kQueueCapacity);
}

float AuPlugin::valid(std::size_t i, float value) const {
  const dsp::ParamInfo& p = info_.params[i];
  // Non-finite values are caught first because clamping cannot be relied on to turn a NaN into a
  // number within the range.
  return std::isfinite(value) ? p.clamp(value) : p.default_value;
}

void AuPlugin::prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) {
  const double rate = std::isfinite(sample_rate) && sample_rate > 0.0f ? sample_rate : 48000.0;
  channels_ = std::clamp<std::uint32_t>(channels, 1, 64);
  if (auto configured = instance_->configure(max_frames, channels_, rate)) {
    // Latency and tail are read only after configure has succeeded, so they belong to the new
    // rate; after a failure both are 0 rather than left from an earlier setup.
    latency_ = samples_of(instance_->seconds_property(toolbox::kAudioUnitProperty_Latency), 10.0, rate);
    tail_ = samples_of(instance_->seconds_property(toolbox::kAudioUnitProperty_TailTime), 60.0, rate);
  } else {
    log::warn(kPluginTarget, "{}: {}", info_.id, configured.error());
    latency_ = 0;
    tail_ = 0;
  }
  // Sends the kept values whether or not configure succeeded, so the unit matches what param
  // reports.
  for (std::size_t i = 0; i < std::min(param_ids_.size(), values_.size()); ++i)
    instance_->set_parameter(param_ids_[i], values_[i]);
}

void AuPlugin::reset() {
  pending_.clear();
  held_.fill(false);
  instance_->reset();
}

std::optional<std::size_t> AuPlugin::index_of(std::string_view id) const {
  for (std::size_t i = 0; i < info_.params.size() && i < param_ids_.size(); ++i)
    if (info_.params[i].id == id) return i;
  return std::nullopt;
}

bool AuPlugin::set_param(std::string_view id, float value) {
  const auto i = index_of(id);
  if (!i) return false;
  const float v = info_.params[*i].clamp(value);
  values_[*i] = v;
  instance_->set_parameter(param_ids_[*i], v);
  return true;
}

// Answers from the kept values without asking the unit.
std::optional<float> AuPlugin::param(std::string_view id) const {
  const auto i = index_of(id);
  return i ? std::optional<float>(values_[*i]) : std::nullopt;
}

void AuPlugin::set_transport(const dsp::Transport& t) {
  ffi::HostTransport& h = instance_->transport();
  // exchange returns the previous state, so changed is raised only when playback starts or stops,
  // not on each block that goes on playing.
  if (h.playing.exchange(t.is_playing) != t.is_playing) h.changed.store(true);
  h.recording = t.is_recording;
  h.position = t.position_samples;
  h.tempo = t.tempo_bpm;
  h.beats = t.position_beats;
  h.bar_start = t.bar_start_beats;
  h.numerator = t.time_sig_num;
  h.denominator = t.time_sig_den;
}

void AuPlugin::queue(PendingMidi e) {
  // A full queue drops the new event. The limit equals the capacity reserved in the constructor,
  // so the insert below never reallocates.
  if (pending_.size() >= kQueueCapacity) return;
  // upper_bound places the event after those with the same offset, so a note-off followed by a
  // note-on at one offset keeps that order. render_chunk relies on the sorting.
  const auto at = std::upper_bound(pending_.begin(), pending_.end(), e.offset,
                                   [](std::uint32_t o, const PendingMidi& x) { return o < x.offset; });
  pending_.insert(at, e);
}

void AuPlugin::note_on(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity) {
  if (note >= 128) return;
  if (accepts_midi_)
    queue({offset, 0x90, note, static_cast<std::uint8_t>(velocity == 0 ? 1 : std::min<std::uint8_t>(velocity, 127))});
  held_[note] = true;
}

void AuPlugin::note_off(std::uint32_t offset, std::uint8_t note) {
  if (note >= 128) return;
  if (accepts_midi_) queue({offset, 0x80, note, 0});
  held_[note] = false;
}

void AuPlugin::midi(std::uint32_t offset, dsp::MidiMessage message) {
  const std::uint8_t status = message[0];
  // Lets through 0xA0 to 0xEF only. Note messages, 0x80 to 0x9F, would bypass held_, and system
  // messages start at 0xF0.
  if (!accepts_midi_ || status < 0xA0 || status > 0xEF) return;
  queue({offset, status, static_cast<std::uint8_t>(message[1] & 0x7F), static_cast<std::uint8_t>(message[2] & 0x7F)});
}

// Sends a note-off for each held note before controller 123, All Notes Off, so a unit that ignores
// the controller still gets the releases.
void AuPlugin::all_notes_off() {
  if (accepts_midi_) {
    for (std::uint8_t k = 0; k < 128; ++k)
      if (held_[k]) queue({0, 0x80, k, 0});
    queue({0, 0xB0, 123, 0});
  }
  held_.fill(false);
}

void AuPlugin::process(dsp::ChannelBuffers buffers, std::uint32_t frames) {
  const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(buffers.size(), channels_));
  // The block is cut to the shortest channel in use, so no later copy runs past a buffer.
  std::uint32_t a = frames;
  for (std::uint32_t j = 0; j < n; ++j) a = static_cast<std::uint32_t>(std::min<std::size_t>(a, buffers[j].size()));
  if (n == 0 || a == 0) return;
  if (!instance_->initialized() || instance_->max_frames() == 0) {
    if (!accepts_audio_) clear(buffers, n, 0, a);
    // Events are dropped here so that they do not sound late once the unit has been configured.
    pending_.clear();
    return;
  }
  // Moves late events to the last frame, so 600 in a block of 512 becomes 511. Every event then
  // falls into one of the chunks and none stays for the next block; the order is unchanged. The
  // early return above keeps a - 1 from wrapping.
  for (PendingMidi& e : pending_) e.offset = std::min(e.offset, a - 1);
  // With a maximum of 1024, a block of 2500 frames is rendered as 1024, 1024 and 452.
  for (std::uint32_t u = 0; u < a;) {
    const std::uint32_t w = std::min(instance_->max_frames(), a - u);
    render_chunk(buffers, n, u, w);
    u += w;
  }
}

void AuPlugin::render_chunk(dsp::ChannelBuffers buffers, std::uint32_t n, std::uint32_t u, std::uint32_t w) {
  const std::uint32_t ch = instance_->channels();
  if (accepts_audio_) {
    auto& in = instance_->input().buffers;
    for (std::uint32_t j = 0; j < ch && j < in.size(); ++j)
      std::copy_n(buffers[std::min(j, n - 1)].begin() + u, w, in[j].begin());
  }
  std::size_t due = 0;
  // Offsets count from the start of the block, but the unit wants them from the start of the
  // chunk: with u = 1024, an event at 1500 is sent with 476. Because the queue is sorted, the
  // events due are all at its front and can be erased together.
  for (; due < pending_.size() && pending_[due].offset < u + w; ++due) {
    const PendingMidi& e = pending_[due];
    instance_->send_midi(e.status, e.data1, e.data2, e.offset < u ? 0 : e.offset - u);
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(due));

  const toolbox::OSStatus st = instance_->render(w);
  if (st != toolbox::noErr) {
    log::debug(kPluginTarget, "{}: render failed ({})", info_.id, st);
    if (!accepts_audio_) clear(buffers, n, u, w);
    return;
  }
  const toolbox::AudioBufferList& list = instance_->buffer_list();
  // Views one unit output as floats of 4 bytes, no longer than the chunk or the byte size the unit
  // left in the list. A buffer that is absent or has no data gives an empty span, so nothing is
  // copied from it.
  const auto samples = [&](std::uint32_t k) -> std::span<const float> {
    if (k >= ffi::kMaxOutputBuffers || k >= list.mNumberBuffers || !list.mBuffers[k].mData) return {};
    return {static_cast<const float*>(list.mBuffers[k].mData), std::min(w, list.mBuffers[k].mDataByteSize / 4)};
  };
  if (ch > 1 && n == 1) {
    const auto l = samples(0), r = samples(1);
    const std::size_t count = std::min(l.size(), r.size());
    for (std::size_t i = 0; i < count; ++i) buffers[0][u + i] = (l[i] + r[i]) * 0.5f;
    return;
  }
  for (std::uint32_t j = 0; j < n; ++j) {
    // Extra host channels repeat the unit's last one: a mono unit fills both sides of a stereo
    // block.
    const auto src = samples(std::min(j, ch - 1));
    std::copy(src.begin(), src.end(), buffers[j].begin() + u);
  }
}

bool AuPlugin::load_state(std::span<const std::uint8_t> state) {
  if (!instance_->load_state(state)) return false;
  // Reads the restored parameters back into values_. Without this the next prepare would send the
  // old values and undo part of the loaded state. A parameter that is unreadable or not finite
  // keeps its former value.
  for (std::size_t i = 0; i < std::min(param_ids_.size(), values_.size()); ++i) {
    const auto v = instance_->parameter(param_ids_[i]);
    if (v && std::isfinite(*v)) values_[i] = valid(i, *v);
  }
  return true;
}

std::unique_ptr<dsp::PluginStateReader> AuPlugin::state_reader() {
  return std::make_unique<AuStateReader>(instance_->link());
}

}  // namespace zadoziv::au_host
