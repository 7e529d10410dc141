// Options in the edit state's generic stores, and clip gain envelopes.

#include "commands/handler_util.hpp"
#include "engine_fixture.hpp"
#include "files/source.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zadoziv::engine_test {
namespace {

namespace mu = cmd::handler_util;

TEST(MoreUtil, ToggleFlag) {
  Engine e = make_engine();
  const std::string f = "edit_view.comments";
  struct Step {
    Value params;
    bool result;
  };
  // The steps share one engine, so their order is part of the test: the flag left by one step is
  // what the next starts from. It runs true, true, false, true, false, false, which makes the
  // toggles visible and shows that an explicit boolean sets the flag instead of flipping it.
  const Step steps[] = {
      {Value::object(), true},             // absent: inserted
      {Value{{"value", true}}, true},      // already set: stays
      {Value{{"value", 1}}, false},        // not a boolean: toggles
      {Value{{"value", nullptr}}, true},   // null: toggles
      {Value("x"), false},                 // parameters that are no object: toggles
      {Value{{"value", false}}, false},    // already clear: stays
  };
  for (const auto& s : steps) {
    const auto revision = e.revision();
    const Value answer = mu::toggle_flag(e, s.params, f);
    // Comparing the serialised text pins the key names and the boolean type of the answer as well
    // as its value.
    EXPECT_EQ(answer.dump(), fmt::format(R"({{"flag":"{}","value":{}}})", f, s.result)) << s.params.dump();
    EXPECT_EQ(e.session().edit.flag(f), s.result);
    EXPECT_EQ(e.revision(), revision + 1);  // taken for writing whether or not it changed
  }
}

TEST(MoreUtil, ExclusiveAndGroupFlags) {
  Engine e = make_engine();
  const std::string_view group[] = {"ruler.a", "ruler.b", "ruler.c"};
  // Two of the three group members start set, so choosing "ruler.b" has to clear one before it and
  // one after it in the group.
  e.session_mut().edit.flags.insert("ruler.a");
  e.session_mut().edit.flags.insert("ruler.c");
  EXPECT_EQ(mu::exclusive_flag(e, "ruler.b", group).dump(), R"({"flag":"ruler.b","value":true})");
  EXPECT_FALSE(e.session().edit.flag("ruler.a"));
  EXPECT_TRUE(e.session().edit.flag("ruler.b"));
  EXPECT_FALSE(e.session().edit.flag("ruler.c"));

  // The names are deliberately not in alphabetical order: the answer lists them as the caller gave
  // them, although the flags end up in an unordered or differently ordered store.
  const std::string_view names[] = {"z.one", "a.two"};
  EXPECT_EQ(mu::set_flags(e, names, true).dump(), R"({"flags":["z.one","a.two"],"value":true})");
  EXPECT_TRUE(e.session().edit.flag("z.one") && e.session().edit.flag("a.two"));
  EXPECT_EQ(mu::set_flags(e, names, false).dump(), R"({"flags":["z.one","a.two"],"value":false})");
  EXPECT_FALSE(e.session().edit.flag("z.one") || e.session().edit.flag("a.two"));
}

TEST(MoreUtil, StoreValue) {
  session::EditState edit;
  // True means a value was stored, even when it had to be clamped: 150 against the range 0 to 100
  // is kept as 100.
  EXPECT_TRUE(mu::store_value(edit, Value{{"v", 150}}, "v", "opt.x", 0, 100));
  EXPECT_EQ(edit.values.at("opt.x"), 100.0);
  EXPECT_TRUE(mu::store_value(edit, Value{{"v", -2.5}}, "v", "opt.x", -10, 10));
  EXPECT_EQ(edit.values.at("opt.x"), -2.5);
  // The largest unsigned value must not pass through a signed integer, where it would become -1
  // and be clamped to 0. As a double it is rounded to 2^64, and the literal in the check rounds
  // the same way.
  EXPECT_TRUE(mu::store_value(edit, Value{{"v", std::numeric_limits<std::uint64_t>::max()}}, "v", "opt.y", 0, 1e30));
  EXPECT_EQ(edit.values.at("opt.y"), 18446744073709551615.0);
  // These are refused, not clamped: text that looks like a number, NaN, infinity, a missing key,
  // parameters that are no object, and null. Infinity in particular does not turn into the upper
  // bound 100.
  for (const Value& p : {Value{{"v", "5"}}, Value{{"v", std::nan("")}}, Value{{"v", HUGE_VAL}}, Value{{"w", 1}},
                         Value::array({1}), Value{{"v", nullptr}}})
    EXPECT_FALSE(mu::store_value(edit, p, "v", "opt.x", 0, 100)) << p.dump();
  // A refused value leaves the earlier entry alone, so the -2.5 stored above is still there.
  EXPECT_EQ(edit.values.at("opt.x"), -2.5);
}

TEST(MoreUtil, TextOptions) {
  session::EditState edit;
  EXPECT_EQ(mu::text(edit, "marker.label"), std::nullopt);
  // Text is trimmed and then kept as a flag of the form "key=text", as the check on the flag below
  // shows. Setting a new text therefore has to remove the old flag, or the key would have two
  // texts at once.
  mu::set_text(edit, "marker.label", "  Verse  ");
  EXPECT_EQ(mu::text(edit, "marker.label"), "Verse");
  EXPECT_TRUE(edit.flag("marker.label=Verse"));
  mu::set_text(edit, "marker.label", "Chorus");
  EXPECT_EQ(mu::text(edit, "marker.label"), "Chorus");
  EXPECT_FALSE(edit.flag("marker.label=Verse"));
  // A key that is a prefix of another is kept apart by the "=".
  mu::set_text(edit, "marker", "other");
  EXPECT_EQ(mu::text(edit, "marker"), "other");
  EXPECT_EQ(mu::text(edit, "marker.label"), "Chorus");

  // 250 characters (two bytes each) keep 200 characters.
  std::string long_text;
  for (int i = 0; i < 250; ++i) long_text += "\xC3\xA9";
  mu::set_text(edit, "long", long_text);
  // The limit counts characters, not bytes: 200 characters of two bytes make 400 bytes. A cut by
  // bytes would keep too little text and could split a character in the middle.
  EXPECT_EQ(*mu::text(edit, "long"), long_text.substr(0, 400));

  // Text that is empty after trimming clears the option, with the same result as passing nullopt.
  mu::set_text(edit, "marker.label", "   ");
  EXPECT_EQ(mu::text(edit, "marker.label"), std::nullopt);
  mu::set_text(edit, "marker", std::nullopt);
  EXPECT_EQ(mu::text(edit, "marker"), std::nullopt);
}

TEST(MoreUtil, ValuesWithPrefix) {
  session::EditState edit;
  // The prefix includes its dot and must stand at the start of the key, which rules out "meterx",
  // "mete" and "z.meter.c". It is stripped from the keys in the answer. Infinity comes out as null
  // because JSON has no way to write it.
  edit.values = {{"meter.a", 1.5}, {"meter.b", HUGE_VAL}, {"meterx", 3}, {"mete", 4}, {"z.meter.c", 5}};
  EXPECT_EQ(mu::values_with_prefix(edit, "meter.").dump(), R"({"a":1.5,"b":null})");
  EXPECT_EQ(mu::values_with_prefix(edit, "nothing.").dump(), "{}");
}

TEST(MoreUtil, TargetPlaylist) {
  session::Session s = make_session(2, 0);
  auto& t = s.tracks[0].mut();
  // With this second playlist the valid indexes are 0 and 1, so a stored 2 is the first one past
  // the end.
  t.playlists.push_back(track::Playlist{"Take 2", {}});
  const ids::TrackId id = t.id;
  const std::string key = "playlist.target." + ids::to_string(id);
  struct Case {
    double stored;
    std::optional<std::uint64_t> index;
  };
  // The stored double is cut down to a whole index, so 1.9 gives 1. The sign is judged before that
  // cut: -0.5 would truncate to 0 but is refused, while -0.0 counts as zero. NaN and 1e30 must be
  // caught before a conversion, since casting a double that does not fit the integer type is
  // undefined in C++.
  const Case cases[] = {{1.9, 1}, {2, std::nullopt}, {-0.0, 0}, {-0.5, std::nullopt},
                        {std::nan(""), std::nullopt}, {1e30, std::nullopt}, {0, 0}};
  for (const auto& c : cases) {
    s.edit.values[key] = c.stored;
    EXPECT_EQ(mu::target_playlist(s, id), c.index) << c.stored;
  }
  EXPECT_EQ(mu::target_playlist(s, s.tracks[1]->id), std::nullopt);  // no entry
  s.edit.values["playlist.target.999"] = 0;
  EXPECT_EQ(mu::target_playlist(s, ids::TrackId(999)), std::nullopt);  // no such track
}

TEST(MoreUtil, SetClipEnvelope) {
  clip::Clip c;
  c.length = 1000;
  // A starting gain other than zero shows that each call replaces the clip's gain instead of
  // adding to it.
  c.gain_db = 4;
  using P = clip::GainPoint;
  auto set = [&](std::vector<P> points) { mu::set_clip_env(c, points); };

  set({{100, -6}, {100, -3}, {50, -6}});  // first of equal positions kept: flat at -6
  // After sorting and dropping the duplicate, the points are 50 and 100, both at -6. A curve with
  // one constant level is stored as plain clip gain, with no envelope.
  EXPECT_EQ(c.gain_db, -6.0f);
  EXPECT_TRUE(c.gain_env.empty());

  set({{0, -3}, {2000, 5}, {-1, 9}, {500, -3}, {600, std::nanf("")}});  // outside or not finite: dropped
  // What survives is 0 and 500, both at -3, so this collapses to a flat gain too. The position
  // 2000 is outside because the clip is 1000 long.
  EXPECT_EQ(c.gain_db, -3.0f);
  EXPECT_TRUE(c.gain_env.empty());

  set({{1000, 50}, {0, -200}, {400, 0}});
  // Here the curve really varies, so it stays an envelope and the clip gain goes to 0; clip_db
  // adds the two, and a leftover gain would be counted twice. Points are sorted, levels are
  // limited to -144 and 36 dB, and a point exactly at the clip's length is kept.
  EXPECT_EQ(c.gain_db, 0.0f);
  EXPECT_EQ(c.gain_env, (std::vector<P>{{0, -144}, {400, 0}, {1000, 36}}));

  set({{10, 7}});
  EXPECT_EQ(c.gain_db, 7.0f);
  EXPECT_TRUE(c.gain_env.empty());

  set({});
  // No points at all means no gain change, so the 7 dB from the call before is reset to 0.
  EXPECT_EQ(c.gain_db, 0.0f);
  EXPECT_TRUE(c.gain_env.empty());
}

TEST(MoreUtil, ClipGainAtAPosition) {
  clip::Clip c;
  c.length = 1000;
  c.gain_db = 2;
  EXPECT_EQ(mu::clip_db(c, 500), 2.0f);
  c.gain_env = {{100, -12}, {300, 0}};
  // The envelope is interpolated linearly in dB and the clip gain added: halfway between -12 and 0
  // is -6, plus 2 gives -4. Before the first point and after the last one, the nearest point's
  // level holds.
  EXPECT_EQ(mu::clip_db(c, 200), -4.0f);  // halfway
  EXPECT_EQ(mu::clip_db(c, 100), -10.0f);
  EXPECT_EQ(mu::clip_db(c, 0), -10.0f);
  EXPECT_EQ(mu::clip_db(c, 300), 2.0f);
  EXPECT_EQ(mu::clip_db(c, 900), 2.0f);
  c.gain_env = {{100, -12}};
  // With one point there is no segment to interpolate, so its level applies at both sides of it.
  EXPECT_EQ(mu::clip_db(c, 900), -10.0f);
}

}  // namespace
}  // namespace zadoziv::engine_test

namespace zadoziv::engine_test {
namespace {

namespace mu = cmd::handler_util;

// A 48 kHz session whose one source holds `frames` of a 440 Hz sine on two channels (the
// second at half level), and an audio clip on it.
struct Stretched {
  session::Session s = session::Session::make("S", 48000);
  ids::SourceId source;
  clip::Clip clip;

  // The rate goes to both the session and the buffer, so the source matches the session it is
  // added to.
  explicit Stretched(std::size_t frames, std::uint32_t rate = 48000) {
    s = session::Session::make("S", rate);
    buffer::AudioBuffer b{{std::vector<float>(frames), std::vector<float>(frames)}, rate};
    for (std::size_t i = 0; i < frames; ++i) {
      b.channels[0][i] = float(std::sin(2 * M_PI * 440.0 * double(i) / rate));
      // The second channel is an exact half of the first, which lets a test detect channels that
      // were processed out of step by comparing them sample by sample.
      b.channels[1][i] = 0.5f * b.channels[0][i];
    }
    source = *io::add_source(s, "tone.wav", std::move(b), std::nullopt, FileFormat::Wav);
    // The clip is not placed on a track. Tests change it freely and pass it to render_stretched
    // directly.
    clip.id = ids::ClipId(900);
    clip.name = "Vox";
    clip.length = std::int64_t(frames);
    clip.content = clip::AudioContent{source, 0};
  }
  // This returns a copy, so callers may hold it after the session changes. The id must have audio
  // in the pool, because the lookup is dereferenced unchecked.
  std::vector<float> channel(ids::SourceId id, std::size_t c) const { return s.pool.get(id)->copy().channels[c]; }
};

TEST(RenderStretched, Errors) {
  Stretched t(48000);
  struct Case {
    std::int64_t target;
    const char* message;
  };
  // The clip has 48000 samples, so 4000 is a ratio of 0.083, and 480001 is just above 10 although
  // it prints as 10.000. The length limit is 3600 × 48000 = 172,800,000 samples. It is tested
  // before the ratio: 0 and 172800001 would break the ratio limits too, but are reported as bad
  // lengths.
  const Case cases[] = {
      {4000, "stretch ratio 0.083 is outside 0.1..10"},
      {480001, "stretch ratio 10.000 is outside 0.1..10"},
      {0, "the target length must be between 1 sample and 3600 s"},
      {-5, "the target length must be between 1 sample and 3600 s"},
      {172800001, "the target length must be between 1 sample and 3600 s"},
  };
  // A full copy of the session is kept for comparison, so that a refused request is seen to add no
  // source, name or id.
  const auto before = t.s;
  for (const auto& c : cases) {
    const auto r = mu::render_stretched(t.s, "edit.tce", t.clip, c.target);
    ASSERT_FALSE(r) << c.target;
    EXPECT_EQ(r.error(), EngineError::bad_params("edit.tce", c.message));
    EXPECT_EQ(t.s, before);
  }
  // Above 74,565 Hz the cap is 2^28 samples, shown in its shortest decimal form.
  Stretched fast(100, 96000);
  // At 96 kHz an hour would be 345,600,000 samples, so the sample cap of 268,435,456 takes over,
  // and that number divided by 96000 is the limit shown.
  EXPECT_EQ(mu::render_stretched(fast.s, "x", fast.clip, 268435457).error().message(),
            "the target length must be between 1 sample and 2796.2026666666666 s");
  // The ratio limits themselves are allowed; a stretch that is not finite counts as 1.
  t.clip.stretch = std::nan("");
  // 4800 and 480000 samples are exactly 0.1 and 10 times the clip's 48000.
  EXPECT_TRUE(mu::render_stretched(t.s, "x", t.clip, 4800));
  EXPECT_TRUE(mu::render_stretched(t.s, "x", t.clip, 480000));
}

TEST(RenderStretched, NothingToRender) {
  Stretched t(100);
  auto midi = clip::Clip::midi(ids::ClipId(5), "M", 0, 100, {});
  // The result has two layers: an error, or success holding an optional source id. A MIDI clip has
  // no audio to render, which is success without an id and not an error.
  EXPECT_EQ(mu::render_stretched(t.s, "x", midi, 100), std::nullopt);
  // Removing the audio from the pool leaves the clip pointing at a source with nothing to read.
  // This also gives no id, and the session must stay unchanged.
  t.s.pool.erase(t.source);
  const auto before = t.s;
  EXPECT_EQ(mu::render_stretched(t.s, "x", t.clip, 100), std::nullopt);
  EXPECT_EQ(t.s, before);
}

TEST(RenderStretched, UnitRatioCopiesTheClipsMaterial) {
  // Stretch 2 over 2000 samples: 1000 unstretched samples from offset 4500 of a
  // 5000-sample source, the last 500 beyond its end.
  Stretched t(5000);
  t.clip.length = 2000;
  t.clip.stretch = 2.0;
  t.clip.content = clip::AudioContent{t.source, 4500};
  // The ratio is taken against the unstretched length, 2000 / 2 = 1000, so this target needs no
  // stretching and the output can be compared for exact equality.
  const auto id = mu::render_stretched(t.s, "x", t.clip, 1000);
  ASSERT_TRUE(id && *id);
  // A rendered source is appended to the session's list, so the last record is the new one.
  const auto& rec = t.s.sources->back();
  EXPECT_EQ(rec.id, **id);
  EXPECT_EQ(rec.name, "Vox-TCE");
  EXPECT_EQ(rec.path, "Audio Files/Vox-TCE.wav");
  EXPECT_EQ(rec.frames, 1000u);
  EXPECT_TRUE(rec.unsaved);
  for (std::size_t c = 0; c < 2; ++c) {
    const auto& src = t.channel(t.source, c);
    const auto& out = t.channel(**id, c);
    ASSERT_EQ(out.size(), 1000u);
    // From offset 4500 the source has 500 samples left. They are copied unchanged, and the rest of
    // the requested length is filled with silence.
    for (std::size_t i = 0; i < 500; ++i) ASSERT_EQ(out[i], src[4500 + i]) << i;
    for (std::size_t i = 500; i < 1000; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  }
  // A negative offset reads from the start.
  t.clip.content = clip::AudioContent{t.source, -7};
  const auto from0 = mu::render_stretched(t.s, "x", t.clip, 1000);
  // Sample 3 tells the cases apart: had the 7 samples before the start been padded with silence,
  // it would be zero.
  EXPECT_EQ(t.channel(**from0, 0)[3], t.channel(t.source, 0)[3]);
  // The name is already taken by the first render, so the path gets a number and the two sources
  // do not share a file.
  EXPECT_EQ(t.s.sources->back().path, "Audio Files/Vox-TCE-2.wav");
  // A dot in the clip's name is no extension: the name comes out whole.
  t.clip.name = "Take 1.2";
  ASSERT_TRUE(mu::render_stretched(t.s, "x", t.clip, 1000));
  EXPECT_EQ(t.s.sources->back().name, "Take 1.2-TCE");
  EXPECT_EQ(t.s.sources->back().path, "Audio Files/Take 1.2-TCE.wav");
}

TEST(RenderStretched, KeepsPitchAtExactLength) {
  // 0.5 s of 440 Hz stretched by 1.37 to an odd length: the length is exact and the
  // tone keeps its pitch (zero crossings per second) and the channels their levels.
  Stretched t(24000);
  // 24000 × 1.37 is 32880; one more makes the length odd, so it is unlikely to fall on a whole
  // number of processing blocks.
  const std::int64_t target = 32881;
  const auto id = mu::render_stretched(t.s, "x", t.clip, target);
  ASSERT_TRUE(id && *id);
  const auto& left = t.channel(**id, 0);
  const auto& right = t.channel(**id, 1);
  ASSERT_EQ(left.size(), std::size_t(target));
  ASSERT_EQ(right.size(), std::size_t(target));
  int crossings = 0;
  // A tenth of a second is skipped at both ends, where a stretch has less material to blend. The
  // loop then compares 32881 - 9601 = 23280 neighbouring pairs, which is the count the duration
  // below is based on.
  for (std::size_t i = 4800; i + 1 < left.size() - 4800; ++i) crossings += (left[i] < 0) != (left[i + 1] < 0);
  const double seconds = double(left.size() - 9601) / 48000.0;
  // A sine crosses zero twice per cycle, hence the division by 2. Simply slowing the audio down
  // would give about 440 / 1.37 = 321 Hz and fail.
  EXPECT_NEAR(crossings / seconds / 2.0, 440.0, 5.0);
  // The half-level relation holds after rendering just when both channels were cut and joined at
  // the same places, so this checks their alignment as well as their level.
  for (std::size_t i = 0; i < left.size(); i += 97) ASSERT_NEAR(right[i], 0.5f * left[i], 1e-5f) << i;
}

}  // namespace
}  // namespace zadoziv::engine_test
