// The task runtime: what a failing task leaves behind, and its threads' names.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/runtime.hpp"
#include "support/log_capture.hpp"

namespace quillet {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, AFailingTaskIsLoggedAndTheWorkersGoOn) {
  testing::LogCapture log;
  const unsigned workers = runtime::worker_count();
  for (unsigned i = 0; i <= workers; ++i)
    runtime::spawn([] { throw std::runtime_error("kapot\nnep regel"); });
  runtime::spawn([] { throw 42; });
  runtime::spawn_long([] { throw std::logic_error("lange taak"); });
  // Outside text stays on one line.
  EXPECT_TRUE(log.wait_for("ERROR quillet::runtime: Background task failed: kapot\\nnep regel"));
  EXPECT_TRUE(log.wait_for("ERROR quillet::runtime: Background task failed: unknown exception"));
  EXPECT_TRUE(log.wait_for("ERROR quillet::runtime: Background task failed: lange taak"));

  // Every worker is still there: as many tasks as workers run at the same time.
  std::atomic<unsigned> arrived{0};
  std::atomic<unsigned> left{0};
  for (unsigned i = 0; i < workers; ++i) {
    runtime::spawn([&] {
      ++arrived;
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (arrived < workers && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
      ++left;
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (left < workers && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(arrived.load(), workers);
  EXPECT_EQ(left.load(), workers);
}

}  // namespace
}  // namespace quillet
