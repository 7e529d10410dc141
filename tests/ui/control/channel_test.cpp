// The request and reply channels across threads.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "ui/control/channel.hpp"

using namespace zadoziv;
using namespace std::chrono_literals;

// Checks how the two channels behave as their ends go away. A reply arrives while one copy of the
// sender lives, a waiter wakes when the last copy is dropped, and sends fail once the receiver is
// destroyed. The sleeping helper threads give the waiter time to block first.
TEST(ControlChannel, ReplyCrossesThreadsAndClonesKeepItOpen) {
  auto [sender, receiver] = control::reply_channel();
  control::ReplySender clone = sender;
  sender = {};  // the original is gone; the clone still answers
  std::thread t([c = clone] { std::this_thread::sleep_for(20ms), (void)c.send(json::Value(7)); });
  clone = {};
  auto v = receiver.wait_for(5s);
  t.join();
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 7);
}

TEST(ControlChannel, DroppedSendersWakeTheWaiterAtOnce) {
  auto [sender, receiver] = control::reply_channel();
  std::thread t([s = std::move(sender)]() mutable {
    std::this_thread::sleep_for(20ms);
    s = {};
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(receiver.wait_for(10s));
  // The 5s bound lies well under the 10s timeout, so only a wake-up caused by the drop can pass.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  t.join();
}

TEST(ControlChannel, SendsFailOnceTheReceiverIsGone) {
  auto [requests, inbox] = control::request_channel();
  auto [reply, waiter] = control::reply_channel();
  ASSERT_TRUE(requests.send({"a", json::Value::object(), reply}));
  {
    // `w2` dies with this block while its request stays queued; sending needs only the inbox to be
    // alive.
    auto [r2, w2] = control::reply_channel();
    EXPECT_TRUE(requests.send({"b", json::Value::object(), r2}));
  }
  auto first = inbox.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->method, "a");
  { auto gone = std::move(inbox); }
  EXPECT_FALSE(requests.send({"c", json::Value::object(), {}}));
  // The request dropped with the receiver took its reply sender along.
  reply = {};
  // `first` holds a copy of `reply`, so both must go before the channel has no sender.
  first.reset();
  EXPECT_FALSE(waiter.wait_for(1s));
}

TEST(ControlChannel, ReplyToAGoneWaiterFails) {
  auto [sender, receiver] = control::reply_channel();
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(json::Value(1)));
}
