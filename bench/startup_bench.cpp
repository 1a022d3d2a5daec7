// Start-up figures of the built program beside a reference build, in one run: from
// the start of the process to its first frame on a private Xvfb, and to the first
// answer of its JSON-RPC server. Runs alternate between the programs; the medians
// are printed, with the first frame of the floor (a bare SDL2 + OpenGL window).
//
//   startup_bench [--reference PATH] [--also PATH]... [--runs N] [--program PATH] [--verbose]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child.hpp"
#include "support/ports.hpp"
#include "support/raw_http.hpp"

namespace {

namespace fs = std::filesystem;

// Uses the same monotonic clock that the probe reads, in milliseconds, so the probe's time can be
// subtracted from t0 directly.
double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

using quillet::bench::Child;
using quillet::bench::fake_server_path;
using quillet::bench::start_xvfb;
using quillet::bench::self_dir;

// One JSON-RPC exchange; true once a whole HTTP answer has come back.
bool ask_jsonrpc(uint16_t port) {
  // Fails while the program is not yet listening, and the caller simply tries again.
  quillet::testing::RawHttp c;
  if (!c.connect(port)) return false;
  const std::string body = R"({"jsonrpc":"2.0","method":"JSONRPC.Ping","id":1})";
  // Connection: close gives each probe its own connection. The reply is awaited for at most 2
  // seconds.
  if (!c.send(quillet::testing::post_request(body, "Connection: close\r\n"))) return false;
  const auto reply = c.read_reply(std::chrono::seconds(2));
  // Only a 200 status with "pong" in the body counts; an error status or a half-started server
  // keeps the poller going.
  return reply.status_line.starts_with("HTTP/1.1 200") && reply.body.find("\"pong\"") != std::string::npos;
}

// -1 marks a figure that was not observed in this run.
struct Run {
  double first_frame_ms = -1;
  double first_answer_ms = -1;
};

struct Setup {
  std::string display;
  std::string server_url;
  fs::path dir;    // working directory with config.yaml, stub avahi tools
  // Path of the preloaded probe library, handed to each program through LD_PRELOAD.
  std::string probe;
};

Run run_once(const std::string& program, const Setup& setup, bool answers) {
  // A port picked for each run is written into the program's config and polled below.
  const uint16_t port = quillet::testing::free_tcp_port();
  {
    // The config is rewritten on every run, and the scope closes the file before the program
    // starts.
    std::ofstream cfg(setup.dir / "config.yaml");
    cfg << "jellyfin:\n  server_url: \"" << setup.server_url << "\"\n  username: \"demo\"\n"
        << "player:\n  ipc_socket: \"" << (setup.dir / "mpv.sock").string() << "\"\n  fullscreen: false\n"
        << "kodi_rpc:\n  enabled: true\n  http_port: " << port << "\n";
  }
  int fds[2];
  // Both ends are close-on-exec, but dup2 onto descriptor 3 clears that flag on the copy, so the
  // program keeps only fd 3. A failed pipe gives a Run with both figures -1.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  std::vector<std::string> env_text;
  // Display, Wayland, PATH and LD_PRELOAD entries are dropped so the values set below are the only
  // ones. Without a Wayland variable, the program has only the X display on Xvfb.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    for (const char* drop : {"DISPLAY=", "WAYLAND_DISPLAY=", "WAYLAND_SOCKET=", "PATH=", "LD_PRELOAD="})
      if (v.rfind(drop, 0) == 0) v.clear();
    if (!v.empty()) env_text.push_back(v);
  }
  const char* path = std::getenv("PATH");
  // The stub directory comes first on PATH, so the avahi stub shadows any installed tool. If PATH
  // is unset, /usr/bin:/bin is used.
  env_text.push_back("PATH=" + (setup.dir / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  env_text.push_back("DISPLAY=" + setup.display);
  env_text.push_back("LD_PRELOAD=" + setup.probe);
  // Must match the dup2 onto descriptor 3 in the child.
  env_text.push_back("STARTUP_PROBE_FD=3");
  env_text.push_back("NO_COLOR=1");
  // envp points into env_text's strings; the child gets its own copy of them at fork.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string prog = program;
  // execve wants non-const char*, hence the mutable copy of the path.
  char* argv[] = {prog.data(), nullptr};

  Run run;
  std::atomic<bool> stop{false};
  // t0 is taken just before fork, so both figures include fork and exec.
  const double t0 = now_ms();
  pid_t pid = ::fork();
  // The child gets /dev/null for stdin, stdout and stderr and the pipe's write end as fd 3. It
  // then enters the set-up folder so config.yaml is found by relative path. 126 and 127 mark a
  // failed chdir or exec.
  if (pid == 0) {
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    ::dup2(fds[1], 3);
    if (::chdir(setup.dir.c_str()) != 0) _exit(126);
    ::execve(prog.c_str(), argv, envp.data());
    _exit(127);
  }
  ::close(fds[1]);
  // Polls every 0.5 ms, for at most 10 s from t0, until an answer comes or stop is set.
  std::thread rpc([&] {
    while (!stop && now_ms() - t0 < 10000) {
      if (ask_jsonrpc(port)) {
        run.first_answer_ms = now_ms() - t0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  // The parent closed its write end above, so a program that dies before its first frame gives end
  // of file here. Otherwise the wait is bounded by 20000.
  const std::string line = quillet::bench::read_line(fds[0], 20000);
  ::close(fds[0]);
  // The probe writes nanoseconds, and /1e6 turns them into milliseconds: a line of 12345678900000
  // is 12345678.9 ms, and with t0 = 12345000.0 that is 678.9 ms. An empty line leaves the figure
  // at -1.
  if (!line.empty()) run.first_frame_ms = std::strtoll(line.c_str(), nullptr, 10) / 1e6 - t0;
  // Give the JSON-RPC side its chance, then end the program (it has no quit command).
  for (int i = 0; answers && i < 5000 && run.first_answer_ms < 0 && now_ms() - t0 < 10000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The poller is stopped and joined before the kill, so it cannot record an answer after the
  // program is gone.
  stop = true;
  rpc.join();
  ::kill(pid, SIGKILL);
  int st;
  ::waitpid(pid, &st, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the X server drops the window
  return run;
}

// Collected per subject over all rounds. A failure is a run that lacks a figure the subject should
// give.
struct Figures {
  std::vector<double> frame, answer;
  int failures = 0;
};

// Returns -1 for no values. An even count averages the two middle values: {1,2,3,4} gives 2.5.
double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void print_row(const char* what, const std::vector<double>& v) {
  if (v.empty()) {
    std::printf("  %-34s      none\n", what);
    return;
  }
  std::printf("  %-34s %8.1f ms median  (%.1f to %.1f, %zu runs)\n", what, median(v),
              *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), v.size());
}

}  // namespace

int main(int argc, char** argv) {
  // By default the program is found relative to the bench binary's parent folder.
  std::string program = (self_dir().parent_path() / "src/quillet").string();
  std::string reference;
  std::vector<std::string> others;
  int runs = 7;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Each option with a value needs a following argument; anything else prints the usage and
    // exits with 2. --also may repeat.
    if (a == "--reference" && i + 1 < argc) {
      reference = argv[++i];
    } else if (a == "--program" && i + 1 < argc) {
      program = argv[++i];
    } else if (a == "--also" && i + 1 < argc) {
      others.push_back(argv[++i]);
    } else if (a == "--verbose") {
      verbose = true;
    } else if (a == "--runs" && i + 1 < argc) {
      // Non-numeric or non-positive counts become 1.
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: startup_bench [--reference PATH] [--also PATH]... [--runs N] [--program PATH] [--verbose]\n");
      return 2;
    }
  }
  // The programs run in the set-up's folder: their paths must not depend on ours.
  program = fs::absolute(program).string();
  // The children change into setup.dir, so relative paths would no longer resolve.
  if (!reference.empty()) reference = fs::absolute(reference).string();
  for (std::string& o : others) o = fs::absolute(o).string();
  // The floor window is optional and is measured only if it exists.
  const std::string floor = (self_dir() / "floor_window").string();
  Setup setup;
  // The probe library's path is fixed at build time.
  setup.probe = STARTUP_PROBE_PATH;
  const std::string server_bin = fake_server_path();
  // Only these three are checked; a missing reference or --also path shows up as runs without
  // figures.
  for (const std::string& f : {program, server_bin, setup.probe}) {
    if (!fs::exists(f)) {
      std::fprintf(stderr, "startup_bench: %s is missing\n", f.c_str());
      return 1;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  Child xvfb;
  // Xvfb's first output line is its display number, used to build DISPLAY below.
  if (!start_xvfb(xvfb)) {
    std::fprintf(stderr, "startup_bench: Xvfb did not start\n");
    return 1;
  }
  Child server;
  // The fake media server's first output line is its URL, written into each config.
  if (!server.start({server_bin}, false)) {
    std::fprintf(stderr, "startup_bench: the fake media server did not start\n");
    return 1;
  }
  setup.display = ":" + xvfb.first_line;
  setup.server_url = server.first_line;
  char tmpl[] = "/tmp/startup_bench.XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  setup.dir = tmpl;
  // Zeroconf tools that end at once: the figures need no announcement, and none is left behind.
  fs::create_directories(setup.dir / "bin");
  {
    // The stub exits at once, and owner_all makes it executable.
    std::ofstream stub(setup.dir / "bin/avahi-publish-service");
    stub << "#!/bin/sh\nexit 0\n";
  }
  fs::permissions(setup.dir / "bin/avahi-publish-service", fs::perms::owner_all);

  struct Subject {
    std::string name, path;
    Figures fig;
    bool answers = true;  // the floor has no JSON-RPC server
  };
  // Every round runs each subject once in this order, so slow drift of the machine touches all of
  // them alike.
  std::vector<Subject> subjects{{"this build", program, {}}};
  if (!reference.empty()) subjects.push_back({"reference", reference, {}});
  for (const std::string& o : others) subjects.push_back({"also", o, {}});
  if (fs::exists(floor)) subjects.push_back({"floor (bare SDL2 + OpenGL 3.3 window)", floor, {}, false});
  // The warm-up runs are discarded.
  run_once(program, setup, true);  // warms the page cache and the X server
  if (!reference.empty()) run_once(reference, setup, true);
  for (int r = 0; r < runs; ++r) {
    for (Subject& s : subjects) {
      Run run = run_once(s.path, setup, s.answers);
      if (run.first_frame_ms >= 0) s.fig.frame.push_back(run.first_frame_ms);
      if (run.first_answer_ms >= 0) s.fig.answer.push_back(run.first_answer_ms);
      // Whatever was seen is still kept. The run counts as a failure when the frame is missing, or
      // when the answer is missing for a subject that should answer.
      if (run.first_frame_ms < 0 || (s.answers && run.first_answer_ms < 0)) ++s.fig.failures;
      if (verbose)
        std::printf("run %d %s: first frame %.1f ms, first answer %.1f ms\n", r, s.name.c_str(),
                    run.first_frame_ms, run.first_answer_ms);
    }
  }
  for (Subject& s : subjects) {
    std::printf("%s: %s\n", s.name.c_str(), s.path.c_str());
    print_row("start -> first frame", s.fig.frame);
    if (s.answers) print_row("start -> first JSON-RPC answer", s.fig.answer);
    if (s.fig.failures > 0) std::printf("  runs with a figure missing: %d\n", s.fig.failures);
  }
  if (reference.empty()) std::printf("reference: none given (--reference PATH)\n");
  std::error_code ec;
  // Removes the set-up folder, config and stubs; the error_code keeps a failed removal from
  // throwing.
  fs::remove_all(setup.dir, ec);
  return 0;
}
