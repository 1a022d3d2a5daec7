#include "core/runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "core/text.hpp"

namespace quillet::runtime {

namespace {
std::once_flag g_once;
asio::thread_pool* g_pool = nullptr;  // never destroyed: tasks are dropped at exit
unsigned g_workers = 0;

void log_dropped(const char* what) noexcept {
  try {
    QLOG_ERROR(log::kRuntime, "Background task failed: {}",
               what != nullptr ? text::escape_control(what, 512) : "unknown exception");
  } catch (...) {
    // Nothing is left to tell it with.
  }
}

// A task ends here whatever it throws: nothing may take a worker down.
void run_task(std::function<void()>& task) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    log_dropped(e.what());
  } catch (...) {
    log_dropped(nullptr);
  }
}
}  // namespace

void init(unsigned workers) {
  std::call_once(g_once, [workers] {
    unsigned n = workers;
    if (n == 0) n = std::max(4u, std::thread::hardware_concurrency());
    g_workers = n;
    g_pool = new asio::thread_pool(n);
  });
}

unsigned worker_count() {
  init();
  return g_workers;
}

void spawn(std::function<void()> task) {
  init();
  asio::post(*g_pool, [t = std::move(task)]() mutable { run_task(t); });
}

void spawn_long(std::function<void()> task) {
  std::thread([t = std::move(task)]() mutable { run_task(t); }).detach();
}

}  // namespace quillet::runtime
