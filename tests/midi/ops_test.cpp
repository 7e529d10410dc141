/*
 * Checks the seeded random generator, the search for the nearest grid line, and the edits of note
 * timing, velocity and length. The edits change a vector of notes in place, so small lambdas take
 * the notes by value, run one edit and return the result, leaving the shared input intact for the
 * next case. Randomized edits are checked by replaying a second generator with the same seed,
 * which makes the number and order of draws part of the tested behaviour.
 */
#include "midi/ops.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <sstream>

namespace zadoziv::ops {
namespace {

using sequence::Note;

// Start comes first because the tests vary it the most. The braces fill Note by position, so a
// change in the order of its fields must be matched here.
Note at(std::int64_t start, std::int64_t length = 100, std::uint8_t velocity = 100, std::uint8_t pitch = 60,
        std::uint8_t channel = 0) {
  return {pitch, velocity, 64, channel, start, length};
}

std::vector<std::int64_t> starts(const std::vector<Note>& v) {
  std::vector<std::int64_t> r;
  for (const auto& n : v) r.push_back(n.start);
  return r;
}
std::vector<std::int64_t> lengths(const std::vector<Note>& v) {
  std::vector<std::int64_t> r;
  for (const auto& n : v) r.push_back(n.length);
  return r;
}
// Widened to int so that the results compare directly with plain int lists.
std::vector<int> velocities(const std::vector<Note>& v) {
  std::vector<int> r;
  for (const auto& n : v) r.push_back(n.velocity);
  return r;
}

// The generator against an independent transcription of the published xorshift64*
// algorithm, run by Python with its own big integers.
TEST(Rng, MatchesThePublishedAlgorithm) {
  // A missing python3 fails this test rather than skipping it.
  ASSERT_TRUE(testing::have_tool("python3"));
  const char* script = R"PY(
M = (1 << 64) - 1
def run(x, count):
    out = []
    for _ in range(count):
        x ^= x >> 12
        x ^= (x << 25) & M
        x ^= x >> 27
        out.append((x * 0x2545F4914F6CDD1D) & M)
    return out
for seed in (0x9E3779B97F4A7C15, 1, 0xDEADBEEFCAFEF00D):
    print(" ".join(str(v) for v in run(seed, 8)))
)PY";
  auto r = testing::run("python3 -c " + testing::shell_quote(script));
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  // The seeds must follow the order of the script's output lines. Seed 0 is paired with the
  // script's first, nonzero constant, because an all-zero xorshift state would yield zeros for
  // ever.
  for (std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0xDEADBEEFCAFEF00Dull}}) {
    // Two generators in step: one gives the raw draw, the other the same draw as a fraction.
    Rng rng(seed), same(seed);
    for (int i = 0; i < 8; ++i) {
      std::uint64_t want = 0;
      ASSERT_TRUE(lines >> want);
      const std::uint64_t got = rng.next_u64();
      EXPECT_EQ(got, want) << "seed " << seed << " draw " << i;
      // The top 53 bits divided by 2^53 give a value from 0 up to but not including 1, which a
      // double holds exactly.
      EXPECT_EQ(same.next_unit(), static_cast<double>(want >> 11) / 9007199254740992.0);
    }
  }
  // Seed 0 is the same generator as its replacement.
  Rng zero(0), replaced(Rng::kZeroSeed);
  EXPECT_EQ(zero.next_u64(), replaced.next_u64());
}

TEST(NearestLine, Table) {
  struct Case {
    std::int64_t tick, grid;
    double swing;
    std::int64_t want;
  };
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const Case cases[] = {
      {120, 240, 0, 0},       {121, 240, 0, 240},     {-130, 240, 0, -240},  {-120, 240, 0, -240},
      {600, 480, 1, 640},     {1400, 480, 1, 1600},   {0, 480, 1, 0},        {-480, 480, 1, -320},
      {719, 960, 0.5, 1120},  {1, 1, 0, 1},           {77, 0, 0, 77},        {77, -5, 1, 77},           {kMax, 960, 0, kMax},
      {kMin, 960, 0, kMin},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nearest_line(c.tick, c.grid, c.swing), c.want) << c.tick << " " << c.grid << " " << c.swing;
}

TEST(Quantize, StrengthWindowsAndLengths) {
  auto q = [](std::vector<Note> v, QuantizeSettings s) {
    quantize_with_seed(v, s, 7);
    return v;
  };
  const std::vector<Note> notes = {at(100), at(130)};
  // 100 is nearest to 0 and goes half way, to 50; 130 is nearest to 240 and goes 55 of its 110
  // ticks, to 185.
  EXPECT_EQ(starts(q(notes, {.grid = 240, .strength = 0.5f})), (std::vector<std::int64_t>{50, 185}));
  EXPECT_EQ(starts(q(notes, {.grid = 240, .strength = 1})), (std::vector<std::int64_t>{0, 240}));
  EXPECT_EQ(q(notes, {.grid = 0, .strength = 1}), notes);
  EXPECT_EQ(q(notes, {.grid = -240, .strength = 1}), notes);
  // Non-finite settings count as 0.
  EXPECT_EQ(q(notes, {.grid = 240, .strength = std::numeric_limits<float>::quiet_NaN()}), notes);

  // Windows: 50 and 70 ticks from the line at 240 (half grid = 120).
  const std::vector<Note> near_far = {at(190), at(310)};
  // 0.5 of the half grid is 60 ticks, so the note 50 away is left alone and the one 70 away snaps.
  EXPECT_EQ(starts(q(near_far, {.grid = 240, .strength = 1, .exclude_within = 0.5f})),
            (std::vector<std::int64_t>{190, 240}));
  // With both windows at 60 ticks, the first note is too near and the second too far, so neither
  // moves.
  EXPECT_EQ(starts(q(near_far, {.grid = 240, .strength = 1, .include_within = 0.5f, .exclude_within = 0.5f})),
            (std::vector<std::int64_t>{190, 310}));

  // Ends: kept, absorbed, quantized, and a collapsed note.
  const std::vector<Note> one = {at(100, 200)};
  EXPECT_EQ(lengths(q(one, {.grid = 240, .strength = 1, .keep_length = true})), (std::vector<std::int64_t>{200}));
  // The start moves from 100 to 0 while the end stays at 300, so the length grows to 300.
  EXPECT_EQ(lengths(q(one, {.grid = 240, .strength = 1, .keep_length = false})), (std::vector<std::int64_t>{300}));
  // The end at 300 is 60 ticks from 240 and 180 from 480, so it snaps to 240.
  EXPECT_EQ(lengths(q(one, {.grid = 240, .strength = 1, .quantize_ends = true})), (std::vector<std::int64_t>{240}));
  // Start 100 and end 110 both snap to 0; the length is then held at the minimum of 1.
  EXPECT_EQ(lengths(q({at(100, 10)}, {.grid = 240, .strength = 1, .quantize_ends = true})),
            (std::vector<std::int64_t>{1}));
}

TEST(Quantize, RandomizationIsSeeded) {
  std::vector<Note> notes;
  for (int i = 0; i < 50; ++i) notes.push_back(at(i * 97));
  auto q = [&](std::uint64_t seed, QuantizeSettings s) {
    auto v = notes;
    quantize_with_seed(v, s, seed);
    return v;
  };
  const QuantizeSettings s{.grid = 240, .strength = 1, .randomize = 1};
  EXPECT_EQ(q(5, s), q(5, s));
  EXPECT_NE(q(5, s), q(6, s));
  EXPECT_EQ(q(0, s), q(Rng::kZeroSeed, s));
  // Each quantized note draws once, in order: the offsets follow the generator.
  auto got = q(11, s);
  Rng rng(11);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const std::int64_t line = nearest_line(notes[i].start, 240, 0);
    // Maps a draw from [0, 1) to [-120, 120), where 120 is half the grid at full randomization.
    const double off = (2.0 * rng.next_unit() - 1.0) * 120.0;
    // The cast truncates toward zero, so half is added away from zero first: -7.5 becomes -8.
    const std::int64_t want = line + static_cast<std::int64_t>(off < 0 ? off - 0.5 : off + 0.5);
    EXPECT_EQ(got[i].start, want) << i;
    EXPECT_LE(std::abs(got[i].start - line), 120);
  }
  // Notes outside the window draw nothing: a skipped note does not shift later draws.
  std::vector<Note> with_skip = {at(200), at(0), at(100)};
  quantize_with_seed(with_skip, {.grid = 240, .strength = 1, .exclude_within = 0.1f, .randomize = 1}, 3);
  std::vector<Note> without = {at(200), at(100)};
  quantize_with_seed(without, {.grid = 240, .strength = 1, .exclude_within = 0.1f, .randomize = 1}, 3);
  EXPECT_EQ(with_skip[0], without[0]);
  EXPECT_EQ(with_skip[1], at(0));
  EXPECT_EQ(with_skip[2], without[1]);
}

TEST(Velocity, Modes) {
  auto v = [](std::vector<Note> n, VelocityChange c, std::uint64_t seed = 1) {
    change_velocity_with_seed(n, c, seed);
    return velocities(n);
  };
  const std::vector<Note> notes = {at(0, 1, 10), at(480, 1, 64), at(960, 1, 127)};
  // Velocities are held within 1 to 127, so no edit can produce 0.
  EXPECT_EQ(v(notes, VelocityChange::Add{-200}), (std::vector<int>{1, 1, 1}));
  // Adding this to 10 would overflow 32 bits; the result must saturate at 127 instead of wrapping.
  EXPECT_EQ(v(notes, VelocityChange::Add{std::numeric_limits<std::int32_t>::max()}), (std::vector<int>{127, 127, 127}));
  EXPECT_EQ(v(notes, VelocityChange::Set{0}), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(v(notes, VelocityChange::Set{200}), (std::vector<int>{127, 127, 127}));
  EXPECT_EQ(v(notes, VelocityChange::Scale{0.5f}), (std::vector<int>{5, 32, 64}));  // 63.5 rounds up
  // A factor that is not finite leaves the velocities as they were.
  EXPECT_EQ(v(notes, VelocityChange::Scale{std::numeric_limits<float>::infinity()}), (std::vector<int>{10, 64, 127}));
  // The bounds may come in either order: 100 and 20 still limit to 20 through 100.
  EXPECT_EQ(v(notes, VelocityChange::Limit{100, 20}), (std::vector<int>{20, 64, 100}));
  // The ramp follows start time: 480 is half way from 0 to 960, giving 20 + 50 = 70.
  EXPECT_EQ(v(notes, VelocityChange::Ramp{20, 120}), (std::vector<int>{20, 70, 120}));
  // A single note spans no time, so it takes the ramp's first value.
  EXPECT_EQ(v({at(300, 1, 5)}, VelocityChange::Ramp{20, 120}), (std::vector<int>{20}));
  EXPECT_EQ(v(notes, VelocityChange::Ramp{0, 0}), (std::vector<int>{1, 1, 1}));

  // 64 plus or minus 30 stays within 34 to 94, so clamping never hides a draw from the replay
  // below.
  std::vector<Note> many;
  for (int i = 0; i < 64; ++i) many.push_back(at(i, 1, 64));
  const auto r1 = v(many, VelocityChange::Random{30}, 9);
  EXPECT_EQ(r1, v(many, VelocityChange::Random{30}, 9));
  EXPECT_EQ(v(many, VelocityChange::Random{30}, 0), v(many, VelocityChange::Random{30}, Rng::kZeroSeed));
  Rng rng(9);
  for (std::size_t i = 0; i < many.size(); ++i) {
    const double off = (2.0 * rng.next_unit() - 1.0) * 30.0;
    EXPECT_EQ(r1[i], 64 + static_cast<int>(off < 0 ? off - 0.5 : off + 0.5)) << i;
  }
}

TEST(Duration, Modes) {
  auto d = [](std::vector<Note> n, DurationChange c) {
    change_duration(n, c);
    return lengths(n);
  };
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const std::vector<Note> notes = {at(0, 100), at(0, 300), at(480, 50)};
  EXPECT_EQ(d(notes, DurationChange::Set{-5}), (std::vector<std::int64_t>{1, 1, 1}));
  // 100 - 100 would leave 0 and 50 - 100 a negative length; both become 1.
  EXPECT_EQ(d(notes, DurationChange::Add{-100}), (std::vector<std::int64_t>{1, 200, 1}));
  EXPECT_EQ(d(notes, DurationChange::Add{kMax}), (std::vector<std::int64_t>{kMax, kMax, kMax}));
  EXPECT_EQ(d(notes, DurationChange::Scale{1.5f}), (std::vector<std::int64_t>{150, 450, 75}));
  EXPECT_EQ(d(notes, DurationChange::Scale{0.25f}), (std::vector<std::int64_t>{25, 75, 13}));  // 12.5 -> 13
  EXPECT_EQ(d(notes, DurationChange::Scale{0.0f}), (std::vector<std::int64_t>{1, 1, 1}));
  EXPECT_EQ(d(notes, DurationChange::Scale{std::numeric_limits<float>::quiet_NaN()}), lengths(notes));
  // The gap is measured to the next later start, so both notes at 0 reach 480 - 10 = 470 rather
  // than stopping at each other. The last note has no successor and keeps its 50.
  EXPECT_EQ(d(notes, DurationChange::Legato{10}), (std::vector<std::int64_t>{470, 470, 50}));
  EXPECT_EQ(d(notes, DurationChange::Legato{1000}), (std::vector<std::int64_t>{1, 1, 50}));

  // Deliberately out of time order: the note at 0 is cut to 240 by the one listed before it, and
  // the results stay in input order.
  const std::vector<Note> overlap = {at(240, 100), at(0, 500)};
  EXPECT_EQ(d(overlap, DurationChange::TrimOverlaps{}), (std::vector<std::int64_t>{100, 240}));
  // The same pitch on another channel does not count as an overlap.
  const std::vector<Note> other_channel = {at(0, 500, 100, 60, 0), at(240, 100, 100, 60, 1)};
  EXPECT_EQ(d(other_channel, DurationChange::TrimOverlaps{}), (std::vector<std::int64_t>{500, 100}));
  const std::vector<Note> same_start = {at(0, 500), at(0, 100)};
  // With equal starts there is no room for the first note, so it shrinks to 1 and the later one in
  // the list keeps its length.
  EXPECT_EQ(d(same_start, DurationChange::TrimOverlaps{}), (std::vector<std::int64_t>{1, 100}));
}

}  // namespace
}  // namespace zadoziv::ops
