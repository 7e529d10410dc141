/*
 * Reads and rewrites the session's tempo map, and supplies the command table that binds these
 * handlers to menu rows. A tempo handler first turns the selection into a non-empty tick range,
 * works out and checks its tempos, then writes them with set_in_place, which does no checking
 * itself. Curves and stretch also read the tempo at the end of the range before changing anything,
 * so that the music after it keeps its speed. Beat detection works in samples and touches the map
 * only when asked to, while moving the song start builds a whole new map and shifts tick-based
 * clips by the same distance. The readers at the top define how loose JSON parameters become
 * bounded numbers, and the other event handlers depend on them too.
 */
#include "commands/event_ops.hpp"

#include "base/numeric.hpp"
#include "commands/event_ops_detail.hpp"
#include "commands/handler_util.hpp"
#include "commands/params.hpp"
#include "engine/edit.hpp"
#include "engine/engine.hpp"
#include "files/render.hpp"
#include "model/session.hpp"
#include "time/error.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zadoziv::cmd::event_ops {

using Value = json::Value;

// ---------------------------------------------------------------------------
// Shared readers.

std::optional<std::int64_t> whole(const Value& v) {
  // The unsigned test must come first: the JSON library also reports unsigned values as integers,
  // and reading one above INT64_MAX as signed would wrap it. Floats give none, even 3.0.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::int64_t int_in(const Value& params, std::string_view key, std::int64_t dflt, std::int64_t lo, std::int64_t hi) {
  const Value* v = member(params, key);
  std::int64_t x = dflt;
  if (v) {
    // Floats are rounded, so 2.6 becomes 3. A missing value, a wrong type or an integer too large
    // for 64 signed bits leaves the default, and the default is clamped as well.
    if (auto w = whole(*v)) x = *w;
    else if (v->is_number_float() && std::isfinite(v->get<double>())) x = num::round_i64(v->get<double>());
  }
  return std::clamp(x, lo, hi);
}

std::optional<double> finite_number(const Value& params, std::string_view key) {
  auto x = number_param(params, key);
  // A non-finite number counts as absent, so a caller's value_or default covers both cases.
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return x;
}

std::expected<TickRange, EngineError> selection_ticks(const Engine& engine, const Value& params, std::string_view id) {
  auto range = range_param(engine, id, params);
  if (!range) return std::unexpected(range.error());
  // Callers divide by the length of this range and step through it, so an empty one is refused
  // here in samples and again below in ticks.
  if (range->start >= range->end) return fail(id, "select a range on the timeline");
  const session::Session& s = engine.session();
  TickRange out{range->start, range->end, s.tempo.samples_to_ticks(range->start, s.sample_rate.hz),
                s.tempo.samples_to_ticks(range->end, s.sample_rate.hz)};
  // A range can hold samples and still no tick: at 120 bpm and 48000 Hz one tick lasts 25 samples,
  // so a 10-sample selection may begin and end on the same tick.
  if (out.start_tick >= out.end_tick) return fail(id, "the selection is too short");
  return out;
}

bool holds_midi(zadoziv::track::TrackKind kind) { return kind == zadoziv::track::TrackKind::Midi || kind == zadoziv::track::TrackKind::Instrument; }

double option_value(const session::EditState& edit, std::string_view key, double dflt) {
  auto it = edit.values.find(key);
  // A stored value that is not finite is treated as if the key were missing.
  return it != edit.values.end() && std::isfinite(it->second) ? it->second : dflt;
}

std::expected<ids::TrackId, EngineError> midi_target(const Engine& engine, const Value& params, std::string_view id) {
  auto named = track_param(engine, id, params, "track");
  if (!named) return std::unexpected(named.error());
  const session::Session& s = engine.session();
  if (*named) {
    // A track named explicitly but of the wrong kind is an error; the selected tracks are tried
    // only when no track was named.
    if (!holds_midi(s.track(**named)->kind)) return fail(id, "`track` is not a MIDI or instrument track");
    return **named;
  }
  for (ids::TrackId t : s.edit.selected_tracks)
    if (const zadoziv::track::Track* track = s.track(t); track && holds_midi(track->kind)) return t;
  return fail(id, "select a MIDI or instrument track");
}

// Reads a note length in ticks, with 960 to the quarter note: "1/8" gives 480 and "1/8t" gives
// 320, a third of a quarter. Text is trimmed and must then match the table exactly; unknown text
// and other types give `dflt`.
std::int64_t note_ticks(const Value* value, std::int64_t dflt) {
  constexpr std::int64_t kMax = 61440;
  if (!value) return dflt;
  if (value->is_string()) {
    struct Entry {
      std::string_view text;
      std::int64_t ticks;
    };
    static constexpr Entry kValues[] = {{"1", 3840},  {"1/1", 3840}, {"bar", 3840},  {"1/2", 1920},
                                        {"1/4", 960}, {"1/8", 480},  {"1/16", 240},  {"1/32", 120},
                                        {"1/64", 60}, {"1/4t", 640}, {"1/8t", 320},  {"1/16t", 160}};
    std::string_view text = value->get_ref<const std::string&>();
    constexpr std::string_view kBlank = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kBlank);
    text = first == std::string_view::npos ? std::string_view{} : text.substr(first, text.find_last_not_of(kBlank) - first + 1);
    for (const Entry& e : kValues)
      if (e.text == text) return e.ticks;
    return dflt;
  }
  if (value->is_number()) {
    std::int64_t x = dflt;
    if (value->is_number_unsigned() || value->is_number_integer()) x = whole(*value).value_or(dflt);
    // Integers are clamped to 1..61440, and a float counts as `dflt`. The result of a number is
    // thus at least 1, which lets tempo_curve divide by it and advance by it.
    return std::clamp<std::int64_t>(x, 1, kMax);
  }
  return dflt;
}

// The stored input-quantize options, with the defaults that apply until they are set: a grid of
// 240 ticks (a sixteenth in note_ticks), full strength and no swing.
Value input_quantize_state(const session::Session& s) {
  Value out = Value::object();
  out["enabled"] = s.edit.flag("midi.input_quantize");
  out["grid_ticks"] = option_value(s.edit, "midi.input_quantize.grid_ticks", 240.0);
  out["strength"] = option_value(s.edit, "midi.input_quantize.strength", 100.0);
  out["swing"] = option_value(s.edit, "midi.input_quantize.swing", 0.0);
  return out;
}

// ---------------------------------------------------------------------------
// The window commands.

namespace {

std::string tempo_error(double bpm) { return TimeError::invalid_tempo(bpm).to_string(); }

// The song start stored in the session, in whole samples (absent or not finite: 0).
std::int64_t song_start(const session::Session& s) {
  // A negative stored start counts as 0, and a fraction is dropped: 100.9 becomes 100.
  return num::trunc_i64(std::max(option_value(s.edit, "song.start", 0.0), 0.0));
}

bool has_event_at(const tempo::TempoMap& map, std::int64_t tick) {
  // The search needs the tempo events ordered by tick, and it finds only an event exactly on
  // `tick`, not the one that is in force there.
  return std::ranges::binary_search(map.tempos, tick, {}, &tempo::TempoEvent::tick);
}

// Sets a checked tempo at the tick (negative ticks at 0): the event there takes it, or a
// new one goes in at its place.
void set_in_place(tempo::TempoMap& map, std::int64_t tick, double bpm) {
  tick = std::max<std::int64_t>(tick, 0);
  // lower_bound gives the first event at or after the tick, which is either the one to overwrite
  // or the place that keeps the list sorted. The tempo must have passed is_valid_tempo before the
  // call.
  auto it = std::ranges::lower_bound(map.tempos, tick, {}, &tempo::TempoEvent::tick);
  if (it != map.tempos.end() && it->tick == tick) it->bpm = bpm;
  else map.tempos.insert(it, tempo::TempoEvent{tick, bpm});
}

}  // namespace

// Serves both the time and the tempo operations rows. It only reads the session, and lists the
// tempo and meter events in the order the map holds them.
Result window_time(Engine& engine, const Value&) {
  const session::Session& s = engine.session();
  Value tempo = Value::array();
  for (const tempo::TempoEvent& e : s.tempo.tempos) tempo.push_back({{"bpm", e.bpm}, {"tick", e.tick}});
  Value meter = Value::array();
  for (const tempo::MeterEvent& m : s.tempo.meters)
    meter.push_back({{"denominator", m.denominator}, {"numerator", m.numerator}, {"tick", m.tick}});
  Value out = Value::object();
  out["meter"] = std::move(meter);
  out["sample_rate"] = static_cast<std::uint64_t>(s.sample_rate.hz);
  out["selection"] = {{"end", s.edit.selection.end}, {"start", s.edit.selection.start}};
  out["song_start"] = option_value(s.edit, "song.start", 0.0);
  out["tempo"] = std::move(tempo);
  return out;
}

Result window_midi(Engine& engine, const Value&) {
  const session::Session& s = engine.session();
  Value out = Value::object();
  out["input_quantize"] = input_quantize_state(s);
  // Only the number of stored performances is reported, not their notes.
  out["performances"] = s.midi_originals->size();
  out["rtp"] = handler_util::values_with_prefix(s.edit, "rtp.");
  return out;
}

// ---------------------------------------------------------------------------
// Tempo curves and stretch.

Result tempo_curve(Engine& engine, const Value& params, int shape, std::string_view id) {
  // Replaces the tempo between S and E with a staircase of events R ticks apart, following the
  // curve chosen by `shape`: 0 linear, 1 power, anything else a cosine S.
  constexpr std::int64_t kMaxSteps = 10000;
  auto range = selection_ticks(engine, params, id);
  if (!range) return std::unexpected(range.error());
  const std::int64_t S = range->start_tick, E = range->end_tick;
  const std::int64_t R = note_ticks(member(params, "resolution"), 480);
  // E > S here; the span may exceed the signed range only in a damaged map.
  const auto span = static_cast<std::uint64_t>(E) - static_cast<std::uint64_t>(S);
  // Limits the events one call can create. At the default 480 ticks, 10000 steps cover 4800000
  // ticks, or 1250 bars of 4/4.
  if (span / static_cast<std::uint64_t>(R) > static_cast<std::uint64_t>(kMaxSteps))
    return fail(id, "too many tempo events: use a coarser resolution");

  session::Session& s = engine.session_mut();
  tempo::TempoMap& map = s.tempo;
  // Read before any event is removed: this is the starting tempo when `start_bpm` is not given.
  const double b0 = map.bpm_at(S);
  if (!params.is_object()) return fail(id, "`end_bpm` required");
  const double start_bpm = finite_number(params, "start_bpm").value_or(b0);
  const auto end_bpm = finite_number(params, "end_bpm");
  if (!end_bpm) return fail(id, "`end_bpm` required");
  const double curvature = finite_number(params, "curvature").value_or(0.5);

  // The tempo in force at E and whether E has its own event must be read before the edits below,
  // since afterwards the last step of the curve would answer for E.
  const double after = map.bpm_at(E);
  const bool end_has_event = has_event_at(map, E);
  // Old events strictly inside the range would break up the curve. One at S is overwritten by the
  // first step, one at E is kept, and the event at tick 0 is never erased.
  std::erase_if(map.tempos, [&](const tempo::TempoEvent& e) { return e.tick > S && e.tick < E && e.tick != 0; });
  const double d = *end_bpm - start_bpm;
  // Turns curvature -1..1 into an exponent from 1/4 to 4. The default 0.5 gives 2, so halfway
  // through the range only a quarter of the change has happened; 0 gives 1, a straight line.
  const double k = std::exp2(2.0 * std::clamp(curvature, -1.0, 1.0));
  const double length = static_cast<double>(span);
  std::uint64_t steps = 0;
  for (std::int64_t x = S; x < E; x = num::sat_add(x, R)) {
    // The fraction runs from 0 up to but not including 1, so `end_bpm` is approached and not
    // written. From 100 to 140 bpm over 1920 ticks in steps of 480, the linear curve writes 100,
    // 110, 120 and 130.
    const double f = static_cast<double>(static_cast<std::uint64_t>(x) - static_cast<std::uint64_t>(S)) / length;
    double bpm = start_bpm;
    if (shape == 0) bpm += f * d;
    else if (shape == 1) bpm += std::pow(f, k) * d;
    else bpm += (0.5 - 0.5 * std::cos(std::numbers::pi * f)) * d;
    if (!tempo::is_valid_tempo(bpm)) return fail(id, tempo_error(bpm));
    set_in_place(map, x, bpm);
    ++steps;
    if (x > INT64_MAX - R) break;
  }
  // Without an event at E the last step would carry on past the range, so the earlier tempo is put
  // back there. If E already had an event, nothing above has touched it.
  if (!end_has_event) {
    if (auto set = map.set_tempo(std::max<std::int64_t>(E, 0), after); !set) return fail(id, set.error().to_string());
  }
  Value out = Value::object();
  out["end_tick"] = E;
  out["events"] = steps;
  out["start_tick"] = S;
  return out;
}

Result tempo_stretch(Engine& engine, const Value& params) {
  constexpr std::string_view id = "event.tempo_stretch";
  constexpr std::string_view kFactorError = "give `factor` (0.05..20) or a new `length`";
  auto range = selection_ticks(engine, params, id);
  if (!range) return std::unexpected(range.error());
  auto length = position_param(engine, id, params, "length");
  if (!length) return std::unexpected(length.error());
  double factor = 0;
  // A positive `length` takes precedence over `factor`: 96000 samples for a 48000-sample selection
  // gives 2. The 0.05..20 limit is applied only to a factor given directly.
  if (*length && **length > 0) {
    factor = static_cast<double>(**length) / static_cast<double>(num::sat_sub(range->end, range->start));
  } else {
    const auto given = finite_number(params, "factor");
    if (!given || *given < 0.05 || *given > 20.0) return fail(id, kFactorError);
    factor = *given;
  }

  session::Session& s = engine.session_mut();
  tempo::TempoMap& map = s.tempo;
  const std::int64_t S = range->start_tick, E = range->end_tick;
  // As in tempo_curve, the tempo after the range is captured before the changes so that it can be
  // restored at E.
  const double after = map.bpm_at(E);
  const bool end_has_event = has_event_at(map, E);
  std::vector<tempo::TempoEvent> entries;
  for (const tempo::TempoEvent& e : map.tempos)
    if (e.tick > S && e.tick < E) entries.push_back(e);
  // S gets an entry even when no event lies on it, because the tempo there may come from an
  // earlier event. Collecting copies first means every division starts from the old tempo and the
  // map can grow during the loop.
  entries.push_back({S, map.bpm_at(S)});
  for (const tempo::TempoEvent& e : entries) {
    // Lasting longer means playing slower: a factor of 2 turns 120 bpm into 60.
    const double bpm = e.bpm / factor;
    if (!tempo::is_valid_tempo(bpm)) return fail(id, tempo_error(bpm));
    set_in_place(map, e.tick, bpm);
  }
  if (!end_has_event) {
    if (auto set = map.set_tempo(std::max<std::int64_t>(E, 0), after); !set) return fail(id, set.error().to_string());
  }
  Value out = Value::object();
  out["events"] = entries.size();
  out["factor"] = factor;
  return out;
}

// ---------------------------------------------------------------------------
// Identify beat and beat detection.

Result identify_beat(Engine& engine, const Value& params) {
  constexpr std::string_view id = "event.identify_beat";
  auto range = selection_ticks(engine, params, id);
  if (!range) return std::unexpected(range.error());
  const session::Session& now = engine.session();
  const tempo::MeterEvent meter = now.tempo.meter_at(range->start_tick);
  const double numerator = std::max<std::uint32_t>(meter.numerator, 1);
  const double denominator = std::max<std::uint32_t>(meter.denominator, 1);
  const double bars = std::max(finite_number(params, "bars").value_or(1.0), 0.0);
  const double beats = std::max(finite_number(params, "beats").value_or(0.0), 0.0);
  const double beat_count = numerator * bars + beats;
  // Written as a negated comparison so that a NaN count would be refused along with zero.
  if (!(beat_count > 0)) return fail(id, "`bars`/`beats` must describe a positive length");
  // The length comes from samples, not ticks, so the result does not depend on the tempo currently
  // set in the selection.
  const double seconds =
      static_cast<double>(num::sat_sub(range->end, range->start)) / static_cast<double>(now.sample_rate.hz);
  // Tempo counts quarter notes, so the beats are scaled by 4/denominator. One bar of 6/8 is 6 * 4
  // / 8 = 3 quarters; over 1.5 seconds that is 120 bpm.
  const double bpm = 60.0 * (beat_count * 4.0 / denominator) / seconds;

  session::Session& s = engine.session_mut();
  if (!tempo::is_valid_tempo(bpm)) return fail(id, tempo_error(bpm));
  set_in_place(s.tempo, range->start_tick, bpm);
  Value out = Value::object();
  out["bpm"] = bpm;
  out["tick"] = range->start_tick;
  return out;
}

namespace {

// The beats of sorted transient positions: each kept one lies at least `gap` after the
// last kept one.
std::vector<std::int64_t> thin(const std::vector<std::int64_t>& sorted, std::int64_t gap) {
  std::vector<std::int64_t> beats;
  // The distance is measured from the last kept position, not the last one seen. With a gap of
  // 1440, the positions 0, 1000 and 1500 give 0 and 1500.
  for (std::int64_t p : sorted)
    if (beats.empty() || num::sat_sub(p, beats.back()) >= gap) beats.push_back(p);
  return beats;
}

// The tempo of the beats' median spacing folded into 70..180 bpm, to two decimals.
std::optional<double> beat_tempo(const std::vector<std::int64_t>& beats, double rate) {
  std::vector<double> intervals;
  for (std::size_t i = 1; i < beats.size(); ++i) {
    const std::int64_t d = num::sat_sub(beats[i], beats[i - 1]);
    if (d > 0) intervals.push_back(static_cast<double>(d));
  }
  if (intervals.empty()) return std::nullopt;
  std::ranges::sort(intervals);
  // The median keeps a few missed or extra hits from shifting the tempo; with an even count it is
  // the upper of the middle two.
  double bpm = 60.0 * rate / intervals[intervals.size() / 2];
  // Folding by octaves: at 48000 Hz a spacing of 72000 samples gives 40 bpm, raised to 80, and
  // 12000 samples gives 240, lowered to 120. Doubling from below 70 stays under 140, so the second
  // loop does not undo the first.
  for (int i = 0; i < 16 && bpm < 70.0; ++i) bpm *= 2.0;
  for (int i = 0; i < 32 && bpm >= 180.0; ++i) bpm /= 2.0;
  return static_cast<double>(num::round_i64(bpm * 100.0)) / 100.0;
}

}  // namespace

Result beat_detective(Engine& engine, const Value& params) {
  constexpr std::string_view id = "event.beat_detective";
  constexpr std::size_t kListed = 2000;
  auto target = tracks_and_range(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto& [tracks, range] = *target;
  if (range.start >= range.end) return fail(id, "select a range to analyse");
  const session::Session& now = engine.session();
  const double rate = now.sample_rate.hz;
  // Caps the amount of audio scanned per track; at 48000 Hz the limit is 57600000 samples.
  if (num::sat_sub(range.end, range.start) > num::round_i64(rate * 1200.0))
    return fail(id, "analyse at most 20 minutes at a time");
  float sensitivity = 0.5f;
  if (auto x = finite_number(params, "sensitivity")) sensitivity = std::clamp(static_cast<float>(*x), 0.0f, 1.0f);

  std::vector<std::int64_t> positions;
  for (ids::TrackId t : tracks) {
    const zadoziv::track::Track* track = now.track(t);
    // Transients are sought only on audio and video tracks, yet the cuts further down go through
    // all target tracks, so material on the others is split at the same beats.
    if (!track || (track->kind != zadoziv::track::TrackKind::Audio && track->kind != zadoziv::track::TrackKind::Video)) continue;
    auto found = io::transients_in(now, t, range.start, range.end, sensitivity);
    positions.insert(positions.end(), found.begin(), found.end());
  }
  // The positions arrive track by track, and thin needs them in one ascending order.
  std::ranges::sort(positions);
  // A gap of 30 ms, 1440 samples at 48000 Hz, merges hits that several tracks share into one beat.
  const std::vector<std::int64_t> beats = thin(positions, num::round_i64(0.03 * rate));
  const std::optional<double> bpm = beat_tempo(beats, rate);
  const bool separate = bool_or(params, "separate", false);
  // beat_tempo finds nothing with fewer than two beats; the request to set the tempo is then
  // dropped without an error.
  const bool set_tempo = bool_or(params, "set_tempo", false) && bpm;

  session::Session& s = engine.session_mut();
  std::uint64_t separated = 0;
  if (separate && !beats.empty()) {
    for (ids::TrackId t : tracks)
      for (std::int64_t beat : beats) {
        auto cut = edit::separate_at(s, t, beat);
        if (!cut) return fail(id, cut.error().to_string());
        separated += *cut;
      }
  }
  if (set_tempo) {
    // The tempo goes in at the start of the analysed range, not at the first beat found.
    const std::int64_t tick = std::max<std::int64_t>(s.tempo.samples_to_ticks(range.start, s.sample_rate.hz), 0);
    if (!tempo::is_valid_tempo(*bpm)) return fail(id, tempo_error(*bpm));
    set_in_place(s.tempo, tick, *bpm);
  }
  Value listed = Value::array();
  // Only the first 2000 beats are listed, while `count` below gives the full number.
  for (std::size_t i = 0; i < beats.size() && i < kListed; ++i) listed.push_back(beats[i]);
  Value out = Value::object();
  out["beats"] = std::move(listed);
  out["bpm"] = bpm ? Value(*bpm) : Value(nullptr);
  out["count"] = beats.size();
  out["separated"] = separated;
  return out;
}

// ---------------------------------------------------------------------------
// Moving the song start.

namespace {

// The track kinds whose clips may move with the song start; move_song_start skips the rest.
bool holds_clips(zadoziv::track::TrackKind k) {
  return k == zadoziv::track::TrackKind::Audio || k == zadoziv::track::TrackKind::Midi || k == zadoziv::track::TrackKind::Instrument ||
         k == zadoziv::track::TrackKind::Video;
}

}  // namespace

Result move_song_start(Engine& engine, const Value& params) {
  constexpr std::string_view id = "event.move_song_start";
  auto to = position_param(engine, id, params, "to");
  if (!to) return std::unexpected(to.error());
  if (!*to) return fail(id, "`to` required");
  const std::int64_t n = std::max<std::int64_t>(**to, 0);

  session::Session& s = engine.session_mut();
  const std::int64_t o = song_start(s);
  Value out = Value::object();
  out["moved"] = 0;
  out["song_start"] = n;
  // An unchanged start returns early, with zero clips moved and the map left alone.
  if (n == o) return out;

  const std::int64_t d = num::sat_sub(n, o);
  const tempo::TempoMap& old = s.tempo;
  const double b0 = old.bpm_at(0);
  // Converts the shift to ticks at the tempo of tick 0: one second at 120 bpm is 48000 * 120 * 960
  // / (48000 * 60) = 1920 ticks. Later tempo changes do not enter into it.
  const std::int64_t t =
      num::round_i64(static_cast<double>(d) * b0 * 960.0 / (static_cast<double>(s.sample_rate.hz) * 60.0));
  const tempo::MeterEvent m0 = old.meter_at(0);
  // The new map starts from the tempo and meter in force at tick 0, which therefore stay at the
  // origin. It is built apart from the session, so a failure on the way leaves the current map as
  // it was.
  auto made = tempo::TempoMap::create(b0, m0.numerator, m0.denominator);
  if (!made) return fail(id, made.error().to_string());
  tempo::TempoMap map = std::move(*made);
  for (const tempo::TempoEvent& e : old.tempos) {
    if (e.tick <= 0) continue;
    if (!tempo::is_valid_tempo(e.bpm)) return fail(id, tempo_error(e.bpm));
    // Shifted events stop at tick 1 so that a move to the left cannot overwrite the opening tempo.
    // Where several tempo events land on tick 1, the last one wins.
    set_in_place(map, std::max<std::int64_t>(num::sat_add(e.tick, t), 1), e.bpm);
  }
  for (const tempo::MeterEvent& e : old.meters) {
    if (e.tick <= 0) continue;
    if (auto set = map.set_meter(std::max<std::int64_t>(num::sat_add(e.tick, t), 1), e.numerator, e.denominator);
        !set)
      return fail(id, set.error().to_string());
  }
  // `old` refers to this same map, so it must not be replaced until both loops have finished
  // reading.
  s.tempo = std::move(map);

  std::uint64_t moved = 0;
  for (auto& cow : s.tracks) {
    // The checks go through a const view, and mutable access is requested only for tracks that
    // have clips to move.
    const zadoziv::track::Track& track = *cow;
    if (!track.ticks_timebase || !holds_clips(track.kind) || !track.active() || track.active()->clips.empty())
      continue;
    zadoziv::track::Playlist* list = cow.mut().active_mut();
    for (zadoziv::clip::Clip& c : list->clips) {
      // Clips move by the sample distance, not by `t`, and stop at 0: a clip at 1000 moved by
      // -5000 starts at 0.
      c.start = std::max<std::int64_t>(num::sat_add(c.start, d), 0);
      ++moved;
    }
    // The stable sort keeps clips that were stopped at the same position in their previous order.
    std::ranges::stable_sort(list->clips, {}, &zadoziv::clip::Clip::start);
  }
  // Stored last, because the distance `d` was worked out from the old value.
  s.edit.values.insert_or_assign("song.start", static_cast<double>(n));
  out["moved"] = moved;
  return out;
}

// ---------------------------------------------------------------------------
// The rows.

// clang-format off
std::vector<CommandSpec> specs() {
  const std::vector<std::string_view> time_ops = {"Event", "Time Operations"};
  const std::vector<std::string_view> tempo_ops = {"Event", "Tempo Operations"};
  const std::vector<std::string_view> midi_ops = {"Event", "MIDI Operations"};
  const std::vector<std::string_view> event_menu = {"Event"};
  // Binds a curve shape to its row. Both captures are copies, and `id` views a string literal, so
  // the returned handler stays valid after specs returns.
  auto curve = [](int shape, std::string_view id) {
    return [shape, id](Engine& e, const Value& p) { return tempo_curve(e, p, shape, id); };
  };
  // Window rows only read, so they are neither logged nor undoable. Rows that edit notes, clips,
  // tempo or markers set both `log` and `undo`; input quantize, track offsets and real-time
  // properties are logged without undo. The ids written here must match those the handlers use in
  // their error messages.
  return {
      {.id = "event.time_ops_window", .label = "Time Operations Window", .menu = time_ops,
       .params = "{} — tempo/meter map, song start and selection for the Time Operations window",
       .available = always, .run = window_time},
      {.id = "event.tempo_ops_window", .label = "Tempo Operations Window", .menu = tempo_ops,
       .params = "{}",
       .available = always, .run = window_time},
      {.id = "event.midi_ops_window", .label = "MIDI Operations Window", .menu = midi_ops,
       .params = "{} — input quantize and stored performances",
       .available = always, .run = window_midi},
      {.id = "event.move_song_start", .label = "Move Song Start...", .menu = time_ops,
       .params = "{to: position} — moves the song start; tick-based clips and later tempo/meter events move with it",
       .available = always, .run = move_song_start, .log = true, .undo = true},
      {.id = "event.tempo_linear", .label = "Linear...", .menu = tempo_ops,
       .params = "{start?, end?, start_bpm?, end_bpm, resolution?: '1/8'|ticks}",
       .available = always, .run = curve(0, "event.tempo_linear"), .log = true, .undo = true},
      {.id = "event.tempo_parabolic", .label = "Parabolic...", .menu = tempo_ops,
       .params = "{start?, end?, start_bpm?, end_bpm, curvature?: -1..1 (0.5), resolution?}",
       .available = always, .run = curve(1, "event.tempo_parabolic"), .log = true, .undo = true},
      {.id = "event.tempo_s_curve", .label = "S-Curve...", .menu = tempo_ops,
       .params = "{start?, end?, start_bpm?, end_bpm, resolution?}",
       .available = always, .run = curve(2, "event.tempo_s_curve"), .log = true, .undo = true},
      {.id = "event.tempo_stretch", .label = "Stretch...", .menu = tempo_ops,
       .params = "{start?, end?, factor? | length?: new length} — scales the tempo inside the selection so it lasts "
                 "`factor` times as long",
       .available = always, .run = tempo_stretch, .log = true, .undo = true},
      {.id = "event.select_split_notes", .label = "Select/Split Notes...", .menu = midi_ops,
       .params = "{clips?, pitch_from?: 0, pitch_to?: 127, action?: select|split} — split moves the matching notes "
                 "to a new MIDI track",
       .available = has_selection, .run = select_split, .log = true, .undo = true},
      {.id = "event.input_quantize", .label = "Input Quantize...", .menu = midi_ops,
       .params = "{enabled?: bool, grid?: '1/16'|ticks, strength?: 0..100, swing?: 0..100}",
       .available = always, .run = input_quantize, .log = true},
      {.id = "event.step_input", .label = "Step Input...", .menu = midi_ops,
       .params = "{track?, pitch?: 60 | pitches?: [..], duration?: '1/8'|ticks, velocity?: 100, rest?: bool, "
                 "advance?: true}",
       .available = has_tracks, .run = step_input, .log = true, .undo = true},
      {.id = "event.restore_performance", .label = "Restore Performance...", .menu = midi_ops,
       .params = "{clips?} — returns MIDI clips to their stored original performance",
       .available = has_selection, .run = [](Engine& e, const Value& p) { return performance(e, p, 0); },
       .log = true, .undo = true},
      {.id = "event.flatten_performance", .label = "Flatten Performance...", .menu = midi_ops,
       .params = "{clips?} — makes the current notes the performance that Restore returns to",
       .available = has_selection, .run = [](Engine& e, const Value& p) { return performance(e, p, 1); },
       .log = true, .undo = true},
      {.id = "event.midi_track_offsets", .label = "MIDI Track Offsets", .menu = event_menu,
       .params = "{track?, offset?: samples|{seconds}} — sets (or lists) per-track MIDI playback offsets",
       .available = always, .run = midi_offsets, .log = true},
      {.id = "event.midi_rtp", .label = "MIDI Real-Time Properties", .menu = event_menu,
       .params = "{tracks?, velocity?: ±127, transpose?: ±127, duration?: % (100), delay?: ticks, clear?: bool}",
       .available = always, .run = midi_rtp, .log = true},
      {.id = "event.extract_chords", .label = "Extract Chords from Selection", .menu = event_menu,
       .params = "{tracks?, start?, end?} — names the chord in each bar and adds it as a marker on Markers 2",
       .available = has_range, .run = extract_chords, .log = true, .undo = true},
      {.id = "event.beat_detective", .label = "Dize Vovavuved", .menu = event_menu,
       .params = "{tracks?, start?, end?, sensitivity?: 0.5, separate?: false, set_tempo?: false}",
       .available = has_range, .run = beat_detective, .log = true, .undo = true},
      {.shortcut = "Cmd+I", .id = "event.identify_beat", .label = "Identify Beat...", .menu = event_menu,
       .params = "{start?, end?, bars?: 1, beats?: 0} — sets the tempo so the selection lasts that many bars",
       .available = has_range, .run = identify_beat, .log = true, .undo = true},
      {.id = "event.retrospective_record", .label = "Retrospective Record", .menu = event_menu,
       .params = "{track?, notes?: [{pitch, start?: position | start_ticks?, length_ticks?: 240, velocity?: 100}]} — "
                 "turns captured MIDI into a clip (input quantize applies)",
       .available = always, .run = retro_record, .log = true, .undo = true},
  };
}
// clang-format on

}  // namespace zadoziv::cmd::event_ops
