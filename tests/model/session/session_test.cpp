// The session document: constructors, the version gate, the typed read with its missing
// and repeated keys, writing, non-finite floats, lookups and additions, copy-on-write.
#include "model/session.hpp"
#include "session_fixture.hpp"
#include "support/alloc_counter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zadoziv::session {
namespace {

using session_test::Doc;
using session_test::doc_of;
using session_test::read_doc;
using ::testing::HasSubstr;

// The top-level keys in the order they are written. The order matters: the default session's keys
// are compared with this list as a sequence, and the array form of the record takes its values by
// the same positions.
constexpr std::array<const char*, 19> kKeys{
    "format_version", "name",    "sample_rate", "bit_depth", "frame_rate", "timecode_start", "tempo",
    "key_signatures", "tracks",  "sources",     "videos",    "busses",     "outputs",        "markers",
    "groups",         "edit",    "next_id",     "comments",  "midi_originals"};

// The tree keeps keys in document order, so comparing the result with a list checks the order as
// well as the names.
std::vector<std::string> keys_of(const Doc& d) {
  std::vector<std::string> k;
  for (auto& [key, v] : d.items()) k.push_back(key);
  return k;
}

TEST(Session, DefaultAndNew) {
  const Session d;
  EXPECT_EQ(d, Session::make("Untitled", 48000));
  EXPECT_EQ(d.format_version, 1u);
  EXPECT_EQ(d.bit_depth, BitDepthSetting::Int24);
  EXPECT_EQ(d.frame_rate, timecode::FrameRate::Fps30);
  EXPECT_EQ(d.tempo, tempo::TempoMap::standard());
  ASSERT_EQ(d.outputs.size(), 1u);
  EXPECT_EQ(d.outputs[0], (mixer::OutputPath{"Out 1-2", 0, mixer::ChannelFormat::Kind::Stereo}));
  // Two seconds of pre-roll: 2 * 48000.
  EXPECT_EQ(d.edit.pre_roll, 96000);
  EXPECT_EQ(d.next_id, 1u);
  // The last row needs 64-bit arithmetic: 2 * 4294967295 is 8589934590, while a 32-bit product
  // would wrap to 4294967294. A rate of 0 is accepted here and gives a roll of 0.
  for (auto [rate, roll] : std::vector<std::pair<std::uint32_t, std::int64_t>>{
           {44100, 88200}, {0, 0}, {4294967295u, 8589934590}}) {
    const Session s = Session::make("n", rate);
    EXPECT_EQ(s.edit.pre_roll, roll) << rate;
    EXPECT_EQ(s.edit.post_roll, roll) << rate;
    EXPECT_EQ(s.sample_rate.hz, rate);
  }
}

TEST(Session, DefaultWrittenAndReadBackIsEqual) {
  const Session d;
  const std::string text = d.to_json();
  EXPECT_NE(text.back(), '\n');
  auto back = Session::from_json(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, d);
  // Equal text, not just an equal value: opening and saving without a change must leave the
  // document as it was.
  EXPECT_EQ(back->to_json(), text);
  const Doc doc = Doc::parse(text);
  EXPECT_EQ(keys_of(doc), std::vector<std::string>(kKeys.begin(), kKeys.end()));
  EXPECT_EQ(doc["format_version"], 1);
  EXPECT_EQ(doc["midi_originals"].dump(), "{}");
  // The folder path is not part of the text.
  Session with_path = d;
  // The path takes part in equality, so a session that has one differs from its own copy read back
  // from text.
  with_path.folder_path = "/tmp/x";
  EXPECT_NE(*Session::from_json(with_path.to_json()), with_path);
}

TEST(Session, NewSessionsAtValidRatesRoundTrip) {
  for (std::uint32_t rate : {8000u, 44100u, 96000u, 768000u}) {
    // The rolls follow the rate, so a reader that fell back to the 48000 Hz defaults would fail at
    // the other rates.
    const Session s = Session::make("n", rate);
    auto back = Session::from_json(s.to_json());
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, s) << rate;
  }
}

TEST(Session, RichSessionRoundTrips) {
  const Session s = session_test::rich_session();
  const std::string text = s.to_json();
  auto back = Session::from_json(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, s);
  EXPECT_EQ(back->to_json(), text);
  const Doc d = Doc::parse(text);
  // JSON object keys are strings, so the numeric clip id is written in quotes and has to be parsed
  // back to a number.
  EXPECT_EQ(d["midi_originals"].begin().key(), "103");
  // A key signature is a bare pair of position and name, without field names.
  EXPECT_EQ(d["key_signatures"][1].dump(), R"([88200,"A minor"])");
  EXPECT_EQ(d["bit_depth"], "Float32");
  EXPECT_EQ(d["frame_rate"], "Fps29_97Drop");
}

TEST(Session, VersionGate) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  const std::string missing = "not a Dazuvoda Ridoz session: missing format_version";
  // A complete document with just the version changed, so that nothing but the gate can decide its
  // outcome.
  Doc v0 = doc_of(Session{});
  v0["format_version"] = 0;
  // Whatever is not a non-negative integer counts as a missing version, including 1.0, -0 and a
  // number in quotes. The gate runs before the typed read: version 1099511627776 is reported as
  // too new although its name is a number. Versions above 32 bits are held at 4294967295; cutting
  // 2^40 down to 32 bits would give 0, which is a version that opens.
  const std::vector<Case> cases{
      {"[]", missing},
      {"{}", missing},
      {R"({"format_version": "1"})", missing},
      {R"({"format_version": -1})", missing},
      {R"({"format_version": 1.0})", missing},
      {R"({"format_version": -0})", missing},
      {R"({"format_version": null})", missing},
      {R"(["format_version", 1])", missing},
      {R"({"format_version": 2})", "session file version 2, is newer than this Dazuvoda Ridoz supports"},
      {R"({"format_version": 1099511627776, "name": 5})",
       "session file version 4294967295, is newer than this Dazuvoda Ridoz supports"},
      {R"({"format_version": 18446744073709551615})",
       "session file version 4294967295, is newer than this Dazuvoda Ridoz supports"},
      {R"({"format_version": 1})", "not a Dazuvoda Ridoz session: missing field `name`"},
      {v0.dump(), ""},
      {"{\"format_version\": 1,", "not a Dazuvoda Ridoz session: "},
      {"nonsense", "not a Dazuvoda Ridoz session: "},
  };
  for (const Case& c : cases) {
    auto r = Session::from_json(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
      // An older version is kept and written back as it was, not raised to 1.
      EXPECT_EQ(r->format_version, 0u);
      EXPECT_EQ(Doc::parse(r->to_json())["format_version"], 0);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_THAT(r.error().to_string(), HasSubstr(c.error)) << c.text;
    }
  }
  // A caller can tell a newer document from a broken one by the kind, and gets the version as a
  // number without parsing the message.
  auto too_new = Session::from_json(R"({"format_version": 2})");
  EXPECT_EQ(too_new.error().kind(), SessionError::Kind::TooNew);
  EXPECT_EQ(too_new.error().version(), 2u);
  // The stray bracket stands on the third line of the text, which is the line the message has to
  // name.
  auto syntax = Session::from_json("{\n  \"format_version\": 1,\n  ]");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().kind(), SessionError::Kind::Invalid);
  EXPECT_THAT(syntax.error().to_string(), HasSubstr("at line 3 column"));
  // A message given this way comes out unchanged, without the "not a session" prefix.
  EXPECT_EQ(SessionError::other("disk on fire").to_string(), "disk on fire");
}

TEST(Session, MissingKeys) {
  const Doc full = doc_of(session_test::rich_session());
  // These four may be absent and then read as empty; a key added to this set must also have an
  // empty default in the reader.
  const std::set<std::string> optional{"key_signatures", "videos", "comments", "midi_originals"};
  for (const char* k : kKeys) {
    // The version gate reports this key in different words, which VersionGate covers.
    if (std::string(k) == "format_version") continue;
    Doc d = full;
    d.erase(k);
    auto r = read_doc(d);
    if (optional.contains(k)) {
      ASSERT_TRUE(r) << k << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r) << k;
      EXPECT_EQ(r.error().to_string(), std::string("not a Dazuvoda Ridoz session: missing field `") + k + "`");
    }
  }
  Doc d = full;
  // Removing the four together shows that their defaults do not depend on one another.
  for (const char* k : {"key_signatures", "videos", "comments", "midi_originals"}) d.erase(k);
  auto r = read_doc(d);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->key_signatures.empty() && r->videos.empty() && r->comments.empty() && r->midi_originals->empty());
  // Writing puts the absent keys back, so a short document has all 19 again after one save.
  EXPECT_EQ(keys_of(doc_of(*r)).size(), 19u);
  // "buses" is not the bus list.
  Doc buses = full;
  // The value moves to the other spelling. An unknown key is ignored, so the complaint is about
  // the missing `busses` and not about `buses`.
  buses["buses"] = buses["busses"];
  buses.erase("busses");
  EXPECT_EQ(read_doc(buses).error().to_string(), "not a Dazuvoda Ridoz session: missing field `busses`");
  // Nested records name their own missing keys.
  Doc nested = full;
  // The message gives the bare inner key, with no path to the record that lacks it.
  nested["markers"][0].erase("end");
  EXPECT_EQ(read_doc(nested).error().to_string(), "not a Dazuvoda Ridoz session: missing field `end`");
  // Starts again from the full document; otherwise `end` would still be missing and could be
  // reported first.
  nested = full;
  nested["groups"][0].erase("color");
  EXPECT_EQ(read_doc(nested).error().to_string(), "not a Dazuvoda Ridoz session: missing field `color`");
  nested = full;
  nested["edit"].erase("click");
  EXPECT_EQ(read_doc(nested).error().to_string(), "not a Dazuvoda Ridoz session: missing field `click`");
}

// A key given twice anywhere in the document fails the read, naming the key.
TEST(Session, RepeatedKeys) {
  const Doc full = doc_of(session_test::rich_session());
  struct Case {
    // Steps are a key or an index, as the tree is indexed by either: {"tracks", 0, "mixer"} leads
    // to the mixer of the first track. An empty path is the document itself.
    std::vector<std::variant<std::string, int>> path;  // the object holding the key
    std::string key;
  };
  // The rows cover records at several depths, and also free-form maps such as `values`, where the
  // keys are data and not field names.
  const std::vector<Case> cases{
      {{}, "name"},
      {{}, "format_version"},
      {{}, "midi_originals"},
      {{"tracks", 0}, "id"},
      {{"tracks", 0, "playlists", 0}, "clips"},
      {{"tracks", 0, "playlists", 0, "clips", 0}, "start"},
      {{"tracks", 0, "mixer"}, "volume_db"},
      {{"sources", 0}, "frames"},
      {{"videos", 0}, "codec"},
      {{"markers", 0}, "kind"},
      {{"groups", 0}, "letter"},
      {{"edit"}, "tool"},
      {{"edit", "zoom"}, "presets"},
      {{"edit", "values"}, "video.sync_offset"},
      {{"tempo"}, "tempos"},
  };
  for (const Case& c : cases) {
    Doc d = full;
    Doc* obj = &d;
    for (const auto& p : c.path) obj = std::holds_alternative<int>(p) ? &(*obj)[std::get<int>(p)] : &(*obj)[std::get<std::string>(p)];
    // Indexing with an absent key would quietly insert a null, so a path that no longer matches
    // the document has to stop here.
    ASSERT_TRUE(obj->is_object() && obj->contains(c.key)) << c.key;
    // Put a marker key first, then rename it in the text to the repeated key.
    Doc copy = Doc::object();
    // The tree cannot hold one key twice, so the copy goes in under a placeholder. It carries the
    // key's real value, which leaves the repetition as the sole fault.
    copy["\x01marker"] = (*obj)[c.key];
    // Added after the placeholder, so the original key is the second occurrence in the text.
    for (auto& [k, v] : obj->items()) copy[k] = v;
    *obj = copy;
    std::string text = d.dump(2);
    const auto at = text.find("\"\\u0001marker\"");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::string("\"\\u0001marker\"").size(), "\"" + c.key + "\"");
    auto r = Session::from_json(text);
    ASSERT_FALSE(r) << c.key;
    EXPECT_THAT(r.error().to_string(),
                HasSubstr("not a Dazuvoda Ridoz session: duplicate field `" + c.key + "`"));
  }
}

TEST(Session, ReadFaults) {
  const Doc full = doc_of(Session{});
  // Overwrites the key in place, or appends it when the document does not have it, as with
  // unknown_key.
  auto with = [&](const std::string& key, const std::string& value) {
    Doc d = full;
    d[key] = Doc::parse(value);
    return read_doc(d);
  };
  struct Case {
    std::string key, value, error;
  };
  // An empty error means the value must read. A variant may be a string or a one-key map holding
  // null. Clip ids used as keys must be in plain decimal form, so "012" is refused although it is
  // a number. The sample rate 4294967296 is one more than 32 bits can hold.
  const std::vector<Case> cases{
      {"bit_depth", R"("Int24")", ""},
      {"bit_depth", R"("int24")", "unknown variant `int24`, expected one of `Int16`, `Int24`, `Float32`"},
      {"bit_depth", R"({"Float32": null})", ""},
      {"bit_depth", "24", "expected string or map"},
      {"key_signatures", R"([[0, "C major"]])", ""},
      {"key_signatures", R"([[0]])", "invalid length 1"},
      {"key_signatures", R"([[0, "C", 1]])", "invalid length 3"},
      {"key_signatures", R"([["0", "C"]])", "expected i64"},
      {"midi_originals", R"({"12": {"notes": [], "ctrls": []}})", ""},
      {"midi_originals", R"({"twelve": {"notes": [], "ctrls": []}})", "expected u64"},
      {"midi_originals", R"({"012": {"notes": [], "ctrls": []}})", "expected u64"},
      {"next_id", "-1", "expected u64"},
      {"next_id", "null", "expected u64"},
      {"timecode_start", "1.5", "expected i64"},
      {"sample_rate", "4294967296", "expected u32"},
      {"tracks", "{}", "expected a sequence"},
      {"name", "null", "expected a string"},
      {"unknown_key", "[1, 2]", ""},
  };
  for (const Case& c : cases) {
    auto r = with(c.key, c.value);
    if (c.error.empty()) EXPECT_TRUE(r) << c.key << " " << c.value << ": " << r.error().to_string();
    else {
      ASSERT_FALSE(r) << c.key << " " << c.value;
      EXPECT_THAT(r.error().to_string(), HasSubstr(c.error)) << c.key << " " << c.value;
    }
  }
  Doc d = full;
  // The same value reads without error in the table above; the default session has no clips, so 12
  // cannot match one.
  d["midi_originals"] = Doc::parse(R"({"12": {"notes": [], "ctrls": []}})");
  // The entry names no clip of the session, so the repair drops it.
  EXPECT_TRUE(read_doc(d)->midi_originals->empty());
}

TEST(Session, ArrayFormOfTheRecord) {
  const Session s = session_test::rich_session();
  const Doc d = doc_of(s);
  Doc arr = Doc::array();
  // Without keys the position decides the field, so the values must go in document order.
  for (auto& [k, v] : d.items()) arr.push_back(v);
  // Reads through the JSON layer directly, since Session::from_json turns an array away at the
  // version gate.
  auto r = json::from_text<Session>(arr.dump());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, s);
  // Positions 17 and 18 are comments and midi_originals, the last two fields and both optional, so
  // the array may end before them.
  arr.erase(arr.begin() + 17, arr.end());
  r = json::from_text<Session>(arr.dump());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->comments.empty());
  Doc short_arr = arr;
  // Position 16 is next_id, which is required; without it the array is too short to be a session.
  short_arr.erase(16);
  EXPECT_FALSE(json::from_text<Session>(short_arr.dump()));
}

// Floats that JSON cannot carry: the session still saves, and reads back as repaired.
TEST(Session, NonFiniteFloatsSaveAndReadBack) {
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  const double dinf = std::numeric_limits<double>::infinity();
  // The same changes with finite numbers give the text whose nulls are the absent
  // optional values; non-finite numbers must not add any.
  auto build = [](double x) {
    // NaN and the infinities keep their nature in this conversion, so the 32-bit fields get the
    // same kind of value as the 64-bit ones.
    const float f = static_cast<float>(x);
    Session s = session_test::rich_session();
    s.videos[0].frame_rate = x;
    s.videos[0].duration = x;
    s.edit.zoom.samples_per_px = x;
    s.edit.zoom.waveform_zoom = f;
    s.edit.zoom.presets[2] = x;
    s.edit.zoom_toggle->samples_per_px = x;
    s.edit.values["feet_frames.start"] = x;
    s.edit.nudge = grid::GridValue::seconds(x);
    s.tempo.tempos[0].bpm = x;
    track::Track& t = s.tracks[0].mut();
    t.mixer.volume_db = f;
    t.mixer.trim_db = f;
    t.mixer.pan[0] = f;
    t.mixer.inserts[0]->params["gain"] = f;
    // The send and the surround pan are absent in the rich session, so they have to be created
    // before a number can be put into them.
    t.mixer.sends[0] = mixer::SendSlot{};
    t.mixer.sends[0]->level_db = f;
    t.mixer.surround = mixer::SurroundPan{};
    t.mixer.surround->x = f;
    clip::Clip& c = t.playlists[0].clips[0];
    c.gain_db = f;
    c.stretch = x;
    c.fade_in.curvature = f;
    c.gain_env.push_back(clip::GainPoint{5, f});
    return s;
  };
  // Counts the word anywhere in the text, inside strings too; that does no harm, because the
  // strings are the same in both texts compared.
  auto nulls = [](const std::string& text) {
    std::size_t n = 0;
    for (auto p = text.find("null"); p != std::string::npos; p = text.find("null", p + 1)) ++n;
    return n;
  };
  const std::size_t baseline = nulls(build(0.5).to_json());
  for (int variant = 0; variant < 3; ++variant) {
    const double x = variant == 0 ? std::nan("") : variant == 1 ? dinf : -dinf;
    Session s = build(x);
    // This point is not part of the baseline, so it also shows that a non-finite point adds no
    // null to the text.
    s.tracks[0].mut().automation[0].points.mut().push_back(automation::AutomationPoint{99, fnan});
    const std::string text = s.to_json();
    EXPECT_EQ(nulls(text), baseline);
    auto back = Session::from_json(text);
    ASSERT_TRUE(back) << variant << ": " << back.error().to_string();
    // Each field falls back to its own neutral value: 0 for a level or a video rate, 1024 for the
    // zoom, 1 for the waveform zoom and the stretch.
    EXPECT_EQ(back->videos[0].frame_rate, 0.0);
    EXPECT_EQ(back->edit.zoom.samples_per_px, 1024.0);
    EXPECT_EQ(back->edit.zoom.waveform_zoom, 1.0f);
    EXPECT_EQ(back->edit.zoom.presets[2], 1024.0);
    // In a free-form map there is no default to fall back to, so the entry goes and its reader
    // falls back to 0.
    EXPECT_FALSE(back->edit.values.contains("feet_frames.start"));
    EXPECT_EQ(back->feet_frames_origin(), 0);
    EXPECT_EQ(back->tracks[0]->mixer.volume_db, 0.0f);
    EXPECT_EQ(back->tracks[0]->playlists[0].clips[0].stretch, 1.0);
    // The two finite points stay and the NaN point is dropped; one bad point does not cost the
    // whole lane.
    EXPECT_EQ(back->tracks[0]->automation[0].points->size(), 2u);
    // Once repaired, a second round trip changes nothing.
    EXPECT_EQ(Session::from_json(back->to_json())->to_json(), back->to_json());
  }
}

// A finite number beyond the 32-bit range, put in turn into every fractional number of a
// rich session: the session still opens, and only that value (or the list holding it)
// differs from the original.
TEST(Session, FloatsBeyondTheirRangeOpenWithTheRestKept) {
  Session rich = session_test::rich_session();
  // Goes in behind the point at 44100, out of time order; whatever opening does to such a list is
  // then already part of the original compared with below.
  rich.tracks[0].mut().automation[0].points.mut().push_back(automation::AutomationPoint{99, 0.5f});
  const Doc original = doc_of(*Session::from_json(rich.to_json()));  // as repaired on opening
  // Flattening gives one entry per leaf, keyed by its path, such as /edit/zoom/samples_per_px, so
  // two documents can be compared value by value.
  const Doc flat = original.flatten();
  std::size_t tried = 0;
  for (auto it = flat.begin(); it != flat.end(); ++it) {
    const std::string path = it.key();
    if (!it->is_number_float()) continue;
    ++tried;
    const Doc::json_pointer at(path);
    const std::string parent = at.parent_pointer().to_string();
    // The repair may drop an element from a list, which shifts the ones behind it, so changes
    // elsewhere in the same list are allowed.
    const bool in_list = original[at.parent_pointer()].is_array();
    // Finite as a 64-bit number, but beyond the largest 32-bit float of about 3.4e38, so narrowing
    // it would give an infinity.
    for (double big : {1e39, -1e39}) {
      Doc d = original;
      d[at] = big;
      auto back = read_doc(d);
      ASSERT_TRUE(back) << path << ": " << back.error().to_string();
      const Doc now = doc_of(*back).flatten();
      for (auto n = now.begin(); n != now.end(); ++n) {
        const std::string p = n.key();
        // The slash keeps the match to the list itself: without it, /a/1 would also cover /a/10.
        if (p == path || (in_list && p.starts_with(parent + "/"))) continue;
        // A path the original lacks is compared with null, so it passes only if its new value is
        // null.
        EXPECT_EQ(*n, flat.contains(p) ? flat.at(p) : Doc()) << path << " changed " << p;
      }
    }
  }
  // Guards the loop itself: if the text held hardly any fractional numbers, the checks above would
  // pass without testing much.
  EXPECT_GT(tried, 20u);
}

// ---------------------------------------------------------------------------
// Lookups and additions.

TEST(SessionEdits, AddTrackNamesColoursAndPlaces) {
  Session s;
  using track::TrackKind;
  const auto stereo = mixer::ChannelFormat::Kind::Stereo;
  auto a1 = s.add_track(TrackKind::Audio, stereo);
  auto a2 = s.add_track(TrackKind::Audio, stereo);
  // Added before the Aux track but listed after it, because Master stays at the end. Ids follow
  // the order of the calls, not the order of the list.
  auto m = s.add_track(TrackKind::Master, stereo);
  auto x = s.add_track(TrackKind::Aux, stereo);
  ASSERT_TRUE(a1 && a2 && m && x);
  EXPECT_EQ(a1->value, 1u);
  EXPECT_EQ(a2->value, 2u);
  std::vector<std::string> names;
  for (auto& t : s.tracks) names.push_back(t->name);
  // Numbers are counted per kind: the first Aux is 1 although two tracks came before it.
  EXPECT_EQ(names, (std::vector<std::string>{"Audio 1", "Audio 2", "Aux 1", "Master 1"}));
  EXPECT_EQ(s.track(*a1)->color, (track::Color{0x56, 0x84, 0xD6}));
  EXPECT_EQ(s.track(*a2)->color, (track::Color{0x5E, 0xAA, 0xD6}));
  EXPECT_EQ(s.track(*x)->color, (track::Color{0x50, 0xBE, 0xA8}));
  const track::Track* master = s.track(*m);
  EXPECT_EQ(master->color, kMasterColor);
  EXPECT_EQ(master->mixer.input, mixer::Route::main());
  EXPECT_EQ(master->mixer.output, mixer::Route::main());
  EXPECT_EQ(s.next_id, 5u);

  auto v1 = s.add_track(TrackKind::Video, stereo);
  auto v2 = s.add_track(TrackKind::Video, stereo);
  EXPECT_EQ(s.track(*v1)->name, "Video");
  // The first Video track has no number, so the second one is "Video 1" and not "Video 2".
  EXPECT_EQ(s.track(*v2)->name, "Video 1");
  // Two Audio, one Aux and two Video tracks make 5, and these 11 make 16, so the palette starts
  // over with the next track. Counting Master would make it 17 and give another colour.
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(s.add_track(TrackKind::Midi, stereo));
  auto seventeenth = s.add_track(TrackKind::Instrument, stereo);
  EXPECT_EQ(s.track(*seventeenth)->color, kTrackPalette[0]);  // sixteen non-Master tracks before it
  EXPECT_EQ(s.tracks.back()->kind, TrackKind::Master);
}

TEST(SessionEdits, UniqueTrackNames) {
  struct Case {
    std::vector<std::string> existing;
    std::string base, expected;
  };
  // A base such as "Audio" or "Master" is numbered even when it is free, and takes the lowest
  // unused number, filling gaps. "Lead" is used as it is until it is taken. Numbers count only in
  // plain form, so "Audio 02" and "Audio +2" leave 2 free, and names are compared with regard to
  // case and trailing spaces.
  const std::vector<Case> cases{
      {{"Audio 1", "Audio 3"}, "Audio", "Audio 2"},
      {{"Audio 02", "Audio +2", "Audio 1"}, "Audio", "Audio 2"},
      {{}, "Lead", "Lead"},
      {{"Lead"}, "Lead", "Lead 1"},
      {{"Lead", "Lead 1"}, "Lead", "Lead 2"},
      {{"lead"}, "Lead", "Lead"},
      {{}, "", " 1"},
      {{}, "Master", "Master 1"},
      {{"Lead 1x", "Lead 1 "}, "Lead 1", "Lead 1"},
  };
  for (const Case& c : cases) {
    Session s;
    for (const auto& n : c.existing) {
      track::Track t = track::Track::make(ids::TrackId(s.next_id++), n, track::TrackKind::Audio, {}, {});
      // Pushed directly, since add_track could change the names that the case depends on.
      s.tracks.emplace_back(std::move(t));
    }
    EXPECT_EQ(s.unique_track_name(c.base), c.expected) << c.base;
  }
}

TEST(SessionEdits, IdsFromTheCounter) {
  Session s;
  // Id 0 is not handed out: the counter moves on to 1 first, so the bus gets 1 and the next id is
  // 2.
  s.next_id = 0;
  auto a = s.add_bus("A", mixer::ChannelFormat::Kind::Stereo);
  EXPECT_EQ(a->value, 1u);
  EXPECT_EQ(s.next_id, 2u);
  auto m = s.add_marker("m", markers::MarkerKind::Marker, 0, 0);
  EXPECT_EQ(m->value, 2u);
  // A counter at its end refuses instead of handing out an id that may be in use.
  s.next_id = std::numeric_limits<std::uint64_t>::max();
  EXPECT_FALSE(s.add_track(track::TrackKind::Audio, {}));
  EXPECT_FALSE(s.add_marker("x", markers::MarkerKind::Marker, 0, 0));
  // A refused addition leaves nothing behind; the single marker is the one added before.
  EXPECT_TRUE(s.tracks.empty());
  EXPECT_EQ(s.markers.size(), 1u);
}

TEST(SessionEdits, BusesAndMarkers) {
  Session s;
  auto a = s.add_bus("Reverb", mixer::ChannelFormat::Kind::Stereo);
  // Bus names match without regard to case, so this returns the existing bus and adds none.
  auto b = s.add_bus("REVERB", mixer::ChannelFormat::Kind::Mono);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(s.busses.size(), 1u);
  EXPECT_EQ(s.bus_by_name("reverb")->id, *a);
  EXPECT_EQ(s.bus_by_name("Delay"), nullptr);

  // The end lies before the start, so it is raised to the start: a marker does not run backwards.
  auto m1 = s.add_marker("late", markers::MarkerKind::Selection, 500, 100);
  EXPECT_EQ(s.markers[0].end, 500);
  EXPECT_EQ(s.markers[0].number, 1u);
  EXPECT_EQ(s.markers[0].ruler, 1);
  // New numbers go one above the highest in use, not by the count. The marker at 0 therefore gets
  // 8 and sorts to the front, where it is set to 3. The highest is then 7, so the last marker gets
  // 8 again.
  s.markers[0].number = 7;
  ASSERT_TRUE(s.add_marker("x", markers::MarkerKind::Marker, 0, 0));
  s.markers[0].number = 3;
  // With an equal start the newer marker goes behind the older one.
  auto m3 = s.add_marker("same start", markers::MarkerKind::Marker, 500, 500);
  std::vector<std::uint64_t> order;
  for (auto& m : s.markers) order.push_back(m.id.value);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{s.markers[0].id.value, m1->value, m3->value}));
  EXPECT_EQ(s.markers.back().number, 8u);
  // There is no higher number left, so the next marker repeats the highest one instead of wrapping
  // to 0.
  s.markers[0].number = std::numeric_limits<std::uint32_t>::max();
  ASSERT_TRUE(s.add_marker("y", markers::MarkerKind::None, 0, 0));
  // Looked up by name, because its start of 0 is shared with another marker and the index would
  // rest on the tie.
  for (auto& m : s.markers)
    if (m.name == "y") {
      EXPECT_EQ(m.number, std::numeric_limits<std::uint32_t>::max());
    }
}

TEST(SessionLookups, TracksClipsAndContentEnd) {
  Session s;
  EXPECT_EQ(s.content_end(), 0);
  auto upper = s.add_track(track::TrackKind::Audio, {}, std::string_view("Drums"));
  auto lower = s.add_track(track::TrackKind::Audio, {}, std::string_view("drums"));
  // An exact match wins even though "Drums" comes first; without one, the first name that matches
  // regardless of case is taken.
  EXPECT_EQ(s.track_by_name("drums")->id, *lower);
  EXPECT_EQ(s.track_by_name("DRUMS")->id, *upper);
  EXPECT_EQ(s.track_by_name("bass"), nullptr);
  EXPECT_EQ(s.content_end(), 0);  // only empty playlists

  // The clip ends at -100 + 50 = -50.
  s.tracks[0].mut().playlists[0].clips.push_back(session_test::audio_clip(50, -100, 50));
  EXPECT_EQ(s.content_end(), 0);  // the other track's empty playlist counts as 0
  // Removes "drums" and its empty playlist, so the negative end is no longer covered by a 0.
  s.tracks.pop_back();
  EXPECT_EQ(s.content_end(), -50);
  s.tracks[0].mut().playlists.push_back(track::Playlist{"b", {session_test::audio_clip(51, 1000, 5)}});
  // The clip at 1000 would end at 1005, but neither the end nor the clip search looks at inactive
  // playlists.
  EXPECT_EQ(s.content_end(), -50);  // inactive playlist
  EXPECT_FALSE(s.find_clip(ids::ClipId(51)));
  auto found = s.find_clip(ids::ClipId(50));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->track, *upper);
  EXPECT_EQ(found->clip->start, -100);
  // Start plus length would overflow here, so the end stays at the largest position.
  s.tracks[0].mut().playlists[0].clips.push_back(session_test::audio_clip(52, std::numeric_limits<std::int64_t>::max(), 5));
  EXPECT_EQ(s.content_end(), std::numeric_limits<std::int64_t>::max());
  // An active index past the last playlist counts as having no clips; it is not an error.
  s.tracks[0].mut().active_playlist = 9;
  EXPECT_FALSE(s.find_clip(ids::ClipId(50)));
  EXPECT_EQ(s.content_end(), 0);
}

TEST(SessionLookups, PositionText) {
  Session s;
  using format::TimeFormat;
  EXPECT_EQ(s.format_position(48000, TimeFormat::Samples), s.format_position(48000, TimeFormat::Samples));
  s.edit.values["feet_frames.start"] = std::nan("");
  EXPECT_EQ(s.feet_frames_origin(), 0);
  const std::string at_zero = s.format_position(0, TimeFormat::FeetFrames);
  s.edit.values["feet_frames.start"] = 12.9;
  EXPECT_EQ(s.feet_frames_origin(), 12);
  EXPECT_EQ(s.format_position(0, TimeFormat::FeetFrames),
            format::format_position(0, TimeFormat::FeetFrames, 48000, s.tempo, s.frame_rate, 0, 12));
  EXPECT_NE(s.format_position(0, TimeFormat::FeetFrames), at_zero);
  // Far outside the 64-bit range, where a plain conversion is undefined, so the value is held at
  // the lowest integer.
  s.edit.values["feet_frames.start"] = -1e300;
  EXPECT_EQ(s.feet_frames_origin(), std::numeric_limits<std::int64_t>::min());
  // The fraction is cut toward zero; rounding down would give -13.
  s.edit.values["feet_frames.start"] = -12.9;
  EXPECT_EQ(s.feet_frames_origin(), -12);
  // The session starts at one hour, so sample 48000, one second in, shows as 01:00:01:00. Parsing
  // takes the hour off again and returns 48000.
  s.timecode_start = 48000 * 3600;
  const std::string tc = s.format_position(48000, TimeFormat::Timecode);
  EXPECT_EQ(tc, "01:00:01:00");
  auto p = s.parse_position(tc, TimeFormat::Timecode);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, 48000);
  // The origin is still -12 here. The check is that the formatted text can be parsed, not that the
  // same sample comes back.
  for (std::int64_t pos : {0, 4800, 123456}) {
    auto q = s.parse_position(s.format_position(pos * 10, TimeFormat::FeetFrames), TimeFormat::FeetFrames);
    ASSERT_TRUE(q);
  }
  EXPECT_FALSE(s.parse_position("garbage", TimeFormat::BarsBeats));
}

// ---------------------------------------------------------------------------
// Copy-on-write.

TEST(SessionCopy, SharesTracksAndSourcesUntilChanged) {
  Session a = session_test::rich_session();
  const Session b = a;
  for (std::size_t i = 0; i < a.tracks.size(); ++i) EXPECT_TRUE(a.tracks[i].shares_with(b.tracks[i]));
  EXPECT_TRUE(a.sources.shares_with(b.sources));
  // Asking for a clip to change unshares the track that holds it, so this call must be used for
  // edits and find_clip for reading.
  clip::Clip* c = a.find_clip_mut(ids::ClipId(101));
  ASSERT_NE(c, nullptr);
  c->start = 7;
  EXPECT_FALSE(a.tracks[0].shares_with(b.tracks[0]));
  EXPECT_TRUE(a.tracks[1].shares_with(b.tracks[1]));
  EXPECT_EQ(b.find_clip(ids::ClipId(101))->clip->start, 50000);
  EXPECT_NE(a, b);
  // The sources are shared as one list, so changing a single name copies the list and leaves the
  // other session's untouched.
  a.sources.mut()[0].name = "snare";
  EXPECT_EQ((*b.sources)[0].name, "kick");
  EXPECT_EQ(a.find_clip_mut(ids::ClipId(999)), nullptr);
}

// Copying a session and changing one clip allocates the same whatever the number of
// other tracks: only the changed track is copied.
TEST(SessionCopy, ChangingOneClipCopiesOneTrack) {
  auto make = [](int tracks) {
    Session s;
    // Ids start far above the track ids, which run to 200 at most. The first track gets 1000 to
    // 1019, so clip 1005 is on it whatever the number of tracks.
    std::uint64_t id = 1000;
    for (int t = 0; t < tracks; ++t) {
      EXPECT_TRUE(s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo));
      for (int c = 0; c < 20; ++c) s.tracks.back().mut().playlists[0].clips.push_back(session_test::audio_clip(id++, c * 10, 5));
    }
    return s;
  };
  auto cost = [](const Session& original) {
    zadoziv::testing::AllocScope scope;
    Session copy = original;
    copy.find_clip_mut(ids::ClipId(1005))->gain_db = 2.0f;
    // Read while the copy is alive, so the count covers copying the session and unsharing one
    // track.
    return scope.count();
  };
  const Session small = make(10), large = make(200);
  EXPECT_EQ(cost(small), cost(large));
  // A copy of 200 tracks would take at least one allocation per track, well over this bound.
  EXPECT_LT(cost(large), 64u);
}

}  // namespace
}  // namespace zadoziv::session
