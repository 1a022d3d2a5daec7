/*
 * Decodes and encodes UTF-8 by hand and uses ICU only for case mapping and character classes.
 * next_char is the one decoder behind decode_utf8, valid_utf8, trim and escape_control. Because it
 * turns each bad byte into U+FFFD, sanitize_utf8, trim and to_lower all repair broken input the
 * same way. The log helpers escape control characters, drop api_key values and cut text on
 * character boundaries.
 */
#include "core/text.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdio>

namespace quillet::text {

namespace {

// Decodes one character at s[i]; on an invalid sequence returns U+FFFD and
// advances by one byte.
char32_t next_char(std::string_view s, size_t& i, bool* invalid = nullptr) {
  // Only one byte is consumed, so the next byte is tried as a new lead byte; for example "\xC3A"
  // gives U+FFFD, then 'A'.
  auto bad = [&]() -> char32_t {
    ++i;
    if (invalid) *invalid = true;
    return 0xFFFD;
  };
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len;
  char32_t cp;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return bad();
  }
  // A sequence cut short by the end of the string is invalid, not read past the end.
  if (i + len > s.size()) return bad();
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return bad();
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0 in two bytes, below 0x80), values above U+10FFFF
  // and UTF-16 surrogates.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
      cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return bad();
  i += len;
  return cp;
}

}  // namespace

// Writes the shortest form; for U+00E9, 0xC0|(0xE9>>6) gives 0xC3 and 0x80|(0xE9&0x3F) gives 0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  // Each decoded character consumes at least one byte, so the byte count bounds the result's
  // length.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) out += next_char(s, i);
  return out;
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  bool invalid = false;
  while (i < s.size() && !invalid) next_char(s, i, &invalid);
  return !invalid;
}

std::string sanitize_utf8(std::string_view s) {
  // Valid input is copied unchanged; otherwise the decode and encode round trip puts one U+FFFD in
  // place of each bad byte.
  if (valid_utf8(s)) return std::string(s);
  return encode_utf8(decode_utf8(s));
}

std::string to_lower(std::string_view utf8) {
  bool ascii = true;
  for (char c : utf8)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  // Pure ASCII skips ICU, and only A to Z change.
  if (ascii) {
    std::string out(utf8);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  std::string clean = sanitize_utf8(utf8);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(clean.data(), clean.size()));
  // The root locale applies no language-specific rules, so the same text always maps the same way.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_numeric(char32_t c) {
  auto cat = u_charType(static_cast<UChar32>(c));
  return cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

bool is_whitespace(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

std::string trim(std::string_view s) {
  std::u32string u = decode_utf8(s);
  size_t b = 0, e = u.size();
  while (b < e && is_whitespace(u[b])) ++b;
  while (e > b && is_whitespace(u[e - 1])) --e;
  // Input with nothing trimmed keeps its exact bytes; any other input is re-encoded, with invalid
  // bytes as U+FFFD.
  if (b == 0 && e == u.size() && valid_utf8(s)) return std::string(s);
  return encode_utf8(std::u32string_view(u).substr(b, e - b));
}

std::string escape_control(std::string_view s, size_t max_bytes) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // The limit is checked before each character, so the result can pass max_bytes by one escape
    // (four bytes, such as "\x1B") plus the "...".
    if (max_bytes != std::string::npos && out.size() >= max_bytes) {
      out += "...";
      break;
    }
    size_t start = i;
    char32_t c = next_char(s, i);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c));
      out += buf;
    } else if (c == 0xFFFD && i == start + 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

std::string redact_api_key(std::string_view url) {
  std::string out;
  size_t pos = 0;
  const std::string_view key = "api_key=";
  while (true) {
    size_t found = url.find(key, pos);
    if (found == std::string_view::npos) {
      out.append(url.substr(pos));
      break;
    }
    // Copies up to and including "api_key=", then skips the value.
    out.append(url.substr(pos, found + key.size() - pos));
    // The value ends at the next parameter, or at a blank when the URL stands in a line of text.
    size_t amp = url.find_first_of("& \t", found + key.size());
    // A value running to the end of the URL is dropped with nothing after it.
    if (amp == std::string_view::npos) break;
    pos = amp;
  }
  return out;
}

std::string_view utf8_prefix(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

}  // namespace quillet::text
