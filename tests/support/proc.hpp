// Reading processes from /proc for tests: arguments, parent and state, live children.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quillet::testing {

// The whole file as bytes ("" when it cannot be read).
std::string read_file(const std::string& path);
// The NUL-ended pieces of `bytes` (as in /proc/<pid>/cmdline); an unended tail is dropped.
std::vector<std::string> split_nul(const std::string& bytes);
// The arguments of a process, argv[0] first (empty when it is gone).
std::vector<std::string> proc_cmdline(pid_t pid);
// The parent pid and the one-letter state from /proc/<pid>/stat; -1 when gone.
pid_t proc_parent(pid_t pid, char* state = nullptr);
// Children of this process that are alive (not zombies).
int live_children();
// Children of `parent` that are alive (not zombies).
std::vector<pid_t> live_children_of(pid_t parent);
// The process exists and is neither a zombie nor dead.
bool proc_alive(pid_t pid);

}  // namespace quillet::testing
