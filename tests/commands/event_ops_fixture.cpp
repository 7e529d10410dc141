/*
 * Builds small sessions for the command tests and reads their contents back. A test starts from
 * ops_session, looks up a track by name, and passes that id to the builders, which add a clip to
 * the track's active playlist and return the clip's id. The builders edit the session directly
 * rather than running a command, so the tests call them before moving the session into an engine.
 */
#include "event_ops_fixture.hpp"

#include "files/source.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zadoziv::event_ops_test {

session::Session ops_session() {
  session::Session s = session::Session::make("Ops", 48000);
  (void)s.add_track(track::TrackKind::Midi, mixer::ChannelFormat::Kind::Stereo, "Keys");
  (void)s.add_track(track::TrackKind::Instrument, mixer::ChannelFormat::Kind::Stereo, "Synth");
  (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Mono, "Loop");
  return s;
}

ids::TrackId track_id(const session::Session& s, std::string_view name) {
  const track::Track* t = s.track_by_name(name);
  // A missing name fails the test but does not stop it, so the next line still has to return an
  // id.
  EXPECT_TRUE(t) << name;
  return t ? t->id : ids::TrackId(0);
}

sequence::Note note(std::int64_t start, int pitch, std::int64_t length, int velocity) {
  return {.pitch = static_cast<std::uint8_t>(pitch), .velocity = static_cast<std::uint8_t>(velocity),
          .release_velocity = 64, .channel = 0, .start = start, .length = length};
}

namespace {

// The track must exist in the session: its index is dereferenced without a check.
track::Playlist& active(session::Session& s, ids::TrackId track) {
  return *s.tracks[*s.track_index(track)].mut().active_mut();
}

}  // namespace

ids::ClipId put_midi(session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t length,
                     std::vector<sequence::Note> notes, std::vector<sequence::CtrlEvent> ctrls) {
  sequence::Sequence seq{std::move(notes), std::move(ctrls)};
  // Callers may pass notes in any order; the chord cases pass random starts.
  seq.sort();
  const ids::ClipId id(*ids::allocate(s.next_id));
  track::Playlist& list = active(s, track);
  list.clips.push_back(clip::Clip::midi(id, "m" + ids::to_string(id), start, length, std::move(seq)));
  list.sort();
  return id;
}

ids::ClipId put_audio(session::Session& s, ids::TrackId track, std::vector<float> samples, std::int64_t start) {
  // Read before the samples are moved from below, which would leave the size unreliable.
  const auto length = static_cast<std::int64_t>(samples.size());
  // Tagged with the session's own rate, so one sample is one timeline step: 480000 samples placed
  // at 24000 end at 504000.
  buffer::AudioBuffer buffer{{std::move(samples)}, s.sample_rate.hz};
  const ids::SourceId source = *io::add_source(s, "clicks", std::move(buffer), std::nullopt, FileFormat::Wav);
  clip::Clip c;
  const ids::ClipId id(*ids::allocate(s.next_id));
  c.id = id;
  c.name = "clicks";
  c.start = start;
  c.length = length;
  c.content = clip::AudioContent{source, 0};
  track::Playlist& list = active(s, track);
  list.clips.push_back(std::move(c));
  list.sort();
  return id;
}

// The reference points into the session, so it must not outlive it.
const std::vector<clip::Clip>& clips_of(const session::Session& s, ids::TrackId track) {
  return s.track(track)->active()->clips;
}

const sequence::Sequence& sequence_of(const session::Session& s, ids::ClipId clip) {
  return event_test::sequence_of(s, clip);
}

std::vector<std::pair<std::int64_t, double>> tempos(const session::Session& s) {
  std::vector<std::pair<std::int64_t, double>> out;
  for (const auto& e : s.tempo.tempos) out.emplace_back(e.tick, e.bpm);
  return out;
}

}  // namespace zadoziv::event_ops_test
