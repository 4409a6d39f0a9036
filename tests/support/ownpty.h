// A pty of the test's own, without socat: the far side kept open, the
// device path for the kit, and a way to hold the device as another program
// would.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

namespace quolan::test {

class OwnPty {
 public:
  OwnPty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master_);
    unlockpt(master_);
    path_ = ptsname(master_);
  }
  ~OwnPty() {
    if (held_ >= 0) close(held_);
    close(master_);
  }
  OwnPty(const OwnPty&) = delete;
  OwnPty& operator=(const OwnPty&) = delete;
  const std::string& path() const { return path_; }
  // The device's own name: N of /dev/pts/N.
  std::string name() const { return path_.substr(path_.rfind('/') + 1); }
  // Open the device and flock it, as a program that holds it does.
  void hold() {
    held_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
    flock(held_, LOCK_EX | LOCK_NB);
  }

 private:
  int master_ = -1, held_ = -1;
  std::string path_;
};

}  // namespace quolan::test
