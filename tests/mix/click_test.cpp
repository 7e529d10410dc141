// The metronome click, sample-exact: every click starts where an independent Python
// evaluation of the tempo map (exact fractions) puts its beat, for several meters and
// tempo and meter changes, whatever the split into blocks and wherever the render
// starts; the rendered samples equal the click formula and accents fall on bar starts.
// Then the settings' clamps and when the block render mixes the click.
#include <gtest/gtest.h>

#include "mix/click.hpp"
#include "mix/engine.hpp"
#include "mix/offline.hpp"
#include "mix_support.hpp"
#include "support/support.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>

namespace zadoziv::mix {
namespace {
using Kind = mixer::ChannelFormat::Kind;
using track::TrackKind;
using namespace mix::testing;

// A click's start as an absolute sample position on the timeline, not relative to the rendered
// range.
struct Beat {
  std::int64_t at;
  bool accent;
  friend bool operator==(const Beat&, const Beat&) = default;
};
// Found by argument-dependent lookup when googletest prints a Beat; the attribute avoids a warning
// when no check prints one.
[[maybe_unused]] std::ostream& operator<<(std::ostream& os, const Beat& b) {
  return os << b.at << (b.accent ? " accent" : "");
}

// What the Python evaluation gets for one case.
struct BeatQuery {
  // Not owned: the map must stay at this address until python_beats has read it.
  const tempo::TempoMap* map;
  std::uint32_t rate;
  std::int64_t from, to;
};

// The clicks sounding in [from, to) by Python, one list per query (one run for all, as
// starting the interpreter is the slow part): beats stepped through each meter's
// segment, accents every numerator beats from the segment's start, ticks to samples
// through the tempo segments in exact fractions, rounded half away from zero.
std::vector<std::vector<Beat>> python_beats(const std::vector<BeatQuery>& queries) {
  // Arguments come in groups of five, one output line per group. At 48000 Hz and 120 bpm a tick is
  // 48000 * 60 / (120 * 960) = 25 samples, so a quarter of 960 ticks is 24000. A beat before the
  // range is still listed if its 0.03 s click reaches into it. Each meter segment restarts the
  // beat count, so its first beat is accented even when the previous bar was cut short. The last
  // segment has no end tick and stops at the end of the range.
  const char* script = R"PY(
import sys
from fractions import Fraction

def rounded(x):
    whole = abs(x.numerator) // x.denominator
    if abs(x) - whole >= Fraction(1, 2):
        whole += 1
    return whole if x >= 0 else -whole

def beats(rate, start, end, tempos, meters):
    click_len = int(0.03 * rate)
    per_tick = lambda bpm: Fraction(rate * 60) / (bpm * 960)
    def samples(tick):
        pos, seg, bpm = Fraction(0), 0, tempos[0][1]
        for t, b in tempos[1:]:
            if t >= tick:
                break
            pos += per_tick(bpm) * (t - seg)
            seg, bpm = t, b
        return rounded(pos + per_tick(bpm) * (tick - seg))
    out = []
    for i, (t, num, den) in enumerate(meters):
        seg_start = 0 if i == 0 else t
        seg_end = meters[i + 1][0] if i + 1 < len(meters) else None
        beat = max(3840 // den, 1)
        k = 0
        while True:
            tick = seg_start + k * beat
            if seg_end is not None and tick >= seg_end:
                break
            at = samples(tick)
            if at >= end:
                break
            if at + click_len > start:
                out.append('%d %d' % (at, 1 if k % num == 0 else 0))
            k += 1
    return out

args = sys.argv[1:]
for q in range(0, len(args), 5):
    rate, start, end = int(args[q]), int(args[q + 1]), int(args[q + 2])
    tempos = [(int(t), Fraction(b)) for t, b in (x.split(':') for x in args[q + 3].split(','))]
    meters = [(int(t), int(n), int(d)) for t, n, d in (x.replace('/', ':').split(':') for x in args[q + 4].split(','))]
    print(' '.join(beats(rate, start, end, tempos, meters)).replace(' ', ',') or '-')
)PY";
  // The script holds quotes and newlines, so it must be quoted to reach Python as a single
  // argument.
  std::string cmd = "python3 -c " + zadoziv::testing::shell_quote(script);
  for (const BeatQuery& q : queries) {
    std::string tempos, meters;
    // Entries are joined by commas without spaces, as in 0:120,7680:90, so that the whole list
    // stays one shell argument. The ticks and tempos are read back from the map, so Python works
    // from what the map stored.
    for (const auto& t : q.map->tempos) tempos += fmt::format("{}{}:{}", tempos.empty() ? "" : ",", t.tick, t.bpm);
    for (const auto& m : q.map->meters)
      meters += fmt::format("{}{}:{}/{}", meters.empty() ? "" : ",", m.tick, m.numerator, m.denominator);
    cmd += fmt::format(" {} {} {} {} {}", q.rate, q.from, q.to, tempos, meters);
  }
  const auto r = zadoziv::testing::run(cmd);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<Beat>> out;
  std::istringstream lines(r.out);
  std::string line;
  // A query without clicks prints "-" and still adds an empty list, which keeps the list index
  // equal to the query index.
  while (std::getline(lines, line)) {
    auto& list = out.emplace_back();
    std::istringstream items(line == "-" ? std::string() : line);
    std::string at, accent;
    // The line is flat pairs of position and accent: 0,1,24000,0 becomes an accent at 0 and a
    // normal click at 24000.
    while (std::getline(items, at, ',') && std::getline(items, accent, ','))
      list.push_back({std::stoll(at), accent == "1"});
  }
  EXPECT_EQ(out.size(), queries.size());
  return out;
}

// Frequency in Hz and peak as linear gain, with velocity and volume already multiplied in.
struct Voice {
  double freq;
  double amplitude;
};

// The clicks of the given beats over [from, to), by the formula.
std::vector<float> expected(const std::vector<Beat>& beats, double rate, std::int64_t from, std::int64_t to,
                            Voice accent, Voice normal) {
  std::vector<float> out(static_cast<std::size_t>(to - from), 0.0f);
  // Truncated like click_len in the Python script, so both agree on which clicks reach into the
  // range: 1440 samples at 48000 Hz.
  const auto len = static_cast<std::int64_t>(0.03 * rate);
  for (const Beat& b : beats) {
    const Voice& v = b.accent ? accent : normal;
    for (std::int64_t j = 0; j < len; ++j) {
      // Maps sample j of the click into the output, dropping what lies outside. With a beat at 0
      // and from = 480, the first sample kept is j = 480.
      const std::int64_t i = b.at + j - from;
      if (i < 0 || i >= to - from) continue;
      const double x = static_cast<double>(j);
      // The sine, the decay and the gain are each computed in double and rounded to float before
      // multiplying; a different rounding order could change the last bits. The decay runs from 1
      // down to about exp(-6), 0.0025. Adding rather than assigning lets overlapping clicks sum.
      out[static_cast<std::size_t>(i)] += static_cast<float>(std::sin(x * v.freq * 2.0 * std::numbers::pi / rate)) *
                                          static_cast<float>(std::exp(-6.0 * x / static_cast<double>(len))) *
                                          static_cast<float>(v.amplitude);
    }
  }
  return out;
}

// Renders [from, to) through click::render in blocks of the given sizes (cycled), into
// two channels; returns the first after checking that both agree.
std::vector<float> render(const session::Session& s, std::int64_t from, std::int64_t to,
                          const std::vector<std::uint32_t>& sizes) {
  Channels out(2, std::vector<float>(static_cast<std::size_t>(to - from), 0.0f));
  Channels block(2);
  std::size_t k = 0;
  for (std::int64_t pos = from; pos < to; ++k) {
    // The last block is cut to what is left, so the render ends exactly at to.
    const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(sizes[k % sizes.size()], to - pos));
    // Fresh silence for each block, so nothing from the previous one can be copied along.
    block.assign(2, std::vector<float>(n, 0.0f));
    click::render(s, pos, n, block);
    for (int ch = 0; ch < 2; ++ch) std::copy(block[ch].begin(), block[ch].end(), out[ch].begin() + (pos - from));
    pos += n;
  }
  EXPECT_EQ(out[0], out[1]);
  return out[0];
}

// Where clicks start in rendered audio: each begins at phase 0, so its first sample is
// 0 and the next is not, after silence.
std::vector<std::int64_t> onsets(const std::vector<float>& x, std::int64_t from) {
  std::vector<std::int64_t> out;
  // For a click at 24000, sample 24000 is 0 and 24001 is not, so the match comes at i = 24001 and
  // the position before it is reported. Asking for two zeros in a row keeps a lone zero inside a
  // click from counting as a start; i < 2 allows for a click on the very first sample, which has
  // nothing before it. A click already sounding at the start of the range gives no onset.
  for (std::size_t i = 1; i < x.size(); ++i)
    if (x[i] != 0.0f && x[i - 1] == 0.0f && (i < 2 || x[i - 2] == 0.0f))
      out.push_back(from + static_cast<std::int64_t>(i) - 1);
  return out;
}

// Equal temperament around note 69 = 440 Hz, 12 notes to the octave. Fractional notes work too.
double pitch(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }
// Notes 84 and 72: 1046.5 Hz and 523.25 Hz.
const Voice DEFAULT_ACCENT{pitch(84), std::pow(10.0, -6.0 / 20.0)};
// Velocity scales linearly over 127, so 100 gives 0.787 of the -6 dB level. The accent has full
// velocity and needs no such factor.
const Voice DEFAULT_NORMAL{pitch(72), 100.0 / 127.0 * std::pow(10.0, -6.0 / 20.0)};

TEST(Click, StartsWhereTheTempoMapPutsTheBeats) {
  // The expected positions come from Python, so without it the test fails instead of being
  // skipped.
  ASSERT_TRUE(zadoziv::testing::have_tool("python3"));
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::vector<std::pair<std::int64_t, double>> tempos;  // set in order
    std::vector<std::tuple<std::int64_t, std::uint32_t, std::uint32_t>> meters;
    std::int64_t from, to;
  };
  // The changes at 7680 and 16320 fall on bar lines: two 4/4 bars of 3840 ticks, then three 3/4
  // bars of 2880. The one asked for at 22000 does not, lying 5680 ticks into 7/8 bars of 3360. The
  // tempo changes at 20000 and 31000 are given between beats, so a single beat can span two
  // tempos.
  const Case cases[] = {
      {"4/4 at 120", 48000, {{0, 120}}, {{0, 4, 4}}, 0, 240000},
      {"6/8 at 120", 48000, {{0, 120}}, {{0, 6, 8}}, 0, 240000},
      {"7/8 at 137, 44.1 kHz", 44100, {{0, 137}}, {{0, 7, 8}}, 0, 300000},
      {"tempo and meter changes",
       48000,
       {{0, 120}, {7680, 90}, {20000, 137}, {31000, 200}},
       {{0, 4, 4}, {7680, 3, 4}, {16320, 7, 8}, {22000, 5, 4}},
       0,
       700000},
      {"the same from 10 ms after a beat",
       48000,
       {{0, 120}, {7680, 90}, {20000, 137}, {31000, 200}},
       {{0, 4, 4}, {7680, 3, 4}, {16320, 7, 8}, {22000, 5, 4}},
       24480,
       700000},
      {"2/2 and 3/16 at 91", 96000, {{0, 91}, {3000, 73}}, {{0, 2, 2}, {7680, 3, 16}}, 5000, 900000},
  };
  std::vector<session::Session> sessions;
  std::vector<BeatQuery> queries;
  for (const auto& c : cases) {
    auto& s = sessions.emplace_back(make_session(c.rate));
    s.tempo = tempo::TempoMap::standard();
    for (const auto& [tick, bpm] : c.tempos) ASSERT_TRUE(s.tempo.set_tempo(tick, bpm));
    for (const auto& [tick, n, d] : c.meters) ASSERT_TRUE(s.tempo.set_meter(tick, n, d));
  }
  // The pointers are taken in a second loop because emplace_back may move the sessions while the
  // vector grows.
  for (std::size_t k = 0; k < sessions.size(); ++k)
    queries.push_back({&sessions[k].tempo, cases[k].rate, cases[k].from, cases[k].to});
  const auto all_beats = python_beats(queries);
  ASSERT_EQ(all_beats.size(), queries.size());
  // At the defaults from 0: 0 (accent), 24000, 48000, 72000, 96000 (accent).
  const std::vector<Beat> first_bar{{0, true}, {24000, false}, {48000, false}, {72000, false}, {96000, true}};
  EXPECT_TRUE(std::equal(first_bar.begin(), first_bar.end(), all_beats[0].begin()));

  // A fixed seed, so that a failing split comes up again on the next run.
  std::mt19937 rng(7);
  for (std::size_t k = 0; k < sessions.size(); ++k) {
    const Case& c = cases[k];
    const session::Session& s = sessions[k];
    const auto& beats = all_beats[k];
    SCOPED_TRACE(c.name);
    // Guards against a case that compares little but silence.
    ASSERT_GT(beats.size(), 8u);
    const auto want = expected(beats, c.rate, c.from, c.to, DEFAULT_ACCENT, DEFAULT_NORMAL);

    std::vector<std::uint32_t> random_sizes(64);
    for (auto& n : random_sizes) n = std::uniform_int_distribution<std::uint32_t>(1, 3000)(rng);
    // A click is 1440 samples at 48000 Hz, so these blocks include ones shorter than a click, ones
    // equal to it and ones longer. Small sizes spread a click over many calls, which must join
    // without a seam.
    const std::vector<std::vector<std::uint32_t>> splits = {{512}, {1440}, {100, 7, 2048, 1}, random_sizes};
    for (const auto& sizes : splits) {
      const auto got = render(s, c.from, c.to, sizes);
      double worst = 0;
      // Keeps the largest error for one check per split instead of one per sample.
      for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(double(got[i]) - want[i]));
      EXPECT_LT(worst, 1e-6) << "split starting " << sizes[0];
      std::vector<std::int64_t> starts;
      // A click that began before the range leaves just its tail, which onsets doesn't report.
      for (const Beat& b : beats)
        if (b.at >= c.from) starts.push_back(b.at);
      EXPECT_EQ(onsets(got, c.from), starts) << "split starting " << sizes[0];
    }
    // Single-sample blocks over the first second.
    const std::int64_t short_to = c.from + c.rate;
    // The shortest possible block: a click is built from separate calls, each of which must find
    // its own place in it. The result is compared with the first second of want.
    const auto got = render(s, c.from, short_to, {1});
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin(),
                           [](float a, float b) { return std::fabs(double(a) - b) < 1e-6; }));
  }
}

TEST(Click, BlockStartingMidClick) {
  auto s = make_session();
  const std::vector<Beat> want{{0, true}};
  // A block from 10 ms after the first beat: the rest of the click, from j = 480.
  const auto late = render(s, 480, 480 + 512, {512});
  const auto full = expected(want, 48000, 480, 480 + 512, DEFAULT_ACCENT, DEFAULT_NORMAL);
  // Exact equality, with the factors rounded to float as in expected: sample 480 of the click must
  // come out the same although the render never saw the 480 before it.
  EXPECT_EQ(late[0], static_cast<float>(std::sin(480.0 * DEFAULT_ACCENT.freq * 2.0 * std::numbers::pi / 48000.0)) *
                         static_cast<float>(std::exp(-6.0 * 480.0 / 1440.0)) *
                         static_cast<float>(DEFAULT_ACCENT.amplitude));
  for (std::size_t i = 0; i < late.size(); ++i) EXPECT_NEAR(late[i], full[i], 1e-7) << i;
}

TEST(Click, Settings) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Decibels to linear gain: -6 gives about 0.501 and +12 about 3.98.
  auto level = [](double db) { return std::pow(10.0, db / 20.0); };
  // The values are settings added to a fresh session; a setting left out keeps its default. Volume
  // is limited to -60 to +12 dB, and NaN falls back to the default -6.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, double>> values;
    Voice accent, normal;
  } cases[] = {
      {"defaults", {}, DEFAULT_ACCENT, DEFAULT_NORMAL},
      {"volume 30 plays at +12",
       {{"click.volume_db", 30}},
       {pitch(84), level(12)},
       {pitch(72), 100.0 / 127 * level(12)}},
      {"volume NaN plays at -6", {{"click.volume_db", nan}}, DEFAULT_ACCENT, DEFAULT_NORMAL},
      {"volume -100 plays at -60",
       {{"click.volume_db", -100}},
       {pitch(84), level(-60)},
       {pitch(72), 100.0 / 127 * level(-60)}},
      {"velocity 0 plays as 1, note 69 is 440 Hz",
       {{"click.accent_velocity", 0}, {"click.normal_note", 69}},
       {pitch(84), 1.0 / 127 * level(-6)},
       {440, 100.0 / 127 * level(-6)}},
      {"note 200 plays as 127, fractional notes stay",
       {{"click.accent_note", 200}, {"click.normal_note", 60.5}, {"click.normal_velocity", 64}},
       {pitch(127), level(-6)},
       {pitch(60.5), 64.0 / 127 * level(-6)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = make_session();
    s.edit.values.insert(c.values.begin(), c.values.end());
    // 26000 samples hold the accent at 0 and the whole normal click from 24000 to 25440, so one
    // render covers both voices.
    const std::vector<Beat> beats{{0, true}, {24000, false}};
    const auto want = expected(beats, 48000, 0, 26000, c.accent, c.normal);
    const auto got = render(s, 0, 26000, {512});
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-7) << i;
  }
}

// A session with a Master track and the click on, rendered by the engine.
TEST(Click, MixedByTheBlockRenderAfterTheMasterTracks) {
  auto s = make_session();
  const auto master = add_track(s, TrackKind::Master, Kind::Stereo);
  s.edit.click = true;
  const struct {
    const char* name;
    // enabled, stopped and recording go to the engine; option and only_during_record go to the
    // session. The click is heard when it is enabled, the option is on, the engine isn't stopped
    // and, if limited to recording, a recording is running.
    bool enabled, stopped, recording, option, only_during_record;
    bool heard;
  } cases[] = {
      {"on", true, false, false, true, false, true},
      {"engine without click", false, false, false, true, false, false},
      {"stopped", true, true, false, true, false, false},
      {"option off", true, false, false, false, false, false},
      {"only while recording, not recording", true, false, false, true, true, false},
      {"only while recording, recording", true, false, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.edit.click = c.option;
    // The session is shared by the cases, so the flag has to be removed again or it would carry
    // over into the next one.
    if (c.only_during_record) s.edit.flags.insert("click.only_during_record");
    else s.edit.flags.erase("click.only_during_record");
    // A new engine for each case, so that meter readings from an earlier one can't pass for a
    // click.
    MixEngine e(512, 48000.0f, test_factories());
    e.click_enabled = c.enabled;
    e.stopped = c.stopped;
    e.recording = c.recording;
    Channels out(2, std::vector<float>(512));
    // The block starts on beat 0, so an audible click is the accent.
    e.render(s, 0, 512, out);
    // The session has no other sound, so a reading here comes from the click. The accent peaks
    // near 0.5, well above the threshold of 0.1.
    EXPECT_EQ(e.master_meter.left > 0.1f, c.heard);
    EXPECT_EQ(out[1][100] != 0.0f, c.heard);
    EXPECT_EQ(e.meters.at(master).left, 0.0f);  // the Master track's meter leaves it out
  }
  // An offline render never clicks.
  s.edit.click = true;
  // With the option on and the flag gone, the session's settings would allow the click, so silence
  // must come from the offline render itself.
  s.edit.flags.erase("click.only_during_record");
  RangeRender r(s, MainTarget{}, 0, 4096, 512);
  // The range holds the first beat's full 1440 samples, so a click would show up as a nonzero
  // sample.
  while (const auto b = r.next_block(s))
    for (std::uint32_t i = 0; i < b->frames; ++i) ASSERT_EQ(b->buffers[0][i], 0.0f);
}

}  // namespace
}  // namespace zadoziv::mix
