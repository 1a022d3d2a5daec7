// Typed access to JSON values from peers: a member of another kind counts as absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillet::json_access {

// The deepest nesting of arrays and objects in JSON text, found without parsing,
// so that a hostile body is refused before the recursive copy or write of a value.
size_t json_depth(std::string_view text);

// The member `key` of an object, or nullptr (also when `value` is no object).
inline const nlohmann::json* member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// Any JSON number, integer or not, as a double.
inline std::optional<double> as_number(const nlohmann::json* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

inline std::optional<bool> as_bool(const nlohmann::json* v) {
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

inline std::optional<std::string> as_string(const nlohmann::json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace quillet::json_access
