// A UART transmitter for devices that exist only in the kit (the loopback
// plug, the scripted device): bytes leave one after another, each taking
// one character time, and are complete at a known moment.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "base/clock.h"

namespace quolan {

class PacedLine {
 public:
  // Queue a byte at `now`; it starts once the bytes before it are out.
  void put(uint8_t b, int64_t now, int64_t charns) {
    const int64_t start = q_.empty() ? std::max(now, lastdone_) : std::max(now, q_.back().done);
    q_.push_back({b, start + charns});
  }
  // Append the bytes complete by `now`, in order.
  void take(int64_t now, std::string& out) {
    while (!q_.empty() && q_.front().done <= now) {
      out.push_back(char(q_.front().b));
      lastdone_ = q_.front().done;
      q_.pop_front();
    }
  }
  // Bytes queued and not yet complete (take() first for an exact figure).
  int inflight() const { return int(q_.size()); }
  int64_t nextdone() const { return q_.empty() ? kNever : q_.front().done; }
  void clear() { q_.clear(); }

 private:
  struct Char {
    uint8_t b;
    int64_t done;
  };
  std::deque<Char> q_;
  int64_t lastdone_ = 0;  // a byte queued after a pause starts at once, not in the past
};

}  // namespace quolan
