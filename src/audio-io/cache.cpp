#include "audio-io/cache.hpp"

#include "base/version.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

namespace zadoziv::audio_cache {

namespace fs = std::filesystem;

namespace {

std::mutex g_mutex;
std::optional<fs::path> g_folder;
std::set<std::string> g_noticed;  // every text given to notice, under g_mutex
std::vector<std::string> g_notices;  // those not taken yet
std::atomic<std::uint64_t> g_used{0};
std::atomic<std::uint64_t> g_budget{0};  // 0: not read yet
std::atomic<std::uint64_t> g_in_memory{0};

constexpr std::uint64_t kDefaultBudget = std::uint64_t{32} << 30;
// The most MiB the setting may name: their bytes still fit 64 bits.
constexpr std::uint64_t kMostMib = UINT64_MAX >> 20;

// Takes `bytes` from the budget; false (nothing taken) when they do not fit.
bool charge(std::uint64_t bytes) {
  const std::uint64_t most = budget();
  std::uint64_t now = g_used.load(std::memory_order_relaxed);
  do {
    if (bytes > most || now > most - bytes) return false;
  } while (!g_used.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  return true;
}

void give_back(std::uint64_t bytes) { g_used.fetch_sub(bytes, std::memory_order_relaxed); }

fs::path default_folder() {
  const auto absolute = [](const char* v) -> std::optional<fs::path> {
    if (v == nullptr || *v == '\0') return std::nullopt;
    fs::path p(v);
    return p.is_absolute() ? std::optional(p) : std::nullopt;
  };
  if (auto xdg = absolute(std::getenv("XDG_CACHE_HOME"))) return *xdg / kAppName;
  if (auto home = absolute(std::getenv("HOME"))) return *home / ".cache" / kAppName;
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return (ec ? fs::path("/tmp") : tmp) / kAppName;
}

// An unnamed file to read and write in `dir`: O_TMPFILE where the file system has it,
// else a fresh name removed at once.
io::Result<io::sys::Fd> unnamed_file(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  int fd = -1;
  do fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) return io::sys::Fd(fd);
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(io::Error::from_errno(errno));
  std::string name = (dir / "audio-XXXXXX").native();
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(io::Error::from_errno(errno));
  (void)::unlink(name.c_str());
  return io::sys::Fd(fd);
}

using CacheMaps = std::vector<std::pair<void*, std::size_t>>;

// Unmaps the mappings that the last holders of cached audio let go, on a thread of its
// own: the unmapping of a long file's last mapping frees its pages and its room on the
// disk, which takes about half a second a gigabyte, and the one letting go may be the
// window's thread (an undo step dropped, a session replaced). The thread is never
// joined; what is still queued when the process ends goes with it.
class Releaser {
 public:
  // Queues the mappings (taken from `maps` only once they are queued).
  void release(CacheMaps& maps) {
    if (maps.empty()) return;
    std::lock_guard lock(mutex_);
    if (!thread_) {
      std::thread([this] { run(); }).detach();
      thread_ = true;
    }
    queue_.push_back(std::move(maps));
    wake_.notify_all();
  }

  void settle() {
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [&] { return queue_.empty() && !busy_; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      CacheMaps maps = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      for (auto [p, n] : maps) ::munmap(p, n);
      lock.lock();
      busy_ = false;
      if (queue_.empty()) settled_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, settled_;
  std::deque<CacheMaps> queue_;
  bool busy_ = false;
  bool thread_ = false;
};

// Never destroyed: its thread may still run while the process ends.
Releaser& releaser() {
  static Releaser* r = new Releaser;
  return *r;
}

// The mappings of one piece of audio, unmapped beside the last holder (Releaser), which
// gives their room back to the budget at once: the disk's room follows shortly.
struct Mappings {
  CacheMaps maps;
  std::uint64_t charged = 0;
  Mappings() = default;
  Mappings(const Mappings&) = delete;
  Mappings& operator=(const Mappings&) = delete;
  ~Mappings() {
    try {
      releaser().release(maps);
    } catch (...) {
      for (auto [p, n] : maps) ::munmap(p, n);  // no thread or room to queue them: here, then
    }
    give_back(charged);
  }
};

// Audio kept in memory for want of a cache file, with its charge to the in-memory bound.
struct InMemoryAudio {
  std::vector<std::vector<float>> lists;
  MemoryCharge charge;
};

}  // namespace

void set_folder(fs::path folder) {
  std::lock_guard lock(g_mutex);
  g_folder = std::move(folder);
}

fs::path folder() {
  std::lock_guard lock(g_mutex);
  if (!g_folder) g_folder = default_folder();
  return *g_folder;
}

void notice(std::string text) {
  std::lock_guard lock(g_mutex);
  if (g_noticed.insert(text).second) g_notices.push_back(std::move(text));
}

std::vector<std::string> take_notices() {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_notices, {});
}

std::expected<std::uint64_t, std::string> budget_from_environment() {
  const char* v = std::getenv("ZADOZIV_AUDIO_CACHE_MIB");
  if (v == nullptr || *v == '\0') return kDefaultBudget;
  const std::string_view text(v);
  std::uint64_t mib = 0;
  bool digits = true;
  for (char c : text) {
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (mib > (kMostMib - d) / 10) {
      mib = kMostMib + 1;
      break;
    }
    mib = mib * 10 + d;
  }
  if (!digits || mib == 0 || mib > kMostMib)
    return std::unexpected(fmt::format("ZADOZIV_AUDIO_CACHE_MIB is `{}`: it takes a whole number of MiB from 1 to {}",
                                       text, kMostMib));
  return mib << 20;
}

void set_budget(std::uint64_t bytes) { g_budget.store(std::max<std::uint64_t>(bytes, 1), std::memory_order_relaxed); }

std::uint64_t budget() {
  std::uint64_t b = g_budget.load(std::memory_order_relaxed);
  if (b == 0) {
    std::uint64_t expected = 0;
    b = budget_from_environment().value_or(kDefaultBudget);  // the program refuses a bad one at start
    if (!g_budget.compare_exchange_strong(expected, b, std::memory_order_relaxed)) b = expected;
  }
  return b;
}

std::uint64_t used() { return g_used.load(std::memory_order_relaxed); }

void settle() { releaser().settle(); }

bool MemoryCharge::add(std::uint64_t more) {
  std::uint64_t now = g_in_memory.load(std::memory_order_relaxed);
  do {
    if (more > kMostInMemory || now > kMostInMemory - more) return false;
  } while (!g_in_memory.compare_exchange_weak(now, now + more, std::memory_order_relaxed));
  bytes_ += more;
  return true;
}

MemoryCharge& MemoryCharge::operator=(MemoryCharge&& o) noexcept {
  if (this != &o) {
    g_in_memory.fetch_sub(bytes_, std::memory_order_relaxed);
    bytes_ = std::exchange(o.bytes_, 0);
  }
  return *this;
}

MemoryCharge::~MemoryCharge() { g_in_memory.fetch_sub(bytes_, std::memory_order_relaxed); }

std::uint64_t in_memory() { return g_in_memory.load(std::memory_order_relaxed); }

Stored keep_in_memory(std::vector<std::vector<float>> lists, MemoryCharge charge,
                      std::atomic<std::uint64_t>* built) {
  auto held = std::make_shared<InMemoryAudio>(InMemoryAudio{std::move(lists), std::move(charge)});
  Stored out;
  for (const auto& l : held->lists) {
    out.channels.emplace_back(l.data(), l.size());
    out.peaks.push_back(peaks::Peaks::build(l));
    if (built) built->fetch_add(l.size(), std::memory_order_relaxed);
  }
  out.owner = std::move(held);
  out.in_memory = true;
  return out;
}

Writer::Charge& Writer::Charge::operator=(Charge&& o) noexcept {
  if (this != &o) {
    give_back(bytes);
    bytes = std::exchange(o.bytes, 0);
  }
  return *this;
}

Writer::Charge::~Charge() { give_back(bytes); }

io::Result<Writer> Writer::create(std::size_t channels) {
  Writer w;
  const fs::path dir = folder();
  for (std::size_t c = 0; c < channels; ++c) {
    auto f = unnamed_file(dir);
    if (!f) return std::unexpected(f.error());
    w.files_.push_back(std::move(*f));
  }
  w.frames_.assign(channels, 0);
  return w;
}

io::Status Writer::append(std::size_t channel, std::span<const float> samples) {
  if (samples.empty()) return {};
  if (!charge(samples.size_bytes())) return std::unexpected(io::Error::from_errno(EDQUOT));
  charge_.bytes += samples.size_bytes();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data());
  if (auto st = io::sys::write_all(files_[channel].get(), {bytes, samples.size_bytes()}); !st) return st;
  frames_[channel] += samples.size();
  return {};
}

io::Status Writer::append(std::span<const float* const> block, std::size_t frames) {
  for (std::size_t c = 0; c < block.size() && c < files_.size(); ++c)
    if (auto st = append(c, {block[c], frames}); !st) return st;
  return {};
}

io::Result<Stored> Writer::finish(std::atomic<std::uint64_t>* built) && {
  auto mappings = std::make_shared<Mappings>();
  Stored out;
  std::vector<std::pair<std::span<const float>, std::span<peaks::Block>>> rooms;
  for (std::size_t c = 0; c < files_.size(); ++c) {
    const std::uint64_t frames = frames_[c];
    if (frames == 0) {
      rooms.emplace_back();
      continue;
    }
    const std::uint64_t samples = frames * sizeof(float);
    const std::uint64_t blocks = peaks::Peaks::blocks_for(frames);
    const std::uint64_t total = samples + blocks * sizeof(peaks::Block);
    if (!charge(total - samples)) return std::unexpected(io::Error::from_errno(EDQUOT));
    charge_.bytes += total - samples;
    const int fd = files_[c].get();
    // The peaks' room is taken on the disk now: a page of a mapping that finds no room
    // when it is written back would end the process.
    if (const int e = ::posix_fallocate(fd, static_cast<off_t>(samples), static_cast<off_t>(total - samples)); e != 0)
      return std::unexpected(io::Error::from_errno(e));
    void* p = ::mmap(nullptr, static_cast<std::size_t>(total), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return std::unexpected(io::Error::from_errno(errno));
    mappings->maps.emplace_back(p, static_cast<std::size_t>(total));
    const auto* first = static_cast<const float*>(p);
    auto* room = reinterpret_cast<peaks::Block*>(static_cast<std::uint8_t*>(p) + samples);
    rooms.emplace_back(std::span<const float>(first, static_cast<std::size_t>(frames)),
                       std::span<peaks::Block>(room, static_cast<std::size_t>(blocks)));
  }
  mappings->charged = std::exchange(charge_.bytes, 0);
  out.owner = mappings;
  for (auto& [samples, room] : rooms) {
    out.channels.push_back(samples);
    out.peaks.push_back(samples.empty() ? peaks::Peaks{} : peaks::Peaks::build_into(samples, room, out.owner, built));
  }
  for (auto [p, n] : mappings->maps) (void)::mprotect(p, n, PROT_READ);
  files_.clear();  // the mappings keep the files
  return out;
}

}  // namespace zadoziv::audio_cache
