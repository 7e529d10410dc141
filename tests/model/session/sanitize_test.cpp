// The repair of a loaded session, step by step, through from_json where a file can
// carry the fault and through sanitize directly otherwise.
#include "model/session.hpp"
#include "session_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zadoziv::session {
namespace {

// Outer limit for positions in these tests: input beyond it must come back as exactly plus or
// minus 2^40. The multiples used as input, up to 3 * kB, stay far inside int64, so building them
// cannot overflow.
constexpr std::int64_t kB = std::int64_t{1} << 40;
// Largest id there can be; one past it would wrap to 0.
constexpr std::uint64_t kMaxId = std::numeric_limits<std::uint64_t>::max();

// The tests rely on make giving the track one playlist already: they write to playlists[0] at
// once, and one they push lands at index 1.
track::Track bare_track(std::uint64_t id, std::string name = "T") {
  return track::Track::make(ids::TrackId(id), std::move(name), track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, {});
}

// Step 1.
TEST(Sanitize, IdCounter) {
  struct Case {
    std::uint64_t next_id;
    bool with_objects;
    std::uint64_t expected;
  };
  // With objects the highest id is clip 12, so a counter of 3 rises to 13, while 40 is already
  // past it and stays. Without objects 5 stays, but 0 becomes 1, so 0 is never handed out as the
  // next id.
  for (const Case& c : std::vector<Case>{{3, true, 13}, {40, true, 40}, {0, false, 1}, {5, false, 5}}) {
    Session s;
    s.next_id = c.next_id;
    if (c.with_objects) {
      track::Track t = bare_track(7);
      // Clip 12 is dropped by the repair, yet its id still counts: 13 is expected, not the 8 that
      // track 7 alone would give. The ids must therefore be gathered before clips are removed, and
      // from inactive playlists too.
      t.playlists.push_back(track::Playlist{"inactive", {session_test::audio_clip(12, 0, 0)}});  // length 0: removed
      s.tracks.emplace_back(std::move(t));
    }
    s.sanitize();
    EXPECT_EQ(s.next_id, c.expected) << c.next_id;
    if (c.with_objects) {
      EXPECT_TRUE(s.tracks[0]->playlists[1].clips.empty());
    }
  }
  // Every kind of record counts.
  auto check = [](auto&& add) {
    // A fresh session for each kind, holding one record with id 100, so 101 can only come from
    // that kind being scanned.
    Session s;
    s.next_id = 1;
    add(s);
    s.sanitize();
    EXPECT_EQ(s.next_id, 101u);
  };
  check([](Session& s) { s.sources.mut().push_back(source::Source{ids::SourceId(100)}); });
  check([](Session& s) { s.videos.push_back(source::VideoSource{ids::SourceId(100)}); });
  check([](Session& s) { s.busses.push_back(mixer::Bus{ids::BusId(100), "b", {}}); });
  check([](Session& s) { s.markers.push_back(markers::MemoryLocation{ids::MarkerId(100)}); });
  check([](Session& s) { s.groups.push_back(markers::Group{ids::MarkerId(100)}); });
  check([](Session& s) { s.tracks.emplace_back(bare_track(100)); });
  Session top;
  // Adding one here would wrap the counter to 0, so it is expected to stop at the maximum.
  top.tracks.emplace_back(bare_track(kMaxId));
  top.sanitize();
  EXPECT_EQ(top.next_id, kMaxId);
}

// Steps 2, 4, 5, 8 and 9: texts cut at characters.
TEST(Sanitize, TextsAreCutByCharacters) {
  std::string long_name;
  // Even steps add a three-byte character and odd steps a two-byte one, 300 characters in 750
  // bytes. A cut at 256 bytes would keep 51 pairs (255 bytes) plus the first byte of the next
  // character, which is broken UTF-8.
  for (int i = 0; i < 300; ++i) long_name += i % 2 ? "\xC3\xA9" : "\xE2\x82\xAC";  // é and €
  // One byte per character, so size() counts characters in the comment checks below.
  const std::string long_comment(5000, 'c');
  Session s;
  s.name = long_name;
  s.comments = long_comment;
  track::Track t = bare_track(1, long_name);
  t.comments = long_comment;
  t.playlists.clear();  // step 3.3 gives it one named like the cut name
  s.tracks.emplace_back(std::move(t));
  s.markers.push_back(markers::MemoryLocation{ids::MarkerId(2), 1, long_name});
  s.markers[0].comments = long_comment;
  s.key_signatures.push_back({0, long_name});
  s.videos.push_back(source::VideoSource{ids::SourceId(3), long_name});
  s.busses.push_back(mixer::Bus{ids::BusId(4), long_name, {}});
  s.outputs[0].name = long_name;
  s.groups.push_back(markers::Group{ids::MarkerId(5), long_name});
  s.sources.mut().push_back(source::Source{ids::SourceId(6), long_name});
  s.sanitize();
  auto chars = [](const std::string& x) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx; counting the other bytes counts characters.
    for (unsigned char c : x) n += (c & 0xC0) != 0x80;
    return n;
  };
  // Collected only after sanitize, because playlists[0] does not exist before it and the repair
  // may replace or move the strings.
  const std::vector<const std::string*> names{&s.name, &s.tracks[0]->name, &s.tracks[0]->playlists[0].name,
                                              &s.markers[0].name, &s.key_signatures[0].name, &s.videos[0].name,
                                              &s.busses[0].name, &s.outputs[0].name, &s.groups[0].name,
                                              &(*s.sources)[0].name};
  for (const std::string* n : names) {
    EXPECT_EQ(chars(*n), 256u);
    // The kept text must be an unchanged prefix, not merely one of the right length.
    EXPECT_EQ(*n, long_name.substr(0, n->size()));
    EXPECT_EQ(n->size(), 128u * 3 + 128u * 2);  // whole characters only
  }
  EXPECT_EQ(s.comments.size(), 4096u);
  EXPECT_EQ(s.tracks[0]->comments.size(), 4096u);
  EXPECT_EQ(s.markers[0].comments.size(), 4096u);
  EXPECT_EQ(s.tracks[0]->playlists.size(), 1u);
}

// Step 3: playlists, clips, strips and lanes of each track.
TEST(Sanitize, Tracks) {
  Session s;
  track::Track t = bare_track(1);
  // Arguments are id, start and length. Clips 2 and 3 have no positive length and go. Clips 9 and
  // 4 share start 100 and are listed with the higher id first, so a sort by start alone that kept
  // ties in place would leave 9 before 4; the expected order breaks ties by id.
  t.playlists[0].clips = {session_test::audio_clip(9, 100, 10), session_test::audio_clip(2, 0, 0),
                          session_test::audio_clip(5, 50, 10), session_test::audio_clip(3, 0, -5),
                          session_test::audio_clip(4, 100, 10)};
  // Set on clip 9, which the sort moves to index 2; the fade is checked there and must shrink to
  // the clip's length of 10.
  t.playlists[0].clips[0].fade_in.len = 1000;  // longer than the clip
  t.playlists.push_back(track::Playlist{"b", {}});
  // Only two playlists exist, so index 5 falls back to 0 rather than to the last one.
  t.active_playlist = 5;
  // Too few slots are padded to 10; the sends, left untouched here, must end up at 10 as well.
  t.mixer.inserts.resize(3);
  t.mixer.volume_db = 40.0f;
  auto& lane = t.automation.emplace_back(automation::AutoParam::volume());
  // The two points at 3 have descending values, so a sort that also compared values would swap
  // them. The point at 2 * kB comes first and must end up last, at kB.
  lane.points = automation::Points{{2 * kB, 1.0f}, {5, std::nanf("")}, {3, 100.0f}, {3, -1.0f}};
  s.tracks.emplace_back(std::move(t));
  s.sanitize();
  const track::Track& r = *s.tracks[0];
  EXPECT_EQ(r.active_playlist, 0u);
  std::vector<std::pair<std::int64_t, std::uint64_t>> order;
  for (auto& c : r.playlists[0].clips) order.emplace_back(c.start, c.id.value);
  EXPECT_EQ(order, (std::vector<std::pair<std::int64_t, std::uint64_t>>{{50, 5}, {100, 4}, {100, 9}}));
  EXPECT_EQ(r.playlists[0].clips[2].fade_in.len, 10);  // clip repair ran
  EXPECT_EQ(r.mixer.inserts.size(), 10u);
  EXPECT_EQ(r.mixer.sends.size(), 10u);
  EXPECT_EQ(r.mixer.volume_db, 12.0f);
  // NaN point gone, positions clamped, sorted stably, values and duplicates kept.
  EXPECT_EQ(*r.automation[0].points,
            (automation::Points{{3, 100.0f}, {3, -1.0f}, {kB, 1.0f}}));
}

// Steps 4 to 7.
TEST(Sanitize, PositionsAreClamped) {
  Session s;
  // Start and end are clamped separately, so this inverted selection stays inverted: kB to -kB.
  s.markers.push_back(markers::MemoryLocation{ids::MarkerId(1), 1, "m", markers::MarkerKind::Selection, 2 * kB, -2 * kB});
  s.markers.push_back(markers::MemoryLocation{ids::MarkerId(2), 2, "n", markers::MarkerKind::Selection, 9, 3});
  s.key_signatures.push_back({-3 * kB, "C major"});
  s.key_signatures.push_back({-5, "D major"});
  s.edit.selection = {-2 * kB, 2 * kB};
  // End minus start overflows int64 for this range, so the clamp has to work on each end by itself
  // and not through a length.
  s.edit.timeline_selection = {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
  s.edit.playhead = 2 * kB;
  s.edit.pre_roll = 2 * kB;
  // A negative roll is limited to -kB like a position; it is not raised to 0.
  s.edit.post_roll = -2 * kB;
  s.edit.zoom.scroll = 3 * kB;
  s.timecode_start = -3 * kB;
  s.sanitize();
  EXPECT_EQ(s.markers[0].start, kB);
  EXPECT_EQ(s.markers[0].end, -kB);
  EXPECT_EQ(s.markers[1].end, 3);  // an end before the start stays so
  EXPECT_EQ(s.markers[0].name, "m");  // not re-sorted
  EXPECT_EQ(s.key_signatures[0].at, -kB);
  EXPECT_EQ(s.key_signatures[1].at, -5);  // not re-sorted
  EXPECT_EQ(s.edit.selection, (Range{-kB, kB}));
  EXPECT_EQ(s.edit.timeline_selection, (Range{-kB, kB}));
  EXPECT_EQ(s.edit.playhead, kB);
  EXPECT_EQ(s.edit.pre_roll, kB);
  EXPECT_EQ(s.edit.post_roll, -kB);
  EXPECT_EQ(s.edit.zoom.scroll, kB);
  EXPECT_EQ(s.timecode_start, -kB);
}

// Steps 6 and 10: stored MIDI.
TEST(Sanitize, StoredMidi) {
  Session s;
  track::Track t = bare_track(1);
  // Clip 20 sits in an inactive playlist and clip 21 in the active one. Both must keep their
  // stored MIDI, so the search for owners has to cover every playlist. Both are audio clips, so
  // the id alone decides.
  t.playlists.push_back(track::Playlist{"inactive", {session_test::audio_clip(20, 0, 5)}});
  t.playlists[0].clips.push_back(session_test::audio_clip(21, 0, 5));
  s.tracks.emplace_back(std::move(t));
  sequence::Sequence seq;
  // The last two fields are start and length. Length 0 is raised to 1, and in the next note 3 * kB
  // is cut to kB, so lengths run from 1 to kB.
  seq.notes.push_back(sequence::Note{60, 100, 64, 0, 2 * kB, 0});
  seq.notes.push_back(sequence::Note{61, 100, 64, 0, 0, 3 * kB});
  seq.ctrls.push_back(sequence::CtrlEvent{-2 * kB, 0, sequence::CtrlKind::cc(1), 5});
  auto& mo = s.midi_originals.mut();
  mo[ids::ClipId(20)] = seq;
  mo[ids::ClipId(21)] = seq;
  mo[ids::ClipId(22)] = seq;  // no such clip
  s.sanitize();
  ASSERT_EQ(s.midi_originals->size(), 2u);
  const sequence::Sequence& r = s.midi_originals->at(ids::ClipId(20));
  EXPECT_EQ(r.notes[0].start, kB);
  EXPECT_EQ(r.notes[0].length, 1);
  EXPECT_EQ(r.notes[1].length, kB);
  EXPECT_EQ(r.ctrls[0].tick, -kB);
  EXPECT_TRUE(s.midi_originals->contains(ids::ClipId(21)));
}

// Steps 8, 11, 12 and 13.
TEST(Sanitize, NumbersReplacedByDefaults) {
  struct VideoCase {
    double in, out;
  };
  // Negative and non-finite values become 0, while 0 itself is accepted. The same input goes into
  // frame rate and duration, as both follow this rule.
  for (auto [in, out] : std::vector<VideoCase>{{-1.0, 0.0}, {std::numeric_limits<double>::infinity(), 0.0},
                                               {std::nan(""), 0.0}, {25.0, 25.0}, {0.0, 0.0}}) {
    Session s;
    s.videos.push_back(source::VideoSource{ids::SourceId(1), "v", "p", 0, 0, in, in, ""});
    s.sanitize();
    EXPECT_EQ(s.videos[0].frame_rate, out) << in;
    EXPECT_EQ(s.videos[0].duration, out) << in;
  }
  // Unlike the video numbers, zero is replaced here too. 1e-9 passes, so a small positive zoom is
  // not raised to some minimum.
  for (auto [in, out] : std::vector<VideoCase>{{0.0, 1024.0}, {-3.0, 1024.0}, {std::nan(""), 1024.0},
                                               {-std::numeric_limits<double>::infinity(), 1024.0}, {1e-9, 1e-9}}) {
    Session s;
    s.edit.zoom.samples_per_px = in;
    s.sanitize();
    EXPECT_EQ(s.edit.zoom.samples_per_px, out) << in;
  }
  // Both bounds, 8000 and 768000, are allowed. A rate outside them becomes 48000, not the nearest
  // bound: 768001 does not turn into 768000.
  for (auto [in, out] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {7999, 48000}, {8000, 8000}, {768000, 768000}, {768001, 48000}, {0, 48000}, {44100, 44100}}) {
    Session s;
    s.sample_rate.hz = in;
    s.sanitize();
    EXPECT_EQ(s.sample_rate.hz, out) << in;
  }
  Session s;
  // Listed out of order on purpose: the earliest entry by tick, 480, must supply the tempo at tick
  // 0, so 90 is expected there and not the 2000 that stands first in the list.
  s.tempo.tempos = {{960, 2000.0}, {480, 90.0}};
  s.tempo.meters.clear();
  s.sanitize();
  // Stops the test before tempos[0] is read from an empty list.
  ASSERT_FALSE(s.tempo.tempos.empty());
  EXPECT_EQ(s.tempo.tempos[0].tick, 0);
  EXPECT_EQ(s.tempo.tempos[0].bpm, 90.0);
  EXPECT_FALSE(s.tempo.meters.empty());
}

// A loaded file goes through the whole repair.
TEST(Sanitize, RunsOnEveryRead) {
  // The faults are written into the document rather than the Session, so they reach the repair
  // only through the reader.
  session_test::Doc d = session_test::doc_of(Session{});
  d["sample_rate"] = 1;
  d["next_id"] = 0;
  d["edit"]["zoom"]["samples_per_px"] = 0;
  // Copies the tracks as text out of a second, temporary document into this one.
  d["tracks"] = session_test::Doc::parse(session_test::doc_of(session_test::rich_session())["tracks"].dump());
  // With its playlists gone, the first track must get a new one named after it, and the stored
  // index 3 must fall back to 0.
  d["tracks"][0]["playlists"] = session_test::Doc::array();
  d["tracks"][0]["active_playlist"] = 3;
  auto r = session_test::read_doc(d);
  // The result is dereferenced below, so a failed read has to end the test here, with the reader's
  // message.
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->sample_rate.hz, 48000u);
  EXPECT_EQ(r->edit.zoom.samples_per_px, 1024.0);
  // Depends on the ids rich_session gives its tracks and clips; a higher id there changes this
  // number.
  EXPECT_EQ(r->next_id, 104u);  // past clip 103
  ASSERT_EQ(r->tracks[0]->playlists.size(), 1u);
  EXPECT_EQ(r->tracks[0]->playlists[0].name, r->tracks[0]->name);
  EXPECT_EQ(r->tracks[0]->active_playlist, 0u);
}

}  // namespace
}  // namespace zadoziv::session
