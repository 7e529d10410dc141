// The block render: source strips (in parallel on the pool when there are more than
// three), delay compensation, routing of strips and sends into the buses and the
// master, return strips in routing-depth order, the Master tracks, meters and output.

#include "base/log.hpp"
#include "base/numeric.hpp"
#include "dsp/util.hpp"
#include "mix/click.hpp"
#include "mix/engine.hpp"
#include "mix/lanes.hpp"
#include "mix/pool.hpp"
#include "mix/transport.hpp"
#include "model/session.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#ifdef __SSE2__
#include <immintrin.h>
#endif

namespace zadoziv::mix {

namespace {
using automation::AutomationMode;
using automation::ParamKind;
using track::TrackKind;

// strip.cpp defines the same floor for its own gains. Change both together, or a send and a fader
// at the same decibel value could end up with different gains.
constexpr float SILENCE_DB = -144.0f;

// Video counts as a source although process_strip puts no audio into its buffers. Its strip still
// passes through inserts, fader and routing, starting from silence.
bool is_source(const track::Track& t) {
  return !t.inactive && (t.kind == TrackKind::Audio || t.kind == TrackKind::Midi || t.kind == TrackKind::Instrument ||
                         t.kind == TrackKind::Video);
}
bool is_return(const track::Track& t) {
  return !t.inactive && (t.kind == TrackKind::Aux || t.kind == TrackKind::Folder);
}
bool is_master(const track::Track& t) { return !t.inactive && t.kind == TrackKind::Master; }

// Latencies are unsigned, so a plain subtraction would wrap to a huge delay whenever b is larger
// than a.
std::uint32_t sub_or_zero(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

// Carries the audio-thread flag of the rendering thread into a pool task and gives the
// worker its own flag back afterwards, also when the task unwinds.
class AudioFlag {
 public:
  // The old flag is read in the initializer list, before the body overwrites it. The destructor
  // therefore restores what the thread had before this object.
  explicit AudioFlag(bool on) : saved_(log::is_audio_thread()) { log::set_audio_thread(on); }
  ~AudioFlag() { log::set_audio_thread(saved_); }
  AudioFlag(const AudioFlag&) = delete;
  AudioFlag& operator=(const AudioFlag&) = delete;

 private:
  bool saved_;
};

// This has to stay the same test as in copy_pre_fader, which fills strip.pre_fader only when such
// a send exists. If the two differed, delay_sources would run an old copy through the send delay,
// or leave a new one undelayed.
bool has_pre_fader_send(const mixer::Mixer& m) {
  for (const auto& send : m.sends)
    if (send && send->pre_fader) return true;
  return false;
}

bool has_pan_automation(const track::Track& t) {
  if (t.mixer.automation_mode == AutomationMode::Off) return false;
  return find_points(t, ParamKind::Pan, 0) || find_points(t, ParamKind::Pan, 1);
}

// The summed latency of a strip's running inserts, read after their parameters are
// handed over for the position.
std::uint32_t insert_latency(const track::Track& t, Strip& strip, std::int64_t position) {
  // The sum saturates in 64 bits and is then capped at the longest delay a DelayLine accepts, so
  // narrowing it to 32 bits loses nothing.
  std::uint64_t total = 0;
  const auto& inserts = t.mixer.inserts;
  for (std::size_t i = 0; i < strip.slots.size() && i < inserts.size(); ++i) {
    auto& slot = strip.slots[i];
    if (!slot || !slot->plugin || !inserts[i] || !inserts[i]->active || inserts[i]->bypass) continue;
    // The strip's processing calls apply_params again for the same position later in the block.
    // Values sent here are then found in the slot's cache and are not sent a second time.
    apply_params(*slot, *inserts[i], t, static_cast<std::int64_t>(i), position);
    total = num::sat_add_u64(total, slot->plugin->latency());
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, DelayLine::MAX_DELAY));
}
}  // namespace

// Returns the largest magnitude among the finite samples, or 0 when there are none. The vector
// part takes eight samples at a time and the scalar loop finishes the rest: with n = 20, two
// passes cover 16 samples and the loop takes the last 4.
float finite_peak(const float* x, std::size_t n) {
  std::size_t i = 0;
  float peak = 0.0f;
#ifdef __SSE2__
  // A maximum does not depend on the order in which samples are taken; a sample that is
  // not finite is masked to 0, which cannot raise it.
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  // The comparison with the largest finite float is false for infinity and also for NaN, and a
  // false result is an all-zero mask that wipes the sample.
  const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
  __m128 p0 = _mm_setzero_ps(), p1 = _mm_setzero_ps();
  for (; i + 8 <= n; i += 8) {
    const __m128 a = _mm_and_ps(_mm_loadu_ps(x + i), magnitude);
    const __m128 b = _mm_and_ps(_mm_loadu_ps(x + i + 4), magnitude);
    p0 = _mm_max_ps(p0, _mm_and_ps(a, _mm_cmple_ps(a, largest)));
    p1 = _mm_max_ps(p1, _mm_and_ps(b, _mm_cmple_ps(b, largest)));
  }
  // _mm_store_ps requires a 16-byte aligned address, hence the alignas.
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, _mm_max_ps(p0, p1));
  for (const float v : lanes) peak = std::max(peak, v);
#endif
  // Without SSE2 this loop handles the whole buffer, since i is still 0.
  for (; i < n; ++i) {
    const float a = std::fabs(x[i]);
    peak = a <= std::numeric_limits<float>::max() && a > peak ? a : peak;  // NaN and infinity skipped
  }
  return peak;
}

// A channel holding fewer than n samples reads as 0 instead of keeping its peak from an earlier
// block. With one channel the right reading repeats the left, and with no channels both are 0.
void StripMeter::measure(std::span<const std::vector<float>> buffers, std::size_t n, float gain_reduction_db) {
  peaks.resize(buffers.size(), 0.0f);
  for (std::size_t c = 0; c < buffers.size(); ++c)
    peaks[c] = n > 0 && buffers[c].size() >= n ? finite_peak(buffers[c].data(), n) : 0.0f;
  left = peaks.empty() ? 0.0f : peaks[0];
  right = peaks.size() >= 2 ? peaks[1] : left;
  gain_reduction = gain_reduction_db;
}

void MixEngine::render(const session::Session& s, std::int64_t position, std::uint32_t frames,
                       std::span<std::vector<float>> output) {
  // A call renders at most max_block frames, and output samples past n are left untouched. While
  // rolling, next_pos moves on by n and not by the frames asked for, so a caller wanting more has
  // to continue at position + n.
  const std::uint32_t n = std::min(max_block, frames);
  // A jump: notes stop and strips start afresh. While stopped the transport does not
  // move, so monitoring input renders every block at the same position again: that is
  // the expected position, not a jump. A strip that is fresh already was fed no note
  // since its instrument's notes were stopped: it gets no second all-notes-off (an
  // instrument that is not run while stopped would only pile them up in its queue).
  if (position != next_pos) {
    for (auto& [id, strip] : strips) {
      if (strip.instrument && strip.instrument->plugin && !strip.fresh) strip.instrument->plugin->all_notes_off();
      strip.held_notes.clear();
      strip.fresh = true;
    }
  }
  // Rolling from 48000 with 256 frames makes 48256 the expected position, and any other start
  // counts as a jump.
  next_pos = stopped ? position : num::sat_add(position, n);
  ensure_synced(s);

  // Many strips mix into the same bus and into the master, so both have to start the block at
  // silence or the previous block would stay in the sum.
  for (auto& [id, bus] : buses) clear_frames(bus.buffers, n);
  clear_frames(master, n);

  bool any_solo = false;
  for (const auto& tc : s.tracks) any_solo = any_solo || (tc->mixer.solo && !tc->inactive);
  const BlockCtx ctx{s, inputs, stopped, recording, position, n, any_solo};

  // Source strips, in session order.
  work_.clear();
  // work_ holds pointers into strips, and they are used by every step up to the routing of the
  // sources. No strip may be erased until then.
  for (std::size_t index : order) {
    if (index >= s.tracks.size() || !is_source(*s.tracks[index])) continue;
    const auto it = strips.find(s.tracks[index]->id);
    if (it != strips.end()) work_.push_back({index, &it->second});
  }
  for (auto& w : work_)
    if (w.strip->scratch.size() < max_block) w.strip->scratch.resize(max_block, 0.0f);
  run_strips(ctx);

  const bool compensating = s.edit.delay_compensation;
  // The order of these steps matters. compensate reads the latency that run_strips left in each
  // source strip and computes the maxima that delay_sources needs. Sources are routed before
  // return_pass because the returns read the buses the sources fill, and master_pass comes last
  // because it works on the finished sum.
  compensate(s, position);
  delay_sources(s, n, compensating);
  for (auto& w : work_) route_strip(*s.tracks[w.index], *w.strip, position, n);
  return_pass(ctx, compensating);
  master_pass(s, position, n);
  // The click comes after the Master tracks: their meters leave it out, master_meter
  // has it.
  if (click_enabled && !stopped && s.edit.click && (recording || !s.edit.flag("click.only_during_record")))
    click::render(s, position, n, master);

  // Output channels beyond the master's width are silenced. A sample that is NaN or infinite is
  // written as 0, so the caller receives only finite values in the rendered range.
  for (std::size_t d = 0; d < output.size(); ++d) {
    auto& out = output[d];
    const std::size_t m = std::min<std::size_t>(n, out.size());
    if (d >= master.size()) {
      std::fill_n(out.begin(), m, 0.0f);
      continue;
    }
    const auto& src = master[d];
    for (std::size_t i = 0; i < m; ++i) out[i] = i < src.size() && std::isfinite(src[i]) ? src[i] : 0.0f;
  }
  if (metering) master_meter.measure(master, n, 0.0f);
}

// Both paths do the same work. A task writes to its own strip and sees the buses through a const
// pointer, so the order in which threads claim strips doesn't change the mix. The buses are filled
// later, by route_strip on the calling thread.
void MixEngine::run_strips(const BlockCtx& ctx) {
  if (!pool || work_.size() <= 3) {
    for (auto& w : work_) process_strip(ctx, *ctx.session.tracks[w.index], *w.strip, buses);
    return;
  }
  // The job lives on this stack frame, which is enough because the pool's run returns only after
  // all tasks have finished.
  struct Job {
    const BlockCtx* ctx;
    const std::vector<WorkItem>* work;
    const BusMap* buses;
    bool audio;
  } job{&ctx, &work_, &buses, log::is_audio_thread()};
  pool->run(
      work_.size(),
      [](void* p, std::size_t i) noexcept {
        const Job& j = *static_cast<const Job*>(p);
        const AudioFlag flag(j.audio);
        const WorkItem& w = (*j.work)[i];
        process_strip(*j.ctx, *j.ctx->session.tracks[w.index], *w.strip, *j.buses);
      },
      &job);
}

// Works out how far the paths must be shifted to line up. Sources run side by side, as do returns,
// so the slowest of each group counts; Master tracks follow one another, so theirs add up. With
// sources at 64 and 20, returns at 32 and 10 and one Master at 8, the total is 64 + 32 + 8 = 104.
// With compensation off, all three totals stay 0.
void MixEngine::compensate(const session::Session& s, std::int64_t position) {
  aux_buses.clear();
  total_latency = source_latency = aux_latency = 0;
  if (!s.edit.delay_compensation) return;
  std::uint64_t master_sum = 0;
  for (const auto& tc : s.tracks) {
    const track::Track& t = *tc;
    if (!is_return(t) && !is_master(t)) continue;
    const auto it = strips.find(t.id);
    if (it == strips.end()) continue;
    // Returns have not been processed in this block yet, so their latency is asked from the
    // plug-ins here. Source strips already carry theirs from run_inserts.
    it->second.latency = insert_latency(t, it->second, position);
    if (is_master(t)) master_sum = num::sat_add_u64(master_sum, it->second.latency);
    else aux_latency = std::max(aux_latency, it->second.latency);
  }
  for (const auto& w : work_) source_latency = std::max(source_latency, w.strip->latency);
  total_latency = num::sat_u32(num::sat_add_u64(master_sum, std::uint64_t{source_latency} + aux_latency));
  // Collects, without duplicates, the buses that returns send their output to. Audio on such a bus
  // has already waited for the slowest return, which delay_sources must match for a source feeding
  // the same bus directly.
  for (const auto& tc : s.tracks) {
    const mixer::Route& out = tc->mixer.output;
    if (!is_return(*tc) || out.kind() != mixer::Route::Kind::Bus) continue;
    if (std::find(aux_buses.begin(), aux_buses.end(), out.bus_id()) == aux_buses.end()) aux_buses.push_back(out.bus_id());
  }
}

// Brings every source up to the slowest one: with source_latency 100, a strip that is 30 late
// itself waits another 70.
void MixEngine::delay_sources(const session::Session& s, std::uint32_t n, bool compensating) {
  for (auto& w : work_) {
    const track::Track& t = *s.tracks[w.index];
    Strip& strip = *w.strip;
    const auto ch = static_cast<std::uint32_t>(strip.buffers.size());
    const std::uint32_t d = compensating ? sub_or_zero(source_latency, strip.latency) : 0;
    // The delay is also set when compensation is off. The value is 0 then, which drops an earlier
    // delay and makes run do nothing.
    strip.main_delay.set(d, ch);
    strip.main_delay.run(strip.buffers, n);
    // The pre-fader copy is a separate signal and needs its own line with the same delay. Running
    // both through one ring would mix their samples.
    if (has_pre_fader_send(t.mixer)) {
      strip.send_delay.set(d, ch);
      strip.send_delay.run(strip.pre_fader, n);
    }
    // A source going straight to the master, or to a bus that returns also feed, skips the return
    // stage and would arrive aux_latency samples early. The delay is only set here; route_strip
    // runs it.
    const mixer::Route& out = t.mixer.output;
    const bool to_aux_level =
        out.kind() == mixer::Route::Kind::Main ||
        (out.kind() == mixer::Route::Kind::Bus &&
         std::find(aux_buses.begin(), aux_buses.end(), out.bus_id()) != aux_buses.end());
    strip.output_delay.set(compensating && to_aux_level ? aux_latency : 0, ch);
  }
}

// Returns run one after another because each reads a bus that earlier strips, possibly other
// returns, must have filled. The session order would not guarantee that, so the loop follows
// `order`.
void MixEngine::return_pass(const BlockCtx& ctx, bool compensating) {
  const session::Session& s = ctx.session;
  for (std::size_t index : order) {
    if (index >= s.tracks.size() || !is_return(*s.tracks[index])) continue;
    const track::Track& t = *s.tracks[index];
    const auto it = strips.find(t.id);
    if (it == strips.end()) continue;
    Strip& strip = it->second;
    if (strip.scratch.size() < max_block) strip.scratch.resize(max_block, 0.0f);
    process_strip(ctx, t, strip, buses);
    const auto ch = static_cast<std::uint32_t>(strip.buffers.size());
    // Evens out the returns among themselves: with aux_latency 48, a return that is 16 late waits
    // another 32. That already puts it at the level of the delayed sources, so its output delay is
    // 0.
    strip.main_delay.set(compensating ? sub_or_zero(aux_latency, strip.latency) : 0, ch);
    strip.main_delay.run(strip.buffers, ctx.frames);
    strip.output_delay.set(0, ch);
    route_strip(t, strip, ctx.position, ctx.frames);
  }
}

// Measures the strip, feeds its sends and then mixes its output into the master or a bus. The
// buffers must already be past the fader and the main delay, since the gain applied to the output
// here is 1.
void MixEngine::route_strip(const track::Track& t, Strip& strip, std::int64_t position, std::uint32_t n) {
  if (metering) {
    StripMeter& meter = meters[t.id];
    meter.measure(strip.buffers, n, strip.gain_reduction);
    meter.last_fault = strip.last_fault;
    meter.fault_count = strip.fault_count;
  }

  const auto c = static_cast<std::uint32_t>(strip.buffers.size());
  // When the buffers don't have the channel count of the track's format, a layout is derived from
  // the actual count so that the matrix fits the audio.
  const mixer::ChannelFormat src_format = c == t.format.channel_count() ? t.format : mixer::ChannelFormat::for_channels(c);
  const mixer::Mixer& m = t.mixer;

  // Sends.
  if (!strip.muted) {
    // A muted strip feeds no send at all. The mute gain is applied in the fader, after the
    // pre-fader copy is taken, so without this check pre-fader sends would still sound.
    for (std::size_t i = 0; i < m.sends.size(); ++i) {
      if (!m.sends[i] || m.sends[i]->mute) continue;
      const mixer::SendSlot& send = *m.sends[i];
      float level = send.level_db;
      if (m.automation_mode != AutomationMode::Off)
        if (const auto* lane = find_points(t, ParamKind::SendLevel, static_cast<std::uint8_t>(i < 256 ? i : 0)))
          level = lane->value_at(position, level);
      const float gain = dsp::db_to_gain(level, SILENCE_DB);
      // Written as a negation so that a NaN gain is skipped along with zero.
      if (send.target.kind() != mixer::Route::Kind::Bus || !(gain > 0.0f)) continue;
      const auto bus = buses.find(send.target.bus_id());
      if (bus == buses.end()) continue;
      const Channels& src = send.pre_fader ? strip.pre_fader : strip.buffers;
      PanSpec pan;
      // A mono source is placed by the send's pan. A wider one gets full left and full right
      // instead, so send.pan has no effect on it.
      pan.pans = src.size() == 1 ? std::array<float, 2>{send.pan, 0.0f} : std::array<float, 2>{-1.0f, 1.0f};
      // The send's own surround position wins; the strip's is used only if the send follows the
      // main pan.
      if (send.surround) pan.surround = &*send.surround;
      else if (m.surround && send.follow_main_pan) pan.surround = &*m.surround;
      const GainMatrix matrix = build_matrix(src_format, static_cast<std::uint32_t>(src.size()), bus->second.format,
                                             static_cast<std::uint32_t>(bus->second.buffers.size()), pan, pan_law);
      apply_matrix_span(src, 0, n, bus->second.buffers, gain, matrix);
    }
  }

  // The destination of the strip's output.
  Channels* dest = nullptr;
  mixer::ChannelFormat dest_format;
  switch (m.output.kind()) {
    case mixer::Route::Kind::None:
    case mixer::Route::Kind::Hardware:
      return;
    case mixer::Route::Kind::Main:
      dest = &master;
      dest_format = master_format;
      break;
    case mixer::Route::Kind::Bus:
      if (const auto it = buses.find(m.output.bus_id()); it != buses.end()) {
        dest = &it->second.buffers;
        dest_format = it->second.format;
      }
      break;
  }

  // The output delay works on a copy: meters and sends used the undelayed audio.
  const Channels* out = &strip.buffers;
  if (strip.output_delay.delay() != 0) {
    if (strip.output_copy.size() != c) strip.output_copy.assign(c, {});
    for (std::size_t ch = 0; ch < c; ++ch) {
      auto& copy = strip.output_copy[ch];
      // clear keeps the capacity, so later blocks of the same size refill the copy without
      // allocating. A source channel shorter than n leaves its copy empty.
      copy.clear();
      const auto& from = strip.buffers[ch];
      if (from.size() >= n) copy.insert(copy.end(), from.begin(), from.begin() + n);
    }
    strip.output_delay.run(strip.output_copy, n);
    out = &strip.output_copy;
  }
  // Tested only after the output delay has run, so the ring keeps moving with the blocks even
  // while the target bus is not found.
  if (!dest) return;

  PanSpec pan;
  if (m.surround) pan.surround = &*m.surround;
  const auto dest_ch = static_cast<std::uint32_t>(dest->size());
  // Mixes one stretch of the block with a single matrix, taking both pan values at the timeline
  // position `at`.
  auto span = [&](std::size_t from, std::size_t to, std::int64_t at) {
    pan.pans = {pan_at(t, 0, at), pan_at(t, 1, at)};
    const GainMatrix matrix = build_matrix(src_format, c, dest_format, dest_ch, pan, pan_law);
    apply_matrix_span(*out, from, to, *dest, 1.0f, matrix);
  };
  if (!has_pan_automation(t)) {
    span(0, n, position);
    return;
  }
  // Automated pan is evaluated on multiples of 64 samples of the timeline, not of the block, so
  // the steps fall in the same places whatever the block size. At position 100 the first stretch
  // is 28 frames with the pan of position 64, and the next starts at 128.
  for (std::size_t from = 0; from < n;) {
    const std::int64_t at = num::sat_add(position, static_cast<std::int64_t>(from));
    const auto into_grid = static_cast<std::size_t>(at & 63);  // samples past the multiple of 64 at or before
    const std::size_t to = std::min<std::size_t>(n, from + 64 - into_grid);
    span(from, to, at - static_cast<std::int64_t>(into_grid));
    from = to;
  }
}

// Each Master track takes the current master, runs its inserts and volume, and writes the result
// back. Several Master tracks therefore act in series, in session order.
void MixEngine::master_pass(const session::Session& s, std::int64_t position, std::uint32_t n) {
  const dsp::Transport tr = transport_at(s, position, !stopped, recording);
  for (const auto& tc : s.tracks) {
    const track::Track& t = *tc;
    if (!is_master(t)) continue;
    const auto it = strips.find(t.id);
    if (it == strips.end()) continue;
    Strip& strip = it->second;
    const std::size_t both = std::min(master.size(), strip.buffers.size());
    for (std::size_t ch = 0; ch < both; ++ch)
      if (master[ch].size() >= n && strip.buffers[ch].size() >= n)
        std::copy_n(master[ch].begin(), n, strip.buffers[ch].begin());

    const auto& inserts = t.mixer.inserts;
    for (std::size_t i = 0; i < strip.slots.size() && i < inserts.size(); ++i) {
      auto& slot = strip.slots[i];
      if (!slot || !slot->plugin || !inserts[i] || !inserts[i]->active || inserts[i]->bypass || slot->faulted) continue;
      apply_params(*slot, *inserts[i], t, static_cast<std::int64_t>(i), position);
      slot->plugin->set_transport(tr);
      slot->plugin->process(SpanList(strip.buffers, n).view(), n);
      // One NaN or infinite sample silences the block and marks the slot as faulted. The slot is
      // skipped while the mark stands, and the inserts after it get silence instead of the bad
      // samples.
      if (any_non_finite(strip.buffers, n)) {
        clear_frames(strip.buffers, n);
        slot->faulted = true;
        ++strip.fault_count;
        strip.last_fault = static_cast<std::int64_t>(i);
      }
    }

    float start = t.mixer.volume_db, end = start;
    const AutomationMode mode = t.mixer.automation_mode;
    // In Write mode the lane is ignored and the stored volume applies, as with automation off.
    if (mode != AutomationMode::Off && mode != AutomationMode::Write) {
      if (const auto* lane = find_lane(t, ParamKind::Volume)) {
        start = lane->value_at(position, start);
        end = lane->value_at(num::sat_add(position, n), end);
      }
    }
    const float g0 = dsp::db_to_gain(start, SILENCE_DB), g1 = dsp::db_to_gain(end, SILENCE_DB);
    // The ramp aims at the value for position + n and stops one step before it, where the next
    // block begins. With n = 4 and gains from 0 to 1 the factors are 0, 0.25, 0.5 and 0.75.
    for (std::size_t ch = 0; ch < both; ++ch) {
      auto& dst = master[ch];
      const auto& src = strip.buffers[ch];
      const std::size_t m = std::min<std::size_t>({n, dst.size(), src.size()});
      for (std::size_t i = 0; i < m; ++i)
        dst[i] = src[i] * (g0 + (static_cast<float>(i) / static_cast<float>(n)) * (g1 - g0));
    }

    if (!metering) continue;
    // Measured inside the loop, so this track's meter shows the master after its own volume and
    // before the next Master track changes it.
    StripMeter& meter = meters[t.id];
    meter.measure(master, n, 0.0f);
    meter.last_fault = strip.last_fault;
    meter.fault_count = strip.fault_count;
  }
}

}  // namespace zadoziv::mix
