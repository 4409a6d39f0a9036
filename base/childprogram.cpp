/*
 * Starts a program on one end of a socket pair plus a pipe for its standard error, and moves bytes
 * to and from it without blocking. A successful start registers both of our descriptors with the
 * clock, so that a wakeable wait returns when output comes. Reads and writes share one convention,
 * made by result(): a count, 0 for try later, -1 for over. The process id is held both in the
 * object and in a list for the whole process, and whoever reaps the child takes it out of both.
 */
#include "base/childprogram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/programend.h"

extern char** environ;

namespace quolan {

namespace {

// The programs running now, stopped when this one ends however it ends:
// processes of the whole process, whichever test or screen started them.
std::vector<pid_t> started;

void stoprunning() {
  for (pid_t p : started) {
    ::kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
  }
  started.clear();
}

// Directories usually carry execute permission too, so only a regular file counts.
bool isexecutable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// What the program writes waits for us in about what a serial device's own
// queue holds (the least a socket has, some 4.5 KiB): a program that writes
// ahead of a slow line waits for it, as on a tty, and is not many seconds
// ahead. What it reads may wait in more.
constexpr int kAheadBuffer = 2 * 1024;
constexpr int kInputBuffer = 256 * 1024;

// Reads errno, so it must directly follow the call whose return value it is given.
long result(ssize_t n) {
  if (n > 0) return long(n);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  return -1;
}

}  // namespace

ChildProgram::ChildProgram() = default;

ChildProgram::~ChildProgram() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    std::erase(started, pid_);
  }
  closeall();
}

std::string ChildProgram::findonpath(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return isexecutable(name) ? name : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t from = 0;
  for (;;) {
    const size_t colon = dirs.find(':', from);
    std::string dir =
        dirs.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
    // An empty PATH entry means the current directory: "/bin::/opt" tries /bin, then ".", then
    // /opt.
    if (dir.empty()) dir = ".";
    const std::string full = dir + "/" + name;
    if (isexecutable(full)) return full;
    if (colon == std::string::npos) return "";
    from = colon + 1;
  }
}

bool ChildProgram::start(const std::vector<std::string>& argv, std::string& why) {
  if (argv.empty() || pid_ > 0) {
    why = "nothing to start";
    return false;
  }
  int data[2], err[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, data) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    why = std::strerror(errno);
    ::close(data[0]);
    ::close(data[1]);
    return false;
  }
  // A socket's send buffer limits what its own end may write ahead, so the child's output is
  // bounded on data[1] and our input to it on data[0].
  setsockopt(data[1], SOL_SOCKET, SO_SNDBUF, &kAheadBuffer, sizeof kAheadBuffer);
  setsockopt(data[0], SOL_SOCKET, SO_SNDBUF, &kInputBuffer, sizeof kInputBuffer);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 lose close-on-exec, so the child keeps just 0, 1 and 2 of these
  // descriptors.
  posix_spawn_file_actions_adddup2(&actions, data[1], 0);
  posix_spawn_file_actions_adddup2(&actions, data[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A blocked signal mask and ignored signals survive exec; without this reset the child could be
  // deaf to the SIGTERM of stop().
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGALRM})
    sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  // The error comes back as the return value, not in errno.
  const int e = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(data[1]);
  ::close(err[1]);
  if (e != 0) {
    why = std::strerror(e);
    ::close(data[0]);
    ::close(err[0]);
    return false;
  }
  fcntl(data[0], F_SETFL, fcntl(data[0], F_GETFL) | O_NONBLOCK);
  fcntl(err[0], F_SETFL, fcntl(err[0], F_GETFL) | O_NONBLOCK);
  pid_ = pid;
  out_.fd = data[0];
  err_.fd = err[0];
  out_.wanted = err_.wanted = true;
  outclosed_ = false;
  clock().addsource(&out_);
  clock().addsource(&err_);
  atend(stoprunning);
  started.push_back(pid);
  return true;
}

long ChildProgram::readout(uint8_t* buf, size_t n) {
  if (out_.fd < 0 || outclosed_) return -1;
  ssize_t got;
  do got = ::recv(out_.fd, buf, n, 0);
  while (got < 0 && errno == EINTR);
  // Zero bytes received means end of stream. The descriptor stays open, since writein() uses the
  // same socket.
  const long r = got == 0 ? -1 : result(got);
  if (r < 0) {
    // Its output is over: the wait no longer wakes for it.
    outclosed_ = true;
    out_.wanted = false;
  }
  return r;
}

long ChildProgram::writein(const uint8_t* buf, size_t n) {
  if (out_.fd < 0 || n == 0) return out_.fd < 0 ? -1 : 0;
  ssize_t put;
  // MSG_NOSIGNAL turns a write to a closed end into an error return instead of a SIGPIPE that
  // could end this program.
  do put = ::send(out_.fd, buf, n, MSG_NOSIGNAL | MSG_DONTWAIT);
  while (put < 0 && errno == EINTR);
  return result(put);
}

long ChildProgram::readerr(char* buf, size_t n) {
  if (err_.fd < 0) return -1;
  ssize_t got;
  do got = ::read(err_.fd, buf, n);
  while (got < 0 && errno == EINTR);
  const long r = got == 0 ? -1 : result(got);
  if (r < 0) {
    // Unregistered before the close, so the clock never polls a number that may by then belong to
    // another file.
    clock().removesource(&err_);
    ::close(err_.fd);
    err_.fd = -1;
  }
  return r;
}

// Once the output has ended it stays unwanted, as a closed stream polls ready every time and waits
// would no longer sleep.
void ChildProgram::wakeforoutput(bool on) { out_.wanted = on && !outclosed_; }

void ChildProgram::stop() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

void ChildProgram::kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

bool ChildProgram::ended(int& status) {
  if (pid_ <= 0) return false;
  int ws;
  const pid_t r = waitpid(pid_, &ws, WNOHANG);
  if (r == 0) return false;
  // Once reaped, the id may be given to another process, which stoprunning() must not kill.
  std::erase(started, pid_);
  pid_ = -1;
  // Exit code 3 gives 3, death by SIGKILL (9) gives 137; ws is unset when waitpid fails, so that
  // is tested first.
  status = r < 0 ? 255 : WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return true;
}

// The clock holds pointers to these two members, so they must leave it before the object goes.
void ChildProgram::closeall() {
  for (Watch* w : {&out_, &err_}) {
    clock().removesource(w);
    if (w->fd >= 0) ::close(w->fd);
    w->fd = -1;
  }
}

}  // namespace quolan
