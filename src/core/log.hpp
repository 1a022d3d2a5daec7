// Process-wide logger: a directive filter read from QUILLET_LOG and a line formatter.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

// One directive: records of `target` (a prefix) at `level` or less verbose pass.
struct Directive {
  std::string target;  // empty: every target
  Level level;
};

class Filter {
 public:
  // "info" for every target.
  Filter();
  // Parses a comma-separated directive list; nullopt when any directive is bad.
  static std::optional<Filter> parse(std::string_view directives_text);
  // The filter for the environment's value: "info" when missing or unparsable.
  static Filter from_env(const char* value);

  bool enabled(Level level, std::string_view target) const;
  // The most verbose level that any directive enables.
  Level max_level() const;
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
};

// Formats one line (with its trailing newline).
std::string format_line(Level level, std::string_view target, std::string_view message,
                        bool color, std::string_view timestamp);
// The current UTC time as RFC 3339 with six fractional digits and "Z".
std::string timestamp_now();

// Installs the process-wide logger (reads QUILLET_LOG and NO_COLOR). Once.
void install();
// Installs with an explicit filter and colour choice, writing to `fd` (tests);
// lines already handed over are written to the previous output first.
void install_with(Filter filter, bool color, int fd = 1);

bool enabled(Level level, std::string_view target);
// The most verbose level the installed filter passes (Off before install), for
// the libraries' own log interfaces.
Level max_level();
// Hands the line to the writer thread; returns without a system call of its own.
void write(Level level, std::string_view target, std::string_view message);
// One whole line of someone else's output (newline added), unfiltered and
// unformatted, in order with the records on the same output.
void write_raw_line(std::string_view line);
// Returns once every line handed over before the call has been written. The
// exit paths call it before _exit; exit() and a return from main do it themselves.
void flush();

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (!enabled(level, target)) return;
  write(level, target, fmt::format(f, std::forward<Args>(args)...));
}

// Log targets of the components.
inline constexpr std::string_view kMain = "quillet";
inline constexpr std::string_view kConfig = "quillet::config";
inline constexpr std::string_view kJellyfin = "quillet::jellyfin";
inline constexpr std::string_view kPlayer = "quillet::player";
inline constexpr std::string_view kYatse = "quillet::yatse";
inline constexpr std::string_view kEventServer = "quillet::eventserver";
inline constexpr std::string_view kRuntime = "quillet::runtime";

}  // namespace quillet::log

#define QLOG_TRACE(target, ...) ::quillet::log::log(::quillet::log::Level::Trace, target, __VA_ARGS__)
#define QLOG_DEBUG(target, ...) ::quillet::log::log(::quillet::log::Level::Debug, target, __VA_ARGS__)
#define QLOG_INFO(target, ...) ::quillet::log::log(::quillet::log::Level::Info, target, __VA_ARGS__)
#define QLOG_WARN(target, ...) ::quillet::log::log(::quillet::log::Level::Warn, target, __VA_ARGS__)
#define QLOG_ERROR(target, ...) ::quillet::log::log(::quillet::log::Level::Error, target, __VA_ARGS__)
