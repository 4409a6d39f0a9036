// The loopback plug "loop": a port wired like the RS-232 test plug. Every
// byte sent comes back at the pace of the line, masked to its data bits;
// RTS drives CTS, DTR drives DSR and CD, RI stays off. Internal loopback
// loops inside the "UART" instead: DTR to DSR, RTS to CTS, OUT2 (raised by
// the open) to CD, OUT1 (off) to RI.
#include <cerrno>
#include <cstring>

#include "serial/devices.h"
#include "serial/paced.h"

namespace quolan {

namespace {

constexpr size_t kRxBuffer = 4096;  // what the "driver" holds before the line stalls

class LoopPlug : public Device {
 public:
  int64_t nextevent(int64_t now) override {
    settle(now);
    return releaseat(tx_.nextdone(), tx_.finaldone(), released_);
  }

  ssize_t read(uint8_t* buf, size_t n, int64_t now) override {
    settle(now);
    const size_t have = rx_.size() - rxoff_;
    if (have == 0) {
      errno = EAGAIN;
      return -1;
    }
    const size_t k = std::min(have, n);
    std::memcpy(buf, rx_.data() + rxoff_, k);
    rxoff_ += k;
    if (rxoff_ == rx_.size()) {
      rx_.clear();
      rxoff_ = 0;
    }
    return ssize_t(k);
  }

  ssize_t write(const uint8_t* buf, size_t n, int64_t now) override {
    settle(now);
    size_t k = 0;
    const int64_t ct = charns(line_);
    const int fifo = fifodepth(ct);
    // The plug's far side is its own receiver: when that is full the line
    // stalls instead of losing bytes.
    while (k < n && tx_.inflight() < fifo && rx_.size() - rxoff_ + tx_.inflight() < kRxBuffer) {
      tx_.put(maskdata(buf[k], line_.databits), now, ct);
      ++k;
    }
    if (k == 0) {
      errno = EAGAIN;
      return -1;
    }
    return ssize_t(k);
  }

  int pending(int64_t now) override {
    settle(now);
    return tx_.inflight();
  }
  bool hasqueue() const override { return true; }

  int setline(const LineConfig& line, std::string&) override {
    line_ = line;
    return 0;
  }

  int modeminputs(int64_t) override {
    int m = 0;
    if (rts_) m |= kCTS;
    if (dtr_) m |= kDSR;
    if (loop_ || dtr_) m |= kCD;  // in internal loopback CD follows OUT2, which is up
    return m;
  }
  void setoutputs(bool rts, bool dtr) override {
    rts_ = rts;
    dtr_ = dtr;
  }
  bool canloop() override { return true; }
  bool setloopback(bool on) override {
    loop_ = on;
    return true;
  }
  void close() override {}

 private:
  void settle(int64_t now) {
    if (rxoff_ > 0 && rxoff_ * 2 > rx_.size()) {
      rx_.erase(0, rxoff_);
      rxoff_ = 0;
    }
    const size_t had = rx_.size();
    tx_.take(now, rx_);
    if (rx_.size() != had) released_ = now;
  }

  LineConfig line_;
  PacedLine tx_;
  std::string rx_;
  size_t rxoff_ = 0;
  int64_t released_ = INT64_MIN / 2;  // when bytes last came in
  bool rts_ = false;
  bool dtr_ = false;
  bool loop_ = false;
};

}  // namespace

std::unique_ptr<Device> makeloopplug() { return std::make_unique<LoopPlug>(); }

}  // namespace quolan
