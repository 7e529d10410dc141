#pragma once
// The big session (500 tracks of 200 clips) with one more track, an instrument track
// holding a selected MIDI clip of 10,000 notes: what the MIDI windows' benchmarks draw.

#include "big_session.hpp"
#include "model/session.hpp"

namespace zadoziv::bench {

inline constexpr int kNotes = 10000;

inline session::Session with_midi_clip() {
  session::Session s = big_session(500);
  (void)s.add_track(track::TrackKind::Instrument, mixer::ChannelFormat(mixer::ChannelFormat::Kind::Stereo), "Keys");
  sequence::Sequence seq;
  for (int i = 0; i < kNotes; ++i) {
    sequence::Note n;
    n.pitch = static_cast<std::uint8_t>(36 + (i * 7) % 60);
    n.start = static_cast<std::int64_t>(i) * 240;
    n.length = 120 + (i % 8) * 240;
    seq.notes.push_back(n);
  }
  const ids::ClipId id{s.next_id++};
  const std::int64_t length = s.tempo.tick_to_samples(std::int64_t{kNotes} * 240 + 3840, s.sample_rate.hz);
  s.tracks.back().mut().playlists.front().clips = {clip::Clip::midi(id, "Riff", 0, length, std::move(seq))};
  s.edit.selected_clips = {id};
  return s;
}

}  // namespace zadoziv::bench
