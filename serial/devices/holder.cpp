#include "serial/devices/holder.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/openrules.h"
#include "base/text.h"

namespace quolan {

namespace {

// More than any lock file's PID line or process name needs.
constexpr size_t kReadMost = 128;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The start of a small regular file; false when there is none. A FIFO
// planted in a world-writable lock directory must not block the open.
bool readsmall(const std::string& path, std::string& out) {
  const int fd = openforreading(path.c_str()).fd;
  if (fd < 0) return false;
  char buf[kReadMost];
  ssize_t n;
  do n = ::read(fd, buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0) return false;
  out.assign(buf, size_t(n));
  return true;
}

// A number in `base` that is the whole of `s`, at most `most`.
bool number(std::string_view s, unsigned base, unsigned long long most, unsigned long long& v) {
  if (s.empty()) return false;
  v = 0;
  for (const char c : s) {
    const int digit = hexdigit(c);
    if (digit < 0 || unsigned(digit) >= base) return false;
    const unsigned d = unsigned(digit);
    if (v > (most - d) / base) return false;
    v = v * base + d;
  }
  return true;
}

// A PID written in decimal; 0 for anything else.
pid_t decimalpid(std::string_view s) {
  unsigned long long v;
  return number(s, 10, INT_MAX, v) ? pid_t(v) : 0;
}

// The words of one line, split at blanks.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    const size_t from = i;
    while (i < line.size() && !blank(line[i])) ++i;
    if (i > from) out.push_back(line.substr(from, i - from));
  }
  return out;
}

// MAJOR:MINOR:INODE, the first two in hex as the kernel writes them.
bool lockedfile(std::string_view w, dev_t dev, ino_t inode) {
  const size_t a = w.find(':');
  const size_t b = a == std::string_view::npos ? a : w.find(':', a + 1);
  if (b == std::string_view::npos) return false;
  unsigned long long maj, min, ino;
  return number(w.substr(0, a), 16, UINT32_MAX, maj) &&
         number(w.substr(a + 1, b - a - 1), 16, UINT32_MAX, min) &&
         number(w.substr(b + 1), 10, ULLONG_MAX, ino) && maj == major(dev) && min == minor(dev) &&
         ino == inode;
}

// Signal 0 finds a process; one of another user's answers EPERM.
bool alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

std::string basename(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process's own name, as the system keeps it; "" when unreadable.
std::string commof(pid_t pid, const HolderPlaces& places) {
  std::string comm;
  if (!readsmall(places.proc + "/" + std::to_string(pid) + "/comm", comm)) return "";
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

}  // namespace

pid_t lockfilepid(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t')) ++i;
  size_t end = i;
  while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') ++end;
  if (end > i && (end == bytes.size() || blank(bytes[end])))
    return decimalpid(bytes.substr(i, end - i));
  if (bytes.size() == sizeof(int32_t)) {
    int32_t pid;
    std::memcpy(&pid, bytes.data(), sizeof pid);
    return pid > 0 ? pid_t(pid) : 0;
  }
  return 0;
}

pid_t lockholder(std::string_view locks, dev_t dev, ino_t inode, pid_t self) {
  while (!locks.empty()) {
    const size_t nl = locks.find('\n');
    const std::string_view line = locks.substr(0, nl);
    locks = nl == std::string_view::npos ? std::string_view() : locks.substr(nl + 1);
    const std::vector<std::string_view> w = words(line);
    if (w.size() < 2 || w[1] == "->") continue;
    // The PID stands right before the locked file; the words before both
    // differ by the kind of lock.
    for (size_t k = 2; k < w.size(); ++k) {
      if (!lockedfile(w[k], dev, inode)) continue;
      const pid_t pid = decimalpid(w[k - 1]);
      if (pid > 0 && pid != self) return pid;
      break;
    }
  }
  return 0;
}

pid_t uucpholder(const std::string& path, const HolderPlaces& places) {
  std::vector<std::string> names{basename(path)};
  if (char* real = realpath(path.c_str(), nullptr)) {
    const std::string node = basename(real);
    std::free(real);
    if (node != names[0]) names.push_back(node);
  }
  const pid_t self = getpid();
  for (const std::string& dir : places.lockdirs)
    for (const std::string& name : names) {
      if (name.empty() || name == "." || name == "..") continue;
      std::string bytes;
      if (!readsmall(dir + "/LCK.." + name, bytes)) continue;
      const pid_t pid = lockfilepid(bytes);
      if (pid != self && alive(pid)) return pid;
    }
  return 0;
}

pid_t flockholder(const struct stat& st, const HolderPlaces& places) {
  // /proc/locks is one line a lock: a busy machine's can be long.
  const int fd = ::open((places.proc + "/locks").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, size_t(n));
  }
  ::close(fd);
  return lockholder(text, st.st_dev, st.st_ino, getpid());
}

std::string inusereason(const std::string& path, pid_t holder, const HolderPlaces& places) {
  std::string reason = shownname(path) + ": in use by another program";
  if (holder <= 0) return reason;
  reason += " (PID " + std::to_string(holder);
  if (const std::string comm = commof(holder, places); !comm.empty())
    reason += ", " + shownname(comm);
  return reason + ")";
}

std::string deniedreason(const std::string& path) {
  std::string reason = shownname(path) + ": permission denied";
  struct stat st;
  // Only a group that may read and write the device is a cure; root's
  // group is no group to join.
  if (::stat(path.c_str(), &st) != 0 || st.st_gid == 0 ||
      (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
    return reason;
  group g;
  group* found = nullptr;
  char buf[4096];
  if (getgrgid_r(st.st_gid, &g, buf, sizeof buf, &found) != 0 || !found || !*found->gr_name)
    return reason;
  const std::string name = shownname(found->gr_name);
  return reason + "; add yourself to group " + name + ": sudo adduser $USER " + name +
         ", then log in again";
}

}  // namespace quolan
