// The JSON-RPC server against hostile clients: framing, ranges, slow and idle
// connections, pipelining and the blocking pool; and the wire parser alone.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <deque>
#include <fstream>
#include <random>

#include "http_fixture.hpp"
#include "support/raw_http.hpp"
#include "support/self_stats.hpp"
#include "core/memory.hpp"
#include "support/wait.hpp"
#include "yatse/http_wire.hpp"

namespace quillet {
namespace {

using testing::kPing;
using testing::kPong;
using testing::post_request;
using testing::RawHttp;
using testing::RpcServer;
using testing::run;
using testing::thread_count;

// Covers the HTTP side of the JSON-RPC server. The Wire tests call the head, Content-Length and
// chunked parsers directly. The Hostile fixture starts a real RpcServer and talks to it over raw
// sockets: many ranges, ambiguous framing, pipelining, slow and idle crowds, curl, seeded mangled
// streams, the shrinking of the blocking pool, and the memory given back after a burst. Many
// socket tests end with fresh_ping, a ping on a new connection that must be answered in time, to
// show that other clients are still served after the abuse.
TEST(Wire, ContentLengthValues) {
  // Only plain decimal digits count; signs, inner spaces and hex are refused. A list of equal
  // values collapses to one, while differing values or a trailing comma are refused. An
  // overflowing number saturates at UINT64_MAX instead of wrapping.
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"49", 49},       {"0", 0},           {"+49", std::nullopt}, {"-1", std::nullopt},
      {"", std::nullopt}, {"4 9", std::nullopt}, {"0x10", std::nullopt}, {"49, 49", 49},
      {"49, 50", std::nullopt}, {"49,", std::nullopt}, {"99999999999999999999999", UINT64_MAX},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(yatse::http::parse_content_length(text), want) << text;
}

TEST(Wire, HeadsThatLeaveTheBodyLengthUnknownAreRefused) {
  using yatse::http::HeadStatus;
  // A head is refused whenever the body length could be read two ways: differing lengths, a signed
  // length, Transfer-Encoding next to Content-Length, any coding other than a single chunked, a
  // folded line, or a space in a header name. Range and If-Range are accepted at this stage.
  const std::pair<std::string, HeadStatus> cases[] = {
      {"Content-Length: 2\r\nContent-Length: 2\r\n", HeadStatus::Ok},
      {"Content-Length: 2\r\nContent-Length: 3\r\n", HeadStatus::Bad},
      {"Content-Length: +2\r\n", HeadStatus::Bad},
      {"Transfer-Encoding: chunked\r\nContent-Length: 2\r\n", HeadStatus::Bad},
      {"Transfer-Encoding: gzip\r\n", HeadStatus::Bad},
      {"Transfer-Encoding: chunked, chunked\r\n", HeadStatus::Bad},
      {"X: a\r\n folded\r\n", HeadStatus::Bad},
      {"Bad Name: x\r\n", HeadStatus::Bad},
      {"Range: bytes=0-1,2-3\r\nIf-Range: x\r\nAccept-Encoding: gzip\r\n", HeadStatus::Ok},
  };
  for (const auto& [headers, want] : cases) {
    yatse::http::RequestHead head;
    std::string text = "POST /jsonrpc HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n";
    EXPECT_EQ(yatse::http::parse_head(text, head), want) << headers;
  }
  yatse::http::RequestHead head;
  // Only HTTP/1.x is accepted. The percent escape in the path is decoded and the query dropped. An
  // HTTP/1.0 request without a Connection header does not keep the connection alive.
  EXPECT_EQ(yatse::http::parse_head("GET / HTTP/2.0\r\n\r\n", head), HeadStatus::Bad);
  ASSERT_EQ(yatse::http::parse_head("GET /%6Asonrpc?x=1 HTTP/1.0\r\n\r\n", head), HeadStatus::Ok);
  EXPECT_EQ(head.path, "/jsonrpc");
  EXPECT_FALSE(head.keep_alive);
}

TEST(Wire, ChunkedBodyFedByteByByte) {
  // Chunk sizes are hex, so E is 14 bytes: " in", two CRLF pairs and "chunks.". The extension
  // after the size and the trailer line are skipped, and NEXT belongs to whatever follows.
  const std::string wire = "4;ext=1\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nT: 1\r\n\r\nNEXT";
  yatse::http::ChunkedDecoder d;
  std::string out;
  size_t pos = 0;
  auto r = yatse::http::ChunkedDecoder::Result::NeedMore;
  // Feeding one byte per call checks that the decoder keeps its state between calls. used reports
  // how much of each slice was taken, so pos stops at the first byte after the trailer.
  while (r == yatse::http::ChunkedDecoder::Result::NeedMore && pos < wire.size()) {
    size_t used = 0;
    r = d.feed(std::string_view(wire).substr(pos, 1), used, out, 1000);
    pos += used;
  }
  EXPECT_EQ(r, yatse::http::ChunkedDecoder::Result::Done);
  EXPECT_EQ(out, "Wikipedia in\r\n\r\nchunks.");
  EXPECT_EQ(wire.substr(pos), "NEXT");

  yatse::http::ChunkedDecoder big;
  size_t used = 0;
  out.clear();
  // A chunk size above the 1000-byte limit is refused as soon as its size line ends, before any
  // data arrives.
  EXPECT_EQ(big.feed("FFFFFFFF\r\n", used, out, 1000), yatse::http::ChunkedDecoder::Result::TooLarge);
}

// Each test gets its own server and NavCommand channel.
struct Hostile : ::testing::Test {
  std::pair<NavSender, NavReceiver> nav = make_channel<NavCommand>();
  RpcServer server{testing::test_player(), nav.first};

  // A fresh connection's JSONRPC.Ping, answered within `limit`.
  ::testing::AssertionResult fresh_ping(const char* source, std::chrono::milliseconds limit) {
    RawHttp c;
    // The client connects from source, so tests can spread connections over several loopback
    // addresses.
    if (!c.connect(server.port(), source)) return ::testing::AssertionFailure() << "connect from " << source;
    if (!c.send(post_request(kPing))) return ::testing::AssertionFailure() << "send";
    auto r = c.read_reply(limit);
    if (r.status_line != "HTTP/1.1 200 OK" || r.body != kPong)
      return ::testing::AssertionFailure() << "no answer within " << limit.count() << " ms from " << source;
    return ::testing::AssertionSuccess();
  }
};

TEST_F(Hostile, ManyRangesGetOneWholeReply) {
  std::string ranges = "Range: bytes=0-0";
  // The 2700 one-byte ranges are ignored. The reply is a whole 200 without range headers, and the
  // connection stays usable afterwards.
  for (int i = 1; i < 2700; ++i) ranges += "," + std::to_string(i) + "-" + std::to_string(i);
  ranges += "\r\nIf-Range: \"x\"\r\n";
  RawHttp c;
  ASSERT_TRUE(c.connect(server.port()));
  ASSERT_TRUE(c.send(post_request(kPing, ranges)));
  auto r = c.read_reply();
  EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
  // 40 is the length of kPong, and Keep-Alive advertises the idle timeout and the request cap per
  // connection.
  EXPECT_EQ(r.head, "Content-Length: 40\r\nContent-Type: application/json\r\nKeep-Alive: timeout=5, max=1000\r\n");
  EXPECT_EQ(r.body, kPong);
  for (const char* path : {"/jsonrpc", "/"}) {
    ASSERT_TRUE(c.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n" + ranges + "\r\n"));
    r = c.read_reply();
    EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK") << path;
    EXPECT_EQ(r.head.find("Range"), std::string::npos) << r.head;
    EXPECT_EQ(r.body, std::string(path) == "/" ? std::string(yatse::kRootText)
                                                : std::string(yatse::kVersionReplyText));
  }
  EXPECT_FALSE(c.closed_by_peer(std::chrono::milliseconds(50)));
}

TEST_F(Hostile, AmbiguousFramingIs400AndEndsTheConnection) {
  // Each of these heads makes the body length ambiguous, so the server answers 400 and closes
  // instead of picking one length.
  const char* heads[] = {
      "Content-Length: 48\r\nContent-Length: 49\r\n",
      "Content-Length: +48\r\n",
      "Content-Length: 48, 49\r\n",
      "Transfer-Encoding: chunked\r\nContent-Length: 48\r\n",
      "Transfer-Encoding: gzip, chunked\r\n",
  };
  for (const char* h : heads) {
    RawHttp c;
    ASSERT_TRUE(c.connect(server.port()));
    ASSERT_TRUE(c.send("POST /jsonrpc HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
                       std::string(h) + "\r\n" + kPing));
    auto r = c.read_reply();
    EXPECT_EQ(r.status_line, "HTTP/1.1 400 Bad Request") << h;
    EXPECT_NE(r.head.find("Connection: close\r\n"), std::string::npos) << h;
    // Nothing of the body is taken as a request of its own.
    EXPECT_TRUE(c.closed_by_peer()) << h;
  }
  // The same length twice is one length.
  RawHttp c;
  ASSERT_TRUE(c.connect(server.port()));
  // post_request adds its own Content-Length, so this second header with the same value must be
  // accepted.
  ASSERT_TRUE(c.send(post_request(kPing, "Content-Length: 48\r\n")));
  EXPECT_EQ(c.read_reply().body, kPong);
}

TEST_F(Hostile, PipelinedRequestsAreAnsweredInOrder) {
  RawHttp c;
  ASSERT_TRUE(c.connect(server.port()));
  std::string burst;
  // Fifty pings, each followed by a GET of the root, go out in one write. The replies must come
  // back in that order with matching ids.
  for (int i = 0; i < 50; ++i)
    burst += post_request(R"({"method":"JSONRPC.Ping","id":)" + std::to_string(i) + "}") +
             "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  // A blocking method in the middle keeps its place too.
  burst += post_request(R"({"method":"Player.Stop","id":"s"})") + post_request(kPing);
  ASSERT_TRUE(c.send(burst));
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(c.read_reply().body, R"({"id":)" + std::to_string(i) + R"(,"jsonrpc":"2.0","result":"pong"})");
    EXPECT_EQ(c.read_reply().body, yatse::kRootText);
  }
  // The blocking Player.Stop still answers before the ping that was sent after it.
  EXPECT_EQ(c.read_reply().body, R"({"id":"s","jsonrpc":"2.0","result":"OK"})");
  EXPECT_EQ(c.read_reply().body, kPong);
}

TEST_F(Hostile, SlowAndIdleConnectionsStarveNoNewClient) {
  // The idle crowd needs more descriptors than a default soft limit gives.
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  // 3400 covers the 130 slow and 3000 idle connections with room to spare, and 256 is added for
  // the rest of the process. The soft limit is raised only as far as the hard limit, and the test
  // is skipped if that falls short.
  const rlim_t want = 3400 + 256;
  if (lim.rlim_cur < want) {
    lim.rlim_cur = std::min<rlim_t>(want, lim.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  if (lim.rlim_cur < want) GTEST_SKIP() << "descriptor limit " << lim.rlim_cur;

  // 130 clients that send a head one byte at a time, from one address.
  const std::string head = "POST /jsonrpc HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
  std::deque<RawHttp> slow(130);
  for (auto& c : slow) {
    ASSERT_TRUE(c.connect(server.port(), "127.0.0.1"));
    // Each slow client sends only the first byte of its head, so the server holds 130 incomplete
    // heads from the fresh client's own address.
    c.send(head.substr(0, 1));
  }
  EXPECT_TRUE(fresh_ping("127.0.0.1", std::chrono::milliseconds(1000)));

  // 3,000 connections that send nothing, spread over 50 addresses so that
  // the server-wide cap is what they meet.
  std::deque<RawHttp> idle(3000);
  size_t i = 0;
  for (auto& c : idle) {
    const std::string source = "127.0.1." + std::to_string(1 + i++ % 50);
    ASSERT_TRUE(c.connect(server.port(), source.c_str())) << i;
    // After every 500 idle connections, fresh clients from two other addresses must still be
    // answered within a second.
    if (i % 500 == 0) {
      EXPECT_TRUE(fresh_ping("127.0.0.1", std::chrono::milliseconds(1000))) << "after " << i << " idle";
      EXPECT_TRUE(fresh_ping("127.0.0.2", std::chrono::milliseconds(1000))) << "after " << i << " idle";
    }
  }
  // Go on trickling for a while: every new client is still answered.
  for (int round = 1; round < 12; ++round) {
    for (auto& c : slow) c.send(head.substr(round % head.size(), 1));
    EXPECT_TRUE(fresh_ping("127.0.0.1", std::chrono::milliseconds(1000))) << "round " << round;
    EXPECT_TRUE(fresh_ping("127.0.1.7", std::chrono::milliseconds(1000))) << "round " << round;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// curl asks for ranges here, and for a large body it waits for 100 Continue.
TEST_F(Hostile, CurlGetsWholeRepliesAndMaySendALargeBody) {
  // For a body this large curl sends Expect: 100-continue and waits for 100 Continue, here for up
  // to 8 seconds.
  if (std::system("command -v curl > /dev/null") != 0) GTEST_SKIP() << "curl is not installed";
  const std::string body_file = testing::temp_path("big-body");
  {
    std::ofstream out(body_file);
    // The 1.5 MiB of spaces before the ping are leading whitespace, so the body is still valid
    // JSON.
    out << std::string(1536 * 1024, ' ') << kPing;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/jsonrpc";
  // -r asks for two ranges and -w appends the status code, so a whole pong followed by 200 shows
  // that the ranges were ignored.
  const std::string big = run("curl -sv -m 10 --expect100-timeout 8 -r 0-1,3-4 -H 'Content-Type: application/json' "
                              "--data-binary @'" + body_file + "' -w ' %{http_code}' " + url).second;
  EXPECT_NE(big.find("< HTTP/1.1 100 Continue"), std::string::npos) << big;
  EXPECT_NE(big.find(kPong + " 200"), std::string::npos) << big;
  // Without --data-binary curl sends a GET, which returns the version text even with If-Range.
  EXPECT_EQ(run("curl -s -m 10 -r 0-1 -H 'If-Range: x' -w ' %{http_code}' " + url).second,
            std::string(yatse::kVersionReplyText) + " 200");
  ::unlink(body_file.c_str());
}

// Mangled requests (seeded, so a failure repeats): every connection ends, and
// the server goes on answering.
TEST_F(Hostile, MangledRequestsEndTheirConnectionAndNothingElse) {
  const std::string seed_stream =
      post_request(kPing) + "GET / HTTP/1.1\r\nHost: x\r\n\r\n" +
      "POST /jsonrpc HTTP/1.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\n[{\"me\r\n1a\r\nthod\":\"JSONRPC.Ping\",\"id\":1}]\r\n0\r\n\r\n";
  // The fixed seed makes each round's edits the same on every run.
  std::mt19937 rng(1234);
  // sizeof alphabet - 1 leaves out the terminating zero.
  const char alphabet[] = "\r\n :,;-+0123456789abcdefABCDEF{}[]\"\t\x00\xff";
  for (int round = 0; round < 300; ++round) {
    std::string s = seed_stream;
    // Each round makes one to six edits: replace a byte, erase up to 8 bytes, insert 1 to 4 copies
    // of one byte, or copy up to 63 bytes from elsewhere in the stream.
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits && !s.empty(); ++e) {
      size_t at = rng() % s.size();
      switch (rng() % 4) {
        case 0: s[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
        case 1: s.erase(at, 1 + rng() % 8); break;
        case 2: s.insert(at, std::string(1 + rng() % 4, alphabet[rng() % (sizeof alphabet - 1)])); break;
        default: s.insert(at, s.substr(rng() % s.size(), rng() % 64)); break;
      }
    }
    RawHttp c;
    ASSERT_TRUE(c.connect(server.port()));
    c.send(s);
    ::shutdown(c.fd(), SHUT_WR);
    // Whatever it answers, the server must close once the client has.
    bool ended = false;
    // The loop polls up to 50 times at 100 ms, five seconds in all, for end of stream or an error;
    // any reply bytes are read and discarded.
    for (int i = 0; i < 50 && !ended; ++i) {
      pollfd p{c.fd(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[65536];
      ended = ::recv(c.fd(), buf, sizeof buf, 0) <= 0;
    }
    ASSERT_TRUE(ended) << "round " << round << ": the connection stayed open";
  }
  EXPECT_TRUE(fresh_ping("127.0.0.1", std::chrono::milliseconds(1000)));
}

TEST_F(Hostile, BlockingPoolShrinksAfterABurst) {
  // Let the server's own threads start first.
  ASSERT_TRUE(fresh_ping("127.0.0.1", std::chrono::milliseconds(1000)));
  const size_t before = thread_count();
  std::vector<std::thread> clients;
  // 16 clients each send 20 blocking Player.Seek calls one after another, so the pool grows during
  // the burst.
  for (int t = 0; t < 16; ++t)
    clients.emplace_back([&] {
      RawHttp c;
      if (!c.connect(server.port())) return;
      for (int i = 0; i < 20; ++i) {
        c.send(post_request(R"({"method":"Player.Seek","params":{"value":1},"id":1})"));
        if (c.read_reply().body.empty()) return;
      }
    });
  for (auto& t : clients) t.join();
  size_t after = thread_count();
  // The pool gets up to ten seconds to retire its extra threads and drop back to the earlier
  // count.
  for (int i = 0; i < 100 && after > before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = thread_count();
  }
  EXPECT_LE(after, before) << "the pool stayed grown";
}

// The last connection of a burst gives the burst's memory back, also when
// every reply ended its connection ("Connection: close").
TEST_F(Hostile, ABurstOfClosingRequestsGivesItsMemoryBack) {
  ASSERT_TRUE(fresh_ping("127.0.0.1", std::chrono::milliseconds(1000)));
  // Six connections more than kBurstConnections are opened, so the burst threshold is passed.
  std::vector<RawHttp> clients(yatse::kBurstConnections + 6);
  for (RawHttp& c : clients) ASSERT_TRUE(c.connect(server.port()));
  // All are open at once before the first is answered.
  ASSERT_TRUE(fresh_ping("127.0.0.1", std::chrono::milliseconds(1000)));
  // The count is read after all connections are open, so only a release at the burst's end can
  // raise it.
  const size_t before = memory::release_count();
  for (RawHttp& c : clients) {
    ASSERT_TRUE(c.send(post_request(kPing, "Connection: close\r\n")));
    EXPECT_EQ(c.read_reply().body, kPong);
  }
  // Closing the clients ends the last connections, and the count must rise within three seconds.
  clients.clear();
  EXPECT_TRUE(testing::wait_until([&] { return memory::release_count() > before; }, std::chrono::seconds(3)))
      << "the burst's end went unseen";
}

}  // namespace
}  // namespace quillet
