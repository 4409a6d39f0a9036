/*
 * Reads files, links and paths through direct system calls, keeps nothing between them, and
 * reports failure as an empty string or false, so a caller cannot tell an unreadable attribute
 * from a blank one.
 */
#include "serial/ports/sysfs.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quolan {

std::string readsmall(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return "";
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, size_t(n));
    // Tested after the append, so the text can reach 65536 + 4096 = 69632 bytes.
    if (text.size() > 65536) break;  // sysfs attributes are one page at most
  }
  ::close(fd);
  return text;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string readattribute(const std::string& path) { return trim(readsmall(path)); }

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string realpathof(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return "";
  return buf;
}

std::string basename(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string linktarget(const std::string& path) {
  char buf[PATH_MAX];
  // readlink writes no terminator, so the string is made from the length; a target longer than
  // PATH_MAX - 1 bytes comes back cut.
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, size_t(n));
}

}  // namespace quolan
