// The start-up port diagnostic: count the ports and test each one in the
// UART's internal loopback, so a missing or broken port is reported on the
// console before the display takes over.
#include <cstdint>
#include <cstring>
#include <string>

#include "base/clock.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "settings/settings.h"

namespace {

constexpr long kTestBaud = 1200;
// Start bit, 8 data bits, even parity, stop bit.
constexpr int64_t kCharNs = 11 * 1'000'000'000LL / kTestBaud;
// An echo may take two character times on the line; the rest is room for
// the driver and the scheduler, so a good port is never failed on a busy
// machine.
constexpr int64_t kEchoWait = 2 * kCharNs + 10'000'000;

// Why the last tested port could not be claimed, for its console line.
char claimreason[400];

constexpr size_t kConsoleWidth = 80;

// A console line too long for a row breaks between words, so that a path
// or a command in it stays whole.
void conline(const std::string& text) {
  std::string rest = text;
  while (rest.size() > kConsoleWidth) {
    size_t cut = rest.rfind(' ', kConsoleWidth);
    if (cut == std::string::npos || cut == 0) cut = kConsoleWidth;
    conputs(rest.substr(0, cut).c_str());
    // A full row moves the cursor on by itself.
    if (cut < kConsoleWidth) conputc('\n');
    rest.erase(0, rest.find_first_not_of(' ', cut));
    if (rest.empty()) return;
  }
  conputs(rest.c_str());
  if (rest.size() < kConsoleWidth) conputc('\n');
}

// The looped-back byte, or a negative result: the first read that is not
// "nothing yet", or the last one once the wait is over. The wait is a time,
// not a count of reads, so a fast machine does not fail a good port.
int16_t waitecho(int port) {
  const int64_t deadline = quolan::clock().now() + kEchoWait;
  for (;;) {
    const int16_t r = serpollread(port);
    if (r != SER_TIMEOUT) return r;
    const int64_t left = deadline - quolan::clock().now();
    if (left <= 0) return r;
    idlewait(left < 1'000'000 ? left : 1'000'000);
  }
}

}  // namespace

int testport(int port) {
  int failures = 0;
  claimreason[0] = 0;
  const int16_t claimed = serattach(port, 0, 2, 2);
  if (claimed < 0) {
    std::strncpy(claimreason, serreason(), sizeof claimreason - 1);
    claimreason[sizeof claimreason - 1] = 0;
  } else if (!sercanloop(port)) {
    // Without internal loopback the test bytes would leave on the line.
    serclose(port);
    return 0;
  }
  sersetline(port, kTestBaud, 2, 1, 8);
  serloopback(port, 1);
  delayticks(2);
  // In loopback CD follows OUT2, which the claim raised.
  if (sermodem(port, 0, SER_CD) == 0) ++failures;
  sersetdtr(port, 1);
  sersetrts(port, 1);
  if (sermodem(port, 0, SER_DSR) == 0) ++failures;
  if (sermodem(port, 0, SER_CTS) == 0) ++failures;
  for (int value = 1; value <= 100; ++value) {
    if (serpollwrite(port, value) != 0) ++failures;
    const int16_t r = waitecho(port);
    if (r < 0 || r != value) ++failures;
  }
  serloopback(port, 0);
  serclose(port);
  return failures;
}

uint16_t highestport() {
  for (int port = 3; port >= 0; --port)
    if (serportmapped(port)) return uint16_t(port);
  return 0xFFFF;
}

void portdiagnostic() {
  app.portcount = highestport();
  // The equipment ports: the first two mapped devices that are there.
  int tested = 0;
  bool failed = false;
  for (int port = 0; port <= 3 && tested < 2; ++port) {
    if (serportmapped(port) != 2) continue;
    ++tested;
    if (testport(port) == 0) continue;
    if (claimreason[0])
      conline("Hardware error in COM" + std::to_string(port + 1) + ".  " + claimreason);
    else
      conprintf("Hardware error in COM%d.\n", port + 1);
    failed = true;
  }
  if (tested == 0) {
    conputs("Port diagnostic finds no serial port.");
    return;
  }
  if (failed) {
    conputs("Run UARTSCAN for more details.  Press any key to continue.\n");
    getkey();
  }
}
