// Test entry: runs every test, then leaves without static destructors, since
// background tasks of the runtime may still be running (as in the program).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(rc);
}
