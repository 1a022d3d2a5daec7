/*
 * Tests the two message types of core/channel: a queued channel that hands values to one receiver
 * in send order, and a watch that keeps just the latest value with a version count. In both, the
 * receiver's waker is a callback that the sending side runs, so the tests count its calls with a
 * plain int on one thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/channel.hpp"

namespace quillet {

TEST(Channel, KeepsOrderAndFailsAfterReceiverIsGone) {
  auto [tx, rx] = make_channel<int>();
  int woken = 0;
  rx.set_waker([&] { ++woken; });
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx.send(2));
  // The waker runs once for each successful send, not once per batch, so two sends give two calls.
  EXPECT_EQ(woken, 2);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  { Receiver<int> gone = std::move(rx); }
  EXPECT_FALSE(tx.send(3));
}

TEST(Channel, ManyProducers) {
  auto [tx, rx] = make_channel<int>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([tx = tx] {
      for (int i = 0; i < 1000; ++i) tx.send(i);
    });
  for (auto& t : threads) t.join();
  int n = 0;
  while (rx.try_recv()) ++n;
  // 4 threads times 1000 sends gives 4000, so no value is lost or duplicated under contention.
  EXPECT_EQ(n, 4000);
}

TEST(Watch, KeepsOnlyTheNewestValue) {
  auto [tx, rx] = make_watch<int>(7);
  EXPECT_EQ(rx.borrow(), 7);
  tx.send(8);
  tx.send(9);
  EXPECT_EQ(rx.borrow(), 9);
  // The version counts sends since creation: the initial 7 is version 0, and the sends of 8 and 9
  // bring it to 2.
  EXPECT_EQ(rx.version(), 2u);
}

}  // namespace quillet

namespace quillet {

TEST(Watch, WakesItsWatcherOnSendAndOnWake) {
  auto [tx, rx] = make_watch<int>(0);
  int woken = 0;
  rx.set_waker([&] { ++woken; });
  tx.send(1);
  tx.wake();
  // wake() runs the waker without storing a value, so the version stays at 1 from the single send.
  EXPECT_EQ(woken, 2);
  EXPECT_EQ(rx.borrow(), 1);
  EXPECT_EQ(rx.version(), 1u);
}

}  // namespace quillet
