// Real EventServer clients: Debian's kodi-send and the kodi.xbmcclient Python module.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/spawn.hpp"
#include "es_fixture.hpp"
#include "es_helpers.hpp"

namespace quillet::eventserver {
namespace {

using N = NavCommand;

// Spawns the command with its output discarded and waits up to timeout_ms. Returns false when
// spawning fails or when the child outlives the limit; in that case the child is killed.
bool runs(const std::vector<std::string>& argv, int timeout_ms = 10000) {
  auto child = spawn_process(argv, SpawnOptions{.null_output = true});
  if (!child.ok()) return false;
  if (!child.value()->wait_exit(timeout_ms)) {
    child.value()->kill();
    return false;
  }
  return true;
}

class PeerTest : public testing::EventServerTest {
 protected:
  PeerTest() : EventServerTest("es-peer-mpv") {}
  void SetUp() override {
    // Skipped rather than failed where kodi-send is not installed.
    if (::access("/usr/bin/kodi-send", X_OK) != 0) GTEST_SKIP() << "kodi-send not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    port_text_ = std::to_string(port_);
  }
  std::vector<std::string> kodi_send(const std::string& arg) {
    return {"kodi-send", "--host=127.0.0.1", "--port=" + port_text_, arg};
  }

  std::string port_text_;
};

TEST_F(PeerTest, KodiSendButtonsAndAction) {
  // Without a keymap argument the log shows code 0, flags 0x003B and map 'KB'. Bit 0x0004 is
  // clear, so the button acts and posts Up.
  ASSERT_TRUE(runs(kodi_send("--button=Up")));
  EXPECT_EQ(rx_.recv_for(std::chrono::seconds(5)), N::Up);
  EXPECT_TRUE(log_.wait_for(
      "INFO quillet::eventserver: EventServer BUTTON: code=0x0000, flags=0x003B, map='KB', btn='up'"));

  ASSERT_TRUE(runs({"kodi-send", "--host=127.0.0.1", "--port=" + port_text_, "--keymap=R1",
                    "--button=select"}));
  EXPECT_EQ(rx_.recv_for(std::chrono::seconds(5)), N::Select);
  EXPECT_TRUE(log_.wait_for("map='R1', btn='select'"));

  // An action reaches mpv as a pause toggle and posts nothing on the navigation channel.
  ASSERT_TRUE(runs(kodi_send("--action=PlayPause")));
  ASSERT_TRUE(mpv_.wait_lines(1));
  EXPECT_EQ(mpv_.lines()[0], R"({"command":["cycle","pause"]})");
  EXPECT_TRUE(log_.contains("EventServer ACTION: type=2, action='PlayPause'"));
  EXPECT_EQ(rx_.try_recv(), std::nullopt);
}

TEST_F(PeerTest, PythonClientHeloPingAndReleases) {
  const std::string out = testing::temp_path("es-py") + ".txt";
  const std::string script = R"(
import sys
from kodi.xbmcclient import XBMCClient
port, out = int(sys.argv[1]), open(sys.argv[2], "w")
c = XBMCClient("quillet test", uid=0xDEADBEEF)
c.connect("127.0.0.1", port)
c.sock.settimeout(5)
out.write(c.sock.recvfrom(64)[0].hex() + "\n")
c.ping()
out.write(c.sock.recvfrom(64)[0].hex() + "\n")
c.send_button_state(map="R1", button="down", down=0)
c.release_button()
c.close()
out.close()
)";
  ASSERT_TRUE(runs({"/usr/bin/python3", "-c", script, port_text_, out}));
  // The script's close() ends the session with a BYE. Once that line is logged, the earlier HELO,
  // PING and release packets have been handled.
  ASSERT_TRUE(log_.wait_for("EventServer client BYE from 127.0.0.1:"));
  std::ifstream in(out);
  std::string helo_ack, ping_ack;
  std::getline(in, helo_ack);
  std::getline(in, ping_ack);
  ::unlink(out.c_str());
  // Hex of the 32-byte answer as the script wrote it. The HELO and the PING get identical bytes,
  // with the client's uid as the token at offset 18.
  const std::string want = "58424d4302000005000000010000000100" "00deadbeef" "00000000000000000000";
  EXPECT_EQ(helo_ack, want);
  EXPECT_EQ(ping_ack, want);
  EXPECT_TRUE(log_.contains("(device: 'quillet test')"));
  // Releases are logged as packets and post nothing.
  EXPECT_FALSE(log_.contains("EventServer BUTTON:"));
  EXPECT_EQ(rx_.try_recv(), std::nullopt);
  // The releases still show up as type 0x03 packet lines, and at least one must be there.
  size_t buttons = 0;
  for (const auto& l : log_.lines())
    if (l.find("type=0x03") != std::string::npos) ++buttons;
  EXPECT_GE(buttons, 1u);
}

}  // namespace
}  // namespace quillet::eventserver
