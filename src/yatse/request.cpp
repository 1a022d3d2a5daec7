// Decoding of JSON-RPC bodies and requests, and the writing of replies.
#include "yatse/request.hpp"

#include "core/json_access.hpp"
#include "core/kodi.hpp"

namespace quillet::yatse {


// Returns the parsed value for any well-formed body up to kMaxJsonDepth levels; an empty or
// malformed body gives nullopt rather than an exception.
std::optional<json> parse_body(std::string_view text) {
  // The scan runs first so that no deep value is ever built.
  if (json_access::json_depth(text) > kMaxJsonDepth) return std::nullopt;
  // With no callback and allow_exceptions false, a syntax error yields a discarded value instead
  // of throwing, so the next check is the only failure path.
  json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

namespace {

// The shared type rules of both request forms.
std::optional<JsonRpcRequest> build(const json* jsonrpc, const json* method, const json* params,
                                    const json* id) {
  JsonRpcRequest req;
  // A request is rejected outright only when its method is missing or not a string; every other
  // member is optional.
  if (method == nullptr || !method->is_string()) return std::nullopt;
  req.method = method->get<std::string>();
  // A null jsonrpc, params or id counts as absent, so {"method":"X","id":null} gives a request
  // with no id.
  if (jsonrpc != nullptr && !jsonrpc->is_null()) {
    if (!jsonrpc->is_string()) return std::nullopt;
    req.jsonrpc = jsonrpc->get<std::string>();
  }
  if (params != nullptr && !params->is_null()) req.params = *params;
  if (id != nullptr && !id->is_null()) req.id = *id;
  return req;
}

using json_access::member;

}  // namespace

std::optional<JsonRpcRequest> to_request(const json& value) {
  if (value.is_object()) {
    // The method goes through request_method, so both request forms locate it the same way.
    return build(member(value, "jsonrpc"), request_method(value), member(value, "params"),
                 member(value, "id"));
  }
  // The array form is positional, as [jsonrpc, method, params, id]; any other length is not a
  // request.
  if (value.is_array() && value.size() == 4) {
    return build(&value[0], &value[1], &value[2], &value[3]);
  }
  return std::nullopt;
}

const json* request_method(const json& value) {
  if (value.is_object()) return member(value, "method");
  if (value.is_array() && value.size() == 4) return &value[1];
  return nullptr;
}

std::string write_json(const json& value) {
  // An indent of -1 gives compact output, and the replace handler lets dump write invalid UTF-8
  // strings instead of throwing.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json parse_error_reply() {
  return json{{"jsonrpc", "2.0"},
              {"error", {{"code", -32700}, {"message", "Parse error"}}},
              {"id", nullptr}};
}

json jsonrpc_version() {
  return json{{"version",
               {{"major", kodi::kVersionMajor},
                {"minor", kodi::kVersionMinor},
                {"patch", kodi::kVersionPatch}}}};
}

// Built once at static initialisation, so GET /jsonrpc sends prepared text without serialising
// anything per request.
const std::string kVersionReplyText =
    write_json(json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", jsonrpc_version()}});

}  // namespace quillet::yatse
