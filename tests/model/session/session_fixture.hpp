/*
 * Builds sample sessions in memory and moves them between the typed form and an editable JSON
 * tree. A test takes the full session, turns it into a tree, changes or removes a key, and feeds
 * the tree back through the text reader, so the edits take the same path as a file. The small
 * builders supply the clips and notes that the full session is made of, and their ids must agree:
 * a clip refers to its source by number, and a kept MIDI original is keyed by its clip.
 */
#pragma once
// Helpers of the session tests: a session holding one of every record, reading records
// from text, and editing a session document as a JSON tree.

#include "base/json.hpp"
#include "model/session.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace zadoziv::session_test {

using Doc = nlohmann::ordered_json;

// The second note starts at 480, exactly where the first one ends (0 + 480), so the two touch
// without overlapping.
inline sequence::Sequence two_notes() {
  sequence::Sequence s;
  s.notes.push_back(sequence::Note{60, 100, 64, 0, 0, 480});
  s.notes.push_back(sequence::Note{64, 90, 64, 1, 480, 240});
  s.ctrls.push_back(sequence::CtrlEvent{120, 0, sequence::CtrlKind::cc(7), 100});
  return s;
}

// The default source 5 is the id that rich_session gives its one source; a session without that
// source needs its own number here.
inline clip::Clip audio_clip(std::uint64_t id, std::int64_t start, std::int64_t length, std::uint64_t source = 5) {
  clip::Clip c;
  c.id = ids::ClipId(id);
  c.name = "clip " + std::to_string(id);
  c.start = start;
  c.length = length;
  c.content = clip::AudioContent{ids::SourceId(source), 10};
  return c;
}

// A session with one of every kind of record, every optional value present somewhere,
// already in repaired form (so that reading it back changes nothing).
inline session::Session rich_session() {
  using namespace zadoziv;
  session::Session s = session::Session::make("Rich \"session\" \xC3\xA9", 44100);
  s.bit_depth = session::BitDepthSetting::Float32;
  s.frame_rate = timecode::FrameRate::Fps29_97Drop;
  // One hour in samples: 3600 s at 44100 Hz is 158760000.
  s.timecode_start = 3600 * 44100;
  (void)s.tempo.set_tempo(3840, 90.5);
  (void)s.tempo.set_meter(7680, 3, 4);
  s.key_signatures.push_back({0, "C major"});
  s.key_signatures.push_back({88200, "A minor"});
  s.sources.mut().push_back(source::Source{ids::SourceId(5), "kick", "Audio Files/kick.wav", 2, 44100, 44100,
                                           FileFormat::Wav, 12345, true});
  s.videos.push_back(source::VideoSource{ids::SourceId(6), "movie", "Video Files/m.mov", 1920, 1080, 29.97, 12.5, "h264"});

  auto audio = s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo);
  auto midi = s.add_track(track::TrackKind::Midi, mixer::ChannelFormat::Kind::Stereo, std::string_view("Keys"));
  (void)s.add_track(track::TrackKind::Master, mixer::ChannelFormat::Kind::Stereo);
  (void)s.add_track(track::TrackKind::Video, mixer::ChannelFormat::Kind::Mono);
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this function
  // has to return a session.
  EXPECT_TRUE(audio && midi);

  {
    // Index 0 is the audio track and 1 the MIDI track: the Video track added last goes in before
    // Master and leaves these two in place.
    track::Track& t = s.tracks[0].mut();
    clip::Clip a = audio_clip(100, 0, 44100);
    a.gain_db = -3.5f;
    a.color = clip::Color{1, 2, 3};
    a.fade_in = clip::Fade{100, clip::FadeShape::SCurve, 0.25f};
    t.playlists[0].clips.push_back(a);
    t.playlists[0].clips.push_back(audio_clip(101, 50000, 1000));
    // This playlist is not the active one, so its clip 102 has to survive a round trip without
    // being played.
    t.playlists.push_back(track::Playlist{"Audio 1.1", {audio_clip(102, 7, 9)}});
    t.lane_mut(automation::AutoParam::volume()).set_point(0, -6.0f);
    t.lane_mut(automation::AutoParam::volume()).set_point(44100, 0.5f);
    t.lane_mut(automation::AutoParam::plugin(2, "cutoff")).set_point(10, 0.25f);
    t.height = track::TrackHeight::custom(120);
    t.comments = "lead take";
    t.folder = ids::TrackId(77);
    t.elastic = "polyphonic";
    t.hidden = true;
    t.mixer.inserts[0] = mixer::Insert::make("builtin:eq");
    t.mixer.inserts[0]->params["gain"] = 0.1f;
  }
  {
    track::Track& t = s.tracks[1].mut();
    t.playlists[0].clips.push_back(clip::Clip::midi(ids::ClipId(103), "notes", 0, 96000, two_notes()));
    t.instrument = mixer::Insert::make("builtin:synth");
    t.height = track::TrackHeight::fit(300);
  }
  // The key must be the id of a clip in the session, here 103 on the MIDI track; the repair on
  // reading drops an entry whose clip is absent, and the round trip would no longer be equal.
  s.midi_originals.mut()[ids::ClipId(103)] = two_notes();
  (void)s.add_bus("Reverb", mixer::ChannelFormat::Kind::Stereo);
  (void)s.add_marker("Verse", markers::MarkerKind::Marker, 1000, 1000);
  (void)s.add_marker("Chorus", markers::MarkerKind::Selection, 5000, 9000);
  // Markers are kept in order of start, so index 1 is "Chorus" at 5000, behind "Verse" at 1000.
  s.markers[1].color = markers::Color{10, 20, 30};
  s.markers[1].track = s.tracks[0]->id;
  s.markers[1].comments = "big";
  s.markers[1].ruler = 3;
  markers::Group g;
  // Taken from the counter by hand, since the group is pushed directly and not through an add
  // method.
  g.id = ids::MarkerId(s.next_id++);
  g.name = "Drums";
  g.letter = U'\u00E9';
  g.members = {s.tracks[0]->id, s.tracks[1]->id};
  g.color = {200, 100, 0};
  g.attributes = {"volume", "mute", "solo", "record"};
  s.groups.push_back(g);
  s.edit.tool = session::Tool::Grabber;
  s.edit.edit_mode = session::EditMode::GridRelative;
  s.edit.selection = {100, 2000};
  s.edit.selected_tracks = {s.tracks[0]->id};
  s.edit.selected_clips = {ids::ClipId(100)};
  s.edit.selected_sources = {ids::SourceId(5)};
  s.edit.grid = grid::GridValue::note(grid::NoteValue::Eighth, true, false);
  s.edit.nudge = grid::GridValue::frames(2);
  s.edit.sub_counter.reset();
  s.edit.zoom.samples_per_px = 12.75;
  s.edit.zoom.waveform_zoom = 0.1f;
  s.edit.zoom_toggle = session::ZoomToggle{2048.0, -5, {{s.tracks[0]->id, track::TrackHeight::Kind::Large},
                                                        {s.tracks[1]->id, track::TrackHeight::custom(7)}}};
  s.edit.flags.insert("options.auto_spot_clips");
  s.edit.values["feet_frames.start"] = 12.9;
  s.edit.values["video.sync_offset"] = -0.5;
  s.comments = "line one\nline two\ttab";
  // The clips and sources above took ids by hand; keep the counter past all of them.
  s.next_id = 200;
  return s;
}

// The document of a session's text, for editing in tests.
inline Doc doc_of(const session::Session& s) { return Doc::parse(s.to_json()); }

// Goes through text and not straight from the tree, so the version gate and the parser run as
// well.
inline std::expected<session::Session, session::SessionError> read_doc(const Doc& d) {
  return session::Session::from_json(d.dump(2));
}

}  // namespace zadoziv::session_test
