// A recording stand-in for avahi-publish-service, put first on PATH by the tests.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_mpv.hpp"
#include "support/proc.hpp"

namespace quillet::testing {

struct AvahiCall {
  pid_t pid = -1;
  std::vector<std::string> args;  // without the program
  std::string stdin_target, stdout_target, stderr_target;
};

// What the fake does once it has recorded its call: end, or keep announcing
// (as the real program does) until SIGTERM, or until SIGKILL.
enum class AvahiStay { Exit, UntilTerm, IgnoringTerm };

class FakeAvahi {
 public:
  explicit FakeAvahi(AvahiStay stay = AvahiStay::Exit) : dir_(temp_path("fake-avahi")) {
    std::filesystem::create_directories(dir_ + "/bin");
    std::filesystem::create_directories(dir_ + "/calls");
    const std::string script = dir_ + "/bin/avahi-publish-service";
    std::ofstream(script) << "#!/bin/sh\n"
                             "f=\"" + dir_ + "/calls/$$\"\n"
                             "i=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1)\n"
                             "e=$(readlink /proc/$$/fd/2)\n"
                             "{ for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
                             "  printf 'stdin=%s\\nstdout=%s\\nstderr=%s\\n' \"$i\" \"$o\" \"$e\"\n"
                             "} > \"$f.tmp\" && mv \"$f.tmp\" \"$f.rec\"\n" +
                             std::string(stay == AvahiStay::IgnoringTerm ? "trap '' TERM\n" : "") +
                             std::string(stay != AvahiStay::Exit ? "exec " + dir_ + "/bin/announcing 600\n" : "");
    ::chmod(script.c_str(), 0755);
    // A sleep under a name of this fake's own, so that running() finds it.
    std::filesystem::create_symlink("/bin/sleep", dir_ + "/bin/announcing");
  }
  ~FakeAvahi() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string bin_dir() const { return dir_ + "/bin"; }

  // Processes of this fake that are alive, started or already announcing.
  std::vector<pid_t> running() const {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::stol(name));
      auto args = proc_cmdline(pid);
      bool ours = false;
      for (size_t i = 0; i < args.size() && i < 2; ++i) ours = ours || args[i].rfind(dir_ + "/", 0) == 0;
      if (ours && proc_alive(pid)) out.push_back(pid);
    }
    return out;
  }
  std::string dir() const { return dir_; }

  // The finished calls, waiting up to `ms` for at least `n` of them; ordered by argument list.
  std::vector<AvahiCall> calls(size_t n, int ms = 5000) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::vector<AvahiCall> out;
    while (true) {
      out = read_calls();
      if (out.size() >= n || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::sort(out.begin(), out.end(),
              [](const AvahiCall& a, const AvahiCall& b) { return a.args < b.args; });
    return out;
  }

 private:
  std::vector<AvahiCall> read_calls() const {
    std::vector<AvahiCall> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_ + "/calls", ec)) {
      if (e.path().extension() != ".rec") continue;
      AvahiCall call;
      call.pid = static_cast<pid_t>(std::stol(e.path().stem().string()));
      std::ifstream in(e.path());
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind("arg=", 0) == 0) call.args.push_back(line.substr(4));
        else if (line.rfind("stdin=", 0) == 0) call.stdin_target = line.substr(6);
        else if (line.rfind("stdout=", 0) == 0) call.stdout_target = line.substr(7);
        else if (line.rfind("stderr=", 0) == 0) call.stderr_target = line.substr(7);
      }
      out.push_back(std::move(call));
    }
    return out;
  }
  std::string dir_;
};

}  // namespace quillet::testing
