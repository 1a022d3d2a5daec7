// The server against a real JSON-RPC client (npm's jayson, installed under the build tree).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "http_fixture.hpp"

namespace quillet {
namespace {

using testing::run;

// Returns true when stat succeeds on the path, whether it names a file or a directory.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Installs jayson once into the build tree; fails (never hangs) when the
// registry cannot be reached.
std::string install_jayson() {
  // jayson's package.json under node_modules marks a finished install; when it exists, the install
  // is skipped.
  const std::string dir = std::string(QUILLET_BINARY_DIR) + "/npm-jayson";
  const std::string marker = dir + "/node_modules/jayson/package.json";
  if (exists(marker)) return dir;
  // flock on .lock lets only one test process at a time install into the shared directory, waiting
  // at most 240 seconds. The fetch timeout and single retry keep an unreachable registry from
  // hanging the run.
  auto [rc, out] = run("mkdir -p '" + dir + "' && cd '" + dir +
                       "' && flock .lock timeout 240 npm install --no-audit --no-fund --loglevel=error"
                       " --fetch-timeout=30000 --fetch-retries=1 --no-save jayson@5");
  if (rc != 0 || !exists(marker)) {
    ADD_FAILURE() << "could not install the npm package jayson (is the npm registry reachable?):\n" << out;
    return "";
  }
  return dir;
}

TEST(Jayson, SingleCallAndBatch) {
  if (run("command -v node && command -v npm").first != 0) FAIL() << "node and npm are required";
  const std::string dir = install_jayson();
  // An empty dir means install_jayson has already recorded the failure, so the test only returns.
  if (dir.empty()) return;

  auto [tx, rx] = make_channel<NavCommand>();
  PlayerHandle player = testing::test_player();
  testing::RpcServer server(player, tx);
  // NODE_PATH lets the client script find jayson under the build tree, the port is its only
  // argument, and timeout ends it after 30 seconds.
  auto [rc, out] = run("NODE_PATH='" + dir + "/node_modules' timeout 30 node '" QUILLET_SOURCE_DIR
                       "/tests/yatse/jayson_client.js' " + std::to_string(server.port()));
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(out,
            "{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":\"pong\"}\n"
            "[{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":\"OK\"},{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":55},"
            "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{\"System.FriendlyName\":\"BRENU\"}}]\n");
  EXPECT_EQ(rx.try_recv(), NavCommand::Down);
  // The batch's answer of 55 is truncated, but the stored volume keeps the fraction 55.7.
  EXPECT_EQ(player->snapshot().volume, 55.7);
}

}  // namespace
}  // namespace quillet
