// Figures of this process from /proc/self: its thread count and its memory lines.
// Header-only, so that the benchmarks (and the bare floor window) can use them too.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace quillet::testing {

// Threads of this process now running.
inline size_t thread_count() {
  size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// The value of a /proc/self/status line ("VmRSS:", "VmHWM:"), in KiB; -1 when absent.
inline long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

}  // namespace quillet::testing
