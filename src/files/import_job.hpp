#pragma once
// Audio files decoded on a thread of their own before they are imported, so that the
// window goes on drawing, with the progress, while a long file is decoded. The job
// decodes each file as the import would (decode_source_at_rate at the session's rate);
// once it is done the main thread offers the decodes (offer_prepared) and runs the import
// command, which takes them instead of decoding the files again. A file that changed
// while it was decoded, or since, is refused ("the file changed while it was read"),
// never decoded again on the window's thread. Dropping the job stops the thread.

#include "files/import.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zadoziv::io {

class ImportJob {
 public:
  // Files that take this many bytes together, or that decode to kAheadSamples or more
  // together, are decoded ahead; shorter ones by the import itself.
  static constexpr std::uint64_t kAheadBytes = std::uint64_t{32} << 20;
  // 8 Mi samples of all channels, at the files' own rates (as the long edits' bound):
  // about 3 minutes of mono at 48 kHz, a tenth of a second or more to decode.
  static constexpr std::uint64_t kAheadSamples = std::uint64_t{8} << 20;
  static bool worth_ahead(std::uint64_t bytes, std::uint64_t samples) {
    return bytes >= kAheadBytes || samples >= kAheadSamples;
  }
  // The samples the file decodes to, as its header or container tells (decoded_samples);
  // 0 when it tells nothing.
  static std::uint64_t samples_of(const std::filesystem::path& path);

  // Whether the file's first bytes are audio that some decoder reads (decode's
  // check_head): only such files are worth decoding ahead.
  static bool starts_as_audio(const std::filesystem::path& path);

  // Starts decoding the files (paths the caller has checked) at `rate`.
  ImportJob(std::vector<std::string> paths, std::uint32_t rate);
  ~ImportJob();
  ImportJob(const ImportJob&) = delete;
  ImportJob& operator=(const ImportJob&) = delete;

  const std::vector<std::string>& paths() const { return paths_; }
  // How far the decoding is, 0 to 1: the files' bytes weigh them.
  float progress() const;
  bool done() const { return done_.load(std::memory_order_acquire); }
  // Asks the thread to stop; done() follows soon.
  void cancel();
  // Once done: the decodes of the files that could be opened, in order.
  std::vector<PreparedImport> take();

 private:
  void run(std::uint32_t rate);

  std::vector<std::string> paths_;
  std::vector<std::uint64_t> sizes_;
  std::uint64_t total_bytes_ = 0;
  std::atomic<std::size_t> current_{0};
  std::atomic<bool> done_{false};
  std::unique_ptr<DecodeProgress> progress_ = std::make_unique<DecodeProgress>();
  std::vector<PreparedImport> prepared_;
  std::thread thread_;
};

}  // namespace zadoziv::io
