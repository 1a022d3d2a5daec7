/*
 * Reads process facts straight from /proc text files. read_file returns raw bytes, which split_nul
 * cuts into arguments and proc_parent parses for the state letter and the parent pid.
 * live_children_of runs proc_parent over every numeric /proc entry, and proc_alive and
 * live_children build on these, so a process that vanishes mid-scan simply reads as gone.
 */
#include "support/proc.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace quillet::testing {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> split_nul(const std::string& bytes) {
  std::vector<std::string> out;
  size_t start = 0;
  // Only NUL-ended pieces are kept: "a\0b" gives {"a"}, and "" gives nothing.
  for (size_t nul; (nul = bytes.find('\0', start)) != std::string::npos; start = nul + 1)
    out.push_back(bytes.substr(start, nul - start));
  return out;
}

std::vector<std::string> proc_cmdline(pid_t pid) {
  return split_nul(read_file("/proc/" + std::to_string(pid) + "/cmdline"));
}

pid_t proc_parent(pid_t pid, char* state) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The command in parentheses may itself hold blanks and parentheses.
  size_t close = stat.rfind(')');
  // After the last ')' come a blank, the state, a blank and the parent pid, so fewer than four
  // bytes there means a gone or unreadable process.
  if (close == std::string::npos || close + 4 >= stat.size()) return -1;
  std::istringstream in(stat.substr(close + 2));
  char st = '?';
  pid_t ppid = -1;
  in >> st >> ppid;
  if (state != nullptr) *state = st;
  return ppid;
}

int live_children() { return static_cast<int>(live_children_of(::getpid()).size()); }

std::vector<pid_t> live_children_of(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit names are processes; entries such as "self" are skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    char state = '?';
    const pid_t pid = std::stoi(name);
    if (proc_parent(pid, &state) == parent && state != 'Z') out.push_back(pid);
  }
  return out;
}

bool proc_alive(pid_t pid) {
  char state = '?';
  return proc_parent(pid, &state) >= 0 && state != 'Z' && state != 'X';
}

}  // namespace quillet::testing
