#include "serial/devices/rfc2217.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/clock.h"
#include "serial/devices/connect.h"
#include "serial/devices/telnet.h"
#include "serial/errors.h"
#include "serial/parity.h"

namespace quolan {

namespace {

namespace tn = telnet;

// Received bytes kept aside while waiting for answers; past this the socket
// is left to hold them.
constexpr size_t kAsideMax = 65536;
// The most data bytes one write takes: a program's large write (64 KiB)
// goes in one send.
constexpr size_t kAtOnce = 65536;

std::string failure(int e) {
  if (e == ECONNRESET || e == EPIPE) return "the server closed the connection (reset)";
  return std::string("the connection failed: ") + strerror(e);
}

const char* parityname(int parity) {
  return knownparity(parity) ? kParities[parity].words : "that parity";
}

class Rfc2217Device : public Device {
 public:
  Rfc2217Device(int fd, std::string name, const Rfc2217Timing& timing)
      : sock_(fd), name_(std::move(name)), timing_(timing) {
    int one = 1;
    setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A server that vanishes without a word is noticed within about a minute.
    int idle = 30, interval = 10, probes = 3;
    setsockopt(sock_, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setsockopt(sock_, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(sock_, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(sock_, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    setlowat(LineConfig{});
  }
  ~Rfc2217Device() override { close(); }

  bool negotiate(std::string& reason);

  int fd() const override { return gone_ ? -1 : sock_; }
  short ownevents() const override { return codec_.pendingsize() ? POLLOUT : 0; }
  int64_t nextevent(int64_t now) override;
  void poke(int64_t now) override;
  bool gone() const override { return gone_; }
  ssize_t read(uint8_t* buf, size_t n, int64_t now) override;
  ssize_t write(const uint8_t* buf, size_t n, int64_t now) override;
  int pending(int64_t now) override;
  // Bytes are paced by TCP and the server, not at the line's rate here: a
  // socket's queue drains as fast as the far end takes it. pending() still
  // tells when every byte has been taken.
  bool hasqueue() const override { return false; }
  // Its calls are a few system calls on the socket and time nothing (only
  // pending() sets a time to look again, and the service alone asks it):
  // the system's thread may move its bytes itself.
  bool direct() const override { return true; }
  int setline(const LineConfig& line, std::string& reason) override;
  int modeminputs(int64_t now) override;
  void setoutputs(bool rts, bool dtr) override;
  void close() override;
  // Let go at once, owing nothing (a failed open).
  void abandon() { gone_ = true; }

 private:
  bool flush();
  bool receive(int timeoutms);
  void lost(const std::string& why);
  std::string gonereason() const;
  void setlowat(const LineConfig& line);
  void takeevents() { codec_.takeevents(); }
  // No room to put more data aside: answers behind it cannot be read now.
  bool asidefull() const { return aside_.size() - asidepos_ >= kAsideMax; }

  int sock_;
  std::string name_;
  Rfc2217Timing timing_;
  tn::Codec codec_;
  std::string aside_;  // data received while waiting for answers
  size_t asidepos_ = 0;
  bool gone_ = false;
  std::string why_;
  LineConfig line_;
  bool haveline_ = false;
  bool controlsent_ = false;
  bool rts_ = false;
  bool dtr_ = false;
  bool haveoutputs_ = false;
  // Commands this server has once left unanswered: not waited for again.
  bool silent_[tn::kPurgeData + 1] = {};
  int lowat_ = 256;
  // While the socket holds unacknowledged bytes, look again after a growing pause.
  int64_t recheckat_ = kNever;
  int64_t recheckpause_ = 0;
};

void Rfc2217Device::lost(const std::string& why) {
  if (!gone_) why_ = name_ + ": " + why;
  gone_ = true;
}

std::string Rfc2217Device::gonereason() const {
  // A server turning us away often says why first ("Port already in use").
  std::string said;
  for (char c : aside_.substr(asidepos_, 200)) {
    if (c == '\r' || c == '\n') {
      if (!said.empty()) break;
    } else if (c >= ' ' && c < 127) {
      said.push_back(c);
    } else {
      said.clear();
      break;
    }
  }
  return said.empty() ? why_ : why_ + ": \"" + said + "\"";
}

void Rfc2217Device::setlowat(const LineConfig& line) {
  // The socket takes more while less than about 50 ms of the line's output
  // waits unsent in it: enough to keep a fast link busy, little enough that
  // a hold takes hold behind at most one write.
  long perchar = std::max(1, charbits(line));
  long bytes = line.baud / perchar / 20;
  lowat_ = int(std::clamp(bytes, 256L, 16384L));
  setsockopt(sock_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowat_, sizeof lowat_);
}

bool Rfc2217Device::flush() {
  while (!gone_ && codec_.pendingsize()) {
    ssize_t k = ::send(sock_, codec_.pending(), codec_.pendingsize(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (k > 0) {
      codec_.consume(size_t(k));
    } else if (k < 0 && errno == EINTR) {
      continue;
    } else if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    } else {
      lost(k < 0 ? failure(errno) : "the connection failed");
      return false;
    }
  }
  return !gone_;
}

// Wait up to `timeoutms` for the socket, send what is owed and decode what
// came; data bytes are put aside for read(). False once the connection is gone.
bool Rfc2217Device::receive(int timeoutms) {
  pollfd p{sock_, short((asidefull() ? 0 : POLLIN) | (codec_.pendingsize() ? POLLOUT : 0)), 0};
  if (!p.events) return true;
  int r = ::poll(&p, 1, std::max(0, timeoutms));
  if (r < 0) return errno == EINTR;
  if (r == 0) return true;
  if (p.revents & POLLOUT) flush();
  if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
    uint8_t raw[4096];
    size_t want = std::min(sizeof raw, kAsideMax - (aside_.size() - asidepos_));
    ssize_t k = ::recv(sock_, raw, want, MSG_DONTWAIT);
    if (k == 0) {
      lost("the server closed the connection");
    } else if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      lost(failure(errno));
    } else if (k > 0) {
      uint8_t data[sizeof raw];
      size_t got = codec_.decode(raw, size_t(k), data);
      aside_.append(reinterpret_cast<const char*>(data), got);
      flush();
    }
  }
  return !gone_;
}

bool Rfc2217Device::negotiate(std::string& reason) {
  codec_.start();
  flush();
  const int64_t deadline = monotonicms() + timing_.negotiate;
  while (!gone_ && !codec_.comport() && !codec_.comportrefused() && !asidefull()) {
    int64_t left = deadline - monotonicms();
    if (left <= 0) break;
    receive(int(left));
  }
  takeevents();
  if (gone_) {
    reason = gonereason();
    return false;
  }
  if (!codec_.comport()) {
    reason = name_ + (codec_.comportrefused()
                          ? ": the server refuses com port control (RFC 2217); is the port set up "
                            "for plain Telnet or raw TCP?"
                          : ": no RFC 2217 answer from the server within " +
                                secondstext(timing_.negotiate) + "; is it a raw TCP port?");
    return false;
  }
  // Every modem line change is to be told.
  codec_.request(tn::kSetModemStateMask, 0xFF);
  flush();
  return true;
}

int64_t Rfc2217Device::nextevent(int64_t now) {
  // Bytes put aside are no event of their own: every call that put them
  // there is followed by a step of the kit, and so is every resume and
  // every room made in the ring.
  if (recheckat_ == kNever) return kNever;
  if (recheckat_ > now) return recheckat_;
  // Due: look now, so that a busy kit never finds the same past time again.
  return pending(now) > 0 ? recheckat_ : now;
}

void Rfc2217Device::poke(int64_t) {
  if (codec_.pendingsize()) flush();
}

ssize_t Rfc2217Device::read(uint8_t* buf, size_t n, int64_t) {
  if (n == 0) {
    errno = EAGAIN;
    return -1;
  }
  size_t aside = aside_.size() - asidepos_;
  if (aside) {
    size_t k = std::min(n, aside);
    std::memcpy(buf, aside_.data() + asidepos_, k);
    asidepos_ += k;
    if (asidepos_ == aside_.size()) {
      aside_.clear();
      asidepos_ = 0;
    }
    return ssize_t(k);
  }
  if (gone_) return 0;
  uint8_t raw[16384];
  ssize_t k = ::recv(sock_, raw, std::min(n, sizeof raw), MSG_DONTWAIT);
  if (k == 0) {
    lost("the server closed the connection");
    return 0;
  }
  if (k < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return -1;
    int e = errno;
    lost(failure(e));
    errno = e;
    return -1;
  }
  // Data bytes are never more than the socket bytes they came in, so they fit.
  size_t got = codec_.decode(raw, size_t(k), buf);
  takeevents();
  if (codec_.pendingsize()) flush();
  if (got == 0) {
    errno = EAGAIN;  // nothing but protocol this time; the link is alive
    return -1;
  }
  return ssize_t(got);
}

ssize_t Rfc2217Device::write(const uint8_t* buf, size_t n, int64_t) {
  if (gone_) {
    errno = EPIPE;
    return -1;
  }
  if (codec_.pendingsize() && !flush()) {
    errno = EPIPE;
    return -1;
  }
  if (codec_.pendingsize()) {
    errno = EAGAIN;
    return -1;
  }
  // Below the low mark (where poll() says POLLOUT) the socket takes all it
  // is given, escaped into one buffer for one send: a send costs about as
  // much for a few hundred bytes as for thousands.
  int unsent = 0;
  if (ioctl(sock_, SIOCOUTQNSD, &unsent) < 0) unsent = 0;
  if (unsent >= lowat_) {
    errno = EAGAIN;
    return -1;
  }
  size_t take = std::min(n, kAtOnce);
  codec_.encode(buf, take);
  if (!flush()) {
    errno = EPIPE;
    return -1;
  }
  recheckpause_ = 0;
  return ssize_t(take);
}

int Rfc2217Device::pending(int64_t now) {
  int queued = 0;
  if (!gone_ && ioctl(sock_, SIOCOUTQ, &queued) < 0) queued = 0;
  int total = queued + int(codec_.pendingsize());
  if (total > 0) {
    // No poll event tells when the far end has taken the bytes: look again
    // soon, then less and less often while it does not.
    recheckpause_ = std::clamp<int64_t>(recheckpause_ * 2, 1'000'000, 500'000'000);
    recheckat_ = now + recheckpause_;
  } else {
    recheckat_ = kNever;
    recheckpause_ = 0;
  }
  return total;
}

int Rfc2217Device::setline(const LineConfig& line, std::string& reason) {
  if (gone_) {
    reason = why_;
    return SER_BADPARAM;
  }
  if (!validline(line)) {
    reason = name_ + ": not a line setting the kit offers";
    return SER_BADPARAM;
  }
  struct Ask {
    uint8_t command;
    uint32_t value;
    bool answered = false;
    uint32_t answer = 0;
  };
  Ask asks[] = {{tn::kSetBaud, uint32_t(line.baud)},
                {tn::kSetDataSize, uint32_t(line.databits)},
                {tn::kSetParity, tn::comparity(line.parity)},
                {tn::kSetStopSize, uint32_t(line.stopbits)},
                {tn::kSetControl, tn::kControlNoFlow}};
  size_t count = controlsent_ ? 4 : 5;
  takeevents();
  for (size_t i = 0; i < count; ++i) codec_.request(asks[i].command, asks[i].value);
  controlsent_ = true;
  flush();

  auto waiting = [&] {
    for (size_t i = 0; i < count; ++i)
      if (!asks[i].answered && !silent_[asks[i].command]) return true;
    return false;
  };
  const int64_t deadline = monotonicms() + timing_.answer;
  while (!gone_ && waiting() && !asidefull()) {
    int64_t left = deadline - monotonicms();
    if (left <= 0) break;
    receive(int(left));
    for (auto& e : codec_.takeevents()) {
      for (size_t i = 0; i < count; ++i) {
        if (asks[i].command == e.command && !asks[i].answered) {
          asks[i].answered = true;
          asks[i].answer = e.value;
          break;
        }
      }
    }
  }
  if (gone_) {
    reason = gonereason();
    return SER_BADPARAM;
  }
  for (size_t i = 0; i < count; ++i)
    if (!asks[i].answered) silent_[asks[i].command] = true;

  std::string refused;
  for (size_t i = 0; i < 4 && refused.empty(); ++i) {
    const Ask& a = asks[i];
    if (!a.answered || a.answer == a.value) continue;
    switch (a.command) {
      case tn::kSetBaud:
        refused =
            std::to_string(line.baud) + " baud (it answered " + std::to_string(a.answer) + ")";
        break;
      case tn::kSetDataSize:
        refused = std::to_string(line.databits) + " data bits (it answered " +
                  std::to_string(a.answer) + ")";
        break;
      case tn::kSetParity:
        refused = parityname(line.parity);
        break;
      default:
        refused = std::to_string(line.stopbits) + " stop bits (it answered " +
                  std::to_string(a.answer) + ")";
        break;
    }
  }
  if (!refused.empty()) {
    // Put the line back as it was; those answers need no waiting for.
    if (haveline_) {
      codec_.request(tn::kSetBaud, uint32_t(line_.baud));
      codec_.request(tn::kSetDataSize, uint32_t(line_.databits));
      codec_.request(tn::kSetParity, tn::comparity(line_.parity));
      codec_.request(tn::kSetStopSize, uint32_t(line_.stopbits));
      flush();
    }
    reason = name_ + ": the server refused " + refused;
    return SER_BADPARAM;
  }
  line_ = line;
  haveline_ = true;
  setlowat(line);
  return 0;
}

int Rfc2217Device::modeminputs(int64_t) {
  uint8_t m = codec_.modemstate();
  return (m & tn::kModemCTS ? kCTS : 0) | (m & tn::kModemDSR ? kDSR : 0) |
         (m & tn::kModemCD ? kCD : 0) | (m & tn::kModemRI ? kRI : 0);
}

void Rfc2217Device::setoutputs(bool rts, bool dtr) {
  if (gone_) return;
  // Servers on devices without modem lines never answer these: nothing waits.
  if (!haveoutputs_ || rts != rts_)
    codec_.request(tn::kSetControl, rts ? tn::kControlRtsOn : tn::kControlRtsOff);
  if (!haveoutputs_ || dtr != dtr_)
    codec_.request(tn::kSetControl, dtr ? tn::kControlDtrOn : tn::kControlDtrOff);
  rts_ = rts;
  dtr_ = dtr;
  haveoutputs_ = true;
  flush();
}

void Rfc2217Device::close() {
  if (sock_ < 0) return;
  if (!gone_) {
    // Hand over what is still owed, then say we are done and let the server
    // finish with it: closing with its answers unread would reset the
    // connection and could cost the last bytes.
    const int64_t deadline = monotonicms() + timing_.closing;
    while (!gone_ && codec_.pendingsize()) {
      int64_t left = deadline - monotonicms();
      if (left <= 0) break;
      pollfd p{sock_, POLLOUT, 0};
      if (::poll(&p, 1, int(left)) > 0) flush();
    }
    ::shutdown(sock_, SHUT_WR);
    while (true) {
      int64_t left = deadline - monotonicms();
      if (left <= 0) break;
      pollfd p{sock_, POLLIN, 0};
      if (::poll(&p, 1, int(left)) <= 0) break;
      uint8_t scrap[4096];
      ssize_t k = ::recv(sock_, scrap, sizeof scrap, MSG_DONTWAIT);
      if (k == 0 || (k < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
  }
  ::close(sock_);
  sock_ = -1;
  gone_ = true;
}

}  // namespace

bool isrfc2217spec(const std::string& spec) { return spec.rfind(kRfc2217Scheme, 0) == 0; }

bool parserfc2217(const std::string& spec, std::string& host, std::string& port,
                  std::string& reason) {
  auto bad = [&](const char* why) {
    reason = "\"" + spec + "\": " + why + " (the form is rfc2217://HOST:PORT)";
    return false;
  };
  if (!isrfc2217spec(spec)) return bad("not a network port");
  std::string rest = spec.substr(std::strlen(kRfc2217Scheme));
  size_t colon;
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
      return bad("an IPv6 address needs brackets and a port");
    host = rest.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = rest.rfind(':');
    if (colon == std::string::npos) return bad("no port");
    host = rest.substr(0, colon);
    if (host.find(':') != std::string::npos) return bad("an IPv6 address needs brackets");
  }
  port = rest.substr(colon + 1);
  if (host.empty()) return bad("no host");
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stol(port) < 1 || std::stol(port) > 65535)
    return bad("the port must be a number from 1 to 65535");
  if (host.find_first_of("/?#@ ") != std::string::npos) return bad("not a host name");
  return true;
}

std::unique_ptr<Device> rfc2217overstream(int fd, const std::string& name, std::string& reason,
                                          const Rfc2217Timing& timing) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  auto dev = std::make_unique<Rfc2217Device>(fd, name, timing);
  if (!dev->negotiate(reason)) {
    dev->abandon();
    return nullptr;
  }
  return dev;
}

std::unique_ptr<Device> openrfc2217device(const std::string& spec, std::string& reason,
                                          const Rfc2217Timing& timing) {
  std::string host, port;
  if (!parserfc2217(spec, host, port, reason)) return nullptr;
  int fd = connectbounded(host, port, timing.connect, reason);
  if (fd < 0) return nullptr;
  return rfc2217overstream(fd, servername(host, port), reason, timing);
}

}  // namespace quolan
