/*
 * Drives contexts and channels from outside, with short-lived threads acting as canceller, closer
 * or producer. Contexts form a tree in which an end travels down to the descendants and keeps its
 * first cause; a channel is a bounded queue whose receive can be ended by its own close or by a
 * context. Several tests pass by returning at all, so a lost wake-up shows as a hang or a long
 * delay.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/channel.h"
#include "core/context.h"
#include "core/deadline.h"

namespace vorna {
namespace {

using namespace std::chrono_literals;

TEST(Context, ChildEndsWithParentButNotTheOtherWay) {
  Context root;
  Context a = root.child();
  Context b = a.child();
  Context sibling = root.child();
  a.cancel();
  EXPECT_TRUE(a.done());
  EXPECT_TRUE(b.done());
  EXPECT_FALSE(root.done());
  EXPECT_FALSE(sibling.done());
  root.cancel();
  EXPECT_TRUE(sibling.done());
  // A child made after the parent ended is born ended.
  EXPECT_TRUE(root.child().done());
}

TEST(Context, SaysWhyItEnded) {
  Context running;
  EXPECT_STREQ(running.errText(), "");

  Context cancelled;
  Context cancelledChild = cancelled.child();
  cancelled.cancel();
  EXPECT_STREQ(cancelled.errText(), "context canceled");
  EXPECT_STREQ(cancelledChild.errText(), "context canceled");

  Context expired;
  Context expiredChild = expired.child();
  Context grandchild = expiredChild.child();
  expired.expire();
  EXPECT_STREQ(expired.errText(), "context deadline exceeded");
  EXPECT_STREQ(grandchild.errText(), "context deadline exceeded");
  EXPECT_STREQ(expired.child().errText(), "context deadline exceeded") << "a child made after the end";
  expired.cancel();
  EXPECT_STREQ(expired.errText(), "context deadline exceeded") << "the first cause stays";

  Context parent;
  Context ownLimit = parent.child();
  ownLimit.expire();
  EXPECT_STREQ(parent.errText(), "") << "a child's limit does not end its parent";
  DeadlineContext limited(parent, std::chrono::milliseconds(10));
  // The parent is still running here, so the 10 ms limit is what brings wait() back, and the cause
  // is the deadline.
  limited.ctx().wait();
  EXPECT_STREQ(limited.ctx().errText(), "context deadline exceeded");
}

TEST(Context, SleepIsInterruptedByCancel) {
  Context ctx;
  // The thread cancels its own copy of ctx, which works because copies share one state.
  std::thread t([ctx] {
    std::this_thread::sleep_for(50ms);
    ctx.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ctx.sleep_for(30s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  t.join();
  EXPECT_TRUE(Context().sleep_for(1ms));
}

TEST(Context, CallbacksRunOnceAndCanBeRemoved) {
  Context ctx;
  int ran = 0, removed = 0;
  ctx.onCancel([&] { ++ran; });
  auto id = ctx.onCancel([&] { ++removed; });
  ctx.removeCallback(id);
  ctx.cancel();
  ctx.cancel();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(removed, 0);
  ctx.onCancel([&] { ++ran; });  // already ended: runs at once
  EXPECT_EQ(ran, 2);
}

TEST(Channel, NonBlockingSendReportsFullAndClosed) {
  Channel<int> ch(2);
  EXPECT_EQ(ch.trySend(1), SendResult::Sent);
  EXPECT_EQ(ch.trySend(2), SendResult::Sent);
  EXPECT_EQ(ch.trySend(3), SendResult::Full);
  ch.close();
  // Closed wins over Full: the queue still holds 2 of 2 items, yet the answer is Closed. Items
  // queued before the close are then handed out in order before receive reports the end with
  // nullopt.
  EXPECT_EQ(ch.trySend(4), SendResult::Closed);
  Context ctx;
  EXPECT_EQ(ch.receive(ctx), 1);
  EXPECT_EQ(ch.receive(ctx), 2);
  EXPECT_EQ(ch.receive(ctx), std::nullopt);
  EXPECT_TRUE(ch.drained());
}

TEST(Channel, ReceiveWakesOnContextEnd) {
  Channel<int> ch(1);
  Context ctx;
  std::thread t([ctx] {
    std::this_thread::sleep_for(50ms);
    ctx.cancel();
  });
  EXPECT_EQ(ch.receive(ctx), std::nullopt);
  t.join();
  // A nullopt from receive can mean either end, so closed() tells a finished channel from a
  // finished context.
  EXPECT_FALSE(ch.closed());
}

TEST(Channel, ReceiveWakesOnClose) {
  Channel<int> ch(1);
  Context ctx;
  std::thread t([&ch] {
    std::this_thread::sleep_for(50ms);
    ch.close();
  });
  EXPECT_EQ(ch.receive(ctx), std::nullopt);
  t.join();
}

TEST(Channel, ProducerNeverBlocksOnSlowConsumer) {
  Channel<int> ch(10);
  Context ctx;
  std::atomic<int> dropped = 0;
  std::thread producer([&] {
    for (int i = 0; i < 10000; ++i)
      if (ch.trySend(i) == SendResult::Full) ++dropped;
    ch.close();
  });
  producer.join();  // finishes although nobody has received yet
  // With 10 places and no receiver yet, 0 to 9 are kept and the other 9990 sends are dropped.
  // Starting last at -1 lets the first value, 0, pass the order check.
  int received = 0, last = -1;
  while (auto v = ch.receive(ctx)) {
    EXPECT_GT(*v, last);
    last = *v;
    ++received;
  }
  EXPECT_EQ(received + dropped, 10000);
  EXPECT_EQ(received, 10);
}

}  // namespace
}  // namespace vorna
