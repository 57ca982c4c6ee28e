// Inside the POSIX platform: a descriptor that closes itself, and errno in
// words.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// "what: the system's words for errno".
inline std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace platform
