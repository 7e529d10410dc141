// Track presets through Engine::execute: the file's bytes against python3's json module,
// save/load/save identity, what loading takes and keeps, the errors (with no piece of a
// bad file echoed), the file-access roots, and overwriting a preset under SIGKILL.

#include "commands/track_ops.hpp"
#include "io/file_access.hpp"
#include "setup_fixture.hpp"
#include "support/cmd_harness.hpp"
#include "support/support.hpp"
#include "track_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <random>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zadoziv::track_test::preset {
namespace {

namespace fs = std::filesystem;
using zadoziv::track::TrackKind;

// The fixture with a full strip and an instrument on "Keys".
session::Session preset_session() {
  session::Session s = track_session();
  auto& keys = track_mut(s, "Keys");
  // Most of these decimals have no exact 32-bit form, so the stored float and the typed number
  // differ: -3.1f widens to -3.0999999046325684. A writer that rounded to short decimals would
  // produce other bytes, and the tests below would notice.
  keys.mixer.volume_db = -3.1f;
  keys.mixer.pan = {-0.3f, 0.7f};
  keys.mixer.trim_db = 1.7f;
  keys.mixer.solo_safe = true;
  keys.mixer.phase_invert = true;
  keys.mixer.automation_mode = automation::AutomationMode::Latch;
  keys.mixer.surround = mixer::SurroundPan{0.25f, -0.5f, 0.1f, 0.3f, 80.0f, -12.5f};
  auto comp = mixer::Insert::make("compressor");
  // The parameters cover number forms on which JSON writers tend to differ: very small values that
  // need an exponent (5e-05, 1e-7), and negative zero, which has to keep its sign to match
  // python's dump.
  comp.params = {{"attack", 5e-05f}, {"knee", 1e-7f}, {"ratio", 2.5f}, {"threshold", -18.3f}, {"zero", -0.0f}};
  comp.bypass = true;
  // 250 lies above the ASCII range, so this state cannot be passed through as if it were plain
  // text.
  const std::uint8_t state[] = {1, 2, 3, 250};
  comp.set_state_bytes(state);
  // Insert slot 2 and, below, send slot 4 are filled while earlier ones are not set here, so a
  // slot's position has to survive a save and load as well as its content.
  keys.mixer.inserts[2] = comp;
  mixer::SendSlot send;
  send.target = mixer::Route::hardware("Out 3-4");
  send.level_db = -7.7f;
  send.pan = 0.1f;
  send.surround = mixer::SurroundPan{};
  keys.mixer.sends[4] = send;
  auto sampler = mixer::Insert::make("sampler");
  sampler.params = {{"gain", -6.6f}};
  // The sampler refers to a source this session really has. The fixture must therefore hold at
  // least one source, because front() on an empty list is undefined.
  sampler.sample = s.sources->front().id;
  keys.instrument = sampler;
  keys.elastic = "polyphonic";
  // The accented letter shows that UTF-8 is written as it is, matching ensure_ascii=False in the
  // python dump. The quotes, newline and tab exercise the escapes.
  keys.comments = "Kéys \"lead\"\nsecond line\twith a tab";
  return s;
}

const zadoziv::track::Track& keys_of(const Engine& e) { return track_of(e, "Keys"); }

// Adds one check to the shared refusal helper: the source pool is captured before the failing
// command and compared afterwards, so a preset refused halfway cannot leave sources behind.
void refused_io(Engine& e, std::string_view id, const Value& params, std::string_view text) {
  const auto pool = e.session().pool;
  setup_test::refused(e, id, params, text);
  EXPECT_TRUE(e.session().pool == pool) << "the source pool changed";
}

// Compares the saved file with an independent JSON writer. Python parses the file, dumps it again
// with sorted keys and two-space indent, and any difference in key order, spacing, escapes or
// number format makes the two texts unequal.
TEST(TrackPreset, BytesEqualPythonsSortedIndentedDumpWithWidenedFloats) {
  if (!testing::have_tool("python3")) GTEST_SKIP() << "no python3";
  const fs::path dir = testing::scratch_dir("track_preset_python");
  Engine e = engine(preset_session());
  const fs::path file = dir / "keys.json";
  // Two tracks are given but one preset is written: the result names a single track, the first of
  // the list, and the file compared below is that of "Keys".
  EXPECT_EQ(ok(e, "track.save_preset", {{"path", file.string()}, {"tracks", {"Keys", "Gtr"}}}),
            (Value{{"path", file.string()}, {"track", id_of(e, "Keys").value}}));
  const std::string text = testing::read_text(file);
  // The file must hold exactly what preset_text returns, so later tests can use that function to
  // know a file's expected bytes without saving first.
  EXPECT_EQ(text, cmd::track_ops::preset_text(keys_of(e)));
  // The oracle: python's own sorted, two-space dump of the parsed object; every float in
  // it a 32-bit value widened; the volume exactly float32(-3.1).
  const std::string script = R"(
import json, struct, sys
raw = open(sys.argv[1], encoding='utf-8').read()
obj = json.loads(raw)
want = json.dumps(obj, indent=2, sort_keys=True, ensure_ascii=False)
if raw != want:
    print("differs:\n" + want); sys.exit(1)
def f32(x): return struct.unpack('f', struct.pack('f', x))[0]
def walk(v):
    if isinstance(v, float): assert f32(v) == v, v
    elif isinstance(v, dict): [walk(x) for x in v.values()]
    elif isinstance(v, list): [walk(x) for x in v]
walk(obj)
assert obj["mixer"]["volume_db"] == f32(-3.1) == -3.0999999046325684
assert list(obj) == ["color", "comments", "elastic", "format", "instrument", "kind", "mixer", "name", "version", "width"]
assert obj["format"] == "zadoziv-track-preset" and obj["version"] == 1 and obj["kind"] == "instrument"
assert obj["width"] == "Stereo" and obj["elastic"] == "polyphonic"
print("ok")
)";
  testing::write_text(dir / "oracle.py", script);
  // Both paths pass through a shell, so each is quoted; a scratch folder with a space in its name
  // would otherwise split into two arguments.
  const auto r = testing::run(fmt::format("python3 {} {}", testing::shell_quote((dir / "oracle.py").string()),
                                          testing::shell_quote(file.string())));
  // The script prints the wanted text before it exits with 1, so adding its output to the failure
  // message shows the expected dump.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "ok\n");
  // These two literals repeat the widening check without python: 1.7f is stored as
  // 1.7000000476837158, and that full value has to appear in the text.
  EXPECT_NE(text.find("\"volume_db\": -3.0999999046325684"), std::string::npos);
  EXPECT_NE(text.find("\"trim_db\": 1.7000000476837158"), std::string::npos);
  // Python's json.dumps ends without a newline, so a final newline here would break the byte
  // comparison as well.
  EXPECT_FALSE(text.ends_with("\n"));
  // A track without an instrument or elastic setting writes nulls; widths are labels.
  EXPECT_NE(cmd::track_ops::preset_text(track_of(e, "Kick")).find("\"instrument\": null"), std::string::npos);
  EXPECT_NE(cmd::track_ops::preset_text(track_of(e, "Kick")).find("\"width\": \"Mono\""), std::string::npos);
}

// Proves that nothing in the preset is lost or altered by a load: the strip and instrument are
// replaced, the first file is loaded, and the second save has to give the same bytes as the first.
TEST(TrackPreset, SaveLoadSaveGivesIdenticalBytesAndNoUndoStepForSaving) {
  const fs::path dir = testing::scratch_dir("track_preset_round");
  Engine e = engine(preset_session());
  const std::string first = (dir / "a.json").string(), second = (dir / "b.json").string();
  ok(e, "track.save_preset", {{"path", first}, {"track", "Keys"}});
  EXPECT_TRUE(e.undo_history().empty()) << "saving makes no undo step";
  EXPECT_EQ(e.journal().size(), 1u) << "but is journaled";
  // Disturb the strip and instrument, load, and save again.
  {
    // The change is made directly on the session and not through a command, so it adds no undo
    // step and the load is the only one counted further down. The block ends the references before
    // the next command runs.
    session::Session& s = e.session_mut();
    auto& keys = track_mut(s, "Keys");
    keys.mixer = mixer::Mixer::make(mixer::ChannelFormat::Kind::Stereo);
    keys.instrument = mixer::Insert::make("drum_synth");
  }
  EXPECT_EQ(ok(e, "track.load_preset", {{"path", first}, {"track", "Keys"}}),
            (Value{{"tracks", {id_of(e, "Keys").value}}}));
  ok(e, "track.save_preset", {{"path", second}, {"track", "Keys"}});
  EXPECT_EQ(testing::read_text(first), testing::read_text(second));
  // Two saves and one load have run by now, and only the load may appear in the undo history.
  ASSERT_EQ(e.undo_history().size(), 1u);
  EXPECT_EQ(e.undo_history().back().label, "Load Track Preset");
}

TEST(TrackPreset, LoadingTakesTheStripAndKeepsTheTracksOwnRoutes) {
  const fs::path dir = testing::scratch_dir("track_preset_load");
  Engine maker = engine(preset_session());
  const std::string path = (dir / "p.json").string();
  ok(maker, "track.save_preset", {{"path", path}, {"track", "Keys"}});
  const mixer::Mixer preset = keys_of(maker).mixer;

  session::Session s = preset_session();
  // Arming Kick gives it a state of its own that the load must leave alone, and clearing the
  // instrument on Keys below gives the load an empty slot to fill. Without these changes, kept and
  // loaded values could look the same.
  track_mut(s, "Kick").mixer.record_arm = true;
  track_mut(s, "Keys").instrument.reset();
  Engine e = engine(std::move(s));
  // An untouched engine from the same fixture supplies the expected automation and playlists. It
  // is asked for tracks by ids taken from the other engine, so the fixture has to hand out the
  // same ids each time it is built.
  const Engine before = engine(preset_session());
  // These are copies taken before the load. They give the values each track must keep and, after
  // the undo, the complete strips that must come back.
  const mixer::Mixer kick = track_of(e, "Kick").mixer, gtr = track_of(e, "Gtr").mixer;
  const auto kick_id = id_of(e, "Kick"), keys_id = id_of(e, "Keys");
  // Kick is listed twice on purpose: the result repeats its id in the given order, so four entries
  // come back for three tracks, and the load still counts as a single undo step.
  EXPECT_EQ(ok(e, "track.load_preset", {{"path", path}, {"tracks", {"Kick", "Gtr", "Kick", "Keys"}}}),
            (Value{{"tracks", {kick_id.value, id_of(e, "Gtr").value, kick_id.value, keys_id.value}}}));
  // Kick: mono, on a VCA, routed to the Drums bus and armed: those stay, with its pan.
  mixer::Mixer want = preset;
  // The expected strip starts as the whole preset and gets back only the fields a track keeps.
  // Comparing complete mixers this way also catches a field that was wrongly kept or wrongly
  // taken.
  want.vca = kick.vca;
  want.input = kick.input;
  want.output = kick.output;
  want.record_arm = true;
  want.pan = kick.pan;
  EXPECT_EQ(track_of(e, "Kick").mixer, want);
  // Gtr: stereo, so the preset's pan comes along.
  want = preset;
  want.vca = gtr.vca;
  want.input = gtr.input;
  want.output = gtr.output;
  want.record_arm = gtr.record_arm;
  EXPECT_EQ(track_of(e, "Gtr").mixer, want);
  // An audio track takes no instrument; the instrument track takes the preset's.
  EXPECT_FALSE(track_of(e, "Kick").instrument.has_value());
  EXPECT_EQ(keys_of(e).instrument, keys_of(maker).instrument);
  // Name, kind, width, colour, comments, playlists and automation are the track's own.
  EXPECT_EQ(track_of(e, "Gtr").name, "Gtr");
  EXPECT_EQ(track_of(e, "Gtr").automation, before.session().track(id_of(e, "Gtr"))->automation);
  EXPECT_EQ(track_of(e, "Gtr").playlists, before.session().track(id_of(e, "Gtr"))->playlists);
  // Undo restores every strip and slot at once.
  ASSERT_TRUE(e.undo());
  // One undo has to cover all three loaded tracks, including the instrument slot on Keys, which
  // was empty before and must be empty again.
  EXPECT_EQ(track_of(e, "Kick").mixer, kick);
  EXPECT_EQ(track_of(e, "Gtr").mixer, gtr);
  EXPECT_FALSE(keys_of(e).instrument.has_value());
}

TEST(TrackPreset, EditedFilesAreRepairedOrRefused) {
  const fs::path dir = testing::scratch_dir("track_preset_edited");
  Engine maker = engine(preset_session());
  const std::string path = (dir / "p.json").string();
  ok(maker, "track.save_preset", {{"path", path}, {"track", "Keys"}});
  // Each edited file starts from a real saved preset, so one case differs from a valid file only
  // in the fields it changes.
  const Value saved = Value::parse(testing::read_text(path));
  const auto write = [&](const std::string& name, const Value& v) {
    testing::write_text(dir / name, v.dump(2));
    return (dir / name).string();
  };

  Engine e = engine(preset_session());
  {
    Value v = saved;
    v["version"] = 2;
    // The load accepts version 2 and repairs the rest: a volume of 40 is limited to 12, and a list
    // of five inserts is filled up to ten slots, with the compressor still at index 2 and index 9
    // empty.
    v["mixer"]["volume_db"] = 40;
    v["mixer"]["inserts"] = Value::array({nullptr, nullptr, saved["mixer"]["inserts"][2], nullptr, nullptr});
    v["instrument"] = nullptr;
    ok(e, "track.load_preset", {{"path", write("v2.json", v)}, {"track", "Gtr"}});
    EXPECT_EQ(track_of(e, "Gtr").mixer.volume_db, 12.0f);
    EXPECT_EQ(track_of(e, "Gtr").mixer.inserts.size(), 10u);
    EXPECT_TRUE(track_of(e, "Gtr").mixer.inserts[2].has_value());
    EXPECT_FALSE(track_of(e, "Gtr").mixer.inserts[9].has_value());
  }
  {
    // An instrument of the wrong shape is no instrument, and no error.
    Value v = saved;
    v["instrument"] = Value{{"plugin", 5}};
    // Copied before the load, because a preset without a usable instrument must leave the track's
    // present one in place and not clear it.
    const auto keys_instrument = keys_of(e).instrument;
    ok(e, "track.load_preset", {{"path", write("bad_instrument.json", v)}, {"track", "Keys"}});
    EXPECT_EQ(keys_of(e).instrument, keys_instrument);
  }
  const std::string secret = "s3cr3t-fragment";
  struct Bad {
    std::string name;
    std::string text;
    std::string message;  // after "{path}: "
  };
  // The format tag is compared exactly, so a trailing blank or other letter case fails. It is also
  // checked before the strip: case.json has no mixer either, yet reports the format. In
  // duplicate.json the second key closes at column 40, which is where the error points.
  const Bad bad[] = {
      {"trailing_blank.json", fmt::format(R"({{"format": "zadoziv-track-preset ", "mixer": {}}})",
                                          saved["mixer"].dump()),
       "not a Dazuvoda Ridoz track preset"},
      {"case.json", R"({"format": "Zadoziv-Track-Preset"})", "not a Dazuvoda Ridoz track preset"},
      {"array.json", "[1, 2]", "not a Dazuvoda Ridoz track preset"},
      {"no_mixer.json", R"({"format": "zadoziv-track-preset"})", "invalid type: unit value, expected struct Mixer"},
      {"syntax.json", fmt::format("{{\n  \"format\": {}\n}}", secret),
       "syntax error while parsing value - invalid literal at line 2 column 13"},
      {"duplicate.json", fmt::format(R"({{"{0}": 1, "{0}": 2}})", secret), "duplicate field at line 1 column 40"},
      {"bad_strip.json", fmt::format(R"({{"format": "zadoziv-track-preset", "mixer": {{"volume_db": "{}"}}}})", secret),
       "invalid type: string, expected f32"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    testing::write_text(dir / b.name, b.text);
    const std::string p = (dir / b.name).string();
    refused_io(e, "track.load_preset", {{"path", p}, {"track", "Gtr"}}, fmt::format("{}: {}", p, b.message));
    // The command runs a second time to get at the complete error text, which must not contain the
    // marker that some of these files carry as a key or value.
    const auto r = e.execute("track.load_preset", Value{{"path", p}, {"track", "Gtr"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string().find(secret), std::string::npos) << "a piece of the file was echoed";
  }
  // Parameters.
  refused(e, "track.save_preset", {{"path", "   "}}, "`path` required");
  refused(e, "track.save_preset", {{"path", 5}}, "`path` required");
  refused(e, "track.load_preset", {{"track", "Gtr"}}, "`path` required");
  refused(e, "track.save_preset", {{"path", path}, {"track", "nope"}}, "no track named `nope`");
  // Loading differs from saving here: a blank path is not reported as missing but used as a file
  // name, so the error begins with the three blanks and a colon.
  const auto blank = e.execute("track.load_preset", Value{{"path", "   "}, {"track", "Gtr"}});
  ASSERT_FALSE(blank);
  EXPECT_TRUE(blank.error().to_string().starts_with("   : ")) << blank.error().to_string();
  // Saving does not create missing folders; the system's own error is passed on behind the full
  // path.
  refused_io(e, "track.save_preset", {{"path", (dir / "missing" / "p.json").string()}, {"track", "Gtr"}},
             fmt::format("{}: No such file or directory (os error 2)", (dir / "missing" / "p.json").string()));
}

// Every entry under the folder with its size.
std::map<std::string, std::uintmax_t> listing(const fs::path& dir) {
  std::map<std::string, std::uintmax_t> out;
  // Paths are the keys, so comparing two listings reveals entries that were added, removed or
  // resized. Folders count as size 0.
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    out[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
  return out;
}

TEST(TrackPreset, FileAccessRootsBoundSavingAndLoading) {
  const fs::path base = testing::scratch_dir("track_preset_scope");
  const fs::path root = base / "root", outside = base / "outside";
  fs::create_directories(root);
  fs::create_directories(outside);
  Engine maker = engine(preset_session());
  // This save has to come before the guard below is set up, since the same path is refused once
  // the roots apply. It also gives the load attempts a real preset to be kept away from.
  ok(maker, "track.save_preset", {{"path", (outside / "p.json").string()}, {"track", "Keys"}});
  fs::create_directory_symlink(outside, root / "link");
  const auto before = listing(outside);

  auto roots = file_access::AutomationRoots::make(root, root);
  ASSERT_TRUE(roots) << roots.error();
  // The guard must stay alive for the rest of the test, and it uses one folder as both the read
  // and the write root.
  file_access::ScopeGuard guard(*roots);
  Engine e = engine(preset_session());
  // Three ways to reach the same file: directly, by climbing out with "..", and through a link
  // that lies inside the root. The last two start with the root's path, so comparing path prefixes
  // alone would let them pass.
  for (const auto& [given, how] : std::initializer_list<std::pair<fs::path, std::string_view>>{
           {outside / "p.json", "outside"}, {root / ".." / "outside" / "p.json", "through .."},
           {root / "link" / "p.json", "through a link"}}) {
    for (const bool write : {true, false}) {
      SCOPED_TRACE(fmt::format("{} {}", write ? "save" : "load", how));
      const testing::EngineMirror kept = testing::mirror(e);
      const cmd::Result r = e.execute(write ? "track.save_preset" : "track.load_preset",
                                      Value{{"path", given.string()}, {"track", "Keys"}});
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().to_string().starts_with(
          fmt::format("automation path rejected: outside the {} root {}: ", write ? "write" : "read", root.string())))
          << r.error().to_string();
      testing::expect_kept(kept, testing::mirror(e));
    }
  }
  EXPECT_EQ(listing(outside), before) << "nothing outside was created, changed or removed";
  // Inside the roots both work.
  ok(e, "track.save_preset", {{"path", (root / "in.json").string()}, {"track", "Keys"}});
  ok(e, "track.load_preset", {{"path", (root / "in.json").string()}, {"track", "Gtr"}});
}

TEST(TrackPreset, OverwritingSurvivesSigkillAtAnyMoment) {
  const fs::path dir = testing::scratch_dir("track_preset_kill");
  const std::string path = (dir / "p.json").string();
  Engine e = engine(preset_session());
  // Two presets of different sizes, written in turn by the child.
  const std::string a = cmd::track_ops::preset_text(keys_of(e));
  const std::string b = cmd::track_ops::preset_text(track_of(e, "Kick"));
  // If both presets had the same size, a partly replaced file would be harder to tell from a whole
  // one.
  ASSERT_NE(a.size(), b.size());
  ok(e, "track.save_preset", {{"path", path}, {"track", "Keys"}});
  // The fixed seed gives the same series of pauses on each run, though where a kill lands still
  // depends on the machine's timing.
  std::mt19937_64 rng(46);
  std::uniform_int_distribution<int> pause(0, 8000);  // microseconds
  int torn = 0, interrupted = 0;
  for (int round = 0; round < 200; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child never leaves its loop and ends only by the signal, so it cannot go on to run the
    // parent's checks or the remaining tests.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Tells the parent once the first overwrite is done (the kill then falls in a later
      // one, however slow the build), then keeps overwriting.
      for (std::uint64_t n = 0;; ++n) {
        (void)e.execute("track.save_preset", Value{{"path", path}, {"track", n % 2 ? "Keys" : "Kick"}});
        if (n == 0) (void)!::write(ready[1], "x", 1);
      }
    }
    ::close(ready[1]);
    // The read blocks until the child reports its first finished overwrite. The parent has closed
    // its own writing end by then, so if the child died early the read would end instead of
    // waiting forever.
    char byte = 0;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(pause(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The file is read only after waitpid has returned, when the child is surely gone and can no
    // longer change it.
    const std::string now = testing::read_text(path);
    if (now != a && now != b) ++torn;
    // A temporary sibling left behind shows that the kill met a write in progress.
    if (fs::exists(dir / ".p.json.tmp")) ++interrupted;
  }
  EXPECT_EQ(torn, 0) << "a killed overwrite left a preset that is neither the old nor the new one";
  // Without at least one interrupted write the torn count would prove nothing, because each kill
  // might have fallen between two saves.
  EXPECT_GT(interrupted, 0) << "no kill met a write in progress";
}

}  // namespace
}  // namespace zadoziv::track_test::preset
