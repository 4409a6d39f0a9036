// The loopback plug "loop": a port wired like the RS-232 test plug. Every
// byte sent comes back at the pace of the line, masked to its data bits;
// RTS drives CTS, DTR drives DSR and CD, RI stays off. Internal loopback
// loops inside the "UART" instead: DTR to DSR, RTS to CTS, OUT2 (raised by
// the open) to CD, OUT1 (off) to RI.
//
// Its one UART hears only its own characters, at its own settings, so the
// only line error it can see is what it makes of its own break: a NUL
// counted as a break where the break outlasts a character, as a tty
// without PARMRK reads one.
#include "serial/devices/loop_plug.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "serial/devices/paced.h"
#include "serial/devices/uart.h"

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
  LineErrors lineerrors() override {
    settle(now_);
    return errors_;
  }
  // After the bytes queued; the line then rests at mark for a character,
  // so the receiver has done with the break before the next one starts.
  int sendbreak(int ms, int64_t now) override {
    if (ms <= 0) return -1;
    settle(now);
    const int64_t ns = ms * 1'000'000LL;
    const int64_t ct = charns(line_);
    UartReceiver rx(line_);
    std::vector<Received> heard;
    rx.space(0, ns);
    rx.sample(ns + ct, heard);
    if (heard.empty())
      tx_.hold(now_, ns + ct);  // too short to pass for a start bit
    else
      tx_.put(heard.front().byte, now_, ns + ct);
    if (!heard.empty() && heard.front().error != LineError::none)
      errorsdue_.push_back({tx_.finaldone(), heard.front().error});
    return 0;
  }
  void close() override {}

 private:
  void settle(int64_t now) {
    now_ = std::max(now_, now);
    if (rxoff_ > 0 && rxoff_ * 2 > rx_.size()) {
      rx_.erase(0, rxoff_);
      rxoff_ = 0;
    }
    const size_t had = rx_.size();
    tx_.take(now, rx_);
    if (rx_.size() != had) released_ = now;
    for (; !errorsdue_.empty() && errorsdue_.front().at <= now; errorsdue_.pop_front())
      tally(errors_, errorsdue_.front().error);
  }

  LineConfig line_;
  PacedLine tx_;
  std::string rx_;
  size_t rxoff_ = 0;
  int64_t released_ = INT64_MIN / 2;  // when bytes last came in
  bool rts_ = false;
  bool dtr_ = false;
  bool loop_ = false;
  int64_t now_ = 0;  // the kit's time as last given: a break is sent without one
  struct Due {
    int64_t at;
    LineError error;
  };
  std::deque<Due> errorsdue_;  // counted as their characters come in
  LineErrors errors_;
};

}  // namespace

std::unique_ptr<Device> makeloopplug() { return std::make_unique<LoopPlug>(); }

}  // namespace quolan
