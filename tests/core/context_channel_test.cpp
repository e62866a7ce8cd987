/*
 * Checks the two building blocks for stopping threads and passing values between them: a tree of
 * contexts whose end travels down to the children, and a bounded channel whose Receive returns on
 * a value, a close or the end of a context. Threads capture a Context by copy; copies share one
 * state, so cancelling one wakes a waiter on another. The waking threads sleep 50 ms first, which
 * gives the main thread time to start waiting.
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
  Context a = root.Child();
  Context b = a.Child();
  Context sibling = root.Child();
  a.Cancel();
  EXPECT_TRUE(a.Done());
  EXPECT_TRUE(b.Done());
  EXPECT_FALSE(root.Done());
  EXPECT_FALSE(sibling.Done());
  root.Cancel();
  EXPECT_TRUE(sibling.Done());
  // A child made after the parent ended is born ended.
  EXPECT_TRUE(root.Child().Done());
}

TEST(Context, SaysWhyItEnded) {
  Context running;
  EXPECT_STREQ(running.ErrText(), "");

  Context cancelled;
  Context cancelledChild = cancelled.Child();
  cancelled.Cancel();
  EXPECT_STREQ(cancelled.ErrText(), "context canceled");
  EXPECT_STREQ(cancelledChild.ErrText(), "context canceled");

  Context expired;
  Context expiredChild = expired.Child();
  Context grandchild = expiredChild.Child();
  expired.Expire();
  EXPECT_STREQ(expired.ErrText(), "context deadline exceeded");
  EXPECT_STREQ(grandchild.ErrText(), "context deadline exceeded");
  EXPECT_STREQ(expired.Child().ErrText(), "context deadline exceeded") << "a child made after the end";
  expired.Cancel();
  EXPECT_STREQ(expired.ErrText(), "context deadline exceeded") << "the first cause stays";

  Context parent;
  Context ownLimit = parent.Child();
  ownLimit.Expire();
  EXPECT_STREQ(parent.ErrText(), "") << "a child's limit does not end its parent";
  DeadlineContext limited(parent, std::chrono::milliseconds(10));
  // The parent never ends, so this wait can return only because the 10 ms limit ran out.
  limited.Ctx().Wait();
  EXPECT_STREQ(limited.Ctx().ErrText(), "context deadline exceeded");
}

TEST(Context, SleepIsInterruptedByCancel) {
  Context ctx;
  std::thread t([ctx] {
    std::this_thread::sleep_for(50ms);
    ctx.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  // SleepFor returns false when it is cut short and true after a full sleep. The 10 s bound lies
  // far from both the 50 ms cancel and the 30 s sleep, so a slow machine does not blur the result.
  EXPECT_FALSE(ctx.SleepFor(30s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  t.join();
  EXPECT_TRUE(Context().SleepFor(1ms));
}

TEST(Context, CallbacksRunOnceAndCanBeRemoved) {
  Context ctx;
  int ran = 0, removed = 0;
  ctx.OnCancel([&] { ++ran; });
  auto id = ctx.OnCancel([&] { ++removed; });
  ctx.RemoveCallback(id);
  ctx.Cancel();
  // Ending a context twice must not run its callbacks again, so ran stays at 1.
  ctx.Cancel();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(removed, 0);
  ctx.OnCancel([&] { ++ran; });  // already ended: runs at once
  EXPECT_EQ(ran, 2);
}

TEST(Channel, NonBlockingSendReportsFullAndClosed) {
  Channel<int> ch(2);
  EXPECT_EQ(ch.TrySend(1), SendResult::Sent);
  EXPECT_EQ(ch.TrySend(2), SendResult::Sent);
  EXPECT_EQ(ch.TrySend(3), SendResult::Full);
  ch.Close();
  // The channel is full as well as closed at this point, and closed is what gets reported. Closing
  // stops new sends but keeps queued values: 1 and 2 still arrive, and only then does Receive
  // return nothing.
  EXPECT_EQ(ch.TrySend(4), SendResult::Closed);
  Context ctx;
  EXPECT_EQ(ch.Receive(ctx), 1);
  EXPECT_EQ(ch.Receive(ctx), 2);
  EXPECT_EQ(ch.Receive(ctx), std::nullopt);
  EXPECT_TRUE(ch.Drained());
}

TEST(Channel, ReceiveWakesOnContextEnd) {
  Channel<int> ch(1);
  Context ctx;
  std::thread t([ctx] {
    std::this_thread::sleep_for(50ms);
    ctx.Cancel();
  });
  EXPECT_EQ(ch.Receive(ctx), std::nullopt);
  t.join();
  // An empty result alone does not say why Receive returned. Here the context ended and the
  // channel itself is still open.
  EXPECT_FALSE(ch.Closed());
}

TEST(Channel, ReceiveWakesOnClose) {
  Channel<int> ch(1);
  Context ctx;
  std::thread t([&ch] {
    std::this_thread::sleep_for(50ms);
    ch.Close();
  });
  EXPECT_EQ(ch.Receive(ctx), std::nullopt);
  t.join();
}

TEST(Channel, ProducerNeverBlocksOnSlowConsumer) {
  Channel<int> ch(10);
  Context ctx;
  std::atomic<int> dropped = 0;
  std::thread producer([&] {
    for (int i = 0; i < 10000; ++i)
      if (ch.TrySend(i) == SendResult::Full) ++dropped;
    ch.Close();
  });
  // Nobody receives before this join, so a send that blocked on a full channel would hang here.
  // The values 0 to 9 fill the ten places and the other 9990 are counted as dropped.
  producer.join();  // finishes although nobody has received yet
  int received = 0, last = -1;
  // ctx is never cancelled; the loop ends because the channel is closed and has been emptied.
  while (auto v = ch.Receive(ctx)) {
    EXPECT_GT(*v, last);
    last = *v;
    ++received;
  }
  EXPECT_EQ(received + dropped, 10000);
  EXPECT_EQ(received, 10);
}

}  // namespace
}  // namespace vorna
