/*
 * Keeps one inotify watch on the nearest existing directory above a path and reports when the path
 * is worth trying. arm() chooses the directory and moves the watch; the constructor calls it once,
 * and take() again whenever the events suggest that directories have changed. take() drains the
 * descriptor, so a caller polls fd() and then calls it.
 */
#include "serial/pathwatch.h"

#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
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
  return {true, st.st_dev, st.st_ino,
          int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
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
    // "/" and "." are their own parents, so the climb ends there.
    if (up == dir) break;
    dir = up;
  }
  // A wd_ of -1 forces a new watch even on the same directory name, which may have been deleted
  // and made again.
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
      // The inotify_rm_watch in arm() queues an IN_IGNORED too; its old number differs from wd_,
      // so the new watch is kept.
      if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        moved = true;
        // Our directory went (or was let go): its watch is no more.
        if (e->wd == wd_) wd_ = -1;
      }
      // An event on the watched directory itself carries no name.
      if (e->len == 0) continue;
      // Watching a parent: a directory on the way down may have come back.
      if (dir_ != parentof(path_)) moved = true;
      if (anyname_ || std::strcmp(e->name, name_.c_str()) == 0) forname = true;
    }
  }
  if (moved) {
    const std::string was = dir_;
    arm();
    // Down at the path's own directory again: its name may already be there.
    if (dir_ != was && dir_ == parentof(path_)) forname = true;
  }
  // A matching name seen in a parent directory does not count.
  return forname && dir_ == parentof(path_);
}

}  // namespace quolan
