// A private X server (Xvfb) for window tests; picks a free display itself.
#pragma once

#include <string>
#include <sys/types.h>

namespace quillet::testing {

class Xvfb {
 public:
  explicit Xvfb(int width = 1280, int height = 720);
  ~Xvfb();
  bool ok() const { return pid_ > 0 && !display_.empty(); }
  const std::string& display() const { return display_; }  // ":N"

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace quillet::testing
