// What the serial kit needs of a device: bytes in and out, line settings,
// modem lines, internal loopback. Implementations: termios (real ports and
// ptys), the loopback plug, the scripted test device; others plug in through
// the table of port kinds (ports/portkinds.h).
//
// Every call comes from one thread at a time (the kit serialises them), and
// every call gets the kit's time `now` (monotonic nanoseconds, or virtual
// time in tests), so devices that pace themselves need no clock of their own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "base/clock.h"
#include "serial/errors.h"

namespace quolan {

// The line as the kit sets it. parity 0 none, 1 odd, 2 even, 3 space, 4 mark.
struct LineConfig {
  long baud = 9600;
  int databits = 8;
  int parity = 0;
  int stopbits = 1;
  bool operator==(const LineConfig&) const = default;
};

// Speeds every device of the kit accepts: kMinRate..kMaxRate (rates.h), the
// rate table's rows and every rate between them.
bool knownbaud(long baud);
// Baud, data bits, parity and stop bits all acceptable.
bool validline(const LineConfig& line);
// Bits on the wire per character: start, data, parity, stop.
int charbits(const LineConfig& line);
// Time one character takes on the wire.
int64_t charns(const LineConfig& line);
// The data bits of a byte as a UART would send them.
inline uint8_t maskdata(uint8_t b, int databits) { return uint8_t(b & ((1u << databits) - 1)); }

// Modem input lines, as bits.
constexpr int kCTS = 1;
constexpr int kDSR = 2;
constexpr int kCD = 4;
constexpr int kRI = 8;

// Characters received with a bad stop bit, a bad parity bit, lost for
// want of room in the UART or its driver, and breaks.
struct LineErrors {
  uint32_t framing = 0;
  uint32_t parity = 0;
  uint32_t overrun = 0;
  uint32_t breaks = 0;
  bool any() const { return framing || parity || overrun || breaks; }
  bool operator==(const LineErrors&) const = default;
};

// Why a device could not be had: the words the user reads, and the cause
// (SER_BUSY, SER_DENIED) where the device can tell one, for the callers to
// decide on, never the words.
struct OpenFailure {
  std::string words;
  int16_t cause = SER_NOCAUSE;
};

class Device {
 public:
  virtual ~Device() = default;

  // What the kit's service waits on. A descriptor to poll (-1: none, the
  // device is paced by time alone) and the poll events the device needs for
  // its own sake (say, protocol output of its own), beyond those the kit asks.
  virtual int fd() const { return -1; }
  virtual short ownevents() const { return 0; }
  // The next time the device has something to do by itself: a byte arrives,
  // its transmitter frees, a timer of its own. kNever when nothing.
  virtual int64_t nextevent(int64_t now) {
    (void)now;
    return kNever;
  }
  // Called on every service step before data moves: do the device's own work.
  virtual void poke(int64_t now) { (void)now; }
  // The device went away by itself (besides a failed read or write).
  virtual bool gone() const { return false; }

  // Like read(2) and write(2): a count; 0 from read means the device is
  // gone; -1 with errno EAGAIN (nothing now, no room now), EINTR (try
  // again) or anything else (the device failed).
  virtual ssize_t read(uint8_t* buf, size_t n, int64_t now) = 0;
  virtual ssize_t write(const uint8_t* buf, size_t n, int64_t now) = 0;
  // Bytes accepted by write() and not yet on the line (the driver's queue
  // and transmitter). Asked of every device before the line counts as idle;
  // 0 where the device cannot tell.
  virtual int pending(int64_t now) {
    (void)now;
    return 0;
  }
  // The device tells how much output it still holds, so the kit keeps that
  // short. Devices without (ptys) take whatever they can.
  virtual bool hasqueue() const { return false; }

  // read() and write() may be called at any moment, by the system's thread
  // too (under the kit's lock): each costs a system call or a few, and
  // needs no step of the service after it unless ownevents() then asks for
  // one. Such a device's bytes can move without a hand-off to the service.
  virtual bool direct() const { return false; }

  // Apply the line. 0, or SER_BADPARAM with `reason` and the line as it was.
  virtual int setline(const LineConfig& line, std::string& reason) = 0;
  // Modem inputs as kCTS.. bits, or -1 when the device has no such lines
  // (they read as off, and that is no error).
  virtual int modeminputs(int64_t now) = 0;
  // modeminputs() costs a system call: look about every 10 ms, not per step.
  virtual bool watchmodem() const { return false; }
  // Set RTS and DTR; devices without modem lines ignore it.
  virtual void setoutputs(bool rts, bool dtr) = 0;
  // Internal loopback (no byte leaves the line while on).
  virtual bool canloop() { return false; }
  virtual bool setloopback(bool on) { return !on; }
  // The line's errors as counted since the device was opened (each count
  // only grows); all zero where the device cannot tell.
  virtual LineErrors lineerrors() { return {}; }
  // Hold the line at space for about `ms` milliseconds (a break), after
  // what the device already holds: 0, or -1 where the device cannot.
  virtual int sendbreak(int ms, int64_t now) {
    (void)ms;
    (void)now;
    return -1;
  }

  // Coming back after a hang-up, for a device at a path of the machine
  // (an adapter pulled out and plugged in again): the path to watch, ""
  // for any other. hangup() lets the dead descriptor go at once (the name
  // cannot come back while it is held); reopen() opens the path again as
  // the first open did (0, or -1 with why it failed); the kit then applies
  // the line and the output lines again.
  virtual std::string watchpath() const { return ""; }
  virtual void hangup() {}
  virtual int reopen(OpenFailure& why) {
    why.words = "the device cannot come back";
    return -1;
  }
  // A device named by what it is (usb:SERIAL) may come back under another
  // name in watchpath()'s directory: the kit then watches every name there
  // and leaves it to reopen() to find the device, which answers 1 while it
  // is not back (the watch goes on), and after 0 watchpath() is where it
  // came back.
  virtual bool followsidentity() const { return false; }

  // Put the device back as it was found and let it go. Bytes already
  // accepted by write() are not thrown away.
  virtual void close() = 0;
};

}  // namespace quolan
