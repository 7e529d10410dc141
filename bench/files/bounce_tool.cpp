// A whole-process peer of `sox` for bench/files/bounce_compare.sh: reads audio files
// into a new session (one track per file) the way sources are loaded, then
//   bounce_tool mix OUT IN...    bounces the main mix normalised to -0.1 dBFS as 24-bit
//                                with dither, WAV or FLAC by OUT's extension;
//   bounce_tool strip IN         prints the non-silent regions of one mono track
//                                (-48 dB, 0.1 s minimum gap, no padding).

#include "audio-io/audio.hpp"
#include "audio-io/decode.hpp"
#include "files/access.hpp"
#include "engine/engine.hpp"
#include "files/bounce.hpp"
#include "files/render.hpp"
#include "files/source.hpp"
#include "model/session.hpp"

#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/resource.h>

using namespace zadoziv;

namespace {

// One track playing the whole file. The file is read and decoded as an opening session
// reads its sources (one read buffer for every file), but without building waveform
// peaks, which a bounce does not need.
ids::TrackId add_file(session::Session& s, const char* path) {
  static std::vector<std::uint8_t> buffer;
  auto bytes = io::read_file_into(path, buffer);
  if (!bytes) {
    fmt::print(stderr, "{}\n", bytes.error().to_string());
    std::exit(1);
  }
  auto decoded = decode(*bytes, std::string_view("wav"));
  if (!decoded) {
    fmt::print(stderr, "{}: {}\n", path, decoded.error().to_string());
    std::exit(1);
  }
  const std::size_t channels = decoded->buffer.channels.size();
  const auto frames = static_cast<std::int64_t>(decoded->buffer.frames());
  const ids::TrackId t =
      *s.add_track(track::TrackKind::Audio, channels == 1 ? mixer::ChannelFormat::Kind::Mono : mixer::ChannelFormat::Kind::Stereo);
  source::Source record;
  record.id = ids::SourceId(*ids::allocate(s.next_id));
  record.name = path;
  record.path = path;
  record.channels = static_cast<std::uint16_t>(channels);
  record.frames = static_cast<std::uint64_t>(frames);
  record.sample_rate = s.sample_rate.hz;
  s.sources.mut().push_back(record);
  s.pool.insert(record.id, std::make_shared<const source::SourceAudio>(source::SourceAudio{std::move(decoded->buffer), {}}));
  clip::Clip c;
  c.id = ids::ClipId(*ids::allocate(s.next_id));
  c.name = path;
  c.length = frames;
  c.content = clip::AudioContent{record.id, 0};
  s.tracks[*s.track_index(t)].mut().active_mut()->clips.push_back(std::move(c));
  return t;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// User and system time of the process so far.
double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fmt::print(stderr, "usage: bounce_tool mix OUT IN... | bounce_tool strip IN\n");
    return 2;
  }
  const std::string_view mode = argv[1];
  session::Session s = session::Session::make("Bench", 48000);
  const auto started = std::chrono::steady_clock::now();
  if (mode == "strip") {
    const ids::TrackId t = add_file(s, argv[2]);
    fmt::print(stderr, "loaded in {:.2f} s\n", seconds_since(started));
    auto regions = io::non_silent(s, t, 0, INT64_MAX, 4800, -48.0f, 0, 0);
    if (!regions) return 1;
    fmt::print("{} regions\n", regions->size());
    fmt::print(stderr, "loaded and scanned in {:.2f} s\n", seconds_since(started));
    return 0;
  }
  const std::string out = argv[2];
  for (int i = 3; i < argc; ++i) add_file(s, argv[i]);
  const double load_wall = seconds_since(started), load_cpu = cpu_seconds();
  fmt::print(stderr, "loaded in {:.2f} s (CPU {:.2f} s)\n", load_wall, load_cpu);
  EncodeOptions o;
  o.format = out.ends_with(".flac") ? FileFormat::Flac : FileFormat::Wav;
  o.depth = EncodeDepth::Int24;
  o.dither = true;
  auto shared = std::make_shared<const session::Session>(std::move(s));
  auto b = io::Bounce::create(shared, out, 0, static_cast<std::int64_t>(shared->content_end()), o,
                              io::BounceSource::main(), true, false);
  if (!b) {
    fmt::print(stderr, "{}\n", b.error().to_string());
    return 1;
  }
  auto r = std::move(*b).run();
  if (!r) {
    fmt::print(stderr, "{}\n", r.error().to_string());
    return 1;
  }
  const double wall = seconds_since(started), cpu = cpu_seconds();
  const double audio = double(shared->content_end()) / shared->sample_rate.hz;
  fmt::print(stderr, "bounced in {:.2f} s (CPU {:.2f} s), {:.0f}x real time\n", wall - load_wall, cpu - load_cpu,
             audio / (wall - load_wall));
  fmt::print(stderr, "loaded and bounced in {:.2f} s (CPU {:.2f} s)\n", wall, cpu);
  fmt::print("{} bytes, peak {:.2f} dB, {:.1f} LUFS, true peak {:.2f} dB\n", r->bytes, r->peak_db, r->lufs,
             r->true_peak_db);
  return 0;
}
