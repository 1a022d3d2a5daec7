// The task runtime: what a failing task leaves behind, and its threads' names.
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "support/log_capture.hpp"
#include "support/thread_names.hpp"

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

// The name a task finds its thread under; empty when it does not run in time.
template <class Start>
std::string name_seen_by(Start start) {
  auto seen = std::make_shared<std::promise<std::string>>();
  auto future = seen->get_future();
  start([seen] { seen->set_value(testing::this_thread_name()); });
  return future.wait_for(10s) == std::future_status::ready ? future.get() : "";
}

TEST(Runtime, ThreadsCarryTheirNames) {
  using ::testing::MatchesRegex;
  EXPECT_THAT(name_seen_by([](auto task) { runtime::spawn(task); }), MatchesRegex("worker-[0-9]+"));
  EXPECT_EQ(name_seen_by([](auto task) { runtime::spawn_long(task, "eventserver"); }), "eventserver");
  EXPECT_EQ(name_seen_by([](auto task) { runtime::spawn_long(task); }), "long-task");
  // The system keeps 15 bytes of a name.
  EXPECT_EQ(name_seen_by([](auto task) { runtime::spawn_long(task, "a-name-of-twenty-six-bytes"); }),
            "a-name-of-twent");

  testing::LogCapture log;
  QLOG_INFO(log::kMain, "the writer runs");
  ASSERT_TRUE(log.wait_for("the writer runs"));
  const auto names = testing::thread_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "log-writer"), names.end());
}

}  // namespace
}  // namespace quillet
