// Offline processing and the signal generator through Engine::execute: names, bounds,
// refusals, the sound kept by the renders that should keep it, and the operations beside
// sox, rubberband's peer checks and aubio.

#include "clip_fixture.hpp"
#include "audio-io/buffer.hpp"
#include "audio-io/wav.hpp"
#include "base/work.hpp"
#include "commands/dirizazoza.hpp"
#include "commands/handler_util.hpp"
#include "dsp/resample.hpp"
#include "dsp/normalize.hpp"
#include "dsp/stretch.hpp"
#include "mix/offline.hpp"
#include "support/support.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>

namespace zadoziv::clip_process_test {
namespace {

using namespace clip_test;
using Channels = std::vector<std::vector<float>>;

Value process(Engine& e, std::string_view name, Value params = Value::object()) {
  params["process"] = name;
  auto r = e.execute("dirizazoza.process", params);
  EXPECT_TRUE(r) << refusal(r);
  return r ? *r : Value();
}

const clip::Clip& clip_at(const Engine& e, std::uint64_t id) { return *clip_of(e, id); }

// The audio a clip plays from its source, [offset, offset + length).
Channels material(const Engine& e, const clip::Clip& c) {
  const auto& content = std::get<clip::AudioContent>(c.content);
  const auto audio = e.session().pool.get(content.source);
  Channels out;
  for (const auto& ch : audio->channels())
    out.emplace_back(ch.begin() + content.offset, ch.begin() + content.offset + c.length);
  return out;
}

TEST(ClipProcess, ShortNames) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"normalize", "norm"}, {"time_stretch", "timestre"}, {"dc_offset_removal", "dcoffsre"},
      {"eq_7band", "eq7ban"}, {"pitch_shift", "pitcshif"}, {"signal_generator", "signgene"}, {"", ""}};
  for (auto [name, want] : cases) EXPECT_EQ(cmd::dirizazoza::short_name(name), want) << name;
}

TEST(ClipProcess, RefusalsLeaveEverythingAlone) {
  Engine e = engine_for();
  const std::uint64_t a = id_of(e, "A");
  // A clip of 2^26 + 1 samples on a stereo track: too long to stretch by 4.
  e.session_mut().tracks[1].mut().playlists.front().clips[0].length = (std::int64_t{1} << 26) + 1;
  const std::uint64_t big = id_of(e, "E");
  const std::pair<Value, std::string> cases[] = {
      {Value{{"clips", {a}}}, "`process` required"},
      {Value{{"process", 5}, {"clips", {a}}}, "`process` required"},
      {Value{{"process", "Gain"}, {"clips", {a}}}, "unknown process `Gain`"},
      {Value{{"process", "gain"}, {"clips", Value::array()}}, "select audio clips first"},
      {Value{{"process", "time_stretch"}, {"params", {{"ratio", 10}}}, {"clips", {a, big}}},
       "`E` is too long to process (at most 1398 s)"},
      {Value{{"process", "signal_generator"}, {"tracks", {9999}}, {"start", 0}, {"end", 10}}, "unknown track 9999"},
      {Value{{"process", "signal_generator"}, {"track", "Midi 1"}, {"start", 0}, {"end", 10}},
       "select an audio track to generate on"},
      // Made a block at a time, varispeed keeps the bound of its result.
      {Value{{"process", "varispeed"}, {"params", {{"speed", 0.25}}}, {"clips", {a, big}}},
       "`E` is too long to process (at most 1398 s)"},
  };
  for (const auto& [params, message] : cases) {
    const Kept before = kept(e);
    EXPECT_EQ(refusal(e.execute("dirizazoza.process", params)), bad("dirizazoza.process", message)) << params.dump();
    expect_kept(before, e);
  }
}

TEST(ClipProcess, NewClipsNamesGainAndSkips) {
  Engine e = engine_for();
  session::Session& s = e.session_mut();
  clip::Clip& vox = s.tracks[0].mut().playlists.front().clips[0];
  vox.name = "Vox";
  vox.gain_db = -4.0f;
  vox.gain_env = {{0, -1.0f}, {900, 0.0f}};
  const std::uint64_t a = vox.id.value, b = id_of(e, "B"), m = id_of(e, "M");
  const std::size_t sources = e.session().sources->size();
  EXPECT_EQ(process(e, "normalize", {{"clips", {m}}}), (Value{{"processed", 0}, {"process", "normalize"}}));
  EXPECT_EQ(e.session().sources->size(), sources);

  EXPECT_EQ(process(e, "duplicate", {{"clips", {a}}})["processed"], 1);
  EXPECT_EQ(clip_at(e, a).name, "Vox-dupl");
  EXPECT_EQ(clip_at(e, a).gain_db, -4.0f);
  EXPECT_EQ(clip_at(e, a).gain_env.size(), 2u);
  process(e, "reverse", {{"clips", {a}}});
  EXPECT_EQ(clip_at(e, a).name, "Vox-dupl-reve");
  EXPECT_EQ(clip_at(e, a).gain_db, 0.0f);
  EXPECT_TRUE(clip_at(e, a).gain_env.empty());
  process(e, "gain", {{"clip", b}});
  EXPECT_EQ(clip_at(e, b).name, "B-gain");
  EXPECT_EQ(e.session().sources->back().name, "B-gain");
  // With a clip named, the generator runs over the clip even with an edit selection.
  e.session_mut().edit.selection = Range{0, 48000};
  e.session_mut().edit.selected_tracks = {e.session().tracks[0]->id};
  EXPECT_EQ(process(e, "signal_generator", {{"clip", b}}), (Value{{"processed", 1}, {"process", "signal_generator"}}));
  EXPECT_EQ(clip_at(e, b).name, "B-gain-signgene");
}

TEST(ClipProcess, LengthChangesOverwriteWhatFollowsAndBoundsClamp) {
  Engine e = engine_for();
  const std::uint64_t a = id_of(e, "A"), b = id_of(e, "B");
  EXPECT_EQ(process(e, "time_stretch", {{"clips", {a}}, {"params", {{"ratio", 10}}}})["processed"], 1);
  // Clamped to 4: 4000 samples, over B (2000..3000), which is gone.
  EXPECT_EQ(clip_at(e, a).length, 4000);
  EXPECT_EQ(clip_of(e, b), nullptr);
  process(e, "time_stretch", {{"clips", {a}}, {"params", {{"ratio", "2"}}}});
  EXPECT_EQ(clip_at(e, a).length, 4000);
  process(e, "varispeed", {{"clips", {a}}, {"params", {{"speed", 0.1}}}});
  EXPECT_EQ(clip_at(e, a).length, 16000);
}

TEST(ClipProcess, InactivePlaylistClipsAreSkipped) {
  session::Session s = clip_session();
  track::Track& t = s.tracks[0].mut();
  t.playlists.push_back(t.playlists.front());
  t.playlists.back().clips[0].id = ids::ClipId{900};
  Engine e = engine_for(std::move(s));
  EXPECT_EQ(process(e, "invert", {{"clips", {900}}})["processed"], 0);
}

// ---------------------------------------------------------------------------
// Sound kept: renders before and after agree.

// "Audio 2" with E at 1.25x varispeed, -2 dB clip gain, an envelope and a -3 dB clip
// effect; optionally muted.
Engine tricky(bool muted) {
  session::Session s = clip_session();
  clip::Clip& c = s.tracks[1].mut().playlists.front().clips[0];
  c.stretch = 1.25;
  c.gain_db = -2.0f;
  c.gain_env = {{0, -6.0f}, {30000, 0.0f}};
  c.muted = muted;
  s.edit.values[fmt::format("clip_fx.{}.gain", c.id.value)] = -3.0;
  return engine_for(std::move(s));
}

void unmute_all(Engine& e) {
  for (auto& t : e.session_mut().tracks)
    for (auto& c : t.mut().active_mut()->clips) c.muted = false;
}

void expect_same_sound(const std::string& command, const Value& params, std::int64_t end) {
  for (bool muted : {false, true}) {
    SCOPED_TRACE(command + (muted ? " muted" : ""));
    Engine before = tricky(muted);
    Engine after = tricky(muted);
    auto r = after.execute(command, params);
    ASSERT_TRUE(r) << refusal(r);
    EXPECT_LE(max_difference(render(before, "Audio 2", 0, end), render(after, "Audio 2", 0, end)), 1e-6);
    if (muted) {
      EXPECT_TRUE(clip_of(after, id_of(after, "E")) == nullptr || clip_of(after, id_of(before, "E"))->muted);
      unmute_all(before);
      unmute_all(after);
      EXPECT_LE(max_difference(render(before, "Audio 2", 0, end), render(after, "Audio 2", 0, end)), 1e-6);
    }
  }
}

TEST(ClipSoundKept, RendersAndDuplicatesPlayAsBefore) {
  const std::uint64_t e_id = id_of(tricky(false), "E");
  expect_same_sound("clip.gain_render", {{"clips", {e_id}}}, 60000);
  expect_same_sound("clip.effects_render", {{"clips", {e_id}}}, 60000);
  expect_same_sound("dirizazoza.process", {{"process", "duplicate"}, {"clips", {e_id}}}, 60000);
  // The effect settings went with the render; the new clip plays unstretched.
  Engine e = tricky(false);
  process(e, "duplicate", {{"clips", {e_id}}});
  EXPECT_EQ(clip_at(e, e_id).stretch, 1.0);
  EXPECT_FALSE(e.session().edit.values.contains(fmt::format("clip_fx.{}.gain", e_id)));
  // Bypassed effects are not in the audio and stay.
  Engine off = tricky(false);
  off.session_mut().edit.flags.insert(fmt::format("clip_fx.bypass.{}", e_id));
  process(off, "duplicate", {{"clips", {e_id}}});
  EXPECT_TRUE(off.session().edit.values.contains(fmt::format("clip_fx.{}.gain", e_id)));
}

TEST(ClipSoundKept, APieceOfACutIsProcessedAsItPlays) {
  // The middle piece of a tone cut in three, each piece with an equaliser and a compressor
  // with lookahead: duplicated, its new audio is to the bit what the bounce played over
  // it, on the chain of the piece before it (its lookahead into the piece after it).
  session::Session s = session::Session::make("Cut", kRate);
  const ids::SourceId tone = add_sine(s, "tone", 60000, 441.0, 0.7f);
  (void)s.add_track(zadoziv::track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, "Audio 1");
  std::vector<std::uint64_t> ids;
  for (const auto& [start, length] : {std::pair<std::int64_t, std::int64_t>{0, 20000}, {20000, 16000}, {36000, 20000}}) {
    clip::Clip c = audio_clip(s, "P", tone, start, length, start);
    for (const auto& [name, value] : {std::pair{"eq.mid_gain", 6.0}, {"eq.hpf_on", 1.0}, {"comp.threshold", -24.0},
                                      {"comp.lookahead", 5.0}})
      s.edit.values[fmt::format("clip_fx.{}.{}", c.id.value, name)] = value;
    ids.push_back(c.id.value);
    s.tracks.back().mut().playlists.front().clips.push_back(std::move(c));
  }
  const Engine cut = engine_for(std::move(s));
  const Channels bounce = mix::render_in_memory(cut.session(), 0, 60000);
  // The renders of all three pieces at once too: each piece sounds as it played before any
  // of them was rendered, not on a chain started afresh at it once the piece before it
  // lost its effects to the render.
  const std::vector<std::uint64_t> middle{ids[1]}, all = ids;
  const std::tuple<std::string, Value, const std::vector<std::uint64_t>*> rows[] = {
      {"dirizazoza.process", Value{{"process", "duplicate"}, {"clips", middle}}, &middle},
      {"dirizazoza.process", Value{{"process", "duplicate"}, {"clips", all}}, &all},
      {"clip.effects_render", Value{{"clips", all}}, &all},
      {"clip.gain_render", Value{{"clips", all}}, &all},
  };
  for (const auto& [command, params, pieces] : rows) {
    SCOPED_TRACE(command + " of " + std::to_string(pieces->size()));
    Engine e = engine_for(cut.session());
    ASSERT_TRUE(e.execute(command, params)) << command;
    for (const std::uint64_t id : *pieces) {
      const clip::Clip& c = clip_at(e, id);
      const Channels made = material(e, c);
      ASSERT_EQ(made.size(), 2u);
      ASSERT_EQ(made[0].size(), static_cast<std::size_t>(c.length));
      for (std::size_t ch = 0; ch < 2; ++ch)
        EXPECT_TRUE(std::equal(made[ch].begin(), made[ch].end(), bounce[ch].begin() + c.start)) << c.start << " " << ch;
    }
  }
}

// Long clips (past what a source keeps in memory, over many render blocks, at an offset
// that does not fall on a block): each operation's result lives in the audio cache and
// holds what the operation on the clip's whole material in memory gives, sample for
// sample (a processor with latency and state across blocks, varispeed, time stretch
// and pitch shift are made through streams); undo brings the clip back and redo the very same result.
TEST(ClipLongAudio, ResultsLiveInTheCacheAndMatchTheWholeMaterial) {
  constexpr std::uint64_t kFrames = 700000;
  constexpr std::int64_t kOffset = 37;
  constexpr std::int64_t kLength = 650001;
  const auto scaled = [](Channels c, float g) {
    for (auto& ch : c)
      for (float& x : ch) x *= g;
    return c;
  };
  struct Row {
    std::string command;
    Value params;
    std::function<Channels(Channels)> expected;
  };
  const Row rows[] = {
      {"dirizazoza.process", {{"process", "normalize"}, {"params", {{"target_db", -3.0}}}},
       [](Channels c) {
         dsp::offline::normalize(c, false, -3.0f);
         return c;
       }},
      {"dirizazoza.process", {{"process", "reverse"}},
       [](Channels c) {
         for (auto& ch : c) std::reverse(ch.begin(), ch.end());
         return c;
       }},
      {"dirizazoza.process", {{"process", "gain"}, {"params", {{"db", -6.0}}}},
       [&](Channels c) { return scaled(std::move(c), std::pow(10.0f, -6.0f / 20.0f)); }},
      {"dirizazoza.process", {{"process", "invert"}}, [&](Channels c) { return scaled(std::move(c), -1.0f); }},
      {"dirizazoza.process",
       {{"process", "compressor"}, {"params", {{"threshold", -20.0}, {"ratio", 6.0}, {"lookahead", 3.0}}}},
       [](Channels c) {
         EXPECT_TRUE(cmd::dirizazoza::apply("compressor", {{"lookahead", 3.0f}, {"ratio", 6.0f}, {"threshold", -20.0f}},
                                            c, kRate, 2));
         return c;
       }},
      {"dirizazoza.process", {{"process", "varispeed"}, {"params", {{"speed", 1.1}}}},
       [](Channels c) {
         const auto to = static_cast<std::uint32_t>(std::lround(kRate / static_cast<double>(1.1f)));
         return dsp::offline::resample(c, kRate, to);
       }},
      {"dirizazoza.process", {{"process", "time_stretch"}, {"params", {{"ratio", 1.3}}}},
       [](Channels c) { return dsp::offline::time_stretch(c, static_cast<double>(1.3f), kRate); }},
      {"dirizazoza.process", {{"process", "pitch_shift"}, {"params", {{"semitones", -5.0}}}},
       [](Channels c) { return dsp::offline::pitch_shift(c, -5.0f, kRate); }},
      // The gain render bakes the clip's gain and envelope into the audio: the whole
      // range rendered at once is what it must hold (nullptr: that render).
      {"clip.gain_render", Value::object(), nullptr},
  };
  for (const Row& row : rows) {
    session::Session s = session::Session::make("Long", kRate);
    const ids::SourceId tone = add_sine(s, "tone", kFrames, 441.0, 0.7f);
    (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, "Audio 1");
    clip::Clip c = audio_clip(s, "L", tone, 1000, kLength, kOffset);
    if (!row.expected) {
      c.gain_db = -4.5f;
      c.gain_env = {{0, 0.0f}, {200000, -20.0f}, {kLength - 1, 3.0f}};
    }
    const std::uint64_t id = c.id.value;
    s.tracks.back().mut().playlists.front().clips.push_back(std::move(c));
    Engine e = engine_for(std::move(s));
    const Channels whole = row.expected ? material(e, clip_at(e, id))
                                        : mix::render_clips(e.session(), e.session().track_by_name("Audio 1")->id, 1000,
                                                            1000 + kLength);
    Value params = row.params;
    params["clips"] = Value::array({id});
    ASSERT_TRUE(e.execute(row.command, params)) << row.command;
    const clip::Clip& made = e.session().track_by_name("Audio 1")->active()->clips.front();
    const auto audio = e.session().pool.get(std::get<clip::AudioContent>(made.content).source);
    EXPECT_TRUE(audio->cached()) << params.dump();
    const Channels want = row.expected ? row.expected(whole) : whole;
    EXPECT_EQ(made.length, static_cast<std::int64_t>(want.front().size())) << params.dump();
    EXPECT_TRUE(material(e, made) == want) << params.dump();
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(std::get<clip::AudioContent>(e.session().track_by_name("Audio 1")->active()->clips.front().content).source,
              tone);
    ASSERT_TRUE(e.redo());
    const clip::Clip& again = e.session().track_by_name("Audio 1")->active()->clips.front();
    EXPECT_EQ(e.session().pool.get(std::get<clip::AudioContent>(again.content).source), audio) << params.dump();
  }
}

// The stretches that clip commands render over long clips (elastic properties on an
// elastic track; the removal of a varispeed stretch; a stretch to the timeline
// selection): the clip's material is read and
// the result kept a block at a time, into the cache, and the result is sample for sample
// the whole-buffer stretch of the material. The work counted is what render_work
// announces (which sends such a command beside the window), and a stop asked keeps
// nothing. Undo brings the clip back and redo the very same result.
TEST(ClipLongAudio, StretchesAreRenderedInPiecesIntoTheCache) {
  constexpr std::uint64_t kFrames = 700000;
  constexpr std::int64_t kOffset = 37, kLength = 650001;
  struct Row {
    std::string command;
    Value params;
    double stretch;
    std::int64_t unstretched, target;
  };
  const Row rows[] = {{"clip.elastic_properties", {{"ratio", 1.3}}, 1.0, kLength, 845001},
                      {"clip.remove_pitch_shift", Value::object(), 1.25, 520001, kLength},
                      {"edit.tce_to_timeline", {{"start", 1000}, {"end", 1000 + 700001}}, 1.0, kLength, 700001}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    session::Session s = session::Session::make("Long", kRate);
    const ids::SourceId tone = add_sine(s, "tone", kFrames, 441.0, 0.7f);
    (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, "Audio 1");
    s.tracks.back().mut().elastic = "polyphonic";
    clip::Clip c = audio_clip(s, "L", tone, 1000, kLength, kOffset);
    c.stretch = row.stretch;
    const std::uint64_t id = c.id.value;
    s.tracks.back().mut().playlists.front().clips.push_back(std::move(c));
    Engine e = engine_for(std::move(s));
    clip::Clip unstretched = clip_at(e, id);
    unstretched.length = row.unstretched;
    const Channels expected = dsp::offline::time_stretch(
        material(e, unstretched), double(row.target) / double(row.unstretched), float(kRate));

    Value params = row.params;
    params["clips"] = Value::array({id});
    const auto work = cmd::handler_util::render_work(e, row.command, params);
    ASSERT_TRUE(work);
    EXPECT_EQ(work->names, std::vector<std::string>{"L"});
    // The stretch counts its output, then the peaks of its two channels.
    EXPECT_EQ(work->frames, std::uint64_t(row.target) + 2 * std::uint64_t(row.target) / work::kPeaksPerUnit);
    EXPECT_EQ(work->samples, 2 * std::uint64_t(row.target));
    EXPECT_EQ(work->verb, "Rendering");
    {
      work::Progress stop;
      stop.stop = true;
      const work::Scope scope(&stop);
      const SessionPtr before = e.snapshot();
      EXPECT_EQ(refusal(e.execute(row.command, params)), "cancelled");
      EXPECT_EQ(e.snapshot(), before);
    }
    work::Progress progress;
    {
      const work::Scope scope(&progress);
      ASSERT_TRUE(e.execute(row.command, params));
    }
    EXPECT_EQ(progress.done.load() + progress.peaks.load() / work::kPeaksPerUnit, work->frames);
    const clip::Clip& made = clip_at(e, id);
    const auto audio = e.session().pool.get(std::get<clip::AudioContent>(made.content).source);
    EXPECT_TRUE(audio->cached());
    EXPECT_EQ(made.length, row.target);
    EXPECT_TRUE(material(e, made) == expected);
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(std::get<clip::AudioContent>(clip_at(e, id).content).source, tone);
    ASSERT_TRUE(e.redo());
    EXPECT_EQ(e.session().pool.get(std::get<clip::AudioContent>(clip_at(e, id).content).source), audio);
  }
  // Clips on a track that does not render stretches only take the ratio: no work.
  Engine e = engine_for();
  const auto none = cmd::handler_util::render_work(e, "clip.elastic_properties", {{"clips", {id_of(e, "E")}}});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->names.empty());
  EXPECT_EQ(none->samples, 0u);
}

TEST(ClipLongAudio, TheWorkEndsWithThePeaks) {
  // Each render beside the window counts its frames and then the peaks of what it made:
  // together they reach render_work's total exactly, the frames alone never do. A commit
  // through a plug-in hosted from outside stays on the window's thread.
  Engine e = engine_for();
  const std::uint64_t clip = id_of(e, "E");
  const std::uint64_t track = e.session().track_by_name("Audio 2")->id.value;
  ASSERT_TRUE(e.execute("clip.effects_set", Value{{"clips", {clip}}, {"params", {{"eq.mid_gain", 6}, {"gain", -3}}}}));
  const std::pair<std::string, Value> rows[] = {
      {"dirizazoza.process", Value{{"clips", {clip}}, {"process", "normalize"}}},
      {"clip.effects_render", Value{{"clips", {clip}}}},
      {"edit.consolidate", Value{{"tracks", {track}}, {"start", 0}, {"end", 48000}}},
      {"track.commit", Value{{"tracks", {track}}}},
  };
  for (const auto& [command, params] : rows) {
    SCOPED_TRACE(command);
    Engine run = engine_for(e.session());
    const auto work = cmd::handler_util::render_work(run, command, params);
    ASSERT_TRUE(work);
    work::Progress progress;
    progress.total = work->frames;
    work::Scope scope(&progress);
    ASSERT_TRUE(run.execute(command, params));
    EXPECT_LT(progress.done.load(), work->frames);
    EXPECT_EQ(progress.done.load() + progress.peaks.load() / work::kPeaksPerUnit, work->frames);
  }
  const std::size_t at = *e.session().track_index(ids::TrackId{track});
  e.session_mut().tracks[at].mut().mixer.inserts[0] = mixer::Insert::make("clap:org.example.synth");
  EXPECT_FALSE(cmd::handler_util::render_work(e, "track.commit", Value{{"tracks", {track}}}));
}

TEST(ClipSoundKept, LoopCopiesPlayTheClipAgain) {
  Engine e = tricky(false);
  const std::uint64_t e_id = id_of(e, "E");
  ASSERT_TRUE(e.execute("clip.loop", {{"clips", {e_id}}, {"count", 3}}));
  const auto first = render(e, "Audio 2", 0, 48000);
  for (int k = 1; k < 3; ++k) EXPECT_LE(max_difference(first, render(e, "Audio 2", 48000 * k, 48000 * (k + 1))), 1e-6);
}

TEST(ClipSoundKept, RemovePitchShiftKeepsLengthAndTiming) {
  Engine e = tricky(false);
  const std::uint64_t e_id = id_of(e, "E");
  const clip::Clip before = clip_at(e, e_id);
  ASSERT_TRUE(e.execute("clip.remove_pitch_shift", {{"clips", {e_id}}}));
  const clip::Clip& after = clip_at(e, e_id);
  EXPECT_EQ(after.start, before.start);
  EXPECT_EQ(after.length, before.length);
  EXPECT_EQ(after.stretch, 1.0);
  EXPECT_EQ(e.session().pool.get(std::get<clip::AudioContent>(after.content).source)->frames(), 48000u);
}

// ---------------------------------------------------------------------------
// Beside the Debian tools.

struct Tools : ::testing::Test {
  void SetUp() override {
    for (const char* tool : {"sox", "soxi", "aubiopitch"})
      if (!testing::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    dir = testing::scratch_dir("clip_process_tools");
  }
  std::filesystem::path dir;

  std::filesystem::path write_wav(const std::string& name, const Channels& channels) {
    auto bytes = wav::encode(buffer::AudioBuffer{channels, kRate}, EncodeDepth::Float32, false, std::nullopt);
    EXPECT_TRUE(bytes);
    const auto path = dir / name;
    testing::write_file(path, bytes->data(), bytes->size());
    return path;
  }
  // sox's output of the file with the effect, as planar floats.
  Channels sox(const std::filesystem::path& in, const std::string& effect, std::size_t channels) {
    const auto out = dir / "sox.f32";
    const auto r = testing::run(fmt::format("sox {} -t f32 {} {}", testing::shell_quote(in.string()),
                                            testing::shell_quote(out.string()), effect));
    EXPECT_EQ(r.status, 0) << r.err;
    const auto bytes = testing::read_file(out);
    const std::size_t frames = bytes.size() / 4 / channels;
    Channels planar(channels, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i)
      for (std::size_t c = 0; c < channels; ++c) std::memcpy(&planar[c][i], bytes.data() + 4 * (i * channels + c), 4);
    return planar;
  }
  std::string stat(const std::filesystem::path& file, const std::string& name) {
    const auto r = testing::run(fmt::format("sox {} -n stats 2>&1", testing::shell_quote(file.string())));
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with(name)) {
        std::istringstream words(line.substr(name.size()));
        std::string overall;
        words >> overall;
        return overall;
      }
    return "?";
  }
};

// A session whose clip E plays 1 s of the 440 Hz tone plainly; the operation's result.
struct Processed {
  Channels input, output;
};
Processed processed(std::string_view name, Value params = Value::object()) {
  // The tone on the 24-bit grid, which sox's 32-bit integer samples hold exactly.
  session::Session s = clip_session();
  for (const auto& [id, audio] : s.pool) {
    buffer::AudioBuffer copy = audio->copy();
    for (auto& ch : copy.channels)
      for (float& x : ch) x = std::round(x * 8388608.0f) / 8388608.0f;
    s.pool.insert(id, std::make_shared<const source::SourceAudio>(source::SourceAudio::build(std::move(copy))));
  }
  Engine e = engine_for(std::move(s));
  const std::uint64_t id = id_of(e, "E");
  Processed out;
  out.input = material(e, clip_at(e, id));
  process(e, name, {{"clips", {id}}, {"params", params}});
  out.output = material(e, clip_at(e, id));
  return out;
}

TEST_F(Tools, ReverseInvertAndGainMatchSox) {
  const std::pair<std::string, std::string> exact[] = {{"reverse", "reverse"}, {"invert", "vol -1"}};
  for (const auto& [name, effect] : exact) {
    const Processed p = processed(name);
    EXPECT_EQ(p.output, sox(write_wav("in.wav", p.input), effect, 2)) << name;
  }
  const Processed g = processed("gain", {{"db", -6}});
  EXPECT_LE(max_difference(g.output, sox(write_wav("in.wav", g.input), "vol -6dB", 2)), 1e-6);
}

TEST_F(Tools, NormalizePeaksAtTheTarget) {
  const Processed p = processed("normalize");
  EXPECT_EQ(stat(write_wav("norm.wav", p.output), "Pk lev dB"), "-0.10");
}

TEST_F(Tools, VarispeedHasTheLengthSoxPredicts) {
  const Processed p = processed("varispeed", {{"speed", 1.5}});
  const auto in = write_wav("in.wav", p.input);
  const auto r = testing::run(fmt::format("sox {} {} speed 1.5 rate 48000 && soxi -s {}", in.string(),
                                          (dir / "fast.wav").string(), (dir / "fast.wav").string()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NEAR(static_cast<double>(p.output[0].size()), std::stod(r.out), 1.0);
}

TEST_F(Tools, StretchAndShiftKeepOrMoveThePitch) {
  const Processed stretched = processed("time_stretch", {{"ratio", 1.5}});
  EXPECT_EQ(stretched.output[0].size(), 72000u);
  EXPECT_NEAR(testing::median_pitch_hz(write_wav("stretch.wav", stretched.output)), 440.0, 4.4);
  const Processed shifted = processed("pitch_shift", {{"semitones", 12}});
  EXPECT_EQ(shifted.output[0].size(), 48000u);
  EXPECT_NEAR(testing::median_pitch_hz(write_wav("shift.wav", shifted.output)), 880.0, 8.8);
}

TEST_F(Tools, GeneratorDefaultsMatchSoxSynth) {
  session::Session s = clip_session();
  s.edit.selection = Range{0, 48000};
  s.edit.selected_tracks = {s.tracks[1]->id, s.tracks[2]->id};
  Engine e = engine_for(std::move(s));
  const Value out = process(e, "signal_generator");
  ASSERT_EQ(out["clips"].size(), 1u);
  EXPECT_EQ(out["processed"], 1);
  const clip::Clip& made = clip_at(e, out["clips"][0].get<std::uint64_t>());
  EXPECT_EQ(made.name, "Audio 2-signgene");
  EXPECT_EQ(made.length, 48000);
  EXPECT_EQ(made.start, 0);
  const auto ours = write_wav("gen.wav", material(e, made));
  const auto ref = dir / "ref.wav";
  ASSERT_EQ(testing::run(fmt::format("sox -n -r 48000 -c 2 -e float -b 32 {} synth 1 sine 1000 vol -20dB", ref.string()))
                .status,
            0);
  EXPECT_EQ(stat(ours, "Pk lev dB"), "-20.00");
  EXPECT_EQ(stat(ref, "Pk lev dB"), "-20.00");
  EXPECT_EQ(stat(ours, "RMS lev dB"), "-23.01");
  EXPECT_EQ(stat(ref, "RMS lev dB"), "-23.01");
}

TEST(ClipGenerator, ParamsTargetsAndReplacement) {
  session::Session s = clip_session();
  s.edit.selection = Range{1000, 2000};
  Engine e = engine_for(std::move(s));
  const auto level_of = [&](const Value& out) {
    if (!out.contains("clips")) return 999.0;
    const clip::Clip* found = clip_of(e, out["clips"].back().get<std::uint64_t>());
    if (found == nullptr) {
      ADD_FAILURE() << out.dump();
      return 999.0;
    }
    const auto& c = *found;
    float peak = 0;
    const Channels audio = material(e, c);
    for (float x : audio[0]) peak = std::max(peak, std::abs(x));
    return 20.0 * std::log10(peak);
  };
  EXPECT_NEAR(level_of(process(e, "signal_generator", {{"track", "Audio 1"}, {"params", {{"level", 3}}}})), 0.0, 0.01);
  EXPECT_NEAR(level_of(process(e, "signal_generator", {{"track", "Audio 1"}, {"params", {{"waveform", "Saw"}}}})), -20.0,
              0.01);
  const std::size_t sources = e.session().sources->size();
  const Value twice = process(e, "signal_generator", {{"tracks", {"Audio 1", "Audio 1"}}});
  EXPECT_EQ(twice["clips"].size(), 2u);
  EXPECT_EQ(e.session().sources->size(), sources + 2);
  EXPECT_EQ(clip_of(e, twice["clips"][0].get<std::uint64_t>()), nullptr);
  ASSERT_NE(clip_of(e, twice["clips"][1].get<std::uint64_t>()), nullptr);
  // An empty range falls through to the clips: the selected clips.
  e.session_mut().edit.selection = Range{5, 5};
  e.session_mut().edit.selected_clips = {ids::ClipId{id_of(e, "E")}};
  EXPECT_EQ(process(e, "signal_generator")["processed"], 1);
}

// A long range (stereo, past what a source keeps in memory, many render blocks) is
// generated a block at a time into the audio cache: the very samples the generator gives
// over the whole range of silence at once, its noise running on across the blocks.
TEST(ClipGenerator, LongRangesGiveTheWholeRangeResult) {
  constexpr std::int64_t kStart = 1000, kLength = 600001;
  Engine e = engine_for();
  const Value out =
      process(e, "signal_generator",
              {{"track", "Audio 1"}, {"start", kStart}, {"end", kStart + kLength}, {"params", {{"waveform", 5}, {"level", -6}}}});
  ASSERT_EQ(out["clips"].size(), 1u);
  const clip::Clip& made = clip_at(e, out["clips"][0].get<std::uint64_t>());
  EXPECT_EQ(made.length, kLength);
  EXPECT_TRUE(e.session().pool.get(std::get<clip::AudioContent>(made.content).source)->cached());
  Channels want(2, std::vector<float>(kLength, 0.0f));
  ASSERT_TRUE(cmd::dirizazoza::apply("signal_generator", {{"level", -6.0f}, {"waveform", 5.0f}}, want, kRate, 2));
  EXPECT_TRUE(material(e, made) == want);
}

// A stop asked while a long process or generator runs beside the window, before it
// starts or once its first blocks are done, keeps nothing: the command fails as
// cancelled and the session is as it was. The clip is made far longer than its source
// (silence beyond), so that the work outlasts the stop by far.
TEST(ClipLongAudio, AStoppedProcessKeepsNothing) {
  const Value rows[] = {
      {{"process", "compressor"}, {"params", {{"lookahead", 3.0}}}, {"clips", {"E"}}},
      {{"process", "varispeed"}, {"params", {{"speed", 0.7}}}, {"clips", {"E"}}},
      {{"process", "signal_generator"}, {"track", "Audio 1"}, {"start", 0}, {"end", std::int64_t{1} << 30}},
  };
  for (const bool midway : {false, true})
    for (Value params : rows) {
      SCOPED_TRACE(fmt::format("{} {}", midway ? "midway" : "at once", params.dump()));
      Engine e = engine_for();
      const std::uint64_t long_clip = id_of(e, "E");
      e.session_mut().tracks[1].mut().playlists.front().clips[0].length = std::int64_t{1} << 27;
      if (params.contains("clips")) params["clips"] = Value::array({long_clip});
      const Kept before = kept(e);
      work::Progress progress;
      progress.stop = !midway;
      std::atomic<bool> ended{false};
      std::jthread stopper([&] {
        while (midway && !ended && progress.done == 0) std::this_thread::yield();
        progress.stop = true;
      });
      work::Scope scope(&progress);
      const auto r = e.execute("dirizazoza.process", params);
      ended = true;
      stopper.join();
      EXPECT_NE(refusal(r).find("cancelled"), std::string::npos) << refusal(r);
      EXPECT_EQ(progress.done > 0, midway);
      expect_kept(before, e);
    }
}

}  // namespace
}  // namespace zadoziv::clip_process_test
