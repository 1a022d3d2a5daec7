// The receive loop over real loopback UDP: a table of crafted datagrams, PING-ACKs, the socket's options.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/ip.h>
#include <netinet/udp.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include "es_fixture.hpp"
#include "es_helpers.hpp"
#include "core/runtime.hpp"
#include "eventserver/eventserver.hpp"
#include "support/fake_mpv.hpp"
#include "support/log_capture.hpp"
#include "support/thread_names.hpp"

namespace quillet::eventserver {
namespace {

using testing::button_payload;
using testing::datagram;
using testing::Hdr;
using testing::UdpClient;
using N = NavCommand;

// Target prefix of every EventServer log line, between the level and the message.
const std::string kT = "quillet::eventserver: ";

// Sends `body` to 127.0.0.1:`to_port` with a forged UDP source; false when raw
// sockets are not allowed here (needs CAP_NET_RAW).
bool send_forged(const char* from_address, uint16_t from_port, uint16_t to_port,
                 const std::string& body) {
  // The socket is opened with IPPROTO_UDP and without IP_HDRINCL, so the kernel builds the IP
  // header and this code supplies only the UDP header and body. Opening it fails without
  // CAP_NET_RAW.
  int raw = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP);
  if (raw < 0) return false;
  // A raw socket bound to a local address sends from it.
  sockaddr_in src{};
  src.sin_family = AF_INET;
  src.sin_addr.s_addr = ::inet_addr(from_address);
  ::bind(raw, reinterpret_cast<sockaddr*>(&src), sizeof src);
  // The UDP header goes in front of the body. Ports and length are in network byte order, and the
  // length covers header plus body.
  std::string pkt(sizeof(udphdr), '\0');
  auto* u = reinterpret_cast<udphdr*>(pkt.data());
  u->source = htons(from_port);
  u->dest = htons(to_port);
  u->len = htons(static_cast<uint16_t>(sizeof(udphdr) + body.size()));
  u->check = 0;  // no checksum: allowed for UDP over IPv4
  pkt += body;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ssize_t n = ::sendto(raw, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(raw);
  // True only when the whole packet went out.
  return n == static_cast<ssize_t>(pkt.size());
}

// Counts the lines that contain needle anywhere.
size_t count_lines(const std::vector<std::string>& lines, const std::string& needle) {
  size_t n = 0;
  for (const auto& l : lines)
    if (l.find(needle) != std::string::npos) ++n;
  return n;
}

class ServerTest : public testing::EventServerTest {
 protected:
  ServerTest() : EventServerTest("es-srv-mpv") {}
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start()); }

  // Sends `bytes` and then a BYE marker; returns the lines logged for `bytes` alone.
  std::vector<std::string> exchange(const std::string& bytes) {
    // A fresh client with an ephemeral port on each call. The log size is noted first, so only
    // later lines belong to this exchange.
    UdpClient c;
    size_t before = log_.lines().size();
    c.send_to(port_, bytes);
    // Type 0x02 is a BYE. Datagrams are handled in order, so the BYE line for this peer marks the
    // end of this exchange's lines.
    c.send_to(port_, datagram(Hdr{.type = 0x02}, ""));
    // A later client may get an earlier one's port: only this exchange's BYE counts.
    EXPECT_TRUE(log_.wait_for("EventServer client BYE from " + c.peer(), 5000, before));
    auto all = log_.lines();
    peer_ = c.peer();
    // Fewer than two new lines means the BYE never showed. Otherwise the last two lines, taken as
    // the BYE's, are cut off.
    if (all.size() < before + 2) return {};
    return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end() - 2);
  }
  std::vector<N> drained() {
    // Takes every queued command without waiting.
    std::vector<N> out;
    while (auto v = rx_.try_recv()) out.push_back(*v);
    return out;
  }

  std::string peer_;
};

TEST_F(ServerTest, CraftedDatagrams) {
  const std::string tok = "token=3735928559";
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;  // after "packet from <peer>: " for the first one
    std::vector<N> nav;
  };
  // A HELO cut to 31 bytes, one short of the header.
  std::string helo31 = datagram(Hdr{.type = 0x01}, "").substr(0, 31);
  std::string wrong_sig = datagram(Hdr{.type = 0x01}, "");
  wrong_sig[0] = 'Y';
  // A 3001-byte payload: the kind byte plus 3000 letters. The expected ACTION line holds 2015
  // letters, so 32 + 1 + 2015 = 2048 bytes were taken, while paylen still reports the header's
  // 3001.
  std::string big = datagram(Hdr{.type = 0x0A}, "\x01" + std::string(3000, 'a'));
  // Datagrams that fail to decode log nothing. Decoded ones log a packet line, plus a BUTTON or
  // ACTION line when the payload decodes; buttons with bit 0x0004 set log no BUTTON line. The six
  // raw bytes 01 13 give code 0x0113 = 275, which maps to Right, and 276 = 0x0114 maps to Left.
  // Logged texts escape control bytes and lower-case button names ('2J' becomes '2j').
  std::vector<Case> cases = {
      {"31 bytes", helo31, {}, {}},
      {"wrong signature", wrong_sig, {}, {}},
      {"release only",
       datagram(Hdr{}, button_payload(0xF010, 0x0004, "R1", "up")),
       {"ver=2.0, type=0x03, paylen=?, " + tok},
       {}},
      {"press and release bits",
       datagram(Hdr{}, button_payload(0, 0x0006, "R1", "Up")),
       {"ver=2.0, type=0x03, paylen=?, " + tok,
        "EventServer BUTTON: code=0x0000, flags=0x0006, map='R1', btn='up'"},
       {N::Up}},
      {"down bit", datagram(Hdr{}, button_payload(0, 0x0002, "KB", "down")),
       {"ver=2.0, type=0x03, paylen=?, " + tok,
        "EventServer BUTTON: code=0x0000, flags=0x0002, map='KB', btn='down'"},
       {N::Down}},
      {"no flags", datagram(Hdr{}, button_payload(0, 0x0000, "KB", "OK")),
       {"ver=2.0, type=0x03, paylen=?, " + tok,
        "EventServer BUTTON: code=0x0000, flags=0x0000, map='KB', btn='ok'"},
       {N::Select}},
      {"use-name bit only", datagram(Hdr{}, button_payload(0, 0x0001, "KB", "left")),
       {"ver=2.0, type=0x03, paylen=?, " + tok,
        "EventServer BUTTON: code=0x0000, flags=0x0001, map='KB', btn='left'"},
       {N::Left}},
      {"lying short length", datagram(Hdr{.length = 4}, button_payload(0, 2, "R1", "upupupup")),
       {"ver=2.0, type=0x03, paylen=4, " + tok},
       {}},
      {"lying long length", datagram(Hdr{.length = 100}, button_payload(0, 2, "R1", "right")),
       {"ver=2.0, type=0x03, paylen=100, " + tok,
        "EventServer BUTTON: code=0x0000, flags=0x0002, map='R1', btn='right'"},
       {N::Right}},
      {"six bytes, code 275", datagram(Hdr{}, std::string("\x01\x13\x00\x02\x00\x00", 6)),
       {"ver=2.0, type=0x03, paylen=?, " + tok,
        "EventServer BUTTON: code=0x0113, flags=0x0002, map='', btn=''"},
       {N::Right}},
      {"code 276", datagram(Hdr{}, button_payload(276, 2, "KB", "")),
       {"ver=2.0, type=0x03, paylen=?, " + tok,
        "EventServer BUTTON: code=0x0114, flags=0x0002, map='KB', btn=''"},
       {N::Left}},
      {"name wins over code", datagram(Hdr{}, button_payload(0xF016, 2, "R1", "Select")),
       {"ver=2.0, type=0x03, paylen=?, " + tok,
        "EventServer BUTTON: code=0xF016, flags=0x0002, map='R1', btn='select'"},
       {N::Select}},
      {"control characters escaped",
       datagram(Hdr{}, button_payload(0xF010, 2, "R\t1", "x\n\x1b[2J")),
       {"ver=2.0, type=0x03, paylen=?, " + tok,
        "EventServer BUTTON: code=0xF010, flags=0x0002, map='R\\t1', btn='x\\n\\x1B[2j'"},
       {N::Up}},
      {"button payload of 5", datagram(Hdr{}, std::string(5, '\0')),
       {"ver=2.0, type=0x03, paylen=?, " + tok},
       {}},
      {"action with NULs and blanks", datagram(Hdr{.type = 0x0A}, std::string("\x01\0 Select \0", 10)),
       {"ver=2.0, type=0x0A, paylen=?, " + tok, "EventServer ACTION: type=1, action='Select'"},
       {N::Select}},
      {"action keeps an inner NUL", datagram(Hdr{.type = 0x0A}, std::string("\x01 \0Select", 9)),
       {"ver=2.0, type=0x0A, paylen=?, " + tok,
        "EventServer ACTION: type=1, action='\\x00Select'"},
       {}},
      {"action OK is nothing", datagram(Hdr{.type = 0x0A}, std::string("\x02ok", 3)),
       {"ver=2.0, type=0x0A, paylen=?, " + tok, "EventServer ACTION: type=2, action='ok'"},
       {}},
      {"action Action(3)", datagram(Hdr{.type = 0x0A}, std::string("\x02" "Action(3)", 10)),
       {"ver=2.0, type=0x0A, paylen=?, " + tok, "EventServer ACTION: type=2, action='Action(3)'"},
       {N::Up}},
      {"action of one byte", datagram(Hdr{.type = 0x0A}, "\x01"),
       {"ver=2.0, type=0x0A, paylen=?, " + tok},
       {}},
      {"type 4", datagram(Hdr{.type = 0x04}, ""),
       {"ver=2.0, type=0x04, paylen=?, " + tok, "DEBUG: EventServer unhandled packet type: 0x04"},
       {}},
      {"type 0x123, version 3.7", datagram(Hdr{.type = 0x0123, .major = 3, .minor = 7}, ""),
       {"ver=3.7, type=0x123, paylen=?, " + tok,
        "DEBUG: EventServer unhandled packet type: 0x123"},
       {}},
      {"oversized datagram", big,
       {"ver=2.0, type=0x0A, paylen=3001, " + tok,
        "EventServer ACTION: type=1, action='" + std::string(2015, 'a') + "'"},
       {}},
  };
  // Only the first expected line gets the "packet from <peer>: " prefix. Lines marked "DEBUG: "
  // are expected at debug level and all others at info.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto lines = exchange(c.bytes);
    std::vector<std::string> want;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      if (i == 0) {
        std::string first = c.lines[0];
        size_t q = first.find("paylen=?");
        // q + 7 is the '?' after "paylen=". It becomes the payload size actually sent; for example
        // "release only" has a 12-byte payload, so 44 - 32 gives paylen=12.
        if (q != std::string::npos) first.replace(q + 7, 1, std::to_string(c.bytes.size() - 32));
        want.push_back("INFO " + kT + "EventServer packet from " + peer_ + ": " + first);
      } else if (c.lines[i].rfind("DEBUG: ", 0) == 0) {
        want.push_back("DEBUG " + kT + c.lines[i].substr(7));
      } else {
        want.push_back("INFO " + kT + c.lines[i]);
      }
    }
    EXPECT_EQ(lines, want);
    // Commands are drained after every case, so leftovers from one case cannot count for the next.
    EXPECT_EQ(drained(), c.nav);
  }
}

TEST_F(ServerTest, HeloAndPingGetPingAckWithTheirToken) {
  // Two clients at once, so each answer must carry its own sender's token rather than the other's.
  UdpClient a, b;
  const std::string want_a("XBMC\x02\x00\x00\x05\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00"
                           "\x01\x02\x03\x04\0\0\0\0\0\0\0\0\0\0",
                           32);
  a.send_to(port_, datagram(Hdr{.type = 0x01, .token = 0x01020304}, ""));
  // A PING whose payload starts with a device name. The log shows only the text before the NUL.
  b.send_to(port_, datagram(Hdr{.type = 0x05, .token = 7}, std::string("phone\0icon", 10)));
  auto ra = a.receive();
  auto rb = b.receive();
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(*ra, want_a);
  ASSERT_EQ(rb->size(), 32u);
  // Type 0x0005 at offset 6 and token 7 at offset 18.
  EXPECT_EQ(rb->substr(6, 2), std::string("\x00\x05", 2));
  EXPECT_EQ(rb->substr(18, 4), std::string("\x00\x00\x00\x07", 4));
  // a sent first and datagrams are handled in order, so once b's line is logged, a's lines can be
  // checked without waiting.
  EXPECT_TRUE(log_.wait_for("EventServer sent PING-ACK to " + b.peer()));
  EXPECT_TRUE(log_.contains("INFO " + kT + "EventServer HELO/PING from " + a.peer() + " (device: '')"));
  EXPECT_TRUE(log_.contains("INFO " + kT + "EventServer HELO/PING from " + b.peer() + " (device: 'phone')"));
  EXPECT_TRUE(log_.contains("INFO " + kT + "EventServer sent PING-ACK to " + a.peer()));
  EXPECT_FALSE(a.receive(50));  // exactly one answer each
}

TEST_F(ServerTest, SocketIsCloseOnExecWithoutAddressReuseAndSizedForBursts) {
  bool found = false;
  // Finds the server's socket among this process's descriptors: an AF_INET datagram socket bound
  // to port_. Descriptors 0 to 2 are skipped.
  DIR* d = ::opendir("/proc/self/fd");
  ASSERT_NE(d, nullptr);
  while (dirent* e = ::readdir(d)) {
    int fd = std::atoi(e->d_name);
    if (fd <= 2) continue;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET)
      continue;
    int type = 0;
    len = sizeof type;
    ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len);
    if (type != SOCK_DGRAM || ntohs(a.sin_port) != port_) continue;
    found = true;
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    // Preset to 1, so a getsockopt that fails cannot pass as 0.
    int v = 1;
    len = sizeof v;
    ::getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &v, &len);
    EXPECT_EQ(v, 0);
    v = 1;
    ::getsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &v, &len);
    EXPECT_EQ(v, 0);
    // Sized for bursts; beyond the system's ceiling only where that is allowed.
    int rcvbuf = 0;
    len = sizeof rcvbuf;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, &len);
    // Linux reports double the value set with SO_RCVBUF, and without privilege the size is capped
    // at the system ceiling, so the size is only checked as root.
    if (::geteuid() == 0) { EXPECT_GE(static_cast<size_t>(rcvbuf), 2 * kSocketReceiveBuffer); }
  }
  ::closedir(d);
  EXPECT_TRUE(found);
}

TEST_F(ServerTest, TakenPortFailsWithWarning) {
  // A second server on the same port must fail, because neither reuse option is set on the first.
  auto second = EventServer::create(port_, player_, tx_).run();
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(log_.contains("WARN " + kT + "Failed to bind Kodi EventServer on UDP 0.0.0.0:" +
                            std::to_string(port_) + ": Address already in use"));
}

TEST_F(ServerTest, ListeningLineNamesTheLocalPort) {
  EXPECT_TRUE(log_.contains("INFO " + kT + "Kodi EventServer listening on UDP 0.0.0.0:" +
                            std::to_string(port_)));
}

TEST_F(ServerTest, ReceiveLoopRunsOnANamedThread) {
  // The thread names itself as it starts, maybe after run() has returned.
  auto named = [] {
    const auto names = testing::thread_names();
    return std::find(names.begin(), names.end(), "eventserver") != names.end();
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!named() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(named());
}

TEST(SelfAnswer, LocalAddressTable) {
  auto ip = [](const char* s) { return ::inet_addr(s); };
  std::vector<in_addr_t> own = {ip("192.168.1.20")};
  EXPECT_TRUE(is_local_address(ip("127.0.0.1"), ip("0.0.0.0"), own));
  EXPECT_TRUE(is_local_address(ip("127.255.0.9"), ip("0.0.0.0"), own));
  EXPECT_TRUE(is_local_address(ip("192.168.1.20"), ip("0.0.0.0"), own));
  EXPECT_TRUE(is_local_address(ip("10.0.0.5"), ip("10.0.0.5"), own));
  EXPECT_FALSE(is_local_address(ip("192.168.1.21"), ip("0.0.0.0"), own));
  EXPECT_FALSE(is_local_address(ip("128.0.0.1"), ip("0.0.0.0"), own));
}

// A PING forged with the server's own address and port as its source: needs a raw socket.
TEST_F(ServerTest, ForgedOwnSourceGetsNoPingAck) {
  // Source and destination are both the server's own address and port, so any answer would come
  // straight back to the server.
  if (!send_forged("127.0.0.1", port_, port_, datagram(Hdr{.type = 0x05}, "")))
    GTEST_SKIP() << "no raw socket here (needs CAP_NET_RAW)";
  const std::string self = "127.0.0.1:" + std::to_string(port_);
  ASSERT_TRUE(log_.wait_for("EventServer ignored HELO/PING from its own address " + self));
  // Leaves time for an answer to loop back and log a second packet line.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(count_lines(log_.lines(), "EventServer packet from " + self), 1u);
  EXPECT_FALSE(log_.contains("sent PING-ACK to " + self));
}

// Another system's EventServer (here a second loopback address on port 9777):
// answering it would start a PING-ACK loop between the two. A client on a
// short-lived port of the same address is answered as usual.
TEST_F(ServerTest, HeloOrPingFromAnEventServerPortGetsNoAnswer) {
  // Binds the real EventServer port on a second loopback address. If that port is taken, a forged
  // datagram with that source is sent instead.
  UdpClient other("127.0.0.2", kEventServerPort);
  UdpClient phone("127.0.0.2");
  ASSERT_TRUE(phone.ok());
  const std::string from = "127.0.0.2:9777";
  const std::string warn = "WARN " + kT + "EventServer ignored HELO/PING from its own address " + from;
  size_t warned = 0;
  // Runs for HELO and then PING, so warned goes to 1 and then 2 and the line counts add up across
  // both rounds.
  for (uint16_t type : {kTypeHelo, kTypePing}) {
    SCOPED_TRACE(type);
    const std::string bytes = datagram(Hdr{.type = type}, std::string("other\0", 6));
    if (other.ok()) {
      other.send_to(port_, bytes);
    } else if (!send_forged("127.0.0.2", kEventServerPort, port_, bytes)) {
      GTEST_SKIP() << "UDP 9777 is taken here and raw sockets are not allowed";
    }
    // Handled strictly in order: once the phone has its answer, the other one was handled.
    phone.send_to(port_, datagram(Hdr{.type = type}, ""));
    auto answer = phone.receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->size(), 32u);
    ASSERT_TRUE(log_.wait_for("sent PING-ACK to " + phone.peer()));
    auto lines = log_.lines();
    EXPECT_EQ(count_lines(lines, warn), ++warned);
    EXPECT_EQ(count_lines(lines, "EventServer HELO/PING from " + from + " (device: 'other')"), warned);
    EXPECT_EQ(count_lines(lines, "sent PING-ACK to " + from), 0u);
    // The other server's socket must get no datagram at all.
    if (other.ok()) { EXPECT_FALSE(other.receive(100).has_value()); }
  }
}

// A burst already queued on the socket is taken in batches: every BUTTON gets
// its packet line (with its own sender), its BUTTON line and its command, in
// the order sent. Whatever the kernel may drop on a loaded machine, nothing is
// duplicated, reordered or attributed to the wrong sender.
TEST_F(ServerTest, QueuedBurstIsHandledInOrderWithEveryLineAndCommand) {
  // A socket of the test's own, so the whole burst can queue before any loop reads from it.
  auto socket = std::make_shared<UdpSocket>(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(socket->fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(socket->fd(), reinterpret_cast<sockaddr*>(&addr), &len);
  const uint16_t port = ntohs(addr.sin_port);
  // Sized like the server's socket, so the queue holds as much of the burst as the server's would.
  size_receive_buffer(socket->fd());

  constexpr int kCount = 1000;
  const std::vector<std::pair<const char*, N>> names = {
      {"up", N::Up}, {"Down", N::Down}, {"left", N::Left}, {"RIGHT", N::Right}, {"ok", N::Select}};
  UdpClient a, b("127.0.0.2");
  for (int i = 0; i < kCount; ++i)
    (i % 2 == 0 ? a : b).send_to(port, datagram(Hdr{.token = static_cast<uint32_t>(i)},
                                                 button_payload(static_cast<uint16_t>(i), 0x02, "KB",
                                                                names[i % names.size()].first)));
  // A BYE from a after the burst; its log line marks the end, awaited for up to 20 s.
  a.send_to(port, datagram(Hdr{.type = 0x02}, ""));
  // The loop starts only now, with the whole burst already queued. The lambda holds copies of the
  // shared socket, the sender and the player.
  runtime::spawn_long([socket, tx = tx_, player = player_] { receive_loop(socket, tx, player); });
  ASSERT_TRUE(log_.wait_for("EventServer client BYE from " + a.peer(), 20000));

  std::vector<N> want_nav;
  int handled = 0, last = -1;
  auto lines = log_.lines();
  const std::regex packet(R"(INFO quillet::eventserver: EventServer packet from (\S+): ver=2\.0, type=0x03, paylen=\d+, token=(\d+))");
  const std::regex button(R"(INFO quillet::eventserver: EventServer BUTTON: code=0x([0-9A-F]{4}), flags=0x0002, map='KB', btn='(\w+)')");
  // Each packet line needs a token above the last one and the sender that matches its parity. The
  // very next line must be its BUTTON line, with the code equal to the token and the name
  // lower-cased. Dropped datagrams only leave gaps.
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    if (!std::regex_match(lines[i], m, packet)) continue;
    const int token = std::stoi(m[2]);
    ASSERT_GT(token, last) << "out of order or twice";
    last = token;
    EXPECT_EQ(m[1].str(), (token % 2 == 0 ? a : b).peer()) << token;
    ASSERT_LT(i + 1, lines.size());
    ASSERT_TRUE(std::regex_match(lines[i + 1], m, button)) << lines[i + 1];
    // The code is logged in hex: token 300 appears as code=0x012C.
    EXPECT_EQ(std::stoi(m[1].str(), nullptr, 16), token);
    std::string lower = names[static_cast<size_t>(token) % names.size()].first;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(m[2].str(), lower);
    want_nav.push_back(names[static_cast<size_t>(token) % names.size()].second);
    ++handled;
  }
  EXPECT_GT(handled, 0);
  // The posted commands must match the BUTTON lines in count and order.
  EXPECT_EQ(drained(), want_nav);
  std::printf("queued burst: %d of %d handled\n", handled, kCount);
}

}  // namespace
}  // namespace quillet::eventserver
