#include "core/runtime.hpp"

#include <pthread.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "core/log.hpp"
#include "core/memory.hpp"
#include "core/text.hpp"

namespace quillet::runtime {

namespace {
std::once_flag g_once;
// Never destroyed, and never out of work: tasks still queued at exit are dropped.
asio::io_context* g_pool = nullptr;
unsigned g_workers = 0;

constexpr size_t kThreadNameMax = 15;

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

void name_this_thread(std::string_view name) {
  const std::string cut(name.substr(0, kThreadNameMax));
  (void)pthread_setname_np(pthread_self(), cut.c_str());
}

void init(unsigned workers) {
  std::call_once(g_once, [workers] {
    memory::limit_arenas();
    unsigned n = workers;
    if (n == 0) n = std::max(4u, std::thread::hardware_concurrency());
    g_workers = n;
    g_pool = new asio::io_context(static_cast<int>(n));
    // Keeps run() from returning when the queue is empty.
    new asio::executor_work_guard<asio::io_context::executor_type>(g_pool->get_executor());
    for (unsigned i = 0; i < n; ++i) {
      std::thread([i] {
        name_this_thread("worker-" + std::to_string(i));
        g_pool->run();
      }).detach();
    }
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

void spawn_long(std::function<void()> task, std::string_view name) {
  std::thread([t = std::move(task), n = std::string(name)]() mutable {
    name_this_thread(n);
    run_task(t);
  }).detach();
}

}  // namespace quillet::runtime
