// The sampler commands through Engine::execute on files made by sox: the frames of
// WAV, AIFF and FLAC files converted to the session rate against soxi, every refusal with
// its text and the engine (source pool included) left as it was, the Sampler replacing
// or keeping the instrument, the link moved and cleared, the file-access checks under a
// scope with roots, and (opt-in) the length limit at its edge.

#include "dsp/info.hpp"
#include "dsp/plugins/builtins.hpp"
#include "io/file_access.hpp"
#include "instrument_fixture.hpp"
#include "support/cmd_harness.hpp"
#include "support/support.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace zadoziv::instrument_test {
namespace {

namespace fs = std::filesystem;

// A file made by sox: the output options, the file, then the effects.
fs::path made(const fs::path& dir, const std::string& name, const std::string& format, const std::string& effects) {
  const fs::path out = dir / name;
  const auto r = testing::run(fmt::format("sox -R -n {} {} {}", format, testing::shell_quote(out.string()), effects));
  if (r.status != 0) ADD_FAILURE() << "sox: " << r.err;
  return out;
}

std::uint64_t soxi_frames(const fs::path& file) {
  const auto r = testing::run("soxi -s " + testing::shell_quote(file.string()));
  EXPECT_EQ(r.status, 0) << r.err;
  return std::strtoull(r.out.c_str(), nullptr, 10);
}

const source::Source& source_of(const Engine& e, std::uint64_t id) {
  for (const source::Source& s : *e.session().sources)
    if (s.id.value == id) return s;
  throw std::runtime_error(fmt::format("no source {}", id));
}

Value load(const fs::path& file, Value extra = Value::object()) {
  extra["path"] = file.string();
  if (!extra.contains("track") && !extra.contains("tracks")) extra["track"] = "Keys";
  return extra;
}

class Sampler : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = testing::scratch_dir("sampler");
    made(dir_, "tone.wav", "-r 44100 -c 2 -b 16", "synth 1.37 sine 440 sine 660");
    made(dir_, "tone.aiff", "-r 44100 -c 2 -b 24", "synth 0.91 sine 300 sine 500");
    made(dir_, "tone.flac", "-r 44100 -c 2 -b 16", "synth 2.03 sine 220 sine 330");
    made(dir_, "mono.wav", "-r 48000 -c 1 -b 16", "synth 0.25 sine 1000");
    made(dir_, "caf\xe9.wav", "-r 48000 -c 1 -b 16", "synth 0.1 sine 500");  // named in Latin-1
    made(dir_, "loop.WAV", "-r 44100 -c 1 -b 16", "synth 0.1 sine 100");
    fs::copy_file(made(dir_, "noise.flac", "-r 44100 -c 1 -b 16", "synth 0.1 whitenoise"), dir_ / "noise");
    made(dir_, "empty.wav", "-r 44100 -c 2 -b 16", "trim 0 0");
    testing::write_text(dir_ / "junk.wav", "not audio at all");
    fs::create_directories(dir_ / "folder.wav");
  }
  static inline fs::path dir_;
};

// WAV, AIFF and FLAC files at 44.1 kHz go into a 48 kHz session with frames within 1 of
// the rate-converted count of soxi; the answer describes the new source.
TEST_F(Sampler, FilesAt441kHzLoadAtTheSessionRate) {
  for (const char* name : {"tone.wav", "tone.aiff", "tone.flac"}) {
    SCOPED_TRACE(name);
    const fs::path file = dir_ / name;
    const double n = static_cast<double>(soxi_frames(file));
    Engine e = engine();
    const Value got = ok(e, "mix.sampler_load", load(file));
    const auto frames = got["frames"].get<std::int64_t>();
    EXPECT_LE(std::llabs(frames - std::llround(n * 48000.0 / 44100.0)), 1) << n;
    const source::Source& src = source_of(e, got["source"].get<std::uint64_t>());
    EXPECT_EQ(got, (Value{{"channels", 2}, {"frames", src.frames}, {"name", "tone"}, {"sample_rate", 48000},
                          {"source", src.id.value}, {"track", id_of(e, "Keys").value}}));
    EXPECT_EQ(src.path, file.string());
    EXPECT_EQ(src.sample_rate, 48000u);
    const auto audio = e.session().pool.get(src.id);
    ASSERT_TRUE(audio);
    const mixer::Insert& ins = instrument_of(e, "Keys");
    EXPECT_EQ(ins.plugin, "sampler");
    EXPECT_EQ(ins.sample, src.id);
    EXPECT_EQ(ins.params.size(), 19u);
    EXPECT_EQ(e.undo_history().size(), 1u);
  }
}

// A file named in Latin-1 loads under its name made readable, its path kept byte for byte.
TEST_F(Sampler, AFileNamedInLatin1ShowsItsNameMadeReadable) {
  Engine e = engine();
  const Value got = ok(e, "mix.sampler_load", load(dir_ / "caf\xe9.wav"));
  EXPECT_EQ(got["name"], "caf\xef\xbf\xbd");
  EXPECT_EQ(source_of(e, got["source"].get<std::uint64_t>()).path, (dir_ / "caf\xe9.wav").string());
}

TEST_F(Sampler, RefusalsKeepEverything) {
  struct Case {
    Value params;
    std::string text;  // the whole error text
  };
  const std::string bad = "bad parameters for `mix.sampler_load`: ";
  const auto at = [&](const char* name) { return (dir_ / name).string(); };
  const Case cases[] = {
      {{{"track", "Keys"}}, bad + "`path` required"},
      {{{"track", "Keys"}, {"path", 5}}, bad + "`path` required"},
      {{{"track", "A"}, {"path", at("tone.wav")}}, bad + "only instrument tracks have a sampler"},
      {{{"path", at("tone.wav")}}, bad + "only instrument tracks have a sampler"},  // the selection "A", "B"
      {{{"tracks", {"B", "Keys"}}, {"path", at("tone.wav")}}, bad + "only instrument tracks have a sampler"},
      {{{"track", "Nope"}, {"path", at("tone.wav")}}, bad + "no track named `Nope`"},
      {{{"track", "Keys"}, {"path", at("tone.wav")}, {"params", {{"cutoff", 1}}}},
       bad + "the sampler has no parameter `cutoff`"},
      {{{"track", "Keys"}, {"path", at("tone.wav")}, {"params", {{"attack", "fast"}}}}, bad + "`attack` must be a number"},
      {{{"track", "Keys"}, {"path", at("tone.wav")}, {"params", 5}}, bad + "`params` must be an object"},
      // Parameters are checked before the file is read.
      {{{"track", "Keys"}, {"path", at("missing.wav")}, {"params", {{"root_note", true}}}},
       bad + "`root_note` must be a number"},
      {{{"track", "Keys"}, {"path", at("missing.wav")}}, at("missing.wav") + ": No such file or directory (os error 2)"},
      {{{"track", "Keys"}, {"path", at("folder.wav")}}, at("folder.wav") + ": not a regular file"},
      {{{"track", "Keys"}, {"path", at("empty.wav")}}, "empty.wav: no audio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    Engine e = engine();
    refused_text(e, "mix.sampler_load", c.params, c.text);
  }
  // A FIFO (not waited on), a folder and a link to /dev/zero (not read) alike.
  for (const auto& n : testing::not_files(dir_ / "odd", ".wav")) {
    Engine e = engine();
    refused_text(e, "mix.sampler_load", load(n.path), n.path.string() + ": not a regular file");
  }
  // A decoding fault names the sample and the decoder's text.
  Engine e = engine();
  const auto r = e.execute("mix.sampler_load", load(dir_ / "junk.wav"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), EngineError::Kind::Io);
  EXPECT_TRUE(r.error().to_string().starts_with("junk.wav: ")) << r.error().to_string();
  EXPECT_EQ(r.error().to_string().find(dir_.string()), std::string::npos);
}

// Names, hints and the instrument: a hosted synthesizer gives way to a Sampler with its
// defaults; a Sampler keeps its values; "params" are made valid; only the first target
// counts.
TEST_F(Sampler, TheSamplerIsMadeOrKept) {
  session::Session s = mix_test::mix_session();
  mixer::Insert hosted = mixer::Insert::make("clap:zt.synth");
  hosted.params["gain"] = 0.25f;
  hosted.set_state_bytes(std::vector<std::uint8_t>{9, 9});
  mix_test::track_mut(s, "Keys").instrument = hosted;
  Engine e = engine(s);
  const Value first = ok(e, "mix.sampler_load", load(dir_ / "loop.WAV", Value{{"tracks", {"Keys", "A"}}}));
  EXPECT_EQ(first["name"], "loop");
  EXPECT_EQ(first["channels"], 1);
  const dsp::PluginInfo& info = *dsp::plugin_info("sampler");
  mixer::Insert want = mixer::Insert::make("sampler");
  for (const auto& p : info.params) want.params[p.id] = p.default_value;
  want.sample = ids::SourceId(first["source"].get<std::uint64_t>());
  EXPECT_EQ(instrument_of(e, "Keys"), want);

  // Values set on the Sampler stay; the given ones replace theirs; the link moves on and
  // the first source stays in the session.
  ok(e, "mix.instrument_param", Value{{"track", "Keys"}, {"param", "decay"}, {"value", 900}});
  const Value second = ok(e, "mix.sampler_load",
                          load(dir_ / "noise", Value{{"params", {{"root_note", 48}, {"loop_mode", 1.6}}}}));
  EXPECT_EQ(second["name"], "noise");  // no extension: found from the content
  const mixer::Insert& ins = instrument_of(e, "Keys");
  EXPECT_EQ(ins.sample, ids::SourceId(second["source"].get<std::uint64_t>()));
  EXPECT_EQ(ins.params.at("decay"), 900.0f);
  EXPECT_EQ(ins.params.at("root_note"), 48.0f);
  EXPECT_EQ(ins.params.at("loop_mode"), 2.0f);
  EXPECT_NO_THROW(source_of(e, first["source"].get<std::uint64_t>()));
  EXPECT_TRUE(e.session().pool.contains(ids::SourceId(first["source"].get<std::uint64_t>())));

  for (const auto& [given, stored] : {std::pair{200.0, 127.0f}, {60.4, 60.4f}, {-5.0, 0.0f}}) {
    ok(e, "mix.sampler_load", load(dir_ / "mono.wav", Value{{"params", {{"root_note", given}}}}));
    EXPECT_EQ(instrument_of(e, "Keys").params.at("root_note"), stored) << given;
  }
  // A file already at the session rate keeps its frames.
  const Value same = ok(e, "mix.sampler_load", load(dir_ / "mono.wav"));
  EXPECT_EQ(same["frames"], soxi_frames(dir_ / "mono.wav"));
}

// Clearing unlinks the source; the source and the values stay. A Sampler without a
// sample clears to null; any other instrument is refused and rolled back.
TEST_F(Sampler, ClearUnlinksTheSample) {
  session::Session s = mix_test::mix_session();
  for (const char* name : {"Synth", "Empty"}) (void)*s.add_track(track::TrackKind::Instrument, mixer::ChannelFormat::Kind::Stereo, name);
  mix_test::track_mut(s, "Synth").instrument = mixer::Insert::make("subtractive_synth");
  Engine e = engine(s);
  const std::string bad = "bad parameters for `mix.sampler_clear`: ";
  refused_text(e, "mix.sampler_clear", Value{{"track", "Synth"}}, bad + "the track's instrument is not the sampler");
  refused_text(e, "mix.sampler_clear", Value{{"track", "Empty"}}, bad + "the track's instrument is not the sampler");
  refused_text(e, "mix.sampler_clear", Value{{"track", "Keys"}}, bad + "the track's instrument is not the sampler");
  refused_text(e, "mix.sampler_clear", Value::object(), bad + "only instrument tracks have a sampler");
  refused_text(e, "mix.sampler_clear", Value{{"track", "Nope"}}, bad + "no track named `Nope`");

  const Value loaded = ok(e, "mix.sampler_load", load(dir_ / "tone.wav", Value{{"params", {{"level", -6}}}}));
  const auto keys = id_of(e, "Keys").value;
  EXPECT_EQ(ok(e, "mix.sampler_clear", Value{{"track", "Keys"}}),
            (Value{{"cleared", loaded["source"]}, {"track", keys}}));
  EXPECT_FALSE(instrument_of(e, "Keys").sample);
  EXPECT_EQ(instrument_of(e, "Keys").params.at("level"), -6.0f);
  EXPECT_NO_THROW(source_of(e, loaded["source"].get<std::uint64_t>()));
  EXPECT_EQ(ok(e, "mix.sampler_clear", Value{{"track", "Keys"}}), (Value{{"cleared", nullptr}, {"track", keys}}));
  EXPECT_EQ(e.undo_history().size(), 3u);
  // "mix.instrument" with the Sampler builds a fresh insert and so drops the link.
  ok(e, "mix.sampler_load", load(dir_ / "tone.wav"));
  ok(e, "mix.instrument", Value{{"track", "Keys"}, {"plugin", "sampler"}});
  EXPECT_FALSE(instrument_of(e, "Keys").sample);
}

// Under a scope with roots, a path outside the read root, one through "..", and one
// through a link planted inside are refused with the check's text before anything is
// opened; a file inside loads.
TEST_F(Sampler, FileAccessChecksUnderAScopeWithRoots) {
  const fs::path base = testing::scratch_dir("sampler-scope");
  const fs::path root = base / "root", outside = base / "outside";
  fs::create_directories(root);
  fs::create_directories(outside);
  fs::copy_file(dir_ / "tone.wav", outside / "in.wav");
  fs::copy_file(dir_ / "tone.wav", root / "inside.wav");
  fs::create_directory_symlink(outside, root / "link");
  fs::create_symlink(outside / "in.wav", root / "planted.wav");
  // An unreadable file outside: only a refusal before opening gives the check's text.
  fs::copy_file(dir_ / "tone.wav", outside / "locked.wav");
  fs::permissions(outside / "locked.wav", fs::perms::none);
  auto roots = file_access::AutomationRoots::make(root, root);
  ASSERT_TRUE(roots) << roots.error();
  file_access::ScopeGuard guard(*roots);
  Engine e = engine();
  for (const fs::path& given : {outside / "in.wav", root / ".." / "outside" / "in.wav", root / "link" / "in.wav",
                                root / "planted.wav", root / "link" / "locked.wav"}) {
    SCOPED_TRACE(given.string());
    const testing::EngineMirror before = testing::mirror(e);
    const auto r = e.execute("mix.sampler_load", load(given));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), EngineError::Kind::Io);
    EXPECT_TRUE(r.error().to_string().starts_with(
        fmt::format("automation path rejected: outside the read root {}: ", root.string())))
        << r.error().to_string();
    testing::expect_kept(before, testing::mirror(e));
    EXPECT_TRUE(e.session().pool.empty());
  }
  const Value got = ok(e, "mix.sampler_load", load(root / "inside.wav"));
  EXPECT_EQ(got["name"], "inside");
  fs::permissions(outside / "locked.wav", fs::perms::owner_all);
}

// The limit of 230,400,000 samples after conversion: 40 minutes of 48 kHz stereo fit a
// 48 kHz session; 41 minutes of 44.1 kHz stereo (236,160,000 samples once converted)
// do not. Opt-in: each decodes about a gigabyte.
TEST_F(Sampler, TheLengthLimitAtItsEdge) {
  if (!std::getenv("ZADOZIV_LONG_TESTS")) GTEST_SKIP() << "set ZADOZIV_LONG_TESTS=1";
  const fs::path dir = testing::scratch_dir("sampler-long");
  const fs::path fits = made(dir, "fits.flac", "-r 48000 -c 2 -b 16", "trim 0 2400");
  const fs::path over = made(dir, "over.flac", "-r 44100 -c 2 -b 16", "trim 0 2460");
  Engine e = engine();
  refused_text(e, "mix.sampler_load", load(over),
               "over.flac: too long for a sample (ten minutes of 192 kHz stereo at most)");
  const Value got = ok(e, "mix.sampler_load", load(fits));
  EXPECT_EQ(got["frames"], 48'000u * 2400u);
}

}  // namespace
}  // namespace zadoziv::instrument_test
