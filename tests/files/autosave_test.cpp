// The autosave writer: what a write puts on disk, the spacing of writes by the injected
// clock, the thread with its lock, closes and flushes, failures (injected at every call,
// a full disk, a read-only mount, a lock held elsewhere), and random runs of jobs.

#include "files/autosave.hpp"

#include "audio-io/decode.hpp"
#include "audio-io/encode.hpp"
#include "autosave_support.hpp"
#include "files/save.hpp"
#include "files/source.hpp"
#include "io/fault.hpp"
#include "support/log_capture.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

namespace zadoziv::autosave {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::audio_files;
using test::noise;
using test::only_folder;
using test::read_snapshot;
using test::snapshot_of;
using zadoziv::testing::read_text;
using zadoziv::testing::scratch_dir;

struct FakeClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} + 100s);
  Clock clock() const {
    return [n = now] { return *n; };
  }
  void advance(std::chrono::nanoseconds d) { *now += d; }
};

session::Session with_kick() {
  auto s = session::Session::make("Song", 48000);
  EXPECT_TRUE(io::add_source(s, "kick.wav", noise(4800, 1), std::nullopt, FileFormat::Wav));
  return s;
}

TEST(AutosaveWriter, SpacingByTheClock) {
  const auto root = scratch_dir("autosave-timing");
  FakeClock t;
  auto slot = std::make_shared<FailureSlot>();
  Writer w(root, slot, t.clock());
  EXPECT_EQ(w.wait_limit(), std::nullopt);  // idle: no limit
  auto s = with_kick();
  s.comments = "first";
  w.handle(Job{snapshot_of(s)});
  EXPECT_EQ(w.wait_limit(), 0ns);  // the first write happens at once
  w.write_pending();
  const auto folder = only_folder(root);
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(read_snapshot(folder).comments, "first");

  t.advance(200ms);
  s.comments = "second";
  w.handle(Job{snapshot_of(s)});
  EXPECT_EQ(w.wait_limit(), 800ms);
  t.advance(300ms);
  s.comments = "third";
  w.handle(Job{snapshot_of(s)});  // replaces the second, which is never written
  EXPECT_EQ(w.wait_limit(), 500ms);
  t.advance(500ms);
  EXPECT_EQ(w.wait_limit(), 0ns);
  w.write_pending();
  EXPECT_EQ(read_snapshot(folder).comments, "third");
  EXPECT_FALSE(w.has_pending());

  // A clock that went backwards counts as no time passed.
  w.handle(Job{snapshot_of(s)});
  t.advance(-5s);
  EXPECT_EQ(w.wait_limit(), 1s);
  // A flush writes at once and answers with the outcome; with nothing pending it repeats it.
  for (int i = 0; i < 2; ++i) {
    Job::Flush f;
    auto answer = f.reply.get_future();
    w.handle(Job{std::move(f)});
    EXPECT_EQ(answer.get(), std::nullopt);
  }
  EXPECT_FALSE(w.has_pending());
  EXPECT_EQ(slot->text, std::nullopt);
}

TEST(AutosaveWriter, AudioIsWrittenOncePerObjectAndStaleFilesGo) {
  const auto root = scratch_dir("autosave-sources");
  FakeClock t;
  auto slot = std::make_shared<FailureSlot>();
  Writer w(root, slot, t.clock());
  auto s = with_kick();
  // A source with a relative path and no audio in memory keeps its path.
  auto& srcs = s.sources.mut();
  srcs.push_back(source::Source{.id = ids::SourceId{s.next_id++}, .name = "rel", .path = "x/rel.wav",
                                .channels = 1, .frames = 10, .sample_rate = 48000});
  const auto kick = srcs[0].id;
  auto write = [&](const session::Session& snap, std::optional<io::Recording> rec = std::nullopt) {
    w.handle(Job{snapshot_of(snap, std::nullopt, std::move(rec))});
    w.write_pending();
    ASSERT_EQ(w.last_error(), std::nullopt) << *w.last_error();
  };
  for (int i = 0; i < 3; ++i) write(s);
  const auto folder = only_folder(root);
  EXPECT_EQ(audio_files(folder), (std::set<std::string>{"kick 1.wav"}));
  EXPECT_EQ(w.current()->next_file(), 2u);  // written once for three snapshots
  EXPECT_EQ(read_text(folder / "origin"), "");
  auto back = read_snapshot(folder);
  EXPECT_EQ((*back.sources)[0].path, (folder / "Audio Files/kick 1.wav").native());
  EXPECT_TRUE((*back.sources)[0].unsaved);
  EXPECT_EQ((*back.sources)[1].path, "x/rel.wav");
  auto decoded = decode(zadoziv::testing::read_file(folder / "Audio Files/kick 1.wav"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->buffer.channels, s.pool.get(kick)->copy().channels);
  EXPECT_EQ(decoded->info.format, FileFormat::Wav);

  // A second source of the same name gets the next number; a replaced audio object a
  // new file (the old one goes); a removed source loses its file.
  ASSERT_TRUE(io::add_source(s, "kick.wav", noise(100, 2), std::nullopt, FileFormat::Wav));
  write(s);
  EXPECT_EQ(audio_files(folder), (std::set<std::string>{"kick 1.wav", "kick 2.wav"}));
  s.pool.insert(kick, std::make_shared<const source::SourceAudio>(source::SourceAudio::build(noise(4800, 3))));
  write(s);
  EXPECT_EQ(audio_files(folder), (std::set<std::string>{"kick 2.wav", "kick 3.wav"}));
  const auto second = s.sources->back().id;
  s.sources.mut().pop_back();
  s.pool.erase(second);
  const io::Recording rec{.start = 0, .pass = std::nullopt, .punch = std::nullopt, .rate = 48000,
                          .takes = {io::Take{ids::TrackId{1}, "/t/a_01.wav", 1}}};
  write(s, rec);
  EXPECT_EQ(audio_files(folder), (std::set<std::string>{"kick 3.wav"}));
  EXPECT_EQ(read_text(folder / "recording.json"), io::recording_json(rec));
  write(s);
  EXPECT_FALSE(fs::exists(folder / "recording.json"));
  // No temporary file is left behind.
  for (const auto& e : fs::recursive_directory_iterator(folder))
    EXPECT_FALSE(e.path().native().ends_with(".tmp")) << e.path();
}

// A long import still as it was decoded is named with its stamp while its copy is made a
// piece at a time; a flush is answered once the copy is complete and the snapshot names
// it. A file that changes meanwhile has its copy finished at once; a source removed
// meanwhile loses its half copy.
TEST(AutosaveWriter, ALongImportIsNamedWithItsStampUntilItsCopyIsMade) {
  const auto root = scratch_dir("autosave-copies");
  const auto media = scratch_dir("autosave-copies-media");
  FakeClock t;
  Writer w(root, std::make_shared<FailureSlot>(), t.clock());
  const std::uint64_t frames = 3 * Autosave::kPieceFrames + 5;  // four pieces
  w.set_copy_later_bytes(frames * 4);
  auto s = session::Session::make("Song", 48000);
  const auto import = [&](const std::string& name, std::uint32_t seed) {
    auto bytes = encode(noise(frames, seed), EncodeOptions{.format = FileFormat::Wav, .depth = EncodeDepth::Float32});
    zadoziv::testing::write_file(media / name, bytes->data(), bytes->size());
    io::DecodeCache cache;
    auto audio = io::decode_file(cache, (media / name).native(), 48000);
    EXPECT_TRUE(audio);
    auto id = io::add_source(s, name, *audio, (media / name).native(), FileFormat::Wav);
    EXPECT_TRUE(id);
    return *id;
  };
  const auto tone = import("tone.wav", 1);
  const auto snapshot_now = [&] {
    w.handle(Job{snapshot_of(s)});
    w.write_pending();
    EXPECT_EQ(w.last_error(), std::nullopt);
  };
  snapshot_now();
  const auto folder = only_folder(root);
  auto back = read_snapshot(folder);
  EXPECT_EQ((*back.sources)[0].path, (media / "tone.wav").native());
  EXPECT_TRUE((*back.sources)[0].unsaved);
  EXPECT_NE(read_text(folder / "session.rirav").find(kStampsKey), std::string::npos);
  ASSERT_TRUE(w.copying());

  std::promise<std::optional<std::string>> reply;
  auto answer = reply.get_future();
  w.handle(Job{Job::Flush{std::move(reply)}});
  for (int piece = 0; piece < 3; ++piece) {
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout) << piece;
    w.copy_step();
  }
  w.copy_step();
  ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(answer.get(), std::nullopt);
  EXPECT_FALSE(w.copying());
  back = read_snapshot(folder);
  EXPECT_EQ((*back.sources)[0].path, (folder / "Audio Files/tone 1.wav").native());
  EXPECT_EQ(read_text(folder / "session.rirav").find(kStampsKey), std::string::npos);
  auto decoded = decode(zadoziv::testing::read_file(folder / "Audio Files/tone 1.wav"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->buffer.channels, s.pool.get(tone)->copy().channels);

  // A file touched while its copy is made: the copy is finished before the snapshot.
  const auto pad = import("pad.wav", 2);
  snapshot_now();
  ASSERT_TRUE(w.copying());
  w.copy_step();
  const timespec later[2] = {{1, 0}, {1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (media / "pad.wav").c_str(), later, 0), 0);
  snapshot_now();
  EXPECT_FALSE(w.copying());
  back = read_snapshot(folder);
  EXPECT_EQ((*back.sources)[1].path, (folder / "Audio Files/pad 2.wav").native());
  decoded = decode(zadoziv::testing::read_file(folder / "Audio Files/pad 2.wav"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->buffer.channels, s.pool.get(pad)->copy().channels);

  // A source removed while its copy is made: the half copy goes with the next snapshot.
  const auto bass = import("bass.wav", 3);
  snapshot_now();
  w.copy_step();
  EXPECT_EQ(audio_files(folder).size(), 3u);
  s.sources.mut().pop_back();
  s.pool.erase(bass);
  snapshot_now();
  EXPECT_FALSE(w.copying());
  EXPECT_EQ(audio_files(folder).size(), 2u);
}

TEST(AutosaveWriter, SavedSessionNamesItsOwnFiles) {
  const auto dir = scratch_dir("autosave-saved");
  const auto root = scratch_dir("autosave-saved-root");
  Engine e(with_kick(), {});
  ASSERT_TRUE(io::save_session(e, (dir / "Song").native()));
  const auto path = (dir / "Song.rirav").native();
  FakeClock t;
  Writer w(root, std::make_shared<FailureSlot>(), t.clock());
  w.handle(Job{snapshot_of(e.session(), path)});
  w.write_pending();
  const auto folder = only_folder(root);
  EXPECT_TRUE(audio_files(folder).empty());
  EXPECT_EQ(read_text(folder / "origin"), path);
  EXPECT_EQ((*read_snapshot(folder).sources)[0].path, (dir / "Audio Files/kick.wav").native());

  // Once the file is gone, the audio in memory is stored.
  fs::remove(dir / "Audio Files/kick.wav");
  w.handle(Job{snapshot_of(e.session(), path)});
  w.write_pending();
  EXPECT_EQ(audio_files(folder), (std::set<std::string>{"kick 1.wav"}));
}

TEST(Autosaver, ThreadLockCloseAndFlush) {
  const auto root = scratch_dir("autosave-thread");
  auto s = with_kick();
  {
    Autosaver a(root);
    // A close without keep before any write leaves nothing.
    a.close(false);
    ASSERT_TRUE(a.flush());
    EXPECT_TRUE(fs::is_empty(root));

    a.snapshot(std::make_shared<const session::Session>(s), std::nullopt, std::nullopt);
    ASSERT_TRUE(a.flush());
    const auto folder = only_folder(root);
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(folder.filename().native().starts_with("Song "));
    EXPECT_TRUE(folder.filename().native().ends_with("-" + std::to_string(::getpid())));
    EXPECT_FALSE(test::lock_free(folder));
    if (zadoziv::testing::have_tool("flock")) {
      auto r = zadoziv::testing::run("flock -n " + zadoziv::testing::shell_quote((folder / "lock").native()) + " true");
      EXPECT_NE(r.status, 0);
    }
    // The thread carries its name.
    bool named = false;
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
      named = named || read_text(task.path() / "comm").starts_with("zadoziv-autosav");
    EXPECT_TRUE(named);

    // Close without keep removes the folder with its audio.
    a.close(false);
    ASSERT_TRUE(a.flush());
    EXPECT_TRUE(fs::is_empty(root));

    // Close with keep writes what is pending first and unlocks the folder.
    s.comments = "kept";
    a.snapshot(std::make_shared<const session::Session>(s), std::nullopt, std::nullopt);
    a.close(true);
    ASSERT_TRUE(a.flush());
    const auto kept = only_folder(root);
    EXPECT_EQ(read_snapshot(kept).comments, "kept");
    EXPECT_TRUE(test::lock_free(kept));
    EXPECT_EQ(a.failure(), std::nullopt);

    // The next snapshot starts a new folder.
    a.snapshot(std::make_shared<const session::Session>(s), std::nullopt, std::nullopt);
    ASSERT_TRUE(a.flush());
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(root)) ++n;
    EXPECT_EQ(n, 2u);
    fs::remove_all(kept);
    s.comments = "at the end";
    a.snapshot(std::make_shared<const session::Session>(s), std::nullopt, std::nullopt);
  }
  // Dropping the handle: the pending snapshot is written, then the thread ends and
  // releases the lock.
  const auto folder = only_folder(root);
  for (int i = 0; i < 500 && !test::lock_free(folder); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(test::lock_free(folder));
  EXPECT_EQ(read_snapshot(folder).comments, "at the end");
}

TEST(Autosaver, ChannelAfterTheReceiverIsGone) {
  Channel c;
  Job j{Job::Close{true}};
  EXPECT_EQ(c.receive(0ns, j), Channel::Status::Timeout);
  EXPECT_TRUE(c.send(Job{Job::Close{true}}));
  c.close_senders();
  EXPECT_EQ(c.receive(std::nullopt, j), Channel::Status::Job);  // queued jobs still come
  EXPECT_EQ(c.receive(std::nullopt, j), Channel::Status::Closed);
  Job::Flush f;
  auto answer = f.reply.get_future();
  EXPECT_TRUE(c.send(Job{std::move(f)}));
  c.close_receiver();
  EXPECT_FALSE(c.send(Job{Job::Close{false}}));
  // The flush that was queued sees its reply channel close.
  EXPECT_THROW(answer.get(), std::future_error);
}

TEST(AutosaveFailure, LockHeldElsewhere) {
  const auto dir = scratch_dir("autosave-lock");
  fs::create_directories(dir / "F");
  {
    auto first = Autosave::lock_folder(dir / "F");
    ASSERT_TRUE(first);
    auto second = Autosave::lock_folder(dir / "F");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), (dir / "F").native() + ": lock acquisition failed because the operation would block");
  }
  EXPECT_TRUE(Autosave::lock_folder(dir / "F"));
}

// One write failing at each of its system calls in turn: one report per failure, the
// previous snapshot intact, and the next write whole.
TEST(AutosaveFailure, EveryCallOfAWrite) {
  ASSERT_TRUE(zadoziv::testing::capture_log());
  auto base = with_kick();
  auto next = base;
  next.comments = "next";
  ASSERT_TRUE(io::add_source(next, "snare.wav", noise(2400, 7), std::nullopt, FileFormat::Wav));
  std::uint64_t total = 0;
  {
    const auto root = scratch_dir("autosave-fail-count");
    Writer w(root, std::make_shared<FailureSlot>(), FakeClock{}.clock());
    w.handle(Job{snapshot_of(base)});
    w.write_pending();
    io::sys::FaultScope f({});
    w.handle(Job{snapshot_of(next)});
    w.write_pending();
    total = f.calls();
  }
  ASSERT_GT(total, 10u);
  for (std::uint64_t at = 1; at <= total; ++at) {
    const auto root = scratch_dir("autosave-fail");
    auto slot = std::make_shared<FailureSlot>();
    Writer w(root, slot, FakeClock{}.clock());
    w.handle(Job{snapshot_of(base)});
    w.write_pending();
    const auto folder = only_folder(root);
    const std::string before = read_text(folder / "session.rirav");
    zadoziv::testing::clear_captured_log();
    {
      io::sys::FaultScope f({.at = at, .error = ENOSPC});
      w.handle(Job{snapshot_of(next)});
      w.write_pending();
    }
    SCOPED_TRACE(at);
    const std::string log = zadoziv::testing::captured_log();
    if (w.last_error()) {
      EXPECT_EQ(slot->text, w.last_error());
      EXPECT_NE(w.last_error()->find("No space left on device"), std::string::npos) << *w.last_error();
      std::size_t lines = 0;
      for (std::size_t p = log.find("autosave failed: "); p != std::string::npos; p = log.find("autosave failed: ", p + 1))
        ++lines;
      EXPECT_EQ(lines, 1u) << log;
      const std::string now = read_text(folder / "session.rirav");
      EXPECT_TRUE(now == before || read_snapshot(folder).comments == "next");
    } else {
      EXPECT_EQ(slot->text, std::nullopt);
    }
    // Whatever "session.rirav" says, every file it names is whole.
    const auto snap = read_snapshot(folder);
    for (const auto& src : *snap.sources) {
      auto d = decode(zadoziv::testing::read_file(src.path));
      ASSERT_TRUE(d) << src.path << ": " << d.error().to_string();
    }
    w.handle(Job{snapshot_of(next)});
    w.write_pending();
    EXPECT_EQ(w.last_error(), std::nullopt);
    EXPECT_EQ(read_snapshot(folder).comments, "next");
  }
}

// A small tmpfs fills up, then turns read-only: each failure is one report, and the
// snapshot written before stays readable.
TEST(AutosaveFailure, FullAndReadOnlyDisk) {
  const auto root = scratch_dir("autosave-tmpfs");
  if (::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{root};
  ASSERT_TRUE(zadoziv::testing::capture_log());
  Autosaver a(root / "Autosave");
  auto s = with_kick();
  a.snapshot(std::make_shared<const session::Session>(s), std::nullopt, std::nullopt);
  ASSERT_TRUE(a.flush());
  const auto folder = only_folder(root / "Autosave");
  const std::string good = read_text(folder / "session.rirav");

  zadoziv::testing::clear_captured_log();
  ASSERT_TRUE(io::add_source(s, "big.wav", noise(400000, 9), std::nullopt, FileFormat::Wav));  // 3.2 MB
  a.snapshot(std::make_shared<const session::Session>(s), std::nullopt, std::nullopt);
  auto r = a.flush();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (folder / "Audio Files").native() + ": No space left on device (os error 28)");
  EXPECT_EQ(a.failure(), std::nullopt);  // flush took it
  EXPECT_EQ(read_text(folder / "session.rirav"), good);
  const std::string log = zadoziv::testing::captured_log();
  EXPECT_NE(log.find("autosave failed: " + r.error()), std::string::npos) << log;

  // Read-only (once the folder is closed and no file is open for writing): a failure
  // that nobody flushes waits in the slot.
  a.close(true);
  ASSERT_TRUE(a.flush());
  ASSERT_EQ(::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << errno;
  s.sources.mut().pop_back();
  s.comments = "read-only";
  a.snapshot(std::make_shared<const session::Session>(s), std::nullopt, std::nullopt);
  std::optional<std::string> failure;
  for (int i = 0; i < 500 && !failure; ++i) {
    std::this_thread::sleep_for(10ms);
    failure = a.failure();
  }
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("Read-only file system"), std::string::npos) << *failure;
  EXPECT_EQ(read_text(folder / "session.rirav"), good);
  EXPECT_EQ(a.failure(), std::nullopt);  // taken
}

// Random runs of snapshots, closes and flushes: after each flush, the folder's snapshot
// parses and names only whole files, no file number is used twice, stale files are gone,
// and each audio object was written once.
TEST(AutosaveRandom, SnapshotsClosesAndFlushes) {
  std::mt19937 rng(33);
  for (int run = 0; run < 4; ++run) {
    const auto root = scratch_dir("autosave-random");
    FakeClock t;
    auto slot = std::make_shared<FailureSlot>();
    Writer w(root, slot, t.clock());
    auto s = with_kick();
    std::set<std::string> seen;  // file names ever seen in the current folder
    // The file each audio object went to in the current folder; the objects are kept
    // alive so that no address is reused.
    std::map<const source::SourceAudio*, std::string> file_of;
    std::vector<std::shared_ptr<const source::SourceAudio>> keep;
    fs::path folder;
    for (int step = 0; step < 30; ++step) {
      const int what = int(rng() % 10);
      if (what < 3) {
        ASSERT_TRUE(io::add_source(s, fmt::format("s{}.wav", rng() % 3), noise(64 + rng() % 64, rng()), std::nullopt,
                                   FileFormat::Wav));
      } else if (what < 5 && !s.sources->empty()) {
        auto& v = s.sources.mut();
        const std::size_t i = rng() % v.size();
        s.pool.erase(v[i].id);
        v.erase(v.begin() + std::ptrdiff_t(i));
      } else if (what < 6 && !s.sources->empty()) {
        const auto id = (*s.sources)[rng() % s.sources->size()].id;
        s.pool.insert(id, std::make_shared<const source::SourceAudio>(source::SourceAudio::build(noise(50, rng()))));
      }
      const int job = int(rng() % 8);
      if (job == 0) {
        w.handle(Job{Job::Close{rng() % 2 == 0}});
        if (!folder.empty() && fs::exists(folder)) fs::remove_all(folder);  // keep the root to one folder
        folder.clear();
        seen.clear();
        file_of.clear();
        continue;
      }
      w.handle(Job{snapshot_of(s)});
      t.advance(std::chrono::milliseconds(rng() % 1500));
      if (job > 3 && w.wait_limit() != 0ns) continue;  // not due yet
      const auto before = audio_files(only_folder(root));
      w.write_pending();
      ASSERT_EQ(w.last_error(), std::nullopt);
      folder = only_folder(root);
      ASSERT_FALSE(folder.empty());
      const auto files = audio_files(folder);
      std::set<std::string> named;
      const auto snap = read_snapshot(folder);
      for (const auto& src : *snap.sources) {
        ASSERT_TRUE(src.path.starts_with((folder / "Audio Files").native())) << src.path << " " << folder;
        named.insert(fs::path(src.path).filename().native());
        auto d = decode(zadoziv::testing::read_file(src.path));
        ASSERT_TRUE(d) << src.path;
        const auto audio = s.pool.get(src.id);
        EXPECT_EQ(d->buffer.channels, audio->copy().channels);
        keep.push_back(audio);
        // One audio object, one file.
        auto [it, fresh] = file_of.emplace(audio.get(), fs::path(src.path).filename().native());
        if (!fresh) {
          EXPECT_EQ(it->second, fs::path(src.path).filename().native());
        }
      }
      EXPECT_EQ(files, named);  // stale files are gone
      for (const auto& f : files)
        if (!before.contains(f)) {
          EXPECT_FALSE(seen.contains(f)) << f;  // a number is never used twice
          seen.insert(f);
        }
    }
  }
}

// Run by SyncsAndRenamesInOrder in a child under strace: two writes into a folder made
// before the marker, the second replacing one audio object and removing the other.
TEST(AutosaveStrace, WritesOnly) {
  const char* root = std::getenv("ZADOZIV_AUTOSAVE_STRACE");
  if (!root) GTEST_SKIP();
  auto made = Autosave::create(root, "Song");
  ASSERT_TRUE(made) << made.error();
  auto s = with_kick();
  ASSERT_TRUE(io::add_source(s, "snare.wav", noise(480, 2), std::nullopt, FileFormat::Wav));
  (void)::write(2, "autosave-begin\n", 15);
  ASSERT_TRUE(made->write(snapshot_of(s)));
  (void)::write(2, "autosave-second\n", 16);
  const auto kick = (*s.sources)[0].id;
  s.pool.insert(kick, std::make_shared<const source::SourceAudio>(source::SourceAudio::build(noise(4800, 3))));
  const auto snare = (*s.sources)[1].id;
  s.sources.mut().pop_back();
  s.pool.erase(snare);
  ASSERT_TRUE(made->write(snapshot_of(s)));
  (void)::write(2, "autosave-end\n", 13);
}

// The system calls of a write as seen by strace: each audio file synced, then "Audio
// Files" (the folder first when "Audio Files" is made), then "origin" and "session.rirav" each synced under their temporary name and
// renamed, then the folder synced, and only after that the replaced file removed.
TEST(AutosaveStrace, SyncsAndRenamesInOrder) {
  if (!zadoziv::testing::have_tool("strace")) GTEST_SKIP() << "strace is not installed";
  const auto dir = scratch_dir("autosave-strace");
  const auto root = dir / "root";
  const auto log = dir / "trace";
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  auto r = zadoziv::testing::run(fmt::format(
      "ZADOZIV_AUTOSAVE_STRACE={} strace -f -y -s 4096 "
      "-e trace=write,fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat -o {} {} "
      "--gtest_filter=AutosaveStrace.WritesOnly",
      zadoziv::testing::shell_quote(root.native()), zadoziv::testing::shell_quote(log.native()),
      zadoziv::testing::shell_quote(self)));
  if (r.status != 0 && r.err.find("ptrace") != std::string::npos) GTEST_SKIP() << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  const auto folder = only_folder(root);
  ASSERT_FALSE(folder.empty());
  const std::string prefix = folder.native() + "/";

  // Each traced call under the folder, as "sync NAME", "rename FROM>TO" or "unlink NAME"
  // with names relative to the folder ("." for the folder itself); marker writes as
  // "mark TEXT". Writes of data are left out.
  auto relative = [&](std::string p) {
    if (p == folder.native()) return std::string(".");
    return p.starts_with(prefix) ? p.substr(prefix.size()) : std::string();
  };
  auto quoted = [](const std::string& line, std::size_t from) {
    const auto a = line.find('"', from);
    const auto b = a == std::string::npos ? a : line.find('"', a + 1);
    return b == std::string::npos ? std::string() : line.substr(a + 1, b - a - 1);
  };
  std::vector<std::string> calls;
  std::istringstream in(read_text(log));
  for (std::string line; std::getline(in, line);) {
    if (line.find("= -1") != std::string::npos) continue;
    if (line.find(" write(2") != std::string::npos) {
      if (auto m = quoted(line, 0); m.starts_with("autosave-")) calls.push_back("mark " + m.substr(9, m.size() - 11));
    } else if (line.find(" fsync(") != std::string::npos || line.find(" fdatasync(") != std::string::npos) {
      const auto a = line.find('<');
      const auto b = line.find(">)");
      if (a == std::string::npos || b == std::string::npos) continue;
      if (auto n = relative(line.substr(a + 1, b - a - 1)); !n.empty()) calls.push_back("sync " + n);
    } else if (line.find(" rename") != std::string::npos) {
      // rename("from", "to") or renameat(AT_FDCWD</...>, "from", AT_FDCWD</...>, "to")
      const auto from_at = line.find("\"");
      const std::string from = quoted(line, from_at);
      const std::string to = quoted(line, line.find('"', line.find('"', from_at + 1) + 1));
      if (!relative(from).empty()) calls.push_back("rename " + relative(from) + ">" + relative(to));
    } else if (line.find(" unlink") != std::string::npos) {
      if (auto n = relative(quoted(line, 0)); !n.empty()) calls.push_back("unlink " + n);
    }
  }
  // Syncing the same file twice in a row (data, then metadata) counts once.
  calls.erase(std::unique(calls.begin(), calls.end()), calls.end());
  const std::vector<std::string> want = {
      "mark begin",
      "sync .",  // "Audio Files" made
      "sync Audio Files/kick 1.wav",
      "sync Audio Files/snare 2.wav",
      "sync Audio Files",
      "sync origin.tmp",
      "rename origin.tmp>origin",
      "sync session.tmp",
      "rename session.tmp>session.rirav",
      "sync .",
      "mark second",
      "sync Audio Files/kick 3.wav",
      "sync Audio Files",
      "sync origin.tmp",
      "rename origin.tmp>origin",
      "sync session.tmp",
      "rename session.tmp>session.rirav",
      "sync .",
      "unlink Audio Files/kick 1.wav",
      "unlink Audio Files/snare 2.wav",
      "mark end",
  };
  EXPECT_EQ(calls, want) << read_text(log).substr(0, 6000);
}

}  // namespace
}  // namespace zadoziv::autosave
