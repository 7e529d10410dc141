#include "files/autosave.hpp"

#include "audio-io/encode.hpp"
#include "base/log.hpp"
#include "files/access.hpp"
#include "files/name.hpp"
#include "model/session.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zadoziv::autosave {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "zadoziv_engine::autosave";
constexpr std::string_view kStopped = "the autosave thread stopped";

std::string text_of(const fs::path& path, const io::Error& e) {
  return fmt::format("{}: {}", io::display(path), e.to_string());
}

// Whether the regular file at `path` is still the one that was stamped.
bool same_file(const fs::path& path, const source::FileStamp& stamp) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return source::FileStamp::of(st) == stamp;
}

std::uint64_t unix_ms() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Creates the folder and missing parents, syncing the parent of each one made so that
// the new entries survive a power cut.
io::Status make_folders(const fs::path& folder) {
  auto made = io::sys::create_folders(folder.native());
  if (!made) return std::unexpected(made.error());
  for (const auto& f : *made) io::sys::sync_dir(io::sys::parent_of(f));
  return {};
}

}  // namespace

void report(FailureSlot& slot, std::string text) {
  log::warn(kLog, "autosave failed: {}", text);
  std::lock_guard lock(slot.mutex);
  slot.text = std::move(text);
}

io::Status write_synced(const fs::path& path, std::span<const std::uint8_t> bytes) {
  return io::sys::write_synced(path.native(), bytes);
}

fs::path temporary_of(const fs::path& path) {
  fs::path t = path;
  t.replace_extension("tmp");
  return t;
}

io::EngineStatus write_atomically(const fs::path& path, std::span<const std::uint8_t> bytes) {
  const fs::path tmp = temporary_of(path);
  auto s = write_synced(tmp, bytes);
  if (s) s = io::sys::rename(tmp.native(), path.native());
  if (!s) {
    (void)io::sys::unlink(tmp.native());
    return std::unexpected(EngineError::io(text_of(path, s.error())));
  }
  return {};
}

// ---------------------------------------------------------------------------
// The folder.

std::expected<Autosave, std::string> Autosave::create(const fs::path& root, std::string_view name) {
  if (auto s = make_folders(root); !s) return std::unexpected(text_of(root, s.error()));
  const std::string stem = io::sanitize_name(name);
  const auto pid = static_cast<std::uint64_t>(::getpid());
  Autosave a;
  for (std::uint64_t ms = unix_ms();; ++ms) {
    a.folder_ = root / fmt::format("{} {}-{}", stem, ms, pid);
    int r = 0;
    do r = io::sys::table().mkdir(a.folder_.c_str(), 0777);
    while (r != 0 && errno == EINTR);
    if (r == 0) break;
    if (errno != EEXIST) return std::unexpected(text_of(a.folder_, io::Error::from_errno(errno)));
  }
  io::sys::sync_dir(root.native());
  return lock_folder(std::move(a.folder_));
}

std::expected<Autosave, std::string> Autosave::lock_folder(fs::path folder) {
  Autosave a;
  a.folder_ = std::move(folder);
  const fs::path lock = a.folder_ / "lock";
  auto fd = io::sys::open(lock.native(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (!fd) return std::unexpected(text_of(a.folder_, fd.error()));
  a.lock_ = io::sys::Fd(*fd);
  if (::flock(a.lock_.get(), LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    if (e == EWOULDBLOCK)
      return std::unexpected(
          fmt::format("{}: lock acquisition failed because the operation would block", io::display(a.folder_)));
    return std::unexpected(text_of(a.folder_, io::Error::from_errno(e)));
  }
  return a;
}

std::expected<void, std::string> Autosave::write(const Job::Snapshot& snap) {
  // Relative source paths are read against the session file's folder.
  std::optional<fs::path> base;
  if (snap.path) {
    const fs::path parent = fs::path(*snap.path).parent_path();
    if (!parent.empty()) {
      std::error_code ec;
      auto abs = fs::absolute(parent, ec);
      if (!ec) base = abs;
    }
  }
  session::Session copy = *snap.session;
  const fs::path audio_folder = folder_ / "Audio Files";
  // Work on a copy of the map, so that a failed write leaves it as it was.
  auto remaining = written_;
  decltype(written_) now;
  bool wrote_audio = false;
  auto& sources = copy.sources.mut();
  FloatWavPieces::Buffers buffers;  // one piece's memory for every file of this write
  for (auto& src : sources) {
    std::optional<fs::path> location;
    if (!src.path.empty() && fs::path(src.path).is_absolute()) location = fs::path(src.path);
    else if (base) location = *base / src.path;
    const auto audio = copy.pool.get(src.id);
    bool store = false;
    if (!location) {
      store = audio != nullptr;
    } else if (src.unsaved) {
      // Audio decoded from the very file that is still there as it was (an imported
      // file not saved yet) is read from it again by a recovery: no copy.
      store = audio != nullptr && !(audio->decoded_from && same_file(*location, *audio->decoded_from));
    } else {
      struct stat st {};
      store = audio != nullptr && !(::stat(location->c_str(), &st) == 0 && S_ISREG(st.st_mode));
    }
    if (!store) {
      if (location) src.path = location->native();
      continue;
    }
    std::string file;
    auto old = remaining.extract(src.id);
    if (!old.empty() && old.mapped().first.lock() == audio) {
      file = old.mapped().second;
    } else {
      if (!old.empty()) remaining.insert(std::move(old));  // its file goes with the stale ones
      file = fmt::format("{} {}.wav", io::sanitize_name(src.name), next_file_++);
      auto pieces = FloatWavPieces::make(audio->channels(), audio->sample_rate());
      if (!pieces) return std::unexpected(pieces.error().to_string());
      if (auto s = make_folders(audio_folder); !s) return std::unexpected(text_of(audio_folder, s.error()));
      // Written a piece at a time: never the whole file in memory.
      const auto write = [&](const io::sys::PieceSink& put) { return pieces->write(buffers, put); };
      if (auto s = io::sys::write_synced((audio_folder / file).native(), write); !s)
        return std::unexpected(text_of(audio_folder, s.error()));
      wrote_audio = true;
    }
    src.path = (audio_folder / file).native();
    src.unsaved = true;
    now.emplace(src.id, std::make_pair(std::weak_ptr<const source::SourceAudio>(audio), std::move(file)));
  }
  // The new audio files' entries are durable before the snapshot names them.
  if (wrote_audio) {
    if (auto s = io::sys::sync_folder(audio_folder.native()); !s)
      return std::unexpected(text_of(audio_folder, s.error()));
  }

  const std::string json = copy.to_json();
  const std::string origin = snap.path.value_or("");
  auto as_bytes = [](std::string_view t) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
  };
  if (auto s = write_atomically(folder_ / "origin", as_bytes(origin)); !s) return std::unexpected(s.error().message());
  if (auto s = write_atomically(folder_ / "session.rirav", as_bytes(json)); !s)
    return std::unexpected(s.error().message());
  if (auto s = io::sys::sync_folder(folder_.native()); !s) return std::unexpected(text_of(folder_, s.error()));

  written_ = std::move(now);
  for (const auto& [id, entry] : remaining) (void)io::sys::unlink((audio_folder / entry.second).native());

  const fs::path rec = folder_ / "recording.json";
  if (snap.recording) {
    const std::string text = io::recording_json(*snap.recording);
    if (auto s = write_atomically(rec, as_bytes(text)); !s) return std::unexpected(s.error().message());
    io::sys::sync_dir(folder_.native());
  } else if (recording_written_) {
    (void)io::sys::unlink(rec.native());
  }
  recording_written_ = snap.recording.has_value();
  return {};
}

// ---------------------------------------------------------------------------
// The channel.

bool Channel::send(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return false;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

Channel::Status Channel::receive(std::optional<std::chrono::nanoseconds> limit, Job& out) {
  std::unique_lock lock(mutex_);
  auto ready = [&] { return !jobs_.empty() || senders_gone_; };
  if (!limit) cv_.wait(lock, ready);
  else if (!ready()) cv_.wait_for(lock, *limit, ready);
  if (!jobs_.empty()) {
    out = std::move(jobs_.front());
    jobs_.pop_front();
    return Status::Job;
  }
  return senders_gone_ ? Status::Closed : Status::Timeout;
}

void Channel::close_senders() {
  {
    std::lock_guard lock(mutex_);
    senders_gone_ = true;
  }
  cv_.notify_all();
}

void Channel::close_receiver() {
  std::deque<Job> dropped;
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  dropped.swap(jobs_);  // flushes waiting on these see their reply channel close
}

// ---------------------------------------------------------------------------
// The writer.

Writer::Writer(fs::path root, std::shared_ptr<FailureSlot> failure, Clock clock)
    : root_(std::move(root)), failure_(std::move(failure)), clock_(std::move(clock)) {}

std::optional<std::chrono::nanoseconds> Writer::wait_limit() const {
  if (!pending_) return std::nullopt;
  if (!last_write_) return std::chrono::nanoseconds{0};
  auto since = clock_() - *last_write_;
  if (since < std::chrono::nanoseconds{0}) since = std::chrono::nanoseconds{0};
  if (since >= kSpacing) return std::chrono::nanoseconds{0};
  return std::chrono::duration_cast<std::chrono::nanoseconds>(kSpacing - since);
}

void Writer::write_pending() {
  if (!pending_) return;
  Job::Snapshot snap = std::move(*pending_);
  pending_.reset();
  last_write_ = clock_();
  std::expected<void, std::string> outcome;
  try {
    if (!current_) {
      auto made = Autosave::create(root_, snap.session->name);
      if (made) current_.emplace(std::move(*made));
      else outcome = std::unexpected(made.error());
    }
    if (outcome) outcome = current_->write(snap);
  } catch (const std::exception& e) {
    log::error(kLog, "autosave write panicked: {}", e.what());
    outcome = std::unexpected(std::string("internal error (see the log)"));
  } catch (...) {
    log::error(kLog, "autosave write panicked");
    outcome = std::unexpected(std::string("internal error (see the log)"));
  }
  if (outcome) {
    last_error_.reset();
  } else {
    last_error_ = outcome.error();
    report(*failure_, outcome.error());
  }
}

void Writer::handle(Job job) {
  if (auto* snap = std::get_if<Job::Snapshot>(&job.what)) {
    pending_ = std::move(*snap);
  } else if (auto* close = std::get_if<Job::Close>(&job.what)) {
    if (close->keep) write_pending();
    pending_.reset();
    last_error_.reset();
    if (!current_) return;
    Autosave a = std::move(*current_);
    current_.reset();
    a.unlock();
    if (!close->keep) {
      std::error_code ec;
      fs::remove_all(a.folder(), ec);
    }
  } else if (auto* flush = std::get_if<Job::Flush>(&job.what)) {
    write_pending();
    try {
      flush->reply.set_value(last_error_);
    } catch (...) {
    }
  }
}

void Writer::run(Channel& channel) {
  log::set_thread_name("zadoziv-autosave");
  for (;;) {
    Job job;
    switch (channel.receive(wait_limit(), job)) {
      case Channel::Status::Timeout:
        write_pending();
        break;
      case Channel::Status::Closed:
        write_pending();
        return;
      case Channel::Status::Job:
        handle(std::move(job));
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// The handle.

Autosaver::Autosaver(fs::path root, Clock clock)
    : jobs_(std::make_shared<Channel>()), failure_(std::make_shared<FailureSlot>()) {
  try {
    std::thread([jobs = jobs_, writer = Writer(std::move(root), failure_, std::move(clock))]() mutable {
      try {
        writer.run(*jobs);
      } catch (...) {
        log::error(kLog, "the autosave thread ended on an error");
      }
      jobs->close_receiver();
    }).detach();
    started_ = true;
  } catch (const std::system_error& e) {
    jobs_->close_receiver();
    report(*failure_, fmt::format("{}: {}", kStopped, io::Error::from_errno(e.code().value()).to_string()));
  }
}

Autosaver::~Autosaver() { jobs_->close_senders(); }

void Autosaver::send(Job job) {
  if (!jobs_->send(std::move(job))) report(*failure_, std::string(kStopped));
}

void Autosaver::snapshot(SessionPtr session, std::optional<std::string> path, std::optional<io::Recording> recording) {
  send(Job{Job::Snapshot{std::move(session), std::move(path), std::move(recording)}});
}

void Autosaver::close(bool keep) { send(Job{Job::Close{keep}}); }

std::expected<void, std::string> Autosaver::flush() {
  Job::Flush f;
  auto answer = f.reply.get_future();
  send(Job{std::move(f)});
  std::optional<std::string> text;
  try {
    text = answer.get();
  } catch (const std::future_error&) {
    text = std::string(kStopped);
  }
  if (!text) return {};
  (void)failure();
  return std::unexpected(std::move(*text));
}

std::optional<std::string> Autosaver::failure() {
  std::lock_guard lock(failure_->mutex);
  return std::exchange(failure_->text, std::nullopt);
}

}  // namespace zadoziv::autosave
