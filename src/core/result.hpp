// Error and Result: the value-or-error type of every fallible operation.
#pragma once

#include <cerrno>
#include <string>
#include <utility>
#include <variant>

namespace quillet {

// An error carries its readable message (display form) and its diagnostic
// form, which the process prints on a fatal error.
class Error {
 public:
  Error() = default;

  // A message the system makes itself; its diagnostic form is the quoted text.
  static Error msg(std::string message);
  // An operating-system error (errno) with a short description of the action.
  static Error io(int code);
  // An error with its own diagnostic rendering (YAML reader, HTTP client ...).
  static Error with_debug(std::string message, std::string debug);

  const std::string& message() const { return message_; }
  const std::string& debug() const { return debug_; }

 private:
  Error(std::string message, std::string debug)
      : message_(std::move(message)), debug_(std::move(debug)) {}
  std::string message_;
  std::string debug_;
};

// The text between double quotes, with quote, backslash and control characters escaped.
std::string quote_debug(const std::string& text);

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace quillet
