// A UART transmitter for devices that exist only in the kit (the loopback
// plug, the scripted device): bytes leave one after another, each taking
// one character time, and are complete at a known moment. And when such a
// device wants the kit to come for what it has received.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>

#include "base/clock.h"

namespace quolan {

// A paced device asks the kit for a wake-up at most about this often, as a
// UART's receive FIFO, with its trigger level and receive timeout, hands
// over what it holds at once rather than raise an interrupt a byte: a fast
// line's bytes go to the kit in batches, and the service wakes about a
// thousand times a second at any rate.
constexpr int64_t kReleaseEvery = 1'000'000;

// When a paced receiver next wants the kit: at `trigger` (its next byte in,
// or as many as its trigger level), but no sooner than kReleaseEvery after
// it last handed bytes over (`released`), when every byte due goes at once;
// and never later than `last`, its last byte coming, so that the end of a
// burst or a lone key waits for nothing. kNever when nothing is coming.
inline int64_t releaseat(int64_t trigger, int64_t last, int64_t released) {
  if (trigger == kNever) return kNever;
  return std::min(last, std::max(trigger, released + kReleaseEvery));
}

// A transmitter's FIFO in characters: a 16550's 16, or a few release
// intervals of the line where that is more, so that a kit that comes once
// an interval still finds bytes on the line.
inline int fifodepth(int64_t charns) {
  return int(std::max<int64_t>(16, 4 * kReleaseEvery / std::max<int64_t>(1, charns)));
}

class PacedLine {
 public:
  // Queue a byte at `now`; it starts once the bytes before it are out.
  void put(uint8_t b, int64_t now, int64_t charns) { push(b, now, charns); }
  // Keep the line busy for `ns` after the bytes before it, bringing nothing.
  void hold(int64_t now, int64_t ns) { push(-1, now, ns); }
  // Append the bytes complete by `now`, in order.
  void take(int64_t now, std::string& out) {
    while (!q_.empty() && q_.front().done <= now) {
      if (q_.front().b >= 0) out.push_back(char(q_.front().b));
      lastdone_ = q_.front().done;
      q_.pop_front();
    }
  }
  // Bytes queued and not yet complete (take() first for an exact figure).
  int inflight() const { return int(q_.size()); }
  int64_t nextdone() const { return q_.empty() ? kNever : q_.front().done; }
  // When the last byte queued is complete.
  int64_t finaldone() const { return q_.empty() ? kNever : q_.back().done; }
  void clear() { q_.clear(); }

 private:
  struct Char {
    int16_t b;  // -1: the line held, no byte
    int64_t done;
  };
  void push(int16_t b, int64_t now, int64_t ns) {
    const int64_t start = q_.empty() ? std::max(now, lastdone_) : std::max(now, q_.back().done);
    q_.push_back({b, start + ns});
  }
  std::deque<Char> q_;
  int64_t lastdone_ = 0;  // a byte queued after a pause starts at once, not in the past
};

}  // namespace quolan
