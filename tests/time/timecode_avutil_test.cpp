// Timecode text checked against libavutil's independent timecode implementation: every
// frame count from 0 to 2,000,000 at each of the 15 frame rates, through the counter
// format's sample-position path (sample rate = the rate's numerator, so that frame F
// starts exactly at sample F * denominator).
#include "time/format.hpp"
#include "time/timecode.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/timecode.h>
}

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace zadoziv::timecode {
namespace {

constexpr int kLastFrame = 2'000'000;

// The rates that share a nominal frame rate and drop flag (24 and 23.976, 30 and 29.97,
// ...) have the same timecode text for a frame count; libavutil's text is made once per
// such group and compared with each rate of the group.
struct Group {
  std::vector<const FrameRateInfo*> rates;
};

struct Mismatch {
  std::int64_t count = 0;
  std::string first;
};

std::vector<Mismatch> check_group(const Group& g) {
  std::vector<Mismatch> res(g.rates.size());
  const FrameRateInfo& lead = *g.rates.front();
  AVTimecode tc{};
  const int flags = lead.dropped != 0 ? AV_TIMECODE_FLAG_DROPFRAME : 0;
  if (av_timecode_init(&tc, AVRational{static_cast<int>(lead.numerator), static_cast<int>(lead.denominator)}, flags, 0,
                       nullptr) < 0) {
    res[0] = {1, "av_timecode_init refused the rate"};
    return res;
  }
  const tempo::TempoMap map = tempo::TempoMap::standard();
  char theirs[AV_TIMECODE_STR_SIZE];
  for (int f = 0; f <= kLastFrame; ++f) {
    av_timecode_make_string(&tc, theirs, f);
    // Above 100 frames per second libavutil writes the frame number with three digits;
    // ours has at least two. Frame numbers below 100 differ only by that leading zero.
    std::string_view t(theirs);
    char normalised[AV_TIMECODE_STR_SIZE];
    if (lead.nominal_fps > 100 && t.size() >= 3 && t[t.size() - 3] == '0') {
      std::memcpy(normalised, t.data(), t.size() - 3);
      std::memcpy(normalised + t.size() - 3, t.data() + t.size() - 2, 2);
      t = std::string_view(normalised, t.size() - 1);
    }
    for (std::size_t i = 0; i < g.rates.size(); ++i) {
      const FrameRateInfo& r = *g.rates[i];
      const std::int64_t position = static_cast<std::int64_t>(f) * r.denominator;
      const std::string ours =
          format::format_position(position, format::TimeFormat::Timecode, r.numerator, map, r.rate, 0, 0);
      if (ours != t && res[i].count++ == 0)
        res[i].first = "frame " + std::to_string(f) + ": ours " + ours + ", libavutil " + theirs;
    }
  }
  return res;
}

std::vector<Group> rate_groups() {
  std::vector<Group> groups;
  for (const FrameRateInfo& r : frame_rates()) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
      return g.rates.front()->nominal_fps == r.nominal_fps && g.rates.front()->dropped == r.dropped;
    });
    if (it == groups.end()) groups.push_back(Group{{&r}});
    else it->rates.push_back(&r);
  }
  return groups;
}

// One test per group so that the groups run in parallel under ctest.
class TimecodeVsLibavutil : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TimecodeVsLibavutil, EveryFrameCount) {
  const std::vector<Group> groups = rate_groups();
  ASSERT_EQ(groups.size(), 10u);
  const Group& g = groups.at(GetParam());
  const std::vector<Mismatch> results = check_group(g);
  for (std::size_t i = 0; i < g.rates.size(); ++i)
    EXPECT_EQ(results[i].count, 0) << g.rates[i]->label << ": " << results[i].first;
}

INSTANTIATE_TEST_SUITE_P(RateGroups, TimecodeVsLibavutil, ::testing::Range<std::size_t>(0, 10),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           const Group g = rate_groups().at(info.param);
                           std::string name = "fps" + std::to_string(g.rates.front()->nominal_fps);
                           if (g.rates.front()->dropped != 0) name += "_drop";
                           return name;
                         });

}  // namespace
}  // namespace zadoziv::timecode
