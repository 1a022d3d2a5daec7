/*
 * Starts a child process: builds the argument and environment arrays before forking, then in the
 * child redirects the standard streams, changes directory and replaces itself with the program.
 */
#include "support/launch.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace quillet::testing {

pid_t launch(const std::vector<std::string>& argv, const std::string& cwd,
             const std::map<std::string, std::string>& env, int out_fd, int err_fd) {
  if (argv.empty()) return -1;
  // Built before the fork: the child only calls what is safe after it.
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Copied because execve takes mutable char pointers into these strings.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0) ::dup2(null_in, 0);
    // _exit leaves the parent's exit handlers unrun in the child; execve returns only on failure,
    // hence 127.
    if (::chdir(cwd.c_str()) != 0) _exit(126);
    ::execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  return pid;
}

}  // namespace quillet::testing
