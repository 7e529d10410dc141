#pragma once
// Sessions and checks shared by the clip command tests: a 48 kHz session with two stereo
// audio tracks playing a loaded 440 Hz tone and a MIDI track, engines over the assembled
// table, and the state a refused command must leave alone.

#include "base/json.hpp"
#include "commands/table.hpp"
#include "engine/engine.hpp"
#include "mix/clip_chain.hpp"
#include "model/session.hpp"
#include "support/cmd_harness.hpp"
#include "support/cmd_sessions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace zadoziv::clip_test {

using json::Value;

inline constexpr std::uint32_t kRate = 48000;

// A loaded stereo source of `frames` samples: a sine of `hz` at `amplitude`.
inline ids::SourceId add_sine(session::Session& s, std::string name, std::uint64_t frames, double hz = 440.0,
                              float amplitude = 0.5f) {
  source::Source src;
  src.id = ids::SourceId(*ids::allocate(s.next_id));
  src.name = std::move(name);
  src.path = "Audio Files/" + src.name + ".wav";
  src.channels = 2;
  src.frames = frames;
  src.sample_rate = kRate;
  s.sources.mut().push_back(src);
  buffer::AudioBuffer audio;
  audio.sample_rate = kRate;
  audio.channels.assign(2, std::vector<float>(frames));
  for (std::uint64_t i = 0; i < frames; ++i) {
    const float x = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
    audio.channels[0][i] = x;
    audio.channels[1][i] = -0.5f * x;
  }
  s.pool.insert(src.id, std::make_shared<const source::SourceAudio>(std::move(audio)));
  return src.id;
}

using testing::audio_clip;

// "Audio 1" (stereo): "A" 0..1000, "B" 2000..3000, "C" 4000..5000, "D" 6000..7000;
// "Audio 2" (stereo): "E" 0..48000 (offset 100); "Midi 1": the MIDI clip "M" 0..48000.
// Every audio clip plays the loaded source "tone" (2 x 96000 frames of 440 Hz).
inline session::Session clip_session() {
  session::Session s = session::Session::make("Clips", kRate);
  const ids::SourceId tone = add_sine(s, "tone", 96000);
  (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, "Audio 1");
  for (int i = 0; i < 4; ++i) {
    clip::Clip c = audio_clip(s, std::string(1, static_cast<char>('A' + i)), tone, 2000 * i, 1000, 10 * i);
    s.tracks.back().mut().playlists.front().clips.push_back(std::move(c));
  }
  (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, "Audio 2");
  s.tracks.back().mut().playlists.front().clips.push_back(audio_clip(s, "E", tone, 0, 48000, 100));
  (void)s.add_track(track::TrackKind::Midi, mixer::ChannelFormat::Kind::Mono, "Midi 1");
  sequence::Sequence seq;
  seq.notes.push_back(sequence::Note{.pitch = 60, .velocity = 100, .start = 0, .length = 480});
  s.tracks.back().mut().playlists.front().clips.push_back(
      clip::Clip::midi(ids::ClipId(*ids::allocate(s.next_id)), "M", 0, 48000, seq));
  return s;
}

inline Engine engine_for(session::Session s = clip_session()) { return cmd::new_engine(std::move(s)); }

// The id of the first clip with the name on any active playlist (0 when none).
inline std::uint64_t id_of(const Engine& e, std::string_view name) {
  for (const auto& t : e.session().tracks)
    if (const auto* p = t->active())
      for (const auto& c : p->clips)
        if (c.name == name) return c.id.value;
  return 0;
}
inline const clip::Clip* clip_of(const Engine& e, std::uint64_t id) {
  const auto found = e.session().find_clip(ids::ClipId{id});
  return found ? found->clip : nullptr;
}
inline const track::Track& track_named(const Engine& e, std::string_view name) {
  return *e.session().track_by_name(name);
}
inline std::vector<std::string> names_on(const Engine& e, std::string_view track) {
  std::vector<std::string> out;
  for (const auto& c : track_named(e, track).active()->clips) out.push_back(c.name);
  return out;
}

// Everything a refused command must leave as it was: the harness's mirror (session JSON,
// dirty state, histories, journal, requests), the source pool and the clipboard.
struct Kept {
  testing::EngineMirror mirror;
  source::SourcePool pool;
  std::size_t clipboard_tracks = 0;
  std::int64_t clipboard_length = 0;
};
inline Kept kept(const Engine& e) {
  return {testing::mirror(e), e.session().pool, e.clipboard().clips.size(), e.clipboard().length};
}
inline void expect_kept(const Kept& before, const Engine& e) {
  testing::expect_kept(before.mirror, testing::mirror(e));
  EXPECT_TRUE(before.pool == e.session().pool);
  EXPECT_EQ(before.clipboard_tracks, e.clipboard().clips.size());
  EXPECT_EQ(before.clipboard_length, e.clipboard().length);
}

// The message of a refusal ("" when the command succeeded).
inline std::string refusal(const cmd::Result& r) { return r ? std::string() : r.error().to_string(); }
inline std::string bad(std::string_view id, std::string_view message) {
  return EngineError::bad_params(id, message).to_string();
}

// What the track plays over [start, end), through the mixing engine's offline render.
inline std::vector<std::vector<float>> render(const Engine& e, std::string_view track, std::int64_t start,
                                              std::int64_t end) {
  return mix::render_clips(e.session(), track_named(e, track).id, start, end);
}
inline double max_difference(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b) {
  if (a.size() != b.size()) return INFINITY;
  double worst = 0.0;
  for (std::size_t c = 0; c < a.size(); ++c) {
    if (a[c].size() != b[c].size()) return INFINITY;
    for (std::size_t i = 0; i < a[c].size(); ++i) worst = std::max(worst, std::abs(double(a[c][i]) - double(b[c][i])));
  }
  return worst;
}

}  // namespace zadoziv::clip_test
