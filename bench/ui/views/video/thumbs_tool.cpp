// Decodes a thumbnail of every frame of a movie as the video lane's decode thread does
// (its worker, one job after another on one thread) and prints the count and the time:
// the whole-process side of thumbs_compare.sh, beside ffmpeg making the same pictures.
//
// usage: thumbs_tool <movie> <height>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>

#include "ui/views/video/pool.hpp"

using namespace zadoziv;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string path = argv[1];
  const auto height = static_cast<std::uint32_t>(std::atoi(argv[2]));
  video_track::backend::Worker worker;
  const video_track::MovieKey key = video_track::MovieKey::make(1, path);
  std::vector<video_track::backend::Done> first;
  movie::Movie* m = worker.open(key, path, first);
  if (!m) return 1;
  const auto& times = m->times();
  const auto start = std::chrono::steady_clock::now();
  std::size_t made = 0;
  for (std::size_t i = 0; i < times.size(); ++i) {
    const video_track::ThumbKey tk{key, video_track::whole_ms(times[i]), height};
    auto done = video_track::backend::process(worker, video_track::backend::ThumbJob{path, key, times[i], tk, height});
    const auto& t = std::get<video_track::backend::ThumbDone>(done.back());
    if (t.picture) ++made;
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fmt::print("{} thumbnails of {} px in {:.3f} s: {:.1f} a second\n", made, height, s, double(made) / s);
  return made == times.size() ? 0 : 1;
}
