#pragma once
// Crash recovery: the autosave folders that outlived the process that wrote them
// ("leftovers"), listed at start-up with the stale ones deleted, and the rebuilding of a
// session from one of them, with the takes of a recording that was running re-attached
// after their WAV headers were repaired from the file length.
//
// Only real folders under the autosave root count (links are not followed, and removal
// never follows them); a folder whose "lock" is held by a running writer is never
// touched. A take is opened without following links, relative to its resolved folder,
// so a link swapped in after the checks cannot redirect the header write.

#include "engine/error.hpp"
#include "files/autosave.hpp"
#include "files/open.hpp"
#include "files/takes.hpp"

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv {
class Engine;
}
namespace zadoziv::session {
struct Session;
}
namespace zadoziv::source {
struct Source;
struct SourceAudio;
}

namespace zadoziv::autosave {

// One recoverable autosave folder.
struct Leftover {
  std::filesystem::path folder;
  std::string name;                   // the snapshot's session name, else the folder's name
  std::optional<std::string> origin;  // the session file it came from; none when never saved
  timespec modified{};                // of "session.rirav"
  bool recording = false;             // a "recording.json" is there
  // Why it cannot be recovered, known from its snapshot's first reading: a snapshot no
  // autosave wrote ("the autosave lists more stamps (n) than sources (m)"). Its folder
  // is left alone.
  std::optional<std::string> refused;
};

// The folders worth offering under `root`, newest first; the stale ones (no snapshot, or
// the session file saved at or after it with no recording running, and not kept) are
// removed. Never fails: what cannot be read is left out.
std::vector<Leftover> leftovers(const std::filesystem::path& root);

// Marks the leftover's folder as holding files a recovery could not read ("kept", a
// regular file listing nothing): it is offered at every start, also once its session
// file is saved after it, until it is recovered whole or discarded. Failures are logged.
void keep_leftover(const Leftover& leftover);

// The canonical folders in which takes of the leftover's session may lie: "Audio Files"
// beside its session file, and "{root}/{name}/Audio Files" for a never-saved session.
std::vector<std::filesystem::path> take_folders(const Leftover& leftover);

// The takes of the recording not yet sources of the session (by canonical path;
// relative source paths are read against the session's folder).
std::vector<io::Take> unfinished_takes(const session::Session& session, const io::Recording& recording);

// Whether `header` starts like `expected` (the take writer's header): RIFF or RF64 with
// WAVE, the same "fmt " chunk, and "data" where `expected` has it.
bool is_take_header(std::span<const std::uint8_t> header, std::span<const std::uint8_t> expected);

// Repairs the header of a take in `folder` (a canonical path) for its file length and
// returns the whole frames it holds, or the reason it cannot be used.
std::expected<std::uint64_t, std::string> repair_take(const std::filesystem::path& folder, const std::string& name,
                                                      std::uint64_t channels, std::uint32_t rate);

// Whether the session file at `path` is an autosave's snapshot: "session.rirav" with the
// "origin" and "lock" of its autosave folder beside it (regular files, links not followed).
bool is_snapshot(const std::filesystem::path& path);

// Which files a session file's sources may be read from, judged before a file is read
// and again once its audio is decoded. A source the file stamps (a snapshot names a file
// with its stamp until its own copy is complete) is read only while that file is still
// the stamped one. A source marked unsaved and not stamped is read only from the
// autosave folder's own "Audio Files" of a snapshot; a saved session's is never read
// (its audio was never saved). Any other source is read as an open reads it. Reasons:
// "changed", "gone", the error of a file that cannot be looked at, "not stamped by the
// autosave" (or, for a snapshot that lists more stamps than sources, which are not read:
// "the autosave lists more stamps ({n}) than sources ({m})"), kNeverSaved.
class SourceChecks {
 public:
  // The checks of the snapshot in the autosave folder `folder`.
  static SourceChecks of_snapshot(const std::filesystem::path& folder);
  // The checks of the session file at `path` whose text is `text`: a snapshot's when
  // is_snapshot, else a saved session's.
  static SourceChecks of_file(const std::filesystem::path& path, std::string_view text);

  const std::string& file() const { return file_; }
  // Why `file` is not read as the source; none when it may be.
  std::optional<std::string> refusal(const source::Source& src, const std::filesystem::path& file) const;
  // Why the audio read for the source is not that of the stamped file ("changed"): what
  // was decoded must be the file as it was stamped, every byte of it (by the checksum the
  // decode took). None when it is, or the source is not stamped.
  std::optional<std::string> after_read(const source::Source& src, const source::SourceAudio& audio) const;
  // Whether the source's stamp is an earlier autosave's sampled one: a file that passes
  // it may still have been rewritten between its sampled blocks.
  bool sampled(const source::Source& src) const;

 private:
  std::string file_;
  std::map<std::uint64_t, ContentStamp> stamps_;
  std::optional<std::string> stamps_refused_;  // why the stamps were not read
  std::optional<std::filesystem::path> own_;  // the autosave folder's "Audio Files"
};

// A source whose audio a recovery could not give back whole.
struct OfflineSource {
  std::string name;
  std::string path;    // the file it named, as display text
  std::string reason;  // "changed", "gone", why the file could not be read, or how short it is
};

// What a recovery left out: "{take}: {reason}" for each take not taken, the offline
// sources (their clips stay offline) and the takes that could not be read (by their file
// names, "cannot be read: {why}"), the sources whose files are shorter than their headers
// or than the snapshot's record of them (io::shortfall), given back with what they hold,
// and the sources given back from files an earlier autosave stamped by sampled blocks
// only (reason kCheckedInPart), which no checksum of every byte vouches for.
// `keep_folder`: a file the recovered session needs could not be read, and the leftover
// folder is all that holds it or names it: one of the folder's own audio files that is
// still there, or a take of its recording that is still there. The folder must stay.
struct Recovered {
  std::vector<std::string> left_out;
  std::vector<OfflineSource> offline;
  std::vector<OfflineSource> cut_short;
  std::vector<OfflineSource> checked_in_part;
  bool keep_folder = false;
};
inline constexpr std::string_view kCheckedInPart = "stamped by an earlier autosave, which checked only samples of it";

// Rebuilds the session of the leftover into the engine (modified, with the origin as its
// session file; a refused leftover fails at once with its reason) and places the takes of
// an unfinished recording. A source the snapshot names by a file with a stamp (its copy
// was not complete) is read only while that file is still the stamped one; one marked
// unsaved that is neither stamped nor in the folder's own "Audio Files" is not read
// either. Either stays offline, as does a source whose file cannot be read (its reason
// the read's own: "the audio cache is full (…)"), and a take whose file cannot be read
// is left out. Fails only when the snapshot cannot be opened, and then the engine is
// untouched. The leftover folder is never changed.
std::expected<Recovered, EngineError> recover(Engine& engine, const Leftover& leftover);

// The audio files `recover` would read for the leftover (those it does not leave
// offline at once) at the snapshot's rate, so that they can be decoded ahead, off the
// window's thread; none when the snapshot is no session.
std::optional<io::SessionMedia> recovery_media(const Leftover& leftover);

}  // namespace zadoziv::autosave
