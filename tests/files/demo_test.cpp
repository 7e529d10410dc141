// The demo session: deterministic builds, samples against a python3 transcription of the
// noise and the kick, the arrangement's clips, tracks and edit state, copies sharing the
// audio, and (under strace) a build that opens no file.

#include "files/demo.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <sstream>
#include <unistd.h>

namespace zadoziv::demo {
namespace {

// The function-local static is built on first use and then shared by the tests in this process, so
// they must treat it as read-only.
const session::Session& built() {
  static const session::Session s = cached_demo_session();
  return s;
}

// Returns the samples by value, so callers binding the result to a const reference rely on
// lifetime extension. An unknown name aborts the whole test run, while c is not range-checked.
std::vector<float> channel(const session::Session& s, std::string_view name, std::size_t c = 0) {
  for (const auto& src : *s.sources)
    if (src.name == name) return s.pool.get(src.id)->copy().channels[c];
  std::abort();
}

TEST(Demo, BuildsAreIdenticalAndCopiesShareAudio) {
  const auto a = demo_session();
  const auto& b = built();
  EXPECT_EQ(a.to_json(), b.to_json());
  // The ids come from a but are looked up in both pools, so this also needs ids to be assigned
  // identically by each build.
  for (const auto& src : *a.sources)
    EXPECT_EQ(a.pool.get(src.id)->copy().channels, b.pool.get(src.id)->copy().channels) << src.name;
  const auto c = cached_demo_session();
  EXPECT_EQ(c.pool, built().pool);  // the very same audio objects
  for (const auto& src : *c.sources) EXPECT_TRUE(src.unsaved);
}

TEST(Demo, Arrangement) {
  const auto& s = built();
  EXPECT_EQ(s.name, "Midnight Groove");
  // Four bars of four beats precede bar 5. At 104 BPM a beat is 48000 * 60 / 104 = 27692.31
  // samples, and 16 of them give 443076.92, rounded to 443077.
  EXPECT_EQ(s.tempo.samples_at_bar_beat(5, 1, 0, 48000), 443077);
  std::vector<std::string> names;
  for (const auto& t : s.tracks) names.push_back(t->name);
  EXPECT_EQ(names, (std::vector<std::string>{"Kick", "Snare", "Hats", "Bass", "Pad", "Keys", "Lead", "Verb", "Master"}));
  const std::pair<const char*, std::size_t> clips[] = {{"Kick", 3}, {"Snare", 3}, {"Hats", 1}, {"Bass", 3},
                                                       {"Pad", 1},  {"Keys", 1},  {"Lead", 1}};
  for (const auto& [name, n] : clips) EXPECT_EQ(s.track_by_name(name)->playlists[0].clips.size(), n) << name;
  const auto& kick = s.track_by_name("Kick")->playlists[0].clips;
  EXPECT_EQ(kick[0].start, 443077);
  EXPECT_EQ(kick[1].start, s.tempo.samples_at_bar_beat(13, 1, 0, 48000));
  EXPECT_EQ(kick.back().start + kick.back().length, kLength - 72000);
  // Offset equals start, so the clip plays the source at its own timeline position and trimming
  // the clip does not shift the audio.
  EXPECT_EQ(std::get<clip::AudioContent>(kick[0].content).offset, kick[0].start);
  EXPECT_EQ(kick.back().fade_out.len, 24000);
  const auto& keys = s.track_by_name("Keys")->playlists[0].clips[0];
  EXPECT_EQ(std::get<clip::MidiContent>(keys.content).sequence->notes.size(), 180u);
  EXPECT_EQ(std::get<clip::MidiContent>(s.track_by_name("Lead")->playlists[0].clips[0].content).sequence->notes.size(), 20u);
  EXPECT_EQ(s.track_by_name("Keys")->instrument->params.size(), 19u);
  EXPECT_EQ(s.markers.size(), 4u);
  // An empty range at 16 * 27692 = 443072, where the beat is cut to whole samples. That is five
  // samples before the tempo map's bar line at 443077.
  EXPECT_EQ(s.edit.selection, (Range{443072, 443072}));
  EXPECT_EQ(s.edit.zoom.samples_per_px, 1967.0);
  EXPECT_EQ(s.edit.selected_tracks, std::vector<ids::TrackId>{s.track_by_name("Kick")->id});
  EXPECT_EQ(s.track_by_name("Hats")->mixer.pan[0], 0.35f);
  EXPECT_EQ(s.track_by_name("Pad")->automation[0].points->size(), 4u);
  EXPECT_EQ(s.track_by_name("Snare")->mixer.sends[0]->level_db, -10.0f);
}

TEST(Demo, Inserts) {
  const auto m = insert("maximizer");
  // Comparing the whole map also fails on an extra or missing parameter, not just on a changed
  // value.
  EXPECT_EQ(m.params, (std::map<std::string, float>{{"ceiling", -0.3f}, {"release", 50.0f}, {"threshold", 0.0f}}));
  EXPECT_EQ(m.preset, "<factory default>");
  EXPECT_TRUE(insert("com.example.hosted").params.empty());
  EXPECT_EQ(insert("eq_7band").params.size(), 23u);
}

TEST(Demo, SamplesAgainstAnIndependentTranscription) {
  const auto& s = built();
  const auto& kick = channel(s, "Kick");
  // The kick source is silent up to 443072; the stride of 997 samples this stretch rather than
  // reading all of it.
  for (std::size_t i = 0; i < 443072; i += 997) ASSERT_EQ(kick[i], 0.0f) << i;
  // The phase advances before the sine is taken, so the first sample already holds one step at 110
  // + 48 = 158 Hz. Both envelopes are 1 there and the click adds its full 0.3.
  const double phase1 = 158.0 * 2.0 * std::numbers::pi / 48000.0;
  EXPECT_FLOAT_EQ(kick[443072], float((std::sin(phase1) + 0.3) * 0.9));
  // Skipping returns from the test here, but the checks above have already run.
  if (!zadoziv::testing::have_tool("python3")) GTEST_SKIP();
  // Hats and snare draw from one noise stream, so draw order matters. The first hat takes 2880
  // values, then 4 * 8 * 2880 - 2880 = 89280 are discarded to reach the snare's first draw. Python
  // integers are unbounded, hence the mask on left shifts.
  const std::string script = R"(
import math
x = 0x9e3779b97f4a7c15
M = (1 << 64) - 1
def white():
    global x
    x ^= (x << 13) & M; x ^= x >> 7; x ^= (x << 17) & M
    return 2 * ((x >> 40) / float(1 << 24)) - 1
hats = []
p = 0.0
for n in range(2880):
    w = white(); hats.append(math.exp(-70 * n / 48000) * (w - p) * 0.25); p = w
for _ in range(4 * 8 * 2880 - 2880): white()
snare = []
l = 0.0
for n in range(50):
    t = n / 48000; w = white(); l = l + (w - l) * 0.55
    snare.append(0.7 * (0.5 * math.exp(-22 * t) * math.sin(1162.3892818282234 * t) + 0.8 * (w - l) * math.exp(-14 * t)))
kick = []
ph = 0.0
for n in range(50):
    t = n / 48000; ph += (110 * math.exp(-28 * t) + 48) * 2 * math.pi / 48000
    kick.append(0.9 * (math.sin(ph) * math.exp(-7.5 * t) + (0.3 * (64 - n) / 64 if n < 64 else 0)))
print(' '.join(repr(v) for v in hats[:50] + snare + kick))
)";
  const auto path = zadoziv::testing::scratch_dir("demo-py") / "t.py";
  zadoziv::testing::write_text(path, script);
  auto r = zadoziv::testing::run("python3 " + zadoziv::testing::shell_quote(path.native()));
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  std::vector<double> want;
  for (double v; in >> v;) want.push_back(v);
  // Parsing stops at the first token that is not a number, so the count must be confirmed before
  // indexing three blocks of 50.
  ASSERT_EQ(want.size(), 150u);
  const auto& hats = channel(s, "Hats");
  const auto& snare = channel(s, "Snare");
  for (std::size_t i = 0; i < 50; ++i) {
    EXPECT_NEAR(hats[i], want[i], 1e-7) << i;
    // The first snare hit falls one 27692-sample beat after the kick's entry.
    EXPECT_NEAR(snare[443072 + 27692 + i], want[50 + i], 1e-6) << i;
    EXPECT_NEAR(kick[443072 + i], want[100 + i], 1e-6) << i;
  }
}

// Run by BuildOpensNoFile in a child under strace.
TEST(DemoStrace, BuildOnly) {
  // In an ordinary run the variable is unset and this test skips; only the strace child sets it.
  if (!std::getenv("ZADOZIV_DEMO_STRACE")) GTEST_SKIP();
  (void)::write(2, "demo-begin\n", 11);
  // Calls demo_session directly, so a real build happens between the two markers. The markers use
  // raw write calls, which strace logs in order with the build's own system calls.
  const auto s = demo_session();
  (void)::write(2, "demo-end\n", 9);
  EXPECT_FALSE(s.tracks.empty());
}

TEST(Demo, BuildOpensNoFile) {
  if (!zadoziv::testing::have_tool("strace")) GTEST_SKIP();
  const auto log = zadoziv::testing::scratch_dir("demo-strace") / "trace";
  // readlink adds no terminator, so the zeroed buffer and the spare byte keep the path a valid
  // string.
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  auto r = zadoziv::testing::run(fmt::format(
      "ZADOZIV_DEMO_STRACE=1 strace -f -e trace=open,openat,creat,write -o {} {} --gtest_filter=DemoStrace.BuildOnly",
      zadoziv::testing::shell_quote(log.native()), zadoziv::testing::shell_quote(self)));
  // Where the system forbids ptrace, strace cannot run, which says nothing about the build.
  if (r.status != 0 && r.err.find("ptrace") != std::string::npos) GTEST_SKIP() << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string trace = zadoziv::testing::read_text(log);
  const auto begin = trace.find("demo-begin");
  const auto end = trace.find("demo-end");
  // Finding both markers also proves the child ran the build, since a skipped child would still
  // exit with status 0.
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  const std::string between = trace.substr(begin, end - begin);
  // Limited to the text between the markers because process startup opens files such as shared
  // libraries. The substring matches both open and openat.
  EXPECT_EQ(between.find("open"), std::string::npos) << between.substr(0, 2000);
}

}  // namespace
}  // namespace zadoziv::demo
