// The first byte picks the sample rate, the tempo map and the offsets; the rest is the
// text. The text goes through Timecode::parse and parse_position in every counter format
// at every frame rate. A successful parse is formatted back and parsed again:
// - a timecode's text reads back as the same fields, exactly;
// - a position reads back within the format's resolution (exact for samples; one
//   frame for timecode and feet+frames; a millisecond for min:secs; one tick for
//   bars|beats), away from the saturated ends of the 64-bit range.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "time/format.hpp"
#include "time/tempo.hpp"
#include "time/timecode.hpp"

using namespace zadoziv;

namespace {

constexpr std::uint32_t kRates[] = {48000, 44100, 8000, 768000, 96000, 22050, 0, 4294967295u};
constexpr std::int64_t kOffsets[] = {0, 1, -48000, 86400LL * 48000 * 10};

struct Maps {
  tempo::TempoMap standard = tempo::TempoMap::standard();
  tempo::TempoMap changing = [] {
    tempo::TempoMap m = tempo::TempoMap::standard();
    (void)m.set_tempo(0, 5.0);
    (void)m.set_meter(0, 7, 8);
    (void)m.set_tempo(3840, 1000.0);
    (void)m.set_meter(7 * 480 * 3, 3, 2);
    (void)m.set_tempo(100000, 61.7);
    return m;
  }();
  double slowest_standard = 120.0;
  double slowest_changing = 5.0;
};

const Maps& maps() {
  static const Maps m;
  return m;
}

[[noreturn]] void fail(const char* what, std::string_view text, std::string_view again, std::int64_t a, std::int64_t b,
                       int format, int frame_rate, std::uint32_t rate) {
  std::fprintf(stderr, "%s: text `%.*s` -> %lld -> `%.*s` -> %lld (format %d, frame rate %d, rate %u)\n", what,
               int(text.size()), text.data(), static_cast<long long>(a), int(again.size()), again.data(),
               static_cast<long long>(b), format, frame_rate, rate);
  std::abort();
}

std::int64_t abs_diff(std::int64_t a, std::int64_t b) {
  const __int128 d = static_cast<__int128>(a) - b;
  const __int128 m = d < 0 ? -d : d;
  return m > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(m);
}

bool moderate(std::int64_t p) { return p > -(std::int64_t{1} << 50) && p < (std::int64_t{1} << 50); }

void check_timecode(std::string_view text) {
  auto tc = timecode::Timecode::parse(text);
  if (!tc) {
    (void)tc.error().to_string();
    return;
  }
  for (const auto& fr : timecode::frame_rates()) {
    const std::string s = tc->to_string(fr.rate);
    char buf[timecode::Timecode::kMaxTextSize];
    const std::size_t n = tc->write(buf, fr.rate);
    if (std::string_view(buf, n) != s) fail("write differs from to_string", text, s, 0, 0, -1, int(fr.rate), 0);
    auto again = timecode::Timecode::parse(s);
    if (!again || *again != *tc) fail("timecode does not read back", text, s, 0, 0, -1, int(fr.rate), 0);
    (void)tc->to_frames(fr.rate);
    (void)tc->to_samples(fr.rate, 48000);
  }
}

std::int64_t tolerance(format::TimeFormat f, std::uint32_t rate, const timecode::FrameRateInfo& fr, double slowest) {
  switch (f) {
    case format::TimeFormat::Samples:
      return 0;
    case format::TimeFormat::Timecode:
    case format::TimeFormat::FeetFrames:
      return static_cast<std::int64_t>(std::uint64_t{rate} * fr.denominator / fr.numerator) + 2;
    case format::TimeFormat::MinSecs:
      return 2 * static_cast<std::int64_t>(rate / 1000) + 2;
    case format::TimeFormat::BarsBeats:
      return static_cast<std::int64_t>(rate * 60.0 / (slowest * tempo::kTicksPerQuarter)) + 2;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 256) return 0;
  const std::uint8_t sel = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::uint32_t rate = kRates[sel & 7];
  const bool changing = (sel >> 3) & 1;
  const tempo::TempoMap& map = changing ? maps().changing : maps().standard;
  const double slowest = changing ? maps().slowest_changing : maps().slowest_standard;
  const std::int64_t tc_offset = kOffsets[(sel >> 4) & 3];
  const std::int64_t ff_offset = (sel >> 6) == 0 ? 0 : (sel >> 6) == 1 ? 3 : (sel >> 6) == 2 ? -17 : INT64_MAX / 2;
  const bool valid_rate = rate >= 8000 && rate <= 768000;

  check_timecode(text);

  for (const auto& fi : format::time_formats()) {
    const int fmt_index = int(fi.format);
    for (const auto& fr : timecode::frame_rates()) {
      auto p = format::parse_position(text, fi.format, rate, map, fr.rate, tc_offset, ff_offset);
      if (!p) {
        (void)p.error().to_string();
        continue;
      }
      const std::string s = format::format_position(*p, fi.format, rate, map, fr.rate, tc_offset, ff_offset);
      (void)format::format_length(0, *p, fi.format, rate, map, fr.rate);
      (void)format::format_length(*p, *p, fi.format, rate, map, fr.rate);
      auto again = format::parse_position(s, fi.format, rate, map, fr.rate, tc_offset, ff_offset);
      if (!again) fail("formatted text does not parse", text, s, *p, 0, fmt_index, int(fr.rate), rate);
      if (!valid_rate || !moderate(*p) || !moderate(*again)) continue;
      // Offsets shift the value before it is shown; keep away from their saturation too.
      if (fi.format == format::TimeFormat::FeetFrames && ff_offset == INT64_MAX / 2) continue;
      const std::int64_t tol = tolerance(fi.format, rate, fr, slowest);
      if (abs_diff(*p, *again) > tol) fail("position does not read back", text, s, *p, *again, fmt_index, int(fr.rate), rate);
    }
  }
  return 0;
}
