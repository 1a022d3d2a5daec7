// Text helpers: UTF-8, Unicode case and classes, log escaping, key redaction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.hpp"

namespace quillet {
namespace {

// The cases check the full mapping, where a lowered string can differ in length from its input:
// one capital may become two code points, and an invalid byte becomes the three-byte U+FFFD.
TEST(Text, LowerCaseIsTheFullUnicodeMapping) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ABC xyz 123", "abc xyz 123"},
      {"\xc3\x89LAN \xc3\x96ZIL", "\xc3\xa9lan \xc3\xb6zil"},  // ÉLAN ÖZIL
      {"\xc4\xb0stanbul", "i\xcc\x87stanbul"},                  // İ -> i + combining dot
      {"\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91", "\xcf\x83\xce\xbf\xcf\x86\xce\xb9\xce\xb1"},  // ΣΟΦΙΑ
      {"\xe1\xba\x9e", "\xc3\x9f"},                                   // ẞ -> ß
      {"a\xff" "B", "a\xef\xbf\xbd" "b"},                              // invalid byte -> U+FFFD
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::to_lower(in), out) << in;
  // ascii_upper raises only ASCII letters, so the two-byte é passes through unchanged.
  EXPECT_EQ(text::ascii_upper("abc \xc3\xa9"), "ABC \xc3\xa9");
}

TEST(Text, Utf8Validity) {
  struct Case {
    std::string s;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain", true},
      {"\xe2\x82\xac \xf0\x9f\x8e\xac", true},  // € 🎬
      {"\xc0\xaf", false},                      // overlong
      {"\xed\xa0\x80", false},                  // surrogate
      {"\xe2\x82", false},                      // cut short
      {"\xf4\x90\x80\x80", false},              // above U+10FFFF
      {"\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(text::valid_utf8(c.s), c.valid) << c.s;
  // Each invalid byte becomes U+FFFD, so the 3-byte input grows to 5 bytes.
  EXPECT_EQ(text::sanitize_utf8("a\x80z"), "a\xef\xbf\xbdz");
  // Decoding valid text to code points and encoding it again gives back the same bytes.
  EXPECT_EQ(text::encode_utf8(text::decode_utf8("\xe2\x82\xac!")), "\xe2\x82\xac!");
}

TEST(Text, UnicodeClassesAndTrim) {
  EXPECT_TRUE(text::is_alphabetic(U'\u00e9'));
  EXPECT_TRUE(text::is_alphabetic(U'\u4e2d'));
  EXPECT_FALSE(text::is_alphabetic(U'#'));
  EXPECT_TRUE(text::is_numeric(U'7'));
  EXPECT_TRUE(text::is_numeric(U'\u0663'));  // Arabic-Indic three
  EXPECT_TRUE(text::is_alphanumeric(U'\u2167'));  // Roman numeral eight
  EXPECT_TRUE(text::is_whitespace(U'\u00a0'));
  // trim strips Unicode whitespace at both ends, such as the ideographic and no-break spaces, not
  // only ASCII blanks.
  EXPECT_EQ(text::trim("\u3000 \t kodi-box\n\u00a0"), "kodi-box");
  EXPECT_EQ(text::trim("   "), "");
}

TEST(Text, EscapeControlForLogs) {
  // Control bytes with a C escape get it, and others become \x with two uppercase hex digits: ESC
  // shows as \x1B, and the following "[31m" stays as text.
  EXPECT_EQ(text::escape_control("line1\nline2\r\t\x1b[31m\x7f"), "line1\\nline2\\r\\t\\x1B[31m\\x7F");
  // The C1 control U+0085, two bytes in UTF-8, is escaped by its code point as \x85, while é is
  // kept.
  EXPECT_EQ(text::escape_control("caf\xc3\xa9 \xc2\x85"), "caf\xc3\xa9 \\x85");
  EXPECT_EQ(text::escape_control("bad\xff"), "bad\xef\xbf\xbd");
  // The limit keeps 4 characters and appends "..."; a string exactly at the limit gets no
  // ellipsis.
  EXPECT_EQ(text::escape_control("abcdefgh", 4), "abcd...");
  EXPECT_EQ(text::escape_control("abcd", 4), "abcd");
}

TEST(Text, RedactApiKey) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://h/Videos/1/stream?static=true&api_key=SECRET", "http://h/Videos/1/stream?static=true&api_key="},
      {"http://h/a?api_key=SECRET&b=2", "http://h/a?api_key=&b=2"},
      {"http://h/a?api_key=S1&x=1&api_key=S2", "http://h/a?api_key=&x=1&api_key="},
      {"http://h/a?b=2", "http://h/a?b=2"},
  };
  // Every api_key value is emptied while the name and the other parameters stay.
  for (const auto& [in, out] : cases) EXPECT_EQ(text::redact_api_key(in), out);
}

TEST(Text, Utf8PrefixEndsOnACharacter) {
  const std::string s = "ab\xe2\x82\xac";  // a b €
  EXPECT_EQ(text::utf8_prefix(s, 10), s);
  EXPECT_EQ(text::utf8_prefix(s, 5), s);
  // The limit counts bytes: s is 5 bytes, and limits 4 and 3 fall inside the 3-byte €, so the
  // prefix stops at "ab".
  EXPECT_EQ(text::utf8_prefix(s, 4), "ab");
  EXPECT_EQ(text::utf8_prefix(s, 3), "ab");
  EXPECT_EQ(text::utf8_prefix(s, 0), "");
}

}  // namespace
}  // namespace quillet
