#include "core/runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <mutex>
#include <thread>

namespace quillet::runtime {

namespace {
std::once_flag g_once;
asio::thread_pool* g_pool = nullptr;  // never destroyed: tasks are dropped at exit
unsigned g_workers = 0;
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
  asio::post(*g_pool, [t = std::move(task)]() mutable {
    try {
      t();
    } catch (...) {
      // A task ends quietly; nothing may take the pool down.
    }
  });
}

void spawn_long(std::function<void()> task) {
  std::thread([t = std::move(task)]() mutable {
    try {
      t();
    } catch (...) {
    }
  }).detach();
}

}  // namespace quillet::runtime
