/*
 * Builds repeatable audio and snapshot jobs for the autosave tests, and inspects the folders that
 * result. The folder helpers take error codes instead of throwing, so a missing folder gives an
 * empty result.
 */
#include "autosave_support.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zadoziv::autosave::test {

namespace fs = std::filesystem;

buffer::AudioBuffer noise(std::size_t frames, std::uint32_t seed, std::uint32_t rate) {
  buffer::AudioBuffer b{.channels = {}, .sample_rate = rate};
  // The state runs on from the first channel into the second, so the two differ. Unsigned overflow
  // wraps, which keeps the sequence repeatable.
  std::uint32_t x = seed * 2654435761u + 1;
  for (int c = 0; c < 2; ++c) {
    auto& ch = b.channels.emplace_back(frames);
    for (auto& v : ch) {
      x = x * 1664525u + 1013904223u;
      // The top 24 bits fit a float exactly, so samples run from -0.5 up to just below 0.5.
      v = float(x >> 8) / float(1u << 24) - 0.5f;
    }
  }
  return b;
}

Job::Snapshot snapshot_of(const session::Session& s, std::optional<std::string> path,
                          std::optional<io::Recording> recording) {
  return Job::Snapshot{std::make_shared<const session::Session>(s), std::move(path), std::move(recording)};
}

std::set<std::string> audio_files(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder / "Audio Files", ec), end; !ec && it != end; it.increment(ec))
    out.insert(it->path().filename().native());
  return out;
}

session::Session read_snapshot(const fs::path& folder) {
  auto s = session::Session::from_json(zadoziv::testing::read_text(folder / "session.rirav"));
  EXPECT_TRUE(s) << folder;
  return s ? std::move(*s) : session::Session{};
}

fs::path only_folder(const fs::path& root) {
  fs::path found;
  int n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    found = it->path();
    ++n;
  }
  return n == 1 ? found : fs::path();
}

bool lock_free(const fs::path& folder) {
  const int fd = ::open((folder / "lock").c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A flock belongs to the open file, not the process, so a lock held by this same process also
  // makes it fail.
  const bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return ok;
}

}  // namespace zadoziv::autosave::test
