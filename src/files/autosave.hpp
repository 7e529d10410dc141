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

namespace zadoziv::source {
struct SourceAudio;
}

namespace zadoziv::autosave {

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
  // The answer: none for success, else the failure text.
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

  // Writes one snapshot (see the file comment). Failures are the texts of the report.
  std::expected<void, std::string> write(const Job::Snapshot& snapshot);

  const std::filesystem::path& folder() const { return folder_; }
  std::uint64_t next_file() const { return next_file_; }
  // Closes the lock file, releasing the lock.
  void unlock() { (void)lock_.close(); }

 private:
  Autosave() = default;
  std::filesystem::path folder_;
  std::map<ids::SourceId, std::pair<std::weak_ptr<const source::SourceAudio>, std::string>> written_;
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

  // The loop of the thread until every sender is gone.
  void run(Channel& channel);
  // How long to wait for the next job: none without a pending snapshot, zero before the
  // first write, else what is left of a second since the last write started.
  std::optional<std::chrono::nanoseconds> wait_limit() const;
  // One job; a snapshot only becomes pending.
  void handle(Job job);
  // Writes the pending snapshot, if any, under a panic guard.
  void write_pending();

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
  // Takes the failure waiting in the slot.
  std::optional<std::string> failure();
  bool running() const { return started_; }

 private:
  std::shared_ptr<Channel> jobs_;
  std::shared_ptr<FailureSlot> failure_;
  bool started_ = false;
};

}  // namespace zadoziv::autosave
