// Waiting for a device path to come back (a USB adapter plugged in again, a
// new pty at the same link) without a timer: inotify on the directory of
// the path as given, moved up to the nearest existing parent while that
// directory is gone (as /dev/serial/by-id goes with the last adapter) and
// down again as it returns.
//
// A name is worth opening again only when what stands at the path is not
// what stood there before: a link whose lstat identity is unchanged is the
// same dangling link, and its target may since be someone else's pty.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace quolan {

// What lstat says stands at a path: device, inode and the time it was made
// or changed (an inode freed by one link is soon another's); none when
// nothing stands there.
struct PathIdentity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t ctime = 0;  // nanoseconds
  bool operator==(const PathIdentity&) const = default;
};
PathIdentity identityof(const std::string& path);

class PathWatch {
 public:
  // `anyname`: every name in the path's directory counts as the path's own
  // (a device that may come back under another name).
  explicit PathWatch(std::string path, bool anyname = false);
  ~PathWatch();
  PathWatch(const PathWatch&) = delete;
  PathWatch& operator=(const PathWatch&) = delete;

  // The descriptor to poll for POLLIN; -1 when inotify cannot be had.
  int fd() const { return fd_; }
  // Read the events that wait: true when one concerns the path's own name
  // (created, moved in, its attributes changed), the watch having moved
  // to the deepest existing directory on the way.
  bool take();
  // The directory watched now (for tests).
  const std::string& watching() const { return dir_; }

 private:
  void arm();

  std::string path_, name_;
  bool anyname_ = false;
  std::string dir_;  // the path's directory or its nearest existing parent
  int fd_ = -1;
  int wd_ = -1;
};

}  // namespace quolan
