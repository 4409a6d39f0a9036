// A test program on the serial kit's operations, driven line by line on
// stdin, for the end-to-end tests of the port map, the virtual cable, the
// exclusive claim and unplugged devices. Each command answers one line.
//
//   open P BAUD PARITY STOP DATA  -> "open RC REASON"
//   close P                       -> "close RC"
//   rts P ON | dtr P ON           -> "rts PREVIOUS" | "dtr PREVIOUS"
//   modem P                       -> "modem CTS DSR CD RI"
//   waitmodem P CTS DSR CD MS     -> "waitmodem ok|timeout CTS DSR CD"
//   write P TEXT                  -> "write N"
//   read P MS                     -> "read N TEXT" (what came within MS)
//   xfer P SEND SEED RECV SEED MS -> "xfer SENT GOT BAD FIRST LAST": send SEND
//       bytes of a pattern and receive RECV, within MS; FIRST and LAST are
//       the monotonic seconds of the first and last byte received, BAD the
//       bytes that differ from the far end's pattern
//   break P MS                    -> "break RC": a break of about MS ms
//   errors P                      -> "errors FRAMING PARITY OVERRUN BREAKS",
//       the line's counts since the open (or "errors RC" when that fails)
//   loopfallback                  -> "loopfallback 0|1"
//   list                          -> the --list-ports listing, then "end"
//   quit
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "base/clock.h"
#include "serial/listports.h"
#include "serial/serial.h"

namespace {

double seconds() { return double(quolan::clock().now()) / 1e9; }

// Sleep until the kit has news or `ms` passed; never spins.
void waitnews(double ms) {
  quolan::clock().waituntil(quolan::clock().now() + int64_t(ms * 1e6), true);
}

uint8_t pattern(uint32_t seed, size_t i) {
  return uint8_t((i * 131 + seed * 17 + (i >> 8)) & 0xff);
}

void xfer(int port, size_t nsend, uint32_t sendseed, size_t nrecv, uint32_t recvseed, double ms,
          int databits) {
  const uint8_t mask = uint8_t((1u << databits) - 1);
  size_t sent = 0, got = 0, bad = 0;
  double first = 0, last = 0;
  const double until = seconds() + ms / 1000;
  while ((sent < nsend || got < nrecv || serbufstate(port, 5) == 0) && seconds() < until) {
    bool moved = false;
    while (sent < nsend && serbufstate(port, 6) == 0) {
      serwrite(port, pattern(sendseed, sent++));
      moved = true;
    }
    for (int c; (c = serread(port)) >= 0;) {
      const double t = seconds();
      if (got == 0) first = t;
      last = t;
      if (uint8_t(c) != (pattern(recvseed, got) & mask)) ++bad;
      ++got;
      moved = true;
    }
    if (!moved) waitnews(50);
  }
  std::printf("xfer %zu %zu %zu %.6f %.6f\n", sent, got, bad, first, last);
}

}  // namespace

int main() {
  int databits[17] = {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
  char buf[4096];
  while (std::fgets(buf, sizeof buf, stdin)) {
    std::istringstream in(buf);
    std::string cmd;
    in >> cmd;
    int port = 0;
    if (cmd == "open") {
      long baud;
      int parity, stop, data;
      in >> port >> baud >> parity >> stop >> data;
      const int rc = asiopen(port, 3, 4000, 500, baud, parity, stop, data, 0, 0);
      if (rc == 0 && port >= 0 && port <= 16) databits[port] = data;
      std::printf("open %d %s\n", rc, rc ? serreason() : "");
    } else if (cmd == "close") {
      in >> port;
      std::printf("close %d\n", serclose(port));
    } else if (cmd == "rts" || cmd == "dtr") {
      int on;
      in >> port >> on;
      std::printf("%s %d\n", cmd.c_str(), cmd == "rts" ? sersetrts(port, on) : sersetdtr(port, on));
    } else if (cmd == "modem") {
      in >> port;
      std::printf("modem %d %d %d %d\n", sermodem(port, 0, 5), sermodem(port, 0, 6),
                  sermodem(port, 0, 7), sermodem(port, 0, 8));
    } else if (cmd == "waitmodem") {
      int cts, dsr, cd;
      double ms;
      in >> port >> cts >> dsr >> cd >> ms;
      const double until = seconds() + ms / 1000;
      bool ok = false;
      while (!(ok = sermodem(port, 0, 5) == cts && sermodem(port, 0, 6) == dsr &&
                    sermodem(port, 0, 7) == cd) &&
             seconds() < until)
        waitnews(50);
      std::printf("waitmodem %s %d %d %d\n", ok ? "ok" : "timeout", sermodem(port, 0, 5),
                  sermodem(port, 0, 6), sermodem(port, 0, 7));
    } else if (cmd == "write") {
      std::string text;
      in >> port >> text;
      int n = 0;
      for (char c : text) n += serwrite(port, uint8_t(c)) == 0;
      std::printf("write %d\n", n);
    } else if (cmd == "read") {
      double ms;
      in >> port >> ms;
      std::string text;
      const double until = seconds() + ms / 1000;
      do {
        for (int c; (c = serread(port)) >= 0;) text.push_back(char(c));
        if (seconds() >= until) break;
        waitnews(10);
      } while (true);
      std::printf("read %zu %s\n", text.size(), text.c_str());
    } else if (cmd == "xfer") {
      size_t nsend, nrecv;
      uint32_t s1, s2;
      double ms;
      in >> port >> nsend >> s1 >> nrecv >> s2 >> ms;
      xfer(port, nsend, s1, nrecv, s2, ms, port >= 0 && port <= 16 ? databits[port] : 8);
    } else if (cmd == "break") {
      int ms;
      in >> port >> ms;
      std::printf("break %d\n", serbreak(port, ms));
    } else if (cmd == "errors") {
      in >> port;
      SerLineErrors e{};
      const int rc = sererrors(port, e);
      if (rc == 0)
        std::printf("errors %u %u %u %u\n", e.framing, e.parity, e.overrun, e.breaks);
      else
        std::printf("errors %d\n", rc);
    } else if (cmd == "loopfallback") {
      std::printf("loopfallback %d\n", serloopfallback() ? 1 : 0);
    } else if (cmd == "list") {
      quolan::listports(stdout);
      std::printf("end\n");
    } else if (cmd == "quit") {
      break;
    } else if (!cmd.empty()) {
      std::printf("unknown %s\n", cmd.c_str());
    }
    std::fflush(stdout);
  }
  serclose(-1);
  return 0;
}
