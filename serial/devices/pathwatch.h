// Waiting for a device path to come back (a USB adapter plugged in again, a
// new pty at the same link) without a timer: inotify on the directory of
// the path as given, moved up to the nearest existing parent while that
// directory is gone (as /dev/serial/by-id goes with the last adapter) and
// down again as it returns.
//
// A name is worth opening again only when what stands at the path can be
// the device that went: a pty named by its own node never is (its number
// goes to the next pty opened, someone else's terminal); a link only once
// it was made anew, since the same dangling link's target may since be
// someone else's pty and a link whose attributes changed is still that link.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace quolan {

// What lstat says stands at a path; none when nothing stands there.
struct PathIdentity {
  bool exists = false;
  bool link = false;  // a symbolic link itself
  bool pty = false;   // a pty's own node, not a link to one
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t ctime = 0;  // nanoseconds
};
PathIdentity identityof(const std::string& path);

// A pty's device number: Unix 98 slaves (136..143) and the old BSD kind (3).
bool ptydevice(dev_t rdev);

// What stands at a watched path now (`is`) may be the device that stood
// there at open (`was`; a pty's own node is never watched): for a link, a
// new one (another inode, or `created`: the watch saw the name made); for
// a device node, any change.
bool maycomeback(const PathIdentity& was, const PathIdentity& is, bool created);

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
  // The name was made anew since the watch began: created or moved in, or
  // its directory came back.
  bool created() const { return created_; }
  // The directory watched now (for tests).
  const std::string& watching() const { return dir_; }

 private:
  void arm();

  std::string path_, name_;
  bool anyname_ = false;
  std::string dir_;  // the path's directory or its nearest existing parent
  int fd_ = -1;
  int wd_ = -1;
  bool created_ = false;
};

}  // namespace quolan
