// fake_jellyfin: the sample media server on loopback until killed.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "support/fake_jellyfin.hpp"

int main(int argc, char** argv) {
  quillet::testing::FakeJellyfinOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Each option takes the argument after it as its value. A flag given last with no value, or
    // any unknown argument, falls through to the usage message and exit code 2.
    if (arg == "--port" && i + 1 < argc) {
      // std::atoi turns a non-numeric value into 0.
      options.port = std::atoi(argv[++i]);
    } else if (arg == "--host" && i + 1 < argc) {
      options.host = argv[++i];
    } else if (arg == "--cert" && i + 1 < argc) {
      options.cert_file = argv[++i];
    } else if (arg == "--key" && i + 1 < argc) {
      options.key_file = argv[++i];
    } else if (arg == "--password" && i + 1 < argc) {
      options.password = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: fake_jellyfin [--port N] [--host ADDR] [--cert PEM --key PEM] "
                   "[--password PW]\n");
      return 2;
    }
  }
  // Make the clips before the first player asks for them.
  quillet::testing::FakeJellyfin::video_clip_path();
  quillet::testing::FakeJellyfin::audio_clip_path();

  sigset_t set;
  // SIGINT and SIGTERM are blocked before the server exists, so neither ends the process by
  // default handling. Both stay pending until the sigwait at the end collects them.
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // threads started below inherit the mask

  quillet::testing::FakeJellyfin server(options);
  if (!server.ok()) {
    std::fprintf(stderr, "fake_jellyfin: cannot listen on %s:%d\n", options.host.c_str(),
                 options.port);
    return 1;
  }
  // The URL on stdout tells the launching process where to connect. Output to a pipe is
  // block-buffered, so without the flush the line could sit unread.
  std::printf("%s\n", server.url().c_str());
  std::fflush(stdout);
  int sig = 0;
  // Returns once SIGINT or SIGTERM arrives; returning from main then destroys the server.
  sigwait(&set, &sig);
  return 0;
}
