// Tells whether anything opened a file (for reading or writing) while the
// watch was on: a look through O_PATH or stat is no open.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <string>

namespace quolan::test {

class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, path.c_str(), IN_OPEN);
  }
  ~OpenWatch() {
    if (fd_ >= 0) close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  bool opened() {
    char buf[4096];
    return read(fd_, buf, sizeof buf) > 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace quolan::test
