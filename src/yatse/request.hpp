// JSON-RPC request records: decoding a body, converting values to requests, writing replies.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillet::yatse {

using nlohmann::json;

struct JsonRpcRequest {
  std::optional<std::string> jsonrpc;
  std::string method;
  std::optional<json> params;
  std::optional<json> id;
};

// Deeper bodies are refused as "not JSON": copying, writing and destroying a
// value recurse once per level.
inline constexpr size_t kMaxJsonDepth = 128;

// Parses a request body; nullopt when it is not JSON or nested too deeply.
std::optional<json> parse_body(std::string_view text);

// An object with "method", or an array of exactly four elements; nullopt otherwise.
std::optional<JsonRpcRequest> to_request(const json& value);

// The method member of a request in either form (an object's "method", or the
// second of a four-element array); nullptr when the value has none.
const json* request_method(const json& value);

// Compact, members sorted byte-wise, invalid UTF-8 replaced by U+FFFD.
std::string write_json(const json& value);

// The one error reply of the server.
json parse_error_reply();
inline constexpr std::string_view kParseErrorText =
    R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
// The result of "JSONRPC.Version".
json jsonrpc_version();
// The answer to GET /jsonrpc: that result under id 1.
extern const std::string kVersionReplyText;

}  // namespace quillet::yatse
