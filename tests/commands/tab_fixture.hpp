#pragma once
// Sessions and checks shared by the tests of "edit.tab" and "edit.copy_audio_as_midi":
// clicks and tones written into loaded sources, sox fixtures decoded into sessions, and
// the state (clipboard included, clip by clip) a refused or informing command must leave.

#include "audio-io/decode.hpp"
#include "clip_fixture.hpp"
#include "support/support.hpp"

#include <fmt/format.h>

#include <filesystem>

namespace zadoziv::tab_test {

using namespace clip_test;

// A loaded mono source holding the samples.
inline ids::SourceId add_mono(session::Session& s, std::string name, std::vector<float> samples) {
  source::Source src;
  src.id = ids::SourceId(*ids::allocate(s.next_id));
  src.name = std::move(name);
  src.path = "Audio Files/" + src.name + ".wav";
  src.channels = 1;
  src.frames = samples.size();
  src.sample_rate = s.sample_rate.hz;
  s.sources.mut().push_back(src);
  buffer::AudioBuffer audio;
  audio.sample_rate = s.sample_rate.hz;
  audio.channels = {std::move(samples)};
  s.pool.insert(src.id, std::make_shared<const source::SourceAudio>(std::move(audio)));
  return src.id;
}

// `frames` samples of silence with a click (5 ms of 2 kHz, decaying) at each position.
inline std::vector<float> clicks_at(std::size_t frames, const std::vector<std::size_t>& at, std::uint32_t rate) {
  std::vector<float> out(frames, 0.0f);
  const std::size_t len = rate / 200;
  for (std::size_t p : at)
    for (std::size_t i = 0; i < len && p + i < frames; ++i)
      out[p + i] = 0.8f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 2000.0 * static_cast<double>(i) / rate)) *
                   (1.0f - static_cast<float>(i) / static_cast<float>(len));
  return out;
}

// Adds a track of the kind and returns its id.
inline ids::TrackId add_track(session::Session& s, track::TrackKind kind, std::string name) {
  return *s.add_track(kind, mixer::ChannelFormat::Kind::Mono, std::move(name));
}
inline track::Playlist& playlist(session::Session& s, ids::TrackId id) {
  return *s.tracks[*s.track_index(id)].mut().active_mut();
}
// Places an audio clip of the whole source at `start` and answers its id.
inline ids::ClipId put_clip(session::Session& s, ids::TrackId track, ids::SourceId src, std::int64_t start,
                            std::int64_t length, std::string name = "clip") {
  clip::Clip c = audio_clip(s, std::move(name), src, start, length);
  const ids::ClipId id = c.id;
  playlist(s, track).clips.push_back(std::move(c));
  playlist(s, track).sort();
  return id;
}

// The mono samples of a WAV file.
inline std::vector<float> decode_mono(const std::filesystem::path& path) {
  const auto bytes = testing::read_file(path);
  auto decoded = decode(bytes, std::string_view("wav"));
  EXPECT_TRUE(decoded);
  return decoded ? decoded->buffer.channels.at(0) : std::vector<float>{};
}

// A shared sox fixture of the tests, made once.
inline std::filesystem::path sox_fixture(const std::string& name, const std::string& effects) {
  const auto path = testing::fixture_dir("tab_audio_midi") / (name + ".wav");
  const auto r = testing::make_fixture(path, "sox -n -r 48000 -b 16 -c 1 {out} " + effects);
  EXPECT_EQ(r.status, 0) << r.err;
  return path;
}

// Everything a command that must not change the session leaves as it was: the harness's
// mirror, the pool, and the clipboard clip by clip.
struct Unchanged {
  testing::EngineMirror mirror;
  source::SourcePool pool;
  std::vector<std::vector<clip::Clip>> clips;
  std::size_t automation = 0;
  std::int64_t length = 0, grid_offset = 0;
};
inline Unchanged unchanged(const Engine& e) {
  const Clipboard& c = e.clipboard();
  return {testing::mirror(e), e.session().pool, c.clips, c.automation.size(), c.length, c.grid_offset};
}
inline void expect_unchanged(const Unchanged& before, const Engine& e) {
  testing::expect_kept(before.mirror, testing::mirror(e));
  EXPECT_EQ(before.mirror.revision, e.revision());
  EXPECT_TRUE(before.pool == e.session().pool);
  const Clipboard& c = e.clipboard();
  EXPECT_EQ(before.clips, c.clips);
  EXPECT_EQ(before.automation, c.automation.size());
  EXPECT_EQ(before.length, c.length);
  EXPECT_EQ(before.grid_offset, c.grid_offset);
}

inline Value selection(std::int64_t start, std::int64_t end) {
  return Value{{"selection", Value{{"end", end}, {"start", start}}}};
}

}  // namespace zadoziv::tab_test
