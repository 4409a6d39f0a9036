// Inside the kit: the open ports and the service that moves their bytes.
// The system's thread owns the port table (it opens and closes); the
// service touches devices only under the kit's lock, and the rings are
// shared through their atomic counters alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "serial/devices/pathwatch.h"
#include "serial/kit/arrivals.h"
#include "serial/kit/ring.h"
#include "serial/line/device.h"
#include "serial/ports/identity.h"

namespace quolan::kit {

constexpr int kMaxPort = 16;  // indexes beyond are no port at all
constexpr int kModemPollNs = 10'000'000;

struct Port {
  int index = 0;
  std::unique_ptr<Device> dev;
  Ring rx, tx;
  // When the received bytes came; the receive ring's count at the first
  // byte of the run serreadblock gave last.
  ArrivalMarks arrivals;
  uint64_t runbase = 0;
  int mode = 3;  // 1 the receive side is served, 2 the transmit side
  LineConfig line;
  bool rts = false;
  bool dtr = false;
  bool loop = false;
  bool closing = false;  // the service keeps off: the system is draining it

  std::atomic<int> held{0};           // 1 receive, 2 transmit
  std::atomic<int> inputs{0};         // modem inputs as last read
  std::atomic<bool> linebusy{false};  // bytes handed to the device, not yet out
  std::atomic<bool> rxwait{false};    // the service stopped reading: ring full
  // The system's thread reads the device itself (serreadblock): the
  // service leaves it out of its poll until a read finds nothing.
  std::atomic<bool> rxdirect{false};
  uint64_t rxmissed = UINT64_MAX;  // rx.produced() when a direct read last found nothing
  std::atomic<bool> gone{false};

  uint64_t serial = 0;  // tells a port from a later one at the same address
  std::string gonewhy;  // under the kit's lock
  // What the device told at open, read by the system's thread without the
  // lock (a device that comes back is the same kind at the same path).
  bool queue = false;      // dev->hasqueue()
  bool directdev = false;  // dev->direct()

  // Unplugged and back (under the kit's lock): what stood at the device's path
  // when it was opened and the USB device behind it (where sysfs told),
  // the watch for its return, a retry after a failed open. `state` is
  // serstate()'s answer; `news` grows with every change the status line
  // shows (state, line errors), after the change.
  PathIdentity identity;
  std::optional<UsbIdentity> usb;
  std::unique_ptr<PathWatch> watch;
  int64_t retryat = kNever;
  int64_t backoff = 0;
  LineErrors errors;  // as last told
  std::atomic<int> state{0};
  std::atomic<uint32_t> news{0};

  // The device takes no more now; a poll, a timer or the device will say.
  std::atomic<bool> txblocked{false};
  // The service's own.
  bool wantout = false;  // ... and that is POLLOUT on its descriptor
  int64_t txtimer = kNever;
  int64_t nextmodem = 0;

  // The system's own: when its call last wrote fewer than a ring's worth
  // to the device itself.
  int64_t lastdirect = INT64_MIN / 2;

  // Polled use with internal loopback: bytes sent and not yet back.
  int inflight = 0;
  int64_t lastsent = 0;
};

// Counters for tests and benchmarks.
struct Counters {
  // The service thread came out of poll(); in virtual time, the clock
  // stepped the kit to a deadline of its own.
  std::atomic<uint64_t> wakeups{0};
  std::atomic<uint64_t> kicks{0};     // the system's thread wrote the service's eventfd
  std::atomic<uint64_t> notifies{0};  // the service wrote the system's eventfd
  // Device writes the system's thread made in its own calls (sendnow, sendpast).
  std::atomic<uint64_t> directwrites{0};
};

// What the system's thread and the service share: the lock, the open
// ports, the counters. Each on cache lines of its own: the system's thread
// reads the port table on every call, and the service writes the lock and
// the counters.
struct Kit {
  alignas(64) std::mutex lock;
  // Indexes 0..kMaxPort; nullptr when closed.
  alignas(64) Port* ports[kMaxPort + 1] = {};
  alignas(64) Counters counters;
};

// The program's one kit, owned by the service's file. Made before main
// with nothing to run (constinit) and reached at a fixed address: the ring
// operations pay no more for it than for a variable of their own.
extern constinit Kit programkit;
inline Kit& thekit() { return programkit; }

// Time as the kit sees it: the clock's in virtual time, else monotonic.
int64_t now();
bool isvirtual();
void setvirtual(bool on);

// The free space at which a stalled receive side starts again.
size_t resumespace(const Ring& r);
// Bytes the kit lets a device hold unsent: about 10 ms of the line, at least 2.
int keepshort(const LineConfig& line);

// One pass over every port at `t` (under the kit's lock).
void step(int64_t t);
// The earliest time a port has something to do (under the kit's lock).
int64_t nextdeadline(int64_t t);
// The device failed or hung up. One at a path of the machine lets its
// descriptor go and waits, watching the path, to come back (a pty named
// by its own node only says it is unplugged: it never comes back).
void markgone(Port& p, const std::string& why);
// Under the kit's lock, in the service: the watched path changed, or a retry is
// due. Opens the device again where something new stands at its path
// that may be the device (maycomeback), and where sysfs told which USB
// device it was, only that one.
void tryreopen(Port& p, int64_t t);
// What stands at a device's path, for its return (identity and usb).
void noteidentity(Port& p);
// The device's error counts, told to the system when they changed.
void noteerrors(Port& p);
// Read the modem inputs now and tell the system when they changed.
void refreshinputs(Port& p, int64_t t);

// For the trace (each only where trace::on()): the line in words ("9600
// 8N1"), one event for each input line that changed, each line's state.
std::string linewords(const LineConfig& line);
void traceinputs(const Port& p, int before, int after, int64_t t);
void tracestates(const Port& p, int64_t t);

// The port table changed or a port has new work: have the service look
// (real time: wake its thread; virtual time: run a step now).
void kick();
// The system's thread has news (a byte, an empty transmitter, a line change).
void notify();
// serwrite's and serread's cheap wake: only when the service sleeps.
void kickifasleep();

// Start the service (thread or virtual source) when the first port opens;
// stop it when asked (virtual time switched, end of program).
void ensureservice();
void stopservice();
// Join the clock's wake sources while any port is open.
void attachclock();
void detachclock();

// The service's thread is blocked in poll() (never in virtual time).
bool serviceasleep();
// On the system's thread, under the kit's lock, while the service sleeps (or, in
// virtual time, between its steps), on a direct() device. sendnow: one
// write of the transmit ring's bytes; true when the service must see to
// what is left (kick it once the lock is let go). sendpast: with the ring
// and its stage empty and no hold on, `n` of the caller's bytes: as many as
// the device takes now go to it in one write (no more than keepshort() on
// a device with a queue), the rest join the ring as far as it has room.
// The count taken, SER_NODEVICE when the device failed (then marked), or
// kNotNow where the ring holds bytes after all; `kickme` as for sendnow.
// receivenow: one read into the receive ring (its count); what it finds
// nothing in is left to the service, woken for it.
constexpr int32_t kNotNow = INT32_MIN;
bool sendnow(Port& p);
int32_t sendpast(Port& p, const uint8_t* buf, size_t n, bool& kickme);
size_t receivenow(Port& p);
// A device the system's thread was reading itself goes back to the
// service's watch: nothing waits in the ring, and the system may sleep
// (its waits do this for every port), or it would never hear of the next
// byte.
void handback(Port& p);
bool live(const Port* p);

}  // namespace quolan::kit
