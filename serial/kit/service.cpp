// The service standing in for the UART interrupt: one step moves bytes
// between every open port's device and its rings and reads its modem
// inputs. In real time a thread runs the steps, blocked in poll() between
// them; in virtual time the clock runs them as it moves on.
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "serial/discovery.h"
#include "serial/kit/kit.h"
#include "serial/parity.h"
#include "serial/serial.h"
#include "serial/trace/trace.h"

namespace quolan::kit {

constinit Kit programkit;

namespace {

// The service: its thread (in virtual time, the clock's steps) and the
// eventfds that wake it and the system's thread.
struct Service {
  bool virtualmode = false;
  int kickfd = -1;    // the system's thread wakes the service
  int notifyfd = -1;  // the service wakes the system's thread
  std::thread* thread = nullptr;
  std::atomic<bool> stopping{false};
  bool news = false;     // virtual time's notify
  int64_t laststep = 0;  // virtual time: the last step's time
  // Each on a cache line of its own: the system's thread reads `asleep` on
  // every byte it queues.
  alignas(64) std::atomic<bool> asleep{false};
  alignas(64) std::atomic<bool> kickpending{false};
  alignas(64) std::atomic<bool> notified{false};
};
Service service;

void signalfd(int fd) {
  const uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// One read takes an eventfd's whole count.
void drainfd(int fd) {
  uint64_t v;
  while (::read(fd, &v, sizeof v) < 0 && errno == EINTR) {
  }
}

// The system's thread reads these flags on every pass: a store that
// changes nothing would still take their cache line away from it.
void setflag(std::atomic<bool>& flag, bool on) {
  if (flag.load(std::memory_order_relaxed) != on) flag.store(on);
}

// One read into the receive ring's free run (`room` long), tried again when
// interrupted: the bytes taken, traced and committed; 0 when the device has
// none now or has gone (then marked).
size_t readring(Port& p, int64_t t, size_t& room) {
  uint8_t* w = p.rx.writespan(room);
  if (room == 0) return 0;
  ssize_t n;
  do n = p.dev->read(w, room, t);
  while (n < 0 && errno == EINTR);
  if (n > 0) {
    if (trace::on()) trace::bytes(p.index, false, w, size_t(n), t);
    // Before the bytes: whoever sees them finds their time.
    p.arrivals.mark(p.rx.produced(), t);
    p.rx.commit(size_t(n));
    return size_t(n);
  }
  if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
    markgone(p, n == 0 ? "the device hung up" : std::strerror(errno));
  return 0;
}

void servereceive(Port& p, int64_t t) {
  if (!(p.mode & 1) || (p.held.load() & 1)) return;
  if (p.rxwait.load() && p.rx.space() < resumespace(p.rx)) return;
  bool got = false;
  for (int guard = 0; guard < 64; ++guard) {
    size_t room;
    const size_t n = readring(p, t, room);
    if (n == 0) {
      if (p.gone.load()) return;
      break;
    }
    got = true;
    if (n < room) break;  // the device has no more now
  }
  setflag(p.rxwait, p.rx.space() == 0);
  if (got) {
    noteerrors(p);
    notify();
  }
}

void servetransmit(Port& p, int64_t t) {
  // These share a cache line with what the system's thread reads on every
  // pass (txblocked): stored only when they change.
  setflag(p.txblocked, false);
  if (p.wantout) p.wantout = false;
  if (p.txtimer != kNever) p.txtimer = kNever;
  Device& d = *p.dev;
  const bool queue = d.hasqueue();
  if ((p.mode & 2) && !(p.held.load() & 2) && (p.tx.staged() || !p.tx.empty())) {
    const int target = keepshort(p.line);
    int pend = queue ? d.pending(t) : 0;
    int retries = 0;
    bool taken = false;
    while (p.tx.staged() || !p.tx.empty()) {
      if (queue && pend >= target) {
        setflag(p.txblocked, true);
        if (d.fd() >= 0) p.txtimer = t + std::max(1, pend - target / 2) * charns(p.line);
        break;
      }
      if (!p.tx.staged()) {
        // One write of the ring's bytes a step: then the receive side has its turn.
        if (taken) break;
        // Busy before the ring gives the bytes up, so that "empty" is never
        // seen while they are between the two.
        setflag(p.linebusy, true);
        if (queue) {
          p.tx.take(size_t(target - pend));
        } else {
          // A write to a pty or a socket costs as much for one byte as for
          // thousands: all that waits goes at once.
          p.tx.take(SIZE_MAX);
          taken = true;
        }
      }
      size_t len;
      const uint8_t* r = p.tx.stagedspan(len);
      const ssize_t n = d.write(r, len, t);
      if (n > 0) {
        if (trace::on()) trace::bytes(p.index, true, r, size_t(n), t);
        p.tx.handed(size_t(n));
        if (queue) pend += int(n);
        continue;
      }
      if (n < 0 && errno == EINTR && ++retries < 100) continue;
      if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        setflag(p.txblocked, true);
        p.wantout = true;
        break;
      }
      markgone(p, std::strerror(errno));
      return;
    }
    if (p.tx.empty()) notify();
  }
  if (p.linebusy.load() && p.tx.empty() && !p.tx.staged()) {
    // Asked of every device: one whose queue is not kept short (a socket)
    // may still hold bytes the far end has not taken.
    const int pend = d.pending(t);
    if (pend <= 0) {
      p.linebusy.store(false);
      notify();
    } else if (d.fd() >= 0) {
      p.txtimer = std::min(p.txtimer, t + pend * charns(p.line));
    }
  }
}

void servemodem(Port& p, int64_t t) {
  if (p.dev->watchmodem()) {
    if (t < p.nextmodem) return;
    p.nextmodem = t + kModemPollNs;
  }
  refreshinputs(p, t);
}

// Work the last step left that no poll or timer will announce: bytes
// queued since, or room made in a stalled receive ring.
bool haswork() {
  for (Port* p : thekit().ports) {
    if (!live(p)) continue;
    if ((p->mode & 2) && !(p->held.load() & 2) && (p->tx.staged() || !p->tx.empty()) &&
        !p->txblocked.load())
      return true;
    if ((p->mode & 1) && !(p->held.load() & 1) && p->rxwait.load() &&
        p->rx.space() >= resumespace(p->rx))
      return true;
  }
  return false;
}

void run() {
  std::vector<pollfd> fds;
  struct Owner {
    Port* port;
    uint64_t serial;
    bool watch;  // the descriptor is the port's path watch
  };
  std::vector<Owner> owners;
  std::unique_lock lk(thekit().lock);
  while (!service.stopping.load()) {
    const int64_t t = now();
    step(t);
    // Busy: go round again without touching what the system's thread reads.
    if (haswork()) continue;
    // Asleep before the poll set is read: a system's thread that finds the
    // service awake and gives a device back to it (rxdirect) is either seen
    // here or sees the flag and kicks.
    service.asleep.store(true);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    fds.assign(1, pollfd{service.kickfd, POLLIN, 0});
    owners.clear();
    for (Port* p : thekit().ports) {
      // An unplugged port's path, watched for its return.
      if (p && !p->closing && p->watch && p->watch->fd() >= 0) {
        fds.push_back({p->watch->fd(), POLLIN, 0});
        owners.push_back({p, p->serial, true});
        continue;
      }
      if (!live(p) || p->dev->fd() < 0) continue;
      short ev = p->dev->ownevents();
      if ((p->mode & 1) && !(p->held.load() & 1) && p->rx.space() > 0 && !p->rxdirect.load() &&
          !(p->rxwait.load() && p->rx.space() < resumespace(p->rx)))
        ev |= POLLIN;
      if ((p->mode & 2) && !(p->held.load() & 2) && p->wantout &&
          (p->tx.staged() || !p->tx.empty()))
        ev |= POLLOUT;
      fds.push_back({p->dev->fd(), ev, 0});
      owners.push_back({p, p->serial, false});
    }
    const int64_t deadline = nextdeadline(t);
    if (haswork()) {
      service.asleep.store(false);
      continue;
    }
    lk.unlock();
    timespec ts{};
    timespec* tsp = nullptr;
    if (deadline != kNever) {
      const int64_t left = std::max<int64_t>(0, deadline - now());
      ts.tv_sec = left / 1'000'000'000;
      ts.tv_nsec = left % 1'000'000'000;
      tsp = &ts;
    }
    const int n = ppoll(fds.data(), fds.size(), tsp, nullptr);
    service.asleep.store(false);
    thekit().counters.wakeups.fetch_add(1, std::memory_order_relaxed);
    if (fds[0].revents & POLLIN) {
      // Drained before the flag is cleared: a kick in between must not be
      // swallowed with the flag left set, or no later kick would be sent.
      drainfd(service.kickfd);
      service.kickpending.store(false);
    }
    lk.lock();
    if (n <= 0) continue;
    for (size_t i = 0; i < owners.size(); ++i) {
      const short rev = fds[i + 1].revents;
      if (!rev) continue;
      Port* p = owners[i].port;
      // The port may have been closed, and another opened, while we slept.
      bool same = false;
      for (Port* q : thekit().ports) same = same || q == p;
      if (!same || p->serial != owners[i].serial || p->closing) continue;
      if (owners[i].watch) {
        if (p->watch && p->watch->take()) tryreopen(*p, now());
      } else if ((rev & (POLLHUP | POLLERR | POLLNVAL)) && live(p)) {
        markgone(*p, "the device hung up");
      }
    }
  }
}

class KitSource : public WakeSource {
 public:
  int wakefd() const override { return service.virtualmode ? -1 : service.notifyfd; }
  void onwake() override {
    if (service.virtualmode) {
      service.news = false;
      return;
    }
    drainfd(service.notifyfd);
    service.notified.store(false);
  }
  int64_t nextevent(int64_t t) override {
    if (!service.virtualmode) return kNever;
    if (service.news) return t;
    std::lock_guard g(thekit().lock);
    const int64_t d = nextdeadline(t);
    return d == kNever ? kNever : std::max(d, t + 1);
  }
  void advanceto(int64_t t) override {
    if (!service.virtualmode) return;
    std::lock_guard g(thekit().lock);
    // Everything due on the way happens at its own time, in order: each a
    // wake-up the service thread would have had.
    for (int guard = 0; guard < 1'000'000; ++guard) {
      const int64_t d = nextdeadline(service.laststep);
      if (d > t || d <= service.laststep) break;
      thekit().counters.wakeups.fetch_add(1, std::memory_order_relaxed);
      step(d);
      service.laststep = d;
    }
    step(t);
    service.laststep = std::max(service.laststep, t);
  }
};

// A device the system's thread reads itself (rxdirect) is watched in the
// system's own waits, not handed back to the service: when it has bytes,
// the waiting thread takes them into the ring (so a wait that reads no
// port, a dialog's, never spins on them), or, the ring full, gives the
// device back to the service, which holds it as a full ring does.
class DirectSource : public WakeSource {
 public:
  explicit DirectSource(int index) : index_(index) {}
  int wakefd() const override {
    Port* p = thekit().ports[index_];
    if (service.virtualmode || !p || !p->rxdirect.load(std::memory_order_relaxed)) return -1;
    std::lock_guard g(thekit().lock);
    return live(p) && p->rxdirect.load() ? p->dev->fd() : -1;
  }
  void onwake() override {
    Port* p = thekit().ports[index_];
    if (!p) return;
    std::lock_guard g(thekit().lock);
    if (!live(p) || !p->rxdirect.load()) return;
    // (The wait that called ends now: its caller looks at the ring. A
    // ring the read filled stays the system's: a next wait that finds it
    // still full reads nothing and gives the device back then.)
    if (receivenow(*p) == 0) handback(*p);
  }
  int64_t nextevent(int64_t) override { return kNever; }
  void advanceto(int64_t) override {}

 private:
  int index_;
};
// Where the kit joins the clock's waits: the service's news, and each
// port's device while the system's thread reads it itself.
struct Wakes {
  Clock* attached = nullptr;
  KitSource source;
  DirectSource* direct[kMaxPort + 1] = {};
};
Wakes wakes;

}  // namespace

bool live(const Port* p) { return p && !p->closing && !p->gone.load(); }

bool serviceasleep() { return service.asleep.load(); }

void handback(Port& p) {
  if (p.rxdirect.load(std::memory_order_relaxed) && p.rxdirect.exchange(false)) kickifasleep();
}

// One write of a direct device, tried again when interrupted: the count,
// 0 when the device takes nothing now, -1 when it failed (then marked gone).
static ssize_t writeonce(Port& p, const uint8_t* buf, size_t n, int64_t t) {
  ssize_t w;
  int retries = 0;
  do w = p.dev->write(buf, n, t);
  while (w < 0 && errno == EINTR && ++retries < 100);
  if (w > 0) {
    if (trace::on()) trace::bytes(p.index, true, buf, size_t(w), t);
    thekit().counters.directwrites.fetch_add(1, std::memory_order_relaxed);
    return w;
  }
  if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    markgone(p, std::strerror(errno));
    return -1;
  }
  return 0;
}

// What the system's thread left undone, for the service: bytes in the ring
// or its stage, or work of the device's own (a socket's unsent protocol).
static bool leftforservice(Port& p) {
  return p.tx.staged() || !p.tx.empty() || p.dev->ownevents() != 0;
}

bool sendnow(Port& p) {
  // Busy before the ring gives the bytes up, as the service does.
  setflag(p.linebusy, true);
  p.tx.take(SIZE_MAX);
  size_t len;
  const uint8_t* r = p.tx.stagedspan(len);
  // (The service may have sent them all since the caller looked.)
  const ssize_t n = len > 0 ? writeonce(p, r, len, now()) : 0;
  if (n < 0) return false;
  p.tx.handed(size_t(n));
  // The device would block: the service sees the rest out. Whether the
  // device has sent it all is asked only when someone asks (SER_TXEMPTY),
  // not at every run.
  return leftforservice(p);
}

int32_t sendpast(Port& p, const uint8_t* buf, size_t n, bool& kickme) {
  kickme = false;
  // Looked at again under the lock: the service may have queued or held
  // bytes since the caller looked, and those go first.
  if (!p.tx.empty() || p.tx.staged() || (p.held.load() & 2) || p.txblocked.load()) return kNotNow;
  const int64_t t = now();
  size_t limit = n;
  if (p.queue) {
    // A device with a queue of its own holds no more than the service lets it.
    const int target = keepshort(p.line);
    const int pend = p.dev->pending(t);
    limit = pend < target ? std::min(n, size_t(target - pend)) : 0;
  }
  const ssize_t w = limit > 0 ? writeonce(p, buf, limit, t) : 0;
  if (w < 0) return SER_NODEVICE;
  if (w > 0) setflag(p.linebusy, true);
  const size_t put = p.tx.pushblock(buf + w, n - size_t(w));
  kickme = leftforservice(p);
  return int32_t(size_t(w) + put);
}

size_t receivenow(Port& p) {
  // An empty ring starts again at the front of its buffer: one read may
  // then fill all of it. (The system's thread is its consumer, and the
  // service, its producer, is kept off by the lock.)
  p.rx.rewind();
  // A direct device times nothing; the bytes' arrival is the moment.
  const int64_t t = now();
  size_t room;
  const size_t n = readring(p, t, room);
  if (n > 0) {
    noteerrors(p);
    setflag(p.rxdirect, true);
  } else if (room > 0 && !p.gone.load()) {
    // Nothing now. The device stays the system's: its waits watch it.
    p.rxmissed = p.rx.produced();
  }
  // Modem lines a device tells in its data stream (a network port's
  // notices) are read with it; lines read by a system call are the
  // service's to watch.
  if (!p.gone.load() && !p.dev->watchmodem()) refreshinputs(p, t);
  // An answer the device owes and could not send now (real time only:
  // the service's own wake).
  if (!p.gone.load() && p.dev->ownevents()) kick();
  return n;
}

int64_t now() {
  // A test may run real ports under a virtual clock: their time is the machine's.
  return service.virtualmode ? clock().now() : monotonicnow();
}

bool isvirtual() { return service.virtualmode; }
void setvirtual(bool on) { service.virtualmode = on; }

size_t resumespace(const Ring& r) { return std::clamp<size_t>(r.size() / 8, 1, 256); }

int keepshort(const LineConfig& line) {
  return std::max(2, int(10'000'000 / std::max<int64_t>(1, charns(line))));
}

void step(int64_t t) {
  for (Port* p : thekit().ports) {
    if (p && !p->closing && p->watch && p->retryat <= t) tryreopen(*p, t);
    if (!live(p)) continue;
    p->dev->poke(t);
    if (p->dev->gone()) {
      markgone(*p, "the device went away");
      continue;
    }
    servereceive(*p, t);
    if (p->gone.load()) continue;
    servetransmit(*p, t);
    if (p->gone.load()) continue;
    servemodem(*p, t);
  }
}

int64_t nextdeadline(int64_t t) {
  int64_t d = kNever;
  for (Port* p : thekit().ports) {
    if (p && !p->closing && p->watch) d = std::min(d, p->retryat);
    if (!live(p)) continue;
    d = std::min(d, p->dev->nextevent(t));
    d = std::min(d, p->txtimer);
    if (p->dev->watchmodem()) d = std::min(d, p->nextmodem);
  }
  return d;
}

void markgone(Port& p, const std::string& why) {
  if (p.gone.load()) return;
  if (trace::on()) {
    const int64_t t = now();
    trace::event(p.index, t, "gone: " + why);
    traceinputs(p, p.inputs.load(), 0, t);
  }
  p.gone.store(true);
  p.gonewhy = why;
  p.txblocked.store(true);
  p.inputs.store(0);
  const std::string path = p.dev->watchpath();
  const bool waits = !p.closing && !path.empty() && !p.watch;
  if (waits) {
    p.dev->hangup();
    if (!p.identity.pty) p.watch = std::make_unique<PathWatch>(path, p.dev->followsidentity());
    p.state.store(SER_UNPLUGGED);
    p.backoff = 0;
  }
  // The news last: whoever sees the new count finds the new state.
  p.news.fetch_add(1);
  notify();
  // Something new may stand there already.
  if (waits && p.watch) tryreopen(p, now());
}

namespace {
constexpr int64_t kFirstRetry = 100'000'000;
constexpr int64_t kLastRetry = 1'000'000'000;

std::optional<UsbIdentity> usbat(const std::string& path) {
  UsbIdentity id;
  if (!usbidentityof(path, machinesources(), id)) return std::nullopt;
  return id;
}
}  // namespace

void noteidentity(Port& p) {
  const std::string path = p.dev->watchpath();
  if (path.empty()) return;
  p.identity = identityof(path);
  // Only a device that comes back at its path is asked to be the same one:
  // one that follows its identity has found itself already.
  if (!p.dev->followsidentity()) p.usb = usbat(path);
}

void tryreopen(Port& p, int64_t t) {
  p.retryat = kNever;
  const std::string path = p.dev->watchpath();
  PathIdentity there;
  // A device named by what it is looks for itself in sysfs, wherever it is
  // now (reopen() says whether it is back).
  const bool follows = p.dev->followsidentity();
  std::optional<UsbIdentity> usb;
  if (!follows) {
    there = identityof(path);
    // Nothing there, or nothing that can be the device that went: wait for a change.
    if (!maycomeback(p.identity, there, p.watch && p.watch->created())) return;
    usb = usbat(path);
    if (p.usb && !(usb && sameusbdevice(*p.usb, *usb))) {
      if (trace::on()) trace::event(p.index, t, "not opened: another device at its path");
      return;
    }
  }
  OpenFailure failed;
  const int reopened = p.dev->reopen(failed);
  // Not back yet: the watch goes on.
  if (reopened > 0) return;
  if (reopened != 0) {
    p.gonewhy = failed.words;
    const int state = failed.cause == SER_BUSY ? SER_INUSE : SER_UNPLUGGED;
    if (p.state.exchange(state) != state) p.news.fetch_add(1);
    // Permissions and claims settle a moment after a device appears.
    p.backoff = std::clamp(p.backoff * 2, kFirstRetry, kLastRetry);
    p.retryat = t + p.backoff;
    notify();
    return;
  }
  std::string why;
  if (p.dev->setline(p.line, why) != 0) p.gonewhy = why;
  p.dev->setoutputs(p.rts, p.dtr);
  if (follows) there = identityof(p.dev->watchpath());
  p.identity = there;
  if (usb) p.usb = usb;
  p.watch.reset();
  p.backoff = 0;
  // Bytes taken for the old descriptor went with it.
  p.tx.handed(p.tx.staged());
  p.txblocked.store(false);
  p.wantout = false;
  p.txtimer = kNever;
  p.rxdirect.store(false);
  p.rxwait.store(false);
  p.rxmissed = UINT64_MAX;
  p.linebusy.store(false);
  p.errors = p.dev->lineerrors();
  p.gone.store(false);
  if (trace::on()) trace::event(p.index, t, "back " + linewords(p.line));
  p.state.store(SER_BACK);
  p.news.fetch_add(1);
  refreshinputs(p, t);
  notify();
}

void noteerrors(Port& p) {
  const LineErrors e = p.dev->lineerrors();
  if (e == p.errors) return;
  if (trace::on()) {
    const int64_t t = now();
    const struct {
      const char* name;
      uint32_t was, is;
    } counts[] = {{"framing", p.errors.framing, e.framing},
                  {"parity", p.errors.parity, e.parity},
                  {"overrun", p.errors.overrun, e.overrun},
                  {"break", p.errors.breaks, e.breaks}};
    for (const auto& c : counts)
      if (c.is != c.was)
        trace::event(p.index, t,
                     std::string("error ") + c.name + " +" + std::to_string(c.is - c.was) +
                         " total " + std::to_string(c.is));
  }
  p.errors = e;
  p.news.fetch_add(1);
}

void refreshinputs(Port& p, int64_t t) {
  if (p.gone.load()) return;
  int m = p.dev->modeminputs(t);
  if (m < 0) m = 0;
  const int before = p.inputs.load(std::memory_order_relaxed);
  if (before == m) return;
  if (trace::on()) traceinputs(p, before, m, t);
  p.inputs.store(m);
  notify();
}

std::string linewords(const LineConfig& line) {
  const char parity = knownparity(line.parity) ? kParities[line.parity].letter : '?';
  return std::to_string(line.baud) + " " + std::to_string(line.databits) + parity +
         std::to_string(line.stopbits);
}

namespace {
constexpr struct {
  int bit;
  const char* name;
} kInputs[] = {{kCTS, "CTS"}, {kDSR, "DSR"}, {kCD, "CD"}, {kRI, "RI"}};
}  // namespace

void traceinputs(const Port& p, int before, int after, int64_t t) {
  for (const auto& in : kInputs)
    if ((before ^ after) & in.bit)
      trace::event(p.index, t, std::string(in.name) + ((after & in.bit) ? " on" : " off"));
}

void tracestates(const Port& p, int64_t t) {
  trace::event(p.index, t, p.rts ? "RTS on" : "RTS off");
  trace::event(p.index, t, p.dtr ? "DTR on" : "DTR off");
  const int m = p.inputs.load();
  for (const auto& in : kInputs)
    trace::event(p.index, t, std::string(in.name) + ((m & in.bit) ? " on" : " off"));
}

void kick() {
  if (service.virtualmode) {
    std::lock_guard g(thekit().lock);
    const int64_t t = now();
    step(t);
    service.laststep = std::max(service.laststep, t);
    return;
  }
  if (service.kickfd < 0) return;
  thekit().counters.kicks.fetch_add(1, std::memory_order_relaxed);
  service.kickpending.store(true);
  signalfd(service.kickfd);
}

void kickifasleep() {
  if (service.virtualmode) {
    kick();
    return;
  }
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (service.asleep.load(std::memory_order_relaxed) && !service.kickpending.exchange(true)) {
    thekit().counters.kicks.fetch_add(1, std::memory_order_relaxed);
    signalfd(service.kickfd);
  }
}

void notify() {
  if (service.virtualmode) {
    service.news = true;
    return;
  }
  // Already told and not yet heard: leave the flag's cache line alone.
  // (The fence orders the news before the look, as the exchange would.)
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (service.notifyfd >= 0 && !service.notified.load(std::memory_order_relaxed) &&
      !service.notified.exchange(true)) {
    thekit().counters.notifies.fetch_add(1, std::memory_order_relaxed);
    signalfd(service.notifyfd);
  }
}

void ensureservice() {
  if (service.virtualmode || service.thread) return;
  if (service.kickfd < 0) service.kickfd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (service.notifyfd < 0) service.notifyfd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  service.stopping.store(false);
  service.thread = new std::thread(run);
}

void stopservice() {
  if (!service.thread) return;
  service.stopping.store(true);
  signalfd(service.kickfd);
  service.thread->join();
  delete service.thread;
  service.thread = nullptr;
}

void attachclock() {
  if (wakes.attached) return;
  wakes.attached = &clock();
  wakes.attached->addsource(&wakes.source);
  for (int i = 0; i <= kMaxPort; ++i) {
    if (!wakes.direct[i]) wakes.direct[i] = new DirectSource(i);
    wakes.attached->addsource(wakes.direct[i]);
  }
  service.news = false;
  service.laststep = now();
}

void detachclock() {
  if (!wakes.attached) return;
  wakes.attached->removesource(&wakes.source);
  for (DirectSource* d : wakes.direct)
    if (d) wakes.attached->removesource(d);
  wakes.attached = nullptr;
}

}  // namespace quolan::kit
