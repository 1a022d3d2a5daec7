// Captures the process-wide log into memory for the duration of a test.
#pragma once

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
  bool contains(const std::string& needle);
  // Everything written so far, byte for byte (log lines and children's lines).
  std::string raw();
  // Waits up to `ms` for a line containing `needle`.
  bool wait_for(const std::string& needle, int ms = 5000);

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  std::string buffer_;
  void drain();
};

}  // namespace quillet::testing
