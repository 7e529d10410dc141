// A whole-process peer of sox for import_compare.sh: imports every track of a session file
// into a new, empty 48 kHz session through "file.import_session_data" (its sources decoded
// and converted to 48 kHz), and prints the track and source counts and the time taken.
//   import_tool SESSION_FILE
//   import_tool make SESSION_FILE RATE FRAMES CHANNELS AUDIO_FILE...
//       writes a session at RATE with one track per file, each with a source record
//       (FRAMES frames of CHANNELS channels, the path as given) and one clip over it

#include "commands/table.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

using namespace zadoziv;

namespace {

int make(int argc, char** argv) {
  const auto rate = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const auto frames = std::strtoull(argv[4], nullptr, 10);
  const auto channels = static_cast<std::uint16_t>(std::strtoul(argv[5], nullptr, 10));
  session::Session s = session::Session::make("Sources", rate);
  for (int i = 6; i < argc; ++i) {
    source::Source src;
    src.id = ids::SourceId(*ids::allocate(s.next_id));
    src.name = fmt::format("s{}", i - 5);
    src.path = argv[i];
    src.channels = channels;
    src.frames = frames;
    src.sample_rate = rate;
    s.sources.mut().push_back(src);
    const auto t = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo);
    clip::Clip c;
    c.id = ids::ClipId(*ids::allocate(s.next_id));
    c.name = src.name;
    c.length = static_cast<std::int64_t>(frames);
    c.content = clip::AudioContent{src.id, 0};
    s.tracks[*s.track_index(t)].mut().playlists.front().clips = {c};
  }
  std::ofstream(argv[2]) << s.to_json();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 6 && std::string_view(argv[1]) == "make") return make(argc, argv);
  if (argc != 2) {
    fmt::print(stderr, "usage: import_tool SESSION_FILE\n");
    return 2;
  }
  Engine engine = cmd::new_engine(session::Session::make("Import", 48'000));
  const auto started = std::chrono::steady_clock::now();
  auto r = engine.execute("file.import_session_data", json::Value{{"path", argv[1]}});
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!r) {
    fmt::print(stderr, "{}\n", r.error().to_string());
    return 1;
  }
  fmt::print("{} tracks, {} sources, {} missing\n", (*r)["tracks"].size(), (*r)["sources"].get<int>(),
             (*r)["missing"].size());
  fmt::print(stderr, "imported in {:.2f} s\n", took);
  return (*r)["missing"].empty() ? 0 : 1;
}
