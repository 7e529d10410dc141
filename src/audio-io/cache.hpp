#pragma once
// Decoded audio kept in the audio cache instead of the process's own memory: one unnamed
// file per channel in the cache folder, written a block at a time while the audio is
// decoded, then mapped read-only with the channel's peak pyramid after its samples. The
// pages are the page cache's, not anonymous memory: the kernel writes them back, drops
// them when memory is short and reads them again when they are touched, so a long file
// costs disk space, not memory that cannot be reclaimed. The files have no name (or lose
// it at once), so nothing is left behind when the process ends, however it ends.
//
// A page that is not resident is read from the disk when it is touched: the audio thread
// never touches a page first (see playback's read-ahead).

#include "audio-io/peaks.hpp"
#include "io/error.hpp"
#include "io/sys.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zadoziv::audio_cache {

// The folder the cache files are made in (created when first needed). Unset: the
// program's folder in $XDG_CACHE_HOME, else in ~/.cache, else in the temporary folder.
void set_folder(std::filesystem::path folder);
std::filesystem::path folder();

// The most bytes the cache files together may take: 32 GiB unless the environment's
// ZADOZIV_AUDIO_CACHE_MIB gives another number of MiB (read once), or set_budget.
// A write that would pass it fails with EDQUOT.
void set_budget(std::uint64_t bytes);
std::uint64_t budget();
// The bytes the cache files of this process take now (samples and peaks); a file's room
// is given back when the last holder of its audio lets it go.
std::uint64_t used();

// What the user should be told about the cache (why no cache file can be made): each
// distinct text once per run, kept until the window takes it with take_notices.
void notice(std::string text);
std::vector<std::string> take_notices();

// The channels of one piece of audio in the cache, mapped, with their peaks. The views
// stay valid while `owner` (or any copy of a peak pyramid, which holds it too) lives.
struct Stored {
  std::shared_ptr<const void> owner;
  std::vector<std::span<const float>> channels;
  std::vector<peaks::Peaks> peaks;
};

// Appends channels to cache files; `finish` maps them.
class Writer {
 public:
  // One unnamed file per channel in the cache folder.
  static io::Result<Writer> create(std::size_t channels);

  std::size_t channel_count() const { return files_.size(); }
  std::uint64_t frames(std::size_t channel) const { return frames_[channel]; }
  // Appends the samples to a channel's file.
  io::Status append(std::size_t channel, std::span<const float> samples);
  // Appends `frames` samples to each of the first block.size() channels.
  io::Status append(std::span<const float* const> block, std::size_t frames);
  // Maps every file, builds each channel's peaks into the room behind its samples and
  // closes the files. A failure (no room on the disk for the peaks, a refused mapping)
  // leaves nothing behind. `built`, when given, grows by the frames whose peaks are built
  // as the work goes (for a progress shown meanwhile).
  io::Result<Stored> finish(std::atomic<std::uint64_t>* built = nullptr) &&;

 private:
  std::vector<io::sys::Fd> files_;
  std::vector<std::uint64_t> frames_;
  // The bytes charged to the budget for these files, given back when they are dropped
  // unmapped (or handed to the mappings by finish).
  struct Charge {
    std::uint64_t bytes = 0;
    Charge() = default;
    Charge(Charge&& o) noexcept : bytes(std::exchange(o.bytes, 0)) {}
    Charge& operator=(Charge&& o) noexcept;
    ~Charge();
  } charge_;
};

}  // namespace zadoziv::audio_cache
