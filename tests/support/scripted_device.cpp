// The scripted device: a port whose far end is a test. Both directions are
// paced at the port's line rate, in the clock's time.
#include <stdio.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include "serial/devices/paced.h"
#include "serial/kit/kit.h"
#include "serial/portmap.h"
#include "serial/ports/portkinds.h"
#include "serial/serial.h"
#include "support/serial_testing.h"

namespace quolan {

namespace {

// The most bytes the port's transmitter holds at once; write takes no more than the room left.
constexpr int kFifo = 16;

// The record that the test's Peer and the kit's ScriptedDevice share, held by shared_ptr so that
// it outlives whichever of them goes first. Both sides lock m around their use of the fields, as
// they may run on different threads.
struct ScriptState {
  std::mutex m;
  bool open = false;
  bool hungup = false;
  LineConfig line;
  PacedLine farside;    // the far end's transmitter
  std::string arrived;  // at the port, not yet read by the kit
  PacedLine portside;   // the port's transmitter
  std::string collected;
  bool rts = false, dtr = false, cts = false, dsr = false, cd = false, ri = false;
  std::string outputs;  // outputhistory()
  int chunk = 0;
  int failevery = 0;
  int writes = 0;
  int failures = 0;
  // When a write that failed with a scripted EAGAIN is worth trying again; kNever while none
  // waits.
  int64_t retryat = kNever;
  bool refuse = false;
  OpenFailure refusal;  // refuseopen()'s: the opens fail while it has words
  bool direct = false;
  bool queue = true;
  std::string accepted;
  LineErrors errors;
  std::string path;  // atpath()
  std::function<void()> look;

  // Brings both directions up to `now`; the caller holds m. No thread moves the bytes, so methods
  // that look at them settle first. A retry time that has passed is cleared, or nextevent would go
  // on reporting a moment already gone.
  void settle(int64_t now) {
    farside.take(now, arrived);
    portside.take(now, collected);
    if (retryat <= now) retryat = kNever;
  }
};

class Peer : public ScriptedPeer {
 public:
  std::shared_ptr<ScriptState> s = std::make_shared<ScriptState>();

  void send(const std::string& bytes) override {
    {
      std::lock_guard g(s->m);
      if (!s->open) return;
      const int64_t t = clock().now();
      s->settle(t);
      for (unsigned char c : bytes)
        s->farside.put(maskdata(c, s->line.databits), t, charns(s->line));
    }
    // Kicked once m is free, so that a thread woken by it need not wait for the lock.
    kit::kick();
  }
  std::string received() override {
    std::lock_guard g(s->m);
    // Settling here counts the bytes that have left the line by now, even if the kit has not
    // called the device since.
    s->settle(clock().now());
    return s->collected;
  }
  std::string takereceived() override {
    std::lock_guard g(s->m);
    s->settle(clock().now());
    std::string out;
    out.swap(s->collected);
    return out;
  }
  bool rts() const override {
    std::lock_guard g(s->m);
    return s->rts;
  }
  bool dtr() const override {
    std::lock_guard g(s->m);
    return s->dtr;
  }
  std::string outputhistory() const override {
    std::lock_guard g(s->m);
    return s->outputs;
  }
  void setcts(bool on) override { setinput(&ScriptState::cts, on); }
  void setdsr(bool on) override { setinput(&ScriptState::dsr, on); }
  void setcd(bool on) override { setinput(&ScriptState::cd, on); }
  void setri(bool on) override { setinput(&ScriptState::ri, on); }
  long baud() const override {
    std::lock_guard g(s->m);
    return s->line.baud;
  }
  int databits() const override {
    std::lock_guard g(s->m);
    return s->line.databits;
  }
  int parity() const override {
    std::lock_guard g(s->m);
    return s->line.parity;
  }
  int stopbits() const override {
    std::lock_guard g(s->m);
    return s->line.stopbits;
  }
  void shortwrites(int n, int failevery) override {
    std::lock_guard g(s->m);
    s->chunk = std::max(1, n);
    s->failevery = std::max(0, failevery);
    // The count starts afresh, so the first failure falls on the `failevery`-th write after this
    // call.
    s->writes = 0;
  }
  void refusesettings(bool on) override {
    std::lock_guard g(s->m);
    s->refuse = on;
  }
  void setdirect(bool on, bool queue) override {
    std::lock_guard g(s->m);
    s->direct = on;
    s->queue = queue;
  }
  std::string accepted() const override {
    std::lock_guard g(s->m);
    return s->accepted;
  }
  void adderrors(const SerLineErrors& more) override {
    std::lock_guard g(s->m);
    s->errors.framing += more.framing;
    s->errors.parity += more.parity;
    s->errors.overrun += more.overrun;
    s->errors.breaks += more.breaks;
  }
  void hangup() override {
    {
      std::lock_guard g(s->m);
      // Stays set until plugin() or a fresh open through the port map clears it; reopen() fails
      // until then.
      s->hungup = true;
    }
    kit::kick();
  }
  void refuseopen(const std::string& words, int16_t cause) override {
    std::lock_guard g(s->m);
    s->refusal = {words, cause};
  }
  void atpath(const std::string& path) override {
    // The file is made before the path is set, so the kit is not sent to watch a place where
    // nothing stands yet.
    std::ofstream(path).close();
    std::lock_guard g(s->m);
    s->path = path;
  }
  void plugin() override {
    std::string path;
    {
      std::lock_guard g(s->m);
      // Cleared before the kit is told, because reopen() refuses while it is set.
      s->hungup = false;
      path = s->path;
    }
    // Made beside and moved in: another inode, as a new device node has.
    std::ofstream(path + ".new").close();
    ::rename((path + ".new").c_str(), path.c_str());
    // The kit's lock comes first and m second, as in the kit's own calls on a device. m had to be
    // released above: watchpath() locks it again, and a std::mutex cannot be taken twice by one
    // thread.
    std::lock_guard g(kit::thekit().lock);
    for (kit::Port* p : kit::thekit().ports)
      if (p && p->watch && p->dev->watchpath() == path && p->watch->take())
        kit::tryreopen(*p, kit::now());
  }
  void whilecalled(std::function<void()> look) override {
    std::lock_guard g(s->m);
    s->look = std::move(look);
  }

 private:
  // The member pointer picks which of the four input lines to set, so the setters share one body.
  void setinput(bool ScriptState::*line, bool on) {
    {
      std::lock_guard g(s->m);
      (*s).*line = on;
    }
    kit::kick();
  }
};

// The kit's end of the shared state. Methods that run the test's `look` do so through called()
// before they lock m.
class ScriptedDevice : public Device {
 public:
  explicit ScriptedDevice(std::shared_ptr<ScriptState> s) : s_(std::move(s)) {}

  int64_t nextevent(int64_t now) override {
    called();
    std::lock_guard g(s_->m);
    s_->settle(now);
    // The earliest moment at which something changes: a byte finished in either direction, or a
    // scripted failure ready for its retry.
    return std::min({s_->farside.nextdone(), s_->portside.nextdone(), s_->retryat});
  }
  bool gone() const override {
    called();
    std::lock_guard g(s_->m);
    return s_->hungup;
  }

  ssize_t read(uint8_t* buf, size_t n, int64_t now) override {
    called();
    std::lock_guard g(s_->m);
    // 0 means the device is gone, as at end of file, even if bytes still wait in `arrived`; an
    // idle line gives -1 with EAGAIN instead.
    if (s_->hungup) return 0;
    s_->settle(now);
    if (s_->arrived.empty()) {
      errno = EAGAIN;
      return -1;
    }
    const size_t k = std::min(n, s_->arrived.size());
    std::memcpy(buf, s_->arrived.data(), k);
    s_->arrived.erase(0, k);
    return ssize_t(k);
  }

  ssize_t write(const uint8_t* buf, size_t n, int64_t now) override {
    called();
    std::lock_guard g(s_->m);
    if (s_->hungup) {
      errno = EIO;
      return -1;
    }
    s_->settle(now);
    ++s_->writes;
    // With failevery 3, writes 3, 6 and 9 fail with EINTR, EAGAIN and EINTR. A failed write takes
    // no bytes but still counts.
    if (s_->failevery && s_->writes % s_->failevery == 0) {
      // Odd failures are a signal, even ones a full driver for a moment.
      if (++s_->failures % 2) {
        errno = EINTR;
      } else {
        errno = EAGAIN;
        // A quarter of a character's time, at least 1000 ns: at 9600 baud 8N1 about 0.26 ms.
        // Without it nextevent would have no time to offer for the retry when the line is idle.
        s_->retryat = now + std::max<int64_t>(1000, charns(s_->line) / 4);
      }
      return -1;
    }
    // With 10 bytes in flight and n = 20 there is room for 6; a chunk of 4 cuts that to 4.
    size_t k = std::min<size_t>(n, size_t(kFifo - s_->portside.inflight()));
    if (s_->chunk) k = std::min<size_t>(k, size_t(s_->chunk));
    // No retry time is needed for a full FIFO, as the next byte to leave portside already counts
    // in nextevent.
    if (k == 0) {
      errno = EAGAIN;
      return -1;
    }
    for (size_t i = 0; i < k; ++i)
      s_->portside.put(maskdata(buf[i], s_->line.databits), now, charns(s_->line));
    // Kept as the kit gave them, before maskdata, unlike the bytes in `collected`.
    s_->accepted.append(reinterpret_cast<const char*>(buf), k);
    return ssize_t(k);
  }

  int pending(int64_t now) override {
    called();
    std::lock_guard g(s_->m);
    s_->settle(now);
    return s_->portside.inflight();
  }
  bool hasqueue() const override {
    std::lock_guard g(s_->m);
    return s_->queue;
  }
  bool direct() const override {
    std::lock_guard g(s_->m);
    return s_->direct;
  }

  int setline(const LineConfig& line, std::string& reason) override {
    called();
    std::lock_guard g(s_->m);
    // A refusal leaves the earlier settings in force.
    if (s_->refuse) {
      reason = "the scripted device refuses these settings";
      return SER_BADPARAM;
    }
    s_->line = line;
    return 0;
  }
  LineErrors lineerrors() override {
    called();
    std::lock_guard g(s_->m);
    // Running totals, not cleared by being read.
    return s_->errors;
  }
  int modeminputs(int64_t) override {
    called();
    std::lock_guard g(s_->m);
    return (s_->cts ? kCTS : 0) | (s_->dsr ? kDSR : 0) | (s_->cd ? kCD : 0) | (s_->ri ? kRI : 0);
  }
  void setoutputs(bool rts, bool dtr) override {
    called();
    std::lock_guard g(s_->m);
    // The first call is recorded even with both lines off, and a repeat adds nothing: on/on,
    // on/on, then off/on gives "RD rD".
    if (s_->outputs.empty() || s_->rts != rts || s_->dtr != dtr) {
      if (!s_->outputs.empty()) s_->outputs += ' ';
      s_->outputs += rts ? 'R' : 'r';
      s_->outputs += dtr ? 'D' : 'd';
    }
    s_->rts = rts;
    s_->dtr = dtr;
  }
  std::string watchpath() const override {
    called();
    std::lock_guard g(s_->m);
    return s_->path;
  }
  void hangup() override { called(); }
  int reopen(OpenFailure& why) override {
    called();
    std::lock_guard g(s_->m);
    if (s_->hungup) {
      why.words = "the scripted device is not plugged in";
      return -1;
    }
    if (!s_->refusal.words.empty()) {
      why = s_->refusal;
      return -1;
    }
    s_->open = true;
    return 0;
  }

  void close() override {
    called();
    std::lock_guard g(s_->m);
    // What the far end sent into a closed port is lost; what the port sent
    // is on the line and still arrives.
    s_->open = false;
    s_->farside.clear();
    s_->arrived.clear();
    // The drop of the lines at close is not written to the history.
    s_->rts = s_->dtr = false;
  }

 private:
  void called() const {
    std::function<void()> look;
    {
      std::lock_guard g(s_->m);
      // Copied under m but run after its release, so that `look` may call the peer's own methods,
      // which lock m.
      look = s_->look;
    }
    if (look) look();
  }

  std::shared_ptr<ScriptState> s_;
};

// One slot for each COM index; an empty one makes the open fail.
std::array<std::unique_ptr<Peer>, kComNames> peers;

std::unique_ptr<Device> openscripteddevice(int port, const std::string&, OpenFailure& why) {
  if (port < 0 || port >= kComNames || !peers[port]) {
    why.words = "COM" + std::to_string(port + 1) + ": no scripted device";
    return nullptr;
  }
  auto s = peers[port]->s;
  {
    std::lock_guard g(s->m);
    if (!s->refusal.words.empty()) {
      why = s->refusal;
      return nullptr;
    }
    s->open = true;
    // A fresh open finds a device that had been hung up, with no plugin() needed.
    s->hungup = false;
  }
  return std::make_unique<ScriptedDevice>(s);
}

// The product knows no scripted device: the kind exists in the programs
// this file is linked into, the tests.
[[maybe_unused]] const bool registered = [] {
  addportkind({"scripted", PortWord::whole, openscripteddevice,
               [](const std::string&, const PortSurvey&) -> std::string {
                 return "the scripted test device";
               }});
  return true;
}();

}  // namespace

// References handed out by sermapscripted end here, while a device still open keeps its state
// through its own shared_ptr.
void forgetscripted() {
  for (auto& p : peers) p.reset();
}

ScriptedPeer& sermapscripted(int port) {
  // An index out of range is moved to the nearest valid one, so -1 maps COM1.
  port = std::clamp(port, 0, kComNames - 1);
  // Closed before the peer is replaced, or the open device would go on with the old peer's state.
  if (kit::thekit().ports[port]) serclose(port);
  peers[port] = std::make_unique<Peer>();
  setportmapentry(port, "scripted", "a scripted test device");
  return *peers[port];
}

}  // namespace quolan
