// Waiting in real time, bounded, for the kit's service thread: a port's
// state, a byte at a far end.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "base/clock.h"
#include "serial/serial.h"

namespace quolan::test {

// Whether `port` is in state `want` within `ns`.
inline bool waitstate(int port, int16_t want, int64_t ns) {
  const int64_t until = RealClock().now() + ns;
  while (serstate(port) != want && RealClock().now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return serstate(port) == want;
}

// The next byte read from `fd` (non-blocking) within `ns`; 0 if none came.
inline char readbyte(int fd, int64_t ns) {
  char c = 0;
  const int64_t until = RealClock().now() + ns;
  while (read(fd, &c, 1) != 1 && RealClock().now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return c;
}

}  // namespace quolan::test
