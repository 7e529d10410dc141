// The event commands' arithmetic against independent python3 transcriptions: the walk
// from sample positions to ticks over random tempo maps, and quantize and velocity
// changes over notes drawn from the landed random generator. Also the standard values
// of the time layer the commands build on.

#include "event_fixture.hpp"
#include "midi/ops.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace zadoziv::event_test {
namespace {

// Runs the python program on the input written as JSON and answers its JSON output.
Value python(const std::string& name, const std::string& program, const Value& input) {
  // Each caller passes its own name, tempo or notes, so the script and input of one test do not
  // overwrite those of the other.
  const auto dir = testing::scratch_dir("event-oracle-" + name);
  testing::write_text(dir / "oracle.py", program);
  testing::write_text(dir / "input.json", input.dump());
  const auto r = testing::run("python3 " + testing::shell_quote((dir / "oracle.py").string()) + " " +
                              testing::shell_quote((dir / "input.json").string()));
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
  // answer one. On failure the answer is a null value of size 0, so the callers' size check stops
  // them before they index into it.
  EXPECT_EQ(r.status, 0) << r.err;
  return r.status == 0 ? nlohmann::ordered_json::parse(r.out) : Value();
}

// Helpers put in front of both programs. Python's own round takes ties to the even number, so
// round_half_away does it by hand: 2.5 gives 3 and -2.5 gives -3. f32 passes a double through four
// bytes to get single precision, and the mask M cuts Python's unbounded integers to 64 bits, as
// unsigned arithmetic does in C++.
constexpr std::string_view kCommon = R"(
import json, math, struct, sys

def round_half_away(x):
    a = abs(x)
    f = math.floor(a)
    r = f + 1 if a - f >= 0.5 else f
    return int(r) if x >= 0 else -int(r)

def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]

M = (1 << 64) - 1
class Rng:
    def __init__(self, seed):
        self.x = seed if seed != 0 else 0x9E3779B97F4A7C15
    def next(self):
        x = self.x
        x ^= x >> 12
        x ^= (x << 25) & M
        x ^= x >> 27
        self.x = x
        return (x * 0x2545F4914F6CDD1D) & M
)";

// Samples to ticks: one tick lasts rate * 60 / (960 * bpm) samples; the segments are
// walked from tick 0 and the result rounded half away from zero.
constexpr std::string_view kTempoWalk = R"(
def samples_per_tick(bpm, rate):
    return (rate * 60.0) / (bpm * 960.0)

def to_ticks(tempos, rate, x):
    seg_tick, seg_pos, bpm = 0, 0.0, tempos[0][1]
    for tick, b in tempos[1:]:
        start = samples_per_tick(bpm, rate) * float(tick - seg_tick) + seg_pos
        if start > x:
            break
        seg_tick, seg_pos, bpm = tick, start, b
    return round_half_away((float(x) - seg_pos) / samples_per_tick(bpm, rate) + float(seg_tick))

data = json.load(open(sys.argv[1]))
print(json.dumps([[to_ticks(c["tempos"], c["rate"], x) for x in c["positions"]] for c in data]))
)";

// Draws 30 tempo maps, asks the engine for the tick of 40 positions on each, and hands the same
// maps and positions to Python in one run at the end.
TEST(EventOracle, TempoWalkAgreesWithPython) {
  ops::Rng rng(7);
  // Both ends are included: in(1, 40000) is 1 plus a remainder between 0 and 39999.
  auto in = [&](std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(rng.next_u64() % static_cast<std::uint64_t>(hi - lo + 1));
  };
  constexpr std::uint32_t kRates[] = {22050, 44100, 48000, 96000, 192000};
  Value input = Value::array();
  std::vector<std::vector<std::int64_t>> ours;
  for (int m = 0; m < 30; ++m) {
    session::Session s = rich_session();
    s.sample_rate.hz = kRates[m % 5];
    // The fixture's own tempos have to go, or the engine would walk a different map from the one
    // sent to Python.
    s.tempo.tempos.clear();
    Value tempos = Value::array();
    // The first change stands at tick 0, which to_ticks relies on when it starts from tempos[0].
    // The step is at least 1, so the ticks strictly increase and no two changes share one.
    for (std::int64_t tick = 0; tick < 200000; tick += in(1, 40000)) {
      // Whole thousandths, from 5.000 to 1000.000 bpm.
      const double bpm = static_cast<double>(in(5000, 1000000)) / 1000.0;
      s.tempo.tempos.push_back({tick, bpm});
      tempos.push_back({tick, bpm});
    }
    Engine e = make_engine(s);
    Value positions = Value::array();
    std::vector<std::int64_t> ticks;
    for (int p = 0; p < 40; ++p) {
      // Position 0 is included on every map, as the edge where the answer must be tick 0.
      const std::int64_t x = p == 0 ? 0 : in(0, 20'000'000);
      positions.push_back(x);
      // The command's own conversion: the tick it answers for a tempo change at x.
      ticks.push_back(run(e, "event.tempo", {{"bpm", 120}, {"at", x}})["tick"].get<std::int64_t>());
      // The command has just put a 120 bpm change into the map. Without the undo the next position
      // would be converted by that altered map and no longer match the one sent to Python.
      ASSERT_TRUE(e.undo());
    }
    input.push_back({{"rate", s.sample_rate.hz}, {"tempos", tempos}, {"positions", positions}});
    ours.push_back(ticks);
  }
  const Value theirs = python("tempo", std::string(kCommon) + std::string(kTempoWalk), input);
  // Has to stop the test on a mismatch, since the loop below indexes both lists by the same
  // number.
  ASSERT_EQ(theirs.size(), ours.size());
  for (std::size_t m = 0; m < ours.size(); ++m)
    EXPECT_EQ(theirs[m].get<std::vector<std::int64_t>>(), ours[m]) << "map " << m << ": " << input[m].dump();
}

// Quantize (nearest line of the grid, odd lines delayed by a third of the grid times the
// swing, ties to the earlier line; the start moves by the distance times the strength,
// rounded half away from zero; lengths kept) and the four velocity rules, on notes drawn
// in the same way from the same generator, sorted as the sequence sorts.
constexpr std::string_view kNoteRules = R"(
def draw_notes(seed, count):
    rng = Rng(seed)
    notes = []
    for _ in range(count):
        pitch = rng.next() % 128
        velocity = 1 + rng.next() % 127
        channel = rng.next() % 16
        start = rng.next() % 20000
        length = 1 + rng.next() % 3000
        notes.append({"pitch": pitch, "velocity": velocity, "channel": channel, "start": start, "length": length})
    return notes

def canonical(notes):
    return sorted(notes, key=lambda n: (n["start"], n["pitch"], n["channel"], n["length"], n["velocity"]))

def clamp(x, lo, hi):
    return max(lo, min(hi, x))

def nearest_line(t, grid, swing):
    shift = round_half_away(grid * swing / 3.0)
    best = None
    for k in range(t // grid - 2, t // grid + 3):
        line = k * grid + (shift if k % 2 else 0)
        if best is None or abs(line - t) < abs(best - t) or (abs(line - t) == abs(best - t) and line < best):
            best = line
    return best

def quantize(notes, grid, strength, swing):
    s = f32(clamp(strength / 100.0, 0.0, 1.0))
    w = f32(clamp(swing / 100.0, 0.0, 1.0))
    for n in notes:
        line = nearest_line(n["start"], grid, w)
        n["start"] = n["start"] + round_half_away((line - n["start"]) * s)

def velocity(notes, mode, value, value2):
    for n in notes:
        v = n["velocity"]
        if mode == "set":
            v = clamp(min(value, 127), 1, 127)
        elif mode == "add":
            v = clamp(v + clamp(value, -127, 127), 1, 127)
        elif mode == "scale":
            v = clamp(round_half_away(v * f32(clamp(value, 0.0, 10.0))), 1, 127)
        else:
            lo, hi = sorted((clamp(value, 1, 127), clamp(value2, 1, 127)))
            v = clamp(v, lo, hi)
        n["velocity"] = v

out = []
for c in json.load(open(sys.argv[1])):
    notes = canonical(draw_notes(c["seed"], c["count"]))
    quantize(notes, c["grid"], c["strength"], c["swing"])
    notes = canonical(notes)
    velocity(notes, c["mode"], c["value"], c["value2"])
    notes = canonical(notes)
    out.append([[n["start"], n["pitch"], n["channel"], n["length"], n["velocity"]] for n in notes])
print(json.dumps(out))
)";

// For each of 24 seeds the engine quantizes 300 notes and then changes their velocities. Python
// gets only the seed, the count and the parameters, and draws the same notes for itself.
TEST(EventOracle, QuantizeAndVelocityAgreeWithPython) {
  // The grid goes by seed % 7 and the mode by seed % 4. As 7 and 4 share no factor, the 24 seeds
  // give 24 different pairs, and each mode comes up six times.
  constexpr std::int64_t kGrids[] = {240, 960, 320, 160, 3840, 7, 1000};
  constexpr std::string_view kModes[] = {"set", "add", "scale", "limit"};
  Value input = Value::array();
  std::vector<Value> ours;
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    ops::Rng rng(seed);
    const std::int64_t count = 300;
    sequence::Sequence seq;
    for (std::int64_t i = 0; i < count; ++i) {
      // The fields must be drawn in the order draw_notes uses: pitch, velocity, channel, start,
      // length. Each has its own statement, which fixes that order; one draw more or less would
      // shift every later note.
      sequence::Note n;
      n.pitch = static_cast<std::uint8_t>(rng.next_u64() % 128);
      n.velocity = static_cast<std::uint8_t>(1 + rng.next_u64() % 127);
      n.channel = static_cast<std::uint8_t>(rng.next_u64() % 16);
      n.start = static_cast<std::int64_t>(rng.next_u64() % 20000);
      n.length = static_cast<std::int64_t>(1 + rng.next_u64() % 3000);
      seq.notes.push_back(n);
    }
    seq.sort();
    // A second generator for the parameters, so that drawing them takes nothing from the note
    // stream that Python repeats from the seed alone.
    ops::Rng params(seed * 7919);
    const std::int64_t grid = kGrids[seed % std::size(kGrids)];
    // Runs from 0.0 to 129.9, and swing below from 0.0 to 109.9, so some draws go past 100 and
    // reach the clamp.
    const double strength = static_cast<double>(params.next_u64() % 1300) / 10.0;
    const double swing = static_cast<double>(params.next_u64() % 1100) / 10.0;
    const std::string_view mode = kModes[seed % 4];
    // From -150 to 149, beyond the velocity range on both sides. In scale mode nothing is drawn
    // here and the factor comes from the next line.
    const std::int64_t value = mode == "scale" ? 0 : static_cast<std::int64_t>(params.next_u64() % 300) - 150;
    // From 0.00 to 11.99, so that factors above the limit of 10 occur too.
    const double scale = static_cast<double>(params.next_u64() % 1200) / 100.0;
    // From 0 to 139, used only as the upper limit in limit mode. It can be smaller than value:
    // with 100 and 20 the Python rule sorts the pair and limits to 20 through 100.
    const std::int64_t value2 = static_cast<std::int64_t>(params.next_u64() % 140);

    session::Session s = rich_session();
    const ids::ClipId clip = clip_id(s, "m1");
    std::get<clip::MidiContent>(s.find_clip_mut(clip)->content).sequence = seq;
    Engine e = make_engine(s);
    run(e, "event.quantize", {{"clip", clip.value}, {"grid", grid}, {"strength", strength}, {"swing", swing}});
    Value change = {{"clip", clip.value}};
    // The set velocity is made non-negative, 0 to 150. By the Python rule 0 becomes 1 and 150
    // becomes 127.
    if (mode == "set") change["set"] = std::abs(value);
    else if (mode == "add") change["add"] = value;
    else if (mode == "scale") change["scale"] = scale;
    else change["min"] = value, change["max"] = value2;
    run(e, "event.change_velocity", change);

    // The fields go in the order of the Python output, start, pitch, channel, length, velocity,
    // because the arrays are compared element by element.
    Value got = Value::array();
    for (const auto& n : sequence_of(e.session(), clip).notes)
      got.push_back({n.start, n.pitch, n.channel, n.length, n.velocity});
    ours.push_back(got);
    // The value must be the one the command received: the absolute value for set, the factor for
    // scale, and the plain draw for add and limit.
    input.push_back({{"seed", seed}, {"count", count}, {"grid", grid}, {"strength", strength}, {"swing", swing},
                     {"mode", mode}, {"value", mode == "set" ? Value(std::abs(value)) : mode == "scale" ? Value(scale) : Value(value)},
                     {"value2", value2}});
  }
  const Value theirs = python("notes", std::string(kCommon) + std::string(kNoteRules), input);
  ASSERT_EQ(theirs.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(theirs[i], ours[i]) << input[i].dump();
}

// Full strength puts every start on a grid line, half strength half-way to it.
TEST(EventOracle, QuantizeStrengthOnTheGrid) {
  // No swing is given, so the expected lines are plain multiples of the grid. The expectation is
  // worked out here in integers, without Python.
  for (std::int64_t grid : {240, 960, 160}) {
    ops::Rng rng(static_cast<std::uint64_t>(grid));
    sequence::Sequence seq;
    for (int i = 0; i < 500; ++i)
      seq.notes.push_back({.pitch = static_cast<std::uint8_t>(rng.next_u64() % 128), .velocity = 100,
                           .release_velocity = 64, .channel = 0,
                           .start = static_cast<std::int64_t>(rng.next_u64() % 100000), .length = 10});
    seq.sort();
    for (int strength : {100, 50}) {
      SCOPED_TRACE(std::to_string(grid) + " at " + std::to_string(strength));
      session::Session s = rich_session();
      const ids::ClipId clip = clip_id(s, "m1");
      std::get<clip::MidiContent>(s.find_clip_mut(clip)->content).sequence = seq;
      Engine e = make_engine(s);
      run(e, "event.quantize", {{"clip", clip.value}, {"grid", grid}, {"strength", strength}});
      // Each pitch is one note here at most per start, so match notes by (old start, pitch).
      std::multiset<std::pair<std::int64_t, int>> want;
      for (const auto& n : seq.notes) {
        // Integer division gives the line at or before the start. With a grid of 240, a start of
        // 100 goes to 0, 120 is a tie and also goes to 0, and 130 goes to 240.
        const std::int64_t below = n.start / grid * grid;
        const std::int64_t line = n.start - below <= grid - (n.start - below) ? below : below + grid;
        const std::int64_t d = line - n.start;
        // Half the distance, rounded half away from zero by integer arithmetic: 5 gives 3 and -5
        // gives -3. The sign is handled apart because integer division cuts towards zero.
        const std::int64_t moved = strength == 100 ? d : (d >= 0 ? (d + 1) / 2 : -((-d + 1) / 2));
        want.emplace(n.start + moved, n.pitch);
      }
      std::multiset<std::pair<std::int64_t, int>> got;
      for (const auto& n : sequence_of(e.session(), clip).notes) {
        got.emplace(n.start, n.pitch);
        // Only full strength lands on the grid; at 50 a note may stop between two lines.
        if (strength == 100) {
          EXPECT_EQ(n.start % grid, 0);
        }
      }
      EXPECT_EQ(got, want);
    }
  }
}

// 120 bpm at 48 kHz: 25 samples per tick and 96,000 samples per 4/4 bar.
TEST(EventOracle, StandardValues) {
  Engine e = make_engine(session::Session::make("Standard", 48000));
  const tempo::TempoMap& map = e.session().tempo;
  // 48000 * 60 / (120 * 960) is 25.
  EXPECT_EQ(map.tick_to_samples(1, 48000), 25);
  EXPECT_EQ(map.tick_to_samples(map.bar_start_tick(2), 48000), 96000);
  // These calls need no undo between them: each adds a change to the 120 bpm the map already has,
  // so the conversion stays the same.
  EXPECT_EQ(run(e, "event.tempo", {{"bpm", 120}, {"at", 25}})["tick"], 1);
  EXPECT_EQ(run(e, "event.tempo", {{"bpm", 120}, {"at", 96000}})["tick"], 3840);
  // The same place as the line above, given as bar, beat and tick instead of samples.
  EXPECT_EQ(run(e, "event.tempo", {{"bpm", 120}, {"at", "2|1|000"}})["tick"], 3840);
  // 12 / 25 is 0.48 and rounds down to tick 0, while 13 / 25 is 0.52 and rounds up to tick 1.
  EXPECT_EQ(run(e, "event.tempo", {{"bpm", 120}, {"at", 12}})["tick"], 0);
  EXPECT_EQ(run(e, "event.tempo", {{"bpm", 120}, {"at", 13}})["tick"], 1);
}

}  // namespace
}  // namespace zadoziv::event_test
