// The JSON-RPC server over loopback HTTP: routes, refusals, limits, commands, binding.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "http_fixture.hpp"
#include "main/serve_jsonrpc.hpp"
#include "support/log_capture.hpp"
#include "support/ports.hpp"
#include "support/raw_http.hpp"

namespace quillet {
namespace {

using testing::kPing;
using testing::kPong;
using testing::RpcServer;
using testing::set_state;

// Members are built in declaration order, so the channel and player exist before the server that
// receives them. The server is destroyed first, so its thread stops while they are still alive.
struct Http : ::testing::Test {
  std::pair<NavSender, NavReceiver> nav = make_channel<NavCommand>();
  PlayerHandle player = testing::test_player();
  RpcServer server{player, nav.first};
};

// Sends raw bytes and returns the status line of the answer ("" on time-out).
std::string raw_status_line(int port, const std::string& request) {
  // A raw socket can send requests the httplib client would not form, such as a POST with neither
  // Content-Length nor chunked encoding. A failed connect or send also gives the empty string.
  testing::RawHttp c;
  if (!c.connect(port) || !c.send(request)) return "";
  return c.read_reply().status_line;
}

// Header names compare without regard to case, so each is lowered before the check. Besides CORS
// headers, any Content-Encoding header fails: no answer may come compressed, even when the request
// offers gzip.
void expect_no_cors(const httplib::Response& res) {
  for (const auto& [name, value] : res.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_FALSE(lower.starts_with("access-control-")) << name << ": " << value;
    EXPECT_NE(lower, "content-encoding") << value;
  }
}

TEST_F(Http, Routes) {
  auto cli = server.client();
  // Asking for compression gets none.
  const httplib::Headers gzip = {{"Accept-Encoding", "gzip, deflate, br"}};
  auto root = cli.Get("/", gzip);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 200);
  EXPECT_EQ(root->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(root->body, yatse::kRootText);
  expect_no_cors(*root);

  set_state(player, [] {
    PlayerState s;
    s.status = PlaybackStatus::Playing;
    return s;
  }());
  // With the player Playing, a GET on /jsonrpc still gives the fixed version reply with id 1, and
  // the query string makes no difference.
  auto version = cli.Get("/jsonrpc?x=1", gzip);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->status, 200);
  EXPECT_EQ(version->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(version->body, R"({"id":1,"jsonrpc":"2.0","result":{"version":{"major":19,"minor":0,"patch":0}}})");
  expect_no_cors(*version);

  struct Route {
    const char* method;
    const char* path;
    int status;
  };
  // A known path with the wrong method gives 405, and an unknown path gives 404. Paths match
  // exactly, so a trailing slash or different case makes a path unknown. Every request carries a
  // valid ping body, so only the method and path decide the status.
  const Route routes[] = {
      {"PUT", "/jsonrpc", 405},    {"PATCH", "/jsonrpc", 405}, {"DELETE", "/jsonrpc", 405},
      {"OPTIONS", "/jsonrpc", 405}, {"POST", "/", 405},        {"PUT", "/", 405},
      {"OPTIONS", "/", 405},        {"GET", "/nope", 404},     {"POST", "/nope", 404},
      {"GET", "/jsonrpc/", 404},    {"POST", "/JSONRPC", 404}, {"DELETE", "/x", 404},
  };
  for (const Route& r : routes) {
    httplib::Request req;
    req.method = r.method;
    req.path = r.path;
    req.body = kPing;
    req.set_header("Content-Type", "application/json");
    auto res = cli.send(req);
    ASSERT_TRUE(res) << r.method << " " << r.path;
    EXPECT_EQ(res->status, r.status) << r.method << " " << r.path;
    expect_no_cors(*res);
  }
  // None of these requests, refused or not, puts anything on the navigation channel.
  EXPECT_EQ(nav.second.try_recv(), std::nullopt);
}

TEST_F(Http, PostAndRefusals) {
  auto cli = server.client();
  cli.set_keep_alive(true);
  struct Post {
    const char* type;
    std::string body;
    int status;
  };
  // The JSON content type is accepted with or without a charset parameter, and so is
  // json-rpc+json; other types get 415. Malformed JSON and 200-deep nesting give 400, and one byte
  // over kMaxBodyBytes gives 413. A well-formed request without a method still gets 200.
  const Post posts[] = {
      {"application/json", kPing, 200},
      {"application/json; charset=utf-8", kPing, 200},
      {"application/json-rpc+json", kPing, 200},
      {"text/plain", kPing, 415},
      {"application/x-www-form-urlencoded", "a=b", 415},
      {"application/json", "{\"method\":", 400},
      {"application/json", std::string(200, '[') + std::string(200, ']'), 400},
      {"application/json", std::string(yatse::kMaxBodyBytes + 1, ' '), 413},
      {"application/json", R"({"id":3})", 200},
      {"application/json", kPing, 200},
  };
  // One keep-alive connection throughout: every refusal leaves it usable.
  for (const Post& p : posts) {
    auto res = cli.Post("/jsonrpc", {{"Accept-Encoding", "gzip"}}, p.body, p.type);
    ASSERT_TRUE(res) << p.type << " " << p.body.substr(0, 40);
    EXPECT_EQ(res->status, p.status) << p.type << " " << p.body.substr(0, 40);
    expect_no_cors(*res);
    if (p.status == 200) {
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
      // Among the 200 answers, only the ping has a real result; the one other case, {"id":3}, gets
      // the parse-error text as its body.
      EXPECT_EQ(res->body, p.body == kPing ? kPong : std::string(yatse::kParseErrorText));
    }
  }
  // Without a content type at all.
  httplib::Request bare;
  bare.method = "POST";
  bare.path = "/jsonrpc";
  bare.body = kPing;
  // The same keep-alive connection, now with no Content-Type header at all, is refused with 415
  // just like a wrong type.
  auto res = cli.send(bare);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 415);

  // No length and no chunks: an empty body, answered at once.
  EXPECT_EQ(raw_status_line(server.port(),
                            "POST /jsonrpc HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n\r\n"),
            "HTTP/1.1 400 Bad Request");
  // Even with no body, the PUT is refused on its method alone with 405.
  EXPECT_EQ(raw_status_line(server.port(), "PUT /jsonrpc HTTP/1.1\r\nHost: x\r\n\r\n"),
            "HTTP/1.1 405 Method Not Allowed");

  // A body of exactly the limit is read (and is then no JSON).
  res = cli.Post("/jsonrpc", std::string(yatse::kMaxBodyBytes, '{'), "application/json");
  ASSERT_TRUE(res);
  // A body of exactly kMaxBodyBytes is within the limit, so it gets 400 for bad JSON and not 413:
  // the limit includes its own value.
  EXPECT_EQ(res->status, 400);
}

TEST_F(Http, LimitHoldsForChunkedAndCompressedBodies) {
  // Chunked: no Content-Length for the framework to check.
  {
    auto cli = server.client();
    // The provider writes 64 KiB blocks until more than four times kMaxBodyBytes have gone out,
    // then ends the stream; the server has to refuse well before that point.
    size_t sent = 0;
    const std::string block(64 * 1024, ' ');
    auto res = cli.Post(
        "/jsonrpc",
        [&](size_t, httplib::DataSink& sink) {
          if (sent > 4 * yatse::kMaxBodyBytes) {
            sink.done();
            return true;
          }
          sent += block.size();
          return sink.write(block.data(), block.size());
        },
        "application/json");
    // A server that stops reading can close the socket mid-upload, and httplib then returns no
    // response. So only a response that does arrive is checked.
    if (res) {
      EXPECT_EQ(res->status, 413);  // or the server closed while we were still sending
    }
  }
  {
    // A small chunked body is read and answered normally, so chunking by itself is not refused.
    auto cli = server.client();
    auto res = cli.Post(
        "/jsonrpc", [&](size_t, httplib::DataSink& sink) {
          sink.write(kPing.data(), kPing.size());
          sink.done();
          return true;
        },
        "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, kPong);
  }
  // A small gzip body that inflates past the limit.
  {
    auto cli = server.client();
    // set_compress gzips the request body. Three times kMaxBodyBytes of spaces shrinks far below
    // the limit on the wire, so only a check on the inflated size can produce this 413.
    cli.set_compress(true);
    auto res = cli.Post("/jsonrpc", std::string(3 * yatse::kMaxBodyBytes, ' ') + kPing, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    // A fresh client confirms that the server keeps answering after the refusal.
    res = server.client().Post("/jsonrpc", kPing, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, kPong);
  }
  {
    auto cli = server.client();
    // A compressed ping under the limit is inflated and answered like a plain one.
    cli.set_compress(true);
    auto res = cli.Post("/jsonrpc", kPing, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, kPong);
  }
}

TEST(HttpCommands, ReachMpv) {
  testing::FakeMpvSocket mpv(testing::temp_path("mpv"));
  auto [tx, rx] = make_channel<NavCommand>();
  // The player writes its IPC commands to the fake socket at mpv.path(), which records each line
  // it receives.
  PlayerHandle player = testing::test_player(mpv.path());
  PlayerState s;
  s.status = PlaybackStatus::Playing;
  set_state(player, s);
  RpcServer server(player, tx);
  auto cli = server.client();
  auto post = [&](const std::string& body) {
    auto res = cli.Post("/jsonrpc", body, "application/json");
    return res ? res->body : "no answer";
  };

  // The reply reports the status the toggle stored: the toggle came first.
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","method":"Player.PlayPause","params":{"playerid":1},"id":1})"),
            R"({"id":1,"jsonrpc":"2.0","result":{"speed":0}})");
  // wait_lines blocks until that many lines have arrived, so reading the last line does not race
  // the command's delivery.
  ASSERT_TRUE(mpv.wait_lines(1));
  EXPECT_EQ(mpv.lines().back(), R"({"command":["cycle","pause"]})");

  const std::pair<std::string, std::string> steps[] = {
      {R"({"method":"Application.SetMute","params":{"mute":true},"id":2})", R"({"command":["set","mute","yes"]})"},
      {R"({"method":"Application.SetVolume","params":{"volume":42},"id":3})", R"({"command":["set","volume","42"]})"},
      {R"({"method":"Player.Seek","params":{"playerid":1,"value":30},"id":4})", R"({"command":["seek","30","relative"]})"},
  };
  // n counts the lines expected so far, starting with the PlayPause line; each step waits for one
  // more.
  size_t n = 1;
  for (const auto& [body, line] : steps) {
    EXPECT_NE(post(body).find("\"result\""), std::string::npos) << body;
    ASSERT_TRUE(mpv.wait_lines(++n)) << body;
    EXPECT_EQ(mpv.lines().back(), line);
  }
  // The batch comes back as an array in request order. Input.Down answers "OK" and goes to the
  // navigation channel, and GetProperties reports the mute and the volume of 42 set by the steps
  // above.
  EXPECT_EQ(post(R"([{"method":"Input.Down","id":5},{"method":"Application.GetProperties","id":6}])"),
            R"([{"id":5,"jsonrpc":"2.0","result":"OK"},{"id":6,"jsonrpc":"2.0","result":)"
            R"({"language":"en_GB","muted":true,"name":"Kodi","sorttokens":["The ","The.","The_"],)"
            R"("version":{"major":19,"minor":0,"revision":"20260401","tag":"stable"},"volume":42}}])");
  EXPECT_EQ(rx.try_recv(), NavCommand::Down);
}

TEST(HttpPool, ManyKeepAliveConnectionsDoNotStarveANewOne) {
  auto [tx, rx] = make_channel<NavCommand>();
  RpcServer server(testing::test_player(), tx);
  std::vector<std::unique_ptr<httplib::Client>> idle;
  // Each of the 64 clients keeps its connection open after one ping, so each one idles on the
  // server while holding it.
  for (int i = 0; i < 64; ++i) {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", server.port());
    c->set_keep_alive(true);
    auto res = c->Post("/jsonrpc", kPing, "application/json");
    ASSERT_TRUE(res) << i;
    idle.push_back(std::move(c));
  }
  // Every one of those holds its connection (and a server thread) open now.
  httplib::Client fresh("127.0.0.1", server.port());
  // The three-second read timeout bounds the wait: if every server worker were tied to an idle
  // connection, this request would time out and res would be empty.
  fresh.set_read_timeout(std::chrono::seconds(3));
  auto res = fresh.Post("/jsonrpc", kPing, "application/json");
  ASSERT_TRUE(res) << "a new client was starved by idle keep-alive connections";
  EXPECT_EQ(res->body, kPong);
  for (auto& c : idle) c->stop();
}

TEST(ServeJsonRpc, ServesOnAllInterfacesAndLogsFirst) {
  testing::LogCapture log("info");
  auto [tx, rx] = make_channel<NavCommand>();
  // Unlike RpcServer, serve_jsonrpc binds and listens by itself on all interfaces. It runs on a
  // thread here because it blocks until the router is stopped.
  auto router = yatse::router(testing::test_player(), tx);
  // free_tcp_port only finds a port that is free when asked; nothing holds that port until
  // serve_jsonrpc binds it.
  const int port = testing::free_tcp_port();
  std::atomic<bool> ended{false};
  std::thread serving([&] {
    serve_jsonrpc(router, static_cast<uint16_t>(port));
    ended = true;
  });
  const std::string line =
      "INFO quillet: Yatse Kodi JSON-RPC server listening on http://0.0.0.0:" + std::to_string(port);
  // The listening line is awaited before the server is known to be running, since it is written
  // before the bind.
  ASSERT_TRUE(log.wait_for(line));
  // The free port can be taken by another program in between: then the server ends quietly.
  for (int i = 0; i < 5000 && !router->is_running() && !ended; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // If the router is still not running after up to 5000 one-millisecond waits, or serve_jsonrpc
  // has already returned, the bind failed. The thread is then joined and the test is skipped
  // rather than failed.
  if (!router->is_running()) {
    serving.join();
    GTEST_SKIP() << "port " << port << " was taken before the server bound it";
  }
  httplib::Client cli("127.0.0.1", port);
  auto res = cli.Post("/jsonrpc", kPing, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, kPong);
  // stop makes serve_jsonrpc return, so the join below ends.
  router->stop();
  serving.join();
}

TEST(ServeJsonRpc, TakenPortEndsQuietlyAndTheFirstKeepsEveryRequest) {
  auto [tx, rx] = make_channel<NavCommand>();
  RpcServer first(testing::test_player(), tx, "0.0.0.0");
  const int port = first.port();

  // Capturing at trace level only after the first server is up means every line from the second
  // instance, at any level, lands here.
  testing::LogCapture log("trace");
  auto second = yatse::router(testing::test_player(), tx);
  std::atomic<bool> ended{false};
  std::thread serving([&] {
    serve_jsonrpc(second, static_cast<uint16_t>(port));
    ended = true;
  });
  // The loop waits up to 500 times 10 ms, five seconds in all, for serve_jsonrpc to return on the
  // taken port.
  for (int i = 0; i < 500 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // If the second instance is still serving, the test fails but still stops it. It first waits for
  // is_running so the stop is not lost, which lets the join below end.
  if (!ended) {
    ADD_FAILURE() << "a second instance bound the taken port";
    while (!second->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    second->stop();
  }
  serving.join();
  auto lines = log.lines();
  // The second instance logs only its listening line, the same text as a successful start, and
  // nothing for the failed bind.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "INFO quillet: Yatse Kodi JSON-RPC server listening on http://0.0.0.0:" +
                          std::to_string(port));
  EXPECT_FALSE(second->is_running());
  // A third router's bind on the same port fails as well.
  EXPECT_FALSE(yatse::router(testing::test_player(), tx)->bind("0.0.0.0", port));

  // Every request still reaches the first instance (no port sharing).
  testing::LogCapture requests("quillet::yatse=info");
  // The yatse logger writes one line per request answered, so twenty requests give twenty lines.
  for (int i = 0; i < 20; ++i) {
    httplib::Client cli("127.0.0.1", port);
    auto res = cli.Post("/jsonrpc", kPing, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, kPong);
  }
  // All twenty lines come from the first instance, since the second one never bound the port.
  EXPECT_EQ(requests.lines().size(), 20u);
}

}  // namespace
}  // namespace quillet
