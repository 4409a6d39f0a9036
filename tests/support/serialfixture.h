// Serial ports in virtual time: the kit without its thread, moved by the
// test's VirtualClock, with scripted devices or the loopback plug behind
// the COM names. For the kit's own tests and for any scenario that needs a
// port (display, transfer, diagnostic).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "base/clock.h"
#include "serial/serial.h"
#include "support/fixture.h"
#include "support/serial_testing.h"
#include "support/virtual_clock.h"

namespace quolan::test {

// While it lives the kit runs in virtual time on the clock in use, with an
// empty map; every port is closed and the map emptied when it goes. Make it
// after useclock() and let it go before the clock does.
class VirtualPorts {
 public:
  VirtualPorts() {
    serreset();
    serusevirtualtime(true);
  }
  ~VirtualPorts() {
    serreset();
    serusevirtualtime(false);
  }
  VirtualPorts(const VirtualPorts&) = delete;
  VirtualPorts& operator=(const VirtualPorts&) = delete;

  // A scripted far end behind COM(port+1); the peer lives until the next
  // scripted() of that port or the end of the test.
  ScriptedPeer& scripted(int port) { return sermapscripted(port); }
  // The loopback plug, or nothing, behind COM(port+1).
  void loop(int port) { sermap(port, "loop"); }
  void none(int port) { sermap(port, ""); }
};

// Every byte waiting in the port's receive ring.
inline std::string readall(int port) {
  std::string out;
  for (int b; (b = serread(port)) >= 0;) out.push_back(char(b));
  return out;
}

// What a stream through the kit did: bytes received in order (and whether
// any came out of order), the times the first and the last were read, and
// the service's wake-ups meanwhile.
struct Stream {
  long bytes = 0;
  bool inorder = true;
  int64_t first = 0, last = 0;
  uint64_t wakeups = 0;
  // Bytes a second from the first to the last.
  double rate() const { return last > first ? double(bytes - 1) * 1e9 / double(last - first) : 0; }
};

// Port `out` sends a counting pattern as fast as its ring takes it and
// port `in` takes what arrives, for `ns` of the clock's time, as the system
// does it: it sleeps in the clock's wait whenever nothing moved.
inline Stream streamfor(int out, int in, int64_t ns) {
  Stream s;
  uint8_t next = 0, want = 0;
  const uint64_t wakeups = sercounters().wakeups;
  const int64_t until = clock().now() + ns;
  while (clock().now() < until) {
    while (serbufstate(out, SER_TXFULL) == 0) serwrite(out, next++);
    bool moved = false;
    for (int b; (b = serread(in)) >= 0; moved = true) {
      s.inorder = s.inorder && uint8_t(b) == want++;
      if (s.bytes++ == 0) s.first = clock().now();
      s.last = clock().now();
    }
    if (!moved) clock().waituntil(std::min(until, clock().now() + 50 * kMs), true);
  }
  s.wakeups = sercounters().wakeups - wakeups;
  return s;
}

// A stream of 2 s (streamfor) that held a fast line: every byte in order, the
// line's rate (8N1: a tenth of the baud) within 0.1%, and the service woken
// about once a millisecond at most.
inline void expectlinerate(const Stream& s, long baud) {
  EXPECT_TRUE(s.inorder);
  const double expected = double(baud) / 10;
  EXPECT_GE(s.rate(), expected * 0.999);
  EXPECT_LE(s.rate(), expected * 1.001);
  EXPECT_LE(s.wakeups, 2100u);
  std::printf("%ld baud: %.1f bytes/s of %.0f, %lu wake-ups in 2 s\n", baud, s.rate(), expected,
              (unsigned long)s.wakeups);
}

// A kit test: a VirtualClock in use and virtual ports.
class SerialTest : public ::testing::Test {
 protected:
  SerialTest() {
    useprogramend(&end_);
    useclock(&clock_);
    ports_.emplace();
  }
  ~SerialTest() override {
    ports_.reset();
    useclock(nullptr);
  }
  // Let `ns` of virtual time pass; the kit moves bytes on the way.
  void run(int64_t ns) { clock_.advance(ns); }
  ScriptedPeer& scripted(int port) { return ports_->scripted(port); }
  void loop(int port) { ports_->loop(port); }

  ProgramEnd end_;  // this test's own
  VirtualClock clock_;
  std::optional<VirtualPorts> ports_;
};

// A scenario on the page and a port: ScreenTest's terminal and clock, and
// virtual ports on that clock.
class SerialScreenTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    ports_.emplace();
  }
  void TearDown() override {
    ports_.reset();
    ScreenTest::TearDown();
  }
  void run(int64_t ns) { clock_.advance(ns); }
  ScriptedPeer& scripted(int port) { return ports_->scripted(port); }
  void loop(int port) { ports_->loop(port); }

  std::optional<VirtualPorts> ports_;
};

}  // namespace quolan::test
