// The JSON forms of sources, markers, groups, tracks, playlists, the zoom records and
// the edit state: what reads, what fails and with which message, and what is written.
#include "model/edit_state.hpp"
#include "model/markers.hpp"
#include "model/source.hpp"
#include "model/track.hpp"
#include "session_fixture.hpp"
#include "support/json_round_trip.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zadoziv {
namespace {

using zadoziv::testing::read_error;
using zadoziv::testing::read_ok;
using ::testing::HasSubstr;
using ::testing::Not;

// One row of a table test. `error` is matched as a substring of the message, so a row can quote
// just the telling part, such as "expected u16", and leave out whatever else the reader puts
// around it.
struct Case {
  std::string text;
  std::string error;  // empty: the text reads
};

// Runs a table of texts through the reader of T. An accepted text that fails is recorded and the
// loop goes on to the next row, but a text that should fail and reads instead ends the loop, so
// later rows are not tried in that run. The assertion returns from this helper alone; the calling
// test continues after it.
template <class T>
void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto r = json::from_text<T>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << (r ? "" : r.error().to_string());
    } else {
      // Has to be an ASSERT, because the next line takes r.error(), which is there to take just
      // when the read failed. The streamed message is evaluated on failure, when `r` does hold a
      // value, so `*r` is valid there.
      ASSERT_FALSE(r) << c.text << " read, written back as " << json::to_text(*r);
      EXPECT_THAT(r.error().to_string(), HasSubstr(c.error)) << c.text;
    }
  }
}

// ---------------------------------------------------------------------------
// Sources.

constexpr const char* kSourceReq =
    R"("id": 3, "name": "a", "path": "p.wav", "channels": 2, "frames": 10, "sample_rate": 48000, "format": "Wav")";

// kSourceReq holds the seven required pairs without braces, so that a test can close the object at
// once or add more pairs first. The two fields left out here come back as 0 and false, and the
// writer then spells them out.
TEST(SourceJson, DefaultsAndKeyOrder) {
  auto s = read_ok<source::Source>(std::string("{") + kSourceReq + "}");
  EXPECT_EQ(s.time_reference, 0u);
  EXPECT_FALSE(s.unsaved);
  EXPECT_EQ(json::to_text(s, {.pretty = false}),
            R"({"id":3,"name":"a","path":"p.wav","channels":2,"frames":10,"sample_rate":48000,"format":"Wav","time_reference":0,"unsaved":false})");
  // A record also reads from an array, with values matched to fields by position in the written
  // key order. Seven elements are enough, since the fields after `format` have defaults.
  auto arr = read_ok<source::Source>(R"([3, "a", "p.wav", 2, 10, 48000, "Wav"])");
  EXPECT_EQ(arr, s);
  // An unknown key is skipped together with its nested value, so a text with additional keys still
  // reads to an equal record.
  auto extra = read_ok<source::Source>(std::string("{") + kSourceReq + R"(, "later": {"x": 1}})");
  EXPECT_EQ(extra, s);
}

TEST(SourceJson, Values) {
  // Puts one more pair after the required ones, to test an optional field while the rest of the
  // record stays valid.
  auto with = [](std::string kv) { return std::string("{") + kSourceReq + ", " + kv + "}"; };
  // Integer fields are held to the exact range of their type: 65535 channels read and 65536 do
  // not, and 2.0 is refused although its value is whole. A sample rate of 0 passes, so reading
  // checks the type of that number and not whether it is usable. In the array form six elements
  // are too few and eleven too many.
  check_cases<source::Source>({
      {R"({"id": 3, "name": "a", "path": "p", "channels": 2, "frames": 1, "sample_rate": 1})", "missing field `format`"},
      {R"({"id": 3, "name": "a", "path": "p", "channels": 2, "frames": 1, "sample_rate": 1, "format": "wav"})",
       "unknown variant `wav`"},
      {R"({"id": 3, "name": "a", "path": "p", "channels": 65535, "frames": 1, "sample_rate": 0, "format": "Flac"})", ""},
      {R"({"id": 3, "name": "a", "path": "p", "channels": 65536, "frames": 1, "sample_rate": 0, "format": "Flac"})",
       "expected u16"},
      {R"({"id": 3, "name": "a", "path": "p", "channels": -1, "frames": 1, "sample_rate": 0, "format": "Flac"})",
       "expected u16"},
      {R"({"id": 3, "name": "a", "path": "p", "channels": 2.0, "frames": 1, "sample_rate": 0, "format": "Flac"})",
       "expected u16"},
      {with(R"("time_reference": 18446744073709551615)"), ""},
      {with(R"("time_reference": -1)"), "expected u64"},
      {with(R"("unsaved": 1)"), "expected a boolean"},
      {R"([3, "a", "p.wav", 2, 10, 48000])", "invalid length 6"},
      {R"([3, "a", "p.wav", 2, 10, 48000, "Wav", 0, false, "p.wav", 1])", "invalid length 11"},
      {R"({"id": 3, "name": "a", "path": "a\u0000.wav", "channels": 2, "frames": 1, "sample_rate": 1, "format": "Wav"})",
       "expected a file path without a NUL byte"},
      {R"(7)", "expected struct Source"},
  });
  // A path that is not UTF-8: its lossy text and its escaped bytes, which read back; a
  // UTF-8 path has no path_bytes, and a path_bytes that is not the path's any more is
  // left aside.
  source::Source latin1{.id = ids::SourceId(3), .name = "a", .path = "Audio Files/caf\xe9.wav"};
  // The byte E9 on its own is not valid UTF-8, so `path` gets the replacement character U+FFFD (EF
  // BF BD) in its place. That text cannot be turned back, because other invalid bytes would give
  // the same character. `path_bytes` therefore carries the exact bytes, with the space as %20 and
  // the odd byte as %E9, and the equality below holds thanks to it.
  const std::string text = json::to_text(latin1, {.pretty = false});
  EXPECT_THAT(text, HasSubstr("\"path\":\"Audio Files/caf\xef\xbf\xbd.wav\""));
  EXPECT_THAT(text, HasSubstr(R"("path_bytes":"Audio%20Files/caf%E9.wav")"));
  EXPECT_EQ(read_ok<source::Source>(text), latin1);
  latin1.path = "Audio Files/cafe.wav";
  EXPECT_THAT(json::to_text(latin1, {.pretty = false}), Not(HasSubstr("path_bytes")));
  // So is one of another form: the text path is kept.
  for (const char* bytes : {R"("x%E9")", "1", "null", "[]"})
    EXPECT_EQ(read_ok<source::Source>(with(std::string(R"("path_bytes": )") + bytes)).path, "p.wav") << bytes;
}

// Three keys are required here; sizes, rates and the codec fall back to zero or an empty string.
// Floating-point fields take an integer such as 25, while integer fields refuse 1920.0, so the
// leniency goes one way.
TEST(VideoSourceJson, DefaultsAndValues) {
  auto v = read_ok<source::VideoSource>(R"({"id": 1, "name": "m", "path": "m.mov"})");
  EXPECT_EQ(v, (source::VideoSource{ids::SourceId(1), "m", "m.mov", 0, 0, 0.0, 0.0, ""}));
  EXPECT_EQ(json::to_text(v, {.pretty = false}),
            R"({"id":1,"name":"m","path":"m.mov","width":0,"height":0,"frame_rate":0.0,"duration":0.0,"codec":""})");
  EXPECT_EQ(read_ok<source::VideoSource>(R"({"id": 1, "name": "m", "path": "m", "frame_rate": 25})").frame_rate, 25.0);
  EXPECT_EQ(read_ok<source::VideoSource>(R"({"id": 1, "name": "m", "path": "m", "frame_rate": 29.97})").frame_rate, 29.97);
  check_cases<source::VideoSource>({
      {R"({"id": 1, "name": "m", "path": "m", "width": 1920.0})", "expected u32"},
      {R"({"id": 1, "name": "m", "path": "m", "codec": null})", "expected a string"},
      {R"({"id": 1, "name": "m"})", "missing field `path`"},
      {R"({"id": 1, "name": "m", "path": "m\u0000"})", "expected a file path without a NUL byte"},
      {R"({"id": 1, "name": "m", "path": "m", "frame_rate": null})", "expected f64"},
  });
  // Numbers that JSON cannot carry are written as the repair would leave them.
  v.frame_rate = std::numeric_limits<double>::infinity();
  v.duration = std::numeric_limits<double>::quiet_NaN();
  // JSON has no infinity or NaN, and the table above shows that a null `frame_rate` is refused.
  // Both values must therefore be written as ordinary numbers for the text to read at all, and
  // they come back as 0.0.
  auto back = read_ok<source::VideoSource>(json::to_text(v));
  EXPECT_EQ(back.frame_rate, 0.0);
  EXPECT_EQ(back.duration, 0.0);
}

// Pools compare by which audio objects they hold and not by the samples in them. `a` and `b` have
// equal samples but are separate objects, so the two pools differ, while a copied pool equals its
// source because it holds the same pointers.
TEST(SourcePool, IdentityEqualityAndSharing) {
  auto a = std::make_shared<const source::SourceAudio>(source::SourceAudio{{{{0.5f, 0.25f}}, 48000}});
  auto b = std::make_shared<const source::SourceAudio>(*a);  // equal samples, another object
  source::SourcePool p, q;
  p.insert(ids::SourceId(1), a);
  q.insert(ids::SourceId(1), b);
  EXPECT_NE(p, q);
  source::SourcePool copy = p;
  EXPECT_EQ(copy, p);
  EXPECT_EQ(copy.get(ids::SourceId(1)).get(), a.get());  // shared, not copied
  // Replacing in one copy leaves the audio alive in the other.
  std::weak_ptr<const source::SourceAudio> old = a;
  // Drops the test's own reference, and the insert below replaces the one in `p`. From then on
  // `copy` is the sole owner of the old audio, so the weak pointer shows whether that pool keeps
  // it alive.
  a.reset();
  p.insert(ids::SourceId(1), b);
  EXPECT_FALSE(old.expired());
  EXPECT_EQ(copy.get(ids::SourceId(1)).get(), old.lock().get());
  // Assigning an empty pool releases the last owner, and the audio must be freed at that point. If
  // the weak pointer were still valid here, something else would be holding on to the samples.
  copy = source::SourcePool{};
  EXPECT_TRUE(old.expired());
  // Looking up an id that is not in the pool gives a null pointer, so callers have to test the
  // result before using it.
  EXPECT_EQ(p.get(ids::SourceId(9)), nullptr);
}

// ---------------------------------------------------------------------------
// Markers and groups.

constexpr const char* kMarkerReq = R"("id": 4, "number": 2, "name": "v", "kind": "Marker", "start": 0, "end": 5)";

// `color` and `track` are optional values that are written as null when absent, and `ruler` falls
// back to 1 and not to 0. A key that is missing and a key that is null must read to the same
// record, which the last comparison checks.
TEST(MemoryLocationJson, DefaultsAndForm) {
  auto m = read_ok<markers::MemoryLocation>(std::string("{") + kMarkerReq + "}");
  EXPECT_EQ(m.comments, "");
  EXPECT_FALSE(m.color);
  EXPECT_EQ(m.ruler, 1);
  EXPECT_FALSE(m.track);
  EXPECT_EQ(json::to_text(m, {.pretty = false}),
            R"({"id":4,"number":2,"name":"v","kind":"Marker","start":0,"end":5,"comments":"","color":null,"ruler":1,"track":null})");
  auto nulls = read_ok<markers::MemoryLocation>(std::string("{") + kMarkerReq + R"(, "track": null, "color": null})");
  EXPECT_EQ(nulls, m);
}

TEST(MemoryLocationJson, Values) {
  auto with = [](std::string kv) { return std::string("{") + kMarkerReq + ", " + kv + "}"; };
  // Places raw JSON in the `kind` field, so a case can pass a string, an object or a number.
  // `with` cannot serve here, because `kind` is already among the required pairs.
  auto kind = [](std::string k) {
    return std::string(R"({"id": 4, "number": 2, "name": "v", "kind": )") + k + R"(, "start": 0, "end": 5})";
  };
  // A variant without data may be written as a plain string or as an object holding null, but
  // another payload such as 0 is refused. Variant names match by exact case. Start and end are not
  // checked against each other: -5 with an end of -9 reads.
  check_cases<markers::MemoryLocation>({
      {with(R"("ruler": 0)"), ""},
      {with(R"("ruler": 255)"), ""},
      {with(R"("ruler": 256)"), "expected u8"},
      {with(R"("ruler": -1)"), "expected u8"},
      {with(R"("color": [1, 2, 3, 4])"), "invalid length 4"},
      {with(R"("color": [1, 2, 256])"), "expected u8"},
      {kind(R"("Selection")"), ""},
      {kind(R"("selection")"), "unknown variant `selection`, expected one of `Marker`, `Selection`, `None`"},
      {kind(R"("SELECTION")"), "unknown variant"},
      {kind(R"({"None": null})"), ""},
      {kind(R"({"None": 0})"), "expected unit"},
      {kind("3"), "expected string or map"},
      {R"({"id": 4, "number": 2, "name": "v", "kind": "Marker", "start": -5, "end": -9})", ""},
      {R"({"id": 4, "number": 2, "name": "v", "kind": "Marker", "start": 1.5, "end": 5})", "expected i64"},
      {R"({"id": 4, "number": 2, "name": "v", "kind": "Marker", "start": 0})", "missing field `end`"},
  });
  auto sel = read_ok<markers::MemoryLocation>(kind(R"({"None": null})"));
  EXPECT_EQ(sel.kind, markers::MarkerKind::None);
  // Lookup by id ignores case here, unlike the JSON reader, which refused "SELECTION" in the table
  // above. The two ways of naming a kind must not be swapped for one another.
  EXPECT_EQ(markers::marker_kind_from_id("SELECTION"), markers::MarkerKind::Selection);
}

constexpr const char* kGroupAll =
    R"(["id", 9, "name", "G", "letter", "A", "members", [1, 2], "edit", true, "mix", false, "active", true, "color", [1, 2, 3], "attributes", ["volume"]])";

// Builds the object text of a group from kGroupAll, leaving out the keys in `drop` and giving
// `replace_key` a new value. `replace_value` is JSON text and gets parsed, so a string needs its
// own quotes. With the default empty `replace_key` no key matches and the values stay as they are.
std::string group_text(const std::vector<std::string>& drop, const std::string& replace_key = "",
                       const std::string& replace_value = "") {
  auto d = session_test::Doc::parse(kGroupAll);
  session_test::Doc o = session_test::Doc::object();
  // kGroupAll is a flat array of keys and values in turn, so the loop steps by two: a key is at
  // `i` and its value at `i + 1`. Going through it in order also gives the object the expected key
  // order.
  for (std::size_t i = 0; i < d.size(); i += 2) {
    const std::string k = d[i];
    if (std::find(drop.begin(), drop.end(), k) != drop.end()) continue;
    o[k] = k == replace_key ? session_test::Doc::parse(replace_value) : d[i + 1];
  }
  return o.dump();
}

// `attributes` is the one field that may be missing. That is why the array form reads with nine or
// eight elements and fails with seven.
TEST(GroupJson, DefaultsAndValues) {
  auto g = read_ok<markers::Group>(group_text({"attributes"}));
  EXPECT_TRUE(g.attributes.empty());
  EXPECT_EQ(g.letter, U'A');
  EXPECT_EQ(json::to_text(g, {.pretty = false}),
            R"({"id":9,"name":"G","letter":"A","members":[1,2],"edit":true,"mix":false,"active":true,"color":[1,2,3],"attributes":[]})");
  // A letter is one Unicode scalar value, however it is spelled in the text: here as a JSON
  // escape, and below as four raw UTF-8 bytes. The count is of scalar values and not of bytes, so
  // the four-byte character is accepted while "ab" is refused.
  EXPECT_EQ(read_ok<markers::Group>(group_text({}, "letter", "\"\\u00e9\"")).letter, U'\u00E9');
  EXPECT_EQ(read_ok<markers::Group>(group_text({}, "letter", "\"\xF0\x9F\x8E\xB5\"")).letter, U'\U0001F3B5');
  check_cases<markers::Group>({
      {group_text({"active"}), "missing field `active`"},
      {group_text({"color"}), "missing field `color`"},
      {group_text({}, "edit", "1"), "expected a boolean"},
      {group_text({}, "color", "null"), "expected an array of length 3"},
      {group_text({}, "color", "[1, 2, 3, 4]"), "invalid length 4"},
      {group_text({}, "letter", "\"\""), "expected a character"},
      {group_text({}, "letter", "\"ab\""), "expected a character"},
      {group_text({}, "letter", "\"e\\u0301\""), "expected a character"},  // two scalar values
      {group_text({}, "members", "[]"), ""},
      {group_text({}, "members", "[-1]"), "expected u64"},
      {R"([9, "G", "A", [1], true, false, true, [1, 2, 3], ["mute"]])", ""},
      {R"([9, "G", "A", [1], true, false, true, [1, 2, 3]])", ""},
      {R"([9, "G", "A", [1], true, false, true])", "invalid length 7"},
  });
}

// ---------------------------------------------------------------------------
// Tracks and playlists.

// A track holding only its eleven required keys.
std::string track_with(const std::string& kv) {
  // Starts from a track that the writer produced, so the nested records such as the mixer are
  // complete, and then removes the ten optional keys. Of the 21 written keys eleven remain.
  auto d = session_test::Doc::parse(json::to_text(
      track::Track::make(ids::TrackId(1), "T", track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, {1, 2, 3})));
  for (const char* k : {"hidden", "inactive", "frozen", "comments", "folder", "folder_open", "instrument",
                        "ticks_timebase", "elastic", "pinned"})
    d.erase(k);
  std::string text = d.dump();
  // Cuts off the closing brace and adds the pair as text, turning {...} into {..., kv}. The
  // leading comma is right because the object still has its required keys and so is not empty.
  if (!kv.empty()) text = text.substr(0, text.size() - 1) + ", " + kv + "}";
  return text;
}

// Missing flags read as false except `folder_open`, which defaults to true. Writing the track
// again must bring back the full set of 21 keys in their fixed order, with null for the absent
// folder, instrument and elastic values.
TEST(TrackJson, RequiredKeysOnly) {
  auto r = json::from_text<track::Track>(track_with(""));
  ASSERT_TRUE(r) << r.error().to_string();
  const track::Track& t = *r;
  EXPECT_FALSE(t.hidden || t.inactive || t.frozen || t.ticks_timebase || t.pinned);
  EXPECT_TRUE(t.folder_open);
  EXPECT_EQ(t.comments, "");
  EXPECT_FALSE(t.folder || t.instrument || t.elastic);
  const std::string w = json::to_text(t);
  auto d = session_test::Doc::parse(w);
  std::vector<std::string> keys;
  for (auto& [k, v] : d.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "kind", "format", "color", "height", "playlists",
                                            "active_playlist", "mixer", "automation", "view", "hidden", "inactive",
                                            "frozen", "comments", "folder", "folder_open", "instrument",
                                            "ticks_timebase", "elastic", "pinned"}));
  EXPECT_TRUE(d["folder_open"].get<bool>());
  EXPECT_TRUE(d["folder"].is_null() && d["instrument"].is_null() && d["elastic"].is_null());
  EXPECT_EQ(read_ok<track::Track>(w), t);
}

TEST(TrackJson, Values) {
  check_cases<track::Track>({
      {R"({"id": 1})", "missing field `name`"},
      {track_with(R"("later": [1, {"x": null}])"), ""},
  });
  // Build the failing variants by replacing one value of the required set.
  auto replaced = [](const std::string& key, const std::string& value) {
    // Works on the parsed tree because the key is already there. An empty `value` removes the key;
    // otherwise it is parsed as JSON, so a string value has to arrive with its quotes.
    auto d = session_test::Doc::parse(track_with(""));
    if (value.empty()) d.erase(key);
    else d[key] = session_test::Doc::parse(value);
    return d.dump();
  };
  // The height variants split in two: "Custom" needs a number with it and is refused as a bare
  // string, while "Medium" takes no data and is refused with 1. Errors inside nested records, such
  // as a playlist without `clips`, surface through the track's own read.
  check_cases<track::Track>({
      {replaced("view", ""), "missing field `view`"},
      {replaced("automation", ""), "missing field `automation`"},
      {replaced("color", "null"), "expected an array of length 3"},
      {replaced("color", "[1, 2]"), "invalid length 2"},
      {replaced("height", R"("Custom")"), "expected newtype variant"},
      {replaced("height", R"("medium")"), "unknown variant `medium`"},
      {replaced("height", R"({"Custom": 70000})"), "expected u16"},
      {replaced("height", R"({"Medium": 1})"), "expected unit"},
      {replaced("kind", R"("VCA")"), "unknown variant `VCA`"},
      {replaced("active_playlist", "1.0"), "expected u64"},
      {replaced("active_playlist", "-1"), "expected u64"},
      {replaced("playlists", R"([{"name": "x"}])"), "missing field `clips`"},
      {replaced("playlists", R"([{"name": "x", "clips": [], "extra": 1}])"), ""},
      {replaced("playlists", R"([7])"), "expected struct Playlist"},
      {"[]", "invalid length 0, expected struct Track with 21 elements"},
      {"true", "expected struct Track"},
  });
  // Reads the height through a whole track, so the field is tested in the place where it is
  // stored. `{"Jumbo": null}` is accepted as another spelling of the bare name, but the writer
  // uses the bare string for heights without data, as the "Micro" line shows.
  auto height = [&](const std::string& h) { return read_ok<track::Track>(replaced("height", h)).height; };
  EXPECT_EQ(height(R"("Medium")"), track::TrackHeight(track::TrackHeight::Kind::Medium));
  EXPECT_EQ(height(R"({"Custom": 120})"), track::TrackHeight::custom(120));
  EXPECT_EQ(height(R"({"Fit": 300})"), track::TrackHeight::fit(300));
  EXPECT_EQ(height(R"({"Jumbo": null})"), track::TrackHeight(track::TrackHeight::Kind::Jumbo));
  EXPECT_EQ(read_ok<track::Track>(replaced("kind", R"("Vca")")).kind, track::TrackKind::Vca);
  // The track made for this test has a single playlist, yet an index of 5 reads without error.
  // Code that uses `active_playlist` after reading cannot assume that it points at an existing
  // playlist.
  EXPECT_EQ(read_ok<track::Track>(replaced("active_playlist", "5")).active_playlist, 5u);
  EXPECT_EQ(json::to_text(track::TrackHeight::custom(120), {.pretty = false}), R"({"Custom":120})");
  EXPECT_EQ(json::to_text(track::TrackHeight(track::TrackHeight::Kind::Micro), {.pretty = false}), R"("Micro")");
}

// The kind decides the format, view and timebase of a new track. A MIDI track becomes mono even
// though stereo is passed in, and there is one pan per channel: one for mono, two for stereo. MIDI
// and instrument tracks start in the notes view with a tick timebase.
TEST(Track, MakeByKind) {
  using track::TrackKind;
  auto midi = track::Track::make(ids::TrackId(1), "M", TrackKind::Midi, mixer::ChannelFormat::Kind::Stereo, {});
  EXPECT_EQ(midi.format, mixer::ChannelFormat(mixer::ChannelFormat::Kind::Mono));
  EXPECT_EQ(midi.mixer.pan.size(), 1u);
  EXPECT_EQ(midi.view, "notes");
  EXPECT_TRUE(midi.ticks_timebase);
  auto audio = track::Track::make(ids::TrackId(2), "A", TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, {});
  EXPECT_EQ(audio.mixer.pan.size(), 2u);
  EXPECT_EQ(audio.view, "waveform");
  ASSERT_EQ(audio.playlists.size(), 1u);
  EXPECT_EQ(audio.playlists[0].name, "A");
  EXPECT_TRUE(audio.playlists[0].clips.empty());
  EXPECT_EQ(audio.height, track::TrackHeight(track::TrackHeight::Kind::Medium));
  auto inst = track::Track::make(ids::TrackId(3), "I", TrackKind::Instrument, mixer::ChannelFormat::Kind::Stereo, {});
  EXPECT_EQ(inst.view, "notes");
  EXPECT_TRUE(inst.ticks_timebase);
  auto aux = track::Track::make(ids::TrackId(4), "X", TrackKind::Aux, mixer::ChannelFormat::Kind::Stereo, {});
  EXPECT_EQ(aux.view, "volume");
  EXPECT_FALSE(aux.ticks_timebase);
  EXPECT_EQ(track::Track::make(ids::TrackId(5), "V", TrackKind::Video, {}, {}).view, "waveform");
}

// The number in the name comes from how many playlists there are and not from the active index,
// which is set to a useless 7 first. The track starts with one playlist, so the first pass is the
// second and is called "Gtr.02".
TEST(Track, PassPlaylistsAreNumberedFromTheCountAndBecomeActive) {
  auto gtr = track::Track::make(ids::TrackId(1), "Gtr", track::TrackKind::Audio, mixer::ChannelFormat::Kind::Mono, {});
  gtr.active_playlist = 7;  // indexes none
  EXPECT_EQ(gtr.add_pass_playlist().name, "Gtr.02");
  EXPECT_EQ(gtr.active_playlist, 1u);
  // Eight more passes after the two existing playlists make ten, which checks that the two-digit
  // number goes from 09 to 10 without an extra zero. The newest pass is also the active one.
  for (int i = 0; i < 8; ++i) gtr.add_pass_playlist();
  EXPECT_EQ(gtr.playlists.back().name, "Gtr.10");
  EXPECT_EQ(gtr.active(), &gtr.playlists.back());
}

TEST(Track, KindsHeightsAndLanes) {
  using track::TrackHeight;
  using track::TrackKind;
  // Kinds are found by a short id or by a longer label, in either case of letters. The text is not
  // trimmed, so the trailing space in "audio " makes the lookup fail.
  EXPECT_EQ(track::track_kind_from_id("AUDIO"), TrackKind::Audio);
  EXPECT_EQ(track::track_kind_from_id("audio track"), TrackKind::Audio);
  EXPECT_EQ(track::track_kind_from_id("Routing Folder Track"), TrackKind::Folder);
  EXPECT_EQ(track::track_kind_from_id("master fader"), TrackKind::Master);
  EXPECT_EQ(track::track_kind_from_id("vca master"), TrackKind::Vca);
  EXPECT_EQ(track::track_kind_from_id("audio "), std::nullopt);
  // A custom height is kept between 16 and 440 points: 0 gives 16 and 1000 gives 440. A fitted
  // height has the same lower bound but is not cut at 440, so 1000 stays 1000.
  EXPECT_EQ(TrackHeight::custom(0).points(), 16.0f);
  EXPECT_EQ(TrackHeight::custom(1000).points(), 440.0f);
  EXPECT_EQ(TrackHeight::fit(5).points(), 16.0f);
  EXPECT_EQ(TrackHeight::fit(1000).points(), 1000.0f);
  EXPECT_EQ(TrackHeight(TrackHeight::Kind::Small).points(), 46.0f);
  EXPECT_EQ(TrackHeight::from_id("MEDIUM"), TrackHeight(TrackHeight::Kind::Medium));
  // An id cannot carry the number that a custom height needs, so neither "custom" nor a bare
  // number gives a height.
  EXPECT_EQ(TrackHeight::from_id("custom"), std::nullopt);
  EXPECT_EQ(TrackHeight::from_id("88"), std::nullopt);

  auto t = track::Track::make(ids::TrackId(1), "A", TrackKind::Audio, mixer::ChannelFormat::Kind::Mono, {});
  // `lane` just looks and gives null when there is no such lane, leaving the automation list
  // empty. `lane_mut` below adds the lane when it is missing, so calling it merely to look would
  // change the track.
  EXPECT_EQ(t.lane(automation::AutoParam::pan(0)), nullptr);
  EXPECT_TRUE(t.automation.empty());
  // Both calls name the same parameter and must reach the same lane, which ends up with two
  // points. The call with a first argument of 2 differs in that alone and gets a lane of its own,
  // giving two lanes and not three.
  t.lane_mut(automation::AutoParam::plugin(1, "q")).set_point(5, 1.0f);
  t.lane_mut(automation::AutoParam::plugin(1, "q")).set_point(6, 1.0f);
  t.lane_mut(automation::AutoParam::plugin(2, "q"));
  ASSERT_EQ(t.automation.size(), 2u);
  EXPECT_TRUE(t.automation[0].enabled);
  EXPECT_EQ(t.automation[0].points->size(), 2u);
  EXPECT_NE(t.lane(automation::AutoParam::plugin(2, "q")), nullptr);
}

// Clips are ordered by start, then by id. The clip at 50 comes first, then at 100 the id 4 comes
// before 9. Two clips share both start and id and differ in length, so they show that equal clips
// keep the order they had.
TEST(Playlist, SortsByStartThenIdStably) {
  track::Playlist p;
  p.clips = {session_test::audio_clip(9, 100, 1), session_test::audio_clip(5, 50, 1),
             session_test::audio_clip(4, 100, 1), session_test::audio_clip(4, 100, 2)};
  p.sort();
  std::vector<std::pair<std::uint64_t, std::int64_t>> got;
  for (auto& c : p.clips) got.emplace_back(c.id.value, c.length);
  EXPECT_EQ(got, (std::vector<std::pair<std::uint64_t, std::int64_t>>{{5, 1}, {4, 1}, {4, 2}, {9, 1}}));
}

// ---------------------------------------------------------------------------
// Zoom records and the edit state.

TEST(ZoomJson, Values) {
  // Whole numbers are accepted for the floating-point fields. Once `waveform_zoom` is set back to
  // 1 the record equals a default ZoomState, which pins the other defaults to the numbers in this
  // text.
  auto z = read_ok<session::ZoomState>(R"({"samples_per_px": 1024, "scroll": 0, "waveform_zoom": 2, "presets": [64, 256, 1024, 4096, 16384]})");
  EXPECT_EQ(z.waveform_zoom, 2.0f);
  z.waveform_zoom = 1.0f;
  EXPECT_EQ(z, session::ZoomState{});
  check_cases<session::ZoomState>({
      {R"({"samples_per_px": 1, "scroll": 0, "waveform_zoom": 1, "presets": [1, 2, 3, 4]})", "invalid length 4"},
      {R"({"samples_per_px": 1, "scroll": 0, "waveform_zoom": 1, "presets": [1, 2, 3, 4, 5, 6]})", "invalid length 6"},
      {R"({"samples_per_px": 1, "scroll": 0.0, "waveform_zoom": 1, "presets": [1, 2, 3, 4, 5]})", "expected i64"},
      {R"({"samples_per_px": 1, "scroll": 0, "presets": [1, 2, 3, 4, 5]})", "missing field `waveform_zoom`"},
      {R"([1, 0, 1, [1, 2, 3, 4, 5]])", ""},
  });
  // Heights are stored as a list of pairs of track id and height. An object keyed by id, an
  // incomplete pair and a triple are refused in the table below.
  auto t = read_ok<session::ZoomToggle>(R"({"samples_per_px": 1024.0, "scroll": 0, "heights": [[3, "Medium"], [7, {"Custom": 120}]]})");
  ASSERT_EQ(t.heights.size(), 2u);
  EXPECT_EQ(t.heights[1], std::make_pair(ids::TrackId(7), track::TrackHeight::custom(120)));
  EXPECT_EQ(json::to_text(t, {.pretty = false}),
            R"({"samples_per_px":1024.0,"scroll":0,"heights":[[3,"Medium"],[7,{"Custom":120}]]})");
  EXPECT_TRUE(read_ok<session::ZoomToggle>(R"({"samples_per_px": 1, "scroll": 0, "heights": []})").heights.empty());
  check_cases<session::ZoomToggle>({
      {R"({"samples_per_px": 1, "scroll": 0, "heights": [{"3": "Medium"}]})", "expected an array of length 2"},
      {R"({"samples_per_px": 1, "scroll": 0, "heights": [[3]]})", "invalid length 1"},
      {R"({"samples_per_px": 1, "scroll": 0, "heights": [[3, "Medium", 1]]})", "invalid length 3"},
      {R"({"samples_per_px": 1, "scroll": 0})", "missing field `heights`"},
  });
}

// The edit state as written by default, as a tree to take keys out of.
session_test::Doc default_edit_doc() { return session_test::Doc::parse(json::to_text(session::EditState{})); }

// A missing key does not have to read as the value a fresh EditState has. `flags` becomes empty
// although a new state has default flags, and `sub_counter` becomes absent although a new state
// has Samples. Writing the result gives 42 keys again, with null for the absent counter.
TEST(EditStateJson, OptionalKeysAndDefaults) {
  auto d = default_edit_doc();
  EXPECT_EQ(d.size(), 42u);
  EXPECT_EQ(d["grid"].dump(), R"({"Note":{"value":"Sixteenth","dotted":false,"triplet":false}})");
  EXPECT_EQ(d["nudge"].dump(), R"({"Seconds":1.0})");
  for (const char* k : {"selected_clips", "selected_sources", "grid_lines", "flags", "values", "sub_counter", "zoom_toggle"})
    d.erase(k);
  auto e = read_ok<session::EditState>(d.dump());
  EXPECT_TRUE(e.selected_clips.empty() && e.selected_sources.empty());
  EXPECT_TRUE(e.grid_lines);
  EXPECT_TRUE(e.flags.empty());  // not the five default flags
  EXPECT_TRUE(e.values.empty());
  EXPECT_FALSE(e.sub_counter);
  EXPECT_FALSE(e.zoom_toggle);
  auto back = session_test::Doc::parse(json::to_text(e));
  EXPECT_TRUE(back["sub_counter"].is_null());
  EXPECT_EQ(back["flags"].dump(), "[]");
  EXPECT_EQ(back.size(), 42u);
}

// Removes one key at a time from a fresh copy of the full document, so the message can name no
// other key. It is compared whole and not as a substring.
TEST(EditStateJson, EveryRequiredKeyIsRequired) {
  const auto full = default_edit_doc();
  const std::set<std::string> optional{"selected_clips", "selected_sources", "grid_lines", "sub_counter",
                                       "zoom_toggle", "flags", "values"};
  int required = 0;
  for (auto& [k, v] : full.items()) {
    if (optional.contains(k)) continue;
    ++required;
    auto d = full;
    d.erase(k);
    EXPECT_EQ(read_error<session::EditState>(d.dump()), "missing field `" + k + "`");
  }
  // The 42 written keys less the seven optional ones leave 35. The count makes a newly added
  // required key show up here, since the loop alone would accept it silently.
  EXPECT_EQ(required, 35);
}

TEST(EditStateJson, Values) {
  // Assigning to a key replaces its value or adds it if it is new, so the same helper also makes
  // the documents with an unknown key.
  auto with = [](const std::string& key, const std::string& value) {
    auto d = default_edit_doc();
    d[key] = session_test::Doc::parse(value);
    return d.dump();
  };
  check_cases<session::EditState>({
      {with("tool", R"("smart")"), "unknown variant `smart`"},
      {with("tool", R"({"Smart": null})"), ""},
      {with("tool", R"({"Smart": 1})"), "expected unit"},
      {with("edit_mode", R"("GridRelative")"), ""},
      {with("countoff_bars", "-1"), "expected u32"},
      {with("countoff_bars", "2.5"), "expected u32"},
      {with("countoff_bars", "0"), ""},
      {with("playhead", "1.5"), "expected i64"},
      {with("values", R"({"a": "x"})"), "expected f64"},
      {with("flags", R"([1])"), "expected a string"},
      {with("later_version_key", R"({"x": [1]})"), ""},
  });
  EXPECT_EQ(read_ok<session::EditState>(with("grid_lines", "false")).grid_lines, false);
  EXPECT_EQ(read_ok<session::EditState>(with("values", R"({"video.sync_offset": 3})")).values.at("video.sync_offset"), 3.0);
  // Flags are kept as a sorted set: three entries with one repeated read as two and are written in
  // alphabetical order, not in the order of the input.
  auto f = read_ok<session::EditState>(with("flags", R"(["waveform.peak", "view.clip.name", "waveform.peak"])"));
  EXPECT_EQ(f.flags.size(), 2u);
  EXPECT_EQ(session_test::Doc::parse(json::to_text(f))["flags"].dump(), R"(["view.clip.name","waveform.peak"])");
  // Unknown keys are accepted but not kept, so reading a text and writing it again drops them.
  auto unknown = session_test::Doc::parse(json::to_text(read_ok<session::EditState>(with("later_version_key", "1"))));
  EXPECT_FALSE(unknown.contains("later_version_key"));
}

// By position a value can be left out at the end and nowhere else. Seven keys are optional in the
// object form, but here the first forty elements are needed and just `flags` and `values`, the
// last two, may be missing.
TEST(EditStateJson, ArrayForm) {
  auto d = default_edit_doc();
  session_test::Doc arr = session_test::Doc::array();
  for (auto& [k, v] : d.items()) arr.push_back(v);
  ASSERT_EQ(arr.size(), 42u);
  auto forty = arr;
  forty.erase(forty.begin() + 40, forty.end());
  auto e = read_ok<session::EditState>(forty.dump());
  EXPECT_TRUE(e.flags.empty());
  EXPECT_TRUE(e.values.empty());
  auto forty_one = arr;
  forty_one.erase(41);
  // Dropping index 41 removes `values` and leaves `flags` at index 40, so the flags come from the
  // text and equal the defaults it was written with. With forty elements they were empty.
  EXPECT_EQ(read_ok<session::EditState>(forty_one.dump()).flags, session::EditState{}.flags);
  auto thirty_nine = forty;
  thirty_nine.erase(39);
  EXPECT_THAT(read_error<session::EditState>(thirty_nine.dump()), HasSubstr("invalid length 39"));
  auto forty_three = arr;
  forty_three.push_back(1);
  EXPECT_THAT(read_error<session::EditState>(forty_three.dump()), HasSubstr("invalid length 43"));
}

// Flag names are matched by exact case, while the ids of edit modes and tools ignore it. A mode
// may have several ids, but the underscore is required: neither a space nor leaving it out is
// accepted.
TEST(EditState, DefaultFlagsAndIds) {
  session::EditState e;
  EXPECT_TRUE(e.flag("view.clip.name"));
  EXPECT_FALSE(e.flag("VIEW.CLIP.NAME"));
  EXPECT_FALSE(session::EditState{.flags = {}}.flag("view.clip.name"));
  EXPECT_EQ(e.sub_counter, format::TimeFormat::Samples);
  using session::EditMode;
  for (const char* t : {"grid_relative", "REL_GRID", "Relative_Grid"}) EXPECT_EQ(session::edit_mode_from_id(t), EditMode::GridRelative) << t;
  EXPECT_EQ(session::edit_mode_from_id("ABSOLUTE_grid"), EditMode::Grid);
  for (const char* t : {"", "grid relative", "gridrelative"}) EXPECT_EQ(session::edit_mode_from_id(t), std::nullopt) << t;
  EXPECT_EQ(session::tool_from_id("SMART"), session::Tool::Smart);
  EXPECT_EQ(session::tool_from_id("smart!"), std::nullopt);
}

}  // namespace
}  // namespace zadoziv
