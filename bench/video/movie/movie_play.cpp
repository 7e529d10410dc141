// Drives a movie the way the video thread does, as a whole process to time beside ffmpeg:
//   movie_play play FILE            every frame in order as RGBA
//   movie_play jump FILE INDEX      one frame with a fresh movie (a jump)
//   movie_play thumbs FILE SIZE     a thumbnail of every sync sample's frame
// Prints the number of pictures delivered.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "video/isobmff/demux.hpp"
#include "video/movie.hpp"

using namespace zadoziv;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: movie_play play|jump|thumbs FILE [INDEX|SIZE]\n");
    return 2;
  }
  const std::string mode = argv[1];
  auto source = isobmff::source::FileSource::open(argv[2]);
  if (!source) {
    std::fprintf(stderr, "%s\n", source.error().to_string().c_str());
    return 1;
  }
  auto movie = movie::Movie::open_source(*source);
  if (!movie) {
    std::fprintf(stderr, "%s\n", movie.error().to_string().c_str());
    return 1;
  }
  std::size_t delivered = 0;
  auto check = [&](const auto& r) {
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().to_string().c_str());
      std::exit(1);
    }
    ++delivered;
  };
  const std::size_t n = movie->info().frame_count;
  if (mode == "play") {
    for (std::size_t i = 0; i < n; ++i) check(movie->frame(i));
  } else if (mode == "jump" && argc > 3) {
    check(movie->frame(std::strtoull(argv[3], nullptr, 10)));
  } else if (mode == "thumbs" && argc > 3) {
    const auto size = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    // The times of the sync samples' frames, in presentation order.
    auto file = isobmff::demux::open(**source);
    if (!file) return 1;
    std::vector<double> times;
    for (const auto& t : file->tracks) {
      if (t.kind != isobmff::demux::MediaKind::Video) continue;
      for (std::uint32_t s : t.sync_samples) times.push_back(movie->times()[movie->frame_of_sample()[s]]);
      break;
    }
    for (double t : times) check(movie->thumbnail_at(size, t));
  } else {
    std::fprintf(stderr, "unknown mode\n");
    return 2;
  }
  std::printf("%zu\n", delivered);
  return 0;
}
