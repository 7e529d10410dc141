#pragma once
// The 64-track mixdown that the offline benchmark, the render check and the whole-process
// comparison share: stereo tracks at 48 kHz, each through "eq_7band" (four bands active)
// and "compressor" inserts, its fader at -18 dB and its own pan.

#include "model/session.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zadoziv::bench_mix {

inline constexpr std::uint32_t RATE = 48000;
inline constexpr int TRACKS = 64;

// The inserts, fader and pan of track i.
inline void set_strip(track::Track& t, int i) {
  auto eq = mixer::Insert::make("eq_7band");
  eq.params["low_shelf_gain"] = 3.0f;
  eq.params["low_mid_gain"] = -2.0f;
  eq.params["mid_gain"] = 2.0f;
  eq.params["high_shelf_gain"] = -3.0f;
  t.mixer.inserts[0] = eq;
  auto comp = mixer::Insert::make("compressor");
  comp.params["threshold"] = -20.0f;
  comp.params["ratio"] = 4.0f;
  t.mixer.inserts[1] = comp;
  t.mixer.volume_db = -18.0f;
  t.mixer.pan = {-0.5f + 0.01f * static_cast<float>(i), 0.5f};
}

// Stereo noise in [-0.25, 0.25) from a linear congruential generator.
inline std::vector<std::vector<float>> noise(std::size_t frames, std::uint32_t seed) {
  std::vector<std::vector<float>> audio(2, std::vector<float>(frames));
  for (auto& ch : audio)
    for (auto& v : ch) {
      seed = seed * 1664525u + 1013904223u;
      v = 0.25f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
  return audio;
}

// TRACKS tracks, track i playing sources[i % sources.size()] (each `source_frames` long)
// from 0 to `frames`, one clip after another.
inline void add_tracks(session::Session& s, const std::vector<ids::SourceId>& sources, std::int64_t source_frames,
                       std::int64_t frames) {
  for (int i = 0; i < TRACKS; ++i) {
    const auto id = s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo).value();
    auto& t = s.tracks[s.track_index(id).value()].mut();
    for (std::int64_t at = 0; at < frames; at += source_frames) {
      clip::Clip c;
      c.id = ids::allocate_as<ids::ClipId>(s.next_id).value();
      c.start = at;
      c.length = std::min(source_frames, frames - at);
      c.content = clip::AudioContent{sources[static_cast<std::size_t>(i) % sources.size()], 0};
      t.active_mut()->clips.push_back(c);
    }
    set_strip(t, i);
  }
}

// The benchmark's session: two noise sources of `source_seconds` in the pool, `seconds` long.
inline session::Session pool_session(std::int64_t seconds, std::int64_t source_seconds) {
  auto s = session::Session::make("Mixdown", RATE);
  const auto frames = static_cast<std::size_t>(source_seconds * RATE);
  std::vector<ids::SourceId> sources;
  for (std::uint32_t seed : {3u, 5u}) {
    const auto src = ids::allocate_as<ids::SourceId>(s.next_id).value();
    s.pool.insert(src, std::make_shared<const source::SourceAudio>(source::SourceAudio{{noise(frames, seed), RATE}}));
    sources.push_back(src);
  }
  add_tracks(s, sources, static_cast<std::int64_t>(frames), seconds * RATE);
  return s;
}

// The same mix over one stereo 48 kHz file of `source_frames` frames, for a session file
// that render_range opens: every track plays the file from 0 to `frames`.
inline session::Session file_session(const std::string& path, std::int64_t source_frames, std::int64_t frames) {
  auto s = session::Session::make("Mixdown", RATE);
  source::Source rec;
  rec.id = ids::allocate_as<ids::SourceId>(s.next_id).value();
  rec.name = path;
  rec.path = path;
  rec.channels = 2;
  rec.frames = static_cast<std::uint64_t>(source_frames);
  rec.sample_rate = RATE;
  s.sources.mut().push_back(rec);
  add_tracks(s, {rec.id}, source_frames, frames);
  return s;
}

}  // namespace zadoziv::bench_mix
