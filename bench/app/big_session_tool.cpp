// The big session of the frame benchmark (frame_cost.py): 500 stereo audio tracks of 200
// clips each (one second long, one every two seconds, 400 seconds in all), every clip
// reading a part of one shared source of 100 seconds of stereo noise under a swelling
// and fading envelope, so that each clip's waveform has a shape. Writes the session
// folder FOLDER/Big ("Big.rirav" with "Audio Files" beside it) and prints the session
// file's path. With a fourth argument, the clips are that many samples long and touch,
// each reading the next part of the source (one track of 100,000 clips of 2,000 samples
// shows every clip narrower than a point when zoomed to fit).
//   usage: big_session_tool FOLDER [TRACKS CLIPS [LENGTH]]

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/engine.hpp"
#include "files/save.hpp"
#include "files/source.hpp"
#include "model/session.hpp"

using namespace zadoziv;

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4 && argc != 5) {
    fmt::print(stderr, "usage: big_session_tool FOLDER [TRACKS CLIPS [LENGTH]]\n");
    return 2;
  }
  const int tracks = argc >= 4 ? std::atoi(argv[2]) : 500, clips = argc >= 4 ? std::atoi(argv[3]) : 200;
  const std::int64_t touching = argc == 5 ? std::max(1, std::atoi(argv[4])) : 0;
  constexpr std::int64_t kRate = 48000, kSeconds = 100;
  auto s = session::Session::make("Big", static_cast<std::uint32_t>(kRate));
  buffer::AudioBuffer audio{.channels = {}, .sample_rate = static_cast<std::uint32_t>(kRate)};
  std::uint32_t x = 1;
  for (int c = 0; c < 2; ++c) {
    auto& ch = audio.channels.emplace_back(static_cast<std::size_t>(kRate * kSeconds));
    for (std::size_t i = 0; i < ch.size(); ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double envelope = 0.15 + 0.8 * std::pow(std::sin(t * 3.1 + c) * 0.5 + 0.5, 2);
      ch[i] = static_cast<float>(envelope * (double((x = x * 1664525u + 1013904223u) >> 8) / double(1u << 24) - 0.5));
    }
  }
  const auto source = io::add_source(s, "noise", std::move(audio), std::nullopt, FileFormat::Wav);
  if (!source) return 1;
  for (int t = 0; t < tracks; ++t) {
    if (!s.add_track(track::TrackKind::Audio, mixer::ChannelFormat{mixer::ChannelFormat::Kind::Stereo})) return 1;
    auto& list = s.tracks.back().mut().playlists.front().clips;
    for (int c = 0; c < clips; ++c) {
      clip::Clip clip;
      clip.id = ids::ClipId(*ids::allocate(s.next_id));
      clip.name = fmt::format("Clip {}", c + 1);
      if (touching) {
        clip.start = c * touching;
        clip.length = touching;
        clip.content = clip::AudioContent{*source, (c * touching) % (kRate * kSeconds - touching)};
      } else {
        clip.start = c * 2 * kRate;
        clip.length = kRate;
        clip.content = clip::AudioContent{*source, ((c + t) % (kSeconds - 1)) * kRate};
      }
      list.push_back(std::move(clip));
    }
  }
  Engine engine(std::move(s), {});
  const std::string path = std::string(argv[1]) + "/Big/Big";
  if (auto saved = io::save_session(engine, path); !saved) {
    fmt::print(stderr, "{}\n", saved.error().message());
    return 1;
  }
  fmt::print("{}.rirav\n", path);
  return 0;
}
