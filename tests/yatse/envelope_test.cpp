// Request decoding, batches, the parse error and body limits, in process.
#include <gtest/gtest.h>

#include "core/json_access.hpp"
#include "rpc_fixture.hpp"

namespace quillet {
namespace {

using testing::answer;

// Drives the JSON-RPC envelope in process. answer turns a body into the exact reply text,
// to_request and parse_body decode on their own, and answer_post adds the Content-Type and parse
// checks that run before any method. Each dispatching test owns a NavCommand channel whose sender
// goes into a KodiRpcState, so the receiver shows which input commands a body caused and in what
// order. Case pairs a request body with its expected reply.
struct Case {
  const char* body;
  const char* reply;
};

TEST(Envelope, GoldenReplies) {
  auto [tx, rx] = make_channel<NavCommand>();
  yatse::KodiRpcState state{testing::test_player(), tx};
  const std::string parse_error(yatse::kParseErrorText);
  // Every reply here carries jsonrpc "2.0" and echoes the id, objects and fractions included; a
  // missing id answers as null. jsonrpc may be absent, null or any string, but any other type is a
  // parse error, as is a missing, misspelled or non-string method. Of duplicate keys the last
  // wins, and unknown or empty methods answer "OK". A batch drops elements that are not requests.
  // An inner array of four elements is read positionally, but one of three is not.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","method":"JSONRPC.Ping","id":7})",
       R"({"id":7,"jsonrpc":"2.0","result":"pong"})"},
      {R"({"jsonrpc":"2.0","method":"JSONRPC.Ping"})", R"({"id":null,"jsonrpc":"2.0","result":"pong"})"},
      {R"({"jsonrpc":"2.0","method":"JSONRPC.Ping","id":null})",
       R"({"id":null,"jsonrpc":"2.0","result":"pong"})"},
      {R"({"jsonrpc":"1.0","method":"JSONRPC.Ping","id":"abc"})",
       R"({"id":"abc","jsonrpc":"2.0","result":"pong"})"},
      {R"({"method":"JSONRPC.Ping","id":{"n":1}})", R"({"id":{"n":1},"jsonrpc":"2.0","result":"pong"})"},
      {R"({"method":"JSONRPC.Ping","id":2.5,"extra":[1]})", R"({"id":2.5,"jsonrpc":"2.0","result":"pong"})"},
      {R"({"jsonrpc":null,"method":"","id":1})", R"({"id":1,"jsonrpc":"2.0","result":"OK"})"},
      {R"({"method":"JSONRPC.Ping","method":"Nope","id":1})", R"({"id":1,"jsonrpc":"2.0","result":"OK"})"},
      {R"({"jsonrpc":"2.0","id":3})", parse_error.c_str()},
      {R"({"jsonrpc":2,"method":"JSONRPC.Ping","id":3})", parse_error.c_str()},
      {R"({"Method":"JSONRPC.Ping","id":3})", parse_error.c_str()},
      {R"({"method":7,"id":3})", parse_error.c_str()},
      {R"({"method":null,"id":3})", parse_error.c_str()},
      {R"("JSONRPC.Ping")", parse_error.c_str()},
      {"42", parse_error.c_str()},
      {"null", parse_error.c_str()},
      {"true", parse_error.c_str()},
      {"[]", "[]"},
      {"[1,2]", "[]"},
      {R"([1,{"method":"JSONRPC.Ping","id":2}])", R"([{"id":2,"jsonrpc":"2.0","result":"pong"}])"},
      {R"([[null,"JSONRPC.Ping",null,5]])", R"([{"id":5,"jsonrpc":"2.0","result":"pong"}])"},
      {R"([["2.0","JSONRPC.Ping",null]])", "[]"},
      {R"([{"method":"JSONRPC.Ping","id":1},{"id":2},{"method":"Input.Info","id":3}])",
       R"([{"id":1,"jsonrpc":"2.0","result":"pong"},{"id":3,"jsonrpc":"2.0","result":"OK"}])"},
      // A whole body of four elements is a batch, not a positional request.
      {R"([null,"JSONRPC.Ping",null,5])", "[]"},
      {R"(["2.0","JSONRPC.Ping",[],9])", "[]"},
      // The positional form keeps the type rule for "jsonrpc".
      {R"([[[],"JSONRPC.Ping",null,5]])", "[]"},
      {R"([[1,"JSONRPC.Ping",null,5]])", "[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(state, c.body), c.reply) << c.body;
}

TEST(Envelope, PositionalFormOfAWholeBody) {
  auto value = nlohmann::json::parse(R"([null,"Input.Up",{"x":1},"i"])");
  // Outside a batch, to_request itself takes the positional order jsonrpc, method, params, id. A
  // null first element leaves jsonrpc empty.
  auto req = yatse::to_request(value);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->method, "Input.Up");
  EXPECT_FALSE(req->jsonrpc);
  EXPECT_EQ(yatse::write_json(*req->params), R"({"x":1})");
  EXPECT_EQ(yatse::write_json(*req->id), R"("i")");
}

TEST(Envelope, BatchRunsInOrder) {
  auto [tx, rx] = make_channel<NavCommand>();
  yatse::KodiRpcState state{testing::test_player(), tx};
  // Requests without an id still get a reply with a null id, and each one sends its NavCommand
  // before the next element runs.
  EXPECT_EQ(answer(state, R"([{"method":"Input.Up"},{"method":"Input.Back"},{"method":"Input.Select"}])"),
            R"([{"id":null,"jsonrpc":"2.0","result":"OK"},{"id":null,"jsonrpc":"2.0","result":"OK"},)"
            R"({"id":null,"jsonrpc":"2.0","result":"OK"}])");
  EXPECT_EQ(rx.try_recv(), NavCommand::Up);
  EXPECT_EQ(rx.try_recv(), NavCommand::Back);
  EXPECT_EQ(rx.try_recv(), NavCommand::Select);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

TEST(Envelope, RefusalsBeforeDispatch) {
  auto [tx, rx] = make_channel<NavCommand>();
  yatse::KodiRpcState state{testing::test_player(), tx};
  const std::string up = R"({"method":"Input.Up"})";
  struct Refusal {
    const char* type;
    std::string body;
    int status;
  };
  // Content types other than application/json, or a +json suffix after a non-empty prefix, get
  // 415. After that, unparsable JSON, trailing bytes and nesting of 129 levels get 400.
  const Refusal refusals[] = {
      {"text/plain", up, 415},
      {"", up, 415},
      {"application/x-www-form-urlencoded", up, 415},
      {"multipart/form-data; boundary=x", up, 415},
      {"application/jsonp", up, 415},
      {"application/+json", up, 415},
      {"application/json", "{not json", 400},
      {"application/json", "", 400},
      {"application/json", up + "x", 400},
      {"application/json", std::string(129, '[') + std::string(129, ']'), 400},
  };
  for (const Refusal& r : refusals)
    EXPECT_EQ(yatse::answer_post(state, r.type, r.body).status, r.status) << r.type << " " << r.body;
  EXPECT_EQ(rx.try_recv(), std::nullopt);  // nothing was dispatched

  // The type matches case-insensitively, with surrounding spaces and parameters ignored, and the
  // reply type is plain application/json in each case.
  for (const char* type : {"application/json", "Application/JSON", "application/json; charset=utf-8",
                           "application/json;charset=UTF-8", " application/json ; x=y",
                           "application/vnd.kodi+json"}) {
    auto a = yatse::answer_post(state, type, up);
    EXPECT_EQ(a.status, 200) << type;
    EXPECT_EQ(a.content_type, "application/json");
  }
  // 128 levels are still JSON (a batch of one array that is no request).
  EXPECT_EQ(answer(state, std::string(128, '[') + std::string(128, ']')), "[]");
}

TEST(Envelope, DepthScanSkipsStrings) {
  // Brackets inside strings, escaped quotes included, are not counted, so the depth comes from the
  // object plus the two arrays around 1.
  EXPECT_EQ(json_access::json_depth(R"({"a":"[[[[{{{{\"[[","b":[[1]]})"), 3u);
  EXPECT_EQ(json_access::json_depth(R"("\\")"), 0u);
  // A million levels are refused without building anything.
  std::string deep(1'000'000, '[');
  // parse_body gives a false result because the scan rejects the depth before any value is built.
  EXPECT_FALSE(yatse::parse_body(deep + std::string(1'000'000, ']')));
}

TEST(Envelope, InvalidUtf8IsReplacedWhenWritten) {
  nlohmann::json j = {{"title", std::string("A\xff\xfe" "B")}};
  // Each of the two invalid bytes becomes its own three-byte replacement character, and the B
  // after them is kept.
  EXPECT_EQ(yatse::write_json(j), "{\"title\":\"A\xEF\xBF\xBD\xEF\xBF\xBD" "B\"}");
}

}  // namespace
}  // namespace quillet
