// The bounded TCP connect of the network serial port.
#include "serial/devices/connect.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/clock.h"

namespace quolan {

namespace {

// Resolves a server name and tries its addresses in turn, without blocking in connect, until one
// accepts or a shared deadline passes. The caller gets the connected socket, still non-blocking,
// or -1 with a reason built by the text helpers here. Both clock readings and the deadline are in
// monotonic milliseconds.
std::string connecterror(const std::string& name, int e) {
  if (e == ECONNREFUSED) return name + ": connection refused (no server is listening there)";
  return name + ": cannot connect: " + strerror(e);
}

}  // namespace

int64_t monotonicms() { return monotonicnow() / 1'000'000; }

std::string secondstext(int ms) {
  std::string s = std::to_string(ms / 1000);
  // Tenths are cut, not rounded: 1590 gives "1.5 s", 2000 gives "2 s".
  if (ms % 1000) s += "." + std::to_string(ms % 1000 / 100);
  return s + " s";
}

std::string servername(const std::string& host, const std::string& port) {
  // A colon in the host marks a v6 address: "::1" and "4000" give "[::1]:4000".
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
}

int connectbounded(const std::string& host, const std::string& port, int ms, std::string& reason) {
  const std::string name = servername(host, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int g = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (g != 0) {
    reason = name + ": " + (g == EAI_SYSTEM ? strerror(errno) : gai_strerror(g));
    return -1;
  }
  // One deadline for all addresses, counted from the end of the lookup.
  const int64_t deadline = monotonicms() + ms;
  int lasterr = ETIMEDOUT;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) {
      lasterr = errno;
      continue;
    }
    int r = ::connect(s, a->ai_addr, a->ai_addrlen);
    if (r < 0 && errno == EINPROGRESS) {
      int64_t left = deadline - monotonicms();
      pollfd p{s, POLLOUT, 0};
      int pr;
      do {
        // Clamped at 0, since a negative timeout would make poll wait forever.
        pr = ::poll(&p, 1, int(std::max<int64_t>(0, left)));
        left = deadline - monotonicms();
      } while (pr < 0 && errno == EINTR && left > 0);
      if (pr > 0) {
        int err = 0;
        socklen_t len = sizeof err;
        // Writable only means the attempt has ended; SO_ERROR tells how, and goes into errno for
        // the shared failure path below.
        getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
        r = err ? -1 : 0;
        errno = err;
      } else {
        r = -1;
        errno = ETIMEDOUT;
      }
    }
    if (r == 0) {
      fd = s;
    } else {
      // Saved before close, which may change errno.
      lasterr = errno;
      ::close(s);
      if (monotonicms() >= deadline) break;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    reason = lasterr == ETIMEDOUT ? name + ": no answer from the server within " + secondstext(ms)
                                  : connecterror(name, lasterr);
  }
  return fd;
}

}  // namespace quolan
