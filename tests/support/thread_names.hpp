// The names of this process's threads, as `top -H` and debuggers show them.
#pragma once

#include <string>
#include <vector>

namespace quillet::testing {

// One entry per thread now running (from /proc/self/task/*/comm).
std::vector<std::string> thread_names();
// The calling thread's name.
std::string this_thread_name();

}  // namespace quillet::testing
