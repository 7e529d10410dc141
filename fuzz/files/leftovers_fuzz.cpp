// Leftover autosave folders over random folder contents. The input lays out an autosave
// root: folders with or without "lock" (some held by a running writer), "origin",
// "session.rirav" and "recording.json" (real ones or random bytes, at fuzzed times),
// plain files, and links to a folder outside the root and to folders inside it. Then:
// nothing outside the root changes, held folders are neither offered nor removed, each
// offer is a real folder directly under the root with a snapshot, newest first. The first
// offer is recovered into an engine: a failure leaves the engine untouched, and the
// leftover folder is never changed; a take named through a link is never written.
#include "audio-io/wav.hpp"
#include "engine/engine.hpp"
#include "files/recovery.hpp"
#include "files/takes.hpp"
#include "io/sys.hpp"
#include "model/session.hpp"
#include "scratch.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace zadoziv;
namespace fs = std::filesystem;

namespace {

using fuzz::check;

// Every entry under `dir` (links not followed) with the bytes of the regular files.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto st = it->symlink_status(ec);
    std::string v = fs::is_symlink(st) ? "link" : fs::is_directory(st) ? "dir" : fuzz::get_file(it->path());
    out[fs::relative(it->path(), dir).native()] = std::move(v);
  }
  return out;
}

void set_time(const fs::path& p, std::int64_t seconds) {
  const timespec t[2] = {{seconds, 0}, {seconds, 0}};
  (void)::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider p(data, size);
  const fs::path scratch = fuzz::fresh_scratch("leftovers");
  const fs::path root = scratch / "root";
  const fs::path outside = scratch / "outside";
  const fs::path song = scratch / "songs" / "s.rirav";
  fs::create_directories(root);
  fs::create_directories(outside / "Audio Files");
  fs::create_directories(song.parent_path() / "Audio Files");
  fuzz::put_file(song, "{}");
  set_time(song, 2000);
  // Outside the root: a folder that looks like an autosave folder, and a take.
  fuzz::put_file(outside / "lock", "");
  fuzz::put_file(outside / "session.rirav", session::Session::make("Out", 48000).to_json());
  auto take_header = wav_float_header(2, 48000, 0);
  check(take_header.has_value());
  fuzz::put_file(outside / "Audio Files" / "t.wav",
                 std::string(take_header->begin(), take_header->end()) + std::string(64, '\x01'));
  const auto outside_before = contents(outside);

  std::vector<fs::path> held;
  std::vector<io::sys::Fd> locks;
  const int count = p.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < count && p.remaining_bytes() > 0; ++i) {
    const fs::path entry = root / fuzz::entry_name(p);
    std::error_code ec;
    // "S" is the never-saved session's own folder, where the takes below go.
    if (entry.filename() == "S" || fs::exists(fs::symlink_status(entry, ec))) continue;
    switch (p.ConsumeIntegralInRange(0, 4)) {
      case 0: fuzz::put_file(entry, p.ConsumeRandomLengthString(64)); continue;
      case 1: fs::create_directory_symlink(outside, entry, ec); continue;
      case 2: fs::create_directory_symlink(p.ConsumeBool() ? "." : "..", entry, ec); continue;
      default: break;
    }
    fs::create_directory(entry, ec);
    const std::uint8_t parts = p.ConsumeIntegral<std::uint8_t>();
    if (parts & 1) fuzz::put_file(entry / "lock", "");
    if (parts & 2) fuzz::put_file(entry / "origin", (parts & 4) ? song.native() : p.ConsumeRandomLengthString(40));
    if (parts & 8) {
      const std::string name = p.ConsumeBool() ? std::string("S") : p.ConsumeRandomLengthString(12);
      fuzz::put_file(entry / "session.rirav",
                     (parts & 16) ? p.ConsumeRandomLengthString(512) : session::Session::make(name, 48000).to_json());
      set_time(entry / "session.rirav", p.ConsumeIntegralInRange<std::int64_t>(1000, 3000));
    }
    if (parts & 32) {
      io::Recording rec{.start = 0, .pass = std::nullopt, .punch = std::nullopt, .rate = 48000, .takes = {}};
      const fs::path takes = root / "S" / "Audio Files";
      fs::create_directories(takes, ec);
      // A later folder writes its takes afresh, never through the link an earlier one made.
      fs::remove(takes / "l.wav", ec);
      fs::remove(takes / "t.wav", ec);
      if (p.ConsumeBool()) fs::create_symlink(outside / "Audio Files" / "t.wav", takes / "l.wav", ec);
      else fuzz::put_file(takes / "l.wav", p.ConsumeRandomLengthString(128));
      fuzz::put_file(takes / "t.wav", std::string(take_header->begin(), take_header->end()) + p.ConsumeRandomLengthString(64));
      rec.takes.push_back(io::Take{ids::TrackId{1}, (takes / "t.wav").native(), 2});
      rec.takes.push_back(io::Take{ids::TrackId{1}, (takes / "l.wav").native(), 2});
      rec.takes.push_back(io::Take{ids::TrackId{1}, (outside / "Audio Files" / "t.wav").native(), 2});
      fuzz::put_file(entry / "recording.json", (parts & 64) ? p.ConsumeRandomLengthString(256) : io::recording_json(rec));
    }
    if ((parts & 129) == 129) {
      const int fd = ::open((entry / "lock").c_str(), O_RDWR | O_CLOEXEC);
      if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) held.push_back(entry);
      if (fd >= 0) locks.emplace_back(fd);
    }
  }
  std::map<fs::path, std::map<std::string, std::string>> held_before;
  for (const auto& h : held) held_before[h] = contents(h);

  const auto found = autosave::leftovers(root);
  check(contents(outside) == outside_before);
  for (const auto& h : held) {
    check(contents(h) == held_before[h]);
    check(std::none_of(found.begin(), found.end(), [&](const autosave::Leftover& l) { return l.folder == h; }));
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    struct stat st {};
    check(found[i].folder.parent_path() == root && ::lstat(found[i].folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    check(fs::is_regular_file(found[i].folder / "session.rirav"));
    if (i > 0) {
      const auto& a = found[i - 1].modified;
      const auto& b = found[i].modified;
      check(a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec));
    }
  }
  if (found.empty()) return 0;

  const auto folder_before = contents(found[0].folder);
  Engine e(session::Session::make("E", 44100), {});
  const auto before = e.snapshot();
  auto r = autosave::recover(e, found[0]);
  if (!r) check(e.snapshot() == before && !r.error().to_string().empty());
  check(contents(found[0].folder) == folder_before);
  check(contents(outside) == outside_before);
  return 0;
}
