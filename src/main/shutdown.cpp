#include "main/shutdown.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/spawn.hpp"

namespace quillet {

namespace {

std::atomic<bool> g_stop{false};
// What a stop signal asks of the window; set once, before the signal thread starts.
void (*g_on_stop)() = nullptr;

// Children get this long in all to end before the program exits.
constexpr std::chrono::milliseconds kTermGrace{900};
constexpr std::chrono::milliseconds kKillWait{100};
// A window that has not closed this long after a stop signal (a display
// server that stopped answering, say) does not keep the program alive.
constexpr std::chrono::seconds kStopDeadline{5};

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void take_stop_signals() {
  const sigset_t set = stop_set();
  while (true) {
    int sig = 0;
    if (::sigwait(&set, &sig) != 0) continue;
    g_stop = true;
    // Before the window exists the flag is read by start-up; after it has
    // closed or failed the request has no effect.
    if (g_on_stop) g_on_stop();
    std::this_thread::sleep_for(kStopDeadline);
    exit_process(1);
  }
}

}  // namespace

void watch_stop_signals(void (*on_stop)()) {
  g_on_stop = on_stop;
  const sigset_t set = stop_set();
  sigset_t old;
  if (::pthread_sigmask(SIG_BLOCK, &set, &old) != 0) return;
  try {
    runtime::spawn_long(take_stop_signals, "stop-signals");
  } catch (const std::exception&) {
    // Nobody would take them: the signals keep their default action.
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
}

bool stop_requested() { return g_stop.load(); }

void exit_process(int status) {
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    while (true) ::pause();
  }
  terminate_children(kTermGrace, kKillWait);
  log::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

}  // namespace quillet
