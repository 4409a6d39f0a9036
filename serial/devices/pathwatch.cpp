#include "serial/devices/pathwatch.h"

#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quolan {

namespace {

std::string parentof(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

constexpr uint32_t kEvents = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

PathIdentity identityof(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return {};
  const int64_t ctime = int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  const bool pty = S_ISCHR(st.st_mode) && ptydevice(st.st_rdev);
  return {true, S_ISLNK(st.st_mode), pty, st.st_dev, st.st_ino, ctime};
}

bool ptydevice(dev_t rdev) {
  return (major(rdev) >= 136 && major(rdev) <= 143) || major(rdev) == 3;
}

bool maycomeback(const PathIdentity& was, const PathIdentity& is, bool created) {
  if (!is.exists) return false;
  if (created || is.dev != was.dev || is.ino != was.ino) return true;
  // A node's attributes change as a device appears at it (a static /dev);
  // a link's say nothing of what it leads to.
  return !was.link && !is.link && is.ctime != was.ctime;
}

PathWatch::PathWatch(std::string path, bool anyname) : path_(std::move(path)), anyname_(anyname) {
  const size_t slash = path_.find_last_of('/');
  name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  arm();
}

PathWatch::~PathWatch() {
  if (fd_ >= 0) close(fd_);
}

void PathWatch::arm() {
  if (fd_ < 0) return;
  std::string dir = parentof(path_);
  for (;;) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) break;
    const std::string up = parentof(dir);
    if (up == dir) break;
    dir = up;
  }
  if (dir == dir_ && wd_ >= 0) return;
  if (wd_ >= 0) inotify_rm_watch(fd_, wd_);
  dir_ = dir;
  wd_ = inotify_add_watch(fd_, dir_.c_str(), kEvents | IN_ONLYDIR);
}

bool PathWatch::take() {
  if (fd_ < 0) return false;
  bool forname = false, moved = false;
  alignas(inotify_event) char buf[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
  for (;;) {
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += ssize_t(sizeof(inotify_event) + e->len);
      if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        moved = true;
        // Our directory went (or was let go): its watch is no more.
        if (e->wd == wd_) wd_ = -1;
      }
      if (e->len == 0) continue;
      // Watching a parent: a directory on the way down may have come back.
      if (dir_ != parentof(path_)) moved = true;
      const bool own = std::strcmp(e->name, name_.c_str()) == 0;
      if (own || anyname_) forname = true;
      if (own && (e->mask & (IN_CREATE | IN_MOVED_TO))) created_ = true;
    }
  }
  if (moved) {
    const std::string was = dir_;
    arm();
    // Down at the path's own directory again, a new one: whatever stands
    // at the name was made since.
    if (dir_ != was && dir_ == parentof(path_)) forname = created_ = true;
  }
  return forname && dir_ == parentof(path_);
}

}  // namespace quolan
