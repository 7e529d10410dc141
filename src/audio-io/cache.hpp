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
#include <expected>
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
// The budget the environment sets: ZADOZIV_AUDIO_CACHE_MIB unset or empty gives 32 GiB;
// anything but a whole number of MiB from 1 to 2^44 - 1 is refused with the text that
// says so (the program ends at start with it; budget() takes the default instead).
std::expected<std::uint64_t, std::string> budget_from_environment();
// The bytes the cache files of this process take now (samples and peaks); a file's room
// is given back when the last holder of its audio lets it go. Its pages are unmapped
// and its room on the disk freed on a thread of the cache's own, not the holder's.
std::uint64_t used();
// Waits until the mappings let go so far are unmapped (for tests and measurements).
void settle();

// Audio kept in memory for want of a cache file, all of it together, is bounded: 256 MiB.
inline constexpr std::uint64_t kMostInMemory = std::uint64_t{256} << 20;
// Bytes charged to that bound, given back when the charge is dropped.
class MemoryCharge {
 public:
  MemoryCharge() = default;
  MemoryCharge(MemoryCharge&& o) noexcept : bytes_(std::exchange(o.bytes_, 0)) {}
  MemoryCharge& operator=(MemoryCharge&& o) noexcept;
  ~MemoryCharge();
  // Takes `more` bytes from the bound; false (nothing taken) when they do not fit.
  bool add(std::uint64_t more);
  std::uint64_t bytes() const { return bytes_; }

 private:
  std::uint64_t bytes_ = 0;
};
// The bytes charged to the in-memory bound now.
std::uint64_t in_memory();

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
  bool in_memory = false;  // kept in memory for want of a cache file (keep_in_memory)
};

// Lists kept in memory as Stored audio (the owner holds them and the charge), with the
// peaks of each channel; `built` grows by the frames whose peaks are built.
Stored keep_in_memory(std::vector<std::vector<float>> lists, MemoryCharge charge,
                      std::atomic<std::uint64_t>* built = nullptr);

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
