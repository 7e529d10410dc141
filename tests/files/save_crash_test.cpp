// A save under failures, kills and power cuts at every system call: the session file is
// the old version or the new one, byte for byte, every audio file it names decodes to
// its source, no audio file under a chosen name is truncated, every numbered backup is
// whole, and the next save works.

#include "audio-io/decode.hpp"
#include "engine/engine.hpp"
#include "files/access.hpp"
#include "files/open.hpp"
#include "files/save.hpp"
#include "files/source.hpp"
#include "io/fault.hpp"
#include "io/sys.hpp"
#include "model/session.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace zadoziv::io {
namespace {

namespace fs = std::filesystem;
using zadoziv::testing::read_text;
using zadoziv::testing::scratch_dir;

buffer::AudioBuffer tone(std::size_t frames, float freq) {
  buffer::AudioBuffer b{.channels = {}, .sample_rate = 48000};
  for (std::size_t c = 0; c < 2; ++c) {
    auto& ch = b.channels.emplace_back(frames);
    for (std::size_t i = 0; i < frames; ++i) ch[i] = 0.25f * std::sin(float(i) * freq * float(c + 1) / 48000.0f);
  }
  return b;
}

// A folder saved once with two sources, and the next state: an edit and a new source
// that exists only in memory.
struct Scene {
  fs::path saved;
  session::Session next;
  std::string old_json, new_json;
};

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

Engine engine_at(const Scene& scene, const fs::path& dir) {
  session::Session s = scene.next;
  s.folder_path = dir;
  Engine e(std::move(s), {});
  e.set_path((dir / "S.rirav").native());
  return e;
}

const Scene& scene() {
  static const Scene made = [] {
    Scene sc;
    sc.saved = scratch_dir("crash-scene");
    auto s = session::Session::make("S", 48000);
    (void)add_source(s, "kick.wav", tone(9600, 300), std::nullopt, FileFormat::Wav);
    (void)add_source(s, "snare.wav", tone(4800, 500), std::nullopt, FileFormat::Wav);
    Engine e(std::move(s), {});
    if (!save_session(e, (sc.saved / "S").native())) std::abort();
    sc.old_json = read_text(sc.saved / "S.rirav");
    auto& next = e.session_mut();
    next.comments = "the next version";
    (void)add_source(next, "hat.wav", tone(7200, 900), std::nullopt, FileFormat::Wav);
    sc.next = e.session();
    const auto probe = scratch_dir("crash-scene-probe");
    copy_tree(sc.saved, probe);
    Engine p = engine_at(sc, probe);
    if (!save_session(p, (probe / "S.rirav").native())) std::abort();
    sc.new_json = read_text(probe / "S.rirav");
    return sc;
  }();
  return made;
}

// Whether `json` is the new version, as a save gives it, or as the save after one that
// failed or was killed once the new file had its name gives it: nothing tells, short of
// reading it whole, that the file left under the name holds this audio, so it is not
// taken and the audio goes under the next name.
bool is_new_version(const std::string& json) {
  std::string renamed = scene().new_json;
  const std::string was = "\"Audio Files/hat.wav\"";
  renamed.replace(renamed.find(was), was.size(), "\"Audio Files/hat_01.wav\"");
  return json == scene().new_json || json == renamed;
}

// The audio held for a source id, from the scene.
buffer::AudioBuffer audio_of(ids::SourceId id) { return scene().next.pool.get(id)->copy(); }

// Checks the folder after an interrupted save; `json` is the session file's content.
void check_folder(const fs::path& dir, bool allow_failed_save = true) {
  const std::string json = read_text(dir / "S.rirav");
  ASSERT_TRUE(json == scene().old_json || is_new_version(json)) << json.substr(0, 200);
  (void)allow_failed_save;
  auto s = session::Session::from_json(json);
  ASSERT_TRUE(s);
  for (const auto& src : *s->sources) {
    const auto bytes = read_file(dir / src.path);
    ASSERT_TRUE(bytes) << src.path;
    auto d = decode(*bytes);
    ASSERT_TRUE(d) << src.path;
    EXPECT_EQ(d->buffer.channels, audio_of(src.id).channels) << src.path;
  }
  // Every audio file under a chosen name is whole: it decodes to one of the sources.
  for (const auto& e : fs::directory_iterator(dir / "Audio Files")) {
    const auto name = e.path().filename().native();
    if (name.starts_with(".") || name.ends_with(".tmp")) continue;  // temporary files
    const auto bytes = read_file(e.path());
    ASSERT_TRUE(bytes);
    auto d = decode(*bytes);
    ASSERT_TRUE(d) << name;
    bool known = false;
    for (const auto& [id, audio] : scene().next.pool) known = known || audio->copy().channels == d->buffer.channels;
    EXPECT_TRUE(known) << name;
  }
  // A numbered backup is a whole copy of a version before the save (the new one, when a
  // save killed after replacing the session file is followed by one that names the audio
  // otherwise), never the empty or partial copy of a write that failed or was cut short.
  if (fs::is_directory(dir / "Backups")) {
    for (const auto& e : fs::directory_iterator(dir / "Backups")) {
      if (!e.path().filename().native().starts_with(".")) {
        const std::string backup = read_text(e.path());
        EXPECT_TRUE(backup == scene().old_json || is_new_version(backup))
            << e.path().filename().native() << " is no whole copy";
      }
    }
  }
}

// Leftover temporary files of a failed save.
std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().native().ends_with(".tmp")) out.push_back(e.path().native());
  return out;
}

bool staged_name(const std::string& name) {
  return name.starts_with(".") && name.ends_with(".wav.tmp") && name.find('.', 1) != name.rfind(".wav.tmp");
}

// Files in "Audio Files" that look like a save's staged files but are not its own: no
// number, no leading dot, another ending, a folder, and a link to a file outside.
std::map<std::string, std::string> plant_lookalikes(const fs::path& dir) {
  const fs::path audio = dir / "Audio Files";
  const std::map<std::string, std::string> files = {
      {".kick.wav.tmp", "no number"}, {"kick.1.wav.tmp", "no dot"}, {".kick.1.wav.tmp.keep", "another ending"},
      {".kick.1a.wav.tmp", "not a number"}, {"..1.wav.tmp", "no stem"}};
  for (const auto& [name, text] : files) zadoziv::testing::write_text(audio / name, text);
  fs::create_directory(audio / ".folder.2.wav.tmp");
  zadoziv::testing::write_text(dir / "outside.txt", "outside");
  fs::create_symlink(dir / "outside.txt", audio / ".link.3.wav.tmp");
  return files;
}

void expect_lookalikes(const fs::path& dir, const std::map<std::string, std::string>& files) {
  const fs::path audio = dir / "Audio Files";
  for (const auto& [name, text] : files) EXPECT_EQ(read_text(audio / name), text) << name;
  EXPECT_TRUE(fs::is_directory(audio / ".folder.2.wav.tmp"));
  EXPECT_TRUE(fs::is_symlink(audio / ".link.3.wav.tmp"));
  EXPECT_EQ(read_text(dir / "outside.txt"), "outside");
}

// The staged files of the save's own naming left in "Audio Files", links and folders
// aside.
std::vector<std::string> staged_left(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir / "Audio Files")) {
    const std::string name = e.path().filename().native();
    if (staged_name(name) && e.is_regular_file() && !e.is_symlink() && name != "..1.wav.tmp" &&
        name != ".kick.1a.wav.tmp")
      out.push_back(name);
  }
  return out;
}

// The system calls of one save; `lookalikes` plants the files of plant_lookalikes first.
std::uint64_t calls_of_a_save(bool lookalikes = false) {
  const auto dir = scratch_dir("crash-count");
  copy_tree(scene().saved, dir);
  if (lookalikes) (void)plant_lookalikes(dir);
  Engine e = engine_at(scene(), dir);
  sys::FaultScope faults({});
  if (!save_session(e, (dir / "S.rirav").native())) return 0;
  return faults.calls();
}

TEST(SaveCrash, FailsCleanlyAtEveryCall) {
  const std::uint64_t total = calls_of_a_save();
  ASSERT_GT(total, 20u);
  for (int err : {ENOSPC, EIO, EACCES, EROFS}) {
    for (std::uint64_t at = 1; at <= total; ++at) {
      const auto dir = scratch_dir("crash-fail");
      copy_tree(scene().saved, dir);
      Engine e = engine_at(scene(), dir);
      const auto revision = e.revision();
      std::string call;
      std::expected<std::uint64_t, EngineError> r;
      {
        sys::FaultScope faults({.at = at, .error = err});
        r = save_session(e, (dir / "S.rirav").native());
        call = faults.names()[at - 1];
      }
      SCOPED_TRACE(call + " at " + std::to_string(at) + ", errno " + std::to_string(err));
      if (r) {
        // Only best-effort calls may fail without failing the save.
        EXPECT_EQ(read_text(dir / "S.rirav"), scene().new_json);
        EXPECT_FALSE(e.is_dirty());
      } else {
        EXPECT_TRUE(r.error().message().starts_with(display(dir))) << r.error().message();
        EXPECT_TRUE(r.error().message().ends_with(Error::from_errno(err).to_string())) << r.error().message();
        EXPECT_EQ(read_text(dir / "S.rirav"), scene().old_json);
        EXPECT_EQ(e.revision(), revision);
        EXPECT_TRUE(e.session().sources->back().unsaved);
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
      }
      check_folder(dir);
      // The next save succeeds and gives the new version.
      ASSERT_TRUE(save_session(e, (dir / "S.rirav").native()));
      EXPECT_TRUE(is_new_version(read_text(dir / "S.rirav")));
    }
  }
}

TEST(SaveCrash, InterruptionStormsJustSucceed) {
  const auto dir = scratch_dir("crash-eintr");
  copy_tree(scene().saved, dir);
  Engine e = engine_at(scene(), dir);
  {
    sys::FaultScope faults({.interruptions = 4});
    ASSERT_TRUE(save_session(e, (dir / "S.rirav").native()));
  }
  EXPECT_EQ(read_text(dir / "S.rirav"), scene().new_json);
  check_folder(dir);
}

// The process stopped (SIGKILL) before each call of one save in turn.
TEST(SaveCrash, KilledAtEveryCall) {
  const std::uint64_t total = calls_of_a_save(true);
  for (std::uint64_t at = 1; at <= total + 1; ++at) {
    const auto dir = scratch_dir("crash-kill");
    copy_tree(scene().saved, dir);
    const auto lookalikes = plant_lookalikes(dir);
    Engine e = engine_at(scene(), dir);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      sys::FaultScope faults({.at = at, .action = sys::Faults::Action::Stop});
      (void)save_session(e, (dir / "S.rirav").native());
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    SCOPED_TRACE(at);
    EXPECT_EQ(bool(WIFSIGNALED(status)), at <= total);
    check_folder(dir);
    if (at > total) {
      EXPECT_EQ(read_text(dir / "S.rirav"), scene().new_json);
    }
    ASSERT_TRUE(save_session(e, (dir / "S.rirav").native()));
    EXPECT_TRUE(is_new_version(read_text(dir / "S.rirav")));
    check_folder(dir);
    // The next save removed what the killed one staged, and only that.
    EXPECT_EQ(staged_left(dir), std::vector<std::string>{});
    expect_lookalikes(dir, lookalikes);
  }
}

// A power cut after each prefix of a save's changing calls, with everything not synced
// lost: the folder opens as the old session or the new one, with all its audio.
TEST(SaveCrash, PowerCutAfterEveryCall) {
  const auto dir = scratch_dir("crash-power");
  copy_tree(scene().saved, dir);
  const auto before = sys::PowerCut::snapshot(dir);
  ASSERT_TRUE(before);
  std::vector<sys::Call> calls;
  {
    Engine e = engine_at(scene(), dir);
    sys::FaultScope faults({.journal = true});
    ASSERT_TRUE(save_session(e, (dir / "S.rirav").native()));
    calls = faults.journal();
  }
  std::size_t new_from = calls.size() + 1;
  for (std::size_t k = 0; k <= calls.size(); ++k) {
    sys::PowerCut cut = *before;
    for (std::size_t i = 0; i < k; ++i) cut.apply(calls[i]);
    const auto out = scratch_dir("crash-power-out");
    fs::remove_all(out);
    ASSERT_TRUE(cut.materialise(out));
    SCOPED_TRACE(k);
    check_folder(out);
    Engine opened(session::Session{}, {});
    auto problems = open_session(opened, (out / "S.rirav").native());
    ASSERT_TRUE(problems);
    EXPECT_TRUE(problems->empty());
    const bool is_new = read_text(out / "S.rirav") == scene().new_json;
    if (is_new && new_from > k) new_from = k;
    // Once new, it stays new.
    EXPECT_EQ(is_new, k >= new_from);
  }
  EXPECT_LE(new_from, calls.size());
}

// A first save into a folder that does not exist yet: after a power cut anywhere the
// session file is missing or complete with all its audio, and once the save returned
// it is there, because the folders it made were synced into their parents.
TEST(SaveCrash, PowerCutSavingIntoANewFolder) {
  const auto root = scratch_dir("crash-power-new");
  const auto before = sys::PowerCut::snapshot(root);
  ASSERT_TRUE(before);
  std::vector<sys::Call> calls;
  std::string json;
  {
    Engine e(scene().next, {});
    sys::FaultScope faults({.journal = true});
    ASSERT_TRUE(save_session(e, (root / "a/b/S").native()));
    calls = faults.journal();
    json = read_text(root / "a/b/S.rirav");
  }
  for (std::size_t k = 0; k <= calls.size(); ++k) {
    sys::PowerCut cut = *before;
    for (std::size_t i = 0; i < k; ++i) cut.apply(calls[i]);
    const auto out = scratch_dir("crash-power-new-out");
    fs::remove_all(out);
    ASSERT_TRUE(cut.materialise(out));
    SCOPED_TRACE(k);
    if (k == calls.size()) {
      ASSERT_TRUE(fs::exists(out / "a/b/S.rirav"));
    }
    if (!fs::exists(out / "a/b/S.rirav")) continue;
    EXPECT_EQ(read_text(out / "a/b/S.rirav"), json);
    Engine opened(session::Session{}, {});
    auto problems = open_session(opened, (out / "a/b/S.rirav").native());
    ASSERT_TRUE(problems);
    EXPECT_TRUE(problems->empty());
  }
}

// A child saves a changing session again and again, reporting each finished save; the
// parent kills it after a random delay. The session file is then the last reported
// version or the one in flight.
TEST(SaveCrash, KilledAtRandomMoments) {
  const int runs = std::getenv("ZADOZIV_LONG_TESTS") ? 500 : 40;
  std::mt19937 rng(31);
  for (int run = 0; run < runs; ++run) {
    const auto dir = scratch_dir("crash-random");
    copy_tree(scene().saved, dir);
    const auto lookalikes = plant_lookalikes(dir);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      Engine e = engine_at(scene(), dir);
      for (std::uint32_t i = 1;; ++i) {
        auto& s = e.session_mut();
        s.comments = std::to_string(i);
        if (i % 3 == 0) (void)add_source(s, "t.wav", tone(2400 + i, 100.0f + float(i)), std::nullopt, FileFormat::Wav);
        if (!save_session(e, (dir / "S.rirav").native())) ::_exit(2);
        if (::write(fds[1], &i, sizeof i) != sizeof i) ::_exit(2);
      }
    }
    ::close(fds[1]);
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 30000)(rng));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::uint32_t last = 0, i = 0;
    while (::read(fds[0], &i, sizeof i) == sizeof i) last = i;
    ::close(fds[0]);
    SCOPED_TRACE(run);
    const std::string json = read_text(dir / "S.rirav");
    auto s = session::Session::from_json(json);
    ASSERT_TRUE(s) << json.substr(0, 100);
    if (last == 0)
      EXPECT_TRUE(json == scene().old_json || s->comments == "1");
    else
      EXPECT_TRUE(s->comments == std::to_string(last) || s->comments == std::to_string(last + 1)) << s->comments;
    for (const auto& src : *s->sources) {
      const auto bytes = read_file(dir / src.path);
      ASSERT_TRUE(bytes) << src.path;
      auto d = decode(*bytes);
      ASSERT_TRUE(d) << src.path;
      EXPECT_EQ(d->buffer.frames(), src.frames);
    }
    for (const auto& e : fs::directory_iterator(dir / "Audio Files"))
      if (!e.path().filename().native().starts_with(".") && !e.path().filename().native().ends_with(".tmp")) {
        EXPECT_TRUE(decode(*read_file(e.path()))) << e.path();
      }
    // The next save (of the opened session) works.
    Engine opened(session::Session{}, {});
    const auto problems = open_session(opened, (dir / "S.rirav").native());
    ASSERT_TRUE(problems);
    EXPECT_EQ(*problems, std::vector<std::string>{});
    opened.session_mut().comments = "after";
    ASSERT_TRUE(save_session(opened, (dir / "S.rirav").native()));
    EXPECT_EQ(staged_left(dir), std::vector<std::string>{});
    expect_lookalikes(dir, lookalikes);
  }
}

}  // namespace
}  // namespace zadoziv::io
