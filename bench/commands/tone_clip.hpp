#pragma once
// Material for the benchmarks of the clip-processing commands: a stereo 440 Hz tone
// (left 0.4, right 0.2 peak), a session with one stereo track playing it as one loaded
// clip, and the same tone written once as a 32-bit float WAV file for the peer tools.

#include "audio-io/buffer.hpp"
#include "audio-io/wav.hpp"
#include "model/session.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace zadoziv::bench {

inline std::vector<std::vector<float>> tone(std::int64_t frames, std::uint32_t rate) {
  std::vector<std::vector<float>> ch(2, std::vector<float>(static_cast<std::size_t>(frames)));
  for (std::int64_t i = 0; i < frames; ++i) {
    const float x = 0.4f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate));
    ch[0][static_cast<std::size_t>(i)] = x;
    ch[1][static_cast<std::size_t>(i)] = 0.5f * x;
  }
  return ch;
}

// A session of one stereo track "{name}" whose one clip "{name}" plays the tone, loaded,
// from its start.
inline session::Session tone_clip_session(const std::string& name, std::int64_t frames, std::uint32_t rate) {
  session::Session s = session::Session::make(name, rate);
  source::Source src;
  src.id = ids::SourceId(*ids::allocate(s.next_id));
  src.name = name;
  src.path = "Audio Files/" + name + ".wav";
  src.channels = 2;
  src.frames = static_cast<std::uint64_t>(frames);
  src.sample_rate = rate;
  s.sources.mut().push_back(src);
  buffer::AudioBuffer audio;
  audio.sample_rate = rate;
  audio.channels = tone(frames, rate);
  s.pool.insert(src.id, std::make_shared<const source::SourceAudio>(std::move(audio)));
  (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, name);
  clip::Clip c;
  c.id = ids::ClipId(*ids::allocate(s.next_id));
  c.name = name;
  c.length = frames;
  c.content = clip::AudioContent{src.id, 0};
  s.tracks.back().mut().playlists.front().clips.push_back(c);
  return s;
}

// Writes the tone as a WAV file at the path unless the file is there already.
inline void write_tone_wav(const std::filesystem::path& path, std::int64_t frames, std::uint32_t rate) {
  if (std::filesystem::exists(path)) return;
  auto bytes = wav::encode(buffer::AudioBuffer{tone(frames, rate), rate}, EncodeDepth::Float32, false, std::nullopt);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
}

}  // namespace zadoziv::bench
