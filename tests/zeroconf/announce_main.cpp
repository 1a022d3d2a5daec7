// Announces the two services once (zeroconf_announce PORT HOSTNAME_FILE), prints the children's
// pids, and at the end of standard input ends as the program does, children and all.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/log.hpp"
#include "main/shutdown.hpp"
#include "main/zeroconf.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zeroconf_announce PORT HOSTNAME_FILE\n");
    return 2;
  }
  quillet::log::install();
  auto children = quillet::start_zeroconf(static_cast<uint16_t>(std::atoi(argv[1])), argv[2]);
  int started = 0;
  for (const auto& c : children) {
    if (!c.ok()) continue;
    std::printf("pid %d\n", static_cast<int>(c.value()->pid()));
    ++started;
  }
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  quillet::exit_process(started == 2 ? 0 : 1);
}
