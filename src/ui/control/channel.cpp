// The request and reply channels: a mutex and a condition variable each (no thread on
// either end is the audio thread).

#include "ui/control/channel.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>

namespace zadoziv::control {

namespace detail {

// Shared by the two ends of one reply channel. Every field is read and written under m, and the
// flags only ever go from false to true.
struct ReplySlot {
  std::mutex m;
  std::condition_variable cv;
  std::optional<json::Value> value;
  // Stays true after wait_for has taken the value, so a second send is refused even when the slot
  // is empty again.
  bool sent = false;
  bool senders_gone = false;
  bool receiver_gone = false;
};

// Lives as long as some clone of the sender does; its end tells the receiver.
struct ReplyToken {
  std::shared_ptr<ReplySlot> slot;
  ~ReplyToken() {
    {
      std::lock_guard lock(slot->m);
      slot->senders_gone = true;
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once. The slot
    // outlives this call because the token's own pointer goes only after the destructor body.
    slot->cv.notify_all();
  }
};

struct RequestQueue {
  std::mutex m;
  std::deque<ControlRequest> items;
  bool receiver_gone = false;
  bool senders_gone = false;
};

struct RequestToken {
  std::shared_ptr<RequestQueue> queue;
  // Wakes nobody, since the receiver polls with try_recv and connected instead of waiting.
  ~RequestToken() {
    std::lock_guard lock(queue->m);
    queue->senders_gone = true;
  }
};

}  // namespace detail

bool ReplySender::send(json::Value reply) const {
  if (!token_) return false;
  detail::ReplySlot& s = *token_->slot;
  {
    std::lock_guard lock(s.m);
    if (s.receiver_gone || s.sent) return false;
    s.value = std::move(reply);
    s.sent = true;
  }
  s.cv.notify_all();
  return true;
}

ReplyReceiver::~ReplyReceiver() {
  if (!slot_) return;
  std::lock_guard lock(slot_->m);
  slot_->receiver_gone = true;
}

std::optional<json::Value> ReplyReceiver::wait_for(std::chrono::milliseconds limit) {
  if (!slot_) return std::nullopt;
  std::unique_lock lock(slot_->m);
  // The predicate is checked before sleeping and after each wake, so a reply sent before the call
  // returns at once and a spurious wake-up goes back to waiting.
  slot_->cv.wait_for(lock, limit, [&] { return slot_->value.has_value() || slot_->senders_gone; });
  // The value decides, not senders_gone: a reply sent just before the last sender went is still
  // delivered.
  if (!slot_->value) return std::nullopt;
  std::optional<json::Value> v = std::move(slot_->value);
  // A moved-from optional still holds a value, so without the reset a second call would return an
  // emptied reply.
  slot_->value.reset();
  return v;
}

std::pair<ReplySender, ReplyReceiver> reply_channel() {
  auto slot = std::make_shared<detail::ReplySlot>();
  ReplySender s;
  s.token_ = std::make_shared<detail::ReplyToken>();
  s.token_->slot = slot;
  ReplyReceiver r;
  r.slot_ = std::move(slot);
  return {std::move(s), std::move(r)};
}

bool RequestSender::send(ControlRequest request) const {
  if (!token_) return false;
  detail::RequestQueue& q = *token_->queue;
  std::lock_guard lock(q.m);
  // Checked under the lock that the receiver's destructor takes, so no request can slip in after
  // the queue was emptied.
  if (q.receiver_gone) return false;
  q.items.push_back(std::move(request));
  return true;
}

RequestReceiver::~RequestReceiver() {
  if (!queue_) return;
  std::deque<ControlRequest> dropped;
  {
    std::lock_guard lock(queue_->m);
    queue_->receiver_gone = true;
    dropped.swap(queue_->items);
  }
  // The queued requests' reply senders go here, outside the lock: their waiters wake.
}

std::optional<ControlRequest> RequestReceiver::try_recv() {
  if (!queue_) return std::nullopt;
  std::lock_guard lock(queue_->m);
  if (queue_->items.empty()) return std::nullopt;
  ControlRequest r = std::move(queue_->items.front());
  queue_->items.pop_front();
  return r;
}

bool RequestReceiver::connected() const {
  if (!queue_) return false;
  std::lock_guard lock(queue_->m);
  // False does not mean empty: requests queued before the last sender went can still be taken with
  // try_recv.
  return !queue_->senders_gone;
}

std::pair<RequestSender, RequestReceiver> request_channel() {
  auto queue = std::make_shared<detail::RequestQueue>();
  RequestSender s;
  s.token_ = std::make_shared<detail::RequestToken>();
  s.token_->queue = queue;
  RequestReceiver r;
  r.queue_ = std::move(queue);
  return {std::move(s), std::move(r)};
}

}  // namespace zadoziv::control
