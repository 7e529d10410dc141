// Audio import on arbitrary bytes into a session with one track. The first byte picks
// the name's extension (the decoder's hint) and whether the clip goes onto that track.
// A failure leaves the engine untouched; a success adds exactly one source with its
// audio and peaks, and one clip of the reported length on the reported track.
#include "engine/engine.hpp"
#include "files/import.hpp"
#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <span>

using namespace zadoziv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr const char* kNames[] = {"a.wav", "a.aiff", "a.flac", "a.mp3", "a.ogg", "a.m4a", "a.caf", "a"};
  const std::uint8_t mode = data[0];
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);

  auto s = session::Session::make("F", 48000);
  const auto track = s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, "T");
  if (mode & 0x10) s.tracks[0].mut().active_playlist = 3;
  Engine e(std::move(s), {});
  const auto before = e.snapshot();
  const auto revision = e.revision();
  const bool use_track = mode & 0x08;
  auto r = io::import_audio_bytes(e, kNames[mode & 7], bytes, std::nullopt, use_track, *track, 100);
  if (!r) {
    if (r.error().to_string().empty() || e.snapshot() != before || e.revision() != revision) std::abort();
    return 0;
  }
  const session::Session& after = e.session();
  if (after.sources->size() != 1) std::abort();
  const source::Source& src = after.sources->front();
  const auto audio = after.pool.get(src.id);
  const std::uint64_t channels = (*r)["channels"];
  const std::uint64_t frames = (*r)["frames"];
  if (!audio || audio->peaks().size() != channels || src.channels != std::min<std::uint64_t>(channels, 65535) ||
      src.frames != frames || frames == 0 || audio->frames() != frames || src.sample_rate != 48000)
    std::abort();
  const auto clip = after.find_clip(ids::ClipId((*r)["clip"].get<std::uint64_t>()));
  if (!clip || clip->track.value != (*r)["track"].get<std::uint64_t>() || clip->clip->length != std::int64_t(frames))
    std::abort();
  if (use_track != (clip->track == *track)) std::abort();
  return 0;
}
