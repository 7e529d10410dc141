#pragma once
// Importing media into the open session from the bytes of a whole file: an audio file
// becomes a source and a clip on a new or a given track; a Standard MIDI File becomes
// one instrument track with one MIDI clip per file track that holds notes, optionally
// merging the file's tempo and meter changes; a movie becomes a video source with a
// picture clip on a video track, and its sound is imported like an audio file.
//
// Every import works on a copy of the session and hands it to the engine only when it
// succeeds (raising the revision and marking the session modified), so a failed import
// leaves the engine as it was. An audio file may have been decoded ahead, off the window
// thread (files/import_job.hpp): its import then takes that audio. (A movie's sound is handed over before its picture is
// added; should the id counter run out between the two, the command's rollback undoes
// the sound.) Nothing here touches the disk, except that a
// movie's path is resolved to its canonical form.

#include "base/json.hpp"
#include "engine/error.hpp"
#include "files/source.hpp"
#include "model/ids.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv {
class Engine;
}

namespace zadoziv::io {

// The largest MIDI file read: real ones are a few megabytes at most.
inline constexpr std::uint64_t kMaxMidiBytes = std::uint64_t{64} << 20;

// The most meter changes a MIDI file may bring into the tempo map.
inline constexpr std::size_t kMaxImportedMeters = 10000;

using source::FileStamp;

// An audio file decoded ahead of its import at a session rate, and what came of it.
struct PreparedImport {
  std::string path;  // absolute, as the import command names the source
  FileStamp file;    // the file as its decode began
  std::uint32_t rate = 0;
  std::expected<DecodedSource, RateProblem> decoded;
};
// Offers decoded files to the imports, opens and recoveries that follow (replacing what
// was offered before);
// an import of a file offered (by its path, else by its stamp) at the same rate takes its
// decode instead of decoding the file again: a file whose stamp no longer matches is
// refused as changed while it was read, never decoded again. Main thread only.
void offer_prepared(std::vector<PreparedImport> prepared);
// Drops what is still offered.
void drop_prepared();
// The decode offered for the open file `fd` (named `path`, absolute) at the rate, taken
// out of the offer; none when none is offered for it. One whose file has changed since
// its decode began is refused as changed: decoding it again here would hold the window
// for as long as the decode takes. The imports, opens and recoveries take theirs here.
std::optional<std::expected<DecodedSource, RateProblem>> take_prepared(int fd, const std::optional<std::string>& path,
                                                                       std::uint32_t rate);

// Decodes an audio file (`name` is its last path component: the format hint, the names
// and the error texts) and places it at `at` on `track` (use_track) or on a new audio
// track laid out for its channel count. A given track whose active playlist indexes
// none first gets a new pass playlist. Answers {"channels", "clip", "frames", "source",
// "track"}, and for a file shorter than its header, which is taken with the frames it
// holds, "cut_short": "{name}: {io::shortfall}". Errors: "{name}: {decoder error}" ("{name}: {reason}" when the file could
// not be read to its end), "{name}: file is too large to import", "{name}: no audio",
// "{name}: the audio cache could not be written: {error}", "{name}: no track {id}" for a
// given track that does not exist.
std::expected<json::Value, EngineError> import_audio_bytes(Engine& engine, std::string_view name,
                                                           std::span<const std::uint8_t> bytes,
                                                           std::optional<std::string> source_path, bool use_track,
                                                           ids::TrackId track, std::int64_t at);

// The same for the open regular file `fd`, decoded without reading it whole: a file
// whose first bytes are no audio is refused at once (decode_into's file road); `buffer`
// is reused from file to file.
std::expected<json::Value, EngineError> import_audio_file(Engine& engine, std::string_view name, int fd,
                                                          std::vector<std::uint8_t>& buffer,
                                                          std::optional<std::string> source_path, bool use_track,
                                                          ids::TrackId track, std::int64_t at);

// Reads a Standard MIDI File and adds one instrument track per file track with notes,
// each with one clip starting at `at`; with `tempo_map`, the file's tempos (5 to 1000
// bpm) and meters are merged first. Answers the new tracks in file order. Errors: the
// MIDI reader's text, "MIDI file: more than 10000 meter changes", "MIDI track {n}:
// longer than 24 hours".
std::expected<std::vector<ids::TrackId>, EngineError> import_midi_bytes(Engine& engine,
                                                                        std::span<const std::uint8_t> bytes,
                                                                        std::int64_t at, bool tempo_map);

// Imports a movie held in `bytes`: its sound through import_audio_bytes as "{stem}
// audio.{ext}", then its picture as a clip on the first video track when that is free
// over the clip's range, else on a new video track at the top. Either half may fail
// alone; the answer then carries the other half and the failure's text. Fails only when
// both do: "{path}: {movie error}; no usable audio stream ({audio error})".
std::expected<json::Value, EngineError> import_video_bytes(Engine& engine, std::string_view path,
                                                           std::vector<std::uint8_t> bytes, std::int64_t at);
// The same for the open regular file `fd`, never read whole: the demuxer reads its header
// boxes where they lie, the sound is decoded as import_audio_file decodes.
std::expected<json::Value, EngineError> import_video_file(Engine& engine, std::string_view path, int fd,
                                                          std::int64_t at);

}  // namespace zadoziv::io
