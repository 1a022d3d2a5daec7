// Captures the process-wide log into memory for the duration of a test.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quillet::testing {

class LogCapture {
 public:
  // Installs a logger (no colour) with the given filter writing into a pipe.
  explicit LogCapture(const std::string& filter = "trace");
  ~LogCapture();
  // Every line written so far, without timestamps: "LEVEL target: message".
  std::vector<std::string> lines();
  // Whether a line from line `from_line` on contains `needle`.
  bool contains(const std::string& needle, size_t from_line = 0);
  // Everything written so far, byte for byte (log lines and children's lines).
  std::string raw();
  // Waits up to `ms` for a line containing `needle`, from line `from_line` on.
  bool wait_for(const std::string& needle, int ms = 5000, size_t from_line = 0);

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  std::string buffer_;
  void drain();
};

}  // namespace quillet::testing
