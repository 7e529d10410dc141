/*
 * Decodes a list of audio files one after another on a worker thread and keeps each result with
 * its path, stamp and rate. The file sizes are gathered before the thread starts and weigh the
 * progress, which crosses threads through atomics. The results belong to the worker until it sets
 * the done flag; after that the main thread may take them. Cancelling sets a flag that is tested
 * between files and also reaches the running decode.
 */
#include "files/import_job.hpp"

#include "audio-io/decode.hpp"
#include "audio-io/estimate.hpp"
#include "base/ascii.hpp"
#include "base/log.hpp"
#include "files/name.hpp"
#include "io/sys.hpp"

#include <algorithm>

namespace zadoziv::io {

bool ImportJob::starts_as_audio(const std::filesystem::path& path) {
  auto fd = sys::open_regular(path.native());
  if (!fd) return false;
  std::vector<std::uint8_t> head(kHeadBytes);
  const auto got = sys::read_up_to(fd->get(), head);
  if (!got) return false;
  // Cut to the bytes read, so a short file is not judged with trailing zeros.
  head.resize(*got);
  return check_head(head).has_value();
}

std::uint64_t ImportJob::samples_of(const std::filesystem::path& path) {
  auto fd = sys::open_regular(path.native());
  if (!fd) return 0;
  const std::string hint = ascii::lower(extension(std::string(file_name(path.native()).value_or(""))));
  return decoded_samples(fd->get(), hint.empty() ? std::nullopt : std::optional<std::string_view>(hint)).value_or(0);
}

ImportJob::ImportJob(std::vector<std::string> paths, std::uint32_t rate) : paths_(std::move(paths)) {
  for (const auto& p : paths_) {
    // A file that cannot be examined still gets an entry of 0, which keeps sizes_ in step with
    // paths_.
    const auto st = sys::stat(p);
    sizes_.push_back(st ? static_cast<std::uint64_t>(st->st_size) : 0);
    total_bytes_ += sizes_.back();
  }
  thread_ = std::thread([this, rate] { run(rate); });
}

// The thread uses this object's members, so it has to be joined before they are destroyed.
ImportJob::~ImportJob() {
  cancel();
  if (thread_.joinable()) thread_.join();
}

void ImportJob::cancel() { progress_->cancel.store(true, std::memory_order_relaxed); }

// With files of 30 and 10 bytes and the second half decoded, this gives (30 + 5) / 40 = 0.875.
// When the sizes add up to 0, files are counted instead.
float ImportJob::progress() const {
  if (done()) return 1.0f;
  const std::size_t i = std::min(current_.load(std::memory_order_relaxed), paths_.size());
  std::uint64_t before = 0;
  for (std::size_t k = 0; k < i; ++k) before += sizes_[k];
  double in_file = 0;
  if (i < paths_.size()) in_file = progress_->fraction() * double(sizes_[i]);
  if (total_bytes_ == 0) return paths_.empty() ? 1.0f : float(i) / float(paths_.size());
  return static_cast<float>(std::clamp((double(before) + in_file) / double(total_bytes_), 0.0, 1.0));
}

std::vector<PreparedImport> ImportJob::take() {
  if (!done()) return {};
  return std::move(prepared_);
}

void ImportJob::run(std::uint32_t rate) {
  log::set_thread_name("zadoziv-import");
  std::vector<std::uint8_t> buffer;
  for (std::size_t i = 0; i < paths_.size() && !progress_->cancel.load(std::memory_order_relaxed); ++i) {
    // The files share one DecodeProgress; without the reset, a finished file's fraction would
    // count towards the next.
    progress_->done.store(0, std::memory_order_relaxed);
    progress_->total.store(0, std::memory_order_relaxed);
    progress_->summed.store(0, std::memory_order_relaxed);
    progress_->to_sum.store(0, std::memory_order_relaxed);
    current_.store(i, std::memory_order_relaxed);
    // The import names its source by the absolute path; it finds this decode by it.
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(paths_[i], ec);
    const std::string path = ec ? paths_[i] : whole.native();
    auto fd = sys::open_regular(paths_[i]);
    // Stamped before decoding, so that a change made meanwhile shows when take_prepared compares
    // stamps.
    const auto stamp = fd ? stamp_of(fd->get()) : std::nullopt;
    if (!stamp) {
      // The import opens the file itself and says why it cannot; what it would decode
      // now is refused as changed.
      prepared_.push_back(PreparedImport{path, {}, rate, std::unexpected(RateProblem{AudioError::changed()})});
      continue;
    }
    const std::string name(file_name(paths_[i]).value_or(""));
    const std::string hint = ascii::lower(extension(name));
    auto decoded = decode_source_at_rate(fd->get(), hint.empty() ? std::nullopt : std::optional<std::string_view>(hint),
                                         rate, kMaxDecodedSamples, buffer, progress_.get());
    // A cancelled decode is not kept, while other failures are, for the import to report.
    if (!decoded && decoded.error().cancelled) break;
    prepared_.push_back(PreparedImport{path, *stamp, rate, std::move(decoded)});
  }
  // The release store pairs with the acquire load in done(), making the pushes to prepared_
  // visible to take(). It is reached after a cancel too.
  done_.store(true, std::memory_order_release);
}

}  // namespace zadoziv::io
