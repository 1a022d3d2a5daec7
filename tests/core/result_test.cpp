// Error forms: the quoted diagnostic form and operating-system errors.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace quillet {
namespace {

TEST(ErrorForms, QuotedDiagnosticEscapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"No config.yaml found in search paths", "\"No config.yaml found in search paths\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir", "\"C:\\\\dir\""},
      {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"esc\x1b[0m", "\"esc\\u{1b}[0m\""},
      {"del\x7f", "\"del\\u{7f}\""},
      {"caf\xc3\xa9 \xe2\x96\xb6", "\"caf\xc3\xa9 \xe2\x96\xb6\""},
      {"it's", "\"it's\""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(quote_debug(in), out);
    Error e = Error::msg(in);
    // message() returns the text unchanged, while debug() returns the quoted form.
    EXPECT_EQ(e.message(), in);
    EXPECT_EQ(e.debug(), out);
  }
}

TEST(ErrorForms, OperatingSystemErrors) {
  Error e = Error::io(ENOENT);
  // The displayed form adds the raw errno, which is 2 for ENOENT here, after the system text.
  EXPECT_EQ(e.message(), "No such file or directory (os error 2)");
  EXPECT_EQ(e.debug(), "IoError { errno: 2, kind: NotFound, message: \"No such file or directory\" }");
  EXPECT_NE(Error::io(EISDIR).debug().find("kind: IsADirectory"), std::string::npos);
  EXPECT_NE(Error::io(EACCES).debug().find("kind: PermissionDenied"), std::string::npos);
  // An errno with no kind of its own, such as ENOSPC, falls under kind Other.
  EXPECT_NE(Error::io(ENOSPC).debug().find("kind: Other"), std::string::npos);
}

TEST(ResultType, ValueOrError) {
  Result<int> good = 5;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 5);
  Result<int> bad = Error::msg("nope");
  // A Result converts to false when it holds an error.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "nope");
  Status ok;
  EXPECT_TRUE(ok.ok());
  // with_debug keeps the shown message and the debug form separately, so debug() is not derived
  // from message().
  Status failed = Error::with_debug("shown", "Debug { x }");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "shown");
  EXPECT_EQ(failed.error().debug(), "Debug { x }");
}

}  // namespace
}  // namespace quillet
