/*
 * Moves autosaving off the main thread: Autosaver puts jobs on a Channel, a detached thread runs
 * Writer::run over it, and Writer hands the newest snapshot to the Autosave that owns the current
 * folder. Autosave::write decides for each source whether to name an existing file, reuse an
 * earlier copy, write the audio now or begin a long copy, and only then replaces the snapshot.
 * Unfinished copies advance one piece whenever the queue is empty, and the end of the last one
 * triggers another write. The two threads meet in the Channel and the FailureSlot, each with its
 * own mutex and held by shared_ptr, so either side may end first.
 */
#include "files/autosave.hpp"

#include "audio-io/encode.hpp"
#include "audio-io/wav.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "files/access.hpp"
#include "files/name.hpp"
#include "model/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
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
  // stat follows links, so a link is judged by its target. A failed stat, a folder or a device
  // counts as a different file.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return source::FileStamp::of(st) == stamp;
}

// FNV-1a over the bytes, continuing from `h`.
std::uint64_t fnv1a(std::uint64_t h, std::span<const std::uint8_t> bytes) {
  // XOR comes before the multiply, and the state is passed in and out, so hashing blocks in turn
  // gives the same value as hashing their bytes in one run.
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// The checksum earlier autosaves stamped files with: of the open file of `size` bytes,
// all of it up to 64 KiB, else 16 blocks of 4 KiB spread evenly from its first byte to
// its last.
std::optional<std::uint64_t> sampled_checksum(int fd, std::uint64_t size) {
  constexpr std::uint64_t kBlock = 4096, kBlocks = 16;
  std::array<std::uint8_t, kBlock> block{};
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // Reads exactly n bytes at `at` and adds them to h. pread may return fewer bytes than asked,
  // hence the loop; a result of 0 means the file ended early and fails the whole checksum, as a
  // read error does. h changes only once the block is full.
  const auto take = [&](std::uint64_t at, std::uint64_t n) {
    std::uint64_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd, block.data() + got, n - got, static_cast<off_t>(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      got += static_cast<std::uint64_t>(r);
    }
    h = fnv1a(h, std::span<const std::uint8_t>(block.data(), n));
    return true;
  };
  // The limit is 4096 * 16 = 65536 bytes. A file of 10000 bytes is read as 4096, 4096 and 1808
  // bytes; an empty file reads nothing and yields the starting value of h.
  if (size <= kBlock * kBlocks) {
    for (std::uint64_t at = 0; at < size; at += kBlock)
      if (!take(at, std::min(kBlock, size - at))) return std::nullopt;
    return h;
  }
  // Multiplying before dividing makes the last block end exactly at the file's end. For 100000
  // bytes the offsets are 95904 * i / 15: 0, 6393, and so on up to 95904, and 95904 + 4096 =
  // 100000. Above 64 KiB the step is at least 4096, so blocks do not overlap.
  for (std::uint64_t i = 0; i < kBlocks; ++i)
    if (!take((size - kBlock) * i / (kBlocks - 1), kBlock)) return std::nullopt;
  return h;
}

std::uint64_t unix_ms() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // A system clock set before 1970 gives a negative count, which would wrap to a huge number in
  // the cast.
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

std::optional<ContentStamp> decode_stamp(const source::SourceAudio& audio) {
  // Both parts are needed: without the checksum a later reader could not compare the file's
  // contents, so there is no partial stamp.
  if (!audio.decoded_from || !audio.decoded_checksum) return std::nullopt;
  const auto& file = *audio.decoded_from;
  return ContentStamp{.inode = file.inode, .size = file.size, .modified_ns = file.modified_ns,
                      .checksum = *audio.decoded_checksum, .sampled = false};
}

std::optional<ContentStamp> sampled_stamp(const fs::path& path) {
  auto fd = io::sys::open_regular(path.native());
  if (!fd) return std::nullopt;
  // The file is stamped before and after the read through the same descriptor. If the two stamps
  // differ, the checksum may mix old and new bytes and is discarded.
  const auto before = io::sys::fstat(fd->get());
  if (!before) return std::nullopt;
  const auto sum = sampled_checksum(fd->get(), static_cast<std::uint64_t>(before->st_size));
  const auto after = io::sys::fstat(fd->get());
  if (!sum || !after || source::FileStamp::of(*after) != source::FileStamp::of(*before)) return std::nullopt;
  const auto file = source::FileStamp::of(*before);
  return ContentStamp{.inode = file.inode, .size = file.size, .modified_ns = file.modified_ns, .checksum = *sum,
                      .sampled = true};
}

void report(FailureSlot& slot, std::string text) {
  // Logged before the text is moved away, and outside the lock, so the polling thread does not
  // wait on the log.
  log::warn(kLog, "autosave failed: {}", text);
  std::lock_guard lock(slot.mutex);
  slot.text = std::move(text);
}

io::Status write_synced(const fs::path& path, std::span<const std::uint8_t> bytes) {
  return io::sys::write_synced(path.native(), bytes);
}

fs::path temporary_of(const fs::path& path) {
  fs::path t = path;
  // Paths that differ only in their extension share one temporary name. The files written here,
  // origin, session.rirav and recording.json, have different stems and so do not collide.
  t.replace_extension("tmp");
  return t;
}

io::EngineStatus write_atomically(const fs::path& path, std::span<const std::uint8_t> bytes) {
  const fs::path tmp = temporary_of(path);
  auto s = write_synced(tmp, bytes);
  // Runs only after the bytes are synced. Both names are in the same folder, so the rename
  // replaces the old file in one step and a reader finds either the old content or the new.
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
  // mkdir itself is the test for a free name, so two callers cannot both claim one folder. If the
  // name with time 1000 exists, the next try uses 1001; an error other than EEXIST ends the loop.
  // The process id keeps two running processes apart even in the same millisecond.
  for (std::uint64_t ms = unix_ms();; ++ms) {
    a.folder_ = root / fmt::format("{} {}-{}", stem, ms, pid);
    int r = 0;
    do r = io::sys::table().mkdir(a.folder_.c_str(), 0777);
    while (r != 0 && errno == EINTR);
    if (r == 0) break;
    if (errno != EEXIST) return std::unexpected(text_of(a.folder_, io::Error::from_errno(errno)));
  }
  // make_folders synced only the parents of folders it made, so the entry of this new folder needs
  // a sync of its own.
  io::sys::sync_dir(root.native());
  return lock_folder(std::move(a.folder_));
}

std::expected<Autosave, std::string> Autosave::lock_folder(fs::path folder) {
  Autosave a;
  a.folder_ = std::move(folder);
  const fs::path lock = a.folder_ / "lock";
  // O_CLOEXEC matters for the lock: a program started with exec would otherwise inherit the
  // descriptor and keep the flock alive after it is closed here. The truncation happens before the
  // lock is obtained, so the file's content must not carry anything worth keeping.
  auto fd = io::sys::open(lock.native(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (!fd) return std::unexpected(text_of(a.folder_, fd.error()));
  a.lock_ = io::sys::Fd(*fd);
  if (::flock(a.lock_.get(), LOCK_EX | LOCK_NB) != 0) {
    // errno is saved first because the formatting calls that follow may change it.
    const int e = errno;
    if (e == EWOULDBLOCK)
      return std::unexpected(
          fmt::format("{}: lock acquisition failed because the operation would block", io::display(a.folder_)));
    return std::unexpected(text_of(a.folder_, io::Error::from_errno(e)));
  }
  return a;
}

// Builds the new state in locals (`remaining`, `now`, `stamps`) and commits it to the members
// after the snapshot is on disk. Each source ends in one of three ways: it names its own file, it
// names the decoded file with a stamp while a copy is pending, or it names a file in the audio
// folder.
std::expected<void, std::string> Autosave::write(const Job::Snapshot& snap) {
  // Relative source paths are read against the session file's folder.
  std::optional<fs::path> base;
  // A session without a path, or with a bare file name, leaves `base` empty. Relative source paths
  // then have no location, and their audio is stored if it is in memory.
  if (snap.path) {
    const fs::path parent = fs::path(*snap.path).parent_path();
    if (!parent.empty()) {
      std::error_code ec;
      auto abs = fs::absolute(parent, ec);
      if (!ec) base = abs;
    }
  }
  // The session is shared with the sender, so paths are rewritten in this copy only.
  session::Session copy = *snap.session;
  const fs::path audio_folder = this->audio_folder();
  // Work on a copy of the map, so that a failed write leaves it as it was.
  auto remaining = written_;
  Written now;
  std::vector<std::pair<ids::SourceId, ContentStamp>> stamps;
  std::vector<ids::SourceId> copied;  // sources whose copy is still being made
  bool wrote_audio = false;
  auto& sources = copy.sources.mut();
  FloatWavPieces::Buffers buffers;  // one piece's memory for every file of this write
  for (auto& src : sources) {
    std::optional<fs::path> location;
    // An empty source path joined to `base` gives the folder itself, which the S_ISREG test below
    // rejects, so its audio is stored like that of a missing file.
    if (!src.path.empty() && fs::path(src.path).is_absolute()) location = fs::path(src.path);
    else if (base) location = *base / src.path;
    const auto audio = copy.pool.get(src.id);
    bool store = false;
    if (!location || src.unsaved) {
      store = audio != nullptr;
    } else {
      struct stat st {};
      store = audio != nullptr && !(::stat(location->c_str(), &st) == 0 && S_ISREG(st.st_mode));
    }
    // The path is made absolute because the snapshot lives in another folder than the session
    // file. An entry this source has in `remaining` stays there, so its earlier copy is deleted at
    // the end.
    if (!store) {
      if (location) src.path = location->native();
      continue;
    }
    // The file the audio was decoded from, while it is still as it was then (the checksum
    // of its bytes, taken as they were decoded, goes into its stamp).
    const bool from_file = location && audio->decoded_from && audio->decoded_checksum &&
                           same_file(*location, *audio->decoded_from);
    std::string file;
    // Taking the entry out of `remaining` protects its file from the deletion at the end; it is
    // put back below if the audio has been replaced.
    auto old = remaining.extract(src.id);
    auto ready = ready_.find(src.id);
    auto running = copies_.find(src.id);
    // A copy begun for audio this source no longer has is useless, so its file goes and the lookup
    // result is reset for the tests below.
    if (running != copies_.end() && running->second.audio != audio) {
      (void)io::sys::unlink((audio_folder / running->second.file).native());
      copies_.erase(running);
      running = copies_.end();
    }
    // Audio is compared by object identity, not by content. The weak pointer does not keep old
    // audio in memory, and an expired one yields null, which cannot match because `audio` is
    // non-null here.
    if (!old.empty() && old.mapped().first.lock() == audio) {
      file = old.mapped().second;
    } else if (ready != ready_.end() && ready->second.first.lock() == audio) {
      file = ready->second.second;
      ready_.erase(ready);
    } else {
      if (!old.empty()) remaining.insert(std::move(old));  // its file goes with the stale ones
      const auto gave_up = gave_up_.find(src.id);
      const bool given_up = gave_up != gave_up_.end() && gave_up->second.lock() == audio;
      // Four bytes for each float sample. With the default limit of 16777216 bytes, stereo audio
      // reaches it at 2097152 frames: 2097152 * 2 * 4.
      const std::uint64_t bytes = audio->frames() * audio->channel_count() * 4;
      if (running == copies_.end() && from_file && (given_up || bytes >= copy_later_bytes_)) {
        // The copy already failed once for this audio, so the decoded file stays named with its
        // stamp, whatever the size. decode_stamp cannot be empty here, since `from_file` has
        // checked both of its parts.
        if (given_up) {
          src.path = location->native();
          src.unsaved = true;
          stamps.emplace_back(src.id, *decode_stamp(*audio));
          continue;
        }
        auto started = start_copy(src.id, audio, *location, src.name);
        // An error ends the write, while a false result means the file changed since the test
        // above. `running` then stays at the end and the audio is written at once below.
        if (!started) return std::unexpected(started.error());
        if (*started) running = copies_.find(src.id);
      }
      if (running != copies_.end()) {
        if (from_file) {
          // Named with its stamp until the copy is complete.
          src.path = location->native();
          src.unsaved = true;
          stamps.emplace_back(src.id, running->second.stamp);
          copied.push_back(src.id);
          continue;
        }
        // The file changed: only the copy holds this audio now.
        if (auto s = finish_copy(src.id); !s) return std::unexpected(s.error());
        // The entry must exist: finish_copy succeeds for a running copy only after write_piece has
        // moved it to `ready_`.
        file = ready_.at(src.id).second;
        ready_.erase(src.id);
      } else {
        // The counter moves on even if a later step fails, so a number is not given out twice in
        // this folder.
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
    }
    src.path = (audio_folder / file).native();
    src.unsaved = true;
    now.emplace(src.id, std::make_pair(std::weak_ptr<const source::SourceAudio>(audio), std::move(file)));
  }
  // Copies of audio that no source needs any more.
  for (auto it = copies_.begin(); it != copies_.end();) {
    // `copied` holds the ids this pass named by stamp. Other running copies can go before the
    // snapshot is replaced, because a copy still in `copies_` has not been named by a snapshot.
    if (std::find(copied.begin(), copied.end(), it->first) != copied.end()) {
      ++it;
      continue;
    }
    (void)io::sys::unlink((audio_folder / it->second.file).native());
    it = copies_.erase(it);
  }
  // The new audio files' entries are durable before the snapshot names them.
  if (wrote_audio) {
    // Needed just for files written directly in this pass; write_piece syncs the folder itself
    // before a copy becomes ready.
    if (auto s = io::sys::sync_folder(audio_folder.native()); !s)
      return std::unexpected(text_of(audio_folder, s.error()));
  }

  std::string json = copy.to_json();
  if (!stamps.empty()) {
    // One more member of the snapshot's object, which a session reader passes over.
    std::string list;
    json::Writer w(list);
    w.begin_array();
    for (const auto& [id, st] : stamps) {
      w.begin_object();
      w.field("source", id.value);
      w.field("inode", st.inode);
      w.field("size", st.size);
      w.field("modified_ns", st.modified_ns);
      w.field("xxh3", fmt::format("{:016x}", st.checksum));
      w.end_object();
    }
    w.end_array();
    // Splices the list in behind the last member. In `{\n  "a": 1\n}` the closing brace is at 11
    // and the last character that is neither space nor newline at 9, so the text goes in at 10. It
    // begins with a comma and therefore relies on the object already having a member.
    const auto close = json.rfind('}');
    if (close != std::string::npos) {
      std::string indented;
      // The writer laid the list out as a top-level value; two more spaces after each newline fit
      // it to its place one level down.
      for (char c : list) {
        indented += c;
        if (c == '\n') indented += "  ";
      }
      json.insert(close == 0 ? 0 : json.find_last_not_of(" \n", close - 1) + 1,
                  fmt::format(",\n  \"{}\": {}", kStampsKey, indented));
    }
  }
  // A session that has no path yet gets an empty origin file.
  const std::string origin = snap.path.value_or("");
  auto as_bytes = [](std::string_view t) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
  };
  if (auto s = write_atomically(folder_ / "origin", as_bytes(origin)); !s) return std::unexpected(s.error().message());
  if (auto s = write_atomically(folder_ / "session.rirav", as_bytes(json)); !s)
    return std::unexpected(s.error().message());
  if (auto s = io::sys::sync_folder(folder_.native()); !s) return std::unexpected(text_of(folder_, s.error()));

  // Up to here a return must leave `written_` alone, because the snapshot still on disk may name
  // those files. From here on the new snapshot is durable, and what is left in `remaining` is
  // named by nothing.
  written_ = std::move(now);
  for (const auto& [id, entry] : remaining) (void)io::sys::unlink((audio_folder / entry.second).native());
  // Complete copies that this snapshot did not name: their audio is gone from the session.
  for (const auto& [id, entry] : ready_) (void)io::sys::unlink((audio_folder / entry.second).native());
  ready_.clear();

  const fs::path rec = folder_ / "recording.json";
  if (snap.recording) {
    const std::string text = io::recording_json(*snap.recording);
    if (auto s = write_atomically(rec, as_bytes(text)); !s) return std::unexpected(s.error().message());
    io::sys::sync_dir(folder_.native());
  } else if (recording_written_) {
    (void)io::sys::unlink(rec.native());
  }
  // The flag limits the unlink to the first snapshot after a recording has ended.
  recording_written_ = snap.recording.has_value();
  return {};
}

std::expected<bool, std::string> Autosave::start_copy(ids::SourceId id,
                                                      const std::shared_ptr<const source::SourceAudio>& audio,
                                                      const fs::path& location, std::string_view name) {
  // Named by the file until the copy is complete: only while it is the file decoded.
  auto stamp = decode_stamp(*audio);
  // A stamp exists only if decoded_from is set, so the dereference is valid. The file is checked
  // again because it may have changed since the caller looked.
  if (!stamp || !same_file(location, *audio->decoded_from)) return false;
  const fs::path folder = audio_folder();
  // The header is built from the full frame count, so it is final before the first sample is
  // written and write_piece only has to append.
  auto header = wav_float_header(audio->channel_count(), audio->sample_rate(), audio->frames());
  if (!header) return std::unexpected(header.error().to_string());
  if (auto s = make_folders(folder); !s) return std::unexpected(text_of(folder, s.error()));
  Copy c{.audio = audio, .file = fmt::format("{} {}.wav", io::sanitize_name(name), next_file_++), .fd = {}, .done = 0,
         .stamp = *stamp};
  auto fd = io::sys::create_fresh((folder / c.file).native());
  if (!fd) return std::unexpected(text_of(folder, fd.error()));
  c.fd = io::sys::Fd(*fd);
  if (auto s = io::sys::write_all(c.fd.get(), *header); !s) {
    (void)io::sys::unlink((folder / c.file).native());
    return std::unexpected(text_of(folder, s.error()));
  }
  copies_.insert_or_assign(id, std::move(c));
  return true;
}

std::expected<void, std::string> Autosave::write_piece(ids::SourceId id, Copy& c) {
  const fs::path folder = audio_folder();
  const std::uint64_t frames = c.audio->frames();
  const std::size_t channels = c.audio->channel_count();
  // 300000 frames go out as pieces of 131072, 131072 and 37856. Audio without frames writes
  // nothing and completes in its first call.
  const std::uint64_t n = std::min(kPieceFrames, frames - c.done);
  // The buffer is a member so that its memory is reused from piece to piece; a full stereo piece
  // takes 131072 * 2 * 4 = 1048576 bytes.
  piece_.resize(static_cast<std::size_t>(n) * channels * 4);
  std::uint8_t* out = piece_.data();
  for (std::uint64_t f = c.done; f < c.done + n; ++f) {
    for (std::size_t ch = 0; ch < channels; ++ch) {
      // Samples are interleaved by channel and stored lowest byte first whatever the host's byte
      // order: 1.0f has the bits 0x3f800000 and is written as 00 00 80 3f.
      const auto bits = std::bit_cast<std::uint32_t>(c.audio->channel(ch)[f]);
      *out++ = static_cast<std::uint8_t>(bits);
      *out++ = static_cast<std::uint8_t>(bits >> 8);
      *out++ = static_cast<std::uint8_t>(bits >> 16);
      *out++ = static_cast<std::uint8_t>(bits >> 24);
    }
  }
  io::Status s = io::sys::write_all(c.fd.get(), piece_);
  if (s) {
    io::sys::start_writeback(c.fd.get());  // the pages go to the disk as they come, not all at the sync
    c.done += n;
    if (c.done < frames) return {};
    // A copy counts as ready only after its data is synced, its descriptor closed without error
    // and its folder entry synced, since the next snapshot may name it at once. The first step
    // that fails skips the rest and drops the copy.
    s = io::sys::full_sync(c.fd.get());
    if (s) s = c.fd.close();
    if (s) s = io::sys::sync_folder(folder.native());
    if (s) {
      // The audio and name are taken out of `c` before the erase, which destroys the object `c`
      // refers to. Nothing may touch `c` after it, nor may callers use their iterator.
      ready_.insert_or_assign(id, std::make_pair(std::weak_ptr<const source::SourceAudio>(c.audio), c.file));
      copies_.erase(id);
      return {};
    }
  }
  (void)io::sys::unlink((folder / c.file).native());
  // Remembering the audio by weak pointer stops write from starting this copy again, while new
  // audio under the same id may still be copied. As above, `c` is gone after the erase; the return
  // uses locals only.
  gave_up_.insert_or_assign(id, c.audio);
  copies_.erase(id);
  return std::unexpected(text_of(folder, s.error()));
}

std::expected<void, std::string> Autosave::copy_step() {
  if (copies_.empty()) return {};
  // Takes the lowest id in the map, so pieces go to one copy until it ends rather than to all in
  // turn.
  auto it = copies_.begin();
  return write_piece(it->first, it->second);
}

std::expected<void, std::string> Autosave::finish_copy(ids::SourceId id) {
  for (;;) {
    // Looked up afresh on each round because write_piece erases the entry when the copy ends. An
    // id without a running copy is a success.
    auto it = copies_.find(id);
    if (it == copies_.end()) return {};
    if (auto s = write_piece(id, it->second); !s) return s;
  }
}

void Autosave::drop_copies() {
  for (const auto& [id, c] : copies_) (void)io::sys::unlink((audio_folder() / c.file).native());
  copies_.clear();
}

// ---------------------------------------------------------------------------
// The channel.

bool Channel::send(Job job) {
  {
    // The test and the push share one lock, so no job can slip into the queue after close_receiver
    // has emptied it.
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return false;
    jobs_.push_back(std::move(job));
  }
  // Notified after the lock is released, so the woken thread does not at once block on the mutex.
  cv_.notify_one();
  return true;
}

Channel::Status Channel::receive(std::optional<std::chrono::nanoseconds> limit, Job& out) {
  std::unique_lock lock(mutex_);
  // Jobs are looked at before senders_gone_, so what was queued before the handle went away is
  // still delivered and Closed comes only with an empty queue.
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
  // Declared before the lock so that it is destroyed after the unlock: the sessions and promises
  // in the dropped jobs are released without holding the mutex.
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
  // The clock is supplied by the caller; a time before the last write counts as no time passed, so
  // the wait never exceeds kSpacing. With 300 ms passed the result is 700 ms.
  if (since < std::chrono::nanoseconds{0}) since = std::chrono::nanoseconds{0};
  if (since >= kSpacing) return std::chrono::nanoseconds{0};
  return std::chrono::duration_cast<std::chrono::nanoseconds>(kSpacing - since);
}

void Writer::write_pending() {
  if (!pending_) return;
  // Taken out before the write, so a snapshot that fails is not tried again by itself; the next
  // one replaces it.
  Job::Snapshot snap = std::move(*pending_);
  pending_.reset();
  // Set before the work, so spacing runs from start to start, and a failed write counts as well.
  last_write_ = clock_();
  std::expected<void, std::string> outcome;
  try {
    // The folder is made with the first snapshot. If that fails, `current_` stays empty and the
    // next snapshot tries again.
    if (!current_) {
      auto made = Autosave::create(root_, snap.session->name);
      if (made) {
        current_.emplace(std::move(*made));
        current_->set_copy_later_bytes(copy_later_bytes_);
      } else {
        outcome = std::unexpected(made.error());
      }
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
    // `last_error_` answers flushes and stays until a write succeeds or the session closes, while
    // the slot is emptied by whoever reads it.
    last_error_.reset();
    last_snapshot_ = std::move(snap);
  } else {
    last_error_ = outcome.error();
    report(*failure_, outcome.error());
  }
}

void Writer::copy_step() {
  if (!copying()) return;
  std::expected<void, std::string> outcome;
  try {
    outcome = current_->copy_step();
  } catch (const std::exception& e) {
    log::error(kLog, "autosave copy panicked: {}", e.what());
    current_->drop_copies();
    outcome = std::unexpected(std::string("internal error (see the log)"));
  }
  if (!outcome) report(*failure_, outcome.error());
  if (current_->copying()) return;
  // Every copy is made (or given up): the newest snapshot names them now.
  if (!pending_ && last_snapshot_) pending_ = last_snapshot_;
  // Called directly, without regard to the spacing, so the finished copies are named at once. A
  // newer pending snapshot takes precedence over the last one written.
  write_pending();
  // A successful write has just reset last_error_, so an error from this call's piece is put back
  // for the waiting flushes to see.
  if (!outcome && !last_error_) last_error_ = outcome.error();
  for (auto& reply : std::exchange(waiting_, {})) {
    // A reply that throws must not keep the remaining flushes from being answered.
    try {
      reply.set_value(last_error_);
    } catch (...) {
    }
  }
}

void Writer::handle(Job job) {
  if (auto* snap = std::get_if<Job::Snapshot>(&job.what)) {
    // Overwrites a snapshot not yet written, so a burst of changes costs one write.
    pending_ = std::move(*snap);
  } else if (auto* close = std::get_if<Job::Close>(&job.what)) {
    // A kept folder gets its last state without waiting for the spacing; otherwise the pending
    // snapshot is discarded along with the folder.
    if (close->keep) write_pending();
    pending_.reset();
    last_snapshot_.reset();
    // The copies these flushes wait for are dropped below, so copy_step would not answer them any
    // more.
    for (auto& reply : std::exchange(waiting_, {})) {
      try {
        reply.set_value(last_error_);
      } catch (...) {
      }
    }
    last_error_.reset();
    if (!current_) return;
    // Emptying `current_` makes the next snapshot start a new folder. Dropping unfinished copies
    // leaves a kept snapshot whole, as it names the decoded files in their place.
    Autosave a = std::move(*current_);
    current_.reset();
    a.drop_copies();
    a.unlock();
    if (!close->keep) {
      std::error_code ec;
      fs::remove_all(a.folder(), ec);
    }
  } else if (auto* flush = std::get_if<Job::Flush>(&job.what)) {
    write_pending();
    if (copying()) {
      waiting_.push_back(std::move(flush->reply));
      return;
    }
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
    auto limit = wait_limit();
    // Between the pieces of a copy only the jobs already queued are taken.
    if (copying() && (!limit || *limit > std::chrono::nanoseconds{0})) limit = std::chrono::nanoseconds{0};
    switch (channel.receive(limit, job)) {
      case Channel::Status::Timeout:
        // Timeout means the queue was empty. A due snapshot goes before the next piece; without
        // copies, copy_step returns at once.
        if (pending_ && wait_limit() == std::chrono::nanoseconds{0}) write_pending();
        else copy_step();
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
    // The thread owns its own references to the channel and the slot, since it is detached and may
    // outlive the handle.
    std::thread([jobs = jobs_, writer = Writer(std::move(root), failure_, std::move(clock))]() mutable {
      try {
        writer.run(*jobs);
      } catch (...) {
        log::error(kLog, "the autosave thread ended on an error");
      }
      // Runs however the loop ended: later sends then return false, and flushes still queued are
      // released instead of waiting forever.
      jobs->close_receiver();
    }).detach();
    started_ = true;
  } catch (const std::system_error& e) {
    // No thread will read the queue, so closing it makes every later send report the stop.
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

std::future<std::optional<std::string>> Autosaver::flush_later() {
  Job::Flush f;
  // The future must be taken before the promise is moved into the job.
  auto answer = f.reply.get_future();
  send(Job{std::move(f)});
  return answer;
}

std::expected<void, std::string> Autosaver::flush() {
  auto answer = flush_later();
  std::optional<std::string> text;
  try {
    text = answer.get();
  } catch (const std::future_error&) {
    // If the job is dropped, its promise is destroyed unanswered and get throws; that is reported
    // as a stopped thread.
    text = std::string(kStopped);
  }
  if (!text) return {};
  (void)failure();
  return std::unexpected(std::move(*text));
}

std::optional<std::string> Autosaver::failure() {
  std::lock_guard lock(failure_->mutex);
  // Emptying the slot as it is read means each stored failure is returned once.
  return std::exchange(failure_->text, std::nullopt);
}

}  // namespace zadoziv::autosave
