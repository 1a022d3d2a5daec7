// Preloaded into the program by startup_bench: writes the monotonic time of the
// first finished buffer swap (the first frame shown) to the descriptor named by
// STARTUP_PROBE_FD, then stays out of the way.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

struct SDL_Window;

extern "C" void SDL_GL_SwapWindow(SDL_Window* window) {
  using Swap = void (*)(SDL_Window*);
  static Swap real = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "SDL_GL_SwapWindow"));
  static std::atomic<bool> reported{false};
  if (real != nullptr) real(window);
  if (reported.exchange(true)) return;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const char* fd_text = std::getenv("STARTUP_PROBE_FD");
  if (fd_text == nullptr) return;
  char line[64];
  int n = std::snprintf(line, sizeof line, "%lld\n",
                        static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  if (n > 0) (void)!::write(std::atoi(fd_text), line, static_cast<size_t>(n));
}
