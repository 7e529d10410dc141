/*
 * Maps files into memory and keeps reads going when a file shrinks under its mapping, by way of a
 * fixed table of slots shared with a SIGBUS handler. Mapping claims a slot, maps the file and then
 * publishes the address range; release withdraws the range before unmapping. The handler finds the
 * faulting address in the table, puts zero pages over the rest of that mapping and sets the flag
 * its owner reads later.
 */
#include "io/mapped.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace zadoziv::io {

namespace {

// The live mappings, as the SIGBUS handler reads them without locking. A slot's begin is
// 0 when free and 1 while it is being filled or emptied.
struct Slot {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> cut{false};
};
constexpr int kSlots = 64;
Slot g_slots[kSlots];
// Must be a power of two, as the masks below rely on it.
std::uintptr_t g_page = 4096;
struct sigaction g_previous {};

void on_sigbus(int, siginfo_t* info, void*) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Slot& s : g_slots) {
    // Pairs with the release store of begin in map, so the end read next belongs to a published
    // range.
    const std::uintptr_t b = s.begin.load(std::memory_order_acquire);
    if (b <= 1) continue;
    const std::uintptr_t e = s.end.load(std::memory_order_acquire);
    if (at < b || at >= e) continue;
    // The file lost this page: from it to the mapping's end, zeros from now on (mmap is a
    // plain system call here).
    const std::uintptr_t page = at & ~(g_page - 1);
    // With 4096-byte pages a fault at b + 5000 replaces everything from b + 4096 and leaves the
    // first page alone. Returning then repeats the read, which finds zeros.
    if (::mmap(reinterpret_cast<void*>(page), e - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
        MAP_FAILED)
      break;
    s.cut.store(true, std::memory_order_relaxed);
    return;
  }
  // Not a mapping of ours: the previous disposition takes the repeated fault.
  ::sigaction(SIGBUS, &g_previous, nullptr);
}

void install() {
  static std::once_flag once;
  // A second installation would save on_sigbus as its own predecessor, and a foreign fault would
  // then repeat forever.
  std::call_once(once, [] {
    if (const long p = ::sysconf(_SC_PAGESIZE); p > 0) g_page = static_cast<std::uintptr_t>(p);
    struct sigaction sa {};
    sa.sa_sigaction = on_sigbus;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGBUS, &sa, &g_previous);
  });
}

}  // namespace

Result<Mapped> Mapped::map(int fd, std::uint64_t size) {
  if (size == 0 || size > SIZE_MAX / 2) return std::unexpected(Error::from_errno(EINVAL));
  install();
  int slot = -1;
  for (int i = 0; i < kSlots && slot < 0; ++i) {
    std::uintptr_t free = 0;
    // The exchange from 0 to 1 lets just one thread claim a slot, and the handler skips it until
    // begin holds an address.
    if (g_slots[i].begin.compare_exchange_strong(free, 1)) slot = i;
  }
  if (slot < 0) return std::unexpected(Error::from_errno(EMFILE));
  void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) {
    const int e = errno;
    g_slots[slot].begin.store(0, std::memory_order_release);
    return std::unexpected(Error::from_errno(e));
  }
  (void)::madvise(p, static_cast<std::size_t>(size), MADV_SEQUENTIAL);  // advice only
  const auto b = reinterpret_cast<std::uintptr_t>(p);
  // Rounds up to whole pages, 5000 bytes to 8192, since the mapping covers its last page in full.
  const std::uintptr_t length = (static_cast<std::uintptr_t>(size) + g_page - 1) & ~(g_page - 1);
  Slot& s = g_slots[slot];
  s.cut.store(false, std::memory_order_relaxed);
  s.end.store(b + length, std::memory_order_release);
  // Stored last: once begin holds an address the handler trusts end and cut.
  s.begin.store(b, std::memory_order_release);
  Mapped m;
  m.data_ = static_cast<const std::uint8_t*>(p);
  m.size_ = static_cast<std::size_t>(size);
  m.slot_ = slot;
  return m;
}

Mapped::Mapped(Mapped&& o) noexcept : data_(o.data_), size_(o.size_), slot_(o.slot_) {
  o.data_ = nullptr;
  o.slot_ = -1;
}

Mapped& Mapped::operator=(Mapped&& o) noexcept {
  if (this != &o) {
    release();
    data_ = o.data_;
    size_ = o.size_;
    slot_ = o.slot_;
    o.data_ = nullptr;
    o.slot_ = -1;
  }
  return *this;
}

Mapped::~Mapped() { release(); }

bool Mapped::cut() const { return slot_ >= 0 && g_slots[slot_].cut.load(std::memory_order_relaxed); }

void Mapped::release() noexcept {
  if (slot_ < 0) return;
  Slot& s = g_slots[slot_];
  // Withdrawn before munmap, because the system may give the same addresses to another mapping,
  // which the handler must not overwrite with zeros.
  s.begin.store(1, std::memory_order_release);
  ::munmap(const_cast<std::uint8_t*>(data_), size_);
  s.begin.store(0, std::memory_order_release);
  data_ = nullptr;
  slot_ = -1;
}

}  // namespace zadoziv::io
