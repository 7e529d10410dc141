// Reading a session with too little memory: in a child process with its address space
// capped at a range of sizes, every read either opens the session or refuses it with
// the out-of-memory error (reading builds a new session, so the open one is never
// touched).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "session_fixture.hpp"

namespace zadoziv::session_test {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers reserve terabytes of address space
#else
constexpr bool kSanitized = false;
#endif

enum Outcome { kOpened = 10, kRefused = 11, kWrongResult = 12, kThrew = 13 };

std::size_t address_space_now() {
  std::size_t pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%zu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Reads `text` in a child whose address space may grow by `headroom` bytes.
int read_with_headroom(const std::string& text, std::size_t clips, std::size_t headroom) {
  const pid_t pid = fork();
  if (pid == 0) {
    int code = kThrew;
    try {
      const std::size_t limit = address_space_now() + headroom;
      const rlimit r{limit, limit};
      setrlimit(RLIMIT_AS, &r);
      auto s = session::Session::from_json(text);
      if (s) {
        code = s->tracks.size() == 1 && s->tracks[0]->playlists[0].clips.size() == clips ? kOpened : kWrongResult;
      } else {
        code = s.error().to_string() == session::SessionError::out_of_memory().to_string() ? kRefused : kWrongResult;
      }
    } catch (...) {
      code = kThrew;
    }
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SessionMemory, TooLittleMemoryRefusesTheSessionAndNothingAborts) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not apply under a sanitizer";
  constexpr std::size_t kClips = 20000;
  session::Session s = session::Session::make("Big", 48000);
  s.sources.mut().push_back(source::Source{ids::SourceId(5), "take", "Audio Files/take.wav", 2, 48000 * 600, 48000,
                                           FileFormat::Wav, 0, false});
  (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo);
  auto& clips = s.tracks[0].mut().playlists[0].clips;
  for (std::size_t i = 0; i < kClips; ++i)
    clips.push_back(audio_clip(1000 + i, static_cast<std::int64_t>(i) * 1000, 900));
  s.next_id = 1000 + kClips;
  const std::string text = s.to_json();

  std::vector<int> outcomes;
  for (const std::size_t mb : {0, 1, 2, 4, 8, 16, 32, 64, 512}) {
    outcomes.push_back(read_with_headroom(text, kClips, mb << 20));
    EXPECT_TRUE(outcomes.back() == kOpened || outcomes.back() == kRefused)
        << "headroom " << mb << " MB: outcome " << outcomes.back();
  }
  EXPECT_EQ(outcomes.front(), kRefused);
  EXPECT_EQ(outcomes.back(), kOpened);
}

}  // namespace
}  // namespace zadoziv::session_test
