// The kit's test side: ports on device doubles, moved by the virtual clock's
// steps instead of the service thread, so every kit behaviour can be tested
// without threads or sleeps. Tests and benchmarks include this; the system
// never does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "serial/serial.h"

namespace quolan {

// Run the kit without its service thread: each step of the clock (a wait,
// a delay, a busy pass) moves bytes between devices and rings. Call before
// the first open, with a VirtualClock in use; off again restores the thread.
void serusevirtualtime(bool on);

// Map a COM index (0..3) to a device spec as QUOLAN_COMn would: "loop", a
// path, "cable:NAME", "" for nothing behind it. Replaces the whole map entry.
void sermap(int port, const std::string& spec);
// Forget the whole map (nothing behind any port) and close every port.
void serreset();

// The far end of a scripted port: what a test plays against the system.
// Bytes the far end sends arrive paced at the port's line rate (10 bits a
// byte at 8N1, as the port's settings give); bytes the port sends are
// collected as they leave the transmit ring, also paced by the line rate.
class ScriptedPeer {
 public:
  virtual ~ScriptedPeer() = default;
  // Queue bytes for the far end to send.
  virtual void send(const std::string& bytes) = 0;
  // Bytes the far end has received so far, and take them away.
  virtual std::string received() = 0;
  virtual std::string takereceived() = 0;
  // The far end's view of the port's output lines.
  virtual bool rts() const = 0;
  virtual bool dtr() const = 0;
  // Each state the port set its output lines to, in order: "RD" both on,
  // "rd" both off, "Rd", "rD"; one word a change, separated by spaces.
  virtual std::string outputhistory() const = 0;
  // Drive the port's input lines.
  virtual void setcts(bool on) = 0;
  virtual void setdsr(bool on) = 0;
  virtual void setcd(bool on) = 0;
  virtual void setri(bool on) = 0;
  // Line settings as last applied by the kit.
  virtual long baud() const = 0;
  virtual int databits() const = 0;
  virtual int parity() const = 0;
  virtual int stopbits() const = 0;
  // Accept only `n` bytes per device write (n >= 1), failing every
  // `failevery`-th write with EINTR or EAGAIN (0: never), to test that the
  // kit loses nothing on short writes.
  virtual void shortwrites(int n, int failevery) = 0;
  // Refuse line settings (the device answers -7) while set.
  virtual void refusesettings(bool on) = 0;
  // The device says direct() (the kit may call it from the system's thread,
  // as it calls a pty or a UART through termios) while set; with `queue`
  // off it also says it keeps no queue the kit must keep short, as a pty.
  // Its 16-byte FIFO still takes no more than it has room for. Give it
  // before the port opens.
  virtual void setdirect(bool on, bool queue) = 0;
  // Every byte the device has accepted from the kit, on the line or still
  // in its FIFO.
  virtual std::string accepted() const = 0;
  // The device goes away (an adapter pulled); the next open finds it again.
  virtual void hangup() = 0;
  // While `words` are given, every open of the device (the first, and each
  // after it went away) fails with them and `cause` (SER_BUSY, SER_DENIED,
  // SER_NOCAUSE), as a device at a path tells another program's claim or
  // a refused permission; "" opens it again.
  virtual void refuseopen(const std::string& words, int16_t cause) = 0;
  // The device stands at `path` as one of the machine's does (a file made
  // there now): once hung up, the kit waits there for it to come back.
  virtual void atpath(const std::string& path) = 0;
  // Plugged in again at its path, the file there made anew: the kit hears
  // of it as from its path watch.
  virtual void plugin() = 0;
  // `look` runs inside every call the kit makes on the device (under the
  // kit's lock), to see the kit as another thread could at that moment.
  virtual void whilecalled(std::function<void()> look) = 0;
  // The device counts these line errors more (they show with the next
  // bytes the kit reads).
  virtual void adderrors(const SerLineErrors& more) = 0;
};

// Put a scripted device behind a COM index; it is opened by asiopen or
// serattach like any other. The peer lives until serreset() or the next
// sermapscripted() of the same port.
// Bytes the far end sends while the port is closed are lost, as on a line.
ScriptedPeer& sermapscripted(int port);

// The most bytes the port's receive ring has held since it was opened.
int serrxpeak(int port);

// What the service has done since the program started, for tests and
// benchmarks: wake-ups of its thread, wakes the system's thread gave it,
// wakes it gave the system's thread.
struct SerialCounters {
  uint64_t wakeups = 0;
  uint64_t kicks = 0;
  uint64_t notifies = 0;
  // Device writes the system's thread made in its own calls.
  uint64_t directwrites = 0;
};
SerialCounters sercounters();

}  // namespace quolan
