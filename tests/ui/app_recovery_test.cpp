// Crash recovery end to end: a child process runs the application object with the real
// autosave writer and is killed with SIGKILL during edits and during a recording pass;
// a fresh application object in this process then lists the leftover and recovers it.
// The recovered session must equal a state the child had autosaved (never an older one
// than its last confirmed write), and the takes written before the kill come back as
// clips, their headers repaired (checked with soxi).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "audio-io/cache.hpp"
#include "support/support.hpp"
#include "ui/app.hpp"

namespace zadoziv::test {
namespace {

namespace fs = std::filesystem;

// The child process with its standard output on a pipe.
class Child {
 public:
  Child(const std::string& mode, const fs::path& root, const fs::path& reports) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::execl(ZADOZIV_UI_CRASH_CHILD, ZADOZIV_UI_CRASH_CHILD, mode.c_str(), root.c_str(), reports.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~Child() {
    kill();
    if (fd_ >= 0) ::close(fd_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line the child printed; none when it ended or printed nothing for 30 s.
  std::optional<std::string> line() {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      pollfd p{fd_, POLLIN, 0};
      if (fd_ < 0 || ::poll(&p, 1, 30000) <= 0) return std::nullopt;
      char chunk[256];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // SIGKILL and reap; true when the child was still running and died of the signal.
  bool kill() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
};

struct Folders {
  fs::path root, reports;
  explicit Folders(const std::string& name) {
    const fs::path base = zadoziv::testing::scratch_dir(name);
    root = base / "autosave";
    reports = base / "reports";
    fs::create_directories(root);
    fs::create_directories(reports);
  }
};

// The application of the new run, with the autosave root of the crashed one.
std::unique_ptr<SoundApp> fresh_app(const fs::path& root) {
  auto app = std::make_unique<SoundApp>(Engine(session::Session::make("Other", 48000), {}), nullptr);
  app->autosave_root = root;
  return app;
}

std::size_t folders_in(const fs::path& root) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(root)) n += e.is_directory() && !e.is_symlink();
  return n;
}

TEST(SoundAppCrash, KilledDuringEdits) {
  Folders dirs("ui_crash_edits");
  Child child("edits", dirs.root, dirs.reports);
  int saved = 0;
  std::int64_t last_saved = 0;
  while (auto l = child.line()) {
    if (l->starts_with("saved ")) {
      last_saved = std::stoll(l->substr(6));
      ++saved;
    } else if (l->starts_with("edit ") && saved >= 3) {
      break;  // in the middle of the edits after the third confirmed write
    }
  }
  ASSERT_GE(saved, 3);
  ASSERT_TRUE(child.kill());

  const auto left = autosave::leftovers(dirs.root);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "Crash Edits");
  EXPECT_FALSE(left[0].recording);
  EXPECT_FALSE(left[0].origin);

  auto app = fresh_app(dirs.root);
  app->recover(left[0]);
  EXPECT_EQ(app->state.status, "Recovered “Crash Edits”. Save it to keep the changes.");
  EXPECT_TRUE(app->engine.is_dirty());
  // The writer may have caught up with edits after the last confirmed one, never fallen
  // behind it: the recovered state is one of the reported states from there on.
  const std::string got = app->engine.session().to_json();
  std::optional<std::int64_t> match;
  for (std::int64_t n = last_saved; fs::exists(dirs.reports / fmt::format("{}.json", n)); ++n)
    if (zadoziv::testing::read_text(dirs.reports / fmt::format("{}.json", n)) == got) match = n;
  ASSERT_TRUE(match) << "recovered a state the child never autosaved:\n" << got;
  // The new autosave was written first, then the leftover folder removed.
  EXPECT_FALSE(fs::exists(left[0].folder));
  EXPECT_EQ(folders_in(dirs.root), 1u);
  const auto again = autosave::leftovers(dirs.root);
  EXPECT_EQ(again.size(), 0u);  // the new folder is locked by this run's writer
}

TEST(SoundAppCrash, KilledDuringRecording) {
  // The second run loses one take file before the recovery.
  for (const bool lose_one : {false, true}) {
    SCOPED_TRACE(lose_one);
    Folders dirs(lose_one ? "ui_crash_recording_lost" : "ui_crash_recording");
    Child child("recording", dirs.root, dirs.reports);
    std::optional<std::string> l;
    while ((l = child.line()) && *l != "written") {
    }
    ASSERT_EQ(l, "written");
    ASSERT_TRUE(child.kill());

    const auto left = autosave::leftovers(dirs.root);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].name, "Take Test");
    EXPECT_TRUE(left[0].recording);
    auto recording = io::parse_recording(zadoziv::testing::read_text(left[0].folder / "recording.json"));
    ASSERT_TRUE(recording);
    ASSERT_EQ(recording->takes.size(), 2u);
    EXPECT_EQ(recording->rate, 48000u);
    EXPECT_FALSE(recording->pass);
    EXPECT_FALSE(recording->punch);
    for (const auto& take : recording->takes)
      EXPECT_EQ(fs::path(take.path).parent_path(), dirs.root / "Take Test" / "Audio Files");
    if (lose_one) {
      fs::remove(recording->takes[0].path);
      recording->takes.erase(recording->takes.begin());
    }

    auto app = fresh_app(dirs.root);
    app->recover(left[0]);
    EXPECT_EQ(app->state.status, lose_one ? "Recovered “Take Test”, but 1 audio file(s) are missing. Save it to keep "
                                            "the changes."
                                          : "Recovered “Take Test”. Save it to keep the changes.");

    // The headers were repaired for the 48000 frames written before the kill.
    if (zadoziv::testing::have_tool("soxi"))
      for (const auto& take : recording->takes) {
        const auto r = zadoziv::testing::run("soxi -s " + zadoziv::testing::shell_quote(take.path));
        EXPECT_EQ(r.out, "48000\n") << take.path << ": " << r.err;
      }
    // The autosaved session with the takes placed from the pass start: one clip each.
    auto snapshot = session::Session::from_json(zadoziv::testing::read_text(dirs.reports / "recording.json"));
    ASSERT_TRUE(snapshot);
    Engine expected(std::move(*snapshot), {});
    std::vector<io::FinishedTake> takes;
    for (const auto& take : recording->takes) takes.emplace_back(take.track, take.path);
    EXPECT_EQ(io::place_recording(expected, *recording, takes).size(), takes.size());
    EXPECT_EQ(app->engine.session().to_json(), expected.session().to_json());
    std::size_t clips = 0;
    for (const auto& t : app->engine.session().tracks)
      for (const auto& c : t->playlists[t->active_playlist].clips) {
        ++clips;
        EXPECT_EQ(c.start, recording->start);
        EXPECT_EQ(c.length, 48000);
      }
    EXPECT_EQ(clips, takes.size());
    // Still a new autosave first, then the old folder goes.
    EXPECT_FALSE(fs::exists(left[0].folder));
    EXPECT_EQ(folders_in(dirs.root), 2u);  // the new autosave and the takes folder
  }
}

// What the autosave folder of a dirty session becomes at exit, with the real writer:
// a quit through the command entry (the save prompt's path) discards it, any other exit
// (the control channel's quit, a closed window) keeps it for the next start.
TEST(SoundAppCrash, ExitKeepsOrDiscardsTheAutosave) {
  for (const bool prompted_quit : {false, true}) {
    SCOPED_TRACE(prompted_quit);
    Folders dirs(prompted_quit ? "ui_exit_quit" : "ui_exit_control");
    {
      auto app = fresh_app(dirs.root);
      app->engine.session_mut().comments = "unsaved";
      Frame f;
      app->logic(f);
      ASSERT_TRUE(app->autosaver);
      ASSERT_TRUE(app->autosaver->flush());
      ASSERT_EQ(folders_in(dirs.root), 1u);
      if (prompted_quit) app->quit_requested = true;
      else app->control_quit = true;
      app->close_autosave();
    }
    EXPECT_EQ(folders_in(dirs.root), prompted_quit ? 0u : 1u);
    EXPECT_EQ(autosave::leftovers(dirs.root).size(), prompted_quit ? 0u : 1u);
  }
}

// A leftover as a run that died unsaved leaves it: its folder in the root, locked by
// nobody, with its own copy of one unsaved source (`frames` of silence, 16-bit mono;
// past 4 M samples a decode keeps them in the audio cache).
autosave::Leftover leftover_with_copy(const fs::path& root, const std::string& folder_name, std::uint32_t frames) {
  const fs::path folder = root / folder_name;
  fs::create_directories(folder / "Audio Files");
  zadoziv::testing::write_text(folder / "lock", "");
  zadoziv::testing::write_text(folder / "origin", "");
  const std::string copy = (folder / "Audio Files" / "take 1.wav").native();
  std::string head;
  const auto le = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) head.push_back(static_cast<char>(v >> (8 * i)));
  };
  head += "RIFF", le(36 + frames * 2, 4), head += "WAVEfmt ", le(16, 4), le(1, 2), le(1, 2), le(48000, 4);
  le(96000, 4), le(2, 2), le(16, 2), head += "data", le(frames * 2, 4);
  zadoziv::testing::write_text(copy, head);
  fs::resize_file(copy, head.size() + frames * 2);
  auto s = session::Session::make("Song", 48000);
  const auto id = ids::allocate_as<ids::SourceId>(s.next_id);
  s.sources.mut().push_back(source::Source{.id = *id, .name = "take", .path = copy, .channels = 1, .frames = frames,
                                           .sample_rate = 48000, .format = FileFormat::Wav, .time_reference = 0,
                                           .unsaved = true});
  zadoziv::testing::write_text(folder / "session.rirav", s.to_json());
  for (const auto& l : autosave::leftovers(root))
    if (l.folder == folder) return l;
  ADD_FAILURE() << "no leftover at " << folder;
  return {};
}

// The frames of audio each leftover under the root gives back, sorted.
std::vector<std::uint64_t> offered_frames(const fs::path& root) {
  std::vector<std::uint64_t> out;
  for (const auto& l : autosave::leftovers(root)) {
    auto s = session::Session::from_json(zadoziv::testing::read_text(l.folder / "session.rirav"));
    if (!s || s->sources->size() != 1) continue;
    const fs::path file = s->sources->front().path;
    if (fs::exists(file)) out.push_back(s->sources->front().frames);
  }
  std::ranges::sort(out);
  return out;
}

// A recovery that cannot read the leftover's own copy of its audio (the audio cache has
// no room) leaves it offline, says which and why, and keeps the folder, offered again at
// the next start. Two leftovers of the same name recovered one right after the other
// keep both: the first's new autosave is kept as any unsaved session's is, and each
// leftover folder goes only once the autosave holding its copy is written.
TEST(SoundAppCrash, RecoveriesKeepWhatTheyCouldNotReadAndEachOthersWork) {
  audio_cache::set_folder(zadoziv::testing::scratch_dir("ui_recover_keep_cache"));
  {
    Folders dirs("ui_recover_unread");
    const auto left = leftover_with_copy(dirs.root, "Song 1-1", 5000000);
    auto app = fresh_app(dirs.root);
    const std::uint64_t budget = audio_cache::budget();
    audio_cache::set_budget(audio_cache::used());
    app->recover(left);
    audio_cache::set_budget(budget);
    const std::string& status = app->state.status;
    EXPECT_TRUE(status.starts_with("Recovered “Song”, but these files could not be read and stay offline: “take” (the "
                                   "audio cache is full") &&
                status.ends_with("; the autosave it came from is kept and offered again at the next start. Save it "
                                 "to keep the changes."))
        << status;
    EXPECT_TRUE(fs::exists(left.folder / "Audio Files" / "take 1.wav"));
    app->control_quit = true;
    app->close_autosave();
    app.reset();
    // Offered again (with the recovered session's own autosave, which names its file).
    const auto again = autosave::leftovers(dirs.root);
    EXPECT_TRUE(std::ranges::any_of(again, [&](const auto& l) { return l.folder == left.folder; }));
  }
  {
    Folders dirs("ui_recover_two");
    const auto first = leftover_with_copy(dirs.root, "Song 1-1", 5000000);
    const auto second = leftover_with_copy(dirs.root, "Song 2-2", 6000000);
    auto app = fresh_app(dirs.root);
    app->recover(first);
    EXPECT_EQ(app->state.status, "Recovered “Song”. Save it to keep the changes.");
    app->recover(second);
    EXPECT_EQ(app->state.status, "Recovered “Song”. Save it to keep the changes.");
    EXPECT_FALSE(fs::exists(first.folder));
    EXPECT_FALSE(fs::exists(second.folder));
    app->control_quit = true;
    app->close_autosave();
    app.reset();
    EXPECT_EQ(offered_frames(dirs.root), (std::vector<std::uint64_t>{5000000, 6000000}));
  }
}

}  // namespace
}  // namespace zadoziv::test
