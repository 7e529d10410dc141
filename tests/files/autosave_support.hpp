#pragma once
// Shared by the autosave and recovery tests: sessions with audio in memory, snapshots,
// and reading an autosave folder back.

#include "audio-io/buffer.hpp"
#include "engine/engine.hpp"
#include "files/autosave.hpp"
#include "model/session.hpp"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

namespace zadoziv::autosave::test {

// Stereo audio whose samples depend on `seed`.
buffer::AudioBuffer noise(std::size_t frames, std::uint32_t seed, std::uint32_t rate = 48000);

// A snapshot job of the session.
Job::Snapshot snapshot_of(const session::Session& s, std::optional<std::string> path = std::nullopt,
                          std::optional<io::Recording> recording = std::nullopt);

// The names in the folder's "Audio Files" (none when it is missing).
std::set<std::string> audio_files(const std::filesystem::path& folder);

// The folder's "session.rirav" read back; fails the test when it does not parse.
session::Session read_snapshot(const std::filesystem::path& folder);

// The only folder under `root`, or an empty path.
std::filesystem::path only_folder(const std::filesystem::path& root);

// Whether another open file can take the folder's lock now (the lock is then released).
bool lock_free(const std::filesystem::path& folder);

}  // namespace zadoziv::autosave::test
