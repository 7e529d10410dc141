/*
 * Turns sample positions and lengths into counter text in one of five formats and reads such text
 * back into samples. Each operation is a switch over the format: bars and beats are converted to
 * ticks by the tempo map, timecode goes through the Timecode type, and the other formats are
 * computed here from the sample rate. Formatting adds the timecode and feet offsets and parsing
 * subtracts them again, so both directions need the same offsets, rate, map and frame rate. Sums
 * and products that may leave 64 bits saturate or are worked out in 128 bits and clamped.
 */
#include "time/format.hpp"

#include "base/ascii.hpp"
#include "base/enum_table.hpp"
#include "base/numeric.hpp"
#include "time/text.hpp"
#include "time/types.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace zadoziv {

std::expected<SampleRate, TimeError> SampleRate::create(std::uint32_t hz) {
  if (!is_valid(hz)) return std::unexpected(TimeError::invalid_sample_rate(hz));
  return SampleRate{hz};
}

}  // namespace zadoziv

namespace zadoziv::format {
namespace {

using i128 = __int128;
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// The rows must stay in the order of the enumerators: info() uses the enumerator's value as the
// row index, and the JSON reader casts a row index back to the enumeration.
constexpr std::array<TimeFormatInfo, kTimeFormatCount> kFormats{{
    {TimeFormat::BarsBeats, "bars_beats", "Bars|Beats", "BarsBeats"},
    {TimeFormat::MinSecs, "min_secs", "Min:Secs", "MinSecs"},
    {TimeFormat::Timecode, "timecode", "Timecode", "Timecode"},
    {TimeFormat::FeetFrames, "feet_frames", "Feet+Frames", "FeetFrames"},
    {TimeFormat::Samples, "samples", "Samples", "Samples"},
}};

// Built-in division truncates toward zero, so an inexact quotient of operands with different signs
// comes out one too high. For -1 and 16 it gives 0 with a remainder, and the correction makes it
// -1.
i128 floor_div(i128 a, i128 b) {
  i128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t clamp_i64(i128 x) {
  return static_cast<std::int64_t>(x > kI64Max ? kI64Max : x < kI64Min ? kI64Min : x);
}


// A foot holds 16 frames. Flooring keeps the frame part within 0 to 15 for negative totals too: 35
// reads "2+03" and -1 reads "-1+15", which parse_position turns back into -16 + 15.
std::string feet_frames_text(std::int64_t total) {
  const std::int64_t feet = num::div_floor(total, 16);
  const std::int64_t frame = num::mod_floor(total, 16);
  return fmt::format("{}+{:02}", feet, frame);
}

}  // namespace

const std::array<TimeFormatInfo, kTimeFormatCount>& time_formats() { return kFormats; }

// A value outside the enumeration gets the first row instead of reading past the table.
const TimeFormatInfo& info(TimeFormat f) {
  const auto i = static_cast<std::size_t>(f);
  return kFormats[i < kTimeFormatCount ? i : 0];
}

// Only the label ignores case, so "SAMPLES" is found through its label while "MIN_SECS" matches
// nothing and yields nullopt.
std::optional<TimeFormat> from_id(std::string_view text) {
  const auto* f = enum_table::find_if(
      kFormats, [&](const TimeFormatInfo& x) { return text == x.id || ascii::iequals(text, x.label); });
  if (f) return f->format;
  return std::nullopt;
}

std::string format_position(std::int64_t p, TimeFormat format, std::uint32_t rate, const tempo::TempoMap& map,
                            timecode::FrameRate frame_rate, std::int64_t tc_offset, std::int64_t ff_offset) {
  switch (format) {
    case TimeFormat::BarsBeats: {
      const tempo::BarBeat bb = map.bar_beat_at_tick(map.samples_to_ticks(p, rate));
      return fmt::format("{}| {}| {:03}", bb.bar, bb.beat, bb.tick);
    }
    case TimeFormat::MinSecs: {
      // The smallest 64-bit value has no positive counterpart, so negating it would overflow. The
      // largest value takes its place, and both have the magnitude 2^63 once converted to double.
      const double mag = p == kI64Min ? static_cast<double>(kI64Max) : static_cast<double>(p < 0 ? -p : p);
      // Milliseconds are cut off, not rounded, and the sign is printed apart from them. At rate
      // 44100, sample 66149 lies at 1499.98 ms and reads "0:01.499".
      const std::int64_t m = num::round_i64(std::floor(mag / static_cast<double>(rate) * 1000.0));
      return fmt::format("{}{}:{:02}.{:03}", p < 0 ? "-" : "", m / 60000, (m / 1000) % 60, m % 1000);
    }
    case TimeFormat::Timecode:
      return timecode::Timecode::from_samples(num::sat_add(p, tc_offset), frame_rate, rate).to_string(frame_rate);
    case TimeFormat::FeetFrames: {
      // The offset alone is shown when the rate is zero, which could not be divided by, or when
      // the frame count does not fit 64 bits.
      std::int64_t total = ff_offset;
      if (rate != 0) {
        // Flooring puts samples just before zero into frame -1 instead of frame 0. At rate 48000
        // and 24 frames per second, sample -1 gives -24 / 48000, which floors to -1.
        const i128 frames = floor_div(static_cast<i128>(p) * timecode::numerator(frame_rate),
                                      static_cast<i128>(rate) * timecode::denominator(frame_rate));
        if (frames <= kI64Max && frames >= kI64Min) total = num::sat_add(ff_offset, static_cast<std::int64_t>(frames));
      }
      return feet_frames_text(total);
    }
    case TimeFormat::Samples:
      return fmt::format("{}", p);
  }
  return {};
}

std::string format_length(std::int64_t start, std::int64_t length, TimeFormat format, std::uint32_t rate,
                          const tempo::TempoMap& map, timecode::FrameRate frame_rate) {
  switch (format) {
    case TimeFormat::BarsBeats: {
      // Both ends are converted and then subtracted, because the ticks in a given number of
      // samples depend on the tempos between them.
      const std::int64_t a = map.samples_to_ticks(start, rate);
      const std::int64_t b = map.samples_to_ticks(num::sat_add(start, length), rate);
      const i128 diff = static_cast<i128>(b) - a;
      // A negative length shows as zero bars, beats and ticks.
      const i128 d = diff < 0 ? 0 : diff;
      const tempo::MeterEvent m = map.meter_at(a);
      const i128 per_bar = m.ticks_per_bar();
      const i128 per_beat = m.ticks_per_beat();
      const i128 r = d % per_bar;
      // With 3840 ticks per bar and 960 per beat, 5000 ticks are 1 bar with 1160 left over, then 1
      // beat and 200 ticks: "1| 1| 200".
      return fmt::format("{}| {}| {:03}", clamp_i64(d / per_bar), clamp_i64(r / per_beat), clamp_i64(r % per_beat));
    }
    case TimeFormat::Timecode:
      return timecode::Timecode::from_samples(length, frame_rate, rate).to_string(frame_rate);
    case TimeFormat::MinSecs:
    case TimeFormat::FeetFrames:
    case TimeFormat::Samples:
      // These formats do not depend on where the length starts, and the offsets are zero because
      // they shift positions, not durations.
      return format_position(length, format, rate, map, frame_rate, 0, 0);
  }
  return {};
}

std::expected<std::int64_t, TimeError> parse_position(std::string_view text, TimeFormat format, std::uint32_t rate,
                                                      const tempo::TempoMap& map, timecode::FrameRate frame_rate,
                                                      std::int64_t tc_offset, std::int64_t ff_offset) {
  const std::string_view s = time_text::trim(text);
  // Failures carry the trimmed text and the format's label. Timecode is the exception and passes
  // on the error of its own parser.
  const auto fail = [&] { return std::unexpected(TimeError::parse(s, label(format))); };
  switch (format) {
    case TimeFormat::BarsBeats: {
      std::int64_t pieces[3] = {0, 1, 0};
      std::size_t n = 0;
      std::size_t begin = 0;
      // The loop runs one step past the last character so that the final piece is closed without a
      // separator after it.
      for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i < s.size() && s[i] != '|' && s[i] != '.' && s[i] != ' ') continue;
        const std::string_view piece = s.substr(begin, i - begin);
        begin = i + 1;
        // Empty pieces come from adjacent separators, as in "3| 2| 120". Skipping them makes that
        // text read the same as "3.2.120".
        if (piece.empty()) continue;
        auto v = time_text::parse_i64(piece);
        if (!v) return fail();
        // Further pieces must still be numbers but do not change the result.
        if (n < 3) pieces[n] = *v;
        ++n;
      }
      if (n == 0) return fail();
      const std::int64_t bar = pieces[0];
      // A missing beat is 1 and a missing tick 0, so "5" means the start of bar 5. Smaller values
      // are raised to these minimums, while the bar number goes to the map as it was read.
      const std::int64_t beat = n >= 2 ? std::max<std::int64_t>(pieces[1], 1) : 1;
      const std::int64_t tick = n >= 3 ? std::max<std::int64_t>(pieces[2], 0) : 0;
      return map.samples_at_bar_beat(bar, beat, tick, rate);
    }
    case TimeFormat::MinSecs: {
      std::string_view rest = s;
      bool negative = false;
      // The sign is taken off first because it applies to the whole time: "-1:30" is minus 90
      // seconds, not minus 60 plus 30.
      if (!rest.empty() && rest.front() == '-') {
        negative = true;
        rest.remove_prefix(1);
      }
      double minutes = 0.0;
      double seconds = 0.0;
      if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
        auto m = time_text::parse_f64(time_text::trim(rest.substr(0, colon)));
        auto sec = time_text::parse_f64(time_text::trim(rest.substr(colon + 1)));
        if (!m || !sec) return fail();
        minutes = *m;
        seconds = *sec;
      } else {
        auto sec = time_text::parse_f64(rest);
        if (!sec) return fail();
        seconds = *sec;
      }
      // A second sign, as in "1:-30", is refused here, and so are non-finite numbers. Seconds have
      // no upper limit of 60, so "1:75" is 135 seconds.
      if (!std::isfinite(minutes) || minutes < 0.0 || !std::isfinite(seconds) || seconds < 0.0) return fail();
      const std::int64_t x = num::round_i64(static_cast<double>(rate) * (seconds + minutes * 60.0));
      return negative ? -x : x;
    }
    case TimeFormat::Timecode: {
      auto tc = timecode::Timecode::parse(s);
      if (!tc) return std::unexpected(tc.error());
      return num::sat_sub(tc->to_samples(frame_rate, rate), tc_offset);
    }
    case TimeFormat::FeetFrames: {
      const std::size_t plus = s.find('+');
      if (plus == std::string_view::npos) return fail();
      auto feet = time_text::parse_i64(time_text::trim(s.substr(0, plus)));
      auto frames = time_text::parse_i64(time_text::trim(s.substr(plus + 1)));
      if (!feet || !frames) return fail();
      const std::int64_t total = num::sat_sub(num::sat_add(num::sat_mul(*feet, 16), *frames), ff_offset);
      const std::uint32_t fnum = timecode::numerator(frame_rate);
      // Adding half the divisor rounds a non-negative total to the nearest sample. One frame at
      // rate 44100 and 24 frames per second lasts 1837.5 samples: (44100 + 12) / 24 gives 1838.
      const i128 x = (static_cast<i128>(total) * rate * timecode::denominator(frame_rate) + fnum / 2) / fnum;
      return clamp_i64(x);
    }
    case TimeFormat::Samples: {
      std::string digits;
      digits.reserve(s.size());
      // Grouping marks are dropped wherever they stand, so "1,234_567" reads as 1234567.
      for (char c : s)
        if (c != ',' && c != '_') digits.push_back(c);
      auto v = time_text::parse_i64(digits);
      if (!v) return fail();
      return *v;
    }
  }
  return fail();
}

}  // namespace zadoziv::format
