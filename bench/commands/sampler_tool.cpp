// A whole-process peer of sox for sampler_compare.sh: loads one audio file into the
// Sampler of an instrument track of a new 48 kHz session through "mix.sampler_load" and
// prints the answer and the time the command took.
//   sampler_tool AUDIO_FILE

#include "commands/table.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <chrono>

using namespace zadoziv;

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: sampler_tool AUDIO_FILE\n");
    return 2;
  }
  session::Session s = session::Session::make("Sampler", 48'000);
  (void)*s.add_track(track::TrackKind::Instrument, mixer::ChannelFormat::Kind::Stereo, "Keys");
  Engine engine = cmd::new_engine(std::move(s));
  const auto started = std::chrono::steady_clock::now();
  auto r = engine.execute("mix.sampler_load", json::Value{{"track", "Keys"}, {"path", argv[1]}});
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!r) {
    fmt::print(stderr, "{}\n", r.error().to_string());
    return 1;
  }
  fmt::print("{}\n", r->dump());
  fmt::print(stderr, "loaded in {:.2f} s\n", took);
  return 0;
}
