// Renders into new sources (consolidation, commit, clip gain), silence stripping checked
// against a python3 scan of the rendered audio, and transients.

#include "files/render.hpp"

#include "audio-io/cache.hpp"
#include "base/work.hpp"
#include "engine/edit.hpp"
#include "engine/engine.hpp"
#include "files/bounce.hpp"
#include "files/source.hpp"
#include "mix/clip_chain.hpp"
#include "mix/offline.hpp"
#include "model/session.hpp"
#include "support/support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <sstream>

namespace zadoziv::io {
namespace {

namespace fs = std::filesystem;
using testing::have_tool;
using testing::run;
using testing::shell_quote;
using Channels = std::vector<std::vector<float>>;

constexpr std::uint32_t kRate = 48000;

struct Scene {
  session::Session s = session::Session::make("R", kRate);
  ids::TrackId track;
};

ids::SourceId source_of(session::Session& s, std::vector<std::vector<float>> channels, std::string name = "src") {
  return *add_source(s, name, buffer::AudioBuffer{std::move(channels), kRate}, std::nullopt, FileFormat::Wav);
}

clip::Clip& put_audio(session::Session& s, ids::TrackId t, ids::SourceId src, std::int64_t start, std::int64_t length,
                      std::string name = "c") {
  clip::Clip c;
  c.id = ids::ClipId(*ids::allocate(s.next_id));
  c.name = std::move(name);
  c.start = start;
  c.length = length;
  c.content = clip::AudioContent{src, 0};
  auto& clips = s.tracks[*s.track_index(t)].mut().active_mut()->clips;
  clips.push_back(std::move(c));
  std::stable_sort(clips.begin(), clips.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  for (auto& x : clips)
    if (x.start == start && x.length == length) return x;
  return clips.back();
}

std::vector<float> constant(std::size_t n, float v) { return std::vector<float>(n, v); }

std::vector<float> noise(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

Channels copy_of(const std::shared_ptr<const source::SourceAudio>& audio) { return audio->copy().channels; }

Scene mono_scene() {
  Scene sc;
  sc.track = *sc.s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Mono, "Vox");
  return sc;
}

std::vector<float> audio_of(const session::Session& s, const clip::Clip& c, std::size_t channel = 0) {
  const auto& content = std::get<clip::AudioContent>(c.content);
  return s.pool.get(content.source)->copy().channels[channel];
}

// --- consolidation -----------------------------------------------------------------

TEST(Consolidate, RendersTheRangeIntoOneClip) {
  Scene sc = mono_scene();
  const ids::SourceId src = source_of(sc.s, {constant(1000, 0.25f)});
  put_audio(sc.s, sc.track, src, 100, 1000);
  put_audio(sc.s, sc.track, src, 1500, 1000).gain_db = -6.0206f;
  Engine engine(sc.s, {});
  const auto want = mix::render_clips(engine.session(), sc.track, 0, 3000);
  const std::uint64_t revision = engine.revision();
  auto r = consolidate(engine, "edit.consolidate", sc.track, -50, 3000);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(*r);
  EXPECT_GT(engine.revision(), revision);
  const auto& clips = engine.session().track(sc.track)->active()->clips;
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].name, "Vox_consolidated");
  EXPECT_EQ(clips[0].start, 0);
  EXPECT_EQ(clips[0].length, 3000);
  EXPECT_EQ(audio_of(engine.session(), clips[0]), want[0]);
  EXPECT_NEAR(audio_of(engine.session(), clips[0])[2000], 0.125f, 1e-5);
}

TEST(Consolidate, CountsItsWorkAndStopsWhenAsked) {
  // Four and a half blocks: the work counted is the range's frames; a stop asked before
  // the render leaves the session as it was and gives the failure.
  Scene sc = mono_scene();
  const std::int64_t n = kRenderBlock * 4 + kRenderBlock / 2;
  const ids::SourceId src = source_of(sc.s, {constant(static_cast<std::size_t>(n), 0.5f)});
  put_audio(sc.s, sc.track, src, 0, n);
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop);
    Engine engine(sc.s, {});
    work::Progress progress;
    progress.stop = stop;
    work::Scope scope(&progress);
    const SessionPtr before = engine.snapshot();
    auto r = consolidate(engine, "edit.consolidate", sc.track, 0, n);
    if (stop) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), kCancelled);
      EXPECT_EQ(engine.snapshot(), before);
      EXPECT_EQ(progress.done.load(), 0u);
    } else {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(progress.done.load(), static_cast<std::uint64_t>(n));
    }
  }
  // Stopped halfway through, the reversed render keeps nothing.
  work::Progress progress;
  work::Scope scope(&progress);
  int blocks = 0;
  EXPECT_FALSE(for_each_block(sc.s, sc.track, 0, n, true, [&](auto&) {
    if (++blocks == 2) progress.stop = true;
  }));
  EXPECT_EQ(blocks, 2);
  const auto kept = render_kept(sc.s, sc.track, 0, n, true);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), kCancelled);
}

TEST(Consolidate, MutedClipsBecomeSilence) {
  Scene sc = mono_scene();
  const ids::SourceId src = source_of(sc.s, {constant(1000, 0.5f)});
  put_audio(sc.s, sc.track, src, 0, 1000).muted = true;
  Engine engine(sc.s, {});
  ASSERT_TRUE(consolidate(engine, "edit.consolidate", sc.track, 0, 2000).value_or(false));
  const auto& clips = engine.session().track(sc.track)->active()->clips;
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].length, 2000);
  EXPECT_EQ(audio_of(engine.session(), clips[0]), constant(2000, 0.0f));
}

TEST(Consolidate, NothingToDo) {
  Scene sc = mono_scene();
  const ids::TrackId midi = *sc.s.add_track(track::TrackKind::Midi, mixer::ChannelFormat::Kind::Mono, "M");
  const ids::TrackId video = *sc.s.add_track(track::TrackKind::Video, mixer::ChannelFormat::Kind::Mono, "V");
  Engine engine(sc.s, {});
  const std::uint64_t revision = engine.revision();
  struct Case {
    ids::TrackId track;
    std::int64_t start, end;
  };
  for (const Case& c : {Case{midi, 0, 100}, Case{video, 0, 100}, Case{ids::TrackId(9999), 0, 100},
                        Case{sc.track, 100, 100}, Case{sc.track, -10, 0}}) {
    auto r = consolidate(engine, "edit.consolidate", c.track, c.start, c.end);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
  EXPECT_EQ(engine.revision(), revision);
}

// --- commit ------------------------------------------------------------------------

TEST(CommitTrack, NewTrackAfterTheCommittedOne) {
  Scene sc;
  const ids::TrackId first = *sc.s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, "Gtr 1.5");
  const ids::TrackId after = *sc.s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Mono, "Next");
  const ids::SourceId src = source_of(sc.s, {constant(4800, 0.5f), constant(4800, -0.25f)});
  put_audio(sc.s, sc.track = first, src, 1000, 4800);
  {
    track::Track& t = sc.s.tracks[*sc.s.track_index(first)].mut();
    t.mixer.volume_db = -3.5f;
    t.mixer.output = mixer::Route::hardware("Out 3-4");
    t.mixer.sends[2] = mixer::SendSlot{mixer::Route::main(), -10.0f, 0.3f, false, true, false};
  }
  Engine engine(sc.s, {});
  const auto want = mix::render_track_pre_fader(engine.session(), first, 0, 5800 + 2 * kRate);
  auto made = commit_track(engine, first);
  ASSERT_TRUE(made) << made.error().to_string();
  ASSERT_TRUE(made->has_value());
  const session::Session& s = engine.session();
  EXPECT_EQ(*s.track_index(**made), *s.track_index(first) + 1);
  EXPECT_EQ(*s.track_index(after), *s.track_index(first) + 2);
  const track::Track& old = *s.track(first);
  const track::Track& fresh = *s.track(**made);
  EXPECT_TRUE(old.hidden && old.inactive);
  EXPECT_EQ(old.active()->clips.size(), 1u);
  EXPECT_EQ(fresh.kind, track::TrackKind::Audio);
  EXPECT_EQ(fresh.name, "Gtr 1.5.cm");
  EXPECT_EQ(fresh.format, mixer::ChannelFormat(mixer::ChannelFormat::Kind::Stereo));
  EXPECT_EQ(fresh.mixer.volume_db, -3.5f);
  EXPECT_EQ(fresh.mixer.output, old.mixer.output);
  EXPECT_EQ(fresh.mixer.sends, old.mixer.sends);
  EXPECT_TRUE(std::all_of(fresh.mixer.inserts.begin(), fresh.mixer.inserts.end(), [](const auto& i) { return !i; }));
  ASSERT_EQ(fresh.active()->clips.size(), 1u);
  const clip::Clip& c = fresh.active()->clips[0];
  EXPECT_EQ(c.name, "Gtr 1.5.cm");
  EXPECT_EQ(c.start, 0);
  EXPECT_EQ(c.length, 5800 + 2 * kRate);
  EXPECT_EQ(audio_of(s, c, 0), want[0]);
  EXPECT_EQ(audio_of(s, c, 1), want[1]);
}

TEST(CommitTrack, LongTrackInBlocksIsThePreFaderRender) {
  // A take of sixteen blocks through a compressor working hard, mono and stereo: the commit,
  // made a block at a time into the audio cache, is the whole pre-fader render; its frames
  // and then its peaks are the work counted. A stop keeps nothing.
  for (const auto kind : {mixer::ChannelFormat::Kind::Mono, mixer::ChannelFormat::Kind::Stereo}) {
    Scene sc;
    audio_cache::set_folder(testing::scratch_dir("render_commit") / "cache");
    sc.track = *sc.s.add_track(track::TrackKind::Audio, kind, "Gtr");
    const std::size_t channels = kind == mixer::ChannelFormat::Kind::Mono ? 1 : 2;
    const std::int64_t n = kRenderBlock * 16;
    std::vector<std::vector<float>> take;
    for (std::uint32_t ch = 0; ch < channels; ++ch) take.push_back(noise(static_cast<std::size_t>(n), 9 + ch));
    put_audio(sc.s, sc.track, source_of(sc.s, std::move(take)), 500, n);
    auto& insert = sc.s.tracks[*sc.s.track_index(sc.track)].mut().mixer.inserts[0];
    insert = mixer::Insert::make("compressor");
    insert->params = {{"threshold", -30.0f}, {"ratio", 6.0f}};
    const std::int64_t length = 500 + n + 2 * kRate;
    ASSERT_EQ(commit_length(sc.s, sc.track), length);
    const Channels want = mix::render_track_pre_fader(sc.s, sc.track, 0, length);
    ASSERT_EQ(want.size(), channels);

    Engine engine(sc.s, {});
    const std::uint64_t used = audio_cache::used();
    {
      work::Progress stopped;
      stopped.stop = true;
      work::Scope scope(&stopped);
      const SessionPtr before = engine.snapshot();
      const auto r = commit_track(engine, sc.track);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), kCancelled);
      EXPECT_EQ(engine.snapshot(), before);
      EXPECT_EQ(audio_cache::used(), used);
    }
    work::Progress progress;
    work::Scope scope(&progress);
    const auto made = commit_track(engine, sc.track);
    ASSERT_TRUE(made && made->has_value());
    const track::Track& fresh = *engine.session().track(**made);
    EXPECT_EQ(fresh.format.channel_count(), channels);
    const auto got = copy_of(engine.session().pool.get(
        std::get<clip::AudioContent>(fresh.active()->clips.at(0).content).source));
    EXPECT_TRUE(got == want) << channels;
    EXPECT_GT(audio_cache::used(), used + static_cast<std::uint64_t>(length) * channels * sizeof(float) - 1);
    EXPECT_EQ(progress.done.load(), static_cast<std::uint64_t>(length));
    EXPECT_EQ(progress.peaks.load(), static_cast<std::uint64_t>(length) * channels);
  }
}

TEST(CommitTrack, NothingToCommit) {
  Scene sc = mono_scene();
  const ids::TrackId midi = *sc.s.add_track(track::TrackKind::Midi, mixer::ChannelFormat::Kind::Mono, "M");
  Engine engine(sc.s, {});
  for (ids::TrackId t : {sc.track, midi, ids::TrackId(777)}) {
    auto r = commit_track(engine, t);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
  }
  EXPECT_EQ(engine.session().tracks.size(), sc.s.tracks.size());
}

// --- clip gain ---------------------------------------------------------------------

TEST(RenderClipGain, BakesGainAndEffectsButNotFades) {
  Scene sc = mono_scene();
  const ids::SourceId src = source_of(sc.s, {constant(4000, 0.5f)});
  clip::Clip& c = put_audio(sc.s, sc.track, src, 1000, 4000, "Lead");
  c.gain_db = -6.0206f;
  c.gain_env = {{0, 0.0f}, {3999, 0.0f}};
  c.fade_in.len = 500;
  c.fade_out.len = 700;
  c.muted = true;  // a muted clip renders its own audio and stays muted
  const ids::ClipId id = c.id;
  sc.s.edit.values[fmt::format("clip_fx.{}.gain", id.value)] = -6.0206;
  sc.s.edit.values["clip_fx.99999.gain"] = -3.0;  // another clip's
  Engine engine(sc.s, {});
  auto r = render_clip_gain(engine, "clip.render_gain", id);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(*r);
  const session::Session& s = engine.session();
  const clip::Clip& after = *s.find_clip(id)->clip;
  EXPECT_EQ(after.name, "Lead");
  EXPECT_EQ(after.gain_db, 0.0f);
  EXPECT_TRUE(after.gain_env.empty());
  EXPECT_EQ(after.fade_in.len, 500);
  EXPECT_EQ(after.fade_out.len, 700);
  EXPECT_TRUE(after.muted);
  EXPECT_EQ(std::get<clip::AudioContent>(after.content).offset, 0);
  const auto& audio = audio_of(s, after);
  ASSERT_EQ(audio.size(), 4000u);
  for (std::size_t i : {0u, 10u, 2000u, 3999u}) EXPECT_NEAR(audio[i], 0.125f, 1e-4) << i;
  EXPECT_FALSE(s.edit.values.contains(fmt::format("clip_fx.{}.gain", id.value)));
  EXPECT_TRUE(s.edit.values.contains("clip_fx.99999.gain"));

  // Rendering again changes nothing more: the effects are not applied twice.
  ASSERT_TRUE(render_clip_gain(engine, "clip.render_gain", id).value_or(false));
  EXPECT_NEAR(audio_of(engine.session(), *engine.session().find_clip(id)->clip)[2000], 0.125f, 1e-4);
}

TEST(RenderClipGain, BypassedEffectsStay) {
  Scene sc = mono_scene();
  const ids::SourceId src = source_of(sc.s, {constant(1000, 0.5f)});
  const ids::ClipId id = put_audio(sc.s, sc.track, src, 0, 1000).id;
  const std::string key = fmt::format("clip_fx.{}.gain", id.value);
  sc.s.edit.values[key] = -6.0;
  sc.s.edit.flags.insert(fmt::format("clip_fx.bypass.{}", id.value));
  const ids::TrackId midi = *sc.s.add_track(track::TrackKind::Midi, mixer::ChannelFormat::Kind::Mono, "M");
  clip::Clip m = clip::Clip::midi(ids::ClipId(*ids::allocate(sc.s.next_id)), "m", 0, 100, {});
  const ids::ClipId midi_clip = m.id;
  sc.s.tracks[*sc.s.track_index(midi)].mut().active_mut()->clips.push_back(m);
  Engine engine(sc.s, {});
  ASSERT_TRUE(render_clip_gain(engine, "clip.render_gain", id).value_or(false));
  EXPECT_TRUE(engine.session().edit.values.contains(key));
  EXPECT_EQ(audio_of(engine.session(), *engine.session().find_clip(id)->clip)[500], 0.5f);
  EXPECT_FALSE(render_clip_gain(engine, "clip.render_gain", midi_clip).value_or(true));
  EXPECT_FALSE(render_clip_gain(engine, "clip.render_gain", ids::ClipId(12345)).value_or(true));
}

// --- clip effects over many blocks --------------------------------------------------

// A stereo take of noise over nine and a half blocks (long enough for the audio cache),
// starting off the chunk grid, with an equaliser, a compressor working hard and an output
// gain: their state runs over the whole clip.
struct EffectsScene : Scene {
  static constexpr std::int64_t kAt = 1000;
  static constexpr std::int64_t kLength = kRenderBlock * 9 + kRenderBlock / 2 + 77;
  static constexpr std::int64_t kEnd = kAt + kLength + 3000;  // a tail of the effects after the clip
  ids::ClipId clip;

  EffectsScene() {
    audio_cache::set_folder(testing::scratch_dir("render_fx") / "cache");
    track = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, "Fx");
    const auto n = static_cast<std::size_t>(kLength);
    clip = put_audio(s, track, source_of(s, {noise(n, 5), noise(n, 6)}), kAt, kLength, "Take").id;
    for (const auto& [name, value] : {std::pair{"eq.mid_gain", 9.0}, {"eq.mid_freq", 2500.0}, {"eq.hpf_on", 1.0},
                                      {"comp.threshold", -30.0}, {"comp.ratio", 6.0}, {"gain", -4.0}})
      s.edit.values[fmt::format("clip_fx.{}.{}", clip.value, name)] = value;
  }
};

Channels reversed(Channels c) {
  for (auto& ch : c) std::reverse(ch.begin(), ch.end());
  return c;
}

TEST(ClipEffects, RenderedInBlocksAsWhole) {
  // Each way of rendering the clip a block at a time gives what one whole render gives,
  // sample for sample: the effects' state runs on across the blocks.
  EffectsScene sc;
  const Channels whole = mix::render_clips(sc.s, sc.track, 0, EffectsScene::kEnd);
  const Channels clip_alone = mix::render_clips(sc.s, sc.track, EffectsScene::kAt, EffectsScene::kAt + EffectsScene::kLength);
  {
    // Not vacuous: the effects change the audio, and more than a fresh chain per block would.
    session::Session bypassed = sc.s;
    bypassed.edit.flags.insert(fmt::format("clip_fx.bypass.{}", sc.clip.value));
    ASSERT_NE(mix::render_clips(bypassed, sc.track, 0, EffectsScene::kEnd), whole);
    Channels fresh(2);
    for (std::int64_t at = 0; at < EffectsScene::kEnd; at += kRenderBlock) {
      const Channels piece = mix::render_clips(sc.s, sc.track, at, std::min(at + kRenderBlock, EffectsScene::kEnd));
      for (std::size_t ch = 0; ch < 2; ++ch) fresh[ch].insert(fresh[ch].end(), piece[ch].begin(), piece[ch].end());
    }
    ASSERT_NE(fresh, whole);
  }
  struct Row {
    const char* what;
    std::function<Channels()> render;
    Channels want;
    bool kept;  // made into a source, whose peaks count as work
  };
  const auto blocks = [&](bool backwards) {
    Channels got(2);
    EXPECT_TRUE(for_each_block(sc.s, sc.track, 0, EffectsScene::kEnd, backwards, [&](Channels& block) {
      for (std::size_t ch = 0; ch < 2; ++ch) got[ch].insert(got[ch].end(), block[ch].begin(), block[ch].end());
    }));
    return got;
  };
  const auto kept = [&](bool backwards) {
    auto audio = render_kept(sc.s, sc.track, 0, EffectsScene::kEnd, backwards);
    EXPECT_TRUE(audio) << audio.error();
    return audio ? copy_of(*audio) : Channels{};
  };
  const Row rows[] = {
      {"blocks forwards", [&] { return blocks(false); }, whole, false},
      {"blocks backwards", [&] { return blocks(true); }, reversed(whole), false},
      {"kept (the cache)", [&] { return kept(false); }, whole, true},
      {"kept backwards (reverse)", [&] { return kept(true); }, reversed(whole), true},
      {"consolidate",
       [&] {
         Engine engine(sc.s, {});
         EXPECT_TRUE(consolidate(engine, "edit.consolidate", sc.track, 0, EffectsScene::kEnd).value_or(false));
         return copy_of(engine.session().pool.get(std::get<clip::AudioContent>(
             engine.session().track(sc.track)->active()->clips.at(0).content).source));
       },
       whole, true},
      {"effects render",
       [&] {
         Engine engine(sc.s, {});
         EXPECT_TRUE(render_clip_gain(engine, "clip.effects_render", sc.clip).value_or(false));
         return copy_of(engine.session().pool.get(
             std::get<clip::AudioContent>(engine.session().find_clip(sc.clip)->clip->content).source));
       },
       clip_alone, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    work::Progress progress;
    work::Scope scope(&progress);
    const Channels got = row.render();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size(), row.want[0].size());
    EXPECT_TRUE(got == row.want);
    // The render counted once, backwards too (the read back from the cache and the peaks
    // of the forward copy are not work).
    EXPECT_EQ(progress.done.load(), row.want[0].size());
    EXPECT_EQ(progress.peaks.load(), row.kept ? 2 * row.want[0].size() : 0u);
  }
}

TEST(ClipEffects, AStopMidwayKeepsNothing) {
  // Stopped in the third block, forwards and backwards (there while reading back from the
  // cache): the render fails as cancelled and the cache gives all its room back.
  EffectsScene sc;
  const std::uint64_t used = audio_cache::used();
  for (const bool backwards : {false, true}) {
    SCOPED_TRACE(backwards);
    work::Progress progress;
    work::Scope scope(&progress);
    int blocks = 0;
    const auto kept = render_kept(sc.s, sc.track, 0, EffectsScene::kEnd, backwards, [&](Channels&) {
      if (++blocks == 3) progress.stop = true;
    });
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), kCancelled);
    EXPECT_EQ(blocks, 3);
    EXPECT_EQ(audio_cache::used(), used);
  }
}

TEST(ClipEffects, TheWorkEndsWithThePeaks) {
  // The render's frames and then its peaks: the work reaches render_work's total (frames
  // plus samples / kPeaksPerUnit) only once the peaks are built.
  EffectsScene sc;
  const auto frames = static_cast<std::uint64_t>(EffectsScene::kEnd);
  work::Progress progress;
  progress.total = frames + 2 * frames / work::kPeaksPerUnit;
  work::Scope scope(&progress);
  float last_block = 1.0f;
  ASSERT_TRUE(render_kept(sc.s, sc.track, 0, EffectsScene::kEnd, false, [&](Channels&) { last_block = progress.fraction(); }));
  EXPECT_LT(last_block, 0.9f);
  EXPECT_EQ(progress.done.load(), frames);
  EXPECT_EQ(progress.peaks.load(), 2 * frames);
  EXPECT_EQ(progress.fraction(), 1.0f);
}

// --- clip effects through cuts and range starts ------------------------------------

// A mono take of noise bursts, each loud from its first sample, with an equaliser (+6 dB
// at 1 kHz, a high-pass) and a compressor with +6 dB of make-up.
struct CutScene : Scene {
  static constexpr std::int64_t kAt = 3 * kRate;
  static constexpr std::int64_t kLength = 10 * kRate;
  static constexpr std::int64_t kEnd = kAt + kLength + kRate / 2;
  ids::ClipId clip;

  CutScene() {
    track = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Mono, "Fx");
    std::vector<float> take(static_cast<std::size_t>(kLength), 0.0f);
    const std::vector<float> loud = noise(take.size(), 11);
    for (const auto& [from, to] : {std::pair{0.0, 1.2}, {1.7, 3.0}, {3.5, 5.5}, {6.0, 8.0}, {8.6, 10.0}})
      for (auto i = static_cast<std::size_t>(from * kRate); i < static_cast<std::size_t>(to * kRate); ++i) take[i] = loud[i];
    clip = put_audio(s, track, source_of(s, {std::move(take)}), kAt, kLength, "Take").id;
    for (const auto& [name, value] : {std::pair{"eq.mid_gain", 6.0}, {"eq.hpf_on", 1.0}, {"eq.hpf_freq", 120.0},
                                      {"comp.threshold", -12.0}, {"comp.makeup", 6.0}})
      s.edit.values[fmt::format("clip_fx.{}.{}", clip.value, name)] = value;
  }
};

// The level of [from, to) of the render's first channel, in dBFS.
double rms_db(const Channels& audio, std::int64_t from, std::int64_t to) {
  double sum = 0.0;
  for (auto i = from; i < to; ++i) sum += double(audio[0][static_cast<std::size_t>(i)]) * audio[0][static_cast<std::size_t>(i)];
  return 10.0 * std::log10(sum / double(to - from) + 1e-30);
}

// The clip's effect settings, named without the clip's prefix.
std::vector<std::pair<std::string, float>> effects_of(const session::Session& s, ids::ClipId clip) {
  std::vector<std::pair<std::string, float>> out;
  if (const auto params = mix::clip_fx_params(s, clip))
    for (const auto [name, value] : *params) out.emplace_back(std::string(name), value);
  return out;
}

TEST(ClipEffects, EveryPieceOfACutSoundsAsTheClip) {
  // Each piece keeps the clip's effects and sounds as that span of the uncut clip did:
  // its level within 0.1 dB, and no sample further off than the row allows. The pieces
  // of a separation run on one chain and render exactly as the clip did; those Strip
  // Silence keeps start after silence in which the uncut chain had come to rest, not
  // quite to the last bit. (Chains starting afresh at the cut were 9 dB off, and ones
  // gliding up from the processors' defaults 12 dB.)
  struct Row {
    const char* what;
    std::function<void(session::Session&, ids::TrackId)> cut;
    std::size_t pieces;
    double worst_db;  // the largest difference of a sample, in dBFS
  };
  const Row rows[] = {
      {"separate inside a burst",
       [](session::Session& s, ids::TrackId t) { ASSERT_EQ(edit::separate_at(s, t, CutScene::kAt + 4 * kRate).value_or(0), 1u); },
       2, -300.0},
      {"strip silence",
       [](session::Session& s, ids::TrackId t) {
         ASSERT_EQ(strip_silence(s, t, 0, CutScene::kEnd, kRate / 20, -48.0f, kRate / 200, kRate / 50).value_or(0), 5u);
       },
       5, -45.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CutScene sc;
    const auto settings = effects_of(sc.s, sc.clip);
    ASSERT_EQ(settings.size(), 5u);
    const Channels uncut = mix::render_clips(sc.s, sc.track, 0, CutScene::kEnd);
    row.cut(sc.s, sc.track);
    const Channels cut = mix::render_clips(sc.s, sc.track, 0, CutScene::kEnd);
    const auto& pieces = sc.s.track(sc.track)->active()->clips;
    ASSERT_EQ(pieces.size(), row.pieces);
    for (const clip::Clip& piece : pieces) {
      SCOPED_TRACE(piece.start);
      EXPECT_EQ(effects_of(sc.s, piece.id), settings);
      const std::int64_t end = piece.start + piece.length;
      EXPECT_NEAR(rms_db(cut, piece.start, end), rms_db(uncut, piece.start, end), 0.1);
      double worst = 0.0;
      for (auto i = static_cast<std::size_t>(piece.start); i < static_cast<std::size_t>(end); ++i)
        worst = std::max(worst, std::fabs(double(cut[0][i]) - uncut[0][i]));
      EXPECT_LT(20.0 * std::log10(worst + 1e-30), row.worst_db);
    }
  }
}

// A stereo take of noise bursts cut in three, every piece with the clip's equaliser and
// compressor (5 ms of lookahead): the pieces play on one chain.
struct ThreePieces : Scene {
  static constexpr std::int64_t kLength = 2 * kRate, kEnd = kLength + kRate / 2;
  std::vector<ids::ClipId> pieces;

  ThreePieces() {
    track = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, "Fx");
    std::vector<std::vector<float>> take(2, std::vector<float>(static_cast<std::size_t>(kLength), 0.0f));
    for (std::size_t ch = 0; ch < 2; ++ch) {
      const std::vector<float> loud = noise(take[ch].size(), 21 + ch);
      for (const auto& [from, to] : {std::pair{0.0, 0.4}, {0.45, 0.9}, {1.25, 2.0}})
        for (auto i = static_cast<std::size_t>(from * kRate); i < static_cast<std::size_t>(to * kRate); ++i)
          take[ch][i] = loud[i];
    }
    const ids::ClipId clip = put_audio(s, track, source_of(s, std::move(take)), 0, kLength, "Take").id;
    for (const auto& [name, value] : {std::pair{"eq.mid_gain", 6.0}, {"eq.hpf_on", 1.0}, {"comp.threshold", -24.0},
                                      {"comp.lookahead", 5.0}, {"comp.release", 400.0}, {"gain", -2.0}})
      s.edit.values[fmt::format("clip_fx.{}.{}", clip.value, name)] = value;
    // Cut where a burst plays and 100 frames before a block end.
    EXPECT_EQ(edit::separate_at(s, track, kRate / 4).value_or(0), 1u);
    EXPECT_EQ(edit::separate_at(s, track, 4096 * 16 - 100).value_or(0), 1u);
    for (const clip::Clip& c : s.track(track)->active()->clips) pieces.push_back(c.id);
  }
};

TEST(ClipEffects, EachPieceRendersAsItPlays) {
  // Clip Effects Render of each piece of a cut gives, to the bit, what the bounce plays
  // over the piece: the middle and last pieces on the chain of the pieces before them
  // (not a fresh one, whose compressor would start at rest and its lookahead empty).
  ThreePieces sc;
  ASSERT_EQ(sc.pieces.size(), 3u);
  const Channels bounce = mix::render_in_memory(sc.s, 0, ThreePieces::kEnd);
  for (const ids::ClipId piece : sc.pieces) {
    const clip::Clip c = *sc.s.find_clip(piece)->clip;
    SCOPED_TRACE(c.start);
    Engine engine(sc.s, {});
    ASSERT_TRUE(render_clip_gain(engine, "clip.effects_render", piece).value_or(false));
    const Channels got = copy_of(engine.session().pool.get(
        std::get<clip::AudioContent>(engine.session().find_clip(piece)->clip->content).source));
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(got[0].size(), static_cast<std::size_t>(c.length));
    for (std::size_t ch = 0; ch < 2; ++ch)
      EXPECT_TRUE(std::equal(got[ch].begin(), got[ch].end(), bounce[ch].begin() + c.start)) << ch;
  }
}

TEST(ClipEffects, LongPiecesRenderAndPlayAsTheBounce) {
  // Past 8 M samples: a 9 M-frame stereo take with an equaliser and a compressor with
  // lookahead, cut at 4 M and 100 frames before a block end at 8.6 M. Clip Effects
  // Render of the last piece (8.6 M frames of its chain run first) and the engine playing
  // from inside it each equal the bounce to the bit.
  if (!std::getenv("ZADOZIV_LONG_TESTS")) GTEST_SKIP() << "set ZADOZIV_LONG_TESTS=1";
  constexpr std::int64_t kLength = 9'000'000, kEnd = kLength + kRate;
  constexpr std::int64_t kCuts[] = {4'000'017, 8'601'600 - 100};
  Scene sc;
  sc.track = *sc.s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, "Long");
  std::vector<std::vector<float>> take{noise(kLength, 31), noise(kLength, 32)};
  for (auto& ch : take)
    for (std::size_t i = 0; i < ch.size(); ++i)
      if ((i / 480000) % 4 == 3) ch[i] = 0.0f;  // quiet stretches between the bursts
  const ids::ClipId clip = put_audio(sc.s, sc.track, source_of(sc.s, std::move(take)), 0, kLength, "Take").id;
  for (const auto& [name, value] : {std::pair{"eq.mid_gain", 6.0}, {"eq.hpf_on", 1.0}, {"comp.threshold", -24.0},
                                    {"comp.lookahead", 5.0}, {"comp.release", 400.0}})
    sc.s.edit.values[fmt::format("clip_fx.{}.{}", clip.value, name)] = value;
  for (const std::int64_t at : kCuts) ASSERT_EQ(edit::separate_at(sc.s, sc.track, at).value_or(0), 1u);
  const clip::Clip last = sc.s.track(sc.track)->active()->clips.back();
  ASSERT_EQ(last.start, kCuts[1]);
  const Channels bounce = mix::render_in_memory(sc.s, 0, kEnd);

  Engine engine(sc.s, {});
  ASSERT_TRUE(render_clip_gain(engine, "clip.effects_render", last.id).value_or(false));
  const Channels rendered = copy_of(engine.session().pool.get(
      std::get<clip::AudioContent>(engine.session().find_clip(last.id)->clip->content).source));
  for (std::size_t ch = 0; ch < 2; ++ch)
    EXPECT_TRUE(std::equal(rendered[ch].begin(), rendered[ch].end(), bounce[ch].begin() + last.start)) << ch;

  constexpr std::int64_t kFrom = 8'700'001;
  const Channels from_there = mix::render_in_memory(sc.s, kFrom, kEnd);
  mix::MixEngine live(512, static_cast<float>(kRate));
  Channels block(2, std::vector<float>(512));
  for (std::int64_t at = kFrom; at < kEnd; at += 512) {
    const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(512, kEnd - at));
    live.render(sc.s, at, n, block);
    for (std::size_t ch = 0; ch < 2; ++ch)
      ASSERT_TRUE(std::equal(block[ch].begin(), block[ch].begin() + n, from_there[ch].begin() + (at - kFrom)))
          << "frame " << at;
  }
}

TEST(ClipEffects, ConsolidatedAudioDoesNotDependOnTheRangeStart) {
  // Consolidating from the session's start, from 2 s before the clip and from a start off
  // every block grid gives the same audio from the clip on: sample for sample, or off the
  // grid only where the equaliser flushes its decaying memory below 1e-25 at other frames.
  CutScene sc;
  std::optional<Channels> first;
  for (const auto& [start, within] : {std::pair{std::int64_t{0}, 0.0}, {CutScene::kAt - 2 * kRate, 0.0},
                                      {CutScene::kAt - 12345, 1e-20}}) {
    SCOPED_TRACE(start);
    Engine engine(sc.s, {});
    ASSERT_TRUE(consolidate(engine, "edit.consolidate", sc.track, start, CutScene::kEnd).value_or(false));
    const auto& clips = engine.session().track(sc.track)->active()->clips;
    ASSERT_EQ(clips.size(), 1u);
    Channels got = copy_of(engine.session().pool.get(std::get<clip::AudioContent>(clips[0].content).source));
    got[0].erase(got[0].begin(), got[0].begin() + (CutScene::kAt - start));
    if (!first) {
      first = std::move(got);
      continue;
    }
    ASSERT_EQ(got[0].size(), (*first)[0].size());
    double worst = 0.0;
    for (std::size_t i = 0; i < got[0].size(); ++i) worst = std::max(worst, std::fabs(double(got[0][i]) - (*first)[0][i]));
    EXPECT_LE(worst, within);
  }
}

// --- strip silence -----------------------------------------------------------------

// Loud runs given as (start, length) over silence.
std::vector<float> bursts(std::size_t n, std::vector<std::pair<std::size_t, std::size_t>> runs, float level = 0.5f) {
  std::vector<float> v(n, 0.0f);
  for (auto [a, l] : runs)
    for (std::size_t i = a; i < a + l && i < n; ++i) v[i] = (i % 2 ? level : -level);
  return v;
}

struct StripCase {
  const char* what;
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::int64_t start, end, min_length;
  float threshold_db;
  std::int64_t pad_before, pad_after;
  std::vector<Range> kept;  // on the timeline; the clip starts at 1000
};

TEST(StripSilence, Table) {
  const std::vector<StripCase> cases{
      {"gap shorter than min_length: one region", {{100, 50}, {200, 50}}, 0, 1 << 20, 100, -48.0f, 0, 0, {{1100, 1250}}},
      {"gap of min_length or more: two", {{100, 50}, {300, 50}}, 0, 1 << 20, 100, -48.0f, 0, 0,
       {{1100, 1150}, {1300, 1350}}},
      {"pads stop at the range", {{0, 10}, {990, 10}}, 1000, 2000, 10, -48.0f, 50, 50, {{1000, 1060}, {1940, 2000}}},
      {"pads merge regions", {{100, 10}, {200, 10}}, 0, 1 << 20, 10, -48.0f, 50, 50, {{1050, 1260}}},
      {"-144 dB keeps every non-zero sample", {{100, 10}}, 0, 1 << 20, 10, -200.0f, 0, 0, {{1100, 1110}, {1120, 2000}}},
  };
  for (const StripCase& c : cases) {
    Scene sc = mono_scene();
    auto samples = bursts(1000, c.runs);
    if (std::string_view(c.what).starts_with("-144")) {
      // A faint floor after sample 120: silent at -48 dB, loud to the lowest threshold.
      for (std::size_t i = 120; i < 1000; ++i) samples[i] = 1e-7f;
    }
    const ids::SourceId src = source_of(sc.s, {samples});
    put_audio(sc.s, sc.track, src, 1000, 1000);
    auto kept = non_silent(sc.s, sc.track, c.start, c.end, c.min_length, c.threshold_db, c.pad_before, c.pad_after);
    ASSERT_TRUE(kept) << c.what;
    EXPECT_EQ(*kept, c.kept) << c.what;
    auto n = strip_silence(sc.s, sc.track, c.start, c.end, c.min_length, c.threshold_db, c.pad_before, c.pad_after);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, c.kept.size()) << c.what;
    // What is left of the clip is exactly the kept regions.
    std::vector<Range> left;
    for (const clip::Clip& x : sc.s.track(sc.track)->active()->clips) {
      if (!left.empty() && left.back().end == x.start) left.back().end = x.start + x.length;
      else left.push_back(Range{x.start, x.start + x.length});
    }
    EXPECT_EQ(left, c.kept) << c.what;
  }
}

TEST(StripSilence, PartlySilentClipIsCutAndMutedClipsAreNotScanned) {
  Scene sc = mono_scene();
  const ids::SourceId loud = source_of(sc.s, {bursts(1000, {{0, 300}})});
  put_audio(sc.s, sc.track, loud, 0, 1000, "a");
  put_audio(sc.s, sc.track, loud, 3000, 1000, "muted").muted = true;
  auto n = strip_silence(sc.s, sc.track, 0, 10000, 10, -48.0f, 0, 0);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
  const auto& clips = sc.s.track(sc.track)->active()->clips;
  ASSERT_EQ(clips.size(), 1u);  // the muted clip lay in the silence and is gone too
  EXPECT_EQ(clips[0].start, 0);
  EXPECT_EQ(clips[0].length, 300);

  EXPECT_EQ(strip_silence(sc.s, ids::TrackId(4242), 0, 100, 10, -48.0f, 0, 0).value_or(9), 0u);
}

TEST(StripSilence, RegionsEqualAPythonScan) {
  if (!have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
  const fs::path dir = testing::scratch_dir("strip_silence");
  std::mt19937 rng(77);
  for (int round = 0; round < 4; ++round) {
    Scene sc;
    sc.track = *sc.s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, "S");
    // Three clips with gaps and an overlap, each of noise bursts at random levels.
    for (int k = 0; k < 3; ++k) {
      std::vector<std::vector<float>> ch(2, std::vector<float>(20000, 0.0f));
      for (int b = 0; b < 12; ++b) {
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, 19000)(rng);
        const std::size_t len = std::uniform_int_distribution<std::size_t>(1, 900)(rng);
        const float level = std::uniform_real_distribution<float>(0.0f, 0.05f)(rng);
        const std::size_t c = static_cast<std::size_t>(b % 2);
        for (std::size_t i = at; i < at + len; ++i) ch[c][i] = (i % 3 == 0 ? -level : level);
      }
      put_audio(sc.s, sc.track, source_of(sc.s, std::move(ch)), k * 17000 + 500, 20000);
    }
    const std::int64_t start = std::uniform_int_distribution<std::int64_t>(-100, 3000)(rng);
    const std::int64_t end = std::uniform_int_distribution<std::int64_t>(40000, 80000)(rng);
    const std::int64_t min_length = std::uniform_int_distribution<std::int64_t>(0, 800)(rng);
    const float threshold = std::uniform_real_distribution<float>(-40.0f, -28.0f)(rng);
    const std::int64_t pre = std::uniform_int_distribution<std::int64_t>(0, 300)(rng);
    const std::int64_t post = std::uniform_int_distribution<std::int64_t>(0, 300)(rng);
    auto kept = non_silent(sc.s, sc.track, start, end, min_length, threshold, pre, post);
    ASSERT_TRUE(kept);

    // The whole bounded range rendered to a raw file; python finds the runs itself.
    const Range r = bounded_to_track(sc.s, sc.track, start, end);
    const auto audio = mix::render_clips(sc.s, sc.track, r.start, r.end);
    std::vector<float> interleaved;
    for (std::size_t i = 0; i < audio[0].size(); ++i) {
      interleaved.push_back(audio[0][i]);
      interleaved.push_back(audio[1][i]);
    }
    const fs::path raw = dir / "render.f32";
    testing::write_file(raw, interleaved.data(), interleaved.size() * sizeof(float));
    const std::string script = fmt::format(R"(
import array, math, sys
a = array.array('f'); a.frombytes(open(sys.argv[1], 'rb').read())
th = 10 ** ({} / 20); gap = max({}, 1); pre, post = {}, {}; n = len(a) // 2
runs = []; last = None; first = None
for i in range(n):
    if abs(a[2*i]) > th or abs(a[2*i+1]) > th:
        if first is None: first = i
        elif i - last > gap: runs.append((first, last + 1)); first = i
        last = i
if first is not None: runs.append((first, last + 1))
out = []
for x, y in runs:
    x, y = max(x - pre, 0), min(y + post, n)
    if out and out[-1][1] >= x: out[-1][1] = max(out[-1][1], y)
    else: out.append([x, y])
print(' '.join('%d-%d' % ({} + x, {} + y) for x, y in out))
)",
                                           threshold, min_length, pre, post, r.start, r.start);
    testing::write_text(dir / "scan.py", script);
    const auto py = run("python3 " + shell_quote((dir / "scan.py").string()) + " " + shell_quote(raw.string()));
    ASSERT_EQ(py.status, 0) << py.err;
    std::string ours;
    for (const Range& k : *kept) ours += fmt::format("{}{}-{}", ours.empty() ? "" : " ", k.start, k.end);
    EXPECT_EQ(ours + "\n", py.out) << round;
    EXPECT_FALSE(kept->empty());
  }
}

// --- transients --------------------------------------------------------------------

TEST(Transients, EmptyRangeCoversTheSession) {
  Scene sc = mono_scene();
  std::vector<float> clicks(kRate, 0.0f);
  for (std::size_t at : {5000u, 20000u, 35000u})
    for (std::size_t i = at; i < at + 400; ++i) clicks[i] = 0.8f * std::exp(-double(i - at) / 80.0) * (i % 2 ? 1 : -1);
  put_audio(sc.s, sc.track, source_of(sc.s, {clicks}), 2000, kRate);
  const auto all = transients_in(sc.s, sc.track, 0, 0, 0.5f);
  ASSERT_EQ(all.size(), 3u);
  const std::array<std::int64_t, 3> at{7000, 22000, 37000};
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(all[k], at[k], 600) << k;
  // A range shifts the positions onto the timeline.
  const auto part = transients_in(sc.s, sc.track, 10000, 40000, 0.5f);
  ASSERT_EQ(part.size(), 2u);
  EXPECT_EQ(part[0], all[1]);
}

}  // namespace
}  // namespace zadoziv::io
