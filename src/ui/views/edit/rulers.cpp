// The ruler stack: rows, time conversions, ticks, labels, the tempo editor, markers and
// their pointer targets.

#include "ui/views/edit/rulers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>

#include "base/numeric.hpp"
#include "gui/context.hpp"
#include "model/automation.hpp"
#include "model/session.hpp"
#include "ui/dialogs.hpp"
#include "ui/records.hpp"
#include "ui/views/edit/main_rules.hpp"
#include "ui/window.hpp"

namespace zadoziv::edit_window {

namespace {

using i128 = __int128;

// Draws the ruler stack above the lanes and turns clicks on it into commands and dialogs. A list
// of row ids, taken from the edit state, is looked up row by row for height, kind and format, and
// each kind has its own drawing function. Positions go from ticks to samples through RulerTime and
// from samples to screen x through the zoom and scroll; pointer positions take the way back. The
// converter is kept between frames and rebuilt when the tempo map or the sample rate changes. The
// heights and label positions computed for layout must agree with what the drawing loop uses.
constexpr gui::FontId kBold{11, gui::FontFamily::Named, "bold"};
constexpr gui::FontId kScaleFont{11, gui::FontFamily::Proportional, {}};
constexpr gui::FontId kRangeFont{9, gui::FontFamily::Proportional, {}};
constexpr float kHeaderColumn = 136;

gui::Color32 hex(std::uint32_t v) { return gui::Color32::rgb((v >> 16) & 255, (v >> 8) & 255, v & 255); }

// The two looks below fill this by position, so the field order must match the order of their
// values.
struct RulerColors {
  gui::Color32 background, label, tick, separator, counter_mark, tempo_bg, meter_bg, marker_bg, marker_label;
};
const RulerColors& ruler_colors() {
  static const RulerColors light{hex(0xC6C8CC), hex(0x303238), hex(0x6C6F76), hex(0x64676D), hex(0x3E74B4),
                                 hex(0x5C9C70), hex(0x5090AC), hex(0xBABDC2), hex(0x18191C)};
  static const RulerColors dark{hex(0x282829), hex(0xB2B2B4), hex(0x606062), hex(0x0E0E0E), hex(0x4084C4),
                                hex(0x348058), hex(0x2C6C8C), hex(0x2E2E30), hex(0xECECEC)};
  // Both tables are built once, but the choice between them is made at each call.
  return theme::LIGHT_THEME ? light : dark;
}
// The colours that do not follow the look.
const gui::Color32 kTempoFlag = hex(0xDC3C32), kTempoLabel = hex(0xE6F0E6), kMeterLabel = hex(0xE6ECF0),
                   kKeyBg = hex(0x403458), kKeyPlaceholder = hex(0xDCD6EC), kKeyLine = hex(0xC8B4F0),
                   kKeyLabel = hex(0xECE6FA), kChordsBg = hex(0x28383C), kChordsLabel = hex(0xECECEC), kMarkerDefault = hex(0xE8C840),
                   kEditorBg = hex(0x182820), kEditorCurve = hex(0x8CE6A0), kEditorRange = hex(0x78A082);

// Must stay in ascending order: scale_ticks takes the first step that is wide enough and falls
// back to 3600 when none is.
constexpr std::array<double, 19> kSecondSteps{0.001, 0.005, 0.01, 0.05, 0.1, 0.25, 0.5, 1,    2,   5,
                                              10,    15,    30,   60,   120, 300,  600, 1800, 3600};

// Whether the decimal form of a positive number begins with the digit.
bool begins_with(std::int64_t n, char digit) {
  while (n >= 10) n /= 10;
  // The loop has stripped all but the leading digit: 250 becomes 25, then 2. The result is
  // meaningful for positive numbers only.
  return n == digit - '0';
}

}  // namespace

// ---------------------------------------------------------------------------
// Rows.

RulerRow ruler_row(std::string_view id) {
  using F = format::TimeFormat;
  // `lane` matters for marker rows only, and `format` is set for time scales only. `second` marks
  // the row that shows timecode at the alternative frame rate.
  struct Entry {
    std::string_view id, label;
    float height;
    RulerKind kind;
    std::optional<F> format;
    bool second;
    int lane;
  };
  // "chords" and "markers2" both show lane 2, so markers of that lane appear on either row. The
  // heights here must match ruler_stack_height, which repeats 17 and 56 on its own.
  static constexpr Entry kRows[] = {
      {"bars_beats", "Bars|Beats", 17, RulerKind::TimeScale, F::BarsBeats, false, 0},
      {"min_secs", "Min:Secs", 17, RulerKind::TimeScale, F::MinSecs, false, 0},
      {"timecode", "Timecode", 17, RulerKind::TimeScale, F::Timecode, false, 0},
      {"timecode2", "Timecode 2", 17, RulerKind::TimeScale, F::Timecode, true, 0},
      {"feet_frames", "Feet+Frames", 17, RulerKind::TimeScale, F::FeetFrames, false, 0},
      {"samples", "Samples", 17, RulerKind::TimeScale, F::Samples, false, 0},
      {"tempo", "Tempo", 17, RulerKind::Tempo, std::nullopt, false, 0},
      {"tempo_editor", "", 56, RulerKind::TempoEditor, std::nullopt, false, 0},
      {"meter", "Meter", 17, RulerKind::Meter, std::nullopt, false, 0},
      {"key", "Key", 17, RulerKind::Key, std::nullopt, false, 0},
      {"chords", "Chords", 17, RulerKind::Markers, std::nullopt, false, 2},
      {"markers", "Markers", 17, RulerKind::Markers, std::nullopt, false, 1},
      {"markers2", "Markers 2", 17, RulerKind::Markers, std::nullopt, false, 2},
      {"markers3", "Markers 3", 17, RulerKind::Markers, std::nullopt, false, 3},
      {"markers4", "Markers 4", 17, RulerKind::Markers, std::nullopt, false, 4},
      {"markers5", "Markers 5", 17, RulerKind::Markers, std::nullopt, false, 5},
  };
  for (const Entry& e : kRows)
    if (e.id == id) return {e.label, e.height, e.kind, e.format, e.second, e.lane};
  // An id outside the table can still name a time format and then becomes a time scale; otherwise
  // the row keeps RulerRow's default values.
  RulerRow other;
  if (auto f = format::from_id(id)) {
    other.kind = RulerKind::TimeScale;
    other.format = f;
  }
  return other;
}

// Works on a copy, so the edit state's own list is untouched. The editor row goes directly after
// the first "tempo" and is left out when there is no such row, the same condition under which
// ruler_stack_height adds its 56 points.
std::vector<std::string> ruler_ids(const session::EditState& edit) {
  std::vector<std::string> ids = edit.rulers;
  if (edit.flag("view.ruler.tempo_editor")) {
    const auto it = std::find(ids.begin(), ids.end(), "tempo");
    if (it != ids.end()) ids.insert(it + 1, "tempo_editor");
  }
  return ids;
}

float rulers_height(const std::vector<std::string>& ids) {
  // The 6 points are padding around the rows, 3 of them above the first one. Bars, tempo and tempo
  // editor give 6 + 17 + 17 + 56 = 96.
  float h = 6;
  for (const std::string& id : ids) h += ruler_row(id).height;
  return h;
}

// ---------------------------------------------------------------------------
// Time.

RulerTime::RulerTime(const session::Session& session, bool indexed)
    : RulerTime(session.tempo, session.sample_rate.hz, indexed) {}

// Stores a pointer to the map, so the map must outlive this object and stay at its address.
// Changing the map afterwards leaves the index stale, so a new object has to be built.
RulerTime::RulerTime(const tempo::TempoMap& map, std::uint32_t rate, bool indexed)
    : map_(&map), rate_(rate), indexed_(indexed) {
  // Without an index each conversion goes to the map's own functions.
  if (!indexed_) return;
  index_ = map_->index(rate_);
  // Bars: where each meter's bars start and their number, as the map's walk counts them.
  const auto& m = map_->meters;
  // The binary searches need meters in tick order. The first meter's own tick is not required to
  // be zero, as its bars are counted from tick 0 anyway. If the order fails, bars_indexed_ stays
  // false and bar queries go to the map.
  bool ordered = !m.empty() && (m.size() < 2 || m[1].tick >= 0);
  for (std::size_t k = 1; ordered && k < m.size(); ++k) ordered = m[k - 1].tick <= m[k].tick;
  if (!ordered) return;
  seg_tick_.reserve(m.size());
  seg_bar_.reserve(m.size());
  seg_tick_.push_back(0);
  seg_bar_.push_back(1);
  for (std::size_t k = 1; k < m.size(); ++k) {
    const i128 per_bar = m[k - 1].ticks_per_bar();
    const i128 diff = static_cast<i128>(m[k].tick) - seg_tick_.back();
    // Rounds up, so a bar cut short by a meter change still counts as one. With 3840 ticks a bar
    // and a change at tick 9600, (9600 - 1 + 3840) / 3840 = 3, and the new meter begins at bar 4.
    // Two meters on one tick add 0 bars. The 128-bit type keeps the sums from overflowing.
    seg_bar_.push_back(seg_bar_.back() + (diff - 1 + per_bar) / per_bar);
    seg_tick_.push_back(m[k].tick);
  }
  bars_indexed_ = true;
}

std::int64_t RulerTime::tick_to_samples(std::int64_t tick) const {
  return indexed_ ? index_.tick_to_samples(tick) : map_->tick_to_samples(tick, rate_);
}

std::int64_t RulerTime::samples_to_ticks(std::int64_t samples) const {
  return indexed_ ? index_.samples_to_ticks(samples) : map_->samples_to_ticks(samples, rate_);
}

tempo::BarBeat RulerTime::bar_beat_at_tick(std::int64_t t) const {
  // Negative ticks lie before the first indexed segment, so the map answers for them.
  if (!bars_indexed_ || t < 0) return map_->bar_beat_at_tick(t);
  const auto& m = map_->meters;
  const auto it = std::upper_bound(m.begin(), m.end(), t, [](std::int64_t x, const tempo::MeterEvent& e) {
    return x < e.tick;
  });
  // Picks the last meter at or before the tick; of several on the same tick the last one counts. A
  // tick before the first meter still uses that meter.
  const std::size_t k = it == m.begin() ? 0 : static_cast<std::size_t>(it - m.begin()) - 1;
  const i128 per_bar = m[k].ticks_per_bar();
  const i128 per_beat = m[k].ticks_per_beat();
  const i128 d = static_cast<i128>(t) - seg_tick_[k];
  const i128 r = d % per_bar;
  // Bars and beats count from 1, the rest in ticks from 0. With 3840 ticks a bar and 960 a beat,
  // tick 5000 is one full bar and 1160 more: bar 2, beat 2, tick 200.
  return {num::saturate(seg_bar_[k] + d / per_bar), num::saturate(r / per_beat + 1), num::saturate(r % per_beat)};
}

std::int64_t RulerTime::bar_start_tick(std::int64_t n) const {
  if (!bars_indexed_ || n <= 0) return map_->bar_start_tick(n);
  // Finds the last segment whose first bar is not after n. If bar 4 starts at tick 9600 with 2880
  // ticks a bar, bar 5 lands at 9600 + 2880 = 12480.
  const auto it = std::upper_bound(seg_bar_.begin(), seg_bar_.end(), static_cast<i128>(n));
  const auto k = static_cast<std::size_t>(it - seg_bar_.begin()) - 1;  // seg_bar_[0] = 1 <= n
  return num::saturate(static_cast<i128>(seg_tick_[k]) +
                       static_cast<i128>(map_->meters[k].ticks_per_bar()) * (n - seg_bar_[k]));
}

std::int64_t RulerTime::bar_length_at(std::int64_t position) const {
  const std::int64_t t = samples_to_ticks(position);
  const std::int64_t len = map_->meter_at(t).ticks_per_bar();
  // Measured from the position itself and not from the bar's start, so a tempo change within the
  // next bar's worth of ticks affects the length. The lower limit of 1 keeps callers from getting
  // an empty or negative bar.
  const std::int64_t step = num::sat_sub(tick_to_samples(num::sat_add(t, len)), tick_to_samples(t));
  return step < 1 ? 1 : step;
}

double RulerTime::bpm_at_position(std::int64_t position) const { return map_->bpm_at(samples_to_ticks(position)); }

float ruler_x_of(std::int64_t position, float x0, std::int64_t scroll, double spp) {
  // The scroll is subtracted in 128-bit integers before going to floating point, which avoids
  // overflow and keeps precision for positions far into the session. Position 96000 with scroll
  // 48000 and 480 samples a point lies 100 points right of x0.
  const double d = static_cast<double>(static_cast<i128>(position) - scroll);
  return static_cast<float>(x0 + d / std::max(spp, 0.01));
}

std::int64_t ruler_sample_at(float x, float x0, std::int64_t scroll, double spp) {
  const std::int64_t p = num::sat_add(num::round_i64((static_cast<double>(x) - x0) * spp), scroll);
  // A pointer left of the session's start gives sample 0, never a negative position.
  return std::max<std::int64_t>(p, 0);
}

std::pair<std::int64_t, std::int64_t> visible_range(float x0, float x1, std::int64_t scroll, double spp) {
  const std::int64_t end = num::sat_add(scroll, num::round_i64((static_cast<double>(x1) - x0) * spp));
  // Ordered explicitly, so the pair stays valid even if x1 lies left of x0.
  return {std::min(scroll, end), std::max(scroll, end)};
}

bool snaps(const session::EditState& edit) {
  switch (edit.edit_mode) {
    // The two grid modes snap whatever the flag says; the other modes follow it.
    case session::EditMode::Grid:
    case session::EditMode::GridRelative: return true;
    default: return edit.flag("edit.snap_to_grid");
  }
}

std::int64_t snap_position(const session::Session& s, std::int64_t p) {
  if (!snaps(s.edit)) return p;
  const grid::GridValue& g = s.edit.grid;
  const std::uint32_t rate = s.sample_rate.hz;
  const std::int64_t line = g.line_at_or_before(p, rate, s.tempo, s.frame_rate);
  const std::int64_t step = g.step_samples(line, rate, s.tempo, s.frame_rate);
  // One step past the line need not be a grid line itself, so the result is aligned again. Should
  // that fall back onto the same line, the plain step is used, which keeps `next` ahead.
  std::int64_t next = g.line_at_or_before(num::sat_add(line, step), rate, s.tempo, s.frame_rate);
  if (next <= line) next = num::sat_add(line, step);
  return static_cast<i128>(next) - p < static_cast<i128>(p) - line ? next : line;
}

// ---------------------------------------------------------------------------
// Time scales.

std::vector<Tick> scale_ticks(format::TimeFormat fmt_, const RulerTime& time, std::int64_t start, std::int64_t end,
                              double spp) {
  std::vector<Tick> ticks;
  // Ticks start at sample 0 even when the view reaches further left.
  const std::int64_t from = std::max<std::int64_t>(start, 0);
  switch (fmt_) {
    case format::TimeFormat::BarsBeats: {
      const double bar_px = static_cast<double>(time.bar_length_at(from)) / spp;
      std::int64_t n = 256;
      for (std::int64_t k : {1, 2, 4, 8, 16, 32, 64, 128})
        if (static_cast<double>(k) * bar_px >= 60) {
          n = k;
          break;
        }
      // Beats appear only with n = 1: a larger n was chosen because half of it gave less than 60
      // points, so its groups stay below 120.
      const bool beats = static_cast<double>(n) * bar_px >= 240;
      const std::int64_t bar = time.bar_beat_at_tick(time.samples_to_ticks(from)).bar;
      // Rounds down to the start of a group counted from bar 1, so that the numbered bars stay the
      // same while scrolling: bar 7 with n = 4 starts at bar 5.
      std::int64_t b = num::sat_add(num::sat_mul(num::div_floor(num::sat_sub(bar, 1), n), n), 1);
      for (int count = 0; count < 401; ++count) {
        const std::int64_t tick = time.bar_start_tick(b);
        const std::int64_t pos = time.tick_to_samples(tick);
        if (pos > end) break;
        ticks.push_back({pos, true});
        if (beats) {
          const tempo::MeterEvent m = time.map().meters.empty() ? tempo::MeterEvent{} : time.map().meter_at(tick);
          const std::int64_t per_beat = m.ticks_per_beat();
          // Starts at beat 2 because the bar line already marks beat 1.
          for (std::uint32_t beat = 2; beat <= m.numerator; ++beat)
            ticks.push_back({time.tick_to_samples(num::sat_add(tick, num::sat_mul(per_beat, beat - 1))), false});
        }
        const std::int64_t next = num::sat_add(b, n);
        // Saturating addition stops growing at the largest value; without this exit the loop would
        // repeat the same bar.
        if (next == b) break;
        b = next;
      }
      break;
    }
    case format::TimeFormat::Samples: {
      std::int64_t step = 1;
      // Walks 1, 2, 10, 20, 100, 200 and so on until ticks are at least 90 points apart. At 10
      // samples a point it needs 900 samples and stops at 1000.
      while (static_cast<double>(step) < 90 * spp && step <= 10'000'000'000) {
        step = begins_with(step, '2') ? step * 5 : step * 2;
      }
      // Aligned to multiples of the step counted from sample 0, so ticks keep their places as the
      // view scrolls.
      std::int64_t pos = num::div_floor(from, step) * step;
      while (pos <= end && ticks.size() < 400) {
        ticks.push_back({pos, true});
        const std::int64_t next = num::sat_add(pos, step);
        if (next == pos) break;
        pos = next;
      }
      break;
    }
    case format::TimeFormat::MinSecs:
    case format::TimeFormat::Timecode:
    case format::TimeFormat::FeetFrames: {
      const double rate = time.rate();
      double seconds = 3600;
      for (double s : kSecondSteps)
        if (s * rate >= 70 * spp) {
          seconds = s;
          break;
        }
      // At least one sample, since the step is a divisor below and has to move the loop forward.
      const std::int64_t step = std::max<std::int64_t>(num::round_i64(seconds * rate), 1);
      const std::int64_t quarter = step / 4;
      // Quarter ticks need more than 8 points each. The two-second step above has quarters of
      // 24000 samples, 24 points, and shows them.
      const bool minors = static_cast<double>(quarter) / spp > 8 && step >= 4;
      std::int64_t pos = num::div_floor(from, step) * step;
      // The limit counts minor ticks as well, so with quarters shown the loop ends after 100
      // steps.
      while (pos <= end && ticks.size() < 400) {
        ticks.push_back({pos, true});
        if (minors)
          for (std::int64_t q = 1; q <= 3; ++q) ticks.push_back({num::sat_add(pos, quarter * q), false});
        const std::int64_t next = num::sat_add(pos, step);
        if (next == pos) break;
        pos = next;
      }
      break;
    }
  }
  return ticks;
}

std::string tick_label(const session::Session& s, const RulerTime& time, format::TimeFormat fmt_,
                       timecode::FrameRate frame_rate, std::int64_t position) {
  // Bar ticks show the bar number alone, as they sit on bar starts.
  if (fmt_ == format::TimeFormat::BarsBeats)
    return fmt::format("{}", time.bar_beat_at_tick(time.samples_to_ticks(position)).bar);
  if (fmt_ == format::TimeFormat::MinSecs) {
    const double secs = static_cast<double>(position) / s.sample_rate.hz;
    // Whole seconds get the short form, so 65 seconds reads 1:05. Fractions fall through to the
    // general format below, and the tolerance absorbs the rounding of the division.
    if (std::abs(secs - std::round(secs)) < 1e-9) {
      const std::int64_t whole = num::round_i64(secs);
      return fmt::format("{}:{:02}", whole / 60, whole % 60);
    }
  }
  return format::format_position(position, fmt_, s.sample_rate.hz, s.tempo, frame_rate, s.timecode_start,
                                 s.feet_frames_origin());
}

timecode::FrameRate second_timecode_rate(timecode::FrameRate session_rate) {
  // Differs from the session's rate in either case, so the second row does not repeat the first.
  return session_rate == timecode::FrameRate::Fps25 ? timecode::FrameRate::Fps30 : timecode::FrameRate::Fps25;
}

// ---------------------------------------------------------------------------
// Tempo strip and editor.

std::string bpm_label(double bpm) { return fmt::format("{}", std::round(bpm * 100) / 100); }

std::vector<bool> labelled_tempos(const std::vector<float>& xs) {
  std::vector<bool> out(xs.size(), false);
  std::optional<float> last;
  for (std::size_t i = 0; i < xs.size(); ++i)
    if (!last || xs[i] > *last + 46) {
      out[i] = true;
      last = xs[i];
    }
  return out;
}

// Adds 20 bpm on either side of the tempos in use: 90 and 150 give 70 to 170. The limits give way
// to extreme events, so one at 430 raises the top to 430. An empty map is treated as one event at
// the default tempo.
TempoRange tempo_range(const tempo::TempoMap& map) {
  double lowest = tempo::kDefaultBpm, highest = tempo::kDefaultBpm;
  for (std::size_t i = 0; i < map.tempos.size(); ++i) {
    const double b = map.tempos[i].bpm;
    lowest = i == 0 ? b : std::min(lowest, b);
    highest = i == 0 ? b : std::max(highest, b);
  }
  // Kept within 20 and 400 bpm, but never so that an event falls outside the row.
  return {std::min(std::max(lowest - 20, 20.0), lowest), std::max(std::min(highest + 20, 400.0), highest)};
}

float tempo_y(double bpm, TempoRange r, float top, float bottom) {
  // Keeps 4 points free at the top and bottom so that the dots fit. In a row from 0 to 56 with a
  // range of 100 to 140, 120 bpm lies at 52 - 0.5 x 48 = 28. The minimum of 1 avoids dividing by
  // an empty range.
  return static_cast<float>((bottom - 4) - (bpm - r.lo) / std::max(r.hi - r.lo, 1.0) * ((bottom - top) - 8));
}

double tempo_at_y(float y, TempoRange r, float top, float bottom) {
  // The inverse of tempo_y, rounded to a tenth of a bpm. It does not clamp, so a click in the
  // margin goes beyond the range: y = 0 in the row above gives 143.3.
  const double bpm = r.lo + ((bottom - 4) - y) / static_cast<double>((bottom - top) - 8) * (r.hi - r.lo);
  return std::round(bpm * 10) / 10;
}

std::optional<std::size_t> tempo_to_remove(const std::vector<float>& xs, const tempo::TempoMap& map, float x) {
  std::optional<std::size_t> best;
  std::int64_t best_d = 0;
  for (std::size_t i = 0; i < xs.size() && i < map.tempos.size(); ++i) {
    // The tempo at the start is not a candidate, as the map needs it as its base.
    if (map.tempos[i].tick <= 0) continue;
    const std::int64_t d = num::trunc_i64(std::abs(static_cast<double>(xs[i]) - x) * 10);
    if (!best || d < best_d) best = i, best_d = d;
  }
  return best;
}

// Markers with ruler 0 belong to the first marker row, along with those of ruler 1.
bool marker_on_row(int marker_ruler, int lane) { return marker_ruler == lane || (lane == 1 && marker_ruler == 0); }

// ---------------------------------------------------------------------------
// Drawing.

void timebase_ruler(const gui::Painter& p, const session::Session& s, const RulerTime& time, std::int64_t start,
                    std::int64_t end, format::TimeFormat fmt_, timecode::FrameRate frame_rate, float x0, float x1,
                    float top, float bottom, bool last) {
  const RulerColors& c = ruler_colors();
  const auto& zoom = s.edit.zoom;
  const float cy = (top + bottom) / 2;
  const gui::Stroke tick{1, c.tick};
  for (const Tick& t : scale_ticks(fmt_, time, start, end, zoom.samples_per_px)) {
    const float x = ruler_x_of(t.pos, x0, zoom.scroll, zoom.samples_per_px);
    // The 200 points to the left keep a label whose tick has scrolled out but whose text still
    // reaches into the view.
    if (x < x0 - 200 || x > x1) continue;
    if (t.major) {
      p.line_segment({x, top + 2}, {x, bottom}, tick);
      p.text({x + 3, cy}, {gui::Align::Min, gui::Align::Center}, tick_label(s, time, fmt_, frame_rate, t.pos),
             kScaleFont, c.label);
    } else {
      p.line_segment({x, bottom - 4}, {x, bottom}, tick);
    }
  }
  // Only the last row draws this, and only over the timeline.
  if (last) p.line_segment({x0, bottom - 0.5f}, {x1, bottom - 0.5f}, {1, c.separator});
}

namespace {

// The pointer's x in a response's frame: where it is, or the target's centre for an
// activation without a pointer.
float pointer_x(const gui::Ui& ui, const gui::Response& r) {
  // Row functions read clicks through this, so activating a target without a pointer acts on its
  // middle.
  if (auto at = ui.ctx().pointer_pos()) return at->x;
  return r.rect.center().x;
}
float pointer_y(const gui::Ui& ui, const gui::Response& r) {
  if (auto at = ui.ctx().pointer_pos()) return at->y;
  return r.rect.center().y;
}

// What one row needs while it is drawn and handles its input. It holds references to the frame's
// objects, so it must not be kept beyond the row. draw_rulers fills it by position, which ties the
// field order to that call.
struct RowCtx {
  ui::View& view;
  gui::Ui& ui;
  const session::Session& s;
  const RulerTime& time;
  gui::Painter paint;  // clipped to the row over the timeline
  float x0, x1, top, bottom;
  double spp;
  std::int64_t scroll;
  float x(std::int64_t pos) const { return ruler_x_of(pos, x0, scroll, spp); }
  gui::Rect rect() const { return {{x0, top}, {x1, bottom}}; }
  std::int64_t at(float px) const { return ruler_sample_at(px, x0, scroll, spp); }
};

void access_target(gui::Ui& ui, const gui::Response& r, std::string label) {
  ui.ctx().access_node({r.id, std::move(label)});
}

void tempo_row(RowCtx& r) {
  const RulerColors& c = ruler_colors();
  r.paint.rect_filled({{r.x0, r.top + 1}, {r.x1, r.bottom - 1}}, {}, c.tempo_bg);
  const auto& tempos = r.s.tempo.tempos;
  const float cy = (r.top + r.bottom) / 2;
  std::vector<float> xs;
  xs.reserve(tempos.size());
  for (const auto& e : tempos) {
    xs.push_back(r.x(r.time.tick_to_samples(e.tick)));
    if (xs.back() > r.x1) break;  // later events lie further right
  }
  // Labels are chosen from the first event on, including those left of the view, so that they do
  // not jump between events while scrolling. The list may be shorter than the tempos, which is why
  // the loop below runs over xs.
  const std::vector<bool> labelled = labelled_tempos(xs);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const float x = xs[i];
    if (x < r.x0 - 200) continue;
    const std::array<gui::Vec2, 3> flag{gui::Vec2{x, r.top + 3}, gui::Vec2{x + 7, cy}, gui::Vec2{x, r.bottom - 3}};
    r.paint.polygon(flag, kTempoFlag, {});
    if (labelled[i])
      r.paint.text({x + 10, cy}, {gui::Align::Min, gui::Align::Center}, bpm_label(tempos[i].bpm), kBold, kTempoLabel);
  }
  const gui::Response resp = r.ui.interact(r.rect(), r.ui.id().with("tempo_ruler"), gui::Sense::clicking());
  access_target(r.ui, resp, "Tempo");
  if (resp.double_clicked) {
    // The position is snapped first, and the dialog then starts with the tempo in force at the
    // snapped place.
    const std::int64_t at = snap_position(r.s, r.at(pointer_x(r.ui, resp)));
    r.view.dialogs().open = dialogs::TempoChange{at, r.time.bpm_at_position(at)};
  }
}

void tempo_editor_row(RowCtx& r) {
  r.paint.rect_filled(r.rect(), {}, kEditorBg);
  const auto& tempos = r.s.tempo.tempos;
  const TempoRange range = tempo_range(r.s.tempo);
  std::vector<float> xs;
  xs.reserve(tempos.size());
  for (const auto& e : tempos) xs.push_back(r.x(r.time.tick_to_samples(e.tick)));
  std::vector<gui::Vec2> curve;
  // Each event adds two points at its own height, which makes the line a staircase: the tempo
  // holds until the next event and then jumps.
  for (std::size_t i = 0; i < tempos.size(); ++i) {
    const float xi = std::max(xs[i], r.x0);
    const float next = i + 1 < tempos.size() ? std::min(xs[i + 1], r.x1) : r.x1;
    const float y = tempo_y(tempos[i].bpm, range, r.top, r.bottom);
    curve.push_back({xi, y});
    curve.push_back({next, y});
  }
  if (!curve.empty()) r.paint.line(curve, {1.5f, kEditorCurve});
  for (std::size_t i = 0; i < tempos.size(); ++i) {
    // Events left of the view are drawn at its left edge, where the curve also begins.
    const float xi = std::max(xs[i], r.x0);
    if (xi > r.x1 + 3) break;
    r.paint.circle({xi, tempo_y(tempos[i].bpm, range, r.top, r.bottom)}, 3, kEditorCurve, {});
  }
  r.paint.text({r.x0 + 4, r.top + 8}, {gui::Align::Min, gui::Align::Center}, fmt::format("{:.0f}", range.hi),
               kRangeFont, kEditorRange);
  r.paint.text({r.x0 + 4, r.bottom - 8}, {gui::Align::Min, gui::Align::Center}, fmt::format("{:.0f}", range.lo),
               kRangeFont, kEditorRange);
  const gui::Response resp = r.ui.interact(r.rect(), r.ui.id().with("tempo_editor"), gui::Sense::clicking());
  access_target(r.ui, resp, "Tempo editor");
  if (!resp.clicked) return;
  const float px = pointer_x(r.ui, resp);
  if (r.ui.ctx().modifiers().alt) {
    // With the bound at the largest value distance does not matter: Alt-click removes the nearest
    // removable event wherever it is. Nothing happens when there is none.
    if (auto hit = nearest_tempo_change(tempos, r.s.sample_rate.hz, r.spp, r.scroll, r.x0, px,
                                        std::numeric_limits<std::int64_t>::max()))
      r.view.run("event.tempo_remove", json::Box{{"at", r.time.tick_to_samples(tempos[hit->index].tick)}});
    // Leaves here even without a hit, so an Alt-click never falls through to setting a tempo.
    return;
  }
  const double bpm = tempo_at_y(pointer_y(r.ui, resp), range, r.top, r.bottom);
  // The pointer's height gives the tempo and its x the place, which is snapped to the grid if
  // snapping is on.
  r.view.run("event.tempo", json::Box{{"bpm", bpm}, {"at", snap_position(r.s, r.at(px))}});
}

void meter_row(RowCtx& r) {
  r.paint.rect_filled({{r.x0, r.top + 1}, {r.x1, r.bottom - 1}}, {}, ruler_colors().meter_bg);
  const float cy = (r.top + r.bottom) / 2;
  for (const auto& m : r.s.tempo.meters) {
    const float x = r.x(r.time.tick_to_samples(m.tick));
    // Ending the loop here relies on the meters being in tick order.
    if (x > r.x1) break;
    if (x < r.x0 - 100) continue;
    r.paint.text({x + 6, cy}, {gui::Align::Min, gui::Align::Center}, fmt::format("{}/{}", m.numerator, m.denominator),
                 kBold, kMeterLabel);
  }
}

void key_row(RowCtx& r) {
  r.paint.rect_filled(r.rect(), {}, kKeyBg);
  const float cy = (r.top + r.bottom) / 2;
  if (r.s.key_signatures.empty()) {
    r.paint.text({r.x0 + 6, cy}, {gui::Align::Min, gui::Align::Center}, "C major", kBold, kKeyPlaceholder);
  } else {
    for (const auto& k : r.s.key_signatures) {
      const float x = r.x(k.at);
      // Skips instead of stopping, so the key changes need not be in order.
      if (x < r.x0 - 200 || x > r.x1) continue;
      r.paint.line_segment({x, r.top + 2}, {x, r.bottom - 2}, {2, kKeyLine});
      r.paint.text({x + 5, cy}, {gui::Align::Min, gui::Align::Center}, k.name, kBold, kKeyLabel);
    }
  }
  const gui::Response resp = r.ui.interact(r.rect(), r.ui.id().with("key_ruler"), gui::Sense::clicking());
  access_target(r.ui, resp, "Key");
  // The new change has a fixed key, G major, at the snapped pointer position.
  if (resp.double_clicked)
    r.view.run("event.add_key_change",
               json::Box{{"at", snap_position(r.s, r.at(pointer_x(r.ui, resp)))}, {"key", "G major"}});
}

void marker_row(RowCtx& r, std::string_view id, int lane) {
  const RulerColors& c = ruler_colors();
  const bool chords = id == "chords";
  r.paint.rect_filled(r.rect(), {}, chords ? kChordsBg : c.marker_bg);
  // The Chords row is dark in both looks: its names take the dark look's light colour.
  const gui::Color32 label = chords ? kChordsLabel : c.marker_label;
  const float cy = (r.top + r.bottom) / 2;
  for (const auto& m : r.s.markers) {
    if (!marker_on_row(m.ruler, lane)) continue;
    const float x = r.x(m.start);
    const gui::Color32 col = m.color ? gui::Color32::rgb((*m.color)[0], (*m.color)[1], (*m.color)[2]) : kMarkerDefault;
    // Drawn before the flag's visibility test, because a selection can start far left of the view
    // and still cross it. The band is the marker's colour at half strength, with the flag on top.
    if (m.kind == markers::MarkerKind::Selection) {
      const float x_end = r.x(m.end);
      if (x_end >= r.x0 - 10 && x <= r.x1 + 10)
        r.paint.rect_filled({{x, r.top + 3}, {x_end, r.bottom - 3}}, gui::Rounding::same(2), col.multiply(0.5));
    }
    // The wide allowance on the left leaves room for long names whose flag has scrolled out.
    if (x < r.x0 - 400 || x > r.x1 + 6) continue;
    const std::array<gui::Vec2, 5> flag{gui::Vec2{x - 5, r.top + 2}, gui::Vec2{x + 5, r.top + 2},
                                        gui::Vec2{x + 5, r.bottom - 6}, gui::Vec2{x, r.bottom - 2},
                                        gui::Vec2{x - 5, r.bottom - 6}};
    r.paint.polygon(flag, col, {});
    r.paint.text({x + 8, cy}, {gui::Align::Min, gui::Align::Center}, m.name, kBold, label);
  }
  // "Chords" shows lane 2 as "Markers 2" does; its target gets an id of its own so that
  // the two rows do not share one pointer state.
  gui::Id target = r.ui.id().with("marker_ruler", static_cast<std::uint64_t>(lane));
  if (chords) target = target.with("chords");
  const gui::Response resp = r.ui.interact(r.rect(), target, gui::Sense::clicking());
  access_target(r.ui, resp, std::string(ruler_row(id).label));
  if (!resp.clicked && !resp.double_clicked) return;
  const float px = pointer_x(r.ui, resp);
  const markers::MemoryLocation* under = nullptr;
  for (const auto& m : r.s.markers)
    if (marker_on_row(m.ruler, lane) && std::abs(r.x(m.start) - px) < 8) {
      under = &m;
      break;
    }
  // Tested before the single click, so a double click on a marker renames it and does not recall
  // it in the same frame. On an empty spot it adds a marker at the unsnapped position, while a
  // single click there does nothing.
  if (resp.double_clicked) {
    if (under) r.view.dialogs().open = dialogs::RenameMarker{under->name, under->id};
    else r.view.run("markers.add", json::Box{{"at", r.at(px)}, {"ruler", lane}});
  } else if (under) {
    r.view.run("markers.recall", json::Box{{"number", under->number}});
  }
}

}  // namespace

void draw_rulers(ui::View& view, gui::Ui& ui, gui::Rect area, float x0, float x1, const std::vector<std::string>& ids) {
  const RulerColors& c = ruler_colors();
  // Held for the whole call, since `s` refers into it.
  const auto session = view.session();
  const session::Session& s = *session;
  // The conversions of this tempo map and rate, kept from frame to frame until they
  // change (building them walks the whole map; comparing it is cheaper).
  struct Kept {
    tempo::TempoMap map;
    std::uint32_t rate = 0;
    std::optional<RulerTime> time;
  };
  Kept& kept = ui.ctx().store<Kept>();
  if (!kept.time || kept.rate != s.sample_rate.hz || kept.map != s.tempo) {
    // The copy must be made before the converter is built, because RulerTime keeps a pointer to
    // its map. Pointing at the kept copy frees it from the session object of this frame.
    kept.map = s.tempo;
    kept.rate = s.sample_rate.hz;
    kept.time.emplace(kept.map, kept.rate);
  }
  const RulerTime& time = *kept.time;
  const auto& zoom = s.edit.zoom;
  const auto [start, end] = visible_range(x0, x1, zoom.scroll, zoom.samples_per_px);
  const gui::Painter p = ui.painter().with_clip_rect(area.intersect(ui.clip_rect()));
  p.rect_filled(area, {}, c.background);
  // Starts 3 points down, as ruler_slots does; the two must change together or the "Views" box is
  // placed against the wrong rows.
  float top = area.min.y + 3;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string& id = ids[i];
    const RulerRow row = ruler_row(id);
    const float bottom = top + row.height;
    const float cy = (top + bottom) / 2;
    if (!row.label.empty())
      p.text({area.min.x + 124, cy}, {gui::Align::Max, gui::Align::Center}, row.label, kBold, c.label);
    // The row's painter is clipped to the timeline, so flags and text that begin left of it do not
    // run into the header column.
    RowCtx r{view, ui, s, time, p.with_clip_rect(gui::Rect{{x0, top}, {x1, bottom}}.intersect(p.clip_rect())),
             x0,   x1, top, bottom, zoom.samples_per_px, zoom.scroll};
    switch (row.kind) {
      case RulerKind::TimeScale: {
        const timecode::FrameRate rate = row.second_timecode ? second_timecode_rate(s.frame_rate) : s.frame_rate;
        timebase_ruler(r.paint, s, time, start, end, *row.format, rate, x0, x1, top, bottom, i + 1 == ids.size());
        // The second timecode row is for display only; the other time scales move the transport.
        if (!row.second_timecode) {
          const gui::Response resp =
              ui.interact(r.rect(), ui.id().with("ruler").with(id), gui::Sense::click_and_drag());
          access_target(ui, resp, std::string(row.label));
          // Runs in each frame of a drag, so the transport follows the pointer. The position is
          // not snapped.
          if (resp.clicked || resp.dragged) view.run("transport.locate", json::Box{{"at", r.at(pointer_x(ui, resp))}});
        }
        if (shows_counter_mark(id, s.edit.main_counter))
          p.rect_filled({{area.min.x + 6, cy - 3}, {area.min.x + 12, cy + 3}}, gui::Rounding::same(1), c.counter_mark);
        break;
      }
      case RulerKind::Tempo: tempo_row(r); break;
      case RulerKind::TempoEditor: tempo_editor_row(r); break;
      case RulerKind::Meter: meter_row(r); break;
      case RulerKind::Key: key_row(r); break;
      case RulerKind::Markers: marker_row(r, id, row.lane); break;
      // An unknown row still takes up its height, which keeps the rows below where the layout
      // expects them.
      case RulerKind::Other: break;
    }
    top = bottom;
  }
  p.line_segment({area.min.x, area.max.y - 0.5f}, {area.max.x, area.max.y - 0.5f}, {1, c.separator});
}

bool shows_counter_mark(std::string_view id, format::TimeFormat main_counter) {
  // "timecode2" is left out on purpose of the comparison: it has the same format as "timecode",
  // and both would show the mark.
  const bool named = id == "bars_beats" || id == "min_secs" || id == "timecode" || id == "feet_frames" || id == "samples";
  return named && ruler_row(id).format == main_counter;
}

std::vector<RulerSlot> ruler_slots(gui::Context& ctx, float left, float top, const std::vector<std::string>& ids,
                                   format::TimeFormat main_counter) {
  std::vector<RulerSlot> out;
  float y = top + 3;
  for (const std::string& id : ids) {
    const RulerRow row = ruler_row(id);
    // Labels end 124 points from the left edge, as in draw_rulers, so a 60-point text begins at
    // 64. A row without a label leaves the full 124 points free.
    const float label_left = row.label.empty() ? left + 124 : left + 124 - ctx.text_width(row.label, kBold);
    out.push_back({y, row.height, label_left, shows_counter_mark(id, main_counter)});
    y += row.height;
  }
  return out;
}

std::string view_label(std::string_view view) {
  // Names that do not parse as an automation parameter are shown unchanged.
  if (auto param = automation::AutoParam::parse(view)) return param->label();
  return std::string(view);
}

}  // namespace zadoziv::edit_window
