#include "core/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace quillet::log {

namespace {

std::optional<Level> parse_level(std::string_view text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn") return Level::Warn;
  if (lower == "error") return Level::Error;
  if (lower == "off") return Level::Off;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '_' || c == ':' || c == '-' || c == '.')) return false;
  }
  return true;
}

struct Logger {
  Filter filter;
  bool color = false;
  int fd = 1;
};

std::atomic<Logger*> g_logger{nullptr};
std::mutex g_write_mutex;

const char* level_name(Level l) {
  switch (l) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    case Level::Off: return "OFF";
  }
  return "";
}

const char* level_color(Level l) {
  switch (l) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
    case Level::Off: return "";
  }
  return "";
}

}  // namespace

Filter::Filter() : directives_{{"", Level::Info}} {}

std::optional<Filter> Filter::parse(std::string_view directives_text) {
  Filter f;
  f.directives_.clear();
  size_t start = 0;
  while (start <= directives_text.size()) {
    size_t comma = directives_text.find(',', start);
    std::string_view part =
        trim(directives_text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!part.empty()) {
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        auto lvl = parse_level(part);
        if (!lvl) return std::nullopt;
        f.directives_.push_back({"", *lvl});
      } else {
        std::string_view target = trim(part.substr(0, eq));
        auto lvl = parse_level(trim(part.substr(eq + 1)));
        if (!lvl || !valid_target(target)) return std::nullopt;
        f.directives_.push_back({std::string(target), *lvl});
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (f.directives_.empty()) return std::nullopt;
  return f;
}

Filter Filter::from_env(const char* value) {
  if (value == nullptr) return Filter();
  auto parsed = parse(value);
  return parsed ? *parsed : Filter();
}

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (target.substr(0, d.target.size()) == d.target) {
      // The longest target decides; among equals the later directive wins.
      if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
    }
  }
  if (best == nullptr || best->level == Level::Off) return false;
  return static_cast<int>(level) >= static_cast<int>(best->level);
}

Level Filter::max_level() const {
  Level most = Level::Off;
  for (const auto& d : directives_)
    if (static_cast<int>(d.level) < static_cast<int>(most)) most = d.level;
  return most;
}

std::string timestamp_now() {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto secs = time_point_cast<seconds>(now);
  auto micros = duration_cast<microseconds>(now - secs).count();
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

std::string format_line(Level level, std::string_view target, std::string_view message, bool color,
                        std::string_view timestamp) {
  if (color) {
    return fmt::format("\x1b[2m{}\x1b[0m {}{:>5}\x1b[0m \x1b[2m{}\x1b[0m: {}\n", timestamp,
                       level_color(level), level_name(level), target, message);
  }
  return fmt::format("{} {:>5} {}: {}\n", timestamp, level_name(level), target, message);
}

void install_with(Filter filter, bool color, int fd) {
  auto* logger = new Logger{std::move(filter), color, fd};
  // Kept for the whole process: records may be written until the last instant.
  Logger* old = g_logger.exchange(logger);
  (void)old;
}

void install() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* no_color = std::getenv("NO_COLOR");
    bool color = !(no_color != nullptr && no_color[0] != '\0');
    install_with(Filter::from_env(std::getenv("QUILLET_LOG")), color, 1);
  });
}

bool enabled(Level level, std::string_view target) {
  Logger* l = g_logger.load(std::memory_order_acquire);
  return l != nullptr && l->filter.enabled(level, target);
}

Level max_level() {
  Logger* l = g_logger.load(std::memory_order_acquire);
  return l == nullptr ? Level::Off : l->filter.max_level();
}

void write(Level level, std::string_view target, std::string_view message) {
  Logger* l = g_logger.load(std::memory_order_acquire);
  if (l == nullptr || !l->filter.enabled(level, target)) return;
  std::string line = format_line(level, target, message, l->color, timestamp_now());
  std::lock_guard lock(g_write_mutex);
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(l->fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace quillet::log

namespace quillet::log {

void write_raw_line(std::string_view line) {
  Logger* l = g_logger.load(std::memory_order_acquire);
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole += '\n';
  int fd = l == nullptr ? 1 : l->fd;
  std::lock_guard lock(g_write_mutex);
  const char* p = whole.data();
  size_t left = whole.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace quillet::log
