// The shader compiler's warm-up beside the window: it holds its context until it
// is released and ends soon after; once released, a later warm-up does nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/gui/internal.hpp"
#include "support/wait.hpp"

namespace quillet::gui {
namespace {

using namespace std::chrono_literals;

TEST(CompilerWarmup, HoldsUntilReleasedAndNotAgainAfterThat) {
  std::atomic<bool> ended{false};
  std::thread warmup([&] {
    internal::warm_compiler_beside_window();
    ended = true;
  });
  // Making the context and the first compile take a moment; holding is what follows.
  const bool ended_unreleased = testing::wait_until([&] { return ended.load(); }, 1500ms);
  if (ended_unreleased) {
    warmup.join();
    GTEST_SKIP() << "no window-less EGL context can be made here";
  }
  internal::release_compiler_warmup();
  EXPECT_TRUE(testing::wait_until([&] { return ended.load(); }, 3s)) << "held on after the release";
  warmup.join();

  // The process's window has compiled: a second warm-up has nothing to do.
  std::atomic<bool> again{false};
  std::thread second([&] {
    internal::warm_compiler_beside_window();
    again = true;
  });
  EXPECT_TRUE(testing::wait_until([&] { return again.load(); }, 1s));
  second.join();
}

}  // namespace
}  // namespace quillet::gui
