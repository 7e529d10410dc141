#pragma once
// The session's video tracks as pictures: the keys of movies and thumbnails, which movie
// and which time a video track shows at a session position, and the edit window's video
// lane (thumbnails along every video clip, or a text when its movie is missing, offline
// or unreadable). The pictures come from the application's `VideoPool` (pool.hpp),
// which decodes them off the main thread.

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gui/types.hpp"

namespace zadoziv {
class SoundApp;
}
namespace zadoziv::gui {
class Painter;
class Ui;
}
namespace zadoziv::session {
struct Session;
}
namespace zadoziv::track {
struct Track;
}

namespace zadoziv::video_track {

class VideoPool;

// SipHash-1-3 of the bytes under the two 64-bit keys.
std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

// A movie in every cache: the session's video source and the hash of its file's path
// (SipHash-1-3 under zero keys over the path's bytes and one 0xFF byte), so a source
// relinked to another file gets new entries.
struct MovieKey {
  std::uint64_t source = 0;
  std::uint64_t path_hash = 0;
  static MovieKey make(std::uint64_t source, std::string_view path);
  auto operator<=>(const MovieKey&) const = default;
};

// One thumbnail: the movie, the time in whole milliseconds and the height in pixels.
struct ThumbKey {
  MovieKey movie;
  std::int64_t ms = 0;
  std::uint32_t height = 0;
  auto operator<=>(const ThumbKey&) const = default;
  // "ThumbKey { movie: MovieKey { source: 1, path_hash: 2 }, ms: 3, height: 4 }"
  std::string debug() const;
};

// What a video track shows at a session position.
struct PictureRef {
  std::string path;
  MovieKey key;
  double time = 0;        // seconds into the movie (not clamped)
  double frame_rate = 0;  // the source's frames per second
};

// The first active video track with an unmuted video clip of a known source under the
// position (samples).
std::optional<PictureRef> picture_at(const session::Session& session, std::int64_t position);

// The sync offset in samples ("video.sync_offset" of the edit state's values); 0 when it
// is absent or not finite.
double sync_offset(const session::Session& session);

// A thumbnail height in pixels for a band of `points` at the scale: a multiple of 16,
// from 16 to 256.
std::uint32_t thumb_pixels(float pixels_per_point, float points);

// The application's pool, made on first use when the program has not made it.
VideoPool& pool(SoundApp& app);

// Paints a video track's lane: `timeline_left` is the x at which the sample `scroll` of
// the zoom is drawn, `lane` the row's lane rectangle in points. Tracks without video
// clips get nothing (and the pool is not polled). A note in a clip ("media offline: …")
// too long for it is cut with "…"; with `hover` the whole note shows while the pointer
// rests on it.
void draw_lane(SoundApp& app, const gui::Painter& painter, const session::Session& session, const track::Track& track,
               float timeline_left, gui::Rect lane, gui::Ui* hover = nullptr);

}  // namespace zadoziv::video_track
