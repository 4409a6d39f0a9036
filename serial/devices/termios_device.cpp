// Real serial ports and ptys through termios and the modem-control ioctls.
#include "serial/devices/termios_device.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text.h"
#include "serial/devices/holder.h"
#include "serial/devices/markedinput.h"
#include "serial/devices/pathwatch.h"
#include "serial/devices/ttyline.h"

// The kernel's modem-control bit for internal loopback; glibc does not
// export it.
#ifndef TIOCM_LOOP
#define TIOCM_LOOP 0x8000
#endif

namespace quolan {

namespace {

class TermiosDevice : public Device {
 public:
  TermiosDevice(int fd, std::string path, const TtySnapshot& original, const LineErrors& before)
      : fd_(fd),
        tty_(fd),
        path_(std::move(path)),
        original_(original),
        live_(original.t),
        errors_(before),
        carried_(before) {
    int bits;
    // A pty answers ENOTTY: no modem lines, no queue to watch.
    modem_ = ioctl(fd_, TIOCMGET, &bits) == 0;
    struct stat st;
    pty_ = fstat(fd_, &st) == 0 && S_ISCHR(st.st_mode) && ptydevice(st.st_rdev);
    // UARTs and USB adapters count their line's errors; a pty does not.
    counts_ = !pty_ && ioctl(fd_, TIOCGICOUNT, &base_) == 0;
  }
  ~TermiosDevice() override { close(); }

  int fd() const override { return fd_; }
  bool gone() const override { return gone_; }

  ssize_t read(uint8_t* buf, size_t n, int64_t now) override {
    const ssize_t got = ::read(fd_, buf, n);
    if (got <= 0 || !counts_) return got;
    const uint32_t marks = marked_.marks;
    const size_t kept = marked_.feed(buf, size_t(got));
    if (marked_.marks != marks) countspending_ = true;
    if (countspending_ || now - countedat_ >= kCountEvery) readcounts(now);
    if (kept == 0) {
      // Only the start of a mark: its rest is on the way.
      errno = EAGAIN;
      return -1;
    }
    return ssize_t(kept);
  }

  // A mark whose counts were not yet read asks for one more look, after
  // the interval; an idle line asks for none.
  int64_t nextevent(int64_t) override { return countspending_ ? countedat_ + kCountEvery : kNever; }
  void poke(int64_t now) override {
    if (countspending_ && now - countedat_ >= kCountEvery) readcounts(now);
  }

  LineErrors lineerrors() override { return errors_; }

  // Space on the line for `ms` once the driver has sent what it holds.
  // (A pty has no line: it takes no break.)
  int sendbreak(int ms, int64_t) override {
    if (pty_ || tcdrain(fd_) != 0 || ioctl(fd_, TIOCSBRK) != 0) return -1;
    const timespec t{ms / 1000, long(ms % 1000) * 1'000'000};
    nanosleep(&t, nullptr);
    return ioctl(fd_, TIOCCBRK) == 0 ? 0 : -1;
  }
  ssize_t write(const uint8_t* buf, size_t n, int64_t) override { return ::write(fd_, buf, n); }

  int pending(int64_t) override {
    // A pty's TIOCOUTQ reads 0 whatever the far end has not read.
    if (pty_) return 0;
    int q = 0;
    if (ioctl(fd_, TIOCOUTQ, &q) != 0) q = 0;
    // The driver's queue can be empty while the last byte is still in the
    // shift register.
    unsigned lsr = 0;
    if (q == 0 && lsrworks_) {
      if (ioctl(fd_, TIOCSERGETLSR, &lsr) != 0)
        lsrworks_ = false;
      else if (!(lsr & TIOCSER_TEMT))
        q = 1;
    }
    return q;
  }
  bool hasqueue() const override { return modem_; }
  bool direct() const override { return true; }

  int setline(const LineConfig& line, std::string& reason) override {
    return applyline(tty_, path_, pty_, live_, line, reason, counts_);
  }

  int modeminputs(int64_t) override {
    if (!modem_) return -1;
    int bits;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) {
      if (errno == EIO || errno == ENODEV || errno == ENXIO) gone_ = true;
      return -1;
    }
    int m = 0;
    if (bits & TIOCM_CTS) m |= kCTS;
    if (bits & TIOCM_DSR) m |= kDSR;
    if (bits & TIOCM_CAR) m |= kCD;
    if (bits & TIOCM_RNG) m |= kRI;
    return m;
  }
  bool watchmodem() const override { return modem_; }

  void setoutputs(bool rts, bool dtr) override {
    if (!modem_) return;
    int on = (rts ? TIOCM_RTS : 0) | (dtr ? TIOCM_DTR : 0);
    int off = (rts ? 0 : TIOCM_RTS) | (dtr ? 0 : TIOCM_DTR);
    if (on) ioctl(fd_, TIOCMBIS, &on);
    if (off) ioctl(fd_, TIOCMBIC, &off);
  }

  bool canloop() override {
    if (!modem_) return false;
    if (canloop_ < 0) {
      // Drivers that do not loop ignore the bit; only one that reads it
      // back set can.
      canloop_ = setloopback(true) ? 1 : 0;
      if (canloop_ && !loop_) setloopback(false);
    }
    return canloop_ == 1;
  }

  bool setloopback(bool on) override {
    if (!modem_) return !on;
    int bit = TIOCM_LOOP;
    if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) return !on;
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) return !on;
    const bool looping = (bits & TIOCM_LOOP) != 0;
    if (looping != on) return false;
    loop_ = on;
    return true;
  }

  std::string watchpath() const override { return path_; }

  void hangup() override {
    if (fd_ < 0) return;
    // Nothing to put back on a device that has gone.
    ::close(fd_);
    fd_ = -1;
  }

  int reopen(OpenFailure& why) override {
    std::unique_ptr<Device> fresh = opentermiosdevice(path_, why);
    if (!fresh) return -1;
    auto& f = static_cast<TermiosDevice&>(*fresh);
    hangup();
    std::swap(fd_, f.fd_);
    tty_ = FdTtySettings(fd_);
    original_ = f.original_;
    live_ = f.live_;
    modem_ = f.modem_;
    pty_ = f.pty_;
    // The counts go on from where they were; the new descriptor's start afresh.
    counts_ = f.counts_;
    base_ = f.base_;
    carried_ = errors_;
    marked_ = MarkedInput();
    countspending_ = false;
    lsrworks_ = true;
    gone_ = false;
    loop_ = false;
    canloop_ = -1;
    return 0;
  }

  void close() override {
    if (fd_ < 0) return;
    if (loop_) setloopback(false);
    // The kit has given the line its time: what a UART's driver still
    // holds is dropped, or close() would wait for it (30 s by default). A
    // pty's "queue" is the far end's unread input, which must survive.
    if (!pty_) tcflush(fd_, TCOFLUSH);
    restoretty(tty_, original_);
    ioctl(fd_, TIOCNXCL);
    // The service's poll may still hold the open file for a moment after
    // the close below, and the lock with it: the next program must not be
    // told the port is in use by this one.
    flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  // TIOCGICOUNT is read at most this often, and only after data came.
  static constexpr int64_t kCountEvery = 100'000'000;

  // The driver's counts since open tell a break from a framing error on a
  // NUL, and count overruns, which leave no mark.
  void readcounts(int64_t now) {
    countedat_ = now;
    countspending_ = false;
    serial_icounter_struct c{};
    if (ioctl(fd_, TIOCGICOUNT, &c) != 0) return;
    errors_.framing = carried_.framing + uint32_t(c.frame - base_.frame);
    errors_.parity = carried_.parity + uint32_t(c.parity - base_.parity);
    errors_.overrun =
        carried_.overrun + uint32_t(c.overrun - base_.overrun + c.buf_overrun - base_.buf_overrun);
    errors_.breaks = carried_.breaks + uint32_t(c.brk - base_.brk);
  }

  int fd_;
  FdTtySettings tty_;
  std::string path_;
  TtySnapshot original_;
  termios live_;
  bool modem_ = false;
  bool pty_ = false;
  bool lsrworks_ = true;
  bool gone_ = false;
  bool loop_ = false;
  int canloop_ = -1;
  bool counts_ = false;
  serial_icounter_struct base_{};
  MarkedInput marked_;
  bool countspending_ = false;
  int64_t countedat_ = INT64_MIN / 2;
  LineErrors errors_, carried_;
};

// Busy: in use by another program, named where a lock shows it (`holder`,
// 0 where none does).
OpenFailure busy(const std::string& path, pid_t holder, const HolderPlaces& places) {
  return {inusereason(path, holder, places), SER_BUSY};
}

}  // namespace

std::unique_ptr<Device> opentermiosdevice(const std::string& path, OpenFailure& why,
                                          const HolderPlaces& places, const LineErrors& before) {
  // A program that keeps the UUCP convention holds the line by its lock
  // file alone: it is asked before the open, which would touch the line.
  if (const pid_t holder = uucpholder(path, places)) {
    why = busy(path, holder, places);
    return nullptr;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    struct stat st;
    if (e == EACCES || e == EPERM)
      why = {deniedreason(path), SER_DENIED};
    else if (e == EBUSY)  // a port another program set exclusive
      why = busy(path, ::stat(path.c_str(), &st) == 0 ? flockholder(st, places) : 0, places);
    else
      why = {shownname(path) + ": " + std::strerror(e)};
    return nullptr;
  }
  TtySnapshot original;
  FdTtySettings tty(fd);
  if (!savetty(tty, original)) {
    why = {shownname(path) + ": not a serial device (" + std::strerror(errno) + ")"};
    ::close(fd);
    return nullptr;
  }
  // The port is ours alone: the lock keeps out every program that asks
  // (root included), TIOCEXCL every other opener but root.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    struct stat st;
    why = errno == EWOULDBLOCK
              ? busy(path, fstat(fd, &st) == 0 ? flockholder(st, places) : 0, places)
              : OpenFailure{shownname(path) + ": " + std::strerror(errno)};
    ::close(fd);
    return nullptr;
  }
  ioctl(fd, TIOCEXCL);
  return std::make_unique<TermiosDevice>(fd, path, original, before);
}

}  // namespace quolan
