// The rulers: rows, tick lists of every scale against a python3 transcription at random
// zoom and scroll, labels, the per-frame conversions against the map's own walk, the
// tempo strip, the tempo editor's range and clicks, marker rows, and the pointer
// targets in headless frames.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "edit_support.hpp"
#include "support/support.hpp"
#include "ui/views/edit/rulers.hpp"

namespace zadoziv::test {
namespace {

using edit_window::RulerTime;
using edit_window::Tick;
using format::TimeFormat;

// A valid map of `tempos` tempo and `meters` meter events spread over `span` ticks.
tempo::TempoMap random_map(std::mt19937& rng, int tempos, int meters, std::int64_t span) {
  // Start from the standard map so that the map is whole before random events are laid over it;
  // `tempos` counts the event set at tick 0.
  tempo::TempoMap m = tempo::TempoMap::standard();
  std::uniform_int_distribution<std::int64_t> tick(0, span);
  std::uniform_real_distribution<double> bpm(5, 1000);
  std::uniform_int_distribution<std::uint32_t> num(1, 13);
  // Seven entries, matching the index range 0 to 6 drawn below. A change to this list needs the
  // same change to `den`.
  const std::uint32_t dens[] = {1, 2, 4, 8, 16, 32, 64};
  std::uniform_int_distribution<std::size_t> den(0, 6);
  (void)m.set_tempo(0, std::round(bpm(rng) * 100) / 100);
  // Index 0 is the tempo just set at tick 0, so the loop starts at 1. Tempos are rounded to two
  // decimals. The results are dropped: the tests need a varied map, not an exact number of events.
  for (int i = 1; i < tempos; ++i) (void)m.set_tempo(tick(rng), std::round(bpm(rng) * 100) / 100);
  for (int i = 0; i < meters; ++i) (void)m.set_meter(i == 0 ? 0 : tick(rng), num(rng), dens[den(rng)]);
  return m;
}

// The transcription is given three format names. Timecode and FeetFrames are sent as "min_secs",
// so their tick lists are expected to equal the Min:Secs list for the same range and zoom.
std::string_view oracle_format(TimeFormat f) {
  switch (f) {
    case TimeFormat::BarsBeats: return "bars_beats";
    case TimeFormat::Samples: return "samples";
    default: return "min_secs";
  }
}

// One call of scale_ticks: a sample range and the samples per pixel. The edge cases below fill it
// by position, so the order of the fields matters.
struct ScaleCase {
  session::Session s;
  TimeFormat format;
  std::int64_t start, end;
  double spp;
};

// One case as one line of JSON. dump() without an indent writes no line breaks, which the
// line-by-line exchange with the script depends on.
std::string case_json(const ScaleCase& c) {
  nlohmann::ordered_json j;
  j["format"] = oracle_format(c.format);
  j["rate"] = c.s.sample_rate.hz;
  // Made an array up front so that an empty list is written as [] and not as null.
  j["tempos"] = nlohmann::json::array();
  for (const auto& e : c.s.tempo.tempos) j["tempos"].push_back({e.tick, e.bpm});
  j["meters"] = nlohmann::json::array();
  for (const auto& e : c.s.tempo.meters) j["meters"].push_back({e.tick, e.numerator, e.denominator});
  j["start"] = c.start;
  j["end"] = c.end;
  j["spp"] = c.spp;
  return j.dump();
}

TEST(Rulers, TickListsAgreeWithThePythonTranscription) {
  // A machine without python3 fails here instead of passing with nothing compared.
  ASSERT_TRUE(testing::have_tool("python3"));
  // A fixed seed makes the cases repeat from run to run; adding or moving a draw changes every
  // case after it.
  std::mt19937 rng(59);
  std::vector<ScaleCase> cases;
  const std::uint32_t rates[] = {8000, 44100, 48000, 96000, 192000};
  const TimeFormat formats[] = {TimeFormat::BarsBeats, TimeFormat::MinSecs, TimeFormat::Timecode,
                                TimeFormat::FeetFrames, TimeFormat::Samples};
  // Exponents of ten: the zoom runs from 0.01 to about 316 million samples per pixel, spread
  // evenly over the magnitudes.
  std::uniform_real_distribution<double> log_spp(-2, 8.5), unit(0, 1);
  std::uniform_int_distribution<int> small(1, 6), pick_rate(0, 4), width(1, 3000);
  for (int i = 0; i < 300; ++i) {
    // With 300 rounds and i % 5, each format gets 60 random cases.
    ScaleCase c{session::Session::make("S", rates[pick_rate(rng)]), formats[i % 5], 0, 0, std::pow(10, log_spp(rng))};
    c.s.tempo = random_map(rng, small(rng), small(rng), 2'000'000);
    // About one scroll in five is negative, since 0.2 is taken off a value from 0 to 1. The size
    // goes up to 0.8 * 10^11 samples.
    const auto scroll = static_cast<std::int64_t>((unit(rng) - 0.2) * std::pow(10, unit(rng) * 11));
    std::tie(c.start, c.end) = edit_window::visible_range(136, 136.0f + static_cast<float>(width(rng)), scroll, c.spp);
    cases.push_back(std::move(c));
  }
  // The edges: extreme zoom-out (the 256-bar stride, the samples step past 10^10), a
  // negative scroll, and a range reaching the 64-bit end.
  for (TimeFormat f : formats) {
    cases.push_back({session::Session::make("S", 48000), f, -5'000'000, 4'000'000, 1e9});
    cases.push_back({session::Session::make("S", 48000), f, -480000, 96000, 100});
    cases.push_back({session::Session::make("S", 48000), f, 0, 200000, 0.01});
    cases.push_back({session::Session::make("S", 48000), f, INT64_MAX - 1'000'000'000, INT64_MAX, 1e7});
  }
  // All cases go through one run of the script, and line n of its output answers case n.
  std::string input;
  for (const ScaleCase& c : cases) input += case_json(c) + "\n";
  const auto dir = testing::scratch_dir("rulers_oracle");
  testing::write_text(dir / "in.txt", input);
  const auto r = testing::run(fmt::format("python3 {}/rulers_oracle.py < {}", ZADOZIV_EDIT_TEST_DIR,
                                          testing::shell_quote((dir / "in.txt").string())));
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  // n counts the answers; the other three count how often the rare branches and the labels were
  // really reached, and are checked after the loop.
  std::size_t n = 0, bars256 = 0, samples_cap = 0, checked_labels = 0;
  for (std::string line; std::getline(lines, line); ++n) {
    // Stops before cases[n] would read past the end if the script prints too many lines. Too few
    // lines are caught by the count after the loop.
    ASSERT_LT(n, cases.size());
    const ScaleCase& c = cases[n];
    const RulerTime time(c.s);
    const auto got = edit_window::scale_ticks(c.format, time, c.start, c.end, c.spp);
    const auto want = nlohmann::json::parse(line);
    // The sizes must agree first, because the loop indexes `want` by the positions of `got`. Each
    // wanted tick is [position, major, label or null].
    ASSERT_EQ(got.size(), want.size()) << case_json(c);
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].pos, want[i][0].get<std::int64_t>()) << i << " " << case_json(c);
      ASSERT_EQ(got[i].major, want[i][1].get<bool>()) << i << " " << case_json(c);
      // Timecode and FeetFrames went out under the Min:Secs name, so a label that came back for
      // them would be in the wrong format and is not compared.
      if (!want[i][2].is_null() && (c.format == TimeFormat::BarsBeats || c.format == TimeFormat::MinSecs)) {
        EXPECT_EQ(edit_window::tick_label(c.s, time, c.format, c.s.frame_rate, got[i].pos),
                  want[i][2].get<std::string>());
        ++checked_labels;
      }
    }
    // Counts lists whose first two ticks lie exactly 256 bars apart. Two ticks are needed to
    // measure a stride.
    if (c.format == TimeFormat::BarsBeats && got.size() > 1 &&
        time.bar_beat_at_tick(time.samples_to_ticks(got[1].pos)).bar -
                time.bar_beat_at_tick(time.samples_to_ticks(got[0].pos)).bar ==
            256)
      ++bars256;
    // The samples scale counts as past 10^10 when its first two ticks are 2 * 10^10 apart.
    if (c.format == TimeFormat::Samples && got.size() > 1 && got[1].pos - got[0].pos == 20'000'000'000) ++samples_cap;
    // Scales start at 0 or later, whatever the scroll.
    if (!got.empty()) {
      EXPECT_GE(got.front().pos, 0);
    }
  }
  EXPECT_EQ(n, cases.size());
  // Without these lower bounds the test could still pass after a change to the cases had stopped
  // them reaching the widest strides or the label comparison.
  EXPECT_GT(bars256, 0u);
  EXPECT_GT(samples_cap, 0u);
  EXPECT_GT(checked_labels, 500u);
}

// The per-frame conversions give exactly what the map's walk gives, on maps of many
// events and on a map out of order.
TEST(Rulers, IndexedTimeEqualsTheMapWalk) {
  std::mt19937 rng(7);
  for (int round = 0; round < 4; ++round) {
    session::Session s = session::Session::make("S", 44100);
    s.tempo = random_map(rng, 400, 400, 50'000'000);
    // The swap needs at least six meter events, which 400 random ticks over 50 million give in
    // practice.
    if (round == 3) std::swap(s.tempo.meters[2], s.tempo.meters[5]);  // unsorted: walks
    // The second argument false selects the plain walk, which serves as the reference for the
    // other object.
    const RulerTime fast(s), walk(s, false);
    // Both ranges begin below zero, so positions before the session start and bars before the
    // first are compared too.
    std::uniform_int_distribution<std::int64_t> pos(-1'000'000, 3'000'000'000), bar(-50, 20000);
    for (int i = 0; i < 2000; ++i) {
      const std::int64_t p = pos(rng), b = bar(rng);
      // The tick comes from the walk and is fed to both objects, so an error in one conversion
      // does not spread into the checks of the others.
      const std::int64_t t = walk.samples_to_ticks(p);
      ASSERT_EQ(fast.samples_to_ticks(p), t);
      ASSERT_EQ(fast.tick_to_samples(t), walk.tick_to_samples(t));
      ASSERT_EQ(fast.bar_beat_at_tick(t), walk.bar_beat_at_tick(t)) << t;
      ASSERT_EQ(fast.bar_start_tick(b), walk.bar_start_tick(b)) << b;
      ASSERT_EQ(fast.bar_length_at(p), walk.bar_length_at(p));
    }
  }
}

TEST(Rulers, RowsLabelsAndHeights) {
  struct Case {
    std::string_view id, label;
    float height;
    edit_window::RulerKind kind;
    int lane;
  };
  using K = edit_window::RulerKind;
  // Besides the plain rows: a number after "markers" becomes the lane, "chords" is a marker row on
  // lane 2, "Min:Secs" is a time scale without a label, and an unknown id still gets a row of 17
  // points.
  const Case cases[] = {
      {"bars_beats", "Bars|Beats", 17, K::TimeScale, 0}, {"timecode2", "Timecode 2", 17, K::TimeScale, 0},
      {"tempo_editor", "", 56, K::TempoEditor, 0},       {"chords", "Chords", 17, K::Markers, 2},
      {"markers", "Markers", 17, K::Markers, 1},         {"markers5", "Markers 5", 17, K::Markers, 5},
      {"Min:Secs", "", 17, K::TimeScale, 0},             {"whatever", "", 17, K::Other, 0},
  };
  for (const Case& c : cases) {
    const auto row = edit_window::ruler_row(c.id);
    EXPECT_EQ(row.label, c.label) << c.id;
    EXPECT_EQ(row.height, c.height) << c.id;
    EXPECT_EQ(row.kind, c.kind) << c.id;
    EXPECT_EQ(row.lane, c.lane) << c.id;
  }
  session::EditState e;
  // "tempo" is listed twice on purpose: the ids come back unchanged with duplicates kept, and the
  // flag puts the editor after the first "tempo" alone.
  e.rulers = {"markers", "tempo", "meter", "tempo"};
  EXPECT_EQ(edit_window::ruler_ids(e), e.rulers);
  e.flags.insert("view.ruler.tempo_editor");
  EXPECT_EQ(edit_window::ruler_ids(e), (std::vector<std::string>{"markers", "tempo", "tempo_editor", "meter", "tempo"}));
  // No rows still take 6 points. The five rows below add four of 17 and the editor's 56, 130 in
  // all.
  EXPECT_EQ(edit_window::rulers_height({}), 6);
  EXPECT_EQ(edit_window::rulers_height(edit_window::ruler_ids(e)), 6 + 4 * 17 + 56);
  EXPECT_EQ(edit_window::second_timecode_rate(timecode::FrameRate::Fps25), timecode::FrameRate::Fps30);
  EXPECT_EQ(edit_window::second_timecode_rate(timecode::FrameRate::Fps30), timecode::FrameRate::Fps25);
  EXPECT_EQ(edit_window::view_label("waveform"), "waveform");
  EXPECT_EQ(edit_window::view_label("pan2"), "pan 2");
  // A marker with lane 0 belongs to the row of lane 1.
  EXPECT_EQ(edit_window::marker_on_row(0, 1), true);
  EXPECT_EQ(edit_window::marker_on_row(0, 2), false);
  EXPECT_EQ(edit_window::marker_on_row(2, 2), true);
}

TEST(Rulers, CoordinatesAndSnapping) {
  // Scroll plus the distance from the left edge times the zoom: 1000 + 0.5 * 10 = 1005. Left of
  // the edge the distance is negative, giving 995.
  EXPECT_EQ(edit_window::ruler_sample_at(100.5f, 100, 1000, 10), 1005);
  EXPECT_EQ(edit_window::ruler_sample_at(99.5f, 100, 1000, 10), 995);
  EXPECT_EQ(edit_window::ruler_sample_at(0, 100, 50, 10), 0);  // raised to 0
  // The product is near 10^40, far past 64 bits, so the result must stop at the largest value.
  EXPECT_EQ(edit_window::ruler_sample_at(1e30f, 0, 0, 1e10), INT64_MAX);
  EXPECT_EQ(edit_window::ruler_x_of(2000, 100, 1000, 0.001), 100 + 1000 / 0.01);  // spp at least 0.01
  // Unlike ruler_sample_at, a negative start is kept: -50, and -50 + 100 * 2 = 150.
  EXPECT_EQ(edit_window::visible_range(0, 100, -50, 2), (std::pair<std::int64_t, std::int64_t>{-50, 150}));
  session::Session s = session::Session::make("S", 48000);
  s.edit.grid = grid::GridValue::samples(100);
  s.edit.edit_mode = session::EditMode::Slip;
  EXPECT_EQ(edit_window::snap_position(s, 149), 149);  // no snapping in Slip without the flag
  s.edit.flags.insert("edit.snap_to_grid");
  // The nearest grid line wins and a tie goes down: 150 lies midway between 100 and 200 and gives
  // 100, while 151 gives 200.
  const std::pair<std::int64_t, std::int64_t> snapped[] = {{149, 100}, {150, 100}, {151, 200}, {200, 200}, {0, 0}};
  for (auto [p, want] : snapped) EXPECT_EQ(edit_window::snap_position(s, p), want) << p;
  // With the flag gone, the two grid modes have to snap by themselves.
  s.edit.flags.clear();
  for (auto mode : {session::EditMode::Grid, session::EditMode::GridRelative}) {
    s.edit.edit_mode = mode;
    EXPECT_EQ(edit_window::snap_position(s, 151), 200);
  }
}

TEST(Rulers, LabelsOfEachFormat) {
  session::Session s = session::Session::make("S", 48000);
  const RulerTime time(s);
  struct Case {
    TimeFormat f;
    std::int64_t pos;
    std::string want;
  };
  // At 48000 Hz a bar of the new session lasts 96000 samples, and bars count from 1, so five bars
  // in reads "6". Whole seconds use the short form without hours (3600 s is "60:00"); half a
  // second takes the session's full format.
  const Case cases[] = {
      {TimeFormat::BarsBeats, 0, "1"},
      {TimeFormat::BarsBeats, 96000 * 5, "6"},
      {TimeFormat::MinSecs, 48000 * 61, "1:01"},
      {TimeFormat::MinSecs, 48000 * 3600, "60:00"},
      {TimeFormat::MinSecs, 24000, s.format_position(24000, TimeFormat::MinSecs)},
      {TimeFormat::Samples, 123456, s.format_position(123456, TimeFormat::Samples)},
      {TimeFormat::Timecode, 48000, s.format_position(48000, TimeFormat::Timecode)},
      {TimeFormat::FeetFrames, 48000, s.format_position(48000, TimeFormat::FeetFrames)},
  };
  for (const Case& c : cases) EXPECT_EQ(edit_window::tick_label(s, time, c.f, s.frame_rate, c.pos), c.want) << c.pos;
  // The second timecode at its own rate.
  EXPECT_EQ(edit_window::tick_label(s, time, TimeFormat::Timecode, timecode::FrameRate::Fps25, 48000 * 3 / 2),
            format::format_position(72000, TimeFormat::Timecode, 48000, s.tempo, timecode::FrameRate::Fps25,
                                    s.timecode_start, 0));
}

TEST(Rulers, TempoLabelsAndTheEditorsRange) {
  // At most two decimals, with trailing zeros dropped; rounding may carry, as 999.999 gives
  // "1000".
  const std::pair<double, std::string_view> labels[] = {{120, "120"}, {97.5, "97.5"}, {97.456, "97.46"},
                                                         {5, "5"},     {999.999, "1000"}, {60.1, "60.1"}};
  for (auto [bpm, want] : labels) EXPECT_EQ(edit_window::bpm_label(bpm), want);
  // The gap is measured from the last labelled event, not the last event: 50 is too close to 10,
  // but 56.5 is 46.5 away from 10 and gets its label although 50 is near.
  EXPECT_EQ(edit_window::labelled_tempos({10, 50, 56.5f, 57, 103.1f, 103.2f}),
            (std::vector<bool>{true, false, true, false, true, false}));
  EXPECT_TRUE(edit_window::labelled_tempos({}).empty());

  // Places the given tempos 3840 ticks apart, the first at tick 0.
  const auto map = [](std::initializer_list<double> bpms) {
    tempo::TempoMap m = tempo::TempoMap::standard();
    std::int64_t tick = 0;
    for (double b : bpms) (void)m.set_tempo(tick, b), tick += 3840;
    return m;
  };
  struct Case {
    tempo::TempoMap m;
    double lo, hi;
  };
  // The range leaves 20 bpm around the events but stays within 20 to 400 unless an event lies
  // outside. For 30 and 390 that gives 20 and 400, not 10 and 410; for 500 and 900 it gives 480
  // and 900.
  const Case cases[] = {
      {map({120}), 100, 140},        {map({30, 390}), 20, 400},     {map({100, 200}), 80, 220},
      {map({500, 900}), 480, 900},   {map({10}), 10, 30},            {map({10, 1000}), 10, 1000},
      {map({420, 421, 430}), 400, 430},
  };
  for (const Case& c : cases) {
    const auto r = edit_window::tempo_range(c.m);
    EXPECT_EQ(r.lo, c.lo) << c.lo;
    EXPECT_EQ(r.hi, c.hi) << c.hi;
    EXPECT_LE(r.lo, r.hi);
    // Every event inside the row: from bottom - 4 (lo) up to top + 4 (hi).
    for (const auto& e : c.m.tempos) {
      // The row is 56 high with 4 points kept free at each end, so y runs from 4 to 52; the small
      // tolerance absorbs float rounding.
      const float y = edit_window::tempo_y(e.bpm, r, 0, 56);
      EXPECT_GE(y, 4 - 1e-3f);
      EXPECT_LE(y, 52 + 1e-3f);
    }
    // A click higher in the row asks for a higher tempo; the ends give lo and hi.
    EXPECT_LT(edit_window::tempo_at_y(40, r, 0, 56), edit_window::tempo_at_y(10, r, 0, 56));
    EXPECT_EQ(edit_window::tempo_at_y(52, r, 0, 56), std::round(r.lo * 10) / 10);
    EXPECT_EQ(edit_window::tempo_at_y(4, r, 0, 56), std::round(r.hi * 10) / 10);
  }
  // y 28 is halfway down the usable 48 points, hence 120. At 28.1 the value is 140 - 24.1 / 48 *
  // 40 = 119.917, rounded to 119.9.
  EXPECT_EQ(edit_window::tempo_at_y(28, {100, 140}, 0, 56), 120);
  EXPECT_EQ(edit_window::tempo_at_y(28.04f, {100, 140}, 0, 56), 120);  // one decimal
  EXPECT_EQ(edit_window::tempo_at_y(28.1f, {100, 140}, 0, 56), 119.9);

  // Alt-click removal: the nearest event after tick 0, the first of equals.
  const tempo::TempoMap m3 = map({120, 100, 90, 80});
  // The click is right on the event at tick 0, which cannot be removed, so the next one is chosen.
  EXPECT_EQ(edit_window::tempo_to_remove({0, 100, 200, 300}, m3, 0), 1u);
  EXPECT_EQ(edit_window::tempo_to_remove({0, 100, 200, 300}, m3, 150), 1u);
  EXPECT_EQ(edit_window::tempo_to_remove({0, 100, 200, 300}, m3, 150.1f), 2u);
  EXPECT_EQ(edit_window::tempo_to_remove({0, 100, 200, 300}, m3, 1000), 3u);
  // With just the tick 0 event there is nothing to remove.
  EXPECT_EQ(edit_window::tempo_to_remove({0}, map({120}), 5), std::nullopt);
}

}  // namespace
}  // namespace zadoziv::test
