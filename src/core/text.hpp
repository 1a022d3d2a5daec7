// Text helpers shared by the components: UTF-8, Unicode case and classes, log safety.
#pragma once

#include <string>
#include <string_view>

namespace quillet::text {

// Full Unicode lower-case mapping of UTF-8 text (invalid bytes become U+FFFD).
std::string to_lower(std::string_view utf8);
// ASCII-only upper-case ("a" to "z" change).
std::string ascii_upper(std::string_view s);

bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);
bool is_alphanumeric(char32_t c);
bool is_whitespace(char32_t c);

bool valid_utf8(std::string_view s);
// Replaces every invalid sequence with U+FFFD.
std::string sanitize_utf8(std::string_view s);
std::u32string decode_utf8(std::string_view s);
std::string encode_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t c);

// Removes Unicode white space at both ends.
std::string trim(std::string_view s);

// For log lines: control characters become \n, \t, \r or \xNN; the result is
// cut at about `max_bytes` (on a character boundary) with "..." appended.
std::string escape_control(std::string_view s, size_t max_bytes = std::string::npos);

// The URL with the value of its api_key query parameter left out (also of a URL
// within a line of text: the value ends at a blank).
std::string redact_api_key(std::string_view url);

// The longest prefix of at most `max_bytes` that ends on a character boundary.
std::string_view utf8_prefix(std::string_view s, size_t max_bytes);

}  // namespace quillet::text
