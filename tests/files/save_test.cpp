// Saving a session folder and opening it again: layout, audio placement, backups, the
// rebasing of missing media, and what opening makes of missing or hostile media.

#include "audio-io/cache.hpp"
#include "audio-io/decode.hpp"
#include "audio-io/encode.hpp"
#include "base/utf8.hpp"
#include "base/work.hpp"
#include "engine/engine.hpp"
#include "io/file_access.hpp"
#include "io/sys.hpp"
#include "files/access.hpp"
#include "files/open.hpp"
#include "files/save.hpp"
#include "files/source.hpp"
#include "model/session.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sys/stat.h>
#include <thread>

namespace zadoziv::io {
namespace {

namespace fs = std::filesystem;
using zadoziv::testing::read_text;
using zadoziv::testing::scratch_dir;
using zadoziv::testing::write_text;

buffer::AudioBuffer tone(std::size_t channels, std::size_t frames, float freq) {
  buffer::AudioBuffer b{.channels = {}, .sample_rate = 48000};
  for (std::size_t c = 0; c < channels; ++c) {
    auto& ch = b.channels.emplace_back(frames);
    for (std::size_t i = 0; i < frames; ++i) ch[i] = 0.5f * std::sin(float(i) * freq * float(c + 1) / 48000.0f);
  }
  return b;
}

Engine engine_with(std::initializer_list<const char*> names) {
  auto s = session::Session::make("Untitled", 48000);
  float f = 200;
  for (const char* n : names) (void)add_source(s, n, tone(2, 4800, f += 100), std::nullopt, FileFormat::Wav);
  return Engine(std::move(s), {});
}

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).native());
  std::sort(out.begin(), out.end());
  return out;
}

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Counts the bytes read through the system-call table while it lives (reads by any
// thread: the program reads files through this table alone).
class ReadBytes {
 public:
  ReadBytes() : saved_(sys::table().read) {
    counted().store(0);
    sys::table().read = [](int fd, void* data, std::size_t size) {
      const ssize_t n = sys::system_table().read(fd, data, size);
      if (n > 0) counted().fetch_add(static_cast<std::uint64_t>(n));
      return n;
    };
  }
  ~ReadBytes() { sys::table().read = saved_; }
  ReadBytes(const ReadBytes&) = delete;
  ReadBytes& operator=(const ReadBytes&) = delete;
  std::uint64_t count() const { return counted().load(); }

 private:
  static std::atomic<std::uint64_t>& counted() {
    static std::atomic<std::uint64_t> n{0};
    return n;
  }
  ssize_t (*saved_)(int, void*, std::size_t);
};

TEST(SessionFile, Names) {
  const auto dir = scratch_dir("save-names");
  write_text(dir / "Take", "x");
  struct Case {
    fs::path given, expect;
  };
  const Case cases[] = {
      {dir / "Song", dir / "Song.rirav"},
      {dir / "Take.json", dir / "Take.json"},
      {dir / "Take", dir / "Take"},  // an existing regular file keeps its name
      {dir / ".hidden", dir / ".hidden.rirav"},
      {dir / "a.b", dir / "a.b"},
      {dir / "..", dir / "...rirav"},
  };
  for (const auto& c : cases) EXPECT_EQ(session_file(c.given.native()), c.expect) << c.given;
}

TEST(SaveSession, NewFolderThenUnchangedThenEdited) {
  const auto root = scratch_dir("save-new");
  const auto dir = root / "x";
  Engine e = engine_with({"kick.wav"});
  const auto audio = e.session().pool.get(e.session().sources->front().id);
  ASSERT_TRUE(audio);
  auto n = save_session(e, (dir / "Song").native());
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"Audio Files", "Audio Files/kick.wav", "Song.rirav"}));
  const auto src = e.session().sources->front();
  EXPECT_EQ(src.path, "Audio Files/kick.wav");
  EXPECT_FALSE(src.unsaved);
  EXPECT_EQ(e.session().name, "Song");
  EXPECT_EQ(e.path(), (dir / "Song.rirav").native());
  EXPECT_FALSE(e.is_dirty());
  EXPECT_EQ(e.session().folder_path, dir);
  // The file decodes to the very samples.
  const auto wav = read_file(dir / "Audio Files/kick.wav");
  ASSERT_TRUE(wav);
  auto decoded = decode(*wav);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->buffer.channels, audio->copy().channels);
  // Independent readers see 32-bit float with the source's shape.
  const std::string file = (dir / "Audio Files/kick.wav").native();
  const auto soxi = run("sox --i '" + file + "' 2>&1");
  EXPECT_NE(soxi.find("Channels       : 2"), std::string::npos) << soxi;
  EXPECT_NE(soxi.find("Sample Rate    : 48000"), std::string::npos) << soxi;
  EXPECT_NE(soxi.find("32-bit Floating Point PCM"), std::string::npos) << soxi;
  EXPECT_NE(soxi.find("4800 samples"), std::string::npos) << soxi;
  const auto probe = run("ffprobe -v error -show_entries stream=codec_name,channels,sample_rate -of csv=p=0 '" + file + "'");
  EXPECT_EQ(probe, "pcm_f32le,48000,2\n");

  // Unchanged: nothing written, no backup, the file rewritten identically.
  const std::string first = read_text(dir / "Song.rirav");
  EXPECT_EQ(save_session(e, (dir / "Song.rirav").native()).value(), 0u);
  EXPECT_FALSE(fs::exists(dir / "Backups"));
  EXPECT_EQ(read_text(dir / "Song.rirav"), first);

  // Edited: the previous file goes to Backups.
  e.session_mut().comments = "edit";
  EXPECT_EQ(save_session(e, (dir / "Song.rirav").native()).value(), 0u);
  EXPECT_EQ(read_text(dir / "Backups/Song backup 1.rirav"), first);

  // Open again and save: byte for byte the same session file, no backup.
  const std::string second = read_text(dir / "Song.rirav");
  Engine reopened = engine_with({});
  auto problems = open_session(reopened, (dir / "Song.rirav").native());
  ASSERT_TRUE(problems) << problems.error().message();
  EXPECT_TRUE(problems->empty());
  EXPECT_TRUE(reopened.messages().empty());
  EXPECT_FALSE(reopened.is_dirty());
  EXPECT_TRUE(reopened.undo_history().empty());
  ASSERT_TRUE(reopened.session().pool.get(src.id));
  EXPECT_EQ(reopened.session().pool.get(src.id)->copy().channels, audio->copy().channels);
  EXPECT_EQ(save_session(reopened, (dir / "Song.rirav").native()).value(), 0u);
  EXPECT_EQ(read_text(dir / "Song.rirav"), second);
  EXPECT_EQ(listing(dir / "Backups"), std::vector<std::string>{"Song backup 1.rirav"});
}

// A session in a folder named in Latin-1, with an audio file named in Latin-1 in its audio
// folder: every save goes to the folder itself (never to its lossy text "caf\uFFFD"), the
// file is referenced where it is rather than copied, and its name reads back byte for
// byte; the session file's text stays UTF-8.
TEST(SaveSession, NamesThatAreNotUtf8KeepTheirBytes) {
  const auto root = scratch_dir("save-latin1");
  const fs::path dir = root / "caf\xe9";
  fs::create_directories(dir / "Audio Files");
  const fs::path wav = dir / "Audio Files" / "kick\xe9.wav";
  const auto audio = tone(2, 4800, 300);
  {
    auto bytes = encode(audio, EncodeOptions{.format = FileFormat::Wav, .depth = EncodeDepth::Float32, .dither = false,
                                             .bwf = std::nullopt});
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(write_file(wav, *bytes));
  }
  auto s = session::Session::make("Untitled", 48000);
  ASSERT_TRUE(add_source(s, "kick", audio, wav.native(), FileFormat::Wav));
  s.sources.mut().front().unsaved = false;  // referenced where it is, as imported session data is
  Engine e(std::move(s), {});
  for (int save = 0; save < 2; ++save) {
    e.session_mut().comments = save == 0 ? "first" : "second";
    auto n = save_session(e, save == 0 ? (dir / "Song").native() : *e.path());
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, 0u) << "save " << save;
    EXPECT_EQ(e.path(), (dir / "Song.rirav").native());
  }
  EXPECT_EQ(listing(root), (std::vector<std::string>{"caf\xe9", "caf\xe9/Audio Files", "caf\xe9/Audio Files/kick\xe9.wav",
                                                     "caf\xe9/Backups", "caf\xe9/Backups/Song backup 1.rirav",
                                                     "caf\xe9/Song.rirav"}));
  EXPECT_EQ(e.session().sources->front().path, "Audio Files/kick\xe9.wav");
  const std::string text = read_text(dir / "Song.rirav");
  EXPECT_TRUE(utf8::valid(text));
  EXPECT_NE(text.find("\"path\": \"Audio Files/kick\xef\xbf\xbd.wav\""), std::string::npos) << text;
  EXPECT_NE(text.find(R"("path_bytes": "Audio%20Files/kick%E9.wav")"), std::string::npos) << text;

  Engine reopened = engine_with({});
  auto problems = open_session(reopened, (dir / "Song.rirav").native());
  ASSERT_TRUE(problems) << problems.error().message();
  EXPECT_TRUE(problems->empty());
  EXPECT_EQ(reopened.session().sources->front().path, "Audio Files/kick\xe9.wav");
  EXPECT_EQ(reopened.session().pool.get(reopened.session().sources->front().id)->copy().channels, audio.channels);
  EXPECT_EQ(save_session(reopened, *reopened.path()).value(), 0u);
  EXPECT_EQ(read_text(dir / "Song.rirav"), text);
  // A path edited by hand since wins over the stored bytes.
  std::string edited = text;
  edited.replace(edited.find("kick\xef\xbf\xbd.wav"), 11, "kick.wav");
  write_text(dir / "Song.rirav", edited);
  ASSERT_TRUE(open_session(reopened, (dir / "Song.rirav").native()));
  EXPECT_EQ(reopened.session().sources->front().path, "Audio Files/kick.wav");
}

TEST(SaveSession, BackupsKeepTheTenNewest) {
  const auto dir = scratch_dir("save-backups");
  Engine e = engine_with({});
  for (int i = 0; i < 25; ++i) {
    e.session_mut().comments = std::to_string(i);
    ASSERT_TRUE(save_session(e, (dir / "Song").native()));
  }
  std::vector<std::string> expect;
  for (int n = 15; n <= 24; ++n) expect.push_back("Song backup " + std::to_string(n) + ".rirav");
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(listing(dir / "Backups"), expect);
  // Backup 24 holds the 24th save (comments "23").
  EXPECT_NE(read_text(dir / "Backups/Song backup 24.rirav").find("\"23\""), std::string::npos);
  // Numbers written oddly still count; the largest number stays the largest.
  write_text(dir / "Backups/Song backup +0030.rirav", "");
  e.session_mut().comments = "x";
  ASSERT_TRUE(save_session(e, (dir / "Song").native()));
  EXPECT_TRUE(fs::exists(dir / "Backups/Song backup 31.rirav"));
  write_text(dir / "Backups/Song backup 4294967295.rirav", "");
  e.session_mut().comments = "y";
  ASSERT_TRUE(save_session(e, (dir / "Song").native()));
  EXPECT_NE(read_text(dir / "Backups/Song backup 4294967295.rirav"), "");
}

TEST(SaveSession, AudioPlacement) {
  const auto dir = scratch_dir("save-place");
  Engine e = engine_with({"kick.wav", "snare.wav"});
  // A third source sharing the kick's audio is written once.
  {
    auto& s = e.session_mut();
    auto shared = s.sources->front();
    shared.id = ids::SourceId(999);
    shared.path = "elsewhere/kick copy.wav";
    s.sources.mut().push_back(shared);
    s.pool.insert(shared.id, s.pool.get(s.sources->front().id));
  }
  // A different file already stands at the kick's name; the snare's name holds the very
  // bytes it would get, yet nothing tells that without reading it whole: a new name.
  fs::create_directories(dir / "Audio Files");
  write_text(dir / "Audio Files/kick.wav", "not this");
  {
    Engine probe = engine_with({"snare.wav"});
    auto& ps = probe.session_mut();
    ps.sources.mut().front().name = "snare";
    ps.pool.insert(ps.sources->front().id, e.session().pool.get((*e.session().sources)[1].id));
    const auto other = scratch_dir("save-place-probe");
    ASSERT_TRUE(save_session(probe, (other / "P").native()));
    fs::copy_file(other / "Audio Files/snare.wav", dir / "Audio Files/snare.wav");
  }
  const std::string snare = read_text(dir / "Audio Files/snare.wav");
  auto n = save_session(e, (dir / "S").native());
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 2u);
  const auto& srcs = *e.session().sources;
  EXPECT_EQ(srcs[0].path, "Audio Files/kick_01.wav");
  EXPECT_EQ(srcs[1].path, "Audio Files/snare_01.wav");
  EXPECT_EQ(srcs[2].path, "Audio Files/kick_01.wav");
  EXPECT_EQ(read_text(dir / "Audio Files/kick.wav"), "not this");
  EXPECT_EQ(read_text(dir / "Audio Files/snare.wav"), snare);
  // No temporary audio file is left.
  EXPECT_EQ(listing(dir / "Audio Files"),
            (std::vector<std::string>{"kick.wav", "kick_01.wav", "snare.wav", "snare_01.wav"}));
}

TEST(SaveSession, SourcesOfOneNameGetTheirOwnFiles) {
  const auto dir = scratch_dir("save-same-stem");
  Engine e = engine_with({"kick.wav", "kick.aif", "kick"});
  ASSERT_EQ(save_session(e, (dir / "S").native()).value(), 3u);
  const auto& srcs = *e.session().sources;
  EXPECT_EQ(srcs[0].path, "Audio Files/kick.wav");
  EXPECT_EQ(srcs[1].path, "Audio Files/kick_01.wav");
  EXPECT_EQ(srcs[2].path, "Audio Files/kick_02.wav");
  for (const auto& src : srcs) {
    auto d = decode(read_file(dir / src.path).value());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->buffer.channels, e.session().pool.get(src.id)->copy().channels) << src.path;
  }
}

// Files of several pieces and odd shapes, written a piece at a time, hold exactly what
// the encoder makes of their audio.
TEST(SaveSession, AudioFilesHoldTheEncodersBytes) {
  const auto dir = scratch_dir("save-bytes");
  auto s = session::Session::make("S", 48000);
  auto odd = tone(3, 150001, 500);
  odd.channels[1].resize(1000);  // a short channel reads as silence after its end
  auto wild = tone(2, 70000, 900);
  const float inf = std::numeric_limits<float>::infinity();
  const float unusual[] = {std::nanf(""), inf, -inf, 1.5f, -2.0f, 1.0f, -1.0f, -0.0f};
  for (std::size_t i = 0; i < std::size(unusual); ++i) wild.channels[i % 2][7 + 9000 * i] = unusual[i];
  wild.channels[0].back() = inf;
  std::pair<const char*, buffer::AudioBuffer> shapes[] = {
      {"long", tone(2, 200000, 300)}, {"mono", tone(1, 1, 400)}, {"odd", odd}, {"wild", wild}, {"empty", tone(2, 0, 100)}};
  for (auto& [name, audio] : shapes) ASSERT_TRUE(add_source(s, name, std::move(audio), std::nullopt, FileFormat::Wav));
  const session::Session unsaved = s;
  Engine e(std::move(s), {});
  ASSERT_EQ(save_session(e, (dir / "S").native()).value(), 5u);
  for (const auto& src : *e.session().sources) {
    const auto expect = encode(e.session().pool.get(src.id)->copy(), EncodeOptions{.format = FileFormat::Wav, .depth = EncodeDepth::Float32});
    ASSERT_TRUE(expect);
    EXPECT_EQ(read_file(dir / src.path).value(), *expect) << src.path;
  }

  // The same audio saved into a folder holding these very files (as a save stopped after
  // naming them leaves them): none is read to be compared, each gets a new name, and the
  // files there stay as they were.
  const auto again = scratch_dir("save-bytes-again");
  fs::copy(dir / "Audio Files", again / "Audio Files");
  Engine u(unsaved, {});
  {
    ReadBytes reads;
    ASSERT_EQ(save_session(u, (again / "S").native()).value(), 5u);
    EXPECT_LT(reads.count(), 64u << 10);
  }
  EXPECT_EQ((*u.session().sources)[0].path, "Audio Files/long_01.wav");
  EXPECT_EQ((*u.session().sources)[3].path, "Audio Files/wild_01.wav");
  EXPECT_EQ(read_file(again / "Audio Files/long_01.wav").value(), read_file(dir / "Audio Files/long.wav").value());
  EXPECT_EQ(read_file(again / "Audio Files/long.wav").value(), read_file(dir / "Audio Files/long.wav").value());
}

// A name is reused for a source's audio only when that file is the one the audio was
// decoded from, unchanged since, which its stamp tells without a read of its samples:
// a session opened from a folder, saved elsewhere and saved back into it reuses the
// files there, all but one touched meanwhile (same bytes, a new time), which gets a new
// name.
TEST(SaveSession, AFileIsReusedOnlyWhenKnownUnchanged) {
  const auto root = scratch_dir("save-known");
  Engine e = engine_with({"kick.wav", "snare.wav"});
  ASSERT_EQ(save_session(e, (root / "a/Song").native()).value(), 2u);
  Engine o = engine_with({});
  ASSERT_TRUE(open_session(o, (root / "a/Song.rirav").native()));
  ASSERT_EQ(save_session(o, (root / "b/Song").native()).value(), 2u);
  const fs::path snare = root / "a/Audio Files/snare.wav";
  fs::last_write_time(snare, fs::last_write_time(snare) + std::chrono::seconds(1));
  {
    ReadBytes reads;
    ASSERT_EQ(save_session(o, (root / "a/Again").native()).value(), 1u);
    EXPECT_LT(reads.count(), 64u << 10);
  }
  EXPECT_EQ((*o.session().sources)[0].path, "Audio Files/kick.wav");
  EXPECT_EQ((*o.session().sources)[1].path, "Audio Files/snare_01.wav");
  EXPECT_EQ(listing(root / "a/Audio Files"), (std::vector<std::string>{"kick.wav", "snare.wav", "snare_01.wav"}));
  EXPECT_EQ(read_file(root / "a/Audio Files/snare_01.wav").value(), read_file(snare).value());
}

// A save over the file a killed save left under the name (its very bytes): the file is
// neither read nor taken, a stop asked at 30 % ends the save within a piece, the folder as
// it was, and the whole save writes a new name, its anonymous memory bounded whatever the
// audio's length (kept in the audio cache, as long audio is). 1 GiB of audio with
// ZADOZIV_LONG_TESTS=1, else 16 MiB.
TEST(SaveSession, AFileLeftBehindIsNeitherReadNorTaken) {
  const bool long_run = std::getenv("ZADOZIV_LONG_TESTS") != nullptr;
  const std::uint64_t frames = (long_run ? std::uint64_t{1} << 30 : std::uint64_t{16} << 20) / 8;  // stereo floats
  const auto root = scratch_dir("save-left-behind");
  audio_cache::set_folder(root / "cache");
  auto s = session::Session::make("Song", 48000);
  {
    auto w = audio_cache::Writer::create(2);
    ASSERT_TRUE(w);
    constexpr std::size_t kChunk = std::size_t{1} << 16;
    std::vector<float> a(kChunk), b(kChunk);
    for (std::uint64_t at = 0; at < frames; at += kChunk) {
      for (std::size_t i = 0; i < kChunk; ++i) a[i] = std::sin(float((at + i) % 48000) * 0.0577f), b[i] = -a[i];
      const float* block[] = {a.data(), b.data()};
      ASSERT_TRUE(w->append(block, std::min<std::uint64_t>(kChunk, frames - at)));
    }
    auto stored = std::move(*w).finish();
    ASSERT_TRUE(stored) << stored.error().to_string();
    ASSERT_TRUE(add_source(s, "take", std::make_shared<const source::SourceAudio>(std::move(*stored), 48000u),
                           std::nullopt, FileFormat::Wav));
  }
  ASSERT_TRUE(s.pool.get(s.sources->front().id)->cached());
  const fs::path left = root / "Song/Audio Files/take.wav";
  ASSERT_TRUE(write_session(s, (root / "Song/Song").native()));
  fs::remove(root / "Song/Song.rirav");  // killed before it replaced the session file
  const auto before = listing(root / "Song");
  const auto left_time = fs::last_write_time(left);
  Engine e(std::move(s), {});
  const std::string song = (root / "Song/Song").native();
  const std::uint64_t total = audio_to_write(e.session(), song);
  ASSERT_EQ(total, frames * 2);

  // Runs the save on a thread of its own, as beside the window, the memory sampled all
  // along; with `stop_at`, a stop is asked once that many samples are written.
  struct Run {
    std::expected<std::uint64_t, EngineError> result = std::unexpected(EngineError::failed("not run"));
    std::uint64_t done_at_stop = 0, done = 0;
    double most = 0;
  };
  const auto run_save = [&](std::optional<std::uint64_t> stop_at) {
    Run r;
    work::Progress progress;
    std::atomic<bool> over{false};
    ReadBytes reads;
    const double base = testing::anon_resident_mib();
    std::thread saver([&] {
      work::Scope scope(&progress);
      r.result = save_session(e, song);
      over = true;
    });
    while (!over) {
      r.most = std::max(r.most, testing::anon_resident_mib() - base);
      if (stop_at && r.done_at_stop == 0 && progress.done.load() >= *stop_at) {
        r.done_at_stop = progress.done.load();
        EXPECT_TRUE(progress.request_stop());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    saver.join();
    r.done = progress.done.load();
    EXPECT_LT(reads.count(), 64u << 10);  // no file read whole
    return r;
  };

  const Run stopped = run_save(total * 3 / 10);
  ASSERT_FALSE(stopped.result);
  EXPECT_EQ(stopped.result.error().message(), "cancelled");
  ASSERT_GT(stopped.done_at_stop, 0u);
  EXPECT_LE(stopped.done - stopped.done_at_stop, 2 * FloatWavPieces::kPieceBytes / 4);
  EXPECT_EQ(listing(root / "Song"), before);
  EXPECT_TRUE(e.session().sources->front().unsaved);

  const Run whole = run_save(std::nullopt);
  ASSERT_TRUE(whole.result) << whole.result.error().message();
  EXPECT_EQ(*whole.result, 1u);
  EXPECT_EQ(e.session().sources->front().path, "Audio Files/take_01.wav");
  EXPECT_EQ(fs::file_size(root / "Song/Audio Files/take_01.wav"), fs::file_size(left));
  EXPECT_EQ(fs::last_write_time(left), left_time);
  EXPECT_LT(std::max(stopped.most, whole.most), 100.0) << "anonymous memory grew by this many MiB";
  std::printf("%llu MiB of audio over a file left behind: anonymous memory grew by at most %.1f MiB; a stop asked "
              "at %llu samples ended the save at %llu\n",
              static_cast<unsigned long long>(total * 4 >> 20), std::max(stopped.most, whole.most),
              static_cast<unsigned long long>(stopped.done_at_stop), static_cast<unsigned long long>(stopped.done));
}

// An unchanged source counts as in place when its file exists, links followed: a removed
// file and a link to nothing are written again, a link to a file is kept.
TEST(SaveSession, ResaveLooksForFilesThroughLinks) {
  const auto dir = scratch_dir("save-present");
  Engine e = engine_with({"a", "b", "c", "d"});
  ASSERT_EQ(save_session(e, (dir / "S").native()).value(), 4u);
  const auto audio = dir / "Audio Files";
  fs::remove(audio / "a.wav");
  fs::remove(audio / "b.wav");
  fs::create_symlink(audio / "nothing.wav", audio / "b.wav");
  fs::remove(audio / "c.wav");
  fs::create_symlink(audio / "d.wav", audio / "c.wav");
  ASSERT_EQ(save_session(e, (dir / "S").native()).value(), 2u);
  const auto& srcs = *e.session().sources;
  EXPECT_EQ(srcs[0].path, "Audio Files/a.wav");
  EXPECT_EQ(srcs[1].path, "Audio Files/b_01.wav");
  EXPECT_EQ(srcs[2].path, "Audio Files/c.wav");
  EXPECT_EQ(srcs[3].path, "Audio Files/d.wav");
  EXPECT_EQ(save_session(e, (dir / "S").native()).value(), 0u);
}

// Opening decodes the files a save wrote, and files that only look like them, to what
// decode_file makes of each file, with the same peaks. A file shorter than its header,
// or than the session's record of it, plays what it holds and is named with how much.
TEST(OpenSession, OwnFilesDecodeAsTheDecoderReadsThem) {
  const auto dir = scratch_dir("open-own");
  auto s = session::Session::make("S", 48000);
  const std::tuple<const char*, int, int> shapes[] = {{"a", 2, 150000},   {"b", 1, 3},        {"c", 3, 40000},
                                                      {"d", 2, 0},        {"nan", 2, 5000},   {"cut", 2, 5000},
                                                      {"slow", 1, 4800},  {"short", 1, 4800}};
  for (auto [name, channels, frames] : shapes)
    ASSERT_TRUE(add_source(s, name, tone(std::size_t(channels), std::size_t(frames), 700), std::nullopt, FileFormat::Wav));
  Engine e(std::move(s), {});
  ASSERT_TRUE(save_session(e, (dir / "S").native()));
  auto patch = [&](const char* file, std::ptrdiff_t from_end, std::string_view bytes) {
    std::fstream f(dir / "Audio Files" / file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(from_end, std::ios::end);
    f.write(bytes.data(), std::streamsize(bytes.size()));
  };
  patch("nan.wav", -8, std::string_view("\x00\x00\xc0\x7f\x00\x00\x80\xff", 8));  // NaN, then -inf
  fs::resize_file(dir / "Audio Files/cut.wav", fs::file_size(dir / "Audio Files/cut.wav") - 6);
  // A whole file, of fewer frames than the session's record.
  fs::copy_file(dir / "Audio Files/b.wav", dir / "Audio Files/short.wav", fs::copy_options::overwrite_existing);
  // The same file at another rate is converted.
  {
    auto f = read_file(dir / "Audio Files/slow.wav").value();
    f[60] = 0x80, f[61] = 0x3e;  // 16000 Hz
    fs::remove(dir / "Audio Files/slow.wav");
    std::ofstream(dir / "Audio Files/slow.wav", std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  }

  Engine opened(session::Session{}, {});
  auto problems = open_session(opened, (dir / "S.rirav").native());
  ASSERT_TRUE(problems) << problems.error().message();
  EXPECT_EQ(*problems,
            (std::vector<std::string>{
                display(dir / "Audio Files/cut.wav") + ": the file is shorter than its header (4999 of 5000 frames read)",
                display(dir / "Audio Files/short.wav") +
                    ": the file is shorter than the session's record of it (3 of 4800 frames read)"}));
  for (const auto& src : *opened.session().sources) {
    const auto& got = opened.session().pool.get(src.id);
    ASSERT_TRUE(got) << src.path;
    DecodeCache fresh;
    const auto expect = decode_file(fresh, (dir / src.path).native(), 48000);
    ASSERT_TRUE(expect) << src.path;
    EXPECT_EQ(got->sample_rate(), 48000u);
    EXPECT_EQ(got->copy().channels, (*expect)->copy().channels) << src.path;
    ASSERT_EQ(got->peaks().size(), got->channel_count()) << src.path;
    for (std::size_t c = 0; c < got->peaks().size(); ++c) {
      EXPECT_EQ(got->peaks()[c].len, (*expect)->peaks()[c].len) << src.path;
      const auto& a = got->peaks()[c].levels;
      const auto& b = (*expect)->peaks()[c].levels;
      ASSERT_EQ(a.size(), b.size()) << src.path;
      for (std::size_t l = 0; l < a.size(); ++l) EXPECT_TRUE(std::ranges::equal(a[l], b[l])) << src.path << " level " << l;
    }
  }
  const auto nan = opened.session().pool.get((*opened.session().sources)[4].id)->copy();
  EXPECT_EQ(nan.channels[0].back(), 0.0f);
  EXPECT_EQ(nan.channels[1].back(), 0.0f);
  EXPECT_EQ(opened.session().pool.get((*opened.session().sources)[5].id)->frames(), 4999u);
  EXPECT_EQ(opened.session().pool.get((*opened.session().sources)[6].id)->frames(), 14400u);
}

TEST(SaveSession, SaveAsRebasesMissingMediaAndCopiesLoadedAudio) {
  const auto root = scratch_dir("save-as");
  Engine e = engine_with({"kick.wav"});
  ASSERT_TRUE(save_session(e, (root / "a/S").native()));
  {
    auto& s = e.session_mut();
    s.sources.mut().push_back(source::Source{.id = ids::SourceId(500), .name = "gone", .path = "Audio Files/gone.wav"});
  }
  auto w = write_session(e.session(), (root / "b/S").native());
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(w->written, 1u);
  EXPECT_TRUE(fs::exists(root / "b/Audio Files/kick.wav"));
  EXPECT_EQ((*w->session.sources)[0].path, "Audio Files/kick.wav");
  EXPECT_EQ((*w->session.sources)[1].path, (root / "a/Audio Files/gone.wav").native());
  // save_copy leaves the engine alone.
  EXPECT_EQ(e.path(), (root / "a/S.rirav").native());
  EXPECT_TRUE(e.is_dirty());
}

TEST(SaveSession, RefusedOrFailedSavesChangeNothing) {
  const auto dir = scratch_dir("save-refused");
  fs::create_directories(dir / "in");
  Engine e = engine_with({"kick.wav"});
  const auto before = e.revision();
  {
    auto roots = file_access::AutomationRoots::make(dir / "in", dir / "in");
    ASSERT_TRUE(roots);
    file_access::ScopeGuard guard(*roots);
    auto r = save_session(e, (dir / "out/S").native());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), EngineError::io(file_access::check_write(dir / "out/S.rirav").error()));
  }
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_EQ(e.revision(), before);
  EXPECT_TRUE(e.session().sources->front().unsaved);
  // A file where the folder should be: the error names the folder.
  write_text(dir / "blocked", "");
  auto r = save_session(e, (dir / "blocked/S").native());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), display(dir / "blocked/Audio Files") + ": Not a directory (os error 20)");
}

// Run beside the window a save counts every sample it writes once, and stops when asked:
// stopped before it replaces the session file, it leaves the folder as it was (no audio
// file, no staged file, no folder it made, the session file unchanged); a stop asked for
// once it replaces the session file no longer takes, and the save is whole.
TEST(SaveSession, AStoppedSaveLeavesTheFolderAsItWas) {
  const auto root = scratch_dir("save-stopped");
  Engine e = engine_with({"kick.wav", "snare.wav"});
  const std::string song = (root / "a/Song").native();
  EXPECT_EQ(audio_to_write(e.session(), song), 2u * 2 * 4800);
  {
    work::Progress progress;
    work::Scope scope(&progress);
    ASSERT_TRUE(save_session(e, song));
    EXPECT_EQ(progress.done.load(), 2u * 2 * 4800);
  }
  EXPECT_EQ(audio_to_write(e.session(), song), 0u);  // in place now
  const auto saved = listing(root);
  const std::string file = read_text(root / "a/Song.rirav");

  // A new source, saved in place and into a new folder, stopped before anything is written.
  (void)add_source(e.session_mut(), "hat.wav", tone(1, 4800, 900), std::nullopt, FileFormat::Wav);
  EXPECT_EQ(audio_to_write(e.session(), song), 4800u);
  EXPECT_EQ(audio_to_write(e.session(), (root / "b/c/Song").native()), 5u * 4800);
  for (const char* to : {"a/Song", "b/c/Song"}) {
    work::Progress progress;
    progress.stop = true;
    work::Scope scope(&progress);
    const auto r = write_session(e.session(), (root / to).native());
    ASSERT_FALSE(r) << to;
    EXPECT_EQ(r.error().message(), "cancelled");
    EXPECT_EQ(listing(root), saved) << to;
    EXPECT_EQ(read_text(root / "a/Song.rirav"), file);
  }

  // Stopped from another thread while it writes a long file: as it was, or whole. In
  // place; and into a new folder once the short files are staged (a Save As cancelled
  // there leaves no folder behind, empty or not).
  (void)add_source(e.session_mut(), "long.wav", tone(2, 4u << 20, 300), std::nullopt, FileFormat::Wav);
  for (const auto& [to, staged_first] : {std::pair{std::string("b/c/Song"), std::uint64_t{5 * 4800}},
                                         std::pair{std::string("a/Song"), std::uint64_t{0}}}) {
    SCOPED_TRACE(to);
    work::Progress progress;
    std::optional<bool> took;
    std::thread stopper([&] {
      while (progress.done.load() <= staged_first && progress.ending.load() == 0) std::this_thread::yield();
      took = progress.request_stop();
    });
    std::expected<WrittenSession, EngineError> r = std::unexpected(EngineError::failed("not run"));
    {
      work::Scope scope(&progress);
      r = write_session(e.session(), (root / to).native());
    }
    stopper.join();
    ASSERT_TRUE(took);
    if (*took) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "cancelled");
      EXPECT_EQ(listing(root), saved);
      EXPECT_EQ(read_text(root / "a/Song.rirav"), file);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(listing(root / fs::path(to).parent_path() / "Audio Files"),
                (std::vector<std::string>{"hat.wav", "kick.wav", "long.wav", "snare.wav"}));
      fs::remove_all(root / "b");  // as it was for the next row
    }
  }
}

TEST(OpenSession, ProblemsAndErrors) {
  const auto dir = scratch_dir("open-problems");
  Engine e = engine_with({"kick.wav"});
  ASSERT_TRUE(save_session(e, (dir / "S").native()));
  auto& s = e.session_mut();
  s.sources.mut().push_back(source::Source{.id = ids::SourceId(700), .name = "a", .path = "Audio Files/none.wav"});
  s.sources.mut().push_back(source::Source{.id = ids::SourceId(701), .name = "b", .path = "Audio Files/none.wav"});
  s.videos.push_back(source::VideoSource{.id = ids::SourceId(702), .name = "m", .path = "/nowhere/movie.mov"});
  s.videos.push_back(source::VideoSource{.id = ids::SourceId(703), .name = "n", .path = "/nowhere/lost.mov"});
  ASSERT_TRUE(save_session(e, (dir / "S").native()));
  fs::create_directories(dir / "Video Files");
  write_text(dir / "Video Files/movie.mov", "m");

  Engine o = engine_with({});
  auto problems = open_session(o, (dir / "S.rirav").native());
  ASSERT_TRUE(problems) << problems.error().message();
  const std::string missing = display(dir / "Audio Files/none.wav");
  EXPECT_EQ(*problems, (std::vector<std::string>{missing, missing, "/nowhere/lost.mov (video)"}));
  ASSERT_GE(o.messages().size(), 3u);
  EXPECT_EQ(o.messages().end()[-3], "missing media: " + missing);
  EXPECT_EQ(o.session().videos[0].path, display(dir / "Video Files/movie.mov"));
  EXPECT_FALSE(o.session().pool.contains(ids::SourceId(700)));
  EXPECT_FALSE(o.is_dirty());
  // A movie beside the session file wins over "Video Files".
  write_text(dir / "movie.mov", "m");
  auto again = open_session(o, (dir / "S.rirav").native());
  ASSERT_TRUE(again);
  EXPECT_EQ(o.session().videos[0].path, display(dir / "movie.mov"));

  struct Bad {
    std::string content, error;
  };
  // A file that is no session says so, naming it, before the reader's detail (one that
  // does not begin as a JSON object from its first bytes); a newer session file is a
  // session and says only that.
  const std::string not_session = "`" + (dir / "bad.rirav").string() + "` is not a session file: ";
  const Bad bad[] = {
      {"{}", not_session + "missing format_version"},
      {"", not_session +
               "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 "
               "column 0"},
      {"RIFF\x24\xf0WAVE", not_session + "it does not begin as a JSON object"},
      {std::string(4096, '\0'), not_session + "it does not begin as a JSON object"},
      {"{\"format_version\": 2}", "session file version 2, is newer than this Dazuvoda Ridoz supports"},
  };
  const auto path_before = o.path();
  for (const auto& b : bad) {
    write_text(dir / "bad.rirav", b.content);
    auto r = open_session(o, (dir / "bad.rirav").native());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), b.error);
  }
  EXPECT_EQ(o.path(), path_before);
}

// A session naming a system file, a FIFO, a path leaving the folder and links opens with
// those as missing media, and saving it writes nothing outside its folder.
TEST(OpenSession, HostileMediaPaths) {
  const auto root = scratch_dir("open-hostile");
  const auto dir = root / "s";
  fs::create_directories(dir / "Audio Files");
  ASSERT_EQ(::mkfifo((dir / "Audio Files/fifo.wav").c_str(), 0666), 0);
  write_text(root / "x", "outside");
  fs::create_symlink(root / "x", dir / "Audio Files/link.wav");
  fs::create_symlink("/etc/passwd", dir / "Audio Files/passwd.wav");
  auto s = session::Session::make("S", 48000);
  const char* paths[] = {"/etc/passwd", "Audio Files/fifo.wav", "../../x", "Audio Files/link.wav",
                         "Audio Files/passwd.wav", "Audio Files/../../x"};
  std::uint64_t id = 10;
  for (const char* p : paths) s.sources.mut().push_back(source::Source{.id = ids::SourceId(id++), .name = "m", .path = p});
  write_text(dir / "S.rirav", s.to_json());

  Engine e = engine_with({});
  auto problems = open_session(e, (dir / "S.rirav").native());
  ASSERT_TRUE(problems) << problems.error().message();
  ASSERT_EQ(problems->size(), std::size(paths));
  EXPECT_EQ((*problems)[1], display(dir / "Audio Files/fifo.wav"));
  EXPECT_TRUE(e.session().pool.empty());

  const auto outside = listing(root);
  e.session_mut().comments = "changed";
  ASSERT_TRUE(save_session(e, (dir / "S.rirav").native()));
  auto after = listing(root);
  std::erase_if(after, [](const std::string& p) { return p.starts_with("s/Backups"); });
  EXPECT_EQ(after, outside);
  EXPECT_EQ(read_text(root / "x"), "outside");
  for (std::size_t i = 0; i < std::size(paths); ++i) EXPECT_EQ((*e.session().sources)[i].path, paths[i]);
}

TEST(DecodeFile, CacheAndTexts) {
  const auto dir = scratch_dir("decode-file");
  Engine e = engine_with({"kick.wav"});
  ASSERT_TRUE(save_session(e, (dir / "S").native()));
  fs::create_symlink(dir / "Audio Files/kick.wav", dir / "alias.WAV");
  write_text(dir / "junk.wav", "RIFF....WAVEjunk");
  DecodeCache cache;
  auto a = decode_file(cache, (dir / "Audio Files/kick.wav").native(), 48000);
  auto b = decode_file(cache, (dir / "alias.WAV").native(), 48000);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());  // one decode through the canonical key
  EXPECT_EQ((*a)->peaks().size(), 2u);
  auto half = decode_file(*std::make_unique<DecodeCache>(), (dir / "Audio Files/kick.wav").native(), 24000);
  ASSERT_TRUE(half);
  EXPECT_EQ((*half)->sample_rate(), 24000u);
  EXPECT_EQ((*half)->frames(), 2400u);
  EXPECT_EQ(decode_file(cache, (dir / "gone.wav").native(), 48000).error(), display(dir / "gone.wav"));
  const auto junk = decode_file(cache, (dir / "junk.wav").native(), 48000);
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().starts_with(display(dir / "junk.wav") + ": ")) << junk.error();
  EXPECT_EQ(cache.outcomes.size(), 3u);
}

}  // namespace
}  // namespace zadoziv::io
