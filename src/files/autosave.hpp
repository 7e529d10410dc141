#pragma once
// The autosave writer: while a session has unsaved changes the application keeps a copy
// of it on disk that survives a crash. One background thread, "zadoziv-autosave", takes
// jobs from an unbounded channel (snapshots, closes, flushes), writes at most one
// snapshot per second (always the newest) into an autosave folder of its own under the
// autosave root, and reports failures through a shared slot that the main thread polls.
//
// The autosave folder "{name} {unix-ms}-{pid}" holds "lock" (held with an exclusive
// non-blocking flock while a writer owns the folder), "origin" (the session file path the
// snapshot came from), "session.rirav" (the snapshot, source paths absolute), while a
// recording runs "recording.json", and "Audio Files" with "{source} {n}.wav" for audio
// that exists only in memory (n never reused in a folder). Audio files are written and
// synced before "Audio Files" is synced and "origin" and "session.rirav" are replaced
// (each through a synced "tmp" sibling and a rename); the folder is synced after the
// renames, and only then are audio files no longer named removed. So after a kill or a
// power cut "session.rirav" names only complete audio files.
//
// Every source that is not saved gets its own copy. A long one decoded from a file that
// is still as it was decoded is copied a piece at a time between the writer's other jobs;
// until its copy is complete the snapshot names that file and, under "autosave_stamps",
// its stamp (ContentStamp) with the checksum of every byte the decode read, which a
// recovery checks as it reads the file again. Once every copy is made the newest
// snapshot is written again naming them.

#include "engine/engine.hpp"
#include "engine/error.hpp"
#include "files/access.hpp"
#include "files/takes.hpp"
#include "io/error.hpp"
#include "io/sys.hpp"
#include "model/ids.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace zadoziv::source {
struct SourceAudio;
struct FileStamp;
}

namespace zadoziv::autosave {

// What tells whether a file is still the one an autosave named: its inode, size and
// modification time, and the checksum of every byte of it (base/checksum.hpp) as the
// decode of its audio read them. Autosaves of earlier versions hold a checksum of 16
// blocks of 4 KiB spread over the file (`sampled`), which a rewrite between the blocks
// passes.
struct ContentStamp {
  std::uint64_t inode = 0, size = 0;
  std::int64_t modified_ns = 0;
  std::uint64_t checksum = 0;
  bool sampled = false;
  bool operator==(const ContentStamp&) const = default;
};
// The stamp of audio decoded from a file: the file as the decode found it and the
// checksum of its bytes; none when the decode did not sum them all.
std::optional<ContentStamp> decode_stamp(const source::SourceAudio& audio);
// The sampled stamp of the regular file at `path`, as earlier autosaves made it; none
// when it cannot be read, or it changed while it was read.
std::optional<ContentStamp> sampled_stamp(const std::filesystem::path& path);
// The key of the snapshot that lists the stamps: [{"source": id, "inode", "size",
// "modified_ns", "xxh3" (16 hex digits)}]; earlier autosaves wrote "checksum" (sampled)
// in place of "xxh3".
inline constexpr std::string_view kStampsKey = "autosave_stamps";

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// The failure slot: the newest failure nobody has taken yet.
struct FailureSlot {
  std::mutex mutex;
  std::optional<std::string> text;
};

// Logs "autosave failed: {text}" (warning, "zadoziv_engine::autosave") and stores the
// text in the slot, replacing what is there.
void report(FailureSlot& slot, std::string text);

// Writes the bytes into a fresh file at `path` (whatever non-folder entry stood there is
// removed first and links are never followed; 0666 before the umask), syncs it to the
// device and closes it; on failure the file is removed.
io::Status write_synced(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// write_synced to the sibling whose extension is "tmp" ("session.tmp", "origin.tmp"),
// then a rename over `path`. On failure the temporary file is removed and the error is
// "{path}: {error}". The folder is not synced.
io::EngineStatus write_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// The temporary sibling write_atomically uses.
std::filesystem::path temporary_of(const std::filesystem::path& path);

// One message to the writer.
struct Job {
  struct Snapshot {
    SessionPtr session;
    std::optional<std::string> path;
    std::optional<io::Recording> recording;
  };
  struct Close {
    bool keep = false;
  };
  // The answer, once the pending snapshot is written and every copy it waits for is made
  // (the snapshot written again naming them): none for success, else the failure text.
  struct Flush {
    std::promise<std::optional<std::string>> reply;
  };
  std::variant<Snapshot, Close, Flush> what;
};

// One autosave folder being written.
class Autosave {
 public:
  // Makes a new folder "{name} {unix-ms}-{pid}" (sanitised name) under `root`, with
  // "lock" created and locked. A name already taken moves the time on by a millisecond.
  static std::expected<Autosave, std::string> create(const std::filesystem::path& root, std::string_view name);
  // Takes an existing folder: creates (truncates) its "lock" and locks it.
  static std::expected<Autosave, std::string> lock_folder(std::filesystem::path folder);

  // Audio of at least this many bytes as float, decoded from a file still as it was, is
  // copied a piece at a time after the snapshot that names the file; shorter audio is
  // written before the snapshot.
  static constexpr std::uint64_t kCopyLaterBytes = std::uint64_t{16} << 20;
  // Frames of one piece of a copy.
  static constexpr std::uint64_t kPieceFrames = std::uint64_t{1} << 17;

  // Writes one snapshot (see the file comment). Failures are the texts of the report.
  std::expected<void, std::string> write(const Job::Snapshot& snapshot);
  // Whether copies are still being made.
  bool copying() const { return !copies_.empty(); }
  // Writes the next piece of a copy; a copy that is complete is synced and waits for the
  // next snapshot. A copy that fails is dropped (its file removed) and never tried again
  // for that audio: the snapshot keeps naming the stamped file.
  std::expected<void, std::string> copy_step();
  // Drops every copy not yet complete, removing its file.
  void drop_copies();

  const std::filesystem::path& folder() const { return folder_; }
  std::uint64_t next_file() const { return next_file_; }
  void set_copy_later_bytes(std::uint64_t bytes) { copy_later_bytes_ = bytes; }
  // Closes the lock file, releasing the lock.
  void unlock() { (void)lock_.close(); }

 private:
  using Written = std::map<ids::SourceId, std::pair<std::weak_ptr<const source::SourceAudio>, std::string>>;
  struct Copy {
    std::shared_ptr<const source::SourceAudio> audio;
    std::string file;
    io::sys::Fd fd;
    std::uint64_t done = 0;  // frames written
    ContentStamp stamp;      // of the file the audio was decoded from
  };
  Autosave() = default;
  // Starts the copy of the audio decoded from the file at `location`; false when that file
  // is no longer as it was decoded (the audio is then written at once).
  std::expected<bool, std::string> start_copy(ids::SourceId id, const std::shared_ptr<const source::SourceAudio>& audio,
                                              const std::filesystem::path& location, std::string_view name);
  // Writes the rest of a copy now.
  std::expected<void, std::string> finish_copy(ids::SourceId id);
  std::expected<void, std::string> write_piece(ids::SourceId id, Copy& copy);
  std::filesystem::path audio_folder() const { return folder_ / "Audio Files"; }

  std::filesystem::path folder_;
  Written written_;
  std::map<ids::SourceId, Copy> copies_;
  Written ready_;  // complete copies no snapshot names yet
  std::map<ids::SourceId, std::weak_ptr<const source::SourceAudio>> gave_up_;
  std::vector<std::uint8_t> piece_;
  std::uint64_t copy_later_bytes_ = kCopyLaterBytes;
  std::uint64_t next_file_ = 1;
  io::sys::Fd lock_;
  bool recording_written_ = false;
};

// The channel between the handle and the thread: unbounded, first in first out.
class Channel {
 public:
  enum class Status : std::uint8_t { Job, Timeout, Closed };
  // False when the receiver is gone (the job is dropped).
  bool send(Job job);
  // The next job; a queued job is always taken, even with a deadline passed. Without a
  // limit waits until a job comes or every sender is gone.
  Status receive(std::optional<std::chrono::nanoseconds> limit, Job& out);
  void close_senders();
  void close_receiver();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  bool senders_gone_ = false;
  bool receiver_gone_ = false;
};

// The writer thread's state; driven by `run`, or step by step in tests.
class Writer {
 public:
  static constexpr std::chrono::seconds kSpacing{1};

  Writer(std::filesystem::path root, std::shared_ptr<FailureSlot> failure, Clock clock);

  // The loop of the thread until every sender is gone. While copies are made it takes the
  // jobs that come between their pieces.
  void run(Channel& channel);
  // How long to wait for the next job: none without a pending snapshot, zero before the
  // first write, else what is left of a second since the last write started.
  std::optional<std::chrono::nanoseconds> wait_limit() const;
  // One job; a snapshot only becomes pending.
  void handle(Job job);
  // Writes the pending snapshot, if any, under a panic guard.
  void write_pending();
  // One piece of the copies; when the last is complete, the newest snapshot is written
  // again and the flushes waiting for it are answered.
  void copy_step();
  bool copying() const { return current_ && current_->copying(); }
  void set_copy_later_bytes(std::uint64_t bytes) { copy_later_bytes_ = bytes; }

  bool has_pending() const { return pending_.has_value(); }
  const std::optional<std::string>& last_error() const { return last_error_; }
  const Autosave* current() const { return current_ ? &*current_ : nullptr; }

 private:
  std::optional<Job::Snapshot> pending_;
  std::filesystem::path root_;
  std::optional<Autosave> current_;
  std::optional<std::string> last_error_;
  std::optional<std::chrono::steady_clock::time_point> last_write_;
  std::shared_ptr<FailureSlot> failure_;
  Clock clock_;
  std::optional<Job::Snapshot> last_snapshot_;  // the newest written
  std::vector<std::promise<std::optional<std::string>>> waiting_;  // flushes waiting for copies
  std::uint64_t copy_later_bytes_ = Autosave::kCopyLaterBytes;
};

// The handle the application owns on the main thread. Dropping it closes the channel:
// the thread writes what is pending and ends on its own (it is never joined).
class Autosaver {
 public:
  explicit Autosaver(std::filesystem::path root, Clock clock = [] { return std::chrono::steady_clock::now(); });
  ~Autosaver();
  Autosaver(const Autosaver&) = delete;
  Autosaver& operator=(const Autosaver&) = delete;

  // Queues the job; never blocks. After the thread ended the job is dropped and "the
  // autosave thread stopped" reported.
  void send(Job job);
  void snapshot(SessionPtr session, std::optional<std::string> path, std::optional<io::Recording> recording);
  void close(bool keep);
  // Waits until every job sent before is done and the pending snapshot written; a
  // failure is taken out of the slot and returned.
  std::expected<void, std::string> flush();
  // The same without waiting: the answer comes on the future.
  std::future<std::optional<std::string>> flush_later();
  // Takes the failure waiting in the slot.
  std::optional<std::string> failure();
  bool running() const { return started_; }

 private:
  std::shared_ptr<Channel> jobs_;
  std::shared_ptr<FailureSlot> failure_;
  bool started_ = false;
};

}  // namespace zadoziv::autosave
