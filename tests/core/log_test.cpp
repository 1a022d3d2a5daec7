// Logging: line format, timestamp, directive filter and whole lines under threads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "support/fake_mpv.hpp"

namespace quillet {
namespace {

using log::Filter;
using log::Level;

TEST(LogFormat, PlainLineLayout) {
  // A fixed timestamp is passed in so the whole line is deterministic.
  const std::string ts = "2024-01-02T03:04:05.123456Z";
  struct Case {
    Level level;
    const char* expected;
  };
  // Level names are right-aligned to five characters, so INFO and WARN get an extra leading space
  // and the target column lines up.
  const std::vector<Case> cases = {
      {Level::Trace, "2024-01-02T03:04:05.123456Z TRACE quillet: hi\n"},
      {Level::Debug, "2024-01-02T03:04:05.123456Z DEBUG quillet: hi\n"},
      {Level::Info, "2024-01-02T03:04:05.123456Z  INFO quillet: hi\n"},
      {Level::Warn, "2024-01-02T03:04:05.123456Z  WARN quillet: hi\n"},
      {Level::Error, "2024-01-02T03:04:05.123456Z ERROR quillet: hi\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(log::format_line(c.level, "quillet", "hi", false, ts), c.expected);
  EXPECT_EQ(log::format_line(Level::Info, "quillet::config", "Loaded config from config.yaml", false, ts),
            ts + "  INFO quillet::config: Loaded config from config.yaml\n");
}

TEST(LogFormat, ColouredLineIsThePlainLinePlusEscapes) {
  const std::string ts = "2024-01-02T03:04:05.000001Z";
  for (Level l : {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error}) {
    std::string coloured = log::format_line(l, "quillet::player", "a: b", true, ts);
    EXPECT_NE(coloured.find("\x1b["), std::string::npos);
    // The regex removes every ANSI SGR sequence; equality with the plain line proves colouring
    // adds escapes and changes nothing else.
    std::string stripped = std::regex_replace(coloured, std::regex("\x1b\\[[0-9;]*m"), "");
    EXPECT_EQ(stripped, log::format_line(l, "quillet::player", "a: b", false, ts));
  }
}

TEST(LogFormat, TimestampIsUtcWithMicroseconds) {
  // A local time zone far from UTC shows a local-time mistake.
  const char* old_tz = std::getenv("TZ");
  // The value is copied because the pointer from getenv may not stay valid once setenv changes TZ.
  std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "Asia/Kathmandu", 1);
  ::tzset();
  std::string ts = log::timestamp_now();
  // The reference time is read right after the timestamp, which keeps the allowed gap small.
  std::time_t now = std::time(nullptr);
  // TZ is restored before any assertion, so a failure cannot leave the changed zone to later
  // tests.
  if (old_tz) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();

  std::smatch m;
  ASSERT_TRUE(std::regex_match(ts, m, std::regex(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.\d{6}Z)"))) << ts;
  std::tm tm{};
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = std::stoi(m[6]);
  // timegm reads the fields as UTC; a timestamp written in Kathmandu local time would be off by
  // several hours and fail the 2-second bound.
  EXPECT_LE(std::llabs(static_cast<long long>(timegm(&tm) - now)), 2) << ts;
}

struct FilterCase {
  const char* value;  // nullptr: variable missing
  // Each check is a level, a target and whether a record with them should pass.
  std::vector<std::tuple<Level, const char*, bool>> checks;
};

TEST(LogFilter, Directives) {
  const std::vector<FilterCase> cases = {
      {nullptr, {{Level::Info, "quillet", true}, {Level::Debug, "quillet", false}, {Level::Info, "httplib", true}}},
      {"debug", {{Level::Debug, "quillet::player", true}, {Level::Trace, "quillet", false}, {Level::Debug, "x", true}}},
      // Target directives cover every target that begins with their text; others are dropped.
      {"quillet=debug",
       {{Level::Debug, "quillet::player", true}, {Level::Debug, "quillet", true}, {Level::Error, "sdl", false}}},
      // The longest target decides, whatever the order.
      {"quillet::player=trace,quillet=warn",
       {{Level::Trace, "quillet::player", true}, {Level::Info, "quillet::config", false},
        {Level::Warn, "quillet::config", true}, {Level::Error, "other", false}}},
      {"error,quillet::yatse=debug",
       {{Level::Debug, "quillet::yatse", true}, {Level::Warn, "quillet", false}, {Level::Error, "sdl", true}}},
      {"info,quillet::player=off",
       {{Level::Error, "quillet::player", false}, {Level::Info, "quillet::config", true}}},
      {"off", {{Level::Error, "quillet", false}}},
      // Level names in any case, blanks around the parts.
      {" quillet = DEBUG , Warn ", {{Level::Debug, "quillet::player", true}, {Level::Warn, "sdl", true},
                                      {Level::Info, "sdl", false}}},
      // Any directive that cannot be parsed: info everywhere.
      {"verbose", {{Level::Info, "quillet", true}, {Level::Debug, "quillet", false}, {Level::Info, "sdl", true}}},
      {"debug,quillet=loud", {{Level::Info, "quillet", true}, {Level::Debug, "quillet", false}}},
      {"quillet", {{Level::Info, "quillet", true}, {Level::Debug, "quillet", false}}},
      {"=debug", {{Level::Debug, "quillet", false}, {Level::Info, "quillet", true}}},
      {"quillet=debug=x", {{Level::Debug, "quillet", false}}},
      {"a b=debug", {{Level::Debug, "a b", false}}},
      // Set but empty: info everywhere.
      {"", {{Level::Info, "quillet", true}, {Level::Debug, "quillet", false}}},
  };
  for (const auto& c : cases) {
    // from_env takes the raw variable text, with nullptr standing for an unset variable.
    Filter f = Filter::from_env(c.value);
    for (const auto& [level, target, pass] : c.checks)
      EXPECT_EQ(f.enabled(level, target), pass)
          << "value '" << (c.value ? c.value : "<missing>") << "' level " << static_cast<int>(level) << " target "
          << target;
  }
}

TEST(LogFilter, MaxLevelIsTheMostVerboseEnabled) {
  EXPECT_EQ(Filter().max_level(), Level::Info);
  // The most verbose directive wins: trace for quillet::player outranks the warn default.
  EXPECT_EQ(Filter::from_env("warn,quillet::player=trace").max_level(), Level::Trace);
  EXPECT_EQ(Filter::from_env("off").max_level(), Level::Off);
  // parse reports bad input as an empty optional, while from_env falls back to info, as the
  // "verbose" case above shows.
  EXPECT_FALSE(Filter::parse("nonsense").has_value());
}

TEST(LogWrite, ConcurrentRecordsStayWholeLines) {
  std::string path = testing::temp_path("log");
  // The file is opened read-write because the same descriptor is read back after logging.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Records go to fd uncoloured, with debug enabled only for targets under quillet.
  log::install_with(Filter::from_env("quillet=debug"), false, fd);
  constexpr int kThreads = 8, kLines = 400;
  // Each line is made long, so writes that are not done whole would show as broken lines.
  const std::string filler(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &filler] {
      // Every thread and index pair is unique, so the set below can detect lost or duplicated
      // lines.
      for (int i = 0; i < kLines; ++i) QLOG_DEBUG(log::kPlayer, "t{} n{} {}", t, i, filler);
    });
  for (auto& th : threads) th.join();
  // One record is dropped by its target and one by its level; the exact count below proves neither
  // was written.
  QLOG_DEBUG("elsewhere", "dropped");
  QLOG_TRACE(log::kPlayer, "dropped too");
  // The default filter is reinstalled on fd 1 before fd is closed, so later logging does not write
  // to a closed descriptor.
  log::install_with(Filter(), false, 1);

  ::lseek(fd, 0, SEEK_SET);
  std::string text;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  ::unlink(path.c_str());

  std::istringstream in(text);
  std::string line;
  std::set<std::string> seen;
  // Each line must be one whole record; the group captures the thread and index.
  const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z DEBUG quillet::player: (t\d n\d+) x{300})");
  int count = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line.substr(0, 120);
    seen.insert(m[1]);
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
  // 3200 distinct keys out of 3200 lines means every record appears exactly once.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST(LogWrite, ChildLinesStayWholeBesideRecords) {
  std::string path = testing::temp_path("rawlog");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // A child's lines pass whatever the filter, as they are, with their line feed added.
  log::install_with(Filter::from_env("quillet=info"), false, fd);
  constexpr int kThreads = 6, kLines = 300;
  // Lines of 2000 bytes are much longer than in the test above, to show long writes are not split
  // either.
  const std::string filler(2000, 'y');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &filler] {
      for (int i = 0; i < kLines; ++i) {
        // Even threads write raw child lines and odd threads write records, three of each.
        if (t % 2 == 0) log::write_raw_line(fmt::format("child t{} n{} {}", t, i, filler));
        else QLOG_INFO(log::kPlayer, "t{} n{} {}", t, i, filler);
      }
    });
  for (auto& th : threads) th.join();
  // An empty raw line still gets its line feed, so it shows as a lone newline.
  log::write_raw_line("");
  log::install_with(Filter(), false, 1);

  ::lseek(fd, 0, SEEK_SET);
  std::string text;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  ::unlink(path.c_str());

  ASSERT_GE(text.size(), 3u);
  // The text ends with the last y, that line's feed, and the feed of the empty raw line.
  EXPECT_EQ(text.substr(text.size() - 3), "y\n\n") << "the empty line";
  std::istringstream in(text);
  std::string line;
  const std::regex shape(
      R"((?:child |\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO quillet::player: )t\d n\d+ y{2000})");
  int count = 0;
  while (std::getline(in, line)) {
    // Only the empty raw line is skipped; every other line must match one of the two shapes.
    if (line.empty()) continue;
    ASSERT_TRUE(std::regex_match(line, shape)) << line.substr(0, 120);
    ++count;
  }
  // 6 threads times 300 lines gives 1800 whole lines, raw and formatted together.
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace quillet
