// The host objects handed to plug-ins: the host context, parameter queues and changes,
// event lists, memory streams and the editor frame with its run loop; the processing
// buses and the saved-state wrapper.
#include "base/bytes.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"
#include "hosting/thread.hpp"
#include "vst3-host/ffi.hpp"
#include "vst3-host/window.hpp"

#include <fmt/core.h>
#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace zadoziv::vst3_host::ffi {

// ---- HostContext ------------------------------------------------------------------------

abi::tresult HostContext::queryInterface(const char* iid, void** obj) {
  // This is the pointer instantiate also passes to setComponentHandler, so a plug-in that asks the
  // context for a handler reaches the same edit list and latency flag.
  if (abi::is(iid, abi::kIComponentHandlerIid)) return answer(iid, obj, {{&abi::kIComponentHandlerIid, handler()}});
  return answer(iid, obj, {{&abi::kIHostApplicationIid, static_cast<abi::IHostApplication*>(this)}});
}

// The caller's buffer must hold the name plus one more character: the copy covers the characters
// alone and the terminator is written separately.
abi::tresult HostContext::getName(abi::char16* name) {
  if (!name) return abi::kInvalidArgument;
  std::memcpy(name, kHostName.data(), kHostName.size() * sizeof(char16_t));
  name[kHostName.size()] = 0;
  return abi::kResultOk;
}

// The host makes no objects for plug-ins. The out pointer is cleared so that a caller ignoring the
// result finds null.
abi::tresult HostContext::createInstance(char*, char*, void** obj) {
  if (obj) *obj = nullptr;
  return abi::kResultFalse;
}

// Keeps the newest value for each id until take_edits collects them: edits of id 7 to 0.2 and then
// 0.5 leave one entry with 0.5. Once kMaxEdits ids are waiting, further ids are dropped while
// known ones still update. The plug-in is told ok in each case.
abi::tresult HostContext::performEdit(abi::ParamID id, abi::ParamValue value) {
  // Tested before the clamp, because a clamp does not turn NaN into a number in range.
  if (!std::isfinite(value)) return abi::kResultOk;
  std::lock_guard lock(mutex_);
  value = std::clamp(value, 0.0, 1.0);
  for (auto& e : edits_)
    if (e.first == id) {
      e.second = value;
      return abi::kResultOk;
    }
  if (edits_.size() < kMaxEdits) edits_.emplace_back(id, value);
  return abi::kResultOk;
}

abi::tresult HostContext::restartComponent(std::int32_t flags) {
  // Other restart flags are accepted without effect. The latency flag stays set until it is
  // cleared, as configure does at its end.
  if (flags & abi::kLatencyChanged) latency_changed_.store(true, std::memory_order_release);
  return abi::kResultOk;
}

// Copying and clearing happen under one lock, so an edit from another thread lands either in this
// batch or in the next and is not lost between the two.
std::vector<std::pair<std::uint32_t, double>> HostContext::take_edits() {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::uint32_t, double>> out(edits_.begin(), edits_.end());
  edits_.clear();
  return out;
}

// ---- Parameter changes ------------------------------------------------------------------

abi::tresult ParamQueue::queryInterface(const char* iid, void** obj) {
  return answer(iid, obj, {{&abi::kIParamValueQueueIid, static_cast<abi::IParamValueQueue*>(this)}});
}

abi::tresult ParamQueue::getPoint(std::int32_t index, std::int32_t* offset, abi::ParamValue* value) {
  // A queue has at most one point, so 0 is the one valid index, and only once a point has been
  // added.
  if (index != 0 || !offset || !value || count_ == 0) return abi::kInvalidArgument;
  *offset = offset_;
  *value = value_;
  return abi::kResultOk;
}

// Replaces the stored point instead of appending: after points at offsets 10 and 50 the queue
// holds the one at 50.
abi::tresult ParamQueue::addPoint(std::int32_t offset, abi::ParamValue value, std::int32_t* index) {
  offset_ = offset;
  value_ = value;
  count_ = 1;
  if (index) *index = 0;
  return abi::kResultOk;
}

// All queues are made here, so that addParameterData can hand them out during processing without
// allocating.
ParamChanges::ParamChanges() {
  pool_.reserve(kMaxQueues);
  for (std::size_t i = 0; i < kMaxQueues; ++i) pool_.push_back(new ParamQueue());
}

ParamChanges::~ParamChanges() {
  // Released rather than deleted, because the queues are reference counted and a plug-in may still
  // hold one.
  for (ParamQueue* q : pool_) q->release();
}

abi::tresult ParamChanges::queryInterface(const char* iid, void** obj) {
  return answer(iid, obj, {{&abi::kIParameterChangesIid, static_cast<abi::IParameterChanges*>(this)}});
}

abi::IParamValueQueue* ParamChanges::getParameterData(std::int32_t index) {
  // Tests against used_, not the pool size: queues beyond it are not part of the current set.
  return index >= 0 && index < used_ ? pool_[static_cast<std::size_t>(index)] : nullptr;
}

// Finds the queue of an id or takes the next unused one. Ids 5, 9, 5 give indexes 0, 1, 0 and
// leave used_ at 2. Returns null once the pool is used up, so callers must check.
abi::IParamValueQueue* ParamChanges::addParameterData(const abi::ParamID* id, std::int32_t* index) {
  if (!id) return nullptr;
  for (std::int32_t i = 0; i < used_; ++i)
    if (pool_[static_cast<std::size_t>(i)]->getParameterId() == *id) {
      if (index) *index = i;
      return pool_[static_cast<std::size_t>(i)];
    }
  if (static_cast<std::size_t>(used_) >= pool_.size()) return nullptr;
  ParamQueue* q = pool_[static_cast<std::size_t>(used_)];
  q->reset(*id);
  if (index) *index = used_;
  ++used_;
  return q;
}

// ---- Event lists --------------------------------------------------------------------------

abi::tresult EventList::queryInterface(const char* iid, void** obj) {
  return answer(iid, obj, {{&abi::kIEventListIid, static_cast<abi::IEventList*>(this)}});
}

std::int32_t EventList::getEventCount() {
  auto lock = try_lock();
  // A busy list reports 0 events instead of making the caller wait.
  if (!lock.owns_lock()) return 0;
  return static_cast<std::int32_t>(std::min<std::size_t>(events_.size(), std::numeric_limits<std::int32_t>::max()));
}

abi::tresult EventList::getEvent(std::int32_t index, abi::Event* e) {
  if (index < 0 || !e) return abi::kInvalidArgument;
  auto lock = try_lock();
  // The size is checked under the lock, since the list may have changed after the caller asked for
  // the count.
  if (!lock.owns_lock() || static_cast<std::size_t>(index) >= events_.size()) return abi::kInvalidArgument;
  *e = events_[static_cast<std::size_t>(index)];
  return abi::kResultOk;
}

abi::tresult EventList::addEvent(abi::Event* e) {
  if (!e) return abi::kInvalidArgument;
  auto lock = try_lock();
  // The limit bounds what one plug-in can pile up. An event that meets a full or busy list is
  // dropped, and the caller is told so.
  if (!lock.owns_lock() || events_.size() >= kMaxEvents) return abi::kResultFalse;
  events_.push_back(*e);
  return abi::kResultOk;
}

// ---- Memory stream ------------------------------------------------------------------------

abi::tresult MemoryStream::queryInterface(const char* iid, void** obj) {
  return answer(iid, obj, {{&abi::kIBStreamIid, static_cast<abi::IBStream*>(this)}});
}

// Reads what is left and reports the amount: with 10 bytes, position 8 and a request for 4, it
// copies 2. At the end it still returns ok with 0 read. The subtraction relies on pos_ not passing
// the size, which seek and write maintain.
abi::tresult MemoryStream::read(void* buffer, std::int32_t n, std::int32_t* num_read) {
  std::lock_guard lock(mutex_);
  const std::size_t left = bytes_.size() - pos_;
  const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), left);
  if (buffer && k > 0) {
    std::memcpy(buffer, bytes_.data() + pos_, k);
    pos_ += k;
  }
  if (num_read) *num_read = static_cast<std::int32_t>(k);
  return abi::kResultOk;
}

// Overwrites from the current position and grows the stream when needed: 10 bytes at position 8
// with 4 written become 12, with the position at 12. A write that would pass kMaxStreamBytes is
// refused whole.
abi::tresult MemoryStream::write(void* buffer, std::int32_t n, std::int32_t* num_written) {
  std::lock_guard lock(mutex_);
  const std::size_t count = static_cast<std::size_t>(std::max(n, 0));
  if (!buffer || pos_ + count > kMaxStreamBytes) return abi::kResultFalse;
  try {
    if (pos_ + count > bytes_.size()) bytes_.resize(pos_ + count, 0);
  } catch (...) {
    // A failed allocation becomes a result code, because an exception must not travel through the
    // plug-in's calling code.
    return abi::kResultFalse;
  }
  if (count > 0) std::memcpy(bytes_.data() + pos_, buffer, count);
  pos_ += count;
  if (num_written) *num_written = n;
  return abi::kResultOk;
}

abi::tresult MemoryStream::seek(std::int64_t pos, std::int32_t mode, std::int64_t* result) {
  std::lock_guard lock(mutex_);
  std::int64_t base = 0;
  switch (mode) {
    case abi::kIBSeekSet: base = 0; break;
    case abi::kIBSeekCur: base = static_cast<std::int64_t>(pos_); break;
    case abi::kIBSeekEnd: base = static_cast<std::int64_t>(bytes_.size()); break;
    default: return abi::kInvalidArgument;
  }
  // The sum saturates instead of overflowing and is then held inside the stream. With 10 bytes, 5
  // past the end gives 10, and 6 back from position 4 gives 0. No gap can be made by seeking.
  const std::int64_t to = std::clamp<std::int64_t>(num::sat_add(base, pos), 0, static_cast<std::int64_t>(bytes_.size()));
  pos_ = static_cast<std::size_t>(to);
  if (result) *result = to;
  return abi::kResultOk;
}

abi::tresult MemoryStream::tell(std::int64_t* pos) {
  if (!pos) return abi::kInvalidArgument;
  std::lock_guard lock(mutex_);
  *pos = static_cast<std::int64_t>(pos_);
  return abi::kResultOk;
}

std::vector<std::uint8_t> MemoryStream::bytes() {
  std::lock_guard lock(mutex_);
  return bytes_;
}

void MemoryStream::rewind() {
  std::lock_guard lock(mutex_);
  pos_ = 0;
}

// ---- Frame and run loop -------------------------------------------------------------------

std::int32_t view_extent(std::int32_t low, std::int32_t high) {
  // Subtracts in 64 bits, as the distance between two 32-bit edges may not fit in 32. A reversed
  // pair such as 20 and 10 gives -10, which becomes 1, so a window size is at least one pixel.
  const std::int64_t d = static_cast<std::int64_t>(high) - static_cast<std::int64_t>(low);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(d, 1, kMaxViewSize));
}

PlugFrame::~PlugFrame() {
  // Gives back the reference that each registration still in the lists took.
  for (auto& [h, fd] : fds_) h->release();
  for (auto& t : timers_) t.handler->release();
}

abi::tresult PlugFrame::queryInterface(const char* iid, void** obj) {
  if (abi::is(iid, abi::kIRunLoopIid)) return answer(iid, obj, {{&abi::kIRunLoopIid, static_cast<abi::IRunLoop*>(this)}});
  return answer(iid, obj, {{&abi::kIPlugFrameIid, static_cast<abi::IPlugFrame*>(this)}});
}

abi::tresult PlugFrame::resizeView(abi::IPlugView* view, abi::ViewRect* rect) {
  if (!rect) return abi::kInvalidArgument;
  // The window is touched on the main thread alone; the view is told its size with or without a
  // window.
  if (window_ && hosting::is_main_thread())
    window_->resize(view_extent(rect->left, rect->right), view_extent(rect->top, rect->bottom));
  if (view) view->onSize(rect);
  return abi::kResultOk;
}

abi::tresult PlugFrame::registerEventHandler(abi::IEventHandler* handler, int fd) {
  if (!handler || fd < 0) return abi::kInvalidArgument;
  // The reference keeps the handler alive while it is listed. One handler may be listed for
  // several descriptors, with one reference for each entry.
  handler->addRef();
  fds_.emplace_back(handler, fd);
  return abi::kResultOk;
}

abi::tresult PlugFrame::unregisterEventHandler(abi::IEventHandler* handler) {
  const auto it = std::find_if(fds_.begin(), fds_.end(), [&](const auto& e) { return e.first == handler; });
  if (it == fds_.end()) return abi::kInvalidArgument;
  // Removes each entry of this handler, whatever its descriptor, and releases after the loop. A
  // last release can run plug-in code that calls back into this frame, and by then the list is no
  // longer being walked.
  std::vector<abi::IEventHandler*> gone;
  for (auto i = fds_.begin(); i != fds_.end();)
    if (i->first == handler) {
      gone.push_back(i->first);
      i = fds_.erase(i);
    } else {
      ++i;
    }
  for (auto* h : gone) h->release();
  return abi::kResultOk;
}

abi::tresult PlugFrame::registerTimer(abi::ITimerHandler* handler, std::uint64_t milliseconds) {
  if (!handler) return abi::kInvalidArgument;
  handler->addRef();
  // Capped at 86400000 ms, one day, so that adding the interval to the clock cannot overflow.
  const auto interval = std::chrono::milliseconds(std::min<std::uint64_t>(milliseconds, 86400000));
  timers_.push_back({handler, interval, std::chrono::steady_clock::now() + interval});
  return abi::kResultOk;
}

// Removes the first matching timer, so a handler registered twice needs two calls. The entry is
// erased before the release for the same reason as with event handlers.
abi::tresult PlugFrame::unregisterTimer(abi::ITimerHandler* handler) {
  const auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.handler == handler; });
  if (it == timers_.end()) return abi::kInvalidArgument;
  abi::ITimerHandler* h = it->handler;
  timers_.erase(it);
  h->release();
  return abi::kResultOk;
}

void PlugFrame::serve() {
  // Copies: a handler may register or unregister while it runs.
  const auto fds = fds_;
  for (const auto& [h, fd] : fds) {
    // An earlier handler in this round may have unregistered this one and ended its life, so the
    // copied pointer is looked up in the live list before it is used.
    if (std::none_of(fds_.begin(), fds_.end(), [&](const auto& e) { return e.first == h && e.second == fd; })) continue;
    pollfd p{fd, POLLIN, 0};
    // The zero timeout makes poll return at once. A hang-up is delivered as well, which lets the
    // handler notice that the other end closed.
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0) h->onFDIsSet(fd);
  }
  const auto now = std::chrono::steady_clock::now();
  // Due timers are collected and rescheduled before any callback runs, since a callback may change
  // timers_ and break the loop over it.
  std::vector<abi::ITimerHandler*> due;
  for (Timer& t : timers_)
    if (now >= t.next) {
      due.push_back(t.handler);
      // Counts from now, so missed ticks are not made up: a 10 ms timer served 35 ms late fires
      // once and is next due 10 ms later.
      t.next = now + t.interval;
    }
  // Compares pointers without using them, so a handler removed by an earlier callback is skipped.
  for (abi::ITimerHandler* h : due)
    if (std::any_of(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.handler == h; })) h->onTimer();
}

// ---- Buses --------------------------------------------------------------------------------

BusBuffers::BusBuffers(std::span<const std::uint32_t> channels, std::uint32_t frames) : frames_(frames) {
  // Buses and channels beyond the limits are left out, so bus_count() can be smaller than the list
  // passed in. Samples start at zero.
  const std::size_t buses = std::min(channels.size(), kMaxBuses);
  storage_.reserve(buses);
  for (std::size_t b = 0; b < buses; ++b)
    storage_.emplace_back(std::min<std::size_t>(channels[b], kMaxChannels), std::vector<float>(frames, 0.0f));
  pointers_.resize(buses);
  for (std::size_t b = 0; b < buses; ++b) pointers_[b].resize(storage_[b].size());
  records_.resize(buses);
}

// Links the three levels again: each record points to its bus's pointer list, which points to the
// channel samples. It resizes nothing, so it does not allocate. With no buses it returns null,
// matching a bus count of 0.
abi::AudioBusBuffers* BusBuffers::refill() {
  for (std::size_t b = 0; b < storage_.size(); ++b) {
    for (std::size_t c = 0; c < storage_[b].size(); ++c) pointers_[b][c] = storage_[b][c].data();
    records_[b].numChannels = static_cast<std::int32_t>(storage_[b].size());
    records_[b].silenceFlags = 0;
    records_[b].channelBuffers32 = pointers_[b].data();
  }
  return records_.empty() ? nullptr : records_.data();
}

std::string ProcessFault::to_string() const {
  // A code from the plug-in takes precedence; the message serves faults found before the plug-in
  // was called.
  return result ? fmt::format("process returned {}", *result) : std::string(message);
}

// ---- Saved state ----------------------------------------------------------------------------

namespace {
// Marks the wrapped form with two parts. read_state takes data without it as bare component state.
constexpr char kMagic[4] = {'T', 'B', 'V', '3'};
}

// The wrapped form is the mark, a 32-bit length, the component bytes, a second length and the
// controller bytes. The returned parts are views into the input, which must outlive them. For
// lengths 10 and 3 the total is 25: the component starts at 8, the second length at 18 and the
// controller at 22.
std::optional<StateParts> read_state(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxStateBytes) return std::nullopt;
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), kMagic, 4) == 0) {
    if (bytes.size() < 8) return std::nullopt;
    const std::size_t c = bytes::le32(bytes.data() + 4);
    if (c > kMaxStreamBytes) return std::nullopt;
    // Makes sure the second length lies inside the data. It also keeps the later subtraction of 12
    // and c from wrapping below zero.
    if (bytes.size() - 8 < c + 4) return std::nullopt;
    const std::size_t k = bytes::le32(bytes.data() + 8 + c);
    // The rest must match exactly, so both cut-off data and trailing bytes are rejected.
    if (k > kMaxStreamBytes || bytes.size() - 12 - c != k) return std::nullopt;
    return StateParts{bytes.subspan(8, c), bytes.subspan(12 + c, k)};
  }
  if (bytes.empty()) return std::nullopt;
  // The controller part is left empty, and load_state then skips the controller's own setState.
  return StateParts{bytes, {}};
}

std::optional<std::vector<std::uint8_t>> write_state(std::span<const std::uint8_t> component,
                                                     std::span<const std::uint8_t> controller) {
  // Each length is stored in 32 bits; a larger part could not be described and would be read back
  // wrongly.
  if (component.size() > 0xFFFFFFFFu || controller.size() > 0xFFFFFFFFu) return std::nullopt;
  std::vector<std::uint8_t> out;
  // The 12 covers the four-byte mark and two four-byte lengths.
  out.reserve(12 + component.size() + controller.size());
  bytes::put_id(out, kMagic);
  bytes::put_le32(out, static_cast<std::uint32_t>(component.size()));
  out.insert(out.end(), component.begin(), component.end());
  bytes::put_le32(out, static_cast<std::uint32_t>(controller.size()));
  out.insert(out.end(), controller.begin(), controller.end());
  return out;
}

}  // namespace zadoziv::vst3_host::ffi
