#include "files/recovery.hpp"

#include "audio-io/wav.hpp"
#include "files/autosave.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "engine/engine.hpp"
#include "files/access.hpp"
#include "files/name.hpp"
#include "files/open.hpp"
#include "files/source.hpp"
#include "io/sys.hpp"
#include "model/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zadoziv::autosave {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "zadoziv_engine::autosave";

std::optional<fs::path> resolved(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

std::optional<timespec> mtime(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtim;
}

bool newer(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The whole file as text, or none when it cannot be read or is larger than a session
// file may be (every file of an autosave folder is at most one).
std::optional<std::string> slurp(const fs::path& p) {
  auto bytes = io::read_file_at_most(p, io::kMaxSessionBytes, "session file");
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// Why no autosave wrote the snapshot `root` (its name read): one stamp at most per source.
// Such a list (a million stamps, say) is refused from its length, before the session is
// parsed, which would hold the window for as long as that takes.
std::optional<std::string> stamps_refusal(const json::Node& root) {
  const auto list = root.find(kStampsKey);
  if (!list) return std::nullopt;
  const auto sources = root.find("sources");
  const std::size_t most = sources ? sources->size() : 0;
  if (list->size() <= most) return std::nullopt;
  return fmt::format("the autosave lists more stamps ({}) than sources ({})", list->size(), most);
}

// The snapshot's session name (else the folder's), and why it is no autosave's own.
std::pair<std::string, std::optional<std::string>> leftover_name(const fs::path& folder) {
  if (auto text = slurp(folder / "session.rirav")) {
    if (auto doc = json::Document::parse(*text)) {
      auto refused = stamps_refusal(doc->root());
      if (auto name = doc->root().find("name"); name && name->is_string())
        return {std::string(name->string()), std::move(refused)};
      return {utf8::lossy(folder.filename().native()), std::move(refused)};
    }
  }
  return {utf8::lossy(folder.filename().native()), std::nullopt};
}

// The part of `p` below `folder` (compared component by component), or none when `p` is
// not inside it.
std::optional<std::string> below(const fs::path& p, const fs::path& folder) {
  auto pi = p.begin();
  for (const auto& c : folder) {
    if (c.empty()) continue;  // the trailing separator of "a/b/"
    if (pi == p.end() || *pi != c) return std::nullopt;
    ++pi;
  }
  if (pi == p.end()) return std::nullopt;
  std::string rest;
  for (; pi != p.end(); ++pi) {
    if (!rest.empty()) rest += '/';
    rest += pi->native();
  }
  return rest;
}

std::int64_t as_i64(const json::Node& n) {
  return n.kind() == json::Node::Kind::Integer ? n.integer() : static_cast<std::int64_t>(n.unsigned_integer());
}

// The stamps of the sources a snapshot names instead of copies, by source id. A snapshot
// stamps each source at most once: a list longer than its sources is none the autosave
// wrote, and is refused whole (`refused` says why) before any entry is read.
std::map<std::uint64_t, ContentStamp> stamps_of(std::string_view text, std::optional<std::string>& refused) {
  std::map<std::uint64_t, ContentStamp> out;
  auto doc = json::Document::parse(text);
  if (!doc) return out;
  const auto list = doc->root().find(kStampsKey);
  if (!list) return out;
  if ((refused = stamps_refusal(doc->root()))) {
    log::warn(kLog, "{}: its stamps are not read", *refused);
    return out;
  }
  for (const json::Node& e : list->elements()) {
    const auto id = e.find("source"), inode = e.find("inode"), size = e.find("size"), modified = e.find("modified_ns");
    // The checksum of every byte; an earlier autosave's of sampled blocks.
    const auto whole = e.find("xxh3");
    const auto sum = whole ? whole : e.find("checksum");
    if (!id || !inode || !size || !modified || !sum || !sum->is_string()) continue;
    ContentStamp st{.inode = inode->unsigned_integer(), .size = size->unsigned_integer(),
                    .modified_ns = as_i64(*modified), .checksum = 0, .sampled = !whole};
    const std::string hex(sum->string());
    try {
      st.checksum = std::stoull(hex, nullptr, 16);
    } catch (...) {
      continue;
    }
    out.insert_or_assign(id->unsigned_integer(), st);
  }
  return out;
}

// Why the file at `path` is not the one stamped, as far as can be told before it is read,
// or none. A stamp with the checksum of every byte names the file by its content: a file
// of another size is not it, and one of the same size is read and summed as it is
// decoded (SourceChecks::after_read), whatever its inode and time (a copy put back with
// a new time, a file renamed over it). A sampled stamp of an earlier autosave is checked
// as that autosave's version checked it, by the file's inode, size and time (the device
// left out: it may be numbered otherwise after a restart) and its sampled blocks.
std::optional<std::string> against_stamp(const fs::path& path, const ContentStamp& stamp) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? std::string("gone") : io::Error::from_errno(errno).to_string();
  if (stamp.sampled) {
    const auto now = sampled_stamp(path);
    if (!now || *now != stamp) return std::string("changed");
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != stamp.size) return std::string("changed");
  return std::nullopt;
}

// Removes a real folder with everything in it; links inside are removed, never followed.
void remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace

std::vector<Leftover> leftovers(const fs::path& root) {
  std::vector<Leftover> found;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path folder = it->path();
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // Without waiting (a FIFO there has no reader) and only a regular file: an autosave's
    // own lock.
    const int fd = ::open((folder / "lock").c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat ls {};
    if (::fstat(fd, &ls) != 0 || !S_ISREG(ls.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    std::optional<std::string> origin = slurp(folder / "origin");
    if (origin && origin->empty()) origin.reset();
    const auto origin_time = origin ? mtime(*origin) : std::nullopt;
    const auto snapshot_time = mtime(folder / "session.rirav");
    struct stat rs {};
    const bool recording = ::stat((folder / "recording.json").c_str(), &rs) == 0 && S_ISREG(rs.st_mode);
    struct stat ks {};
    const bool kept = ::lstat((folder / "kept").c_str(), &ks) == 0 && S_ISREG(ks.st_mode);
    const bool worth =
        snapshot_time && (!origin_time || recording || kept || newer(*snapshot_time, *origin_time));
    if (!worth) remove_folder(folder);  // still under the lock
    ::close(fd);
    if (!worth) continue;
    auto [name, refused] = leftover_name(folder);
    found.push_back(Leftover{.folder = folder,
                             .name = std::move(name),
                             .origin = std::move(origin),
                             .modified = *snapshot_time,
                             .recording = recording,
                             .refused = std::move(refused)});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Leftover& a, const Leftover& b) { return newer(a.modified, b.modified); });
  return found;
}

void keep_leftover(const Leftover& leftover) {
  const fs::path mark = leftover.folder / "kept";
  if (auto s = write_synced(mark, {}); !s) {
    log::warn(kLog, "{}: {}", io::display(mark), s.error().to_string());
    return;
  }
  io::sys::sync_dir(leftover.folder.native());
}

std::vector<fs::path> take_folders(const Leftover& leftover) {
  std::vector<fs::path> out;
  if (leftover.origin) {
    const fs::path parent = fs::path(*leftover.origin).parent_path();
    if (!parent.empty())
      if (auto c = resolved(parent / "Audio Files")) out.push_back(*c);
  }
  if (auto c = resolved(leftover.folder.parent_path() / io::sanitize_name(leftover.name) / "Audio Files"))
    out.push_back(*c);
  return out;
}

std::vector<io::Take> unfinished_takes(const session::Session& session, const io::Recording& recording) {
  std::vector<fs::path> known;
  for (const auto& src : *session.sources) {
    fs::path p(src.path);
    if (p.is_relative() && session.folder_path) p = *session.folder_path / p;
    if (auto c = resolved(p)) known.push_back(*c);
  }
  std::vector<io::Take> out;
  for (const auto& take : recording.takes) {
    const auto c = resolved(take.path);
    if (c && std::find(known.begin(), known.end(), *c) != known.end()) continue;
    out.push_back(take);
  }
  return out;
}

bool is_take_header(std::span<const std::uint8_t> h, std::span<const std::uint8_t> e) {
  auto at = [](std::span<const std::uint8_t> b, std::size_t pos, std::string_view id) {
    return b.size() >= pos + id.size() && std::memcmp(b.data() + pos, id.data(), id.size()) == 0;
  };
  if (h.size() < 12 || !(at(h, 0, "RIFF") || at(h, 0, "RF64")) || !at(h, 8, "WAVE")) return false;
  const std::string_view fmt_id = "fmt ";
  const auto it = std::search(e.begin(), e.end(), fmt_id.begin(), fmt_id.end());
  if (it == e.end()) return false;
  const std::size_t p = static_cast<std::size_t>(it - e.begin());
  if (e.size() < p + 8) return false;
  const std::uint64_t n = std::uint64_t{e[p + 4]} | std::uint64_t{e[p + 5]} << 8 | std::uint64_t{e[p + 6]} << 16 |
                          std::uint64_t{e[p + 7]} << 24;
  const std::uint64_t end = p + n + 8;
  if (h.size() < end || e.size() < end) return false;
  if (!std::equal(h.begin() + p, h.begin() + end, e.begin() + p)) return false;
  const std::size_t l = e.size();
  if (l < 8 || h.size() < l - 4) return false;
  return at(h, l - 8, "data");
}

std::expected<std::uint64_t, std::string> repair_take(const fs::path& folder, const std::string& name,
                                                      std::uint64_t channels, std::uint32_t rate) {
  if (channels == 0 || rate == 0) return std::unexpected(std::string("audio encode failed: a WAV needs channels and a sample rate"));
  auto expected = wav_float_header(channels, rate, 0);
  if (!expected) return std::unexpected(expected.error().to_string());
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(io::Error::from_errno(errno).to_string());
  const int raw = ::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  const int open_errno = errno;
  ::close(dir);
  if (raw < 0) return std::unexpected(io::Error::from_errno(open_errno).to_string());
  io::sys::Fd fd(raw);
  auto st = io::sys::fstat(fd.get());
  if (!st) return std::unexpected(st.error().to_string());
  if (!S_ISREG(st->st_mode)) return std::unexpected(std::string("not a regular file"));
  std::vector<std::uint8_t> head(expected->size());
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t r = ::pread(fd.get(), head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(io::Error::from_errno(errno).to_string());
    if (r == 0) return std::unexpected(std::string("failed to fill whole buffer"));
    got += static_cast<std::size_t>(r);
  }
  if (!is_take_header(head, *expected)) return std::unexpected(std::string("not a take Dazuvoda Ridoz recorded"));
  const std::uint64_t length = static_cast<std::uint64_t>(st->st_size);
  const std::uint64_t data = length > head.size() ? length - head.size() : 0;
  const std::uint64_t frames = data / (channels * 4);
  auto header = wav_float_header(channels, rate, frames);
  if (!header) return std::unexpected(header.error().to_string());
  if (auto s = io::sys::write_all_at(fd.get(), *header, 0); !s) return std::unexpected(s.error().to_string());
  if (auto s = io::sys::full_sync(fd.get()); !s) return std::unexpected(s.error().to_string());
  return frames;
}

bool is_snapshot(const fs::path& path) {
  if (path.filename() != "session.rirav") return false;
  const auto regular = [&](const char* name) {
    struct stat st {};
    return ::lstat((path.parent_path() / name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  return regular("origin") && regular("lock");
}

SourceChecks SourceChecks::of_snapshot(const fs::path& folder) {
  SourceChecks c;
  c.file_ = (folder / "session.rirav").native();
  c.own_ = folder / "Audio Files";
  if (auto text = slurp(c.file_)) c.stamps_ = stamps_of(*text, c.stamps_refused_);
  return c;
}

SourceChecks SourceChecks::of_file(const fs::path& path, std::string_view text) {
  SourceChecks c;
  c.file_ = path.native();
  if (is_snapshot(path)) c.own_ = path.parent_path() / "Audio Files";
  // Only a snapshot stamps files; one copied out of its folder still has its stamps read.
  c.stamps_ = stamps_of(text, c.stamps_refused_);
  return c;
}

std::optional<std::string> SourceChecks::refusal(const source::Source& src, const fs::path& file) const {
  if (auto it = stamps_.find(src.id.value); it != stamps_.end()) return against_stamp(file, it->second);
  if (!src.unsaved) return std::nullopt;
  if (!own_) return std::string(io::kNeverSaved);
  if (!below(file.lexically_normal(), own_->lexically_normal()))
    return stamps_refused_ ? *stamps_refused_ : std::string("not stamped by the autosave");
  return std::nullopt;
}

std::optional<std::string> SourceChecks::after_read(const source::Source& src, const source::SourceAudio& audio) const {
  const auto it = stamps_.find(src.id.value);
  if (it == stamps_.end()) return std::nullopt;
  const auto& from = audio.decoded_from;
  const ContentStamp& stamp = it->second;
  if (!from || from->size != stamp.size) return std::string("changed");
  // Every byte as the decode read them: the same bytes are the same file, whatever its
  // inode and time, and a rewrite in place with its time put back shows.
  if (!stamp.sampled) return audio.decoded_checksum == stamp.checksum ? std::nullopt : std::optional<std::string>("changed");
  if (from->inode != stamp.inode || from->modified_ns != stamp.modified_ns) return std::string("changed");
  return std::nullopt;
}

bool SourceChecks::sampled(const source::Source& src) const {
  const auto it = stamps_.find(src.id.value);
  return it != stamps_.end() && it->second.sampled;
}

std::optional<io::SessionMedia> recovery_media(const Leftover& leftover) {
  if (leftover.refused) return std::nullopt;
  const auto checks = SourceChecks::of_snapshot(leftover.folder);
  return io::session_media(checks.file(), [&](const source::Source& src, const fs::path& file) {
    return checks.refusal(src, file);
  });
}

std::expected<Recovered, EngineError> recover(Engine& engine, const Leftover& leftover) {
  if (leftover.refused) return std::unexpected(EngineError::io(*leftover.refused));
  Engine scratch(session::Session{}, {});
  const auto checks = SourceChecks::of_snapshot(leftover.folder);
  const std::string& snapshot = checks.file();
  Recovered out;
  // A file of the leftover folder itself that is still there: nothing else holds it, so
  // the folder stays while the session cannot read it.
  const fs::path own_folder = leftover.folder.lexically_normal();
  const auto left_offline = [&](const source::Source& src, const fs::path& file, std::string why) {
    struct stat st {};
    const bool gone = ::lstat(file.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
    if (!gone && below(file.lexically_normal(), own_folder)) out.keep_folder = true;
    out.offline.push_back({src.name, io::display(file), std::move(why)});
  };
  std::set<std::uint64_t> refused;
  const io::Admit admit = [&](const source::Source& src, const fs::path& file) -> std::optional<std::string> {
    std::optional<std::string> why = checks.refusal(src, file);
    if (why) {
      left_offline(src, file, *why);
      refused.insert(src.id.value);
    }
    return why;
  };
  auto opened = io::open_session(scratch, snapshot, admit);
  if (!opened) return std::unexpected(opened.error());
  // Why a file was not read, as the open said it ("{file}: {why}", or the file alone).
  const auto read_failure = [&](const fs::path& file) {
    const std::string shown = io::display(file);
    for (const std::string& p : *opened)
      if (p.starts_with(shown + ": ")) return std::string("cannot be read: ") + p.substr(shown.size() + 2);
    return std::string("cannot be read");
  };
  session::Session rebuilt = scratch.session();
  const fs::path snapshot_folder = fs::path(snapshot).parent_path();
  for (const auto& src : *rebuilt.sources) {
    const auto audio = rebuilt.pool.get(src.id);
    const fs::path file = fs::path(src.path).is_absolute() ? fs::path(src.path) : snapshot_folder / src.path;
    std::optional<std::string> why = audio ? checks.after_read(src, *audio) : std::nullopt;
    if (why) rebuilt.pool.erase(src.id);
    else if (!audio && !refused.contains(src.id.value)) why = read_failure(file);
    if (why) {
      left_offline(src, file, std::move(*why));
    } else if (const auto cut = audio ? io::shortfall(*audio, io::record_frames(src, rebuilt.sample_rate.hz)) : std::nullopt) {
      out.cut_short.push_back({src.name, io::display(file), *cut});
    }
    if (audio && checks.sampled(src) && rebuilt.pool.contains(src.id))
      out.checked_in_part.push_back({src.name, io::display(fs::path(src.path)), std::string(kCheckedInPart)});
  }

  for (const auto& o : out.offline)
    log::warn(kLog, "recovery left the source {} offline: {}: {}", o.name, o.path, o.reason);
  for (const auto& o : out.cut_short)
    log::warn(kLog, "recovery gave back the source {} in part: {}: {}", o.name, o.path, o.reason);
  for (const auto& o : out.checked_in_part)
    log::warn(kLog, "recovery gave back the source {} from {}, {}", o.name, o.path, o.reason);

  std::optional<io::Recording> recording;
  if (auto text = slurp(leftover.folder / "recording.json"))
    if (auto r = io::parse_recording(*text)) recording = std::move(*r);

  std::vector<io::FinishedTake> accepted;
  std::vector<std::string>& left_out = out.left_out;
  if (recording) {
    const auto folders = take_folders(leftover);
    const auto pending = unfinished_takes(rebuilt, *recording);
    for (const auto& take : pending) {
      auto reason = [&]() -> std::optional<std::string> {
        struct stat st {};
        if (::lstat(take.path.c_str(), &st) != 0) return io::Error::from_errno(errno).to_string();
        if (!S_ISREG(st.st_mode)) return std::string("not a regular file");
        const fs::path path(take.path);
        const auto folder = resolved(path.parent_path().empty() ? fs::path(".") : path.parent_path());
        if (!folder || std::find(folders.begin(), folders.end(), *folder) == folders.end())
          return std::string("not in a folder Dazuvoda Ridoz records into");
        auto frames = repair_take(*folder, path.filename().native(), take.channels, recording->rate);
        if (!frames) return frames.error();
        if (*frames > 0) accepted.emplace_back(take.track, take.path);
        return std::nullopt;
      }();
      if (!reason) continue;
      log::warn(kLog, "recovery skipped the take {}: {}", take.path, *reason);
      left_out.push_back(fmt::format("{}: {}", take.path, *reason));
      // Only the folder's "recording.json" names a take that is still there.
      struct stat st {};
      if (::lstat(take.path.c_str(), &st) == 0) out.keep_folder = true;
    }
  }

  if (leftover.origin) {
    const fs::path parent = fs::path(*leftover.origin).parent_path();
    if (!parent.empty()) {
      for (auto& src : rebuilt.sources.mut()) {
        if (src.unsaved) continue;
        if (auto rest = below(fs::path(src.path), parent)) src.path = std::move(*rest);
      }
      // Relative paths are read against the session file's folder again.
      rebuilt.folder_path = parent;
    }
  }

  engine.replace_session(session::Session{});
  engine.session_mut() = std::move(rebuilt);
  engine.set_path(leftover.origin);
  if (recording) {
    const std::size_t told = engine.messages().size();
    (void)io::place_recording(engine, *recording, accepted);
    // A take that could not be read (the audio cache full, say) is named with why as the
    // placing said it, as a file that cannot be read; only the folder names it.
    for (const auto& [track, path] : accepted) {
      const std::string shown = utf8::lossy(path);
      if (std::ranges::any_of(*engine.session().sources, [&](const source::Source& s) { return s.path == shown; }))
        continue;
      std::string why = "cannot be read";
      const auto& said = engine.messages();
      for (std::size_t i = std::min(told, said.size()); i < said.size(); ++i)
        if (said[i].starts_with(shown + ": ")) why = "cannot be read: " + said[i].substr(shown.size() + 2);
      log::warn(kLog, "recovery could not read the take {}: {}", path, why);
      out.offline.push_back({utf8::lossy(fs::path(path).filename().native()), io::display(fs::path(path)), why});
      out.keep_folder = true;
    }
  }
  return out;
}

}  // namespace zadoziv::autosave
