// Movie import on arbitrary bytes into a session that may already hold a video track. A
// failure leaves the engine untouched; a success carries at least one half, and a
// picture half adds one video source and a clip of the reported length on a video track.
#include "engine/engine.hpp"
#include "files/import.hpp"
#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace zadoziv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto s = session::Session::make("F", 48000);
  if (data[0] & 1) (void)s.add_track(track::TrackKind::Video, mixer::ChannelFormat::Kind::Mono, "V");
  Engine e(std::move(s), {});
  const auto before = e.snapshot();
  const char* path = (data[0] & 2) ? "/tmp/m.mov" : "m";
  auto r = io::import_video_bytes(e, path, std::vector<std::uint8_t>(data + 1, data + size), 0);
  if (!r) {
    if (r.error().to_string().empty() || e.snapshot() != before) std::abort();
    return 0;
  }
  const session::Session& after = e.session();
  const json::Value& video = (*r)["video"];
  if (video.is_null() && (*r)["audio"].is_null()) std::abort();
  if (video.is_null()) {
    if (!after.videos.empty()) std::abort();
    return 0;
  }
  if (after.videos.size() != 1) std::abort();
  const auto clip = after.find_clip(ids::ClipId(video["clip"].get<std::uint64_t>()));
  const std::int64_t length = video["length"].get<std::int64_t>();
  if (!clip || clip->clip->length != length || length < 1 || length > 48000LL * 172800) std::abort();
  if (after.track(clip->track)->kind != track::TrackKind::Video) std::abort();
  return 0;
}
