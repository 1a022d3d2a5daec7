// Channels between components: an unbounded multi-producer queue and a
// latest-value channel. Sends never wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillet {

namespace detail {
template <class T>
struct QueueState {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<T> queue;
  bool receiver_alive = true;
  std::function<void()> waker;  // called after every successful send
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::QueueState<T>> s) : state_(std::move(s)) {}

  // False when the receiving end is gone (or the sender is empty).
  bool send(T value) const {
    if (!state_) return false;
    std::function<void()> waker;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
      waker = state_->waker;
    }
    state_->cv.notify_one();
    if (waker) waker();
    return true;
  }

 private:
  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::QueueState<T>> s) : state_(std::move(s)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~Receiver() { close(); }

  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    T v = std::move(state_->queue.front());
    state_->queue.pop_front();
    return v;
  }

  // Waits up to `timeout` for a value (tests and blocking consumers).
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    if (!state_->cv.wait_for(lock, timeout, [&] { return !state_->queue.empty(); }))
      return std::nullopt;
    T v = std::move(state_->queue.front());
    state_->queue.pop_front();
    return v;
  }

  // Called after every send, on the sender's thread (used to wake the window).
  void set_waker(std::function<void()> waker) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->waker = std::move(waker);
  }

 private:
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->queue.clear();
  }
  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto s = std::make_shared<detail::QueueState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

namespace detail {
template <class T>
struct WatchState {
  std::mutex mutex;
  T value;
  uint64_t version = 0;
  std::function<void()> waker;  // called after every send and every wake()
  explicit WatchState(T v) : value(std::move(v)) {}
};
}  // namespace detail

// Latest-value channel: a send replaces the value held.
template <class T>
class WatchSender {
 public:
  WatchSender() = default;
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> s) : state_(std::move(s)) {}
  void send(T value) const {
    if (!state_) return;
    std::function<void()> waker;
    {
      std::lock_guard lock(state_->mutex);
      state_->value = std::move(value);
      ++state_->version;
      waker = state_->waker;
    }
    if (waker) waker();
  }
  // Tells the watcher that something changed without replacing the value.
  void wake() const {
    if (!state_) return;
    std::function<void()> waker;
    {
      std::lock_guard lock(state_->mutex);
      waker = state_->waker;
    }
    if (waker) waker();
  }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
};

template <class T>
class WatchReceiver {
 public:
  WatchReceiver() = default;
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> s) : state_(std::move(s)) {}
  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  uint64_t version() const {
    std::lock_guard lock(state_->mutex);
    return state_->version;
  }
  void set_waker(std::function<void()> waker) const {
    std::lock_guard lock(state_->mutex);
    state_->waker = std::move(waker);
  }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  auto s = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(s), WatchReceiver<T>(s)};
}

}  // namespace quillet
