#include "core/log.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <thread>

#include "core/runtime.hpp"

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

// Lines are appended to one buffer under a mutex and written by one writer
// thread, one write per batch: a logging thread pays no system call for its
// line, whole lines are never cut or interleaved, and the order is the order of
// appending. The buffer is bounded; a writer that cannot keep up makes loggers
// wait for room instead of losing lines.
class Sink {
 public:
  void append(int fd, std::string_view line) {
    std::unique_lock lock(mutex_);
    if (!started_) start();
    while (!pending_.empty() && pending_.size() + line.size() > kMaxPending) {
      ++space_waiters_;
      work_.notify_one();
      space_.wait(lock);
      --space_waiters_;
    }
    if (segments_.empty() || segments_.back().fd != fd) segments_.push_back({fd, pending_.size()});
    pending_.append(line);
    ++appended_;
    // Only an idle writer needs waking; a busy one comes back for the rest.
    // A large batch is not left to gather any longer.
    if (writer_idle_ || (pending_.size() >= kBatchBytes && pending_.size() - line.size() < kBatchBytes))
      work_.notify_one();
  }

  void flush() {
    std::unique_lock lock(mutex_);
    if (!started_ || std::this_thread::get_id() == writer_id_) return;
    const uint64_t target = appended_;
    if (written_ >= target) return;
    ++flush_waiters_;
    work_.notify_one();
    done_.wait(lock, [&] { return written_ >= target; });
    --flush_waiters_;
  }

 private:
  struct Segment {
    int fd;
    size_t begin;  // offset in the buffer; runs to the next segment or the end
  };

  // A burst gathers into one write for at most this long; a flush cuts it short.
  static constexpr auto kGather = std::chrono::milliseconds(1);
  static constexpr size_t kBatchBytes = 256 * 1024;
  static constexpr size_t kMaxPending = 16 * 1024 * 1024;

  void start() {
    started_ = true;
    std::thread writer([this] {
      runtime::name_this_thread("log-writer");
      run();
    });
    writer_id_ = writer.get_id();
    writer.detach();
    // Lines still buffered when the process ends by returning or exit().
    std::atexit([] { log::flush(); });
  }

  void run() {
    std::string batch;
    std::vector<Segment> segments;
    std::unique_lock lock(mutex_);
    while (true) {
      if (pending_.empty()) {
        writer_idle_ = true;
        work_.wait(lock, [&] { return !pending_.empty(); });
        writer_idle_ = false;
      }
      if (!urgent())
        work_.wait_for(lock, kGather, [&] { return urgent(); });
      batch.swap(pending_);
      segments.swap(segments_);
      const uint64_t upto = appended_;
      if (space_waiters_ > 0) space_.notify_all();
      lock.unlock();

      for (size_t i = 0; i < segments.size(); ++i) {
        const size_t end = i + 1 < segments.size() ? segments[i + 1].begin : batch.size();
        write_all(segments[i].fd, batch.data() + segments[i].begin, end - segments[i].begin);
      }
      if (batch.capacity() > kBatchBytes * 4) std::string().swap(batch);
      batch.clear();
      segments.clear();

      lock.lock();
      written_ = upto;
      if (flush_waiters_ > 0) done_.notify_all();
    }
  }

  bool urgent() const {
    return flush_waiters_ > 0 || space_waiters_ > 0 || pending_.size() >= kBatchBytes;
  }

  static void write_all(int fd, const char* p, size_t left) {
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          // A non-blocking output: wait until it takes more, as a blocking one would.
          pollfd pfd{fd, POLLOUT, 0};
          (void)::poll(&pfd, 1, -1);
          continue;
        }
        return;  // the output is gone: nothing more can reach it
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;   // writer: lines arrived, or someone waits
  std::condition_variable done_;   // flushers: a batch was written
  std::condition_variable space_;  // loggers: the buffer has room again
  std::string pending_;
  std::vector<Segment> segments_;
  uint64_t appended_ = 0;
  uint64_t written_ = 0;
  int flush_waiters_ = 0;
  int space_waiters_ = 0;
  bool writer_idle_ = false;
  bool started_ = false;
  std::thread::id writer_id_;
};

// Never destroyed: the writer thread may outlive every static object.
Sink& sink() {
  static Sink* s = new Sink();
  return *s;
}

// Builds the line in a per-thread buffer that keeps its capacity.
std::string& line_buffer() {
  thread_local std::string buffer;
  buffer.clear();
  return buffer;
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

namespace {

// "YYYY-MM-DDTHH:MM:SS.uuuuuuZ" into `out`; the date and time of the current
// second are kept per thread, so most lines format only the microseconds.
std::string_view timestamp_into(char (&out)[32]) {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto secs = time_point_cast<seconds>(now);
  auto micros = duration_cast<microseconds>(now - secs).count();
  std::time_t t = system_clock::to_time_t(secs);
  thread_local std::time_t cached_second = -1;
  thread_local char cached[20];
  if (t != cached_second) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    fmt::format_to_n(cached, sizeof cached, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    cached_second = t;
  }
  std::memcpy(out, cached, 20);
  auto r = fmt::format_to_n(out + 20, sizeof out - 20, "{:06}Z", micros);
  return std::string_view(out, static_cast<size_t>(r.out - out));
}

void format_into(std::string& out, Level level, std::string_view target, std::string_view message,
                 bool color, std::string_view timestamp) {
  auto it = std::back_inserter(out);
  if (color) {
    fmt::format_to(it, "\x1b[2m{}\x1b[0m {}{:>5}\x1b[0m \x1b[2m{}\x1b[0m: {}\n", timestamp,
                   level_color(level), level_name(level), target, message);
  } else {
    fmt::format_to(it, "{} {:>5} {}: {}\n", timestamp, level_name(level), target, message);
  }
}

}  // namespace

std::string timestamp_now() {
  char buf[32];
  return std::string(timestamp_into(buf));
}

std::string format_line(Level level, std::string_view target, std::string_view message, bool color,
                        std::string_view timestamp) {
  std::string out;
  format_into(out, level, target, message, color, timestamp);
  return out;
}

void install_with(Filter filter, bool color, int fd) {
  auto* logger = new Logger{std::move(filter), color, fd};
  // Kept for the whole process: records may be written until the last instant.
  Logger* old = g_logger.exchange(logger);
  (void)old;
  // What went to the old output is there before anyone looks at it.
  flush();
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
  char ts[32];
  std::string& line = line_buffer();
  format_into(line, level, target, message, l->color, timestamp_into(ts));
  sink().append(l->fd, line);
}

void write_raw_line(std::string_view text) {
  Logger* l = g_logger.load(std::memory_order_acquire);
  std::string& line = line_buffer();
  line.append(text);
  line.push_back('\n');
  sink().append(l != nullptr ? l->fd : 1, line);
}

void flush() { sink().flush(); }

}  // namespace quillet::log
