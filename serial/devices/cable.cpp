#include "serial/devices/cable.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/clock.h"
#include "serial/devices/paced.h"
#include "serial/errors.h"

namespace quolan {

namespace {

// Characters the transmitter takes ahead of the line: a UART's FIFO of 16,
// or 20 ms of the line where that is more, so that fast lines are refilled
// no more often than slow ones.
int64_t fifo(int64_t ct) { return std::max<int64_t>(16, 20'000'000 / ct); }
// The kit hears of a transmitter running low at this many characters left,
// so it can refill it before the line goes idle.
constexpr int kLowWater = 4;
// The receiving side wakes the kit when this many characters are in (or
// the last of a shorter burst), as a UART's FIFO trigger level does, and
// not more often than a release interval (paced.h).
constexpr size_t kTrigger = 8;
// Bytes taken from the socket and not yet read stay below this, so that a
// full receive ring holds the rest back in the socket, and so the sender:
// 256, or what the far end's transmitter holds ahead of its line where that
// is more. Bytes are timed as they are taken, so a receiving side that
// comes late (it wakes once a release interval, paced.h) still has all
// the sender's line in hand.
size_t inlimit(int64_t ct) { return size_t(std::max<int64_t>(256, fifo(ct))); }
// Framed bytes the socket has not taken: past this the transmitter waits.
constexpr size_t kOutLimit = 1024;
constexpr int64_t kRejoinRetry = 1'000'000'000;
constexpr int64_t kLockPatience = 2'000'000'000;
// As the kit's own close wait: a far end that stops reading never holds us.
constexpr int64_t kCloseDrain = 500'000'000;

std::string errtext(const std::string& what, int err) { return what + ": " + std::strerror(err); }

bool validname(const std::string& name) {
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string frame(uint8_t type, const std::string& payload) {
  std::string s;
  s.push_back(char(type));
  s.push_back(char(payload.size()));
  return s + payload;
}

// Held while an end looks for its partner, so that two openers never both
// find a dead end's socket and replace each other's listener. A live end
// holds it for microseconds; a dead one not at all.
class RendezvousLock {
 public:
  explicit RendezvousLock(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    const int64_t until = monotonicnow() + kLockPatience;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || monotonicnow() > until) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
      const timespec ms{0, 1'000'000};
      ::nanosleep(&ms, nullptr);
    }
  }
  ~RendezvousLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool socketaddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return true;
}

}  // namespace

std::string cablehello() {
  return frame(cableframe::hello, std::string(1, char(cableframe::version)));
}

std::string cabledata(const uint8_t* bytes, size_t n) {
  std::string s;
  while (n > 0) {
    const size_t chunk = std::min<size_t>(n, 255);
    s += frame(cableframe::data, std::string(reinterpret_cast<const char*>(bytes), chunk));
    bytes += chunk;
    n -= chunk;
  }
  return s;
}

std::string cableline(const LineConfig& line) {
  std::string p;
  const uint32_t baud = uint32_t(line.baud);
  for (int i = 0; i < 4; ++i) p.push_back(char((baud >> (8 * i)) & 0xff));
  p.push_back(char(line.databits));
  p.push_back(char(line.parity));
  p.push_back(char(line.stopbits));
  return frame(cableframe::line, p);
}

std::string cablemodem(bool rts, bool dtr) {
  return frame(cableframe::modem, std::string(1, char((rts ? 1 : 0) | (dtr ? 2 : 0))));
}

std::string cablerefuse(const std::string& why) {
  return frame(cableframe::refuse, why.substr(0, 255));
}

std::string cablebreak(int ms) {
  const int v = std::clamp(ms, 0, 65535);
  return frame(cableframe::brk, std::string{char(v & 0xff), char(v >> 8)});
}

void CableParser::feed(const uint8_t* bytes, size_t n, CableSink& sink) {
  size_t i = 0;
  while (i < n) {
    switch (state_) {
      case State::type:
        type_ = bytes[i++];
        state_ = State::length;
        break;
      case State::length:
        length_ = bytes[i++];
        payload_.clear();
        state_ = State::payload;
        if (length_ == 0) finish(sink);
        break;
      case State::payload: {
        const size_t take = std::min(length_, n - i);
        if (type_ == cableframe::data)
          sink.ondata(bytes + i, take);  // straight through, however the stream was cut
        else
          payload_.append(reinterpret_cast<const char*>(bytes + i), take);
        i += take;
        length_ -= take;
        if (length_ == 0) finish(sink);
        break;
      }
    }
  }
}

void CableParser::finish(CableSink& sink) {
  state_ = State::type;
  const auto* p = reinterpret_cast<const uint8_t*>(payload_.data());
  switch (type_) {
    case cableframe::hello:
      if (payload_.size() >= 1) sink.onhello(p[0]);
      break;
    case cableframe::line:
      if (payload_.size() == 7) {
        LineConfig line;
        line.baud = long(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                         uint32_t(p[3]) << 24);
        line.databits = p[4];
        line.parity = p[5];
        line.stopbits = p[6];
        if (validline(line)) sink.online(line);
      }
      break;
    case cableframe::modem:
      if (payload_.size() == 1) sink.onmodem(p[0] & 1, p[0] & 2);
      break;
    case cableframe::refuse:
      sink.onrefuse(payload_);
      break;
    case cableframe::brk:
      if (payload_.size() == 2) sink.onbreak(int(p[0]) | int(p[1]) << 8);
      break;
    default:
      break;
  }
  payload_.clear();
}

std::string CableEnd::directory(std::string& reason) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string base = runtime && *runtime ? runtime : "/tmp";
  const std::string dir = base + "/quolan-" + std::to_string(::geteuid());
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // The umask may have taken bits the owner needs; it never adds any.
    if (::chmod(dir.c_str(), 0700) == 0) return dir;
    reason = errtext(dir, errno);
    return "";
  }
  if (errno != EEXIST) {
    reason = errtext(dir, errno);
    return "";
  }
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) {
    reason = errtext(dir, errno);
    return "";
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    reason = dir + " is not a directory only you can enter; no cable is made there";
    return "";
  }
  return dir;
}

CableEnd::CableEnd() : rejoinat_(kNever) {}

CableEnd::~CableEnd() { close(); }

std::string CableEnd::path(const char* suffix) const { return dir_ + "/" + name_ + suffix; }

bool CableEnd::open(const std::string& name, std::string& reason) {
  if (open_) return true;
  const std::string label = kCableScheme + name;
  if (!validname(name)) {
    reason = label + ": a cable's name takes letters, digits, '.', '_' and '-'";
    return false;
  }
  dir_ = directory(reason);
  if (dir_.empty()) return false;
  name_ = name;
  for (const char* slot : {".0", ".1"}) {
    const int fd = ::open(path(slot).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      reason = errtext(path(slot), errno);
      return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      slotfd_ = fd;
      break;
    }
    ::close(fd);
  }
  if (slotfd_ < 0) {
    reason = label + " already joins two ends";
    return false;
  }
  epollfd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epollfd_ < 0 || !rendezvous(reason)) {
    if (epollfd_ < 0) reason = errtext(label, errno);
    if (epollfd_ >= 0) ::close(epollfd_);
    ::close(slotfd_);
    epollfd_ = slotfd_ = -1;
    return false;
  }
  open_ = true;
  return true;
}

void CableEnd::openconnected(int fd) {
  epollfd_ = ::epoll_create1(EPOLL_CLOEXEC);
  open_ = true;
  canrejoin_ = false;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  joinpeer(fd);
}

bool CableEnd::rendezvous(std::string& reason) {
  const std::string label = kCableScheme + name_;
  sockaddr_un addr;
  if (!socketaddress(path(".sock"), addr)) {
    reason = label + ": the path of its socket is too long";
    return false;
  }
  RendezvousLock lock(path(".lock"));
  if (!lock.held()) {
    reason = label + ": another opener holds it and does not let go";
    return false;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    reason = errtext(label, errno);
    return false;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    joinpeer(fd);
    return true;
  }
  if (errno != ECONNREFUSED && errno != ENOENT) {
    reason = errtext(label, errno);
    ::close(fd);
    return false;
  }
  // Nobody listens: a socket left there is a dead end's, and ours replaces it.
  ::unlink(path(".sock").c_str());
  struct stat st;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
      ::stat(path(".sock").c_str(), &st) != 0) {
    reason = errtext(label, errno);
    ::close(fd);
    return false;
  }
  listenino_ = st.st_ino;
  listenfd_ = fd;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  ::epoll_ctl(epollfd_, EPOLL_CTL_ADD, fd, &ev);
  return true;
}

void CableEnd::joinpeer(int fd) {
  peerfd_ = fd;
  greeted_ = false;
  parser_ = CableParser();
  out_ = cablehello() + cableline(line_) + cablemodem(rts_, dtr_);
  peerinterest_ = 0;
  epoll_event ev{};
  ev.data.fd = fd;
  ::epoll_ctl(epollfd_, EPOLL_CTL_ADD, fd, &ev);
  rejoinat_ = kNever;
  flush();
  updateinterest();
}

void CableEnd::droppeer(int64_t now) {
  if (peerfd_ < 0) return;
  ::epoll_ctl(epollfd_, EPOLL_CTL_DEL, peerfd_, nullptr);
  ::close(peerfd_);
  peerfd_ = -1;
  greeted_ = false;
  peerrts_ = peerdtr_ = false;
  peerline_ = LineConfig();
  out_.clear();
  // A listener stays where it is; an end that had joined one looks again,
  // since that listener may be the one that left.
  if (listenfd_ < 0 && canrejoin_) rejoinat_ = now;
}

void CableEnd::stoplistening() {
  if (listenfd_ < 0) return;
  {
    RendezvousLock lock(path(".lock"));
    struct stat st;
    if (lock.held() && ::stat(path(".sock").c_str(), &st) == 0 && st.st_ino == listenino_)
      ::unlink(path(".sock").c_str());
  }
  ::epoll_ctl(epollfd_, EPOLL_CTL_DEL, listenfd_, nullptr);
  ::close(listenfd_);
  listenfd_ = -1;
}

void CableEnd::close() {
  if (!open_) return;
  // What the transmitter took still reaches the far end, as a driver's
  // queue does after close; a far end that stops reading does not hold us.
  const int64_t until = monotonicnow() + kCloseDrain;
  while (peerfd_ >= 0 && !out_.empty() && monotonicnow() < until) {
    pollfd p{peerfd_, POLLOUT, 0};
    if (::poll(&p, 1, 50) < 0 && errno != EINTR) break;
    if (p.revents & (POLLERR | POLLHUP)) break;
    flush();
  }
  // The socket goes before the partner hears of the close, so that it
  // never finds us still listening when it looks for a new partner.
  stoplistening();
  if (peerfd_ >= 0) ::close(peerfd_);
  peerfd_ = -1;
  if (epollfd_ >= 0) ::close(epollfd_);
  epollfd_ = -1;
  // The slot goes last, so an opener that takes it finds our socket gone.
  if (slotfd_ >= 0) ::close(slotfd_);
  slotfd_ = -1;
  open_ = false;
  greeted_ = false;
  peerrts_ = peerdtr_ = false;
  in_.clear();
  out_.clear();
  uart_.skip(lastdue_);
  rejoinat_ = kNever;
}

void CableEnd::queue(const std::string& frame) {
  if (peerfd_ >= 0) out_ += frame;
}

void CableEnd::flush() {
  while (peerfd_ >= 0 && !out_.empty()) {
    const ssize_t n = ::send(peerfd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      out_.erase(0, size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // no room now; a broken stream shows on the reading side
    }
  }
}

void CableEnd::acceptpending(int64_t now) {
  for (;;) {
    const int fd = ::accept4(listenfd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (peerfd_ >= 0) {
      // With two slots a newcomer means our partner has just left; make
      // sure of it before turning the newcomer away.
      receive(now);
      pollfd p{peerfd_, POLLIN | POLLRDHUP, 0};
      if (peerfd_ >= 0 && ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)))
        droppeer(now);
    }
    if (peerfd_ >= 0) {
      const std::string no = cablerefuse(kCableScheme + name_ + " already joins two ends");
      (void)!::send(fd, no.data(), no.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(fd);
      continue;
    }
    joinpeer(fd);
  }
}

void CableEnd::receive(int64_t now) {
  now_ = now;
  uint8_t buf[256];
  while (peerfd_ >= 0 && in_.size() < inlimit(charns(peerline_))) {
    const size_t room = inlimit(charns(peerline_)) - in_.size();
    const ssize_t n = ::recv(peerfd_, buf, std::min(room, sizeof buf), MSG_DONTWAIT);
    if (n > 0) {
      parser_.feed(buf, size_t(n), *this);
      if (refused_) {
        // Turned away by a listener that has its pair already: look again
        // later, when one of them may have left.
        refused_ = false;
        droppeer(now);
        if (canrejoin_) rejoinat_ = now + kRejoinRetry;
        return;
      }
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      droppeer(now);  // end of stream, or a broken one: the far end is gone
    }
  }
}

void CableEnd::onhello(int) { greeted_ = true; }

void CableEnd::ondata(const uint8_t* bytes, size_t n) {
  if (refused_) return;  // whatever follows a refusal is no partner's data
  const int64_t ct = charns(peerline_);
  if (peerline_ == line_ && uart_.quiet()) {
    for (size_t i = 0; i < n; ++i) {
      // A byte is in when its stop bit is, and never sooner than a character
      // after the one before it.
      const int64_t due = std::max(now_, lastdue_) + ct;
      in_.push_back({maskdata(bytes[i], peerline_.databits), LineError::none, due});
      lastdue_ = due;
    }
    uart_.skip(lastdue_);
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    const int64_t start = std::max(now_, lastdue_);
    uart_.character(bytes[i], peerline_, start);
    lastdue_ = start + ct;
  }
  arrive(lastdue_);
}

void CableEnd::onbreak(int ms) {
  if (refused_ || ms <= 0) return;
  const int64_t start = std::max(now_, lastdue_);
  uart_.space(start, start + ms * 1'000'000LL);
  lastdue_ = start + ms * 1'000'000LL + charns(peerline_);
  arrive(lastdue_);
}

// What the receiver made of the far end's line up to `until` joins the bytes in.
void CableEnd::arrive(int64_t until) {
  sampled_.clear();
  uart_.sample(until, sampled_);
  for (const Received& r : sampled_) in_.push_back({r.byte, r.error, r.at});
}

// A character half sampled when the far end's line went quiet is in once
// its stop bit's time has passed: the line was at mark meanwhile.
void CableEnd::settle(int64_t now) {
  if (!uart_.quiet()) arrive(std::max(now, lastdue_));
}

void CableEnd::online(const LineConfig& line) { peerline_ = line; }

void CableEnd::onmodem(bool rts, bool dtr) {
  peerrts_ = rts;
  peerdtr_ = dtr;
}

void CableEnd::onrefuse(const std::string&) { refused_ = true; }

void CableEnd::updateinterest() {
  if (peerfd_ < 0) return;
  uint32_t want = 0;
  if (in_.size() < inlimit(charns(peerline_))) want |= EPOLLIN | EPOLLRDHUP;
  if (!out_.empty()) want |= EPOLLOUT;
  if (want == peerinterest_) return;
  epoll_event ev{};
  ev.events = want;
  ev.data.fd = peerfd_;
  ::epoll_ctl(epollfd_, EPOLL_CTL_MOD, peerfd_, &ev);
  peerinterest_ = want;
}

short CableEnd::ownevents() const { return epollfd_ >= 0 ? POLLIN : 0; }

int64_t CableEnd::nextevent(int64_t now) {
  settle(now);
  int64_t next = std::min(rejoinat_, uart_.pendingat());
  const int64_t ct = charns(line_);
  if (linefree_ > now) {
    const int64_t low = linefree_ - kLowWater * ct;
    next = std::min(next, low > now ? low : linefree_);
  }
  // Only times still ahead: bytes already due wait for the kit's room.
  size_t due = 0;
  while (due < in_.size() && in_[due].due <= now) ++due;
  if (due < in_.size())
    next = std::min(next, releaseat(in_[std::min(in_.size(), due + kTrigger) - 1].due,
                                    in_.back().due, released_));
  return next;
}

void CableEnd::poke(int64_t now) {
  if (!open_) return;
  if (listenfd_ >= 0) acceptpending(now);
  flush();
  receive(now);
  if (canrejoin_ && peerfd_ < 0 && listenfd_ < 0 && rejoinat_ != kNever && now >= rejoinat_) {
    rejoinat_ = kNever;
    std::string reason;
    if (!rendezvous(reason)) rejoinat_ = now + kRejoinRetry;
  }
  updateinterest();
}

ssize_t CableEnd::read(uint8_t* buf, size_t n, int64_t now) {
  if (open_) receive(now);
  settle(now);
  size_t got = 0;
  while (got < n && !in_.empty() && in_.front().due <= now) {
    const Arrival& a = in_.front();
    if (a.error != LineError::none) tally(errors_, a.error);
    buf[got++] = a.byte;
    in_.pop_front();
  }
  if (got > 0) released_ = now;
  if (open_ && got > 0) receive(now);
  updateinterest();
  if (got == 0) {
    errno = EAGAIN;
    return -1;
  }
  return ssize_t(got);
}

ssize_t CableEnd::write(const uint8_t* buf, size_t n, int64_t now) {
  const int64_t ct = charns(line_);
  if (linefree_ < now) linefree_ = now;
  size_t taken = 0;
  if (open_ && out_.size() < kOutLimit) {
    const int64_t busy = (linefree_ - now + ct - 1) / ct;
    taken = std::min<size_t>(n, size_t(std::max<int64_t>(fifo(ct) - busy, 0)));
  }
  if (taken > 0) {
    std::string masked(reinterpret_cast<const char*>(buf), taken);
    for (char& c : masked) c = char(maskdata(uint8_t(c), line_.databits));
    // With nobody at the far end the bytes still take their time, and vanish.
    queue(cabledata(reinterpret_cast<const uint8_t*>(masked.data()), taken));
    linefree_ += int64_t(taken) * ct;
    flush();
    updateinterest();
  }
  if (taken == 0) {
    errno = EAGAIN;
    return -1;
  }
  return ssize_t(taken);
}

int CableEnd::pending(int64_t now) {
  if (linefree_ <= now) return 0;
  const int64_t ct = charns(line_);
  return int((linefree_ - now + ct - 1) / ct);
}

int CableEnd::setline(const LineConfig& line, std::string& reason) {
  if (!validline(line)) {
    reason = kCableScheme + name_ + ": no such line settings";
    return SER_BADPARAM;
  }
  line_ = line;
  uart_.receiver(line);
  queue(cableline(line));
  flush();
  updateinterest();
  return 0;
}

int CableEnd::sendbreak(int ms, int64_t now) {
  if (!open_ || ms <= 0) return -1;
  ms = std::min(ms, 65535);
  now_ = now;
  // The break starts no sooner than what the transmitter already holds is out.
  linefree_ = std::max(linefree_, now_) + ms * 1'000'000LL + charns(line_);
  queue(cablebreak(ms));
  flush();
  updateinterest();
  return 0;
}

int CableEnd::modeminputs(int64_t) { return (peerrts_ ? kCTS : 0) | (peerdtr_ ? kDSR | kCD : 0); }

void CableEnd::setoutputs(bool rts, bool dtr) {
  if (rts == rts_ && dtr == dtr_) return;
  rts_ = rts;
  dtr_ = dtr;
  queue(cablemodem(rts, dtr));
  flush();
  updateinterest();
}

std::unique_ptr<Device> opencabledevice(const std::string& name, std::string& reason) {
  auto end = std::make_unique<CableEnd>();
  if (!end->open(name, reason)) return nullptr;
  return end;
}

}  // namespace quolan
