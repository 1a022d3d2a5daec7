// Starting a program under test as a child process, in a directory and environment of its own.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace quillet::testing {

// Starts `argv` (argv[0] is the path) in `cwd` with exactly `env`, standard input
// from /dev/null and standard output and error on `out_fd` and `err_fd` (the same
// descriptor for one stream of both). The pid, or -1. Exit codes 126 and 127 of the
// child say that `cwd` or the program could not be used.
pid_t launch(const std::vector<std::string>& argv, const std::string& cwd,
             const std::map<std::string, std::string>& env, int out_fd, int err_fd);

}  // namespace quillet::testing
