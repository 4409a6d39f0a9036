// The serial operations the system calls, over the port table, the rings
// and the service. The ring operations (serread, serwrite, serrxcount,
// serbufstate, sermodem) touch memory only.
#include "serial/kit/kit.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/clock.h"
#include "base/openrules.h"
#include "base/programend.h"
#include "serial/discovery.h"
#include "serial/portmap.h"
#include "serial/ports/identity.h"
#include "serial/ports/portkinds.h"
#include "serial/serial.h"
#include "serial/trace/trace.h"

using namespace quolan;
using namespace quolan::kit;

namespace {

// What the operations keep from one call to the next, on the system's
// thread.
struct Operations {
  std::string reason;           // serreason()'s
  int16_t cause = SER_NOCAUSE;  // sercause()'s, told with the reason
  bool hooked = false;          // the program's end closes the ports
  bool tracehooked = false;     // ... and ends the trace
  uint64_t serials = 0;         // the last Port::serial given
  std::string where;            // serdevicewhere()'s
  // Where each port's receive side stalled when the service was last told
  // of the room: one word per stall is enough (the service, if awake, sees
  // the room before it sleeps), and a fence on every byte read would cost
  // more than the read. A stall is told by the ring's count of bytes put
  // in, which stands still while the service does not read.
  uint64_t roomtold[kMaxPort + 1] = {};
  // The ports run in virtual time (set when one opens; the kit switches
  // only with every port closed): serwrite asks on every byte.
  bool virtualports = false;
};
Operations ops;

std::string com(int port) { return "COM" + std::to_string(port + 1); }

int16_t fail(int16_t code, const std::string& why, int16_t cause = SER_NOCAUSE) {
  ops.reason = why;
  ops.cause = cause;
  return code;
}

// The open port at `port`, or the code that says why there is none.
int16_t find(int port, Port*& p) {
  if (port < 0 || port > kMaxPort)
    return fail(SER_BADPORT, "port " + std::to_string(port) + " is outside 0..16");
  p = thekit().ports[port];
  if (!p) return fail(SER_NOTOPEN, com(port) + " is not open");
  return 0;
}

// The same without words, for the operations called on every pass.
Port* quick(int port) { return port >= 0 && port <= kMaxPort ? thekit().ports[port] : nullptr; }
int16_t quickcode(int port) { return port >= 0 && port <= kMaxPort ? SER_NOTOPEN : SER_BADPORT; }

void closeallatend() {
  serclose(-1);
  stopservice();
}

// Wait, without the kit's lock, until the device may have news or `until`.
void waitdevice(Port& p, int64_t until, short events) {
  int64_t e;
  {
    std::lock_guard g(thekit().lock);
    e = std::min(until, p.dev->nextevent(now()));
  }
  if (isvirtual()) {
    quolan::clock().waituntil(std::max(e, now() + 1), false);
    return;
  }
  const int64_t left = std::max<int64_t>(0, e - now());
  timespec ts{left / 1'000'000'000, long(left % 1'000'000'000)};
  const int fd = p.dev->fd();
  if (fd >= 0) {
    pollfd x{fd, events, 0};
    ppoll(&x, 1, &ts, nullptr);
  } else {
    ppoll(nullptr, 0, &ts, nullptr);
  }
}

// A close waits no longer than this for the line: what it has not sent by
// then is thrown away, so that F2, F10 or a signal never freeze the program
// behind a slow line or a far end that stopped reading.
constexpr int64_t kCloseWait = 500'000'000;

// Hand what is left in the transmit ring to the device, then let the
// device get it out, within a time the line itself needs (and a margin),
// at most kCloseWait.
void drain(Port& p) {
  // A held transmitter keeps its bytes: the far end asked us to stop.
  if (p.gone.load() || !(p.mode & 2) || (p.held.load() & 2)) return;
  const int64_t start = now();
  int pend;
  {
    std::lock_guard g(thekit().lock);
    pend = p.dev->hasqueue() ? p.dev->pending(start) : 0;
  }
  const int64_t need =
      int64_t(p.tx.count() + p.tx.staged() + pend + 4) * charns(p.line) * 2 + 200'000'000;
  const int64_t deadline = start + std::min<int64_t>(need, kCloseWait);
  while (now() < deadline) {
    bool wait = false;
    {
      std::lock_guard g(thekit().lock);
      if (p.tx.empty() && !p.tx.staged()) {
        if (!p.dev->hasqueue() || p.dev->fd() < 0 || p.dev->pending(now()) <= 0) break;
        wait = true;
      } else {
        // What the service took out of the ring goes first.
        if (!p.tx.staged()) p.tx.take(SIZE_MAX);
        size_t len;
        const uint8_t* r = p.tx.stagedspan(len);
        const int64_t t = now();
        const ssize_t n = p.dev->write(r, len, t);
        if (n > 0) {
          if (trace::on()) trace::bytes(p.index, true, r, size_t(n), t);
          p.tx.handed(size_t(n));
        } else if (n < 0 && errno == EINTR) {
        } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
          wait = true;
        } else {
          break;
        }
      }
    }
    if (wait) waitdevice(p, deadline, POLLOUT);
  }
}

void closeone(int i) {
  Port* p = thekit().ports[i];
  {
    std::lock_guard g(thekit().lock);
    p->closing = true;
  }
  drain(*p);
  {
    std::lock_guard g(thekit().lock);
    thekit().ports[i] = nullptr;
  }
  if (trace::on()) trace::event(i, now(), "close");
  kick();
  p->dev->close();
  delete p;
  if (std::none_of(std::begin(thekit().ports), std::end(thekit().ports),
                   [](Port* q) { return q != nullptr; }))
    detachclock();
}

int16_t openport(int port, int mode, int rxsize, int txsize, const LineConfig* line, int dtr,
                 int rts) {
  if (port < 0 || port > kMaxPort)
    return fail(SER_BADPORT, "port " + std::to_string(port) + " is outside 0..16");
  if (thekit().ports[port]) return fail(SER_ALREADYOPEN, com(port) + " is already open");
  if (rxsize < 2 || txsize < 2) return fail(SER_BADBUFFER, "a buffer of fewer than 2 bytes");
  if (mode < 0 || mode > 3)
    return fail(SER_BADPARAM, "mode " + std::to_string(mode) + " is not 0..3");
  if (line && !validline(*line))
    return fail(SER_BADPARAM, com(port) + ": line settings not accepted");
  if (port >= kComNames) return fail(SER_NODEVICE, com(port) + ": no such port");
  const PortMapEntry entry = portmap()[port];

  auto p = std::make_unique<Port>();
  p->index = port;
  ops.roomtold[port] = 0;
  ops.virtualports = isvirtual();
  p->mode = mode;
  p->serial = ++ops.serials;
  // Room for the service to take the transmit ring's bytes out for one
  // write: a write to a pty costs as much for one byte as for thousands.
  const size_t stage = std::max<size_t>(size_t(txsize), 4096);
  if (!p->rx.allocate(size_t(rxsize)) || !p->tx.allocate(size_t(txsize), stage))
    return fail(SER_NOMEMORY, "no memory for the buffers");
  // Each mark covers a byte at least, and a run taken out gives its marks
  // back at the next: twice the ring's bytes never fill the table.
  if (mode & 1) p->arrivals.allocate(2 * size_t(rxsize) + 2);
  OpenFailure failed;
  p->dev = opendevice(port, entry.spec, failed);
  if (!p->dev) return fail(SER_NODEVICE, failed.words, failed.cause);
  std::string why;
  p->line = line ? *line : LineConfig{};
  if (p->dev->setline(p->line, why) != 0) {
    // A device that went away meanwhile (a server that hung up) is no bad parameter.
    const int16_t code = p->dev->gone() ? SER_NODEVICE : SER_BADPARAM;
    p->dev->close();
    return fail(code, why);
  }
  p->rts = line && rts;
  p->dtr = line && dtr;
  p->dev->setoutputs(p->rts, p->dtr);
  p->inputs.store(std::max(0, p->dev->modeminputs(now())));
  p->queue = p->dev->hasqueue();
  p->directdev = p->dev->direct();
  noteidentity(*p);

  if (trace::on()) {
    const int64_t t = now();
    trace::event(port, t, "open " + entry.spec + " " + linewords(p->line));
    tracestates(*p, t);
  }
  {
    std::lock_guard g(thekit().lock);
    thekit().ports[port] = p.release();
  }
  attachclock();
  ensureservice();
  kick();
  if (!ops.hooked) {
    ops.hooked = true;
    atend(closeallatend);
    std::atexit(closeallatend);
  }
  // From the first open on, Ctrl-C is a key like any other.
  if (breakcheck(2) != 0) breakcheck(0);
  return 0;
}

// Polled use: one device call, straight on the device (an interrupted one
// tried again, up to 100 times). The count; 0 when the device takes or has
// nothing now, or has gone (then marked).
template <class Call>
int32_t polledblock(Port& p, const uint8_t* buf, bool reading, Call call) {
  std::lock_guard g(thekit().lock);
  ssize_t got;
  int retries = 0;
  int64_t t;
  do got = call(t = now());
  while (got < 0 && errno == EINTR && ++retries < 100);
  if (got > 0) {
    if (trace::on()) trace::bytes(p.index, !reading, buf, size_t(got), t);
    return int32_t(got);
  }
  if (got == 0 && reading) markgone(p, "the device hung up");
  if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
    markgone(p, std::strerror(errno));
  return 0;
}

int32_t devread(Port& p, uint8_t& b) {
  return polledblock(p, &b, true, [&](int64_t t) { return p.dev->read(&b, 1, t); });
}

int32_t devwrite(Port& p, uint8_t b) {
  const int32_t n = polledblock(p, &b, false, [&](int64_t t) { return p.dev->write(&b, 1, t); });
  if (n == 1 && p.loop) {
    ++p.inflight;
    p.lastsent = now();
  }
  return n;
}

// The kit's lock, where the system's thread may move a direct device's
// bytes itself: the service sleeps (virtual time runs none meanwhile) and
// the lock is free at once. Not owned where it may not.
std::unique_lock<std::mutex> ownturn(Port& p) {
  if (!p.directdev || (!ops.virtualports && !serviceasleep())) return {};
  std::unique_lock lk(thekit().lock, std::try_to_lock);
  if (!lk.owns_lock() || !live(&p) || (!ops.virtualports && !serviceasleep())) return {};
  return lk;
}

// Bytes fewer than a ring's worth go to the device in the caller's call
// only when it wrote none in this long: a lone typed key does, a loop of
// single bytes queues them for the service between two of its calls (a
// device call a millisecond, not one a byte).
constexpr int64_t kLoneGap = 1'000'000;

// With nothing queued and no hold on, the caller's bytes go to a direct
// device in this call, and the service sleeps on unless the device would
// block: kNotNow where the ring (or the service) has them first.
int32_t writedirect(Port& p, const uint8_t* buf, size_t n) {
  if (!p.directdev || (p.held.load(std::memory_order_relaxed) & 2) ||
      p.txblocked.load(std::memory_order_relaxed) || (!ops.virtualports && !serviceasleep()) ||
      !p.tx.empty())
    return kNotNow;
  const int64_t t = n < p.tx.size() ? now() : 0;
  if (n < p.tx.size() && t - p.lastdirect < kLoneGap) return kNotNow;
  bool kickme = false;
  int32_t taken = kNotNow;
  if (auto lk = ownturn(p); lk.owns_lock()) taken = sendpast(p, buf, n, kickme);
  if (taken != kNotNow && n < p.tx.size()) p.lastdirect = t;
  if (kickme) kick();
  return taken;
}

// A full ring goes to a device without a queue of its own (a pty) at
// once: a ring's worth a write, and the service sleeps on.
bool sendfull(Port& p) {
  if (!p.tx.full() || p.queue || (p.held.load() & 2)) return false;
  bool kickme = false;
  {
    auto lk = ownturn(p);
    if (!lk.owns_lock()) return false;
    kickme = sendnow(p);
  }
  if (kickme) kick();
  return true;
}

void rxroom(Port& p) {
  if (!p.rxwait.load(std::memory_order_relaxed)) return;
  const uint64_t stall = p.rx.produced();
  if (ops.roomtold[p.index] == stall || p.rx.space() < resumespace(p.rx)) return;
  ops.roomtold[p.index] = stall;
  kickifasleep();
}

// The kit's lock for a call of the system's that a loop makes on every
// pass or so (the receiver's flow control flips RTS and DTR every few
// thousand bytes). The service holds the lock while it moves bytes, some
// microseconds at a time: waiting for it awake costs less than sleeping on
// it, and the service need not wake us when it lets go.
std::unique_lock<std::mutex> lockkit() {
  std::unique_lock lk(thekit().lock, std::try_to_lock);
  if (lk.owns_lock()) return lk;
  const int64_t until = RealClock().now() + 50'000;
  while (!lk.try_lock()) {
    if (RealClock().now() >= until) {
      lk.lock();
      break;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return lk;
}

int64_t tickdeadline(int n) { return tickstart(tickindex(quolan::clock().now()) + n); }

}  // namespace

int16_t asiopen(int port, int mode, int rxsize, int txsize, long baud, int parity, int stopbits,
                int databits, int dtr, int rts) {
  const LineConfig line{baud, databits, parity, stopbits};
  return openport(port, mode, rxsize, txsize, &line, dtr, rts);
}

int16_t serattach(int port, int mode, int rxsize, int txsize) {
  return openport(port, mode, rxsize, txsize, nullptr, 0, 0);
}

int16_t sersetline(int port, long baud, int parity, int stopbits, int databits) {
  Port* p;
  if (int16_t e = find(port, p)) return e;
  const LineConfig line{baud, databits, parity, stopbits};
  if (!validline(line)) return fail(SER_BADPARAM, com(port) + ": line settings not accepted");
  std::string why;
  {
    std::lock_guard g(thekit().lock);
    if (!p->gone.load() && p->dev->setline(line, why) != 0) return fail(SER_BADPARAM, why);
    if (trace::on() && !(p->line == line)) trace::event(port, now(), "line " + linewords(line));
    p->line = line;
  }
  kick();
  return 0;
}

int16_t serwrite(int port, int byte) {
  Port* p = quick(port);
  if (!p) return quickcode(port);
  // Nothing is queued for a device that is not there: it would be lost.
  if (p->gone.load(std::memory_order_relaxed)) return SER_NODEVICE;
  if (!(p->mode & 2)) return devwrite(*p, uint8_t(byte)) == 1 ? 0 : SER_FULL;
  const uint8_t b = uint8_t(byte);
  // A lone byte, a typed key, goes to the line in this call.
  if (const int32_t n = writedirect(*p, &b, 1); n != kNotNow)
    return n == 1 ? 0 : n < 0 ? n : SER_FULL;
  if (ops.virtualports) {
    const bool wasempty = p->tx.empty();
    if (!p->tx.push(b)) return SER_FULL;
    if (wasempty) kick();
    return 0;
  }
  if (!p->tx.push(b)) return SER_FULL;
  if (p->txblocked.load(std::memory_order_relaxed)) return 0;
  // As serwriteblock: a ring filled a byte at a time goes to a pty at once.
  if (!sendfull(*p)) kickifasleep();
  return 0;
}

int16_t serread(int port) {
  Port* p = quick(port);
  if (!p) return quickcode(port);
  if (!(p->mode & 1)) {
    uint8_t b = 0;
    return devread(*p, b) == 1 ? b : SER_NONE;
  }
  const int b = p->rx.pop();
  if (b >= 0) {
    rxroom(*p);
    return int16_t(b);
  }
  return p->gone.load(std::memory_order_relaxed) ? SER_NODEVICE : SER_NONE;
}

int32_t serwriteblock(int port, const uint8_t* buf, int32_t n) {
  Port* p = quick(port);
  if (!p) return quickcode(port);
  if (n <= 0) return 0;
  if (p->gone.load(std::memory_order_relaxed)) return SER_NODEVICE;
  if (!(p->mode & 2))
    return polledblock(*p, buf, false, [&](int64_t t) { return p->dev->write(buf, size_t(n), t); });
  // Nothing queued: straight from the caller's buffer, as much as the
  // device takes, whatever the ring's size.
  if (const int32_t d = writedirect(*p, buf, size_t(n)); d != kNotNow) return d;
  const bool wasempty = p->tx.empty();
  const size_t put = p->tx.pushblock(buf, size_t(n));
  if (put == 0) return 0;
  if (ops.virtualports) {
    if (wasempty) kick();
    return int32_t(put);
  }
  if (p->txblocked.load(std::memory_order_relaxed)) return int32_t(put);
  if (!sendfull(*p)) kickifasleep();
  return int32_t(put);
}

int32_t serreadblock(int port, uint8_t* buf, int32_t max) {
  Port* p = quick(port);
  if (!p) return quickcode(port);
  if (max <= 0) return 0;
  if (!(p->mode & 1))
    return polledblock(*p, buf, true, [&](int64_t t) { return p->dev->read(buf, size_t(max), t); });
  const uint64_t base = p->rx.consumed();
  size_t n = p->rx.popblock(buf, size_t(max));
  // An empty ring: read the device here, unless the last such read found
  // nothing and the service has brought nothing since (then it watches).
  if (n == 0 && !ops.virtualports && !(p->held.load() & 1) &&
      (p->rxdirect.load(std::memory_order_relaxed) || p->rx.produced() != p->rxmissed)) {
    if (auto lk = ownturn(*p); lk.owns_lock()) {
      receivenow(*p);
      n = p->rx.popblock(buf, size_t(max));
    } else {
      handback(*p);
    }
  }
  if (n > 0) {
    p->runbase = base;
    p->arrivals.startrun(base);
    rxroom(*p);
    return int32_t(n);
  }
  return p->gone.load(std::memory_order_relaxed) ? SER_NODEVICE : 0;
}

int64_t serarrival(int port, int32_t i) {
  Port* p = quick(port);
  const int64_t t = p && i >= 0 ? p->arrivals.at(p->runbase + uint64_t(i)) : -1;
  return t < 0 ? now() : t;
}

int16_t serrxcount(int port) {
  Port* p = quick(port);
  if (!p) return quickcode(port);
  return int16_t(std::min<size_t>(p->rx.count(), 32767));
}

int16_t serbufstate(int port, int which) {
  Port* p = quick(port);
  if (!p) return quickcode(port);
  if (which == SER_TXFULL) return p->tx.full() ? 1 : 0;
  if (which != SER_TXEMPTY) return SER_BADPARAM;
  if (p->mode & 2) {
    if (!p->tx.empty()) return 0;
    if (!p->linebusy.load()) return 1;
    // Bytes the system's thread wrote itself: the service tells when they
    // are out (it looks at the device's queue).
    kickifasleep();
    return 0;
  }
  std::lock_guard g(thekit().lock);
  return !p->dev->hasqueue() || p->gone.load() || p->dev->pending(now()) <= 0 ? 1 : 0;
}

int16_t sermodem(int port, int, int which) {
  Port* p = quick(port);
  if (!p) return quickcode(port);
  static constexpr int kBits[] = {kCTS, kDSR, kCD, kRI};
  if (which < SER_CTS || which > SER_RI) return SER_BADPARAM;
  return (p->inputs.load(std::memory_order_relaxed) & kBits[which - SER_CTS]) ? 1 : 0;
}

static int16_t setoutput(int port, int on, bool rts) {
  Port* p;
  if (int16_t e = find(port, p)) return e;
  const auto g = lockkit();
  bool& line = rts ? p->rts : p->dtr;
  const int16_t before = line ? 1 : 0;
  line = on != 0;
  if (trace::on() && before != (on != 0))
    trace::event(port, now(), std::string(rts ? "RTS" : "DTR") + (on ? " on" : " off"));
  if (!p->gone.load()) {
    p->dev->setoutputs(p->rts, p->dtr);
    refreshinputs(*p, now());
  }
  return before;
}

int16_t sersetrts(int port, int on) { return setoutput(port, on, true); }
int16_t sersetdtr(int port, int on) { return setoutput(port, on, false); }

int16_t serloopback(int port, int on) {
  Port* p;
  if (int16_t e = find(port, p)) return e;
  std::lock_guard g(thekit().lock);
  if (p->gone.load()) return fail(SER_NODEVICE, com(port) + ": the device has gone: " + p->gonewhy);
  if ((on && !p->dev->canloop()) || !p->dev->setloopback(on != 0))
    return fail(SER_BADPARAM, com(port) + ": the device cannot loop internally");
  if (trace::on() && p->loop != (on != 0))
    trace::event(port, now(), on ? "loopback on" : "loopback off");
  p->loop = on != 0;
  p->inflight = 0;
  refreshinputs(*p, now());
  return 0;
}

int16_t serstate(int port) {
  Port* p = quick(port);
  if (!p) return quickcode(port);
  return int16_t(p->state.load(std::memory_order_relaxed));
}

uint32_t sernews(int port) {
  Port* p = quick(port);
  // Acquire: a caller that sees the count sees the state it counts.
  return p ? p->news.load(std::memory_order_acquire) : 0;
}

const char* serdevicespec(int port) {
  if (port < 0 || port >= kComNames) return "";
  return portmap()[port].spec.c_str();
}

const char* serdevicewhere(int port) {
  ops.where.clear();
  Port* p = quick(port);
  if (!p) return "";
  std::lock_guard g(thekit().lock);
  if (p->dev->followsidentity()) ops.where = p->dev->watchpath();
  return ops.where.c_str();
}

int16_t sererrors(int port, SerLineErrors& out) {
  Port* p;
  if (int16_t e = find(port, p)) return e;
  std::lock_guard g(thekit().lock);
  const LineErrors e = p->gone.load() ? LineErrors{} : p->dev->lineerrors();
  out = SerLineErrors{e.framing, e.parity, e.overrun, e.breaks};
  return 0;
}

int16_t serbreak(int port, int ms) {
  Port* p;
  if (int16_t e = find(port, p)) return e;
  if (ms <= 0) return fail(SER_BADPARAM, com(port) + ": a break lasts at least 1 ms");
  // As tcsendbreak does: what is queued goes first.
  drain(*p);
  std::lock_guard g(thekit().lock);
  if (p->gone.load()) return fail(SER_NODEVICE, com(port) + ": the device has gone: " + p->gonewhy);
  const int64_t t = now();
  if (p->dev->sendbreak(ms, t) != 0)
    return fail(SER_BADPARAM, com(port) + ": the device cannot send a break");
  if (trace::on()) trace::event(port, t, "break sent " + std::to_string(ms) + " ms");
  return 0;
}

bool sercanloop(int port) {
  Port* p = quick(port);
  if (!p) return false;
  std::lock_guard g(thekit().lock);
  return !p->gone.load() && p->dev->canloop();
}

static int16_t sethold(int port, int which, bool hold) {
  Port* p;
  if (int16_t e = find(port, p)) return e;
  if (which < 1 || which > 3)
    return fail(SER_BADPARAM, "hold or resume of " + std::to_string(which));
  const int was = hold ? p->held.fetch_or(which) : p->held.fetch_and(~which);
  if (const int changed = (hold ? ~was : was) & which; changed && trace::on()) {
    static constexpr const char* kSides[] = {"", "receive", "transmit", "receive and transmit"};
    trace::event(port, now(), std::string(hold ? "hold " : "resume ") + kSides[changed]);
  }
  kick();
  return 0;
}

int16_t serhold(int port, int which) { return sethold(port, which, true); }
int16_t serresume(int port, int which) { return sethold(port, which, false); }

int16_t serpollwrite(int port, int byte) {
  Port* p;
  if (int16_t e = find(port, p)) return e;
  const int64_t deadline = tickdeadline(4);
  for (;;) {
    if (p->gone.load()) return SER_TIMEOUT;
    if (p->mode & 2) {
      if (serwrite(port, byte) == 0) return 0;
      if (quolan::clock().now() >= deadline) return SER_TIMEOUT;
      // The service makes the room; look again a little later.
      quolan::clock().waituntil(std::min(deadline, quolan::clock().now() + 1'000'000), false);
      continue;
    }
    if (devwrite(*p, uint8_t(byte)) == 1) return 0;
    if (quolan::clock().now() >= deadline) return SER_TIMEOUT;
    waitdevice(*p, deadline, POLLOUT);
  }
}

int16_t serpollread(int port) {
  Port* p;
  if (int16_t e = find(port, p)) return e;
  if (p->mode & 1) {
    const int b = p->rx.pop();
    if (b < 0) return SER_TIMEOUT;
    rxroom(*p);
    return int16_t(b);
  }
  for (;;) {
    if (p->gone.load()) return SER_TIMEOUT;
    uint8_t b = 0;
    if (devread(*p, b) == 1) {
      if (p->inflight > 0) --p->inflight;
      return b;
    }
    // In internal loopback a byte on its way round is as good as there.
    if (!p->loop || p->inflight == 0) return SER_TIMEOUT;
    const int64_t due = p->lastsent + (p->inflight + 4) * charns(p->line) + 20'000'000;
    if (now() >= due) {
      p->inflight = 0;
      return SER_TIMEOUT;
    }
    waitdevice(*p, due, POLLIN);
  }
}

int16_t serclose(int port) {
  if (port == -1) {
    for (int i = 0; i <= kMaxPort; ++i)
      if (thekit().ports[i]) closeone(i);
    return 0;
  }
  Port* p;
  if (int16_t e = find(port, p)) return e;
  closeone(port);
  return 0;
}

void serexit(int code) {
  closeallatend();
  endprogram(code);
}

const char* serreason() { return ops.reason.c_str(); }

int16_t sercause() { return ops.cause; }

namespace {

// A mapped path counts only while the device is there, a usb: name while
// it matches one device; looked up, never opened.
int mapped(const PortMapEntry& e) {
  struct stat st;
  if (e.spec.empty()) return 0;
  if (isusbname(e.spec)) {
    std::string path, why;
    if (resolveusbname(e.spec, machinesources(), path, why)) return 2;
    fail(SER_NODEVICE, e.spec + ": " + why);
    return 1;
  }
  return e.spec[0] != '/' || stat(e.spec.c_str(), &st) == 0 ? 2 : 1;
}

}  // namespace

int serportmapped(int port) { return port >= 0 && port < kComNames ? mapped(portmap()[port]) : 0; }

bool serisportkind(const char* spec) { return findportkind(spec) != nullptr; }

bool seridentityname(const char* spec) { return isusbname(spec); }

void serusedevice(int port, const char* spec) { setportmapentry(port, spec, "given with -p"); }

bool serloopfallback() { return portmap()[0].fallback; }

int serportsfound() {
  const PortMap& map = portmap();
  return int(
      std::count_if(map.begin(), map.end(), [](const PortMapEntry& e) { return mapped(e) == 2; }));
}

namespace {

void endtrace() { trace::stop(); }

// An existing trace is appended to, never emptied.
constexpr WriteRules kTraceRules{.append = true};

// The system's loop may be asleep: the failure is shown when it wakes.
// (Virtual time has no thread to wake, and its news are not shared.)
void tracefailed() {
  if (!isvirtual()) notify();
}

}  // namespace

int16_t sertracecheck(const char* path) {
  const std::string refused = checkforwriting(path, kTraceRules);
  return refused.empty() ? 0 : fail(SER_BADPARAM, refused);
}

int16_t sertrace(const char* path) {
  const OpenedFile f = openforwriting(path, kTraceRules);
  if (f.fd < 0) return fail(SER_BADPARAM, f.why);
  trace::start(f.fd, now(), trace::kDefaultCapacity, tracefailed);
  // After the ports' own end work (registered later, run earlier), so that
  // their closing is in the trace.
  if (!ops.tracehooked) {
    ops.tracehooked = true;
    atend(endtrace);
    std::atexit(endtrace);
  }
  return 0;
}

const char* sertracefailed() { return trace::failure(); }
