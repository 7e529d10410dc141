/*
 * Runs a VST 3 instance behind the host's plug-in interface and translates parameter values
 * between plain units and the normalized 0 to 1 range. The constructor builds ids, mappings and
 * values as parallel arrays in the order of the parameter record, so one index serves them all.
 * Parameter, note and controller calls fill queues that process hands to the instance chunk by
 * chunk; until prepare has succeeded, process returns without touching the audio. Every parameter
 * change is also put in a slot shared with the state readers, which pass it to the controller
 * before saving. The editor works on its own copies of the ids and mappings and reaches the
 * controller through the link.
 */
#include "vst3-host/plugin.hpp"

#include "base/log.hpp"
#include "base/numeric.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

namespace zadoziv::vst3_host {

namespace plugin {

namespace {

bool stepped(const dsp::ParamInfo& p) { return p.unit == dsp::Unit::Toggle || p.unit == dsp::Unit::Choice; }

// The range is computed in double: with min -60 and max 12, a normalized 0.5 gives -60 + 0.5 * 72
// = -24.
double linear_plain(const dsp::ParamInfo& info, double normalized) {
  return info.min + normalized * (static_cast<double>(info.max) - info.min);
}

// An empty or reversed range gives 0 instead of a division by zero.
double linear_normalized(const dsp::ParamInfo& info, double plain) {
  const double range = static_cast<double>(info.max) - info.min;
  return range <= 0.0 ? 0.0 : (plain - info.min) / range;
}

double round_half_away(double x) { return std::round(x); }

// The id text as a decimal unsigned 32-bit number ("+" allowed), or 4294967295.
std::uint32_t read_id(std::string_view text) {
  // std::from_chars does not accept a plus sign, so one is removed first.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character that is no digit, so the end pointer must be checked
  // too: "12x" parses as 12 but is rejected here. A number above 32 bits sets ec.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0xFFFFFFFFu;
  return v;
}

// The tolerance is relative for large bounds and never below one millionth: a bound of 20000
// accepts a difference of 0.02, a bound of 0 accepts 0.000001.
bool near(float value, float bound) { return std::abs(value - bound) <= std::max(std::abs(bound), 1.0f) * 0.000001f; }

}  // namespace

// Only the Controller kind needs the link; with a null link it gives no value. With 4 steps, a
// normalized 0.6 becomes 2.4 and rounds to 2.
std::optional<double> to_plain(const Mapping& m, const dsp::ParamInfo& info, double normalized, ffi::EditorLink* link) {
  switch (m.kind) {
    case Mapping::Kind::Steps: return round_half_away(normalized * m.steps);
    case Mapping::Kind::Controller: return link ? link->to_plain(read_id(info.id), normalized) : std::nullopt;
    case Mapping::Kind::Linear: return linear_plain(info, normalized);
  }
  return std::nullopt;
}

// A toggle or choice is clamped again after rounding, because rounding can leave a range with
// fractional bounds: with max 2.5, the value 2.5 rounds to 3 and returns to 2.5. A NaN passes
// through std::clamp, so it has to be filtered out before the call.
float limit(const dsp::ParamInfo& info, double plain) {
  float v = std::clamp(static_cast<float>(plain), info.min, info.max);
  if (stepped(info)) v = std::clamp(static_cast<float>(round_half_away(v)), info.min, info.max);
  return v;
}

}  // namespace plugin

using plugin::Mapping;

// Takes ownership of the instance but keeps only a reference to info, so the record must outlive
// this object.
Vst3Plugin::Vst3Plugin(std::unique_ptr<ffi::Instance> instance, const dsp::PluginInfo& info)
    : instance_(std::move(instance)), info_(info) {
  const std::size_t n = info.params.size();
  ids_.reserve(n);
  mappings_.reserve(n);
  values_.reserve(n);
  for (const dsp::ParamInfo& p : info.params) {
    const std::uint32_t id = plugin::read_id(p.id);
    ids_.push_back(id);
    Mapping m;
    if (plugin::stepped(p)) {
      m.kind = Mapping::Kind::Steps;
      // registry::param_info gives a choice with n steps the range 0 to n, so the maximum is the
      // step count. The floor of 1 keeps later divisions valid.
      m.steps = std::max(static_cast<double>(p.max), 1.0);
    } else {
      // The controller's own conversion is used only if it hits both ends of the record's range;
      // otherwise the mapping stays Linear, its default.
      const auto lo = instance_->to_plain(id, 0.0), hi = instance_->to_plain(id, 1.0);
      if (lo && hi && plugin::near(static_cast<float>(*lo), p.min) && plugin::near(static_cast<float>(*hi), p.max))
        m.kind = Mapping::Kind::Controller;
    }
    mappings_.push_back(m);
    float value = p.default_value;
    // The starting value is what the instance reports now; the record's default stays if there is
    // none or it converts to no finite number.
    if (const auto norm = instance_->normalized_value(id)) {
      const double x = std::clamp(*norm, 0.0, 1.0);
      // Controller parameters ask the instance directly, since plugin::to_plain gets a null link
      // here and would return nothing for them.
      const auto plain = m.kind == Mapping::Kind::Controller ? instance_->to_plain(id, x)
                                                             : plugin::to_plain(m, p, x, nullptr);
      if (plain && std::isfinite(*plain)) value = static_cast<float>(*plain);
    }
    values_.push_back(plugin::limit(p, value));
  }
  // set_param appends only within this capacity, so the list never reallocates after construction.
  pending_.reserve(std::min<std::size_t>(n, kQueueCapacity));
  // A vector of atomics cannot grow, as atomics can be neither copied nor moved, so it gets its
  // final size here. Shared ownership keeps the slots alive for a state reader that is still held.
  sync_slots_ = std::make_shared<plugin::SyncSlots>(n);
  // A zeroed slot would read as a waiting value, since all bits zero is the double 0.0, so each
  // one must be marked empty.
  for (auto& s : *sync_slots_) s.store(plugin::kEmptySlot);
  // Both queues refuse entries beyond this count, so adding to them does not allocate either.
  events_.reserve(ffi::kMaxEvents);
  timed_.reserve(ffi::kMaxEvents);
}

// instance_ is declared first and would be destroyed last; the reset releases it while the other
// members still exist.
Vst3Plugin::~Vst3Plugin() { instance_.reset(); }

std::optional<std::size_t> Vst3Plugin::index_of(std::string_view id) const {
  for (std::size_t i = 0; i < info_.params.size(); ++i)
    if (info_.params[i].id == id) return i < ids_.size() ? std::optional(i) : std::nullopt;
  return std::nullopt;
}

// The result is not limited to 0 to 1; callers clamp it. A controller that gives no value falls
// back to the linear formula.
std::optional<double> Vst3Plugin::normalize(std::size_t i, double plain) const {
  const dsp::ParamInfo& p = info_.params[i];
  const Mapping& m = mappings_[i];
  double v = 0.0;
  switch (m.kind) {
    case Mapping::Kind::Steps: v = m.steps <= 0.0 ? 0.0 : plain / m.steps; break;
    case Mapping::Kind::Controller: v = instance_->to_normalized(ids_[i], plain).value_or(plugin::linear_normalized(p, plain)); break;
    case Mapping::Kind::Linear: v = plugin::linear_normalized(p, plain); break;
  }
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Queues the stored values again so that a newly configured processor receives them. Stops at the
// queue capacity, and skips a value that has no finite normalized form.
void Vst3Plugin::refill_pending() {
  pending_.clear();
  const std::size_t n = std::min<std::size_t>(values_.size(), kQueueCapacity);
  for (std::size_t i = 0; i < n; ++i)
    if (const auto v = normalize(i, values_[i])) pending_.emplace_back(ids_[i], std::clamp(*v, 0.0, 1.0));
}

// Unusable arguments are replaced, not refused: a rate that is not finite and positive becomes
// 48000, frames are held to 1 to 65536 and channels to 1 to 64.
void Vst3Plugin::prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) {
  const double rate = std::isfinite(sample_rate) && sample_rate > 0.0f ? sample_rate : 48000.0;
  const std::uint32_t b = max_frames == 0 ? 1 : std::min<std::uint32_t>(max_frames, 65536);
  channels_ = channels == 0 ? 1 : std::min<std::uint32_t>(channels, 64);
  // Zero marks the plug-in as not prepared. It is set before configure, so a failure leaves
  // process returning early instead of using buffers of an earlier layout.
  block_ = 0;
  auto layout = instance_->configure(rate, b, channels_ == 1);
  if (!layout) {
    log::warn(kPluginTarget, "{}: {}", info_.id, layout.error().to_string());
    latency_ = 0;
  } else {
    inputs_ = ffi::BusBuffers(layout->inputs, b);
    outputs_ = ffi::BusBuffers(layout->outputs, b);
    // A main bus counts only if it has channels; a first bus with zero channels is treated as
    // absent.
    has_main_input_ = !layout->inputs.empty() && layout->inputs[0] != 0;
    has_main_output_ = !layout->outputs.empty() && layout->outputs[0] != 0;
    has_event_input_ = layout->has_event_input;
    block_ = b;
    latency_ = instance_->latency();
    tail_ = instance_->tail();
    midi_map_ = instance_->midi_mapping();
  }
  refill_pending();
}

// Waiting parameter changes in pending_ are kept, so they still reach the next block. The held
// keys are forgotten without queueing Off events.
void Vst3Plugin::reset() {
  events_.clear();
  timed_.clear();
  held_.fill(false);
}

// False means only that the id is unknown. A known parameter whose value cannot be normalized
// still returns true, because values_ already holds it.
bool Vst3Plugin::set_param(std::string_view id, float value) {
  const auto i = index_of(id);
  if (!i) return false;
  const dsp::ParamInfo& p = info_.params[*i];
  // NaN becomes the default, while an infinite value is clamped to the nearer end of the range.
  const float v = plugin::limit(p, std::isnan(value) ? p.default_value : value);
  values_[*i] = v;
  const auto norm = normalize(*i, v);
  if (!norm) return true;
  // A number from 0 to 1 never has all bits set, so its bit pattern cannot be taken for the empty
  // mark.
  const double x = std::clamp(*norm, 0.0, 1.0);
  (*sync_slots_)[*i].store(std::bit_cast<std::uint64_t>(x), std::memory_order_release);
  const std::uint32_t pid = ids_[*i];
  // A waiting entry is overwritten: setting 0.2 and then 0.7 before a block sends only 0.7.
  for (auto& e : pending_)
    if (e.first == pid) {
      e.second = x;
      return true;
    }
  if (pending_.size() < pending_.capacity()) pending_.emplace_back(pid, x);
  return true;
}

std::optional<float> Vst3Plugin::param(std::string_view id) const {
  const auto i = index_of(id);
  if (!i) return std::nullopt;
  return values_[*i];
}

// Works in place. On each early return, the host's samples stay as they were.
void Vst3Plugin::process(dsp::ChannelBuffers buffers, std::uint32_t frames) {
  if (!instance_->active() || block_ == 0) return;
  const std::size_t n = std::min<std::size_t>(buffers.size(), channels_);
  if (n == 0) return;
  // The shortest buffer limits the block, so the subspans below stay inside every channel.
  for (std::size_t h = 0; h < n; ++h) frames = static_cast<std::uint32_t>(std::min<std::size_t>(frames, buffers[h].size()));
  if (frames == 0) return;
  if (instance_->host().take_latency_changed()) latency_ = instance_->latency();

  // Offsets past the block move to its last frame, or no chunk would reach those notes. Clamping
  // to one limit keeps the list sorted.
  const std::uint32_t last = frames - 1;
  for (auto& e : events_) e.position = std::min(e.position, last);
  for (auto& t : timed_) t.position = std::min(t.position, last);

  const dsp::Transport* transport = transport_ ? &*transport_ : nullptr;
  // With a prepared size of 1024, a block of 2500 frames runs as 1024, 1024 and 452.
  for (std::uint32_t pos = 0; pos < frames;) {
    const std::uint32_t len = std::min(frames - pos, block_);
    const std::uint32_t end = pos + len;
    if (has_main_input_ && inputs_.bus_count() > 0 && inputs_.channel_count(0) > 0)
      for (std::size_t k = 0; k < inputs_.channel_count(0); ++k) {
        const auto src = buffers[std::min(k, n - 1)].subspan(pos, len);
        std::copy(src.begin(), src.end(), inputs_.channel(0, k).begin());
      }
    // The events are sorted by position, so those of this chunk form a prefix. Positions stay
    // relative to the whole host block, which is why pos is passed along.
    std::size_t count = 0;
    while (count < events_.size() && events_[count].position < end) ++count;
    const auto result = instance_->process(len, inputs_, outputs_, pending_, timed_,
                                           std::span<const ffi::NoteEvent>(events_.data(), count), pos,
                                           sample_position_, transport);
    // Parameter values go with the first chunk only, and they are dropped even if that call
    // failed.
    pending_.clear();
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(count));
    sample_position_ = num::sat_add(sample_position_, len);
    if (!result) {
      // The text is formatted on the stack, so a failing block builds no heap string. The chunk's
      // output is not copied, and the host's samples remain in place.
      char text[64];
      const std::string_view message =
          result.error().result ? std::string_view(text, fmt::format_to_n(text, sizeof text, "process returned {}",
                                                                          *result.error().result).size)
                                : result.error().message;
      log::debug(kPluginTarget, "{}: {}", info_.id, Vst3ProcessText{message});
    } else if (has_main_output_ && outputs_.bus_count() > 0) {
      const std::size_t m = outputs_.channel_count(0);
      // A mono host gets the average of the first two channels: 0.6 and 0.2 give 0.4.
      if (n == 1 && m >= 2) {
        const auto a = outputs_.channel(0, 0), b = outputs_.channel(0, 1);
        for (std::uint32_t i = 0; i < len; ++i) buffers[0][pos + i] = (a[i] + b[i]) * 0.5f;
      } else if (m > 0) {
        for (std::size_t h = 0; h < n; ++h) {
          // Host channels beyond the bus repeat its last channel, so a mono plug-in is heard on
          // both sides.
          const auto src = outputs_.channel(0, std::min(h, m - 1)).first(len);
          std::copy(src.begin(), src.end(), buffers[h].begin() + pos);
        }
      }
    }
    pos = end;
  }
  // Cleared only here, because every chunk is given the whole list.
  timed_.clear();
}

void Vst3Plugin::queue_note(const ffi::NoteEvent& e) {
  if (events_.size() >= ffi::kMaxEvents) return;
  // upper_bound inserts after events of the same position, so an On and an Off at one offset keep
  // their call order.
  const auto at = std::upper_bound(events_.begin(), events_.end(), e.position,
                                   [](std::uint32_t p, const ffi::NoteEvent& x) { return p < x.position; });
  events_.insert(at, e);
}

// Keys from 128 up are ignored, as held_ has 128 entries. Velocity is capped at 127 before
// scaling, so it never exceeds 1.
void Vst3Plugin::note_on(std::uint32_t offset, std::uint8_t key, std::uint8_t velocity) {
  if (key >= 128 || !has_event_input_) return;
  queue_note({ffi::NoteEvent::On, key, offset, static_cast<float>(std::min<std::uint8_t>(velocity, 127)) / 127.0f});
  held_[key] = true;
}

void Vst3Plugin::note_off(std::uint32_t offset, std::uint8_t key) {
  if (key >= 128 || !has_event_input_) return;
  queue_note({ffi::NoteEvent::Off, key, offset, 0.0f});
  held_[key] = false;
}

void Vst3Plugin::midi(std::uint32_t offset, dsp::MidiMessage message) {
  const std::uint8_t d1 = message[1] & 0x7F, d2 = message[2] & 0x7F;
  std::size_t controller = 0;
  double value = 0.0;
  // The mask removes the channel number, so all sixteen MIDI channels act alike. Note messages end
  // in the default case; they enter through note_on and note_off.
  switch (message[0] & 0xF0) {
    case 0xA0:
      if (has_event_input_) queue_note({ffi::NoteEvent::PolyPressure, d1, offset, static_cast<float>(d2) / 127.0f});
      return;
    case 0xB0:
      controller = d1;
      value = d2 / 127.0;
      break;
    case 0xD0:
      // VST 3 numbers channel pressure 128 and pitch bend 129, directly after the 128 MIDI
      // controllers.
      controller = 128;
      value = d1 / 127.0;
      break;
    case 0xE0:
      controller = 129;
      // The two 7-bit halves form a 14-bit number: the centre, d2 = 64 and d1 = 0, gives 8192 /
      // 16383, about 0.50003, and the maximum gives exactly 1.
      value = (d2 * 128.0 + d1) / 16383.0;
      break;
    default: return;
  }
  if (controller < midi_map_.size() && midi_map_[controller] && timed_.size() < ffi::kMaxEvents)
    timed_.push_back({offset, *midi_map_[controller], value});
}

// Only keys marked in held_ get an Off, not all 128.
void Vst3Plugin::all_notes_off() {
  if (!has_event_input_) return;
  for (std::size_t k = 0; k < held_.size(); ++k)
    if (held_[k]) {
      queue_note({ffi::NoteEvent::Off, static_cast<std::uint8_t>(k), 0, 0.0f});
      held_[k] = false;
    }
}

// Goes through a state reader, so waiting slot values reach the controller first here too.
std::optional<std::vector<std::uint8_t>> Vst3Plugin::save_state() { return state_reader()->save_state(); }

bool Vst3Plugin::load_state(std::span<const std::uint8_t> state) {
  // A refused state leaves values and queues as they were.
  if (!instance_->load_state(state)) return false;
  // The controller is the source of the new plain values; without one, values_ keeps its old
  // contents.
  if (instance_->has_controller())
    for (std::size_t i = 0; i < values_.size(); ++i) {
      const auto norm = instance_->normalized_value(ids_[i]);
      if (!norm) continue;
      const double x = std::clamp(*norm, 0.0, 1.0);
      const auto plain = mappings_[i].kind == Mapping::Kind::Controller
                             ? instance_->to_plain(ids_[i], x)
                             : plugin::to_plain(mappings_[i], info_.params[i], x, nullptr);
      if (plain && std::isfinite(*plain)) values_[i] = plugin::limit(info_.params[i], *plain);
    }
  // Changes queued before the load would overwrite the loaded state, in the processor at the next
  // block and in the controller at the next save.
  pending_.clear();
  for (auto& s : *sync_slots_) s.store(plugin::kEmptySlot);
  return true;
}

std::expected<void, dsp::PluginError> Vst3Plugin::open_editor() {
  auto link = instance_->editor();
  if (!link) return std::unexpected(dsp::PluginError::other("this plugin has no editor"));
  if (auto r = link->open(info_.name); !r) return std::unexpected(dsp::PluginError::other(std::move(r).error()));
  return {};
}

void Vst3Plugin::close_editor() {
  if (auto link = instance_->link()) link->close();
}

std::unique_ptr<dsp::PluginEditor> Vst3Plugin::editor() {
  auto link = instance_->editor();
  if (!link) return nullptr;
  return std::make_unique<Vst3Editor>(ids_, mappings_, std::move(link), instance_->host_ref(), info_);
}

std::unique_ptr<dsp::PluginStateReader> Vst3Plugin::state_reader() {
  return std::make_unique<Vst3StateReader>(ids_, sync_slots_, instance_->link());
}

// ---- Editor face ------------------------------------------------------------------------

std::expected<void, dsp::PluginError> Vst3Editor::open() {
  // Discards edits recorded before opening, so the first idle call does not report them.
  host_->take_edits();
  if (auto r = link_->open(info_.name); !r) return std::unexpected(dsp::PluginError::other(std::move(r).error()));
  return {};
}

std::vector<std::pair<std::string, float>> Vst3Editor::idle() {
  // Runs before take_edits, so edits recorded during this call are reported by it.
  link_->idle();
  std::vector<std::pair<std::string, float>> out;
  for (const auto& [id, normalized] : host_->take_edits()) {
    const auto at = std::find(ids_.begin(), ids_.end(), id);
    // Edits of parameters outside the record are dropped.
    if (at == ids_.end()) continue;
    const std::size_t i = static_cast<std::size_t>(at - ids_.begin());
    const dsp::ParamInfo& p = info_.params[i];
    const auto plain = plugin::to_plain(mappings_[i], p, normalized, link_.get());
    if (!plain || !std::isfinite(*plain)) continue;
    out.emplace_back(p.id, plugin::limit(p, *plain));
  }
  return out;
}

// Informs the controller only; the processor gets its value through Vst3Plugin::set_param. The
// conversion has to match Vst3Plugin::normalize, or editor and processor would disagree.
void Vst3Editor::set_param(std::string_view id, float value) {
  std::size_t i = 0;
  while (i < ids_.size() && info_.params[i].id != id) ++i;
  if (i == ids_.size()) return;
  const dsp::ParamInfo& p = info_.params[i];
  const Mapping& m = mappings_[i];
  double v = 0.0;
  switch (m.kind) {
    case Mapping::Kind::Steps: v = m.steps <= 0.0 ? 0.0 : value / m.steps; break;
    case Mapping::Kind::Controller: v = link_->to_normalized(ids_[i], value).value_or(plugin::linear_normalized(p, value)); break;
    case Mapping::Kind::Linear: v = plugin::linear_normalized(p, value); break;
  }
  if (std::isfinite(v)) link_->set_normalized(ids_[i], std::clamp(v, 0.0, 1.0));
}

// ---- State reader -------------------------------------------------------------------------

std::optional<std::vector<std::uint8_t>> Vst3StateReader::save_state() const {
  const std::size_t n = std::min(ids_.size(), slots_->size());
  for (std::size_t i = 0; i < n; ++i) {
    // Taking the value and marking the slot empty is one atomic step. A value stored by set_param
    // at the same moment is either taken now or left for the next save, never erased unseen.
    const std::uint64_t bits = (*slots_)[i].exchange(plugin::kEmptySlot, std::memory_order_acq_rel);
    if (bits != plugin::kEmptySlot) link_->sync_param(ids_[i], std::bit_cast<double>(bits));
  }
  return link_->save_state();
}

}  // namespace zadoziv::vst3_host
