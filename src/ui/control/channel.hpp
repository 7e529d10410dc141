#pragma once
// The channels between the control server's connection threads and the main thread.
//
// The request channel is unbounded and has many senders (the accept thread and every
// connection thread hold one) and one receiver (the application object's, drained once
// per frame). Each request carries the sending end of its own reply channel, which holds
// one JSON value: the connection thread keeps the receiving end and waits on it. A reply
// sender may be cloned (a screenshot keeps a clone until its picture arrives); when the
// last clone is dropped without a reply, the waiting side learns at once that none will
// come. Sends never block; a send to a dropped receiver fails.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/json_box.hpp"

namespace zadoziv::control {

namespace detail {
struct ReplySlot;
struct ReplyToken;
struct RequestQueue;
struct RequestToken;
}  // namespace detail

class ReplySender {
 public:
  ReplySender() = default;
  // Delivers the reply; false when nobody waits for it any more (or it was sent before).
  bool send(json::Value reply) const;
  explicit operator bool() const { return token_ != nullptr; }

 private:
  friend std::pair<ReplySender, class ReplyReceiver> reply_channel();
  std::shared_ptr<detail::ReplyToken> token_;  // shared by the clones
};

class ReplyReceiver {
 public:
  ReplyReceiver() = default;
  ~ReplyReceiver();
  ReplyReceiver(ReplyReceiver&&) noexcept = default;
  ReplyReceiver& operator=(ReplyReceiver&&) noexcept = default;
  // The reply, or none when the time ran out or every sender was dropped unanswered.
  std::optional<json::Value> wait_for(std::chrono::milliseconds limit);

 private:
  friend std::pair<ReplySender, ReplyReceiver> reply_channel();
  std::shared_ptr<detail::ReplySlot> slot_;
};

std::pair<ReplySender, ReplyReceiver> reply_channel();

// One request as a connection thread read it.
struct ControlRequest {
  std::string method;
  json::Box params;
  ReplySender reply;
};

class RequestSender {
 public:
  RequestSender() = default;
  // Queues the request; false when the receiving end is gone.
  bool send(ControlRequest request) const;
  explicit operator bool() const { return token_ != nullptr; }

 private:
  friend std::pair<RequestSender, class RequestReceiver> request_channel();
  std::shared_ptr<detail::RequestToken> token_;
};

class RequestReceiver {
 public:
  RequestReceiver() = default;
  ~RequestReceiver();
  RequestReceiver(RequestReceiver&&) noexcept = default;
  RequestReceiver& operator=(RequestReceiver&&) noexcept = default;
  // The oldest queued request, without waiting; none when the queue is empty.
  std::optional<ControlRequest> try_recv();
  // Whether some sender still exists (a receiver without senders never yields again).
  bool connected() const;
  explicit operator bool() const { return queue_ != nullptr; }

 private:
  friend std::pair<RequestSender, RequestReceiver> request_channel();
  std::shared_ptr<detail::RequestQueue> queue_;
};

std::pair<RequestSender, RequestReceiver> request_channel();

}  // namespace zadoziv::control
