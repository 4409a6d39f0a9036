#include "base/openrules.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace quolan {

namespace {

// More links than this in a row is a loop, as the kernel counts them.
constexpr int kMostLinks = 40;

// The kernel's own file systems: their files are switches and windows on
// the machine, not files to keep a record in. (proc's files even say they
// are regular files.)
struct KernelFs {
  unsigned long magic;
  const char* refusal;
};
constexpr KernelFs kKernelFs[] = {
    {PROC_SUPER_MAGIC, "it is on proc, a kernel file system"},
    {SYSFS_MAGIC, "it is on sysfs, a kernel file system"},
    {DEBUGFS_MAGIC, "it is on debugfs, a kernel file system"},
    {TRACEFS_MAGIC, "it is on tracefs, a kernel file system"},
    {SECURITYFS_MAGIC, "it is on securityfs, a kernel file system"},
    {CGROUP_SUPER_MAGIC, "it is on cgroup, a kernel file system"},
    {CGROUP2_SUPER_MAGIC, "it is on cgroup2, a kernel file system"},
    {EFIVARFS_MAGIC, "it is on efivarfs, a kernel file system"},
    {BPF_FS_MAGIC, "it is on bpf, a kernel file system"},
};

const char* kernelrefusal(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return std::strerror(errno);
  for (const KernelFs& k : kKernelFs)
    if ((unsigned long)fs.f_type == k.magic) return k.refusal;
  return nullptr;
}

const char* kindrefusal(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return std::strerror(EISDIR);
  if (S_ISFIFO(mode)) return "it is a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  return "it is not a regular file";
}

// The directory part of `name` with its slash ("" for a name without one).
std::string directorypart(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

// What a name leads to, looked at without opening anything for reading or
// writing: the name reached through the user's own links, and what is
// there (`found`: a file that is no link), or why it is refused.
struct Looked {
  std::string name;
  bool existed = false;  // the name given was there (a link or a file)
  bool found = false;
  struct stat st {};
  std::string why;
};

Looked lookat(const char* path, const WriteRules& rules) {
  Looked l;
  l.name = path;
  for (int hops = 0;; ++hops) {
    // O_PATH opens nothing: no device acts, no FIFO's reader hears of it.
    const int fd = open(l.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENOENT) l.why = std::strerror(errno);
      return l;
    }
    l.existed = true;
    if (fstat(fd, &l.st) != 0) {
      l.why = std::strerror(errno);
    } else if (!S_ISLNK(l.st.st_mode)) {
      l.found = true;
      const char* refused = kindrefusal(l.st.st_mode);
      if (!refused) refused = kernelrefusal(fd);
      if (refused) l.why = refused;
    } else if (rules.nolinks) {
      l.why = "it is a symbolic link";
    } else if (l.st.st_uid != geteuid()) {
      l.why = "it is a symbolic link of another user";
    } else if (hops == kMostLinks) {
      l.why = std::strerror(ELOOP);
    } else {
      char target[PATH_MAX];
      const ssize_t n = readlinkat(fd, "", target, sizeof target);
      close(fd);
      if (n <= 0 || size_t(n) >= sizeof target) {
        l.why = std::strerror(n < 0 ? errno : ENAMETOOLONG);
        return l;
      }
      const std::string to(target, size_t(n));
      l.name = to[0] == '/' ? to : directorypart(l.name) + to;
      continue;
    }
    close(fd);
    return l;
  }
}

}  // namespace

void unmake(const std::string& name, const struct stat& made) {
  struct stat there;
  if (lstat(name.c_str(), &there) == 0 && there.st_dev == made.st_dev &&
      there.st_ino == made.st_ino)
    unlink(name.c_str());
}

ReadFile openforreading(const char* path, const ReadRules& rules) {
  ReadFile f;
  if (rules.lookfirst) {
    if (stat(path, &f.st) != 0) {
      f.error = errno;
      return f;
    }
    if (!S_ISREG(f.st.st_mode)) return f;
  }
  const int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    f.error = errno;
    return f;
  }
  // What was opened is what counts: the name may have been replaced.
  if (fstat(fd, &f.st) != 0 || !S_ISREG(f.st.st_mode)) {
    close(fd);
    return f;
  }
  f.fd = fd;
  return f;
}

OpenedFile openforwriting(const char* path, const WriteRules& rules) {
  OpenedFile f;
  const int flags = (rules.readtoo ? O_RDWR : O_WRONLY) | (rules.append ? O_APPEND : 0) |
                    O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  // A file made or removed between the look and the open is looked at again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const Looked l = lookat(path, rules);
    f.existed = f.existed || l.existed;
    if (!l.why.empty()) {
      f.why = l.why;
      return f;
    }
    const int fd = l.found ? open(l.name.c_str(), flags)
                           : open(l.name.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && (errno == EEXIST || (l.found && errno == ENOENT))) continue;
    if (fd < 0) {
      f.why = std::strerror(errno);
      return f;
    }
    struct stat st {};
    const bool stated = fstat(fd, &st) == 0;
    const char* refused = nullptr;
    if (!stated)
      refused = std::strerror(errno);
    else if (l.found && (st.st_dev != l.st.st_dev || st.st_ino != l.st.st_ino))
      refused = "it was replaced while it was opened";
    else if (!(refused = kindrefusal(st.st_mode)))
      refused = kernelrefusal(fd);
    if (!refused) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      if (rules.truncate && l.found && ftruncate(fd, 0) != 0) refused = std::strerror(errno);
    }
    if (refused) {
      f.why = refused;
      if (!l.found && stated) unmake(l.name, st);
      close(fd);
      return f;
    }
    f.fd = fd;
    f.created = !l.found;
    return f;
  }
  f.why = "it keeps changing while it is opened";
  return f;
}

std::string checkforwriting(const char* path, const WriteRules& rules) {
  const Looked l = lookat(path, rules);
  if (!l.why.empty()) return l.why;
  if (l.found) {
    const int mode = W_OK | (rules.readtoo ? R_OK : 0);
    return faccessat(AT_FDCWD, l.name.c_str(), mode, AT_EACCESS) == 0 ? "" : std::strerror(errno);
  }
  // Nothing there yet: the directory must take a new file.
  std::string dir = directorypart(l.name);
  if (dir.empty()) dir = ".";
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
  if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return std::strerror(errno);
  return "";
}

}  // namespace quolan
