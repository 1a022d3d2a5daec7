/*
 * Lists thread names by reading each /proc/self/task/<tid>/comm file, and reads the calling
 * thread's own name through pthread.
 */
#include "support/thread_names.hpp"

#include <dirent.h>
#include <pthread.h>

#include <fstream>

namespace quillet::testing {

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return names;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

std::string this_thread_name() {
  // Sixteen zeroed bytes hold the longest Linux thread name plus its terminator; a failed call
  // leaves the name empty.
  char buf[16] = {};
  (void)pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

}  // namespace quillet::testing
