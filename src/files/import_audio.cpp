// Audio import: decode, convert to the session rate under the size limit, then add the
// source, its track when none is given, and its clip, all on a copy of the session.

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "audio-io/decode.hpp"
#include "engine/edit.hpp"
#include "engine/engine.hpp"
#include "files/import.hpp"
#include "files/import_detail.hpp"
#include "files/name.hpp"
#include "files/source.hpp"
#include "model/session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <limits>

namespace zadoziv::io {

// Three samples at 48000 Hz become (3 * 44100 + 24000) / 48000 = 3 at 44100 Hz, where plain
// division would give 2. The early return for a rate of 0 also avoids dividing by zero.
std::uint64_t time_reference_at(std::uint64_t reference, std::uint32_t file_rate, std::uint32_t session_rate) {
  if (file_rate == 0 || file_rate == session_rate) return reference;
  // A 64-bit count times a 32-bit rate needs up to 96 bits, so the product and the added half fit.
  const unsigned __int128 q =
      (static_cast<unsigned __int128>(reference) * session_rate + file_rate / 2) / file_rate;
  return q > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                       : static_cast<std::uint64_t>(q);
}

// Changes `s` in place; the imports call it on their session copy, so a refusal is dropped along
// with that copy.
std::expected<void, EngineError> place_new_clip(session::Session& s, ids::TrackId track, clip::Clip clip) {
  auto placed = edit::place_clip(s, track, std::move(clip));
  if (!placed) return std::unexpected(EngineError::io(placed.error().to_string()));
  return {};
}

namespace {

// The one list behind offer_prepared, take_prepared and drop_prepared. It has no lock, so the
// decoding thread of ImportJob must fill its own vector and leave this one alone.
std::vector<PreparedImport>& prepared() {
  static std::vector<PreparedImport> offered;
  return offered;
}

}  // namespace

// Moves the entry out and erases it, so each offered decode is used once. An offered failure comes
// back as a filled optional holding the error, which is not the same as having no offer.
std::optional<std::expected<DecodedSource, RateProblem>> take_prepared(int fd, const std::optional<std::string>& path,
                                                                       std::uint32_t rate) {
  auto& offered = prepared();
  if (offered.empty()) return std::nullopt;
  const auto stamp = stamp_of(fd);
  // The path is tried first because a file that changed since its decode has a new stamp: by stamp
  // alone it would be missed and decoded again here. The stamp search below finds a file reached
  // by another path, or imported with none.
  auto it = std::ranges::find_if(offered, [&](const PreparedImport& p) { return path && p.path == *path && p.rate == rate; });
  if (it == offered.end() && stamp)
    it = std::ranges::find_if(offered, [&](const PreparedImport& p) { return p.file == *stamp && p.rate == rate; });
  if (it == offered.end()) return std::nullopt;
  // The decode and the stamp comparison are both taken from the entry before erase destroys it.
  std::expected<DecodedSource, RateProblem> decoded = std::move(it->decoded);
  const bool same = stamp && it->file == *stamp;
  offered.erase(it);
  // A stamp that cannot be read counts as changed. A decode that failed keeps its own error even
  // when the stamps differ.
  if (decoded && !same) return std::unexpected(RateProblem{AudioError::changed()});
  return decoded;
}

namespace {

// Decodes at the session's rate: `decode(hint, rate)` with the lower-cased extension of
// `name` as the hint.
template <class Decode>
std::expected<json::Value, EngineError> import_decoded(Engine& engine, std::string_view name, Decode&& decode,
                                                       std::optional<std::string> source_path, bool use_track,
                                                       ids::TrackId track, std::int64_t at) {
  const std::string shown = utf8::lossy(name);
  // `hint` must outlive the call to `decode`, which gets a view of it; an empty extension is
  // passed as no hint.
  const std::string hint = ascii::lower(extension(name));
  const session::Session& current = engine.session();
  const std::uint32_t rate = current.sample_rate.hz;
  auto decoded = decode(hint.empty() ? std::nullopt : std::optional<std::string_view>(hint), rate);
  if (!decoded) {
    const RateProblem& why = decoded.error();
    // A file that could not be read (to its end) says why, not as a decoding fault.
    if (why.decoder && why.decoder->kind() == AudioErrorKind::Io)
      return std::unexpected(EngineError::io(fmt::format("{}: {}", shown, why.decoder->detail())));
    if (why.decoder) return std::unexpected(EngineError::io(fmt::format("{}: {}", shown, why.decoder->to_string())));
    if (why.cache) return std::unexpected(EngineError::io(fmt::format("{}: {}", shown, *why.cache)));
    if (why.cancelled) return std::unexpected(EngineError::io(fmt::format("{}: import cancelled", shown)));
    return std::unexpected(EngineError::io(fmt::format("{}: file is too large to import", shown)));
  }
  const auto& audio = decoded->audio;
  if (audio->frames() == 0) return std::unexpected(EngineError::io(fmt::format("{}: no audio", shown)));
  // Checked here because track_index(track) is dereferenced below without a test.
  if (use_track && !current.track(track))
    return std::unexpected(EngineError::io(fmt::format("{}: no track {}", shown, track.value)));
  const std::size_t channels = audio->channel_count();

  // Ids are drawn from the copy's counter too, so an early return below uses up none of the
  // engine's.
  session::Session s = current;
  auto source = add_source(s, name, audio, std::move(source_path), decoded->info.format);
  if (!source) return std::unexpected(EngineError::io(source.error().to_string()));
  source::Source& record = s.sources.mut().back();
  // The reference counts samples at the file's own rate, while the source now holds audio at the
  // session's rate.
  if (decoded->info.bwf) record.time_reference = time_reference_at(decoded->info.bwf->time_reference, decoded->info.sample_rate, rate);
  // Clip lengths are signed 64-bit, so a larger count is capped instead of turning negative.
  const std::int64_t frames = static_cast<std::int64_t>(std::min<std::uint64_t>(record.frames, INT64_MAX));
  const std::string clip_name = record.name;

  ids::TrackId target = track;
  if (use_track) {
    // A playlist index that names no playlist would make the clip vanish on placing.
    auto& t = s.tracks[*s.track_index(track)];
    if (!t->active()) t.mut().add_pass_playlist();
  } else {
    const std::string stem = file_stem(name);
    // A stem that is not valid UTF-8 is not used as a track name; the new track is then called
    // "Audio".
    auto made = s.add_track(track::TrackKind::Audio,
                            mixer::ChannelFormat::for_channels(static_cast<std::uint32_t>(std::min<std::size_t>(channels, UINT32_MAX))),
                            utf8::valid(stem) ? std::string_view(stem) : std::string_view("Audio"));
    if (!made) return std::unexpected(EngineError::io(made.error().to_string()));
    target = *made;
  }
  auto clip_id = ids::allocate_as<ids::ClipId>(s.next_id);
  if (!clip_id) return std::unexpected(EngineError::io(clip_id.error().to_string()));
  clip::Clip c;
  c.id = *clip_id;
  c.name = clip_name;
  c.start = at;
  c.length = std::max<std::int64_t>(frames, 1);
  c.content = clip::AudioContent{*source, 0};
  if (auto placed = place_new_clip(s, target, std::move(c)); !placed) return std::unexpected(placed.error());

  // The steps that can return an error all lie above, so the engine gets the source, track and
  // clip together or not at all.
  engine.session_mut() = std::move(s);
  json::Value out = json::Value::object();
  out["channels"] = channels;
  out["clip"] = clip_id->value;
  out["frames"] = static_cast<std::uint64_t>(frames);
  out["source"] = source->value;
  out["track"] = target.value;
  // A file shorter than its header is taken with what it holds, and says so.
  if (auto cut = shortfall(*audio)) out["cut_short"] = fmt::format("{}: {}", shown, *cut);
  return out;
}

}  // namespace

void offer_prepared(std::vector<PreparedImport> offer) { prepared() = std::move(offer); }

void drop_prepared() { prepared().clear(); }

// Goes straight to the decoder and leaves the prepared decodes alone, even when `source_path`
// names an offered file.
std::expected<json::Value, EngineError> import_audio_bytes(Engine& engine, std::string_view name,
                                                           std::span<const std::uint8_t> bytes,
                                                           std::optional<std::string> source_path, bool use_track,
                                                           ids::TrackId track, std::int64_t at) {
  const auto decode = [&](std::optional<std::string_view> hint, std::uint32_t rate) {
    return decode_source_at_rate(bytes, hint, rate, kMaxDecodedSamples);
  };
  return import_decoded(engine, name, decode, std::move(source_path), use_track, track, at);
}

std::expected<json::Value, EngineError> import_audio_file(Engine& engine, std::string_view name, int fd,
                                                          std::vector<std::uint8_t>& buffer,
                                                          std::optional<std::string> source_path, bool use_track,
                                                          ids::TrackId track, std::int64_t at) {
  const std::optional<std::string> offered_as = source_path;  // source_path moves into the import
  const auto decode = [&](std::optional<std::string_view> hint, std::uint32_t rate) {
    // An offered decode is taken even when it holds an error, so a file that failed ahead is
    // reported without a second decode.
    if (auto ready = take_prepared(fd, offered_as, rate)) return std::move(*ready);
    return decode_source_at_rate(fd, hint, rate, kMaxDecodedSamples, buffer);
  };
  return import_decoded(engine, name, decode, std::move(source_path), use_track, track, at);
}

}  // namespace zadoziv::io
