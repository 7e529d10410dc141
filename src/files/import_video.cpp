// Movie import: the movie opened from the bytes in memory and described, its sound
// imported as an audio file, then the video source and the picture clip added on a copy
// of the session.

#include "base/ascii.hpp"
#include "base/numeric.hpp"
#include "base/utf8.hpp"
#include "engine/engine.hpp"
#include "files/access.hpp"
#include "files/import.hpp"
#include "files/import_detail.hpp"
#include "files/name.hpp"
#include "model/session.hpp"
#include "video/isobmff/source.hpp"
#include "video/movie.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

#include <unistd.h>

namespace zadoziv::io {

namespace {

// The first video track when it can take a clip over [at, at + length): its active
// playlist exists and no clip of it overlaps the range. A track whose active playlist
// indexes none counts as taken, since a clip placed there would vanish.
std::optional<ids::TrackId> free_video_track(const session::Session& s, std::int64_t at, std::int64_t length) {
  const auto first = std::find_if(s.tracks.begin(), s.tracks.end(),
                                  [](const auto& t) { return t->kind == track::TrackKind::Video; });
  if (first == s.tracks.end()) return std::nullopt;
  const track::Playlist* p = (*first)->active();
  if (!p) return std::nullopt;
  const std::int64_t end = num::sat_add(at, length);
  const bool overlaps = std::any_of(p->clips.begin(), p->clips.end(), [&](const clip::Clip& c) {
    return c.start < end && num::sat_add(c.start, c.length) > at;
  });
  if (overlaps) return std::nullopt;
  return (*first)->id;
}

}  // namespace

std::int64_t picture_clip_length(double duration, std::uint32_t rate) {
  const double product = duration * double(rate);
  if (!std::isfinite(product)) return 1;
  return std::clamp<std::int64_t>(num::round_i64(product), 1, std::int64_t{rate} * 172800);
}

namespace {

// The movie's picture described from `movie`, its sound imported by
// `import_audio(name, at)` as "{stem} audio.{ext}"; then the clips as import_video_bytes
// describes.
template <class ImportAudio>
std::expected<json::Value, EngineError> import_movie(Engine& engine, std::string_view path,
                                                     isobmff::source::SharedSource movie, ImportAudio&& import_audio,
                                                     std::int64_t at) {
  const std::string shown = utf8::lossy(path);
  // Names are the file's, made readable (a byte that is not UTF-8 shown as U+FFFD).
  const std::string stem = utf8::lossy(file_stem(path));
  std::string ext = ascii::lower(extension(path));
  if (ext.empty()) ext = "mp4";

  std::optional<movie::MovieInfo> info;
  std::string movie_error;
  if (auto m = movie::Movie::open_source(std::move(movie)))
    info = m->info();  // the movie itself is released here
  else
    movie_error = m.error().to_string();

  const std::string audio_name = fmt::format("{} audio.{}", stem, ext == "mov" ? "mp4" : ext);
  auto audio = import_audio(audio_name, shown);
  const std::string audio_error = audio ? std::string() : audio.error().to_string();

  json::Value out = json::Value::object();
  if (!info) {
    if (!audio)
      return std::unexpected(
          EngineError::io(fmt::format("{}: {}; no usable audio stream ({})", shown, movie_error, audio_error)));
    engine.message(fmt::format("{}: imported the audio; no picture ({})", stem, movie_error));
    out["audio"] = std::move(*audio);
    out["video"] = nullptr;
    out["video_error"] = movie_error;
    return out;
  }

  session::Session s = engine.session();
  const std::uint32_t rate = s.sample_rate.hz;
  const std::int64_t length = picture_clip_length(info->duration, rate);
  auto source = ids::allocate_as<ids::SourceId>(s.next_id);
  if (!source) return std::unexpected(EngineError::io(source.error().to_string()));
  const auto name = file_name(path);
  s.videos.push_back(source::VideoSource{
      .id = *source,
      .name = name ? utf8::lossy(*name) : std::string("movie"),
      .path = file_key(std::filesystem::path(std::string(path))).native(),
      .width = info->width,
      .height = info->height,
      .frame_rate = info->frame_rate,
      .duration = info->duration,
      .codec = info->codec,
  });

  std::optional<ids::TrackId> target = free_video_track(s, at, length);
  if (!target) {
    auto made = s.add_track(track::TrackKind::Video, mixer::ChannelFormat::Kind::Mono, stem);
    if (!made) return std::unexpected(EngineError::io(made.error().to_string()));
    const auto index = *s.track_index(*made);
    std::rotate(s.tracks.begin(), s.tracks.begin() + static_cast<std::ptrdiff_t>(index),
                s.tracks.begin() + static_cast<std::ptrdiff_t>(index) + 1);
    target = *made;
  }
  auto clip_id = ids::allocate_as<ids::ClipId>(s.next_id);
  if (!clip_id) return std::unexpected(EngineError::io(clip_id.error().to_string()));
  clip::Clip c;
  c.id = *clip_id;
  c.name = stem;
  c.start = at;
  c.length = length;
  c.content = clip::VideoContent{*source, 0};
  if (auto placed = place_new_clip(s, *target, std::move(c)); !placed) return std::unexpected(placed.error());
  engine.session_mut() = std::move(s);

  if (!info->decodable)
    engine.message(fmt::format("{}: {} pictures cannot be shown yet; the Video track shows the clip only", stem,
                               info->codec_detail));
  if (!audio) engine.message(fmt::format("{}: no usable audio stream ({})", stem, audio_error));

  auto described = json::to_value<movie::MovieInfo, json::Value>(*info);
  json::sort_keys(described);
  json::Value video = json::Value::object();
  video["clip"] = clip_id->value;
  video["info"] = std::move(described);
  video["length"] = length;
  video["source"] = source->value;
  video["track"] = target->value;
  out["audio"] = audio ? std::move(*audio) : json::Value(nullptr);
  out["audio_error"] = audio ? json::Value(nullptr) : json::Value(audio_error);
  out["video"] = std::move(video);
  return out;
}

}  // namespace

std::expected<json::Value, EngineError> import_video_bytes(Engine& engine, std::string_view path,
                                                           std::vector<std::uint8_t> bytes, std::int64_t at) {
  // One shared buffer, read by the demuxer and by the audio decoder.
  const auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  return import_movie(engine, path, std::make_shared<isobmff::source::BytesSource>(shared),
                      [&](const std::string& name, const std::string& shown) {
                        return import_audio_bytes(engine, name, *shared, shown, false, ids::TrackId{}, at);
                      },
                      at);
}

std::expected<json::Value, EngineError> import_video_file(Engine& engine, std::string_view path, int fd,
                                                          std::int64_t at) {
  // The demuxer reads the header boxes where they lie; the audio decoder maps the file.
  auto movie = isobmff::source::FileSource::adopt(::dup(fd));
  if (!movie) return std::unexpected(EngineError::io(fmt::format("{}: {}", utf8::lossy(path), movie.error().to_string())));
  std::vector<std::uint8_t> buffer;
  return import_movie(engine, path, std::move(*movie),
                      [&](const std::string& name, const std::string& shown) {
                        return import_audio_file(engine, name, fd, buffer, shown, false, ids::TrackId{}, at);
                      },
                      at);
}

}  // namespace zadoziv::io
