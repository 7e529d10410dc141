#pragma once
// Sessions for the edit window's tests, probe window and benchmarks: a small one with a
// track of every kind at the header's height thresholds and a change on every ruler, and
// a big one of many tracks with many clips.

#include <fmt/format.h>

#include <cstdint>

#include "model/session.hpp"

namespace zadoziv::test {

// Tracks: Audio 94, Instrument 76, Midi 58, Audio 37 (the header's four thresholds),
// Aux 46, Folder 24, Vca 24, Video 46, Master 16; one soloed (others implied), one
// armed, one selected; markers on lanes 0, 1 and 2; a tempo, meter and key change; every
// ruler.
inline session::Session small_edit_session() {
  using K = track::TrackKind;
  using H = track::TrackHeight;
  session::Session s = session::Session::make("Probe", 48000);
  struct T {
    K kind;
    const char* name;
    H height;
    track::Color color;
  };
  const T tracks[] = {
      {K::Audio, "Lead Vocal", H::custom(94), {220, 90, 80}},  {K::Instrument, "Keys", H::custom(76), {90, 140, 220}},
      {K::Midi, "Drums MIDI", H::custom(58), {230, 180, 60}}, {K::Audio, "Bass DI", H::custom(37), {120, 200, 120}},
      {K::Aux, "Reverb", H::Kind::Small, {170, 120, 210}},    {K::Folder, "Strings", H::Kind::Mini, {150, 150, 150}},
      {K::Vca, "VCA 1", H::Kind::Mini, {200, 200, 90}},       {K::Video, "Picture", H::Kind::Small, {90, 200, 200}},
      {K::Master, "Master", H::Kind::Micro, {240, 240, 240}},
  };
  for (const T& t : tracks) {
    const auto id = *s.add_track(t.kind, mixer::ChannelFormat(t.kind == K::Audio && t.height == H::custom(37)
                                                                  ? mixer::ChannelFormat::Kind::Mono
                                                                  : mixer::ChannelFormat::Kind::Stereo),
                                 t.name);
    auto& tr = s.tracks.back().mut();
    tr.height = t.height;
    tr.color = t.color;
    if (t.kind == K::Audio && t.height == H::custom(94)) {
      tr.mixer.record_arm = true;
      tr.elastic = "polyphonic";
    }
    if (t.kind == K::Midi) tr.mixer.solo = true;
    if (t.kind == K::Aux) tr.frozen = true, tr.mixer.automation_mode = automation::AutomationMode::Touch;
    if (t.kind == K::Folder) tr.folder_open = false;
    (void)id;
  }
  s.edit.selected_tracks = {s.tracks[1]->id};
  s.edit.rulers = {"bars_beats", "min_secs", "timecode", "timecode2", "feet_frames", "samples", "tempo",
                   "meter",      "key",      "chords",   "markers",   "markers2"};
  s.edit.flags.insert("view.ruler.tempo_editor");
  s.edit.zoom.samples_per_px = 400;
  (void)s.tempo.set_tempo(3840 * 2, 96);
  (void)s.tempo.set_tempo(3840 * 6, 140);
  (void)s.tempo.set_meter(3840 * 4, 3, 4);
  s.key_signatures.push_back({300000, "D minor"});
  (void)s.add_marker("Intro", markers::MarkerKind::Marker, 96000, 96000);
  s.markers.back().ruler = 0;
  (void)s.add_marker("Verse", markers::MarkerKind::Marker, 240000, 240000);
  (void)s.add_marker("Am7", markers::MarkerKind::Selection, 150000, 250000);
  s.markers.back().ruler = 2;
  s.markers.back().color = markers::Color{90, 200, 140};
  return s;
}

// `tracks` Audio tracks of `clips` clips each (one second apart, half a second long),
// every row `height` points tall.
inline session::Session big_edit_session(int tracks, int clips, track::TrackHeight height) {
  session::Session s = session::Session::make("Big", 48000);
  for (int t = 0; t < tracks; ++t) {
    (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat(mixer::ChannelFormat::Kind::Stereo),
                      fmt::format("Track {}", t + 1));
    auto& tr = s.tracks.back().mut();
    tr.height = height;
    tr.color = {static_cast<std::uint8_t>(60 + t * 37 % 180), static_cast<std::uint8_t>(80 + t * 53 % 160),
                static_cast<std::uint8_t>(100 + t * 71 % 140)};
    for (int c = 0; c < clips; ++c) {
      clip::Clip k;
      k.id = ids::ClipId{s.next_id++};
      k.start = 48000LL * c + 1000 * (t % 7);
      k.length = 24000;
      tr.playlists[0].clips.push_back(k);
    }
  }
  s.edit.rulers = {"bars_beats", "min_secs", "timecode", "timecode2", "feet_frames", "samples", "tempo",
                   "meter",      "key",      "chords",   "markers",   "markers2",    "markers3"};
  s.edit.flags.insert("view.ruler.tempo_editor");
  s.edit.zoom.samples_per_px = 2000;
  return s;
}

}  // namespace zadoziv::test
