// The JSON-RPC routes on an epoll server of our own: framing, limits, fairness, replies.
#include "yatse/router.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/memory.hpp"
#include "core/runtime.hpp"
#include "yatse/http_wire.hpp"

namespace quillet::yatse {

namespace {

constexpr std::string_view kJsonType = "application/json";
constexpr std::string_view kTextType = "text/plain; charset=utf-8";
constexpr std::string_view kKeepAliveValue = "timeout=5, max=1000";
// Ties the Keep-Alive header text to the constants that drive the idle deadline and the
// per-connection request cap, so they cannot drift apart without breaking the build.
static_assert(kKeepAliveSeconds == 5 && kKeepAliveMaxRequests == 1000);
// The interval for checking deadlines, and also the epoll_wait timeout whenever a loop has
// connections or a paused listener.
constexpr int64_t kSweepMs = 250;
// What a refused request may still send before the connection is dropped.
constexpr size_t kLingerBytes = 8 * kMaxBodyBytes;

// The POST route's checks of a body: the refusal to send (415, 400), or the value.
std::variant<RpcAnswer, json> read_post(std::string_view content_type, std::string_view body);
// Only SO_REUSEADDR: a taken port must fail the bind.
void listener_socket_options(int fd);
// How long a refused or half-closed connection is drained before it is closed.
constexpr int64_t kLingerMs = 2000;
// How long a pool thread waits for work before it exits.
constexpr int64_t kPoolIdleMs = 2000;
// A batch longer than this is answered off the event loop.
constexpr size_t kInlineBatch = 16;

// Uses a monotonic clock, so deadlines and phase ages cannot jump when wall time is changed.
int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A value whose method is missing or not a string counts as non-blocking, so it is answered
// inline.
bool names_blocking(const json& v) {
  const json* m = request_method(v);
  return m != nullptr && m->is_string() && waits_on_player(m->get_ref<const std::string&>());
}

// A single request is judged by its method. A batch of more than 16 is always offloaded. A shorter
// batch is offloaded when any element blocks: a batch of three with one blocking call runs
// entirely on the pool.
bool may_block(const json& body) {
  if (!body.is_array()) return names_blocking(body);
  if (body.size() > kInlineBatch) return true;
  return std::any_of(body.begin(), body.end(), names_blocking);
}

enum class Route { Root, Version, Rpc, NotAllowedRoot, NotAllowedRpc, NotFound, BadMethod };

// An unknown HTTP method is classed before the path is checked, so it gets 400 on every path, even
// one that would be 404. A known method that a path does not allow gives that path's 405 route,
// e.g. POST / gives NotAllowedRoot.
Route route_of(http::Method m, std::string_view path) {
  using http::Method;
  if (m == Method::Other) return Route::BadMethod;
  if (path == "/") return m == Method::Get || m == Method::Head ? Route::Root : Route::NotAllowedRoot;
  if (path == "/jsonrpc") {
    if (m == Method::Get || m == Method::Head) return Route::Version;
    return m == Method::Post ? Route::Rpc : Route::NotAllowedRpc;
  }
  return Route::NotFound;
}

// A connection's phase, read by the acceptor when it must make room.
enum Phase : int { kIdle = 0, kHead = 1, kBody = 2, kBusy = 3, kClosing = 4 };

// Runs the methods that block, on threads that end after a while idle.
class BlockingPool : public std::enable_shared_from_this<BlockingPool> {
 public:
  // A new thread is started only when no worker is idle and the cap is not reached. At the cap,
  // the job waits in the queue for a worker to finish. Each thread holds a shared_ptr to the pool,
  // so the pool outlives the server's Impl while jobs run.
  void submit(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    if (idle_ == 0 && threads_ < kMaxBlockingThreads) {
      ++threads_;
      runtime::spawn_long([self = shared_from_this()] { self->work(); }, "rpc-blocking");
    } else {
      cv_.notify_one();
    }
  }
  // Queued jobs are dropped and waiting workers wake up and exit. A job already running is left to
  // finish.
  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
    cv_.notify_all();
  }

 private:
  // idle_ counts waiting workers, so submit can wake one instead of starting another thread.
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (jobs_.empty() && !stopping_) {
        ++idle_;
        bool woke = cv_.wait_for(lock, std::chrono::milliseconds(kPoolIdleMs),
                                 [&] { return !jobs_.empty() || stopping_; });
        --idle_;
        // wait_for returns false only when the predicate is still false at timeout, meaning the
        // thread was idle for kPoolIdleMs and exits.
        if (!woke) break;
      }
      if (stopping_ || jobs_.empty()) break;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      // The lock is released while the job runs, so submit and other workers are not blocked
      // behind it.
      lock.unlock();
      try {
        job();
      } catch (...) {
      }
      // Destroys the job's captures, such as a connection pointer, before the mutex is taken
      // again.
      job = nullptr;
      lock.lock();
    }
    --threads_;
    // When the last worker exits without a stop, the memory freed by the jobs is handed back.
    if (threads_ == 0 && !stopping_) {
      lock.unlock();
      memory::release_free_memory();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

class Loop;

struct Conn {
  int fd = -1;
  Loop* loop = nullptr;
  // The peer's IPv4 address in network byte order, used as the per-source cap key.
  uint32_t source = 0;
  // This connection's position in Registry::all_, or SIZE_MAX once it has left the registry.
  size_t reg_index = SIZE_MAX;  // guarded by the registry's mutex
  // Atomic because the accepting loop reads it, and claims it with compare-exchange, from another
  // thread.
  std::atomic<int> phase{kIdle};
  // When the current phase was entered; the oldest connection in the earliest phase is doomed
  // first.
  std::atomic<int64_t> since{0};

  // Owned by the loop's thread from here on.
  std::vector<char> in;
  // Unread input lies in in[in_begin, in_end).
  size_t in_begin = 0;
  size_t in_end = 0;
  // Absolute index where the search for the end of the head resumes, so bytes already scanned are
  // not scanned again.
  size_t head_scan = 0;
  http::RequestHead head;
  std::string body;
  // Bytes of a Content-Length body still to arrive; unused for chunked bodies.
  uint64_t body_left = 0;
  http::ChunkedDecoder chunks;
  std::string out;
  // How much of out has been sent.
  size_t out_pos = 0;
  // Requests answered on this connection, counted against kKeepAliveMaxRequests.
  size_t requests = 0;
  int64_t deadline = 0;
  // Bytes discarded while lingering after a refusal.
  size_t lingered = 0;
  // The epoll mask currently registered, so set_events can skip redundant changes.
  uint32_t events = 0;
  bool closed = false;
  bool close_after_write = false;
  bool lingering = false;
  // Set while the pool runs this connection's methods; sweep then ignores its deadline.
  bool offloaded = false;
  // Set while process runs, so flush does not call process again from inside it.
  bool in_process = false;

  ~Conn() {
    // A loop that closes the descriptor first sets closed, so the number is not closed twice after
    // it may have been reused.
    if (!closed && fd >= 0) ::close(fd);
  }
};
using ConnPtr = std::shared_ptr<Conn>;

// Every open connection, for the caps; touched at open and close only.
class Registry {
 public:
  // Admits a connection from `source`, first dooming the connection that has
  // waited longest in the earliest phase when a cap is reached. The doomed
  // one is returned for its loop to close; false when no room can be made.
  bool admit(const ConnPtr& c, ConnPtr& doomed) {
    std::lock_guard lock(mutex_);
    // operator[] inserts a zero count for a new source; on refusal that entry is erased again so
    // refused sources leave nothing behind.
    size_t& from_source = per_source_[c->source];
    bool full_source = from_source >= kMaxConnectionsPerSource;
    if (full_source || all_.size() >= kMaxConnections) {
      // With a full source, only that source's connections may be doomed; otherwise any connection
      // may be.
      doomed = pick(full_source ? std::optional<uint32_t>(c->source) : std::nullopt);
      if (!doomed) {
        if (from_source == 0) per_source_.erase(c->source);
        return false;
      }
      // The doomed connection's slot is freed now, so the counts stay within the caps. Its later
      // close finds reg_index at SIZE_MAX, and its removal does nothing.
      remove_locked(*doomed);
    }
    ++per_source_[c->source];
    c->reg_index = all_.size();
    all_.push_back(c);
    // peak_ records the most connections open at once since the registry was last empty after a
    // burst.
    peak_ = std::max(peak_, all_.size());
    return true;
  }
  // Frees its slot; remove() on its close still tells whether a burst is over.
  void free_slot(Conn& c) {
    std::lock_guard lock(mutex_);
    remove_locked(c);
  }
  // True when this was the last connection of a burst: its memory can go back.
  bool remove(Conn& c) {
    std::lock_guard lock(mutex_);
    remove_locked(c);
    // True only when the registry empties after a peak of at least kBurstConnections. The peak is
    // reset, so each burst reports once.
    if (!all_.empty() || peak_ < kBurstConnections) return false;
    peak_ = 0;
    return true;
  }

 private:
  // Picks by lowest phase, then by earliest since: an idle connection since 100 ms beats one in
  // kHead since 50 ms. Busy and closing ones are skipped, so a reply being produced or sent is
  // never cut off. Up to four tries are made before giving up.
  ConnPtr pick(std::optional<uint32_t> source) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      Conn* best = nullptr;
      int best_phase = kBusy;
      int64_t best_since = 0;
      for (const ConnPtr& c : all_) {
        if (source && c->source != *source) continue;
        int p = c->phase.load(std::memory_order_relaxed);
        if (p >= kBusy) continue;
        int64_t s = c->since.load(std::memory_order_relaxed);
        if (best == nullptr || p < best_phase || (p == best_phase && s < best_since)) {
          best = c.get();
          best_phase = p;
          best_since = s;
        }
      }
      if (best == nullptr) return nullptr;
      int expected = best_phase;
      // Its own loop may have moved it on meanwhile: then look again.
      if (best->phase.compare_exchange_strong(expected, kClosing)) return all_[best->reg_index];
    }
    return nullptr;
  }
  // Removes in constant time by moving the last entry into the freed place and fixing its index.
  // The SIZE_MAX check makes a second removal harmless.
  void remove_locked(Conn& c) {
    if (c.reg_index == SIZE_MAX) return;
    size_t i = c.reg_index;
    if (i + 1 != all_.size()) {
      all_[i] = std::move(all_.back());
      all_[i]->reg_index = i;
    }
    all_.pop_back();
    c.reg_index = SIZE_MAX;
    auto it = per_source_.find(c.source);
    if (it != per_source_.end() && --it->second == 0) per_source_.erase(it);
  }

  std::mutex mutex_;
  std::vector<ConnPtr> all_;
  std::unordered_map<uint32_t, size_t> per_source_;
  size_t peak_ = 0;
};

}  // namespace

// State shared by all loops. The lifecycle mutex guards listen_fd and loops against concurrent
// bind, start and stop.
struct RpcHttpServer::Impl {
  KodiRpcState state;
  int listen_fd = -1;
  Registry registry;
  std::shared_ptr<BlockingPool> pool = std::make_shared<BlockingPool>();
  std::vector<std::shared_ptr<Loop>> loops;
  // Round-robin counter for handing accepted connections to loops.
  std::atomic<size_t> next_loop{0};
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> running{false};
  std::mutex lifecycle;
};

namespace {

class Loop : public std::enable_shared_from_this<Loop> {
 public:
  // The wake eventfd and the listener are registered with pointers to these members, so run can
  // tell them apart from Conn pointers. Only the loop built with accepts set listens.
  Loop(RpcHttpServer::Impl& server, bool accepts) : server_(server) {
    epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakefd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &wakefd_;
    ::epoll_ctl(epfd_, EPOLL_CTL_ADD, wakefd_, &ev);
    if (accepts) {
      ev.data.ptr = &server_.listen_fd;
      ::epoll_ctl(epfd_, EPOLL_CTL_ADD, server_.listen_fd, &ev);
    }
  }
  // Marks each connection closed after closing its descriptor, so Conn's destructor does not close
  // a number that may be reused.
  ~Loop() {
    for (auto& [fd, c] : conns_) {
      ::close(fd);
      c->closed = true;
    }
    ::close(epfd_);
    ::close(wakefd_);
  }

  // Runs `task` on this loop's thread; dropped once the loop has ended.
  void post(std::function<void()> task) {
    std::lock_guard lock(inbox_mutex_);
    if (ended_) return;
    // The eventfd is written only on the first task; later tasks ride on the wake still pending,
    // because drain_inbox takes the whole inbox at once.
    bool wake = inbox_.empty();
    inbox_.push_back(std::move(task));
    if (wake) {
      uint64_t one = 1;
      (void)!::write(wakefd_, &one, sizeof one);
    }
  }

  void run() {
    epoll_event events[64];
    int64_t last_sweep = now_ms();
    while (!server_.stop_requested.load(std::memory_order_relaxed)) {
      // With no connections and the listener active there is nothing to sweep, so the wait has no
      // timeout.
      int timeout = conns_.empty() && !accept_paused_ ? -1 : static_cast<int>(kSweepMs);
      int n = ::epoll_wait(epfd_, events, 64, timeout);
      if (n < 0 && errno != EINTR) break;
      for (int i = 0; i < n; ++i) {
        void* p = events[i].data.ptr;
        if (p == &wakefd_) {
          drain_inbox();
        } else if (p == &server_.listen_fd) {
          accept_all();
        } else {
          on_event(static_cast<Conn*>(p), events[i].events);
        }
      }
      // Connections closed during this round are freed only now, since later events in the same
      // batch may still point at them.
      graveyard_.clear();
      int64_t now = now_ms();
      if (now - last_sweep >= kSweepMs) {
        last_sweep = now;
        sweep(now);
        graveyard_.clear();
      }
    }
    // Once ended_ is set, later posts are dropped instead of queuing tasks that would never run.
    std::lock_guard lock(inbox_mutex_);
    ended_ = true;
    inbox_.clear();
  }

  void adopt(ConnPtr c) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = c.get();
    c->events = EPOLLIN;
    // If registration fails, the connection leaves the registry and is closed here.
    if (::epoll_ctl(epfd_, EPOLL_CTL_ADD, c->fd, &ev) != 0) {
      if (server_.registry.remove(*c)) memory::release_free_memory();
      ::close(c->fd);
      c->closed = true;
      return;
    }
    // enter_idle fails and closes the connection when the acceptor doomed it before it arrived
    // here.
    if (!enter_idle(*c, now_ms())) return;
    conns_.emplace(c->fd, std::move(c));
  }

  // Closes a connection that the acceptor doomed to make room.
  void close_doomed(const ConnPtr& c) {
    if (!c->closed) close_conn(*c);
  }

 private:
  // Reading the eventfd resets its counter. Tasks run outside the lock, so a task can post again.
  void drain_inbox() {
    uint64_t v;
    (void)!::read(wakefd_, &v, sizeof v);
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(inbox_mutex_);
      tasks.swap(inbox_);
    }
    for (auto& t : tasks) t();
  }

  void accept_all() {
    // At most 256 accepts per event keep this loop's own connections served. The listener is
    // level-triggered, so any backlog raises another event.
    for (int i = 0; i < 256; ++i) {
      sockaddr_in addr{};
      socklen_t len = sizeof addr;
      int fd = ::accept4(server_.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Registering the listener with an empty mask stops its events; sweep restores EPOLLIN
        // within kSweepMs.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: stop listening for a moment instead of spinning.
          epoll_event ev{};
          ev.data.ptr = &server_.listen_fd;
          ::epoll_ctl(epfd_, EPOLL_CTL_MOD, server_.listen_fd, &ev);
          accept_paused_ = true;
        }
        return;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto& loops = server_.loops;
      // Round robin: with four loops, a counter value of 6 sends the connection to loop 2.
      Loop* target = loops[server_.next_loop.fetch_add(1, std::memory_order_relaxed) % loops.size()].get();
      auto c = std::make_shared<Conn>();
      c->fd = fd;
      c->loop = target;
      c->source = addr.sin_addr.s_addr;
      c->since.store(now_ms(), std::memory_order_relaxed);
      ConnPtr doomed;
      // A refused connection is never marked closed, so its descriptor is closed by Conn's
      // destructor when c goes out of scope.
      if (!server_.registry.admit(c, doomed)) continue;  // closed with c
      if (doomed) {
        // A doomed connection's fields belong to its own loop's thread, so another loop's
        // connection is closed by a task posted to that loop.
        if (doomed->loop == this) {
          close_doomed(doomed);
        } else {
          Loop* owner = doomed->loop;
          owner->post([owner, doomed] { owner->close_doomed(doomed); });
        }
      }
      if (target == this) {
        adopt(std::move(c));
      } else {
        target->post([target, c]() mutable { target->adopt(std::move(c)); });
      }
    }
  }

  // Moves a connection to `to` unless the acceptor doomed it; then it is closed.
  bool enter(Conn& c, int to, int64_t now) {
    int p = c.phase.load(std::memory_order_relaxed);
    while (p != kClosing) {
      if (c.phase.compare_exchange_weak(p, to)) {
        c.since.store(now, std::memory_order_relaxed);
        return true;
      }
    }
    close_conn(c);
    return false;
  }
  // Entering idle also restarts the keep-alive deadline of kKeepAliveSeconds.
  bool enter_idle(Conn& c, int64_t now) {
    c.deadline = now + kKeepAliveSeconds * 1000;
    return enter(c, kIdle, now);
  }

  void set_events(Conn& c, uint32_t events) {
    if (c.events == events) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = &c;
    ::epoll_ctl(epfd_, EPOLL_CTL_MOD, c.fd, &ev);
    c.events = events;
  }

  // Setting kClosing keeps pick away from it. The registry entry goes first, so the burst check
  // sees this connection gone.
  void close_conn(Conn& c) {
    if (c.closed) return;
    c.closed = true;
    c.phase.store(kClosing, std::memory_order_relaxed);
    const bool burst_over = server_.registry.remove(c);
    auto it = conns_.find(c.fd);
    if (it != conns_.end()) {
      // Freed after this round of events, which may still name it.
      graveyard_.push_back(std::move(it->second));
      conns_.erase(it);
    }
    ::close(c.fd);
    if (burst_over) memory::release_free_memory();
  }

  void sweep(int64_t now) {
    // Resumes accepting after a descriptor shortage has paused it.
    if (accept_paused_) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.ptr = &server_.listen_fd;
      ::epoll_ctl(epfd_, EPOLL_CTL_MOD, server_.listen_fd, &ev);
      accept_paused_ = false;
    }
    // Expired connections are collected first because close_conn erases from conns_, which would
    // break the iteration.
    std::vector<Conn*> expired;
    for (auto& [fd, c] : conns_)
      if (!c->offloaded && c->deadline <= now) expired.push_back(c.get());
    for (Conn* c : expired) close_conn(*c);
  }

  void on_event(Conn* cp, uint32_t events) {
    Conn& c = *cp;
    if (c.closed) return;
    // kClosing here means the acceptor doomed this connection to make room.
    if (c.phase.load(std::memory_order_relaxed) == kClosing) {
      close_conn(c);
      return;
    }
    if (c.offloaded) {
      // Only a hang-up is reported while a method runs elsewhere.
      if (events & (EPOLLERR | EPOLLHUP)) close_conn(c);
      return;
    }
    // EPOLLOUT is only registered while a reply waits to be sent, and that registration drops
    // EPOLLIN, so pending output is finished before any reading.
    if (events & EPOLLOUT) {
      flush(c);
      return;
    }
    if (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) read_more(c);
  }

  void read_more(Conn& c) {
    // Keeps at least 16384 bytes free: compact first, then grow. With a size of 16384, in_begin
    // 1000 and in_end 16000, compacting leaves 1384 bytes free, so the buffer grows to 32768.
    if (c.in.size() - c.in_end < 16384) {
      if (c.in_begin > 0) {
        std::memmove(c.in.data(), c.in.data() + c.in_begin, c.in_end - c.in_begin);
        c.in_end -= c.in_begin;
        c.head_scan -= std::min(c.head_scan, c.in_begin);
        c.in_begin = 0;
      }
      if (c.in.size() - c.in_end < 16384) c.in.resize(std::max<size_t>(c.in.size() * 2, 16384));
    }
    ssize_t n = ::recv(c.fd, c.in.data() + c.in_end, c.in.size() - c.in_end, 0);
    // A zero-byte read means the peer closed its side.
    if (n == 0) {
      close_conn(c);
      return;
    }
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) close_conn(c);
      return;
    }
    // After a refusal, input is counted and thrown away; beyond kLingerBytes the connection is
    // closed at once.
    if (c.lingering) {
      c.lingered += static_cast<size_t>(n);
      c.in_begin = c.in_end = 0;
      if (c.lingered > kLingerBytes) close_conn(c);
      return;
    }
    c.in_end += static_cast<size_t>(n);
    process(c);
  }

  std::string_view pending(const Conn& c) const {
    return {c.in.data() + c.in_begin, c.in_end - c.in_begin};
  }

  // Works through what has arrived: heads, bodies, and the replies to them.
  void process(Conn& c) {
    const int64_t now = now_ms();
    c.in_process = true;
    struct Done {
      Conn& c;
      ~Done() { c.in_process = false; }
    } done{c};
    // Handles one request at a time: the loop stops while a reply is unsent, offloaded or
    // lingering. Pipelined requests are then resumed by flush.
    while (!c.closed && c.out.empty() && !c.offloaded && !c.lingering) {
      int phase = c.phase.load(std::memory_order_relaxed);
      if (phase == kIdle || phase == kHead) {
        if (phase == kIdle) {
          // Blank lines before a request line are allowed.
          while (c.in_begin < c.in_end && (c.in[c.in_begin] == '\r' || c.in[c.in_begin] == '\n'))
            ++c.in_begin;
          // Only line breaks so far: the connection stays idle and keeps its keep-alive deadline.
          if (c.in_begin == c.in_end) return;
          if (!enter(c, kHead, now)) return;
          c.head_scan = c.in_begin;
          c.deadline = now + kHeadSeconds * 1000;
        }
        std::string_view data = pending(c);
        // find_head_end takes the scan start relative to in_begin. Its result is used as the
        // head's length.
        size_t end = http::find_head_end(data, c.head_scan - c.in_begin);
        if (end == std::string_view::npos) {
          // Nothing found: the next search starts after the bytes seen so far, and an unfinished
          // head over kMaxHeadBytes is refused.
          c.head_scan = c.in_end;
          if (data.size() > kMaxHeadBytes) refuse(c, 431);
          return;
        }
        if (end > kMaxHeadBytes) {
          refuse(c, 431);
          return;
        }
        if (http::parse_head(data.substr(0, end), c.head) != http::HeadStatus::Ok) {
          // The body's length is unknown: nothing after this head can be read.
          refuse(c, 400);
          return;
        }
        c.in_begin += end;
        start_body(c, now);
        continue;
      }
      if (phase == kBody) {
        if (!read_body(c)) return;
        continue;
      }
      return;
    }
  }

  // After the head: refuses, answers a request without body, or starts its body.
  void start_body(Conn& c, int64_t now) {
    // A Content-Length over kMaxBodyBytes is refused before any body byte is read. A zero length
    // without chunking completes at once.
    c.body.clear();
    c.chunks = http::ChunkedDecoder();
    const http::RequestHead& h = c.head;
    if (!h.chunked && h.content_length > kMaxBodyBytes) {
      refuse(c, 413, "Payload Too Large");
      return;
    }
    c.body_left = h.chunked ? 0 : h.content_length;
    if (!h.chunked && c.body_left == 0) {
      complete(c);
      return;
    }
    if (!enter(c, kBody, now)) return;
    c.deadline = now + kBodySeconds * 1000;
    // 100 Continue is sent only when the body has not already arrived in full. A chunked body
    // always gets it when it is asked for. A failed send is ignored.
    bool have_all = !h.chunked && c.in_end - c.in_begin >= c.body_left;
    if (h.expect_continue && !have_all) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      (void)!::send(c.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL);
    }
  }

  // Takes body bytes from the buffer; true when the request was completed.
  bool read_body(Conn& c) {
    std::string_view data = pending(c);
    if (data.empty()) return false;
    if (!c.head.chunked) {
      // With body_left 3000 and 1200 bytes pending, 1200 are taken, 1800 remain, and the function
      // waits for more. The reserve is capped at 1 MiB.
      size_t take = static_cast<size_t>(std::min<uint64_t>(c.body_left, data.size()));
      if (c.body.empty()) c.body.reserve(static_cast<size_t>(std::min<uint64_t>(c.body_left, 1 << 20)));
      c.body.append(data.data(), take);
      c.in_begin += take;
      c.body_left -= take;
      if (c.body_left > 0) return false;
    } else {
      size_t used = 0;
      // The chunk decoder appends the body to c.body under the kMaxBodyBytes cap and reports how
      // many input bytes it consumed.
      auto r = c.chunks.feed(data, used, c.body, kMaxBodyBytes);
      c.in_begin += used;
      if (r == http::ChunkedDecoder::Result::NeedMore) return false;
      if (r == http::ChunkedDecoder::Result::TooLarge) {
        refuse(c, 413, "Payload Too Large");
        // A refusal sets lingering, which ends process's loop.
        return false;
      }
      if (r == http::ChunkedDecoder::Result::Bad) {
        refuse_unreadable(c);
        return false;
      }
    }
    complete(c);
    return true;
  }

  // A body that could not be read or decoded.
  void refuse_unreadable(Conn& c) {
    // A JSON-RPC request sent without a JSON content type gets the same 415 that read_post would
    // give it.
    if (route_of(c.head.method, c.head.path) == Route::Rpc && !http::is_json_content_type(c.head.content_type)) {
      refuse(c, 415);
    } else {
      refuse(c, 400, "Failed to read request body");
    }
  }

  // Refuses the request and ends the connection, reading what is still sent.
  void refuse(Conn& c, int status, std::string_view text = {}) {
    start_linger(c);
    // A refusal always closes the connection, and it gets a content type only when it carries
    // text.
    reply(c, {status, text.empty() ? std::string_view{} : kTextType, {}, true}, text);
  }

  void start_linger(Conn& c) {
    // Input already buffered is discarded; only later bytes count toward kLingerBytes.
    c.in_begin = c.in_end = 0;
    c.lingering = true;
    c.deadline = now_ms() + kLingerMs;
  }

  // A whole request has arrived: route it and answer.
  void complete(Conn& c) {
    const http::RequestHead& h = c.head;
    const std::string& enc = h.content_encoding;
    // A compressed body is inflated under the same kMaxBodyBytes cap as a plain one.
    if (!c.body.empty() && (enc == "gzip" || enc == "x-gzip" || enc == "deflate")) {
      http::Inflate r = http::inflate_body(c.body, kMaxBodyBytes);
      if (r == http::Inflate::TooLarge) {
        refuse(c, 413, "Payload Too Large");
        return;
      }
      if (r == http::Inflate::Bad) {
        refuse_unreadable(c);
        return;
      }
    }
    ++c.requests;
    // The connection closes after this reply when the client did not ask for keep-alive, or when
    // this was request 1000.
    const bool close = !h.keep_alive || c.requests >= kKeepAliveMaxRequests;
    // HEAD gets the same head, with the body's length, but no body.
    const bool head_only = h.method == http::Method::Head;
    auto plain = [&](int status, std::string_view type, std::string_view allow, std::string_view body) {
      reply(c, {status, type, allow, close}, body, head_only);
    };
    switch (route_of(h.method, h.path)) {
      case Route::Root: return plain(200, kTextType, {}, kRootText);
      case Route::Version: return plain(200, kJsonType, {}, kVersionReplyText);
      case Route::NotAllowedRoot: return plain(405, {}, "GET, HEAD", {});
      case Route::NotAllowedRpc: return plain(405, {}, "GET, HEAD, POST", {});
      case Route::NotFound: return plain(404, {}, {}, {});
      case Route::BadMethod: return plain(400, {}, {}, {});
      case Route::Rpc: break;
    }
    std::variant<RpcAnswer, json> post = read_post(h.content_type, c.body);
    if (auto* refused = std::get_if<RpcAnswer>(&post))
      return plain(refused->status, refused->content_type, {}, refused->body);
    json* value = std::get_if<json>(&post);
    c.body.clear();
    // Answered inline on a copy of the shared state, since each request works on its own copy.
    if (!may_block(*value)) {
      KodiRpcState state = server_.state;
      std::string answer = write_json(rpc_handler(state, *value));
      return plain(200, kJsonType, {}, answer);
    }
    // The methods that wait on the player run elsewhere; this connection
    // reads nothing more until its reply is sent.
    if (!enter(c, kBusy, now_ms())) return;
    c.offloaded = true;
    set_events(c, 0);
    // The shared_ptr keeps the connection alive until the answer is posted back, even if the
    // connection closes meanwhile.
    ConnPtr self = conns_.at(c.fd);
    // A weak reference lets a loop that has ended drop the answer instead of being kept alive by
    // the job.
    std::weak_ptr<Loop> loop = weak_from_this();
    server_.pool->submit([state = server_.state, value = std::move(*value), self, loop, close]() mutable {
      std::string answer = write_json(rpc_handler(state, value));
      if (auto l = loop.lock()) {
        l->post([l, self, answer = std::move(answer), close] { l->finish_offloaded(*self, answer, close); });
      }
    });
  }

  void finish_offloaded(Conn& c, std::string_view answer, bool close) {
    // offloaded is cleared before the closed check, so a connection closed on hang-up is left to
    // be freed without a reply.
    c.offloaded = false;
    if (c.closed) return;
    set_events(c, EPOLLIN);
    reply(c, {200, kJsonType, {}, close}, answer);
  }

 private:
  // Sends head and body in one write; what does not fit waits for the socket.
  void reply(Conn& c, const http::ReplyHead& head, std::string_view body, bool head_only = false) {
    c.close_after_write = head.close;
    // Its slot is free from now on: the client may reconnect as soon as it
    // has read this reply, before the close below has run.
    if (head.close && !c.lingering) server_.registry.free_slot(c);
    c.out.clear();
    c.out_pos = 0;
    http::append_reply_head(c.out, head, kKeepAliveValue, body.size());
    if (!head_only) c.out.append(body);
    const int64_t now = now_ms();
    // kBusy protects the reply from being doomed while it is sent.
    if (!enter(c, kBusy, now)) return;
    c.deadline = now + kWriteStallSeconds * 1000;
    flush(c);
  }

  void flush(Conn& c) {
    while (c.out_pos < c.out.size()) {
      ssize_t n = ::send(c.fd, c.out.data() + c.out_pos, c.out.size() - c.out_pos, MSG_NOSIGNAL);
      // Each partial send that hits EAGAIN waits for EPOLLOUT and restarts the write-stall
      // deadline.
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          set_events(c, EPOLLOUT);
          c.deadline = now_ms() + kWriteStallSeconds * 1000;
          return;
        }
        close_conn(c);
        return;
      }
      c.out_pos += static_cast<size_t>(n);
    }
    c.out.clear();
    c.out_pos = 0;
    // An output buffer that grew past 64 KiB is shrunk once the reply is sent.
    if (c.out.capacity() > 65536) c.out.shrink_to_fit();
    set_events(c, EPOLLIN);
    if (c.close_after_write) {
      // Without lingering the connection closes right away. After a refusal, the write side is
      // shut down and the connection waits in idle with a kLingerMs deadline instead of the
      // keep-alive one.
      if (!c.lingering) {
        close_conn(c);
        return;
      }
      // The client may still be sending: let it finish, then close.
      ::shutdown(c.fd, SHUT_WR);
      const int64_t now = now_ms();
      c.deadline = now + kLingerMs;
      enter(c, kIdle, now);
      return;
    }
    // An input buffer over 64 KiB holding fewer than 16384 pending bytes is replaced by a
    // 16384-byte one holding those bytes.
    if (c.in.size() > 65536 && c.in_end - c.in_begin < 16384) {
      std::vector<char> small(c.in.begin() + static_cast<ptrdiff_t>(c.in_begin),
                              c.in.begin() + static_cast<ptrdiff_t>(c.in_end));
      small.resize(16384);
      c.in_end -= c.in_begin;
      c.in_begin = 0;
      c.in.swap(small);
    }
    if (c.body.capacity() > 65536) std::string().swap(c.body);
    if (!enter_idle(c, now_ms())) return;
    // Requests sent ahead are answered in order, without another read.
    if (!c.in_process && c.in_end > c.in_begin) process(c);
  }

  RpcHttpServer::Impl& server_;
  int epfd_ = -1;
  int wakefd_ = -1;
  bool accept_paused_ = false;
  std::unordered_map<int, ConnPtr> conns_;
  std::vector<ConnPtr> graveyard_;
  std::mutex inbox_mutex_;
  std::vector<std::function<void()>> inbox_;
  bool ended_ = false;
};

// One loop per processor, at most eight: a loop that waits (for the log, for
// the player state's lock) holds up only its own share of the connections.
unsigned loop_count() {
  // hardware_concurrency can report 0; the clamp then gives one loop. Twelve processors give
  // eight.
  unsigned hw = std::thread::hardware_concurrency();
  return std::clamp(hw, 1u, 8u);
}

// The content type is checked first, so a body that is not JSON under a wrong type gets 415, not
// 400.
std::variant<RpcAnswer, json> read_post(std::string_view content_type, std::string_view body) {
  if (!http::is_json_content_type(content_type))
    return RpcAnswer{415, "Expected request with `Content-Type: application/json`", std::string(kTextType)};
  std::optional<json> value = parse_body(body);
  if (!value) return RpcAnswer{400, "Failed to parse the request body as JSON", std::string(kTextType)};
  return std::move(*value);
}

void listener_socket_options(int fd) {
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace

// Applies the POST route's checks and methods to a body outside the HTTP server, running inline on
// the state passed in.
RpcAnswer answer_post(KodiRpcState state, std::string_view content_type, std::string_view body) {
  std::variant<RpcAnswer, json> post = read_post(content_type, body);
  if (auto* refused = std::get_if<RpcAnswer>(&post)) return std::move(*refused);
  return {200, write_json(rpc_handler(state, std::get<json>(post))), std::string(kJsonType)};
}

RpcHttpServer::RpcHttpServer(KodiRpcState state) : impl_(std::make_shared<Impl>()) {
  impl_->state = std::move(state);
}

RpcHttpServer::~RpcHttpServer() {
  // stop only requests the loops to end; the listening socket is closed afterwards under the
  // lifecycle lock.
  stop();
  std::lock_guard lock(impl_->lifecycle);
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
  impl_->listen_fd = -1;
}

bool RpcHttpServer::bind(const std::string& host, int port) {
  std::lock_guard lock(impl_->lifecycle);
  if (impl_->listen_fd >= 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // Fails on a port out of range or a host that is not a dotted IPv4 literal; host names are not
  // resolved.
  if (port < 0 || port > 65535 || ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  listener_socket_options(fd);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, kListenBacklog) != 0) {
    ::close(fd);
    return false;
  }
  impl_->listen_fd = fd;
  return true;
}

int RpcHttpServer::bind_any(const std::string& host) {
  // Port 0 lets the kernel choose; getsockname reads back the chosen port.
  if (!bind(host, 0)) return -1;
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  return ntohs(addr.sin_port);
}

bool RpcHttpServer::listen_after_bind() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.lifecycle);
    // Fails when nothing is bound, when the loops already exist, or when stop came before start.
    if (s.listen_fd < 0 || !s.loops.empty() || s.stop_requested) return false;
    const unsigned n = loop_count();
    for (unsigned i = 0; i < n; ++i) s.loops.push_back(std::make_shared<Loop>(s, i == 0));
  }
  std::vector<std::thread> threads;
  for (size_t i = 1; i < s.loops.size(); ++i)
    threads.emplace_back([loop = s.loops[i]] {
      runtime::name_this_thread("rpc-loop");
      loop->run();
    });
  s.running = true;
  // Blocks the calling thread in the accepting loop until a stop is requested or epoll fails. With
  // four loops, three threads run beside it.
  s.loops[0]->run();
  // Set again in case loop 0 ended on an epoll error, so the other loops also see the stop.
  s.stop_requested = true;
  // An empty task wakes each loop's epoll_wait so it rechecks the stop flag.
  for (auto& l : s.loops) l->post([] {});
  for (auto& t : threads) t.join();
  // The pool stops only after every loop has joined; answers of jobs still running are then
  // dropped.
  s.pool->stop();
  {
    std::lock_guard lock(s.lifecycle);
    s.loops.clear();
  }
  s.running = false;
  return true;
}

bool RpcHttpServer::is_running() const { return impl_->running; }

void RpcHttpServer::stop() {
  Impl& s = *impl_;
  // Callable from any thread; it asks the loops to end and returns without waiting for them.
  s.stop_requested = true;
  std::lock_guard lock(s.lifecycle);
  for (auto& l : s.loops) l->post([] {});
}

Router router(PlayerHandle player, NavSender nav_tx) {
  return std::make_shared<RpcHttpServer>(KodiRpcState{std::move(player), std::move(nav_tx)});
}

}  // namespace quillet::yatse
