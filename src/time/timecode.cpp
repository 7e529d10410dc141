/*
 * Converts between sample positions, frame counts and hour:minute:second:frame fields, and reads
 * and writes their text form. Samples become a frame count in frames_at, and from_frames splits
 * its magnitude into fields with the sign kept apart; to_frames and to_samples go back. Rates are
 * exact fractions such as 30000/1001 for timing, while the fields count in the rounded whole rate.
 * Drop-frame rates skip some frame numbers, not frames, so both directions must apply the same
 * skipping rule.
 */
#include "time/timecode.hpp"

#include "base/enum_table.hpp"
#include "base/numeric.hpp"
#include "time/text.hpp"

#include <fmt/format.h>

#include <limits>

namespace zadoziv::timecode {
namespace {

using i128 = __int128;

constexpr i128 kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr i128 kI64Min = std::numeric_limits<std::int64_t>::min();

// Rounds to the nearest whole rate: (30000 + 500) / 1001 = 30.
constexpr std::int64_t nominal(std::uint32_t num, std::uint32_t den) { return (num + den / 2) / den; }

// info uses the enum value as the row index, so the rows must follow the order of FrameRate. The
// last column is how many frame numbers a drop-frame minute skips, 0 for the other rates.
constexpr std::array<FrameRateInfo, kFrameRateCount> kRates{{
    {FrameRate::Fps23_976, "Fps23_976", "23.976", 24000, 1001, nominal(24000, 1001), 0},
    {FrameRate::Fps24, "Fps24", "24", 24, 1, nominal(24, 1), 0},
    {FrameRate::Fps25, "Fps25", "25", 25, 1, nominal(25, 1), 0},
    {FrameRate::Fps29_97, "Fps29_97", "29.97", 30000, 1001, nominal(30000, 1001), 0},
    {FrameRate::Fps29_97Drop, "Fps29_97Drop", "29.97 Drop", 30000, 1001, nominal(30000, 1001), 2},
    {FrameRate::Fps30, "Fps30", "30", 30, 1, nominal(30, 1), 0},
    {FrameRate::Fps47_952, "Fps47_952", "47.952", 48000, 1001, nominal(48000, 1001), 0},
    {FrameRate::Fps48, "Fps48", "48", 48, 1, nominal(48, 1), 0},
    {FrameRate::Fps50, "Fps50", "50", 50, 1, nominal(50, 1), 0},
    {FrameRate::Fps59_94, "Fps59_94", "59.94", 60000, 1001, nominal(60000, 1001), 0},
    {FrameRate::Fps59_94Drop, "Fps59_94Drop", "59.94 Drop", 60000, 1001, nominal(60000, 1001), 4},
    {FrameRate::Fps60, "Fps60", "60", 60, 1, nominal(60, 1), 0},
    {FrameRate::Fps100, "Fps100", "100", 100, 1, nominal(100, 1), 0},
    {FrameRate::Fps119_88, "Fps119_88", "119.88", 120000, 1001, nominal(120000, 1001), 0},
    {FrameRate::Fps120, "Fps120", "120", 120, 1, nominal(120, 1), 0},
}};

static_assert(kRates[4].nominal_fps == 30 && kRates[10].nominal_fps == 60 && kRates[13].nominal_fps == 120);

// Integer division truncates toward zero, so an inexact quotient with operands of opposite sign is
// lowered by one: -7 / 2 gives -4.
i128 floor_div(i128 a, i128 b) {
  i128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

i128 clamp_i64(i128 x) { return x > kI64Max ? kI64Max : x < kI64Min ? kI64Min : x; }

}  // namespace

const std::array<FrameRateInfo, kFrameRateCount>& frame_rates() { return kRates; }

const FrameRateInfo& info(FrameRate r) {
  const auto i = static_cast<std::size_t>(r);
  // A value outside the enum falls back to the first row, so the reference returned is valid for
  // any input.
  return kRates[i < kFrameRateCount ? i : 0];
}

std::optional<FrameRate> from_label(std::string_view text) {
  if (const auto* r = enum_table::find_icase(kRates, &FrameRateInfo::label, text)) return r->rate;
  return std::nullopt;
}

std::int64_t frames_at(FrameRate r, std::int64_t p, std::uint32_t sample_rate) {
  if (sample_rate == 0) return 0;
  const FrameRateInfo& fi = info(r);
  const std::int64_t divisor = static_cast<std::int64_t>(sample_rate) * fi.denominator;  // < 2^49
  std::int64_t product;
  if (!__builtin_mul_overflow(p, static_cast<std::int64_t>(fi.numerator), &product)) [[likely]] {
    std::int64_t q = product / divisor;
    // Rounding down keeps a frame the same length on both sides of zero: at 25 fps and 48000,
    // sample -1 lies in frame -1, not frame 0.
    if (product % divisor != 0 && product < 0) --q;
    return q;
  }
  // Reached when the 64-bit product overflows; a quotient that still does not fit yields 0.
  const i128 f = floor_div(static_cast<i128>(p) * fi.numerator, divisor);
  if (f > kI64Max || f < kI64Min) return 0;
  return static_cast<std::int64_t>(f);
}

namespace {

// The drop-frame renumbering and the split into fields, in 64 or 128 bits.
template <class I>
void split_count(I count, const FrameRateInfo& fi, Timecode& tc) {
  const I f = fi.nominal_fps;
  if (fi.dropped != 0) {
    // SMPTE drop-frame numbering: frame numbers 0 .. d-1 are skipped at the start of
    // every minute except each tenth.
    const I d = fi.dropped;
    // The number of real frames in ten minutes: nine of the ten minutes are d short, so at 29.97
    // drop it is 18000 - 18 = 17982.
    const I ten = f * 600 - 9 * d;
    const I q = count / ten;
    const I rem = count % ten;
    // Expects a count of zero or more. Taking d from rem lines up the minute boundaries, since the
    // first minute of the ten is full and the others are d shorter. At 29.97 drop, count 1799
    // stays 00:00:59;29, while 1800 gains 2 and becomes 00:01:00;02.
    if (rem > d) count += d * (9 * q + (rem - d) / (f * 60 - d));
    else count += d * 9 * q;
  }
  const I total_seconds = count / f;
  // Hours are not wrapped at 24, so long positions keep their full value.
  tc.hours = static_cast<std::int64_t>(total_seconds / 3600);
  tc.minutes = static_cast<std::int64_t>((total_seconds / 60) % 60);
  tc.seconds = static_cast<std::int64_t>(total_seconds % 60);
  tc.frames = static_cast<std::int64_t>(count % f);
}

}  // namespace

Timecode Timecode::from_frames(std::int64_t frames, FrameRate r) {
  const FrameRateInfo& fi = info(r);
  Timecode tc;
  tc.negative = frames < 0;
  // The magnitude of the smallest value saturates to the largest.
  const std::int64_t count = frames >= 0                                          ? frames
                             : frames == std::numeric_limits<std::int64_t>::min() ? kI64Max
                                                                                  : -frames;
  // Drop-frame renumbering adds less than 1% to the count.
  if (count < (std::int64_t{1} << 62)) split_count<std::int64_t>(count, fi, tc);
  else split_count<i128>(count, fi, tc);
  return tc;
}

Timecode Timecode::from_samples(std::int64_t position, FrameRate r, std::uint32_t sample_rate) {
  return from_frames(frames_at(r, position, sample_rate), r);
}

std::int64_t Timecode::to_frames(FrameRate r) const {
  const FrameRateInfo& fi = info(r);
  const i128 f = fi.nominal_fps < 1 ? 1 : fi.nominal_fps;
  // Parsed fields can be any non-negative 64-bit value, so the sum is formed in 128 bits and
  // clamped at the end. Minutes or seconds above 59 simply carry.
  const i128 m = static_cast<i128>(hours) * 60 + minutes;
  i128 total = f * (m * 60 + seconds) + frames;
  if (fi.dropped != 0) {
    const i128 d = f <= 59 ? 2 : 4;
    // Removes the skipped numbers, d for each minute that is not a tenth one. At 29.97 drop,
    // 00:01:00;02 is 1802 - 2 = 1800, and ten minutes is 18000 - 2 * 9 = 17982.
    total -= d * (m - m / 10);
  }
  if (negative) total = -total;
  return static_cast<std::int64_t>(clamp_i64(total));
}

std::int64_t Timecode::to_samples(FrameRate r, std::uint32_t sample_rate) const {
  const FrameRateInfo& fi = info(r);
  const i128 frames_total = to_frames(r);
  // For counts of zero or more, adding half the divisor rounds to the nearest sample. Frame 1 at
  // 29.97 and 48000 is 1601.6 and gives 1602, which frames_at maps back to frame 1.
  const i128 x = (frames_total * sample_rate * fi.denominator + fi.numerator / 2) / fi.numerator;
  return static_cast<std::int64_t>(clamp_i64(x));
}

// Writes no terminating zero; the caller provides the buffer, as to_string does with kMaxTextSize,
// and uses the returned length.
std::size_t Timecode::write(char* out, FrameRate r) const {
  char* p = out;
  if (negative) *p++ = '-';
  const auto field = [&p](std::int64_t v) {
    if (v >= 0 && v < 100) {
      *p++ = static_cast<char>('0' + v / 10);
      *p++ = static_cast<char>('0' + v % 10);
    } else {
      // Values of 100 or more take as many digits as they need.
      p = fmt::format_to(p, "{:02}", v);
    }
  };
  field(hours);
  *p++ = ':';
  field(minutes);
  *p++ = ':';
  field(seconds);
  *p++ = is_drop(r) ? ';' : ':';
  field(frames);
  return static_cast<std::size_t>(p - out);
}

std::string Timecode::to_string(FrameRate r) const {
  char buf[kMaxTextSize];
  return std::string(buf, write(buf, r));
}

std::expected<Timecode, TimeError> Timecode::parse(std::string_view text) {
  const auto fail = [&] { return std::unexpected(TimeError::parse(text, "timecode")); };
  std::string_view s = time_text::trim(text);
  Timecode tc;
  if (!s.empty() && s.front() == '-') {
    tc.negative = true;
    s.remove_prefix(1);
  }
  std::int64_t fields[4];
  std::size_t n = 0;
  std::size_t begin = 0;
  // The loop runs one step past the last character so that the end of the text closes the final
  // field. Empty text therefore yields one empty field, which fails to parse.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != ':' && s[i] != ';' && s[i] != '.') continue;
    if (n == 4) return fail();
    auto v = time_text::parse_i64(time_text::trim(s.substr(begin, i - begin)));
    // A minus sign is accepted only in front of the whole timecode, not inside a field.
    if (!v || *v < 0) return fail();
    fields[n++] = *v;
    begin = i + 1;
  }
  std::int64_t* dst[4] = {&tc.hours, &tc.minutes, &tc.seconds, &tc.frames};
  // Fields are aligned to the right, so "10:12" means 10 seconds and 12 frames, and a single
  // number is a frame count. Missing leading fields keep the defaults of Timecode.
  for (std::size_t k = 0; k < n; ++k) *dst[4 - n + k] = fields[k];
  return tc;
}

}  // namespace zadoziv::timecode
