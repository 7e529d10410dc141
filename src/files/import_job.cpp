#include "files/import_job.hpp"

#include "audio-io/decode.hpp"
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
  head.resize(*got);
  return check_head(head).has_value();
}

ImportJob::ImportJob(std::vector<std::string> paths, std::uint32_t rate) : paths_(std::move(paths)) {
  for (const auto& p : paths_) {
    const auto st = sys::stat(p);
    sizes_.push_back(st ? static_cast<std::uint64_t>(st->st_size) : 0);
    total_bytes_ += sizes_.back();
  }
  thread_ = std::thread([this, rate] { run(rate); });
}

ImportJob::~ImportJob() {
  cancel();
  if (thread_.joinable()) thread_.join();
}

void ImportJob::cancel() { progress_->cancel.store(true, std::memory_order_relaxed); }

float ImportJob::progress() const {
  if (done()) return 1.0f;
  const std::size_t i = std::min(current_.load(std::memory_order_relaxed), paths_.size());
  std::uint64_t before = 0;
  for (std::size_t k = 0; k < i; ++k) before += sizes_[k];
  double in_file = 0;
  if (i < paths_.size()) {
    const std::uint64_t total = progress_->total.load(std::memory_order_relaxed);
    const std::uint64_t done = progress_->done.load(std::memory_order_relaxed);
    if (total > 0) in_file = std::min(1.0, double(done) / double(total)) * double(sizes_[i]);
  }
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
    progress_->done.store(0, std::memory_order_relaxed);
    progress_->total.store(0, std::memory_order_relaxed);
    current_.store(i, std::memory_order_relaxed);
    auto fd = sys::open_regular(paths_[i]);
    if (!fd) continue;  // the import itself says why
    const auto stamp = stamp_of(fd->get());
    if (!stamp) continue;
    const std::string name(file_name(paths_[i]).value_or(""));
    const std::string hint = ascii::lower(extension(name));
    auto decoded = decode_source_at_rate(fd->get(), hint.empty() ? std::nullopt : std::optional<std::string_view>(hint),
                                         rate, kMaxDecodedSamples, buffer, progress_.get());
    if (!decoded && decoded.error().cancelled) break;
    prepared_.push_back(PreparedImport{*stamp, rate, std::move(decoded)});
  }
  done_.store(true, std::memory_order_release);
}

}  // namespace zadoziv::io
