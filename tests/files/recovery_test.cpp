// Crash recovery: listing leftover autosave folders, the take header test and repair,
// recovery end to end with take files from the take writer, and the headline evidence:
// a writer killed at random moments and at every system call of a write, and power cuts
// after every prefix of a write's calls, each followed by a recovery.

#include "files/recovery.hpp"

#include "audio-io/decode.hpp"
#include "audio-io/encode.hpp"
#include "audio-io/wav.hpp"
#include "autosave_support.hpp"
#include "files/access.hpp"
#include "files/save.hpp"
#include "files/source.hpp"
#include "files/takes.hpp"
#include "io/fault.hpp"
#include "playback/record.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <iostream>
#include <cstdlib>
#include <random>
#include <regex>
#include <thread>

namespace zadoziv::autosave {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::noise;
using zadoziv::testing::read_text;
using zadoziv::testing::scratch_dir;
using zadoziv::testing::write_text;

void set_mtime(const fs::path& p, std::int64_t sec) {
  const timespec t[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0) << p;
}

// A leftover-shaped folder: lock, origin, and a snapshot named `name` (when given).
fs::path make_folder(const fs::path& root, const std::string& dir, std::optional<std::string> origin,
                     std::optional<std::string> name, std::int64_t time) {
  const fs::path f = root / dir;
  fs::create_directories(f);
  write_text(f / "lock", "");
  if (origin) write_text(f / "origin", *origin);
  if (name) {
    auto s = session::Session::make(*name, 48000);
    write_text(f / "session.rirav", s.to_json());
    set_mtime(f / "session.rirav", time);
  }
  return f;
}

TEST(Leftovers, ListsWhatIsWorthOfferingNewestFirst) {
  const auto root = scratch_dir("leftovers");
  const auto elsewhere = scratch_dir("leftovers-elsewhere");
  const auto saved = elsewhere / "Song.rirav";
  write_text(saved, "{}");
  set_mtime(saved, 25);

  make_folder(root, "a", std::nullopt, "A", 10);
  make_folder(root, "b", "", "B", 30);  // empty origin: never saved
  make_folder(root, "c", saved.native(), "C", 27);  // newer than its session file
  make_folder(root, "stale", saved.native(), "S", 24);  // saved after the snapshot: removed
  // Saved after too, but kept by a recovery that could not read all of it: offered.
  write_text(make_folder(root, "kept", saved.native(), "K", 20) / "kept", "");
  const auto rec = make_folder(root, "recording", saved.native(), "R", 5);  // but a recording runs
  write_text(rec / "recording.json", "{}");
  make_folder(root, "nosnapshot", std::nullopt, std::nullopt, 0);  // removed
  const auto nolock = make_folder(root, "nolock", std::nullopt, "N", 40);
  fs::remove(nolock / "lock");  // left alone, not listed
  const auto busy = make_folder(root, "busy", std::nullopt, "Busy", 50);
  auto held = Autosave::lock_folder(busy);  // a running writer's folder
  ASSERT_TRUE(held);
  const auto unnamed = make_folder(root, "Song 1700000000000-42", std::nullopt, std::nullopt, 0);
  write_text(unnamed / "session.rirav", "not json");
  set_mtime(unnamed / "session.rirav", 1);
  // A link to a folder is not a folder of the root, and nothing behind it is removed.
  const auto target = make_folder(elsewhere, "target", saved.native(), "T", 1);
  fs::create_symlink(target, root / "link");
  write_text(root / "plain file", "x");
  // Locks that are no files (a FIFO without a reader, a folder, a link to /dev/zero) are
  // neither waited on nor taken: those folders are left alone, not listed.
  for (const auto& n : zadoziv::testing::not_files(root / "odd-locks", "")) {
    const auto f = make_folder(root, "odd-" + n.kind, std::nullopt, "Odd", 60);
    fs::remove(f / "lock");
    fs::rename(n.path, f / "lock");
  }
  fs::remove(root / "odd-locks");

  const auto list = leftovers(root);
  std::vector<std::string> names;
  for (const auto& l : list) names.push_back(l.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "C", "K", "A", "R", "Song 1700000000000-42"}));
  EXPECT_EQ(list[0].origin, std::nullopt);
  EXPECT_EQ(list[1].origin, saved.native());
  EXPECT_EQ(list[1].folder, root / "c");
  EXPECT_EQ(list[1].modified.tv_sec, 27);
  EXPECT_FALSE(list[1].recording);
  EXPECT_TRUE(list[4].recording);
  EXPECT_FALSE(fs::exists(root / "stale"));
  EXPECT_FALSE(fs::exists(root / "nosnapshot"));
  EXPECT_TRUE(fs::exists(nolock / "session.rirav"));
  EXPECT_TRUE(fs::exists(busy / "session.rirav"));
  EXPECT_TRUE(fs::exists(target / "session.rirav"));
  EXPECT_TRUE(fs::is_symlink(root / "link"));
  EXPECT_TRUE(leftovers(root / "missing").empty());
}

std::vector<std::uint8_t> header(std::uint64_t channels, std::uint64_t frames = 0) {
  return *wav_float_header(channels, 48000, frames);
}

TEST(TakeHeader, Test) {
  const auto e = header(2);
  auto rf64 = header(2);
  std::copy_n("RF64", 4, rf64.begin());
  auto bad_fmt = header(2);
  bad_fmt[60] ^= 1;  // the sample rate inside "fmt "
  auto no_data = header(2);
  std::copy_n("xxxx", 4, no_data.end() - 8);
  auto sizes = header(2, 12345);  // sizes are not compared
  struct Case {
    std::string_view what;
    std::vector<std::uint8_t> h;
    bool ok;
  } cases[] = {
      {"same", e, true},
      {"RF64", rf64, true},
      {"other sizes", sizes, true},
      {"other channel count", header(1), false},
      {"other fmt", bad_fmt, false},
      {"no data id", no_data, false},
      {"short", std::vector<std::uint8_t>(e.begin(), e.end() - 5), false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_take_header(c.h, e), c.ok) << c.what;
  EXPECT_FALSE(is_take_header(e, std::vector<std::uint8_t>(12, 0)));  // expected without "fmt "
}

// A take file made by the take writer: `frames` frames written, the header left at 0
// frames as after a crash.
fs::path crashed_take(const fs::path& path, std::uint64_t frames, std::uint32_t channels = 1) {
  std::vector<std::uint32_t> chans(channels);
  for (std::uint32_t c = 0; c < channels; ++c) chans[c] = c;
  auto w = record::TakeWriter::create(ids::TrackId{1}, chans, path, 48000);
  EXPECT_TRUE(w) << w.error();
  std::vector<float> data(frames * channels);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = float(i % 97) / 97.0f;
  w->write(data, channels);
  return path;
}

std::uint64_t size_of(const fs::path& p) { return fs::file_size(p); }

// A saved session "Song" with a source in its folder, one outside, and the armed track
// "Gtr"; its autosave with a recording of the given takes, kept.
struct Recovery : ::testing::Test {
  fs::path dir = scratch_dir("recovery-song");
  fs::path outside = scratch_dir("recovery-outside");
  fs::path root = scratch_dir("recovery-root");
  ids::TrackId gtr;

  Leftover autosave(const std::vector<io::Take>& takes) {
    auto s = session::Session::make("Song", 48000);
    EXPECT_TRUE(io::add_source(s, "Kick.wav", noise(4800, 1), std::nullopt, FileFormat::Wav));
    auto id = s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::for_channels(1), "Gtr");
    gtr = *id;
    Engine e(std::move(s), {});
    EXPECT_TRUE(io::save_session(e, (dir / "Song").native()));
    // A source outside the folder, and one only in memory.
    auto outside_bytes = encode(noise(100, 5), EncodeOptions{.format = FileFormat::Wav, .depth = EncodeDepth::Float32});
    zadoziv::testing::write_file(outside / "far.wav", outside_bytes->data(), outside_bytes->size());
    auto& m = e.session_mut();
    EXPECT_TRUE(io::add_source(m, "far.wav", noise(100, 5), (outside / "far.wav").native(), FileFormat::Wav));
    m.sources.mut().back().unsaved = false;
    EXPECT_TRUE(io::add_source(m, "memo.wav", noise(300, 6), std::nullopt, FileFormat::Wav));
    Writer w(root, std::make_shared<FailureSlot>(), [] { return std::chrono::steady_clock::now(); });
    const io::Recording rec{.start = 480, .pass = std::nullopt, .punch = std::nullopt, .rate = 48000, .takes = takes};
    w.handle(Job{test::snapshot_of(e.session(), (dir / "Song.rirav").native(), rec)});
    w.handle(Job{Job::Close{true}});
    auto list = leftovers(root);
    EXPECT_EQ(list.size(), 1u);
    return list.empty() ? Leftover{} : list[0];
  }
};

TEST_F(Recovery, RebuildsTheSessionAndPlacesRepairedTakes) {
  const auto takes = dir / "Audio Files";
  crashed_take(takes / "Gtr_02.wav", 4800);
  crashed_take(takes / "stereo.wav", 100, 2);  // recorded as mono below: not a take
  write_text(takes / "short.wav", "RIFF");
  {
    auto h = header(1);
    h.insert(h.end(), 3, 0);  // less than one frame
    zadoziv::testing::write_file(takes / "tiny.wav", h.data(), h.size());
  }
  crashed_take(outside / "elsewhere.wav", 10);
  fs::create_symlink(takes / "Gtr_02.wav", takes / "link.wav");
  auto take = [&](const fs::path& p) { return io::Take{ids::TrackId{0}, p.native(), 1}; };
  std::vector<io::Take> list = {take(takes / "Gtr_02.wav"), take(takes / "stereo.wav"), take(takes / "short.wav"),
                                take(takes / "tiny.wav"),   take(outside / "elsewhere.wav"),
                                take(takes / "link.wav"),   take(takes / "missing.wav"),
                                take(dir / "Audio Files/Kick.wav")};  // already a source: skipped silently
  Leftover l;
  {
    // The track id is known once the session exists.
    l = autosave({});
    for (auto& t : list) t.track = gtr;
    const io::Recording rec{.start = 480, .pass = std::nullopt, .punch = std::nullopt, .rate = 48000, .takes = list};
    write_text(l.folder / "recording.json", io::recording_json(rec));
  }
  EXPECT_EQ(l.name, "Song");
  EXPECT_EQ(l.origin, (dir / "Song.rirav").native());
  const auto len_before = size_of(takes / "Gtr_02.wav");
  const std::string snapshot_before = read_text(l.folder / "session.rirav");

  Engine engine(session::Session::make("Other", 44100), {});
  auto left = recover(engine, l);
  ASSERT_TRUE(left) << left.error().to_string();
  const std::vector<std::string> expected = {
      (takes / "stereo.wav").native() + ": not a take Dazuvoda Ridoz recorded",
      (takes / "short.wav").native() + ": failed to fill whole buffer",
      (outside / "elsewhere.wav").native() + ": not in a folder Dazuvoda Ridoz records into",
      (takes / "link.wav").native() + ": not a regular file",
      (takes / "missing.wav").native() + ": No such file or directory (os error 2)",
  };
  EXPECT_EQ(left->left_out, expected);
  // Takes left out that are still there are named by the leftover alone: it is kept.
  EXPECT_TRUE(left->keep_folder);

  // The engine holds the rebuilt session, modified, with the origin as its file.
  EXPECT_EQ(engine.path(), (dir / "Song.rirav").native());
  EXPECT_TRUE(engine.is_dirty());
  EXPECT_EQ(engine.session().name, "Song");
  const auto& srcs = *engine.session().sources;
  ASSERT_EQ(srcs.size(), 4u);
  EXPECT_EQ(srcs[0].path, "Audio Files/Kick.wav");                 // back to the folder-relative form
  EXPECT_EQ(srcs[1].path, (outside / "far.wav").native());         // outside: absolute
  EXPECT_TRUE(srcs[2].path.starts_with(l.folder.native()));        // in memory: in the autosave folder
  EXPECT_TRUE(srcs[2].unsaved);
  EXPECT_EQ(engine.session().pool.get(srcs[2].id)->copy().channels, noise(300, 6).channels);
  // The take, repaired and placed at the recording's start.
  EXPECT_EQ(srcs[3].path, (takes / "Gtr_02.wav").native());
  const auto* t = engine.session().track(gtr);
  ASSERT_EQ(t->active()->clips.size(), 1u);
  EXPECT_EQ(t->active()->clips[0].start, 480);
  EXPECT_EQ(t->active()->clips[0].length, 4800);
  EXPECT_EQ(engine.undo_history().size(), 1u);

  // The repaired headers: the length is kept, the frames follow from it; the tiny take
  // got its header too, and was left out without a text.
  EXPECT_EQ(size_of(takes / "Gtr_02.wav"), len_before);
  const auto frames_of = [](const fs::path& p) { return (fs::file_size(p) - 116) / 4; };
  if (zadoziv::testing::have_tool("sox")) {
    auto r = zadoziv::testing::run("sox --i -s " + zadoziv::testing::shell_quote((takes / "Gtr_02.wav").native()));
    EXPECT_EQ(std::stoull(r.out), frames_of(takes / "Gtr_02.wav"));
  }
  if (zadoziv::testing::have_tool("ffprobe")) {
    auto r = zadoziv::testing::run(
        "ffprobe -v error -select_streams a:0 -count_packets -show_entries stream=duration_ts -of csv=p=0 " +
        zadoziv::testing::shell_quote((takes / "Gtr_02.wav").native()));
    EXPECT_EQ(std::stoull(r.out), 4800u) << r.out << r.err;
  }
  const auto tiny = zadoziv::testing::read_file(takes / "tiny.wav");
  EXPECT_EQ(header(1, 0), std::vector<std::uint8_t>(tiny.begin(), tiny.begin() + 116));
  // The leftover folder itself is unchanged.
  EXPECT_EQ(read_text(l.folder / "session.rirav"), snapshot_before);
}

TEST_F(Recovery, BrokenSnapshotFailsAndLeavesTheEngine) {
  Leftover l = autosave({});
  write_text(l.folder / "session.rirav", "{");
  Engine engine(session::Session::make("Other", 44100), {});
  const auto revision = engine.revision();
  ASSERT_FALSE(recover(engine, l));
  EXPECT_EQ(engine.session().name, "Other");
  EXPECT_EQ(engine.revision(), revision);
  // A broken recording is no recording.
  root = scratch_dir("recovery-root-2");
  Leftover m = autosave({});
  write_text(m.folder / "recording.json", "[");
  auto left = recover(engine, m);
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->left_out.empty());
}

// A take larger than 4 GiB (sparse) gets the RF64 form of its header, at the same length.
TEST(TakeRepair, PastFourGigabytes) {
  const auto dir = scratch_dir("take-rf64");
  const auto h = header(2);
  zadoziv::testing::write_file(dir / "big.wav", h.data(), h.size());
  const std::uint64_t length = (std::uint64_t{1} << 32) + 4096;
  ASSERT_EQ(::truncate((dir / "big.wav").c_str(), off_t(length)), 0);
  auto frames = repair_take(fs::canonical(dir), "big.wav", 2, 48000);
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(*frames, (length - h.size()) / 8);
  EXPECT_EQ(fs::file_size(dir / "big.wav"), length);
  const auto fixed = *wav_float_header(2, 48000, *frames);
  ASSERT_EQ(fixed.size(), h.size());
  EXPECT_EQ(std::string(fixed.begin(), fixed.begin() + 4), "RF64");
  std::vector<std::uint8_t> head(h.size());
  {
    FILE* f = std::fopen((dir / "big.wav").c_str(), "rb");
    ASSERT_EQ(std::fread(head.data(), 1, head.size(), f), head.size());
    std::fclose(f);
  }
  EXPECT_EQ(head, fixed);
  // ffprobe reads the length from the header alone (sox would read the whole file).
  if (zadoziv::testing::have_tool("ffprobe")) {
    auto r = zadoziv::testing::run("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 " +
                                   zadoziv::testing::shell_quote((dir / "big.wav").native()));
    EXPECT_EQ(std::stoull(r.out), *frames) << r.out << r.err;
  }
  fs::remove(dir / "big.wav");
}

// ---------------------------------------------------------------------------
// Kills and power cuts.

// The k-th change of the session the killed writer works on: a source added every
// step, the oldest removed every third, the newest's audio replaced every fourth.
void change(session::Session& s, int k) {
  s.comments = fmt::format("v{}", k);
  (void)io::add_source(s, fmt::format("s{}.wav", k), noise(256 + k, std::uint32_t(k)), std::nullopt, FileFormat::Wav);
  auto& v = s.sources.mut();
  if (k % 3 == 0 && v.size() > 1) {
    s.pool.erase(v.front().id);
    v.erase(v.begin());
  }
  if (k % 4 == 0)
    s.pool.insert(v.back().id, std::make_shared<const source::SourceAudio>(
                                   source::SourceAudio::build(noise(128, std::uint32_t(1000 + k)))));
}

session::Session base_session(ids::TrackId& gtr) {
  auto s = session::Session::make("Song", 48000);
  gtr = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::for_channels(1), "Gtr");
  return s;
}

session::Session version(int k) {
  ids::TrackId gtr;
  auto s = base_session(gtr);
  for (int i = 1; i <= k; ++i) change(s, i);
  return s;
}

// Checks a recovery of the single leftover under `root`: the snapshot is a version that
// was sent, each source decodes to that version's audio, and the take is placed with a
// repaired header. Returns the version, or 0 when nothing was offered.
int check_recovery(const fs::path& root, const fs::path& take) {
  auto list = leftovers(root);
  if (list.empty()) return 0;
  EXPECT_EQ(list.size(), 1u);
  Engine engine(session::Session{}, {});
  auto left = recover(engine, list[0]);
  EXPECT_TRUE(left) << (left ? "" : left.error().to_string());
  if (!left) return -1;
  EXPECT_TRUE(left->left_out.empty()) << left->left_out[0];
  const auto& s = engine.session();
  EXPECT_TRUE(s.comments.starts_with("v")) << s.comments;
  const int k = std::atoi(s.comments.c_str() + 1);
  const auto want = version(k);
  std::size_t matched = 0;
  for (const auto& src : *s.sources) {
    if (src.path == take.native()) continue;
    const auto expect = want.pool.get(src.id);
    EXPECT_NE(expect, nullptr) << src.name;
    const auto got = s.pool.get(src.id);
    EXPECT_NE(got, nullptr) << src.path;
    if (expect && got) {
      EXPECT_EQ(got->copy().channels, expect->copy().channels) << src.name;
    }
    ++matched;
  }
  EXPECT_EQ(matched, want.sources->size());
  // The take, when the snapshot's recording state made it to disk: placed when it holds
  // a frame, its header repaired from its length.
  if (!fs::exists(list[0].folder / "recording.json")) return k;
  const std::uint64_t frames = (fs::file_size(take) - 116) / 4;
  const auto bytes = zadoziv::testing::read_file(take);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 116), *wav_float_header(1, 48000, frames));
  const auto* t = s.track_by_name("Gtr");
  if (frames > 0) {
    EXPECT_EQ(t->active()->clips.size(), 1u);
    if (!t->active()->clips.empty()) {
      EXPECT_EQ(std::uint64_t(t->active()->clips[0].length), frames);
    }
  }
  return k;
}

// The writer's child: a changing session with a growing take, snapshots as fast as the
// writer takes them, flushes now and then. Never returns.
[[noreturn]] void run_writer(const fs::path& root, std::uint32_t seed, int ready) {
  std::mt19937 rng(seed);
  ids::TrackId gtr;
  auto s = base_session(gtr);
  const fs::path take = root / "Autosave/Song/Audio Files/Gtr_01.wav";
  auto w = record::TakeWriter::create(gtr, {0}, take, 48000);
  if (!w) ::_exit(5);
  const io::Recording rec{.start = 0, .pass = std::nullopt, .punch = std::nullopt, .rate = 48000,
                          .takes = {io::Take{gtr, take.native(), 1}}};
  Autosaver a(root / "Autosave");
  std::vector<float> block(480);
  for (int k = 1;; ++k) {
    change(s, k);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = float((k * 480 + int(i)) % 1000) / 1000.0f;
    w->write(block, 1);
    if (k % 5 == 0) w->write_header();
    a.snapshot(std::make_shared<const session::Session>(s), std::nullopt, rec);
    if (rng() % 4 == 0 || k == 1) (void)a.flush();
    if (k == 1) {  // one snapshot is on disk: the parent may kill from now on
      const char c = 1;
      if (::write(ready, &c, 1) != 1) ::_exit(6);
    }
    if (k > 400) std::this_thread::sleep_for(1ms);
  }
}

TEST(AutosaveKill, KilledAtRandomMoments) {
  const bool long_run = std::getenv("ZADOZIV_LONG_TESTS") != nullptr;
  const int runs = long_run ? 500 : 10;
  std::mt19937 rng(12345);
  int recovered = 0;
  for (int run = 0; run < runs; ++run) {
    const auto root = scratch_dir("autosave-kill");
    const std::uint32_t seed = rng();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) run_writer(root, seed, ready[1]);
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    SCOPED_TRACE(run);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    const auto take = root / "Autosave/Song/Audio Files/Gtr_01.wav";
    if (check_recovery(root / "Autosave", take) > 0) ++recovered;
  }
  EXPECT_EQ(recovered, runs);
  std::cout << recovered << " of " << runs << " killed writers recovered\n";
}

// A write stopped before each of its system calls in turn, then recovered: the snapshot
// is the one before or the one being written.
TEST(AutosaveKill, StoppedAtEveryCallOfAWrite) {
  const auto count_root = scratch_dir("autosave-stop-count");
  std::uint64_t total = 0;
  auto prepare = [](Writer& w, session::Session& s) {
    for (int k = 1; k <= 3; ++k) change(s, k);
    w.handle(Job{test::snapshot_of(s)});
    w.write_pending();
    change(s, 4);
    change(s, 5);
  };
  {
    ids::TrackId gtr;
    auto s = base_session(gtr);
    Writer w(count_root, std::make_shared<FailureSlot>(), [] { return std::chrono::steady_clock::now(); });
    prepare(w, s);
    io::sys::FaultScope f({});
    w.handle(Job{test::snapshot_of(s)});
    w.write_pending();
    total = f.calls();
  }
  ASSERT_GT(total, 10u);
  for (std::uint64_t at = 1; at <= total + 1; ++at) {
    const auto root = scratch_dir("autosave-stop");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ids::TrackId gtr;
      auto s = base_session(gtr);
      Writer w(root / "Autosave", std::make_shared<FailureSlot>(), [] { return std::chrono::steady_clock::now(); });
      prepare(w, s);
      io::sys::FaultScope f({.at = at, .action = io::sys::Faults::Action::Stop});
      w.handle(Job{test::snapshot_of(s)});
      w.write_pending();
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    SCOPED_TRACE(at);
    EXPECT_EQ(bool(WIFSIGNALED(status)), at <= total);
    auto list = leftovers(root / "Autosave");
    ASSERT_EQ(list.size(), 1u);
    Engine engine(session::Session{}, {});
    ASSERT_TRUE(recover(engine, list[0]));
    const auto& got = engine.session();
    const int k = got.comments == "v3" ? 3 : got.comments == "v5" ? 5 : 0;
    ASSERT_NE(k, 0) << got.comments;
    if (at > total) {
      EXPECT_EQ(k, 5);
    }
    const auto want = version(k);
    ASSERT_EQ(got.sources->size(), want.sources->size());
    for (const auto& src : *got.sources)
      EXPECT_EQ(got.pool.get(src.id)->copy().channels, want.pool.get(src.id)->copy().channels) << src.name;
  }
}

// A power cut after every prefix of a write's changing calls, with only what was synced
// kept: the folder recovers as the snapshot before or the new one, with all its audio.
TEST(AutosavePowerCut, AfterEveryCall) {
  const auto root = scratch_dir("autosave-power");
  ids::TrackId gtr;
  auto s = base_session(gtr);
  for (int k = 1; k <= 3; ++k) change(s, k);
  Writer w(root, std::make_shared<FailureSlot>(), [] { return std::chrono::steady_clock::now(); });
  const auto before = io::sys::PowerCut::snapshot(root.native());
  ASSERT_TRUE(before);
  std::vector<io::sys::Call> first, second;
  {
    io::sys::FaultScope f({.journal = true});
    w.handle(Job{test::snapshot_of(s)});
    w.write_pending();
    first = f.journal();
  }
  change(s, 4);
  change(s, 5);
  {
    io::sys::FaultScope f({.journal = true});
    w.handle(Job{test::snapshot_of(s)});
    w.write_pending();
    second = f.journal();
  }
  std::vector<io::sys::Call> all = first;
  all.insert(all.end(), second.begin(), second.end());
  bool seen_new = false;
  for (std::size_t k = 0; k <= all.size(); ++k) {
    io::sys::PowerCut cut = *before;
    for (std::size_t i = 0; i < k; ++i) cut.apply(all[i]);
    // Laid out where it was written: the snapshot names its own audio by where the
    // autosave wrote it, and the recovery reads no unsaved file from anywhere else.
    fs::remove_all(root);
    ASSERT_TRUE(cut.materialise(root.native()));
    SCOPED_TRACE(k);
    auto list = leftovers(root);
    if (list.empty()) {
      EXPECT_LE(k, first.size());  // once the first write returned, its snapshot is there
      continue;
    }
    Engine engine(session::Session{}, {});
    auto left = recover(engine, list[0]);
    ASSERT_TRUE(left) << left.error().to_string();
    const auto& got = engine.session();
    const int v = got.comments == "v3" ? 3 : got.comments == "v5" ? 5 : 0;
    ASSERT_NE(v, 0) << got.comments;
    EXPECT_FALSE(seen_new && v == 3);  // once new, it stays new
    seen_new = seen_new || v == 5;
    const auto want = version(v);
    ASSERT_EQ(got.sources->size(), want.sources->size());
    for (const auto& src : *got.sources) {
      ASSERT_TRUE(got.pool.get(src.id)) << src.name << " is offline";
      EXPECT_EQ(got.pool.get(src.id)->copy().channels, want.pool.get(src.id)->copy().channels) << src.name;
    }
  }
  EXPECT_TRUE(seen_new);
}

}  // namespace
}  // namespace zadoziv::autosave

namespace zadoziv::autosave {
namespace {

// An imported file that an autosave named with its stamp (its copy not made yet) and that
// changed on disk before the crash: the recovery reads it only while it is the very file
// the audio was decoded from, every byte of it; otherwise the source stays offline and is
// named, never filled with the other audio, nor when the recovered session is saved and
// opened again. The same bytes are the same file, whatever its time or inode. Once the
// copy is made, the recovery plays the copy. A stamp of an earlier version (a checksum of
// sampled blocks) is still read as that version checked it, and the source is named as
// checked only in part, a rewrite between its blocks being invisible to it.
TEST(RecoveryStamps, ANamedFileIsReadOnlyWhileItIsTheStampedOne) {
  const fs::path media = scratch_dir("recovery-stamps-media");
  const fs::path roots = scratch_dir("recovery-stamps-root");
  const auto wav = [](std::uint64_t frames, std::uint32_t seed) {
    auto b = encode(noise(frames, seed), EncodeOptions{.format = FileFormat::Wav, .depth = EncodeDepth::Float32});
    EXPECT_TRUE(b);
    return *b;
  };
  const auto put = [](const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    zadoziv::testing::write_file(p, bytes.data(), bytes.size());
  };
  const auto imported = wav(48000, 1);
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
    std::optional<std::string> reason;  // none: read
    bool copied = false;                // the copy was complete before the crash
    bool earlier = false;               // the snapshot's stamp as an earlier version wrote it
    bool same = true;                   // read: plays the imported audio
  };
  // Other samples written over the file's bytes at `at`, its time put back.
  const auto rewrite_at = [](const fs::path& p, off_t at, const std::vector<std::uint8_t>& other) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    const int fd = ::open(p.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, other.data(), other.size(), at), static_cast<ssize_t>(other.size()));
    ::close(fd);
    const timespec t[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
  };
  const std::vector<Case> cases = {
      {"unchanged", [](const fs::path&) {}, std::nullopt},
      {"replaced",
       [&](const fs::path& p) {
         put(p.native() + ".new", wav(48000, 2));
         fs::rename(p.native() + ".new", p);
       },
       "changed"},
      // Same inode, size and time (put back): only the checksum sees it.
      {"rewritten in place", [&](const fs::path& p) { rewrite_at(p, 0, wav(48000, 3)); }, "changed"},
      // A thousand samples rewritten between the first two of 16 blocks spread over the
      // file (what a checksum of sampled blocks would read).
      {"rewritten between sampled blocks",
       [&](const fs::path& p) {
         const auto other = wav(48000, 4);
         rewrite_at(p, 4096 + 100, std::vector<std::uint8_t>(other.begin() + 4196, other.begin() + 8196));
       },
       "changed"},
      // The same bytes written again (a new time), or a copy with its time kept renamed
      // over the file (a new inode), as rsync -t leaves it.
      {"the same bytes, a new time",
       [&](const fs::path& p) {
         const auto was = fs::last_write_time(p);
         put(p, imported);
         fs::last_write_time(p, was + std::chrono::seconds(5));
       },
       std::nullopt},
      {"renamed over, its time kept",
       [&](const fs::path& p) {
         put(p.native() + ".new", imported);
         fs::last_write_time(p.native() + ".new", fs::last_write_time(p));
         fs::rename(p.native() + ".new", p);
       },
       std::nullopt},
      {"an earlier stamp, unchanged", [](const fs::path&) {}, std::nullopt, false, true},
      {"an earlier stamp, rewritten in place", [&](const fs::path& p) { rewrite_at(p, 0, wav(48000, 3)); }, "changed",
       false, true},
      {"an earlier stamp, rewritten between sampled blocks",
       [&](const fs::path& p) {
         const auto other = wav(48000, 4);
         rewrite_at(p, 4096 + 100, std::vector<std::uint8_t>(other.begin() + 4196, other.begin() + 8196));
       },
       std::nullopt, false, true, false},
      {"shortened", [&](const fs::path& p) { put(p, wav(12000, 1)); }, "changed"},
      {"cut", [&](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }, "changed"},
      {"deleted", [&](const fs::path& p) { fs::remove(p); }, "gone"},
      {"deleted after its copy", [&](const fs::path& p) { fs::remove(p); }, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = media / (c.name + ".wav");
    put(file, imported);
    auto s = session::Session::make("Song", 48000);
    io::DecodeCache cache;
    auto audio = io::decode_file(cache, file.native(), 48000);
    ASSERT_TRUE(audio);
    auto id = io::add_source(s, "tone", *audio, file.native(), FileFormat::Wav);
    ASSERT_TRUE(id);
    const fs::path root = roots / c.name;
    Writer w(root, std::make_shared<FailureSlot>(), [] { return std::chrono::steady_clock::now(); });
    w.set_copy_later_bytes(0);  // every copy made after the snapshot that names the file
    w.handle(Job{test::snapshot_of(s)});
    w.write_pending();
    ASSERT_TRUE(w.copying());
    ASSERT_TRUE(w.current());
    const fs::path folder = w.current()->folder();
    const auto first = read_text(folder / "session.rirav");
    EXPECT_NE(first.find(kStampsKey), std::string::npos);
    EXPECT_NE(first.find(file.native()), std::string::npos);
    while (c.copied && w.copying()) w.copy_step();
    w.handle(Job{Job::Close{true}});  // the process ends here
    EXPECT_EQ(test::audio_files(folder).size(), c.copied ? 1u : 0u);  // no half copy is left
    if (c.earlier) {
      // The stamp as an earlier version wrote it: a checksum of sampled blocks.
      const auto sampled = sampled_stamp(file);
      ASSERT_TRUE(sampled);
      const std::string text = std::regex_replace(read_text(folder / "session.rirav"),
                                                  std::regex(R"("xxh3":\s*"[0-9a-f]{16}")"),
                                                  fmt::format(R"("checksum": "{:016x}")", sampled->checksum));
      ASSERT_NE(text.find("\"checksum\""), std::string::npos) << text;
      write_text(folder / "session.rirav", text);
    }
    c.change(file);

    auto list = leftovers(root);
    ASSERT_EQ(list.size(), 1u);
    Engine engine(session::Session::make("Other", 48000), {});
    auto r = recover(engine, list[0]);
    ASSERT_TRUE(r) << r.error().to_string();
    const auto& got = engine.session();
    ASSERT_EQ(got.sources->size(), 1u);
    const auto back = got.pool.get(got.sources->front().id);
    if (!c.reason) {
      ASSERT_TRUE(back);
      EXPECT_EQ(back->copy().channels == (*audio)->copy().channels, c.same);
      EXPECT_TRUE(r->offline.empty());
      ASSERT_EQ(r->checked_in_part.size(), c.earlier ? 1u : 0u);
      if (c.earlier) {
        EXPECT_EQ(r->checked_in_part[0].name, "tone");
        EXPECT_EQ(r->checked_in_part[0].reason, kCheckedInPart);
      }
    } else {
      EXPECT_FALSE(back);
      ASSERT_EQ(r->offline.size(), 1u);
      EXPECT_EQ(r->offline[0].name, "tone");
      EXPECT_EQ(r->offline[0].path, io::display(file));
      EXPECT_EQ(r->offline[0].reason, *c.reason);
    }
    // Saved and opened again: an offline source is not read from the changed file then
    // either; the opening names it.
    const fs::path saved = roots / "saved" / c.name / "Song.rirav";
    ASSERT_TRUE(io::save_session(engine, saved.native()));
    put(file, imported);  // even with the imported audio back under the name
    Engine reopened(session::Session::make("Other", 48000), {});
    auto problems = io::open_session(reopened, saved.native());
    ASSERT_TRUE(problems) << problems.error().to_string();
    const auto again = reopened.session().pool.get(reopened.session().sources->front().id);
    EXPECT_EQ(again != nullptr, !c.reason);
    EXPECT_EQ(*problems, c.reason ? std::vector<std::string>{io::display(file) + " (its audio was never saved)"}
                                  : std::vector<std::string>{});
  }
}

// A source marked unsaved that names a file outside the folder's own "Audio Files"
// without a stamp (an older autosave) is not read either. A snapshot that lists more
// stamps than sources is none an autosave wrote: its recovery is refused from its listing.
TEST(RecoveryStamps, AnUnsavedFileWithoutAStampStaysOffline) {
  const fs::path media = scratch_dir("recovery-unstamped-media");
  auto bytes = encode(noise(100, 1), EncodeOptions{.format = FileFormat::Wav, .depth = EncodeDepth::Float32});
  zadoziv::testing::write_file(media / "a.wav", bytes->data(), bytes->size());
  auto s = session::Session::make("Song", 48000);
  ASSERT_TRUE(io::add_source(s, "a", noise(100, 1), (media / "a.wav").native(), FileFormat::Wav));
  const std::string plain = s.to_json();
  std::string stamped = plain.substr(0, plain.rfind('}'));
  stamped += fmt::format(", \"{}\": [", kStampsKey);
  for (int i = 1; i <= 3; ++i)
    stamped += fmt::format("{}{{\"source\": {}, \"inode\": 1, \"size\": 2, \"modified_ns\": 3, \"checksum\": \"ff\"}}",
                           i == 1 ? "" : ", ", i);
  stamped += "]}";
  for (const auto& [text, refused] : {std::pair{plain, false}, std::pair{stamped, true}}) {
    SCOPED_TRACE(refused);
    const fs::path root = scratch_dir("recovery-unstamped");
    const fs::path f = make_folder(root, "Song 1-1", std::nullopt, std::nullopt, 0);
    write_text(f / "session.rirav", text);
    auto list = leftovers(root);
    ASSERT_EQ(list.size(), 1u);
    Engine engine(session::Session::make("Other", 48000), {});
    auto r = recover(engine, list[0]);
    if (refused) {
      // Known from the listing, before the session is read; the engine and folder untouched.
      const std::string why = "the autosave lists more stamps (3) than sources (1)";
      EXPECT_EQ(list[0].refused, why);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), why);
      EXPECT_EQ(engine.session().name, "Other");
      EXPECT_TRUE(fs::exists(f / "session.rirav"));
      continue;
    }
    ASSERT_TRUE(r);
    ASSERT_EQ(r->offline.size(), 1u);
    EXPECT_EQ(r->offline[0].reason, "not stamped by the autosave");
    EXPECT_TRUE(engine.session().pool.empty());
  }
}

}  // namespace
}  // namespace zadoziv::autosave
